// Fuzz targets of mkdeck, run in-process (mk::run) in a scratch folder of
// their own. FUZZ_INPUT names what the input is:
//   "model": a model file; its mesh is built in (a model that names a mesh
//            file reaches files of the scratch folder only, and Gmsh under
//            small limits); models of more than 20000 elements are skipped;
//   "mesh":  a Gmsh .msh file (any version and encoding), with a model
//            made for it: darcy2d on its named physical surfaces, the first
//            named physical curve held at 1, the others closed, or
//            transport1d where it has named curves and points only. Gmsh
//            reads it in its own process, as in mkdeck.
//
// Besides the sanitizers, the targets check how every run ends: the deck
// written, or a fault of one or more non-empty lines; never another
// exception; and after a fault nothing left in the folder (no deck, no
// temporary folder).
//
// Seeds: when the last folder named on the command line is empty (tools/fuzz
// makes a fresh one each run), the target fills it from the examples: the
// model files, with the aquifer's mesh built in, for "model"; the aquifer
// meshed by Gmsh coarsely, and a small rectangle, each in MSH 2.2 and 4.1,
// ASCII and binary, for "mesh".
#include "mkdeck/diag.h"
#include "mkdeck/isolate.h"
#include "mkdeck/run.h"

#include "femkit/array.h"
#include "femkit/io.h"
#include "scratch.h"

#include <gmsh.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const std::string input = FUZZ_INPUT;

using fz::read;
using fz::Scratch;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A model for the mesh m.msh from the physical names of its text.
std::string model_for_mesh(const std::string& mesh)
{
    std::vector<std::string> names[3];
    const std::size_t from = mesh.find("$PhysicalNames"), to = mesh.find("$EndPhysicalNames");
    if (from != std::string::npos && to != std::string::npos && to > from)
    {
        std::istringstream in(mesh.substr(from, to - from));
        std::string line;
        static const std::regex entry(R"(^\s*([0-2])\s+\d+\s+"([A-Za-z0-9_]{1,20})\"\s*$)");
        for (std::smatch mt; std::getline(in, line);)
            if (std::regex_match(line, mt, entry))
                names[std::stoi(mt[1])].push_back(mt[2]);
    }
    const bool d1 = names[2].empty();
    const auto& mats = d1 ? names[1] : names[2];
    const auto& bounds = d1 ? names[0] : names[1];
    std::string m = std::string("program = \"") + (d1 ? "transport1d" : "darcy2d") + "\"\n[mesh]\nfile = \"m.msh\"\n";
    for (const auto& n : mats)
        m += "[materials." + n + "]\n" + (d1 ? "velocity = 1.0\ndispersion = 0.1\n" : "conductivity = 1.0\n");
    for (std::size_t i = 0; i < bounds.size(); ++i)
        m += "[boundaries." + bounds[i] + "]\ntype = \"" + (i == 0 ? "D" : "N") + "\"\nvalue = 1.0\n";
    return m;
}

// Whether the model's built-in mesh is beyond the budget (a model that
// cannot be read is run: mkdeck reports it).
bool too_large(const std::string& model)
{
    static const std::regex count(R"((\bnx|\bny|\bn)\s*=\s*([0-9_]+))");
    double elements = 1;
    bool any = false;
    for (auto it = std::sregex_iterator(model.begin(), model.end(), count); it != std::sregex_iterator(); ++it)
    {
        std::string digits = (*it)[2];
        std::erase(digits, '_');
        elements *= digits.empty() ? 1 : digits.size() > 9 ? 1e10 : std::stod(digits);
        any = true;
    }
    return any && elements > 20000;
}

void seed_models(const fs::path& to)
{
    const fs::path ex = EXAMPLES_DIR;
    const std::string builtin = "rectangle = { nx = 11, ny = 7, width = 1100.0, height = 700.0, x0 = -40, y0 = -60 }";
    for (const char* f : {"flow", "transport"})
    {
        std::string m = read(ex / "aquifer" / (std::string(f) + ".toml"));
        m = std::regex_replace(m, std::regex(R"(file = "aquifer.geo")"), builtin);
        m = std::regex_replace(m, std::regex(R"(\[materials.till\])"), "[materials.domain]");
        m = std::regex_replace(m, std::regex(R"(\[materials.gravel\][^\[]*)"), "");
        m = std::regex_replace(m, std::regex(R"(boundaries.river)"), "boundaries.right");
        m = std::regex_replace(m, std::regex(R"(boundaries.divide)"), "boundaries.left");
        m = std::regex_replace(m, std::regex(R"(\[flow\]\nresult = [^\n]*\n)"), "");
        m = std::regex_replace(m, std::regex(R"(porosity = 0.35)"), "porosity = 0.35\nvelocity = [0.1, 0.02]");
        write(to / (std::string("aquifer-") + f + ".toml"), m);
    }
    write(to / "column.toml", read(ex / "column" / "column.toml"));
}

void write_seeds(const fs::path& to)
{
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    const std::string geo = (to / "aquifer.geo").string();
    write(geo, std::regex_replace(read(fs::path(EXAMPLES_DIR) / "aquifer" / "aquifer.geo"), std::regex("lc = 20;"),
                                  "lc = 150;"));
    for (int shape = 0; shape < 2; ++shape)
    {
        gmsh::clear();
        if (shape == 0)
            gmsh::open(geo);
        else
        {
            gmsh::model::add("rect");
            const int p1 = gmsh::model::geo::addPoint(0, 0, 0), p2 = gmsh::model::geo::addPoint(3, 0, 0);
            const int p3 = gmsh::model::geo::addPoint(3, 2, 0), p4 = gmsh::model::geo::addPoint(0, 2, 0);
            const int l1 = gmsh::model::geo::addLine(p1, p2), l2 = gmsh::model::geo::addLine(p2, p3);
            const int l3 = gmsh::model::geo::addLine(p3, p4), l4 = gmsh::model::geo::addLine(p4, p1);
            const int s = gmsh::model::geo::addPlaneSurface({gmsh::model::geo::addCurveLoop({l1, l2, l3, l4})});
            for (int l : {l1, l2, l3, l4})
                gmsh::model::geo::mesh::setTransfiniteCurve(l, 3);
            gmsh::model::geo::mesh::setTransfiniteSurface(s);
            gmsh::model::geo::mesh::setRecombine(2, s);
            gmsh::model::geo::synchronize();
            gmsh::model::setPhysicalName(2, gmsh::model::addPhysicalGroup(2, {s}), "domain");
            gmsh::model::setPhysicalName(1, gmsh::model::addPhysicalGroup(1, {l4}), "left");
            gmsh::model::setPhysicalName(1, gmsh::model::addPhysicalGroup(1, {l2}), "right");
        }
        gmsh::model::mesh::generate(2);
        for (const double version : {2.2, 4.1})
            for (const int binary : {0, 1})
            {
                gmsh::option::setNumber("Mesh.MshFileVersion", version);
                gmsh::option::setNumber("Mesh.Binary", binary);
                gmsh::write((to / ((shape == 0 ? "aquifer-" : "rect-") + std::to_string(version).substr(0, 3) +
                                   (binary ? "-binary" : "-ascii") + ".msh"))
                                .string());
            }
    }
    gmsh::finalize();
    fs::remove(geo);
}

// In a process of its own (mk::isolated), as mkdeck runs Gmsh: what Gmsh
// keeps to the end of a process is no leak of the target's.
void seed_meshes(const fs::path& to)
{
    mk::isolated(to.string(), "writing the seed meshes", mk::Limits{}, [&](mk::Child&, mk::Pack&) { write_seeds(to); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fs::path last;
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-' && fs::is_directory((*argv)[i]))
            last = (*argv)[i];
    if (!last.empty() && fs::is_empty(last))
        input == "model" ? seed_models(last) : seed_meshes(last);
    if (!std::freopen("/dev/null", "w", stdout)) // the summary lines of the decks written
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Scratch scratch("mkdeck-" + input);
    scratch.clear();
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string model = in;
    if (input == "mesh")
    {
        write("m.msh", in);
        model = model_for_mesh(in);
    }
    else if (too_large(in))
        return -1; // not added to the corpus
    write("m.toml", model);

    mk::Limits lim;
    lim.seconds = 20;
    lim.megabytes = 1024;
    bool failed = true;
    try
    {
        mk::run("m.toml", "deck", lim);
        failed = false;
    }
    catch (const mk::Failure& f)
    {
        if (f.lines.empty())
            __builtin_trap(); // a fault without a word
        for (const auto& l : f.lines)
            if (l.empty())
                __builtin_trap();
    }
    catch (const fk::IoError& e)
    {
        if (e.msg.empty())
            __builtin_trap();
    }
    catch (const fk::SizeError&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    const bool deck = fs::exists("deck/finp.txt");
    if (failed == deck)
        __builtin_trap(); // a deck after a fault, or none after success
    if (failed)
        for (const auto& e : fs::directory_iterator(scratch.dir))
        {
            const std::string n = e.path().filename().string();
            if (n != "m.toml" && n != "m.msh")
            {
                std::fprintf(stderr, "written or left after a fault: %s\n", n.c_str());
                __builtin_trap();
            }
        }
    return 0;
}
