// darcy2d: steady Darcy flow -div(D grad h) = f for the head h on a mesh of
// bilinear quadrilaterals, with prescribed heads (D) and prescribed outward
// fluxes (N) on boundary edges, and optionally rivers and drains that
// exchange water through a bed of given conductance; the water budget of the
// solution.
#pragma once

#include "femkit/array.h"
#include "femkit/csr.h"
#include "femkit/frame.h"
#include "femkit/groups.h"
#include "femkit/io.h"
#include "femkit/msh.h"
#include "femkit/partition.h"
#include "femkit/quad.h"
#include "femkit/settings.h"
#include "femkit/solve.h"
#include "femkit/wells.h"

#include <memory>
#include <vector>

namespace fk::par
{
struct Run;
}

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

// River or drain edges (rivers.txt, drains.txt, both optional), an element
// edge each, exchanging water with the aquifer through a bed of conductance C
// per unit length: a river of stage hs brings in C (hs - h), a drain at the
// elevation hd takes out C (h - hd) where the head stands above it. Stage (or
// elevation) and conductance are given at the two edge nodes and vary
// linearly along the edge.
struct Exchange
{
    const char* file; // "rivers.txt" or "drains.txt"
    bool drain;       // a drain: only outflow, only where the head stands above hd
    fk::IArr BCi;     // (N): local edge 1..4
    fk::IMatA BCe;    // (N,3): edge nodes a, b and the element
    fk::RMat level;   // (N,2): stage hs or elevation hd at a, b
    fk::RMat cond;    // (N,2): conductance per unit length at a, b
    fk::RVec len;     // (N): the edge's length times Sx
    fk::IMatA on;     // (N,2): whether the term of node a, b is on (rivers: always)
    int maxit = 0;    // drains: the most solves of the switching iteration
    Exchange(const char* f, bool d) : file(f), drain(d) {}
    int size() const { return BCi.view().extent(1); }
    void resize(int n); // arrays for n edges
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
    fk::RVec xdir; // (Nn) prescribed heads, 0 at free nodes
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
// The river or drain edges of x.file when the deck has the file (none
// otherwise): the count (drains: and the bound of the switching iteration),
// then per edge its local edge, element, stage or elevation at the two edge
// nodes and conductance at the two edge nodes.
void read_exchange(Exchange& x);
// The echo lines of Sx, the solver controls and the Gauss rule.
// (and the tensor check when the settings name the semi-definite one).
void echo_run_params(fk::Out& fout, double Sx, const fk::Settings& st, int Ng, const fk::Solver& sol, fk::CVec xg,
                     fk::CVec wg);
// The mesh and the tensor field "diperssion tensor".
void write_mesh(fk::Out& post, const Mesh& mesh, const Fields& fl);
// The edges of rivers.txt or drains.txt, edge by edge: the element and
// local edge, finite levels, conductances >= 0; the bound of the drains'
// iteration.
void check_exchange(fk::Out& fout, int& ierror, int Ne, const Exchange& x);
// The groups' records against the entry files of darcy2d.
void check_model_groups(fk::Out& fout, int& ierror, int Nb, const Exchange& rivers, const Exchange& drains,
                        const fk::Wells& wells, fk::Groups& groups);
// Every input check, then the stop if any failed.
void check_input(fk::Out& fout, const fk::Sizes& sz, double Sx, fk::TensorCheck tensors, const fk::Solver& sol,
                 const Mesh& mesh, const Fields& fl, const Boundary& bd, const Exchange& rivers, const Exchange& drains,
                 const fk::Wells& wells, fk::Groups& groups);

// ---- element (element.cpp)

// emassd = sum w N_r N_c, econd = sum w grad N_r . D grad N_c, w = Sx wg wg Jac.
void element_matrices(int e, double Sx, const Mesh& mesh, const Fields& fl, const fk::QuadWork& w, fk::Mat emassd,
                      fk::Mat econd);

// ---- reduction (reduce.cpp)

// Edge nodes of every entry; the prescribed heads into h and xdir (a node on
// several D edges takes the last entry's value).
void prescribed_heads(const Mesh& mesh, Boundary& bd, fk::Vec h, fk::Vec xdir);
// Edge nodes and prescribed heads (into h and xdir), and the partition.
void boundary_entries(const Mesh& mesh, Boundary& bd, fk::Vec h, FlowSystem& sys);
// The system matrix reduced to its free-free block, with the Dirichlet
// correction (zero at the prescribed positions).
void reduce_system(FlowSystem& sys);

// rhs = rhs0 + the prescribed-flux terms of the N edges.
void boundary_rhs(const Boundary& bd, fk::CVec wg, fk::CVec rhs0, fk::Vec rhs);

// ---- rivers and drains (exchange.cpp)

// Edge nodes and lengths of the edges of x, every term on.
void exchange_edges(double Sx, const Mesh& mesh, Exchange& x);
// B(k,l) = sum_g wg L/2 C N_k N_l, k, l = 1, 2, of edge i: the exchange
// C (level - h) on the edge's test functions, C linear along the edge.
void exchange_matrix(const Exchange& x, int i, fk::CVec xg, fk::CVec wg, double B[3][3]);
// A(k,l) += B(k,l) for the terms l that are on: the head's part of the
// exchange, in the full (unreduced) system matrix.
void add_exchange(const Exchange& x, fk::CVec xg, fk::CVec wg, fk::Csr& A);
// rhs(k) -= sum_l B(k,l) level(l) for the terms l that are on.
void exchange_rhs(const Exchange& x, fk::CVec xg, fk::CVec wg, fk::Vec rhs);
// q(k) = sum_l B(k,l) (level(l) - h(l)) for the terms l that are on: the
// inflow of edge i at its nodes k = 1, 2.
void exchange_inflow(const Exchange& x, int i, fk::CVec xg, fk::CVec wg, fk::CVec h, double q[3]);
// rhs(k) -= Q N_k(xi, eta) at the corners k of each well's element: the
// well's rate Q (> 0 injection) shared by the shape functions at its point.
void well_rhs(const fk::Wells& wells, fk::CIMat ie, fk::Vec rhs);
// The full right-hand side: rhs0, the wells, the N edges, the river and
// drain terms.
void flow_rhs(const Mesh& mesh, const Boundary& bd, const Exchange& rivers, const Exchange& drains,
              const fk::Wells& wells, fk::CVec rhs0, fk::Vec rhs);
// The solves of darcy2d on the ranks of a parallel run (parallel.cpp); a
// run of one process has none.
class FlowRanks
{
  public:
    virtual ~FlowRanks() = default;
    // solve_flow on this rank's rows of the reduced system, the ghost
    // nodes' heads from their owners.
    virtual void solve(fk::Out& fdbg, fk::CVec f, FlowSystem& sys, fk::Vec b, fk::Vec h, fk::Solver& sol) = 0;
    // The reduced system matrix anew, the preconditioner kept.
    virtual void update(const FlowSystem& sys) = 0;
    // Whether drain edge i is counted on this rank (the rank that owns its
    // element).
    virtual bool counted(int i) const = 0;
    // x summed over the ranks.
    virtual int sum(int x) = 0;
};

// Each drain term on where the head stands above the drain, off elsewhere;
// returns the number of terms that switched (of the edges counted on this
// rank, with ranks).
int switch_drains(fk::CVec h, Exchange& drains, const FlowRanks* ranks = nullptr);
// The solve for h, with drains repeated until no drain term switches: each
// further solve takes the system matrix (full, without drains) and the
// right-hand side anew with the drain terms now on. At most drains.maxit
// solves; a switching that has not settled then stops the run. On ranks
// the solves are theirs and the terms are counted over them.
void solve_head(fk::Frame& fr, const Mesh& mesh, const Boundary& bd, const Exchange& rivers, Exchange& drains,
                const fk::Wells& wells, const fk::Csr& base, fk::CVec rhs0, FlowSystem& sys, fk::Vec rhs, fk::Vec b,
                fk::Vec h, fk::Solver& sol, FlowRanks* ranks = nullptr);

// ---- water budget (water.cpp)

// The rows of the conductivity matrix at the prescribed nodes, taken before
// the reduction drops them: the water that holds their heads.
struct WaterRows
{
    fk::IArr nodes; // the prescribed nodes, ascending
    fk::Csr K;      // their rows
};
// The rows of the prescribed nodes 1..counted (all when counted < 0).
WaterRows water_rows(const FlowSystem& sys, int counted = -1);

// The water budget's rows, one per kind and group of the model (row
// kind (Ng + 1) + group, the kinds recharge, D, N, river, drain): the inflow
// and outflow, and whether any node has an amount of it (used != 0).
struct WaterBook
{
    std::vector<double> in, out, used;
    // f into row `row`: inflow when positive, outflow when negative.
    void add(int row, double f);
};

// The budget's rows at the nodes 1..counted (all when counted < 0): at
// every node each term's amount counts as inflow when positive, as outflow
// when negative; the D amounts are the residuals of the rows of the
// prescribed nodes.
WaterBook water_book(const WaterRows& wr, const Mesh& mesh, const Boundary& bd, const Exchange& rivers,
                     const Exchange& drains, const fk::Wells& wells, const fk::Groups& groups, fk::CVec rhs0,
                     fk::CVec h, int counted = -1);

// water_budget.csv: in, out and net of every kind and group of the model
// (recharge, then each well, D, N, river and drain group), then the totals
// and the discrepancy.
void write_water_budget(fk::Out& f, const WaterBook& wb, const fk::Groups& groups);

// ---- results (output.cpp)

// The blocks of the results.
inline constexpr fk::MshBlock h_block{"\"h\"\t\t// < \"string-tag\" > ...", "// node-number value ..."};
inline constexpr fk::MshBlock T_block{"\"T\"\t\t// < \"string-tag\" > ...", "// node-number value ..."};
inline constexpr fk::MshBlock q_block{"\"q\"\t\t// < \"string-tag\" > ...",
                                      "// elm-number number-of-nodes-per-element value ... qx, qy, qz"};

// q = -D grad h at the centre of element e.
void centre_flux(int e, const Mesh& mesh, const Fields& fl, fk::CVec h, double q[2]);

// The head h, the right-hand side T and the element-centre flux q = -D grad h
// as output number Nc + 1 of post.msh.
void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Mesh& mesh, const Fields& fl, fk::CVec h, fk::CVec T);

// The whole run on the ranks of an MPI launcher (parallel.cpp, in darcy2d-mpi).
void run_parallel(fk::par::Run& run);

} // namespace darcy2d
