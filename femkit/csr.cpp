#include "csr.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

namespace fk
{

Pattern::Pattern(const char* name, int n, int cap) : ia(name, {n + 1}), ja(name, {cap}) { ia.fill(1); }

Csr::Csr(const char* name, std::shared_ptr<const Pattern> p) : pattern(std::move(p)), a(name, {pattern->last})
{
    a.fill(-0.0);
}

void Csr::release()
{
    a.release();
    pattern.reset();
}

RowRuns find_runs(int n, CIVec ia, CIVec ja, const int* rows)
{
    auto row = [&](int p) { return rows ? rows[p - 1] : p; };
    // whether slot q stores the offsets of slot p
    auto same = [&](int p, int q)
    {
        const int L = ia(p + 1) - ia(p);
        if (ia(q + 1) - ia(q) != L)
            return false;
        const int dp = row(p), dq = row(q);
        for (int w = 0; w < L; ++w)
            if (ja(ia(q) + w) - dq != ja(ia(p) + w) - dp)
                return false;
        return true;
    };
    constexpr int least = 8; // rows of a run
    RowRuns r;
    for (int p = 1; p <= n;)
    {
        int q = p + 1;
        while (q <= n && same(p, q))
            ++q;
        if (q - p >= least)
        {
            const int L = ia(p + 1) - ia(p);
            r.runs.push_back({p, q - p, L, static_cast<int>(r.off.size())});
            for (int w = 0; w < L; ++w)
                r.off.push_back(ja(ia(p) + w) - row(p));
        }
        p = q;
    }
    return r;
}

void index_runs(Pattern& P) { P.runs = find_runs(P.n(), P.ia, P.ja); }

namespace
{

// How far ahead of the row in hand the product asks for the matrix's
// entries: the hardware's prefetcher alone leaves the loop short of the
// memory's bandwidth.
constexpr int ahead = 512; // entries

// Rows i0..i1 of the product (0-based arrays shifted to 1-based), read
// through their columns.
void rows_by_columns(int i0, int i1, const double* __restrict a, const int* __restrict ja, const int* __restrict ia,
                     const double* __restrict x, double* __restrict y, int last)
{
    for (int i = i0; i <= i1; ++i)
    {
        const int k0 = ia[i], e = ia[i + 1];
        __builtin_prefetch(a + std::min(k0 + ahead, last));
        __builtin_prefetch(ja + std::min(k0 + 2 * ahead, last));
        double s = 0.0;
        for (int k = k0; k < e; ++k)
            s += a[k] * x[ja[k]];
        y[i] = s;
    }
}

// Rows i0..i1 of a run of L entries a row at the offsets u, from entry k0:
// the same products in the same order as through their columns.
template <int L>
void run_rows(int i0, int i1, int k0, const int* u, const double* __restrict a, const double* __restrict x,
              double* __restrict y, int last)
{
    int o[L];
    for (int w = 0; w < L; ++w)
        o[w] = u[w];
    for (int i = i0, k = k0; i <= i1; ++i, k += L)
    {
        __builtin_prefetch(a + std::min(k + ahead, last));
        if (L > 8)
            __builtin_prefetch(a + std::min(k + ahead + 8, last));
        const double* xi = x + i;
        double s = 0.0;
        for (int w = 0; w < L; ++w)
            s += a[k + w] * xi[o[w]];
        y[i] = s;
    }
}

using RunRows = void (*)(int, int, int, const int*, const double*, const double*, double*, int);

// The kernel of each run length up to 27 entries a row; wider runs are
// read through their columns.
constexpr RunRows run_kernels[] = {
    nullptr,      run_rows<1>,  run_rows<2>,  run_rows<3>,  run_rows<4>,  run_rows<5>,  run_rows<6>,
    run_rows<7>,  run_rows<8>,  run_rows<9>,  run_rows<10>, run_rows<11>, run_rows<12>, run_rows<13>,
    run_rows<14>, run_rows<15>, run_rows<16>, run_rows<17>, run_rows<18>, run_rows<19>, run_rows<20>,
    run_rows<21>, run_rows<22>, run_rows<23>, run_rows<24>, run_rows<25>, run_rows<26>, run_rows<27>};

} // namespace

// y = A x: each row's sum in the order of its entries, on the arrays
// themselves (no aliasing between the matrix, x and y), with the matrix's
// entries asked for a few kilobytes ahead of the row in hand. The rows of a
// run read no columns and their loop has its length fixed.
void csr_matvec(int n, CVec x, Vec y, CVec acsr, CIVec jcsr, CIVec icsr, const RowRuns* runs)
{
    if (n <= 0)
        return;
    const double* a = acsr.data() - 1;
    const int* ja = jcsr.data() - 1;
    const int* ia = icsr.data() - 1;
    const double* xv = x.data() - 1;
    double* yv = y.data() - 1;
    const int last = std::max(ia[n + 1] - 1, 1);
    constexpr int widest = static_cast<int>(std::size(run_kernels)) - 1;
    int i = 1;
    if (runs)
        for (const RowRuns::Run& r : runs->runs)
        {
            if (r.first > n)
                break;
            rows_by_columns(i, r.first - 1, a, ja, ia, xv, yv, last);
            const int i1 = std::min(r.first + r.rows - 1, n);
            if (r.length >= 1 && r.length <= widest)
                run_kernels[r.length](r.first, i1, ia[r.first], runs->off.data() + r.at, a, xv, yv, last);
            else
                rows_by_columns(r.first, i1, a, ja, ia, xv, yv, last);
            i = i1 + 1;
        }
    rows_by_columns(i, n, a, ja, ia, xv, yv, last);
}

int csr_pattern(int Ne, int Nn, int nen, CIMat ie, CIMat nodemat, int cap, Pattern& P)
{
    // Row i gets a scratch block of nen * nmat(i) slots, where its distinct
    // columns are appended in order of first appearance.
    std::int64_t slots = 0;
    for (int i = 1; i <= Nn; ++i)
        slots += std::int64_t(nen) * nodemat(i, 1);
    if (slots >= std::numeric_limits<int>::max())
        throw SizeError{"pattern scratch", slots};
    IArr start("row blocks", {Nn + 1}), len("row lengths", {Nn});
    start(1) = 1;
    for (int i = 1; i <= Nn; ++i)
        start(i + 1) = start(i) + nen * nodemat(i, 1);
    IArr col("pattern scratch", {start(Nn + 1) - 1});

    int eover = 0, nnz = 0;
    for (int e = 1; e <= Ne && eover == 0; ++e)
        for (int r = 1; r <= nen && eover == 0; ++r)
        {
            const int i = ie(e, r);
            for (int c = 1; c <= nen; ++c)
            {
                const int j = ie(e, c);
                int k = start(i);
                while (k < start(i) + len(i) && col(k) != j)
                    ++k;
                if (k < start(i) + len(i))
                    continue;
                if (nnz >= cap)
                {
                    eover = e;
                    break;
                }
                col(k) = j;
                ++len(i);
                ++nnz;
            }
        }

    // The compact rows, each in reverse order of first appearance.
    P.ia.resize("pattern rows", {Nn + 1});
    P.ja.resize("pattern columns", {nnz});
    IVec ia = P.ia, ja = P.ja;
    ia(1) = 1;
    for (int i = 1; i <= Nn; ++i)
    {
        ia(i + 1) = ia(i) + len(i);
        for (int q = 0; q < len(i); ++q)
            ja(ia(i + 1) - 1 - q) = col(start(i) + q);
    }
    P.last = nnz;
    index_runs(P);
    return eover;
}

bool same_pattern(const Csr& A, const Csr& B)
{
    if (A.pattern == B.pattern)
        return true;
    const int n = A.n();
    if (B.n() != n || A.nnz() != B.nnz())
        return false;
    for (int i = 1; i <= n + 1; ++i)
        if (A.ia(i) != B.ia(i))
            return false;
    for (int k = 1; k <= A.nnz(); ++k)
        if (A.ja(k) != B.ja(k))
            return false;
    return true;
}

void csr_subtract(Csr& A, const Csr& B)
{
    const bool same = same_pattern(A, B);
    for (int i = 1; i <= A.n(); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            A.a(k) -= csr_entry(B, same, i, A, k);
}

void csr_accumulate(Csr& A, const Csr& B)
{
    const bool same = same_pattern(A, B);
    for (int i = 1; i <= A.n(); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            A.a(k) += csr_entry(B, same, i, A, k);
}

std::shared_ptr<const Pattern> row_pattern(const Csr& A, CIVec rows)
{
    const int nb = rows.extent(1);
    int cap = 0;
    for (int q = 1; q <= nb; ++q)
        if (rows(q) != 0)
            cap += A.ia(rows(q) + 1) - A.ia(rows(q));
    auto R = std::make_shared<Pattern>("selected rows", nb, cap);
    int k = 0;
    for (int q = 1; q <= nb; ++q)
    {
        R->ia(q) = k + 1;
        const int n = rows(q);
        if (n == 0)
            continue;
        for (int p = A.ia(n); p <= A.ia(n + 1) - 1; ++p)
            R->ja(++k) = A.ja(p);
    }
    R->ia(nb + 1) = k + 1;
    R->last = k;
    return R;
}

Csr row_values(const Csr& A, CIVec rows, const std::shared_ptr<const Pattern>& R)
{
    Csr B("selected rows", R);
    for (int q = 1; q <= rows.extent(1); ++q)
    {
        int k = R->ia(q);
        if (rows(q) == 0)
            continue;
        for (int p = A.ia(rows(q)); p <= A.ia(rows(q) + 1) - 1; ++p)
            B.a(k++) = A.a(p);
    }
    return B;
}

} // namespace fk
