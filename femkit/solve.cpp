/*
 * Drives the linear solves: sets up the preconditioner, hands a system to the BiCGSTAB loop and
 * books what the solve cost. keep_templates freezes the input's controls, which
 * setup_preconditioner and the solves read, so it has to run before them. solve_system supplies
 * the matrix product, and record_solve adds the outcome to the shared counts and, when there is a
 * summary, writes its row.
 */
#include "solve.h"

#include "bcgstab.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace fk
{

SolveSummary::SolveSummary(Out& f) : file(f)
{
    file.text("step,time,iteration,species,status,products,residual,seconds");
}

void SolveSummary::write(const SolveAt& at, int status, int products, double residual, double seconds)
{
    file.put(at.step);
    file.put(',');
    file.put(at.time);
    file.put(',');
    file.put(at.iteration);
    file.put(',');
    file.put(at.species);
    file.put(',');
    file.put(status);
    file.put(',');
    file.put(products);
    file.put(',');
    if (std::isfinite(residual)) // else a missing value
        file.put_digits(residual, 4);
    file.put(',');
    file.put_digits(seconds, 4);
    file.end_line();
}

Solver::Solver(int ldw, SolveCounts& c, PrecKind kind, SolveSummary* s)
    : ipar("ipar", {16}), ipar0("ipar", {16}), fpar("fpar", {16}), fpar0("fpar", {16}), wk("wk", {ldw}), prec(kind),
      counts(c), summary(s)
{
}

void Solver::keep_templates()
{
    ipar0 = ipar;
    fpar0 = fpar;
}

void Solver::systems(int n)
{
    // Only adds to the list, so a later call with a smaller n keeps what is there. A deque that
    // grows at its end leaves references handed out by of() valid.
    while (static_cast<int>(more.size()) < n - 1)
        more.emplace_back(prec.kind());
}

int product_limit(int Nn)
{
    // Nn = 100 gives 400, raised to 1000; Nn = 5000 gives 20000.
    const long v = std::max(1000L, 4L * Nn);
    return static_cast<int>(std::min<long>(v, std::numeric_limits<int>::max()));
}

void write_controls(Out& f, CIVec ipar, CVec fpar)
{
    f.write(" ipar = ");
    for (int k = 1; k <= 16; ++k)
    {
        f.put(' ');
        f.put(ipar(k));
    }
    f.end_line();
    f.write(" fpar = ");
    for (int k = 1; k <= 16; ++k)
    {
        f.put(' ');
        f.put(fpar(k));
    }
    f.end_line();
}

void setup_preconditioner(Frame& fr, const Csr& asys, const Partition& part, Solver& sol, int g)
{
    const int sides = sol.ipar0(2);
    if (sides == 0)
        return;
    const float t0 = cpu_seconds();
    const PrecFault f = sol.of(g).setup(sides, asys);
    if (f.row != 0)
        stop_run(fr.fout, "*** ABORT: zero or tiny ILU(0) pivot, row, node, pivot = ", f.row, part.iperm(f.row),
                 f.pivot);
    if (!f.amg.empty())
        stop_run(fr.fout, "*** ABORT: the AMG hierarchy could not be set up: " + f.amg);
    const float t = cpu_seconds() - t0;
    sol.counts.prec_seconds += t;
    fr.fdbg.line(std::string("preconditioner ") + prec_name(sol.prec.kind()) +
                     ", ipar(2) = " + std::to_string(sides) + ", set-up time=",
                 t, "seconds");
}

void record_solve(Solver& sol, int n, CVec b, CIVec ipar, CVec fpar, double seconds)
{
    sol.counts.solves += 1;
    sol.counts.products += ipar(7);
    sol.counts.seconds += seconds;
    // ||r|| / ||b||, 0 for a solve whose residual and right-hand side are 0
    const double bnorm = std::sqrt(vec_dot(n, b, 1, b, 1)), r = fpar(5);
    // r is tested before the division, as 0 / 0 would be NaN. A nonzero r over a zero b gives
    // infinity, which write leaves as an empty field.
    if (sol.summary)
        sol.summary->write(sol.at, ipar(1), ipar(7), r == 0 ? 0.0 : r / bnorm, seconds);
}

void solve_system(Out& fdbg, CVec b, Vec x, const Csr& asys, Solver& sol, int g)
{
    const int n = asys.n();
    solve_with(
        fdbg, n, b, x, sol, [&](CVec in, Vec out) { csr_matvec(n, in, out, asys); }, sol.of(g));
}

void solve_flow(Out& fdbg, CVec f, CVec bdir, const Csr& asys, Partition& part, Vec b, Vec h, Solver& sol)
{
    const int Nn = part.Nn();
    // f is in node order and bdir already in partitioned order, so the sign change comes before
    // the permutation and the subtraction after it.
    for (int n = 1; n <= Nn; ++n)
        b(n) = -f(n);
    to_partitioned(part, b);
    for (int n = 1; n <= Nn; ++n)
        b(n) = b(n) - bdir(n);
    // h goes in as the first guess and comes out as the solution, hence a permutation on both
    // sides of the solve.
    to_partitioned(part, h);
    solve_system(fdbg, b, h, asys, sol);
    to_node_order(part, h);
}

} // namespace fk
