// transport1d: advection-dispersion of Ns species along a column, a chain of
// 2-node line elements on the x axis, stabilised by SUPG weighting and
// advanced by a theta scheme. Its results are plain-text tables.
//
// The main program owns a Model (the mesh, the element fields, the boundary
// entries and the flux operators of this program), an Elem (the work arrays
// of one element) and an fk::Transport (the model state and system matrices
// shared with the 2D program); the stages below fill and use them.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"
#include "femkit/io.h"
#include "femkit/transport.h"

namespace t1d
{

inline constexpr const char* banner = "1D FEM v54.4 of 16/10/18";

// The whole run, in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// Problem sizes of finp.txt and the two derived from them.
struct Sizes
{
    int Ne = 0, Nn = 0, Nb = 0, Nm = 0, Np = 0, Nd = 0, Ng = 0, Ns = 0;
    int ldw = 0;  // 8 Nn, the solver work array
    int NnNd = 0; // 3 Nn, the capacity of every global matrix: a node of a chain couples with at most 3 nodes
};

// The arrays of the 1D program beside the shared transport state.
struct Model
{
    fk::IMatA ie;    // (Ne,3): the two end nodes, then the material
    fk::RVec x;      // (Nn): node coordinate
    fk::RVec V;      // (Ne): element pore velocity (read velocity / por)
    fk::RVec D;      // (Ne): element dispersion coefficient
    fk::RArr3 par;   // (0:Np,2,Nm): memory weights and rates per material
    fk::RMat pdecay; // (0:Np,Nm): decay of each memory term over one step
    fk::RArr3 src;   // (Ne,Ns,2): source per element, species and end
    fk::RVec xg, wg; // (2): Gauss points and weights
    double aopt = 0; // SUPG parameter of the mesh

    fk::IArr BCi;       // (Nb): the end of the element, 1 at its first node, 2 at its second
    fk::IMatA BCe;      // (Nb,2): the boundary node and the element
    fk::CharArr BCtype; // (Nb): 'D', 'N' or 'R'
    fk::RMat BCval;     // (Nb,Ns): boundary value per species
    fk::RVec bnorm;     // (Nb): outward normal, -1 or +1
    fk::RVec shpB;      // (Nb): shape value of the end's node at the end

    fk::IMatA nodemat; // (Nn,Nd+1): element count and materials at each node
    fk::RVec vnode;    // (Nn): mean velocity of the elements at each node

    // Flux operators: advective V C, dispersive -D dC/dx and their sum, each
    // row averaged over the elements at its node.
    fk::Csr gqc, gqd, gqtot;

    fk::RMat qwork, ceff; // (Nn,Ns): output work

    void allocate(const Sizes& N);
};

// Work arrays of one element at its Gauss points, and its matrices (row =
// test node, column = trial node).
struct Elem
{
    fk::RMat shp, dshp;                    // (2,Ng): N_a and dN_a/dxi
    fk::RVec Jac, Jinv;                    // (Ng): dx/dxi and its inverse
    fk::RMat wsupg;                        // (2,Ng): SUPG test functions
    fk::RMat emass, eadv, edisp, eqc, eqd; // (2,2)

    explicit Elem(int Ng);
};

// The result tables, written from their start and kept open for the run.
struct Tables
{
    fk::Out fc, ft, fqc, fqd, fj, fcount;
    Tables();
};

// Records 1 and 2 of finp.txt, and ldw, NnNd.
Sizes read_sizes_1d(fk::Out& fout, fk::Reader& finp);

// The run parameters, the data files, the Gauss rule, the echo, the mesh
// diagnostics and fx.txt, then every input check; stops after listing all
// faults. Hands the run's scalars to T.
void read_input_1d(fk::Out& fout, fk::Reader& finp, const Sizes& N, fk::RunParams& P, fk::Transport& T, Model& M,
                   int& ierror);

// Largest advection and dispersion Courant numbers and Peclet number over
// the elements whose nodes are in range, and the SUPG parameter from them.
void mesh_diagnostics(fk::Out& fout, const Sizes& N, double dt, Model& M);

// The checks of the input data, in the order of their messages.
void check_input_1d(fk::Out& fout, const Sizes& N, const fk::RunParams& P, const fk::Transport& T, const Model& M,
                    int& ierror);

// Shape functions, Jacobian and SUPG test functions of element e; a
// non-positive Jacobian is reported at every point and stops the run.
void elem_geometry_1d(fk::Out& fout, int e, int Ng, fk::CVec V, fk::CIMat ie, fk::CVec x, fk::CVec xg, double aopt,
                      Elem& el);
// Storage, advection and dispersion matrices of element e.
void elem_matrices_1d(int e, int Ng, double Sx, fk::CVec V, fk::CVec D, fk::CVec wg, Elem& el);
// Advective and dispersive flux operators of element e.
void elem_flux_1d(int e, fk::CVec V, fk::CVec D, fk::CIMat ie, fk::CVec x, Elem& el);

// The common pattern of the five assembled matrices; returns the element at
// which it would exceed NnNd entries, or 0.
int assemble_pattern_1d(const Sizes& N, fk::Transport& T, Model& M);
// Adds the matrices of element e into gmass, gadv, gdisp and, averaged over
// the elements at the row node, into gqc, gqd.
void elem_assemble_1d(int e, const Elem& el, fk::Transport& T, Model& M);

// The one-time set-up after assembly: nodal velocity, stiffness, theta
// weighting with the memory model, boundary nodes and normals, prescribed
// values, partition and reduced system, gqtot, the state before step 1.
void reduce_system_1d(const Sizes& N, fk::Transport& T, Model& M);

// rhs0 from the element sources and the assembled mass matrix.
void source_rhs_1d(const Sizes& N, fk::Transport& T, const Model& M);
// shpB: the shape value of the end's own node at that end.
void bc_end_geometry(int Nb, fk::CIVec BCi, fk::Vec shpB);
// rhs = rhs0 + the prescribed-flux and outflow terms of the boundary ends.
void bc_rhs_1d(double Sx, fk::Transport& T, const Model& M);

// One block of every result table for step n at the given time; Nc counts
// the outputs.
void write_results_1d(fk::Out& fdbg, Tables& tab, int n, double time, fk::Transport& T, Model& M, int& Nc);

} // namespace t1d
