// The 1D element matrices against their closed forms, and the assembly on
// the common pattern against an entry-by-entry add-or-insert.
#include "transport1d/transport1d.h"

#include "femkit/assembly.h"
#include "femkit/gauss.h"
#include "femkit/nodemat.h"

#include "support/oracle.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using M22 = double[2][2];

void expect_matrix(const fk::RMat& A, const M22& B, const char* what)
{
    SCOPED_TRACE(what);
    for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
            EXPECT_NEAR(A(a, b), B[a - 1][b - 1], 1e-14) << "(" << a << "," << b << ")";
}

// One element from x1 to x2 with the Gauss rule, V = D = 0.
void one_element(double x1, double x2, transport1d::Mesh& mesh, transport1d::Fields& fl)
{
    mesh.ie.resize("ie", {1, 3});
    mesh.ie(1, 1) = 1, mesh.ie(1, 2) = 2, mesh.ie(1, 3) = 1;
    mesh.x.resize("x", {2});
    mesh.x(1) = x1, mesh.x(2) = x2;
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fk::gauss_rule(mesh.xg, mesh.wg);
    fl.V.resize("V", {1});
    fl.D.resize("D", {1});
}

struct ElemCase
{
    const char* name;
    double x1, x2, Sx, V, D, aopt;
    M22 emass, eadv, edisp, eqd; // the closed forms
};

// Two-node elements whose matrices are known in closed form: the Galerkin
// element, the fully upwinded one in either flow direction, a scaled one.
TEST(Transport1dElement, MatricesMatchTheirClosedForms)
{
    const double t = 1.0 / 3, s = 1.0 / 6;
    const ElemCase cases[] = {
        // x = 0..2: J = 1, h = 2
        {"Galerkin, V = 0",
         0,
         2,
         1,
         0,
         1,
         0,
         {{2 * t, t}, {t, 2 * t}},
         {{0, 0}, {0, 0}},
         {{0.5, -0.5}, {-0.5, 0.5}},
         {{0.5, -0.5}, {0.5, -0.5}}},
        {"no flow, no upwinding whatever aopt",
         0,
         2,
         1,
         0,
         1,
         0.7,
         {{2 * t, t}, {t, 2 * t}},
         {{0, 0}, {0, 0}},
         {{0.5, -0.5}, {-0.5, 0.5}},
         {{0.5, -0.5}, {0.5, -0.5}}},
        // tau V = 1: W = (N1 - 1/2, N2 + 1/2), the downstream row carries the advection
        {"full upwinding, V = 1",
         0,
         2,
         1,
         1,
         1,
         1,
         {{s, -s}, {5 * s, 7 * s}},
         {{0, 0}, {1, -1}},
         {{0.5, -0.5}, {-0.5, 0.5}},
         {{0.5, -0.5}, {0.5, -0.5}}},
        {"full upwinding, V = -1",
         0,
         2,
         1,
         -1,
         1,
         1,
         {{7 * s, 5 * s}, {-s, s}},
         {{-1, 1}, {0, 0}},
         {{0.5, -0.5}, {-0.5, 0.5}},
         {{0.5, -0.5}, {0.5, -0.5}}},
        // h = 0.5, Sx = 2, D = 3: emass = Sx h/6 (2,1; 1,2), eadv = Sx V/2 (1,-1; 1,-1),
        // edisp = Sx D/h (1,-1; -1,1), eqd = D/h (1,-1; 1,-1): no Sx in the fluxes
        {"scaled Galerkin",
         3,
         3.5,
         2,
         0.4,
         3,
         0,
         {{2 * s, s}, {s, 2 * s}},
         {{0.4, -0.4}, {0.4, -0.4}},
         {{12, -12}, {-12, 12}},
         {{6, -6}, {6, -6}}},
    };
    th::RunDir dir("t1d-elem");
    fk::Out fout((dir.path() / "fout.txt").string());
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        transport1d::Mesh mesh;
        transport1d::Fields fl;
        one_element(k.x1, k.x2, mesh, fl);
        fl.V(1) = k.V, fl.D(1) = k.D;
        transport1d::Element el(2);
        transport1d::element_geometry(fout, 1, mesh, fl.V, k.aopt, el);
        transport1d::element_matrices(1, k.Sx, mesh, fl, el);
        transport1d::element_fluxes(1, mesh, fl, el);
        const double h = k.x2 - k.x1;
        expect_matrix(el.emass, k.emass, "emass");
        expect_matrix(el.eadv, k.eadv, "eadv");
        expect_matrix(el.edisp, k.edisp, "edisp");
        expect_matrix(el.eqd, k.eqd, "eqd");
        const M22 eqc = {{k.V, 0}, {0, k.V}};
        expect_matrix(el.eqc, eqc, "eqc");
        // properties for any element: the rows of eadv and edisp sum to 0,
        // the columns of emass to the trapezoid weights Sx h/2
        for (int a = 1; a <= 2; ++a)
        {
            EXPECT_NEAR(el.eadv(a, 1) + el.eadv(a, 2), 0, 1e-14);
            EXPECT_NEAR(el.edisp(a, 1) + el.edisp(a, 2), 0, 1e-14);
            EXPECT_NEAR(el.emass(1, a) + el.emass(2, a), k.Sx * h / 2, 1e-14);
        }
    }
}

// x(i2) <= x(i1): a message for each Gauss point, then the stop.
TEST(Transport1dElement, NonPositiveJacobianIsReportedAtEveryPoint)
{
    th::RunDir dir("t1d-jacobian");
    {
        fk::Out fout((dir.path() / "fout.txt").string());
        transport1d::Mesh mesh;
        transport1d::Fields fl;
        one_element(1, 0.5, mesh, fl);
        transport1d::Element el(2);
        EXPECT_THROW(transport1d::element_geometry(fout, 1, mesh, fl.V, 0, el), fk::Stop);
    }
    EXPECT_EQ(dir.read("fout.txt"), " *** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) =  1 1 1 -0.25\n"
                                    " *** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) =  1 2 1 -0.25\n"
                                    " *** ABORT: ierror =  2\n");
}

// ---------------------------------------------------------------- assembly

struct MeshCase
{
    const char* name;
    std::vector<std::array<int, 2>> elems;
    int Nn, Nd;
};

// The five matrices of the common-pattern assembly equal, position by
// position and bit by bit, those of add-or-insert: on a chain, and on a
// mesh where nodes meet in up to four elements, an element repeats and the
// pattern fills the capacity 3 Nn exactly.
TEST(Transport1dAssembly, CommonPatternEqualsAddOrInsert)
{
    const MeshCase cases[] = {
        {"chain", {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, 5, 2},
        {"shared and repeated elements", {{1, 2}, {2, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, 6, 4},
    };
    for (const auto& mc : cases)
    {
        SCOPED_TRACE(mc.name);
        fk::Sizes sz;
        sz.Ne = static_cast<int>(mc.elems.size());
        sz.Nn = mc.Nn, sz.Nb = 1, sz.Nm = 1, sz.Np = 0, sz.Nd = mc.Nd, sz.Ng = 2, sz.Ns = 1;
        sz.ldw = 8 * sz.Nn, sz.NnNd = 3 * sz.Nn;
        transport1d::Mesh mesh;
        transport1d::Fields fl;
        transport1d::Boundary bd(false);
        transport1d::Fluxes fx;
        transport1d::allocate(sz, mesh, fl, bd, fx);
        for (int e = 1; e <= sz.Ne; ++e)
        {
            mesh.ie(e, 1) = mc.elems[static_cast<std::size_t>(e - 1)][0];
            mesh.ie(e, 2) = mc.elems[static_cast<std::size_t>(e - 1)][1];
            mesh.ie(e, 3) = 1;
            fl.V(e) = (e % 3 == 0) ? 0.0 : 0.3 * e - 1; // zero, negative and positive velocities
            fl.D(e) = 0.01 * e * e;
        }
        for (int n = 1; n <= sz.Nn; ++n)
            mesh.x(n) = n + 0.1 * n * n;
        fk::gauss_rule(mesh.xg, mesh.wg);
        const double aopt = 0.6;
        th::RunDir dir("t1d-assembly");
        fk::Out fout((dir.path() / "fout.txt").string());
        fk::build_node_mats(fout, sz.Ne, sz.Nn, sz.Nd, 2, mesh.ie, mesh.nodemat);

        // the element loop of the program on the common pattern
        auto pattern = std::make_shared<fk::Pattern>();
        ASSERT_EQ(fk::csr_pattern(sz.Ne, sz.Nn, 2, mesh.ie, mesh.nodemat, sz.NnNd, *pattern), 0);
        fk::Assembled am(pattern);
        fx.allocate(pattern);
        fk::Csr* G[5] = {&am.gmass, &am.gadv, &am.gdisp, &fx.gqc, &fx.gqd};
        std::vector<th::AddOrInsert> ref(5, th::AddOrInsert(sz.Nn, sz.NnNd));
        transport1d::Element el(2);
        const fk::RMat* E[5] = {&el.emass, &el.eadv, &el.edisp, &el.eqc, &el.eqd};
        for (int e = 1; e <= sz.Ne; ++e)
        {
            transport1d::element_geometry(fout, e, mesh, fl.V, aopt, el);
            transport1d::element_matrices(e, 1.5, mesh, fl, el);
            transport1d::element_fluxes(e, mesh, fl, el);
            fk::assemble_element(
                e, 2, mesh.ie, mesh.nodemat,
                {{*G[0], el.emass}, {*G[1], el.eadv}, {*G[2], el.edisp}, {*G[3], el.eqc, true}, {*G[4], el.eqd, true}});
            for (int m = 0; m < 5; ++m)
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 2; ++c)
                    {
                        const int i = mesh.ie(e, r), j = mesh.ie(e, c);
                        ASSERT_TRUE(
                            ref[static_cast<std::size_t>(m)].add(i, j, (*E[m])(r, c), m < 3 ? 1 : mesh.nodemat(i, 1)));
                    }
        }
        const char* names[5] = {"gmass", "gadv", "gdisp", "gqc", "gqd"};
        for (int m = 0; m < 5; ++m)
            th::expect_same(*G[m], ref[static_cast<std::size_t>(m)], names[m]);
    }
}

} // namespace
