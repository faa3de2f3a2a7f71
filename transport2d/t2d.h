// transport2d: advection-dispersion of Ns species on a mesh of 4-node
// quadrilaterals, stabilised by SUPG weighting and advanced by a theta scheme.
//
// The main program owns a Model (the mesh, the element fields, the boundary
// entries and the flux operators of this program) and an fk::Transport (the
// model state and system matrices shared with the 1D program); the stages
// below fill and use them.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"
#include "femkit/io.h"
#include "femkit/quad.h"
#include "femkit/transport.h"

namespace t2d
{

inline constexpr const char* banner = "2D FEM v54.4 of 10/10/18";

// Problem sizes of finp.txt and the two derived from them.
struct Sizes
{
    int Ne = 0, Nn = 0, Nb = 0, Nm = 0, Np = 0, Nd = 0, Ng = 0, Ns = 0;
    int ldw = 0;  // 8 Nn, the solver work array
    int NnNd = 0; // 9 Nn, the capacity of every global matrix
};

// The arrays of the 2D program beside the shared transport state.
struct Model
{
    fk::IMatA ie;    // (Ne,5): corner nodes counter-clockwise, then the material
    fk::RMat xy;     // (Nn,2): node coordinates
    fk::RMat V;      // (Ne,2): element pore velocity (read velocity / por)
    fk::RArr3 D;     // (Ne,2,2): element dispersion tensor
    fk::RArr3 par;   // (0:Np,2,Nm): memory weights and rates per material
    fk::RMat pdecay; // (0:Np,Nm): decay of each memory term over one step
    fk::RArr3 src;   // (Ne,Ns,4): source per element, species and corner
    fk::RVec xg, wg; // (Ng): Gauss points and weights

    fk::IArr BCi;       // (Nb): local edge 1..4
    fk::IMatA BCe;      // (Nb,3): edge nodes a, b and the element
    fk::CharArr BCtype; // (Nb): 'D', 'N' or 'R'
    fk::RArr3 BCval;    // (Nb,Ns,2): boundary value per species and edge node
    fk::RMat bnorm;     // (Nb,2): unit outward normal of the edge
    fk::RVec hlen;      // (Nb): Sx times half the edge's coordinate difference
    fk::RArr3 shpB;     // (2,Nb,Ng): shape values of the edge's two nodes

    fk::IMatA nodemat; // (Nn,Nd+1): element count and materials at each node
    fk::RMat vnode;    // (Nn,2): mean velocity of the elements at each node

    // Nodal flux operators, advective and dispersive (x, y). They share one
    // pattern, so the total-flux operators gqtx = gqcx + gqdx and
    // gqty = gqcy + gqdy are applied as these sums, entry by entry, without
    // being stored (write_results_2d).
    fk::Csr gqcx, gqdx, gqcy, gqdy;

    fk::RMat ctot, qxy; // (Nn,Ns), (Nn,2): output work
    fk::RVec fsrc;      // (Nn): nodal source of one species

    double aopt = 0;                                     // SUPG parameter
    double cfla = -1.0e12, cfld = -1.0e12, Pe = -1.0e12; // stability maxima

    // Refuses, before anything is allocated, sizes whose arrays cannot be
    // indexed by 32-bit positions (fk::SizeError), then allocates everything.
    void allocate(const Sizes& sz);
};

// Element matrices and flux operators of one element, local nodes 1..4.
struct ElementMats
{
    double emass[5][5], eadv[5][5], edisp[5][5]; // (r,c), 1-based
    double eqcx[5][5], eqcy[5][5], eqdx[5][5], eqdy[5][5];
};

// The whole run (run.cpp), in the frame that opened fout.txt and fdbg.txt.
void run(fk::Frame& fr);

// ---- input (input.cpp)

// Reads records 3..8 of finp.txt and the data files, echoes the run
// parameters, writes the stability diagnostics and the SUPG parameter, the
// mesh and element data to post.msh, then checks everything and stops after
// listing every fault.
void read_input_2d(fk::Out& fout, fk::Out& post, fk::Reader& finp, const Sizes& sz, fk::RunParams& P, Model& M,
                   fk::Transport& T);

// The stability maxima over the elements whose nodes are all in 1..Nn, and
// aopt from the largest Peclet number.
void stability(const Sizes& sz, const fk::RunParams& P, Model& M);

// ---- element (element.cpp)

// tau = aopt h_e / (2 |V_e|) (0 for an element at rest), and at every Gauss
// point wsupg(k) = N_k + tau V . grad N_k.
void supg_weights(int e, fk::CIMat ie, fk::CMat xy, fk::CMat V, double aopt, fk::QuadWork& w);

// emass = sum w W_r N_c, eadv = -sum w W_r V.grad N_c,
// edisp = sum w grad N_r . D grad N_c, with w = Sx wg wg Jac.
void element_matrices(int e, double Sx, fk::CMat V, fk::CArr3 D, fk::CVec wg, const fk::QuadWork& w, ElementMats& em);

// eqcx = Vx I, eqcy = Vy I; eqdx(a,c), eqdy(a,c) = -(D grad N_c) at corner a.
void element_fluxes(int e, fk::CIMat ie, fk::CMat xy, fk::CMat V, fk::CArr3 D, ElementMats& em);

// ---- assembly (assemble.cpp)

// The element loop: geometry, SUPG weights, element matrices and flux
// operators of every element, summed into gmass, gadv, gdisp and the four
// flux operators (rows of these divided by the node's element count).
void assemble_system(fk::Out& fout, const Sizes& sz, const fk::RunParams& P, Model& M, fk::Transport& T);

// ---- reduction (reduce.cpp)

// The one-time set-up after assembly: stiffness, theta-weighted matrices,
// nodal velocity, boundary nodes, normals and prescribed values, partition,
// Dirichlet correction and reduced system.
void reduce_system(const Sizes& sz, Model& M, fk::Transport& T);

// ---- boundary right-hand side (bc.cpp)

// rhs = rhs0 + the N and R edge terms of the current iterate.
void boundary_rhs(const Sizes& sz, const Model& M, fk::Transport& T);

// ---- results (output.cpp)

// Appends the C, T, qc, qd and j blocks of every species at time t to
// post.msh; nout counts the outputs.
void write_results_2d(fk::Out& fdbg, fk::Out& post, double t, int& nout, const fk::Transport& T, Model& M);

} // namespace t2d
