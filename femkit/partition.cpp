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

// The symmetric permutation P A P^T followed by the extraction of its
// free-free block, done in place: the free nodes keep their ascending order
// in the partition, so row p of the block is the row of node iperm(p) with
// its stored order and the columns of free nodes, renumbered by position,
// and the rows compact from the front. The correction P A P^T (P xdir) is
// P (A xdir): the same products, summed in the same order.
void reduce_dirichlet(int Nn, int Ns, int nfree, Csr& sys, CIVec iperm, CMat xdir, Mat bdir, Vec work)
{
    CIVec pos = iperm.from(Nn + 1, Nn); // position of each node
    for (int s = 1; s <= Ns; ++s)
    {
        csr_matvec(Nn, xdir.col(s), work, sys);
        for (int p = 1; p <= Nn; ++p)
            bdir(p, s) = work(iperm(p));
    }
    int k = 0, p = 0, start = sys.ia(1);
    for (int i = 1; i <= Nn; ++i)
    {
        const int end = sys.ia(i + 1); // read before row p <= i is written
        if (pos(i) <= nfree)
        {
            sys.ia(++p) = k + 1;
            for (int q = start; q < end; ++q)
            {
                const int c = pos(sys.ja(q));
                if (c <= nfree)
                {
                    ++k;
                    sys.ja(k) = c;
                    sys.a(k) = sys.a(q);
                }
            }
        }
        start = end;
    }
    if (nfree > 0)
        sys.ia(nfree + 1) = k + 1;
    sys.last = k;
}

} // namespace fk
