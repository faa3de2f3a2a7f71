// Geometry of the 4-node bilinear quadrilateral: shape functions, Jacobians
// and gradients at a point and at the Gauss points, and the boundary edges.
//
// Local node k sits at (xi, eta) = (-1,-1), (1,-1), (1,1), (-1,1); local edge
// k joins corners k and k+1 (edge 4 joins corners 4 and 1).
#pragma once

#include "array.h"
#include "io.h"

namespace fk
{

// A mesh of quadrilaterals: the corners (counter-clockwise) and material of
// each element, the node coordinates, the node-to-material table and the
// Gauss rule.
struct QuadMesh
{
    IMatA ie;      // (Ne,5)
    RMat xy;       // (Nn,2)
    IMatA nodemat; // (Nn,Nd+1): element count and materials at each node
    RVec xg, wg;   // (2): the two points of the only rule accepted
};

// N_k and dN_k/dxi, dN_k/deta at (xi, eta).
void quad_shape(double xi, double eta, double N[4], double dxi[4], double deta[4]);

// Shape functions and geometry of an element at one point (xi, eta).
struct QuadPoint
{
    double N[4], dxi[4], deta[4];  // N_k, dN_k/dxi, dN_k/deta
    double J11, J21, J12, J22;     // Jacobian dx_i/dxi_j
    double det;                    // its determinant
    double Ji11, Ji21, Ji12, Ji22; // inverse dxi_i/dx_j
    double dNdx[4], dNdy[4];       // physical gradients of N_k
};

// The element with corners (x[k], y[k]) at (xi, eta).
QuadPoint quad_point(const double x[4], const double y[4], double xi, double eta);

// Work arrays of one element at the Ng x Ng Gauss points.
struct QuadWork
{
    int Ng = 0;
    RArr3 shp; // shp(k,g1,g2)  = N_k
    RMat Jac;  // Jac(g1,g2)    = det dx_i/dxi_j
    RArr4 dN;  // dN(k,i,g1,g2) = dN_k/dx_i
    explicit QuadWork(int ng);
};

// Where the Jacobian of an element is not positive (or not a number): at
// the Gauss points (g1, g2), or, when they all pass, at the corners k
// (corners = true, at(i) = {k, 0, Jac}).
struct QuadFault
{
    static constexpr int max = 4;
    struct Point
    {
        int i, j;
        double Jac;
    };
    int n = 0;
    bool corners = false;
    Point at[max];
};

// Shape functions, Jacobian determinant and physical gradients of element e
// at every Gauss point, and the points where the Jacobian is not positive
// (the Gauss points first; the corners when those pass).
QuadFault quad_geometry(int e, CIMat ie, CMat xy, CVec xg, QuadWork& w);

// The first element that holds the point (x, y) and the point's local
// coordinates (xi, eta) there, found by Newton's method on the bilinear map
// of the elements whose bounding box holds it (both within a relative 1e-9,
// so that a point on the boundary belongs to the mesh); 0 when none does.
int quad_locate(CIMat ie, CMat xy, double x, double y, double& xi, double& eta);

// dN_k/dx, dN_k/dy of element e at (xi, eta).
void quad_gradients(int e, CIMat ie, CMat xy, double xi, double eta, double dNdx[4], double dNdy[4]);

// The nodes (a, b) of local edge `edge` of element e.
void edge_nodes(CIMat ie, int e, int edge, int& a, int& b);

// Geometry of the boundary entries i = 1..Nb, each an element edge:
// hlen(i) = Sx/2 times the signed difference of the one coordinate that
// varies along the edge (edges are taken as axis-parallel), and shpB(1..2,i,g)
// the shape values of the edge's two nodes at Gauss point g.
struct EdgeGeometry
{
    RVec hlen;  // (Nb)
    RArr3 shpB; // (2,Nb,Ng)
    explicit EdgeGeometry(int Nb);
};
void edge_geometry(double Sx, CVec xg, CIMat BCe, CIVec BCi, CIMat ie, CMat xy, EdgeGeometry& eg);

// F_k = sum_g wg(g) hlen(i) N_k (g1 N_1 + g2 N_2), k = 1, 2: a flux given at
// the two nodes of edge i and linear along it, on the edge's test functions.
void edge_flux(const EdgeGeometry& eg, CVec wg, int i, double g1, double g2, double F[2]);

} // namespace fk
