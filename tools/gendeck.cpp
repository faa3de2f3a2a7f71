// gendeck: writes a generated input deck into a folder.
//   gendeck darcy2d|transport1d N DIR
//   gendeck transport2d N DIR [full|site]
//       a benchmark deck of N x N elements (transport1d: a chain of N
//       elements); full: transport2d with three reacting species and two
//       memory terms; site: with sorption, decay and two wells
//   gendeck darcy2d-hetero N DIR [SEED]
//       the heterogeneous darcy2d benchmark deck of N x N elements, its
//       log-normal conductivity field from SEED (default 1)
//   gendeck darcy2d-rectangle|transport2d-plume|transport1d-column DIR
//       the ready example of that name (the decks of examples/)
//   gendeck --help | --version
#include "cli/cli.h"
#include "deckgen.h"
#include "deck_transport1d.h"
#include "deck_transport2d.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{

const char* const usage_text = "usage: gendeck darcy2d|transport1d N DIR\n"
                               "       gendeck transport2d N DIR [full|site]\n"
                               "       gendeck darcy2d-hetero N DIR [SEED]\n"
                               "       gendeck darcy2d-rectangle|transport2d-plume|transport1d-column DIR\n"
                               "       gendeck --help | --version\n";

int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

// A whole argument read as a number, else false.
template <class T> bool number(const char* arg, T& v)
{
    const char* end = arg + std::strlen(arg);
    const auto r = std::from_chars(arg, end, v);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, deck::Deck (*)()> examples = {
        {"darcy2d-rectangle", deck::darcy2d_rectangle},
        {"transport2d-plume", deck::transport2d_plume},
        {"transport1d-column", deck::transport1d_column},
    };
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        cli::print_version("gendeck");
        return 0;
    }
    if (argc < 3)
        return usage();
    const std::string prog = argv[1];
    deck::Deck d;
    std::string dir;
    if (auto ex = examples.find(prog); ex != examples.end() && argc == 3)
    {
        d = ex->second();
        dir = argv[2];
    }
    else if (argc >= 4)
    {
        int n = 0;
        unsigned long seed = 1;
        const std::string opt = argc > 4 ? argv[4] : "";
        const bool full = opt == "full", site = opt == "site";
        const bool opt_ok = opt.empty() || ((full || site) && prog == "transport2d") ||
                            (prog == "darcy2d-hetero" && number(argv[4], seed));
        if (!number(argv[2], n) || n < 1 || argc > 5 || !opt_ok)
            return usage();
        dir = argv[3];
        if (prog == "darcy2d")
            d = deck::darcy2d_bench(n);
        else if (prog == "darcy2d-hetero")
            d = deck::darcy2d_hetero(n, seed);
        else if (prog == "transport2d")
            d = site ? deck::transport2d_site(n) : deck::transport2d_bench(n, full);
        else if (prog == "transport1d")
            d = deck::transport1d_bench(n, 100);
        else
            return usage();
    }
    else
        return usage();
    deck::write_deck(d, dir);
    return 0;
}
