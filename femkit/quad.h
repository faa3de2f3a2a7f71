// Geometry of the 4-node bilinear quadrilateral: shape functions, Jacobians
// at the Gauss points, corner and centre gradients, and boundary edges.
//
// Local node k sits at (xi, eta) = (-1,-1), (1,-1), (1,1), (-1,1); local edge
// k joins corners k and k+1 (edge 4 joins corners 4 and 1).
#pragma once

#include "array.h"
#include "io.h"

namespace fk
{

// Work arrays of one element at the Ng x Ng Gauss points.
struct QuadWork
{
    int Ng = 0;
    RArr3 shp;      // shp(k,g1,g2)       = N_k
    RArr4 dshp;     // dshp(k,i,g1,g2)    = dN_k/dxi_i
    RArr4 Jm;       // Jm(i,j,g1,g2)      = dx_i/dxi_j
    RMat Jac, Jrec; // det Jm and 1/det
    RArr4 Jinv;     // Jinv(i,j,g1,g2)    = dxi_i/dx_j
    RArr3 wsupg;    // wsupg(k,g1,g2)     = SUPG test function (transport)
    explicit QuadWork(int ng);
};

// N_k and dN_k/dxi, dN_k/deta at (xi, eta).
void quad_shape(double xi, double eta, double N[4], double dxi[4], double deta[4]);

// Shape functions, Jacobian, determinant and inverse of element e at every
// Gauss point. A point with Jac <= 0 is reported; after the element's last
// point the run stops if any was.
void quad_geometry(Out& fout, int e, CIMat ie, CMat xy, CVec xg, QuadWork& w);

// dN_k/dx, dN_k/dy of element e at (xi, eta), from the Jacobian at that point.
void quad_gradients(int e, CIMat ie, CMat xy, double xi, double eta, double dNdx[4], double dNdy[4]);

// The nodes (a, b) of local edge `edge` of element e.
void edge_nodes(CIMat ie, int e, int edge, int& a, int& b);

// For every boundary entry: hlen(i) = Sx/2 times the signed coordinate
// difference along the edge (edges are taken as axis-parallel), and
// shpB(1..2,i,g) the shape values of the edge's two nodes at Gauss point g.
void edge_geometry(int Nb, int Ng, double Sx, CIMat BCe, CIVec BCi, CIMat ie, CMat xy, CVec xg, Vec hlen, Arr3 shpB);

} // namespace fk

namespace fk
{

// Input checks of a quadrilateral mesh, one line per fault, counted in
// ierror: element nodes outside 1..Nn or material outside 1..Nm (each
// element once), then negative tensor entries (each element once).
void check_elements(Out& fout, int& ierror, int Ne, int Nn, int Nm, CIMat ie);
void check_tensors(Out& fout, int& ierror, int Ne, CArr3 D);
// Boundary entries, entry by entry: element, local edge and type, the type
// being one of the characters of `types`.
void check_boundary(Out& fout, int& ierror, int Nb, int Ne, int nedge, CIVec BCi, CIMat BCe, int ecol, CCharVec BCtype,
                    const char* types);

} // namespace fk
