#include "partition.h"

#include <memory>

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

void mark_prescribed(CIMat entry_nodes, int k, CCharVec BCtype, IVec mark)
{
    for (int i = 1; i <= BCtype.extent(1); ++i)
        if (BCtype(i) == 'D')
            for (int c = 1; c <= k; ++c)
                mark(entry_nodes(i, c)) = 1;
}

void bc_order(CIMat entry_nodes, int k, CCharVec BCtype, Partition& part)
{
    IArr mark("bc_order marker", {part.Nn()});
    mark_prescribed(entry_nodes, k, BCtype, mark);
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
// block: the free nodes keep their ascending order in the partition, so row
// p of the block is the row of node iperm(p) with its stored order and the
// columns of free nodes, renumbered by position. The values compact from
// the front in place; the block gets a pattern of its own, since the full
// one stays with the matrices that share it.
void reduce_to_free(const Partition& part, Csr& A)
{
    const int Nn = part.Nn(), nfree = part.nfree;
    const CIVec pos = part.pos();
    int nnz = 0;
    for (int i = 1; i <= Nn; ++i)
        if (pos(i) <= nfree)
            for (int q = A.ia(i); q < A.ia(i + 1); ++q)
                nnz += pos(A.ja(q)) <= nfree;
    auto B = std::make_shared<Pattern>("reduced pattern", nfree, nnz);
    int k = 0, p = 0;
    for (int i = 1; i <= Nn; ++i)
    {
        if (pos(i) > nfree)
            continue;
        B->ia(++p) = k + 1;
        for (int q = A.ia(i); q < A.ia(i + 1); ++q)
        {
            const int c = pos(A.ja(q));
            if (c <= nfree)
            {
                ++k;
                B->ja(k) = c;
                A.a(k) = A.a(q);
            }
        }
    }
    B->ia(nfree + 1) = k + 1;
    B->last = k;
    index_runs(*B);
    A.pattern = std::move(B);
}

} // namespace fk
