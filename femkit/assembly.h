// Assembly of element matrices into the global matrices of a mesh, on the
// common pattern that csr_pattern builds, and the nodal quantities formed
// from element data.
#pragma once

#include "array.h"
#include "csr.h"
#include "io.h"

#include <initializer_list>

namespace fk
{

// One global matrix and the element matrix added into it; with `mean` each
// row is divided by the element count of its node, so that the sum is the
// plain average of the corner values of the elements around the node.
struct ElementBlock
{
    Csr& g;
    CMat e;
    bool mean = false;
};

// g(i,j) += e(r,c) (/ nodemat(i,1)) for i = ie(e,r), j = ie(e,c), r = 1..nen
// outer, c = 1..nen inner, for every block. All matrices carry the common
// pattern, in which every pair of element e is found within its row.
void assemble_element(int e, int nen, CIMat ie, CIMat nodemat, std::initializer_list<ElementBlock> blocks);

// The capacity abort of assembly, at the element whose pairs do not fit.
[[noreturn]] void stop_full(Out& fout);

// The nodal source f(ie(e,k)) = src(e,k) of the elements e = 1..Ne in order
// (the last element wins at a shared node).
template <class Src> void nodal_source(int Ne, int nen, CIMat ie, Src src, Vec f)
{
    const int Nn = f.extent(1);
    for (int n = 1; n <= Nn; ++n)
        f(n) = 0;
    for (int e = 1; e <= Ne; ++e)
        for (int k = 1; k <= nen; ++k)
            f(ie(e, k)) = src(e, k);
}

// rhs0 = -A f, for the rows 1..n.
void mass_rhs(int n, const Csr& A, CVec f, Vec rhs0);

// rhs0 = -A f for the nodal source f of the elements (nodal_source).
template <class Src> void source_rhs(int Ne, int nen, CIMat ie, Src src, const Csr& A, Vec f, Vec rhs0)
{
    nodal_source(Ne, nen, ie, src, f);
    mass_rhs(f.extent(1), A, f, rhs0);
}

// vn(n) = the mean of the element values Ve(e) over the elements at node n.
void nodal_mean(int Ne, int nen, CIMat ie, CIMat nodemat, CVec Ve, Vec vn);

} // namespace fk
