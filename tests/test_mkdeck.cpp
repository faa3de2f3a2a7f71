// mkdeck end to end: decks built by the real mkdeck from model files and
// meshes made here with Gmsh's API, run with the real programs.
#include "support/filediff.h"
#include "support/run.h"

#include <gmsh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

// Runs mkdeck on the model file in dir; stderr goes to the file "stderr".
int mkdeck(const th::RunDir& dir, const std::string& model, const std::string& out)
{
    return dir.run(MKDECK_EXE, {model, out});
}

// Runs a program in the deck folder dir/sub. The darcy2d decks of mkdeck
// start MPI (algebraic multigrid), whose allocations the leak check of the
// sanitizer builds recognises from their full stacks only (tests/lsan.supp).
int run_in(const th::RunDir& dir, const std::string& sub, const char* exe)
{
    const std::string cmd = "cd '" + (dir.path() / sub).string() +
                            "' && LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=0 '" + exe +
                            "' </dev/null >stdout 2>stderr";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string read(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// s with its first `from` replaced by `to`.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
}

// The rows of a deck file as numbers (a letter item such as a boundary type
// reads as 0).
std::vector<std::vector<double>> rows(const fs::path& p)
{
    std::vector<std::vector<double>> out;
    for (const auto& l : th::split_lines(read(p)))
        out.push_back(th::reals(l));
    return out;
}

// The head of each node of a darcy2d result, keyed by its rounded coordinates.
std::map<std::pair<long, long>, double> heads_by_place(const fs::path& post)
{
    const auto m = th::parse_msh(read(post));
    const auto h = m.named("h");
    std::map<std::pair<long, long>, double> out;
    if (h.size() != 1)
    {
        ADD_FAILURE() << "no head block in " << post;
        return out;
    }
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        out[{std::lround(m.nodes[n][0] * 1e6), std::lround(m.nodes[n][1] * 1e6)}] = h[0]->rows[n][0];
    return out;
}

bool ended_normally(const fs::path& deck)
{
    const std::string f = read(deck / "fout.txt");
    return f.find("Total time=") != std::string::npos && f.find("ABORT") == std::string::npos;
}

// A rectangle [0,W] x [0,H] turned by angle a (radians) about the origin,
// meshed by Gmsh with nx x ny transfinite quadrilaterals (or triangles),
// with the physical groups of the built-in rectangle; written to file in the
// given MSH version and encoding.
void gmsh_rectangle(const std::string& file, int nx, int ny, double W, double H, double a, bool quads,
                    double version = 4.1, bool binary = false)
{
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::model::add("rect");
    const double c = std::cos(a), s = std::sin(a);
    auto pt = [&](double x, double y) { return gmsh::model::geo::addPoint(c * x - s * y, s * x + c * y, 0); };
    const int p1 = pt(0, 0), p2 = pt(W, 0), p3 = pt(W, H), p4 = pt(0, H);
    const int l1 = gmsh::model::geo::addLine(p1, p2), l2 = gmsh::model::geo::addLine(p2, p3);
    const int l3 = gmsh::model::geo::addLine(p3, p4), l4 = gmsh::model::geo::addLine(p4, p1);
    const int loop = gmsh::model::geo::addCurveLoop({l1, l2, l3, l4});
    const int surf = gmsh::model::geo::addPlaneSurface({loop});
    for (int l : {l1, l3})
        gmsh::model::geo::mesh::setTransfiniteCurve(l, nx + 1);
    for (int l : {l2, l4})
        gmsh::model::geo::mesh::setTransfiniteCurve(l, ny + 1);
    gmsh::model::geo::mesh::setTransfiniteSurface(surf);
    if (quads)
        gmsh::model::geo::mesh::setRecombine(2, surf);
    gmsh::model::geo::synchronize();
    gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {surf}), "domain");
    const char* names[] = {"bottom", "right", "top", "left"};
    const int lines[] = {l1, l2, l3, l4};
    for (int k = 0; k < 4; ++k)
        gmsh::model::setPhysicalName(1, gmsh::model::addPhysicalGroup(1, {lines[k]}), names[k]);
    gmsh::model::mesh::generate(2);
    gmsh::option::setNumber("Mesh.MshFileVersion", version);
    gmsh::option::setNumber("Mesh.Binary", binary ? 1 : 0);
    gmsh::write(file);
    gmsh::finalize();
}

// A flow model: heads on the left and right, inflow through the top,
// recharge and a well.
std::string flow_model(const std::string& mesh)
{
    return "program = \"darcy2d\"\n[mesh]\n" + mesh +
           "\n[materials.domain]\nconductivity = { kxx = 2.0, kyy = 0.5, kxy = 0.3 }\nsource = 0.01\n"
           "[boundaries.left]\ntype = \"D\"\nvalue = 10.0\n[boundaries.right]\ntype = \"D\"\nvalue = 4.0\n"
           "[boundaries.top]\ntype = \"N\"\nvalue = -0.05\n"
           "[[wells]]\nx = 3.3\ny = 1.7\nrate = 0.4\n"
           "[solver]\ntolerance = 1e-13\n";
}

const char* builtin_rect = "rectangle = { nx = 12, ny = 8, width = 6.0, height = 4.0 }";

// The value of column `name` in line k of the lines of a budget.csv.
double budget_value(const std::vector<std::string>& lines, std::size_t k, const std::string& name)
{
    std::vector<std::string> names, values;
    std::istringstream h(lines.at(0)), l(lines.at(k));
    for (std::string f; std::getline(h, f, ',');)
        names.push_back(f);
    for (std::string f; std::getline(l, f, ',');)
        values.push_back(f);
    const auto i = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (i >= values.size())
    {
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    return std::stod(values[i]);
}

} // namespace

// The same rectangle from Gmsh, in each file format, and built in: the decks
// run to the same heads at the same places, whatever the numbering.
TEST(Mkdeck, GmshRectangleInEveryFormatGivesTheBuiltinHeads)
{
    th::RunDir dir("mkdeck-rect");
    dir.write("builtin.toml", flow_model(builtin_rect));
    ASSERT_EQ(mkdeck(dir, "builtin.toml", "builtin"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "builtin", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "builtin"));
    const auto ref = heads_by_place(dir.path() / "builtin/post.msh");
    ASSERT_EQ(ref.size(), 13u * 9u);

    const struct
    {
        double version;
        bool binary;
    } formats[] = {{2.2, false}, {2.2, true}, {4.1, false}, {4.1, true}};
    for (const auto& f : formats)
    {
        SCOPED_TRACE(testing::Message() << "MSH " << f.version << (f.binary ? " binary" : " ASCII"));
        gmsh_rectangle((dir.path() / "rect.msh").string(), 12, 8, 6, 4, 0, true, f.version, f.binary);
        dir.write("gmsh.toml", flow_model("file = \"rect.msh\""));
        ASSERT_EQ(mkdeck(dir, "gmsh.toml", "gmsh"), 0) << dir.read("stderr");
        ASSERT_EQ(run_in(dir, "gmsh", DARCY2D_EXE), 0);
        ASSERT_TRUE(ended_normally(dir.path() / "gmsh"));
        const auto h = heads_by_place(dir.path() / "gmsh/post.msh");
        ASSERT_EQ(h.size(), ref.size());
        for (const auto& [place, v] : ref)
        {
            ASSERT_TRUE(h.count(place)) << place.first << " " << place.second;
            EXPECT_NEAR(h.at(place), v, 1e-9);
        }
    }
}

// A mesh with gaps in its node and element tags and every other element
// clockwise: the deck is numbered 1..Nn, 1..Ne, every element turns
// counter-clockwise, and it runs to the heads of the built-in rectangle.
TEST(Mkdeck, TagGapsAndClockwiseElementsAreRepaired)
{
    th::RunDir dir("mkdeck-tags");
    const int nx = 12, ny = 8;
    const double W = 6, H = 4;
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::model::add("gaps");
    const int surf = gmsh::model::addDiscreteEntity(2);
    int sides[4];
    for (int& s : sides)
        s = gmsh::model::addDiscreteEntity(1);
    auto tag = [&](int i, int j) { return static_cast<std::size_t>(7 * (i + (nx + 1) * j) + 3); };
    std::vector<std::size_t> ntags;
    std::vector<double> xyz;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            ntags.push_back(tag(i, j));
            xyz.insert(xyz.end(), {W * i / nx, H * j / ny, 0});
        }
    gmsh::model::mesh::addNodes(2, surf, ntags, xyz);
    std::vector<std::size_t> etags, enodes;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            etags.push_back(static_cast<std::size_t>(1000 + 5 * (i + nx * j)));
            if ((i + j) % 2 == 0)
                enodes.insert(enodes.end(), {tag(i, j), tag(i + 1, j), tag(i + 1, j + 1), tag(i, j + 1)});
            else // clockwise, starting at another corner
                enodes.insert(enodes.end(), {tag(i + 1, j), tag(i, j), tag(i, j + 1), tag(i + 1, j + 1)});
        }
    gmsh::model::mesh::addElementsByType(surf, 3, etags, enodes);
    // the four sides as line elements, each in the direction of one's choice
    std::vector<std::size_t> lt[4], ln[4];
    std::size_t next = 90001;
    for (int i = 0; i < nx; ++i)
    {
        lt[0].push_back(next++), ln[0].insert(ln[0].end(), {tag(i, 0), tag(i + 1, 0)});
        lt[2].push_back(next++), ln[2].insert(ln[2].end(), {tag(i, ny), tag(i + 1, ny)});
    }
    for (int j = 0; j < ny; ++j)
    {
        lt[1].push_back(next++), ln[1].insert(ln[1].end(), {tag(nx, j + 1), tag(nx, j)});
        lt[3].push_back(next++), ln[3].insert(ln[3].end(), {tag(0, j), tag(0, j + 1)});
    }
    const char* names[] = {"bottom", "right", "top", "left"};
    for (int k = 0; k < 4; ++k)
    {
        gmsh::model::mesh::addElementsByType(sides[k], 1, lt[k], ln[k]);
        gmsh::model::setPhysicalName(1, gmsh::model::addPhysicalGroup(1, {sides[k]}), names[k]);
    }
    gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {surf}), "domain");
    gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
    gmsh::write((dir.path() / "gaps.msh").string());
    gmsh::finalize();

    dir.write("gaps.toml", flow_model("file = \"gaps.msh\""));
    ASSERT_EQ(mkdeck(dir, "gaps.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_NE(dir.read("stdout").find("48 elements turned to counter-clockwise order"), std::string::npos)
        << dir.read("stdout");
    const auto nodes = rows(dir.path() / "deck/nodes.txt");
    const auto elems = rows(dir.path() / "deck/elements.txt");
    ASSERT_EQ(nodes.size(), 117u);
    ASSERT_EQ(elems.size(), 96u);
    for (std::size_t e = 0; e < elems.size(); ++e)
    {
        EXPECT_EQ(elems[e][0], static_cast<double>(e + 1));
        double area2 = 0;
        for (int k = 1; k <= 4; ++k)
        {
            const auto& p = nodes.at(static_cast<std::size_t>(elems[e][static_cast<std::size_t>(k)]) - 1);
            const auto& q = nodes.at(static_cast<std::size_t>(elems[e][static_cast<std::size_t>(k % 4 + 1)]) - 1);
            area2 += p[1] * q[2] - q[1] * p[2];
        }
        EXPECT_NEAR(area2, 2 * (W / nx) * (H / ny), 1e-12) << "element " << e + 1;
    }
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "deck"));

    dir.write("builtin.toml", flow_model(builtin_rect));
    ASSERT_EQ(mkdeck(dir, "builtin.toml", "builtin"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "builtin", DARCY2D_EXE), 0);
    const auto ref = heads_by_place(dir.path() / "builtin/post.msh");
    const auto h = heads_by_place(dir.path() / "deck/post.msh");
    ASSERT_EQ(h.size(), ref.size());
    for (const auto& [place, v] : ref)
        EXPECT_NEAR(h.at(place), v, 1e-9);
}

namespace
{

// One quadrilateral with the given corners: the physical surface "domain",
// and its side from the fourth corner to the first the physical curve "left".
void gmsh_quad(const std::string& file, const double (&c)[4][2])
{
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::model::add("quad");
    const int surf = gmsh::model::addDiscreteEntity(2), side = gmsh::model::addDiscreteEntity(1);
    std::vector<double> xyz;
    for (const auto& p : c)
        xyz.insert(xyz.end(), {p[0], p[1], 0});
    gmsh::model::mesh::addNodes(2, surf, {1, 2, 3, 4}, xyz);
    gmsh::model::mesh::addElementsByType(surf, 3, {1}, {1, 2, 3, 4});
    gmsh::model::mesh::addElementsByType(side, 1, {2}, {4, 1});
    gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {surf}), "domain");
    gmsh::model::setPhysicalName(1, gmsh::model::addPhysicalGroup(1, {side}), "left");
    gmsh::write(file);
    gmsh::finalize();
}

} // namespace

// Meshes the programs cannot run are refused, with what to change, and
// nothing is written: triangles (with the way to quadrilaterals), and
// quadrilaterals whose Jacobian is positive at the Gauss points but not at
// every corner, which the programs stop on.
TEST(Mkdeck, BadMeshesAreRefusedAndNothingIsWritten)
{
    const std::string refused = "mkdeck: m.msh: element 1 (tag 1 of m.msh) is degenerate, folded or not convex (its "
                                "Jacobian is not positive at every corner)";
    const struct
    {
        const char* what;
        std::function<void(const std::string&)> mesh;
        std::vector<std::string> expected;
    } cases[] = {
        {"triangles",
         [](const std::string& f) { gmsh_rectangle(f, 4, 3, 2, 1, 0, false); },
         {"m.toml:3: mesh.file: ", "\"domain\" holds 24 elements of type Triangle 3", "Mesh.RecombineAll = 1"}},
        {"a reflex corner",
         [](const std::string& f) {
             gmsh_quad(f, {{0, 0}, {1, 0}, {0.45, 0.45}, {0, 1}});
         },
         {refused}},
        {"a straight corner",
         [](const std::string& f) {
             gmsh_quad(f, {{0, 0}, {1, 0}, {1, 1}, {0.5, 0.5}});
         },
         {refused}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-badmesh");
        c.mesh((dir.path() / "m.msh").string());
        dir.write("m.toml", "program = \"darcy2d\"\n[mesh]\nfile = \"m.msh\"\n[materials.domain]\nconductivity = 1.0\n"
                            "[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n");
        EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
        const std::string err = dir.read("stderr");
        for (const auto& e : c.expected)
            EXPECT_NE(err.find(e), std::string::npos) << err;
        EXPECT_FALSE(dir.exists("deck"));
    }
}

// Every fault of a model file: one line on stderr that names the file, the
// key, its line where the parser has one, and what was expected; no deck is
// written, and an earlier deck in the folder is left as it was.
TEST(Mkdeck, ModelFileErrorsNameFileKeyLineAndExpectation)
{
    const std::string mesh = std::string("[mesh]\n") + builtin_rect + "\n";
    const std::string d2 = "program = \"darcy2d\"\n" + mesh; // lines 1-3
    const std::string t2 = "program = \"transport2d\"\n" + mesh;
    const std::string dom = "[materials.domain]\nconductivity = 1.0\n"; // lines 4-5
    const std::string left = "[boundaries.left]\ntype = \"D\"\n";
    const struct
    {
        const char* what;
        std::string model;
        std::string expected;
    } cases[] = {
        {"unknown key, nearest suggested", d2 + "[materials.domain]\nconductivty = 1.0\n" + left,
         "m.toml:5: materials.domain.conductivty: unknown key for darcy2d, did you mean \"conductivity\"?"},
        {"a transport key in a flow model", d2 + dom + "porosity = 0.3\n" + left,
         "m.toml:6: materials.domain.porosity: unknown key for darcy2d, did you mean \"source\"?"},
        {"missing required value", d2 + "[materials.domain]\nsource = 1.0\n" + left,
         "m.toml:4: materials.domain.conductivity: missing; expected a number > 0 or a table {kxx, kyy, kxy}"},
        {"missing program", mesh + dom + left, "m.toml:1: program: missing; expected one of \"darcy2d\""},
        {"name not in the mesh", d2 + dom + "[boundaries.river]\ntype = \"D\"\n",
         "m.toml:6: boundaries.river: the built-in rectangle has no boundary named \"river\" (its boundaries: "
         "bottom, left, right, top)"},
        {"material not in the mesh", d2 + dom + "[materials.clay]\nconductivity = 1.0\n" + left,
         "m.toml:6: materials.clay: the built-in rectangle has no material group named \"clay\""},
        {"mesh group not described", d2 + "[materials.sand]\nconductivity = 1.0\n" + left,
         "m.toml: materials: the built-in rectangle has the material group \"domain\", which the model does not "
         "describe: add [materials.domain]"},
        {"wrong type", d2 + "[materials.domain]\nconductivity = \"high\"\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a number > 0 or a table {kxx, kyy, kxy}, found \"high\""},
        {"negative porosity",
         t2 + "[materials.domain]\nporosity = -0.3\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" + left,
         "m.toml:5: materials.domain.porosity: expected a number in (0, 1], found -0.3"},
        {"species out of range", "species = 4\n" + t2, "m.toml:1: species: expected an integer in 1..3, found 4"},
        {"values per species",
         "species = 2\n" + t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\nconcentration = [1.0]\n" +
             left,
         "m.toml:8: materials.domain.concentration: expected a number or an array of 2 numbers (one per species), "
         "found an array of 1"},
        {"tensor not positive definite",
         d2 + "[materials.domain]\nconductivity = { kxx = 1.0, kyy = 1.0, kxy = -1.5 }\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a positive definite tensor (kxy^2 < kxx*kyy)"},
        {"retardation below 1",
         t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\nretardation = 0.5\n" + left,
         "m.toml:7: materials.domain.retardation: expected a number >= 1, found 0.5"},
        {"a well of two kinds",
         t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" + left +
             "[[wells]]\nx = 1.0\ny = 1.0\nrate = 1.0\nflow_rate = -2.0\n",
         "m.toml:9: wells[1]: expected one of \"rate\" (mass per unit time, per species), \"concentration\" (held "
         "at the well, per species) and \"flow_rate\""},
        {"a well of no kind without a flow result",
         t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" + left + "[[wells]]\nx = 1.0\ny = 1.0\n",
         "m.toml:9: wells[1]: expected one of"},
        {"boundary type of another program", d2 + dom + "[boundaries.left]\ntype = \"R\"\n",
         "m.toml:7: boundaries.left.type: expected one of \"D\" \"N\" \"river\" \"drain\", found \"R\""},
        {"a river without its conductance", d2 + dom + left + "[boundaries.right]\ntype = \"river\"\nstage = 1.0\n",
         "m.toml:8: boundaries.right.conductance: missing; expected a number >= 0"},
        {"a value for a drain", d2 + dom + left + "[boundaries.right]\ntype = \"drain\"\nvalue = 1.0\n",
         "m.toml:10: boundaries.right.value: not a key of a boundary of type \"drain\" (elevation and conductance)"},
        {"a stage for a prescribed head", d2 + dom + left + "stage = 2.0\n",
         "m.toml:8: boundaries.left.stage: not a key of a boundary of type \"D\" (value)"},
        {"a river in a transport model", t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" +
                                             "[boundaries.left]\ntype = \"river\"\n",
         "m.toml:8: boundaries.left.type: expected one of \"D\" \"N\" \"R\", found \"river\""},
        {"rivers alone", d2 + dom + "[boundaries.left]\ntype = \"river\"\nstage = 1.0\nconductance = 1.0\n",
         "m.toml: boundaries: the model has no boundary entries of type D, N or R"},
        {"a well name that a budget cannot carry", d2 + dom + left + "[[wells]]\nname = \"w(1)\"\nx = 1.0\ny = 1.0\n"
                                                   "rate = 1.0\n",
         "m.toml:9: wells[1] (w(1)).name: a well's name may not be empty nor hold quotes"},
        {"well outside the mesh", d2 + dom + left + "[[wells]]\nx = 7.0\ny = 1.0\nrate = 1.0\n",
         "m.toml:8: wells[1]: the point lies outside the mesh"},
        {"TOML syntax", d2 + dom + "[boundaries.left\n", "m.toml:6: "},
        {"an infinity", d2 + "[materials.domain]\nconductivity = inf\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a number > 0, found inf"},
        {"a NaN in a boundary value", d2 + dom + left + "value = nan\n",
         "m.toml:8: boundaries.left.value: expected a number, found nan"},
        {"a number the programs read as 0", d2 + "[materials.domain]\nconductivity = 1e-310\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a number > 0, found 1e-310, which is below the least "
         "normal number (2.2e-308): the programs read it as 0"},
        {"values that overflow where they combine",
         "program = \"darcy2d\"\n[mesh]\nrectangle = { nx = 2, ny = 2, width = 100.0, height = 100.0 }\n"
         "[materials.domain]\nconductivity = 1.0\nsource = 1e308\n" +
             left,
         "m.toml: source.txt, node 1: inf is not a finite number (the sources of the materials and the wells' rates "
         "overflow where they combine)"},
        {"coordinates that overflow",
         "program = \"transport1d\"\n[mesh]\nsegment = { n = 2, length = 1e308, x0 = 1.7e308 }\n"
         "[materials.domain]\nvelocity = 1.0\ndispersion = 0.1\n" +
             left,
         "the built-in segment: node 3 has the coordinate inf, which is not a finite number"},
        {"control bytes, escaped", d2 + "[materials.domain]\nconductivity = \"\\u001b[2J\\u0007\"\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a number > 0 or a table {kxx, kyy, kxy}, found "
         "\"\\x1b[2J\\x07\""},
        {"a long value, cut", d2 + "[materials.domain]\nconductivity = \"" + std::string(5000, 'k') + "\"\n" + left,
         "m.toml:5: materials.domain.conductivity: expected a number > 0 or a table {kxx, kyy, kxy}, found \"" +
             std::string(40, 'k') + "...\" (5000 bytes)"},
        {"a built-in mesh beyond the programs' sizes",
         "program = \"darcy2d\"\n[mesh]\nrectangle = { nx = 100000, ny = 100000, width = 1.0, height = 1.0 }\n" + dom +
             left,
         "m.toml:3: mesh.rectangle: 10000000000 elements and 10000200001 nodes are too many for the programs' 32-bit "
         "sizes"},
        {"an infinite output interval",
         t2 + "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" + left + "[time]\noutput = inf\n",
         "m.toml:10: time.output: expected a number > 0, found inf"},
        {"a key with control bytes", d2 + dom + "\"k\\u001b\" = 1\n" + left,
         "m.toml:6: materials.domain.\"k\\x1b\": unknown key for darcy2d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-err");
        dir.write("m.toml", c.model);
        fs::create_directory(dir.path() / "deck");
        dir.write("deck/finp.txt", "earlier deck\n");
        EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
        const std::string err = dir.read("stderr");
        EXPECT_NE(err.find("mkdeck: " + c.expected), std::string::npos) << err;
        EXPECT_EQ(dir.read("deck/finp.txt"), "earlier deck\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  4) // m.toml deck stdout stderr
            << "a temporary folder is left";
    }
}

namespace
{

// A flow from the left side (head 1) to the right side (head 0) of a W x H
// rectangle turned by angle a, closed at its other sides: the uniform flux
// q = K/W (cos a, sin a). Then a transport deck on the same mesh takes its
// velocity and dispersion from that flow.
struct FlowToTransport
{
    th::RunDir dir{"mkdeck-flow"};
    double K = 2, W = 5, H = 2, por = 0.25, aL = 0.5, aT = 0.05, Dm = 1e-3;
    FlowToTransport(double a, int nx, int ny)
    {
        gmsh_rectangle((dir.path() / "r.msh").string(), nx, ny, W, H, a, true);
        dir.write("flow.toml", "program = \"darcy2d\"\n[mesh]\nfile = \"r.msh\"\n[materials.domain]\nconductivity = " +
                                   std::to_string(K) +
                                   "\n[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n[boundaries.right]\ntype = \"D\"\n"
                                   "[solver]\ntolerance = 1e-14\n");
        EXPECT_EQ(mkdeck(dir, "flow.toml", "flow"), 0) << dir.read("stderr");
        EXPECT_EQ(run_in(dir, "flow", DARCY2D_EXE), 0);
        EXPECT_TRUE(ended_normally(dir.path() / "flow"));
    }
    std::string transport_model(const std::string& mesh) const
    {
        std::ostringstream s;
        s.precision(17);
        s << "program = \"transport2d\"\n[mesh]\nfile = \"" << mesh << "\"\n[flow]\nresult = \"flow/post.msh\"\n"
          << "[materials.domain]\nporosity = " << por << "\nalpha_l = " << aL << "\nalpha_t = " << aT
          << "\ndiffusion = " << Dm << "\n[boundaries.right]\ntype = \"N\"\n[time]\nend = 0.5\nstep = 0.05\n";
        return s.str();
    }
};

} // namespace

// Velocity q/por and D = (aT|v| + Dm) I + (aL - aT) v v^T/|v| in every
// element, for a flow along x and a flow turned by 30 degrees; the transport
// deck runs.
TEST(Mkdeck, VelocityAndDispersionFromAFlowResultMatchTheClosedForm)
{
    for (double deg : {0.0, 30.0})
    {
        SCOPED_TRACE(testing::Message() << "flow at " << deg << " degrees");
        const double a = deg * M_PI / 180;
        FlowToTransport f(a, 10, 4);
        f.dir.write("t.toml", f.transport_model("r.msh"));
        ASSERT_EQ(mkdeck(f.dir, "t.toml", "t"), 0) << f.dir.read("stderr");
        const double por = rows(f.dir.path() / "t/finp.txt").at(2).at(3);
        EXPECT_EQ(por, f.por);
        const double v = f.K / f.W / f.por, vx = v * std::cos(a), vy = v * std::sin(a);
        const double iso = f.aT * v + f.Dm, c = (f.aL - f.aT) / v;
        const auto V = rows(f.dir.path() / "t/V.txt"), D = rows(f.dir.path() / "t/D.txt");
        ASSERT_EQ(V.size(), 40u);
        ASSERT_EQ(D.size(), 40u);
        for (std::size_t e = 0; e < V.size(); ++e)
        {
            EXPECT_NEAR(V[e][1] / por, vx, 1e-10 * v);
            EXPECT_NEAR(V[e][2] / por, vy, 1e-10 * v);
            EXPECT_NEAR(D[e][1], iso + c * vx * vx, 1e-10); // Dxx
            EXPECT_NEAR(D[e][2], c * vx * vy, 1e-10);       // Dyx
            EXPECT_NEAR(D[e][3], c * vx * vy, 1e-10);       // Dxy
            EXPECT_NEAR(D[e][4], iso + c * vy * vy, 1e-10); // Dyy
            EXPECT_GE(D[e][2], 0.0);
        }
        ASSERT_EQ(run_in(f.dir, "t", TRANSPORT2D_EXE), 0);
        EXPECT_TRUE(ended_normally(f.dir.path() / "t"));
    }
}

// A flow result on another mesh is refused: other counts, or the same
// counts with the nodes elsewhere.
TEST(Mkdeck, FlowResultOfAnotherMeshIsRefused)
{
    FlowToTransport f(0, 10, 4);
    gmsh_rectangle((f.dir.path() / "finer.msh").string(), 10, 5, f.W, f.H, 0, true);
    gmsh_rectangle((f.dir.path() / "turned.msh").string(), 10, 4, f.W, f.H, 0.1, true);
    const struct
    {
        const char* mesh;
        const char* expected;
    } cases[] = {
        {"finer.msh", "t.toml:5: flow.result: "},
        {"turned.msh", "t.toml:5: flow.result: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mesh);
        f.dir.write("t.toml", f.transport_model(c.mesh));
        EXPECT_EQ(mkdeck(f.dir, "t.toml", "t"), 1);
        const std::string err = f.dir.read("stderr");
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_NE(
            err.find(std::string(c.mesh) == "finer.msh"
                         ? "the flow result has 40 elements and 55 nodes, the transport mesh 50 elements and 66 nodes"
                         : "node 2 is at (5.000000, 0.000000) in the flow result and at (4.975021, 0.499167) in the "
                           "transport mesh"),
            std::string::npos)
            << err;
        EXPECT_FALSE(f.dir.exists("t"));
    }
}

// A prescribed inflow through a slanted side integrates to its exact amount:
// on a rectangle turned by 30 degrees, N inflow q on the left and head 0 on
// the right give the linear head h = q (W - s) / K, s the distance from the
// left side, at every node.
TEST(Mkdeck, FluxThroughSlantedEdgesIsExact)
{
    th::RunDir dir("mkdeck-slant");
    const double a = M_PI / 6, K = 2, W = 5, q = 0.3;
    gmsh_rectangle((dir.path() / "r.msh").string(), 10, 4, W, 2, a, true);
    dir.write("m.toml", "program = \"darcy2d\"\n[mesh]\nfile = \"r.msh\"\n[materials.domain]\nconductivity = 2.0\n"
                        "[boundaries.left]\ntype = \"N\"\nvalue = -0.3\n[boundaries.right]\ntype = \"D\"\n"
                        "[solver]\ntolerance = 1e-14\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    const auto m = th::parse_msh(dir.read("deck/post.msh"));
    const auto h = m.named("h");
    ASSERT_EQ(h.size(), 1u);
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
    {
        const double s = std::cos(a) * m.nodes[n][0] + std::sin(a) * m.nodes[n][1];
        EXPECT_NEAR(h[0]->rows[n][0], q * (W - s) / K, 1e-9);
    }
}

// An R inlet on a slanted side holds the inlet concentration: on a channel
// turned by 30 degrees with the pore velocity v along it, R inflow g = -|v|
// C_in through the left side and no dispersive flux through the right, the
// concentration tends to C_in everywhere (the programs take g and the
// outflow u c over the same projected edge length). mkdeck says that the R
// flux there is the projected fraction of L g.
TEST(Mkdeck, SlantedRInletHoldsTheInletConcentration)
{
    th::RunDir dir("mkdeck-slant-r");
    const double a = M_PI / 6, v = 0.5, Cin = 0.8;
    gmsh_rectangle((dir.path() / "r.msh").string(), 8, 2, 4, 1, a, true);
    std::ostringstream m;
    m.precision(17);
    m << "program = \"transport2d\"\n[mesh]\nfile = \"r.msh\"\n[materials.domain]\nvelocity = [" << v * std::cos(a)
      << ", " << v * std::sin(a) << "]\ndispersion = 0.02\n[boundaries.left]\ntype = \"R\"\nvalue = " << -v * Cin
      << "\n[boundaries.right]\ntype = \"N\"\n[time]\nend = 30.0\nstep = 0.5\ntheta = 1.0\n";
    dir.write("m.toml", m.str());
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_NE(dir.read("stdout").find("mkdeck: R values written as given on 2 slanted edges: "), std::string::npos)
        << dir.read("stdout");
    EXPECT_NE(dir.read("stdout").find("(down to 0.866 of its length)"), std::string::npos) << dir.read("stdout");
    dir.write("deck/solver.txt", "r_boundary = implicit\n"); // the lagged iteration does not settle at this step
    ASSERT_EQ(run_in(dir, "deck", TRANSPORT2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "deck"));
    const auto out = th::parse_msh(dir.read("deck/post.msh"));
    const auto C = out.named("C1");
    ASSERT_FALSE(C.empty());
    for (const auto& r : C.back()->rows)
        EXPECT_NEAR(r[0], Cin, 1e-4 * Cin);
}

// Rivers and drains from a model: a strip with the head 5 on its left end, a
// river (stage 1, conductance 0.5) on its right and a drain above the water
// table on its top. mkdeck writes the river and drain edges to their own
// files with their group names, darcy2d gives the river face the head
// (K h0/W + C hs)/(K/W + C) of the closed form, switches the drain off, and
// the water budget names the rows by the model's boundaries.
TEST(Mkdeck, RiverAndDrainBoundariesReachDarcy2d)
{
    th::RunDir dir("mkdeck-river");
    dir.write("m.toml", "program = \"darcy2d\"\n[mesh]\nrectangle = { nx = 10, ny = 2, width = 10.0, height = 1.5 }\n"
                        "[materials.domain]\nconductivity = 2.0\n"
                        "[boundaries.left]\ntype = \"D\"\nvalue = 5.0\n"
                        "[boundaries.right]\ntype = \"river\"\nstage = 1.0\nconductance = 0.5\n"
                        "[boundaries.top]\ntype = \"drain\"\nelevation = 9.0\nconductance = 0.3\n"
                        "[solver]\ntolerance = 1e-14\ndrain_iterations = 7\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("deck/groups.txt"),
              " 3\n \"left\" BCs.txt 1 2\n \"right\" rivers.txt 1 2\n \"top\" drains.txt 1 10\n");
    const auto rv = rows(dir.path() / "deck/rivers.txt");
    ASSERT_EQ(rv.size(), 3u);
    EXPECT_EQ(rv[0], (std::vector<double>{2}));
    EXPECT_EQ(rv[1], (std::vector<double>{2, 10, 1, 1, 0.5, 0.5})); // local edge 2 of element 10
    EXPECT_EQ(rows(dir.path() / "deck/drains.txt")[0], (std::vector<double>{10, 7}));
    EXPECT_EQ(rows(dir.path() / "deck/finp.txt")[0], (std::vector<double>{20, 33, 2, 1}));
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "deck"));
    const double K = 2, W = 10, C = 0.5, hW = (K * 5 / W + C * 1) / (K / W + C);
    int face = 0;
    for (const auto& [at, h] : heads_by_place(dir.path() / "deck/post.msh"))
    {
        if (at.first != std::lround(W * 1e6))
            continue;
        EXPECT_NEAR(h, hW, 1e-12);
        ++face;
    }
    EXPECT_EQ(face, 3);
    const auto wb = th::split_lines(dir.read("deck/water_budget.csv"));
    ASSERT_EQ(wb.size(), 8u);
    EXPECT_EQ(wb[1].rfind("recharge,,0.0,0.0,", 0), 0u);
    EXPECT_EQ(wb[2].rfind("D,left,", 0), 0u);
    EXPECT_EQ(wb[4], "drain,top,0.0,0.0,0.0");
    // the river gains C (hW - hs) per unit length of its bank, 1.5 long
    std::string river = wb[3];
    ASSERT_EQ(river.rfind("river,right,0.0,", 0), 0u) << river;
    std::replace(river.begin(), river.end(), ',', ' ');
    EXPECT_NEAR(th::reals(river.substr(12))[1], C * (hW - 1.0) * 1.5, 1e-12);
}

// A river on a slanted bank: the strip of the test above turned by 30
// degrees, meshed by Gmsh. The river's conductance acts over each edge's true
// length, so the river face keeps the head of the closed form.
TEST(Mkdeck, RiverOnASlantedBankKeepsTheClosedForm)
{
    th::RunDir dir("mkdeck-river-slant");
    const double a = M_PI / 6, K = 2, W = 10, C = 0.5, hW = (K * 5 / W + C * 1) / (K / W + C);
    gmsh_rectangle((dir.path() / "r.msh").string(), 10, 3, W, 1.5, a, true);
    dir.write("m.toml", "program = \"darcy2d\"\n[mesh]\nfile = \"r.msh\"\n[materials.domain]\nconductivity = 2.0\n"
                        "[boundaries.left]\ntype = \"D\"\nvalue = 5.0\n"
                        "[boundaries.right]\ntype = \"river\"\nstage = 1.0\nconductance = 0.5\n"
                        "[solver]\ntolerance = 1e-14\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "deck"));
    const auto m = th::parse_msh(dir.read("deck/post.msh"));
    const auto h = m.named("h");
    ASSERT_EQ(h.size(), 1u);
    int face = 0;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
    {
        const double s = std::cos(a) * m.nodes[n][0] + std::sin(a) * m.nodes[n][1];
        EXPECT_NEAR(h[0]->rows[n][0], 5 + (hW - 5) * s / W, 1e-9);
        face += std::fabs(s - W) < 1e-9;
    }
    EXPECT_EQ(face, 4);
}

// A pumping well of the flow model, in a field held at C = 1 on every side:
// the flow converges on it from all sides, through layering towards the
// north-west (kxy < 0, which the flow deck has darcy2d check as a tensor);
// the transport deck takes the flow model's well at the well's point (its
// rate over the porosity at the well, the velocity carrying its water) and
// writes the dispersion tensor of the converging flow as it is, Dxy < 0 in
// two quadrants, with the opt-in. The concentration stays 1 to the solver's
// tolerance (a well that took more than the water holds would draw it down),
// the well takes |Q| C = 0.8 per unit time of pore volume, nothing is
// clipped and the budget closes. A flow_rate other than the flow model's
// rate at that point is refused.
TEST(Mkdeck, PumpingWellOfTheFlowTakesWhatTheWaterHolds)
{
    th::RunDir dir("mkdeck-pumping");
    const std::string rect = "[mesh]\nrectangle = { nx = 20, ny = 10, width = 4.0, height = 2.0 }\n";
    std::string sides;
    for (const char* b : {"bottom", "right", "top", "left"})
        sides += std::string("[boundaries.") + b + "]\ntype = \"D\"\nvalue = " + "VALUE" + "\n";
    auto with = [&](const std::string& v)
    {
        std::string t = sides;
        for (std::size_t at; (at = t.find("VALUE")) != std::string::npos;)
            t.replace(at, 5, v);
        return t;
    };
    dir.write("flow.toml", "program = \"darcy2d\"\n" + rect +
                               "[materials.domain]\nconductivity = { kxx = 2.0, kyy = 1.0, kxy = -0.5 }\n" +
                               with("0.0") + "[[wells]]\nx = 2.0\ny = 1.0\nrate = -0.2\n[solver]\ntolerance = 1e-13\n");
    ASSERT_EQ(mkdeck(dir, "flow.toml", "flow"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("flow/solver.txt"), "preconditioner = amg\ntensor_check = semidefinite\n");
    ASSERT_EQ(run_in(dir, "flow", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "flow"));
    const auto fw = rows(dir.path() / "flow/wells.txt");
    ASSERT_EQ(fw.size(), 2u);
    EXPECT_EQ(fw[1].back(), -0.2);

    const std::string transport = "program = \"transport2d\"\n" + rect +
                                  "[flow]\nresult = \"flow/post.msh\"\n[materials.domain]\nporosity = 0.25\n"
                                  "alpha_l = 0.1\nalpha_t = 0.01\ndiffusion = 1e-4\nconcentration = 1.0\n" +
                                  with("1.0") + "[[wells]]\nname = \"pump\"\nx = 2.0\ny = 1.0\n";
    const std::string timing = "[time]\nend = 2.0\nstep = 0.1\noutput = 1.0\n[solver]\ntolerance = 1e-13\n";
    dir.write("transport.toml", transport + timing);
    ASSERT_EQ(mkdeck(dir, "transport.toml", "transport"), 0) << dir.read("stderr");
    EXPECT_NE(dir.read("stdout").find("dispersion with Dxy < 0 in "), std::string::npos) << dir.read("stdout");
    EXPECT_EQ(dir.read("transport/solver.txt"), "preconditioner = ilu0\ntensor_check = semidefinite\n");
    const auto tw = rows(dir.path() / "transport/wells.txt");
    ASSERT_EQ(tw.size(), 2u);
    ASSERT_EQ(tw[1].size(), 6u); // e xi eta Q v Cin
    EXPECT_EQ(tw[1][3], -0.2);   // the rate over the porosity at the well, times the deck's porosity
    EXPECT_EQ(tw[1][4], 1.0);    // the velocity carries the well's water
    ASSERT_EQ(run_in(dir, "transport", TRANSPORT2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "transport"));
    const auto m = th::parse_msh(read(dir.path() / "transport/post.msh"));
    const auto C = m.named("C1");
    ASSERT_EQ(C.size(), 3u);
    for (const auto& r : C.back()->rows)
        EXPECT_NEAR(r[0], 1.0, 1e-10);
    const auto budget = th::split_lines(read(dir.path() / "transport/budget.csv"));
    ASSERT_EQ(budget.size(), 4u);
    auto at = [&](const std::string& name) { return budget_value(budget, 3, name); };
    EXPECT_NEAR(at("cum_well_out"), 0.8 * 2.0, 1e-10);
    EXPECT_EQ(at("cum_well_in"), 0.0);
    EXPECT_EQ(at("cum_clipped"), 0.0);
    EXPECT_LT(std::fabs(at("cum_discrepancy")), 1e-9);

    dir.write("other.toml", transport + "flow_rate = -0.1\n" + timing);
    EXPECT_EQ(mkdeck(dir, "other.toml", "other"), 1);
    EXPECT_NE(dir.read("stderr").find("other.toml:24: wells[1] (pump).flow_rate: the flow model's well at this "
                                      "point has the rate -0.2, "),
              std::string::npos)
        << dir.read("stderr");
}

// Retardation and decay of a material go to decay.txt, one record per
// material and species; a later deck without them in the same folder
// removes it, as it does wells.txt.
TEST(Mkdeck, DecayAndWellsFilesFollowTheModel)
{
    th::RunDir dir("mkdeck-decay");
    const std::string column = "program = \"transport1d\"\nspecies = 2\n[mesh]\nsegment = { n = 20, length = 1.0 }\n"
                               "[materials.domain]\nvelocity = 0.1\ndispersion = 0.01\nporosity = 0.5\n"
                               "[boundaries.left]\ntype = \"D\"\nvalue = [1.0, 1.0]\n[time]\nend = 1.0\n";
    dir.write("m.toml", std::string(column).insert(column.find("[boundaries"),
                                                   "retardation = [1.0, 3.0]\ndecay = [0.0, 0.25]\n") +
                            "[[wells]]\nx = 0.5\nflow_rate = 0.02\nconcentration = [2.0, 1.0]\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("deck/decay.txt"), " 1 1 1.0 0.0\n 1 2 3.0 0.25\n");
    // e xi Q v Cin: the well at the end of element 10, its rate as given (one porosity), not carried
    EXPECT_EQ(dir.read("deck/wells.txt"), " 1\n 10 1.0 0.02 0 2.0 1.0\n");
    ASSERT_EQ(run_in(dir, "deck", TRANSPORT1D_EXE), 0);
    EXPECT_TRUE(ended_normally(dir.path() / "deck"));
    dir.write("m.toml", column);
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_FALSE(dir.exists("deck/decay.txt"));
    EXPECT_FALSE(dir.exists("deck/wells.txt"));
}

// The worked example end to end: the flow deck from the .geo, darcy2d, the
// transport deck from that flow result, transport2d. The water budget has a
// row per well and per river reach: the pumping well beside the river takes
// part of its water from the reach beside it, which only loses water to the
// aquifer. Two tracers come in with the injected water and spread from the
// well, bounded by the injected concentration; the pumping well takes part
// of them, part reaches the river, and the second one sorbs and decays on
// the way.
TEST(Mkdeck, ExampleChainRuns)
{
    th::RunDir dir("mkdeck-example");
    for (const char* f : {"aquifer.geo", "flow.toml", "transport.toml"})
        fs::copy_file(fs::path(EXAMPLES_DIR) / "aquifer" / f, dir.path() / f);
    ASSERT_EQ(mkdeck(dir, "flow.toml", "flow"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "flow", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "flow"));
    ASSERT_EQ(mkdeck(dir, "transport.toml", "transport"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "transport", TRANSPORT2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "transport"));

    const auto flow = th::parse_msh(dir.read("flow/post.msh"));
    const auto h = flow.named("h");
    ASSERT_EQ(h.size(), 1u);
    double hmax = -1e300;
    for (const auto& r : h[0]->rows)
        hmax = std::max(hmax, r[0]);
    EXPECT_GT(hmax, 11.0); // recharge and the injection raise it inland
    // The water budget: the recharge of the till (3e-4 m/d over its area)
    // alone, the two wells as given (counted once: they are not in
    // source.txt), and the river's two reaches.
    const auto wb = th::split_lines(dir.read("flow/water_budget.csv"));
    ASSERT_EQ(wb.size(), 10u);
    std::map<std::string, std::vector<double>> row;
    for (std::size_t i = 1; i < wb.size(); ++i)
    {
        std::string l = wb[i];
        const std::string key = l.substr(0, l.find(',', l.find(',') + 1));
        std::replace(l.begin(), l.end(), ',', ' ');
        row[key] = th::reals(l.substr(key.size()));
    }
    ASSERT_EQ(row["recharge,"].size(), 3u);
    const double recharge = row["recharge,"][0];
    EXPECT_EQ(row["recharge,"][1], 0.0);
    EXPECT_GT(recharge, 80.0);
    EXPECT_NEAR(row["well,injection"][0], 40.0, 1e-12);
    EXPECT_NEAR(row["well,pumping"][1], 60.0, 1e-12);
    EXPECT_EQ(row["N,divide"], (std::vector<double>{0, 0, 0}));
    // the reach beside the pumping well gives it river water, and hardly
    // takes any back; the rest of the river gains
    const double from_river = row["river,reach"][0];
    EXPECT_GT(from_river, 5.0);
    EXPECT_LT(from_river, 30.0);
    EXPECT_LT(row["river,reach"][1], 0.1 * from_river);
    EXPECT_EQ(row["river,river"][0], 0.0);
    EXPECT_NEAR(row["total,"][0], recharge + 40 + from_river, 1e-9 * recharge);
    EXPECT_LT(std::fabs(row["discrepancy,"][0]), 1e-6 * recharge);

    // The pore velocity that transport2d takes is each element's Darcy flux
    // over the porosity of its own material (till 0.35, gravel 0.25).
    const auto t = th::parse_msh(dir.read("transport/post.msh"));
    const auto q = flow.named("q"), vel = t.named("velocity vector");
    ASSERT_EQ(q.size(), 1u);
    ASSERT_FALSE(vel.empty());
    const auto elems = rows(dir.path() / "transport/elements.txt");
    ASSERT_EQ(vel[0]->rows.size(), elems.size());
    std::map<int, int> per_material;
    for (std::size_t e = 0; e < elems.size(); ++e)
    {
        const int mat = static_cast<int>(elems[e][5]);
        const double por = mat == 1 ? 0.35 : 0.25;
        ++per_material[mat];
        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_NEAR(vel[0]->rows[e][c], q[0]->rows[e][c] / por, 1e-12 * (1 + std::abs(q[0]->rows[e][c] / por)))
                << "element " << e + 1 << " of material " << mat;
    }
    EXPECT_EQ(per_material.size(), 2u);

    const auto C = t.named("C1");
    ASSERT_EQ(C.size(), 21u); // the start and every 40 days up to 800
    const auto& last = C.back()->rows;
    int reached = 0;
    for (const auto& r : last)
    {
        EXPECT_LE(r[0], 1.01); // a slight overshoot of the stabilised scheme
        reached += r[0] > 0.1;
    }
    EXPECT_GT(reached, 20); // the plume has spread beyond the well's element

    // the budget at 800 days, of each species: what the wells brought and
    // took, what reached the river, what decayed; the named groups' columns
    // hold the wells' and the river's own amounts
    const auto lines = th::split_lines(read(dir.path() / "transport/budget.csv"));
    ASSERT_EQ(lines.size(), 1u + 2 * 21);
    for (int s : {1, 2})
    {
        SCOPED_TRACE("species " + std::to_string(s));
        const std::size_t end = lines.size() - 2 + static_cast<std::size_t>(s - 1);
        auto at = [&](const std::string& name) { return budget_value(lines, end, name); };
        const double in = at("cum_well_in");
        EXPECT_NEAR(in, 160.0 * 799, 1e-9 * in); // 40/0.25 a day of pore volume, the first step half
        EXPECT_EQ(at("cum_in(injection)"), in);
        EXPECT_EQ(at("cum_out(pumping)"), at("cum_well_out"));
        EXPECT_EQ(at("cum_out(river)"), at("cum_N_out"));
        EXPECT_LT(std::fabs(at("cum_discrepancy")), 1e-9 * in);
        if (s == 1)
        {
            EXPECT_GT(at("cum_well_out"), 0.2 * in); // the pumping well takes part of the plume
            EXPECT_LT(at("cum_well_out"), 0.6 * in);
            EXPECT_GT(at("cum_N_out"), 0.1 * in); // and part reaches the river
            // the reach lets clean river water in: what its edges bring, less
            // what leaves there, is a trace
            EXPECT_LT(std::fabs(at("cum_in(reach)") - at("cum_out(reach)")), 0.01 * in);
        }
        else
        {
            EXPECT_GT(at("cum_decay_dissolved_out") + at("cum_decay_sorbed_out"), 0.5 * in);
            EXPECT_GT(at("sorbed"), 0.0);
        }
    }
}

// The column model gives the same concentrations as the hand-written
// column deck of the examples.
TEST(Mkdeck, ColumnModelRunsLikeTheHandWrittenDeck)
{
    th::RunDir dir("mkdeck-column");
    fs::copy_file(fs::path(EXAMPLES_DIR) / "column/column.toml", dir.path() / "column.toml");
    ASSERT_EQ(mkdeck(dir, "column.toml", "built"), 0) << dir.read("stderr");
    ASSERT_EQ(run_in(dir, "built", TRANSPORT1D_EXE), 0);
    fs::create_directory(dir.path() / "hand");
    for (const auto& f : fs::directory_iterator(fs::path(EXAMPLES_DIR) / "transport1d-column"))
        if (f.path().extension() == ".txt")
            fs::copy_file(f.path(), dir.path() / "hand" / f.path().filename());
    ASSERT_EQ(run_in(dir, "hand", TRANSPORT1D_EXE), 0);
    const std::string built = dir.read("built/fc.txt");
    ASSERT_GT(th::split_lines(built).size(), 6000u);
    // the same layout; the numbers within the solver's tolerance (the model's
    // deck solves with ILU(0), the hand-written one without a preconditioner)
    th::expect_same_text(built, dir.read("hand/fc.txt"), 1e-8);
}

// Every program answers --help and --version; an unknown argument is an
// error on stderr with a non-zero status, and nothing is run.
TEST(Mkdeck, EveryProgramAnswersHelpAndVersion)
{
    for (const char* exe : {MKDECK_EXE, DARCY2D_EXE, TRANSPORT2D_EXE, TRANSPORT1D_EXE})
    {
        SCOPED_TRACE(exe);
        th::RunDir dir("mkdeck-cli");
        const std::string prog = fs::path(exe).filename().string();
        EXPECT_EQ(dir.run(exe, {"--help"}), 0);
        EXPECT_EQ(dir.read("stdout").rfind("Usage: " + prog, 0), 0u) << dir.read("stdout");
        EXPECT_EQ(dir.run(exe, {"--version"}), 0);
        EXPECT_EQ(dir.read("stdout"), prog + " (femsuite) 1.0.0\n");
        EXPECT_NE(dir.run(exe, {"--bogus"}), 0);
        EXPECT_NE(dir.read("stderr").find(prog + ": unknown"), std::string::npos) << dir.read("stderr");
        EXPECT_FALSE(dir.exists("fout.txt"));
    }
}

// The solver settings that mkdeck writes: a preconditioner by default
// (algebraic multigrid for darcy2d, ILU(0) for the transport programs, on
// the right), preconditioning turned on by naming a preconditioner, never
// off while one is named, and the product limit bounded.
TEST(Mkdeck, SolverSettingsFollowTheProgramAndTheModel)
{
    const std::string rect = std::string("[mesh]\n") + builtin_rect + "\n";
    const std::string seg = "[mesh]\nsegment = { n = 10, length = 1.0 }\n";
    const std::string tmat = "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n";
    const std::string left = "[boundaries.left]\ntype = \"D\"\n";
    const std::string d2 = "program = \"darcy2d\"\n" + rect + "[materials.domain]\nconductivity = 1.0\n" + left;
    const std::string t2 = "program = \"transport2d\"\n" + rect + tmat + left;
    const std::string t1 =
        "program = \"transport1d\"\n" + seg + "[materials.domain]\nvelocity = 1.0\ndispersion = 0.1\n" + left;
    const struct
    {
        const char* what;
        std::string model;
        int ipar2;              // -1: refused
        std::string solver_txt; // empty: none written
    } cases[] = {
        {"darcy2d", d2, 2, "preconditioner = amg\n"},
        {"transport2d", t2, 2, "preconditioner = ilu0\n"},
        {"transport1d", t1, 2, "preconditioner = ilu0\n"},
        {"a kind named", t2 + "[solver]\npreconditioner = \"amg\"\n", 2, "preconditioner = amg\n"},
        {"a side given", d2 + "[solver]\npreconditioning = 1\n", 1, "preconditioner = amg\n"},
        {"preconditioning off", t2 + "[solver]\npreconditioning = 0\n", 0, ""},
        {"none named", d2 + "[solver]\npreconditioner = \"none\"\n", 0, "preconditioner = none\n"},
        {"a kind named with preconditioning off", d2 + "[solver]\npreconditioner = \"ilu0\"\npreconditioning = 0\n", -1,
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-solver-settings");
        dir.write("m.toml", c.model);
        if (c.ipar2 < 0)
        {
            EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
            EXPECT_NE(dir.read("stderr").find("mkdeck: m.toml:10: solver.preconditioning: 0 turns off the "
                                              "preconditioner that preconditioner = \"ilu0\" names"),
                      std::string::npos)
                << dir.read("stderr");
            continue;
        }
        ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
        const auto finp = rows(dir.path() / "deck/finp.txt");
        const auto& ipar = finp.at(finp.size() - (c.model.find("darcy2d") != std::string::npos ? 2 : 3));
        EXPECT_EQ(ipar.at(0), c.ipar2);
        EXPECT_GE(ipar.at(2), 1000); // ipar(6): a bounded solve
        EXPECT_EQ(dir.exists("deck/solver.txt") ? dir.read("deck/solver.txt") : "", c.solver_txt);
    }
}

// The example models change only in their solver settings, and their
// results stay within the solver's tolerance of those without a
// preconditioner: the flow of examples/aquifer and the transport on it.
TEST(Mkdeck, ExampleModelsChangeOnlyInTheirSolverSettings)
{
    th::RunDir dir("mkdeck-example-solver");
    for (const char* f : {"aquifer.geo", "flow.toml", "transport.toml"})
        fs::copy_file(fs::path(EXAMPLES_DIR) / "aquifer" / f, dir.path() / f);
    dir.write("transport.toml", replaced(dir.read("transport.toml"), "end = 800.0", "end = 40.0")); // 20 steps
    for (const char* m : {"flow", "transport"})
    {
        const std::string model = dir.read(std::string(m) + ".toml");
        dir.write(std::string(m) + "-plain.toml", model.find("\n[solver]\n") == std::string::npos
                                                      ? model + "\n[solver]\npreconditioning = 0\n"
                                                      : replaced(model, "\n[solver]\n", "\n[solver]\npreconditioning = 0\n"));
    }
    const struct
    {
        const char* model;
        const char* exe;
        const char* result;
    } runs[] = {{"flow", DARCY2D_EXE, "post.msh"}, {"transport", TRANSPORT2D_EXE, "post.msh"}};
    for (const auto& r : runs)
    {
        SCOPED_TRACE(r.model);
        const std::string m = r.model, plain = m + "-plain";
        ASSERT_EQ(mkdeck(dir, m + ".toml", m), 0) << dir.read("stderr");
        ASSERT_EQ(mkdeck(dir, plain + ".toml", plain), 0) << dir.read("stderr");
        for (const auto& f : fs::directory_iterator(dir.path() / m))
        {
            const std::string name = f.path().filename().string();
            if (name == "finp.txt" || name == "solver.txt")
                continue;
            EXPECT_EQ(dir.read(m + "/" + name), dir.read(plain + "/" + name)) << name;
        }
        const auto a = th::split_lines(dir.read(m + "/finp.txt")), b = th::split_lines(dir.read(plain + "/finp.txt"));
        ASSERT_EQ(a.size(), b.size());
        int differ = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            differ += a[i] != b[i];
        EXPECT_EQ(differ, 1); // the line of ipar(2), ipar(3), ipar(6)
        // the plain deck's solver.txt names no preconditioner, and keeps the other settings
        const std::string settings = dir.read(m + "/solver.txt");
        ASSERT_EQ(settings.rfind("preconditioner = ", 0), 0u) << settings;
        if (settings.find('\n') + 1 < settings.size())
        {
            EXPECT_EQ(dir.read(plain + "/solver.txt"), settings.substr(settings.find('\n') + 1));
        }
        else
        {
            EXPECT_FALSE(dir.exists(plain + "/solver.txt"));
        }
        ASSERT_EQ(run_in(dir, m, r.exe), 0);
        ASSERT_EQ(run_in(dir, plain, r.exe), 0);
        ASSERT_TRUE(ended_normally(dir.path() / m));
        ASSERT_TRUE(ended_normally(dir.path() / plain));
        th::expect_same_text(dir.read(m + "/" + r.result), dir.read(plain + "/" + r.result), 1e-7);
    }
}

// A darcy2d model's wells go to wells.txt only, each under its name in
// groups.txt: source.txt holds the recharge alone (the same file as the
// model without the well), so that darcy2d counts the well once, in its row
// of the water budget, and the budget closes.
TEST(Mkdeck, Darcy2dWellsGoToWellsTxtOnly)
{
    th::RunDir dir("mkdeck-darcy-wells");
    const std::string with = flow_model(builtin_rect);
    dir.write("m.toml", with);
    dir.write("none.toml", replaced(with, "[[wells]]\nx = 3.3\ny = 1.7\nrate = 0.4\n", ""));
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    ASSERT_EQ(mkdeck(dir, "none.toml", "none"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("deck/source.txt"), dir.read("none/source.txt"));
    EXPECT_FALSE(dir.exists("none/wells.txt"));
    const auto w = rows(dir.path() / "deck/wells.txt");
    ASSERT_EQ(w.size(), 2u);
    ASSERT_EQ(w[1].size(), 4u); // e xi eta Q
    EXPECT_EQ(w[1][3], 0.4);
    EXPECT_NE(dir.read("deck/groups.txt").find(" \"wells[1]\" wells.txt 1 1\n"), std::string::npos)
        << dir.read("deck/groups.txt");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    ASSERT_TRUE(ended_normally(dir.path() / "deck"));
    const std::string wb = dir.read("deck/water_budget.csv");
    EXPECT_NE(wb.find("\nrecharge,,0.24"), std::string::npos) << wb; // 0.01 over 6 x 4
    EXPECT_NE(wb.find("\nwell,wells[1],0.4,0.0,0.4\n"), std::string::npos) << wb;
    std::string d = th::split_lines(wb).back();
    std::replace(d.begin(), d.end(), ',', ' ');
    EXPECT_LT(std::fabs(th::reals(d.substr(d.find(' ')))[0]), 1e-10);
}

// [solver] preconditioner writes solver.txt; a later deck without it in the
// same folder removes it and keeps the other files there. A new deck folder
// has the mode of a plain mkdir.
TEST(Mkdeck, SolverFileFollowsTheModelIntoAnExistingFolder)
{
    th::RunDir dir("mkdeck-solver");
    dir.write("m.toml", flow_model(builtin_rect) + "preconditioner = \"ilu0\"\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dir.path() / "deck").permissions(), static_cast<fs::perms>(0777 & ~mask));
    EXPECT_EQ(dir.read("deck/solver.txt"), "preconditioner = ilu0\n");
    dir.write("deck/post.msh", "a result\n");
    dir.write("m.toml", flow_model(builtin_rect) + "preconditioning = 0\n");
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_FALSE(dir.exists("deck/solver.txt"));
    EXPECT_EQ(dir.read("deck/post.msh"), "a result\n");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    EXPECT_TRUE(ended_normally(dir.path() / "deck"));
}

namespace
{

// A mesh of two quadrilaterals in MSH 2.2 ASCII: the physical surface
// "domain" and its left side, the physical curve "left".
const char* msh22 = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n2\n1 2 \"left\"\n2 1 \"domain\"\n"
                    "$EndPhysicalNames\n$Nodes\n6\n1 0 0 0\n2 1 0 0\n3 2 0 0\n4 0 1 0\n5 1 1 0\n6 2 1 0\n$EndNodes\n"
                    "$Elements\n3\n1 1 2 2 1 4 1\n2 3 2 1 1 1 2 5 4\n3 3 2 1 1 2 3 6 5\n$EndElements\n";

// A unit square with the groups of msh22, as a .geo, and what follows.
std::string square_geo(const std::string& more)
{
    return "Point(1) = {0, 0, 0, 0.5}; Point(2) = {1, 0, 0, 0.5}; Point(3) = {1, 1, 0, 0.5}; "
           "Point(4) = {0, 1, 0, 0.5};\nLine(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
           "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\n"
           "Physical Surface(\"domain\") = {1}; Physical Curve(\"left\") = {4};\nMesh.RecombineAll = 1;\n" +
           more;
}

std::string mesh_model(const std::string& file)
{
    return "program = \"darcy2d\"\n[mesh]\nfile = \"" + file +
           "\"\n[materials.domain]\nconductivity = 1.0\n[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n";
}

} // namespace

// Meshes and geometries that crash, hang, exhaust or fool Gmsh, and files
// that are no files: each ends with one line on stderr that names the file
// and what was wrong, status 1, no deck and an earlier deck left as it was.
// A .msh file is checked before Gmsh reads it; what gets past that to Gmsh
// (a .geo is a program) runs in a process of its own under limits, without
// leave to start other programs.
TEST(Mkdeck, FilesThatCrashHangOrFoolGmshGiveOneLineAndWriteNothing)
{
    const auto written = [](bool binary)
    {
        th::RunDir tmp("mkdeck-msh41");
        gmsh_rectangle((tmp.path() / "r.msh").string(), 3, 2, 3, 2, 0, true, 4.1, binary);
        return tmp.read("r.msh");
    };
    const std::string binary41 = written(true), ascii41 = written(false);
    // the ASCII file with the second node of its last element -1
    const std::string node41 = [&]
    {
        const std::size_t end = ascii41.rfind("\n$EndElements"), line = ascii41.rfind('\n', end - 1) + 1;
        const std::size_t second = ascii41.find(' ', ascii41.find(' ', line) + 1) + 1;
        std::string s = ascii41;
        return s.replace(second, s.find(' ', second) - second, "-1");
    }();
    // the binary file with the int at byte `at` of its $Nodes data set to x
    auto patched = [&](std::size_t at, int x)
    {
        std::string b = binary41;
        std::memcpy(b.data() + b.find("$Nodes\n") + 7 + at, &x, sizeof x);
        return b;
    };
    const struct
    {
        const char* what;
        std::string file, text;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"a $Nodes count one short",
         "m.msh",
         replaced(msh22, "$Nodes\n6\n", "$Nodes\n5\n"),
         {},
         "mkdeck: m.msh:16: $Nodes: expected $EndNodes after the records of $Nodes (is its count right?), found \"6\""},
        {"a node that no node has",
         "m.msh",
         replaced(msh22, "3 3 2 1 1 2 3 6 5", "3 3 2 1 1 2 3 7 5"),
         {},
         "mkdeck: m.msh:22: $Elements: expected the nodes of element 3 among the nodes of $Nodes, found node 7"},
        {"a version that Gmsh reads as one of 4.1 (found by fuzzing)",
         "m.msh",
         replaced(msh22, "2.2 0 8", "4.41 0 8"),
         {},
         "mkdeck: m.msh:2: $MeshFormat: expected the format version 2.2 or 4.1 (save the mesh in Gmsh as one of them), "
         "found \"4.41\""},
        {"a physical name of dimension -1",
         "m.msh",
         replaced(msh22, "1 2 \"left\"", "-1 2 \"left\""),
         {},
         "mkdeck: m.msh:6: $PhysicalNames: expected the dimension of a physical name (0..3)"},
        {"an MSH 4.1 element on node -1", "m.msh", node41, {}, "$Elements: expected a node tag (an integer in 1.."},
        {"a binary MSH 4.1 file cut off",
         "m.msh",
         binary41.substr(0, binary41.find("$Nodes") + 60),
         {},
         "mkdeck: m.msh: $Nodes (binary data from byte "},
        {"a binary node block of dimension 7",
         "m.msh",
         patched(32, 7),
         {},
         "mkdeck: m.msh: $Nodes (binary data from byte 749): expected the dimension of a node block (0..3)"},
        {"a binary node count beyond the file",
         "m.msh",
         patched(8, 1 << 30),
         {},
         "mkdeck: m.msh: $Nodes (binary data from byte 749): expected the number of nodes (an integer in 0.."},
        {"a self-intersecting geometry",
         "m.geo",
         "Point(1) = {0, 0, 0, 0.1}; Point(2) = {1, 1, 0, 0.1}; Point(3) = {1, 0, 0, 0.1}; "
         "Point(4) = {0, 1, 0, 0.1};\nLine(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
         "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\n"
         "Physical Surface(\"domain\") = {1}; Physical Curve(\"left\") = {4};\nMesh.RecombineAll = 1;\n",
         {},
         "mkdeck: m.geo: Gmsh crashed while meshing the geometry (SIGABRT, "},
        {"a meshing algorithm that crashes",
         "m.geo",
         square_geo("Mesh.Algorithm = 8;\n"),
         {},
         "mkdeck: m.geo: Gmsh crashed while meshing the geometry (SIGSEGV, "},
        {"Exit; before a mesh exists",
         "m.geo",
         "Exit;\n" + square_geo(""),
         {},
         "mkdeck: m.geo: Gmsh ended while reading the geometry, before there was a mesh (an Exit; in the .geo?)"},
        {"a .geo that loops",
         "m.geo",
         square_geo("For i In {1:1e12}\nx = i;\nEndFor\n"),
         {"--time-limit", "1"},
         "mkdeck: m.geo: Gmsh was stopped at the time limit of 1 s while reading the geometry: "},
        {"a runaway allocation",
         "m.geo",
         square_geo("x[] = {1:1e9};\n"),
         {"--memory-limit", "150"},
         "mkdeck: m.geo: Gmsh was stopped at the memory limit of 150 MB while reading the geometry: "},
        {"a .geo that starts a program",
         "m.geo",
         square_geo("SystemCall \"touch started\";\n"),
         {},
         "mkdeck: m.geo: Gmsh was stopped while reading the geometry: the .geo starts another program"},
        {"an element given twice",
         "m.msh",
         replaced(replaced(msh22, "$Elements\n3\n", "$Elements\n4\n"), "$EndElements",
                  "4 3 2 1 1 3 6 5 2\n$EndElements"),
         {},
         "mkdeck: m.toml:3: mesh.file: m.msh: element 2 (tag 3 of m.msh) and element 3 (tag 4 of m.msh) have "
         "the same corners"},
        {"a 1D coordinate that is not a finite number",
         "m1d.msh",
         "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n1 0 0 0\n2 inf 0 0\n$EndNodes\n$Elements\n2\n"
         "1 15 2 2 1 1\n2 1 2 1 1 1 2\n$EndElements\n",
         {},
         "mkdeck: m1d.msh:7: $Nodes: expected a coordinate (a finite number), found \"inf\""},
        {"a FIFO as the mesh", "m.msh", "", {}, "mkdeck: cannot open input file m.msh: it is a FIFO (a named pipe)"},
        {"a directory as the mesh", "m.msh", "", {}, "mkdeck: cannot open input file m.msh: it is a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-hostile");
        const fs::path mesh = dir.path() / c.file;
        if (std::string(c.what).find("FIFO") != std::string::npos)
            ASSERT_EQ(mkfifo(mesh.c_str(), 0644), 0);
        else if (std::string(c.what).find("directory") != std::string::npos)
            fs::create_directory(mesh);
        else
            dir.write(c.file, c.text);
        dir.write("m.toml", c.file == "m1d.msh" ? "program = \"transport1d\"\n[mesh]\nfile = \"m1d.msh\"\n"
                                                  "[materials.domain]\nvelocity = 1.0\ndispersion = 0.1\n"
                                                  "[boundaries.left]\ntype = \"D\"\n"
                                                : mesh_model(c.file));
        fs::create_directory(dir.path() / "deck");
        dir.write("deck/finp.txt", "earlier deck\n");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"m.toml", "deck"});
        EXPECT_EQ(dir.run(MKDECK_EXE, args), 1);
        const std::string err = dir.read("stderr");
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(dir.read("deck/finp.txt"), "earlier deck\n");
        EXPECT_FALSE(dir.exists("started"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  5) // m.toml mesh deck stdout stderr
            << "a temporary folder is left";
    }
}

// With --allow-programs a .geo may start other programs, as in Gmsh itself.
TEST(Mkdeck, AllowProgramsLetsAGeoStartAProgram)
{
    th::RunDir dir("mkdeck-allow");
    dir.write("m.geo", square_geo("SystemCall \"touch started\";\n"));
    dir.write("m.toml", mesh_model("m.geo"));
    ASSERT_EQ(dir.run(MKDECK_EXE, {"--allow-programs", "m.toml", "deck"}), 0) << dir.read("stderr");
    EXPECT_TRUE(dir.exists("started"));
    EXPECT_TRUE(dir.exists("deck/finp.txt"));
}

// Model files, meshes and flow results that are no regular files are named
// as such at once: nothing waits on a FIFO, nothing reads a device.
TEST(Mkdeck, InputsThatAreNoFilesAreNamedAtOnce)
{
    const struct
    {
        const char* what;
        std::string model, file, expected;
    } cases[] = {
        {"a FIFO as the model", "m.toml", "m.toml",
         "mkdeck: cannot open input file m.toml: it is a FIFO (a named pipe)"},
        {"a directory as the model", "m.toml", "m.toml", "mkdeck: cannot open input file m.toml: it is a directory"},
        {"a device as the model", "/dev/zero", "", "mkdeck: cannot open input file /dev/zero: it is a device"},
        {"a directory as the flow result", "t.toml", "flow.msh",
         "mkdeck: cannot open input file flow.msh: it is a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-nofile");
        const fs::path p = dir.path() / c.file;
        if (std::string(c.what).find("FIFO") != std::string::npos)
            ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
        else if (!c.file.empty())
            fs::create_directory(p);
        if (c.model == "t.toml")
            dir.write("t.toml", std::string("program = \"transport2d\"\n[mesh]\n") + builtin_rect +
                                    "\n[flow]\nresult = \"flow.msh\"\n[materials.domain]\nporosity = 0.3\n"
                                    "dispersion = 0.1\n[boundaries.left]\ntype = \"D\"\n");
        EXPECT_EQ(mkdeck(dir, c.model, "deck"), 1);
        EXPECT_EQ(dir.read("stderr").rfind(c.expected, 0), 0u) << dir.read("stderr");
        EXPECT_FALSE(dir.exists("deck"));
    }
}

// ---------------------------------------------------------------- heterogeneous fields

namespace
{

// The conductivity (or first dispersion entry) of each element of a deck.
std::vector<double> first_entries(const fs::path& D)
{
    std::vector<double> out;
    for (const auto& r : rows(D))
        out.push_back(r.at(1));
    return out;
}

std::string darcy_field_model(int nx, int ny, double W, double H, const std::string& conductivity)
{
    return "program = \"darcy2d\"\n[mesh]\nrectangle = { nx = " + std::to_string(nx) + ", ny = " + std::to_string(ny) +
           ", width = " + std::to_string(W) + ", height = " + std::to_string(H) +
           " }\n[materials.domain]\nconductivity = " + conductivity +
           "\n[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n[boundaries.right]\ntype = \"D\"\nvalue = 0.0\n";
}

// A grid of 4 x 2 cells of 0.25 on [0,1] x [0,0.5], one NODATA cell at the
// lower right.
const char* grid_4x2 = "ncols 4\nNROWS 2\nxllcorner 0.0\nyllcorner 0.0\ncellsize 0.25\nNODATA_value -9999\n"
                       "1 2 3 4\n10 20 30 -9999\n";

} // namespace

// The log-normal field of a model is the benchmark's field of gendeck
// darcy2d-hetero (one generator): on the built-in unit square of 40 x 40
// elements, ln K of mean 0 and variance 4 with correlation length 5/40, the
// conductivities equal those of the generated deck of the same seed, bit
// for bit; the same model gives the same deck again, another seed another
// field; with variance 0 the field is exp(mean).
TEST(Mkdeck, LognormalFieldIsTheBenchmarksField)
{
    th::RunDir dir("mkdeck-lognormal");
    auto model = [](const char* mean, const char* var, int seed)
    {
        return darcy_field_model(40, 40, 1.0, 1.0,
                                 std::string("{ lognormal = { mean = ") + mean + ", variance = " + var +
                                     ", correlation = [0.125, 0.125], seed = " + std::to_string(seed) + " } }");
    };
    dir.write("m.toml", model("0.0", "4.0", 9));
    ASSERT_EQ(mkdeck(dir, "m.toml", "a"), 0) << dir.read("stderr");
    EXPECT_NE(dir.read("stdout").find("mkdeck: materials.domain.conductivity: log-normal"), std::string::npos)
        << dir.read("stdout");
    ASSERT_EQ(mkdeck(dir, "m.toml", "b"), 0);
    EXPECT_EQ(dir.read("a/D.txt"), dir.read("b/D.txt"));
    std::vector<double> want;
    for (const auto& l : th::split_lines(deck::darcy2d_hetero(40, 9).at("D.txt")))
        want.push_back(th::reals(l).at(1));
    EXPECT_EQ(first_entries(dir.path() / "a/D.txt"), want);
    ASSERT_EQ(run_in(dir, "a", DARCY2D_EXE), 0); // (the plain method: the field is mild at this size)

    dir.write("m.toml", model("0.0", "4.0", 10));
    ASSERT_EQ(mkdeck(dir, "m.toml", "c"), 0);
    EXPECT_NE(first_entries(dir.path() / "c/D.txt"), want);
    dir.write("m.toml", model("-2.0", "0.0", 10));
    ASSERT_EQ(mkdeck(dir, "m.toml", "d"), 0);
    for (double k : first_entries(dir.path() / "d/D.txt"))
        ASSERT_NEAR(k, std::exp(-2.0), 1e-15);
}

// A grid's value at an element is the geometric mean of the cells whose
// centres lie in it, NODATA cells left out: an element over 2 x 2 cells
// takes (1 2 10 20)^(1/4), one over three cells and a NODATA cell
// (3 4 30)^(1/3). An element within one cell takes that cell's value. The
// same form serves transport2d's dispersion (isotropic) and, log-normal,
// transport1d's dispersivity.
TEST(Mkdeck, FieldsOfEveryProgram)
{
    th::RunDir dir("mkdeck-grid");
    dir.write("k.asc", grid_4x2);
    dir.write("m.toml", darcy_field_model(2, 1, 1.0, 0.5, "{ grid = \"k.asc\" }"));
    ASSERT_EQ(mkdeck(dir, "m.toml", "coarse"), 0) << dir.read("stderr");
    const auto k = first_entries(dir.path() / "coarse/D.txt");
    ASSERT_EQ(k.size(), 2u);
    EXPECT_NEAR(k[0], std::pow(1.0 * 2 * 10 * 20, 0.25), 1e-14);
    EXPECT_NEAR(k[1], std::cbrt(3.0 * 4 * 30), 1e-13);
    ASSERT_EQ(run_in(dir, "coarse", DARCY2D_EXE), 0);
    EXPECT_TRUE(ended_normally(dir.path() / "coarse"));

    dir.write("m.toml", darcy_field_model(4, 1, 0.75, 0.25, "{ grid = \"k.asc\" }")); // within the first 3 columns
    ASSERT_EQ(mkdeck(dir, "m.toml", "fine"), 0) << dir.read("stderr");
    const auto f = first_entries(dir.path() / "fine/D.txt");
    ASSERT_EQ(f.size(), 4u);
    // element centres at x = 0.09375 + 0.1875 i: the cells of columns 1, 2, 2, 3 of the lower row
    EXPECT_EQ(f, (std::vector<double>{10, 20, 20, 30}));

    dir.write("t.toml", "program = \"transport2d\"\n[mesh]\nrectangle = { nx = 2, ny = 1, width = 1.0, height = 0.5 }\n"
                        "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = { grid = \"k.asc\" }\n"
                        "[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n");
    ASSERT_EQ(mkdeck(dir, "t.toml", "t2"), 0) << dir.read("stderr");
    const auto D = rows(dir.path() / "t2/D.txt");
    ASSERT_EQ(D.size(), 2u);
    EXPECT_EQ(D[0][1], k[0]);
    EXPECT_EQ(D[0][4], k[0]);
    EXPECT_EQ(D[0][2], 0.0);
    EXPECT_EQ(D[1][1], k[1]);

    dir.write("c.toml", "program = \"transport1d\"\n[mesh]\nsegment = { n = 20, length = 2.0 }\n"
                        "[materials.domain]\nvelocity = 0.5\ndiffusion = 1e-3\n"
                        "alpha_l = { lognormal = { mean = 0.6931471805599453, variance = 0.0, correlation = 0.5, "
                        "seed = 3 } }\n[boundaries.left]\ntype = \"D\"\nvalue = 1.0\n");
    ASSERT_EQ(mkdeck(dir, "c.toml", "t1"), 0) << dir.read("stderr");
    for (double d : first_entries(dir.path() / "t1/D.txt"))
        ASSERT_NEAR(d, 2.0 * 0.5 + 1e-3, 1e-14);
    ASSERT_EQ(run_in(dir, "t1", TRANSPORT1D_EXE), 0);
    EXPECT_TRUE(ended_normally(dir.path() / "t1"));
}

// Every fault of a grid file or of a field table is a line naming the model,
// the key, the grid file and its line where it has one, and what was
// expected; nothing is written.
TEST(Mkdeck, FieldFaultsNameFileLineAndExpectation)
{
    const std::string head = "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.25\n";
    const std::string key = "m.toml:5: materials.domain.conductivity.grid: k.asc";
    const struct
    {
        const char* what;
        std::string grid, conductivity, expected;
    } cases[] = {
        {"a value short", head + "1 2 3 4\n10 20 30\n", "{ grid = \"k.asc\" }",
         key + ", line 7: the file ends after 7 of the nrows x ncols = 8 values"},
        {"a value too many", head + "1 2 3 4\n10 20 30 40 50\n", "{ grid = \"k.asc\" }",
         key + ", line 7: more values than nrows x ncols = 8"},
        {"not a number", head + "1 2 3 4\n10 2x 30 40\n", "{ grid = \"k.asc\" }",
         key + ", line 7: expected a finite number (row 2, column 2), found \"2x\""},
        {"not positive", head + "1 2 3 4\n10 0 30 40\n", "{ grid = \"k.asc\" }",
         key + ", line 7: expected a value > 0 (row 2, column 2), found 0"},
        {"a header line missing", "ncols 4\nnrows 2\nxllcorner 0\ncellsize 0.25\n1 2 3 4\n10 20 30 40\n",
         "{ grid = \"k.asc\" }", key + ", line 5: expected one of the header lines yllcorner and yllcenter"},
        {"an unknown header line", "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncelsize 0.25\n1 2 3 4\n",
         "{ grid = \"k.asc\" }", key + ", line 5: expected a header line (ncols, nrows,"},
        {"a count that is not whole", "ncols 4.5\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.25\n1\n",
         "{ grid = \"k.asc\" }", key + ", line 1: ncols must be a whole number >= 1, found 4.5"},
        {"no file", "", "{ grid = \"none.asc\" }",
         "m.toml:5: materials.domain.conductivity.grid: none.asc: cannot open the grid file: No such file or "
         "directory"},
        {"too small for the mesh", "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.2\n1 2 3 4\n10 20 30 40\n",
         "{ grid = \"k.asc\" }",
         "m.toml:5: materials.domain.conductivity: k.asc: the grid covers x 0 .. 0.8, y 0 .. 0.4, less than the "
         "elements of material \"domain\", which reach x 0 .. 1, y 0 .. 0.5"},
        {"an element on NODATA only", grid_4x2, "{ grid = \"k.asc\" }",
         "m.toml:5: materials.domain.conductivity: k.asc: element 4 at (0.875, 0.0625) lies on NODATA cells only"},
        {"grid and lognormal", "", "{ grid = \"k.asc\", lognormal = { mean = 0.0 } }",
         "m.toml:5: materials.domain.conductivity: expected one of \"grid\" (an ESRI ASCII grid) and \"lognormal\""},
        {"a misspelt field", "", "{ lognormel = 1 }",
         "m.toml:5: materials.domain.conductivity.lognormel: unknown key for darcy2d, did you mean \"lognormal\"?"},
        {"a seed missing", "", "{ lognormal = { mean = 0.0, variance = 1.0, correlation = [1.0, 1.0] } }",
         "m.toml:5: materials.domain.conductivity.lognormal.seed: missing; expected an integer in 0.."},
        {"one correlation length in 2D", "",
         "{ lognormal = { mean = 0.0, variance = 1.0, correlation = 1.0, seed = 1 } }",
         "m.toml:5: materials.domain.conductivity.lognormal.correlation: expected an array of 2 numbers, found 1"},
        {"beyond the numbers", "",
         "{ lognormal = { mean = 800.0, variance = 0.0, correlation = [1.0, 1.0], seed = 1 } }",
         "m.toml:5: materials.domain.conductivity: the field's values reach inf .. inf, beyond the normal positive"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        th::RunDir dir("mkdeck-field-err");
        if (!c.grid.empty())
            dir.write("k.asc", c.grid);
        dir.write("m.toml", darcy_field_model(4, 4, 1.0, 0.5, c.conductivity));
        EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
        const std::string err = dir.read("stderr");
        EXPECT_NE(err.find("mkdeck: " + c.expected), std::string::npos) << err;
        EXPECT_FALSE(dir.exists("deck"));
    }
}

// ---------------------------------------------------------------- observation points

// The model's observation points reach the program in observations.txt and
// come back in observations.csv; one outside the mesh, or a name given
// twice, is refused by name; a later deck without points in the same folder
// removes the file.
TEST(Mkdeck, ObservationPointsReachTheProgram)
{
    th::RunDir dir("mkdeck-obs");
    const std::string points = "[[observations]]\nname = \"mw-1\"\nx = 2.0\ny = 1.5\n"
                               "[[observations]]\nname = \"mw-2\"\nx = 5.5\ny = 0.5\n";
    dir.write("m.toml", flow_model(builtin_rect) + points);
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("deck/observations.txt"), " 2\n 2.0 1.5 mw-1\n 5.5 0.5 mw-2\n");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    const auto lines = th::split_lines(dir.read("deck/observations.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time,name,h");
    EXPECT_EQ(lines[1].rfind("0.0,mw-1,", 0), 0u);
    EXPECT_EQ(lines[2].rfind("0.0,mw-2,", 0), 0u);

    dir.write("m.toml", flow_model(builtin_rect) + points + "[[observations]]\nname = \"mw-1\"\nx = 6.5\ny = 0.5\n");
    EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
    const std::string err = dir.read("stderr");
    EXPECT_NE(err.find("m.toml:30: observations[3].name: \"mw-1\" is already the name of the observation point of "
                       "line 22"),
              std::string::npos)
        << err;
    dir.write("m.toml", flow_model(builtin_rect) + "[[observations]]\nname = \"far\"\nx = 6.5\ny = 0.5\n");
    EXPECT_EQ(mkdeck(dir, "m.toml", "deck"), 1);
    EXPECT_NE(dir.read("stderr").find("m.toml:22: observations[1]: the point \"far\" lies outside the mesh"),
              std::string::npos)
        << dir.read("stderr");

    dir.write("m.toml", flow_model(builtin_rect));
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0);
    EXPECT_FALSE(dir.exists("deck/observations.txt"));

    // 1D: x alone
    fs::copy_file(fs::path(EXAMPLES_DIR) / "column/column.toml", dir.path() / "column.toml");
    std::ofstream(dir.path() / "column.toml", std::ios::app) << "[[observations]]\nname = \"outlet\"\nx = 1.0\n";
    ASSERT_EQ(mkdeck(dir, "column.toml", "column"), 0) << dir.read("stderr");
    EXPECT_EQ(dir.read("column/observations.txt"), " 1\n 1.0 outlet\n");
    std::ofstream(dir.path() / "column.toml", std::ios::app) << "y = 0.0\n";
    EXPECT_EQ(mkdeck(dir, "column.toml", "column"), 1);
    EXPECT_NE(dir.read("stderr").find("observations[1].y: unknown key for transport1d"), std::string::npos)
        << dir.read("stderr");
}
