// The one-time set-up of transport2d between assembly and the time loop:
// the nodal velocity and the boundary entries on the step system.
#include "transport2d.h"

#include "femkit/assembly.h"
#include "femkit/partition.h"
#include "femkit/rboundary.h"

#include <cmath>

namespace transport2d
{

void nodal_velocity(const Mesh& mesh, Fields& fl)
{
    const int Ne = mesh.ie.view().extent(1);
    for (int c = 1; c <= 2; ++c)
        fk::nodal_mean(Ne, 4, mesh.ie, mesh.nodemat, fl.V.view().col(c), fl.vnode.view().col(c));
}

// For every boundary entry: its edge nodes (a, b), the unit outward normal
// (dy, -dx)/L of the edge from a to b, and on D edges the prescribed values,
// put into C and xdir (the last entry that names a node wins).
static void boundary_entries(const Mesh& mesh, Boundary& bd, fk::Mat C, fk::Mat xdir)
{
    const int Nb = bd.BCi.view().extent(1), Ns = C.extent(2);
    for (int i = 1; i <= Nb; ++i)
    {
        int a, b;
        fk::edge_nodes(mesh.ie, bd.BCe(i, 3), bd.BCi(i), a, b);
        bd.BCe(i, 1) = a;
        bd.BCe(i, 2) = b;
        const double dx = mesh.xy(b, 1) - mesh.xy(a, 1), dy = mesh.xy(b, 2) - mesh.xy(a, 2);
        const double L = std::sqrt(dx * dx + dy * dy);
        bd.bnorm(i, 1) = dy / L;
        bd.bnorm(i, 2) = -dx / L;
        if (bd.BCtype(i) == 'D')
            for (int s = 1; s <= Ns; ++s)
            {
                C(a, s) = xdir(a, s) = bd.BCval(i, s, 1);
                C(b, s) = xdir(b, s) = bd.BCval(i, s, 2);
            }
    }
}

// The implicit form of the R edges: their outflow coefficients go into the
// theta-weighted matrices.
static void implicit_r_edges(const fk::RunParams& P, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem,
                             const Boundary& bd, fk::StepSystem& sys)
{
    for (int i = 1; i <= bd.BCi.view().extent(1); ++i)
    {
        if (bd.BCtype(i) != 'R')
            continue;
        double B[3][3];
        outflow_matrix(bd, mesh, vnode, i, B);
        for (int k = 1; k <= 2; ++k)
            for (int l = 1; l <= 2; ++l)
                fk::implicit_outflow(P, mem, sys, bd.BCe(i, k), bd.BCe(i, l), B[k][l]);
    }
}

void boundary_system(const fk::RunParams& P, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem, Boundary& bd,
                     fk::StepSystem& sys, fk::Mat C)
{
    boundary_entries(mesh, bd, C, sys.xdir);
    if (bd.implicit)
        implicit_r_edges(P, mesh, vnode, mem, bd, sys);
    fk::bc_order(bd.BCe, 2, bd.BCtype, sys.part);
}

} // namespace transport2d
