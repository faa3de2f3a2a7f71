// The advective part u c of R boundary entries (prescribed outward total
// flux): the implicit form chosen in solver.txt (r_boundary = implicit), in
// which u c goes into the theta-weighted matrices instead of being taken
// from the iterate in hand, and the stop of a boundary/source iteration that
// does not settle.
#pragma once

#include "array.h"
#include "io.h"
#include "transport.h"

namespace fk
{

// Moves one outflow coefficient of the implicit form into the matrices: with
// B the coefficient of the concentration of node l in the R term of node k
// (the lagged form adds -B c_l to rhs(k)), system(k,l) -= theta B w(l) and
// old(k,l) += (1 - theta) B w(l) in the matrices of every group of species,
// w the weight of the current concentration
// (wfac; 1 without memory terms). On the full step system, before
// reduce_transport; (k, l) must be an entry of the common pattern.
void implicit_outflow(const RunParams& P, const Memory& mem, StepSystem& sys, int k, int l, double B);

// The concentration of node n that the lagged outflow term of an R entry
// takes: the total concentration, or in the implicit form what the matrices
// do not hold of it, the memory terms p >= 1 (nothing without memory terms).
inline double outflow_conc(const Memory& mem, CMat C, int n, int s, bool implicit)
{
    if (!implicit)
        return total_conc(mem, C, n, s);
    double c = 0;
    for (int p = 1; p <= mem.Np; ++p)
        c += mem.cmem(n, s, p);
    return c;
}

// The stop of a time step whose boundary/source iteration did not settle
// within maxit: the abort line in the log, and when the deck has R entries a
// hint on stderr (a shorter dt, a larger maxit or, with the lagged form, the
// implicit one).
[[noreturn]] void stop_unsettled(Out& fout, const Iteration& itr, CCharVec BCtype, bool implicit);

} // namespace fk
