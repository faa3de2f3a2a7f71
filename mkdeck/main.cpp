// mkdeck [OPTIONS] MODEL.toml [OUT_DIR]: builds the complete input deck of
// darcy2d, transport2d or transport1d from a model file and a mesh (run.cpp);
// here its --help, --version and options.
#include "cli/cli.h"
#include "diag.h"
#include "run.h"
#include "schema.h"

#include "femkit/io.h"
#include "femkit/array.h"

#include "femkit/io.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace
{

const char* help = R"(Usage: mkdeck [OPTIONS] MODEL.toml [OUT_DIR]
       mkdeck --help | --version

Builds the complete input deck (finp.txt and every data file) of darcy2d,
transport2d or transport1d from a model file in TOML and a mesh, into OUT_DIR
(default: the model file's name without .toml, in the current folder). The
deck is written to a temporary folder beside OUT_DIR and moved there only when
complete: an error before then writes nothing. A new OUT_DIR is that folder
renamed; into an existing one the finished files are moved one by one. Then
run the program in OUT_DIR.

A .geo file is a program: Gmsh runs it with your rights, and it can loop,
write files (Printf > "file") or mesh for minutes. mkdeck reads and meshes
every mesh file in a process of its own, stopped at a time and a memory
limit, and refuses a .geo that starts another program (SystemCall) unless
--allow-programs is given; it cannot keep a .geo from writing files. Treat a
.geo from elsewhere as you would a script from there.

Options:
  --time-limit SECONDS   the longest Gmsh may take to read or mesh a file (600)
  --memory-limit MB      the most memory it may take (half of this machine's)
  --allow-programs       let a .geo start other programs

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
flux is then that share of length x value (mkdeck notes such edges). River
and drain conductances (darcy2d) are per unit length of the boundary, taken
along each edge's length; they go to rivers.txt and drains.txt. groups.txt
names every entry after its boundary or well, for the budgets.
Nodal fields (sources, wells, initial values) are written so that each zone
keeps its value and the total amount is exact.

Fields: conductivity (darcy2d), dispersion, alpha_l and alpha_t (transport)
may be given per element by a field table in place of the number:
  { grid = "k.asc" }   an ESRI ASCII grid (2D) covering the material's
                       elements: each takes the geometric mean of the cells
                       whose centres lie in it (NODATA cells left out), or
                       the cell under its centroid
  { lognormal = { mean = -9.2, variance = 1.0, correlation = [50.0, 10.0],
                  seed = 7 } }
                       a Gaussian field of the logarithm (mean, variance,
                       covariance variance exp(-sqrt((dx/lx)^2 + (dy/ly)^2));
                       1D: correlation = l) from the seed, the same on every
                       machine, at the element centroids
A conductivity or dispersion field is isotropic.

ipar(6) bounds the matrix-vector products of each solve: with ipar(6) = 0 a
solve that does not converge never ends. Naming a preconditioner turns
preconditioning on; without one, darcy2d decks take algebraic multigrid and
transport decks ILU(0), on the right (ipar(2) = 2). Errors name the file, the
key and its line, and nothing is written.
)";

using namespace mk;

// A positive number of an option, as in "--time-limit 60"; false when the
// text is none.
bool option_value(const char* text, double& x)
{
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, x);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(x) && x > 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    Limits lim;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--time-limit" || a == "--memory-limit")
        {
            double& x = a == "--time-limit" ? lim.seconds : lim.megabytes;
            if (i + 1 == argc || !option_value(argv[i + 1], x))
            {
                std::fprintf(stderr, "mkdeck: %s expects a number > 0 (%s), found %s\n", a.c_str(),
                             a == "--time-limit" ? "seconds" : "megabytes",
                             i + 1 == argc ? "nothing" : fk::quote_item(argv[i + 1]).c_str());
                return 2;
            }
            ++i;
            continue;
        }
        if (a == "--allow-programs")
        {
            lim.allow_programs = true;
            continue;
        }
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
            std::fprintf(stderr, "mkdeck: unknown option %s (see mkdeck --help)\n", fk::quote_item(a).c_str());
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
        run(args[0], out, lim);
        return 0;
    }
    catch (const Failure& f)
    {
        for (const auto& l : f.lines)
            std::fprintf(stderr, "mkdeck: %s\n", printable(l).c_str());
    }
    catch (const fk::IoError& e)
    {
        std::fprintf(stderr, "mkdeck: %s\n", printable(e.msg).c_str());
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
