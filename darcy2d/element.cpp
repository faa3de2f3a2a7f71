#include "darcy2d.h"

namespace darcy2d
{

void element_matrices(int e, const Model& md, const fk::QuadWork& w, fk::Mat emassd, fk::Mat econd)
{
    const double D11 = md.D(e, 1, 1), D12 = md.D(e, 1, 2), D21 = md.D(e, 2, 1), D22 = md.D(e, 2, 2);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            emassd(r, c) = econd(r, c) = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            const double om = md.Sx * md.wg(g1) * md.wg(g2) * w.Jac(g1, g2);
            for (int r = 1; r <= 4; ++r)
            {
                const double Nr = w.shp(r, g1, g2), Nxr = w.dN(r, 1, g1, g2), Nyr = w.dN(r, 2, g1, g2);
                for (int c = 1; c <= 4; ++c)
                {
                    const double Nxc = w.dN(c, 1, g1, g2), Nyc = w.dN(c, 2, g1, g2);
                    emassd(r, c) += om * Nr * w.shp(c, g1, g2);
                    econd(r, c) += om * (Nxr * (D11 * Nxc + D12 * Nyc) + // dN_r/dx (D grad N_c)_x
                                         Nyr * (D21 * Nxc + D22 * Nyc)); // dN_r/dy (D grad N_c)_y
                }
            }
        }
}

void boundary_rhs(const Boundary& bd, const fk::EdgeGeometry& eg, fk::CVec wg, fk::CVec rhs0, fk::Vec rhs)
{
    for (int n = 1; n <= rhs.extent(1); ++n)
        rhs(n) = rhs0(n);
    for (int i = 1; i <= bd.BCtype.view().extent(1); ++i)
    {
        if (bd.BCtype(i) != 'N')
            continue;
        double F[2];
        fk::edge_flux(eg, wg, i, bd.BCval(i, 1), bd.BCval(i, 2), F);
        rhs(bd.BCe(i, 1)) += F[0];
        rhs(bd.BCe(i, 2)) += F[1];
    }
}

} // namespace darcy2d
