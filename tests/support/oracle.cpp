/*
 * Plain reference versions of sparse matrix assembly, block extraction and permutation, all with
 * 1-based indices. AddOrInsert keeps a matrix in compressed rows, where row i occupies positions
 * ia(i) to ia(i+1)-1, and expect_same holds a kit matrix against it, order of entries included.
 * csr_permute chains the row and the column routine, the second working in place on the output of
 * the first.
 */
#include "oracle.h"

#include <gtest/gtest.h>

#include <cmath>

namespace th
{

// Every row start is 1, which makes all rows empty. ia has n + 2 places: the unused 0, the n rows
// and the end marker ia(n+1).
AddOrInsert::AddOrInsert(int n, int capacity)
    : a(static_cast<std::size_t>(capacity) + 1), ja(static_cast<std::size_t>(capacity) + 1),
      ia(static_cast<std::size_t>(n) + 2, 1), cap(capacity)
{
}

bool AddOrInsert::add(int i, int j, double v, double b)
{
    const auto u = [](int k) { return static_cast<std::size_t>(k); };
    for (int k = ia[u(i)]; k <= ia[u(i + 1)] - 1; ++k)
        if (ja[u(k)] == j)
        {
            a[u(k)] += v / b;
            return true;
        }
    // Tested only after the search, so a full matrix still accepts a value for an entry it already
    // has.
    if (last >= cap)
        return false;
    // Runs from the end down, so each entry is copied before its place is overwritten.
    for (int k = last; k >= ia[u(i)]; --k)
    {
        a[u(k + 1)] = a[u(k)];
        ja[u(k + 1)] = ja[u(k)];
    }
    // ia(i) itself stays, so a row holds its columns in reverse order of insertion: adding column
    // 4 and then 7 to an empty row stores 7, 4.
    a[u(ia[u(i)])] = v / b;
    ja[u(ia[u(i)])] = j;
    // Every later row start moves up by one, the end marker included.
    for (std::size_t r = u(i + 1); r < ia.size(); ++r)
        ia[r] += 1;
    ++last;
    return true;
}

void expect_same(const fk::Csr& A, const AddOrInsert& R, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(A.nnz(), R.last);
    for (int i = 1; i <= A.n() + 1; ++i)
        ASSERT_EQ(A.ia(i), R.ia[static_cast<std::size_t>(i)]) << "row start " << i;
    for (int k = 1; k <= A.nnz(); ++k)
    {
        const double r = R.a[static_cast<std::size_t>(k)];
        ASSERT_EQ(A.ja(k), R.ja[static_cast<std::size_t>(k)]) << "column at " << k;
        ASSERT_EQ(A.a(k), r) << "value at " << k;
        // 0.0 and -0.0 compare equal, so the sign needs its own check.
        ASSERT_EQ(std::signbit(A.a(k)), std::signbit(r)) << "sign at " << k;
    }
}

// (ao, jao, iao) = A(i1:i2, j1:j2)
void csr_extract(int job, int i1, int i2, int j1, int j2, fk::CVec acsr, fk::CIVec jcsr, fk::CIVec icsr, int& nr,
                 int& nc, fk::Vec ao, fk::IVec jao, fk::IVec iao)
{
    nr = i2 - i1 + 1;
    nc = j2 - j1 + 1;
    if (nr <= 0 || nc <= 0)
        return;
    int klen = 0;
    for (int r = 1; r <= nr; ++r)
    {
        const int s = i1 + r - 1;
        // Set before the row is scanned, so a row without columns in the block gets the same start
        // as the next one.
        iao(r) = klen + 1;
        for (int k = icsr(s); k <= icsr(s + 1) - 1; ++k)
        {
            const int c = jcsr(k);
            if (c >= j1 && c <= j2)
            {
                ++klen;
                jao(klen) = c - j1 + 1;
                if (job == 1)
                    ao(klen) = acsr(k);
            }
        }
    }
    iao(nr + 1) = klen + 1;
}

// B = P A Q
void csr_permute(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao, fk::CIVec perm,
                 fk::CIVec qperm, int job)
{
    csr_permute_rows(n, a, ja, ia, ao, jao, iao, perm, job % 2);
    // Job 0 renumbers columns only: the row pass has already placed the values and row starts, and
    // renumbering moves no entry.
    csr_permute_cols(n, ao, jao, iao, ao, jao, iao, job <= 2 ? perm : qperm, 0);
}

// B = P A
void csr_permute_rows(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao,
                      fk::CIVec perm, int job)
{
    // Lengths first, then a running sum turns them into row starts. With row lengths 2 and 1 and
    // perm = (2, 1), iao goes from 1, 1, 2 to 1, 2, 4.
    for (int j = 1; j <= n; ++j)
        iao(perm(j) + 1) = ia(j + 1) - ia(j); // length of old row j, one place after its new row
    iao(1) = 1;
    for (int j = 1; j <= n; ++j)
        iao(j + 1) = iao(j + 1) + iao(j);
    for (int j = 1; j <= n; ++j)
    {
        int pos = iao(perm(j));
        for (int k = ia(j); k <= ia(j + 1) - 1; ++k)
        {
            jao(pos) = ja(k);
            if (job == 1)
                ao(pos) = a(k);
            ++pos;
        }
    }
}

// B = A Q
void csr_permute_cols(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao,
                      fk::CIVec perm, int job)
{
    const int nnz = ia(n + 1) - 1;
    for (int k = 1; k <= nnz; ++k)
        jao(k) = perm(ja(k));
    if (job != 1)
        return;
    for (int i = 1; i <= n + 1; ++i)
        iao(i) = ia(i);
    for (int k = 1; k <= nnz; ++k)
        ao(k) = a(k);
}

// x(perm(j)) = x(j): follows the cycles of perm, marking visited items by
// negating their entries, so that no second vector is needed.
void vec_permute(int n, fk::Vec x, fk::IVec perm)
{
    // carry is the value on its way to place ii. With perm = (2, 3, 1), x = (a, b, c) becomes (c,
    // a, b) in one cycle. n must be at least 1, since the first item is read before any test.
    int init = 1;
    double carry = x(init);
    int ii = perm(init);
    perm(init) = -perm(init);
    int k = 0;
    for (;;)
    {
        ++k;
        const double saved = x(ii);
        x(ii) = carry;
        const int next = perm(ii);
        if (next < 0)
        {
            // cycle closed: start the next one at the first unvisited item
            do
                ++init;
            while (init <= n && perm(init) < 0);
            if (init > n)
                break;
            carry = x(init);
            ii = perm(init);
            perm(init) = -perm(init);
            continue;
        }
        if (k > n) // guard for an array that is not a permutation
            break;
        carry = saved;
        perm(ii) = -perm(ii);
        ii = next;
    }
    // By now each entry has been negated once, so a second negation restores perm.
    for (int j = 1; j <= n; ++j)
        perm(j) = -perm(j);
}

} // namespace th
