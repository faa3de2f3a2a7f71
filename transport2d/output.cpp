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

// A scalar node field, column s of A.
void scalar_block(fk::Out& post, const char* field, int s, double t, int step, fk::CMat A)
{
    const int Nn = A.extent(1);
    fk::msh_data(post, true, name_line(field, s, '\t').c_str(), t, step, 1, Nn, closing,
                 [&](int n, double* v) { v[0] = A(n, s); });
}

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

// A vector node field (qx, qy, 0), with qx, qy in the columns of q.
void vector_block(fk::Out& post, const char* field, int s, double t, int step, fk::CMat q)
{
    const int Nn = q.extent(1);
    fk::msh_data(post, true, name_line(field, s, ' ').c_str(), t, step, 3, Nn, closing,
                 [&](int n, double* v)
                 {
                     v[0] = q(n, 1);
                     v[1] = q(n, 2);
                     v[2] = 0;
                 });
}

} // namespace

void write_results(fk::Out& fdbg, fk::Out& post, double t, int& Nc, const fk::State& st, const fk::Memory& mem,
                   Fluxes& fx)
{
    fdbg.text(" --- OUT ---");
    const int step = ++Nc;
    const fk::CMat C = st.C;
    const int Nn = C.extent(1), Ns = C.extent(2);
    fk::Mat q = fx.qxy;
    for (int s = 1; s <= Ns; ++s)
        scalar_block(post, "C", s, t, step, C);
    for (int s = 1; s <= Ns; ++s)
        scalar_block(post, "T", s, t, step, st.rhs);
    for (int s = 1; s <= Ns; ++s)
    {
        fk::csr_matvec(Nn, C.col(s), q.col(1), fx.gqcx);
        fk::csr_matvec(Nn, C.col(s), q.col(2), fx.gqcy);
        vector_block(post, "qc", s, t, step, q);
    }
    for (int s = 1; s <= Ns; ++s)
    {
        fk::csr_matvec(Nn, C.col(s), q.col(1), fx.gqdx);
        fk::csr_matvec(Nn, C.col(s), q.col(2), fx.gqdy);
        vector_block(post, "qd", s, t, step, q);
    }
    for (int s = 1; s <= Ns; ++s)
    {
        // total concentration: wfac C + the memory terms p >= 1 (plain C without memory)
        for (int n = 1; n <= Nn; ++n)
            fx.ctot(n, s) = fk::total_conc(mem, C, n, s);
        // j = gqtx ctot with gqtx = gqdx + gqcx, gqty = gqdy + gqcy
        csr_matvec_sum(Nn, fx.ctot.view().col(s), q.col(1), fx.gqdx, fx.gqcx);
        csr_matvec_sum(Nn, fx.ctot.view().col(s), q.col(2), fx.gqdy, fx.gqcy);
        vector_block(post, "j", s, t, step, q);
    }
}

} // namespace transport2d
