#include "solve.h"

#include "bcgstab.h"

namespace fk
{

Solver::Solver(int ldw, SolveCounts& c)
    : ipar("ipar", {16}), ipar0("ipar", {16}), fpar("fpar", {16}), fpar0("fpar", {16}), wk("wk", {ldw}), counts(c)
{
}

void Solver::keep_templates()
{
    ipar0 = ipar;
    fpar0 = fpar;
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

void solve_system(Out& fdbg, int n, CVec b, Vec x, const Csr& asys, Solver& sol)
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
        if (ipar(1) != 1)
            break;
        csr_matvec(n, wk.from(ipar(8), n), wk.from(ipar(9), n), asys);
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

void solve_flow(Out& fdbg, CVec f, CVec bdir, const Csr& asys, Partition& part, Vec b, Vec h, Solver& sol)
{
    const int Nn = part.Nn();
    for (int n = 1; n <= Nn; ++n)
        b(n) = -f(n);
    vec_permute(Nn, b, part.pos());
    for (int n = 1; n <= Nn; ++n)
        b(n) = b(n) - bdir(n);
    vec_permute(Nn, h, part.pos());
    solve_system(fdbg, part.nfree, b, h, asys, sol);
    vec_permute(Nn, h, part.node());
}

} // namespace fk
