// mkdeck MODEL.toml [OUT_DIR]: builds the complete input deck of darcy2d,
// transport2d or transport1d from a model file and a mesh.
#include "cli/cli.h"
#include "deck.h"
#include "boundary.h"
#include "fields.h"
#include "place.h"

#include "femkit/io.h"

#include <cstdio>
#include <filesystem>
#include <new>

namespace
{

const char* help = R"(Usage: mkdeck MODEL.toml [OUT_DIR]
       mkdeck --help | --version

Builds the complete input deck (finp.txt and every data file) of darcy2d,
transport2d or transport1d from a model file in TOML and a mesh, into OUT_DIR
(default: the model file's name without .toml, in the current folder). The
deck is written to a temporary folder beside OUT_DIR and moved there only when
complete: an error before then writes nothing. A new OUT_DIR is that folder
renamed; into an existing one the finished files are moved one by one. Then
run the program in OUT_DIR.

The model file (paths are relative to the model file's folder):

)";

const char* help_tail = R"(
The mesh: physical surfaces (1D: physical curves) are the materials, physical
curves (1D: physical points) the boundaries, named by their physical names
(an unnamed group by its number). Elements must be 4-node quadrilaterals
(1D: 2-node lines); clockwise ones are turned counter-clockwise, degenerate or
non-convex ones refused. The built-in rectangle has the material "domain" and
the boundaries "bottom", "right", "top", "left"; the segment "domain", "left"
and "right". Boundary curves that the model does not name are closed (no
entries). Flux values (N, R) are per unit length of the boundary. The programs
take the length of an edge along one axis: mkdeck scales N values by the
edge's length over that one, so the N flux is exact. R values are written as
given: the programs take the outflow u c over the same shorter length, so the
concentration at an R inlet tends to value/u; through a slanted edge the R
flux is then that share of length x value (mkdeck notes such edges).
Nodal fields (sources, wells, initial values) are written so that each zone
keeps its value and the total amount is exact.

ipar(6) bounds the matrix-vector products of each solve: with ipar(6) = 0 a
solve that does not converge never ends. Errors name the file, the key and
its line, and nothing is written.
)";

using namespace mk;

// The summary of a deck written: sizes and materials, and what mkdeck changed
// or wrote otherwise than given.
void report(const Model& m, const Mesh& mesh, const DeckData& d, const std::string& out, const SlantedR& slanted,
            const TensorNotes& tensors)
{
    std::string matlist;
    for (std::size_t i = 0; i < mesh.materials.size(); ++i)
        matlist += (i ? ", " : "") + std::to_string(i + 1) + " " + mesh.materials[i];
    std::printf("mkdeck: %s deck in %s: %d elements, %d nodes, %zu boundary entries, materials %s, Nd = %d\n",
                program_name(m.program), out.c_str(), mesh.Ne, mesh.Nn, d.entries.size(), matlist.c_str(), d.Nd);
    if (mesh.reoriented)
        std::printf("mkdeck: %d elements turned to %s\n", mesh.reoriented,
                    mesh.dim == 2 ? "counter-clockwise order" : "run left to right");
    if (tensors.zeroed)
        std::printf("mkdeck: negative Dxy written as 0 in %d elements (dxy_negative = \"zero\")\n", tensors.zeroed);
    if (tensors.negative)
        std::printf("mkdeck: %s with Dxy < 0 in %d elements (flow or layering towards the north-west or the "
                    "south-east): solver.txt has the programs check the tensor itself (tensor_check = "
                    "semidefinite)\n",
                    m.transport() ? "dispersion" : "conductivity", tensors.negative);
    if (slanted.edges)
        std::printf("mkdeck: R values written as given on %d slanted edges: the programs take the value and the "
                    "outflow u c over the edge's length along one axis (down to %.4g of its length), so the "
                    "concentration there tends to value/u and the R flux is that fraction of length x value\n",
                    slanted.edges, slanted.least);
}

void build(const std::string& model_file, const std::string& out)
{
    // 1. The model file, every key and value checked.
    const Model m = read_model(model_file);

    // 2. The mesh: read or built in, elements oriented, groups matched to the model.
    Mesh mesh = model_mesh(m);
    const NodeElements ne(mesh);
    DeckData d;
    d.Nd = ne.Nd;

    // 3. Materials: the model's material of each material group of the mesh.
    const std::vector<const Material*> mats = material_table(m, mesh);

    // 4. Boundaries: the entries of the model's boundaries and concentration wells.
    const SlantedR slanted = boundaries(m, mesh, ne, d.entries);

    // 5. Wells: the rate wells as loads at their points.
    const std::vector<PointLoad> loads = well_loads(m, mesh);

    // 6. Flow: conductivity, or velocity (own or of the flow result) and
    //    dispersion; the wells coupled to the flow (wells.txt).
    std::vector<FlowWell> flow_wells;
    const TensorNotes tensors = element_flow(m, mesh, mats, d.D, d.v, flow_wells);
    d.semidefinite = tensors.negative > 0;
    d.wells = deck_wells(m, mesh, mats, loads, flow_wells);

    // 7. Nodal fields: sources with the wells' loads, start values.
    nodal_fields(m, mesh, mats, loads, d.src, d.init);

    // 8. Write the deck aside and move it into place.
    Staging st(out);
    st.commit(write_deck(st.dir(), m, mesh, mats, d));
    report(m, mesh, d, out, slanted, tensors);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs(help, stdout);
            std::fputs(model_help().c_str(), stdout);
            std::fputs(help_tail, stdout);
            return 0;
        }
        if (a == "--version")
        {
            cli::print_version("mkdeck");
            return 0;
        }
        if (a.size() > 1 && a[0] == '-')
        {
            std::fprintf(stderr, "mkdeck: unknown option '%s' (see mkdeck --help)\n", a.c_str());
            return 2;
        }
        args.push_back(a);
    }
    if (args.empty() || args.size() > 2)
    {
        std::fprintf(stderr, "usage: mkdeck MODEL.toml [OUT_DIR] (see mkdeck --help)\n");
        return 2;
    }
    const std::string out = args.size() == 2 ? args[1] : std::filesystem::path(args[0]).stem().string();
    try
    {
        build(args[0], out);
        return 0;
    }
    catch (const Failure& f)
    {
        for (const auto& l : f.lines)
            std::fprintf(stderr, "mkdeck: %s\n", l.c_str());
    }
    catch (const fk::IoError& e)
    {
        std::fprintf(stderr, "mkdeck: %s\n", e.msg.c_str());
    }
    catch (const fk::SizeError& e)
    {
        std::fprintf(stderr, "mkdeck: the mesh is too large: array %s of %lld entries\n", e.what.c_str(),
                     static_cast<long long>(e.size));
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "mkdeck: out of memory\n");
    }
    return 1;
}
