// The one-time set-up of the 1D system after assembly: the shared reduction
// steps of the transport model with the column's own boundary data.
#include "transport1d.h"

#include "femkit/partition.h"
#include "femkit/rboundary.h"

namespace transport1d
{

// The boundary node and outward normal of every entry, and the prescribed
// values of the D entries, which mark their node.
//
// The checks of the element geometry guarantee x(ie(e,2)) > x(ie(e,1)), so
// the x axis runs from an element's first end to its second: the outward
// normal is -1 at the first end and +1 at the second. An R entry at the
// inlet of a column in positive flow therefore sees the outward velocity
// u = -v, and g = u C_in brings in |u| C_in per unit time.
static void boundary_ends(const Mesh& mesh, Boundary& bd, fk::Mat C, fk::Mat xdir, fk::IVec mark)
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
            mark(n) = 1;
        }
    }
}

void set_up_system(const fk::RunParams& P, const Mesh& mesh, fk::CVec vnode, const fk::Materials& mat, Boundary& bd,
                   fk::System& sys, fk::Memory& mem, fk::Reaction& re, fk::State& st)
{
    st.rhs.fill(0); // no right-hand side before the first step
    // the assembled mass matrix is kept for the source (and the reaction)
    fk::keep_mass(P, sys, re);
    // kstiff = gdisp - gadv, then the theta-weighted system and aold
    fk::stiffness(sys);
    fk::theta_matrices(P, mesh.nodemat, mat, st.C, sys, mem, re);
    // boundary nodes, normals and prescribed values; one node per D entry
    fk::IArr mark("prescribed-node marker", {mesh.x.view().extent(1)});
    boundary_ends(mesh, bd, st.C, sys.xdir, mark);
    // the implicit form: the outflow coefficient w u of every R end into the
    // theta-weighted matrices
    bd.implicit = P.implicit_r;
    for (int i = 1; bd.implicit && i <= bd.BCi.view().extent(1); ++i)
        if (bd.BCtype(i) == 'R')
        {
            const int n = bd.BCe(i, 1);
            fk::implicit_outflow(P, mem, sys, n, n, end_weight(P.Sx, bd, mesh, i) * bd.bnorm(i) * vnode(n));
        }
    fk::order_marked(mark, sys.part);
}

} // namespace transport1d
