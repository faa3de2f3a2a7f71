/*
 * Builds the 4 x 4 matrices of one quadrilateral by Gauss quadrature, scatters them into the
 * global sparse matrices, and forms the right-hand side with its boundary fluxes. The element
 * matrices are computed first and then handed to elem_assemble_darcy, which maps local corners to
 * global nodes through ie. Indices count from 1, except in the local arrays N, Nx and Ny.
 */
#include "darcy2d.h"

namespace darcy
{

void elem_matrices_darcy(int e, double Sx, CArr3 D, CVec wg, const QuadWork& w, Mat emassd, Mat econd)
{
    const double D11 = D(e, 1, 1), D12 = D(e, 1, 2), D21 = D(e, 2, 1), D22 = D(e, 2, 2);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            emassd(r, c) = econd(r, c) = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            const double om = Sx * wg(g1) * wg(g2) * w.Jac(g1, g2);
            double N[4], Nx[4], Ny[4];
            for (int k = 1; k <= 4; ++k)
            {
                const double dxi = w.dshp(k, 1, g1, g2), deta = w.dshp(k, 2, g1, g2);
                N[k - 1] = w.shp(k, g1, g2);
                // Chain rule: Jinv(1,1) acts as dxi/dx and Jinv(2,1) as deta/dx, so its first
                // index is the reference coordinate and its second the physical one.
                Nx[k - 1] = w.Jinv(1, 1, g1, g2) * dxi + w.Jinv(2, 1, g1, g2) * deta;
                Ny[k - 1] = w.Jinv(1, 2, g1, g2) * dxi + w.Jinv(2, 2, g1, g2) * deta;
            }
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    emassd(r, c) += om * N[r - 1] * N[c - 1];
                    econd(r, c) += om * (Nx[r - 1] * (D11 * Nx[c - 1] + D12 * Ny[c - 1]) + // dN_r/dx (D grad N_c)_x
                                         Ny[r - 1] * (D21 * Nx[c - 1] + D22 * Ny[c - 1])); // dN_r/dy (D grad N_c)_y
                }
        }
}

void elem_assemble_darcy(int e, CIMat ie, CMat emassd, CMat econd, Csr& gmassd, Csr& gcond)
{
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            // The position found in gmassd is used for gcond too, so both matrices must store
            // their entries in the same order.
            const int k = csr_find(gmassd.ia, gmassd.ja, ie(e, r), ie(e, c));
            csr_add_at(gmassd, k, emassd(r, c), 1);
            csr_add_at(gcond, k, econd(r, c), 1);
        }
}

void bc_rhs_darcy(int Nn, int Nb, int Ng, CIMat BCe, CMat BCval, CCharVec BCtype, CVec rhs0, CVec wg, CVec hlen,
                  CArr3 shpB, Vec rhs)
{
    // Starting again from rhs0 keeps the fluxes of an earlier call from piling up in rhs.
    for (int n = 1; n <= Nn; ++n)
        rhs(n) = rhs0(n);
    for (int i = 1; i <= Nb; ++i)
    {
        if (BCtype(i) != 'N')
            continue;
        const int a = BCe(i, 1), b = BCe(i, 2);
        const double g1 = BCval(i, 1), g2 = BCval(i, 2);
        double F1 = 0, F2 = 0;
        for (int g = 1; g <= Ng; ++g)
        {
            const double om = wg(g) * hlen(i), N1 = shpB(1, i, g), N2 = shpB(2, i, g);
            // The flux is interpolated from the two nodal values: with g1 = 2, g2 = 4 and N1 = N2
            // = 0.5 it is 3, and each node gets 1.5 om.
            F1 += om * N1 * (g1 * N1 + g2 * N2);
            F2 += om * N2 * (g1 * N1 + g2 * N2);
        }
        // Added, not assigned: a node shared by two N edges collects a share from both.
        rhs(a) += F1;
        rhs(b) += F2;
    }
}

} // namespace darcy
