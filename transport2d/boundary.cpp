// Boundary right-hand side of transport2d: the prescribed-flux edges (N) and
// the flux edges with advective outflow of the current iterate (R). The solve
// subtracts the right-hand side, so +F enters the balance as -int N g and
// -B c as +int N u c.
#include "transport2d.h"

#include "femkit/rboundary.h"

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace transport2d
{

void outflow_matrix(const Boundary& bd, const Mesh& mesh, fk::CMat vnode, int i, double B[3][3])
{
    // the outward normal velocity at the edge nodes
    double u[3];
    for (int k = 1; k <= 2; ++k)
    {
        const int n = bd.BCe(i, k);
        u[k] = vnode(n, 1) * bd.bnorm(i, 1) + vnode(n, 2) * bd.bnorm(i, 2);
    }
    for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l)
            B[k][l] = 0;
    for (int g = 1; g <= mesh.wg.view().extent(1); ++g)
    {
        const double N[3] = {0, bd.eg.shpB(1, i, g), bd.eg.shpB(2, i, g)}, om = mesh.wg(g) * bd.eg.hlen(i);
        for (int k = 1; k <= 2; ++k)
            for (int l = 1; l <= 2; ++l)
                B[k][l] += om * N[k] * u[k] * N[l]; // N_k u_k N_l
    }
}

void boundary_rhs(Boundary& bd, const Mesh& mesh, fk::CMat vnode, const fk::Memory& mem, fk::State& st)
{
    st.rhs = st.rhs0;
    const int Nb = bd.BCi.view().extent(1), Ns = st.C.view().extent(2);
    for (int s = 1; s <= Ns; ++s)
        for (int i = 1; i <= Nb; ++i)
        {
            const char type = bd.BCtype(i);
            bd.term(i, 1, s) = bd.term(i, 2, s) = 0;
            if (type == 'D')
                continue; // imposed by the reduction
            const int n[3] = {0, bd.BCe(i, 1), bd.BCe(i, 2)};
            // the prescribed flux, linear along the edge
            double F[2];
            fk::edge_flux(bd.eg, mesh.wg, i, bd.BCval(i, s, 1), bd.BCval(i, s, 2), F);
            if (type == 'N')
            {
                st.rhs(n[1], s) += bd.term(i, 1, s) = F[0];
                st.rhs(n[2], s) += bd.term(i, 2, s) = F[1];
                continue;
            }
            // R: outflow u_k c_k, the part of c that the matrices do not hold
            double B[3][3], c[3];
            outflow_matrix(bd, mesh, vnode, i, B);
            for (int k = 1; k <= 2; ++k)
                c[k] = fk::outflow_conc(mem, st.C, n[k], s, bd.implicit);
            st.rhs(n[1], s) += bd.term(i, 1, s) = F[0] - B[1][1] * c[1] - B[1][2] * c[2];
            st.rhs(n[2], s) += bd.term(i, 2, s) = F[1] - B[2][1] * c[1] - B[2][2] * c[2];
        }
}

std::vector<fk::BudgetEdge> budget_edges(const Boundary& bd, const Mesh& mesh, fk::CMat vnode)
{
    const int Nb = bd.BCi.view().extent(1), Ne = mesh.ie.view().extent(1), Nn = mesh.xy.view().extent(1);
    std::vector<fk::BudgetEdge> out;
    fk::IArr named("budget entry nodes", {Nn});
    std::set<std::pair<int, int>> entry_edges;
    for (int i = 1; i <= Nb; ++i)
    {
        const int a = bd.BCe(i, 1), b = bd.BCe(i, 2);
        const double L = std::hypot(mesh.xy(b, 1) - mesh.xy(a, 1), mesh.xy(b, 2) - mesh.xy(a, 2));
        double B[3][3] = {};
        const bool implicit = bd.implicit && bd.BCtype(i) == 'R';
        if (implicit)
            outflow_matrix(bd, mesh, vnode, i, B);
        for (int c = 1; c <= 2; ++c)
        {
            const int n = bd.BCe(i, c);
            const double u = vnode(n, 1) * bd.bnorm(i, 1) + vnode(n, 2) * bd.bnorm(i, 2);
            out.push_back({i, c, n, std::fabs(u) * L / 2, L / 2, implicit ? B[1][c] + B[2][c] : 0.0});
            named(n) = 1;
        }
        entry_edges.emplace(std::min(a, b), std::max(a, b));
    }
    // the element edges at those nodes, with the number of elements that
    // hold each: the boundary edges are those of one element
    std::map<std::pair<int, int>, std::array<int, 3>> edges; // count, element, local edge
    for (int e = 1; e <= Ne; ++e)
        for (int k = 1; k <= 4; ++k)
        {
            const int a = mesh.ie(e, k), b = mesh.ie(e, k % 4 + 1);
            if (!named(a) && !named(b))
                continue;
            auto& x = edges[{std::min(a, b), std::max(a, b)}];
            x = {x[0] + 1, e, k};
        }
    for (const auto& [ab, x] : edges)
    {
        if (x[0] != 1 || entry_edges.count(ab))
            continue;
        int a, b;
        fk::edge_nodes(mesh.ie, x[1], x[2], a, b);
        const double dx = mesh.xy(b, 1) - mesh.xy(a, 1), dy = mesh.xy(b, 2) - mesh.xy(a, 2);
        const double L = std::hypot(dx, dy);
        for (const int n : {a, b})
            if (named(n))
            {
                const double u = (vnode(n, 1) * dy - vnode(n, 2) * dx) / L; // along the outward normal (dy, -dx)/L
                out.push_back({0, 0, n, std::fabs(u) * L / 2, L / 2, 0.0});
            }
    }
    return out;
}

} // namespace transport2d
