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

// The order in which a solve takes the rows lo..hi whose entries (ascending
// columns) are ia, ja, appended to order: L's rows ascending, U's
// descending, in chunks, each chunk by levels (the struct above), the rows
// of a level ascending.
void append_order(std::vector<int>& order, int lo, int hi, const IArr& ia, const IArr& ja, bool upper)
{
    const int n = hi - lo + 1;
    if (n <= 0)
        return;
    // chunks of five times the median reach of a row (measured: a level of a
    // few rows each in a few lines of the mesh keeps their values in cache)
    std::vector<int> reach(static_cast<std::size_t>(n));
    for (int i = lo; i <= hi; ++i)
    {
        int r = 0;
        for (int k = ia(i); k < ia(i + 1); ++k)
            r = std::max(r, std::abs(ja(k) - i));
        reach[static_cast<std::size_t>(i - lo)] = r;
    }
    std::nth_element(reach.begin(), reach.begin() + n / 2, reach.end());
    const int K = std::clamp(5 * reach[static_cast<std::size_t>(n / 2)], 16, 1 << 16);
    std::vector<int> level(static_cast<std::size_t>(hi) + 1, 0), count;
    for (int c0 = 0; c0 < n; c0 += K)
    {
        // the chunk's rows in the solve's direction: a..b
        const int a = upper ? std::max(lo, hi - c0 - K + 1) : lo + c0, b = upper ? hi - c0 : std::min(hi, lo + c0 + K - 1);
        int top = 0;
        for (int t = 0; t <= b - a; ++t)
        {
            const int i = upper ? b - t : a + t;
            int l = 0;
            for (int k = ia(i); k < ia(i + 1); ++k)
                if (const int j = ja(k); j >= a && j <= b)
                    l = std::max(l, level[static_cast<std::size_t>(j)]);
            level[static_cast<std::size_t>(i)] = l + 1;
            top = std::max(top, l + 1);
        }
        count.assign(static_cast<std::size_t>(top) + 2, 0);
        for (int i = a; i <= b; ++i)
            ++count[static_cast<std::size_t>(level[static_cast<std::size_t>(i)]) + 1];
        for (std::size_t l = 1; l < count.size(); ++l)
            count[l] += count[l - 1];
        const std::size_t base = order.size();
        order.resize(base + static_cast<std::size_t>(b - a + 1));
        for (int i = a; i <= b; ++i)
            order[base + static_cast<std::size_t>(count[static_cast<std::size_t>(level[static_cast<std::size_t>(i)])]++)] = i;
    }
}

// Runs that cross slot p split there, so that a solve can stop before p.
void split_runs(RowRuns& runs, int p)
{
    for (std::size_t r = 0; r < runs.runs.size(); ++r)
        if (RowRuns::Run& u = runs.runs[r]; u.first < p && p < u.first + u.rows)
        {
            RowRuns::Run rest{p, u.first + u.rows - p, u.length, u.at};
            u.rows = p - u.first;
            runs.runs.insert(runs.runs.begin() + static_cast<std::ptrdiff_t>(r) + 1, rest);
            return;
        }
}

// The factors in rows of their own, each in the order of its solve, with
// their runs; the combined arrays are released. With own rows o1..o2 the
// solves take them apart from the rows before and after them (ilu0_own):
// L's slots are the rows before them, theirs, the rows after them; U's the
// rows after them, then theirs (the rows before them, which no own row
// needs, have none), without the entries of their rows in the columns after
// them, which go to f.bia, bja, bv, brow.
void split_factors(Ilu0& f)
{
    const int n = f.n(), o1 = f.own_first, o2 = f.own_last;
    const bool apart = o1 > 0;
    auto in_u = [&](int i, int j) { return !apart || i > o2 || j <= o2; };
    int nl = 0, nu = 0, nb = 0, nbrows = 0;
    for (int i = 1; i <= n; ++i)
    {
        nl += f.diag(i) - f.ia(i);
        if (apart && i < o1)
            continue;
        int after = 0;
        for (int k = f.diag(i) + 1; k < f.ia(i + 1); ++k)
            ++(in_u(i, f.ja(k)) ? nu : after);
        nb += after;
        nbrows += after > 0;
    }
    // the pattern of each factor in row order, for its schedule
    const int stored = n > 0 ? f.ia(n + 1) - 1 : 0;
    IArr ria("ILU(0) rows", {n + 1}), rja("ILU(0) columns", {std::max(nl, stored - nl - n)});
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
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(n));
        if (!apart)
            append_order(order, 1, n, ria, rja, upper);
        else if (upper)
        {
            append_order(order, o2 + 1, n, ria, rja, true);
            append_order(order, o1, o2, ria, rja, true);
        }
        else
        {
            append_order(order, 1, o1 - 1, ria, rja, false);
            append_order(order, o1, o2, ria, rja, false);
            append_order(order, o2 + 1, n, ria, rja, false);
        }
        const int m = static_cast<int>(order.size());
        sia.resize(upper ? "ILU(0) U rows" : "ILU(0) L rows", {m + 1});
        sja.resize(upper ? "ILU(0) U columns" : "ILU(0) L columns", {nnz});
        sv.resize(upper ? "ILU(0) U" : "ILU(0) L", {nnz});
        srow.resize(upper ? "ILU(0) U order" : "ILU(0) L order", {m});
        sia(1) = 1;
        for (int p = 1, q = 1; p <= m; ++p)
        {
            const int i = order[static_cast<std::size_t>(p - 1)];
            const int b = upper ? f.diag(i) + 1 : f.ia(i), e = upper ? f.ia(i + 1) : f.diag(i);
            for (int k = b; k < e; ++k)
                if (!upper || in_u(i, f.ja(k)))
                {
                    sja(q) = f.ja(k);
                    sv(q) = f.lu(k);
                    ++q;
                }
            sia(p + 1) = q;
            srow(p) = i;
        }
        runs = find_runs(m, sia, sja, srow.view().data());
        // no run crosses from one group of rows to the next
        if (apart && upper)
            split_runs(runs, n - o2 + 1);
        else if (apart)
        {
            split_runs(runs, o1);
            split_runs(runs, o2 + 1);
        }
    };
    factor(false, f.lia, f.lja, f.lv, f.lrow, f.lruns, nl);
    factor(true, f.uia, f.uja, f.uv, f.urow, f.uruns, nu);
    const int mu = static_cast<int>(f.urow.size());
    f.dinv.resize("ILU(0) pivots", {mu});
    for (int p = 1; p <= mu; ++p)
        f.dinv(p) = f.lu(f.diag(f.urow(p)));
    if (apart)
    {
        f.bia.resize("ILU(0) own rows' U after them", {nbrows + 1});
        f.brow.resize("ILU(0) own rows' U after them", {nbrows});
        f.bja.resize("ILU(0) own rows' U after them", {nb});
        f.bv.resize("ILU(0) own rows' U after them", {nb});
        f.bia(1) = 1;
        for (int i = o1, r = 0, q = 1; i <= o2; ++i)
        {
            const int q0 = q;
            for (int k = f.diag(i) + 1; k < f.ia(i + 1); ++k)
                if (!in_u(i, f.ja(k)))
                {
                    f.bja(q) = f.ja(k);
                    f.bv(q) = f.lu(k);
                    ++q;
                }
            if (q > q0)
            {
                f.brow(++r) = i;
                f.bia(r + 1) = q;
            }
        }
    }
    f.ia.release();
    f.ja.release();
    f.lu.release();
}

} // namespace

// Row by row (the i-k-j form): the entries of row i left of the diagonal,
// in ascending column k, take l(i,k) = a(i,k) / u(k,k) and remove l(i,k)
// times row k of U from the entries of row i that the pattern holds; pos
// maps a column to its position in row i (0: not stored).
int ilu0_factor(Ilu0& f, double& pivot, int own_first, int own_last)
{
    const int n = f.n();
    f.own_first = own_first;
    f.own_last = own_last;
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

// Slots p0..p1 of a factor's solve (sia, sja, sv, srow, its runs and
// reciprocal pivots), x and y (y may be x: a row reads x(i) before it
// writes y(i)) shifted to 1-based: x[i], y[i] are row i's.
template <bool Upper>
void triangular_solve(int p0, int p1, CIVec sia, CIVec sja, CVec sv, CIVec srow, const RowRuns& runs,
                      const double* dinv, const double* xv, double* yv)
{
    if (p1 < p0)
        return;
    const int* ia = sia.data() - 1;
    const int* ja = sja.data() - 1;
    const double* v = sv.data() - 1;
    const int* row = srow.data() - 1;
    const int last = std::max(ia[srow.extent(1) + 1] - 1, 1);
    constexpr int widest = static_cast<int>(std::size(slot_kernels<Upper>)) - 1;
    int p = p0;
    for (const RowRuns::Run& r : runs.runs)
    {
        // no run crosses p0 or p1 (split_runs)
        if (r.first < p0)
            continue;
        if (r.first > p1)
            break;
        slots_by_columns<Upper>(p, r.first - 1, ia, ja, v, row, dinv, xv, yv, last);
        const int q1 = r.first + r.rows - 1;
        if (r.length >= 1 && r.length <= widest)
            slot_kernels<Upper>[r.length](r.first, q1, ia[r.first], runs.off.data() + r.at, v, row, dinv, xv, yv, last);
        else
            slots_by_columns<Upper>(r.first, q1, ia, ja, v, row, dinv, xv, yv, last);
        p = q1 + 1;
    }
    slots_by_columns<Upper>(p, p1, ia, ja, v, row, dinv, xv, yv, last);
}

template <bool Upper>
void triangular_solve(const Ilu0& f, int p0, int p1, const double* xv, double* yv)
{
    if (Upper)
        triangular_solve<true>(p0, p1, f.uia, f.uja, f.uv, f.urow, f.uruns, f.dinv.view().data() - 1, xv, yv);
    else
        triangular_solve<false>(p0, p1, f.lia, f.lja, f.lv, f.lrow, f.lruns, nullptr, xv, yv);
}

} // namespace

void ilu0_lower(const Ilu0& f, CVec x, Vec y)
{
    triangular_solve<false>(f, 1, f.n(), x.data() - 1, y.data() - 1);
}

void ilu0_upper(const Ilu0& f, CVec x, Vec y)
{
    triangular_solve<true>(f, 1, f.n(), x.data() - 1, y.data() - 1);
}

void ilu0_own(const Ilu0& f, bool lower, bool upper, CVec xo, Vec z, Vec yo)
{
    const int n = f.n(), o1 = f.own_first, o2 = f.own_last;
    if (o2 < o1)
        return;
    // row i of the own rows at xo(i - o1 + 1), yo(i - o1 + 1); of any at z(i)
    const double* xs = xo.data() - o1;
    double* ys = yo.data() - o1;
    double* zs = z.data() - 1;
    if (lower)
    {
        triangular_solve<false>(f, 1, o1 - 1, zs, zs);
        triangular_solve<false>(f, o1, o2, xs, zs);
        if (!upper)
        {
            std::copy(zs + o1, zs + o2 + 1, ys + o1);
            return;
        }
        triangular_solve<false>(f, o2 + 1, n, zs, zs);
    }
    else
        std::copy(xs + o1, xs + o2 + 1, zs + o1);
    // U: the rows after the own rows in place, their part of the own rows'
    // sums, the own rows into yo
    triangular_solve<true>(f, 1, n - o2, zs, zs);
    for (int r = 1; r <= static_cast<int>(f.brow.size()); ++r)
    {
        double s = zs[f.brow(r)];
        for (int k = f.bia(r); k < f.bia(r + 1); ++k)
            s -= f.bv(k) * zs[f.bja(k)];
        zs[f.brow(r)] = s;
    }
    triangular_solve<true>(f, n - o2 + 1, n - o1 + 1, zs, ys);
}

} // namespace fk
