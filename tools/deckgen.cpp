/*
 * Holds the text building shared by the deck generators and the writing of a finished deck to
 * disk. Records are collected in a Text, where each item is preceded by a blank and nl() ends the
 * line; mesh routines take all numbering from Grid, so element, node and boundary records agree.
 */
#include "deckgen.h"

#include "femkit/randomfield.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace deck
{

void write_deck(const Deck& d, const std::string& dir)
{
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : d)
    {
        std::ofstream f(std::filesystem::path(dir) / name, std::ios::binary);
        f << text;
        // A failed open leaves the stream in a failed state, so this one test after the write
        // catches it too.
        if (!f)
            throw std::runtime_error("cannot write " + name);
    }
}

Text& Text::operator<<(const char* x)
{
    s += ' ';
    s += x;
    return *this;
}

Text& Text::operator<<(char x)
{
    s += ' ';
    s += x;
    return *this;
}

std::string transport_finp(int Ne, int Nn, int Nb, int Nm, int Np, const TransportRun& r)
{
    Text f;
    (f << Ne << Nn << Nb << Nm << Np).nl();
    (f << r.Nd << r.Ng << r.Ns).nl();
    (f << r.Sx << r.Kappa << r.tc << r.por).nl();
    (f << r.tmax << r.dt << r.dto).nl();
    (f << r.theta).nl();
    (f << r.ipar2 << r.ipar3 << r.ipar6).nl();
    (f << r.fpar1 << r.fpar2 << r.fpar11).nl();
    (f << r.maxit << r.Ctol).nl();
    return f.s;
}

std::vector<double> lognormal_field(int nx, int ny, double var, double corr, unsigned long seed)
{
    double dropped = 0;
    std::vector<double> f = fk::gaussian_field(nx, ny, 1.0, 1.0, var, corr, corr, seed, dropped);
    for (double& v : f)
        v = fk::series_exp(v);
    return f;
}

std::string grid_elements(const Grid& g)
{
    // With nx = 3 the first record is 1 1 2 6 5 1: the element, its corners counter-clockwise from
    // the lower left, then the material.
    Text t;
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i)
            (t << g.element(i, j) << g.node(i, j) << g.node(i + 1, j) << g.node(i + 1, j + 1) << g.node(i, j + 1) << 1)
                .nl();
    return t.s;
}

std::string grid_nodes(const Grid& g, int nvalues, const std::function<void(double, double, double*)>& value)
{
    Text t;
    // Room for eight values, so nvalues must not exceed 8; value has to set the first nvalues of
    // them, as nothing is cleared between nodes.
    double v[8];
    for (int j = 0; j <= g.ny; ++j)
        for (int i = 0; i <= g.nx; ++i)
        {
            value(g.x(i), g.y(j), v);
            t << g.node(i, j) << g.x(i) << g.y(j);
            for (int k = 0; k < nvalues; ++k)
                t << v[k];
            t.nl();
        }
    return t.s;
}

void side_edges(const Grid& g, Side side, const std::function<void(int, int, double, double, double, double)>& f)
{
    switch (side)
    {
    case Side::bottom:
        for (int i = 0; i < g.nx; ++i)
            f(g.element(i, 0), 1, g.x(i), 0, g.x(i + 1), 0);
        break;
    case Side::right:
        for (int j = 0; j < g.ny; ++j)
            f(g.element(g.nx - 1, j), 2, g.Lx, g.y(j), g.Lx, g.y(j + 1));
        break;
    // Counter-clockwise runs right to left here, so a is the node at i + 1: on a 2 x 2 unit grid
    // element 3 gives x = 0.5, then 0.
    case Side::top:
        for (int i = 0; i < g.nx; ++i)
            f(g.element(i, g.ny - 1), 3, g.x(i + 1), g.Ly, g.x(i), g.Ly);
        break;
    case Side::left:
        for (int j = 0; j < g.ny; ++j)
            f(g.element(0, j), 4, 0, g.y(j + 1), 0, g.y(j));
        break;
    }
}

} // namespace deck
