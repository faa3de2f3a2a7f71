// The transport model shared by transport2d and transport1d: run parameters
// and their checks, the model state, the theta-weighted system with the
// memory (exchange) model, the reaction term, the solve of one iteration and
// the bookkeeping of a time step.
#pragma once

#include "array.h"
#include "csr.h"
#include "io.h"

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
void read_run_params(Reader& finp, int ldw, RunParams& P, IVec ipar, Vec fpar);
// The echo lines of the run parameters and of the Gauss rule.
void echo_run_params(Out& fout, const RunParams& P, int Ng, CIVec ipar, CVec fpar, CVec xg, CVec wg);
// The SUPG parameter from the largest Peclet number: coth(Pe) - 1/Pe.
double supg_parameter(double Pe);
// The three stability maxima and the SUPG parameter.
void write_stability(Out& fout, double cfla, double cfld, double Pe, double aopt);
// Checks of the run parameters, the Gauss rule and the solver controls.
void check_run_params(Out& fout, int& ierror, const RunParams& P, int Ns, int Ng, CIVec ipar, CVec fpar);
// The checks every program makes of the Gauss rule and of the solver
// controls fpar(1), fpar(2), ipar(2), ipar(3).
void check_gauss(Out& fout, int& ierror, int Ng);
void check_solver_controls(Out& fout, int& ierror, CIVec ipar, CVec fpar);
// The material table: par(p,1,m) = 0 or par(p,2,m) < 0 is refused.
void check_materials(Out& fout, int& ierror, int Nm, int Np, CArr3 par);
// materials.txt: per material par(0,1,m) (par(0,2,m) = 0), then Np records
// of weight par(p,1,m) and rate par(p,2,m).
void read_materials(int Nm, int Np, Arr3 par);
// The Gauss rule: points -1/sqrt(3), +1/sqrt(3), weights 1.
void gauss_rule(Vec xg, Vec wg);

// Decay of each memory term over one step: pdecay(p,m) = par(p,1,m) exp(-dt par(p,2,m)).
void decay_factors(int Nm, int Np, double dt, CArr3 par, Mat pdecay);

// The model state of a transport run and the matrices of its system.
struct Transport
{
    int Nn = 0, Ns = 0, Np = 0;
    double dt = 0, theta = 0, thetac = 0, Kappa = 0, tc = 0;

    RMat C, Cold, Citer, rhs, rhsold, rhs0; // (Nn,Ns)
    RMat b, ktmp, xdir, bdir;               // (Nn,Ns) work, prescribed values, correction

    // Memory model (Np > 0): terms of the current iterate and of the end of
    // the previous step, their increments, and the nodal coefficients.
    RArr3 cmem, cmemold;       // (Nn,Ns,0:Np)
    RArr3 cmeminc;             // (Nn,Ns,Np)
    RVec wfac;                 // (Nn)
    RMat mwold, mwnew, mdecay; // (Nn,Np)

    // Reaction (Kappa > 0): the nodal vector C1 C2 and its memory terms.
    RVec rnode, rnodeold; // (Nn)
    RMat rmem, rmemold;   // (Nn,0:Np)
    RMat rmeminc;         // (Nn,Np)

    // gmass becomes the reduced system asys, gadv the matrix aold of the
    // step's start, gdisp the stiffness kstiff (also amem); gsrc keeps the
    // assembled mass matrix for the source, greact is the reaction matrix.
    Csr gmass, gadv, gdisp, gsrc, greact;

    IArr iperm; // (2 Nn)
    int nfree = 0;

    IArr ipar, ipar0; // (16)
    RVec fpar, fpar0; // (16)
    RVec wk;          // (8 Nn)

    // All arrays but the reaction ones.
    void allocate(int nn, int ns, int np, int NnNd, int ldw);
    // The time discretisation and reaction constants of the run.
    void take(const RunParams& P);
    void allocate_reaction(int NnNd);
};

// Reduction steps shared by the transport programs, in their order of call:
// keep the assembled mass matrix (and the reaction pattern);
void keep_mass(Transport& T);
// kstiff = gdisp - gadv;
void stiffness(Transport& T);
// the theta-weighted system and aold, with the memory model when Np > 0;
// also the nodal reaction vector, the memory weights and the initial memory
// terms;
void theta_matrices(Transport& T, CIMat nodemat, CArr3 par, CMat pdecay);
// (boundary values, partition: program-specific) the reduced system with
// the Dirichlet correction;
void reduce_transport(Transport& T);
// the state before the first step: Cold = C, rhsold = rhs, and the memory
// and reaction history.
void start_state(Transport& T);

// Mean over the elements at each node of an element field V(e,1..nc).
void nodal_mean(int Ne, int Nn, int nen, int nc, CIMat ie, CMat V, Mat vnode);

// rhs0(i,s) = -sum_j A(i,j) f_s(j), f_s the element sources src(e,s,k) put on
// the nodes ie(e,k), the last element winning at a shared node.
void source_rhs(int Ne, int Nn, int Ns, int nen, CIMat ie, CArr3 src, const Csr& A, Mat rhs0, Vec f);

// Reaction amount m = Kappa K rnode (memory: the total reaction vector),
// removed from species 1 and 2 and added to species 3.
void reaction_term(Transport& T);

// The concentration seen by the fluxes and the outflow terms: with the memory
// model wfac C + sum_{p>=1} cmem, else C.
inline double total_conc(const Transport& T, int n, int s)
{
    if (T.Np == 0)
        return T.C(n, s);
    double c = T.wfac(n) * T.C(n, s);
    for (int p = 1; p <= T.Np; ++p)
        c += T.cmem(n, s, p);
    return c;
}

// One solve of the boundary/source iteration: every species' right-hand
// side, the reduced solves, clipping of negative values, and the memory and
// reaction updates.
void solve_step(Out& fdbg, Transport& T);

// Largest |C - Citer|.
double iteration_change(const Transport& T);

// End of a time step: Cold = C, rhsold = rhs and the memory history.
void end_step(Transport& T);

} // namespace fk
