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

#include <cstdint>
#include <deque>

namespace fk
{

// Where a solve stands in the run: the time step and its time (0 for
// darcy2d's one solve and for the initial state), the iteration of the
// boundary/source iteration and the species. The time loop sets the step,
// the iteration and the transport step the rest.
struct SolveAt
{
    int step = 0;
    double time = 0;
    std::int64_t iteration = 1;
    int species = 1;
};

// The solve summary solves.csv: a header, then one row per solve with where
// it stands, the solver's status ipar(1), the matrix-vector products ipar(7),
// the final residual norm that the stopping test reads over the norm of the
// right-hand side, and the processor seconds of the solve.
class SolveSummary
{
  public:
    explicit SolveSummary(Out& f); // writes the header
    void write(const SolveAt& at, int status, int products, double residual, double seconds);

  private:
    Out& file;
};

// The solver's controls ipar, fpar (16 entries each), the templates ipar0,
// fpar0 every solve starts from, the work array wk of ldw = 8 Nn values,
// the preconditioner of each system matrix that it solves (of the kind the
// deck's settings name; one, unless species solve with matrices of their
// own), the counts of the run's solves, the solve summary (none: nullptr)
// and where the next solve stands.
struct Solver
{
    IArr ipar, ipar0;
    RVec fpar, fpar0;
    RVec wk;
    Preconditioner prec;             // of system matrix 0
    std::deque<Preconditioner> more; // of system matrices 1, 2, ...
    SolveCounts& counts;
    SolveSummary* summary;
    SolveAt at;

    Solver(int ldw, SolveCounts& c, PrecKind kind, SolveSummary* s = nullptr);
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

// A solve that ended with the controls ipar, fpar after `seconds` of
// processor time, b its right-hand side of n entries: its counts added to the
// run's, its row of the solve summary written. Every solve driver ends with it.
void record_solve(Solver& sol, int n, CVec b, CIVec ipar, CVec fpar, double seconds);

// Solves A x = b (order n) from the templates, serving the matrix-vector
// requests by matvec(in, out) and the preconditioner's by prec (its
// serves(request) and apply(request, in, out)). Any other ending is reported
// to the trace file (" --- SOLVE ---" and the controls) and stops the run
// with "problem in bCGstab".
template <class Matvec, class Prec>
void solve_with(Out& fdbg, int n, CVec b, Vec x, Solver& sol, Matvec matvec, Prec& prec)
{
    const double t0 = cpu_time();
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
    record_solve(sol, n, b, ipar, fpar, cpu_time() - t0);
    if (ipar(1) != 0)
    {
        fdbg.text(" --- SOLVE ---");
        write_controls(fdbg, ipar, fpar);
        fdbg.flush();
        throw Stop{"problem in bCGstab"};
    }
}

// solve_with the reduced matrix asys (of its order) and the preconditioner
// of system matrix g.
void solve_system(Out& fdbg, CVec b, Vec x, const Csr& asys, Solver& sol, int g = 0);

// The steady flow solve: b = -f - (Dirichlet correction) in partitioned
// order, h solved on the free unknowns, then back in node order.
void solve_flow(Out& fdbg, CVec f, CVec bdir, const Csr& asys, Partition& part, Vec b, Vec h, Solver& sol);

} // namespace fk
