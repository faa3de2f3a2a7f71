// transport2d decks on a rectangle grid (see deckgen.h for the numbering):
// uniform velocity and dispersion, one material, boundary entries side by
// side, initial concentrations and sources given per species.
#pragma once

#include "deckgen.h"

#include <functional>
#include <utility>
#include <vector>

namespace deck
{

// The boundary entries of one side of the grid.
struct SideBC
{
    char type = 0; // 'D', 'N', 'R' (written as given), 0: no entries on this side
    // value(s, x, y) at each edge node; 0 when unset
    std::function<double(int, double, double)> value;
    const char* quoted = nullptr; // how the type is written, e.g. "'D'"; default the bare letter
};

struct Transport2dCase : TransportRun
{
    Grid g;
    double Vx = 1, Vy = 0;                           // Darcy velocity (divided by por by the program)
    double Dxx = 0.01, Dyx = 0, Dxy = 0, Dyy = 0.01; // dispersion tensor
    std::vector<double> Dfactor;                     // per element, times the tensor; empty: 1
    // Memory model: par(0,1) and the (weight, rate) of each term; Np = terms.size().
    double w0 = 1;
    std::vector<std::pair<double, double>> terms;
    // init(x, y, c) sets c[0..Ns-1] at a node; all 0 when unset.
    std::function<void(double, double, double*)> init;
    double src[3] = {0, 0, 0}; // uniform source per species
    SideBC bottom, right, top, left;
};

// finp.txt of the case for Nb boundary entries.
std::string transport2d_finp(const Transport2dCase& c, int Nb);
// The boundary entries of the case's sides (bottom, right, top, left) and their count.
std::string transport2d_bcs(const Transport2dCase& c, int& Nb);
Deck transport2d_deck(const Transport2dCase& c);

// The benchmark deck: n x n elements on the unit square, 10 time steps, a
// flow along x from a prescribed-concentration inlet on the left to an R
// outflow on the right. full: three reacting species (Kappa > 0) with two
// memory terms; else one species.
Deck transport2d_bench(int n, bool full);
// The one-species benchmark deck with what a site adds: sorption and decay
// (R = 2, lambda = 0.5) and two wells (an injection of water at C = 1 at
// (0.3, 0.3), a pumping well at (0.7, 0.7), each at 1e-3 of the flow through
// the square), which the uniform velocity does not carry.
Deck transport2d_site(int n);

// The example: a plume in a uniform flow, fed through part of the left side,
// with four observation points.
Deck transport2d_plume();

} // namespace deck
