// Partition of the unknowns into free and prescribed ones, and the one-time
// reduction of a system matrix to its free-free block.
#pragma once

#include "array.h"
#include "csr.h"

namespace fk
{

// From a marker per node (1 = prescribed): nD, and iperm with iperm(Nn+k) the
// position of node k (free nodes first, then prescribed, each ascending) and
// iperm(p) the node at position p.
void order_marked(int Nn, CIVec mark, int& nD, IVec iperm);

// Marks both nodes of every edge of type D (quadrilateral meshes).
void bc_order(int Nn, int Nb, CIMat BCe, CIVec BCi, CCharVec BCtype, CIMat ie, int& nD, IVec iperm);

// A -= B on the pattern of A (B's entry is 0 where B stores none).
void csr_subtract(Csr& A, const Csr& B);
// A += B on the pattern of A.
void csr_accumulate(Csr& A, const Csr& B);
// B = A: values, columns, row starts and count.
void csr_copy(const Csr& A, Csr& B);

// Permutes the system matrix sys symmetrically by iperm(Nn+1..), forms the
// Dirichlet correction bdir(:,s) = (permuted matrix) (permuted xdir(:,s)),
// and leaves in sys the free-free block (order nfree). `work` holds Nn values.
void reduce_dirichlet(int Nn, int Ns, int nfree, Csr& sys, CIVec iperm, CMat xdir, Mat bdir, Vec work);

} // namespace fk
