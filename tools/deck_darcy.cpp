/*
 * Builds the text input files of two-dimensional Darcy flow problems on rectangular grids, kept in
 * memory as a Deck keyed by file name. The bench and rectangle functions only fill in a DarcyCase
 * and pass it to darcy_deck, while the heterogeneous one writes its files itself, because its
 * conductivity differs by element and its prescribed heads cover only parts of two sides. Either
 * way, the boundary count in finp.txt has to equal the number of records written to BCs.txt.
 */
#include "deckgen.h"

#include "femkit/randomfield.h"
#include "femkit/solve.h"

#include <algorithm>

namespace deck
{

// Heads hleft, hright on the left and right sides (D; the right side may be
// a river or a drain instead), an outward flux qtop through the top (N), a
// uniform source and a tensor conductivity; or a linear head on all four
// sides.
Deck darcy_deck(const DarcyCase& c)
{
    const Grid& g = c.g;
    Deck d;
    Text f;
    // A river or drain on the right goes to its own file, so that side's ny edges are left out of
    // the count. An 80 x 40 grid with heads on both sides gives 2 * 40 + 80 = 160.
    const int Nb = c.linear ? 2 * (g.nx + g.ny) : (c.right == 'D' ? 2 : 1) * g.ny + g.nx;
    (f << g.elements() << g.nodes() << Nb << 1).nl();
    (f << 4 << 2).nl();
    (f << 1.0).nl();
    (f << c.precond << 0 << c.maxmv).nl();
    (f << c.tol << 1e-30 << 0.0).nl();
    d["finp.txt"] = f.s;
    d["elements.txt"] = grid_elements(g);
    Text D;
    for (int e = 1; e <= g.elements(); ++e)
        (D << e << c.Dxx << c.Dyx << c.Dxy << c.Dyy).nl();
    d["D.txt"] = D.s;
    d["nodes.txt"] = grid_nodes(g, 1, [](double, double, double* v) { v[0] = 0; });
    Text B;
    if (c.linear)
    {
        // Heads are evaluated at both ends of an edge, so a corner node gets the same value from
        // the two sides that meet there.
        auto h = [&](double x, double y) { return c.h0 + c.hx * x + c.hy * y; };
        for (Side side : {Side::bottom, Side::right, Side::top, Side::left})
            side_edges(g, side,
                       [&](int e, int edge, double xa, double ya, double xb, double yb)
                       { (B << edge << e << "D" << h(xa, ya) << h(xb, yb)).nl(); });
    }
    else
    {
        side_edges(g, Side::left,
                   [&](int e, int edge, double, double, double, double)
                   { (B << edge << e << "D" << c.hleft << c.hleft).nl(); });
        if (c.right == 'D')
            side_edges(g, Side::right,
                       [&](int e, int edge, double, double, double, double)
                       { (B << edge << e << "'D'" << c.hright << c.hright).nl(); });
        else
        {
            Text X;
            if (c.right == 'R')
                (X << g.ny).nl();
            else
                (X << g.ny << c.maxit).nl();
            side_edges(g, Side::right,
                       [&](int e, int edge, double, double, double, double)
                       { (X << edge << e << c.level << c.level << c.cond << c.cond).nl(); });
            d[c.right == 'R' ? "rivers.txt" : "drains.txt"] = X.s;
        }
        side_edges(g, Side::top,
                   [&](int e, int edge, double, double, double, double)
                   { (B << edge << e << "N" << c.qtop << c.qtop).nl(); });
    }
    d["BCs.txt"] = B.s;
    Text S;
    // Truncation picks the cell that holds the well: welly = 40 with Ly = 100 and ny = 40 gives jw
    // = 16. The position must lie below Lx and Ly, as wellx = Lx would give iw = nx.
    const int iw = static_cast<int>(c.wellx / g.Lx * g.nx), jw = static_cast<int>(c.welly / g.Ly * g.ny);
    for (int e = 1; e <= g.elements(); ++e)
    {
        // The well value is added to the uniform source unscaled, so it is a rate per unit area.
        const double s = c.src + (c.well != 0 && e == g.element(iw, jw) ? c.well : 0.0);
        (S << e << 1 << s << s << s << s).nl();
    }
    d["source.txt"] = S.s;
    return d;
}

Deck darcy2d_bench(int n)
{
    DarcyCase c;
    c.g = {n, n, 1.0, 1.0};
    c.hleft = 1, c.hright = 0, c.qtop = -0.1, c.src = 0.5;
    c.tol = 1e-8;
    c.maxmv = fk::product_limit(c.g.nodes());
    return darcy_deck(c);
}

Deck darcy2d_hetero(int n, unsigned long seed)
{
    const Grid g{n, n, 1.0, 1.0};
    // ln K at the element centres, spacing 1/n, correlation length 5/n: the
    // field that mkdeck makes of { lognormal = { mean = 0, variance = 4,
    // correlation = [5/n, 5/n], seed } } on the built-in unit square of n x n
    double dropped = 0;
    std::vector<double> K = fk::gaussian_field(n, n, 1.0 / n, 1.0 / n, 4.0, 5.0 / n, 5.0 / n, seed, dropped);
    for (double& k : K)
        k = fk::series_exp(k);
    Deck d;
    Text D, S, B;
    const int well = g.element(static_cast<int>(0.35 * n), static_cast<int>(0.55 * n));
    // An element covers 1/n^2 of the unit square, so n = 100 turns the rate 0.5 into 5000.
    const double q = 0.5 * n * n; // the rate over the element's area
    for (int e = 1; e <= g.elements(); ++e)
    {
        const double k = K[static_cast<std::size_t>(e - 1)], s = e == well ? q : 0.0;
        (D << e << k << 0.0 << 0.0 << k).nl();
        (S << e << 1 << s << s << s << s).nl();
    }
    // The height tests below decide how many edges are kept, so they are counted as they are
    // written, and finp.txt has to be composed afterwards.
    int Nb = 0;
    side_edges(g, Side::left,
               [&](int e, int edge, double, double ya, double, double yb)
               {
                   // Only edges wholly at or below 0.6 are kept; the tolerance saves one whose
                   // upper end rounds to just above it. For n = 10 this keeps 6 edges, and the
                   // right side another 6, so Nb = 12.
                   if (std::max(ya, yb) <= 0.6 + 1e-12)
                       (B << edge << e << "D" << 1.0 << 1.0).nl(), ++Nb;
               });
    side_edges(g, Side::right,
               [&](int e, int edge, double, double ya, double, double yb)
               {
                   if (std::min(ya, yb) >= 0.4 - 1e-12)
                       (B << edge << e << "D" << 0.0 << 0.0).nl(), ++Nb;
               });
    Text f;
    (f << g.elements() << g.nodes() << Nb << 1).nl();
    (f << 4 << 2).nl();
    (f << 1.0).nl();
    (f << 0 << 0 << fk::product_limit(g.nodes())).nl();
    (f << 1e-8 << 1e-30 << 0.0).nl();
    d["finp.txt"] = f.s;
    d["elements.txt"] = grid_elements(g);
    d["D.txt"] = D.s;
    d["nodes.txt"] = grid_nodes(g, 1, [](double, double, double* v) { v[0] = 0; });
    d["BCs.txt"] = B.s;
    d["source.txt"] = S.s;
    return d;
}

Deck darcy2d_rectangle()
{
    DarcyCase c;
    c.g = {80, 40, 200.0, 100.0};
    // The tensor must stay symmetric and positive definite: here 2e-3 * 5e-4 = 1e-6 exceeds
    // (2e-4)^2 = 4e-8.
    c.Dxx = 2e-3, c.Dyx = 2e-4, c.Dxy = 2e-4, c.Dyy = 5e-4;
    c.hleft = 10, c.hright = 5, c.qtop = -1e-5;
    c.well = 3e-4, c.wellx = 70, c.welly = 40;
    c.tol = 1e-10;
    c.maxmv = fk::product_limit(c.g.nodes());
    return darcy_deck(c);
}

} // namespace deck
