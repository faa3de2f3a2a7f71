// Solve drivers: the reverse-communication loop with the reduced system
// matrix, in the partitioned order of free and prescribed unknowns.
#pragma once

#include "array.h"
#include "csr.h"
#include "io.h"

namespace fk
{

// Totals over the solves of a run, for benchmarks: the number of solves,
// matrix-vector products and processor seconds spent in them.
struct SolverTotals
{
    long solves = 0;
    long products = 0;
    double seconds = 0;
};
inline SolverTotals solver_totals;

// Solves asys x = b (order n) from the templates ipar0, fpar0, serving the
// matrix-vector requests. Any other ending is reported to the trace file
// (" --- SOLVE ---", "ipar = ", "fpar = ") and stops the run with
// "problem in bCGstab".
void solve_system(Out& fdbg, int n, CVec b, Vec x, const Csr& asys, IVec ipar, Vec fpar, CIVec ipar0, CVec fpar0,
                  Vec wk);

// The steady flow solve: b = -f - (Dirichlet correction) in partitioned
// order, h solved on the free unknowns, then back in node order.
void solve_flow(Out& fdbg, int Nn, IVec ipar, Vec fpar, CIVec ipar0, CVec fpar0, Vec h, CVec f, Vec b, const Csr& asys,
                Vec wk, int nfree, IVec iperm, CVec bdir);

} // namespace fk
