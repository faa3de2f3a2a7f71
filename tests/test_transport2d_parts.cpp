// transport2d parts: element matrices against closed forms, the assembly on
// the common pattern against entry-by-entry add-or-insert, and the edge terms.
#include "transport2d/t2d.h"

#include "femkit/nodemat.h"
#include "femkit/quad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>

namespace
{

// A model of Ne elements and Nn nodes with the Gauss rule set.
struct PartsSetup
{
    t2d::Sizes sz;
    t2d::Model M;
    fk::Transport T;
    fk::RunParams P;
    PartsSetup(int Ne, int Nn, int Nb = 1, int Ns = 1)
    {
        sz.Ne = Ne, sz.Nn = Nn, sz.Nb = Nb, sz.Nm = 1, sz.Np = 0, sz.Nd = 8, sz.Ng = 2, sz.Ns = Ns;
        sz.ldw = 8 * Nn, sz.NnNd = 9 * Nn;
        M.allocate(sz);
        T.allocate(Nn, Ns, 0, sz.NnNd, sz.ldw);
        fk::gauss_rule(M.xg, M.wg);
        P.Sx = 1;
    }
};

// One quadrilateral element with corners (x[k], y[k]), velocity and tensor.
struct OneElement
{
    PartsSetup s{1, 4};
    fk::QuadWork w{2};
    t2d::ElementMats em{};
    OneElement(const double x[4], const double y[4], double Vx, double Vy, const double D[4], double aopt,
               double Sx = 1)
    {
        for (int k = 1; k <= 4; ++k)
        {
            s.M.ie(1, k) = k;
            s.M.xy(k, 1) = x[k - 1];
            s.M.xy(k, 2) = y[k - 1];
        }
        s.M.ie(1, 5) = 1;
        s.M.V(1, 1) = Vx, s.M.V(1, 2) = Vy;
        s.M.D(1, 1, 1) = D[0], s.M.D(1, 2, 1) = D[1], s.M.D(1, 1, 2) = D[2], s.M.D(1, 2, 2) = D[3];
        fk::Out log((std::filesystem::temp_directory_path() / "t2d-parts-log.txt").string());
        fk::quad_geometry(log, 1, s.M.ie, s.M.xy, s.M.xg, w);
        t2d::supg_weights(1, s.M.ie, s.M.xy, s.M.V, aopt, w);
        t2d::element_matrices(1, Sx, s.M.V, s.M.D, s.M.wg, w, em);
        t2d::element_fluxes(1, s.M.ie, s.M.xy, s.M.V, s.M.D, em);
    }
};

} // namespace

// The consistent bilinear mass matrix of an a x b rectangle (Galerkin
// weights), doubled by Sx = 2, and the stiffness of an isotropic tensor.
TEST(Transport2dParts, RectangleMassAndStiffness)
{
    const double a = 2, b = 0.5;
    const double x[4] = {0, a, a, 0}, y[4] = {0, 0, b, b}, D[4] = {0.3, 0, 0, 0.3};
    const double M36[4][4] = {{4, 2, 1, 2}, {2, 4, 2, 1}, {1, 2, 4, 2}, {2, 1, 2, 4}};
    for (double Sx : {1.0, 2.0})
    {
        SCOPED_TRACE(Sx);
        OneElement E(x, y, 1.0, 0.0, D, 0.0, Sx);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                EXPECT_NEAR(E.em.emass[r][c], Sx * a * b / 36 * M36[r - 1][c - 1], 1e-15);
        // d (b/a K_x + a/b K_y) / 6 with the 1D patterns of the bilinear element
        const double kx = 0.3 * b / a / 6, ky = 0.3 * a / b / 6;
        EXPECT_NEAR(E.em.edisp[1][1], Sx * (2 * kx + 2 * ky), 1e-14);
        EXPECT_NEAR(E.em.edisp[1][2], Sx * (-2 * kx + ky), 1e-14);
        EXPECT_NEAR(E.em.edisp[1][3], Sx * (-kx - ky), 1e-14);
        EXPECT_NEAR(E.em.edisp[1][4], Sx * (kx - 2 * ky), 1e-14);
    }
}

// On a skewed quadrilateral with SUPG weights and a full tensor: the rows of
// eadv and edisp sum to zero (a uniform field is neither advected nor
// dispersed), the columns of emass sum to the integral of N_c (the SUPG
// part integrates to zero), and the corner flux operators reproduce V C and
// -D grad C of any linear field.
TEST(Transport2dParts, SkewedElementProperties)
{
    const double x[4] = {0.1, 1.3, 1.1, -0.2}, y[4] = {0.0, 0.2, 1.0, 0.8};
    const double D[4] = {0.3, 0.1, 0.05, 0.2}; // D11, D21, D12, D22
    OneElement E(x, y, 0.7, -0.4, D, 0.8);
    const double* W = &E.w.wsupg(1, 1, 1);
    EXPECT_NE(W[0], E.w.shp(1, 1, 1)); // the streamline term is on
    for (int r = 1; r <= 4; ++r)
    {
        double sa = 0, sd = 0;
        for (int c = 1; c <= 4; ++c)
            sa += E.em.eadv[r][c], sd += E.em.edisp[r][c];
        EXPECT_NEAR(sa, 0, 1e-14);
        EXPECT_NEAR(sd, 0, 1e-14);
    }
    for (int c = 1; c <= 4; ++c)
    {
        double col = 0, intN = 0;
        for (int r = 1; r <= 4; ++r)
            col += E.em.emass[r][c];
        for (int g1 = 1; g1 <= 2; ++g1)
            for (int g2 = 1; g2 <= 2; ++g2)
                intN += E.w.shp(c, g1, g2) * E.w.Jac(g1, g2);
        EXPECT_NEAR(col, intN, 1e-14);
    }
    const double ax = 0.5, by = -0.25; // C = 1 + ax x + by y
    for (int a = 1; a <= 4; ++a)
    {
        double qcx = 0, qcy = 0, qdx = 0, qdy = 0;
        for (int c = 1; c <= 4; ++c)
        {
            const double Cc = 1 + ax * x[c - 1] + by * y[c - 1];
            qcx += E.em.eqcx[a][c] * Cc, qcy += E.em.eqcy[a][c] * Cc;
            qdx += E.em.eqdx[a][c] * Cc, qdy += E.em.eqdy[a][c] * Cc;
        }
        const double Ca = 1 + ax * x[a - 1] + by * y[a - 1];
        EXPECT_NEAR(qcx, 0.7 * Ca, 1e-14);
        EXPECT_NEAR(qcy, -0.4 * Ca, 1e-14);
        EXPECT_NEAR(qdx, -(0.3 * ax + 0.05 * by), 1e-14);
        EXPECT_NEAR(qdy, -(0.1 * ax + 0.2 * by), 1e-14);
    }
}

// SUPG on a rectangle with velocity along x: tau = aopt sqrt(a^2+b^2)/(2|Vx|)
// and wsupg = N + tau Vx dN/dx; with zero velocity the weights are N.
TEST(Transport2dParts, SupgWeights)
{
    const double a = 2, b = 1, x[4] = {0, a, a, 0}, y[4] = {0, 0, b, b}, D[4] = {0.1, 0, 0, 0.1};
    for (double Vx : {-1.5, 0.0})
    {
        SCOPED_TRACE(Vx);
        OneElement E(x, y, Vx, 0.0, D, 0.6);
        const double tau = Vx == 0 ? 0.0 : 0.6 * std::sqrt(a * a + b * b) / (2 * std::fabs(Vx));
        for (int g1 = 1; g1 <= 2; ++g1)
            for (int g2 = 1; g2 <= 2; ++g2)
            {
                const double eta = E.s.M.xg(g2);
                const double dNdx[4] = {-(1 - eta) / 4 * 2 / a, (1 - eta) / 4 * 2 / a, (1 + eta) / 4 * 2 / a,
                                        -(1 + eta) / 4 * 2 / a};
                for (int k = 1; k <= 4; ++k)
                {
                    EXPECT_TRUE(std::isfinite(E.w.wsupg(k, g1, g2)));
                    EXPECT_NEAR(E.w.wsupg(k, g1, g2), E.w.shp(k, g1, g2) + tau * Vx * dNdx[k - 1], 1e-15);
                }
            }
    }
}

namespace
{

// Entry-by-entry add-or-insert: a new entry goes to the front of its row.
struct RefCsr
{
    std::vector<double> a{0};
    std::vector<int> ja{0}, ia;
    explicit RefCsr(int Nn) : ia(static_cast<std::size_t>(Nn) + 2, 1) {}
    void add(int i, int j, double v)
    {
        for (int k = ia[static_cast<std::size_t>(i)]; k < ia[static_cast<std::size_t>(i) + 1]; ++k)
            if (ja[static_cast<std::size_t>(k)] == j)
            {
                a[static_cast<std::size_t>(k)] += v;
                return;
            }
        const int p = ia[static_cast<std::size_t>(i)];
        a.insert(a.begin() + p, v);
        ja.insert(ja.begin() + p, j);
        for (std::size_t r = static_cast<std::size_t>(i) + 1; r < ia.size(); ++r)
            ++ia[r];
    }
};

void expect_same(const RefCsr& R, const fk::Csr& A, int Nn, const char* name)
{
    SCOPED_TRACE(name);
    for (int i = 1; i <= Nn + 1; ++i)
        ASSERT_EQ(A.ia(i), R.ia[static_cast<std::size_t>(i)]) << "row start " << i;
    ASSERT_EQ(A.last, A.ia(Nn + 1) - 1);
    for (int k = 1; k <= A.last; ++k)
    {
        ASSERT_EQ(A.ja(k), R.ja[static_cast<std::size_t>(k)]) << "position " << k;
        // the same sums in the same order: equal bit for bit, signed zeros too
        ASSERT_EQ(std::signbit(A.a(k)), std::signbit(R.a[static_cast<std::size_t>(k)])) << "position " << k;
        ASSERT_EQ(A.a(k), R.a[static_cast<std::size_t>(k)]) << "position " << k;
    }
}

} // namespace

// The seven matrices built on the common pattern equal entry-by-entry
// add-or-insert exactly: the same row starts, the same column order (reverse
// order of first appearance), the same values, on a grid with shuffled node
// numbers, shuffled elements and rotated corner lists.
TEST(Transport2dParts, AssemblyEqualsAddOrInsert)
{
    const int nx = 5, ny = 4, Nn = (nx + 1) * (ny + 1), Ne = nx * ny;
    std::mt19937 rng(7);
    std::vector<int> perm(static_cast<std::size_t>(Nn)), order(static_cast<std::size_t>(Ne));
    std::iota(perm.begin(), perm.end(), 1);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::shuffle(order.begin(), order.end(), rng);
    PartsSetup s(Ne, Nn);
    auto& M = s.M;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            const int n = perm[static_cast<std::size_t>(i + (nx + 1) * j)];
            M.xy(n, 1) = i * 0.3 + 0.05 * j * j; // a distorted grid
            M.xy(n, 2) = j * 0.25 + 0.02 * i;
        }
    for (int e = 1; e <= Ne; ++e)
    {
        const int q = order[static_cast<std::size_t>(e - 1)], i = q % nx, j = q / nx;
        const int c[4] = {i + (nx + 1) * j, i + 1 + (nx + 1) * j, i + 1 + (nx + 1) * (j + 1), i + (nx + 1) * (j + 1)};
        for (int k = 0; k < 4; ++k)
            M.ie(e, k + 1) = perm[static_cast<std::size_t>(c[(k + e) % 4])];
        M.ie(e, 5) = 1;
        M.V(e, 1) = 0.5 + 0.1 * e, M.V(e, 2) = -0.2;
        M.D(e, 1, 1) = 0.1, M.D(e, 2, 1) = 0.02, M.D(e, 1, 2) = 0.01 * (e % 3), M.D(e, 2, 2) = 0.05;
    }
    M.aopt = 0.7;
    fk::Out log((std::filesystem::temp_directory_path() / "t2d-parts-log.txt").string());
    fk::build_node_mats(log, Ne, Nn, s.sz.Nd, 4, M.ie, M.nodemat);
    t2d::assemble_system(log, s.sz, s.P, M, s.T);

    std::vector<RefCsr> R(7, RefCsr(Nn));
    fk::QuadWork w(2);
    t2d::ElementMats em{};
    for (int e = 1; e <= Ne; ++e)
    {
        fk::quad_geometry(log, e, M.ie, M.xy, M.xg, w);
        t2d::supg_weights(e, M.ie, M.xy, M.V, M.aopt, w);
        t2d::element_matrices(e, s.P.Sx, M.V, M.D, M.wg, w, em);
        t2d::element_fluxes(e, M.ie, M.xy, M.V, M.D, em);
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                const int i = M.ie(e, r), j = M.ie(e, c);
                R[0].add(i, j, em.emass[r][c] / 1);
                R[1].add(i, j, em.eadv[r][c] / 1);
                R[2].add(i, j, em.edisp[r][c] / 1);
            }
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                const int i = M.ie(e, r), j = M.ie(e, c);
                const double b = M.nodemat(i, 1);
                R[3].add(i, j, em.eqcx[r][c] / b);
                R[4].add(i, j, em.eqdx[r][c] / b);
                R[5].add(i, j, em.eqcy[r][c] / b);
                R[6].add(i, j, em.eqdy[r][c] / b);
            }
    }
    expect_same(R[0], s.T.gmass, Nn, "gmass");
    expect_same(R[1], s.T.gadv, Nn, "gadv");
    expect_same(R[2], s.T.gdisp, Nn, "gdisp");
    expect_same(R[3], M.gqcx, Nn, "gqcx");
    expect_same(R[4], M.gqdx, Nn, "gqdx");
    expect_same(R[5], M.gqcy, Nn, "gqcy");
    expect_same(R[6], M.gqdy, Nn, "gqdy");
    // a corner node of one element only: its row holds that element's four
    // nodes in reverse order of first appearance
    const int e1 = 1;
    for (int r = 1; r <= 4; ++r)
    {
        const int i = M.ie(e1, r);
        if (M.nodemat(i, 1) != 1)
            continue;
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(s.T.gmass.ja(s.T.gmass.ia(i) + q), M.ie(e1, 4 - q));
    }
}

// Edge terms on the bottom edge (length 2, Sx = 1, so hlen = 1) of one
// element: N with g1 = g2 = q adds q at both nodes, with g1 = 1, g2 = 0 it
// adds 2/3 and 1/3; R with g = 0, uniform c and normal velocity u removes
// u c at both nodes; R with g = 0 and no normal flow adds nothing; D adds
// nothing.
TEST(Transport2dParts, EdgeTerms)
{
    struct Case
    {
        char type;
        double g1, g2, u, c;
        double ra, rb;
    } cases[] = {{'N', 0.4, 0.4, 0, 0, 0.4, 0.4},     {'N', 1, 0, 0, 0, 2.0 / 3, 1.0 / 3},
                 {'R', 0, 0, 0.8, 0.5, -0.4, -0.4},   {'R', 0, 0, 0, 0.5, 0, 0},
                 {'R', 1, 0, 0, 0, 2.0 / 3, 1.0 / 3}, {'D', 1, 1, 0.8, 0.5, 0, 0}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.type << " g = " << k.g1 << ", " << k.g2 << " u = " << k.u);
        PartsSetup s(1, 4);
        auto& M = s.M;
        const double x[4] = {0, 2, 2, 0}, y[4] = {0, 0, 1, 1};
        for (int n = 1; n <= 4; ++n)
        {
            M.ie(1, n) = n, M.xy(n, 1) = x[n - 1], M.xy(n, 2) = y[n - 1];
            M.vnode(n, 1) = 0, M.vnode(n, 2) = -k.u; // outward normal of the bottom edge is (0, -1)
            s.T.C(n, 1) = k.c;
        }
        M.BCe(1, 3) = 1, M.BCi(1) = 1, M.BCtype(1) = k.type;
        M.BCe(1, 1) = 1, M.BCe(1, 2) = 2;
        M.bnorm(1, 1) = 0, M.bnorm(1, 2) = -1;
        M.BCval(1, 1, 1) = k.g1, M.BCval(1, 1, 2) = k.g2;
        fk::edge_geometry(1, 2, 1.0, M.BCe, M.BCi, M.ie, M.xy, M.xg, M.hlen, M.shpB);
        t2d::boundary_rhs(s.sz, M, s.T);
        EXPECT_NEAR(s.T.rhs(1, 1), k.ra, 1e-15);
        EXPECT_NEAR(s.T.rhs(2, 1), k.rb, 1e-15);
        EXPECT_EQ(s.T.rhs(3, 1), 0.0);
        EXPECT_EQ(s.T.rhs(4, 1), 0.0);
    }
}
