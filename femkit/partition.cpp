#include "partition.h"

#include "quad.h"

namespace fk
{

void order_marked(CIVec mark, Partition& part)
{
    const int Nn = part.Nn();
    IArr& iperm = part.iperm;
    int nD = 0;
    for (int k = 1; k <= Nn; ++k)
        nD += mark(k);
    int pfree = 0, pfix = Nn - nD;
    for (int k = 1; k <= Nn; ++k)
        iperm(Nn + k) = mark(k) ? ++pfix : ++pfree;
    for (int k = 1; k <= Nn; ++k)
        iperm(iperm(Nn + k)) = k;
    part.nfree = Nn - nD;
    part.held.resize("prescribed values", {nD});
}

void to_partitioned(Partition& part, Vec x)
{
    const int Nn = part.Nn(), nfree = part.nfree;
    const CIVec pos = part.pos();
    for (int k = 1; k <= Nn; ++k)
    {
        const int p = pos(k); // p <= k for a free node: x(p) was read already
        if (p <= nfree)
            x(p) = x(k);
        else
            part.held(p - nfree) = x(k);
    }
    for (int p = nfree + 1; p <= Nn; ++p)
        x(p) = part.held(p - nfree);
}

void to_node_order(Partition& part, Vec x)
{
    const int Nn = part.Nn(), nfree = part.nfree;
    const CIVec pos = part.pos();
    for (int p = nfree + 1; p <= Nn; ++p)
        part.held(p - nfree) = x(p);
    for (int k = Nn; k >= 1; --k)
    {
        const int p = pos(k); // p <= k for a free node: x(p) is not yet written
        x(k) = p <= nfree ? x(p) : part.held(p - nfree);
    }
}

void mark_prescribed(int Nb, CIMat BCe, CIVec BCi, CCharVec BCtype, CIMat ie, IVec mark)
{
    for (int i = 1; i <= Nb; ++i)
        if (BCtype(i) == 'D')
        {
            int a, b;
            edge_nodes(ie, BCe(i, 3), BCi(i), a, b);
            mark(a) = 1;
            mark(b) = 1;
        }
}

void bc_order(int Nb, CIMat BCe, CIVec BCi, CCharVec BCtype, CIMat ie, Partition& part)
{
    IArr mark("bc_order marker", {part.Nn()});
    mark_prescribed(Nb, BCe, BCi, BCtype, ie, mark);
    order_marked(mark, part);
}

// The correction P A P^T (P xdir) is formed as P (A xdir): the same
// products, summed in the same order.
void dirichlet_correction(const Csr& A, const Partition& part, CVec xdir, Vec bdir, Vec work)
{
    const int Nn = part.Nn();
    csr_matvec(Nn, xdir, work, A);
    for (int p = 1; p <= Nn; ++p)
        bdir(p) = work(part.iperm(p));
}

// The symmetric permutation followed by the extraction of the free-free
// block, done in place: the free nodes keep their ascending order in the
// partition, so row p of the block is the row of node iperm(p) with its
// stored order and the columns of free nodes, renumbered by position, and
// the rows compact from the front.
void reduce_to_free(const Partition& part, Csr& A)
{
    const int Nn = part.Nn(), nfree = part.nfree;
    const CIVec pos = part.pos();
    int k = 0, p = 0, start = A.ia(1);
    for (int i = 1; i <= Nn; ++i)
    {
        const int end = A.ia(i + 1); // read before row p <= i is written
        if (pos(i) <= nfree)
        {
            A.ia(++p) = k + 1;
            for (int q = start; q < end; ++q)
            {
                const int c = pos(A.ja(q));
                if (c <= nfree)
                {
                    ++k;
                    A.ja(k) = c;
                    A.a(k) = A.a(q);
                }
            }
        }
        start = end;
    }
    if (nfree > 0)
        A.ia(nfree + 1) = k + 1;
    A.last = k;
}

} // namespace fk
