// Results of one output time of transport2d in post.msh.
#include "transport2d.h"

#include "femkit/msh.h"

#include <string>

namespace transport2d
{

namespace
{

// "\"<field><s>\"" then a tab (C, T) or a blank (the vector fields), then the tag comment.
std::string name_line(const char* field, int s, char sep)
{
    return std::string("\"") + field + static_cast<char>('0' + s) + "\"" + sep + "// < \"string-tag\" > ...";
}

const char* closing = "// node-number value ...";

// Column s of A as a matrix of one column.
fk::CMat column(fk::CMat A, int s) { return fk::CMat(&A(1, s), {1, 1}, {A.extent(1), 1}); }

// y = (A + B) x for two matrices of one pattern: the sum formed entry by
// entry (A + B on the pattern of A), then the product.
void csr_matvec_sum(int n, fk::CVec x, fk::Vec y, const fk::Csr& A, const fk::Csr& B)
{
    for (int i = 1; i <= n; ++i)
    {
        double s = 0.0;
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            s += (A.a(k) + B.a(k)) * x(A.ja(k));
        y(i) = s;
    }
}

} // namespace

void result_blocks(const fk::State& st, const fk::Memory& mem, Fluxes& fx, const ResultBlock& block)
{
    const fk::CMat C = st.C;
    const int Nn = C.extent(1), Ns = C.extent(2);
    fk::Mat q = fx.qxy;
    auto put = [&](const char* field, int s, char sep, fk::CMat v)
    {
        const std::string name = name_line(field, s, sep);
        block({name.c_str(), closing}, v);
    };
    for (int s = 1; s <= Ns; ++s)
        put("C", s, '\t', column(C, s));
    for (int s = 1; s <= Ns; ++s)
        put("T", s, '\t', column(st.rhs, s));
    for (int s = 1; s <= Ns; ++s)
    {
        fk::csr_matvec(Nn, C.col(s), q.col(1), fx.gqcx);
        fk::csr_matvec(Nn, C.col(s), q.col(2), fx.gqcy);
        put("qc", s, ' ', q);
    }
    for (int s = 1; s <= Ns; ++s)
    {
        fk::csr_matvec(Nn, C.col(s), q.col(1), fx.gqdx);
        fk::csr_matvec(Nn, C.col(s), q.col(2), fx.gqdy);
        put("qd", s, ' ', q);
    }
    for (int s = 1; s <= Ns; ++s)
    {
        // total concentration: wfac C + the memory terms p >= 1 (plain C without memory)
        for (int n = 1; n <= Nn; ++n)
            fx.ctot(n, s) = fk::total_conc(mem, C, n, s);
        // j = gqtx ctot with gqtx = gqdx + gqcx, gqty = gqdy + gqcy
        csr_matvec_sum(Nn, fx.ctot.view().col(s), q.col(1), fx.gqdx, fx.gqcx);
        csr_matvec_sum(Nn, fx.ctot.view().col(s), q.col(2), fx.gqdy, fx.gqcy);
        put("j", s, ' ', q);
    }
}

void write_results(fk::Out& fdbg, fk::Out& post, double t, int& Nc, const fk::State& st, const fk::Memory& mem,
                   Fluxes& fx)
{
    fdbg.text(" --- OUT ---");
    const int step = ++Nc;
    result_blocks(st, mem, fx,
                  [&](const fk::MshBlock& b, fk::CMat v)
                  {
                      const int Nn = v.extent(1);
                      if (v.extent(2) == 1)
                          fk::msh_data(post, true, b.name, t, step, 1, Nn, b.closing,
                                       [&](int n, double* r) { r[0] = v(n, 1); });
                      else
                          fk::msh_data(post, true, b.name, t, step, 3, Nn, b.closing,
                                       [&](int n, double* r)
                                       {
                                           r[0] = v(n, 1);
                                           r[1] = v(n, 2);
                                           r[2] = 0;
                                       });
                  });
}

} // namespace transport2d
