/*
 * Brings prescribed heads into the linear system. boundary_entries sets them and partitions the
 * nodes into free and prescribed; reduce_system, called once the matrix is fully assembled, then
 * moves their effect into bdir and cuts the matrix down to the free nodes.
 */
#include "darcy2d.h"

namespace darcy2d
{

FlowSystem::FlowSystem(int Nn, const std::shared_ptr<const fk::Pattern>& p)
    : system("conductivity matrix", p), mass("mass matrix", p), part(Nn), xdir("xdir", {Nn}), bdir("bdir", {Nn})
{
}

void prescribed_heads(const Mesh& mesh, Boundary& bd, fk::Vec h, fk::Vec xdir)
{
    const int Nb = bd.BCi.view().extent(1);
    for (int i = 1; i <= Nb; ++i)
    {
        int a, b;
        fk::edge_nodes(mesh.ie, bd.BCe(i, 3), bd.BCi(i), a, b);
        bd.BCe(i, 1) = a;
        bd.BCe(i, 2) = b;
        if (bd.BCtype(i) == 'D')
        {
            // A node shared by two D edges keeps the value of the later entry.
            h(a) = xdir(a) = bd.BCval(i, 1);
            h(b) = xdir(b) = bd.BCval(i, 2);
        }
    }
}

void boundary_entries(const Mesh& mesh, Boundary& bd, fk::Vec h, FlowSystem& sys)
{
    // Must come first: bc_order reads the node numbers this call puts in BCe.
    prescribed_heads(mesh, bd, h, sys.xdir);
    fk::bc_order(bd.BCe, 2, bd.BCtype, sys.part);
}

void reduce_system(FlowSystem& sys)
{
    const int Nn = sys.part.Nn();
    fk::RVec work("reduction work vector", {Nn});
    // Needs the full matrix, so it precedes reduce_to_free.
    fk::dirichlet_correction(sys.system, sys.part, sys.xdir, sys.bdir, work);
    fk::reduce_to_free(sys.part, sys.system);
    // With Nn = 10 and nfree = 7, entries 8 to 10 become 0, so subtracting bdir leaves the
    // prescribed rows unchanged.
    for (int n = sys.part.nfree + 1; n <= Nn; ++n)
        sys.bdir(n) = 0;
}

} // namespace darcy2d
