// Solve drivers: the reverse-communication loop of BiCGSTAB with the reduced
// system matrix, in the partitioned order of free and prescribed unknowns.
#pragma once

#include "array.h"
#include "bcgstab.h"
#include "csr.h"
#include "frame.h"
#include "io.h"
#include "partition.h"
#include "precond.h"

namespace fk
{

// The solver's controls ipar, fpar (16 entries each), the templates ipar0,
// fpar0 every solve starts from, the work array wk of ldw = 8 Nn values,
// the preconditioner of the system matrix (of the kind the deck's settings
// name) and the counts of the run's solves.
struct Solver
{
    IArr ipar, ipar0;
    RVec fpar, fpar0;
    RVec wk;
    Preconditioner prec;
    SolveCounts& counts;

    Solver(int ldw, SolveCounts& c, PrecKind kind);
    // The templates: the controls as the input left them.
    void keep_templates();
};

// The product limit ipar(6) of the decks that mkdeck and the deck generator
// write when none is given: 4 Nn (at most 2 Nn iterations), at least 1000,
// at most 2^31-1. Without a limit (0) a solve that does not converge never
// ends.
int product_limit(int Nn);

// "ipar = " and "fpar = " lines with the 16 entries of each.
void write_controls(Out& f, CIVec ipar, CVec fpar);

// When the templates ask for preconditioning (ipar(2) != 0): the solver's
// preconditioner for the reduced matrix asys, once, with a trace line naming
// it and its set-up time. A failed ILU(0) pivot stops the run with an abort
// line naming the row and its node, a failed AMG hierarchy with one naming
// the call of hypre that failed.
void setup_preconditioner(Frame& fr, const Csr& asys, const Partition& part, Solver& sol);

// Solves A x = b (order n) from the templates, serving the matrix-vector
// requests by matvec(in, out) and the preconditioner's by prec (its
// serves(request) and apply(request, in, out)). Any other ending is reported
// to the trace file (" --- SOLVE ---" and the controls) and stops the run
// with "problem in bCGstab".
template <class Matvec, class Prec>
void solve_with(Out& fdbg, int n, CVec b, Vec x, Solver& sol, Matvec matvec, Prec& prec)
{
    const float t0 = cpu_seconds();
    IVec ipar = sol.ipar;
    Vec fpar = sol.fpar, wk = sol.wk;
    for (int k = 1; k <= 16; ++k)
    {
        ipar(k) = sol.ipar0(k);
        fpar(k) = sol.fpar0(k);
    }
    for (;;)
    {
        bcgstab(n, b, x, ipar, fpar, wk);
        const int request = ipar(1);
        if (request != 1 && !prec.serves(request))
            break;
        const Vec in = wk.from(ipar(8), n), out = wk.from(ipar(9), n);
        if (request == 1)
            matvec(in, out);
        else
            prec.apply(request, in, out);
    }
    sol.counts.solves += 1;
    sol.counts.products += ipar(7);
    sol.counts.seconds += cpu_seconds() - t0;
    if (ipar(1) != 0)
    {
        fdbg.text(" --- SOLVE ---");
        write_controls(fdbg, ipar, fpar);
        fdbg.flush();
        throw Stop{"problem in bCGstab"};
    }
}

// solve_with the reduced matrix asys (of its order) and the solver's
// preconditioner.
void solve_system(Out& fdbg, CVec b, Vec x, const Csr& asys, Solver& sol);

// The steady flow solve: b = -f - (Dirichlet correction) in partitioned
// order, h solved on the free unknowns, then back in node order.
void solve_flow(Out& fdbg, CVec f, CVec bdir, const Csr& asys, Partition& part, Vec b, Vec h, Solver& sol);

} // namespace fk
