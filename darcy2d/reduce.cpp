#include "darcy2d.h"

namespace darcy2d
{

void prescribed_heads(const Model& md, Boundary& bd, fk::Vec h, fk::Vec xdir)
{
    const int Nb = bd.BCi.view().extent(1);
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
}

void reduce_system(const Model& md, Boundary& bd, fk::Vec h, fk::Csr& gcond, fk::Partition& part, fk::Vec bdir)
{
    const int Nn = h.extent(1), Nb = bd.BCi.view().extent(1);
    fk::RVec xdir("xdir", {Nn});
    prescribed_heads(md, bd, h, xdir);
    fk::bc_order(Nb, bd.BCe, bd.BCi, bd.BCtype, md.ie, part);
    fk::RVec work("reduction work vector", {Nn});
    fk::dirichlet_correction(gcond, part, xdir, bdir, work);
    fk::reduce_to_free(part, gcond);
    for (int n = part.nfree + 1; n <= Nn; ++n)
        bdir(n) = 0;
}

} // namespace darcy2d
