// mkdeck end to end: decks built by the real mkdeck from model files and
// meshes made here with Gmsh's API, run with the real programs.
#include "support/filediff.h"
#include "support/run.h"

#include <gmsh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Runs a program in the deck folder dir/sub.
int run_in(const th::RunDir& dir, const std::string& sub, const char* exe)
{
    const std::string cmd = "cd '" + (dir.path() / sub).string() + "' && '" + exe + "' </dev/null >stdout 2>stderr";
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
        {"negative porosity", t2 + "[materials.domain]\nporosity = -0.3\nvelocity = [1.0, 0.0]\ndispersion = 0.1\n" + left,
         "m.toml:5: materials.domain.porosity: expected a number in (0, 1], found -0.3"},
        {"species out of range", "species = 4\n" + t2, "m.toml:1: species: expected an integer in 1..3, found 4"},
        {"values per species", "species = 2\n" + t2 +
                                   "[materials.domain]\nvelocity = [1.0, 0.0]\ndispersion = 0.1\nconcentration = [1.0]\n" + left,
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
         "m.toml:7: boundaries.left.type: expected one of \"D\" \"N\", found \"R\""},
        {"well outside the mesh", d2 + dom + left + "[[wells]]\nx = 7.0\ny = 1.0\nrate = 1.0\n",
         "m.toml:8: wells[1]: the point lies outside the mesh"},
        {"TOML syntax", d2 + dom + "[boundaries.left\n", "m.toml:6: "},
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
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4) // m.toml deck stdout stderr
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
        EXPECT_NE(err.find(std::string(c.mesh) == "finer.msh"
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
    EXPECT_EQ(dir.read("flow/solver.txt"), "tensor_check = semidefinite\n");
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
    EXPECT_EQ(dir.read("transport/solver.txt"), "tensor_check = semidefinite\n");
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
// transport deck from that flow result, transport2d: two tracers come in
// with the injected water and spread from the well, bounded by the injected
// concentration; the pumping well takes part of them, the rest goes on
// towards the river, and the second one sorbs and decays on the way.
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
    double hmin = 1e300, hmax = -1e300;
    for (const auto& r : h[0]->rows)
        hmin = std::min(hmin, r[0]), hmax = std::max(hmax, r[0]);
    EXPECT_NEAR(hmin, 10.0, 1e-9); // the river holds the lowest head
    EXPECT_GT(hmax, 11.0);         // recharge and the well raise it inland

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
    // took, what reached the river, what decayed
    const auto lines = th::split_lines(read(dir.path() / "transport/budget.csv"));
    ASSERT_EQ(lines.size(), 1u + 2 * 21);
    for (int s : {1, 2})
    {
        SCOPED_TRACE("species " + std::to_string(s));
        const std::size_t end = lines.size() - 2 + static_cast<std::size_t>(s - 1);
        auto at = [&](std::size_t k, const std::string& name) { return budget_value(lines, k, name); };
        const double in = at(end, "cum_well_in");
        EXPECT_GT(in, 1e5);                              // 160 a day of pore volume, 800 days
        EXPECT_GT(at(end, "cum_well_out"), 0.1 * in);    // the pumping well takes part
        EXPECT_LT(std::fabs(at(end, "cum_discrepancy")), 1e-9 * in);
        if (s == 1)
        {
            EXPECT_LT(at(end, "cum_well_out"), 0.8 * in); // and part goes on to the river
            EXPECT_GT(at(end, "cum_N_out"), 0.05 * in);
        }
        else
        {
            EXPECT_GT(at(end, "cum_decay_dissolved_out") + at(end, "cum_decay_sorbed_out"), 0.5 * in);
            EXPECT_GT(at(end, "sorbed"), 0.0);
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
    th::expect_same_text(built, dir.read("hand/fc.txt"), 1e-12); // the same layout, the numbers to 1e-12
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
    dir.write("m.toml", flow_model(builtin_rect));
    ASSERT_EQ(mkdeck(dir, "m.toml", "deck"), 0) << dir.read("stderr");
    EXPECT_FALSE(dir.exists("deck/solver.txt"));
    EXPECT_EQ(dir.read("deck/post.msh"), "a result\n");
    ASSERT_EQ(run_in(dir, "deck", DARCY2D_EXE), 0);
    EXPECT_TRUE(ended_normally(dir.path() / "deck"));
}
