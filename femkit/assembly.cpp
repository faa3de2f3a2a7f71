/*
 * Adds element matrices into global ones that share a sparsity pattern, and forms right-hand sides
 * and node averages. Column 1 of nodemat, the element count of a node, is the divisor in both
 * kinds of mean.
 */
#include "assembly.h"

#include "frame.h"

#include <stdexcept>

namespace fk
{

void assemble_element(int e, int nen, CIMat ie, CIMat nodemat, std::initializer_list<ElementBlock> blocks)
{
    // Needs at least one block. The position k found in this pattern is used for every block, so a
    // matrix with another pattern would take values in wrong entries.
    const Csr& P = blocks.begin()->g; // the common pattern
    for (int r = 1; r <= nen; ++r)
    {
        const int i = ie(e, r);
        const double b = nodemat(i, 1); // elements at node i
        for (int c = 1; c <= nen; ++c)
        {
            const int k = csr_find(P, i, ie(e, c));
            if (k == 0)
                throw std::logic_error("assembly: an element pair outside the common pattern");
            for (const ElementBlock& B : blocks)
                B.g.a(k) += B.e(r, c) / (B.mean ? b : 1.0);
        }
    }
}

void mass_rhs(int n, const Csr& A, CVec f, Vec rhs0)
{
    csr_matvec(n, f, rhs0, A);
    for (int i = 1; i <= n; ++i)
        rhs0(i) = -rhs0(i);
}

void stop_full(Out& fout) { stop_run(fout, "ABORT: last+1 .gt. NnNd"); }

void nodal_mean(int Ne, int nen, CIMat ie, CIMat nodemat, CVec Ve, Vec vn)
{
    const int Nn = vn.extent(1);
    for (int n = 1; n <= Nn; ++n)
        vn(n) = 0;
    for (int e = 1; e <= Ne; ++e)
        for (int k = 1; k <= nen; ++k)
            vn(ie(e, k)) += Ve(e);
    // Elements weigh the same whatever their area: values 2 and 6 at a node with count 2 give 4.
    for (int n = 1; n <= Nn; ++n)
        vn(n) = vn(n) / nodemat(n, 1);
}

} // namespace fk
