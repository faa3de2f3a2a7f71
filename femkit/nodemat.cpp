/*
 * Builds the table of materials met at each node, then checks it for nodes that no element
 * touched. The check reads only the counts in column 1, so the table must be built first.
 */
#include "nodemat.h"

namespace fk
{

void build_node_mats(Out& fout, int Ne, int Nn, int cap, int nen, CIMat ie, IMat nodemat)
{
    if (cap >= 0 && Nn > 0)
        for (int c = 1; c <= cap + 1; ++c)
            for (int v = 1; v <= Nn; ++v)
                nodemat(v, c) = 0;
    if (Ne < 1)
        return;
    int nerr = 0;
    for (int e = 1; e <= Ne; ++e)
    {
        const int m = ie(e, nen + 1);
        for (int k = 1; k <= nen; ++k)
        {
            const int v = ie(e, k);
            // Column cap + 1 is the last one, so a full node is reported instead of written past
            // it.
            if (nodemat(v, 1) < cap)
            {
                nodemat(v, 1) += 1;
                // The count is already raised, so the first material lands in column 2; one shared
                // by two elements is entered twice.
                nodemat(v, 1 + nodemat(v, 1)) = m;
            }
            else
            {
                fout.line("*** ABORT: nmat overflow at n=", v);
                ++nerr;
            }
        }
    }
    stop_on_errors(fout, nerr);
}

void check_used_nodes(Out& fout, int Nn, CIMat nodemat)
{
    int ierror = 0;
    for (int n = 1; n <= Nn; ++n)
        if (nodemat(n, 1) == 0)
        {
            fout.line("*** ABORT: node belongs to no element, n = ", n);
            ++ierror;
        }
    stop_on_errors(fout, ierror);
}

} // namespace fk
