// darcy2d: steady Darcy flow -div(D grad h) = f for the head h on a mesh of
// bilinear quadrilaterals, with prescribed heads (D) and prescribed outward
// fluxes (N) on boundary edges.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"
#include "femkit/io.h"
#include "femkit/quad.h"

namespace darcy
{

using namespace fk;

// Input of one run after the size records.
struct Input
{
    double Sx = 0;
    IMatA ie;       // (Ne,5): nodes, material
    RArr3 D;        // (Ne,2,2) conductivity tensor
    RMat xy;        // (Nn,2)
    RVec h;         // (Nn) starting head, then the solution
    IArr BCi;       // (Nb) local edge
    IMatA BCe;      // (Nb,3) edge nodes, element
    CharArr BCtype; // (Nb)
    RMat BCval;     // (Nb,2)
    RArr3 src;      // (Ne,1,4) source at the element corners
    RVec xg, wg;    // Gauss rule
};

// The whole run, in the frame that opened fout.txt and fdbg.txt.
void run(Frame& fr);

// Reads finp.txt (after the sizes) and the data files, echoes the controls,
// writes the mesh and the tensor field to post.msh, then checks everything.
void read_input_darcy(Out& fout, Out& post, Reader& finp, int Ne, int Nn, int Nb, int Nm, int Ng, int ldw, Input& in,
                      IVec ipar, Vec fpar);

// emassd(r,c) = sum w N_r N_c, econd(r,c) = sum w grad N_r . D grad N_c.
void elem_matrices_darcy(int e, double Sx, CArr3 D, CVec wg, const QuadWork& w, Mat emassd, Mat econd);
// Adds the element matrices at the positions of the element pairs.
void elem_assemble_darcy(int e, CIMat ie, CMat emassd, CMat econd, Csr& gmassd, Csr& gcond);

// Edge nodes, prescribed heads, partition, and the reduced conductivity
// matrix with its Dirichlet correction (zero at the prescribed positions).
void reduce_darcy(int Nn, int Nb, Input& in, Csr& gcond, IVec iperm, int& nfree, Vec bdir);

// rhs = rhs0 + the prescribed-flux terms of the N edges.
void bc_rhs_darcy(int Nn, int Nb, int Ng, CIMat BCe, CMat BCval, CCharVec BCtype, CVec rhs0, CVec wg, CVec hlen,
                  CArr3 shpB, Vec rhs);

// The head, the right-hand side and the element-centre flux q = -D grad h.
void write_results_darcy(Out& fdbg, Out& post, int Ne, int Nn, CVec h, CVec T, CIMat ie, CMat xy, CArr3 D);

} // namespace darcy
