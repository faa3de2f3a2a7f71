#include "solve.h"

#include "bcgstab.h"

namespace fk
{

// Writes the solver's state to the trace file and stops the run.
[[noreturn]] static void solver_failure(Out& fdbg, CIVec ipar, CVec fpar)
{
    fdbg.text(" --- SOLVE ---");
    std::string s = " ipar = ";
    for (int k = 1; k <= 16; ++k)
    {
        s += ' ';
        put(s, ipar(k));
    }
    fdbg.text(s);
    s = " fpar = ";
    for (int k = 1; k <= 16; ++k)
    {
        s += ' ';
        put(s, fpar(k));
    }
    fdbg.text(s);
    fdbg.flush();
    throw Stop{"problem in bCGstab"};
}

void solve_system(Out& fdbg, int n, CVec b, Vec x, const Csr& asys, IVec ipar, Vec fpar, CIVec ipar0, CVec fpar0,
                  Vec wk)
{
    const float t0 = cpu_seconds();
    for (int k = 1; k <= 16; ++k)
    {
        ipar(k) = ipar0(k);
        fpar(k) = fpar0(k);
    }
    for (;;)
    {
        bcgstab(n, b, x, ipar, fpar, wk);
        if (ipar(1) != 1)
            break;
        csr_matvec(n, wk.from(ipar(8), n), wk.from(ipar(9), n), asys);
    }
    solver_totals.solves += 1;
    solver_totals.products += ipar(7);
    solver_totals.seconds += cpu_seconds() - t0;
    if (ipar(1) != 0)
        solver_failure(fdbg, ipar, fpar);
}

void solve_flow(Out& fdbg, int Nn, IVec ipar, Vec fpar, CIVec ipar0, CVec fpar0, Vec h, CVec f, Vec b, const Csr& asys,
                Vec wk, int nfree, IVec iperm, CVec bdir)
{
    IVec pos = iperm.from(Nn + 1, Nn), node = iperm.from(1, Nn);
    for (int n = 1; n <= Nn; ++n)
        b(n) = -f(n);
    vec_permute(Nn, b, pos);
    for (int n = 1; n <= Nn; ++n)
        b(n) = b(n) - bdir(n);
    vec_permute(Nn, h, pos);
    solve_system(fdbg, nfree, b, h, asys, ipar, fpar, ipar0, fpar0, wk);
    vec_permute(Nn, h, node);
}

} // namespace fk
