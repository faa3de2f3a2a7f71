// Literal implementations that the tests hold the kit's fast paths against:
// a global matrix built entry by entry by add-or-insert, the CSR
// primitives of block extraction and permutation, and the permutation of a
// vector.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"

#include <vector>

namespace th
{

// A global matrix built as the assembly of the model describes it: each
// value a/b finds its entry (i, j) in row i and is summed into it, or is
// inserted at the front of row i, the tail of the arrays moving up by one
// place. Arrays are 1-based (entry 0 unused).
struct AddOrInsert
{
    std::vector<double> a;
    std::vector<int> ja, ia;
    int last = 0, cap;
    AddOrInsert(int n, int capacity);
    // False, and nothing added, when the matrix is full.
    bool add(int i, int j, double v, double b);
};

// A equals R position by position: row starts, columns, and values bit for
// bit (signed zeros too).
void expect_same(const fk::Csr& A, const AddOrInsert& R, const char* what);

// (ao, jao, iao) = rows i1..i2, columns j1..j2 of A, columns renumbered from
// 1 (job 1: values too); nr, nc the block's size. An empty range writes only
// nr and nc.
void csr_extract(int job, int i1, int i2, int j1, int j2, fk::CVec acsr, fk::CIVec jcsr, fk::CIVec icsr, int& nr,
                 int& nc, fk::Vec ao, fk::IVec jao, fk::IVec iao);
// B = P A Q: entry (i, j) of A becomes (perm(i), qperm(j)) of B. job 1, 3:
// values too; job <= 2: perm for the columns as well.
void csr_permute(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao, fk::CIVec perm,
                 fk::CIVec qperm, int job);
// B = P A: row j of A becomes row perm(j) of B, entries in stored order.
void csr_permute_rows(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao,
                      fk::CIVec perm, int job);
// B = A Q: column c becomes perm(c); may run in place (jao = ja).
void csr_permute_cols(int n, fk::CVec a, fk::CIVec ja, fk::CIVec ia, fk::Vec ao, fk::IVec jao, fk::IVec iao,
                      fk::CIVec perm, int job);
// x(perm(j)) = x(j) for all j, in place, for any permutation perm of 1..n;
// perm is restored on return.
void vec_permute(int n, fk::Vec x, fk::IVec perm);

} // namespace th
