#include "csr.h"

#include <algorithm>
#include <cstdint>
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

// y = A x: each row's sum in the order of its entries, on the arrays
// themselves (no aliasing between the matrix, x and y), with the matrix's
// entries asked for a few kilobytes ahead of the row in hand: the hardware's
// prefetcher alone leaves the loop short of the memory's bandwidth.
void csr_matvec(int n, CVec x, Vec y, CVec acsr, CIVec jcsr, CIVec icsr)
{
    if (n <= 0)
        return;
    constexpr int ahead = 256; // entries
    const double* __restrict a = acsr.data() - 1;
    const int* __restrict ja = jcsr.data() - 1;
    const int* __restrict ia = icsr.data() - 1;
    const double* __restrict xv = x.data() - 1;
    double* __restrict yv = y.data() - 1;
    const int last = ia[n + 1] - 1;
    for (int i = 1; i <= n; ++i)
    {
        const int k0 = ia[i], e = ia[i + 1];
        __builtin_prefetch(a + std::min(k0 + ahead, last));
        __builtin_prefetch(ja + std::min(k0 + 2 * ahead, last));
        double s = 0.0;
        for (int k = k0; k < e; ++k)
            s += a[k] * xv[ja[k]];
        yv[i] = s;
    }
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
