// transport2d: advection-dispersion of Ns species on a mesh of 4-node
// quadrilaterals, stabilised by SUPG weighting and advanced by a theta scheme.
//
// The main program owns the bundles below (the mesh, the element fields, the
// boundary entries, the flux operators) beside those of the transport model
// shared with transport1d (fk::State, fk::Memory, fk::Reaction, the
// assembled matrices fk::Assembled that become the step system
// fk::StepSystem, and the work arrays fk::StepWork); the stages below fill
// and use them.
#pragma once

#include "femkit/array.h"
#include "femkit/budget.h"
#include "femkit/csr.h"
#include "femkit/frame.h"
#include "femkit/groups.h"
#include "femkit/io.h"
#include "femkit/msh.h"
#include "femkit/quad.h"
#include "femkit/solve.h"
#include "femkit/transport.h"

#include <functional>
#include <memory>
#include <vector>

namespace fk::par
{
struct Run;
}

namespace transport2d
{

inline constexpr const char* banner = "2D FEM v54.4 of 10/10/18";

// The mesh of quadrilaterals, as in the other 2D program.
using Mesh = fk::QuadMesh;

// The element fields and the nodal velocity.
struct Fields
{
    fk::RMat V;     // (Ne,2): element pore velocity (read velocity / por)
    fk::RArr3 D;    // (Ne,2,2): element dispersion tensor
    fk::RArr3 src;  // (Ne,Ns,4): source per element, species and corner
    fk::RMat vnode; // (Nn,2): mean velocity of the elements at each node
};

// The boundary entries, one element edge each, with their edge geometry.
struct Boundary
{
    fk::IArr BCi;       // (Nb): local edge 1..4
    fk::IMatA BCe;      // (Nb,3): edge nodes a, b and the element
    fk::CharArr BCtype; // (Nb): 'D', 'N' or 'R'
    fk::RArr3 BCval;    // (Nb,Ns,2): boundary value per species and edge node
    fk::RMat bnorm;     // (Nb,2): unit outward normal of the edge
    fk::RArr3 term;     // (Nb,2,Ns): the N or R term of each entry at its edge nodes, as boundary_rhs put it
    fk::EdgeGeometry eg;
    // the u c part of R edges is in the system matrices (r_boundary = implicit)
    const bool implicit;
    Boundary(const fk::Sizes& sz, bool r_implicit);
};

// Nodal flux operators, advective and dispersive (x, y), and the work
// arrays of the output. They share one pattern, so the total-flux operators
// gqtx = gqcx + gqdx and gqty = gqcy + gqdy are applied as these sums, entry
// by entry, without being stored.
struct Fluxes
{
    fk::Csr gqcx, gqdx, gqcy, gqdy;
    fk::RMat ctot; // (Nn,Ns): total concentration
    fk::RMat qxy;  // (Nn,2): one flux field
    // The operators' values on the run's pattern.
    void allocate(const std::shared_ptr<const fk::Pattern>& p);
};

// Element matrices and flux operators of one element, local nodes 1..4, and
// its SUPG test functions wsupg(k,g1,g2).
struct Element
{
    fk::RMat emass, eadv, edisp, eqcx, eqcy, eqdx, eqdy; // (4,4): row = test, column = trial node
    fk::RArr3 wsupg;
    explicit Element(int Ng);
};

// The whole run (run.cpp), in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// ---- input (input.cpp)

// Refuses, before anything is allocated, sizes whose arrays cannot be indexed
// by 32-bit positions (fk::SizeError).
void check_extents(const fk::Sizes& sz);
// Allocates the bundles of the input (the flux operators once the pattern
// is built).
void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Fluxes& fx);
// The records e0..e1 (n0..n1) of each data file, from where the reader
// stands: the elements, the velocity (divided by por), the dispersion tensor,
// the nodes with the initial concentrations C, the sources (Ns records per
// element); every boundary entry.
void read_elements(fk::Reader& f, int e0, int e1, fk::IMat ie);
void read_velocity(fk::Reader& f, int e0, int e1, double por, fk::Mat V);
void read_dispersion(fk::Reader& f, int e0, int e1, fk::Arr3 D);
void read_nodes(fk::Reader& f, int n0, int n1, fk::Mat xy, fk::Mat C);
void read_boundary(fk::Reader& f, Boundary& bd);
void read_sources(fk::Reader& f, int e0, int e1, fk::Arr3 src);
// The data files, each opened, read whole and closed in turn: the mesh, the
// element fields (the velocity divided by por), the material table, the
// initial concentrations C and the boundary entries.
void read_data(const fk::Sizes& sz, double por, Mesh& mesh, Fields& fl, fk::Materials& mat, Boundary& bd, fk::Mat C);
// The stability terms of element e with corners (x[k], y[k]): h the longer
// diagonal.
void element_stability(int e, const double x[4], const double y[4], double dt, const Fields& fl, fk::Stability& sp);
// The stability maxima over the elements whose nodes are all in 1..Nn, and
// aopt from the largest Peclet number; written to the log.
fk::Stability stability(fk::Out& fout, const fk::Sizes& sz, double dt, const Mesh& mesh, const Fields& fl);
// The element block of the pore velocity, (Vx, Vy, 0) per element.
inline constexpr fk::MshBlock velocity_block{"\"velocity vector\"\t// < \"string-tag\" > ...",
                                             "// elm-number number-of-nodes-per-element value ... Vx, Vy, Vz"};
// The mesh and the element data "velocity vector" and "diperssion tensor".
void write_mesh(fk::Out& post, const Mesh& mesh, const Fields& fl);
// Every input check, then the stop if any failed.
void check_input(fk::Out& fout, const fk::Sizes& sz, const fk::RunParams& P, fk::TensorCheck tensors,
                 const fk::Solver& sol, const Mesh& mesh, const Fields& fl, const fk::Materials& mat, const Boundary& bd,
                 const fk::Decay& dc, const fk::Wells& wells, fk::Groups& groups);

// ---- element (element.cpp)

// tau = aopt h_e / (2 |V_e|) (0 for an element at rest), and at every Gauss
// point wsupg(k) = N_k + tau V . grad N_k.
void supg_weights(int e, const Mesh& mesh, fk::CMat V, double aopt, const fk::QuadWork& w, Element& el);
// emass = sum w W_r N_c, eadv = -sum w W_r V.grad N_c,
// edisp = sum w grad N_r . D grad N_c, with w = Sx wg wg Jac.
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, const fk::QuadWork& w, Element& el);
// eqcx = Vx I, eqcy = Vy I; eqdx(a,c), eqdy(a,c) = -(D grad N_c) at corner a.
void element_fluxes(int e, const Mesh& mesh, const Fields& fl, Element& el);
// The element's matrices into the three assembled matrices (with decay.txt
// the retarded storage and the decay of every group of species too) and its
// flux operators into the four nodal ones (rows divided by the element
// count).
void assemble(int e, const Mesh& mesh, const Element& el, const fk::Decay& dc, fk::Assembled& am, Fluxes& fx);

// ---- reduction (reduce.cpp)

// vnode: the mean velocity of the elements at each node.
void nodal_velocity(const Mesh& mesh, Fields& fl);
// The boundary entries on the step system, before the reduction: the edge
// nodes, normals and prescribed values (into C and xdir), the implicit form
// of the R edges (the edge geometry must be there) and the partition.
void boundary_system(const fk::RunParams& P, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem, Boundary& bd,
                     fk::StepSystem& sys, fk::Mat C);

// ---- boundary right-hand side (boundary.cpp)

// B(k,l) = sum_g wg hlen N_k u_k N_l, k, l = 1, 2, of R entry i: the outflow
// coefficients of its edge nodes, u_k the outward normal velocity at node k.
void outflow_matrix(const Boundary& bd, const Mesh& mesh, fk::CMat vnode, int i, double B[3][3]);
// rhs = rhs0 + the N and R edge terms of the current iterate (in the
// implicit form without the part of u c that the matrices hold), each
// entry's also in bd.term.
void boundary_rhs(Boundary& bd, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem, fk::State& st);
// The edges of the budget's split at the entries' nodes: every entry at its
// two nodes, and the boundary edges of the mesh that no entry names at those
// nodes, with |u| L/2 from the nodal velocity and, in the implicit form, the
// outflow coefficients that the matrices hold of R edges.
std::vector<fk::BudgetEdge> budget_edges(const Boundary& bd, const Mesh& mesh, fk::CMat vnode);

// ---- results (output.cpp)

// The node blocks of one output, C, T, qc, qd and j of every species in
// order, each handed over as block(b, v) with its name line and closing:
// v one column (a scalar field) or two (a vector field (vx, vy, 0)), right
// at every node whose rows the matrices hold whole.
using ResultBlock = std::function<void(const fk::MshBlock& b, fk::CMat v)>;
void result_blocks(const fk::State& st, const fk::Memory& mem, Fluxes& fx, const ResultBlock& block);
// Appends the C, T, qc, qd and j blocks of every species at time t to
// post.msh as output number Nc + 1.
void write_results(fk::Out& fdbg, fk::Out& post, double t, int& Nc, const fk::State& st, const fk::Memory& mem,
                   Fluxes& fx);

// The whole run on the ranks of an MPI launcher (parallel.cpp, in
// transport2d-mpi).
void run_parallel(fk::par::Run& run);

} // namespace transport2d
