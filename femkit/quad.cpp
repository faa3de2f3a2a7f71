#include "quad.h"

#include <cmath>

namespace fk
{

QuadWork::QuadWork(int ng)
    : Ng(ng), shp("shp", {4, ng, ng}), dshp("dshp", {4, 2, ng, ng}), Jm("Jm", {2, 2, ng, ng}), Jac("Jac", {ng, ng}),
      Jrec("Jrec", {ng, ng}), Jinv("Jinv", {2, 2, ng, ng}), wsupg("wsupg", {4, ng, ng})
{
}

void quad_shape(double xi, double eta, double N[4], double dxi[4], double deta[4])
{
    N[0] = (1 - xi) * (1 - eta) / 4;
    N[1] = (1 + xi) * (1 - eta) / 4;
    N[2] = (1 + xi) * (1 + eta) / 4;
    N[3] = (1 - xi) * (1 + eta) / 4;
    dxi[0] = -(1 - eta) / 4;
    dxi[1] = (1 - eta) / 4;
    dxi[2] = (1 + eta) / 4;
    dxi[3] = -(1 + eta) / 4;
    deta[0] = -(1 - xi) / 4;
    deta[1] = -(1 + xi) / 4;
    deta[2] = (1 + xi) / 4;
    deta[3] = (1 - xi) / 4;
}

void quad_geometry(Out& fout, int e, CIMat ie, CMat xy, CVec xg, QuadWork& w)
{
    double x[4], y[4];
    for (int k = 1; k <= 4; ++k)
    {
        x[k - 1] = xy(ie(e, k), 1);
        y[k - 1] = xy(ie(e, k), 2);
    }
    int nerr = 0;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            double N[4], dxi[4], deta[4];
            quad_shape(xg(g1), xg(g2), N, dxi, deta);
            double J11 = 0, J21 = 0, J12 = 0, J22 = 0;
            for (int k = 1; k <= 4; ++k)
            {
                w.shp(k, g1, g2) = N[k - 1];
                w.dshp(k, 1, g1, g2) = dxi[k - 1];
                w.dshp(k, 2, g1, g2) = deta[k - 1];
                J11 += x[k - 1] * dxi[k - 1];  // dx/dxi
                J21 += y[k - 1] * dxi[k - 1];  // dy/dxi
                J12 += x[k - 1] * deta[k - 1]; // dx/deta
                J22 += y[k - 1] * deta[k - 1]; // dy/deta
            }
            w.Jm(1, 1, g1, g2) = J11;
            w.Jm(2, 1, g1, g2) = J21;
            w.Jm(1, 2, g1, g2) = J12;
            w.Jm(2, 2, g1, g2) = J22;
            const double Jac = J11 * J22 - J12 * J21;
            w.Jac(g1, g2) = Jac;
            w.Jrec(g1, g2) = 1 / Jac;
            w.Jinv(1, 1, g1, g2) = J22 / Jac;
            w.Jinv(2, 1, g1, g2) = -J21 / Jac;
            w.Jinv(1, 2, g1, g2) = -J12 / Jac;
            w.Jinv(2, 2, g1, g2) = J11 / Jac;
            if (Jac <= 0)
            {
                fout.line("*** ABORT: Jac(g1,g2) <= 0, e, g1, g2, Jac(g1,g2) = ", e, g1, g2, Jac);
                ++nerr;
            }
        }
    stop_on_errors(fout, nerr);
}

void quad_gradients(int e, CIMat ie, CMat xy, double xi, double eta, double dNdx[4], double dNdy[4])
{
    double N[4], dxi[4], deta[4];
    quad_shape(xi, eta, N, dxi, deta);
    double J11 = 0, J21 = 0, J12 = 0, J22 = 0;
    for (int k = 1; k <= 4; ++k)
    {
        const double x = xy(ie(e, k), 1), y = xy(ie(e, k), 2);
        J11 += x * dxi[k - 1];
        J21 += y * dxi[k - 1];
        J12 += x * deta[k - 1];
        J22 += y * deta[k - 1];
    }
    const double Jac = J11 * J22 - J12 * J21;
    const double i11 = J22 / Jac, i21 = -J21 / Jac, i12 = -J12 / Jac, i22 = J11 / Jac;
    for (int k = 0; k < 4; ++k)
    {
        dNdx[k] = i11 * dxi[k] + i21 * deta[k]; // dxi/dx dN/dxi + deta/dx dN/deta
        dNdy[k] = i12 * dxi[k] + i22 * deta[k]; // dxi/dy dN/dxi + deta/dy dN/deta
    }
}

void edge_nodes(CIMat ie, int e, int edge, int& a, int& b)
{
    a = ie(e, edge);
    b = ie(e, edge % 4 + 1);
}

void edge_geometry(int Nb, int Ng, double Sx, CIMat BCe, CIVec BCi, CIMat ie, CMat xy, CVec xg, Vec hlen, Arr3 shpB)
{
    for (int i = 1; i <= Nb; ++i)
    {
        const int e = BCe(i, 3), edge = BCi(i);
        auto X = [&](int k) { return xy(ie(e, k), 1); };
        auto Y = [&](int k) { return xy(ie(e, k), 2); };
        // signed difference of the one coordinate that varies along the edge
        double d = 0;
        switch (edge)
        {
        case 1:
            d = X(2) - X(1);
            break;
        case 2:
            d = Y(3) - Y(2);
            break;
        case 3:
            d = X(3) - X(4);
            break;
        case 4:
            d = Y(4) - Y(1);
            break;
        }
        hlen(i) = 0.5 * Sx * d;
        for (int g = 1; g <= Ng; ++g)
        {
            const double t = xg(g);
            double xi = 0, eta = 0;
            switch (edge)
            {
            case 1:
                xi = t, eta = -1;
                break;
            case 2:
                xi = 1, eta = t;
                break;
            case 3:
                xi = t, eta = 1;
                break;
            case 4:
                xi = -1, eta = t;
                break;
            }
            double N[4], dxi[4], deta[4];
            quad_shape(xi, eta, N, dxi, deta);
            shpB(1, i, g) = N[edge - 1]; // node a
            shpB(2, i, g) = N[edge % 4]; // node b
        }
    }
}

} // namespace fk

namespace fk
{

void check_elements(Out& fout, int& ierror, int Ne, int Nn, int Nm, CIMat ie)
{
    for (int e = 1; e <= Ne; ++e)
    {
        bool bad = ie(e, 5) < 1 || ie(e, 5) > Nm;
        for (int k = 1; k <= 4; ++k)
            bad = bad || ie(e, k) < 1 || ie(e, k) > Nn;
        if (bad)
        {
            fout.line("*** ABORT: illegal ie(e,*), e, ie(e,*) = ", e, ie(e, 1), ie(e, 2), ie(e, 3), ie(e, 4), ie(e, 5));
            ++ierror;
        }
    }
}

void check_tensors(Out& fout, int& ierror, int Ne, CArr3 D)
{
    for (int e = 1; e <= Ne; ++e)
        if (D(e, 1, 1) < 0 || D(e, 2, 1) < 0 || D(e, 1, 2) < 0 || D(e, 2, 2) < 0)
        {
            fout.line("*** ABORT: D(e,i,j)<0 for e = ", e);
            ++ierror;
        }
}

void check_boundary(Out& fout, int& ierror, int Nb, int Ne, int nedge, CIVec BCi, CIMat BCe, int ecol, CCharVec BCtype,
                    const char* types)
{
    for (int i = 1; i <= Nb; ++i)
    {
        if (BCe(i, ecol) < 1 || BCe(i, ecol) > Ne)
        {
            fout.line("*** ABORT: illegal BCe");
            ++ierror;
        }
        if (BCi(i) < 1 || BCi(i) > nedge)
        {
            fout.line("*** ABORT: illegal BCi");
            ++ierror;
        }
        const char c = BCtype(i);
        if (c == '\0' || std::string_view(types).find(c) == std::string_view::npos)
        {
            fout.line("*** ABORT: illegal i, BCtype(i) = ", i, c);
            ++ierror;
        }
    }
}

} // namespace fk
