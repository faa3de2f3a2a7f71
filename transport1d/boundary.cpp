// The boundary terms of the 1D model, rebuilt in every iteration.
#include "transport1d.h"

#include "femkit/rboundary.h"

#include <cmath>

namespace transport1d
{

// shpB(i) = N_k at the end xi = -1 (k = 1) or xi = +1 (k = 2)
void boundary_geometry(Boundary& bd)
{
    for (int i = 1; i <= bd.BCi.view().extent(1); ++i)
    {
        const double xi = bd.BCi(i) == 1 ? -1.0 : 1.0;
        bd.shpB(i) = bd.BCi(i) == 1 ? (1 - xi) / 2 : (1 + xi) / 2;
    }
}

// the first weight stands for the one-point end
double end_weight(double Sx, const Boundary& bd, const Mesh& mesh, int i)
{
    return Sx * mesh.wg(1) * bd.shpB(i) * bd.shpB(i);
}

// rhs = rhs0; N: rhs(n,s) += w g; R: rhs(n,s) += w (g - u c), u = bnorm vnode, w = Sx wg(1) shpB^2
void boundary_rhs(double Sx, Boundary& bd, const Mesh& mesh, fk::CVec vnode, const fk::Memory& mem, fk::State& st)
{
    st.rhs = st.rhs0;
    fk::Mat rhs = st.rhs;
    const int Nb = bd.BCe.view().extent(1);
    for (int s = 1; s <= rhs.extent(2); ++s)
        for (int i = 1; i <= Nb; ++i)
        {
            const int n = bd.BCe(i, 1);
            const double g = bd.BCval(i, s);
            const double w = end_weight(Sx, bd, mesh, i);
            bd.term(i, 1, s) = 0;
            if (bd.BCtype(i) == 'N')
                rhs(n, s) += bd.term(i, 1, s) = w * g;
            else if (bd.BCtype(i) == 'R')
            {
                const double u = bd.bnorm(i) * vnode(n); // outward velocity
                // with the memory model wfac C + sum_p cmem; in the implicit
                // form only what the matrices do not hold of it
                const double c = fk::outflow_conc(mem, st.C, n, s, bd.implicit);
                rhs(n, s) += bd.term(i, 1, s) = w * (g - u * c); // prescribed total flux less the advective outflow
            }
        }
}

std::vector<fk::BudgetEdge> budget_edges(double Sx, const Boundary& bd, const Mesh& mesh, fk::CVec vnode)
{
    std::vector<fk::BudgetEdge> out;
    for (int i = 1; i <= bd.BCi.view().extent(1); ++i)
    {
        const int n = bd.BCe(i, 1);
        const double u = bd.bnorm(i) * vnode(n);
        const bool implicit = bd.implicit && bd.BCtype(i) == 'R';
        out.push_back({i, 1, n, std::fabs(u), 1.0, implicit ? end_weight(Sx, bd, mesh, i) * u : 0.0});
    }
    return out;
}

} // namespace transport1d
