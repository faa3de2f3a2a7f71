// Rivers and drains: edges that exchange water with the aquifer through a bed
// of conductance C per unit length, q = C (level - h) into the aquifer. The
// weak form puts int N_k C (level - h) on the test function of each edge node
// k: the head's part, int C N_k N_l h_l, into the system matrix and the
// level's part into the right-hand side, a Robin term of either kind. A drain
// takes water out only where the head stands above it: its term at an edge
// node is on while the head there is above the drain's elevation, so that
// the drained flux interpolates C max(h - hd, 0) from the nodes.
#include "darcy2d.h"

#include "femkit/frame.h"

#include <cmath>

namespace darcy2d
{

void exchange_edges(double Sx, const Mesh& mesh, Exchange& x)
{
    for (int i = 1; i <= x.size(); ++i)
    {
        int a, b;
        fk::edge_nodes(mesh.ie, x.BCe(i, 3), x.BCi(i), a, b);
        x.BCe(i, 1) = a;
        x.BCe(i, 2) = b;
        x.len(i) = Sx * std::hypot(mesh.xy(b, 1) - mesh.xy(a, 1), mesh.xy(b, 2) - mesh.xy(a, 2));
        x.on(i, 1) = x.on(i, 2) = 1;
    }
}

void exchange_matrix(const Exchange& x, int i, fk::CVec xg, fk::CVec wg, double B[3][3])
{
    for (int k = 1; k <= 2; ++k)
        for (int l = 1; l <= 2; ++l)
            B[k][l] = 0;
    for (int g = 1; g <= xg.extent(1); ++g)
    {
        const double N[3] = {0, 0.5 * (1 - xg(g)), 0.5 * (1 + xg(g))};
        const double C = x.cond(i, 1) * N[1] + x.cond(i, 2) * N[2], om = wg(g) * 0.5 * x.len(i);
        for (int k = 1; k <= 2; ++k)
            for (int l = 1; l <= 2; ++l)
                B[k][l] += om * C * N[k] * N[l]; // C N_k N_l
    }
}

// f(i, k, l, B(k,l)) for every term of the edges of x that is on.
template <class F> static void each_term(const Exchange& x, fk::CVec xg, fk::CVec wg, F f)
{
    for (int i = 1; i <= x.size(); ++i)
    {
        double B[3][3];
        exchange_matrix(x, i, xg, wg, B);
        for (int k = 1; k <= 2; ++k)
            for (int l = 1; l <= 2; ++l)
                if (x.on(i, l))
                    f(i, k, l, B[k][l]);
    }
}

void add_exchange(const Exchange& x, fk::CVec xg, fk::CVec wg, fk::Csr& A)
{
    // an edge pair of the common pattern
    each_term(x, xg, wg, [&](int i, int k, int l, double b) { A.a(fk::csr_find(A, x.BCe(i, k), x.BCe(i, l))) += b; });
}

void exchange_rhs(const Exchange& x, fk::CVec xg, fk::CVec wg, fk::Vec rhs)
{
    each_term(x, xg, wg, [&](int i, int k, int l, double b) { rhs(x.BCe(i, k)) -= b * x.level(i, l); });
}

void exchange_inflow(const Exchange& x, int i, fk::CVec xg, fk::CVec wg, fk::CVec h, double q[3])
{
    double B[3][3];
    exchange_matrix(x, i, xg, wg, B);
    for (int k = 1; k <= 2; ++k)
    {
        q[k] = 0;
        for (int l = 1; l <= 2; ++l)
            if (x.on(i, l))
                q[k] += B[k][l] * (x.level(i, l) - h(x.BCe(i, l)));
    }
}

void well_rhs(const fk::Wells& wells, fk::CIMat ie, fk::Vec rhs)
{
    for (int i = 1; i <= wells.Nw; ++i)
    {
        double N[4];
        fk::well_shares(wells, i, N);
        for (int k = 1; k <= 4; ++k)
            rhs(ie(wells.e(i), k)) -= wells.Q(i) * N[k - 1];
    }
}

void flow_rhs(const Mesh& mesh, const Boundary& bd, const Exchange& rivers, const Exchange& drains,
              const fk::Wells& wells, fk::CVec rhs0, fk::Vec rhs)
{
    boundary_rhs(bd, mesh.wg, rhs0, rhs);
    well_rhs(wells, mesh.ie, rhs);
    exchange_rhs(rivers, mesh.xg, mesh.wg, rhs);
    exchange_rhs(drains, mesh.xg, mesh.wg, rhs);
}

int switch_drains(fk::CVec h, Exchange& drains, const FlowRanks* ranks)
{
    int switched = 0;
    for (int i = 1; i <= drains.size(); ++i)
        for (int k = 1; k <= 2; ++k)
        {
            const int on = h(drains.BCe(i, k)) > drains.level(i, k) ? 1 : 0;
            if (!ranks || ranks->counted(i))
                switched += on != drains.on(i, k);
            drains.on(i, k) = on;
        }
    return switched;
}

void solve_head(fk::Frame& fr, const Mesh& mesh, const Boundary& bd, const Exchange& rivers, Exchange& drains,
                const fk::Wells& wells, const fk::Csr& base, fk::CVec rhs0, FlowSystem& sys, fk::Vec rhs, fk::Vec b,
                fk::Vec h, fk::Solver& sol, FlowRanks* ranks)
{
    auto solve = [&]
    {
        if (ranks)
            ranks->solve(fr.fdbg, rhs, sys, b, h, sol);
        else
            fk::solve_flow(fr.fdbg, rhs, sys.bdir, sys.system, sys.part, b, h, sol);
    };
    flow_rhs(mesh, bd, rivers, drains, wells, rhs0, rhs);
    solve();
    if ((ranks ? ranks->sum(drains.size()) : drains.size()) == 0)
        return;
    for (int it = 1;; ++it)
    {
        int switched = switch_drains(h, drains, ranks), on = 0;
        for (int i = 1; i <= drains.size(); ++i)
            if (!ranks || ranks->counted(i))
                on += drains.on(i, 1) + drains.on(i, 2);
        if (ranks)
        {
            switched = ranks->sum(switched);
            on = ranks->sum(on);
        }
        // the solve, the terms that its head puts on, and how many of them switched
        fr.fout.line("drain iteration, terms on, switched = ", it, on, switched);
        if (switched == 0)
            return;
        if (it == drains.maxit)
        {
            fr.fout.line("*** ABORT: the drains did not settle, solves, terms switched = ", it, switched);
            fr.fout.flush();
            throw fk::Stop{"hint: the drains of drains.txt switched on and off for all of its " + std::to_string(it) +
                           " solves (fout.txt): raise the bound in its first record, or check the drain "
                           "elevations against the heads"};
        }
        // the same system with the drain terms now on; the preconditioner of
        // the first solve serves the later ones
        sys.system = base;
        add_exchange(drains, mesh.xg, mesh.wg, sys.system);
        reduce_system(sys);
        if (ranks)
            ranks->update(sys);
        flow_rhs(mesh, bd, rivers, drains, wells, rhs0, rhs);
        sol.at.iteration = it + 1; // the solve summary counts the drains' solves
        solve();
    }
}

} // namespace darcy2d
