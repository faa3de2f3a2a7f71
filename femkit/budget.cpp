#include "budget.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fk
{

namespace
{

// The columns of the terms: the name, whether the term is inflow (+1),
// outflow (-1) or neither (0, the exchange with the memory terms), and the
// optional columns it belongs to (0: always shown, 'w' wells, 'd' decay).
struct TermColumn
{
    const char* name;
    int dir;
    char of;
};
const TermColumn term_columns[NTerms + 1] = {{"", 0, 0},
                                             {"D_in", 1, 0},
                                             {"D_out", -1, 0},
                                             {"N_in", 1, 0},
                                             {"N_out", -1, 0},
                                             {"R_in", 1, 0},
                                             {"R_out", -1, 0},
                                             {"source_in", 1, 0},
                                             {"source_out", -1, 0},
                                             {"reaction_in", 1, 0},
                                             {"reaction_out", -1, 0},
                                             {"advect_in", 1, 0},
                                             {"advect_out", -1, 0},
                                             {"well_in", 1, 'w'},
                                             {"well_out", -1, 'w'},
                                             {"decay_dissolved_out", -1, 'd'},
                                             {"decay_sorbed_out", -1, 'd'},
                                             {"clipped", 1, 0},
                                             {"to_memory", 0, 0},
                                             {"from_memory", 0, 0}};

bool shown(const BudgetColumns& c, int k)
{
    const char of = term_columns[k].of;
    return of == 0 || (of == 'w' && c.wells) || (of == 'd' && c.decay);
}

// s(j) = sum_i A(i,j)
void column_sums(const Csr& A, Vec s)
{
    for (int j = 1; j <= s.extent(1); ++j)
        s(j) = 0;
    for (int i = 1; i <= s.extent(1); ++i)
        for (int k = A.ia(i); k <= A.ia(i + 1) - 1; ++k)
            s(A.ja(k)) += A.a(k);
}

// The pattern of the rows of A at the prescribed nodes among `nodes`, in
// their order (empty rows for the others).
std::shared_ptr<const Pattern> prescribed_rows(const Csr& A, CIVec nodes, CCharVec account)
{
    const int nb = nodes.extent(1);
    int cap = 0;
    for (int q = 1; q <= nb; ++q)
        if (account(nodes(q)) == 'D')
            cap += A.ia(nodes(q) + 1) - A.ia(nodes(q));
    auto R = std::make_shared<Pattern>("prescribed rows", nb, cap);
    int k = 0;
    for (int q = 1; q <= nb; ++q)
    {
        R->ia(q) = k + 1;
        const int n = nodes(q);
        if (account(n) != 'D')
            continue;
        for (int p = A.ia(n); p <= A.ia(n + 1) - 1; ++p)
            R->ja(++k) = A.ja(p);
    }
    R->ia(nb + 1) = k + 1;
    R->last = k;
    return R;
}

// The values of A on the rows of R (A's rows in order, as prescribed_rows takes them).
Csr rows_of(const Csr& A, CIVec nodes, const std::shared_ptr<const Pattern>& R)
{
    Csr B("prescribed rows", R);
    for (int q = 1; q <= nodes.extent(1); ++q)
    {
        int k = R->ia(q);
        if (k == R->ia(q + 1))
            continue;
        const int n = nodes(q);
        for (int p = A.ia(n); p <= A.ia(n + 1) - 1; ++p)
            B.a(k++) = A.a(p);
    }
    return B;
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
void write_group(Out& f, const BudgetColumns& c, const std::array<double, NTerms + 1>& v, double change)
{
    auto at = [&](int k) { return v[static_cast<std::size_t>(k)]; };
    double in = at(Clipped), out = 0;
    for (int k = 1; k <= NTerms; ++k)
        if (shown(c, k) && k != Clipped)
        {
            if (term_columns[k].dir > 0)
                in += at(k);
            else if (term_columns[k].dir < 0)
                out += at(k);
        }
    for (int k = 1; k <= NTerms; ++k)
        if (shown(c, k))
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

void write_header(Out& f, const BudgetColumns& c)
{
    f.write("time,species,mobile,memory,stored");
    if (c.decay)
        f.write(",sorbed");
    for (const char* prefix : {"", "cum_"})
    {
        for (int k = 1; k <= NTerms; ++k)
            if (shown(c, k))
                f.write(std::string(",") + prefix + term_columns[k].name);
        for (const char* x : {"inflow", "outflow", "change", "discrepancy", "discrepancy_pct"})
            f.write(std::string(",") + prefix + x);
    }
    f.end_line();
}

} // namespace

BudgetColumns BudgetColumns::of_deck()
{
    std::error_code ec;
    BudgetColumns c;
    c.wells = std::filesystem::exists("wells.txt", ec);
    c.decay = std::filesystem::exists("decay.txt", ec);
    return c;
}

BudgetBook::BudgetBook(const RunParams& P, const Memory& mem, const StepSystem& full, CIMat entry_nodes, int k,
                       CCharVec BCtype, CMat rhs0, const WellNodes* wn)
{
    const Partition& part = full.part;
    const int Nn = part.Nn(), Ns = rhs0.extent(2), G = full.groups();
    const double dt = P.dt;
    for (const Csr& A : full.system)
        if (A.n() != Nn)
            throw std::logic_error("budget: the step system is reduced already");
    of = full.of;
    decay_ = !full.storage.empty();
    for (RVec* v : {&w, &tk})
        v->resize("budget weights", {Nn});
    for (RMat* m : {&ta, &to})
        m->resize("budget weights", {Nn, G});
    column_sums(full.mass, w);
    column_sums(full.memory, tk);
    if (decay_)
    {
        for (RMat* m : {&wR, &lam})
            m->resize("budget decay weights", {Nn, G});
        lamd = full.dissolved;
    }
    for (int g = 1; g <= G; ++g)
    {
        const auto q = static_cast<std::size_t>(g - 1);
        Vec a = ta.view().col(g), o = to.view().col(g);
        column_sums(full.system[q], a);
        column_sums(full.old[q], o);
        if (decay_)
        {
            column_sums(full.storage[q], wR.view().col(g));
            column_sums(full.decay[q], lam.view().col(g));
        }
        for (int n = 1; n <= Nn; ++n)
        {
            a(n) -= ws(n, g) / dt;
            o(n) -= ws(n, g) / dt;
        }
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
    const auto rows = prescribed_rows(full.system[0], nodes, account);
    for (int g = 0; g < G; ++g)
    {
        arow.push_back(rows_of(full.system[static_cast<std::size_t>(g)], nodes, rows));
        orow.push_back(rows_of(full.old[static_cast<std::size_t>(g)], nodes, rows));
    }
    mrow = rows_of(full.memory, nodes, rows);
    for (RMat* a : {&bnd, &bndold})
        a->resize("budget boundary terms", {nb, Ns});
    source.resize("budget sources", {2, Ns});
    if (wn)
    {
        wq.resize("budget well nodes", {Nn});
        wnode.resize("budget well nodes", {wn->count()});
        for (RVec* v : {&wtake, &wsys, &wold})
            v->resize("budget well nodes", {wn->count()});
        winject.resize("budget well injection", {Ns});
        for (int q = 1; q <= wn->count(); ++q)
        {
            const int n = wn->node(q);
            wq(n) = q;
            wnode(q) = n;
            wtake(q) = wn->take(q);
            row_weights(P, mem, n, wsys(q), wold(q));
            for (int s = 1; s <= Ns; ++s)
                winject(s) += wn->inject(q, s);
        }
    }
    // the sources, without the wells' injection that rhs0 holds too
    for (int s = 1; s <= Ns; ++s)
        for (int n = 1; n <= Nn; ++n)
        {
            const int q = wn ? wq(n) : 0;
            add(-(q == 0 ? rhs0(n, s) : rhs0(n, s) + wn->inject(q, s)), source(1, s), source(2, s));
        }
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
    const bool react = P.Kappa > 0, wells = wq.size() > 0;
    const CMat C = st.C, Cold = st.Cold, clip = st.added, rhs = st.rhs, rhsold = st.rhsold, rhs0 = st.rhs0;
    const CVec wfac = mem.wfac;
    const CArr3 cmem = mem.cmem, cmemold = mem.cmemold;
    for (int s = 1; s <= Ns; ++s)
    {
        auto& f = amounts.f[static_cast<std::size_t>(s - 1)];
        const int g = of[static_cast<std::size_t>(s - 1)] + 1;
        auto cs = [&](int n) { return C(n, s) - clip(n, s); }; // the solution before the clipping
        auto cold = [&](int n) { return Cold(n, s); };
        auto y = [&](int n) { return start_memory(P, mem, n, s); };
        // the decay at node n and what a well takes there
        auto decayed = [&](int n) { return lam(n, g) * (th * cs(n) + tc * cold(n)); };
        auto taken = [&](int n)
        {
            const int q = wq(n);
            if (q == 0)
                return 0.0;
            const double m = th * wsys(q) * cs(n) + wold(q) * cold(n);
            return wtake(q) * (Np == 0 ? m : m + y(n));
        };
        // what the transport operator takes out at node n, less the decay and the wells' extraction
        auto t = [&](int n)
        {
            double v = ta(n, g) * cs(n) - to(n, g) * cold(n);
            if (Np != 0)
                v += tk(n) * y(n);
            if (decay_)
                v -= decayed(n);
            if (wells)
                v -= taken(n);
            return v;
        };
        // the reaction part of the weighted right-hand side at n, less the boundary terms e, eold
        auto reaction = [&](int n, double e, double eold)
        { return th * (rhs(n, s) - rhs0(n, s) - e) + tc * (rhsold(n, s) - h * rhs0(n, s) - eold); };
        for (int n = 1; n <= Nn; ++n)
        {
            f[Clipped] += ws(n, g) * clip(n, s);
            if (decay_)
            {
                const double c = th * cs(n) + tc * cold(n);
                f[DecayDissolved] += lamd(n, g) * c;
                f[DecaySorbed] += (lam(n, g) - lamd(n, g)) * c;
            }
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
                const Csr &A = arow[static_cast<std::size_t>(g - 1)], &O = orow[static_cast<std::size_t>(g - 1)];
                r += row_times(A, q, cs) - row_times(O, q, cold) + th * rhs(n, s) + tc * rhsold(n, s);
                if (Np != 0)
                    r += row_times(mrow, q, y);
            }
            const int in = in_term(account(n));
            add(r, f[in], f[in + 1]);
        }
        if (wells)
            for (int q = 1; q <= wtake.view().extent(1); ++q)
                f[WellOut] += taken(wnode(q));
        for (int k = DIn; k <= WellOut; ++k)
            f[k] *= P.dt;
        f[DecayDissolved] *= P.dt;
        f[DecaySorbed] *= P.dt;
        f[SourceIn] = P.dt * (th + tc * h) * source(1, s);
        f[SourceOut] = P.dt * (th + tc * h) * source(2, s);
        if (wells)
            f[WellIn] = P.dt * (th + tc * h) * winject(s);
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
        const int g = of[q] + 1;
        double mobile = 0, memory = 0, stored = 0, dissolved = 0;
        for (int n = 1; n <= Nn; ++n)
        {
            stored += ws(n, g) * C(n, s);
            if (decay_)
                dissolved += w(n) * C(n, s);
            if (mem.Np != 0)
            {
                const double h = held(mem.Np, mem.wfac, C, mem.cmem, n, s);
                memory += w(n) * h;
                mobile += w(n) * (C(n, s) - h);
            }
        }
        m.mobile[q] = mem.Np != 0 ? mobile : decay_ ? dissolved : stored;
        m.memory[q] = memory;
        m.stored[q] = stored;
        m.sorbed[q] = decay_ ? stored - dissolved : 0.0;
    }
    return m;
}

BudgetFile::BudgetFile(Out& f, BudgetColumns c) : file(f), cols(c) { write_header(file, cols); }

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
        if (cols.decay)
        {
            file.put(',');
            file.put(m.sorbed[q]);
        }
        write_group(file, cols, since.f[q], m.stored[q] - prev.stored[q]);
        write_group(file, cols, cum.f[q], m.stored[q] - first.stored[q]);
        file.end_line();
    }
    prev = m;
    since = StepAmounts{};
    ++Nc;
}

} // namespace fk
