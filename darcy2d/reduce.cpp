#include "darcy2d.h"

namespace darcy2d
{

void reduce_system(const Model& md, Boundary& bd, fk::Vec h, fk::Csr& gcond, fk::Partition& part, fk::Vec bdir)
{
    const int Nn = h.extent(1), Nb = bd.BCi.view().extent(1);
    // Edge nodes; a prescribed head goes to h and to the prescribed values
    // (a node on several D edges takes the last entry's value).
    fk::RVec xdir("xdir", {Nn});
    for (int i = 1; i <= Nb; ++i)
    {
        int a, b;
        fk::edge_nodes(md.ie, bd.BCe(i, 3), bd.BCi(i), a, b);
        bd.BCe(i, 1) = a;
        bd.BCe(i, 2) = b;
        if (bd.BCtype(i) == 'D')
        {
            h(a) = xdir(a) = bd.BCval(i, 1);
            h(b) = xdir(b) = bd.BCval(i, 2);
        }
    }
    fk::bc_order(Nb, bd.BCe, bd.BCi, bd.BCtype, md.ie, part);
    fk::RVec work("reduction work vector", {Nn});
    fk::dirichlet_correction(gcond, part, xdir, bdir, work);
    fk::reduce_to_free(part, gcond);
    for (int n = part.nfree + 1; n <= Nn; ++n)
        bdir(n) = 0;
}

} // namespace darcy2d
