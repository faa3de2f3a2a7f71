// CSR primitives, the permutation of vectors, and the assembly pattern
// against entry-by-entry add-or-insert.
#include "femkit/assembly.h"
#include "femkit/csr.h"
#include "femkit/nodemat.h"
#include "femkit/partition.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace fk;

namespace
{

// A small CSR matrix built from rows of (column, value) in stored order.
struct Small
{
    std::vector<double> a;
    std::vector<int> ja, ia;
    explicit Small(const std::vector<std::vector<std::pair<int, double>>>& rows)
    {
        ia.push_back(1);
        for (const auto& r : rows)
        {
            for (auto [j, v] : r)
            {
                ja.push_back(j);
                a.push_back(v);
            }
            ia.push_back(static_cast<int>(ja.size()) + 1);
        }
    }
    int n() const { return static_cast<int>(ia.size()) - 1; }
    CVec A() const { return CVec(a.data(), {1}, {static_cast<int>(a.size())}); }
    CIVec J() const { return CIVec(ja.data(), {1}, {static_cast<int>(ja.size())}); }
    CIVec I() const { return CIVec(ia.data(), {1}, {static_cast<int>(ia.size())}); }
};

Vec vec(std::vector<double>& v) { return Vec(v.data(), {1}, {static_cast<int>(v.size())}); }
IVec ivec(std::vector<int>& v) { return IVec(v.data(), {1}, {static_cast<int>(v.size())}); }

// 3x3 with an empty middle row, columns unsorted.
Small sample() { return Small({{{3, 2.0}, {1, 1.0}}, {}, {{2, 5.0}, {3, -1.0}, {1, 4.0}}}); }

} // namespace

TEST(Csr, MatvecEmptyRowGivesZero)
{
    Small m = sample();
    std::vector<double> x{1, 2, 3}, y(3, 99);
    csr_matvec(3, CVec(x.data(), {1}, {3}), vec(y), m.A(), m.J(), m.I());
    EXPECT_EQ(y, (std::vector<double>{2 * 3 + 1, 0, 10 - 3 + 4}));
}

// A grid pattern as the programs assemble it (runs in its rows), with some
// node numbers swapped (rows and columns out of any run), a run of rows
// too wide for the unrolled loops: the product through the runs is the
// product through the columns, bit for bit (negative zeros, a NaN and an
// infinity in x), over all rows and over the first rows only.
TEST(Csr, MatvecThroughRunsIsMatvecThroughColumns)
{
    const int nx = 15, ny = 12, Nn = (nx + 1) * (ny + 1), Ne = nx * ny;
    std::vector<int> num(Nn);
    std::iota(num.begin(), num.end(), 1);
    std::swap(num[40], num[97]);
    std::swap(num[130], num[131]);
    IMatA ie("ie", {Ne, 5});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            const int e = i + nx * j + 1;
            auto nd = [&](int ii, int jj) { return num[static_cast<std::size_t>(ii + (nx + 1) * jj)]; };
            ie(e, 1) = nd(i, j), ie(e, 2) = nd(i + 1, j), ie(e, 3) = nd(i + 1, j + 1), ie(e, 4) = nd(i, j + 1);
            ie(e, 5) = 1;
        }
    IMatA nodemat("nodemat", {Nn, 5});
    Out log("/dev/null");
    build_node_mats(log, Ne, Nn, 4, 4, ie, nodemat);
    auto grid = std::make_shared<Pattern>();
    ASSERT_EQ(csr_pattern(Ne, Nn, 4, ie, nodemat, 9 * Nn, *grid), 0);
    // rows of 30 entries at the same offsets
    const int nw = 70, L = 30;
    auto wide = std::make_shared<Pattern>("wide rows", nw, nw * L);
    for (int i = 1; i <= nw; ++i)
    {
        const bool w30 = i > 5 && i <= 40;
        wide->ia(i + 1) = wide->ia(i) + (w30 ? L : 1);
        for (int w = 0; w < wide->ia(i + 1) - wide->ia(i); ++w)
            wide->ja(wide->ia(i) + w) = w30 ? i - 5 + w : i;
    }
    wide->last = wide->ia(nw + 1) - 1;
    index_runs(*wide);
    for (const auto& P : {std::shared_ptr<const Pattern>(grid), std::shared_ptr<const Pattern>(wide)})
    {
        const int n = P->n();
        ASSERT_FALSE(P->runs.runs.empty());
        int in_runs = 0;
        for (const RowRuns::Run& r : P->runs.runs)
            in_runs += r.rows;
        EXPECT_LT(in_runs, n); // some rows go through their columns
        Csr A("A", P);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> U(-1, 1);
        for (int k = 1; k <= A.nnz(); ++k)
            A.a(k) = U(rng) > 0.9 ? -0.0 : U(rng);
        std::vector<double> x(static_cast<std::size_t>(n));
        for (auto& v : x)
            v = U(rng) > 0.95 ? -0.0 : U(rng);
        x[7] = std::numeric_limits<double>::quiet_NaN();
        x[static_cast<std::size_t>(n) - 3] = std::numeric_limits<double>::infinity();
        for (int rows : {n, n - 17, 1})
        {
            std::vector<double> runs(static_cast<std::size_t>(n), 7.0), cols = runs;
            const CVec xv(x.data(), {1}, {n});
            csr_matvec(rows, xv, vec(runs), A);
            csr_matvec(rows, xv, vec(cols), A.a, P->ja, P->ia);
            EXPECT_EQ(0, std::memcmp(runs.data(), cols.data(), sizeof(double) * runs.size())) << rows << " rows";
        }
    }
}

TEST(Csr, FindFirstMatchOrZero)
{
    Small m({{{2, 1.0}, {1, 2.0}, {2, 3.0}}, {}});
    EXPECT_EQ(csr_find(m.I(), m.J(), 1, 2), 1);
    EXPECT_EQ(csr_find(m.I(), m.J(), 1, 1), 2);
    EXPECT_EQ(csr_find(m.I(), m.J(), 1, 3), 0);
    EXPECT_EQ(csr_find(m.I(), m.J(), 2, 1), 0);
}

TEST(Csr, ExtractBlockKeepsStoredOrderAndEmptyRows)
{
    Small m = sample();
    std::vector<double> ao(9, -7);
    std::vector<int> jao(9, 0), iao(4, 0);
    int nr, nc;
    th::csr_extract(1, 2, 3, 1, 2, m.A(), m.J(), m.I(), nr, nc, vec(ao), ivec(jao), ivec(iao));
    EXPECT_EQ(nr, 2);
    EXPECT_EQ(nc, 2);
    EXPECT_EQ(std::vector<int>(iao.begin(), iao.begin() + 3), (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(std::vector<int>(jao.begin(), jao.begin() + 2), (std::vector<int>{2, 1}));
    EXPECT_EQ(std::vector<double>(ao.begin(), ao.begin() + 2), (std::vector<double>{5, 4}));

    // pattern only: values untouched
    std::vector<double> untouched(9, -7);
    th::csr_extract(0, 1, 3, 1, 3, m.A(), m.J(), m.I(), nr, nc, vec(untouched), ivec(jao), ivec(iao));
    EXPECT_EQ(untouched, std::vector<double>(9, -7));
    EXPECT_EQ(iao[3], 6);

    // an empty range writes only nr, nc
    std::vector<int> iao2(4, 42);
    th::csr_extract(1, 3, 2, 1, 3, m.A(), m.J(), m.I(), nr, nc, vec(ao), ivec(jao), ivec(iao2));
    EXPECT_LE(nr, 0);
    EXPECT_EQ(iao2, std::vector<int>(4, 42));
}

TEST(Csr, PermuteRowsAndColumns)
{
    Small m = sample();
    std::vector<int> perm{3, 1, 2};
    std::vector<double> ao(5);
    std::vector<int> jao(5), iao(4);
    th::csr_permute_rows(3, m.A(), m.J(), m.I(), vec(ao), ivec(jao), ivec(iao), CIVec(perm.data(), {1}, {3}), 1);
    // old row 2 (empty) is new row 1, old row 3 new row 2, old row 1 new row 3
    EXPECT_EQ(iao, (std::vector<int>{1, 1, 4, 6}));
    EXPECT_EQ(jao, (std::vector<int>{2, 3, 1, 3, 1}));
    EXPECT_EQ(ao, (std::vector<double>{5, -1, 4, 2, 1}));

    // symmetric permutation: entry (i,j) -> (perm(i), perm(j)), rows unsorted
    th::csr_permute(3, m.A(), m.J(), m.I(), vec(ao), ivec(jao), ivec(iao), CIVec(perm.data(), {1}, {3}),
                    CIVec(perm.data(), {1}, {3}), 1);
    EXPECT_EQ(jao, (std::vector<int>{1, 2, 3, 2, 3}));
    for (int i = 1; i <= 3; ++i)
        for (int k = iao[i - 1]; k < iao[i]; ++k)
        {
            // the value at (perm(i0), perm(j0)) is A(i0, j0)
            const int i0 = static_cast<int>(std::find(perm.begin(), perm.end(), i) - perm.begin()) + 1;
            const int j0 = static_cast<int>(std::find(perm.begin(), perm.end(), jao[k - 1]) - perm.begin()) + 1;
            const int k0 = csr_find(m.I(), m.J(), i0, j0);
            ASSERT_GT(k0, 0);
            EXPECT_EQ(ao[k - 1], m.a[k0 - 1]);
        }
}

TEST(VecPermute, CasesThatMatter)
{
    struct Case
    {
        const char* name;
        std::vector<int> perm;
    };
    std::vector<int> cycle(9), rnd(50);
    for (int j = 0; j < 9; ++j)
        cycle[j] = (j + 1) % 9 + 1;
    std::iota(rnd.begin(), rnd.end(), 1);
    std::shuffle(rnd.begin(), rnd.end(), std::mt19937(7));
    const std::vector<Case> cases = {{"n = 1", {1}},
                                     {"identity", {1, 2, 3, 4, 5}},
                                     {"one long cycle", cycle},
                                     {"swaps", {2, 1, 4, 3, 5}},
                                     {"random", rnd}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.perm.size());
        std::vector<int> perm = c.perm;
        std::vector<double> x(n), x0;
        for (int j = 0; j < n; ++j)
            x[j] = 10.0 + j;
        x0 = x;
        th::vec_permute(n, vec(x), ivec(perm));
        EXPECT_EQ(perm, c.perm);
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(x[c.perm[j] - 1], x0[j]);
        // and back with the inverse
        std::vector<int> inv(n);
        for (int j = 0; j < n; ++j)
            inv[c.perm[j] - 1] = j + 1;
        const std::vector<int> inv0 = inv;
        th::vec_permute(n, vec(x), ivec(inv));
        EXPECT_EQ(x, x0);
        EXPECT_EQ(inv, inv0);
    }
}

// The linear-time pattern plus position-wise sums equal add-or-insert: the
// same row starts, the same column order, the same values to the bit
// (negative zeros included), and the capacity abort at the same element.
TEST(Assembly, PatternEqualsAddOrInsert)
{
    struct Case
    {
        const char* name;
        int nx, ny, cap_per_node; // cap = cap_per_node * Nn, 0: 9 Nn
        bool shuffle_nodes;
    };
    const std::vector<Case> cases = {
        {"grid", 5, 4, 0, false}, {"shuffled numbering", 6, 3, 0, true}, {"capacity exceeded", 4, 4, 3, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int Nn = (c.nx + 1) * (c.ny + 1), Ne = c.nx * c.ny;
        const int cap = (c.cap_per_node ? c.cap_per_node : 9) * Nn;
        std::vector<int> num(Nn);
        std::iota(num.begin(), num.end(), 1);
        if (c.shuffle_nodes)
            std::shuffle(num.begin(), num.end(), std::mt19937(3));
        IMatA ie("ie", {Ne, 5});
        for (int j = 0; j < c.ny; ++j)
            for (int i = 0; i < c.nx; ++i)
            {
                const int e = i + c.nx * j + 1;
                auto nd = [&](int ii, int jj) { return num[ii + (c.nx + 1) * jj]; };
                ie(e, 1) = nd(i, j), ie(e, 2) = nd(i + 1, j), ie(e, 3) = nd(i + 1, j + 1), ie(e, 4) = nd(i, j + 1);
                ie(e, 5) = 1;
            }
        IMatA nodemat("nodemat", {Nn, 5});
        Out log("/dev/null");
        build_node_mats(log, Ne, Nn, 4, 4, ie, nodemat);

        // element values with zeros of both signs among them
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> U(-1, 1);
        std::vector<double> val(static_cast<std::size_t>(Ne) * 16);
        for (auto& v : val)
        {
            const double u = U(rng);
            v = u > 0.8 ? -0.0 : (u < -0.8 ? 0.0 : u);
        }

        // the element values of one plain and one averaged matrix
        th::AddOrInsert R(Nn, cap), Rm(Nn, cap);
        int rfull = 0;
        for (int e = 1; e <= Ne && !rfull; ++e)
            for (int r = 1; r <= 4 && !rfull; ++r)
                for (int cc = 1; cc <= 4 && !rfull; ++cc)
                {
                    const int i = ie(e, r), j = ie(e, cc);
                    const double v = val[(e - 1) * 16 + (r - 1) * 4 + cc - 1];
                    if (!R.add(i, j, v, 1) || !Rm.add(i, j, v, nodemat(i, 1)))
                        rfull = e;
                }

        auto pat = std::make_shared<Pattern>();
        const int eover = csr_pattern(Ne, Nn, 4, ie, nodemat, cap, *pat);
        EXPECT_EQ(eover, rfull);
        if (eover != 0)
            continue;
        Csr A("A", pat), Am("Am", pat);
        RMat em("em", {4, 4});
        for (int e = 1; e <= Ne; ++e)
        {
            for (int r = 1; r <= 4; ++r)
                for (int cc = 1; cc <= 4; ++cc)
                    em(r, cc) = val[(e - 1) * 16 + (r - 1) * 4 + cc - 1];
            assemble_element(e, 4, ie, nodemat, {{A, em}, {Am, em, true}});
        }
        th::expect_same(A, R, "plain");
        th::expect_same(Am, Rm, "averaged over the elements at the row node");
    }
}

TEST(Assembly, SingleElementRowOrder)
{
    IMatA ie("ie", {1, 5});
    ie(1, 1) = 1, ie(1, 2) = 2, ie(1, 3) = 3, ie(1, 4) = 4, ie(1, 5) = 1;
    IMatA nodemat("nodemat", {4, 2});
    Out log("/dev/null");
    build_node_mats(log, 1, 4, 1, 4, ie, nodemat);
    auto pat = std::make_shared<Pattern>();
    EXPECT_EQ(csr_pattern(1, 4, 4, ie, nodemat, 36, *pat), 0);
    const Csr A("A", pat);
    EXPECT_EQ(A.nnz(), 16);
    // the columns of row ie(1,1) in the order ie(1,4), ie(1,3), ie(1,2), ie(1,1)
    EXPECT_EQ(A.ja(1), 4);
    EXPECT_EQ(A.ja(2), 3);
    EXPECT_EQ(A.ja(3), 2);
    EXPECT_EQ(A.ja(4), 1);
}

// The in-place reduction equals the symmetric permutation, the product with
// the permuted prescribed values and the extraction of the free-free block,
// done with the primitives: the same rows, stored order, values and sums;
// the partition's reordering of vectors equals the general permutation.
TEST(Reduction, InPlaceEqualsPermuteThenExtract)
{
    const int Nn = 40, cap = 9 * Nn;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> U(-1, 1);
    for (int nD : {0, 7, 40})
    {
        SCOPED_TRACE(testing::Message() << nD << " prescribed nodes");
        // an unsorted random pattern, a few entries per row
        auto pat = std::make_shared<Pattern>("A", Nn, cap);
        std::vector<double> val;
        int k = 0;
        for (int i = 1; i <= Nn; ++i)
        {
            std::vector<int> cols(Nn);
            std::iota(cols.begin(), cols.end(), 1);
            std::shuffle(cols.begin(), cols.end(), rng);
            for (int q = 0; q < 1 + i % 6; ++q)
            {
                pat->ja(++k) = cols[q];
                val.push_back(U(rng));
            }
            pat->ia(i + 1) = k + 1;
        }
        pat->last = k;
        Csr A("A", pat);
        for (int q = 1; q <= k; ++q)
            A.a(q) = val[static_cast<std::size_t>(q - 1)];
        // the full pattern, which the reduction leaves to the matrices that share it
        const Csr shared("shared", pat);
        IArr mark("mark", {Nn});
        Partition part(Nn);
        std::vector<int> nodes(Nn);
        std::iota(nodes.begin(), nodes.end(), 1);
        std::shuffle(nodes.begin(), nodes.end(), rng);
        for (int q = 0; q < nD; ++q)
            mark(nodes[q]) = 1;
        order_marked(mark, part);
        const int nfree = part.nfree;
        EXPECT_EQ(nfree, Nn - nD);
        RMat xdir("xdir", {Nn, 2}), bdir("bdir", {Nn, 2}), want("want", {Nn, 2});
        for (int i = 1; i <= Nn; ++i)
            xdir(i, 1) = mark(i) * U(rng), xdir(i, 2) = mark(i) * U(rng);

        // with the primitives
        RVec Pa("P", {cap}), Ba("B", {cap});
        IArr Pja("P", {cap}), Pia("P", {Nn + 1}), Bja("B", {cap}), Bia("B", {Nn + 1});
        IArr pos("pos", {Nn});
        for (int i = 1; i <= Nn; ++i)
            pos(i) = part.pos()(i);
        th::csr_permute(Nn, A.a, pat->ja, pat->ia, Pa, Pja, Pia, pos, pos, 1);
        RVec x("x", {Nn}), y("y", {Nn}), z("z", {Nn});
        for (int s = 1; s <= 2; ++s)
        {
            for (int i = 1; i <= Nn; ++i)
            {
                x(i) = xdir(i, s);
                y(i) = z(i) = i + 0.5 * s;
            }
            th::vec_permute(Nn, x, pos);
            csr_matvec(Nn, x, want.view().col(s), Pa, Pja, Pia);
            // the partition's own reordering moves values alike, and back
            th::vec_permute(Nn, z, pos);
            to_partitioned(part, y);
            for (int p = 1; p <= Nn; ++p)
                ASSERT_EQ(y(p), z(p));
            to_node_order(part, y);
            for (int i = 1; i <= Nn; ++i)
                ASSERT_EQ(y(i), i + 0.5 * s);
        }
        int nr, nc;
        th::csr_extract(1, 1, nfree, 1, nfree, Pa, Pja, Pia, nr, nc, Ba, Bja, Bia);

        RVec work("work", {Nn});
        for (int s = 1; s <= 2; ++s)
            dirichlet_correction(A, part, xdir.view().col(s), bdir.view().col(s), work);
        reduce_to_free(part, A);
        for (int s = 1; s <= 2; ++s)
            for (int p = 1; p <= Nn; ++p)
                ASSERT_EQ(bdir(p, s), want(p, s));
        // the block knows its order; the shared pattern is untouched
        EXPECT_EQ(A.n(), nfree);
        EXPECT_EQ(shared.n(), Nn);
        EXPECT_EQ(shared.nnz(), k);
        if (nfree == 0)
            continue;
        EXPECT_EQ(A.nnz(), Bia(nfree + 1) - 1);
        for (int p = 1; p <= nfree + 1; ++p)
            ASSERT_EQ(A.ia(p), Bia(p));
        for (int q = 1; q <= A.nnz(); ++q)
        {
            ASSERT_EQ(A.ja(q), Bja(q));
            ASSERT_EQ(A.a(q), Ba(q));
        }
    }
}
