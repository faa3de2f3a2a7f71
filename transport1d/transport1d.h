// transport1d: advection-dispersion of Ns species along a column, a chain of
// 2-node line elements on the x axis, stabilised by SUPG weighting and
// advanced by a theta scheme. Its results are plain-text tables.
//
// The main program owns the bundles below (the mesh, the element fields, the
// boundary entries, the flux operators, the result tables) beside those of
// the transport model shared with transport2d (fk::State, fk::Memory,
// fk::Reaction, the assembled matrices fk::Assembled that become the step
// system fk::StepSystem, and the work arrays fk::StepWork); the stages below
// fill and use them.
#pragma once

#include "femkit/array.h"
#include "femkit/budget.h"
#include "femkit/csr.h"
#include "femkit/frame.h"
#include "femkit/groups.h"
#include "femkit/io.h"
#include "femkit/solve.h"
#include "femkit/transport.h"

#include <memory>
#include <vector>

namespace transport1d
{

inline constexpr const char* banner = "1D FEM v54.4 of 16/10/18";

// The mesh: the two end nodes and the material of each element, the node
// coordinates, the node-to-material table and the Gauss rule.
struct Mesh
{
    fk::IMatA ie;      // (Ne,3)
    fk::RVec x;        // (Nn)
    fk::IMatA nodemat; // (Nn,Nd+1): element count and materials at each node
    fk::RVec xg, wg;   // (2): the two points of the only rule the checks accept
};

// The element fields and the nodal velocity.
struct Fields
{
    fk::RVec V;     // (Ne): element pore velocity (read velocity / por)
    fk::RVec D;     // (Ne): element dispersion coefficient
    fk::RArr3 src;  // (Ne,Ns,2): source per element, species and end
    fk::RVec vnode; // (Nn): mean velocity of the elements at each node
};

// The boundary entries, one element end each.
struct Boundary
{
    fk::IArr BCi;       // (Nb): the end of the element, 1 at its first node, 2 at its second
    fk::IMatA BCe;      // (Nb,2): the boundary node and the element
    fk::CharArr BCtype; // (Nb): 'D', 'N' or 'R'
    fk::RMat BCval;     // (Nb,Ns): boundary value per species
    fk::RVec bnorm;     // (Nb): outward normal, -1 or +1
    fk::RVec shpB;      // (Nb): shape value of the end's node at the end
    fk::RArr3 term;     // (Nb,1,Ns): the N or R term of each entry, as boundary_rhs put it
    // the u c part of R ends is in the system matrices (r_boundary = implicit)
    const bool implicit;
    explicit Boundary(bool r_implicit) : implicit(r_implicit) {}
};

// Flux operators: advective V C, dispersive -D dC/dx and their sum, each row
// averaged over the elements at its node; and the work arrays of the output.
struct Fluxes
{
    fk::Csr gqc, gqd, gqtot;
    fk::RMat qwork, ceff; // (Nn,Ns)
    // The operators' values on the run's pattern.
    void allocate(const std::shared_ptr<const fk::Pattern>& p);
};

// Work arrays of one element at its Gauss points, and its matrices (row =
// test node, column = trial node).
struct Element
{
    fk::RMat shp, dshp;                    // (2,Ng): N_a and dN_a/dxi
    fk::RVec Jac, Jinv;                    // (Ng): dx/dxi and its inverse
    fk::RMat wsupg;                        // (2,Ng): SUPG test functions
    fk::RMat emass, eadv, edisp, eqc, eqd; // (2,2)
    explicit Element(int Ng);
};

// The result tables, written from their start; result files of the frame.
struct Tables
{
    fk::Out &fc, &ft, &fqc, &fqd, &fj, &fcount;
    explicit Tables(fk::Frame& fr);
};

// The whole run, in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// ---- input (input.cpp)

// Allocates the bundles of the input.
void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Boundary& bd, Fluxes& fx);
// The data files in their reading order (materials.txt only with the memory
// model): the mesh, the element fields (the velocity divided by por), the
// initial concentrations C and the boundary entries.
void read_data(const fk::Sizes& sz, double por, Mesh& mesh, Fields& fl, fk::Materials& mat, Boundary& bd, fk::Mat C);
// Largest advection and dispersion Courant numbers and Peclet number over
// the elements whose nodes are in range; returns the SUPG parameter from
// them, after writing all four to the log.
double stability(fk::Out& fout, const fk::Sizes& sz, double dt, const Mesh& mesh, const Fields& fl);
// fx.txt: the node coordinates that go with the rows of every result table.
void write_fx(const Mesh& mesh);
// Every input check, then the stop if any failed.
void check_input(fk::Out& fout, const fk::Sizes& sz, const fk::RunParams& P, fk::TensorCheck tensors,
                 const fk::Solver& sol, const Mesh& mesh, const Fields& fl, const fk::Materials& mat, const Boundary& bd,
                 const fk::Decay& dc, const fk::Wells& wells, fk::Groups& groups);

// ---- element (element.cpp)

// Shape functions, Jacobian and SUPG test functions of element e; a
// non-positive Jacobian is reported at every point and stops the run.
void element_geometry(fk::Out& fout, int e, const Mesh& mesh, fk::CVec V, double aopt, Element& el);
// Storage, advection and dispersion matrices of element e.
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, Element& el);
// Advective and dispersive flux operators of element e.
void element_fluxes(int e, const Mesh& mesh, const Fields& fl, Element& el);

// ---- reduction (reduce.cpp)

// The boundary entries on the step system, before the reduction: the
// boundary nodes and normals, prescribed values (into C and xdir), the
// implicit form of the R ends (shpB must be there) and the partition.
void boundary_system(const fk::RunParams& P, const Mesh& mesh, fk::CVec vnode, const fk::Memory& mem, Boundary& bd,
                     fk::StepSystem& sys, fk::Mat C);

// ---- boundary right-hand side (boundary.cpp)

// shpB: the shape value of the end's own node at that end.
void boundary_geometry(Boundary& bd);
// The weight Sx wg(1) shpB(i)^2 of the terms of boundary entry i.
double end_weight(double Sx, const Boundary& bd, const Mesh& mesh, int i);
// rhs = rhs0 + the prescribed-flux and outflow terms of the boundary ends,
// each entry's also in bd.term.
void boundary_rhs(double Sx, Boundary& bd, const Mesh& mesh, fk::CVec vnode, const fk::Memory& mem, fk::State& st);
// The ends of the budget's split: every entry at its node, with |u| and, in
// the implicit form of an R end, the outflow coefficient the matrices hold.
std::vector<fk::BudgetEdge> budget_edges(double Sx, const Boundary& bd, const Mesh& mesh, fk::CVec vnode);

// ---- results (output.cpp)

// One block of every result table for step n at time t; Nc counts the outputs.
void write_results(fk::Out& fdbg, Tables& tab, int n, double t, int& Nc, const fk::State& st, const fk::Memory& mem,
                   Fluxes& fx);

} // namespace transport1d
