#include "quad.h"

#include "frame.h"

#include <algorithm>
#include <cmath>

namespace fk
{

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

// The shape functions, the Jacobian and its determinant at (xi, eta).
static void quad_jacobian(const double x[4], const double y[4], double xi, double eta, QuadPoint& q)
{
    quad_shape(xi, eta, q.N, q.dxi, q.deta);
    q.J11 = q.J21 = q.J12 = q.J22 = 0;
    for (int k = 0; k < 4; ++k)
    {
        q.J11 += x[k] * q.dxi[k];  // dx/dxi
        q.J21 += y[k] * q.dxi[k];  // dy/dxi
        q.J12 += x[k] * q.deta[k]; // dx/deta
        q.J22 += y[k] * q.deta[k]; // dy/deta
    }
    q.det = q.J11 * q.J22 - q.J12 * q.J21;
}

QuadPoint quad_point(const double x[4], const double y[4], double xi, double eta)
{
    QuadPoint q;
    quad_jacobian(x, y, xi, eta, q);
    q.Ji11 = q.J22 / q.det;
    q.Ji21 = -q.J21 / q.det;
    q.Ji12 = -q.J12 / q.det;
    q.Ji22 = q.J11 / q.det;
    for (int k = 0; k < 4; ++k)
    {
        q.dNdx[k] = q.Ji11 * q.dxi[k] + q.Ji21 * q.deta[k]; // dxi/dx dN/dxi + deta/dx dN/deta
        q.dNdy[k] = q.Ji12 * q.dxi[k] + q.Ji22 * q.deta[k]; // dxi/dy dN/dxi + deta/dy dN/deta
    }
    return q;
}

// The corner coordinates of element e.
static void corners(int e, CIMat ie, CMat xy, double x[4], double y[4])
{
    for (int k = 1; k <= 4; ++k)
    {
        x[k - 1] = xy(ie(e, k), 1);
        y[k - 1] = xy(ie(e, k), 2);
    }
}

QuadWork::QuadWork(int ng)
    : Ng(ng), shp("shp", {4, ng, ng}), Jac("Jac", {ng, ng}), dN("dN", {4, 2, ng, ng})
{
}

QuadFault quad_geometry(int e, CIMat ie, CMat xy, CVec xg, QuadWork& w)
{
    double x[4], y[4];
    corners(e, ie, xy, x, y);
    QuadFault f;
    for (int g1 = 1; g1 <= w.Ng; ++g1)
        for (int g2 = 1; g2 <= w.Ng; ++g2)
        {
            const QuadPoint q = quad_point(x, y, xg(g1), xg(g2));
            for (int k = 1; k <= 4; ++k)
            {
                w.shp(k, g1, g2) = q.N[k - 1];
                w.dN(k, 1, g1, g2) = q.dNdx[k - 1];
                w.dN(k, 2, g1, g2) = q.dNdy[k - 1];
            }
            w.Jac(g1, g2) = q.det;
            if (!(q.det > 0) && f.n < QuadFault::max)
                f.at[f.n++] = {g1, g2, q.det};
        }
    // The determinant is linear in xi and eta: positive at the four corners,
    // it is positive in the whole element. A corner where it is not (two
    // corners on one node, a reflex corner) would give the corner flux
    // operators no inverse or a folded one.
    constexpr double xic[4] = {-1, 1, 1, -1}, etac[4] = {-1, -1, 1, 1};
    if (f.n > 0)
        return f;
    for (int k = 1; k <= 4; ++k)
    {
        QuadPoint q;
        quad_jacobian(x, y, xic[k - 1], etac[k - 1], q);
        if (!(q.det > 0))
            f.at[f.n++] = {k, 0, q.det};
    }
    f.corners = f.n > 0;
    return f;
}

// (xi, eta) of the point (x, y) under the bilinear map of the element with
// corners (cx, cy), by Newton's method from the centre; false when it does
// not converge (a point far outside a distorted element).
static bool inverse_map(const double cx[4], const double cy[4], double x, double y, double& xi, double& eta)
{
    xi = eta = 0;
    for (int it = 0; it < 30; ++it)
    {
        const QuadPoint q = quad_point(cx, cy, xi, eta);
        double px = 0, py = 0;
        for (int k = 0; k < 4; ++k)
        {
            px += q.N[k] * cx[k];
            py += q.N[k] * cy[k];
        }
        const double rx = x - px, ry = y - py;
        const double dx = (q.J22 * rx - q.J12 * ry) / q.det, dy = (q.J11 * ry - q.J21 * rx) / q.det;
        xi += dx;
        eta += dy;
        if (std::abs(dx) + std::abs(dy) < 1e-13)
            return true;
    }
    return false;
}

int quad_locate(CIMat ie, CMat xy, double x, double y, double& xi, double& eta)
{
    const double tol = 1e-9;
    for (int e = 1; e <= ie.extent(1); ++e)
    {
        double cx[4], cy[4];
        corners(e, ie, xy, cx, cy);
        const double xlo = std::min({cx[0], cx[1], cx[2], cx[3]}), xhi = std::max({cx[0], cx[1], cx[2], cx[3]});
        const double ylo = std::min({cy[0], cy[1], cy[2], cy[3]}), yhi = std::max({cy[0], cy[1], cy[2], cy[3]});
        const double pad = tol * (xhi - xlo + yhi - ylo);
        if (x < xlo - pad || x > xhi + pad || y < ylo - pad || y > yhi + pad)
            continue;
        if (inverse_map(cx, cy, x, y, xi, eta) && std::abs(xi) <= 1 + tol && std::abs(eta) <= 1 + tol)
            return e;
    }
    return 0;
}

void quad_gradients(int e, CIMat ie, CMat xy, double xi, double eta, double dNdx[4], double dNdy[4])
{
    double x[4], y[4];
    corners(e, ie, xy, x, y);
    const QuadPoint q = quad_point(x, y, xi, eta);
    for (int k = 0; k < 4; ++k)
    {
        dNdx[k] = q.dNdx[k];
        dNdy[k] = q.dNdy[k];
    }
}

void edge_nodes(CIMat ie, int e, int edge, int& a, int& b)
{
    a = ie(e, edge);
    b = ie(e, edge % 4 + 1);
}

EdgeGeometry::EdgeGeometry(int Nb) : hlen("hlen", {Nb}), shpB("shpB", {2, Nb, 2}) {}

void edge_geometry(double Sx, CVec xg, CIMat BCe, CIVec BCi, CIMat ie, CMat xy, EdgeGeometry& eg)
{
    // per local edge: the corners whose difference in the one coordinate
    // that varies along it (x for edges 1 and 3, y for 2 and 4) is its
    // signed length, and its fixed local coordinate (eta for 1 and 3, xi
    // for 2 and 4)
    constexpr int from[5] = {0, 1, 2, 4, 1}, to[5] = {0, 2, 3, 3, 4};
    constexpr bool along_x[5] = {false, true, false, true, false};
    constexpr double fixed[5] = {0, -1, 1, 1, -1};
    const int Nb = eg.hlen.view().extent(1), Ng = xg.extent(1);
    for (int i = 1; i <= Nb; ++i)
    {
        const int e = BCe(i, 3), edge = BCi(i), c = along_x[edge] ? 1 : 2;
        const double d = xy(ie(e, to[edge]), c) - xy(ie(e, from[edge]), c);
        eg.hlen(i) = 0.5 * Sx * d;
        for (int g = 1; g <= Ng; ++g)
        {
            const double t = xg(g);
            const double xi = along_x[edge] ? t : fixed[edge], eta = along_x[edge] ? fixed[edge] : t;
            double N[4], dxi[4], deta[4];
            quad_shape(xi, eta, N, dxi, deta);
            eg.shpB(1, i, g) = N[edge - 1]; // node a
            eg.shpB(2, i, g) = N[edge % 4]; // node b
        }
    }
}

void edge_flux(const EdgeGeometry& eg, CVec wg, int i, double g1, double g2, double F[2])
{
    F[0] = F[1] = 0;
    for (int g = 1; g <= wg.extent(1); ++g)
    {
        const double N1 = eg.shpB(1, i, g), N2 = eg.shpB(2, i, g), om = wg(g) * eg.hlen(i);
        F[0] += om * N1 * (g1 * N1 + g2 * N2);
        F[1] += om * N2 * (g1 * N1 + g2 * N2);
    }
}

} // namespace fk
