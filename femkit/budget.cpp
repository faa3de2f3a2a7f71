#include "budget.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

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

// Row q of R applied to the nodal values v(n).
template <class F> double row_times(const Csr& R, int q, F v)
{
    double s = 0;
    for (int k = R.ia(q); k <= R.ia(q + 1) - 1; ++k)
        s += R.a(k) * v(R.ja(k));
    return s;
}

// The inflow term of an account ('D', 'N', 'R' or 'A', advection); the
// outflow term follows it.
int in_term(char account) { return account == 'D' ? DIn : account == 'N' ? NIn : account == 'R' ? RIn : AdvectIn; }

// A positive amount is inflow, a negative one outflow. (Without a branch:
// the signs of the advective amounts inside a domain are round-off, which
// a branch mispredicts half of the time; adding 0 leaves a sum as it is.)
void add(double f, double& in, double& out)
{
    in += f > 0 ? f : 0.0;
    out -= f > 0 ? 0.0 : f;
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
    for (const char* prefix : {"", "cum_"})
        for (const auto& g : c.groups)
            f.write(std::string(",") + prefix + "in(" + g + ")," + prefix + "out(" + g + ")");
    f.end_line();
}

// The amount f of group g (1..) into its inflow or outflow; group 0 is none.
void add_group(std::vector<double>& a, int g, double f)
{
    if (g != 0)
        add(f, a[static_cast<std::size_t>(2 * g - 2)], a[static_cast<std::size_t>(2 * g - 1)]);
}

} // namespace

BudgetColumns BudgetColumns::of_deck(const std::vector<std::string>& groups)
{
    std::error_code ec;
    BudgetColumns c;
    c.wells = std::filesystem::exists("wells.txt", ec);
    c.decay = std::filesystem::exists("decay.txt", ec);
    c.groups = groups;
    return c;
}

BudgetBook::BudgetBook(const RunParams& P, const Memory& mem, const StepSystem& full, CIMat entry_nodes, int k,
                       CCharVec BCtype, CMat rhs0, const WellNodes* wn, int counted)
{
    const Partition& part = full.part;
    const int Nn = part.Nn(), Ns = rhs0.extent(2), G = full.groups();
    nc = counted < 0 ? Nn : counted;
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
    types.resize("budget entry types", {BCtype.extent(1)});
    for (int i = 1; i <= BCtype.extent(1); ++i)
        types(i) = BCtype(i);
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
        if (n <= nc) // the others are another rank's to count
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
    const auto rows = row_pattern(full.system[0], prescribed);
    for (int g = 0; g < G; ++g)
    {
        arow.push_back(row_values(full.system[static_cast<std::size_t>(g)], prescribed, rows));
        orow.push_back(row_values(full.old[static_cast<std::size_t>(g)], prescribed, rows));
    }
    mrow = row_values(full.memory, prescribed, rows);
    for (RMat* a : {&bnd, &bndold})
        a->resize("budget boundary terms", {nb, Ns});
    // until edges() says otherwise, every node is booked whole to its account
    rhs_group.resize("budget groups", {nb});
    rest_group.resize("budget groups", {nb});
    rest_kind.resize("budget accounts", {nb});
    first.resize("budget split", {nb + 1});
    first.fill(1);
    for (int q = 1; q <= nb; ++q)
        rest_kind(q) = account(nodes(q));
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
        for (const WellNodes::Part& p : wn->parts)
            wshares.push_back({p.q, p.well, 0, p.take, p.inject});
    }
    // the sources, without the wells' injection that rhs0 holds too
    for (int s = 1; s <= Ns; ++s)
        for (int n = 1; n <= nc; ++n)
        {
            const int q = wn ? wq(n) : 0;
            add(-(q == 0 ? rhs0(n, s) : rhs0(n, s) + wn->inject(q, s)), source(1, s), source(2, s));
        }
}

void BudgetBook::edges(const std::vector<BudgetEdge>& e, CIVec group, CIVec well_group, int ng)
{
    ngroups = ng;
    // the wells of named groups keep their parts, the others are in the wells' columns only
    std::erase_if(wshares, [&](GroupShare& p) { return (p.group = well_group(p.well)) == 0; });
    const int nb = nodes.view().extent(1), Nn = account.view().extent(1);
    IArr at("budget nodes", {Nn}); // the position q of a node among the boundary nodes
    for (int q = 1; q <= nb; ++q)
        at(nodes(q)) = q;
    // the edges of each boundary node, in the order given
    std::vector<std::vector<const BudgetEdge*>> edges_of(static_cast<std::size_t>(nb) + 1);
    for (const BudgetEdge& x : e)
        if (at(x.node) != 0)
            edges_of[static_cast<std::size_t>(at(x.node))].push_back(&x);
    split.clear();
    std::vector<Slot> slots;
    for (int q = 1; q <= nb; ++q)
    {
        first(q) = static_cast<int>(split.size()) + 1;
        const bool prescribed = account(nodes(q)) == 'D';
        slots.clear();
        double flow = 0, length = 0;
        for (const BudgetEdge* x : edges_of[static_cast<std::size_t>(q)])
        {
            const char kind = x->entry == 0 ? 'A' : types(x->entry);
            slots.push_back({x->entry, x->c, kind, x->entry == 0 ? 0 : group(x->entry), 0.0, x->implicit});
            if (!prescribed)
                flow += x->flow;
            if (prescribed ? kind == 'D' : kind != 'A')
                length += x->length;
        }
        // the shares of the rest: at a prescribed node its D edges by length;
        // elsewhere every edge by the advective flux through it, or, where no
        // flux crosses, the entries by length
        const auto& xs = edges_of[static_cast<std::size_t>(q)];
        for (std::size_t k = 0; k < slots.size(); ++k)
        {
            const bool by_length = prescribed ? slots[k].kind == 'D' : flow == 0 && slots[k].kind != 'A';
            slots[k].share = by_length ? xs[k]->length / length : !prescribed && flow > 0 ? xs[k]->flow / flow : 0.0;
        }
        // the accounts (kind, group) of the right-hand-side terms and of the
        // rest; one of each: the node is booked whole, as without the split
        std::vector<std::pair<char, int>> rhs, rest;
        auto note = [](std::vector<std::pair<char, int>>& v, char kind, int g)
        {
            if (std::find(v.begin(), v.end(), std::pair{kind, g}) == v.end())
                v.emplace_back(kind, g);
        };
        for (const Slot& sl : slots)
        {
            if (sl.kind == 'N' || sl.kind == 'R')
                note(rhs, sl.kind, sl.group);
            if (sl.share > 0 || sl.implicit != 0)
                note(rest, sl.kind, sl.group);
        }
        if (rhs.size() <= 1 && rest.size() == 1)
        {
            rhs_group(q) = rhs.empty() ? 0 : rhs[0].second;
            rest_kind(q) = rest[0].first;
            rest_group(q) = rest[0].second;
            continue;
        }
        split.insert(split.end(), slots.begin(), slots.end());
    }
    first(nb + 1) = static_cast<int>(split.size()) + 1;
    const int Ns = bnd.view().extent(2), ns = static_cast<int>(split.size());
    for (RMat* a : {&sterm, &stermold})
        a->resize("budget edge terms", {ns, Ns});
}

void BudgetBook::boundary(const State& st, CArr3 term)
{
    for (int s = 1; s <= bnd.view().extent(2); ++s)
    {
        for (int q = 1; q <= nodes.view().extent(1); ++q)
            bnd(q, s) = st.rhs(nodes(q), s) - st.rhs0(nodes(q), s);
        for (int k = 1; k <= static_cast<int>(split.size()); ++k)
        {
            const Slot& sl = split[static_cast<std::size_t>(k - 1)];
            sterm(k, s) = sl.entry != 0 ? term(sl.entry, sl.c, s) : 0.0;
        }
    }
}

StepAmounts BudgetBook::step(const RunParams& P, const State& st, const Memory& mem)
{
    StepAmounts amounts;
    const int Ns = st.C.view().extent(2), Np = mem.Np;
    const double th = P.theta, tc = P.thetac, h = stepped ? 1.0 : 0.0; // rhsold is 0 before the first step
    const bool react = P.Kappa > 0, wells = wq.size() > 0;
    const CMat C = st.C, Cold = st.Cold, clip = st.added, rhs = st.rhs, rhsold = st.rhsold, rhs0 = st.rhs0;
    const CVec wfac = mem.wfac;
    const CArr3 cmem = mem.cmem, cmemold = mem.cmemold;
    for (int s = 1; s <= Ns; ++s)
    {
        auto& f = amounts.f[static_cast<std::size_t>(s - 1)];
        auto& g = amounts.g[static_cast<std::size_t>(s - 1)];
        g.assign(static_cast<std::size_t>(2 * ngroups), 0.0);
        const int G = of[static_cast<std::size_t>(s - 1)] + 1;
        auto cs = [&](int n) { return C(n, s) - clip(n, s); }; // the solution before the clipping
        auto cold = [&](int n) { return Cold(n, s); };
        auto y = [&](int n) { return start_memory(P, mem, n, s); };
        // the decay at node n, and the step's weighted mobile concentration
        // at well node q, which the well's extraction coefficient takes
        auto decayed = [&](int n) { return lam(n, G) * (th * cs(n) + tc * cold(n)); };
        auto mobile = [&](int q, int n)
        {
            const double m = th * wsys(q) * cs(n) + wold(q) * cold(n);
            return Np == 0 ? m : m + y(n);
        };
        auto taken = [&](int n)
        {
            const int q = wq(n);
            return q == 0 ? 0.0 : wtake(q) * mobile(q, n);
        };
        // what the transport operator takes out at node n, less the decay and the wells' extraction
        auto t = [&](int n)
        {
            double v = ta(n, G) * cs(n) - to(n, G) * cold(n);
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
        // Every node: the clipping and the decay; the nodes that no entry
        // names: -t and the reaction. The terms of t as t(n) has them, on
        // the columns of this species and its group, the sums in locals,
        // and the wells' extraction only at the well nodes, between which
        // the nodes run in one loop each.
        {
            const CVec x = C.col(s), xc = clip.col(s), xo = Cold.col(s), wg = decay_ ? wR.view().col(G) : w.view();
            const CVec a = ta.view().col(G), o = to.view().col(G);
            const CVec l = decay_ ? lam.view().col(G) : CVec(), ld = decay_ ? lamd.view().col(G) : CVec();
            double clipped = 0, dissolved = 0, sorbed = 0, ain = 0, aout = 0, rin = 0, rout = 0;
            auto node = [&](int n, bool well)
            {
                const double c = x(n) - xc(n), co = xo(n);
                clipped += wg(n) * xc(n);
                double v = a(n) * c - o(n) * co;
                if (Np != 0)
                    v += tk(n) * y(n);
                if (decay_)
                {
                    const double cb = th * c + tc * co;
                    dissolved += ld(n) * cb;
                    sorbed += (l(n) - ld(n)) * cb;
                    v -= l(n) * cb;
                }
                if (well)
                    v -= taken(n);
                if (account(n) != 0)
                    return;
                add(-v, ain, aout);
                if (react)
                    add(-reaction(n, 0, 0), rin, rout);
            };
            const int nw = wells ? wnode.view().extent(1) : 0;
            for (int k = 1, n = 1; n <= nc; ++k)
            {
                const int next = k <= nw ? wnode(k) : nc + 1; // the next well node
                for (; n < next; ++n)
                    node(n, false);
                if (next <= nc)
                    node(n++, true);
            }
            f[Clipped] = clipped;
            f[DecayDissolved] = dissolved;
            f[DecaySorbed] = sorbed;
            f[AdvectIn] = ain, f[AdvectOut] = aout;
            f[ReactionIn] = rin, f[ReactionOut] = rout;
        }
        for (int q = 1; q <= nodes.view().extent(1); ++q)
        {
            const int n = nodes(q);
            const double e = bnd(q, s), eold = bndold(q, s), et = th * e + tc * eold;
            if (react)
                add(-reaction(n, e, eold), f[ReactionIn], f[ReactionOut]);
            double r = -t(n);
            if (account(n) == 'D')
            {
                // the residual of the node's row in the full system
                const Csr &A = arow[static_cast<std::size_t>(G - 1)], &O = orow[static_cast<std::size_t>(G - 1)];
                r += row_times(A, q, cs) - row_times(O, q, cold) + th * rhs(n, s) + tc * rhsold(n, s);
                if (Np != 0)
                    r += row_times(mrow, q, y);
            }
            if (first(q) == first(q + 1))
            {
                // booked whole: the terms of rhs to the N or R entries, the rest to its account
                if (etype(q) != 0)
                {
                    const int in = in_term(etype(q));
                    add(-et, f[in], f[in + 1]);
                    add_group(g, rhs_group(q), -et);
                }
                const int in = in_term(rest_kind(q));
                add(r, f[in], f[in + 1]);
                add_group(g, rest_group(q), r);
                continue;
            }
            // split by its edges: each entry's own terms of rhs, and of the
            // advective term what the matrices hold of its R edge; the rest by
            // the edges' shares
            const double wn = Np == 0 ? 1.0 : wfac(n), cbar = th * cs(n) + tc * cold(n);
            for (int k = first(q); k < first(q + 1); ++k)
                r -= split[static_cast<std::size_t>(k - 1)].implicit * wn * cbar;
            double kind_rhs[4] = {}, kind_rest[4] = {}; // D, N, R, A
            std::vector<std::array<double, 3>> grp;     // group, rhs, rest
            for (int k = first(q); k < first(q + 1); ++k)
            {
                const Slot& sl = split[static_cast<std::size_t>(k - 1)];
                const int kk = sl.kind == 'D' ? 0 : sl.kind == 'N' ? 1 : sl.kind == 'R' ? 2 : 3;
                const double er = sl.entry != 0 && kk != 0 ? -(th * sterm(k, s) + tc * stermold(k, s)) : 0.0;
                const double ex = sl.implicit * wn * cbar + sl.share * r;
                kind_rhs[kk] += er;
                kind_rest[kk] += ex;
                auto at = std::find_if(grp.begin(), grp.end(), [&](const auto& a) { return a[0] == sl.group; });
                if (at == grp.end())
                    grp.push_back({static_cast<double>(sl.group), er, ex});
                else
                    (*at)[1] += er, (*at)[2] += ex;
            }
            for (int kk = 0; kk < 4; ++kk)
            {
                const int in = in_term("DNRA"[kk]);
                add(kind_rhs[kk], f[in], f[in + 1]);
                add(kind_rest[kk], f[in], f[in + 1]);
            }
            for (const auto& a : grp)
            {
                add_group(g, static_cast<int>(a[0]), a[1]);
                add_group(g, static_cast<int>(a[0]), a[2]);
            }
        }
        if (wells)
        {
            for (int q = 1; q <= wtake.view().extent(1); ++q)
                f[WellOut] += taken(wnode(q));
            // the wells of named groups: their extraction out, their injection in
            for (const GroupShare& p : wshares)
            {
                add_group(g, p.group, -p.take * mobile(p.q, wnode(p.q)));
                add_group(g, p.group, (th + tc * h) * p.inject[static_cast<std::size_t>(s - 1)]);
            }
        }
        for (int k = DIn; k <= WellOut; ++k)
            f[k] *= P.dt;
        for (double& x : g)
            x *= P.dt;
        f[DecayDissolved] *= P.dt;
        f[DecaySorbed] *= P.dt;
        f[SourceIn] = P.dt * (th + tc * h) * source(1, s);
        f[SourceOut] = P.dt * (th + tc * h) * source(2, s);
        if (wells)
            f[WellIn] = P.dt * (th + tc * h) * winject(s);
        if (Np != 0)
            for (int n = 1; n <= nc; ++n)
                add(w(n) * (held(Np, wfac, C, cmem, n, s) - held(Np, wfac, Cold, cmemold, n, s)), f[ToMemory],
                    f[FromMemory]);
    }
    bndold = bnd;
    stermold = sterm;
    stepped = true;
    return amounts;
}

StepAmounts& StepAmounts::operator+=(const StepAmounts& o)
{
    for (std::size_t s = 0; s < f.size(); ++s)
        for (int k = 1; k <= NTerms; ++k)
            f[s][static_cast<std::size_t>(k)] += o.f[s][static_cast<std::size_t>(k)];
    for (std::size_t s = 0; s < g.size(); ++s)
    {
        g[s].resize(std::max(g[s].size(), o.g[s].size()));
        for (std::size_t k = 0; k < o.g[s].size(); ++k)
            g[s][k] += o.g[s][k];
    }
    return *this;
}

Masses BudgetBook::masses(const State& st, const Memory& mem) const
{
    Masses m;
    const CMat C = st.C;
    const int Ns = C.extent(2);
    m.Ns = Ns;
    for (int s = 1; s <= Ns; ++s)
    {
        const auto q = static_cast<std::size_t>(s - 1);
        const int g = of[q] + 1;
        double mobile = 0, memory = 0, stored = 0, dissolved = 0;
        for (int n = 1; n <= nc; ++n)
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

BudgetFile::BudgetFile(Out& f, BudgetColumns c) : file(f), cols(std::move(c)) { write_header(file, cols); }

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
        const int ngroups = static_cast<int>(cols.groups.size());
        for (const StepAmounts* a : {&since, &cum})
            for (int k = 0; k < 2 * ngroups; ++k)
            {
                file.put(',');
                const auto kk = static_cast<std::size_t>(k);
                file.put(kk < a->g[q].size() ? a->g[q][kk] : 0.0);
            }
        file.end_line();
    }
    prev = m;
    since = StepAmounts{};
    ++Nc;
}

} // namespace fk
