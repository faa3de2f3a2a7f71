// transport2d end to end: the real program on generated decks, checked
// against closed forms, mass balances and the exact layout of its files.
#include "tools/deck_transport2d.h"

#include "support/analytic.h"
#include "support/filediff.h"
#include "support/messages.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <array>
#include <iomanip>
#include <set>
#include <sstream>

namespace
{

using deck::Deck;
using deck::Transport2dCase;

struct T2dRun : th::Run
{
    T2dRun(const std::string& name, const Deck& d) : th::Run(name, TRANSPORT2D_EXE, d) {}
};

using th::aborts;
using th::squash;

// A small rectangle case with tight solver and iteration tolerances.
Transport2dCase small_case(int nx = 8, int ny = 4, double Lx = 2, double Ly = 1)
{
    Transport2dCase c;
    c.g = {nx, ny, Lx, Ly};
    c.Vx = 0, c.Vy = 0;
    c.Dxx = c.Dyy = 0.05;
    c.dt = 0.05;
    c.tmax = 0.3;
    c.dto = c.dt;
    c.top.type = 'N'; // g = 0: no flux; a deck needs at least one entry
    // the lagged outflow terms contract by about 2/3 per iteration here
    c.maxit = 200;
    return c;
}

// integral of N_j over the mesh per node: a quarter of the area of every
// element at the node (exact for parallelograms).
std::vector<double> node_weights(const th::Msh& m)
{
    std::vector<double> a(m.nodes.size(), 0.0);
    for (const auto& e : m.elements)
    {
        double area = 0;
        for (int k = 0; k < 4; ++k)
        {
            const auto& p = m.nodes[static_cast<std::size_t>(e[4 + k] - 1)];
            const auto& q = m.nodes[static_cast<std::size_t>(e[4 + (k + 1) % 4] - 1)];
            area += 0.5 * (p[0] * q[1] - q[0] * p[1]);
        }
        for (int k = 0; k < 4; ++k)
            a[static_cast<std::size_t>(e[4 + k] - 1)] += area / 4;
    }
    return a;
}

// integral of the nodal field over the mesh
double mass(const std::vector<double>& a, const th::MshBlock& b)
{
    double s = 0;
    for (std::size_t n = 0; n < a.size(); ++n)
        s += a[n] * b.rows[n][0];
    return s;
}

// integral over the side x = x0 of the nodal field (trapezoid: the field is
// linear along each edge)
double side_integral(const th::Msh& m, const th::MshBlock& b, double x0)
{
    std::vector<std::pair<double, double>> p;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (std::fabs(m.nodes[n][0] - x0) < 1e-12)
            p.emplace_back(m.nodes[n][1], b.rows[n][0]);
    std::sort(p.begin(), p.end());
    double s = 0;
    for (std::size_t k = 1; k < p.size(); ++k)
        s += 0.5 * (p[k].second + p[k - 1].second) * (p[k].first - p[k - 1].first);
    return s;
}

} // namespace

// ---------------------------------------------------------------- physics

// With zero-flux edges a uniform concentration is a steady state whatever the
// velocity, dispersion tensor, SUPG weighting, memory terms or theta; its
// fluxes are qc = (V/por) C, qd = 0, j = qc (scaled by wfac with memory).
TEST(Transport2d, UniformConcentrationStaysUniform)
{
    struct Case
    {
        const char* what;
        int Np;
        double theta;
    } cases[] = {{"no memory, theta 1/2", 0, 0.5}, {"no memory, theta 1", 0, 1.0}, {"two memory terms", 2, 0.5}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = small_case();
        c.Vx = 0.4, c.Vy = 0.2, c.por = 0.5; // pore velocity (0.8, 0.4)
        c.Dxx = 0.01, c.Dyx = 0.002, c.Dxy = 0.003, c.Dyy = 0.005;
        c.theta = k.theta;
        c.init = [](double, double, double* v) { v[0] = 0.7; };
        for (auto* s : {&c.bottom, &c.right, &c.top, &c.left})
            s->type = 'N';
        if (k.Np == 2)
            c.w0 = 0.5, c.terms = {{0.3, 1.0}, {0.2, 4.0}};
        T2dRun r("t2d-uniform", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto aopt = th::lines_starting(r.fout(), "SUPG parameter, aopt = ");
        ASSERT_EQ(aopt.size(), 1u);
        EXPECT_GT(th::numbers_after(aopt[0], "=")[0], 0.5); // SUPG active
        const auto m = r.msh();
        const auto C = m.named("C1"), j = m.named("j1"), qc = m.named("qc1"), qd = m.named("qd1");
        ASSERT_EQ(C.size(), 7u);
        const double wf = k.Np == 0 ? 1.0 : 0.5;
        for (std::size_t o = 0; o < C.size(); ++o)
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
            {
                ASSERT_NEAR(C[o]->rows[n][0], 0.7, 1e-12) << "output " << o << " node " << n + 1;
                EXPECT_NEAR(qc[o]->rows[n][0], 0.8 * 0.7, 1e-12);
                EXPECT_NEAR(qc[o]->rows[n][1], 0.4 * 0.7, 1e-12);
                EXPECT_NEAR(qd[o]->rows[n][0], 0.0, 1e-12);
                EXPECT_NEAR(qd[o]->rows[n][1], 0.0, 1e-12);
                if (o == 0) // before the memory terms have grown
                {
                    EXPECT_NEAR(j[o]->rows[n][0], wf * 0.8 * 0.7, 1e-12);
                    EXPECT_NEAR(j[o]->rows[n][1], wf * 0.4 * 0.7, 1e-12);
                }
            }
    }
}

namespace
{

// Largest deviation from the analytical solution at the outputs t = 2 and 4
// of a strip of nx elements over [0,10].
double strip_error(int nx)
{
    Transport2dCase c;
    const double h = 10.0 / nx;
    c.g = {nx, 1, 10.0, h};
    c.Vx = 0.5, c.por = 0.5; // pore velocity 1
    c.Dxx = c.Dyy = 0.05;
    c.dt = 0.01;
    c.tmax = 4;
    c.dto = 2;
    c.theta = 0.5;
    c.left.type = 'D';
    c.left.value = [](int, double, double) { return 1.0; };
    c.right.type = 'N';
    T2dRun r("t2d-strip", deck::transport2d_deck(c));
    EXPECT_EQ(r.status, 0) << r.err();
    const auto m = r.msh();
    const auto C = m.named("C1");
    EXPECT_EQ(C.size(), 3u);
    double err = 0;
    for (std::size_t o = 1; o < C.size(); ++o)
    {
        EXPECT_NEAR(C[o]->time, 2.0 * static_cast<double>(o), 1e-12);
        for (std::size_t n = 0; n < m.nodes.size(); ++n)
            err = std::max(err, std::fabs(C[o]->rows[n][0] - th::ogata_banks(m.nodes[n][0], C[o]->time, 1.0, 0.05)));
    }
    return err;
}

} // namespace

// A strip fed at x = 0 follows the analytical 1D advection-dispersion
// solution. Bilinear elements with Crank-Nicolson are second order: at 400
// elements (13 elements across the dispersion length sqrt(D t) at t = 2,
// grid Peclet number below 1, so plain Galerkin weights) the largest nodal
// error is 1.5e-3 of the inlet value, and the 200-element run is worse by
// the factor 4 of second order (3.7 measured; coarser meshes are not yet in
// the asymptotic range). The bound 3e-3 leaves room for rounding and solver
// tolerances only. A velocity off by the porosity shifts the front by a
// whole unit and a dispersion off by a factor two changes its width by 40 %:
// errors of 0.1 and more.
TEST(Transport2d, StripAgreesWithAnalyticalSolution)
{
    const double fine = strip_error(400), coarse = strip_error(200);
    EXPECT_LT(fine, 3e-3);
    EXPECT_GT(coarse / fine, 3.0);
    EXPECT_LT(coarse / fine, 5.0);
}

// Mass balance of the boundary terms: the integral of C changes by the
// outflow through the edges, d/dt int C = -(theta R(t+dt) + (1-theta) R(t)).
// The first step is left out: its old right-hand side is the zero of the
// initial state.
TEST(Transport2d, BoundaryFluxesMoveTheirMass)
{
    struct Case
    {
        const char* what;
        std::function<void(Transport2dCase&)> set;
        // outward rate from the output (m: mesh, b: block C1)
        std::function<double(const th::Msh&, const th::MshBlock&)> rate;
    } cases[] = {
        {"N g = 0.1 on the top edge, no flow: g per unit length out",
         [](Transport2dCase& c) { c.top.value = [](int, double, double) { return 0.1; }; },
         [](const th::Msh&, const th::MshBlock&) { return 0.1 * 2.0; }},
        {"N g = -0.2 on the bottom edge: brought in",
         [](Transport2dCase& c)
         {
             c.bottom.type = 'N';
             c.bottom.value = [](int, double, double) { return -0.2; };
         },
         [](const th::Msh&, const th::MshBlock&) { return -0.2 * 2.0; }},
        {"N g = 0.4 y, linear along the right edges, Sx = 2",
         [](Transport2dCase& c)
         {
             c.Sx = 2;
             c.right.type = 'N';
             c.right.value = [](int, double, double y) { return 0.4 * y; };
         },
         [](const th::Msh&, const th::MshBlock&) { return 0.4 * 0.5; }},
        {"N g = 0 at the outflow lets u c leave; R g = 0 at the inflow admits nothing",
         [](Transport2dCase& c)
         {
             c.Vx = 0.5, c.por = 0.5; // pore velocity 1
             c.right.type = 'N';
             c.left.type = 'R';
         },
         [](const th::Msh& m, const th::MshBlock& b) { return 1.0 * side_integral(m, b, 2.0); }},
        {"R inflow with g = u C_in (u = -1, C_in = 0.5) brings in |u| C_in",
         [](Transport2dCase& c)
         {
             c.Vx = 1;
             c.init = [](double, double, double* v) { v[0] = 0.2; };
             c.right.type = 'N';
             c.left.type = 'R';
             c.left.value = [](int, double, double) { return -1.0 * 0.5; };
         },
         [](const th::Msh& m, const th::MshBlock& b) { return -1.0 * 0.5 * 1.0 + side_integral(m, b, 2.0); }},
        {"R edges with memory terms: the outflow is that of the total concentration, so only g crosses",
         [](Transport2dCase& c)
         {
             c.Vx = 1;
             c.w0 = 0.7, c.terms = {{0.5, 2.0}};
             c.init = [](double, double, double* v) { v[0] = 0.2; };
             c.left.type = 'R';
             c.left.value = [](int, double, double) { return -1.0 * 0.5; };
             c.right.type = 'R'; // g = 0: closed
         },
         [](const th::Msh&, const th::MshBlock&) { return -1.0 * 0.5 * 1.0; }},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = small_case();
        c.init = [](double, double, double* v) { v[0] = 1.0; };
        k.set(c);
        T2dRun r("t2d-balance", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto m = r.msh();
        const auto a = node_weights(m);
        const auto C = m.named("C1");
        ASSERT_EQ(C.size(), 7u);
        for (std::size_t o = 2; o < C.size(); ++o)
        {
            const double dM = (mass(a, *C[o]) - mass(a, *C[o - 1])) / c.dt;
            const double R = c.theta * k.rate(m, *C[o]) + (1 - c.theta) * k.rate(m, *C[o - 1]);
            EXPECT_NEAR(dM, -R, 1e-9 * (1 + std::fabs(R))) << "step " << o;
            EXPECT_GT(std::fabs(dM), 1e-3); // the case moves mass
        }
    }
}

namespace
{

// The reaction of uniform fields: c1' = -Kappa c1 c2 with c1 - c2 = delta,
// by the theta scheme, the first step without the old right-hand side.
std::vector<double> reaction_steps(double c0, double delta, double kdt, double theta, int n)
{
    std::vector<double> c{c0};
    for (int i = 1; i <= n; ++i)
    {
        const double cn = c.back();
        const double old = i == 1 ? 0.0 : (1 - theta) * kdt * cn * (cn - delta);
        // kdt theta c^2 + (1 - kdt theta delta) c - (cn - old) = 0
        const double A = kdt * theta, B = 1 - kdt * theta * delta, Cq = -(cn - old);
        c.push_back((-B + std::sqrt(B * B - 4 * A * Cq)) / (2 * A));
    }
    return c;
}

} // namespace

// Species 1 and 2 are consumed equally and species 3 gains what they lose,
// at the rate Kappa C1 C2.
TEST(Transport2d, ReactionConsumesOneAndTwoAndProducesThree)
{
    auto c = small_case(4, 2);
    c.Ns = 3;
    c.Kappa = 2;
    c.theta = 0.5;
    c.dt = 0.05;
    c.tmax = 0.5;
    c.dto = 0.05;
    c.init = [](double, double, double* v)
    {
        v[0] = 1.0;
        v[1] = 0.5;
        v[2] = 0.1;
    };
    T2dRun r("t2d-reaction", deck::transport2d_deck(c));
    ASSERT_EQ(r.status, 0) << r.err();
    const auto m = r.msh();
    const auto C1 = m.named("C1"), C2 = m.named("C2"), C3 = m.named("C3");
    ASSERT_EQ(C1.size(), 11u);
    const auto expect = reaction_steps(1.0, 0.5, c.Kappa * c.dt, c.theta, 10);
    for (std::size_t o = 0; o < C1.size(); ++o)
        for (std::size_t n = 0; n < m.nodes.size(); ++n)
        {
            EXPECT_NEAR(C1[o]->rows[n][0], expect[o], 1e-10) << "output " << o;
            EXPECT_NEAR(C2[o]->rows[n][0], expect[o] - 0.5, 1e-10);
            EXPECT_NEAR(C3[o]->rows[n][0], 0.1 + (1.0 - expect[o]), 1e-10);
        }
    EXPECT_LT(expect.back(), 0.85); // a sizeable conversion
}

namespace
{

// a' = -lambda (w0 a + sum_p z_p), z_p' = beta_p a - alpha_p z_p (without
// memory terms a' = -lambda a), by RK4 with fine steps: a(T)/a(0).
double memory_ode(double lambda, double w0, const std::vector<std::pair<double, double>>& terms, double T)
{
    const std::size_t P = terms.size();
    std::vector<double> y(P + 1, 0.0);
    y[0] = 1;
    auto f = [&](const std::vector<double>& u)
    {
        std::vector<double> d(P + 1);
        double s = P == 0 ? u[0] : w0 * u[0];
        for (std::size_t p = 0; p < P; ++p)
        {
            s += u[p + 1];
            d[p + 1] = terms[p].first * u[0] - terms[p].second * u[p + 1];
        }
        d[0] = -lambda * s;
        return d;
    };
    const int n = 20000;
    const double h = T / n;
    for (int i = 0; i < n; ++i)
    {
        auto add = [&](const std::vector<double>& u, const std::vector<double>& d, double s)
        {
            std::vector<double> r(u);
            for (std::size_t q = 0; q <= P; ++q)
                r[q] += s * d[q];
            return r;
        };
        const auto k1 = f(y), k2 = f(add(y, k1, h / 2)), k3 = f(add(y, k2, h / 2)), k4 = f(add(y, k3, h));
        for (std::size_t q = 0; q <= P; ++q)
            y[q] += h / 6 * (k1[q] + 2 * k2[q] + 2 * k3[q] + k4[q]);
    }
    return y[0];
}

} // namespace

// The memory model turns the dispersion into a convolution: for the mode
// C = 1 + a cos(pi x) of a strip with closed ends (an exact eigenvector of
// the discrete problem, eigenvalue lambda_h) the amplitude follows
// a' = -lambda_h (w0 a + sum_p z_p), z_p = int beta_p e^(-alpha_p (t-s)) a(s) ds.
// A rate of 0 (the running integral) takes the finite limit of the step
// weights. The scheme is second order in time: at dt = 0.01 it agrees with a
// fine ODE solution to a few 1e-6 (bound 2e-5), while each memory term
// changes a(T) by more than 0.02. The integral of C is kept exactly.
TEST(Transport2d, MemoryModelDelaysDispersion)
{
    using Terms = std::vector<std::pair<double, double>>;
    struct Case
    {
        const char* what;
        double w0;
        Terms terms;
    } cases[] = {{"no memory", 1, {}},
                 {"one term", 0.6, {{0.5, 2.0}}},
                 {"two terms, one of rate 0", 0.6, {{0.5, 2.0}, {0.3, 0.0}}},
                 {"rate 1e-9 equals the limit", 0.6, {{0.5, 2.0}, {0.3, 1e-9}}}};
    const int nx = 20;
    const double L = 1, h = L / nx, D = 0.1, T = 2, kh = M_PI / L * h;
    const double lambda = D * 6 / (h * h) * (1 - std::cos(kh)) / (2 + std::cos(kh));
    double previous = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = small_case(nx, 1, L, h);
        c.Dxx = c.Dyy = D;
        c.dt = 0.01;
        c.tmax = T;
        c.dto = T;
        c.w0 = k.w0;
        c.terms = k.terms;
        c.init = [](double x, double, double* v) { v[0] = 1 + 0.5 * std::cos(M_PI * x); };
        T2dRun r("t2d-memory", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto m = r.msh();
        const auto C = m.named("C1");
        ASSERT_EQ(C.size(), 2u);
        const auto& end = C[1]->rows;
        const double ratio = (end.front()[0] - end.back()[0]) / 2 / 0.5; // (C(0) - C(L)) / 2 / a0
        const double ode = memory_ode(lambda, k.w0, k.terms, T);
        EXPECT_NEAR(ratio, ode, 2e-5);
        const auto a = node_weights(m);
        EXPECT_NEAR(mass(a, *C[1]), mass(a, *C[0]), 1e-12);
        for (const auto& row : end)
            EXPECT_TRUE(row[0] >= 0.5 && row[0] <= 1.5);
        if (std::string(k.what) == "rate 1e-9 equals the limit")
        {
            EXPECT_NEAR(ratio, previous, 1e-8);
        }
        else if (previous != 0)
        {
            EXPECT_GT(std::fabs(ratio - previous), 0.02);
        }
        previous = ratio;
    }
}

namespace
{

// C1 at t = 1 of the uniform reacting fields with memory, by the program at
// step dt.
double reacting_memory_run(double dt)
{
    auto c = small_case(4, 2);
    c.Ns = 3;
    c.Kappa = 1.5;
    c.tc = 2;
    c.w0 = 0.8;
    c.terms = {{0.6, 3.0}};
    c.dt = dt;
    c.tmax = 1;
    c.dto = 1;
    c.init = [](double, double, double* v)
    {
        v[0] = 1.0;
        v[1] = 0.6;
        v[2] = 0.0;
    };
    T2dRun r("t2d-reaction-memory", deck::transport2d_deck(c));
    EXPECT_EQ(r.status, 0) << r.err();
    const auto m = r.msh();
    const auto C1 = m.named("C1"), C2 = m.named("C2"), C3 = m.named("C3");
    EXPECT_EQ(C1.size(), 2u);
    const double c1 = C1.back()->rows[0][0];
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
    {
        // uniform up to the solver tolerance accumulated over 100 steps
        EXPECT_NEAR(C1.back()->rows[n][0], c1, 1e-9);
        EXPECT_NEAR(C2.back()->rows[n][0], c1 - 0.4, 1e-9);
        EXPECT_NEAR(C3.back()->rows[n][0], 1.0 - c1, 1e-9);
    }
    return c1;
}

} // namespace

// Reaction with memory terms on uniform fields: the reaction amount is formed
// from the total reaction vector w = w0 r + sum_p z_p and scaled by 1/tc, so
// c1' = -(Kappa/tc) w, z_p' = beta_p r - alpha_p z_p, r = c1 c2. Species 1
// and 2 lose equal amounts and species 3 gains them. The first step starts
// from the zero right-hand side of the initial state, an error of first
// order in dt (7e-4 at dt = 0.01, half that at 0.005); the two step sizes
// extrapolated agree with the ODE to 2e-6 (bound 2e-5), while leaving out
// the memory term or the 1/tc would change C1 by more than 0.05.
TEST(Transport2d, ReactionWithMemoryTerms)
{
    double y[2] = {1.0, 0.0};
    const double kap = 1.5 / 2, delta = 0.4, w0 = 0.8, beta = 0.6, alpha = 3.0;
    auto f = [&](const double* u, double* d)
    {
        const double rr = u[0] * (u[0] - delta);
        d[0] = -kap * (w0 * rr + u[1]);
        d[1] = beta * rr - alpha * u[1];
    };
    const int n = 10000;
    const double hs = 1.0 / n;
    for (int i = 0; i < n; ++i)
    {
        double k1[2], k2[2], k3[2], k4[2], t[2];
        f(y, k1);
        for (int q = 0; q < 2; ++q)
            t[q] = y[q] + hs / 2 * k1[q];
        f(t, k2);
        for (int q = 0; q < 2; ++q)
            t[q] = y[q] + hs / 2 * k2[q];
        f(t, k3);
        for (int q = 0; q < 2; ++q)
            t[q] = y[q] + hs * k3[q];
        f(t, k4);
        for (int q = 0; q < 2; ++q)
            y[q] += hs / 6 * (k1[q] + 2 * k2[q] + 2 * k3[q] + k4[q]);
    }
    const double coarse = reacting_memory_run(0.01), fine = reacting_memory_run(0.005);
    EXPECT_NEAR(2 * fine - coarse, y[0], 2e-5);
    EXPECT_LT(std::fabs(fine - y[0]), std::fabs(coarse - y[0]));
    EXPECT_LT(y[0], 0.85);
}

// The flux blocks of a linear field C = 1 + 0.5 x - 0.25 y at t = 0:
// qc = (V/por) C, qd = -D grad C, and j = qc + qd without memory, or
// w0 (qc + qd) with memory terms (which are 0 at the start).
TEST(Transport2d, FluxBlocksOfALinearField)
{
    for (int Np : {0, 1})
    {
        SCOPED_TRACE(Np == 0 ? "no memory" : "one memory term, w0 = 0.5");
        auto c = small_case(4, 3, 2.0, 1.5);
        c.Vx = 0.3, c.Vy = -0.1, c.por = 0.5;
        // file order D11 D21 D12 D22: an unsymmetric tensor shows a transposition
        c.Dxx = 0.3, c.Dyx = 0.1, c.Dxy = 0.05, c.Dyy = 0.2;
        c.tmax = 0;
        if (Np == 1)
            c.w0 = 0.5, c.terms = {{0.2, 1.0}};
        c.init = [](double x, double y, double* v) { v[0] = 1 + 0.5 * x - 0.25 * y; };
        T2dRun r("t2d-fluxes", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto m = r.msh();
        const auto qc = m.named("qc1"), qd = m.named("qd1"), j = m.named("j1"), C = m.named("C1");
        ASSERT_EQ(j.size(), 1u);
        const double qdx = -(0.3 * 0.5 + 0.05 * -0.25), qdy = -(0.1 * 0.5 + 0.2 * -0.25);
        const double wf = Np == 0 ? 1.0 : 0.5;
        for (std::size_t n = 0; n < m.nodes.size(); ++n)
        {
            const double Cn = C[0]->rows[n][0];
            EXPECT_NEAR(qc[0]->rows[n][0], 0.6 * Cn, 1e-12);
            EXPECT_NEAR(qc[0]->rows[n][1], -0.2 * Cn, 1e-12);
            EXPECT_EQ(qc[0]->rows[n][2], 0.0);
            EXPECT_NEAR(qd[0]->rows[n][0], qdx, 1e-12);
            EXPECT_NEAR(qd[0]->rows[n][1], qdy, 1e-12);
            EXPECT_NEAR(j[0]->rows[n][0], wf * (qc[0]->rows[n][0] + qd[0]->rows[n][0]), 1e-12);
            EXPECT_NEAR(j[0]->rows[n][1], wf * (qc[0]->rows[n][1] + qd[0]->rows[n][1]), 1e-12);
        }
    }
}

// Without memory the j blocks are the sums of the qc and qd blocks at every
// output of a run with a moving, dispersing plume.
TEST(Transport2d, TotalFluxIsAdvectivePlusDispersive)
{
    auto c = small_case(10, 5, 2.0, 1.0);
    c.Ns = 2;
    c.Vx = 1, c.Vy = 0.3;
    c.Dxx = 0.02, c.Dyx = 0.01, c.Dxy = 0.004, c.Dyy = 0.01;
    c.left.type = 'D';
    c.left.value = [](int s, double, double y) { return s == 1 ? 1.0 : y; };
    c.right.type = 'N';
    T2dRun r("t2d-jsum", deck::transport2d_deck(c));
    ASSERT_EQ(r.status, 0) << r.err();
    const auto m = r.msh();
    for (const char* s : {"1", "2"})
    {
        const auto qc = m.named(std::string("qc") + s), qd = m.named(std::string("qd") + s),
                   j = m.named(std::string("j") + s);
        ASSERT_EQ(j.size(), 7u);
        double largest = 0;
        for (std::size_t o = 0; o < j.size(); ++o)
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                for (int d = 0; d < 2; ++d)
                {
                    const double sum =
                        qc[o]->rows[n][static_cast<std::size_t>(d)] + qd[o]->rows[n][static_cast<std::size_t>(d)];
                    EXPECT_NEAR(j[o]->rows[n][static_cast<std::size_t>(d)], sum, 1e-12);
                    largest = std::max(largest, std::fabs(qd[o]->rows[n][static_cast<std::size_t>(d)]));
                }
        EXPECT_GT(largest, 1e-3); // the dispersive part is not trivially zero
    }
}

// An element at rest in a mesh whose Peclet number switches SUPG on keeps
// the Galerkin weights instead of dividing by its zero speed.
TEST(Transport2d, ElementAtRestTakesNoStreamlineTerm)
{
    auto c = small_case(4, 2);
    c.Vx = 1;
    c.Dxx = c.Dyy = 1e-4;
    c.init = [](double x, double, double* v) { v[0] = x; };
    auto d = deck::transport2d_deck(c);
    deck::Text V;
    for (int e = 1; e <= c.g.elements(); ++e)
        (V << e << (e == 3 ? 0.0 : 1.0) << 0.0).nl();
    d["V.txt"] = V.s;
    T2dRun r("t2d-rest", d);
    ASSERT_EQ(r.status, 0) << r.err();
    const auto aopt = th::lines_starting(r.fout(), "SUPG parameter, aopt = ");
    ASSERT_EQ(aopt.size(), 1u);
    EXPECT_GT(th::numbers_after(aopt[0], "=")[0], 0.5);
    EXPECT_NE(r.fout().find("Total time="), std::string::npos); // no step failed on a value that is not a number
    const auto m = r.msh();
    ASSERT_EQ(m.named("C1").size(), 7u);
    for (const auto* b : m.named("C1"))
        for (const auto& row : b->rows)
            ASSERT_TRUE(std::isfinite(row[0]));
}

// ---------------------------------------------------------------- files

// The layout of post.msh against a stored file: every text, tab, comment and
// count line, the block order C1 C2 T1 T2 qc1 qc2 qd1 qd2 j1 j2, the times and
// output numbers, the reals to 1e-9. A one-element run with two species and
// one step of 0.5, whose values follow closed forms: a uniform species 1
// (C = 2) stays uniform with qc = V C, species 2 = x/2 starts with
// qd = -D/2, j = qc + qd, and with no boundary flux T = 0.
TEST(Transport2d, PostMshLayout)
{
    Transport2dCase c;
    c.g = {1, 1, 2.0, 1.0};
    c.Ns = 2;
    c.Vx = 0.5, c.Vy = 0;
    c.Dxx = c.Dyy = 0.1;
    c.dt = 0.5, c.tmax = 0.5, c.dto = 0.5;
    c.theta = 1;
    c.init = [](double x, double, double* v)
    {
        v[0] = 2;
        v[1] = x / 2;
    };
    c.top.type = 'N';
    auto d = deck::transport2d_deck(c);
    // elements.txt of one element, its nodes 1 2 4 3 in the file's numbering
    d["elements.txt"] = " 1 1 2 4 3 1\n";
    d["nodes.txt"] = " 1 0 0 2 0\n 2 2 0 2 1\n 3 0 1 2 0\n 4 2 1 2 1\n";
    T2dRun r("t2d-golden", d);
    ASSERT_EQ(r.status, 0) << r.err();
    th::expect_same_text(r.dir.read("post.msh"), th::data_file("transport2d_layout.msh"), 1e-9);
    EXPECT_EQ(r.fdbg(), " --- MAIN ---\n --- OUT ---\n --- OUT ---\n");

    const auto m = r.msh();
    for (std::size_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE(k);
        auto rows = [&](const char* name) { return m.named(name).at(k)->rows; };
        const auto C2 = rows("C2"), qc2 = rows("qc2"), qd2 = rows("qd2"), j2 = rows("j2");
        for (std::size_t n = 0; n < 4; ++n)
        {
            EXPECT_NEAR(rows("C1")[n][0], 2, 1e-12);
            EXPECT_NEAR(rows("qc1")[n][0], 1, 1e-12);
            EXPECT_NEAR(rows("qd1")[n][0], 0, 1e-12);
            EXPECT_NEAR(rows("j1")[n][0], 1, 1e-12);
            EXPECT_EQ(rows("T1")[n][0], 0.0);
            EXPECT_EQ(rows("T2")[n][0], 0.0);
            EXPECT_NEAR(qc2[n][0], 0.5 * C2[n][0], 1e-12);
            EXPECT_NEAR(j2[n][0], qc2[n][0] + qd2[n][0], 1e-12);
            EXPECT_NEAR(j2[n][1], qc2[n][1] + qd2[n][1], 1e-12);
            if (k == 0)
            {
                EXPECT_NEAR(qd2[n][0], -0.05, 1e-12);
                EXPECT_NEAR(qd2[n][1], 0.0, 1e-12);
            }
        }
    }
}

// Output times: after the step that lands within half a step of the next
// output time, the next one counted from the time written.
TEST(Transport2d, OutputSchedule)
{
    struct Case
    {
        const char* what;
        double tmax, dt, dto;
        std::vector<double> times;
    } cases[] = {
        {"dto = dt: every step", 0.5, 0.1, 0.1, {0, 0.1, 0.2, 0.3, 0.4, 0.5}},
        {"dt = 1, dto = 2.5: every second step", 7, 1, 2.5, {0, 2, 4, 6}},
        {"tmax = 0: Nt = 0, the initial state only", 0, 0.1, 0.1, {0}},
        {"tmax/dt = 2.5 rounds to 3 steps", 1, 0.4, 0.4, {0, 0.4, 0.8, 1.2}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = small_case(2, 1);
        c.Ns = 2;
        c.tmax = k.tmax, c.dt = k.dt, c.dto = k.dto;
        c.init = [](double x, double, double* v) { v[0] = x, v[1] = 1; };
        T2dRun r("t2d-schedule", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto m = r.msh();
        ASSERT_EQ(m.blocks.size(), 2 + 10 * k.times.size());
        const char* order[] = {"C1", "C2", "T1", "T2", "qc1", "qc2", "qd1", "qd2", "j1", "j2"};
        for (std::size_t o = 0; o < k.times.size(); ++o)
            for (std::size_t b = 0; b < 10; ++b)
            {
                const auto& blk = m.blocks[2 + 10 * o + b];
                EXPECT_EQ(blk.name, order[b]);
                EXPECT_EQ(blk.kind, "NodeData");
                EXPECT_NEAR(blk.time, k.times[o], 1e-12);
                EXPECT_EQ(blk.step, static_cast<int>(o) + 1);
            }
        std::string dbg = " --- MAIN ---\n";
        for (std::size_t o = 0; o < k.times.size(); ++o)
            dbg += " --- OUT ---\n";
        EXPECT_EQ(r.fdbg(), dbg);
        const auto log = th::split_lines(r.fout());
        EXPECT_EQ(log[log.size() - 2].rfind(" Initialization time= ", 0), 0u);
        EXPECT_EQ(log.back().rfind(" Total time= ", 0), 0u);
    }
}

// The log of a normal run: banner, sizes, ldw, every echo line, the
// stability maxima and the SUPG parameter, the two timing lines.
TEST(Transport2d, RunLog)
{
    auto c = small_case(4, 2, 2.0, 1.0);
    c.Vx = 1, c.por = 0.5;
    c.Dxx = c.Dyy = 0.01;
    c.dt = 0.1, c.tmax = 0.2, c.dto = 0.1;
    T2dRun r("t2d-log", deck::transport2d_deck(c));
    ASSERT_EQ(r.status, 0) << r.err();
    std::vector<std::string> log;
    for (const auto& l : th::split_lines(r.fout()))
        log.push_back(squash(l));
    ASSERT_EQ(log.size(), 28u);
    const std::vector<std::string> head = {"**********************************",
                                           "2D FEM v54.4 of 10/10/18",
                                           "**********************************",
                                           "Ne = 8",
                                           "Nn = 15",
                                           "Nb = 4",
                                           "Nm = 1",
                                           "Np = 0",
                                           "Nd = 4",
                                           "Ng = 2",
                                           "Ns = 1",
                                           "ldw = 120",
                                           "Sx, Kappa, tc, por = 1.0 0.0 1.0 0.5",
                                           "tmax, dt, dto, Nt",
                                           "0.2 0.1 0.1 2",
                                           "theta= 0.5",
                                           "ipar = 0 0 2 120 0 0 0 0 0 0 0 0 0 0 0 0",
                                           "fpar = 1e-13 1e-30 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0",
                                           "maxit, Ctol = 200 1e-12",
                                           "i, xg(i), wg(i)",
                                           "1 -0.5773502691896257 1.0",
                                           "2 0.5773502691896257 1.0"};
    for (std::size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(log[i], head[i]);
    // h = sqrt(0.5^2 + 0.5^2), pore velocity 2, |D| = 0.01 sqrt(2)
    const double h = std::sqrt(0.5), Pe = 0.5 * 2 * h / (0.01 * std::sqrt(2.0));
    const double cfla = th::numbers_after(log[22], "=")[0], cfld = th::numbers_after(log[23], "=")[0];
    EXPECT_EQ(log[22].rfind("maximum advection CFL (Vabs * dt / h) = ", 0), 0u);
    EXPECT_NEAR(cfla, 2 * 0.1 / h, 1e-14);
    EXPECT_EQ(log[23].rfind("maximum dispersion CFL (Dabs * dt / h**2) = ", 0), 0u);
    EXPECT_NEAR(cfld, 0.01 * std::sqrt(2.0) * 0.1 / (h * h), 1e-14);
    EXPECT_EQ(log[24].rfind("maximum Peclet number (0.5 * Vabs * h / Dabs) = ", 0), 0u);
    EXPECT_NEAR(th::numbers_after(log[24], "=")[0], Pe, 1e-12);
    EXPECT_EQ(log[25].rfind("SUPG parameter, aopt = ", 0), 0u);
    EXPECT_NEAR(th::numbers_after(log[25], "=")[0], 1 / std::tanh(Pe) - 1 / Pe, 1e-12);
    EXPECT_EQ(log[26].rfind("Initialization time= ", 0), 0u);
    EXPECT_EQ(log[27].rfind("Total time= ", 0), 0u);
}

// ---------------------------------------------------------------- faults

namespace
{

Transport2dCase check_case()
{
    auto c = small_case(2, 2, 1.0, 1.0);
    c.tmax = 0.1;
    c.right.type = 'N';
    c.left.type = 'N';
    c.bottom.type = 'N'; // 8 entries
    return c;
}

} // namespace

// A deck with a fault of every kind lists them all, in the order of the
// checks, then the count; the run stops after the mesh has been written.
TEST(Transport2d, ValidationListsEveryFault)
{
    auto c = check_case();
    c.por = 1.5, c.Sx = -1, c.Kappa = 0.1; // Ns = 1
    c.dt = -0.1, c.tmax = 1;               // Nt = -10
    c.Ng = 3, c.theta = 1.5, c.fpar1 = 0, c.ipar2 = 4, c.ipar3 = 3;
    c.terms = {{0.5, -1.0}};
    c.w0 = 0;
    auto d = deck::transport2d_deck(c);
    // element 2 with a node 99 (skipped by the diagnostics), element 3 of material 2
    d["elements.txt"] = " 1 1 2 5 4 1\n 2 2 3 99 5 1\n 3 4 5 8 7 2\n 4 5 6 9 8 1\n";
    d["D.txt"] = " 1 0.1 0 0 0.1\n 2 0.1 0 0 0.1\n 3 0.1 -0.01 0 0.1\n 4 0.1 0 0 -1\n";
    // entries 1-3 with one fault each, entry 4 with all three, then sound ones
    d["BCs.txt"] = " 1 0 N 0 0\n 5 1 N 0 0\n 1 2 d 0 0\n 0 5 x 0 0\n 3 3 N 0 0\n 3 4 N 0 0\n 2 2 N 0 0\n 2 4 N 0 0\n";
    T2dRun r("t2d-validation", d);
    ASSERT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(r.err(), "");
    const std::vector<std::string> want = {
        th::msg::por,
        th::msg::Sx_tc,
        th::msg::Kappa_Ns,
        th::msg::dt,
        th::msg::Nt,
        th::msg::Ng,
        th::msg::theta,
        th::msg::fpar,
        th::msg::ipar2,
        th::msg::ipar3,
        th::msg::element(2, {2, 3, 99, 5, 1}),
        th::msg::element(3, {4, 5, 8, 7, 2}),
        th::msg::D(3),
        th::msg::D(4),
        th::msg::par(1, 0),
        th::msg::par(1, 1),
        th::msg::BCe,
        th::msg::BCi,
        th::msg::BCtype(3, 'd'),
        th::msg::BCe,
        th::msg::BCi,
        th::msg::BCtype(4, 'x'),
        th::msg::ierror(22),
    };
    EXPECT_EQ(aborts(r.fout()), want);
    // the echo and the diagnostics come first, the mesh is in post.msh
    const auto log = r.fout();
    EXPECT_LT(log.find("SUPG parameter"), log.find("ABORT"));
    EXPECT_EQ(log.find("Initialization time"), std::string::npos);
    const auto m = r.msh();
    EXPECT_EQ(m.blocks.size(), 2u);
    EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
}

// Single values at the edges of the accepted ranges.
TEST(Transport2d, ValidationEdges)
{
    using Set = std::function<void(Transport2dCase&)>;
    using Files = std::function<void(Deck&)>;
    struct Case
    {
        const char* what;
        Set set;
        std::vector<std::string> lines; // empty: accepted
        Files files = nullptr;
        bool nonfinite = false; // post.msh holds a velocity that is not a number (V/por)
    } cases[] = {
        {"por = 1 accepted", [](Transport2dCase& c) { c.por = 1; }, {}},
        {"por = 0 refused",
         [](Transport2dCase& c) { c.por = 0; },
         {"*** ABORT: porosity is not between 0 and 1"},
         nullptr,
         true},
        {"tc = 0 refused", [](Transport2dCase& c) { c.tc = 0; }, {"*** ABORT: Sx, or tc .le. 0"}},
        {"Kappa < 0", [](Transport2dCase& c) { c.Kappa = -1; }, {"*** ABORT: Kappa < 0"}},
        {"Kappa = 0.1 with Ns = 2",
         [](Transport2dCase& c) { c.Kappa = 0.1, c.Ns = 2; },
         {"*** ABORT: for Kappa>0 Ns must be 3"}},
        {"Kappa = 0.1 with Ns = 3 accepted", [](Transport2dCase& c) { c.Kappa = 0.1, c.Ns = 3; }, {}},
        {"dto = 0", [](Transport2dCase& c) { c.dto = 0; }, {"*** ABORT: dt .le. 0 or dto .le. 0"}},
        {"theta = 0 accepted", [](Transport2dCase& c) { c.theta = 0; }, {}},
        {"theta = 1 accepted", [](Transport2dCase& c) { c.theta = 1; }, {}},
        {"theta < 0", [](Transport2dCase& c) { c.theta = -0.1; }, {"*** ABORT: theta <0 or theta>1"}},
        {"fpar(2) = 0", [](Transport2dCase& c) { c.fpar2 = 0; }, {"*** ABORT: fpar(1) .le. 0. .or. fpar(2) .le. 0."}},
        {"ipar(2) = 3, ipar(3) = -2 accepted (no step)",
         [](Transport2dCase& c) { c.ipar2 = 3, c.ipar3 = -2, c.tmax = 0; },
         {}},
        {"ipar(3) = -3", [](Transport2dCase& c) { c.ipar3 = -3; }, {"*** ABORT: ipar(3) .lt. -2 .or. ipar(3) .gt. 2"}},
        {"Ng = 1", [](Transport2dCase& c) { c.Ng = 1; }, {"*** ABORT: only Ng = 2 is currently allowed for"}},
        {"par(1,1,m) = 0",
         [](Transport2dCase& c) {
             c.terms = {{0.0, 1.0}};
         },
         {"*** ABORT: illegal par(p,*,m), m, p = 1 1"}},
        {"rate 0 accepted",
         [](Transport2dCase& c) {
             c.terms = {{0.5, 0.0}};
         },
         {}},
        {"no materials.txt with Np = 0", [](Transport2dCase&) {}, {}, [](Deck& d) { d.erase("materials.txt"); }},
        {"quoted types", [](Transport2dCase& c) { c.left.quoted = "'N'", c.right.quoted = "\"N\""; }, {}},
        {"node number 0 in an element",
         [](Transport2dCase&) {},
         {"*** ABORT: illegal ie(e,*), e, ie(e,*) = 1 0 2 5 4 1"},
         [](Deck& d) { d["elements.txt"].replace(0, 6, " 1 0 2"); }},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = check_case();
        k.set(c);
        auto d = deck::transport2d_deck(c);
        if (k.files)
            k.files(d);
        T2dRun r("t2d-edges", d);
        ASSERT_EQ(r.status, 0) << r.err();
        auto want = k.lines;
        if (!want.empty())
            want.push_back("*** ABORT: ierror = " + std::to_string(want.size()));
        if (k.nonfinite)
            want.push_back(th::msg::nonfinite("post.msh"));
        EXPECT_EQ(aborts(r.fout()), want);
        if (want.empty())
        {
            EXPECT_NE(r.fout().find("Total time="), std::string::npos);
        }
    }
}

// A clockwise element stops the set-up at its four Gauss points; a folded
// element reports only the points where the map is inverted. Later elements
// are not examined.
TEST(Transport2d, JacobianAbort)
{
    struct Case
    {
        const char* what;
        std::string elements;
        std::vector<std::string> lines;
    } cases[] = {
        {"element 2 clockwise",
         " 1 1 2 5 4 1\n 2 2 5 6 3 1\n 3 4 5 8 7 1\n 4 6 5 8 9 1\n",
         {"*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = 2 1 1 -0.0625",
          "*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = 2 1 2 -0.0625",
          "*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = 2 2 1 -0.0625",
          "*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = 2 2 2 -0.0625", "*** ABORT: ierror = 4"}},
        {"element 1 folded (corners 3 and 4 swapped)", " 1 1 2 4 5 1\n 2 2 5 6 3 1\n 3 4 5 8 7 1\n 4 5 6 9 8 1\n", {}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto d = deck::transport2d_deck(check_case());
        d["elements.txt"] = k.elements;
        T2dRun r("t2d-jacobian", d);
        ASSERT_EQ(r.status, 0) << r.err();
        const auto got = aborts(r.fout());
        if (!k.lines.empty())
        {
            EXPECT_EQ(got, k.lines);
            continue;
        }
        // the folded element: only some points inverted, all of element 1,
        // in the order g1 outer, g2 inner
        ASSERT_GE(got.size(), 2u);
        ASSERT_LT(got.size(), 5u);
        std::vector<std::pair<int, int>> pts;
        for (std::size_t i = 0; i + 1 < got.size(); ++i)
        {
            const auto v = th::numbers_after(" " + got[i], "Jac(g1,g2) = ");
            ASSERT_EQ(v.size(), 4u) << got[i];
            EXPECT_EQ(v[0], 1);
            EXPECT_LE(v[3], 0);
            pts.emplace_back(static_cast<int>(v[1]), static_cast<int>(v[2]));
        }
        EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end()));
        EXPECT_EQ(got.back(), "*** ABORT: ierror = " + std::to_string(got.size() - 1));
    }
}

// Twelve nodes on a circle coupled by every convex quadrilateral among them:
// the pairs outgrow the capacity 9 Nn = 108 at a known element, which stops
// the run after its (sound) geometry with the capacity message alone.
TEST(Transport2d, CapacityAbort)
{
    const int Nn = 12;
    std::vector<std::array<int, 4>> quads;
    for (int a = 1; a <= Nn; ++a)
        for (int b = a + 1; b <= Nn; ++b)
            for (int cc = b + 1; cc <= Nn; ++cc)
                for (int dd = cc + 1; dd <= Nn && quads.size() < 60; ++dd)
                    quads.push_back({a, b, cc, dd});
    // the element at which a 109th distinct pair (i, j) appears
    std::set<std::pair<int, int>> pairs;
    int efull = 0;
    for (std::size_t e = 0; e < quads.size() && efull == 0; ++e)
        for (int r = 0; r < 4; ++r)
            for (int s = 0; s < 4; ++s)
            {
                pairs.insert({quads[e][static_cast<std::size_t>(r)], quads[e][static_cast<std::size_t>(s)]});
                if (pairs.size() > 108 && efull == 0)
                    efull = static_cast<int>(e) + 1;
            }
    ASSERT_GT(efull, 0);
    deck::Text E, V, D, S, N, B, F;
    for (std::size_t e = 0; e < quads.size(); ++e)
    {
        const int n = static_cast<int>(e) + 1;
        (E << n << quads[e][0] << quads[e][1] << quads[e][2] << quads[e][3] << 1).nl();
        (V << n << 0.0 << 0.0).nl();
        (D << n << 0.1 << 0.0 << 0.0 << 0.1).nl();
        (S << n << 1 << 0.0 << 0.0 << 0.0 << 0.0).nl();
    }
    for (int n = 1; n <= Nn; ++n)
    {
        const double phi = 2 * M_PI * (n - 1) / Nn;
        (N << n << std::cos(phi) << std::sin(phi) << 0.0).nl();
    }
    (B << 1 << 1 << "N" << 0.0 << 0.0).nl();
    (F << static_cast<int>(quads.size()) << Nn << 1 << 1 << 0).nl();
    (F << 100 << 2 << 1).nl();
    F.s += " 1 0 1 1\n 1 0.1 0.1\n 0.5\n 0 2 0\n 1e-10 1e-30 0\n 10 1e-10\n";
    Deck d{{"finp.txt", F.s},  {"elements.txt", E.s}, {"V.txt", V.s},     {"D.txt", D.s},
           {"nodes.txt", N.s}, {"BCs.txt", B.s},      {"source.txt", S.s}};
    T2dRun r("t2d-capacity", d);
    ASSERT_EQ(r.status, 0) << r.err();
    const auto log = th::split_lines(r.fout());
    EXPECT_EQ(log.back(), " ABORT: last+1 .gt. NnNd");
    EXPECT_EQ(aborts(r.fout()).size(), 1u);
    EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
    // with one element fewer than efull the run goes through
    d["elements.txt"].clear();
    deck::Text E2;
    for (int e = 0; e < efull - 1; ++e)
        (E2 << e + 1 << quads[static_cast<std::size_t>(e)][0] << quads[static_cast<std::size_t>(e)][1]
            << quads[static_cast<std::size_t>(e)][2] << quads[static_cast<std::size_t>(e)][3] << 1)
            .nl();
    d["elements.txt"] = E2.s;
    deck::Text F2;
    (F2 << efull - 1 << Nn << 1 << 1 << 0).nl();
    (F2 << 100 << 2 << 1).nl();
    F2.s += " 1 0 1 1\n 1 0.1 0.1\n 0.5\n 0 2 0\n 1e-10 1e-30 0\n 10 1e-10\n";
    d["finp.txt"] = F2.s;
    T2dRun ok("t2d-capacity-ok", d);
    ASSERT_EQ(ok.status, 0) << ok.err();
    EXPECT_EQ(aborts(ok.fout()), std::vector<std::string>{}) << "efull = " << efull;
}

// The boundary/source iteration that does not settle within maxit stops the
// run with the iteration count maxit + 1 and the last change.
TEST(Transport2d, ConvergenceFailure)
{
    for (int maxit : {0, 1})
    {
        SCOPED_TRACE(maxit);
        auto c = small_case(4, 2);
        c.Vx = 1;
        c.maxit = maxit;
        c.left.type = 'R';
        c.left.value = [](int, double, double) { return -1.0; };
        c.right.type = 'N';
        T2dRun r("t2d-converge", deck::transport2d_deck(c));
        ASSERT_EQ(r.status, 0) << r.err();
        const auto got = aborts(r.fout());
        ASSERT_EQ(got.size(), 1u);
        const std::string head = "*** ABORT: BC/source converge failure. it, Cerrmax = ";
        ASSERT_EQ(got[0].rfind(head, 0), 0u) << got[0];
        const auto v = th::numbers_after(" " + got[0], "Cerrmax = ");
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], maxit + 1);
        if (maxit == 0)
            EXPECT_EQ(v[1], 0.0);
        else
            EXPECT_GT(v[1], 1e-3);
        EXPECT_NE(r.fout().find("Initialization time="), std::string::npos);
        EXPECT_EQ(r.fout().find("Total time="), std::string::npos);
        EXPECT_EQ(r.msh().named("C1").size(), 1u); // the initial output only
    }
}

// A solve that ends without converging (the product limit ipar(6) = 2) is
// reported in fdbg.txt and stops the run with "problem in bCGstab".
TEST(Transport2d, SolverFailure)
{
    auto c = small_case(2, 1);
    c.ipar6 = 2;
    c.init = [](double x, double, double* v) { v[0] = x; }; // something to solve for
    T2dRun r("t2d-solver", deck::transport2d_deck(c));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err(), "problem in bCGstab\n");
    const auto dbg = th::split_lines(r.fdbg());
    ASSERT_EQ(dbg.size(), 5u);
    EXPECT_EQ(dbg[0], " --- MAIN ---");
    EXPECT_EQ(dbg[1], " --- OUT ---");
    EXPECT_EQ(dbg[2], " --- SOLVE ---");
    const auto ip = th::numbers_after(dbg[3], "ipar = "), fp = th::numbers_after(dbg[4], "fpar = ");
    EXPECT_EQ(dbg[3].rfind(" ipar = ", 0), 0u);
    EXPECT_EQ(dbg[4].rfind(" fpar = ", 0), 0u);
    ASSERT_EQ(ip.size(), 16u);
    EXPECT_EQ(fp.size(), 16u);
    EXPECT_EQ(ip[0], -1); // the product limit
    EXPECT_EQ(r.fout().find("Total time="), std::string::npos);
}

// A missing file or an unreadable item: one stderr line naming the file, the
// line and what was expected, and a non-zero status.
TEST(Transport2d, InputFailures)
{
    struct Case
    {
        const char* what;
        std::function<void(Deck&)> spoil;
        std::vector<std::string> words;
    } cases[] = {
        {"missing D.txt", [](Deck& d) { d.erase("D.txt"); }, {"D.txt"}},
        {"missing materials.txt with Np = 1", [](Deck& d) { d.erase("materials.txt"); }, {"materials.txt"}},
        {"a letter in nodes.txt line 3",
         [](Deck& d)
         {
             auto& s = d["nodes.txt"];
             const auto p = s.find('\n', s.find('\n') + 1) + 1;
             s.replace(p, s.find('\n', p) - p, " 3 0.5 zz 1");
         },
         {"nodes.txt", "line 3", "a real number", "zz"}},
        {"BCs.txt ends early", [](Deck& d) { d["BCs.txt"] = " 3 1 N 0\n"; }, {"BCs.txt", "end of file"}},
        {"finp.txt record 8 without Ctol",
         [](Deck& d)
         {
             auto& s = d["finp.txt"];
             s = s.substr(0, s.rfind(' ')) + "\n";
         },
         {"finp.txt", "a real number", "end of file"}},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = small_case(2, 1);
        c.terms = {{0.5, 1.0}};
        auto d = deck::transport2d_deck(c);
        k.spoil(d);
        T2dRun r("t2d-io", d);
        EXPECT_NE(r.status, 0);
        const auto lines = th::split_lines(r.err());
        ASSERT_EQ(lines.size(), 1u) << r.err();
        for (const auto& w : k.words)
            EXPECT_NE(lines[0].find(w), std::string::npos) << lines[0] << " lacks " << w;
        EXPECT_EQ(r.fout().find("ABORT"), std::string::npos);
    }
}

// Sizes that cannot be held are refused with a clear abort line before
// anything of their size is allocated; an illegal size stops after its echo.
TEST(Transport2d, SizesRefused)
{
    struct Case
    {
        const char* what;
        std::string sizes;
        std::string line;
    } cases[] = {
        {"Ns = 4", " 1 4 1 1 0\n 4 2 4\n", "*** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns"},
        {"Np = -1", " 1 4 1 1 -1\n 4 2 1\n", "*** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns"},
        {"8 Nn beyond 32 bits", " 1 300000000 1 1 0\n 4 2 1\n", "*** ABORT: size too large for 32-bit integers"},
        {"Ne x 5 beyond 32 bits", " 500000000 4 1 1 0\n 4 2 1\n", "*** ABORT: array ie too large for 32-bit"},
        {"Nn (Nd+1) beyond 32 bits", " 1 4 1 1 0\n 2147483647 2 1\n", "*** ABORT: array nodemat too large"},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto d = deck::transport2d_deck(small_case(1, 1));
        d["finp.txt"] = k.sizes + d["finp.txt"].substr(d["finp.txt"].find('\n', d["finp.txt"].find('\n') + 1) + 1);
        T2dRun r("t2d-sizes", d);
        EXPECT_EQ(r.status, 0) << r.err();
        const auto got = aborts(r.fout());
        ASSERT_EQ(got.size(), 1u) << r.fout();
        EXPECT_EQ(got[0].rfind(k.line, 0), 0u) << got[0];
        EXPECT_EQ(r.fdbg(), " --- MAIN ---\n");
    }
}

// A node that no element uses has no nodal velocity or memory weights: it
// is named and refused.
TEST(Transport2d, UnusedNodeRefused)
{
    auto c = small_case(2, 1);
    auto d = deck::transport2d_deck(c);
    d["nodes.txt"] += " 7 5.0 5.0 0.0\n";
    auto& f = d["finp.txt"];
    f.replace(0, f.find('\n'), " 2 7 2 1 0");
    T2dRun r("t2d-unused", d);
    ASSERT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(aborts(r.fout()),
              (std::vector<std::string>{"*** ABORT: node belongs to no element, n = 7", "*** ABORT: ierror = 1"}));
}
