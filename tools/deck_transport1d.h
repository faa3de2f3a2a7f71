// Generator of transport1d decks: a column of ne 2-node elements along the
// x axis, node k at x(k) (uniform on [0, L] unless given), element e joining
// nodes e and e+1, the first end of the column at node 1 (element 1, end 1)
// and the last at node ne+1 (element ne, end 2).
#pragma once

#include "deckgen.h"

#include <functional>
#include <vector>

namespace deck
{

// One end of the column: its type, 'D', 'N' or 'R', and its value per species.
struct ColumnEnd
{
    char type = 'N';
    double g[3] = {0, 0, 0};
};

// A material: the weight of the current concentration and the memory terms
// (weight beta, rate alpha); every material must have the same number of terms.
struct MemoryTerm
{
    double beta = 0, alpha = 0;
};
struct Material1d
{
    double w0 = 1;
    std::vector<MemoryTerm> terms;
};

struct Column : TransportRun
{
    Column()
    {
        Nd = 2;
        fpar1 = 1e-12;
        Ctol = 1e-10;
    }
    int ne = 10;
    double L = 1;
    std::vector<double> x;      // ne+1 node coordinates; empty: uniform on [0, L]
    double v = 1, D = 0.01;     // V.txt and D.txt values of every element
    std::vector<double> ve, De; // per element instead, when not empty
    // initial concentrations c[0..Ns-1] at x; all 0 when empty
    std::function<void(double, double*)> c0;
    ColumnEnd first{'D', {1, 0, 0}}, last{'N', {0, 0, 0}};
    std::vector<Material1d> materials; // empty: one material without memory terms (Np = 0)
    std::vector<int> mat;              // material of each element; empty: all 1
    double src[3] = {0, 0, 0};         // source of each species, at both ends of every element

    int nodes() const { return ne + 1; }
    double node_x(int k) const; // coordinate of node k = 1..ne+1
};

// finp.txt, elements.txt, V.txt, D.txt, nodes.txt, BCs.txt, source.txt and,
// with memory terms, materials.txt.
Deck column_deck(const Column& c);

// The benchmark: a chain of ne elements of unit length with nt time steps,
// C = 1 prescribed at the first end and a free outlet at the last.
Deck transport1d_bench(int ne, int nt);

// The example: a 1 m column of 100 elements fed through an R inlet with
// C_in = 1 (porosity 0.4, Darcy flux 0.2 m/d, D = 0.005 m^2/d), 3 days in
// steps of 0.005 d, an output every 0.05 d.
Deck transport1d_column();

} // namespace deck
