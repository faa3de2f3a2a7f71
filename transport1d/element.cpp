// The 2-node line element: geometry at the Gauss points, element matrices
// with SUPG weighting, and the nodal flux operators.
#include "transport1d.h"

#include <cmath>

namespace transport1d
{

Element::Element(int Ng)
{
    shp.resize("shp", {2, Ng});
    dshp.resize("dshp", {2, Ng});
    Jac.resize("Jac", {Ng});
    Jinv.resize("Jinv", {Ng});
    wsupg.resize("wsupg", {2, Ng});
    for (fk::RMat* a : {&emass, &eadv, &edisp, &eqc, &eqd})
        a->resize("element matrix", {2, 2});
}

// N_1 = (1-xi)/2, N_2 = (1+xi)/2, J = dx/dxi = (x2-x1)/2, W_a = N_a + tauV dN_a/dx
void element_geometry(fk::Out& fout, int e, const Mesh& mesh, fk::CVec V, double aopt, Element& el)
{
    fk::Mat shp = el.shp, dshp = el.dshp, wsupg = el.wsupg;
    fk::Vec Jac = el.Jac, Jinv = el.Jinv;
    const int i1 = mesh.ie(e, 1), i2 = mesh.ie(e, 2);
    const double J = (mesh.x(i2) - mesh.x(i1)) / 2;
    const double h = std::fabs(mesh.x(i2) - mesh.x(i1));
    // V tau, tau = aopt h / (2|V|) the intrinsic time; no upwinding without flow
    const double tauV = V(e) > 0 ? aopt * h / 2 : (V(e) < 0 ? -aopt * h / 2 : 0.0);
    // The run stops after the first element with a fault, so the count of
    // this stage starts from 0 at every element.
    int nerr = 0;
    for (int g = 1; g <= shp.extent(2); ++g)
    {
        const double xi = mesh.xg(g);
        shp(1, g) = (1 - xi) / 2;
        shp(2, g) = (1 + xi) / 2;
        dshp(1, g) = -0.5;
        dshp(2, g) = 0.5;
        Jac(g) = J;
        Jinv(g) = 1 / J;
        wsupg(1, g) = shp(1, g) - 0.5 * tauV / J; // N_1 + tauV dN_1/dx
        wsupg(2, g) = shp(2, g) + 0.5 * tauV / J; // N_2 + tauV dN_2/dx
        if (!(J > 0))
        {
            fout.line("*** ABORT: Jac(g1,1) <= 0, e, g1, 1, Jac(g1,1) = ", e, g, 1, J);
            ++nerr;
        }
    }
    fk::stop_on_errors(fout, nerr);
}

// emass_ab = Sx int W_a N_b, eadv_ab = -Sx V int W_a dN_b/dx, edisp_ab = Sx D int dN_a/dx dN_b/dx
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, Element& el)
{
    fk::CMat shp = el.shp, dshp = el.dshp, wsupg = el.wsupg;
    fk::CVec Jac = el.Jac, Jinv = el.Jinv;
    fk::Mat emass = el.emass, eadv = el.eadv, edisp = el.edisp;
    for (int b = 1; b <= 2; ++b)
        for (int a = 1; a <= 2; ++a)
        {
            emass(a, b) = 0;
            eadv(a, b) = 0;
            edisp(a, b) = 0;
        }
    for (int g = 1; g <= shp.extent(2); ++g)
    {
        const double w = Sx * mesh.wg(g) * Jac(g);
        for (int a = 1; a <= 2; ++a)
        {
            const double dNa = dshp(a, g) * Jinv(g);
            for (int b = 1; b <= 2; ++b)
            {
                const double dNb = dshp(b, g) * Jinv(g);
                emass(a, b) += w * wsupg(a, g) * shp(b, g);     // storage, SUPG test function
                eadv(a, b) += -w * fl.V(e) * wsupg(a, g) * dNb; // advection, on the right-hand side
                edisp(a, b) += w * fl.D(e) * dNa * dNb;         // dispersion, Galerkin
            }
        }
    }
}

// (eqc C)_a = V C_a, (eqd C)_a = -D (C_2 - C_1)/(x2 - x1) at both ends
void element_fluxes(int e, const Mesh& mesh, const Fields& fl, Element& el)
{
    fk::Mat eqc = el.eqc, eqd = el.eqd;
    const double J = (mesh.x(mesh.ie(e, 2)) - mesh.x(mesh.ie(e, 1))) / 2;
    for (int a = 1; a <= 2; ++a)
    {
        eqc(a, 1) = a == 1 ? fl.V(e) : 0.0;
        eqc(a, 2) = a == 2 ? fl.V(e) : 0.0;
        eqd(a, 1) = fl.D(e) / (2 * J);
        eqd(a, 2) = -fl.D(e) / (2 * J);
    }
}

} // namespace transport1d
