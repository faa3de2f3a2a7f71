/*
 * Turns a Transport2dCase into the named texts of a transport2d deck. The boundary entries are
 * written first, because their count goes into the size record of finp.txt; the grid, field,
 * source and node records follow, and memory terms add materials.txt. The benchmark and the plume
 * fill a case and take this path, while the site deck adds files to a finished benchmark.
 */
#include "deck_transport2d.h"

#include "femkit/solve.h"

namespace deck
{

// Nm is 1 because grid_elements gives each element material 1; Np is the term count and so matches
// the lines after w0 in materials.txt.
std::string transport2d_finp(const Transport2dCase& c, int Nb)
{
    return transport_finp(c.g.elements(), c.g.nodes(), Nb, 1, static_cast<int>(c.terms.size()), c);
}

std::string transport2d_bcs(const Transport2dCase& c, int& Nb)
{
    Text B;
    Nb = 0;
    auto side = [&](Side sd, const SideBC& bc)
    {
        if (bc.type == 0)
            return;
        side_edges(c.g, sd,
                   [&](int e, int edge, double xa, double ya, double xb, double yb)
                   {
                       if (bc.quoted)
                           B << edge << e << bc.quoted;
                       else
                           B << edge << e << bc.type;
                       // Each species adds two values, at a and then at b in the order of
                       // side_edges, so three species make a line of 3 + 6 items.
                       for (int s = 1; s <= c.Ns; ++s)
                           B << (bc.value ? bc.value(s, xa, ya) : 0.0) << (bc.value ? bc.value(s, xb, yb) : 0.0);
                       B.nl();
                       ++Nb;
                   });
    };
    side(Side::bottom, c.bottom);
    side(Side::right, c.right);
    side(Side::top, c.top);
    side(Side::left, c.left);
    return B.s;
}

Deck transport2d_deck(const Transport2dCase& c)
{
    const Grid& g = c.g;
    Deck d;
    int Nb = 0;
    d["BCs.txt"] = transport2d_bcs(c, Nb);
    d["finp.txt"] = transport2d_finp(c, Nb);
    d["elements.txt"] = grid_elements(g);
    Text V, D, S;
    for (int e = 1; e <= g.elements(); ++e)
    {
        (V << e << c.Vx << c.Vy).nl();
        // at() throws std::out_of_range when Dfactor is not empty but shorter than the element
        // count.
        const double f = c.Dfactor.empty() ? 1.0 : c.Dfactor.at(static_cast<std::size_t>(e - 1));
        (D << e << f * c.Dxx << f * c.Dyx << f * c.Dxy << f * c.Dyy).nl();
        for (int s = 1; s <= c.Ns; ++s)
            (S << e << s << c.src[s - 1] << c.src[s - 1] << c.src[s - 1] << c.src[s - 1]).nl();
    }
    d["V.txt"] = V.s;
    d["D.txt"] = D.s;
    d["source.txt"] = S.s;
    d["nodes.txt"] = grid_nodes(g, c.Ns,
                                [&](double x, double y, double* v)
                                {
                                    // The buffer arrives uncleared from grid_nodes; zeroing it
                                    // first lets init set just the species it needs.
                                    v[0] = v[1] = v[2] = 0;
                                    if (c.init)
                                        c.init(x, y, v);
                                });
    if (!c.terms.empty())
    {
        Text M;
        (M << c.w0).nl();
        for (const auto& [w, a] : c.terms)
            (M << w << a).nl();
        d["materials.txt"] = M.s;
    }
    return d;
}

Deck transport2d_bench(int n, bool full)
{
    Transport2dCase c;
    c.g = {n, n, 1.0, 1.0};
    c.Vx = 1, c.Vy = 0;
    c.Dxx = 0.1 / n, c.Dyy = 0.01 / n; // grid Peclet number 7 at every n: SUPG active
    c.dt = 0.2 / n;                    // advection CFL 0.14
    c.tmax = 10 * c.dt;
    c.dto = 5 * c.dt;
    c.fpar1 = 1e-8;
    c.Ctol = 1e-8;
    c.ipar6 = fk::product_limit(c.g.nodes());
    c.left.type = 'D';
    c.left.value = [](int s, double, double) { return s == 1 ? 1.0 : 0.0; };
    c.right.type = 'R';
    if (full)
    {
        c.Ns = 3;
        c.Kappa = 1;
        c.tc = 1;
        c.w0 = 1;
        c.terms = {{0.5, 2.0}, {0.2, 20.0}};
        c.init = [](double, double, double* v)
        {
            v[0] = 0;
            v[1] = 1; // species 2 fills the domain and reacts with the incoming species 1
            v[2] = 0;
        };
    }
    return transport2d_deck(c);
}

Deck transport2d_site(int n)
{
    Deck d = transport2d_bench(n, false);
    // Must equal the grid of transport2d_bench, or the well element numbers would point elsewhere
    // in the mesh.
    const Grid g{n, n, 1.0, 1.0};
    d["decay.txt"] = "1 1 2.0 0.5\n";
    // Integer division picks the elements: n = 20 gives (6, 6) and (14, 14), numbers 127 and 295,
    // while n = 1 puts both wells in element 1.
    Text W;
    (W << 2).nl();
    (W << g.element(3 * n / 10, 3 * n / 10) << 0.0 << 0.0 << 1e-3 << 0 << 1.0).nl();
    (W << g.element(7 * n / 10, 7 * n / 10) << 0.0 << 0.0 << -1e-3 << 0 << 0.0).nl();
    d["wells.txt"] = W.s;
    return d;
}

Deck transport2d_plume()
{
    Transport2dCase c;
    c.g = {100, 40, 100.0, 40.0};
    c.Vx = 0.3, c.Vy = 0; // Darcy velocity; pore velocity 1 with por = 0.3
    c.por = 0.3;
    c.Dxx = 0.5, c.Dyy = 0.05;
    c.dt = 1;
    c.tmax = 60;
    c.dto = 2;
    c.fpar1 = 1e-10;
    c.Ctol = 1e-8;
    c.ipar6 = fk::product_limit(c.g.nodes());
    c.left.type = 'D';
    // Nodes lie 1 apart in y, so the nine from 16 to 24 get 1; the edge from y = 16 down to 15
    // reads 1, then 0.
    c.left.value = [](int, double, double y) { return (y >= 16 && y <= 24) ? 1.0 : 0.0; };
    c.right.type = 'N'; // no dispersive flux: the plume leaves by advection
    Deck d = transport2d_deck(c);
    // monitoring points on the plume's axis and one beside it
    d["observations.txt"] = " 4\n 10.0 20.0 x10\n 25.0 20.0 x25\n 50.0 20.0 x50\n 25.0 26.0 x25-side\n";
    return d;
}

} // namespace deck
