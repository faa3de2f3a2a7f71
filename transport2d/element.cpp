// Element level of transport2d: SUPG test functions, the storage, advection
// and dispersion matrices, and the corner flux operators of one element.
#include "transport2d.h"

#include "femkit/assembly.h"

#include <algorithm>
#include <cmath>

namespace transport2d
{

// One Element serves the whole element loop. wsupg holds a weight per node and Gauss point, and
// the seven matrices are 4 by 4. element_matrices clears its three before adding, and
// element_fluxes overwrites its four, so nothing carries over from the element before.
Element::Element(int Ng) : wsupg("wsupg", {4, Ng, Ng})
{
    for (fk::RMat* a : {&emass, &eadv, &edisp, &eqcx, &eqcy, &eqdx, &eqdy})
        a->resize("element matrix", {4, 4});
}

// W_k = N_k + tau V.grad N_k with tau = aopt he / (2 |V|). With V = (2, 0), he = 1 and aopt = 1,
// tau is 0.25 and the added term 0.5 dN_k/dx: the speed cancels and only the flow direction
// counts. w must already hold the geometry of element e, and element_matrices reads the weights
// afterwards.
void supg_weights(int e, const Mesh& mesh, fk::CMat V, double aopt, const fk::QuadWork& w, Element& el)
{
    const double Vx = V(e, 1), Vy = V(e, 2);
    auto X = [&](int k) { return mesh.xy(mesh.ie(e, k), 1); };
    auto Y = [&](int k) { return mesh.xy(mesh.ie(e, k), 2); };
    const double d13 = (X(3) - X(1)) * (X(3) - X(1)) + (Y(3) - Y(1)) * (Y(3) - Y(1));
    const double d24 = (X(4) - X(2)) * (X(4) - X(2)) + (Y(4) - Y(2)) * (Y(4) - Y(2));
    const double he = std::sqrt(std::max(d13, d24)); // longer diagonal
    const double Vabs = std::sqrt(Vx * Vx + Vy * Vy);
    // An element at rest has no streamline term: Galerkin weights.
    const double tau = Vabs > 0 ? he * 0.5 * aopt / Vabs : 0.0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
            for (int k = 1; k <= 4; ++k)
                el.wsupg(k, g1, g2) = w.shp(k, g1, g2) + tau * (Vx * w.dN(k, 1, g1, g2) + Vy * w.dN(k, 2, g1, g2));
}

// Gauss quadrature over element e, with the weights supg_weights left in el for the same e.
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, const fk::QuadWork& w, Element& el)
{
    const double Vx = fl.V(e, 1), Vy = fl.V(e, 2);
    const double D11 = fl.D(e, 1, 1), D12 = fl.D(e, 1, 2), D21 = fl.D(e, 2, 1), D22 = fl.D(e, 2, 2);
    // These are views of el's storage. They must start at zero because the quadrature below adds
    // to them.
    fk::Mat emass = el.emass, eadv = el.eadv, edisp = el.edisp;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            emass(r, c) = eadv(r, c) = edisp(r, c) = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            // For a 2 by 1 rectangle the Jacobian is 0.5, so with the two-point rule each of the
            // four points weighs 0.5 Sx, together the area 2 times Sx.
            const double om = Sx * mesh.wg(g1) * mesh.wg(g2) * w.Jac(g1, g2);
            double N[5], W[5], dx[5], dy[5], Vg[5], Dgx[5], Dgy[5];
            for (int k = 1; k <= 4; ++k)
            {
                N[k] = w.shp(k, g1, g2);
                W[k] = el.wsupg(k, g1, g2);
                dx[k] = w.dN(k, 1, g1, g2);
                dy[k] = w.dN(k, 2, g1, g2);
                Vg[k] = Vx * dx[k] + Vy * dy[k];    // V.grad N_k
                Dgx[k] = D11 * dx[k] + D12 * dy[k]; // (D grad N_k)_x
                Dgy[k] = D21 * dx[k] + D22 * dy[k]; // (D grad N_k)_y
            }
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    // W_r in the storage term makes emass unsymmetric wherever V is not zero.
                    // Dispersion is tested with the plain grad N_r, as the gradient of the
                    // streamline part would need second derivatives of N.
                    emass(r, c) += om * W[r] * N[c];                       // W_r N_c
                    eadv(r, c) += -om * W[r] * Vg[c];                      // -W_r V.grad N_c
                    edisp(r, c) += om * (dx[r] * Dgx[c] + dy[r] * Dgy[c]); // grad N_r . D grad N_c
                }
        }
}

// Row a gives the flux at corner a from the four nodal concentrations. These are point values, not
// integrals, so there is no Gauss loop.
void element_fluxes(int e, const Mesh& mesh, const Fields& fl, Element& el)
{
    constexpr double xic[5] = {0, -1, 1, 1, -1}, etac[5] = {0, -1, -1, 1, 1}; // corners
    const double D11 = fl.D(e, 1, 1), D12 = fl.D(e, 1, 2), D21 = fl.D(e, 2, 1), D22 = fl.D(e, 2, 2);
    for (int a = 1; a <= 4; ++a)
    {
        // At corner a only N_a is one and the others are zero, which leaves V on the diagonal.
        for (int c = 1; c <= 4; ++c)
        {
            el.eqcx(a, c) = a == c ? fl.V(e, 1) : 0.0; // V C at the corner itself
            el.eqcy(a, c) = a == c ? fl.V(e, 2) : 0.0;
        }
        double dx[4], dy[4];
        // w has gradients at the Gauss points only, so they are evaluated anew at the corner. dx
        // and dy count from 0, hence c - 1 below.
        fk::quad_gradients(e, mesh.ie, mesh.xy, xic[a], etac[a], dx, dy);
        for (int c = 1; c <= 4; ++c)
        {
            el.eqdx(a, c) = -(D11 * dx[c - 1] + D12 * dy[c - 1]); // -(D grad N_c)_x
            el.eqdy(a, c) = -(D21 * dx[c - 1] + D22 * dy[c - 1]); // -(D grad N_c)_y
        }
    }
}

// Call it after element_matrices and element_fluxes for the same e. The flag true marks the four
// flux operators, whose rows are nodal values rather than integrals.
void assemble(int e, const Mesh& mesh, const Element& el, const fk::Decay& dc, fk::Assembled& am, Fluxes& fx)
{
    fk::assemble_element(e, 4, mesh.ie, mesh.nodemat,
                         {{am.gmass, el.emass},
                          {am.gadv, el.eadv},
                          {am.gdisp, el.edisp},
                          {fx.gqcx, el.eqcx, true},
                          {fx.gqdx, el.eqdx, true},
                          {fx.gqcy, el.eqcy, true},
                          {fx.gqdy, el.eqdy, true}});
    if (dc.on)
        fk::assemble_decay(e, 4, mesh.ie, el.emass, dc, am); // R emass, lambda R emass
}

} // namespace transport2d
