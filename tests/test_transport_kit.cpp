// The shared transport model: memory weights, the theta-weighted matrices
// and the reaction term, on a one-node system.
#include "femkit/transport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fk;

namespace
{

// One node, one material, M = 2, gadv = 0.5, gdisp = 1.5 before the
// reduction (so K = gdisp - gadv = 1).
Transport one_node(int Np, double Kappa, int Ns = 1)
{
    Transport T;
    T.allocate(1, Ns, Np, 9, 8);
    T.dt = 0.5, T.theta = 0.6, T.thetac = 0.4, T.Kappa = Kappa, T.tc = 4;
    if (Kappa > 0)
        T.allocate_reaction(9);
    for (Csr* A : {&T.gmass, &T.gadv, &T.gdisp})
    {
        A->ia(2) = 2;
        A->ja(1) = 1;
        A->last = 1;
    }
    T.gmass.a(1) = 2, T.gadv.a(1) = 0.5, T.gdisp.a(1) = 1.5;
    for (int s = 1; s <= Ns; ++s)
        T.C(1, s) = 0.5 * s;
    return T;
}

} // namespace

TEST(MemoryModel, RateZeroTakesTheLimitAndSmallRatesAgreeWithIt)
{
    const int Np = 3;
    Transport T = one_node(Np, 0);
    RArr3 par("par", {Dim(0, Np), 2, 1});
    RMat pdecay("pdecay", {Dim(0, Np), 1});
    IMatA nodemat("nodemat", {1, 2});
    nodemat(1, 1) = 1, nodemat(1, 2) = 1;
    par(0, 1, 1) = 0.8;
    const double beta[] = {0, 1.0, 2.0, 3.0}, alpha[] = {0, 0.0, 1e-9, 4.0};
    for (int p = 1; p <= Np; ++p)
        par(p, 1, 1) = beta[p], par(p, 2, 1) = alpha[p];
    decay_factors(1, Np, T.dt, par, pdecay);
    keep_mass(T);
    T.gdisp.a(1) -= T.gadv.a(1); // the stiffness K = 1
    theta_matrices(T, nodemat, par, pdecay);

    const double dt = T.dt;
    // rate 0: both weights beta dt / 2, no decay
    EXPECT_EQ(T.mwold(1, 1), beta[1] * dt / 2);
    EXPECT_EQ(T.mwnew(1, 1), beta[1] * dt / 2);
    EXPECT_EQ(T.mdecay(1, 1), 1.0);
    // rate 1e-9: the limit to full precision, x = alpha dt
    const double x = alpha[2] * dt;
    EXPECT_DOUBLE_EQ(T.mwold(1, 2), beta[2] * dt * (0.5 - x / 3));
    EXPECT_DOUBLE_EQ(T.mwnew(1, 2), beta[2] * dt * (0.5 - x / 6));
    // a finite rate: the closed forms
    const double a = alpha[3], d = beta[3] * std::exp(-a * dt);
    EXPECT_NEAR(T.mwold(1, 3), (beta[3] - (1 + a * dt) * d) / (a * a * dt), 1e-14);
    EXPECT_NEAR(T.mwnew(1, 3), ((a * dt - 1) * beta[3] + d) / (a * a * dt), 1e-14);
    EXPECT_NEAR(T.mdecay(1, 3), std::exp(-a * dt), 1e-15);
    // the weights are the integrals of the decaying kernel against the two
    // linear hat functions: they add up to the kernel's integral
    EXPECT_NEAR(T.mwold(1, 3) + T.mwnew(1, 3), beta[3] * (1 - std::exp(-a * dt)) / a, 1e-14);

    // the system and old-step matrices of the memory branch, K = 1, M = 2
    double SWo = 0, SWn = 0;
    for (int p = 1; p <= Np; ++p)
        SWo += T.mwold(1, p), SWn += T.mwnew(1, p);
    EXPECT_DOUBLE_EQ(T.gmass.a(1), 2 / dt + T.theta * (0.8 + SWn));
    EXPECT_DOUBLE_EQ(T.gadv.a(1), 2 / dt - (T.theta * SWo + T.thetac * 0.8));
    EXPECT_EQ(T.wfac(1), 0.8);
    EXPECT_EQ(T.cmem(1, 1, 0), 0.8 * T.C(1, 1));
    EXPECT_TRUE(std::isfinite(T.gmass.a(1)));
}

TEST(ThetaScheme, MatricesWithoutMemory)
{
    Transport T = one_node(0, 0);
    keep_mass(T);
    stiffness(T);
    IMatA nodemat("nodemat", {1, 2});
    RArr3 par;
    RMat pdecay;
    theta_matrices(T, nodemat, par, pdecay);
    EXPECT_EQ(T.gmass.a(1), 2 / 0.5 + 0.6 * 1.0);
    EXPECT_EQ(T.gadv.a(1), 2 / 0.5 - 0.4 * 1.0);
    EXPECT_EQ(T.gsrc.a(1), 2.0); // the assembled mass matrix is kept for the source
}

// The reaction removes Kappa M C1 C2 from species 1 and 2 and adds it to 3,
// with and without memory terms.
TEST(Reaction, ConsumesOneAndTwoProducesThree)
{
    for (int Np : {0, 1})
    {
        SCOPED_TRACE(Np ? "memory" : "no memory");
        Transport T = one_node(Np, 0.25, 3);
        keep_mass(T);
        stiffness(T);
        IMatA nodemat("nodemat", {1, 2});
        nodemat(1, 1) = 1, nodemat(1, 2) = 1;
        RArr3 par("par", {Dim(0, Np), 2, 1});
        RMat pdecay("pdecay", {Dim(0, Np), 1});
        par(0, 1, 1) = 1;
        if (Np)
            par(1, 1, 1) = 0.5, par(1, 2, 1) = 1;
        decay_factors(1, Np, T.dt, par, pdecay);
        theta_matrices(T, nodemat, par, pdecay);
        EXPECT_EQ(T.rnode(1), 0.5 * 1.0);
        reaction_term(T);
        // solve subtracts rhs: +m in rhs of species 1 means consumption
        const double m = Np ? 0.25 / 4 * 2 * (1 * 0.5) : 0.25 * 2 * 0.5;
        EXPECT_DOUBLE_EQ(T.rhs(1, 1), m);
        EXPECT_DOUBLE_EQ(T.rhs(1, 2), m);
        EXPECT_DOUBLE_EQ(T.rhs(1, 3), -m);
    }
}

// A concentration that is not a number never counts as converged, wherever
// it stands among the nodes.
TEST(Iteration, ChangeKeepsANaN)
{
    Transport T;
    T.allocate(3, 1, 0, 27, 24);
    T.C(1, 1) = 1, T.C(2, 1) = std::nan(""), T.C(3, 1) = 5;
    T.Citer(1, 1) = 0.5, T.Citer(2, 1) = 0, T.Citer(3, 1) = 5;
    EXPECT_TRUE(std::isnan(iteration_change(T)));
    T.C(2, 1) = 0.25;
    EXPECT_EQ(iteration_change(T), 0.5);
}
