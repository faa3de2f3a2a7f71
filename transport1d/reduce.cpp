// The one-time set-up of the 1D system after assembly: the shared reduction
// steps of the transport model with the column's own boundary data.
#include "t1d.h"

#include "femkit/partition.h"

namespace t1d
{

// The boundary node and outward normal of every entry, and the prescribed
// values of the D entries, which mark their node.
//
// The checks of the element geometry guarantee x(ie(e,2)) > x(ie(e,1)), so
// the x axis runs from an element's first end to its second: the outward
// normal is -1 at the first end and +1 at the second. An R entry at the
// inlet of a column in positive flow therefore sees the outward velocity
// u = -v, and g = u C_in brings in |u| C_in per unit time.
static void boundary_ends(const Sizes& N, fk::Transport& T, Model& M, fk::IVec mark)
{
    fk::IMat BCe = M.BCe;
    fk::CIMat ie = M.ie;
    fk::Mat C = T.C, xdir = T.xdir;
    for (int i = 1; i <= N.Nb; ++i)
    {
        const int k = M.BCi(i);
        const int n = ie(BCe(i, 2), k);
        BCe(i, 1) = n;
        M.bnorm(i) = k == 1 ? -1.0 : 1.0;
        if (M.BCtype(i) == 'D')
        {
            for (int s = 1; s <= N.Ns; ++s)
            {
                C(n, s) = M.BCval(i, s); // a node named by several entries keeps the last value
                xdir(n, s) = M.BCval(i, s);
            }
            mark(n) = 1;
        }
    }
}

void reduce_system_1d(const Sizes& N, fk::Transport& T, Model& M)
{
    // rhs = 0; the assembled mass matrix is kept for the source (and the reaction)
    fk::keep_mass(T);
    // nodal velocity: the mean of the velocities of the elements at the node
    fk::nodal_mean(N.Ne, N.Nn, 2, 1, M.ie, fk::CMat(M.V.data(), {1, 1}, {N.Ne, 1}),
                   fk::Mat(M.vnode.data(), {1, 1}, {N.Nn, 1}));
    // kstiff = gdisp - gadv, then the theta-weighted system and aold
    fk::stiffness(T);
    fk::theta_matrices(T, M.nodemat, M.par, M.pdecay);
    // boundary nodes, normals and prescribed values; one node per D entry
    fk::IArr mark("prescribed-node marker", {N.Nn});
    boundary_ends(N, T, M, mark);
    int nD = 0;
    fk::order_marked(N.Nn, mark, nD, T.iperm);
    T.nfree = N.Nn - nD;
    // permuted system, Dirichlet correction, free-free block
    fk::reduce_transport(T);
    // gqtot = gqc + gqd, on the pattern of gqd
    fk::csr_copy(M.gqd, M.gqtot);
    fk::csr_accumulate(M.gqtot, M.gqc);
    // Cold = C, rhsold = rhs, and the memory and reaction history
    fk::start_state(T);
}

} // namespace t1d
