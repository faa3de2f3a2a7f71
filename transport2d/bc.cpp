// Boundary right-hand side of transport2d: the prescribed-flux edges (N) and
// the flux edges with advective outflow of the current iterate (R). The solve
// subtracts the right-hand side, so +F enters the balance as -int N g and
// -B c as +int N u c.
#include "t2d.h"

namespace t2d
{

void boundary_rhs(const Sizes& sz, const Model& M, fk::Transport& T)
{
    T.rhs = T.rhs0;
    for (int s = 1; s <= sz.Ns; ++s)
        for (int i = 1; i <= sz.Nb; ++i)
        {
            const char type = M.BCtype(i);
            if (type == 'D')
                continue; // imposed by the reduction
            const int n[3] = {0, M.BCe(i, 1), M.BCe(i, 2)};
            const double g1 = M.BCval(i, s, 1), g2 = M.BCval(i, s, 2);
            // F_k = sum_g w_g N_k (g1 N_1 + g2 N_2): the prescribed flux, linear along the edge
            double F[3] = {0, 0, 0};
            for (int g = 1; g <= sz.Ng; ++g)
            {
                const double N1 = M.shpB(1, i, g), N2 = M.shpB(2, i, g), om = M.wg(g) * M.hlen(i);
                F[1] += om * N1 * (g1 * N1 + g2 * N2);
                F[2] += om * N2 * (g1 * N1 + g2 * N2);
            }
            if (type == 'N')
            {
                T.rhs(n[1], s) += F[1];
                T.rhs(n[2], s) += F[2];
                continue;
            }
            // R: outflow u_k c_k with the normal velocity taken at the test node k
            double u[3], c[3];
            for (int k = 1; k <= 2; ++k)
            {
                u[k] = M.vnode(n[k], 1) * M.bnorm(i, 1) + M.vnode(n[k], 2) * M.bnorm(i, 2);
                c[k] = fk::total_conc(T, n[k], s);
            }
            double B[3][3] = {};
            for (int g = 1; g <= sz.Ng; ++g)
            {
                const double N[3] = {0, M.shpB(1, i, g), M.shpB(2, i, g)}, om = M.wg(g) * M.hlen(i);
                for (int k = 1; k <= 2; ++k)
                    for (int l = 1; l <= 2; ++l)
                        B[k][l] += om * N[k] * u[k] * N[l]; // N_k u_k N_l
            }
            T.rhs(n[1], s) += F[1] - B[1][1] * c[1] - B[1][2] * c[2];
            T.rhs(n[2], s) += F[2] - B[2][1] * c[1] - B[2][2] * c[2];
        }
}

} // namespace t2d
