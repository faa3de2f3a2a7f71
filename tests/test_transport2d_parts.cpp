// transport2d parts: element matrices against closed forms, the assembly on
// the common pattern against entry-by-entry add-or-insert, and the edge terms.
#include "transport2d/transport2d.h"

#include "femkit/assembly.h"
#include "femkit/gauss.h"
#include "femkit/nodemat.h"
#include "femkit/quad.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace
{

using namespace transport2d;

// The bundles of a model of Ne elements and Nn nodes with the Gauss rule set.
struct PartsSetup
{
    fk::Sizes sz;
    Mesh mesh;
    Fields fl;
    Fluxes fx;
    Boundary bd;
    fk::State st;
    fk::Memory mem;
    fk::Out log{"/dev/null"};
    static fk::Sizes sizes(int Ne, int Nn, int Nb, int Ns)
    {
        fk::Sizes sz;
        sz.Ne = Ne, sz.Nn = Nn, sz.Nb = Nb, sz.Nm = 1, sz.Np = 0, sz.Nd = 8, sz.Ng = 2, sz.Ns = Ns;
        sz.ldw = 8 * Nn, sz.NnNd = 9 * Nn;
        return sz;
    }
    PartsSetup(int Ne, int Nn, int Nb = 1, int Ns = 1)
        : sz(sizes(Ne, Nn, Nb, Ns)), bd(sz, false), st(Nn, Ns), mem(Nn, Ns, 0)
    {
        allocate(sz, mesh, fl, fx);
        fk::gauss_rule(mesh.xg, mesh.wg);
    }
};

// One quadrilateral element with corners (x[k], y[k]), velocity and tensor.
struct OneElement
{
    PartsSetup s{1, 4};
    fk::QuadWork w{2};
    Element el{2};
    OneElement(const double x[4], const double y[4], double Vx, double Vy, const double D[4], double aopt,
               double Sx = 1)
    {
        for (int k = 1; k <= 4; ++k)
        {
            s.mesh.ie(1, k) = k;
            s.mesh.xy(k, 1) = x[k - 1];
            s.mesh.xy(k, 2) = y[k - 1];
        }
        s.mesh.ie(1, 5) = 1;
        s.fl.V(1, 1) = Vx, s.fl.V(1, 2) = Vy;
        s.fl.D(1, 1, 1) = D[0], s.fl.D(1, 2, 1) = D[1], s.fl.D(1, 1, 2) = D[2], s.fl.D(1, 2, 2) = D[3];
        EXPECT_EQ(fk::quad_geometry(1, s.mesh.ie, s.mesh.xy, s.mesh.xg, w).n, 0);
        supg_weights(1, s.mesh, s.fl.V, aopt, w, el);
        element_matrices(1, Sx, s.mesh, s.fl, w, el);
        element_fluxes(1, s.mesh, s.fl, el);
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
                EXPECT_NEAR(E.el.emass(r, c), Sx * a * b / 36 * M36[r - 1][c - 1], 1e-15);
        // d (b/a K_x + a/b K_y) / 6 with the 1D patterns of the bilinear element
        const double kx = 0.3 * b / a / 6, ky = 0.3 * a / b / 6;
        EXPECT_NEAR(E.el.edisp(1, 1), Sx * (2 * kx + 2 * ky), 1e-14);
        EXPECT_NEAR(E.el.edisp(1, 2), Sx * (-2 * kx + ky), 1e-14);
        EXPECT_NEAR(E.el.edisp(1, 3), Sx * (-kx - ky), 1e-14);
        EXPECT_NEAR(E.el.edisp(1, 4), Sx * (kx - 2 * ky), 1e-14);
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
    EXPECT_NE(E.el.wsupg(1, 1, 1), E.w.shp(1, 1, 1)); // the streamline term is on
    for (int r = 1; r <= 4; ++r)
    {
        double sa = 0, sd = 0;
        for (int c = 1; c <= 4; ++c)
            sa += E.el.eadv(r, c), sd += E.el.edisp(r, c);
        EXPECT_NEAR(sa, 0, 1e-14);
        EXPECT_NEAR(sd, 0, 1e-14);
    }
    for (int c = 1; c <= 4; ++c)
    {
        double col = 0, intN = 0;
        for (int r = 1; r <= 4; ++r)
            col += E.el.emass(r, c);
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
            qcx += E.el.eqcx(a, c) * Cc, qcy += E.el.eqcy(a, c) * Cc;
            qdx += E.el.eqdx(a, c) * Cc, qdy += E.el.eqdy(a, c) * Cc;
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
                const double eta = E.s.mesh.xg(g2);
                const double dNdx[4] = {-(1 - eta) / 4 * 2 / a, (1 - eta) / 4 * 2 / a, (1 + eta) / 4 * 2 / a,
                                        -(1 + eta) / 4 * 2 / a};
                for (int k = 1; k <= 4; ++k)
                {
                    EXPECT_TRUE(std::isfinite(E.el.wsupg(k, g1, g2)));
                    EXPECT_NEAR(E.el.wsupg(k, g1, g2), E.w.shp(k, g1, g2) + tau * Vx * dNdx[k - 1], 1e-15);
                }
            }
    }
}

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
    Mesh& mesh = s.mesh;
    Fields& fl = s.fl;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            const int n = perm[static_cast<std::size_t>(i + (nx + 1) * j)];
            mesh.xy(n, 1) = i * 0.3 + 0.05 * j * j; // a distorted grid
            mesh.xy(n, 2) = j * 0.25 + 0.02 * i;
        }
    for (int e = 1; e <= Ne; ++e)
    {
        const int q = order[static_cast<std::size_t>(e - 1)], i = q % nx, j = q / nx;
        const int c[4] = {i + (nx + 1) * j, i + 1 + (nx + 1) * j, i + 1 + (nx + 1) * (j + 1), i + (nx + 1) * (j + 1)};
        for (int k = 0; k < 4; ++k)
            mesh.ie(e, k + 1) = perm[static_cast<std::size_t>(c[(k + e) % 4])];
        mesh.ie(e, 5) = 1;
        fl.V(e, 1) = 0.5 + 0.1 * e, fl.V(e, 2) = -0.2;
        fl.D(e, 1, 1) = 0.1, fl.D(e, 2, 1) = 0.02, fl.D(e, 1, 2) = 0.01 * (e % 3), fl.D(e, 2, 2) = 0.05;
    }
    const double aopt = 0.7;
    fk::build_node_mats(s.log, Ne, Nn, s.sz.Nd, 4, mesh.ie, mesh.nodemat);

    // the element loop of the program on the common pattern
    auto pattern = std::make_shared<fk::Pattern>();
    ASSERT_EQ(fk::csr_pattern(Ne, Nn, 4, mesh.ie, mesh.nodemat, s.sz.NnNd, *pattern), 0);
    fk::Assembled am(pattern);
    s.fx.allocate(pattern);
    fk::Csr* G[7] = {&am.gmass, &am.gadv, &am.gdisp, &s.fx.gqcx, &s.fx.gqdx, &s.fx.gqcy, &s.fx.gqdy};
    std::vector<th::AddOrInsert> R(7, th::AddOrInsert(Nn, s.sz.NnNd));
    fk::QuadWork w(2);
    Element el(2);
    const fk::RMat* E[7] = {&el.emass, &el.eadv, &el.edisp, &el.eqcx, &el.eqdx, &el.eqcy, &el.eqdy};
    for (int e = 1; e <= Ne; ++e)
    {
        ASSERT_EQ(fk::quad_geometry(e, mesh.ie, mesh.xy, mesh.xg, w).n, 0);
        supg_weights(e, mesh, fl.V, aopt, w, el);
        element_matrices(e, 1.0, mesh, fl, w, el);
        element_fluxes(e, mesh, fl, el);
        fk::assemble_element(e, 4, mesh.ie, mesh.nodemat,
                             {{*G[0], el.emass},
                              {*G[1], el.eadv},
                              {*G[2], el.edisp},
                              {*G[3], el.eqcx, true},
                              {*G[4], el.eqdx, true},
                              {*G[5], el.eqcy, true},
                              {*G[6], el.eqdy, true}});
        // entry by entry: the three model matrices, then the four flux
        // operators divided by the element count of the row node
        for (int m = 0; m < 7; ++m)
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    const int i = mesh.ie(e, r), j = mesh.ie(e, c);
                    ASSERT_TRUE(R[m].add(i, j, (*E[m])(r, c), m < 3 ? 1 : mesh.nodemat(i, 1)));
                }
    }
    const char* names[7] = {"gmass", "gadv", "gdisp", "gqcx", "gqdx", "gqcy", "gqdy"};
    for (int m = 0; m < 7; ++m)
        th::expect_same(*G[m], R[m], names[m]);
    // a corner node of one element only: its row holds that element's four
    // nodes in reverse order of first appearance
    const int e1 = 1;
    for (int r = 1; r <= 4; ++r)
    {
        const int i = mesh.ie(e1, r);
        if (mesh.nodemat(i, 1) != 1)
            continue;
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(am.gmass.ja(am.gmass.ia(i) + q), mesh.ie(e1, 4 - q));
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
        Mesh& mesh = s.mesh;
        Boundary& bd = s.bd;
        const double x[4] = {0, 2, 2, 0}, y[4] = {0, 0, 1, 1};
        for (int n = 1; n <= 4; ++n)
        {
            mesh.ie(1, n) = n, mesh.xy(n, 1) = x[n - 1], mesh.xy(n, 2) = y[n - 1];
            s.fl.vnode(n, 1) = 0, s.fl.vnode(n, 2) = -k.u; // outward normal of the bottom edge is (0, -1)
            s.st.C(n, 1) = k.c;
        }
        bd.BCe(1, 3) = 1, bd.BCi(1) = 1, bd.BCtype(1) = k.type;
        bd.BCe(1, 1) = 1, bd.BCe(1, 2) = 2;
        bd.bnorm(1, 1) = 0, bd.bnorm(1, 2) = -1;
        bd.BCval(1, 1, 1) = k.g1, bd.BCval(1, 1, 2) = k.g2;
        fk::edge_geometry(1.0, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);
        boundary_rhs(bd, mesh, s.fl.vnode, s.mem, s.st);
        EXPECT_NEAR(s.st.rhs(1, 1), k.ra, 1e-15);
        EXPECT_NEAR(s.st.rhs(2, 1), k.rb, 1e-15);
        EXPECT_EQ(s.st.rhs(3, 1), 0.0);
        EXPECT_EQ(s.st.rhs(4, 1), 0.0);
    }
}
