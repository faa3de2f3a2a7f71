// darcy2d: steady Darcy flow -div(D grad h) = f for the head h on a mesh of
// bilinear quadrilaterals, with prescribed heads (D) and prescribed outward
// fluxes (N) on boundary edges.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"
#include "femkit/frame.h"
#include "femkit/io.h"
#include "femkit/partition.h"
#include "femkit/quad.h"
#include "femkit/solve.h"

namespace fk::par
{
struct Run;
}

namespace darcy2d
{

inline constexpr const char* banner = "2D Darcy v54.3 of 02/09/18";

// The mesh and the element data of the run.
struct Model
{
    double Sx = 0;   // factor of every integral
    fk::IMatA ie;    // (Ne,5): corner nodes counter-clockwise, then the material
    fk::RArr3 D;     // (Ne,2,2): conductivity tensor
    fk::RMat xy;     // (Nn,2): node coordinates
    fk::RMat src;    // (Ne,4): source at the element corners
    fk::RVec xg, wg; // (2): the Gauss rule
};

// The boundary entries, one element edge each.
struct Boundary
{
    fk::IArr BCi;       // (Nb): local edge 1..4
    fk::IMatA BCe;      // (Nb,3): edge nodes a, b and the element
    fk::CharArr BCtype; // (Nb): 'D' prescribed head or 'N' prescribed outward flux
    fk::RMat BCval;     // (Nb,2): value at the edge nodes a, b
};

// The whole run, in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// Reads finp.txt after the sizes and the data files (h: the starting head),
// echoes the controls, writes the mesh and the tensor field to post.msh,
// then checks everything and stops after listing every fault.
void read_input(fk::Out& fout, fk::Out& post, fk::Reader& finp, const fk::Sizes& sz, Model& md, Boundary& bd, fk::Vec h,
                fk::Solver& sol);

// emassd = sum w N_r N_c, econd = sum w grad N_r . D grad N_c, w = Sx wg wg Jac.
void element_matrices(int e, const Model& md, const fk::QuadWork& w, fk::Mat emassd, fk::Mat econd);

// Edge nodes of every entry; the prescribed heads into h and xdir (a node on
// several D edges takes the last entry's value).
void prescribed_heads(const Model& md, Boundary& bd, fk::Vec h, fk::Vec xdir);

// Edge nodes and prescribed heads (into h), the partition, and gcond
// reduced to its free-free block with the Dirichlet correction bdir (zero at
// the prescribed positions).
void reduce_system(const Model& md, Boundary& bd, fk::Vec h, fk::Csr& gcond, fk::Partition& part, fk::Vec bdir);

// rhs = rhs0 + the prescribed-flux terms of the N edges.
void boundary_rhs(const Boundary& bd, const fk::EdgeGeometry& eg, fk::CVec wg, fk::CVec rhs0, fk::Vec rhs);

// The name line and closing comment of each block of the results.
struct MshBlock
{
    const char* name;
    const char* closing;
};
inline constexpr MshBlock h_block{"\"h\"\t\t// < \"string-tag\" > ...", "// node-number value ..."};
inline constexpr MshBlock T_block{"\"T\"\t\t// < \"string-tag\" > ...", "// node-number value ..."};
inline constexpr MshBlock q_block{"\"q\"\t\t// < \"string-tag\" > ...",
                                  "// elm-number number-of-nodes-per-element value ... qx, qy, qz"};

// q = -D grad h at the centre of element e.
void centre_flux(int e, const Model& md, fk::CVec h, double q[2]);

// The head h, the right-hand side T and the element-centre flux q = -D grad h
// as output number Nc + 1 of post.msh.
void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Model& md, fk::CVec h, fk::CVec T);

// The whole run on the ranks of an MPI launcher (parallel.cpp, in darcy2d-mpi).
void run_parallel(fk::par::Run& run);

} // namespace darcy2d
