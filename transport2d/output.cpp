// Results of one output time of transport2d in post.msh.
#include "t2d.h"

#include "femkit/msh.h"

#include <string>

namespace t2d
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
void scalar_block(fk::Out& post, const char* field, int s, double t, int k, fk::CMat A)
{
    const int Nn = A.extent(1);
    fk::msh_data(post, true, name_line(field, s, '\t').c_str(), t, k, 1, Nn, closing,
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

// A vector node field (qx, qy, 0): (Ax c, Ay c, 0), or with the second pair
// of operators ((Ax + Bx) c, (Ay + By) c, 0).
void vector_block(fk::Out& post, const char* field, int s, double t, int k, const fk::Csr& Ax, const fk::Csr& Ay,
                  fk::CVec c, fk::Mat q, const fk::Csr* Bx = nullptr, const fk::Csr* By = nullptr)
{
    const int Nn = c.extent(1);
    if (Bx)
    {
        csr_matvec_sum(Nn, c, q.col(1), Ax, *Bx);
        csr_matvec_sum(Nn, c, q.col(2), Ay, *By);
    }
    else
    {
        fk::csr_matvec(Nn, c, q.col(1), Ax);
        fk::csr_matvec(Nn, c, q.col(2), Ay);
    }
    fk::msh_data(post, true, name_line(field, s, ' ').c_str(), t, k, 3, Nn, closing,
                 [&](int n, double* v)
                 {
                     v[0] = q(n, 1);
                     v[1] = q(n, 2);
                     v[2] = 0;
                 });
}

} // namespace

void write_results_2d(fk::Out& fdbg, fk::Out& post, double t, int& nout, const fk::Transport& T, Model& M)
{
    fdbg.text(" --- OUT ---");
    const int k = ++nout;
    const int Nn = T.Nn, Ns = T.Ns;
    for (int s = 1; s <= Ns; ++s)
        scalar_block(post, "C", s, t, k, T.C);
    for (int s = 1; s <= Ns; ++s)
        scalar_block(post, "T", s, t, k, T.rhs);
    for (int s = 1; s <= Ns; ++s)
        vector_block(post, "qc", s, t, k, M.gqcx, M.gqcy, T.C.view().col(s), M.qxy);
    for (int s = 1; s <= Ns; ++s)
        vector_block(post, "qd", s, t, k, M.gqdx, M.gqdy, T.C.view().col(s), M.qxy);
    for (int s = 1; s <= Ns; ++s)
    {
        // total concentration: wfac C + the memory terms p >= 1 (plain C without memory)
        for (int n = 1; n <= Nn; ++n)
            M.ctot(n, s) = fk::total_conc(T, n, s);
        // j = gqtx ctot with gqtx = gqdx + gqcx, gqty = gqdy + gqcy
        vector_block(post, "j", s, t, k, M.gqdx, M.gqdy, M.ctot.view().col(s), M.qxy, &M.gqcx, &M.gqcy);
    }
    post.flush();
}

} // namespace t2d
