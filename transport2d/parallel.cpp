// The main program of transport2d on the ranks of an MPI launcher: the steps
// of run.cpp, each rank doing them on its share of the mesh with the
// program's own routines and the transport model's. The files are those of
// one process, in the same layout, with values within the solver's tolerance
// of it.
#include "transport2d.h"

#include "femkit/assembly.h"
#include "femkit/budget.h"
#include "femkit/checks.h"
#include "femkit/gauss.h"
#include "femkit/msh.h"
#include "femkit/par.h"
#include "femkit/par_file.h"
#include "femkit/par_read.h"
#include "femkit/par_share.h"
#include "femkit/par_solve.h"
#include "femkit/progress.h"
#include "femkit/rboundary.h"
#include "femkit/settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <optional>

namespace transport2d
{

namespace
{

// The solves of the time steps on the ranks: this rank's rows of each
// group's reduced system in its operator, the ghosts from their owners.
class RankSteps : public fk::StepRanks
{
  public:
    RankSteps(fk::par::Run& run, const fk::par::Share& sh, std::deque<fk::par::Operator>& op)
        : run_(run), sh_(sh), op_(op)
    {
    }
    void solve(fk::Out&, fk::CVec b, fk::Vec x, fk::Solver& sol, int g) override
    {
        fk::par::Operator& op = op_[static_cast<std::size_t>(g)];
        const int n = op.rows();
        fk::par::solve_system(run_, b.from(1, n), x.from(1, n), op, sol);
    }
    void update_ghosts(fk::Mat v) override { fk::par::update_ghosts(run_.rk, sh_, v.data(), v.extent(2)); }
    double max(double x) override { return fk::par::max(run_.rk, x); }

  private:
    fk::par::Run& run_;
    const fk::par::Share& sh_;
    std::deque<fk::par::Operator>& op_;
};

// The wells' nodes among this rank's own nodes (the leading local ones), each
// well's parts there: the rows of the rank's sink and injection, and what its
// budget counts.
fk::WellNodes own_well_nodes(const fk::WellNodes& wn, int nown)
{
    int nq = 0;
    while (nq < wn.count() && wn.node(nq + 1) <= nown)
        ++nq;
    const int Ns = wn.inject.view().extent(2);
    fk::WellNodes o;
    o.node.resize("well nodes", {nq});
    for (fk::RVec* v : {&o.sink, &o.take})
        v->resize("well nodes", {nq});
    o.inject.resize("well injection", {nq, Ns});
    for (int q = 1; q <= nq; ++q)
    {
        o.node(q) = wn.node(q);
        o.sink(q) = wn.sink(q);
        o.take(q) = wn.take(q);
        for (int s = 1; s <= Ns; ++s)
            o.inject(q, s) = wn.inject(q, s);
    }
    for (const fk::WellNodes::Part& p : wn.parts)
        if (p.q <= nq)
            o.parts.push_back(p);
    return o;
}

// The budget's amounts of every rank summed, the same on every rank.
fk::StepAmounts summed(const fk::par::Ranks& rk, fk::StepAmounts a)
{
    for (auto& s : a.f)
        fk::par::sum(rk, s.data(), static_cast<int>(s.size()));
    for (auto& g : a.g)
        fk::par::sum(rk, g.data(), static_cast<int>(g.size()));
    return a;
}

fk::Masses summed(const fk::par::Ranks& rk, fk::Masses m)
{
    for (auto* v : {&m.mobile, &m.memory, &m.stored, &m.sorbed})
        fk::par::sum(rk, v->data(), static_cast<int>(v->size()));
    return m;
}

} // namespace

void run_parallel(fk::par::Run& run)
{
    fk::Frame& fr = run.fr;
    fk::Out& fout = fr.fout;
    const fk::par::Ranks& rk = run.rk;
    auto each = [&](const std::function<void()>& step) { fk::par::each(run, step); };

    // 1. Result files: post.msh written by the ranks together, the mass
    //    budget budget.csv (with the columns of the deck's optional files and
    //    the model groups of groups.txt, read by every rank) by rank 0 (the
    //    others keep what they write in memory, to mark a value that is not
    //    a finite number alike) and the solve summary solves.csv by rank 0;
    //    the trace marker, the banner.
    fk::par::File post(run, "post.msh");
    fk::Groups groups;
    each([&] { groups = fk::read_groups(); });
    fk::Out& budget_out = fk::par::root_result(run, "budget.csv");
    fk::BudgetFile budget(budget_out, fk::BudgetColumns::of_deck(groups.names));
    std::optional<fk::SolveSummary> summary;
    fk::par::agree_root(run, [&] { summary.emplace(fr.result("solves.csv")); });
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity (every rank).
    fk::Sizes sz;
    std::unique_ptr<fk::Reader> finp;
    each(
        [&]
        {
            finp = std::make_unique<fk::Reader>("finp.txt");
            sz = fk::read_sizes(fout, *finp);
            sz.ldw = fk::derived_size(fout, "ldw = 8 Nn", 8, sz.Nn);
            fout.line("ldw = ", sz.ldw);
            sz.NnNd = fk::derived_size(fout, "NnNd = 9 Nn", 9, sz.Nn);
        });
    const int Ne = sz.Ne, Nn = sz.Nn, Nb = sz.Nb, Ns = sz.Ns;
    const fk::par::Blocks eb{Ne, rk.size}, nb{Nn, rk.size};
    const int e0 = eb.first(rk.rank), e1 = eb.last(rk.rank), n0 = nb.first(rk.rank), n1 = nb.last(rk.rank);

    // 3. The deck's solver settings and observation points, the run
    //    parameters, the material table, the boundary entries, decay and
    //    sorption and the wells (every rank: they are few), and this rank's
    //    blocks of the elements, their fields and the nodes.
    fk::Settings settings;
    std::unique_ptr<fk::Solver> sol;
    std::unique_ptr<fk::Materials> mat;
    std::unique_ptr<Boundary> all; // every boundary entry
    std::unique_ptr<fk::Decay> dc;
    fk::Wells wells_all; // every well
    fk::RunParams P;
    std::optional<fk::Observations> obs;
    each(
        [&]
        {
            check_extents(sz);
            settings = fk::read_settings();
            obs.emplace(2);
            mat = std::make_unique<fk::Materials>(sz.Nm, sz.Np);
            dc = std::make_unique<fk::Decay>(sz.Nm, sz.Ns);
            all = std::make_unique<Boundary>(sz, settings.r_implicit);
            sol = std::make_unique<fk::Solver>(sz.ldw, fr.counts, settings.preconditioner,
                                               summary ? &*summary : nullptr);
            fk::read_run_params(*finp, P, *sol);
        });
    Mesh mesh;
    Fields fl;
    fk::IMatA ie("ie", {fk::Dim(e0, e1), 5});
    fl.V.resize("V", {fk::Dim(e0, e1), 2});
    fl.D.resize("D", {fk::Dim(e0, e1), 2, 2});
    fk::RArr3 src("src", {fk::Dim(e0, e1), Ns, 4});
    fk::RMat xy("xy", {fk::Dim(n0, n1), 2}), C0("C", {fk::Dim(n0, n1), Ns});
    fk::par::read_block(run, "elements.txt", 6, eb, [&](fk::Reader& f) { read_elements(f, e0, e1, ie); });
    fk::par::read_block(run, "V.txt", 3, eb, [&](fk::Reader& f) { read_velocity(f, e0, e1, P.por, fl.V); });
    fk::par::read_block(run, "D.txt", 5, eb, [&](fk::Reader& f) { read_dispersion(f, e0, e1, fl.D); });
    each(
        [&]
        {
            if (sz.Np != 0)
                fk::read_materials(*mat);
        });
    fk::par::read_block(run, "nodes.txt", 3 + Ns, nb, [&](fk::Reader& f) { read_nodes(f, n0, n1, xy, C0); });
    each(
        [&]
        {
            fk::Reader f("BCs.txt");
            read_boundary(f, *all);
        });
    fk::par::read_block(run, "source.txt", 6, fk::par::Blocks{Ne, rk.size, Ns},
                        [&](fk::Reader& f) { read_sources(f, e0, e1, src); });
    each(
        [&]
        {
            fk::read_decay(*dc);
            fk::read_wells(wells_all, 2, Ns);
        });
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fk::gauss_rule(mesh.xg, mesh.wg);
    fk::echo_run_params(fout, P, settings, sz.Ng, *sol, mesh.xg, mesh.wg);
    fk::echo_decay(fout, *dc);

    // 4. Stability diagnostics over the elements of every block, with the
    //    coordinates of their nodes from the ranks that read them.
    fk::Stability stab;
    {
        // an element with a node outside 1..Nn is left to the checks (its
        // corners are asked within the range and not used)
        std::vector<int> corners;
        for (int e = e0; e <= e1 && Nn > 0; ++e)
            for (int k = 1; k <= 4; ++k)
                corners.push_back(std::clamp(ie(e, k), 1, Nn));
        const std::vector<double> cxy = fk::par::read_node_values(rk, Nn, corners, xy.data(), 2);
        for (int e = e0, j = 0; e <= e1; ++e, j += 4)
        {
            bool valid = true;
            for (int k = 1; k <= 4; ++k)
                valid = valid && ie(e, k) >= 1 && ie(e, k) <= Nn;
            if (!valid)
                continue;
            double x[4], y[4];
            for (int k = 0; k < 4; ++k)
            {
                x[k] = cxy[2 * static_cast<std::size_t>(j + k)];
                y[k] = cxy[2 * static_cast<std::size_t>(j + k) + 1];
            }
            element_stability(e, x, y, P.dt, fl, stab);
        }
        stab.cfla = fk::par::max(rk, stab.cfla);
        stab.cfld = fk::par::max(rk, stab.cfld);
        stab.Pe = fk::par::max(rk, stab.Pe);
        stab.finish(fout);
    }
    run.drop_copies();

    run.phase("read");
    // 5. Mesh and element data, each rank its blocks.
    fk::par::write_mesh_blocks(post, Nn, n0, n1, xy, Ne, e0, e1, ie);
    post.block([&](fk::Out& o) { fk::msh_data_head(o, false, velocity_block.name, 0.0, 0, 3, Ne); },
               [&](fk::Out& o)
               {
                   for (int e = e0; e <= e1; ++e)
                   {
                       const double v[3] = {fl.V(e, 1), fl.V(e, 2), 0};
                       fk::msh_row(o, e, v, 3);
                   }
               },
               [](fk::Out& o) { fk::msh_data_tail(o, false, velocity_block.closing); });
    post.block([&](fk::Out& o) { fk::msh_dispersion_head(o, Ne); },
               [&](fk::Out& o) { fk::msh_dispersion_rows(o, e0, e1, fl.D); },
               [](fk::Out& o) { fk::msh_dispersion_tail(o); });

    run.phase("write");
    // 6. Checks, every fault listed in the order of one process: the run
    //    parameters, then each check over the blocks in rank order, the
    //    material table and the boundary entries.
    int ierror = 0;
    auto checks = [&](const std::function<void(fk::Out&, int&)>& check) { ierror += fk::par::faults(run, check); };
    auto on_root = [&](const std::function<void(fk::Out&, int&)>& check)
    {
        checks(
            [&](fk::Out& log, int& n)
            {
                if (rk.root())
                    check(log, n);
            });
    };
    on_root([&](fk::Out& log, int& n) { fk::check_run_params(log, n, P, sz, *sol); });
    checks([&](fk::Out& log, int& n) { fk::check_elements(log, n, e1, Nn, sz.Nm, 4, ie); });
    checks([&](fk::Out& log, int& n) { fk::check_tensor_field(log, n, e1, fk::CArr3(fl.D), settings.tensors); });
    on_root([&](fk::Out& log, int& n) { fk::check_materials(log, n, *mat); });
    on_root([&](fk::Out& log, int& n)
            { fk::check_boundary(log, n, Nb, Ne, 4, all->BCi, all->BCe, 3, all->BCtype, "DNR"); });
    on_root([&](fk::Out& log, int& n) { fk::check_decay(log, n, *dc); });
    on_root([&](fk::Out& log, int& n) { fk::check_wells(log, n, Ne, wells_all); });
    checks(
        [&](fk::Out& log, int& n)
        {
            // every rank takes the members of the groups, rank 0 tells the faults
            fk::Out quiet;
            quiet.open_memory("fout.txt");
            int m = 0;
            fk::check_groups(rk.root() ? log : quiet, rk.root() ? n : m, {{"BCs.txt", Nb}, {"wells.txt", wells_all.Nw}},
                             groups);
        });
    each([&] { fk::stop_on_errors(fout, ierror); });

    run.phase("checks");
    // 7. This rank's share of the mesh: its own elements and those that
    //    touch its own nodes, in local numbers.
    fk::par::ReadMesh rm;
    rm.Ne = Ne;
    rm.Nn = Nn;
    rm.nre = 6 + 4 * Ns; // V(1..2), D(1,1), D(2,1), D(1,2), D(2,2), src(1..Ns, 1..4)
    rm.nrn = 2 + Ns;     // x, y, C(1..Ns)
    const std::size_t neb = static_cast<std::size_t>(std::max(0, e1 - e0 + 1)),
                      nnb = static_cast<std::size_t>(std::max(0, n1 - n0 + 1));
    rm.ie.assign(ie.data(), ie.data() + neb * 5);
    rm.ereal.assign(fl.V.data(), fl.V.data() + neb * 2);
    rm.ereal.insert(rm.ereal.end(), fl.D.data(), fl.D.data() + neb * 4);
    rm.ereal.insert(rm.ereal.end(), src.data(), src.data() + neb * 4 * static_cast<std::size_t>(Ns));
    rm.nreal.assign(xy.data(), xy.data() + nnb * 2);
    rm.nreal.insert(rm.nreal.end(), C0.data(), C0.data() + nnb * static_cast<std::size_t>(Ns));
    ie.release();
    src.release();
    xy.release();
    C0.release();
    fk::par::Share sh = fk::par::build_share(rk, settings.partition, rm);
    rm = fk::par::ReadMesh();
    const int ne = sh.ne(), nn = sh.nn(), nown = sh.nown;

    // The bundles of the run on the local mesh.
    fk::Sizes lsz = sz;
    lsz.Ne = ne;
    lsz.Nn = nn;
    Fluxes fx;
    allocate(lsz, mesh, fl, fx);
    fk::gauss_rule(mesh.xg, mesh.wg); // allocated anew
    fk::State st(nn, Ns);
    fk::Memory mem(nn, Ns, sz.Np);
    fk::StepWork work(nn, Ns, sz.Np);
    fk::Reaction re;
    {
        const std::size_t ne_ = static_cast<std::size_t>(ne), nn_ = static_cast<std::size_t>(nn);
        std::copy(sh.ie.begin(), sh.ie.end(), mesh.ie.data());
        std::copy(sh.ereal.begin(), sh.ereal.begin() + 2 * ne_, fl.V.data());
        std::copy(sh.ereal.begin() + 2 * ne_, sh.ereal.begin() + 6 * ne_, fl.D.data());
        std::copy(sh.ereal.begin() + 6 * ne_, sh.ereal.end(), fl.src.data());
        std::copy(sh.nreal.begin(), sh.nreal.begin() + 2 * nn_, mesh.xy.data());
        std::copy(sh.nreal.begin() + 2 * nn_, sh.nreal.end(), st.C.data());
    }
    sh.ie = {};
    sh.ereal = {};
    sh.nreal = {};
    // the boundary entries of the local elements, in their order
    const fk::par::LocalEntries le = fk::par::local_entries(sh, Nb, all->BCe, 3);
    lsz.Nb = le.count();
    Boundary bd(lsz, settings.r_implicit);
    for (int j = 1; j <= le.count(); ++j)
    {
        const int i = le.entry[static_cast<std::size_t>(j - 1)];
        bd.BCi(j) = all->BCi(i);
        bd.BCe(j, 3) = le.elem[static_cast<std::size_t>(j - 1)];
        bd.BCtype(j) = all->BCtype(i);
        for (int s = 1; s <= Ns; ++s)
            for (int c = 1; c <= 2; ++c)
                bd.BCval(j, s, c) = all->BCval(i, s, c);
    }
    const fk::CharArr BCtype_all = all->BCtype; // for the hint of a step that does not settle
    all.reset();
    const fk::IArr entry_group = fk::par::local_members(groups.member[0], le);
    // the wells of the local elements
    fk::par::LocalEntries wle;
    const fk::Wells wells = fk::par::local_wells(sh, wells_all, wle);
    const fk::IArr well_group = fk::par::local_members(groups.member[1], wle);

    // the observation points in the own elements
    fk::par::locate_observations(run, sh, mesh.ie, mesh.xy, *obs, "C", Ns);

    run.phase("partition");
    // 8. Reaction arrays.
    if (P.Kappa > 0)
        re.allocate(nn, sz.Np);

    // 9. Node-to-material table of the local mesh, complete at the own
    //    nodes; every node must belong to an element.
    fk::par::node_mats(run, sh, sz.Nd, mesh.ie, mesh.nodemat, true);

    // 10. Solver control templates.
    sol->keep_templates();

    // 11. The one pattern of the local mesh's matrices; element loop over
    //     the local elements: geometry (a failure names the element's number
    //     in the mesh), SUPG weights, element matrices and flux operators,
    //     assembly of the seven matrices on that pattern (with decay.txt the
    //     retarded storage and the decay of every group of species too).
    auto pattern = std::make_shared<fk::Pattern>();
    fk::csr_pattern(ne, nn, 4, mesh.ie, mesh.nodemat, INT_MAX, *pattern);
    fk::Assembled am(pattern, *dc);
    fx.allocate(pattern);
    fk::QuadWork w(sz.Ng);
    Element el(sz.Ng);
    fk::par::agree(run,
                   [&](fk::Out& log, std::int64_t& key)
                   {
                       for (int e = 1; e <= ne; ++e)
                       {
                           const int eg = sh.elem[static_cast<std::size_t>(e - 1)];
                           key = eg;
                           fk::stop_on_geometry(log, eg, fk::quad_geometry(e, mesh.ie, mesh.xy, mesh.xg, w));
                           supg_weights(e, mesh, fl.V, stab.aopt, w, el);
                           element_matrices(e, P.Sx, mesh, fl, w, el);
                           element_fluxes(e, mesh, fl, el);
                           assemble(e, mesh, el, *dc, am, fx);
                       }
                   });
    fk::par::check_capacity(run, *pattern, nown, sz.NnNd);

    run.phase("assembly");
    // 12. Decay factors and nodal coefficients of the memory terms (the
    //     ghosts' from their owners, whose materials are all known); the
    //     memory and reaction terms of the initial state.
    if (sz.Np != 0)
        fk::decay_factors(P.dt, *mat);
    fk::memory_coefficients(P, mesh.nodemat, *mat, mem);
    if (sz.Np != 0)
    {
        fk::par::update_ghosts(rk, sh, mem.wfac.data(), 1);
        for (fk::RMat* m : {&mem.mwold, &mem.mwnew, &mem.mdecay})
            fk::par::update_ghosts(rk, sh, m->data(), sz.Np);
    }
    fk::initial_terms(P, st.C, mem, re);

    // 13. The wells on the own nodes (every well of a local element has its
    //     parts there); the step system from the assembled matrices and the
    //     wells' sink; nodal velocity (the ghosts' from their owners),
    //     boundary-edge geometry, the boundary entries on the step system;
    //     the prescribed values and marks of the ghosts from their owners,
    //     and this rank's rows of the partition.
    const fk::WellNodes wn = own_well_nodes(fk::well_nodes(wells, mesh.ie, 4, P.por, Ns), nown);
    const fk::WellNodes* wp = wells.file.empty() ? nullptr : &wn;
    fk::StepSystem sys = fk::step_system(P, mem, std::move(am), re, Ns, *dc, wp);
    nodal_velocity(mesh, fl);
    fk::par::update_ghosts(rk, sh, fl.vnode.data(), 2);
    fk::edge_geometry(P.Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);
    boundary_system(P, mesh, fl.vnode, mem, bd, sys, st.C);
    fk::par::update_ghosts(rk, sh, st.C.data(), Ns);
    fk::par::update_ghosts(rk, sh, sys.xdir.data(), Ns);
    fk::RVec mark("prescribed", {nn});
    for (int n = 1; n <= nn; ++n)
        mark(n) = sys.part.pos()(n) > sys.part.nfree;
    const fk::par::RankRows rows = fk::par::rank_rows(rk, sh, mark, sys.part);

    // 14. Constant source right-hand side (the nodal source of the local
    //     elements, complete at the own nodes, from the owners at the
    //     ghosts) with the wells' injection; the budget's book of the own
    //     nodes; then the reduction, this rank's rows of each group's system
    //     in its operator, and the state before the first step.
    for (int s = 1; s <= Ns; ++s)
    {
        fk::Vec f = work.tmp.view().col(1);
        fk::nodal_source(
            ne, 4, mesh.ie, [&](int e, int k) { return fl.src(e, s, k); }, f);
        fk::par::update_ghosts(rk, sh, f.data(), 1);
        fk::mass_rhs(nown, sys.mass, f, st.rhs0.view().col(s));
    }
    fl.src.release();
    fk::well_injection(wn, st.rhs0);
    fk::BudgetBook book(P, mem, sys, bd.BCe, 2, bd.BCtype, st.rhs0, wp, nown);
    book.edges(budget_edges(bd, mesh, fl.vnode), entry_group, well_group, groups.count());
    sys.release_weights();
    fk::reduce_transport(sys, work.tmp.view().col(1));
    std::deque<fk::par::Operator> op;
    for (fk::Csr& A : sys.system)
    {
        op.emplace_back(rk);
        op.back().set_matrix(rows.n, A, rows.col);
        A.release(); // the operator holds its rows
    }
    fk::par::fit_work(*sol, rows.n);
    RankSteps steps(run, sh, op);
    sys.ranks = &steps;
    fk::keep_step(P, st, mem, re);

    run.phase("reduction");
    // 15. The preconditioner of each group's reduced system, when ipar(2)
    //     asks for one.
    for (fk::par::Operator& o : op)
        fk::par::setup_preconditioner(run, settings, o, rows.node, *sol);

    run.phase("preconditioner");
    // 16. Initial state; the first output time; the set-up time.
    double t = 0;
    int Nc = 0;
    fk::StepAmounts since;
    auto output = [&]
    {
        fr.fdbg.text(" --- OUT ---");
        const int step = ++Nc;
        result_blocks(st, mem, fx,
                      [&](const fk::MshBlock& b, fk::CMat v)
                      { fk::par::write_data(post, sh, true, b, t, step, v.extent(2) == 1 ? 1 : 3, v); });
        budget.write(t, summed(rk, book.masses(st, mem)), since);
        if (!rk.root())
            budget_out.take();
        fk::par::write_observations(rk, *obs, t, st.C);
        post.flush();
    };
    output();
    double tout = P.dto;
    run.time_line("Initialization time=");

    // the initial output counts as writing: "steps" is the time loop alone,
    // as one process times its loop
    run.phase("write");

    // 17. Time loop, as one process runs it: the boundary/source iteration
    //     of every step with the largest change over every rank, its budget
    //     summed over the ranks, the outputs.
    std::optional<fk::Progress> progress;
    if (rk.root())
        progress.emplace("transport2d", P.Nt);
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        sol->at = {n, t};
        const fk::Iteration itr = fk::iterate_step(fr.fdbg, P, sys, st, mem, re, work, *sol,
                                                   [&]
                                                   {
                                                       boundary_rhs(bd, mesh, fl.vnode, mem, st);
                                                       book.boundary(st, bd.term);
                                                   });
        if (itr.it > P.maxit)
            each([&] { fk::stop_unsettled(fout, itr, BCtype_all, bd.implicit); });
        since += summed(rk, book.step(P, st, mem));
        if (progress)
            progress->step(n, t, itr.it, fr.counts.products);
        if (0.5 * P.dt >= std::fabs(t - tout))
        {
            output();
            run.checkpoint();
            tout = t + P.dto;
        }
        fk::keep_step(P, st, mem, re);
    }
    post.close();

    run.phase("steps");
    // 18. Total time.
    run.time_line("Total time=");
}

} // namespace transport2d
