#include "budget.h"

namespace fk
{

namespace
{

enum Kind
{
    Inner = 0,
    Prescribed = 1,
    Flux = 2,   // N
    Outflow = 3 // R
};

const char* const term_names[NTerms + 1] = {
    "",           "D_in",        "D_out",        "N_in",      "N_out",      "R_in",    "R_out",     "source_in",
    "source_out", "reaction_in", "reaction_out", "advect_in", "advect_out", "clipped", "to_memory", "from_memory"};

// s(j) = sum_i A(i,j)
void column_sums(const Csr& A, Vec s)
{
    for (int j = 1; j <= s.extent(1); ++j)
        s(j) = 0;
    for (int i = 1; i <= s.extent(1); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            s(A.ja(k)) += A.a(k);
}

// R: the rows of A at the prescribed nodes among `nodes`, in their order.
void keep_rows(const Csr& A, CIVec nodes, CIVec kind, Csr& R, const char* name)
{
    const int nb = nodes.extent(1);
    int cap = 0;
    for (int q = 1; q <= nb; ++q)
        if (kind(nodes(q)) == Prescribed)
            cap += A.ia(nodes(q) + 1) - A.ia(nodes(q));
    R.resize(name, nb, cap);
    int k = 0;
    for (int q = 1; q <= nb; ++q)
    {
        R.ia(q) = k + 1;
        const int n = nodes(q);
        if (kind(n) != Prescribed)
            continue;
        for (int p = A.ia(n); p <= A.ia(n + 1) - 1; ++p)
        {
            ++k;
            R.ja(k) = A.ja(p);
            R.a(k) = A.a(p);
        }
    }
    R.ia(nb + 1) = k + 1;
    R.last = k;
}

// Row q of R applied to the nodal values v(n).
template <class F> double row_times(const Csr& R, int q, F v)
{
    double s = 0;
    for (int k = R.ia(q); k <= R.ia(q + 1) - 1; ++k)
        s += R.a(k) * v(R.ja(k));
    return s;
}

// A positive amount is inflow, a negative one outflow.
void add(double f, double& in, double& out)
{
    if (f > 0)
        in += f;
    else
        out -= f;
}

// What the memory terms cm (Np of them) hold of C at node n: C less the
// mobile concentration wfac C + sum_p cm.
double held(int Np, CVec wfac, CMat C, CArr3 cm, int n, int s)
{
    double c = (1 - wfac(n)) * C(n, s);
    for (int p = 1; p <= Np; ++p)
        c -= cm(n, s, p);
    return c;
}

// The amounts of one group of columns; inflow, outflow, the change of the
// stored mass and the discrepancy follow.
void write_group(Out& f, CVec v, double change)
{
    double in = v(Clipped), out = 0;
    for (int k = DIn; k <= AdvectOut; k += 2)
    {
        in += v(k);
        out += v(k + 1);
    }
    for (int k = 1; k <= NTerms; ++k)
    {
        f.put(',');
        f.put(v(k));
    }
    const double d = change - (in - out), big = in > out ? in : out;
    for (double x : {in, out, change, d})
    {
        f.put(',');
        f.put(x);
    }
    // the percentage is left empty (a missing value) when nothing came in or went out
    f.put(',');
    if (big > 0)
        f.put(100 * d / big);
}

void write_header(Out& f)
{
    f.write("time,species,mobile,memory,stored");
    for (const char* prefix : {"", "cum_"})
    {
        for (int k = 1; k <= NTerms; ++k)
            f.write(std::string(",") + prefix + term_names[k]);
        for (const char* x : {"inflow", "outflow", "change", "discrepancy", "discrepancy_pct"})
            f.write(std::string(",") + prefix + x);
    }
    f.end_line();
}

} // namespace

Budget::Budget(Out& f) : file(f) { write_header(file); }

void budget_system(double dt, const System& sys, CIMat entry_nodes, int k, CCharVec types, int Ns, Budget& b)
{
    const Partition& part = sys.part;
    const int Nn = part.Nn();
    b.w.resize("budget weights", {Nn});
    b.ta.resize("budget weights", {Nn});
    b.to.resize("budget weights", {Nn});
    b.tk.resize("budget weights", {Nn});
    column_sums(sys.gsrc, b.w);
    column_sums(sys.gmass, b.ta);
    column_sums(sys.gadv, b.to);
    column_sums(sys.gdisp, b.tk);
    for (int n = 1; n <= Nn; ++n)
    {
        b.ta(n) -= b.w(n) / dt;
        b.to(n) -= b.w(n) / dt;
    }
    // kinds: D from the partition, else the type of the last entry naming the node
    IArr et("budget node kinds", {Nn});
    b.kind.resize("budget node kinds", {Nn});
    for (int i = 1; i <= types.extent(1); ++i)
        if (types(i) == 'N' || types(i) == 'R')
            for (int c = 1; c <= k; ++c)
                et(entry_nodes(i, c)) = types(i) == 'N' ? Flux : Outflow;
    int nb = 0;
    for (int n = 1; n <= Nn; ++n)
    {
        b.kind(n) = part.iperm(Nn + n) > part.nfree ? Prescribed : et(n);
        nb += b.kind(n) != Inner;
    }
    b.nodes.resize("budget nodes", {nb});
    b.etype.resize("budget nodes", {nb});
    for (int n = 1, q = 0; n <= Nn; ++n)
        if (b.kind(n) != Inner)
        {
            b.nodes(++q) = n;
            b.etype(q) = et(n);
        }
    keep_rows(sys.gmass, b.nodes, b.kind, b.arow, "prescribed rows");
    keep_rows(sys.gadv, b.nodes, b.kind, b.orow, "prescribed rows");
    keep_rows(sys.gdisp, b.nodes, b.kind, b.mrow, "prescribed rows");
    for (RMat* a : {&b.bnd, &b.bndold})
        a->resize("budget boundary terms", {nb, Ns});
    b.source.resize("budget sources", {2, Ns});
    b.sum.resize("budget sums", {NTerms, Ns});
    b.cum.resize("budget sums", {NTerms, Ns});
    b.stored.resize("budget sums", {2, Ns});
}

void budget_boundary(const State& st, Budget& b)
{
    for (int s = 1; s <= b.bnd.view().extent(2); ++s)
        for (int q = 1; q <= b.nodes.view().extent(1); ++q)
            b.bnd(q, s) = st.rhs(b.nodes(q), s) - st.rhs0(b.nodes(q), s);
}

void budget_step(const RunParams& P, const State& st, const Memory& mem, Budget& b)
{
    const int Nn = st.C.view().extent(1), Ns = st.C.view().extent(2), Np = mem.Np;
    const double th = P.theta, tc = P.thetac, h = b.stepped ? 1.0 : 0.0; // rhsold is 0 before the first step
    const bool react = P.Kappa > 0;
    const CMat C = st.C, Cold = st.Cold, clip = st.added, rhs = st.rhs, rhsold = st.rhsold, rhs0 = st.rhs0;
    const CVec w = b.w, ta = b.ta, to = b.to, tk = b.tk, wfac = mem.wfac;
    const CIVec kind = b.kind;
    const CArr3 cmem = mem.cmem, cmemold = mem.cmemold;
    for (int s = 1; s <= Ns; ++s)
    {
        double f[NTerms + 1] = {};
        auto cs = [&](int n) { return C(n, s) - clip(n, s); }; // the solution before the clipping
        auto cold = [&](int n) { return Cold(n, s); };
        auto y = [&](int n) { return start_memory(P, mem, n, s); };
        // what the transport operator takes out at node n
        auto t = [&](int n)
        {
            const double v = ta(n) * cs(n) - to(n) * cold(n);
            return Np == 0 ? v : v + tk(n) * y(n);
        };
        // the reaction part of the weighted right-hand side at n, less the boundary terms e, eold
        auto reaction = [&](int n, double e, double eold)
        { return th * (rhs(n, s) - rhs0(n, s) - e) + tc * (rhsold(n, s) - h * rhs0(n, s) - eold); };
        for (int n = 1; n <= Nn; ++n)
        {
            f[Clipped] += w(n) * clip(n, s);
            if (kind(n) != Inner)
                continue;
            add(-t(n), f[AdvectIn], f[AdvectOut]);
            if (react)
                add(-reaction(n, 0, 0), f[ReactionIn], f[ReactionOut]);
        }
        for (int q = 1; q <= b.nodes.view().extent(1); ++q)
        {
            const int n = b.nodes(q);
            const double e = b.bnd(q, s), eold = b.bndold(q, s), et = th * e + tc * eold;
            if (react)
                add(-reaction(n, e, eold), f[ReactionIn], f[ReactionOut]);
            if (b.etype(q) != Inner)
            {
                const int in = b.etype(q) == Flux ? NIn : RIn;
                add(-et, f[in], f[in + 1]);
            }
            double r = -t(n);
            int in = kind(n) == Flux ? NIn : RIn;
            if (kind(n) == Prescribed)
            {
                // the residual of the node's row in the full system
                r += row_times(b.arow, q, cs) - row_times(b.orow, q, cold) + th * rhs(n, s) + tc * rhsold(n, s);
                if (Np != 0)
                    r += row_times(b.mrow, q, y);
                in = DIn;
            }
            add(r, f[in], f[in + 1]);
        }
        for (int k = DIn; k <= AdvectOut; ++k)
            f[k] *= P.dt;
        f[SourceIn] = P.dt * (th + tc * h) * b.source(1, s);
        f[SourceOut] = P.dt * (th + tc * h) * b.source(2, s);
        if (Np != 0)
            for (int n = 1; n <= Nn; ++n)
                add(w(n) * (held(Np, wfac, C, cmem, n, s) - held(Np, wfac, Cold, cmemold, n, s)), f[ToMemory],
                    f[FromMemory]);
        for (int k = 1; k <= NTerms; ++k)
            b.sum(k, s) += f[k];
    }
    b.bndold = b.bnd;
    b.stepped = true;
}

void budget_output(double t, const State& st, const Memory& mem, Budget& b)
{
    const CMat C = st.C;
    const CVec w = b.w;
    const int Nn = C.extent(1), Ns = C.extent(2);
    Out& f = b.file;
    for (int s = 1; s <= Ns; ++s)
    {
        double mobile = 0, memory = 0, stored = 0;
        for (int n = 1; n <= Nn; ++n)
        {
            stored += w(n) * C(n, s);
            if (mem.Np != 0)
            {
                const double m = held(mem.Np, mem.wfac, C, mem.cmem, n, s);
                memory += w(n) * m;
                mobile += w(n) * (C(n, s) - m);
            }
        }
        if (mem.Np == 0)
            mobile = stored;
        if (b.rows == 0)
        {
            // the start: the stored mass, and the inflow and outflow of the sources
            b.stored(1, s) = b.stored(2, s) = stored;
            for (int n = 1; n <= Nn; ++n)
                add(-st.rhs0(n, s), b.source(1, s), b.source(2, s));
        }
        f.put(t);
        f.put(',');
        f.put(s);
        for (double x : {mobile, memory, stored})
        {
            f.put(',');
            f.put(x);
        }
        for (int k = 1; k <= NTerms; ++k)
            b.cum(k, s) += b.sum(k, s);
        write_group(f, b.sum.view().col(s), stored - b.stored(2, s));
        write_group(f, b.cum.view().col(s), stored - b.stored(1, s));
        f.end_line();
        b.stored(2, s) = stored;
        for (int k = 1; k <= NTerms; ++k)
            b.sum(k, s) = 0;
    }
    ++b.rows;
}

} // namespace fk
