// Result tables of transport1d: one block per output in each of fc.txt,
// ft.txt, fqc.txt, fqd.txt and fj.txt.
#include "t1d.h"

#include <string>

namespace t1d
{

Tables::Tables()
{
    fc.open("fc.txt");
    ft.open("ft.txt");
    fqc.open("fqc.txt");
    fqd.open("fqd.txt");
    fj.open("fj.txt");
    fcount.open("fcount.txt");
}

// "n    = ", "time = ", the label, then one line per node with its Ns values.
static void write_block(fk::Out& f, const char* label, int n, double time, fk::CMat v)
{
    f.line("n    = ", n);
    f.line("time = ", time);
    f.line(label);
    const int Nn = v.extent(1), Ns = v.extent(2);
    std::string buf;
    for (int i = 1; i <= Nn; ++i)
    {
        for (int s = 1; s <= Ns; ++s)
        {
            buf += ' ';
            fk::put(buf, v(i, s));
        }
        buf += '\n';
        if (buf.size() > (1u << 16))
        {
            f.write(buf);
            buf.clear();
        }
    }
    f.write(buf);
}

// q(:,s) = A c(:,s) for every species
static void apply(const fk::Csr& A, fk::CMat c, fk::Mat q)
{
    const int Nn = c.extent(1);
    for (int s = 1; s <= c.extent(2); ++s)
        fk::csr_matvec(Nn, c.col(s), q.col(s), A);
}

void write_results_1d(fk::Out& fdbg, Tables& tab, int n, double time, fk::Transport& T, Model& M, int& Nc)
{
    fdbg.text(" --- OUT ---");
    Nc = Nc + 1;
    write_block(tab.fc, "C(i,s)", n, time, T.C);
    write_block(tab.ft, "T(i,s)", n, time, T.rhs);
    // advective flux V C, averaged over the elements at each node
    apply(M.gqc, T.C, M.qwork);
    write_block(tab.fqc, "qc(i,s)", n, time, M.qwork);
    // dispersive flux -D dC/dx
    apply(M.gqd, T.C, M.qwork);
    write_block(tab.fqd, "qd(i,s)", n, time, M.qwork);
    // total flux of the effective concentration wfac C + sum_{p>=1} cmem (C without memory terms)
    for (int s = 1; s <= T.Ns; ++s)
        for (int i = 1; i <= T.Nn; ++i)
            M.ceff(i, s) = fk::total_conc(T, i, s);
    apply(M.gqtot, M.ceff, M.qwork);
    write_block(tab.fj, "j(i,s)", n, time, M.qwork);
}

} // namespace t1d
