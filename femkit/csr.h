// Compressed sparse row matrices, 1-based: row i stores its entries at
// positions icsr(i) .. icsr(i+1)-1 of jcsr (columns) and acsr (values).
// Columns within a row are in no particular order.
#pragma once

#include "array.h"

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

// Position of the stored entry (i, j), the first one if stored twice; 0 if none.
inline int csr_find(CIVec icsr, CIVec jcsr, int i, int j)
{
    for (int k = icsr(i); k <= icsr(i + 1) - 1; ++k)
        if (jcsr(k) == j)
            return k;
    return 0;
}

// True when A and B store the same entries in the same positions.
bool same_pattern(const Csr& A, const Csr& B);

// B's entry (i, j) for the entry at position k of row i of A, j = ja(k): the
// same position when the two share their pattern (as the assembled matrices
// do), else a search of B's row (0 when B stores no such entry).
inline double csr_entry(const Csr& B, bool same, int i, const Csr& A, int k)
{
    if (same)
        return B.a(k);
    const int kb = csr_find(B.ia, B.ja, i, A.ja(k));
    return kb == 0 ? 0.0 : B.a(kb);
}

// A -= B on the pattern of A.
void csr_subtract(Csr& A, const Csr& B);
// A += B on the pattern of A.
void csr_accumulate(Csr& A, const Csr& B);
// B = A: values, columns, row starts and count.
void csr_copy(const Csr& A, Csr& B);

// The common pattern of the global matrices of an element mesh, exactly as
// adding the element blocks entry by entry leaves it: the element pairs
// (ie(e,r), ie(e,c)), e ascending, r outer, c inner, each find their entry or
// insert a new one at the front of row ie(e,r), so that the columns of a row
// stand in reverse order of their first appearance. Built in time linear in
// the number of elements (rows are bounded by nen * nodemat(i,1) entries);
// the values start at -0.0, so that a sum of zeros added to them keeps the
// sign of its first term.
//
// Returns 0, or the element at whose assembly an insertion would exceed the
// capacity cap; the pattern then holds the entries of the elements before it.
int csr_pattern(int Ne, int Nn, int nen, CIMat ie, CIMat nodemat, Csr& A, int cap);

// Gives B the pattern of A (B's values are -0.0, as after csr_pattern).
void csr_copy_pattern(const Csr& A, Csr& B);

} // namespace fk
