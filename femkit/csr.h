// Compressed sparse row matrices, 1-based: row i stores its entries at
// positions icsr(i) .. icsr(i+1)-1 of jcsr (columns) and acsr (values).
// Columns within a row are in no particular order.
//
// A permutation perm of 1..n maps item j to position perm(j).
#pragma once

#include "array.h"
#include "io.h"

namespace fk
{

// A global matrix of order n with capacity cap entries: value, column and
// row-start arrays and the count of stored entries.
struct Csr
{
    RVec a;
    IArr ja, ia;
    int last = 0;

    Csr() = default;
    Csr(const char* name, int n, int cap) { resize(name, n, cap); }
    // An empty matrix: every row start is 1.
    void resize(const char* name, int n, int cap);
    void release();
    int n() const { return static_cast<int>(ia.size()) - 1; }
};

// y = A x for the n-row matrix A; an empty row gives 0.
void csr_matvec(int n, CVec x, Vec y, CVec acsr, CIVec jcsr, CIVec icsr);
inline void csr_matvec(int n, CVec x, Vec y, const Csr& A) { csr_matvec(n, x, y, A.a, A.ja, A.ia); }

// x(perm(j)) = x(j) for all j, in place; perm is restored on return.
void vec_permute(int n, Vec x, IVec perm);

// (ao, jao, iao) = rows i1..i2, columns j1..j2 of A, columns renumbered from 1.
void csr_extract(int n, int job, int i1, int i2, int j1, int j2, CVec acsr, CIVec jcsr, CIVec icsr, int& nr, int& nc,
                 Vec ao, IVec jao, IVec iao);

// Position of the stored entry (i, j), the first one if stored twice; 0 if none.
int csr_find(CIVec icsr, CIVec jcsr, int i, int j);

// B = P A Q: entry (i, j) of A becomes (perm(i), qperm(j)) of B. job 1, 3: values
// too; job <= 2: perm for the columns as well.
void csr_permute(int n, CVec a, CIVec ja, CIVec ia, Vec ao, IVec jao, IVec iao, CIVec perm, CIVec qperm, int job);
// B = P A: row j of A becomes row perm(j) of B, entries in stored order.
void csr_permute_rows(int n, CVec a, CIVec ja, CIVec ia, Vec ao, IVec jao, IVec iao, CIVec perm, int job);
// B = A Q: column c becomes perm(c); may run in place (jao = ja).
void csr_permute_cols(int n, CVec a, CIVec ja, CIVec ia, Vec ao, IVec jao, IVec iao, CIVec perm, int job);

// True when A and B store the same entries in the same positions.
bool same_pattern(const Csr& A, const Csr& B);

// Value of entry (i, j) of A, 0 when it is not stored.
inline double csr_value(const Csr& A, int i, int j)
{
    const int k = csr_find(A.ia, A.ja, i, j);
    return k == 0 ? 0.0 : A.a(k);
}

// B's entry (i, j) for the entry at position k of row i of A, j = ja(k): the
// same position when the two share their pattern (as the assembled
// matrices do), else a search of B's row.
inline double csr_entry(const Csr& B, bool same, int i, const Csr& A, int k)
{
    return same ? B.a(k) : csr_value(B, i, A.ja(k));
}

// The common pattern of the global matrices of an element mesh, exactly as
// adding the element blocks entry by entry leaves it: the element pairs
// (ie(e,r), ie(e,c)), e ascending, r outer, c inner, each find their entry or
// insert a new one at the front of row ie(e,r), so that the columns of a row
// stand in reverse order of their first appearance. Built in time linear in
// the number of elements (rows are bounded by nen * nodemat(i,1) entries).
//
// Returns 0, or the element at whose assembly an insertion would exceed the
// capacity cap; the pattern then holds the entries of the elements before it.
int csr_pattern(int Ne, int Nn, int nen, CIMat ie, CIMat nodemat, Csr& A, int cap);

// Gives B the pattern of A (B's values are cleared).
void csr_copy_pattern(const Csr& A, Csr& B);

// Adds a/b at position k of a matrix. Assembly finds k once per element pair
// and adds the pair's value into every matrix that shares the pattern; the
// values start at -0.0 so that a sum of zeros keeps the sign of its first term.
inline void csr_add_at(Csr& A, int k, double a, double b) { A.a(k) += a / b; }

// The capacity abort of assembly.
[[noreturn]] void csr_full(Out& fout);

} // namespace fk
