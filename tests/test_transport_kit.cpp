// The shared transport model: memory weights, the theta-weighted matrices
// and the reaction term, on a one-node system.
#include "femkit/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

using namespace fk;

namespace
{

// One node, one material, M = 2, gadv = 0.5, gdisp = 1.5 before the
// reduction (so K = gdisp - gadv = 1).
struct OneNode
{
    RunParams P;
    State st;
    Memory mem;
    Reaction re;
    Materials mat;
    IMatA nodemat{"nodemat", {1, 2}};
    RMat work{"work", {1, 3}};
    std::optional<StepSystem> sys;
    OneNode(int Np, double Kappa, int Ns = 1) : st(1, Ns), mem(1, Ns, Np), mat(1, Np)
    {
        P.dt = 0.5, P.theta = 0.6, P.thetac = 0.4, P.Kappa = Kappa, P.tc = 4;
        if (Kappa > 0)
            re.allocate(1, Np);
        for (int s = 1; s <= Ns; ++s)
            st.C(1, s) = 0.5 * s;
        nodemat(1, 1) = 1, nodemat(1, 2) = 1;
    }
    void reduce()
    {
        auto p = std::make_shared<Pattern>("one node", 1, 1);
        p->ia(2) = 2, p->ja(1) = 1, p->last = 1;
        Assembled am(p);
        am.gmass.a(1) = 2, am.gadv.a(1) = 0.5, am.gdisp.a(1) = 1.5;
        memory_coefficients(P, nodemat, mat, mem);
        initial_terms(P, st.C, mem, re);
        const Decay none(1, st.C.view().extent(2));
        sys.emplace(step_system(P, mem, std::move(am), re, st.C.view().extent(2), none, nullptr)); // K = 1
    }
};

} // namespace

TEST(MemoryModel, RateZeroTakesTheLimitAndSmallRatesAgreeWithIt)
{
    const int Np = 3;
    OneNode T(Np, 0);
    T.mat.par(0, 1, 1) = 0.8;
    const double beta[] = {0, 1.0, 2.0, 3.0}, alpha[] = {0, 0.0, 1e-9, 4.0};
    for (int p = 1; p <= Np; ++p)
        T.mat.par(p, 1, 1) = beta[p], T.mat.par(p, 2, 1) = alpha[p];
    decay_factors(T.P.dt, T.mat);
    T.reduce();

    const double dt = T.P.dt;
    // rate 0: both weights beta dt / 2, no decay
    EXPECT_EQ(T.mem.mwold(1, 1), beta[1] * dt / 2);
    EXPECT_EQ(T.mem.mwnew(1, 1), beta[1] * dt / 2);
    EXPECT_EQ(T.mem.mdecay(1, 1), 1.0);
    // rate 1e-9: the limit to full precision, x = alpha dt
    const double x = alpha[2] * dt;
    EXPECT_DOUBLE_EQ(T.mem.mwold(1, 2), beta[2] * dt * (0.5 - x / 3));
    EXPECT_DOUBLE_EQ(T.mem.mwnew(1, 2), beta[2] * dt * (0.5 - x / 6));
    // a finite rate: the closed forms
    const double a = alpha[3], d = beta[3] * std::exp(-a * dt);
    EXPECT_NEAR(T.mem.mwold(1, 3), (beta[3] - (1 + a * dt) * d) / (a * a * dt), 1e-14);
    EXPECT_NEAR(T.mem.mwnew(1, 3), ((a * dt - 1) * beta[3] + d) / (a * a * dt), 1e-14);
    EXPECT_NEAR(T.mem.mdecay(1, 3), std::exp(-a * dt), 1e-15);
    // the weights are the integrals of the decaying kernel against the two
    // linear hat functions: they add up to the kernel's integral
    EXPECT_NEAR(T.mem.mwold(1, 3) + T.mem.mwnew(1, 3), beta[3] * (1 - std::exp(-a * dt)) / a, 1e-14);

    // the system and old-step matrices of the memory branch, K = 1, M = 2
    double SWo = 0, SWn = 0;
    for (int p = 1; p <= Np; ++p)
        SWo += T.mem.mwold(1, p), SWn += T.mem.mwnew(1, p);
    EXPECT_DOUBLE_EQ(T.sys->system[0].a(1), 2 / dt + T.P.theta * (0.8 + SWn));
    EXPECT_DOUBLE_EQ(T.sys->old[0].a(1), 2 / dt - (T.P.theta * SWo + T.P.thetac * 0.8));
    EXPECT_EQ(T.mem.wfac(1), 0.8);
    EXPECT_EQ(T.mem.cmem(1, 1, 0), 0.8 * T.st.C(1, 1));
    EXPECT_TRUE(std::isfinite(T.sys->system[0].a(1)));
}

TEST(ThetaScheme, MatricesWithoutMemory)
{
    OneNode T(0, 0);
    T.reduce();
    EXPECT_EQ(T.sys->system[0].a(1), 2 / 0.5 + 0.6 * 1.0);
    EXPECT_EQ(T.sys->old[0].a(1), 2 / 0.5 - 0.4 * 1.0);
    EXPECT_EQ(T.sys->memory.a(1), 1.0);
    EXPECT_EQ(T.sys->mass.a(1), 2.0); // the assembled mass matrix is kept for the source
    // the four share one pattern
    EXPECT_EQ(T.sys->system[0].pattern, T.sys->mass.pattern);
    EXPECT_EQ(T.sys->old[0].pattern, T.sys->memory.pattern);
}

// The reaction removes Kappa M C1 C2 from species 1 and 2 and adds it to 3,
// with and without memory terms.
TEST(Reaction, ConsumesOneAndTwoProducesThree)
{
    for (int Np : {0, 1})
    {
        SCOPED_TRACE(Np ? "memory" : "no memory");
        OneNode T(Np, 0.25, 3);
        T.mat.par(0, 1, 1) = 1;
        if (Np)
            T.mat.par(1, 1, 1) = 0.5, T.mat.par(1, 2, 1) = 1;
        decay_factors(T.P.dt, T.mat);
        T.reduce();
        EXPECT_EQ(T.re.rnode(1), 0.5 * 1.0);
        reaction_term(T.P.Kappa, T.mem, T.re, T.work, T.st.rhs);
        // solve subtracts rhs: +m in rhs of species 1 means consumption
        const double m = Np ? 0.25 / 4 * 2 * (1 * 0.5) : 0.25 * 2 * 0.5;
        EXPECT_DOUBLE_EQ(T.st.rhs(1, 1), m);
        EXPECT_DOUBLE_EQ(T.st.rhs(1, 2), m);
        EXPECT_DOUBLE_EQ(T.st.rhs(1, 3), -m);
    }
}

// A solve's values go back to their nodes, the prescribed ones keep theirs,
// undershoots are clipped with what that adds, and the change is measured
// after the clipping; a value that is not a number never counts as
// converged, wherever it stands among the nodes.
TEST(Iteration, TakeSolution)
{
    Partition part(4);
    IArr mark("mark", {4});
    mark(2) = 1; // node 2 prescribed: positions 1..3 are nodes 1, 3, 4
    order_marked(mark, part);
    RVec c("c", {4}), added("added", {4}), x("x", {4});
    c(1) = 1, c(2) = -2, c(3) = 0.5, c(4) = 5;
    x(1) = 1.25, x(2) = -0.5, x(3) = 5;
    EXPECT_EQ(take_solution(part, x, c, added), 2.0); // node 2 clipped from -2 to 0
    const double want[][2] = {{1.25, 0}, {0, 2}, {0, 0.5}, {5, 0}};
    for (int n = 1; n <= 4; ++n)
    {
        EXPECT_EQ(c(n), want[n - 1][0]) << n;
        EXPECT_EQ(added(n), want[n - 1][1]) << n;
    }
    for (int p = 1; p <= 3; ++p)
        x(p) = c(part.iperm(p));
    for (int p = 1; p <= 3; ++p) // first, amid or last of the nodes
    {
        RVec xp = x, cp = c;
        xp(p) = std::nan("");
        EXPECT_TRUE(std::isnan(take_solution(part, xp, cp, added))) << p;
    }
    EXPECT_EQ(take_solution(part, x, c, added), 0.0);
}
