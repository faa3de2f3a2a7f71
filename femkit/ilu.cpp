#include "ilu.h"

#include <algorithm>
#include <cmath>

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

// The factors in rows of their own for the solves; the combined arrays are
// released.
void split_factors(Ilu0& f)
{
    const int n = f.n();
    int nl = 0;
    for (int i = 1; i <= n; ++i)
        nl += f.diag(i) - f.ia(i);
    const int nu = (n > 0 ? f.ia(n + 1) - 1 : 0) - nl - n;
    f.lia.resize("ILU(0) L rows", {n + 1});
    f.lja.resize("ILU(0) L columns", {nl});
    f.lv.resize("ILU(0) L", {nl});
    f.uia.resize("ILU(0) U rows", {n + 1});
    f.uja.resize("ILU(0) U columns", {nu});
    f.uv.resize("ILU(0) U", {nu});
    f.dinv.resize("ILU(0) pivots", {n});
    f.lia(1) = 1;
    f.uia(1) = 1;
    for (int i = 1, p = 1, q = 1; i <= n; ++i)
    {
        for (int k = f.ia(i); k < f.diag(i); ++k, ++p)
        {
            f.lja(p) = f.ja(k);
            f.lv(p) = f.lu(k);
        }
        for (int k = f.diag(i) + 1; k < f.ia(i + 1); ++k, ++q)
        {
            f.uja(q) = f.ja(k);
            f.uv(q) = f.lu(k);
        }
        f.lia(i + 1) = p;
        f.uia(i + 1) = q;
        f.dinv(i) = f.lu(f.diag(i));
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

void ilu0_lower(const Ilu0& f, CVec x, Vec y)
{
    const int n = f.n();
    if (n <= 0)
        return;
    const int* __restrict ia = f.lia.view().data() - 1;
    const int* __restrict ja = f.lja.view().data() - 1;
    const double* __restrict l = f.lv.view().data() - 1;
    const double* xv = x.data() - 1; // y may be x: no restrict on these two
    double* yv = y.data() - 1;
    const int last = ia[n + 1] - 1;
    double prev = 0; // y(i-1), the last term of most rows: taken from a register, not from memory
    for (int i = 1; i <= n; ++i)
    {
        int k = ia[i];
        const int e = ia[i + 1];
        __builtin_prefetch(l + std::min(k + prefetch_ahead, last));
        __builtin_prefetch(ja + std::min(k + 2 * prefetch_ahead, last));
        double s = xv[i];
        if (e > k && ja[e - 1] == i - 1)
        {
            for (; k < e - 1; ++k)
                s -= l[k] * yv[ja[k]];
            s -= l[k] * prev;
        }
        else
            for (; k < e; ++k)
                s -= l[k] * yv[ja[k]];
        yv[i] = s;
        prev = s;
    }
}

void ilu0_upper(const Ilu0& f, CVec x, Vec y)
{
    const int n = f.n();
    if (n <= 0)
        return;
    const int* __restrict ia = f.uia.view().data() - 1;
    const int* __restrict ja = f.uja.view().data() - 1;
    const double* __restrict u = f.uv.view().data() - 1;
    const double* __restrict dinv = f.dinv.view().data() - 1;
    const double* xv = x.data() - 1;
    double* yv = y.data() - 1;
    double next = 0; // y(i+1), the first term of most rows
    for (int i = n; i >= 1; --i)
    {
        int k = ia[i];
        const int e = ia[i + 1];
        __builtin_prefetch(u + std::max(k - prefetch_ahead, 1));
        __builtin_prefetch(ja + std::max(k - 2 * prefetch_ahead, 1));
        double s = xv[i];
        if (e > k && ja[k] == i + 1)
        {
            s -= u[k] * next;
            ++k;
        }
        for (; k < e; ++k)
            s -= u[k] * yv[ja[k]];
        next = s * dinv[i];
        yv[i] = next;
    }
}

} // namespace fk
