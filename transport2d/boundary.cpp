// Boundary right-hand side of transport2d: the prescribed-flux edges (N) and
// the flux edges with advective outflow of the current iterate (R). The solve
// subtracts the right-hand side, so +F enters the balance as -int N g and
// -B c as +int N u c.
#include "transport2d.h"

#include "femkit/rboundary.h"

namespace transport2d
{

void outflow_matrix(const Boundary& bd, const Mesh& mesh, fk::CMat vnode, int i, double B[3][3])
{
    // the outward normal velocity at the edge nodes
    double u[3];
    for (int k = 1; k <= 2; ++k)
    {
        const int n = bd.BCe(i, k);
        u[k] = vnode(n, 1) * bd.bnorm(i, 1) + vnode(n, 2) * bd.bnorm(i, 2);
    }
    for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l)
            B[k][l] = 0;
    for (int g = 1; g <= mesh.wg.view().extent(1); ++g)
    {
        const double N[3] = {0, bd.eg.shpB(1, i, g), bd.eg.shpB(2, i, g)}, om = mesh.wg(g) * bd.eg.hlen(i);
        for (int k = 1; k <= 2; ++k)
            for (int l = 1; l <= 2; ++l)
                B[k][l] += om * N[k] * u[k] * N[l]; // N_k u_k N_l
    }
}

void boundary_rhs(const Boundary& bd, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem, fk::State& st)
{
    st.rhs = st.rhs0;
    const int Nb = bd.BCi.view().extent(1), Ns = st.C.view().extent(2);
    for (int s = 1; s <= Ns; ++s)
        for (int i = 1; i <= Nb; ++i)
        {
            const char type = bd.BCtype(i);
            if (type == 'D')
                continue; // imposed by the reduction
            const int n[3] = {0, bd.BCe(i, 1), bd.BCe(i, 2)};
            // the prescribed flux, linear along the edge
            double F[2];
            fk::edge_flux(bd.eg, mesh.wg, i, bd.BCval(i, s, 1), bd.BCval(i, s, 2), F);
            if (type == 'N')
            {
                st.rhs(n[1], s) += F[0];
                st.rhs(n[2], s) += F[1];
                continue;
            }
            // R: outflow u_k c_k, the part of c that the matrices do not hold
            double B[3][3], c[3];
            outflow_matrix(bd, mesh, vnode, i, B);
            for (int k = 1; k <= 2; ++k)
                c[k] = fk::outflow_conc(mem, st.C, n[k], s, bd.implicit);
            st.rhs(n[1], s) += F[0] - B[1][1] * c[1] - B[1][2] * c[2];
            st.rhs(n[2], s) += F[1] - B[2][1] * c[1] - B[2][2] * c[2];
        }
}

} // namespace transport2d
