/*
 * Computes the mass and conductivity matrices of a single element by Gauss quadrature, and the
 * right-hand side with the prescribed fluxes of the boundary edges. In flow_rhs, boundary_rhs has
 * to come first because it overwrites rhs; the well, river and drain terms are then added to the
 * result.
 */
#include "darcy2d.h"

namespace darcy2d
{

void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, const fk::QuadWork& w, fk::Mat emassd,
                      fk::Mat econd)
{
    // e selects only the tensor, constant over the element; shape functions and Jacobian come from
    // w, which must already hold the geometry of this same element.
    const double D11 = fl.D(e, 1, 1), D12 = fl.D(e, 1, 2), D21 = fl.D(e, 2, 1), D22 = fl.D(e, 2, 2);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            emassd(r, c) = econd(r, c) = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            const double om = Sx * mesh.wg(g1) * mesh.wg(g2) * w.Jac(g1, g2);
            double N[4], Nx[4], Ny[4];
            for (int k = 1; k <= 4; ++k)
            {
                N[k - 1] = w.shp(k, g1, g2);
                // dN already holds derivatives in x and y, so no inverse Jacobian is applied here.
                Nx[k - 1] = w.dN(k, 1, g1, g2);
                Ny[k - 1] = w.dN(k, 2, g1, g2);
            }
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                {
                    emassd(r + 1, c + 1) += om * N[r] * N[c];
                    econd(r + 1, c + 1) += om * (Nx[r] * (D11 * Nx[c] + D12 * Ny[c]) + // dN_r/dx (D grad N_c)_x
                                                 Ny[r] * (D21 * Nx[c] + D22 * Ny[c])); // dN_r/dy (D grad N_c)_y
                }
        }
}

void boundary_rhs(const Boundary& bd, fk::CVec wg, fk::CVec rhs0, fk::Vec rhs)
{
    // The length is taken from rhs, so rhs0 needs at least as many entries.
    for (int n = 1; n <= rhs.extent(1); ++n)
        rhs(n) = rhs0(n);
    for (int i = 1; i <= bd.BCtype.view().extent(1); ++i)
    {
        // D edges add nothing here; their heads enter the solve through the Dirichlet correction.
        if (bd.BCtype(i) != 'N')
            continue;
        double F[2];
        fk::edge_flux(bd.eg, wg, i, bd.BCval(i, 1), bd.BCval(i, 2), F);
        rhs(bd.BCe(i, 1)) += F[0];
        rhs(bd.BCe(i, 2)) += F[1];
    }
}

} // namespace darcy2d
