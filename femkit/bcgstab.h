// BiCGSTAB by reverse communication. Each call advances the method until it
// needs an operation only the caller can do, returning its request code in
// ipar(1):
//   1   wk(ipar(9)..) = A  wk(ipar(8)..)
//   3   wk(ipar(9)..) = ML^-1 wk(ipar(8)..)   (left preconditioner)
//   5   wk(ipar(9)..) = MR^-1 wk(ipar(8)..)   (right preconditioner)
//   10  caller's stopping test (ipar(3) = 999): set ipar(11)
// and the caller calls again. A final status is 0 (converged) or negative:
// -1 product limit, -2 wk too short, -3 exact breakdown, -4 bad tolerances,
// -9 breakdown on a non-finite value, -10 stopped without meeting the test.
// wk holds 8 columns of n; ipar and fpar hold 16 entries each.
#pragma once

#include "array.h"

namespace fk
{

void bcgstab(int n, CVec rhs, Vec sol, IVec ipar, Vec fpar, Vec wk);

// x . y through BLAS ddot.
double vec_dot(int n, CVec x, int incx, CVec y, int incy);

// For vectors distributed over the ranks of a parallel run, each rank
// holding its rows: the sum over the ranks of a value of each, the same on
// every rank. The solver then takes its dot products, and its test of an
// exactly zero s, over all the rows; nullptr (the default) for one process.
using RankSum = double (*)(double);
void set_rank_sum(RankSum sum);

} // namespace fk
