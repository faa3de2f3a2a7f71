// The one-time set-up of transport2d between assembly and the time loop.
#include "t2d.h"

#include "femkit/partition.h"

#include <cmath>

namespace t2d
{

namespace
{

// For every boundary entry: its edge nodes (a, b), the unit outward normal
// (dy, -dx)/L of the edge from a to b, and on D edges the prescribed values,
// put into C and xdir (the last entry that names a node wins).
void boundary_entries(const Sizes& sz, Model& M, fk::Transport& T)
{
    for (int i = 1; i <= sz.Nb; ++i)
    {
        int a, b;
        fk::edge_nodes(M.ie, M.BCe(i, 3), M.BCi(i), a, b);
        M.BCe(i, 1) = a;
        M.BCe(i, 2) = b;
        const double dx = M.xy(b, 1) - M.xy(a, 1), dy = M.xy(b, 2) - M.xy(a, 2);
        const double L = std::sqrt(dx * dx + dy * dy);
        M.bnorm(i, 1) = dy / L;
        M.bnorm(i, 2) = -dx / L;
        if (M.BCtype(i) == 'D')
            for (int s = 1; s <= sz.Ns; ++s)
            {
                T.C(a, s) = T.xdir(a, s) = M.BCval(i, s, 1);
                T.C(b, s) = T.xdir(b, s) = M.BCval(i, s, 2);
            }
    }
}

} // namespace

void reduce_system(const Sizes& sz, Model& M, fk::Transport& T)
{
    fk::keep_mass(T);                                       // rhs = 0; the assembled M for the source
    fk::nodal_mean(sz.Ne, sz.Nn, 4, 2, M.ie, M.V, M.vnode); // vnode
    fk::stiffness(T);                                       // kstiff = gdisp - gadv
    fk::theta_matrices(T, M.nodemat, M.par, M.pdecay);      // system matrix, aold, memory weights
    boundary_entries(sz, M, T);
    int nD = 0;
    fk::bc_order(sz.Nn, sz.Nb, M.BCe, M.BCi, M.BCtype, M.ie, nD, T.iperm);
    T.nfree = sz.Nn - nD;
    fk::reduce_transport(T); // permuted system, bdir, asys = free-free block
    // (The total-flux operators gqdx + gqcx, gqdy + gqcy share the pattern
    // of their terms and are applied as these sums by the output.)
    fk::start_state(T); // Cold = C, rhsold = rhs, memory history
}

} // namespace t2d
