// Incomplete LU factorisation without fill, ILU(0), of a CSR matrix on its
// own sparsity pattern: A ~ L U with L unit lower and U upper triangular,
// both with the pattern of A. The factor is formed once per matrix and
// applied as two triangular solves.
#pragma once

#include "array.h"
#include "csr.h"

namespace fk
{

// The factors of one matrix of order n. The factorisation works on a copy of
// the pattern of A with the columns of every row in ascending order (the
// assembled matrices store them unsorted): lu holds L below the diagonal
// (its unit diagonal not stored) and U above it, and at the diagonal
// position the reciprocal of U's pivot. Once factored, the solves read the
// factors split into rows of their own, each in that ascending order, and
// stored in the order in which its solve takes them (slots): L's entries
// (lia, lja, lv) with the row of each slot (lrow), U's (uia, uja, uv, urow)
// with the reciprocal pivots dinv, and the runs of slots with the same
// column offsets (lruns, uruns), so that each solve moves only the bytes of
// its factor.
//
// A solve takes the rows in chunks of a few times the reach of a row (its
// distance to the farthest column), each chunk by levels: the level of a row
// is one more than the highest level of the rows of its chunk that it needs,
// and the rows of one level, independent of each other, follow each other.
// Their sums overlap in the processor, where in the order of the rows each
// would wait for the one before, and each row's sum keeps its order: the
// solution is the same, bit for bit.
//
// The rows of a rank and of its overlap (par_solve.h) are solved with the
// rank's own rows own_first..own_last kept apart (ilu0_own), which serves
// their part of the solution alone.
struct Ilu0
{
    IArr ia, ja; // (n+1), (nnz): the sorted pattern
    IArr diag;   // (n): position of the diagonal entry in each row
    RVec lu;     // (nnz)
    IArr lia, lja, lrow, uia, uja, urow;
    RVec lv, uv, dinv;
    RowRuns lruns, uruns;
    // the rows kept apart, 0 when none are; U's entries of their rows in
    // the columns after them, by row (brow)
    int own_first = 0, own_last = 0;
    IArr bia, bja, brow;
    RVec bv;
    int n() const { return static_cast<int>(diag.size()); }
};

// The sorted copy of the pattern and values of the first n rows of A and
// the positions of the diagonal (0 where a row has none), ready for
// ilu0_factor; f's arrays are allocated here.
void ilu0_pattern(int n, const Csr& A, Ilu0& f);

// Factors f in place, then splits the factors for the solves, keeping the
// rows own_first..own_last apart when own_first > 0. A pivot that is zero
// (also a missing diagonal entry), not finite, or at most 1e-14 times the
// largest magnitude of its row of A ends the factorisation: returns that row
// with its pivot, else 0.
int ilu0_factor(Ilu0& f, double& pivot, int own_first = 0, int own_last = 0);

// y = L^-1 x (forward solve; y may be x).
void ilu0_lower(const Ilu0& f, CVec x, Vec y);
// y = U^-1 x (backward solve; y may be x), of a factor without rows kept
// apart.
void ilu0_upper(const Ilu0& f, CVec x, Vec y);

// The own rows of y = U^-1 L^-1 x (lower and upper), L^-1 x (lower) or
// U^-1 x (upper), of a factor whose solves keep them apart: x is xo at the
// own rows and z at the others, z the work of the solves, whose own rows
// they overwrite, and yo the result at the own rows.
void ilu0_own(const Ilu0& f, bool lower, bool upper, CVec xo, Vec z, Vec yo);

} // namespace fk
