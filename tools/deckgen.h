// Generator of input decks on structured meshes, shared by the tests, the
// benchmark and the examples.
//
// Rectangle meshes of nx x ny quadrilaterals on [0,Lx] x [0,Ly]: node
// (i, j), i = 0..nx, j = 0..ny, is number i + (nx+1) j + 1; element (i, j),
// i = 0..nx-1, j = 0..ny-1, is number i + nx j + 1 with its corners
// counter-clockwise from the lower left. Its local edges are 1 bottom,
// 2 right, 3 top, 4 left.
#pragma once

#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace deck
{

// File name -> contents.
using Deck = std::map<std::string, std::string>;

// Writes every file of the deck into dir (created if missing).
void write_deck(const Deck& d, const std::string& dir);

// Appends items to a line buffer in a form the programs read back exactly.
struct Text
{
    std::string s;
    Text& operator<<(int x) { return number(x); }
    Text& operator<<(long x) { return number(x); }
    Text& operator<<(double x) { return number(x); }
    Text& operator<<(const char* x);
    Text& operator<<(char x);
    Text& nl()
    {
        s += '\n';
        return *this;
    }

  private:
    // a blank, then the shortest form that reads back to x
    template <class T> Text& number(T x)
    {
        char b[32];
        auto r = std::to_chars(b, b + sizeof b, x);
        s += ' ';
        s.append(b, static_cast<std::size_t>(r.ptr - b));
        return *this;
    }
};

struct Grid
{
    int nx = 1, ny = 1;
    double Lx = 1, Ly = 1;
    int nodes() const { return (nx + 1) * (ny + 1); }
    int elements() const { return nx * ny; }
    int node(int i, int j) const { return i + (nx + 1) * j + 1; }
    int element(int i, int j) const { return i + nx * j + 1; }
    double x(int i) const { return Lx * i / nx; }
    double y(int j) const { return Ly * j / ny; }
};

// "elements.txt" of the grid, all elements of material 1.
std::string grid_elements(const Grid& g);
// "nodes.txt": node number, x, y, then the values value(x, y) returns.
std::string grid_nodes(const Grid& g, int nvalues, const std::function<void(double, double, double*)>& value);

// Boundary edges of the grid, side by side: which element and local edge.
enum class Side
{
    bottom = 1,
    right = 2,
    top = 3,
    left = 4
};
// Calls f(element, edge, x_a, y_a, x_b, y_b) for the edges of one side, in
// ascending element order, (a, b) the edge's nodes in counter-clockwise order.
void side_edges(const Grid& g, Side side, const std::function<void(int, int, double, double, double, double)>& f);

// A log-normal field on the elements of an nx x ny grid (element i + nx j
// at index i + nx j, 0-based): exp of the kit's stationary Gaussian random
// field (fk::gaussian_field, the generator of mkdeck's lognormal fields) of
// mean 0, variance var and exponential covariance var exp(-d / corr) at the
// element centres, d and corr in elements, from the seed: the same field
// on every machine.
std::vector<double> lognormal_field(int nx, int ny, double var, double corr, unsigned long seed);

// ---- transport decks

// The run parameters of a transport deck: the second size record and
// records 3..8 of finp.txt. Each program's case sets its own defaults.
struct TransportRun
{
    int Nd = 4, Ng = 2, Ns = 1;
    double Sx = 1, Kappa = 0, tc = 1, por = 1;
    double tmax = 1, dt = 0.1, dto = 0.1;
    double theta = 0.5;
    int ipar2 = 0, ipar3 = 2, ipar6 = 0;             // preconditioning, stopping test, product limit
    double fpar1 = 1e-13, fpar2 = 1e-30, fpar11 = 0; // relative and absolute tolerance, flop count
    int maxit = 50;
    double Ctol = 1e-12;
};

// finp.txt of a transport deck: "Ne Nn Nb Nm Np", then the run's records.
std::string transport_finp(int Ne, int Nn, int Nb, int Nm, int Np, const TransportRun& r);

// ---- darcy2d decks

struct DarcyCase
{
    Grid g;
    double Dxx = 1, Dyx = 0, Dxy = 0, Dyy = 1; // conductivity tensor
    double hleft = 1, hright = 0;              // prescribed heads on x = 0 and x = Lx (D edges)
    double qtop = 0;                           // outward flux through the top edge (N edges)
    double src = 0;                            // uniform source
    double well = 0, wellx = 0, welly = 0;     // extra source in the element at (wellx, welly)
    double tol = 1e-10;                        // relative solver tolerance
    int maxmv = 0;                             // product limit, 0 none
    int precond = 0;                           // ipar(2)
    // Instead of the sides above: heads h0 + hx x + hy y prescribed on all
    // four sides.
    bool linear = false;
    double h0 = 0, hx = 0, hy = 0;
    // The right side as a river ('R', rivers.txt) of stage `level` or a drain
    // ('L', drains.txt, at most `maxit` solves) at the elevation `level`,
    // with the conductance `cond` per unit length, instead of the head hright.
    char right = 'D';
    double level = 0, cond = 0;
    int maxit = 20;
};
Deck darcy_deck(const DarcyCase& c);

// The benchmark deck: n x n elements on the unit square, heads 1 and 0 on the
// left and right sides, an outward flux -0.1 through the top, a source 0.5.
Deck darcy2d_bench(int n);

// The heterogeneous benchmark deck: n x n elements on the unit square, a
// log-normal isotropic conductivity (ln K of mean 0 and variance 4, with an
// exponential covariance of correlation length 5 elements) from the seed,
// prescribed heads 1 on the lower 60 % of the left side and 0 on the upper
// 60 % of the right side, the other boundaries closed, and an injection well
// of rate 0.5 in the element at (0.35, 0.55).
Deck darcy2d_hetero(int n, unsigned long seed);

// The example: a 200 m x 100 m aquifer of 80 x 40 elements with heads 10 m
// and 5 m on the left and right, recharge through the top, an injection well
// and an anisotropic conductivity.
Deck darcy2d_rectangle();

} // namespace deck
