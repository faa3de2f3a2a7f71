#include "partition.h"

#include "quad.h"

namespace fk
{

void order_marked(int Nn, CIVec mark, int& nD, IVec iperm)
{
    nD = 0;
    for (int k = 1; k <= Nn; ++k)
        nD += mark(k);
    int pfree = 0, pfix = Nn - nD;
    for (int k = 1; k <= Nn; ++k)
        iperm(Nn + k) = mark(k) ? ++pfix : ++pfree;
    for (int k = 1; k <= Nn; ++k)
        iperm(iperm(Nn + k)) = k;
}

void bc_order(int Nn, int Nb, CIMat BCe, CIVec BCi, CCharVec BCtype, CIMat ie, int& nD, IVec iperm)
{
    IArr mark("bc_order marker", {Nn});
    for (int i = 1; i <= Nb; ++i)
        if (BCtype(i) == 'D')
        {
            int a, b;
            edge_nodes(ie, BCe(i, 3), BCi(i), a, b);
            mark(a) = 1;
            mark(b) = 1;
        }
    order_marked(Nn, mark, nD, iperm);
}

void csr_subtract(Csr& A, const Csr& B)
{
    const bool same = same_pattern(A, B);
    for (int i = 1; i <= A.n(); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            A.a(k) -= csr_entry(B, same, i, A, k);
}

void csr_accumulate(Csr& A, const Csr& B)
{
    const bool same = same_pattern(A, B);
    for (int i = 1; i <= A.n(); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            A.a(k) += csr_entry(B, same, i, A, k);
}

void csr_copy(const Csr& A, Csr& B)
{
    for (int i = 1; i <= A.n() + 1; ++i)
        B.ia(i) = A.ia(i);
    for (int k = 1; k <= A.last; ++k)
    {
        B.ja(k) = A.ja(k);
        B.a(k) = A.a(k);
    }
    B.last = A.last;
}

void reduce_dirichlet(int Nn, int Ns, int nfree, Csr& sys, Csr& tmp, IVec iperm, CMat xdir, Mat bdir, Vec work)
{
    IVec pos = iperm.from(Nn + 1, Nn); // position of each node
    csr_permute(Nn, sys.a, sys.ja, sys.ia, tmp.a, tmp.ja, tmp.ia, pos, pos, 1);
    tmp.last = sys.last;
    // bdir(:,s) = (P A P^T) (P xdir(:,s))
    for (int s = 1; s <= Ns; ++s)
    {
        for (int n = 1; n <= Nn; ++n)
            work(n) = xdir(n, s);
        vec_permute(Nn, work, pos);
        csr_matvec(Nn, work, bdir.col(s), tmp);
    }
    // the free-free block
    int nr, nc;
    csr_extract(Nn, 1, 1, nfree, 1, nfree, tmp.a, tmp.ja, tmp.ia, nr, nc, sys.a, sys.ja, sys.ia);
    if (nfree > 0)
        sys.last = sys.ia(nfree + 1) - 1;
    else
        sys.last = 0;
}

} // namespace fk
