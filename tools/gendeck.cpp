// gendeck PROGRAM N DIR [full]: writes a benchmark deck of N x N elements
// (transport1d: a chain of N elements) into DIR.
#include "deckgen.h"
#if __has_include("deck_transport2d.h")
#include "deck_transport2d.h"
#define HAVE_T2D 1
#endif
#if __has_include("deck_transport1d.h")
#include "deck_transport1d.h"
#define HAVE_T1D 1
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: gendeck darcy2d|darcy2d-example|transport2d|transport1d N DIR [full]\n");
        return 2;
    }
    const std::string prog = argv[1], dir = argv[3];
    const int n = std::atoi(argv[2]);
    [[maybe_unused]] const bool full = argc > 4 && std::string(argv[4]) == "full";
    deck::Deck d;
    if (prog == "darcy2d-example")
    {
        // 200 m x 100 m aquifer: heads 10 m and 5 m on the left and right,
        // recharge through the top, an injection well, anisotropic tensor
        deck::DarcyCase c;
        c.g = {n, n / 2, 200.0, 100.0};
        c.Dxx = 2e-3, c.Dyx = 2e-4, c.Dxy = 2e-4, c.Dyy = 5e-4;
        c.hleft = 10, c.hright = 5, c.qtop = -1e-5;
        c.well = 3e-4, c.wellx = 70, c.welly = 40;
        c.tol = 1e-10;
        d = deck::darcy_deck(c);
    }
    else if (prog == "darcy2d")
    {
        deck::DarcyCase c;
        c.g = {n, n, 1.0, 1.0};
        c.hleft = 1, c.hright = 0, c.qtop = -0.1, c.src = 0.5;
        c.tol = 1e-8;
        d = deck::darcy_deck(c);
    }
#ifdef HAVE_T2D
    else if (prog == "transport2d")
        d = deck::transport2d_bench(n, full);
#endif
#ifdef HAVE_T1D
    else if (prog == "transport1d")
        d = deck::transport1d_bench(n, 100);
#endif
    else
    {
        std::fprintf(stderr, "gendeck: unknown program %s\n", prog.c_str());
        return 2;
    }
    deck::write_deck(d, dir);
    return 0;
}
