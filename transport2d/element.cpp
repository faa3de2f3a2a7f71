// Element level of transport2d: SUPG test functions, the storage, advection
// and dispersion matrices, and the corner flux operators of one element.
#include "t2d.h"

#include <algorithm>
#include <cmath>

namespace t2d
{

void supg_weights(int e, fk::CIMat ie, fk::CMat xy, fk::CMat V, double aopt, fk::QuadWork& w)
{
    const double Vx = V(e, 1), Vy = V(e, 2);
    auto X = [&](int k) { return xy(ie(e, k), 1); };
    auto Y = [&](int k) { return xy(ie(e, k), 2); };
    const double d13 = (X(3) - X(1)) * (X(3) - X(1)) + (Y(3) - Y(1)) * (Y(3) - Y(1));
    const double d24 = (X(4) - X(2)) * (X(4) - X(2)) + (Y(4) - Y(2)) * (Y(4) - Y(2));
    const double he = std::sqrt(std::max(d13, d24)); // longer diagonal
    const double Vabs = std::sqrt(Vx * Vx + Vy * Vy);
    // An element at rest has no streamline term: Galerkin weights.
    const double tau = Vabs > 0 ? he * 0.5 * aopt / Vabs : 0.0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
            for (int k = 1; k <= 4; ++k)
            {
                const double dNdx =
                    w.Jinv(1, 1, g1, g2) * w.dshp(k, 1, g1, g2) + w.Jinv(2, 1, g1, g2) * w.dshp(k, 2, g1, g2);
                const double dNdy =
                    w.Jinv(1, 2, g1, g2) * w.dshp(k, 1, g1, g2) + w.Jinv(2, 2, g1, g2) * w.dshp(k, 2, g1, g2);
                w.wsupg(k, g1, g2) = w.shp(k, g1, g2) + tau * (Vx * dNdx + Vy * dNdy); // N_k + tau V.grad N_k
            }
}

void element_matrices(int e, double Sx, fk::CMat V, fk::CArr3 D, fk::CVec wg, const fk::QuadWork& w, ElementMats& em)
{
    const double Vx = V(e, 1), Vy = V(e, 2);
    const double D11 = D(e, 1, 1), D12 = D(e, 1, 2), D21 = D(e, 2, 1), D22 = D(e, 2, 2);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            em.emass[r][c] = em.eadv[r][c] = em.edisp[r][c] = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            const double om = Sx * wg(g1) * wg(g2) * w.Jac(g1, g2);
            double N[5], W[5], dx[5], dy[5], Vg[5], Dgx[5], Dgy[5];
            for (int k = 1; k <= 4; ++k)
            {
                N[k] = w.shp(k, g1, g2);
                W[k] = w.wsupg(k, g1, g2);
                dx[k] = w.Jinv(1, 1, g1, g2) * w.dshp(k, 1, g1, g2) + w.Jinv(2, 1, g1, g2) * w.dshp(k, 2, g1, g2);
                dy[k] = w.Jinv(1, 2, g1, g2) * w.dshp(k, 1, g1, g2) + w.Jinv(2, 2, g1, g2) * w.dshp(k, 2, g1, g2);
                Vg[k] = Vx * dx[k] + Vy * dy[k];    // V.grad N_k
                Dgx[k] = D11 * dx[k] + D12 * dy[k]; // (D grad N_k)_x
                Dgy[k] = D21 * dx[k] + D22 * dy[k]; // (D grad N_k)_y
            }
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    em.emass[r][c] += om * W[r] * N[c];                       // W_r N_c
                    em.eadv[r][c] += -om * W[r] * Vg[c];                      // -W_r V.grad N_c
                    em.edisp[r][c] += om * (dx[r] * Dgx[c] + dy[r] * Dgy[c]); // grad N_r . D grad N_c
                }
        }
}

void element_fluxes(int e, fk::CIMat ie, fk::CMat xy, fk::CMat V, fk::CArr3 D, ElementMats& em)
{
    static const double xic[5] = {0, -1, 1, 1, -1}, etac[5] = {0, -1, -1, 1, 1}; // corners
    const double D11 = D(e, 1, 1), D12 = D(e, 1, 2), D21 = D(e, 2, 1), D22 = D(e, 2, 2);
    for (int a = 1; a <= 4; ++a)
    {
        for (int c = 1; c <= 4; ++c)
        {
            em.eqcx[a][c] = a == c ? V(e, 1) : 0.0; // V C at the corner itself
            em.eqcy[a][c] = a == c ? V(e, 2) : 0.0;
        }
        double dx[4], dy[4];
        fk::quad_gradients(e, ie, xy, xic[a], etac[a], dx, dy);
        for (int c = 1; c <= 4; ++c)
        {
            em.eqdx[a][c] = -(D11 * dx[c - 1] + D12 * dy[c - 1]); // -(D grad N_c)_x
            em.eqdy[a][c] = -(D21 * dx[c - 1] + D22 * dy[c - 1]); // -(D grad N_c)_y
        }
    }
}

} // namespace t2d
