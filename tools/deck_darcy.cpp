#include "deckgen.h"

namespace deck {

// Heads hleft, hright on the left and right sides (D), an outward flux qtop
// through the top (N), a uniform source and a tensor conductivity.
Deck darcy_deck(const DarcyCase& c)
{
    const Grid& g = c.g;
    Deck d;
    Text f;
    const int Nb = 2 * g.ny + g.nx;
    (f << g.elements() << g.nodes() << Nb << 1).nl();
    (f << 4 << 2).nl();
    (f << 1.0).nl();
    (f << 0 << 0 << c.maxmv).nl();
    (f << c.tol << 1e-30 << 0.0).nl();
    d["finp.txt"] = f.s;
    d["elements.txt"] = grid_elements(g);
    Text D;
    for (int e = 1; e <= g.elements(); ++e)
        (D << e << c.Dxx << c.Dyx << c.Dxy << c.Dyy).nl();
    d["D.txt"] = D.s;
    d["nodes.txt"] = grid_nodes(g, 1, [](double, double, double* v) { v[0] = 0; });
    Text B;
    side_edges(g, Side::left, [&](int e, int edge, double, double, double, double) {
        (B << edge << e << "D" << c.hleft << c.hleft).nl();
    });
    side_edges(g, Side::right, [&](int e, int edge, double, double, double, double) {
        (B << edge << e << "'D'" << c.hright << c.hright).nl();
    });
    side_edges(g, Side::top, [&](int e, int edge, double, double, double, double) {
        (B << edge << e << "N" << c.qtop << c.qtop).nl();
    });
    d["BCs.txt"] = B.s;
    Text S;
    for (int e = 1; e <= g.elements(); ++e)
        (S << e << 1 << c.src << c.src << c.src << c.src).nl();
    d["source.txt"] = S.s;
    return d;
}

} // namespace deck
