// The water budget of darcy2d, water_budget.csv. The solved system is
// K h = M f + W - F + X, with M f the recharge (sources), W the wells' rates
// at their elements' corners, F the outward flux of the N edges and X the
// river and drain terms. At a free node its row holds
// to the solver's tolerance; at a prescribed node the residual
// (K h)_n - (M f - F + X)_n is the water that the prescribed head puts in
// (taken out when negative) to hold its value. The columns of K sum to zero,
// so the amounts of all nodes sum to the residual of the free rows: the
// discrepancy, which the solver's tolerance bounds.
#include "darcy2d.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace darcy2d
{

WaterRows water_rows(const FlowSystem& sys, int counted)
{
    const fk::Partition& part = sys.part;
    const int Nn = part.Nn();
    if (counted < 0)
        counted = Nn;
    int nD = 0;
    for (int p = part.nfree + 1; p <= Nn; ++p)
        nD += part.iperm(p) <= counted;
    WaterRows wr;
    wr.nodes.resize("prescribed nodes", {nD});
    for (int p = part.nfree + 1, q = 0; p <= Nn; ++p)
        if (part.iperm(p) <= counted)
            wr.nodes(++q) = part.iperm(p); // ascending, as the partition orders them
    wr.K = fk::row_values(sys.system, wr.nodes, fk::row_pattern(sys.system, wr.nodes));
    return wr;
}

namespace
{

// The kinds of the budget's rows, in their order.
enum Kind
{
    Recharge,
    Well,
    Dkind,
    Nkind,
    River,
    Drain,
    Kinds
};
const char* const kind_names[Kinds] = {"recharge", "well", "D", "N", "river", "drain"};

// One amount of a kind and group at a node.
struct Piece
{
    int kind, group, node;
    double f;
};

// The inflow through each node of every river or drain edge of x.
void exchange_pieces(const Exchange& x, int kind, fk::CIVec group, const Mesh& mesh, fk::CVec h,
                     std::vector<Piece>& pieces, fk::Vec other)
{
    for (int i = 1; i <= x.size(); ++i)
    {
        double q[3];
        exchange_inflow(x, i, mesh.xg, mesh.wg, h, q);
        for (int k = 1; k <= 2; ++k)
        {
            pieces.push_back({kind, group(i), x.BCe(i, k), q[k]});
            other(x.BCe(i, k)) += q[k];
        }
    }
}

} // namespace

void WaterBook::add(int row, double f)
{
    const std::size_t r = static_cast<std::size_t>(row);
    used[r] = 1;
    if (f > 0)
        in[r] += f;
    else
        out[r] -= f;
}

WaterBook water_book(const WaterRows& wr, const Mesh& mesh, const Boundary& bd, const Exchange& rivers,
                     const Exchange& drains, const fk::Wells& wells, const fk::Groups& groups, fk::CVec rhs0,
                     fk::CVec h, int counted)
{
    const int Nn = h.extent(1), Nb = bd.BCi.view().extent(1), Ng = groups.count();
    if (counted < 0)
        counted = Nn;
    const fk::CIVec bgroup = groups.member[0], rgroup = groups.member[1], dgroup = groups.member[2],
                    wgroup = groups.member[3];
    std::vector<Piece> pieces;
    fk::RVec other("water budget inflow", {Nn}); // the inflow of every term but D at each node

    // wells: the rate Q N_k at the corners of the well's element
    for (int i = 1; i <= wells.Nw; ++i)
    {
        double N[4];
        fk::well_shares(wells, i, N);
        for (int k = 1; k <= 4; ++k)
        {
            const int n = mesh.ie(wells.e(i), k);
            pieces.push_back({Well, wgroup(i), n, wells.Q(i) * N[k - 1]});
            other(n) += wells.Q(i) * N[k - 1];
        }
    }

    // N edges: the outward flux F at their nodes, an inflow -F
    for (int i = 1; i <= Nb; ++i)
    {
        if (bd.BCtype(i) != 'N')
            continue;
        double F[2];
        fk::edge_flux(bd.eg, mesh.wg, i, bd.BCval(i, 1), bd.BCval(i, 2), F);
        for (int k = 1; k <= 2; ++k)
        {
            pieces.push_back({Nkind, bgroup(i), bd.BCe(i, k), -F[k - 1]});
            other(bd.BCe(i, k)) -= F[k - 1];
        }
    }
    exchange_pieces(rivers, River, rgroup, mesh, h, pieces, other);
    exchange_pieces(drains, Drain, dgroup, mesh, h, pieces, other);

    // D: the residual of each prescribed node's row, shared among the groups
    // of the D edges at the node by their lengths
    {
        const int nD = wr.nodes.view().extent(1);
        fk::IArr at("water budget D nodes", {Nn}); // the position of a prescribed node among them
        for (int q = 1; q <= nD; ++q)
            at(wr.nodes(q)) = q;
        std::vector<std::vector<std::pair<int, double>>> share(static_cast<std::size_t>(nD) + 1);
        for (int i = 1; i <= Nb; ++i)
        {
            if (bd.BCtype(i) != 'D')
                continue;
            const int a = bd.BCe(i, 1), b = bd.BCe(i, 2);
            const double L = std::hypot(mesh.xy(b, 1) - mesh.xy(a, 1), mesh.xy(b, 2) - mesh.xy(a, 2));
            for (const int n : {a, b})
            {
                auto& s = share[static_cast<std::size_t>(at(n))];
                auto g = std::find_if(s.begin(), s.end(), [&](const auto& p) { return p.first == bgroup(i); });
                if (g == s.end())
                    s.emplace_back(bgroup(i), L);
                else
                    g->second += L;
            }
        }
        for (int q = 1; q <= nD; ++q)
        {
            const int n = wr.nodes(q);
            double r = rhs0(n) - other(n); // the recharge is -rhs0
            for (int k = wr.K.ia(q); k <= wr.K.ia(q + 1) - 1; ++k)
                r += wr.K.a(k) * h(wr.K.ja(k));
            const auto& s = share[static_cast<std::size_t>(q)];
            if (s.size() == 1)
            {
                pieces.push_back({Dkind, s[0].first, n, r});
                continue;
            }
            double L = 0;
            for (const auto& [g, l] : s)
                L += l;
            for (const auto& [g, l] : s)
                pieces.push_back({Dkind, g, n, r * l / L});
        }
    }

    // each kind and group's amount at each counted node, then in and out of
    // its row
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) {
                  return a.kind != b.kind ? a.kind < b.kind : a.group != b.group ? a.group < b.group : a.node < b.node;
              });
    WaterBook wb;
    const std::size_t nrows = static_cast<std::size_t>(Kinds * (Ng + 1));
    wb.in.assign(nrows, 0.0);
    wb.out.assign(nrows, 0.0);
    wb.used.assign(nrows, 0.0);
    auto row = [&](int kind, int group) { return kind * (Ng + 1) + group; };
    for (int n = 1; n <= counted; ++n)
        wb.add(row(Recharge, 0), -rhs0(n));
    for (std::size_t p = 0; p < pieces.size();)
    {
        const Piece& a = pieces[p];
        double s = 0;
        for (; p < pieces.size() && pieces[p].kind == a.kind && pieces[p].group == a.group && pieces[p].node == a.node;
             ++p)
            s += pieces[p].f;
        if (a.node <= counted)
            wb.add(row(a.kind, a.group), s);
    }
    return wb;
}

void write_water_budget(fk::Out& f, const WaterBook& wb, const fk::Groups& groups)
{
    const int Ng = groups.count();

    // the named groups of each kind in the order of groups.txt, then its
    // entries that no group names
    f.write("kind,group,in,out,net");
    f.end_line();
    auto line = [&](const std::string& kind, const std::string& group, double in, double out, double net)
    {
        f.write(kind + "," + group + ",");
        f.put(in);
        f.put(',');
        f.put(out);
        f.put(',');
        f.put(net);
        f.end_line();
    };
    double in = 0, out = 0;
    for (int k = 0; k < Kinds; ++k)
        for (int g = 1; g <= Ng + 1; ++g)
        {
            const std::size_t r = static_cast<std::size_t>(k * (Ng + 1) + g % (Ng + 1));
            if (wb.used[r] == 0)
                continue;
            line(kind_names[k], groups.name(g % (Ng + 1)), wb.in[r], wb.out[r], wb.in[r] - wb.out[r]);
            in += wb.in[r];
            out += wb.out[r];
        }
    line("total", "", in, out, in - out);
    // the discrepancy: what came in less what went out (a steady state stores
    // nothing), and that in per cent of the larger of the two (empty when
    // nothing flowed)
    f.write("discrepancy,,,,");
    f.put(in - out);
    f.end_line();
    f.write("discrepancy_pct,,,,");
    const double big = std::max(in, out);
    if (big > 0)
        f.put(100 * (in - out) / big);
    f.end_line();
}

} // namespace darcy2d
