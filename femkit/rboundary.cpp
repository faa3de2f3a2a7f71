/*
 * Moves the outflow coefficients of R entries into the step matrices, and ends a run whose
 * boundary/source iteration did not settle. The two functions share no state.
 */
#include "rboundary.h"

#include "frame.h"

#include <stdexcept>

namespace fk
{

void implicit_outflow(const RunParams& P, const Memory& mem, StepSystem& sys, int k, int l, double B)
{
    const double w = mem.Np == 0 ? 1.0 : mem.wfac(l);
    for (int g = 0; g < sys.groups(); ++g)
    {
        Csr &A = sys.system[static_cast<std::size_t>(g)], &O = sys.old[static_cast<std::size_t>(g)];
        if (A.n() != sys.part.Nn())
            throw std::logic_error("implicit outflow: the step system is reduced already");
        // Both positions are looked up before either matrix of the group changes; 0 means that (k,
        // l) has no stored entry.
        const int ks = csr_find(A, k, l), ko = csr_find(O, k, l);
        if (ks == 0 || ko == 0)
            throw std::logic_error("implicit outflow: an edge pair outside the common pattern");
        // With theta = thetac = 0.5, B = 2 and w = 1, the system entry falls by 1 and the old
        // entry rises by 1.
        A.a(ks) -= P.theta * B * w;
        O.a(ko) += P.thetac * B * w;
    }
}

void stop_unsettled(Out& fout, const Iteration& itr, CCharVec BCtype, bool implicit)
{
    fout.line("*** ABORT: BC/source converge failure. it, Cerrmax = ", itr.it, itr.Cerrmax);
    fout.flush();
    bool r_entries = false;
    for (int i = 1; i <= BCtype.extent(1); ++i)
        r_entries = r_entries || BCtype(i) == 'R';
    // Without R entries the hint would not apply, so the stop carries no text.
    if (!r_entries)
        throw Stop{};
    throw Stop{implicit ? "hint: the boundary/source iteration with R entries did not settle (fout.txt): "
                          "try a shorter dt or a larger maxit"
                        : "hint: the boundary/source iteration with R entries did not settle (fout.txt): "
                          "try a shorter dt, a larger maxit or r_boundary = implicit in solver.txt"};
}

} // namespace fk
