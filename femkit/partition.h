// Partition of the unknowns into free and prescribed ones, and the one-time
// reduction of a system matrix to its free-free block.
#pragma once

#include "array.h"
#include "csr.h"

namespace fk
{

// iperm(Nn+k) is the position of node k (free nodes first, then the
// prescribed ones, each in ascending order), iperm(p) the node at position p;
// nfree is the number of free nodes.
struct Partition
{
    IArr iperm; // (2 Nn)
    int nfree = 0;
    RVec held;  // (Nn - nfree) the prescribed values while a vector is reordered

    explicit Partition(int Nn) : iperm("iperm", {2 * Nn}) {}
    int Nn() const { return static_cast<int>(iperm.size() / 2); }
    // The position of each node.
    CIVec pos() const { return iperm.view().from(Nn() + 1, Nn()); }
};

// The partition from a marker per node (1 = prescribed).
void order_marked(CIVec mark, Partition& part);

// x(pos(k)) = x(k) for all nodes k: a vector of node order into partitioned
// order, in place. The free nodes keep their ascending order, so their
// values move towards the front in one sequential pass; the prescribed ones
// wait in `held`.
void to_partitioned(Partition& part, Vec x);
// x(k) = x(pos(k)): back to node order, in one pass from the end.
void to_node_order(Partition& part, Vec x);

// mark(n) = 1 at the nodes entry_nodes(i, 1..k) of every boundary entry i
// of type D (BCtype(i) = 'D').
void mark_prescribed(CIMat entry_nodes, int k, CCharVec BCtype, IVec mark);
// The partition that prescribes those nodes.
void bc_order(CIMat entry_nodes, int k, CCharVec BCtype, Partition& part);

// bdir = P (A xdir), the Dirichlet correction in partitioned order (P the
// partition's permutation); `work` holds Nn values.
void dirichlet_correction(const Csr& A, const Partition& part, CVec xdir, Vec bdir, Vec work);

// A becomes its free-free block P A P^T (1..nfree, 1..nfree), of order nfree.
void reduce_to_free(const Partition& part, Csr& A);

} // namespace fk
