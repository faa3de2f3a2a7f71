// The one-time set-up of the 1D system after assembly: the column's
// boundary entries on the step system.
#include "transport1d.h"

#include "femkit/partition.h"
#include "femkit/rboundary.h"

namespace transport1d
{

// The boundary node and outward normal of every entry, and the prescribed
// values of the D entries.
//
// The checks of the element geometry guarantee x(ie(e,2)) > x(ie(e,1)), so
// the x axis runs from an element's first end to its second: the outward
// normal is -1 at the first end and +1 at the second. An R entry at the
// inlet of a column in positive flow therefore sees the outward velocity
// u = -v, and g = u C_in brings in |u| C_in per unit time.
static void boundary_ends(const Mesh& mesh, Boundary& bd, fk::Mat C, fk::Mat xdir)
{
    const int Nb = bd.BCi.view().extent(1), Ns = C.extent(2);
    for (int i = 1; i <= Nb; ++i)
    {
        const int k = bd.BCi(i);
        const int n = mesh.ie(bd.BCe(i, 2), k);
        bd.BCe(i, 1) = n;
        bd.bnorm(i) = k == 1 ? -1.0 : 1.0;
        if (bd.BCtype(i) == 'D')
        {
            for (int s = 1; s <= Ns; ++s)
            {
                C(n, s) = bd.BCval(i, s); // a node named by several entries keeps the last value
                xdir(n, s) = bd.BCval(i, s);
            }
        }
    }
}

void boundary_system(const fk::RunParams& P, const Mesh& mesh, fk::CVec vnode, const fk::Memory& mem, Boundary& bd,
                     fk::StepSystem& sys, fk::Mat C)
{
    boundary_ends(mesh, bd, C, sys.xdir);
    // the implicit form: the outflow coefficient w u of every R end into the
    // theta-weighted matrices
    for (int i = 1; bd.implicit && i <= bd.BCi.view().extent(1); ++i)
        if (bd.BCtype(i) == 'R')
        {
            const int n = bd.BCe(i, 1);
            fk::implicit_outflow(P, mem, sys, n, n, end_weight(P.Sx, bd, mesh, i) * bd.bnorm(i) * vnode(n));
        }
    fk::bc_order(bd.BCe, 1, bd.BCtype, sys.part); // one node per D entry
}

} // namespace transport1d
