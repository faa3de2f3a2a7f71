// The 1D element matrices against their closed forms, and the assembly on
// the common pattern against an entry-by-entry add-or-insert.
#include "run_helpers.h"
#include "transport1d/t1d.h"

#include "femkit/nodemat.h"

#include <gtest/gtest.h>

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
        fk::IMatA ie("ie", {1, 3});
        ie(1, 1) = 1, ie(1, 2) = 2, ie(1, 3) = 1;
        fk::RVec x("x", {2}), V("V", {1}), D("D", {1}), xg("xg", {2}), wg("wg", {2});
        x(1) = k.x1, x(2) = k.x2, V(1) = k.V, D(1) = k.D;
        fk::gauss_rule(xg, wg);
        t1d::Elem el(2);
        t1d::elem_geometry_1d(fout, 1, 2, V, ie, x, xg, k.aopt, el);
        t1d::elem_matrices_1d(1, 2, k.Sx, V, D, wg, el);
        t1d::elem_flux_1d(1, V, D, ie, x, el);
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
        fk::IMatA ie("ie", {1, 3});
        ie(1, 1) = 1, ie(1, 2) = 2, ie(1, 3) = 1;
        fk::RVec x("x", {2}), V("V", {1}), xg("xg", {2}), wg("wg", {2});
        x(1) = 1, x(2) = 0.5;
        fk::gauss_rule(xg, wg);
        t1d::Elem el(2);
        EXPECT_THROW(t1d::elem_geometry_1d(fout, 1, 2, V, ie, x, xg, 0, el), fk::Stop);
    }
    EXPECT_EQ(dir.read("fout.txt"), " *** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) =  1 1 1 -0.25\n"
                                    " *** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) =  1 2 1 -0.25\n"
                                    " *** ABORT: ierror =  2\n");
}

// ---------------------------------------------------------------- assembly

// A global matrix built as the assembly of the model describes it: each
// value a/b finds its entry (i, j) in row i, or is inserted at the front of
// row i, the tail of the arrays moving up by one place.
struct RefCsr
{
    std::vector<double> a;
    std::vector<int> ja, ia;
    int last = 0, cap;
    RefCsr(int n, int c)
        : a(static_cast<std::size_t>(c) + 1), ja(static_cast<std::size_t>(c) + 1),
          ia(static_cast<std::size_t>(n) + 2, 1), cap(c)
    {
    }
    bool add(int i, int j, double v, double b)
    {
        const auto u = [](int k) { return static_cast<std::size_t>(k); };
        for (int k = ia[u(i)]; k <= ia[u(i + 1)] - 1; ++k)
            if (ja[u(k)] == j)
            {
                a[u(k)] += v / b;
                return true;
            }
        if (last >= cap)
            return false;
        for (int k = last; k >= ia[u(i)]; --k)
        {
            a[u(k + 1)] = a[u(k)];
            ja[u(k + 1)] = ja[u(k)];
        }
        a[u(ia[u(i)])] = v / b;
        ja[u(ia[u(i)])] = j;
        for (std::size_t r = u(i + 1); r < ia.size(); ++r)
            ia[r] += 1;
        ++last;
        return true;
    }
};

void expect_same(const fk::Csr& A, const RefCsr& R, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(A.last, R.last);
    for (int i = 1; i <= A.n() + 1; ++i)
        ASSERT_EQ(A.ia(i), R.ia[static_cast<std::size_t>(i)]) << "row start " << i;
    for (int k = 1; k <= A.last; ++k)
    {
        const double r = R.a[static_cast<std::size_t>(k)];
        EXPECT_EQ(A.ja(k), R.ja[static_cast<std::size_t>(k)]) << "column at " << k;
        EXPECT_EQ(A.a(k), r) << "value at " << k;
        EXPECT_EQ(std::signbit(A.a(k)), std::signbit(r)) << "sign at " << k;
    }
}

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
        t1d::Sizes N;
        N.Ne = static_cast<int>(mc.elems.size());
        N.Nn = mc.Nn, N.Nb = 1, N.Nm = 1, N.Np = 0, N.Nd = mc.Nd, N.Ng = 2, N.Ns = 1;
        N.ldw = 8 * N.Nn, N.NnNd = 3 * N.Nn;
        t1d::Model M;
        M.allocate(N);
        fk::Transport T;
        T.allocate(N.Nn, N.Ns, N.Np, N.NnNd, N.ldw);
        for (int e = 1; e <= N.Ne; ++e)
        {
            M.ie(e, 1) = mc.elems[static_cast<std::size_t>(e - 1)][0];
            M.ie(e, 2) = mc.elems[static_cast<std::size_t>(e - 1)][1];
            M.ie(e, 3) = 1;
            M.V(e) = (e % 3 == 0) ? 0.0 : 0.3 * e - 1; // zero, negative and positive velocities
            M.D(e) = 0.01 * e * e;
        }
        for (int n = 1; n <= N.Nn; ++n)
            M.x(n) = n + 0.1 * n * n;
        fk::gauss_rule(M.xg, M.wg);
        M.aopt = 0.6;
        th::RunDir dir("t1d-assembly");
        fk::Out fout((dir.path() / "fout.txt").string());
        fk::build_node_mats(fout, N.Ne, N.Nn, N.Nd, 2, M.ie, M.nodemat);

        ASSERT_EQ(t1d::assemble_pattern_1d(N, T, M), 0);
        std::vector<RefCsr> ref(5, RefCsr(N.Nn, N.NnNd));
        t1d::Elem el(2);
        for (int e = 1; e <= N.Ne; ++e)
        {
            t1d::elem_geometry_1d(fout, e, 2, M.V, M.ie, M.x, M.xg, M.aopt, el);
            t1d::elem_matrices_1d(e, 2, 1.5, M.V, M.D, M.wg, el);
            t1d::elem_flux_1d(e, M.V, M.D, M.ie, M.x, el);
            t1d::elem_assemble_1d(e, el, T, M);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c)
                {
                    const int i = M.ie(e, r), j = M.ie(e, c);
                    ASSERT_TRUE(ref[0].add(i, j, el.emass(r, c), 1));
                    ASSERT_TRUE(ref[1].add(i, j, el.eadv(r, c), 1));
                    ASSERT_TRUE(ref[2].add(i, j, el.edisp(r, c), 1));
                }
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c)
                {
                    const int i = M.ie(e, r), j = M.ie(e, c);
                    ASSERT_TRUE(ref[3].add(i, j, el.eqc(r, c), M.nodemat(i, 1)));
                    ASSERT_TRUE(ref[4].add(i, j, el.eqd(r, c), M.nodemat(i, 1)));
                }
        }
        expect_same(T.gmass, ref[0], "gmass");
        expect_same(T.gadv, ref[1], "gadv");
        expect_same(T.gdisp, ref[2], "gdisp");
        expect_same(M.gqc, ref[3], "gqc");
        expect_same(M.gqd, ref[4], "gqd");
    }
}

} // namespace
