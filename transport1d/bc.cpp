// Right-hand sides of the 1D model: the constant source and the boundary
// terms rebuilt in every iteration.
#include "t1d.h"

namespace t1d
{

// rhs0(i,s) = -sum_j M(i,j) f_s(j), f_s the element sources on the nodes
void source_rhs_1d(const Sizes& N, fk::Transport& T, const Model& M)
{
    fk::source_rhs(N.Ne, N.Nn, N.Ns, 2, M.ie, M.src, T.gsrc, T.rhs0, T.wk.view().from(1, N.Nn));
}

// shpB(i) = N_k at the end xi = -1 (k = 1) or xi = +1 (k = 2)
void bc_end_geometry(int Nb, fk::CIVec BCi, fk::Vec shpB)
{
    for (int i = 1; i <= Nb; ++i)
    {
        const double xi = BCi(i) == 1 ? -1.0 : 1.0;
        shpB(i) = BCi(i) == 1 ? (1 - xi) / 2 : (1 + xi) / 2;
    }
}

// rhs = rhs0; N: rhs(n,s) += w g; R: rhs(n,s) += w (g - u c), u = bnorm vnode, w = Sx wg(1) shpB^2
void bc_rhs_1d(double Sx, fk::Transport& T, const Model& M)
{
    T.rhs = T.rhs0;
    fk::Mat rhs = T.rhs;
    fk::CIMat BCe = M.BCe;
    fk::CMat BCval = M.BCval;
    fk::CVec bnorm = M.bnorm, vnode = M.vnode, shpB = M.shpB;
    fk::CCharVec BCtype = M.BCtype;
    const int Nb = BCe.extent(1);
    for (int s = 1; s <= T.Ns; ++s)
        for (int i = 1; i <= Nb; ++i)
        {
            const int n = BCe(i, 1);
            const double g = BCval(i, s);
            const double w = Sx * M.wg(1) * shpB(i) * shpB(i); // the first weight stands for the one-point end
            if (BCtype(i) == 'N')
                rhs(n, s) += w * g;
            else if (BCtype(i) == 'R')
            {
                const double u = bnorm(i) * vnode(n);     // outward velocity
                const double c = fk::total_conc(T, n, s); // with the memory model: wfac C + sum_p cmem
                rhs(n, s) += w * (g - u * c);             // prescribed total flux less the advective outflow
            }
        }
}

} // namespace t1d
