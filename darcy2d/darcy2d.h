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
#include "femkit/settings.h"
#include "femkit/solve.h"

#include <memory>

namespace darcy2d
{

inline constexpr const char* banner = "2D Darcy v54.3 of 02/09/18";

// The mesh of quadrilaterals, as in the other 2D program.
using Mesh = fk::QuadMesh;

// The element fields.
struct Fields
{
    fk::RArr3 D;  // (Ne,2,2): conductivity tensor
    fk::RMat src; // (Ne,4): source at the element corners
};

// The boundary entries, one element edge each.
struct Boundary
{
    fk::IArr BCi;       // (Nb): local edge 1..4
    fk::IMatA BCe;      // (Nb,3): edge nodes a, b and the element
    fk::CharArr BCtype; // (Nb): 'D' prescribed head or 'N' prescribed outward flux
    fk::RMat BCval;     // (Nb,2): value at the edge nodes a, b
    fk::EdgeGeometry eg;
    explicit Boundary(int Nb);
};

// The matrices that the element loop assembles on the run's one pattern,
// and the system of the solve, each named for its role: the system matrix
// (the conductivity matrix, reduced to its free-free block of order nfree),
// the mass matrix of the source, the partition and the Dirichlet correction
// (zero at the prescribed positions).
struct FlowSystem
{
    fk::Csr system, mass;
    fk::Partition part;
    fk::RVec bdir; // (Nn), in partitioned order
    FlowSystem(int Nn, const std::shared_ptr<const fk::Pattern>& p);
};

// The whole run, in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// ---- input (input.cpp)

// Allocates the bundles of the input.
void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl);
// Reads finp.txt after the sizes and closes it: Sx and the solver controls;
// sets ipar(1) = 0, ipar(4) = ldw, ipar(5) = 0.
void read_run_params(fk::Reader& finp, double& Sx, fk::Solver& sol);
// The data files, each opened, read whole and closed in turn: the elements,
// the tensors, the nodes with the starting head h, the boundary entries and
// the sources; then the Gauss rule.
void read_data(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Boundary& bd, fk::Vec h);
// The echo lines of Sx, the solver controls and the Gauss rule.
// (and the tensor check when the settings name the semi-definite one).
void echo_run_params(fk::Out& fout, double Sx, const fk::Settings& st, int Ng, const fk::Solver& sol, fk::CVec xg,
                     fk::CVec wg);
// The mesh and the tensor field "diperssion tensor".
void write_mesh(fk::Out& post, const Mesh& mesh, const Fields& fl);
// Every input check, then the stop if any failed.
void check_input(fk::Out& fout, const fk::Sizes& sz, double Sx, fk::TensorCheck tensors, const fk::Solver& sol,
                 const Mesh& mesh, const Fields& fl, const Boundary& bd);

// ---- element (element.cpp)

// emassd = sum w N_r N_c, econd = sum w grad N_r . D grad N_c, w = Sx wg wg Jac.
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, const fk::QuadWork& w, fk::Mat emassd,
                      fk::Mat econd);

// ---- reduction (reduce.cpp)

// Edge nodes and prescribed heads (into h), the partition, and the system
// matrix reduced to its free-free block with the Dirichlet correction.
void reduce_system(const Mesh& mesh, Boundary& bd, fk::Vec h, FlowSystem& sys);

// rhs = rhs0 + the prescribed-flux terms of the N edges.
void boundary_rhs(const Boundary& bd, fk::CVec wg, fk::CVec rhs0, fk::Vec rhs);

// ---- results (output.cpp)

// The head h, the right-hand side T and the element-centre flux q = -D grad h
// as output number Nc + 1 of post.msh.
void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Mesh& mesh, const Fields& fl, fk::CVec h, fk::CVec T);

} // namespace darcy2d
