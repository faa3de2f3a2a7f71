/*
 * Advances species concentrations in time with a theta scheme, with optional memory terms, a
 * reaction of species 1 and 2 into 3, decay with retardation, and wells. The set-up runs from the
 * input and its checks through decay_factors, memory_coefficients and initial_terms to
 * step_system, which turns the assembled matrices into one old and one system matrix per species
 * group; reduce_transport and setup_preconditioners then ready them for the solver. In a step,
 * keep_step saves the start values and iterate_step repeats right-hand side, reaction and solve
 * until the concentrations settle. State, Memory and Reaction carry the results from one iteration
 * and step to the next.
 */
#include "transport.h"

#include "checks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace fk
{

// ---------------------------------------------------------------- run parameters

void read_run_params(Reader& finp, RunParams& P, Solver& sol)
{
    IArr& ipar = sol.ipar;
    RVec& fpar = sol.fpar;
    finp.record(P.Sx, P.Kappa, P.tc, P.por);
    finp.record(P.tmax, P.dt, P.dto);
    finp.record(P.theta);
    finp.record(ipar(2), ipar(3), ipar(6));
    finp.record(fpar(1), fpar(2), fpar(11));
    finp.record(P.maxit, P.Ctol);
    finp.close();
    // Nt = nint(tmax/dt); a quotient beyond the 32-bit range is refused by
    // the checks, so it is only clamped here.
    P.steps = P.tmax / P.dt;
    // P.steps keeps the unrounded quotient for check_run_params, while Nt is rounded: tmax = 1 and
    // dt = 0.3 give steps = 3.33 and Nt = 3. NaN, as from 0 / 0, is caught first because lround
    // has no defined result for it.
    const double big = std::numeric_limits<int>::max();
    if (std::isnan(P.steps))
        P.Nt = 0;
    else if (std::fabs(P.steps) >= big)
        P.Nt = P.steps > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    else
        P.Nt = static_cast<int>(std::lround(P.steps));
    P.thetac = 1 - P.theta;
    ipar(1) = 0;
    // The work length comes from the allocated array and not from the input. These settings reach
    // the solves through the templates, so keep_templates has to be called after this function.
    ipar(4) = static_cast<int>(sol.wk.size());
    ipar(5) = 0;
}

void echo_run_params(Out& fout, const RunParams& P, const Settings& st, int Ng, const Solver& sol, CVec xg, CVec wg)
{
    fout.line("Sx, Kappa, tc, por = ", P.Sx, P.Kappa, P.tc, P.por);
    fout.line("tmax, dt, dto, Nt");
    fout.line(P.tmax, P.dt, P.dto, P.Nt);
    fout.line("theta= ", P.theta);
    write_controls(fout, sol.ipar, sol.fpar);
    fout.line("maxit, Ctol =", P.maxit, P.Ctol);
    if (st.r_implicit)
        fout.line("r_boundary = implicit");
    if (st.tensors == TensorCheck::semidefinite)
        fout.line("tensor_check = semidefinite");
    fout.line("i, xg(i), wg(i)");
    // only the two points of the rule exist; a larger Ng is refused later
    for (int i = 1; i <= Ng && i <= 2; ++i)
        fout.line(i, xg(i), wg(i));
}

void check_run_params(Out& fout, int& ierror, const RunParams& P, const Sizes& sz, const Solver& sol)
{
    // The comparisons here are written as the negation of what is allowed, so a NaN, which fails
    // every comparison, is refused too.
    if (!(P.por > 0 && P.por <= 1))
        fault(fout, ierror, "*** ABORT: porosity is not between 0 and 1");
    if (!(P.Sx > 0) || !(P.tc > 0))
        fault(fout, ierror, "*** ABORT: Sx, or tc .le. 0");
    if (!(P.Kappa >= 0))
        fault(fout, ierror, "*** ABORT: Kappa < 0");
    // The reaction multiplies species 1 and 2 and feeds species 3, and reaction_term addresses
    // those three columns directly.
    if (P.Kappa > 0 && sz.Ns != 3)
        fault(fout, ierror, "*** ABORT: for Kappa>0 Ns must be 3");
    // The time controls must be finite numbers: a NaN end time does no step,
    // a NaN output interval writes no output, an infinite step none either.
    const std::pair<const char*, double> times[] = {{"tmax", P.tmax}, {"dt", P.dt}, {"dto", P.dto}};
    bool finite = true;
    for (const auto& [name, v] : times)
        if (!std::isfinite(v))
        {
            fault(fout, ierror, std::string("*** ABORT: ") + name + " is not a finite number, " + name + " = ", v);
            finite = false;
        }
    if (finite)
    {
        // Plain comparisons will do here, since the three values are known to be finite.
        if (P.dt <= 0 || P.dto <= 0)
            fault(fout, ierror, "*** ABORT: dt .le. 0 or dto .le. 0");
        if (P.Nt < 0)
            fault(fout, ierror, "*** ABORT: Nt .lt. 0");
        // The bound allows for rounding: 2147483646.5 would round up to the largest int. What
        // passes has Nt at most 2147483646, so Nt + 1 still fits.
        if (P.dt > 0 && P.steps >= std::numeric_limits<int>::max() - 0.5)
            fault(fout, ierror, "*** ABORT: number of time steps too large for a 32-bit integer, tmax/dt = ", P.steps);
    }
    check_gauss(fout, ierror, sz.Ng);
    if (!(P.theta >= 0 && P.theta <= 1))
        fault(fout, ierror, "*** ABORT: theta <0 or theta>1");
    check_solver_controls(fout, ierror, sol.ipar, sol.fpar);
    // With a NaN here the test in iterate_step would never hold, and each step would run through
    // all maxit iterations.
    if (std::isnan(P.Ctol))
        fault(fout, ierror, "*** ABORT: Ctol is not a number, Ctol = ", P.Ctol);
}

// Evaluates coth(Pe) - 1/Pe between two cut-offs. Pe = 2 gives 1.037 - 0.5 = 0.537. At Pe = 1 the
// result jumps from 0 to about 0.313, as the formula is not used at or below 1.
double supg_parameter(double Pe)
{
    // exp overflows a double a little above 709, which would turn the quotient into infinity over
    // infinity; at 700 the formula is already within 0.002 of 1.
    if (Pe >= 700)
        return 1;
    if (Pe <= 1)
        return 0;
    return (std::exp(Pe) + std::exp(-Pe)) / (std::exp(Pe) - std::exp(-Pe)) - 1 / Pe;
}

// Keeps three separate running maxima, which may come from different elements. If Vabs and Dabs
// are both 0, p is NaN, the comparison fails and the maximum stays; if only Dabs is 0, p is
// infinite and finish sets aopt to 1.
void Stability::element(double h, double Vabs, double Dabs, double dt)
{
    const double a = Vabs * dt / h, d = Dabs * dt / (h * h), p = 0.5 * Vabs * h / Dabs;
    if (a > cfla)
        cfla = a;
    if (d > cfld)
        cfld = d;
    if (p > Pe)
        Pe = p;
}

// To be called after the last element, since aopt is derived from the largest Pe met and is one
// value for the whole mesh.
void Stability::finish(Out& fout)
{
    aopt = supg_parameter(Pe);
    fout.line("maximum advection   CFL (Vabs * dt / h)       = ", cfla);
    fout.line("maximum dispersion  CFL (Dabs * dt / h**2)    = ", cfld);
    fout.line("maximum Peclet number (0.5 * Vabs * h / Dabs) = ", Pe);
    fout.line("SUPG parameter, aopt = ", aopt);
}

// The term index starts at 0. Term 0 acts at once and has no rate, terms 1 to np decay; the second
// index of par is 1 for the weight and 2 for the rate.
Materials::Materials(int nm, int np)
    : Nm(nm), Np(np), par("par", {Dim(0, np), 2, nm}), pdecay("pdecay", {Dim(0, np), nm})
{
}

void read_materials(Materials& mat)
{
    Reader f("materials.txt");
    for (int m = 1; m <= mat.Nm; ++m)
    {
        // The record of term 0 holds a weight alone, so its rate is set here.
        f.record(mat.par(0, 1, m));
        mat.par(0, 2, m) = 0;
        for (int p = 1; p <= mat.Np; ++p)
            f.record(mat.par(p, 1, m), mat.par(p, 2, m));
    }
}

void check_materials(Out& fout, int& ierror, const Materials& mat)
{
    // Without memory terms the weight of term 0 is not used either: row_weights then takes 1 in
    // its place.
    if (mat.Np == 0)
        return;
    // A weight of 0 is refused because memory_coefficients divides by the weights of terms 1 to
    // Np. The negated test also catches NaN.
    for (int m = 1; m <= mat.Nm; ++m)
        for (int p = 0; p <= mat.Np; ++p)
            if (!(std::fabs(mat.par(p, 1, m)) > 0 && mat.par(p, 2, m) >= 0))
                fault(fout, ierror, "*** ABORT: illegal par(p,*,m), m, p = ", m, p);
}

// The factor includes the weight: weight 2, rate 1 and dt = 0.5 give 2 * 0.6065 = 1.213. It
// depends on dt, so it has to be formed anew, before memory_coefficients, whenever dt changes.
void decay_factors(double dt, Materials& mat)
{
    for (int m = 1; m <= mat.Nm; ++m)
    {
        mat.pdecay(0, m) = 0;
        for (int p = 1; p <= mat.Np; ++p)
            mat.pdecay(p, m) = mat.par(p, 1, m) * std::exp(-dt * mat.par(p, 2, m));
    }
}

// ---------------------------------------------------------------- decay and sorption

Decay::Decay(int Nm, int Ns) : R("R", {Nm, Ns}), lambda("lambda", {Nm, Ns}), group("species groups", {Ns})
{
    R.fill(1);
    group.fill(1);
}

void read_decay(Decay& dc)
{
    const std::string name = "decay.txt";
    std::error_code ec;
    // The file is optional. Without it dc.on stays false and the later functions take their branch
    // without decay; the error_code form returns false instead of throwing when the lookup fails.
    if (!std::filesystem::exists(name, ec))
        return;
    const int Nm = dc.R.view().extent(1), Ns = dc.R.view().extent(2);
    Reader f(name);
    int m0, s0; // the material and species of a record, read and not used
    // Values are placed by their position in the file, so the records must run through the species
    // of material 1, then those of material 2, and so on.
    for (int m = 1; m <= Nm; ++m)
        for (int s = 1; s <= Ns; ++s)
            f.record(m0, s0, dc.R(m, s), dc.lambda(m, s));
    dc.on = true;
    // a species joins the group of the first species with its values in every material
    dc.ngroups = 0;
    // Species with equal values share one system matrix and one preconditioner. If species 1 and 3
    // agree and 2 differs, the groups become 1, 2, 1 and ngroups 2. The comparison is exact, so
    // values that differ in the last digit make a group of their own.
    for (int s = 1; s <= Ns; ++s)
    {
        dc.group(s) = 0;
        for (int t = 1; t < s && dc.group(s) == 0; ++t)
        {
            bool same = true;
            for (int m = 1; m <= Nm; ++m)
                same = same && dc.R(m, s) == dc.R(m, t) && dc.lambda(m, s) == dc.lambda(m, t);
            if (same)
                dc.group(s) = dc.group(t);
        }
        if (dc.group(s) == 0)
            dc.group(s) = ++dc.ngroups;
    }
}

void echo_decay(Out& fout, const Decay& dc)
{
    if (!dc.on)
        return;
    fout.line("decay.txt: m, s, R, lambda");
    for (int m = 1; m <= dc.R.view().extent(1); ++m)
        for (int s = 1; s <= dc.R.view().extent(2); ++s)
            fout.line(m, s, dc.R(m, s), dc.lambda(m, s));
}

void check_decay(Out& fout, int& ierror, const Decay& dc)
{
    if (!dc.on)
        return;
    for (int m = 1; m <= dc.R.view().extent(1); ++m)
        for (int s = 1; s <= dc.R.view().extent(2); ++s)
        {
            const double R = dc.R(m, s), l = dc.lambda(m, s);
            // The negated comparison catches NaN and isfinite catches infinity, which would pass
            // the first test.
            if (!(R >= 1) || !std::isfinite(R))
                fault(fout, ierror, "*** ABORT: retardation R(m,s) < 1 or not finite, m, s, R = ", m, s, R);
            if (!(l >= 0) || !std::isfinite(l))
                fault(fout, ierror, "*** ABORT: decay rate lambda(m,s) < 0 or not finite, m, s, lambda = ", m, s, l);
        }
}

// ---------------------------------------------------------------- wells

WellNodes well_nodes(const Wells& w, CIMat ie, int nen, double por, int Ns)
{
    // Totals at one node over the wells that touch it, as several wells may share an element or a
    // node. inject has room for three species, so Ns must not exceed 3.
    struct Sum
    {
        double sink = 0, take = 0, inject[3] = {0, 0, 0};
    };
    // The map keeps its nodes in ascending order, which the binary search at the end of this
    // function relies on.
    std::map<int, Sum> at;
    WellNodes wn;
    for (int i = 1; i <= w.Nw; ++i)
    {
        double N[4];
        well_shares(w, i, N);
        // A positive Q injects and a negative one extracts. Take v = 0, a share of 0.25 and Q /
        // por = -8: sink and take both grow by 2 and inject by 0. With +8, sink and take stay and
        // inject grows by 2 Cin.
        const double Q = w.Q(i) / por, v = w.v(i);
        for (int k = 1; k <= nen; ++k)
        {
            Sum& a = at[ie(w.e(i), k)];
            const double Nk = N[k - 1];
            a.sink += Nk * (v * Q - std::min(Q, 0.0));
            a.take += Nk * std::max(-Q, 0.0);
            WellNodes::Part p{ie(w.e(i), k), i, Nk * std::max(-Q, 0.0), {}}; // q: the node until numbered
            for (int s = 1; s <= Ns; ++s)
            {
                a.inject[s - 1] += Nk * std::max(Q, 0.0) * w.Cin(i, s);
                p.inject[static_cast<std::size_t>(s - 1)] = Nk * std::max(Q, 0.0) * w.Cin(i, s);
            }
            wn.parts.push_back(p);
        }
    }
    const int nq = static_cast<int>(at.size());
    wn.node.resize("well nodes", {nq});
    for (RVec* v : {&wn.sink, &wn.take})
        v->resize("well nodes", {nq});
    wn.inject.resize("well injection", {nq, Ns});
    int q = 0;
    std::vector<int> nodes;
    for (const auto& [n, a] : at)
    {
        wn.node(++q) = n;
        nodes.push_back(n);
        wn.sink(q) = a.sink;
        wn.take(q) = a.take;
        for (int s = 1; s <= Ns; ++s)
            wn.inject(q, s) = a.inject[s - 1];
    }
    // Replaces the node number held in q by its 1-based place in wn.node. With nodes 4, 9, 12 a
    // part at node 9 finds offset 1 and gets q = 2.
    for (WellNodes::Part& p : wn.parts)
        p.q = static_cast<int>(std::lower_bound(nodes.begin(), nodes.end(), p.q) - nodes.begin()) + 1;
    return wn;
}

// Injection is subtracted because solve_step subtracts rhs in its turn, so the two signs together
// raise the concentration.
void well_injection(const WellNodes& wn, Mat rhs0)
{
    for (int s = 1; s <= rhs0.extent(2); ++s)
        for (int q = 1; q <= wn.count(); ++q)
            rhs0(wn.node(q), s) -= wn.inject(q, s);
}

// ---------------------------------------------------------------- state

State::State(int Nn, int Ns)
{
    for (RMat* a : {&C, &Cold, &rhs, &rhsold, &rhs0, &added})
        a->resize("nodal (Nn,Ns) arrays", {Nn, Ns});
}

Memory::Memory(int Nn, int Ns, int np) : Np(np)
{
    cmem.resize("cmem", {Nn, Ns, Dim(0, Np)});
    // Without memory terms cmem with its single layer 0 is the one array that exists. Code that
    // touches the others has to test Np first, as the functions below do.
    if (Np == 0)
        return;
    cmemold.resize("cmem", {Nn, Ns, Dim(0, Np)});
    cmeminc.resize("cmeminc", {Nn, Ns, Np});
    wfac.resize("wfac", {Nn});
    mwold.resize("mwold", {Nn, Np});
    mwnew.resize("mwnew", {Nn, Np});
    mdecay.resize("mdecay", {Nn, Np});
}

void Reaction::allocate(int Nn, int Np)
{
    rnode.resize("rnode", {Nn});
    if (Np == 0)
        return;
    rnodeold.resize("rnodeold", {Nn});
    rmem.resize("rmem", {Nn, Dim(0, Np)});
    rmemold.resize("rmem", {Nn, Dim(0, Np)});
    rmeminc.resize("rmeminc", {Nn, Np});
}

// The matrices share one pattern, so an entry has the same index k in each of them. assemble_decay
// and step_system depend on this when they look up or loop over k once for several matrices.
Assembled::Assembled(const std::shared_ptr<const Pattern>& p)
    : gmass("gmass", p), gadv("gadv", p), gdisp("gdisp", p)
{
}

Assembled::Assembled(const std::shared_ptr<const Pattern>& p, const Decay& dc) : Assembled(p)
{
    if (!dc.on)
        return;
    // Needs the groups that read_decay has counted; each gets its own pair of matrices.
    for (int g = 1; g <= dc.ngroups; ++g)
    {
        gstore.emplace_back("retarded storage", p);
        gdecay.emplace_back("decay matrix", p);
    }
    dissolved.resize("dissolved decay", {p->n(), dc.ngroups});
}

void assemble_decay(int e, int nen, CIMat ie, CMat emass, const Decay& dc, Assembled& am)
{
    const int m = ie(e, nen + 1), Ns = dc.group.view().extent(1);
    const Csr& P = am.gmass; // the common pattern
    // Groups are numbered in the order in which they first appear, so a number above g marks the
    // first species of a new group. With groups 1, 2, 1 species 1 and 2 assemble and species 3 is
    // passed over, which keeps a shared matrix from being added to twice.
    for (int s = 1, g = 0; s <= Ns; ++s)
    {
        if (dc.group(s) <= g)
            continue; // a group of an earlier species
        g = dc.group(s);
        const double R = dc.R(m, s), l = dc.lambda(m, s);
        Csr &S = am.gstore[static_cast<std::size_t>(g - 1)], &L = am.gdecay[static_cast<std::size_t>(g - 1)];
        // dissolved sums the rows of each column, so its product with nodal concentrations gives a
        // total decay rate. It leaves out R and thus counts the dissolved share alone, while L
        // holds the retarded whole.
        for (int r = 1; r <= nen; ++r)
        {
            const int i = ie(e, r);
            for (int c = 1; c <= nen; ++c)
            {
                const int k = csr_find(P, i, ie(e, c));
                S.a(k) += R * emass(r, c);     // R W_r N_c
                L.a(k) += l * R * emass(r, c); // lambda R W_r N_c
                am.dissolved(ie(e, c), g) += l * emass(r, c);
            }
        }
    }
}

StepSystem::StepSystem(int Nn, int Ns) : part(Nn)
{
    for (RMat* a : {&xdir, &bdir})
        a->resize("nodal (Nn,Ns) arrays", {Nn, Ns});
}

// tmp serves three purposes in turn: input of the memory product in step_start, scratch columns of
// reaction_term, and the unknowns in solve_step. Nothing in it may be expected to last from one of
// these to the next.
StepWork::StepWork(int Nn, int Ns, int Np)
{
    for (RMat* a : {&b, &bold, &tmp})
        a->resize("nodal (Nn,Ns) arrays", {Nn, Ns});
    if (Np > 0)
        kold.resize("kold", {Nn, Ns});
}

// ---------------------------------------------------------------- step system

// Weights of the start and end concentrations of a step in the memory term
// of weight beta and rate alpha: the integrals of beta exp(-alpha (dt - tau))
// times (1 - tau/dt) and tau/dt over the step, with d = beta exp(-alpha dt).
// For small alpha dt the closed forms cancel, so their series is used; at
// alpha = 0 both weights are beta dt / 2.
static void memory_weights(double beta, double alpha, double d, double dt, double& wold, double& wnew)
{
    const double x = alpha * dt;
    // Below this limit the two closed forms subtract nearly equal numbers and divide by a small
    // square, which would lose most digits.
    if (x < 0.5)
    {
        // (1 - (1+x) e^-x)/x^2 = sum_{m>=2} (-1)^m (m-1) x^(m-2)/m!
        // (x - 1 + e^-x)/x^2   = sum_{m>=2} (-1)^m       x^(m-2)/m!
        double t = 0.5, f = 0, g = 0;
        // t holds x^(m-2)/m!, starting from 1/2!, and is carried to the next term by x / (m + 1).
        // With x below 0.5 the terms shrink so fast that 30 is far more than double precision
        // needs. At x = 0 the first term alone counts, so f = g = 0.5.
        for (int m = 2; m <= 30; ++m)
        {
            const double sg = (m % 2 == 0) ? 1.0 : -1.0;
            f += sg * (m - 1) * t;
            g += sg * t;
            t *= x / (m + 1);
        }
        wold = beta * dt * f;
        wnew = beta * dt * g;
        return;
    }
    // With beta = alpha = dt = 1, d is 0.3679, wold = 1 - 2 * 0.3679 = 0.2642 and wnew = 0.3679.
    // Their sum 0.6321 is 1 - exp(-1), the integral of the kernel over the step.
    wold = (beta - (1 + alpha * dt) * d) / (alpha * alpha * dt);
    wnew = ((alpha * dt - 1) * beta + d) / (alpha * alpha * dt);
}

void memory_coefficients(const RunParams& P, CIMat nodemat, const Materials& mat, Memory& mem)
{
    const int Np = mem.Np, Nm = mat.Nm, Nn = nodemat.extent(1);
    if (Np == 0)
        return;
    const CArr3 par = mat.par;
    const CMat pdecay = mat.pdecay;
    // the weights of each term and material, once; nodes take their means
    RArr3 wmat("memory weights", {3, Np, Nm}); // old, new, decay
    for (int m = 1; m <= Nm; ++m)
        for (int p = 1; p <= Np; ++p)
        {
            memory_weights(par(p, 1, m), par(p, 2, m), pdecay(p, m), P.dt, wmat(1, p, m), wmat(2, p, m));
            // Divides the weight out of pdecay again, leaving the pure factor exp(-alpha dt) by
            // which a memory term fades in one step.
            wmat(3, p, m) = pdecay(p, m) / par(p, 1, m);
        }
    for (int n = 1; n <= Nn; ++n)
    {
        // Column 1 of nodemat is the number of materials that meet at the node and the columns
        // after it list them. The count must be at least 1, since the means divide by it. A node
        // between materials with weights 1 and 3 gets wfac = 2.
        const int nm = nodemat(n, 1);
        double w = 0;
        for (int q = 1; q <= nm; ++q)
            w += par(0, 1, nodemat(n, 1 + q));
        mem.wfac(n) = w / nm;
        for (int p = 1; p <= Np; ++p)
        {
            double wo = 0, wn = 0, md = 0;
            for (int q = 1; q <= nm; ++q)
            {
                const int m = nodemat(n, 1 + q);
                wo += wmat(1, p, m);
                wn += wmat(2, p, m);
                md += wmat(3, p, m);
            }
            mem.mwold(n, p) = wo / nm;
            mem.mwnew(n, p) = wn / nm;
            mem.mdecay(n, p) = md / nm;
        }
    }
}

void initial_terms(const RunParams& P, CMat C, Memory& mem, Reaction& re)
{
    const int Nn = C.extent(1), Ns = C.extent(2), Np = mem.Np;
    const bool react = P.Kappa > 0;
    // The run starts without a past: layer 0 takes the share that acts at once and the decaying
    // layers are 0. wfac must have been set by memory_coefficients before.
    for (int n = 1; n <= Nn; ++n)
    {
        if (react)
            re.rnode(n) = C(n, 1) * C(n, 2);
        if (Np == 0)
            continue;
        for (int s = 1; s <= Ns; ++s)
        {
            mem.cmem(n, s, 0) = mem.wfac(n) * C(n, s);
            for (int p = 1; p <= Np; ++p)
                mem.cmem(n, s, p) = 0;
        }
        if (react)
        {
            re.rmem(n, 0) = mem.wfac(n) * re.rnode(n);
            for (int p = 1; p <= Np; ++p)
                re.rmem(n, p) = 0;
        }
    }
}

// Gives the factors of K for row n. The memory at the end of the step is linear in the old and the
// new concentration: the part with mwnew goes to the system matrix, the part with mwold, times
// theta, to the old matrix, and what was stored before the step is left to step_start. With theta
// = 0.5, wfac = 1 and sums 0.1 (old) and 0.2 (new), wsys = 1.2 and wold = 0.05 + 0.5 = 0.55.
void row_weights(const RunParams& P, const Memory& mem, int n, double& wsys, double& wold)
{
    if (mem.Np == 0)
    {
        wsys = 1;
        wold = P.thetac;
        return;
    }
    double SWo = 0, SWn = 0;
    for (int p = 1; p <= mem.Np; ++p)
    {
        SWo += mem.mwold(n, p);
        SWn += mem.mwnew(n, p);
    }
    wsys = mem.wfac(n) + SWn;
    wold = P.theta * SWo + P.thetac * mem.wfac(n);
}

// Takes the assembled matrices over by moving them, so am must not be used by the caller
// afterwards. The result satisfies system * C = old * Cold less the right-hand sides, with the
// boundary nodes still in it.
StepSystem step_system(const RunParams& P, const Memory& mem, Assembled&& am, Reaction& re, int Ns, const Decay& dc,
                       const WellNodes* wn)
{
    const int Nn = am.gmass.n(), G = dc.on ? dc.ngroups : 1;
    StepSystem sys(Nn, Ns);
    sys.mass = std::move(am.gmass);
    sys.memory = std::move(am.gdisp);
    // The advection matrix lends its storage to the old matrix of group 0. The subtraction on the
    // next line therefore has to come before the loop below overwrites it.
    sys.old.push_back(std::move(am.gadv));
    csr_subtract(sys.memory, sys.old[0]); // K = gdisp - gadv
    if (wn)
        for (int q = 1; q <= wn->count(); ++q) // the wells' sink on the diagonal of K
            sys.memory.a(csr_find(sys.memory, wn->node(q), wn->node(q))) += wn->sink(q);
    // The species map is 0-based, whereas the groups of Decay count from 1.
    for (int s = 1; s <= Ns; ++s)
        sys.of[static_cast<std::size_t>(s - 1)] = dc.on ? dc.group(s) - 1 : 0;
    if (dc.on)
    {
        sys.storage = std::move(am.gstore);
        sys.decay = std::move(am.gdecay);
        sys.dissolved = std::move(am.dissolved);
    }
    const Csr& M = sys.mass;
    const Csr& K = sys.memory;
    for (int g = 0; g < G; ++g)
    {
        if (g > 0)
            sys.old.emplace_back("old matrix", M.pattern);
        sys.system.emplace_back("system matrix", M.pattern);
        Csr &A = sys.system[static_cast<std::size_t>(g)], &O = sys.old[static_cast<std::size_t>(g)];
        for (int n = 1; n <= Nn; ++n)
        {
            double wsys, wold;
            row_weights(P, mem, n, wsys, wold);
            if (!dc.on)
                for (int k = M.ia(n); k <= M.ia(n + 1) - 1; ++k)
                {
                    // With M/dt = 10, K = 2, theta = 0.5 and no memory terms, the old entry is 10
                    // - 0.5 * 2 = 9 and the system entry 10 + 0.5 * 2 = 11.
                    O.a(k) = M.a(k) / P.dt - wold * K.a(k);
                    A.a(k) = M.a(k) / P.dt + P.theta * wsys * K.a(k);
                }
            else
            {
                const Csr &S = sys.storage[static_cast<std::size_t>(g)], &L = sys.decay[static_cast<std::size_t>(g)];
                for (int k = M.ia(n); k <= M.ia(n + 1) - 1; ++k)
                {
                    // Storage takes the place of the mass matrix here. Decay is split by theta
                    // alone, without the memory weights that scale K.
                    O.a(k) = S.a(k) / P.dt - P.thetac * L.a(k) - wold * K.a(k);
                    A.a(k) = S.a(k) / P.dt + P.theta * L.a(k) + P.theta * wsys * K.a(k);
                }
            }
        }
    }
    if (P.Kappa > 0)
    {
        // The reaction keeps a scaled copy of the mass matrix because release_weights drops the
        // original. The sign differs between the two cases, and reaction_term makes up for that.
        re.greact = Csr("reaction matrix", M.pattern);
        for (int k = 1; k <= M.nnz(); ++k)
            re.greact.a(k) = mem.Np == 0 ? M.a(k) : -M.a(k) / P.tc;
    }
    return sys;
}

// After this call the mass, storage and decay matrices are gone. memory stays, because step_start
// multiplies by it in each step that has memory terms, as do the old and system matrices.
void StepSystem::release_weights()
{
    mass.release();
    storage.clear();
    decay.clear();
    dissolved.release();
}

void reduce_transport(StepSystem& sys, Vec work)
{
    // The corrections for all species come first, from matrices not yet reduced. Species may share
    // a matrix, so reducing inside this loop would hand a later species one that has already
    // changed.
    for (int s = 1; s <= sys.xdir.view().extent(2); ++s)
        dirichlet_correction(sys.system[static_cast<std::size_t>(sys.of_species(s))], sys.part,
                             sys.xdir.view().col(s), sys.bdir.view().col(s), work);
    for (Csr& A : sys.system)
        reduce_to_free(sys.part, A);
}

void setup_preconditioners(Frame& fr, const StepSystem& sys, Solver& sol)
{
    // Makes room before the loop, since of(g) indexes the list for g > 0 without a check.
    sol.systems(sys.groups());
    for (int g = 0; g < sys.groups(); ++g)
        setup_preconditioner(fr, sys.system[static_cast<std::size_t>(g)], sys.part, sol, g);
}

void keep_step(const RunParams& P, State& st, Memory& mem, Reaction& re)
{
    st.Cold = st.C;
    // The swap spares a copy but leaves old values in rhs, so they must not be read until
    // boundary_rhs has refilled it.
    std::swap(st.rhs, st.rhsold); // each iteration forms rhs anew from rhs0
    if (mem.Np > 0)
    {
        // solve_step works from these copies in each iteration. Were it to update cmem from
        // itself, every further iteration would let the memory fade once more within the same
        // step.
        mem.cmemold = mem.cmem;
        if (P.Kappa > 0)
        {
            re.rnodeold = re.rnode;
            re.rmemold = re.rmem;
        }
    }
}

// ---------------------------------------------------------------- right-hand sides

void reaction_term(double Kappa, const Memory& mem, const Reaction& re, Mat work, Mat rhs)
{
    const int Nn = rhs.extent(1), Np = mem.Np;
    // work must have at least two columns and rhs three; the caller passes tmp, whose earlier
    // content is lost.
    Vec w = work.col(1), m = work.col(2);
    if (Np == 0)
    {
        csr_matvec(Nn, re.rnode, m, re.greact); // m = -Kappa M rnode
        for (int i = 1; i <= Nn; ++i)
            m(i) = -Kappa * m(i);
    }
    else
    {
        for (int j = 1; j <= Nn; ++j) // total reaction vector
        {
            double s = 0;
            for (int p = 0; p <= Np; ++p)
                s += re.rmem(j, p);
            w(j) = s;
        }
        csr_matvec(Nn, w, m, re.greact); // m = Kappa (-M/tc) w
        for (int i = 1; i <= Nn; ++i)
            m(i) = Kappa * m(i);
    }
    // In both cases m carries a minus sign. A mass entry of 1, Kappa = 0.5 and a product of 2
    // without memory terms give m = -1, so rhs rises by 1 for species 1 and 2 and falls by 1 for
    // species 3. As solve_step subtracts rhs, the first two are used up and the third is produced.
    for (int i = 1; i <= Nn; ++i)
    {
        rhs(i, 1) -= m(i);
        rhs(i, 2) -= m(i);
        rhs(i, 3) += m(i);
    }
}

// ---------------------------------------------------------------- solve

void step_start(const RunParams& P, const StepSystem& sys, const State& st, const Memory& mem, StepWork& w)
{
    // These products depend on the start of the step alone, so they are formed once and reused by
    // each iteration. They must be ready before the first solve_step, which overwrites the memory
    // terms.
    const int Nn = st.C.view().extent(1), Ns = st.C.view().extent(2), Np = mem.Np;
    for (int s = 1; s <= Ns; ++s)
    {
        csr_matvec(Nn, st.Cold.view().col(s), w.bold.view().col(s),
                   sys.old[static_cast<std::size_t>(sys.of_species(s))]); // old Cold
        if (Np == 0)
            continue;
        // memory sum_p (theta mdecay + 1-theta) cmem of the step's start
        Vec k = w.tmp.view().col(s);
        for (int n = 1; n <= Nn; ++n)
            k(n) = start_memory(P, mem, n, s);
        csr_matvec(Nn, k, w.kold.view().col(s), sys.memory);
    }
}

// The larger of two changes; one that is not a number stays.
static double larger_change(double e, double d) { return std::isnan(e) || d <= e ? e : d; }

double take_solution(const Partition& part, CVec x, Vec c, Vec added)
{
    const CIVec pos = part.pos();
    const int Nn = part.Nn(), nfree = part.nfree;
    double e = 0;
    for (int n = 1; n <= Nn; ++n)
    {
        // Positions up to nfree were solved for; at the others c already holds the prescribed
        // value and is kept.
        const int p = pos(n);
        const double v = p <= nfree ? x(p) : c(n);
        // A solution of -0.003 is stored as 0 with added = 0.003, so the mass that clipping
        // creates can be accounted for. A NaN is not below 0 and passes through.
        added(n) = v < 0 ? -v : 0.0;
        const double u = v < 0 ? 0.0 : v;
        // The change is measured after clipping and against the previous iterate, which is why c
        // is overwritten last.
        e = larger_change(e, std::fabs(u - c(n)));
        c(n) = u;
    }
    return e;
}

// Does one iteration: builds the right-hand sides, solves species by species, then renews the
// concentrations and all that follows from them. It returns the largest change of a concentration.
// Calling it again within a step is allowed because the start values in Cold, rhsold, bold, kold
// and cmemold are read and not written.
double solve_step(Out& fdbg, const RunParams& P, StepSystem& sys, State& st, Memory& mem, Reaction& re, StepWork& w,
                  Solver& sol)
{
    const int Nn = st.C.view().extent(1), Ns = st.C.view().extent(2), Np = mem.Np;
    const double theta = P.theta, thetac = P.thetac;
    const Partition& part = sys.part;
    const CIVec pos = part.pos();
    const int nfree = part.nfree;
    for (int s = 1; s <= Ns; ++s)
    {
        // b = old Cold - (theta rhs + (1-theta) rhsold), less the memory
        // terms of the step's start and the Dirichlet correction, in
        // partitioned order; the current C at the free nodes the solve's
        // first guess
        const Vec b = w.b.view().col(s), x = w.tmp.view().col(s);
        const CVec bold = w.bold.view().col(s), rhs = st.rhs.view().col(s), rhsold = st.rhsold.view().col(s),
                   kold = Np != 0 ? w.kold.view().col(s) : CVec(), bdir = sys.bdir.view().col(s),
                   c = st.C.view().col(s);
        for (int n = 1; n <= Nn; ++n)
        {
            const int p = pos(n);
            double v = bold(n) - (theta * rhs(n) + thetac * rhsold(n));
            if (Np != 0)
                v -= kold(n);
            // bdir is stored in partitioned order and is read at p, while the other vectors are in
            // node order and read at n.
            b(p) = v - bdir(p);
            if (p <= nfree)
                x(p) = c(n);
        }
    }
    // one reduced solve per species, on the ranks of a parallel run with theirs
    for (int s = 1; s <= Ns; ++s)
    {
        // Set before the solve, because record_solve copies it into the summary row.
        sol.at.species = s;
        const int g = sys.of_species(s);
        if (sys.ranks)
            sys.ranks->solve(fdbg, w.b.view().col(s), w.tmp.view().col(s), sol, g);
        else
            solve_system(fdbg, w.b.view().col(s), w.tmp.view().col(s), sys.system[static_cast<std::size_t>(g)], sol, g);
    }
    // back to node order, undershoots clipped to 0 and what that adds kept
    // (on ranks then at the ghosts from their owners, whose changes count)
    double e = 0;
    for (int s = 1; s <= Ns; ++s)
        e = larger_change(e, take_solution(part, w.tmp.view().col(s), st.C.view().col(s), st.added.view().col(s)));
    // Has to come before the memory and reaction terms below, which read C at all Nn nodes, ghosts
    // included.
    if (sys.ranks)
    {
        sys.ranks->update_ghosts(st.C);
        sys.ranks->update_ghosts(st.added);
    }
    // memory terms, one recursion step from those of the step's start
    if (Np != 0)
        for (int s = 1; s <= Ns; ++s)
        {
            for (int n = 1; n <= Nn; ++n)
                mem.cmem(n, s, 0) = mem.wfac(n) * st.C(n, s);
            for (int p = 1; p <= Np; ++p)
                for (int n = 1; n <= Nn; ++n)
                {
                    // The new share plus the faded old one. With mwold = 0.1, mwnew = 0.2, Cold =
                    // 1 and C = 2 the increment is 0.5; with mdecay = 0.5 and an old memory of 0.4
                    // the term becomes 0.7.
                    mem.cmeminc(n, s, p) = mem.mwold(n, p) * st.Cold(n, s) + mem.mwnew(n, p) * st.C(n, s);
                    mem.cmem(n, s, p) = mem.cmeminc(n, s, p) + mem.mdecay(n, p) * mem.cmemold(n, s, p);
                }
        }
    // reaction vector and its memory terms
    if (P.Kappa > 0)
    {
        // The product uses the concentrations just solved, but reaction_term reads it in the next
        // iteration. The reaction thus lags by one iteration, and the repetition closes that gap.
        for (int n = 1; n <= Nn; ++n)
            re.rnode(n) = st.C(n, 1) * st.C(n, 2);
        if (Np != 0)
        {
            for (int n = 1; n <= Nn; ++n)
                re.rmem(n, 0) = mem.wfac(n) * re.rnode(n);
            for (int p = 1; p <= Np; ++p)
                for (int n = 1; n <= Nn; ++n)
                {
                    // The same recursion as for the concentrations, with the product of species 1
                    // and 2 weighted between its values at the start and the end of the step.
                    re.rmeminc(n, p) = mem.mwold(n, p) * re.rnodeold(n) + mem.mwnew(n, p) * re.rnode(n);
                    re.rmem(n, p) = re.rmeminc(n, p) + mem.mdecay(n, p) * re.rmemold(n, p);
                }
        }
    }
    return e;
}

// Repeats the solve until the largest change is at most Ctol. Before it, keep_step must have saved
// the start of the step.
Iteration iterate_step(Out& fdbg, const RunParams& P, StepSystem& sys, State& st, Memory& mem, Reaction& re,
                       StepWork& w, Solver& sol, const std::function<void()>& boundary_rhs)
{
    Iteration r;
    step_start(P, sys, st, mem, w);
    // When the limit is used up without reaching Ctol, the loop leaves r.it one above maxit, so
    // maxit = 5 ends with 6. A break keeps the number of the iteration that converged.
    for (; r.it <= P.maxit; ++r.it)
    {
        sol.at.iteration = r.it;
        // Must fill rhs completely, since it holds values of an earlier pass and reaction_term
        // adds to what it finds.
        boundary_rhs();
        if (P.Kappa > 0)
            reaction_term(P.Kappa, mem, re, w.tmp, st.rhs);
        const double e = solve_step(fdbg, P, sys, st, mem, re, w, sol);
        // The ranks have to agree on the largest change; otherwise one could leave the loop while
        // another starts a further joint solve.
        r.Cerrmax = sys.ranks ? sys.ranks->max(e) : e;
        // A NaN change fails this test, so the loop then goes on to maxit unless a solve stops the
        // run first.
        if (r.Cerrmax <= P.Ctol)
            break;
    }
    return r;
}

} // namespace fk
