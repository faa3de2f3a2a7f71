// The transport model shared by transport2d and transport1d: the run
// parameters and their checks, the state of a run, decay and sorption, the
// wells on the nodes, the theta-weighted system with the memory (exchange)
// model, the reaction term, and the boundary/source iteration of a time step.
#pragma once

#include "array.h"
#include "csr.h"
#include "frame.h"
#include "io.h"
#include "partition.h"
#include "settings.h"
#include "solve.h"
#include "wells.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fk
{

// Run parameters of finp.txt after the two size records.
struct RunParams
{
    double Sx = 0, Kappa = 0, tc = 0, por = 0;
    double tmax = 0, dt = 0, dto = 0;
    double theta = 0, thetac = 0; // theta and 1 - theta
    double steps = 0;             // tmax/dt
    int Nt = 0;                   // tmax/dt rounded, halves away from zero
    int maxit = 0;
    double Ctol = 0;
};

// Reads records 3..8 of finp.txt and closes it; sets ipar(1) = 0,
// ipar(4) = ldw, ipar(5) = 0 and the entries read.
void read_run_params(Reader& finp, RunParams& P, Solver& sol);
// The echo lines of the run parameters (a line for each setting that is not
// the default: the implicit form of the R entries, the tensor check) and of
// the Gauss rule.
void echo_run_params(Out& fout, const RunParams& P, const Settings& st, int Ng, const Solver& sol, CVec xg, CVec wg);
// Checks of the run parameters, the Gauss rule and the solver controls.
void check_run_params(Out& fout, int& ierror, const RunParams& P, const Sizes& sz, const Solver& sol);

// The SUPG parameter from the largest Peclet number: coth(Pe) - 1/Pe.
double supg_parameter(double Pe);

// The stability maxima over the elements, the advection and dispersion
// Courant numbers |V| dt / h and |D| dt / h^2 and the Peclet number
// 0.5 |V| h / |D|, and the SUPG parameter from the largest Peclet number.
struct Stability
{
    double cfla = -1.0e12, cfld = -1.0e12, Pe = -1.0e12;
    double aopt = 0;
    // Takes an element of size h: IEEE quotients, so that D = 0 gives an
    // infinite Peclet number and h = 0 infinite Courant numbers, and a
    // quotient that is not a number changes no maximum.
    void element(double h, double Vabs, double Dabs, double dt);
    // aopt from the maxima; the four lines of the log.
    void finish(Out& fout);
};

// The material table of the memory model: par(0,1,m) the weight of the
// current concentration, par(p,1,m) and par(p,2,m) the weight and rate of
// term p = 1..Np of material m; pdecay(p,m) the decay of term p over a step.
struct Materials
{
    int Nm = 0, Np = 0;
    RArr3 par;   // (0:Np,2,Nm)
    RMat pdecay; // (0:Np,Nm)
    Materials(int nm, int np);
};

// materials.txt: per material par(0,1,m) (par(0,2,m) = 0), then Np records
// of weight par(p,1,m) and rate par(p,2,m).
void read_materials(Materials& mat);
// The material table: par(p,1,m) = 0 or par(p,2,m) < 0 is refused (Np > 0).
void check_materials(Out& fout, int& ierror, const Materials& mat);
// pdecay(p,m) = par(p,1,m) exp(-dt par(p,2,m)).
void decay_factors(double dt, Materials& mat);

// Decay and sorption (decay.txt): per material m and species s the
// retardation factor R(m,s) >= 1 of linear equilibrium sorption and the
// first-order decay rate lambda(m,s) >= 0 of the dissolved and the sorbed
// phase alike, so that
//   R dC/dt = div(D grad C) - v . grad C - lambda R C + sources.
// Species whose R and lambda agree in every material share the matrices of
// the time steps: group(s) is the group of species s, 1..ngroups, numbered
// in the order in which the species meet them. Without the file R = 1 and
// lambda = 0, and all species are one group.
struct Decay
{
    bool on = false;
    RMat R, lambda; // (Nm,Ns)
    IArr group;     // (Ns)
    int ngroups = 1;
    Decay(int Nm, int Ns);
};

// decay.txt, when it exists: Nm x Ns records "m s R lambda", material by
// material and species by species within a material (m and s are read and
// not used); the groups of the species.
void read_decay(Decay& dc);
// The echo of the table (nothing without the file).
void echo_decay(Out& fout, const Decay& dc);
// R < 1 and lambda < 0 (or not finite numbers) are refused, one line each.
void check_decay(Out& fout, int& ierror, const Decay& dc);

// The wells of wells.txt on the nodes of their elements, in the units of
// the model's equation (the rates divided by por, as the velocities are):
// at node(q) the sum over the wells of the well's share N_k there times
//   sink    v Q - min(Q, 0), added to the diagonal of the transport
//           operator K. The advective term of a velocity that carries a
//           well's water (v = 1) takes |Q| C at the resident concentration
//           where the well extracts and brings Q C where it injects,
//           through the velocity's divergence: the sink takes that back
//           from an injection, which then brings Q Cin alone. A well whose
//           water the velocity does not carry (v = 0) takes |Q| C with the
//           sink where it extracts;
//   take    max(-Q, 0), the extraction at the resident concentration (the
//           budget's);
//   inject  max(Q, 0) Cin(s), the mass that injection brings per unit time.
// So that extraction is always Q C and injection Q Cin, whether or not the
// velocity carries the well's water, and no well takes more than the water
// at it holds.
// Each well's own part at each corner of its element (its node slot q, the
// well, and its take and inject there) is kept beside the sums, for the
// budget's columns of named groups.
struct WellNodes
{
    IArr node;       // (Nq) ascending
    RVec sink, take; // (Nq)
    RMat inject;     // (Nq,Ns)
    struct Part
    {
        int q = 0, well = 0;
        double take = 0;
        std::array<double, 3> inject{};
    };
    std::vector<Part> parts;
    int count() const { return static_cast<int>(node.size()); }
};
WellNodes well_nodes(const Wells& w, CIMat ie, int nen, double por, int Ns);
// rhs0 -= inject at the well nodes: the injection enters the constant
// right-hand side as a source does.
void well_injection(const WellNodes& wn, Mat rhs0);

// The nodal state of a run, (Nn,Ns) each.
struct State
{
    RMat C;      // concentrations of the current iterate
    RMat Cold;   // at the end of the previous step
    RMat rhs;    // right-hand side of the current iteration
    RMat rhsold; // of the previous step
    RMat rhs0;   // its constant source part
    RMat added;  // what the clipping of the last solve added at each node
    State(int Nn, int Ns);
};

// The memory (exchange) model with Np terms per material: the terms of the
// current iterate and of the end of the previous step, their increments and
// the nodal coefficients (only cmem, with its term 0, when Np = 0).
struct Memory
{
    int Np = 0;
    RArr3 cmem, cmemold;       // (Nn,Ns,0:Np)
    RArr3 cmeminc;             // (Nn,Ns,Np)
    RVec wfac;                 // (Nn) weight of the current concentration
    RMat mwold, mwnew, mdecay; // (Nn,Np) weights of the old and new value, decay
    Memory(int Nn, int Ns, int np);
};

// The reaction C1 + C2 -> C3 (Kappa > 0): the nodal vector rnode = C1 C2 of
// this and of the previous step, its memory terms, and the reaction matrix
// (the mass matrix, or -M/tc with the memory model), on the run's pattern.
struct Reaction
{
    RVec rnode, rnodeold; // (Nn)
    RMat rmem, rmemold;   // (Nn,0:Np)
    RMat rmeminc;         // (Nn,Np)
    Csr greact;
    void allocate(int Nn, int Np);
};

// The matrices that the element loop assembles, on the run's one pattern:
// storage (mass), advection and dispersion; with decay.txt, per group of
// species g, the retarded storage R M and the decay lambda R M (gstore,
// gdecay) and the column sums of the dissolved part lambda M of the decay
// (dissolved(n,g)).
struct Assembled
{
    Csr gmass, gadv, gdisp;
    std::vector<Csr> gstore, gdecay;
    RMat dissolved;
    explicit Assembled(const std::shared_ptr<const Pattern>& p);
    Assembled(const std::shared_ptr<const Pattern>& p, const Decay& dc);
};

// The decay matrices of element e (of material ie(e,nen+1)) from its
// storage matrix emass: R emass and lambda R emass of every group, and the
// column sums of lambda emass at its nodes. Only with decay.txt.
void assemble_decay(int e, int nen, CIMat ie, CMat emass, const Decay& dc, Assembled& am);

// The solves of a step on the ranks of a parallel run: each rank solves its
// rows of the reduced system together with the others, takes the values of
// its ghost nodes from their owners and the largest change over every rank.
// A run of one process has none.
class StepRanks
{
  public:
    virtual ~StepRanks() = default;
    // system matrix g x = b on this rank's rows, the leading ones of the
    // partition.
    virtual void solve(Out& fdbg, CVec b, Vec x, Solver& sol, int g) = 0;
    // The ghost nodes' values of every column of v, from their owners.
    virtual void update_ghosts(Mat v) = 0;
    // The largest x over the ranks (a value that is not a number on any
    // rank, that value).
    virtual double max(double x) = 0;
};

// The system of the time steps, each matrix named for its role:
//   system  S/dt + theta L + theta (wfac + sum_p mwnew_p) K, the matrix
//           solved for the concentrations at the step's end; after the
//           reduction its free-free block, of order nfree;
//   old     S/dt - (1-theta) L - (theta sum_p mwold_p + (1-theta) wfac) K,
//           applied to the concentrations at the step's start;
//   memory  K = gdisp - gadv + the wells' sink on the diagonal, the
//           transport operator, applied to the memory terms of the step's
//           start;
//   mass    M, the assembled storage matrix: the constant source and the
//           weights of the budget (the programs release it after those);
// (the coefficients per row node; without memory terms wfac = 1 and the sums
// are 0), with S the storage and L the decay: the retarded storage R M and
// lambda R M of the species' group with decay.txt (storage, decay, and the
// dissolved decay's column sums, kept for the budget and then released),
// else M and 0. Each group g of species has its system(g) and old(g);
// species s solves with group of_species(s). With them the partition of the
// unknowns, the prescribed values and the Dirichlet correction. The
// matrices share the run's pattern until the reduction gives each system
// matrix the pattern of its block.
struct StepSystem
{
    std::vector<Csr> system, old; // per group
    Csr memory, mass;
    std::vector<Csr> storage, decay; // per group, with decay.txt
    RMat dissolved;                  // (Nn,ngroups), with decay.txt
    std::array<int, 3> of{};         // the group of species 1..Ns, from 0
    Partition part;
    RMat xdir; // (Nn,Ns) prescribed values, 0 at free nodes
    RMat bdir; // (Nn,Ns) Dirichlet correction, in partitioned order
    StepRanks* ranks = nullptr; // the solves of a parallel run, in place of system's
    StepSystem(int Nn, int Ns);
    // Releases what only the constant source and the budget's book need:
    // mass, storage, decay and dissolved.
    void release_weights();
    int groups() const { return static_cast<int>(system.size()); }
    int of_species(int s) const { return of[static_cast<std::size_t>(s - 1)]; }
};

// Work arrays that the steps of a run borrow; none of them carries a value
// from one step of the main program to the next.
struct StepWork
{
    RMat b;    // (Nn,Ns) the right-hand side of each species' solve
    RMat bold; // (Nn,Ns) old Cold of the current time step
    RMat kold; // (Nn,Ns) memory times the weighted memory terms of the step's start (Np > 0)
    RMat tmp;  // (Nn,Ns) scratch; in a solve each species' unknowns, in partitioned order
    StepWork(int Nn, int Ns, int Np);
};

// The memory coefficients of every node, the means over its materials
// (nodemat) of the weights of each term: wfac, mwold, mwnew, mdecay (Np > 0).
void memory_coefficients(const RunParams& P, CIMat nodemat, const Materials& mat, Memory& mem);
// The terms before the first step: cmem(:,:,0) = wfac C and cmem = 0 for
// p >= 1 (Np > 0); rnode = C1 C2 and its memory terms (Kappa > 0).
void initial_terms(const RunParams& P, CMat C, Memory& mem, Reaction& re);
// The coefficients of K in row n: wsys = wfac + sum_p mwnew_p in the system
// matrix and wold = theta sum_p mwold_p + (1-theta) wfac in old; 1 and
// 1-theta without memory terms.
void row_weights(const RunParams& P, const Memory& mem, int n, double& wsys, double& wold);

// The step system from the assembled matrices, whose values it takes over:
// memory = gdisp - gadv with the wells' sink (wn, when there are wells),
// then old and system of every group with the memory coefficients and the
// decay, and the reaction matrix (Kappa > 0); the partition is the caller's
// to form.
StepSystem step_system(const RunParams& P, const Memory& mem, Assembled&& am, Reaction& re, int Ns, const Decay& dc,
                       const WellNodes* wn);
// bdir = P (system xdir) for every species with its group's system matrix,
// then every system matrix becomes its free-free block; `work` holds Nn
// values.
void reduce_transport(StepSystem& sys, Vec work);
// The preconditioner of every group's reduced system matrix (setup_preconditioner).
void setup_preconditioners(Frame& fr, const StepSystem& sys, Solver& sol);

// The state of the end of a step becomes that of the start of the next:
// Cold = C, rhsold = rhs (swapped: each iteration forms rhs anew from rhs0,
// and before the first step both are zero) and the memory and reaction
// history.
void keep_step(const RunParams& P, State& st, Memory& mem, Reaction& re);

// The concentration seen by the fluxes and the outflow terms: with the memory
// model wfac C + sum_{p>=1} cmem, else C.
inline double total_conc(const Memory& mem, CMat C, int n, int s)
{
    if (mem.Np == 0)
        return C(n, s);
    double c = mem.wfac(n) * C(n, s);
    for (int p = 1; p <= mem.Np; ++p)
        c += mem.cmem(n, s, p);
    return c;
}

// The memory terms of the step's start as the step weighs them:
// sum_{p>=1} (theta mdecay + 1-theta) cmemold.
inline double start_memory(const RunParams& P, const Memory& mem, int n, int s)
{
    double k = 0;
    for (int p = 1; p <= mem.Np; ++p)
        k += (P.theta * mem.mdecay(n, p) + P.thetac) * mem.cmemold(n, s, p);
    return k;
}

// Reaction amount m = Kappa K rnode (memory: the total reaction vector),
// removed from species 1 and 2 and added to species 3 of rhs; `work` holds
// two columns of Nn.
void reaction_term(double Kappa, const Memory& mem, const Reaction& re, Mat work, Mat rhs);

// The parts of every species' right-hand side that stay fixed over the
// iterations of a step, once per step: bold = old Cold and, with memory
// terms, kold = memory sum_p (theta mdecay + 1-theta) cmemold.
void step_start(const RunParams& P, const StepSystem& sys, const State& st, const Memory& mem, StepWork& w);

// One solve of the boundary/source iteration: every species' right-hand
// side (from the parts of step_start), the reduced solves, clipping of
// negative values, and the memory and reaction updates. On ranks the ghost
// nodes take their owners' clipped solution and what the clipping added
// there, so that every update after it holds at them too. Returns the
// largest change of C at this rank's own nodes (take_solution).
double solve_step(Out& fdbg, const RunParams& P, StepSystem& sys, State& st, Memory& mem, Reaction& re, StepWork& w,
                  Solver& sol);

// c takes the values x of a solve (in partitioned order, the first nfree)
// at the free nodes and keeps its own at the prescribed ones; negative
// values are clipped to 0, what that adds goes to `added`. Returns the
// largest change of c; a value that is not a number returns that value, so
// that it never counts as converged.
double take_solution(const Partition& part, CVec x, Vec c, Vec added);

// How the boundary/source iteration of a step ended: its last iteration
// number (maxit + 1 when it did not converge) and the last largest change.
struct Iteration
{
    std::int64_t it = 1;
    double Cerrmax = 0;
};

// The boundary/source iteration of one time step: step_start, then up to
// maxit times the boundary right-hand side, the reaction term
// (Kappa > 0) and the solve, until the largest change (over every rank) is
// at most Ctol.
Iteration iterate_step(Out& fdbg, const RunParams& P, StepSystem& sys, State& st, Memory& mem, Reaction& re,
                       StepWork& w, Solver& sol, const std::function<void()>& boundary_rhs);

} // namespace fk
