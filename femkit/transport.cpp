#include "transport.h"

#include "partition.h"
#include "solve.h"

#include <cmath>
#include <limits>

namespace fk
{

// ---------------------------------------------------------------- run parameters

void read_run_params(Reader& finp, int ldw, RunParams& P, IVec ipar, Vec fpar)
{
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
    const double big = std::numeric_limits<int>::max();
    if (std::isnan(P.steps))
        P.Nt = 0;
    else if (std::fabs(P.steps) >= big)
        P.Nt = P.steps > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    else
        P.Nt = static_cast<int>(std::lround(P.steps));
    P.thetac = 1 - P.theta;
    ipar(1) = 0;
    ipar(4) = ldw;
    ipar(5) = 0;
}

// "label" followed by the 16 entries of a control array.
template <class A> static void line16(Out& fout, const char* label, A v)
{
    std::string s = " ";
    s += label;
    for (int k = 1; k <= 16; ++k)
    {
        s += ' ';
        put(s, v(k));
    }
    fout.text(s);
}

void echo_run_params(Out& fout, const RunParams& P, int Ng, CIVec ipar, CVec fpar, CVec xg, CVec wg)
{
    fout.line("Sx, Kappa, tc, por = ", P.Sx, P.Kappa, P.tc, P.por);
    fout.line("tmax, dt, dto, Nt");
    fout.line(P.tmax, P.dt, P.dto, P.Nt);
    fout.line("theta= ", P.theta);
    line16(fout, "ipar = ", ipar);
    line16(fout, "fpar = ", fpar);
    fout.line("maxit, Ctol =", P.maxit, P.Ctol);
    fout.line("i, xg(i), wg(i)");
    // only the two points of the rule exist; a larger Ng is refused later
    for (int i = 1; i <= Ng && i <= 2; ++i)
        fout.line(i, xg(i), wg(i));
}

double supg_parameter(double Pe)
{
    if (Pe >= 700)
        return 1;
    if (Pe <= 1)
        return 0;
    return (std::exp(Pe) + std::exp(-Pe)) / (std::exp(Pe) - std::exp(-Pe)) - 1 / Pe;
}

void write_stability(Out& fout, double cfla, double cfld, double Pe, double aopt)
{
    fout.line("maximum advection   CFL (Vabs * dt / h)       = ", cfla);
    fout.line("maximum dispersion  CFL (Dabs * dt / h**2)    = ", cfld);
    fout.line("maximum Peclet number (0.5 * Vabs * h / Dabs) = ", Pe);
    fout.line("SUPG parameter, aopt = ", aopt);
}

// Writes a fault line and counts it.
template <class... T> static void fault(Out& fout, int& ierror, const T&... items)
{
    fout.line(items...);
    ++ierror;
}

void check_gauss(Out& fout, int& ierror, int Ng)
{
    if (Ng != 2)
        fault(fout, ierror, "*** ABORT: only Ng = 2 is currently allowed for");
}

void check_solver_controls(Out& fout, int& ierror, CIVec ipar, CVec fpar)
{
    if (fpar(1) <= 0 || fpar(2) <= 0)
        fault(fout, ierror, "*** ABORT: fpar(1) .le. 0. .or. fpar(2) .le. 0.");
    if (ipar(2) < 0 || ipar(2) > 3)
        fault(fout, ierror, "*** ABORT: ipar(2) .lt. 0 .or. ipar(2) .gt. 3");
    if (ipar(3) < -2 || ipar(3) > 2)
        fault(fout, ierror, "*** ABORT: ipar(3) .lt. -2 .or. ipar(3) .gt. 2");
}

void check_run_params(Out& fout, int& ierror, const RunParams& P, int Ns, int Ng, CIVec ipar, CVec fpar)
{
    if (P.por <= 0 || P.por > 1)
        fault(fout, ierror, "*** ABORT: porosity is not between 0 and 1");
    if (P.Sx <= 0 || P.tc <= 0)
        fault(fout, ierror, "*** ABORT: Sx, or tc .le. 0");
    if (P.Kappa < 0)
        fault(fout, ierror, "*** ABORT: Kappa < 0");
    if (P.Kappa > 0 && Ns != 3)
        fault(fout, ierror, "*** ABORT: for Kappa>0 Ns must be 3");
    if (P.dt <= 0 || P.dto <= 0)
        fault(fout, ierror, "*** ABORT: dt .le. 0 or dto .le. 0");
    if (P.Nt < 0)
        fault(fout, ierror, "*** ABORT: Nt .lt. 0");
    if (P.dt > 0 && P.steps >= std::numeric_limits<int>::max() - 0.5)
        fault(fout, ierror, "*** ABORT: number of time steps too large for a 32-bit integer, tmax/dt = ", P.steps);
    check_gauss(fout, ierror, Ng);
    if (P.theta < 0 || P.theta > 1)
        fault(fout, ierror, "*** ABORT: theta <0 or theta>1");
    check_solver_controls(fout, ierror, ipar, fpar);
}

void check_materials(Out& fout, int& ierror, int Nm, int Np, CArr3 par)
{
    if (Np == 0)
        return;
    for (int m = 1; m <= Nm; ++m)
        for (int p = 0; p <= Np; ++p)
            if (par(p, 1, m) == 0 || par(p, 2, m) < 0)
                fault(fout, ierror, "*** ABORT: illegal par(p,*,m), m, p = ", m, p);
}

void read_materials(int Nm, int Np, Arr3 par)
{
    Reader f("materials.txt");
    for (int m = 1; m <= Nm; ++m)
    {
        f.record(par(0, 1, m));
        par(0, 2, m) = 0;
        for (int p = 1; p <= Np; ++p)
            f.record(par(p, 1, m), par(p, 2, m));
    }
}

void gauss_rule(Vec xg, Vec wg)
{
    xg(1) = -0.5773502691896257;
    xg(2) = 0.5773502691896257;
    wg(1) = 1;
    wg(2) = 1;
}

// pdecay(p,m) = par(p,1,m) exp(-dt par(p,2,m))
void decay_factors(int Nm, int Np, double dt, CArr3 par, Mat pdecay)
{
    for (int m = 1; m <= Nm; ++m)
    {
        pdecay(0, m) = 0;
        for (int p = 1; p <= Np; ++p)
            pdecay(p, m) = par(p, 1, m) * std::exp(-dt * par(p, 2, m));
    }
}

// ---------------------------------------------------------------- state

void Transport::allocate(int nn, int ns, int np, int NnNd, int ldw)
{
    Nn = nn, Ns = ns, Np = np;
    for (RMat* a : {&C, &Cold, &Citer, &rhs, &rhsold, &rhs0, &b, &ktmp, &xdir, &bdir})
        a->resize("nodal (Nn,Ns) arrays", {Nn, Ns});
    cmem.resize("cmem", {Nn, Ns, Dim(0, Np)});
    if (Np > 0)
    {
        cmemold.resize("cmem", {Nn, Ns, Dim(0, Np)});
        cmeminc.resize("cmeminc", {Nn, Ns, Np});
        wfac.resize("wfac", {Nn});
        mwold.resize("mwold", {Nn, Np});
        mwnew.resize("mwnew", {Nn, Np});
        mdecay.resize("mdecay", {Nn, Np});
    }
    gmass.resize("gmass", Nn, NnNd);
    gadv.resize("gadv", Nn, NnNd);
    gdisp.resize("gdisp", Nn, NnNd);
    gsrc.resize("source matrix", Nn, NnNd);
    iperm.resize("iperm", {2 * Nn});
    ipar.resize("ipar", {16});
    ipar0.resize("ipar", {16});
    fpar.resize("fpar", {16});
    fpar0.resize("fpar", {16});
    wk.resize("wk", {ldw});
}

void Transport::take(const RunParams& P)
{
    dt = P.dt;
    theta = P.theta;
    thetac = P.thetac;
    Kappa = P.Kappa;
    tc = P.tc;
}

void Transport::allocate_reaction(int NnNd)
{
    rnode.resize("rnode", {Nn});
    greact.resize("reaction matrix", Nn, NnNd);
    if (Np > 0)
    {
        rnodeold.resize("rnodeold", {Nn});
        rmem.resize("rmem", {Nn, Dim(0, Np)});
        rmemold.resize("rmem", {Nn, Dim(0, Np)});
        rmeminc.resize("rmeminc", {Nn, Np});
    }
}

// ---------------------------------------------------------------- reduction

void keep_mass(Transport& T)
{
    T.rhs.fill(0);
    csr_copy(T.gmass, T.gsrc);
    if (T.Kappa > 0)
        csr_copy(T.gmass, T.greact); // the values are replaced with the memory model on
}

void stiffness(Transport& T) { csr_subtract(T.gdisp, T.gadv); }

// Weights of the start and end concentrations of a step in the memory term
// of weight beta and rate alpha: the integrals of beta exp(-alpha (dt - tau))
// times (1 - tau/dt) and tau/dt over the step, with d = beta exp(-alpha dt).
// For small alpha dt the closed forms cancel, so their series is used; at
// alpha = 0 both weights are beta dt / 2.
static void memory_weights(double beta, double alpha, double d, double dt, double& wold, double& wnew)
{
    const double x = alpha * dt;
    if (x < 0.5)
    {
        // (1 - (1+x) e^-x)/x^2 = sum_{m>=2} (-1)^m (m-1) x^(m-2)/m!
        // (x - 1 + e^-x)/x^2   = sum_{m>=2} (-1)^m       x^(m-2)/m!
        double t = 0.5, f = 0, g = 0;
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
    wold = (beta - (1 + alpha * dt) * d) / (alpha * alpha * dt);
    wnew = ((alpha * dt - 1) * beta + d) / (alpha * alpha * dt);
}

void theta_matrices(Transport& T, CIMat nodemat, CArr3 par, CMat pdecay)
{
    const int Nn = T.Nn, Np = T.Np, Ns = T.Ns;
    const double dt = T.dt, theta = T.theta, thetac = T.thetac;
    Csr &gmass = T.gmass, &gadv = T.gadv;
    const Csr& kstiff = T.gdisp;
    // M and K at the positions of gadv and of gmass (one search each when
    // the patterns differ)
    const bool am = same_pattern(gadv, gmass), ak = same_pattern(gadv, kstiff), mk = same_pattern(gmass, kstiff);
    const bool rm = T.Kappa > 0 && same_pattern(T.greact, gmass);
    if (Np == 0)
    {
        // aold = M/dt - (1-theta) K first: it reads the unchanged M
        for (int i = 1; i <= Nn; ++i)
            for (int k = gadv.ia(i); k <= gadv.ia(i + 1) - 1; ++k)
                gadv.a(k) = csr_entry(gmass, am, i, gadv, k) / dt - thetac * csr_entry(kstiff, ak, i, gadv, k);
        // system matrix M/dt + theta K
        for (int i = 1; i <= Nn; ++i)
            for (int k = gmass.ia(i); k <= gmass.ia(i + 1) - 1; ++k)
                gmass.a(k) = gmass.a(k) / dt + theta * csr_entry(kstiff, mk, i, gmass, k);
        if (T.Kappa > 0)
            for (int n = 1; n <= Nn; ++n)
                T.rnode(n) = T.C(n, 1) * T.C(n, 2);
        return;
    }

    // the weights of each term and material, once; nodes take their means
    const int Nm = par.extent(3);
    RArr3 wmat("memory weights", {3, Np, Nm}); // old, new, decay
    for (int m = 1; m <= Nm; ++m)
        for (int p = 1; p <= Np; ++p)
        {
            memory_weights(par(p, 1, m), par(p, 2, m), pdecay(p, m), dt, wmat(1, p, m), wmat(2, p, m));
            wmat(3, p, m) = pdecay(p, m) / par(p, 1, m);
        }
    for (int n = 1; n <= Nn; ++n)
    {
        const int nm = nodemat(n, 1);
        // wfac: mean weight of the current concentration; memory coefficients
        double w = 0;
        for (int q = 1; q <= nm; ++q)
            w += par(0, 1, nodemat(n, 1 + q));
        T.wfac(n) = w / nm;
        double SWo = 0, SWn = 0;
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
            T.mwold(n, p) = wo / nm;
            T.mwnew(n, p) = wn / nm;
            T.mdecay(n, p) = md / nm;
            SWo += T.mwold(n, p);
            SWn += T.mwnew(n, p);
        }
        for (int s = 1; s <= Ns; ++s)
        {
            T.cmem(n, s, 0) = T.wfac(n) * T.C(n, s);
            for (int p = 1; p <= Np; ++p)
                T.cmem(n, s, p) = 0;
        }
        if (T.Kappa > 0)
        {
            T.rnode(n) = T.C(n, 1) * T.C(n, 2);
            T.rmem(n, 0) = T.wfac(n) * T.rnode(n);
            for (int p = 1; p <= Np; ++p)
                T.rmem(n, p) = 0;
        }
        // row n: aold and the reaction matrix read the unchanged M first
        const double wf = T.wfac(n);
        for (int k = gadv.ia(n); k <= gadv.ia(n + 1) - 1; ++k)
            gadv.a(k) =
                csr_entry(gmass, am, n, gadv, k) / dt - (theta * SWo + thetac * wf) * csr_entry(kstiff, ak, n, gadv, k);
        if (T.Kappa > 0)
            for (int k = T.greact.ia(n); k <= T.greact.ia(n + 1) - 1; ++k)
                T.greact.a(k) = -csr_entry(gmass, rm, n, T.greact, k) / T.tc;
        for (int k = gmass.ia(n); k <= gmass.ia(n + 1) - 1; ++k)
            gmass.a(k) = gmass.a(k) / dt + theta * (wf + SWn) * csr_entry(kstiff, mk, n, gmass, k);
    }
}

void reduce_transport(Transport& T)
{
    reduce_dirichlet(T.Nn, T.Ns, T.nfree, T.gmass, T.iperm, T.xdir, T.bdir, T.wk.view().from(1, T.Nn));
}

void start_state(Transport& T)
{
    T.Cold = T.C;
    T.rhsold = T.rhs;
    if (T.Kappa > 0 && T.Np > 0)
        T.rnodeold = T.rnode;
    if (T.Np > 0)
    {
        T.cmemold = T.cmem;
        if (T.Kappa > 0)
            T.rmemold = T.rmem;
    }
}

void nodal_mean(int Ne, int Nn, int nen, int nc, CIMat ie, CMat V, Mat vnode)
{
    IArr count("node counts", {Nn});
    for (int n = 1; n <= Nn; ++n)
        for (int c = 1; c <= nc; ++c)
            vnode(n, c) = 0;
    for (int e = 1; e <= Ne; ++e)
        for (int k = 1; k <= nen; ++k)
        {
            const int n = ie(e, k);
            count(n) += 1;
            for (int c = 1; c <= nc; ++c)
                vnode(n, c) += V(e, c);
        }
    for (int n = 1; n <= Nn; ++n)
        for (int c = 1; c <= nc; ++c)
            vnode(n, c) = vnode(n, c) / count(n);
}

// ---------------------------------------------------------------- right-hand sides

void source_rhs(int Ne, int Nn, int Ns, int nen, CIMat ie, CArr3 src, const Csr& A, Mat rhs0, Vec f)
{
    for (int s = 1; s <= Ns; ++s)
    {
        for (int n = 1; n <= Nn; ++n)
            f(n) = 0;
        for (int e = 1; e <= Ne; ++e)
            for (int k = 1; k <= nen; ++k)
                f(ie(e, k)) = src(e, s, k);
        Vec r = rhs0.col(s);
        csr_matvec(Nn, f, r, A);
        for (int i = 1; i <= Nn; ++i)
            r(i) = -r(i);
    }
}

void reaction_term(Transport& T)
{
    const int Nn = T.Nn, Np = T.Np;
    Vec w = T.ktmp.view().col(1), m = T.ktmp.view().col(2);
    if (Np == 0)
    {
        csr_matvec(Nn, T.rnode, m, T.greact); // m = -Kappa M rnode
        for (int i = 1; i <= Nn; ++i)
            m(i) = -T.Kappa * m(i);
    }
    else
    {
        for (int j = 1; j <= Nn; ++j) // total reaction vector
        {
            double s = 0;
            for (int p = 0; p <= Np; ++p)
                s += T.rmem(j, p);
            w(j) = s;
        }
        csr_matvec(Nn, w, m, T.greact); // m = Kappa (-M/tc) w
        for (int i = 1; i <= Nn; ++i)
            m(i) = T.Kappa * m(i);
    }
    for (int i = 1; i <= Nn; ++i)
    {
        T.rhs(i, 1) -= m(i);
        T.rhs(i, 2) -= m(i);
        T.rhs(i, 3) += m(i);
    }
}

// ---------------------------------------------------------------- solve

void solve_step(Out& fdbg, Transport& T)
{
    const int Nn = T.Nn, Ns = T.Ns, Np = T.Np;
    const double theta = T.theta, thetac = T.thetac;
    IVec pos = T.iperm.view().from(Nn + 1, Nn), node = T.iperm.view().from(1, Nn);
    Vec wk = T.wk;
    for (int s = 1; s <= Ns; ++s)
    {
        Vec b = T.b.view().col(s), ktmp = T.ktmp.view().col(s);
        // 1-2. b = aold Cold - (theta rhs + (1-theta) rhsold)
        csr_matvec(Nn, T.Cold.view().col(s), ktmp, T.gadv);
        for (int n = 1; n <= Nn; ++n)
            b(n) = ktmp(n) - (theta * T.rhs(n, s) + thetac * T.rhsold(n, s));
        // 3. memory terms of the step's start: b -= amem sum_p (theta mdecay + 1-theta) cmem
        if (Np != 0)
        {
            for (int n = 1; n <= Nn; ++n)
            {
                double k = 0;
                for (int p = 1; p <= Np; ++p)
                    k += (theta * T.mdecay(n, p) + thetac) * T.cmemold(n, s, p);
                ktmp(n) = k;
            }
            Vec y = wk.from(1, Nn);
            csr_matvec(Nn, ktmp, y, T.gdisp);
            for (int n = 1; n <= Nn; ++n)
                b(n) -= y(n);
        }
        // 4-6. partitioned order, Dirichlet correction
        vec_permute(Nn, b, pos);
        for (int n = 1; n <= Nn; ++n)
            b(n) -= T.bdir(n, s);
        vec_permute(Nn, T.C.view().col(s), pos);
    }
    // 7. one reduced solve per species
    for (int s = 1; s <= Ns; ++s)
        solve_system(fdbg, T.nfree, T.b.view().col(s), T.C.view().col(s), T.gmass, T.ipar, T.fpar, T.ipar0, T.fpar0,
                     wk);
    // 8-9. back to node order; undershoots clipped to 0
    for (int s = 1; s <= Ns; ++s)
    {
        Vec c = T.C.view().col(s);
        vec_permute(Nn, c, node);
        for (int n = 1; n <= Nn; ++n)
            if (c(n) < 0)
                c(n) = 0;
    }
    // 10. memory terms, one recursion step from those of the step's start
    if (Np != 0)
        for (int s = 1; s <= Ns; ++s)
        {
            for (int n = 1; n <= Nn; ++n)
                T.cmem(n, s, 0) = T.wfac(n) * T.C(n, s);
            for (int p = 1; p <= Np; ++p)
                for (int n = 1; n <= Nn; ++n)
                {
                    T.cmeminc(n, s, p) = T.mwold(n, p) * T.Cold(n, s) + T.mwnew(n, p) * T.C(n, s);
                    T.cmem(n, s, p) = T.cmeminc(n, s, p) + T.mdecay(n, p) * T.cmemold(n, s, p);
                }
        }
    // 11. reaction vector and its memory terms
    if (T.Kappa > 0)
    {
        for (int n = 1; n <= Nn; ++n)
            T.rnode(n) = T.C(n, 1) * T.C(n, 2);
        if (Np != 0)
        {
            for (int n = 1; n <= Nn; ++n)
                T.rmem(n, 0) = T.wfac(n) * T.rnode(n);
            for (int p = 1; p <= Np; ++p)
                for (int n = 1; n <= Nn; ++n)
                {
                    T.rmeminc(n, p) = T.mwold(n, p) * T.rnodeold(n) + T.mwnew(n, p) * T.rnode(n);
                    T.rmem(n, p) = T.rmeminc(n, p) + T.mdecay(n, p) * T.rmemold(n, p);
                }
        }
    }
}

double iteration_change(const Transport& T)
{
    double e = 0;
    for (int s = 1; s <= T.Ns; ++s)
        for (int n = 1; n <= T.Nn; ++n)
        {
            const double d = std::fabs(T.C(n, s) - T.Citer(n, s));
            if (std::isnan(d)) // a value that is not a number is never converged
                return d;
            if (d > e)
                e = d;
        }
    return e;
}

void end_step(Transport& T)
{
    T.Cold = T.C;
    T.rhsold = T.rhs;
    if (T.Np > 0)
    {
        T.cmemold = T.cmem;
        if (T.Kappa > 0)
        {
            T.rnodeold = T.rnode;
            T.rmemold = T.rmem;
        }
    }
}

} // namespace fk
