#include "ilu.h"

#include <cmath>

namespace fk
{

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
    return 0;
}

void ilu0_lower(const Ilu0& f, CVec x, Vec y)
{
    for (int i = 1; i <= f.n(); ++i)
    {
        double s = x(i);
        for (int k = f.ia(i); k < f.diag(i); ++k)
            s -= f.lu(k) * y(f.ja(k));
        y(i) = s;
    }
}

void ilu0_upper(const Ilu0& f, CVec x, Vec y)
{
    for (int i = f.n(); i >= 1; --i)
    {
        double s = x(i);
        for (int k = f.diag(i) + 1; k < f.ia(i + 1); ++k)
            s -= f.lu(k) * y(f.ja(k));
        y(i) = s * f.lu(f.diag(i));
    }
}

} // namespace fk
