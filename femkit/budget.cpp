#include "budget.h"

#include <memory>
#include <stdexcept>

namespace fk
{

namespace
{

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

// Row q of R applied to the nodal values v(n).
template <class F> double row_times(const Csr& R, int q, F v)
{
    double s = 0;
    for (int k = R.ia(q); k <= R.ia(q + 1) - 1; ++k)
        s += R.a(k) * v(R.ja(k));
    return s;
}

// The inflow term of an account ('D', 'N' or 'R'); the outflow term follows it.
int in_term(char account) { return account == 'D' ? DIn : account == 'N' ? NIn : RIn; }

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
void write_group(Out& f, const std::array<double, NTerms + 1>& v, double change)
{
    auto at = [&](int k) { return v[static_cast<std::size_t>(k)]; };
    double in = at(Clipped), out = 0;
    for (int k = DIn; k <= AdvectOut; k += 2)
    {
        in += at(k);
        out += at(k + 1);
    }
    for (int k = 1; k <= NTerms; ++k)
    {
        f.put(',');
        f.put(at(k));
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

BudgetBook::BudgetBook(double dt, const StepSystem& full, CIMat entry_nodes, int k, CCharVec BCtype, CMat rhs0)
{
    const Partition& part = full.part;
    const int Nn = part.Nn(), Ns = rhs0.extent(2);
    if (full.system.n() != Nn)
        throw std::logic_error("budget: the step system is reduced already");
    for (RVec* v : {&w, &ta, &to, &tk})
        v->resize("budget weights", {Nn});
    column_sums(full.mass, w);
    column_sums(full.system, ta);
    column_sums(full.old, to);
    column_sums(full.memory, tk);
    for (int n = 1; n <= Nn; ++n)
    {
        ta(n) -= w(n) / dt;
        to(n) -= w(n) / dt;
    }
    // accounts: D from the partition, else the type of the last N or R entry naming the node
    CharArr et("budget accounts", {Nn});
    account.resize("budget accounts", {Nn});
    for (int i = 1; i <= BCtype.extent(1); ++i)
        if (BCtype(i) == 'N' || BCtype(i) == 'R')
            for (int c = 1; c <= k; ++c)
                et(entry_nodes(i, c)) = BCtype(i);
    int nb = 0;
    for (int n = 1; n <= Nn; ++n)
    {
        account(n) = part.iperm(Nn + n) > part.nfree ? 'D' : et(n);
        nb += account(n) != 0;
    }
    nodes.resize("budget nodes", {nb});
    etype.resize("budget nodes", {nb});
    for (int n = 1, q = 0; n <= Nn; ++n)
        if (account(n) != 0)
        {
            nodes(++q) = n;
            etype(q) = et(n);
        }
    IArr prescribed("budget rows", {nb}); // the D nodes among them
    for (int q = 1; q <= nb; ++q)
        prescribed(q) = account(nodes(q)) == 'D' ? nodes(q) : 0;
    const auto rows = row_pattern(full.system, prescribed);
    arow = row_values(full.system, prescribed, rows);
    orow = row_values(full.old, prescribed, rows);
    mrow = row_values(full.memory, prescribed, rows);
    for (RMat* a : {&bnd, &bndold})
        a->resize("budget boundary terms", {nb, Ns});
    source.resize("budget sources", {2, Ns});
    for (int s = 1; s <= Ns; ++s)
        for (int n = 1; n <= Nn; ++n)
            add(-rhs0(n, s), source(1, s), source(2, s));
}

void BudgetBook::boundary(const State& st)
{
    for (int s = 1; s <= bnd.view().extent(2); ++s)
        for (int q = 1; q <= nodes.view().extent(1); ++q)
            bnd(q, s) = st.rhs(nodes(q), s) - st.rhs0(nodes(q), s);
}

StepAmounts BudgetBook::step(const RunParams& P, const State& st, const Memory& mem)
{
    StepAmounts amounts;
    const int Nn = st.C.view().extent(1), Ns = st.C.view().extent(2), Np = mem.Np;
    const double th = P.theta, tc = P.thetac, h = stepped ? 1.0 : 0.0; // rhsold is 0 before the first step
    const bool react = P.Kappa > 0;
    const CMat C = st.C, Cold = st.Cold, clip = st.added, rhs = st.rhs, rhsold = st.rhsold, rhs0 = st.rhs0;
    const CVec wfac = mem.wfac;
    const CArr3 cmem = mem.cmem, cmemold = mem.cmemold;
    for (int s = 1; s <= Ns; ++s)
    {
        auto& f = amounts.f[static_cast<std::size_t>(s - 1)];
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
            if (account(n) != 0)
                continue;
            add(-t(n), f[AdvectIn], f[AdvectOut]);
            if (react)
                add(-reaction(n, 0, 0), f[ReactionIn], f[ReactionOut]);
        }
        for (int q = 1; q <= nodes.view().extent(1); ++q)
        {
            const int n = nodes(q);
            const double e = bnd(q, s), eold = bndold(q, s), et = th * e + tc * eold;
            if (react)
                add(-reaction(n, e, eold), f[ReactionIn], f[ReactionOut]);
            if (etype(q) != 0)
            {
                const int in = in_term(etype(q));
                add(-et, f[in], f[in + 1]);
            }
            double r = -t(n);
            if (account(n) == 'D')
            {
                // the residual of the node's row in the full system
                r += row_times(arow, q, cs) - row_times(orow, q, cold) + th * rhs(n, s) + tc * rhsold(n, s);
                if (Np != 0)
                    r += row_times(mrow, q, y);
            }
            const int in = in_term(account(n));
            add(r, f[in], f[in + 1]);
        }
        for (int k = DIn; k <= AdvectOut; ++k)
            f[k] *= P.dt;
        f[SourceIn] = P.dt * (th + tc * h) * source(1, s);
        f[SourceOut] = P.dt * (th + tc * h) * source(2, s);
        if (Np != 0)
            for (int n = 1; n <= Nn; ++n)
                add(w(n) * (held(Np, wfac, C, cmem, n, s) - held(Np, wfac, Cold, cmemold, n, s)), f[ToMemory],
                    f[FromMemory]);
    }
    bndold = bnd;
    stepped = true;
    return amounts;
}

StepAmounts& StepAmounts::operator+=(const StepAmounts& o)
{
    for (std::size_t s = 0; s < f.size(); ++s)
        for (int k = 1; k <= NTerms; ++k)
            f[s][static_cast<std::size_t>(k)] += o.f[s][static_cast<std::size_t>(k)];
    return *this;
}

Masses BudgetBook::masses(const State& st, const Memory& mem) const
{
    Masses m;
    const CMat C = st.C;
    const int Nn = C.extent(1), Ns = C.extent(2);
    m.Ns = Ns;
    for (int s = 1; s <= Ns; ++s)
    {
        const auto q = static_cast<std::size_t>(s - 1);
        double mobile = 0, memory = 0, stored = 0;
        for (int n = 1; n <= Nn; ++n)
        {
            stored += w(n) * C(n, s);
            if (mem.Np != 0)
            {
                const double h = held(mem.Np, mem.wfac, C, mem.cmem, n, s);
                memory += w(n) * h;
                mobile += w(n) * (C(n, s) - h);
            }
        }
        m.mobile[q] = mem.Np == 0 ? stored : mobile;
        m.memory[q] = memory;
        m.stored[q] = stored;
    }
    return m;
}

BudgetFile::BudgetFile(Out& f) : file(f) { write_header(file); }

void BudgetFile::write(double t, const Masses& m, StepAmounts& since)
{
    if (Nc == 0)
        first = prev = m;
    cum += since;
    for (int s = 1; s <= m.Ns; ++s)
    {
        const auto q = static_cast<std::size_t>(s - 1);
        file.put(t);
        file.put(',');
        file.put(s);
        for (double x : {m.mobile[q], m.memory[q], m.stored[q]})
        {
            file.put(',');
            file.put(x);
        }
        write_group(file, since.f[q], m.stored[q] - prev.stored[q]);
        write_group(file, cum.f[q], m.stored[q] - first.stored[q]);
        file.end_line();
    }
    prev = m;
    since = StepAmounts{};
    ++Nc;
}

} // namespace fk
