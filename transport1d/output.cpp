// Result tables of transport1d: one block per output in each of fc.txt,
// ft.txt, fqc.txt, fqd.txt and fj.txt.
#include "transport1d.h"

namespace transport1d
{

Tables::Tables(fk::Frame& fr)
    : fc(fr.result("fc.txt")), ft(fr.result("ft.txt")), fqc(fr.result("fqc.txt")), fqd(fr.result("fqd.txt")),
      fj(fr.result("fj.txt")), fcount(fr.result("fcount.txt"))
{
}

// "n    = ", "time = ", the label, then one line per node with its Ns values.
static void write_block(fk::Out& f, const char* label, int n, double t, fk::CMat v)
{
    f.line("n    = ", n);
    f.line("time = ", t);
    f.line(label);
    for (int i = 1; i <= v.extent(1); ++i)
    {
        for (int s = 1; s <= v.extent(2); ++s)
        {
            f.put(' ');
            f.put(v(i, s));
        }
        f.end_line();
    }
}

// q(:,s) = A c(:,s) for every species
static void apply(const fk::Csr& A, fk::CMat c, fk::Mat q)
{
    const int Nn = c.extent(1);
    for (int s = 1; s <= c.extent(2); ++s)
        fk::csr_matvec(Nn, c.col(s), q.col(s), A);
}

void write_results(fk::Out& fdbg, Tables& tab, int n, double t, int& Nc, const fk::State& st, const fk::Memory& mem,
                   Fluxes& fx)
{
    fdbg.text(" --- OUT ---");
    ++Nc;
    write_block(tab.fc, "C(i,s)", n, t, st.C);
    write_block(tab.ft, "T(i,s)", n, t, st.rhs);
    // advective flux V C, averaged over the elements at each node
    apply(fx.gqc, st.C, fx.qwork);
    write_block(tab.fqc, "qc(i,s)", n, t, fx.qwork);
    // dispersive flux -D dC/dx
    apply(fx.gqd, st.C, fx.qwork);
    write_block(tab.fqd, "qd(i,s)", n, t, fx.qwork);
    // total flux of the effective concentration wfac C + sum_{p>=1} cmem (C without memory terms)
    const fk::CMat C = st.C;
    for (int s = 1; s <= C.extent(2); ++s)
        for (int i = 1; i <= C.extent(1); ++i)
            fx.ceff(i, s) = fk::total_conc(mem, C, i, s);
    apply(fx.gqtot, fx.ceff, fx.qwork);
    write_block(tab.fj, "j(i,s)", n, t, fx.qwork);
}

} // namespace transport1d
