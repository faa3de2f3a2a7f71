#include "ilu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace fk
{

namespace
{

// How far ahead of the row in hand the solves ask for their factor's
// entries: the hardware's prefetcher alone leaves the loop short of the
// memory's bandwidth.
constexpr int prefetch_ahead = 256;

} // namespace

void ilu0_pattern(int n, const Csr& A, Ilu0& f)
{
    const int nnz = n > 0 ? A.ia(n + 1) - 1 : 0;
    f.ia.resize("ILU(0) rows", {n + 1});
    f.ja.resize("ILU(0) columns", {nnz});
    f.diag.resize("ILU(0) diagonal", {n});
    f.lu.resize("ILU(0) factors", {nnz});
    f.ia(1) = 1;
    for (int i = 1; i <= n; ++i)
    {
        // a row holds a few entries: insertion sort by column, values along
        const int a = A.ia(i), b = A.ia(i + 1);
        for (int k = a; k < b; ++k)
        {
            const int c = A.ja(k);
            const double v = A.a(k);
            int q = k;
            for (; q > a && f.ja(q - 1) > c; --q)
            {
                f.ja(q) = f.ja(q - 1);
                f.lu(q) = f.lu(q - 1);
            }
            f.ja(q) = c;
            f.lu(q) = v;
        }
        f.ia(i + 1) = b;
        f.diag(i) = csr_find(f.ia, f.ja, i, i);
    }
}

namespace
{

// The order in which a solve takes the rows 1..n whose entries (ascending
// columns) are ia, ja: L's rows ascending, U's descending, in chunks, each
// chunk by levels (the struct above), the rows of a level ascending.
std::vector<int> solve_order(int n, const IArr& ia, const IArr& ja, bool upper)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(n));
    if (n <= 0)
        return order;
    // chunks of five times the median reach of a row (measured: a level of a
    // few rows each in a few lines of the mesh keeps their values in cache)
    std::vector<int> reach(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
    {
        int r = 0;
        for (int k = ia(i); k < ia(i + 1); ++k)
            r = std::max(r, std::abs(ja(k) - i));
        reach[static_cast<std::size_t>(i - 1)] = r;
    }
    std::nth_element(reach.begin(), reach.begin() + n / 2, reach.end());
    const int K = std::clamp(5 * reach[static_cast<std::size_t>(n / 2)], 16, 1 << 16);
    std::vector<int> level(static_cast<std::size_t>(n) + 1, 0), count;
    for (int c0 = 0; c0 < n; c0 += K)
    {
        // the chunk's rows in the solve's direction: lo..hi
        const int lo = upper ? std::max(1, n - c0 - K + 1) : c0 + 1, hi = upper ? n - c0 : std::min(n, c0 + K);
        int top = 0;
        for (int t = 0; t <= hi - lo; ++t)
        {
            const int i = upper ? hi - t : lo + t;
            int l = 0;
            for (int k = ia(i); k < ia(i + 1); ++k)
                if (const int j = ja(k); j >= lo && j <= hi)
                    l = std::max(l, level[static_cast<std::size_t>(j)]);
            level[static_cast<std::size_t>(i)] = l + 1;
            top = std::max(top, l + 1);
        }
        count.assign(static_cast<std::size_t>(top) + 2, 0);
        for (int i = lo; i <= hi; ++i)
            ++count[static_cast<std::size_t>(level[static_cast<std::size_t>(i)]) + 1];
        for (std::size_t l = 1; l < count.size(); ++l)
            count[l] += count[l - 1];
        const std::size_t base = order.size();
        order.resize(base + static_cast<std::size_t>(hi - lo + 1));
        for (int i = lo; i <= hi; ++i)
            order[base + static_cast<std::size_t>(count[static_cast<std::size_t>(level[static_cast<std::size_t>(i)])]++)] = i;
    }
    return order;
}

// The factors in rows of their own, each in the order of its solve, with
// their runs; the combined arrays are released.
void split_factors(Ilu0& f)
{
    const int n = f.n();
    int nl = 0;
    for (int i = 1; i <= n; ++i)
        nl += f.diag(i) - f.ia(i);
    const int nu = (n > 0 ? f.ia(n + 1) - 1 : 0) - nl - n;
    // the pattern of each factor in row order, for its schedule
    IArr ria("ILU(0) rows", {n + 1}), rja("ILU(0) columns", {std::max(nl, nu)});
    auto factor = [&](bool upper, IArr& sia, IArr& sja, RVec& sv, IArr& srow, RowRuns& runs, int nnz)
    {
        ria(1) = 1;
        for (int i = 1, q = 1; i <= n; ++i)
        {
            const int b = upper ? f.diag(i) + 1 : f.ia(i), e = upper ? f.ia(i + 1) : f.diag(i);
            for (int k = b; k < e; ++k)
                rja(q++) = f.ja(k);
            ria(i + 1) = q;
        }
        const std::vector<int> order = solve_order(n, ria, rja, upper);
        sia.resize(upper ? "ILU(0) U rows" : "ILU(0) L rows", {n + 1});
        sja.resize(upper ? "ILU(0) U columns" : "ILU(0) L columns", {nnz});
        sv.resize(upper ? "ILU(0) U" : "ILU(0) L", {nnz});
        srow.resize(upper ? "ILU(0) U order" : "ILU(0) L order", {n});
        sia(1) = 1;
        for (int p = 1, q = 1; p <= n; ++p)
        {
            const int i = order[static_cast<std::size_t>(p - 1)];
            const int b = upper ? f.diag(i) + 1 : f.ia(i), e = upper ? f.ia(i + 1) : f.diag(i);
            for (int k = b; k < e; ++k, ++q)
            {
                sja(q) = f.ja(k);
                sv(q) = f.lu(k);
            }
            sia(p + 1) = q;
            srow(p) = i;
        }
        runs = find_runs(n, sia, sja, srow.view().data());
    };
    factor(false, f.lia, f.lja, f.lv, f.lrow, f.lruns, nl);
    factor(true, f.uia, f.uja, f.uv, f.urow, f.uruns, nu);
    f.dinv.resize("ILU(0) pivots", {n});
    for (int p = 1; p <= n; ++p)
        f.dinv(p) = f.lu(f.diag(f.urow(p)));
    f.ia.release();
    f.ja.release();
    f.lu.release();
}

} // namespace

// Row by row (the i-k-j form): the entries of row i left of the diagonal,
// in ascending column k, take l(i,k) = a(i,k) / u(k,k) and remove l(i,k)
// times row k of U from the entries of row i that the pattern holds; pos
// maps a column to its position in row i (0: not stored).
int ilu0_factor(Ilu0& f, double& pivot)
{
    const int n = f.n();
    IArr pos("ILU(0) row map", {n});
    for (int i = 1; i <= n; ++i)
    {
        const int a = f.ia(i), b = f.ia(i + 1), d = f.diag(i);
        if (d == 0) // no diagonal entry: a zero pivot
        {
            pivot = 0;
            return i;
        }
        double big = 0;
        for (int k = a; k < b; ++k)
        {
            pos(f.ja(k)) = k;
            big = std::fmax(big, std::fabs(f.lu(k)));
        }
        for (int k = a; k < d; ++k)
        {
            const int j = f.ja(k);
            const double l = f.lu(k) * f.lu(f.diag(j)); // times 1/u(j,j)
            f.lu(k) = l;
            for (int q = f.diag(j) + 1; q < f.ia(j + 1); ++q)
                if (const int p = pos(f.ja(q)); p != 0)
                    f.lu(p) -= l * f.lu(q);
        }
        for (int k = a; k < b; ++k)
            pos(f.ja(k)) = 0;
        const double u = f.lu(d);
        if (!(std::fabs(u) > 1e-14 * big) || !std::isfinite(u))
        {
            pivot = u;
            return i;
        }
        f.lu(d) = 1 / u;
    }
    split_factors(f);
    return 0;
}

namespace
{

// Slots p0..p1 of a triangular solve, read through their columns: y(i) =
// (x(i) - sum_k v(k) y(ja(k))) d for the row i of each slot, its sum in the
// order of its entries; d is the slot's reciprocal pivot (U) or 1 (L). The
// arrays are shifted to 1-based.
template <bool Upper>
void slots_by_columns(int p0, int p1, const int* __restrict ia, const int* __restrict ja, const double* __restrict v,
                      const int* __restrict row, const double* __restrict dinv, const double* x, double* y, int last)
{
    for (int p = p0; p <= p1; ++p)
    {
        const int i = row[p], e = ia[p + 1];
        __builtin_prefetch(v + std::min(ia[p] + prefetch_ahead, last));
        __builtin_prefetch(ja + std::min(ia[p] + 2 * prefetch_ahead, last));
        double s = x[i];
        for (int k = ia[p]; k < e; ++k)
            s -= v[k] * y[ja[k]];
        y[i] = Upper ? s * dinv[p] : s;
    }
}

// Slots p0..p1 of a run of L entries a row at the offsets u, from entry k0:
// the same products in the same order as through their columns.
template <bool Upper, int L>
void run_slots(int p0, int p1, int k0, const int* u, const double* __restrict v, const int* __restrict row,
               const double* __restrict dinv, const double* x, double* y, int last)
{
    int o[L];
    for (int w = 0; w < L; ++w)
        o[w] = u[w];
    for (int p = p0, k = k0; p <= p1; ++p, k += L)
    {
        const int i = row[p];
        if (L > 4 || (p & 1) == 0) // once a line of the factor
            __builtin_prefetch(v + std::min(k + prefetch_ahead, last));
        const double* yi = y + i;
        double s = x[i];
        for (int w = 0; w < L; ++w)
            s -= v[k + w] * yi[o[w]];
        y[i] = Upper ? s * dinv[p] : s;
    }
}

template <bool Upper>
using RunSlots = void (*)(int, int, int, const int*, const double*, const int*, const double*, const double*, double*,
                          int);

// The kernel of each run length up to 13 entries a row (a factor holds
// about half of a row of A); wider runs are read through their columns.
template <bool Upper>
constexpr RunSlots<Upper> slot_kernels[] = {
    nullptr,
    run_slots<Upper, 1>,
    run_slots<Upper, 2>,
    run_slots<Upper, 3>,
    run_slots<Upper, 4>,
    run_slots<Upper, 5>,
    run_slots<Upper, 6>,
    run_slots<Upper, 7>,
    run_slots<Upper, 8>,
    run_slots<Upper, 9>,
    run_slots<Upper, 10>,
    run_slots<Upper, 11>,
    run_slots<Upper, 12>,
    run_slots<Upper, 13>,
};

template <bool Upper>
void triangular_solve(int n, CIVec sia, CIVec sja, CVec sv, CIVec srow, const RowRuns& runs, const double* dinv, CVec x,
                      Vec y)
{
    if (n <= 0)
        return;
    const int* ia = sia.data() - 1;
    const int* ja = sja.data() - 1;
    const double* v = sv.data() - 1;
    const int* row = srow.data() - 1;
    const double* xv = x.data() - 1; // y may be x: a row reads x(i) before it writes y(i)
    double* yv = y.data() - 1;
    const int last = std::max(ia[n + 1] - 1, 1);
    constexpr int widest = static_cast<int>(std::size(slot_kernels<Upper>)) - 1;
    int p = 1;
    for (const RowRuns::Run& r : runs.runs)
    {
        slots_by_columns<Upper>(p, r.first - 1, ia, ja, v, row, dinv, xv, yv, last);
        const int p1 = r.first + r.rows - 1;
        if (r.length >= 1 && r.length <= widest)
            slot_kernels<Upper>[r.length](r.first, p1, ia[r.first], runs.off.data() + r.at, v, row, dinv, xv, yv, last);
        else
            slots_by_columns<Upper>(r.first, p1, ia, ja, v, row, dinv, xv, yv, last);
        p = p1 + 1;
    }
    slots_by_columns<Upper>(p, n, ia, ja, v, row, dinv, xv, yv, last);
}

} // namespace

void ilu0_lower(const Ilu0& f, CVec x, Vec y)
{
    triangular_solve<false>(f.n(), f.lia, f.lja, f.lv, f.lrow, f.lruns, nullptr, x, y);
}

void ilu0_upper(const Ilu0& f, CVec x, Vec y)
{
    triangular_solve<true>(f.n(), f.uia, f.uja, f.uv, f.urow, f.uruns, f.dinv.view().data() - 1, x, y);
}

} // namespace fk
