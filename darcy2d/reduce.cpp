#include "darcy2d.h"

#include "femkit/partition.h"

namespace darcy
{

void reduce_darcy(int Nn, int Nb, Input& in, Csr& gcond, IVec iperm, int& nfree, Vec bdir)
{
    // Edge nodes; a prescribed head goes to h and to the prescribed values
    // (a node on several D edges takes the last entry's value).
    RMat xdir("xdir", {Nn, 1});
    for (int i = 1; i <= Nb; ++i)
    {
        int a, b;
        edge_nodes(in.ie, in.BCe(i, 3), in.BCi(i), a, b);
        in.BCe(i, 1) = a;
        in.BCe(i, 2) = b;
        if (in.BCtype(i) == 'D')
        {
            in.h(a) = xdir(a, 1) = in.BCval(i, 1);
            in.h(b) = xdir(b, 1) = in.BCval(i, 2);
        }
    }
    int nD;
    bc_order(Nn, Nb, in.BCe, in.BCi, in.BCtype, in.ie, nD, iperm);
    nfree = Nn - nD;
    RVec work("reduction work vector", {Nn});
    Mat b(bdir.data(), {1, 1}, {Nn, 1});
    reduce_dirichlet(Nn, 1, nfree, gcond, iperm, xdir, b, work);
    for (int n = nfree + 1; n <= Nn; ++n)
        bdir(n) = 0;
}

} // namespace darcy
