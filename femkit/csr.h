// Compressed sparse row matrices, 1-based: row i stores its entries at
// positions ia(i) .. ia(i+1)-1 of ja (columns) and a (values). Columns
// within a row are in no particular order.
//
// The pattern (ia, ja) is held apart from the values: the matrices that one
// assembly fills share one pattern, each keeping only its values.
#pragma once

#include "array.h"

#include <memory>
#include <vector>

namespace fk
{

// Runs of consecutive slots (the rows in the order a kernel takes them)
// whose rows store as many entries each, with their columns at the same
// offsets from their own row (column j of row i at j - i), in the same
// order: the rows of a regular part of a mesh. A kernel reads the offsets of
// a run once, not a column per entry; the rows outside the runs are read
// through their columns.
struct RowRuns
{
    struct Run
    {
        int first, rows, length, at; // slots first .. first+rows-1, `length` entries each, offsets off[at ..]
    };
    std::vector<Run> runs;
    std::vector<int> off;
};

// The runs of at least 8 slots among slots 1..n, slot p holding the entries
// ia(p) .. ia(p+1)-1 (columns ja) of row rows[p-1], or of row p without rows.
RowRuns find_runs(int n, CIVec ia, CIVec ja, const int* rows = nullptr);

// The row starts and columns of a matrix of order n, with `last` entries
// stored (ja may hold more: the capacity of a pattern being built), and the
// runs of its rows, which the builders of a pattern find once it is whole
// (index_runs) and the matrix-vector product uses.
struct Pattern
{
    IArr ia, ja;
    int last = 0;
    RowRuns runs;

    Pattern() = default;
    // An empty pattern: every row start is 1.
    Pattern(const char* name, int n, int cap);
    int n() const { return static_cast<int>(ia.size()) - 1; }
};

// A matrix: its values on a pattern that other matrices may share.
struct Csr
{
    std::shared_ptr<const Pattern> pattern;
    RVec a;

    Csr() = default;
    // Values -0.0 on the pattern p, so that a sum of zeros added to them
    // keeps the sign of its first term.
    Csr(const char* name, std::shared_ptr<const Pattern> p);
    // The order of the matrix (0 for one without a pattern).
    int n() const { return pattern ? pattern->n() : 0; }
    int nnz() const { return pattern ? pattern->last : 0; }
    int ia(int i) const { return pattern->ia(i); }
    int ja(int k) const { return pattern->ja(k); }
    void release();
};

// The runs of the rows of a whole pattern.
void index_runs(Pattern& P);

// y = A x for the first n rows of A, each row's sum in the order of its
// entries; an empty row gives 0. With runs, the rows of a run take their
// columns from its offsets.
void csr_matvec(int n, CVec x, Vec y, CVec acsr, CIVec jcsr, CIVec icsr, const RowRuns* runs = nullptr);
inline void csr_matvec(int n, CVec x, Vec y, const Csr& A)
{
    csr_matvec(n, x, y, A.a, A.pattern->ja, A.pattern->ia, &A.pattern->runs);
}

// Position of the stored entry (i, j), the first one if stored twice; 0 if none.
inline int csr_find(CIVec icsr, CIVec jcsr, int i, int j)
{
    for (int k = icsr(i); k <= icsr(i + 1) - 1; ++k)
        if (jcsr(k) == j)
            return k;
    return 0;
}
inline int csr_find(const Csr& A, int i, int j) { return csr_find(A.pattern->ia, A.pattern->ja, i, j); }

// True when A and B store the same entries in the same positions (always
// when they share their pattern).
bool same_pattern(const Csr& A, const Csr& B);

// B's entry (i, j) for the entry at position k of row i of A, j = ja(k): the
// same position when the two share their pattern (as the assembled matrices
// do), else a search of B's row (0 when B stores no such entry).
inline double csr_entry(const Csr& B, bool same, int i, const Csr& A, int k)
{
    if (same)
        return B.a(k);
    const int kb = csr_find(B, i, A.ja(k));
    return kb == 0 ? 0.0 : B.a(kb);
}

// The pattern of the rows rows(q), q = 1..n, of A as the rows of a matrix of
// n rows (an empty row where rows(q) = 0), their columns as A stores them.
std::shared_ptr<const Pattern> row_pattern(const Csr& A, CIVec rows);
// The values of A on such a pattern R, made from A's pattern.
Csr row_values(const Csr& A, CIVec rows, const std::shared_ptr<const Pattern>& R);

// A -= B on the pattern of A.
void csr_subtract(Csr& A, const Csr& B);
// A += B on the pattern of A.
void csr_accumulate(Csr& A, const Csr& B);

// The common pattern of the global matrices of an element mesh, exactly as
// adding the element blocks entry by entry leaves it: the element pairs
// (ie(e,r), ie(e,c)), e ascending, r outer, c inner, each find their entry or
// insert a new one at the front of row ie(e,r), so that the columns of a row
// stand in reverse order of their first appearance. Built in time linear in
// the number of elements (rows are bounded by nen * nodemat(i,1) entries);
// ja holds exactly the stored entries.
//
// Returns 0, or the element at whose assembly an insertion would exceed the
// capacity cap; the pattern then holds the entries of the elements before it.
int csr_pattern(int Ne, int Nn, int nen, CIMat ie, CIMat nodemat, int cap, Pattern& P);

} // namespace fk
