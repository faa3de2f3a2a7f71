/*
 * Writes the input files of a one-dimensional transport column as a Deck of named texts.
 * column_deck does all the formatting from a Column, taking node positions from node_x and
 * per-element values either from the lists or, where a list is empty, from a single value. The two
 * functions at the end fill in a Column and hand it over.
 */
#include "deck_transport1d.h"

#include "femkit/solve.h"

#include <stdexcept>

namespace deck
{

double Column::node_x(int k) const
{
    // Explicit coordinates take precedence over even spacing; k counts from 1, and a list that is
    // too short throws.
    if (!x.empty())
        return x.at(static_cast<std::size_t>(k - 1));
    return L * (k - 1) / ne;
}

Deck column_deck(const Column& c)
{
    // The node loop fills a fixed array of three values, so more species would run past it.
    if (c.Ns < 1 || c.Ns > 3)
        throw std::invalid_argument("column_deck: Ns must be 1..3");
    // The first material sets the number of memory terms; the others are checked against it when
    // materials.txt is written.
    const int Np = c.materials.empty() ? 0 : static_cast<int>(c.materials[0].terms.size());
    const int Nm = c.materials.empty() ? 1 : static_cast<int>(c.materials.size());
    Deck d;

    d["finp.txt"] = transport_finp(c.ne, c.nodes(), 2, Nm, Np, c);

    Text el, ve, de, so;
    for (int e = 1; e <= c.ne; ++e)
    {
        const auto k = static_cast<std::size_t>(e - 1);
        (el << e << e << e + 1 << (c.mat.empty() ? 1 : c.mat.at(k))).nl();
        (ve << e << (c.ve.empty() ? c.v : c.ve.at(k))).nl();
        (de << e << (c.De.empty() ? c.D : c.De.at(k))).nl();
        for (int s = 1; s <= c.Ns; ++s)
            (so << e << s << c.src[s - 1] << c.src[s - 1]).nl();
    }
    d["elements.txt"] = std::move(el.s);
    d["V.txt"] = std::move(ve.s);
    d["D.txt"] = std::move(de.s);
    d["source.txt"] = std::move(so.s);

    Text no;
    for (int k = 1; k <= c.nodes(); ++k)
    {
        // Zeroed afresh for each node, so a species that c0 leaves unset starts at 0 and does not
        // inherit the previous node's value.
        double v[3] = {0, 0, 0};
        if (c.c0)
            c.c0(c.node_x(k), v);
        no << k << c.node_x(k);
        for (int s = 0; s < c.Ns; ++s)
            no << v[s];
        no.nl();
    }
    d["nodes.txt"] = std::move(no.s);

    Text bc;
    bc << 1 << 1 << c.first.type;
    for (int s = 0; s < c.Ns; ++s)
        bc << c.first.g[s];
    bc.nl();
    bc << 2 << c.ne << c.last.type;
    for (int s = 0; s < c.Ns; ++s)
        bc << c.last.g[s];
    bc.nl();
    d["BCs.txt"] = std::move(bc.s);

    if (Np > 0)
    {
        Text m;
        for (const auto& mat : c.materials)
        {
            if (static_cast<int>(mat.terms.size()) != Np)
                throw std::invalid_argument("column_deck: every material needs the same number of memory terms");
            (m << mat.w0).nl();
            for (const auto& t : mat.terms)
                (m << t.beta << t.alpha).nl();
        }
        d["materials.txt"] = std::move(m.s);
    }
    return d;
}

Deck transport1d_bench(int ne, int nt)
{
    // Unit elements, pore velocity 1 and D = 0.5 (element Peclet number 1),
    // dt = 0.5: advection and dispersion Courant numbers 0.5 and 0.25, so
    // that each solve takes a few tens of products on any chain length.
    Column c;
    c.ne = ne;
    c.L = ne;
    c.v = 1;
    c.D = 0.5;
    c.dt = 0.5;
    // Gives nt steps of 0.5; dt and tmax have to change together.
    c.tmax = 0.5 * nt;
    c.dto = c.tmax / 2; // three outputs: start, middle, end
    c.theta = 0.5;
    c.fpar1 = 1e-10;
    c.fpar2 = 1e-20;
    c.Ctol = 1e-8;
    c.ipar6 = fk::product_limit(c.nodes());
    c.first = {'D', {1, 0, 0}};
    c.last = {'N', {0, 0, 0}};
    return column_deck(c);
}

Deck transport1d_column()
{
    Column c;
    c.ne = 100;
    c.L = 1;
    c.v = 0.2;
    c.D = 0.005;
    // The pore velocity is v / por = 0.2 / 0.4 = 0.5, so the front needs about 2 time units to
    // cross L = 1 and has left before tmax = 3.
    c.por = 0.4;
    c.tmax = 3;
    c.dt = 0.005;
    c.dto = 0.05;
    c.fpar1 = 1e-10;
    c.fpar2 = 1e-20;
    c.maxit = 100;
    c.Ctol = 1e-9;
    c.ipar6 = fk::product_limit(c.nodes());
    c.first = {'R', {-0.5, 0, 0}}; // g = u C_in, u = -0.5 m/d the outward pore velocity
    c.last = {'N', {0, 0, 0}};
    return column_deck(c);
}

} // namespace deck
