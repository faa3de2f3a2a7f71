// Solve drivers: the reverse-communication loop of BiCGSTAB with the reduced
// system matrix, in the partitioned order of free and prescribed unknowns.
#pragma once

#include "array.h"
#include "csr.h"
#include "frame.h"
#include "io.h"
#include "partition.h"
#include "precond.h"

#include <deque>

namespace fk
{

// The solver's controls ipar, fpar (16 entries each), the templates ipar0,
// fpar0 every solve starts from, the work array wk of ldw = 8 Nn values,
// the preconditioner of each system matrix that it solves (of the kind the
// deck's settings name; one, unless species solve with matrices of their
// own) and the counts of the run's solves.
struct Solver
{
    IArr ipar, ipar0;
    RVec fpar, fpar0;
    RVec wk;
    Preconditioner prec;             // of system matrix 0
    std::deque<Preconditioner> more; // of system matrices 1, 2, ...
    SolveCounts& counts;

    Solver(int ldw, SolveCounts& c, PrecKind kind);
    // The templates: the controls as the input left them.
    void keep_templates();
    // Preconditioners for n system matrices.
    void systems(int n);
    Preconditioner& of(int g) { return g == 0 ? prec : more[static_cast<std::size_t>(g - 1)]; }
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
// The preconditioner is that of system matrix g.
void setup_preconditioner(Frame& fr, const Csr& asys, const Partition& part, Solver& sol, int g = 0);

// Solves asys x = b (the order of asys) from the templates, serving the
// matrix-vector requests and those of the preconditioner of system matrix g.
// Any other ending is reported to the trace file (" --- SOLVE ---" and the
// controls) and stops the run with "problem in bCGstab".
void solve_system(Out& fdbg, CVec b, Vec x, const Csr& asys, Solver& sol, int g = 0);

// The steady flow solve: b = -f - (Dirichlet correction) in partitioned
// order, h solved on the free unknowns, then back in node order.
void solve_flow(Out& fdbg, CVec f, CVec bdir, const Csr& asys, Partition& part, Vec b, Vec h, Solver& sol);

} // namespace fk
