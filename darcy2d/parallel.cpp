// The main program of darcy2d on the ranks of an MPI launcher: the steps of
// run.cpp, each rank doing them on its share of the mesh with the program's
// own routines. The files are those of one process, in the same layout, with
// values within the solver's tolerance of it.
#include "darcy2d.h"

#include "femkit/assembly.h"
#include "femkit/checks.h"
#include "femkit/gauss.h"
#include "femkit/msh.h"
#include "femkit/nodemat.h"
#include "femkit/par.h"
#include "femkit/par_file.h"
#include "femkit/par_read.h"
#include "femkit/par_share.h"
#include "femkit/par_solve.h"
#include "femkit/settings.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace darcy2d
{

namespace
{

// The solves of darcy2d on the ranks: this rank's rows of the reduced system
// in the operator, the ghosts' heads from their owners.
class RankFlow : public FlowRanks
{
  public:
    RankFlow(fk::par::Run& run, const fk::par::Share& sh, fk::par::Operator& op, const fk::par::RankRows& rows,
             const Exchange& drains)
        : run_(run), sh_(sh), op_(op), rows_(rows), drains_(drains)
    {
    }
    void solve(fk::Out&, fk::CVec f, FlowSystem& sys, fk::Vec b, fk::Vec h, fk::Solver& sol) override
    {
        const int nn = sh_.nn(), n = rows_.n;
        for (int i = 1; i <= nn; ++i)
            b(i) = -f(i);
        fk::to_partitioned(sys.part, b);
        for (int i = 1; i <= nn; ++i)
            b(i) = b(i) - sys.bdir(i);
        fk::to_partitioned(sys.part, h);
        fk::par::solve_system(run_, fk::CVec(b).from(1, n), h.from(1, n), op_, sol);
        fk::to_node_order(sys.part, h);
        fk::par::update_ghosts(run_.rk, sh_, h.data(), 1);
    }
    void update(const FlowSystem& sys) override { op_.set_values(sys.system, rows_.col); }
    bool counted(int i) const override
    {
        return sh_.own_elem[static_cast<std::size_t>(drains_.BCe(i, 3) - 1)] != 0;
    }
    int sum(int x) override { return static_cast<int>(fk::par::sum(run_.rk, static_cast<std::int64_t>(x))); }

  private:
    fk::par::Run& run_;
    const fk::par::Share& sh_;
    fk::par::Operator& op_;
    const fk::par::RankRows& rows_;
    const Exchange& drains_;
};

// The river or drain edges of the local elements, in their order.
Exchange local_exchange(const Exchange& all, const fk::par::LocalEntries& le)
{
    Exchange x(all.file, all.drain);
    const int n = le.count();
    x.maxit = all.maxit;
    x.resize(n);
    for (int j = 1; j <= n; ++j)
    {
        const int i = le.entry[static_cast<std::size_t>(j - 1)];
        x.BCi(j) = all.BCi(i);
        x.BCe(j, 3) = le.elem[static_cast<std::size_t>(j - 1)];
        for (int c = 1; c <= 2; ++c)
        {
            x.level(j, c) = all.level(i, c);
            x.cond(j, c) = all.cond(i, c);
        }
    }
    return x;
}

} // namespace

void run_parallel(fk::par::Run& run)
{
    fk::Frame& fr = run.fr;
    fk::Out& fout = fr.fout;
    const fk::par::Ranks& rk = run.rk;
    auto each = [&](const std::function<void()>& step) { fk::par::each(run, step); };

    // 1. Result file, written by the ranks together; the solve summary, by
    //    rank 0; trace marker and banner.
    fk::par::File post(run, "post.msh");
    std::optional<fk::SolveSummary> summary;
    fk::par::agree_root(run, [&] { summary.emplace(fr.result("solves.csv")); });
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity (every rank).
    fk::Sizes sz;
    fk::Settings settings;
    Mesh mesh;
    Fields fl;
    double Sx = 0;
    fk::SolveCounts& counts = fr.counts;
    std::unique_ptr<fk::Solver> sol;
    std::unique_ptr<fk::Reader> finp;
    each(
        [&]
        {
            finp = std::make_unique<fk::Reader>("finp.txt");
            sz = fk::read_sizes_flow(fout, *finp);
            sz.ldw = fk::derived_size(fout, "ldw = 8*Nn", 8, sz.Nn);
            sz.NnNd = fk::derived_size(fout, "NnNd = 9*Nn", 9, sz.Nn);
            fout.line("ldw = ", sz.ldw);
        });
    const int Ne = sz.Ne, Nn = sz.Nn, Nb = sz.Nb;
    const fk::par::Blocks eb{Ne, rk.size}, nb{Nn, rk.size};
    const int e0 = eb.first(rk.rank), e1 = eb.last(rk.rank), n0 = nb.first(rk.rank), n1 = nb.last(rk.rank);

    // 3. The deck's solver settings and observation points, the rest of
    //    finp.txt, the boundary entries, rivers, drains, wells and groups
    //    (every rank: they are few), and this rank's blocks of the elements
    //    and nodes.
    fk::IMatA ie("ie", {fk::Dim(e0, e1), 5});
    fk::RArr3 D("D", {fk::Dim(e0, e1), 2, 2});
    fk::RMat src("src", {fk::Dim(e0, e1), 4});
    fk::RMat xyh("xy", {fk::Dim(n0, n1), 3}); // x, y and the starting head
    std::optional<fk::Observations> obs;
    each(
        [&]
        {
            settings = fk::read_settings();
            obs.emplace(2);
            sol = std::make_unique<fk::Solver>(sz.ldw, counts, settings.preconditioner, summary ? &*summary : nullptr);
            read_run_params(*finp, Sx, *sol);
        });
    int label, label2;
    fk::par::read_block(run, "elements.txt", 6, eb,
                        [&](fk::Reader& f)
                        {
                            for (int e = e0; e <= e1; ++e)
                                f.record(label, ie(e, 1), ie(e, 2), ie(e, 3), ie(e, 4), ie(e, 5));
                        });
    fk::par::read_block(run, "D.txt", 5, eb,
                        [&](fk::Reader& f)
                        {
                            for (int e = e0; e <= e1; ++e)
                                f.record(label, D(e, 1, 1), D(e, 2, 1), D(e, 1, 2), D(e, 2, 2));
                        });
    fk::par::read_block(run, "nodes.txt", 4, nb,
                        [&](fk::Reader& f)
                        {
                            for (int n = n0; n <= n1; ++n)
                                f.record(label, xyh(n, 1), xyh(n, 2), xyh(n, 3));
                        });
    fk::IArr BCi("BCi", {Nb});
    fk::IMatA BCe("BCe", {Nb, 3});
    fk::CharArr BCtype("BCtype", {Nb});
    fk::RMat BCval("BCval", {Nb, 2});
    each(
        [&]
        {
            fk::Reader f("BCs.txt");
            for (int i = 1; i <= Nb; ++i)
                f.record(BCi(i), BCe(i, 3), BCtype(i), BCval(i, 1), BCval(i, 2));
        });
    fk::par::read_block(run, "source.txt", 6, eb,
                        [&](fk::Reader& f)
                        {
                            for (int e = e0; e <= e1; ++e)
                                f.record(label, label2, src(e, 1), src(e, 2), src(e, 3), src(e, 4));
                        });
    Exchange rivers_all("rivers.txt", false), drains_all("drains.txt", true);
    fk::Wells wells_all;
    fk::Groups groups;
    each(
        [&]
        {
            read_exchange(rivers_all);
            read_exchange(drains_all);
            fk::read_wells(wells_all, 2, 0);
            groups = fk::read_groups();
        });
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fk::gauss_rule(mesh.xg, mesh.wg);
    echo_run_params(fout, Sx, settings, sz.Ng, *sol, mesh.xg, mesh.wg);
    run.drop_copies();

    run.phase("read");
    // 4. Mesh and tensor field, each rank its blocks.
    fk::par::write_mesh_blocks(post, Nn, n0, n1, xyh, Ne, e0, e1, ie);
    post.block([&](fk::Out& o) { fk::msh_dispersion_head(o, Ne); },
               [&](fk::Out& o) { fk::msh_dispersion_rows(o, e0, e1, D); },
               [](fk::Out& o) { fk::msh_dispersion_tail(o); });

    run.phase("write");
    // 5. Checks, every fault listed in the order of one process: the
    //    controls, then each check over the blocks in rank order.
    int ierror = 0;
    auto checks = [&](const std::function<void(fk::Out&, int&)>& check) { ierror += fk::par::faults(run, check); };
    checks(
        [&](fk::Out& log, int& ie_)
        {
            if (!rk.root())
                return;
            if (!(Sx > 0))
                fk::fault(log, ie_, "*** ABORT: Sx .le. 0");
            fk::check_gauss(log, ie_, sz.Ng);
            fk::check_solver_controls(log, ie_, sol->ipar, sol->fpar);
        });
    checks([&](fk::Out& log, int& ie_) { fk::check_elements(log, ie_, e1, Nn, sz.Nm, 4, ie); });
    checks([&](fk::Out& log, int& ie_) { fk::check_tensor_field(log, ie_, e1, fk::CArr3(D), settings.tensors); });
    checks(
        [&](fk::Out& log, int& ie_)
        {
            if (rk.root())
            {
                fk::check_boundary(log, ie_, Nb, Ne, 4, BCi, BCe, 3, BCtype, "ND");
                check_exchange(log, ie_, Ne, rivers_all);
                check_exchange(log, ie_, Ne, drains_all);
                fk::check_wells(log, ie_, Ne, wells_all);
            }
        });
    checks(
        [&](fk::Out& log, int& ie_)
        {
            // every rank takes the members of the groups, rank 0 tells the faults
            fk::Out quiet;
            quiet.open_memory("fout.txt");
            int n = 0;
            check_model_groups(rk.root() ? log : quiet, rk.root() ? ie_ : n, Nb, rivers_all, drains_all, wells_all,
                               groups);
        });
    each([&] { fk::stop_on_errors(fout, ierror); });

    run.phase("checks");
    // 6. This rank's share of the mesh: its own elements and those that
    //    touch its own nodes, in local numbers.
    fk::par::ReadMesh rm;
    rm.Ne = Ne;
    rm.Nn = Nn;
    rm.nre = 8; // D(1,1), D(2,1), D(1,2), D(2,2), src(1..4)
    rm.nrn = 3; // x, y, starting head
    const std::size_t neb = static_cast<std::size_t>(std::max(0, e1 - e0 + 1));
    rm.ie.assign(ie.data(), ie.data() + neb * 5);
    rm.ereal.assign(D.data(), D.data() + neb * 4);
    rm.ereal.insert(rm.ereal.end(), src.data(), src.data() + neb * 4);
    rm.nreal.assign(xyh.data(), xyh.data() + static_cast<std::size_t>(std::max(0, n1 - n0 + 1)) * 3);
    ie.release();
    D.release();
    src.release();
    xyh.release();
    fk::par::Share sh = fk::par::build_share(rk, settings.partition, rm);
    rm = fk::par::ReadMesh();
    const int ne = sh.ne(), nn = sh.nn(), nown = sh.nown;
    mesh.ie.resize("ie", {ne, 5});
    fl.D.resize("D", {ne, 2, 2});
    fl.src.resize("src", {ne, 4});
    mesh.xy.resize("xy", {nn, 2});
    fk::RVec h("h", {nn});
    std::copy(sh.ie.begin(), sh.ie.end(), mesh.ie.data());
    std::copy(sh.ereal.begin(), sh.ereal.begin() + 4 * ne, fl.D.data());
    std::copy(sh.ereal.begin() + 4 * ne, sh.ereal.end(), fl.src.data());
    std::copy(sh.nreal.begin(), sh.nreal.begin() + 2 * nn, mesh.xy.data());
    std::copy(sh.nreal.begin() + 2 * nn, sh.nreal.end(), h.data());
    sh.ie = {};
    sh.ereal = {};
    sh.nreal = {};
    // the boundary entries, rivers, drains, wells and groups of the local
    // elements, in their order
    const fk::par::LocalEntries le = fk::par::local_entries(sh, Nb, BCe, 3),
                                rle = fk::par::local_entries(sh, rivers_all.size(), rivers_all.BCe, 3),
                                dle = fk::par::local_entries(sh, drains_all.size(), drains_all.BCe, 3);
    Exchange rivers = local_exchange(rivers_all, rle), drains = local_exchange(drains_all, dle);
    fk::par::LocalEntries wle;
    const fk::Wells wells = fk::par::local_wells(sh, wells_all, wle);
    const fk::Groups lgroups = fk::par::local_groups(groups, {&le, &rle, &dle, &wle});
    Boundary bd(le.count());
    for (int j = 1; j <= le.count(); ++j)
    {
        const int i = le.entry[static_cast<std::size_t>(j - 1)];
        bd.BCi(j) = BCi(i);
        bd.BCe(j, 3) = le.elem[static_cast<std::size_t>(j - 1)];
        bd.BCtype(j) = BCtype(i);
        bd.BCval(j, 1) = BCval(i, 1);
        bd.BCval(j, 2) = BCval(i, 2);
    }

    // the observation points in the own elements
    fk::par::locate_observations(run, sh, mesh.ie, mesh.xy, *obs, "h");

    run.phase("partition");
    // 7. Node-to-material table of the local mesh, complete at the own nodes.
    each([&] { mesh.nodemat.resize("nodemat", {nn, fk::derived_size(fout, "Nd+1", sz.Nd + 1LL, 1)}); });
    fk::par::node_mats(run, sh, sz.Nd, mesh.ie, mesh.nodemat, false);

    // 8. Solver templates.
    sol->keep_templates();

    // 9. The one pattern of the local mesh's matrices; element loop over the
    //    local elements: geometry (a failure names the element's number in
    //    the mesh), matrices, assembly of the mass and conductivity matrices.
    auto pattern = std::make_shared<fk::Pattern>();
    fk::csr_pattern(ne, nn, 4, mesh.ie, mesh.nodemat, INT_MAX, *pattern);
    FlowSystem sys(nn, pattern);
    fk::QuadWork w(2);
    fk::RMat emassd("emassd", {4, 4}), econd("econd", {4, 4});
    fk::par::agree(run,
                   [&](fk::Out& log, std::int64_t& key)
                   {
                       for (int e = 1; e <= ne; ++e)
                       {
                           const int eg = sh.elem[static_cast<std::size_t>(e - 1)];
                           key = eg;
                           fk::stop_on_geometry(log, eg, fk::quad_geometry(e, mesh.ie, mesh.xy, mesh.xg, w));
                           element_matrices(e, Sx, mesh, fl, w, emassd, econd);
                           fk::assemble_element(e, 4, mesh.ie, mesh.nodemat, {{sys.mass, emassd}, {sys.system, econd}});
                       }
                   });
    fk::par::check_capacity(run, *pattern, nown, sz.NnNd);

    run.phase("assembly");
    // 10. Prescribed heads and partition: the local entries give the
    //     prescribed nodes among the own ones, their owners tell the others;
    //     the own free nodes come first in the local partition: they are this
    //     rank's rows of the reduced system. The rows of the own prescribed
    //     nodes for the water budget; the river and drain edges into the
    //     system matrix (kept without the drains, whose terms may switch);
    //     the reduced system, this rank's rows in the operator.
    fk::RVec mark("prescribed", {nn});
    prescribed_heads(mesh, bd, h, sys.xdir);
    {
        fk::IArr m("bc_order marker", {nn});
        fk::mark_prescribed(bd.BCe, 2, bd.BCtype, m);
        for (int n = 1; n <= nn; ++n)
            mark(n) = m(n);
    }
    fk::par::update_ghosts(rk, sh, sys.xdir.data(), 1);
    fk::par::update_ghosts(rk, sh, h.data(), 1);
    const fk::par::RankRows rows = fk::par::rank_rows(rk, sh, mark, sys.part);
    const WaterRows wr = water_rows(sys, nown);
    exchange_edges(Sx, mesh, rivers);
    exchange_edges(Sx, mesh, drains);
    add_exchange(rivers, mesh.xg, mesh.wg, sys.system);
    const fk::Csr base = fk::par::sum(rk, static_cast<std::int64_t>(drains.size())) != 0 ? sys.system : fk::Csr();
    add_exchange(drains, mesh.xg, mesh.wg, sys.system);
    reduce_system(sys);
    fk::par::Operator op(rk);
    op.set_matrix(rows.n, sys.system, rows.col);
    sys.system.release(); // the operator holds its rows
    fk::par::fit_work(*sol, rows.n);

    run.phase("reduction");
    // 11. The preconditioner of the reduced system, when ipar(2) asks for one.
    fk::par::setup_preconditioner(run, settings, op, rows.node, *sol);

    run.phase("preconditioner");
    // 12. Source right-hand side: the nodal source of the local elements,
    //    complete at the own nodes, from the owners at the ghosts.
    fk::RVec f("f", {nn}), rhs0("rhs0", {nn}), rhs("rhs", {nn}), b("b", {nn});
    fk::nodal_source(ne, 4, mesh.ie, fk::CMat(fl.src), f);
    fk::par::update_ghosts(rk, sh, f.data(), 1);
    fk::mass_rhs(nown, sys.mass, f, rhs0);
    fl.src.release();
    sys.mass.release();

    // 13. Boundary-edge geometry.
    fk::edge_geometry(Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);

    // 14. End of the set-up: the mesh blocks are in post.msh.
    post.flush();
    run.time_line("Initialization time=");

    // 15. Right-hand side (sources, wells, N edges, rivers and drains) and
    //     the solve for h on the ranks; with drains, again until no drain
    //     switches on or off anywhere.
    RankFlow flow(run, sh, op, rows, drains);
    try
    {
        solve_head(fr, mesh, bd, rivers, drains, wells, base, rhs0, sys, rhs, b, h, *sol, &flow);
    }
    catch (const fk::Stop&)
    {
        run.agreed = true; // every rank took the same steps on the same sums
        throw;
    }

    run.phase("solve");
    // 16. Results: h and T at the own nodes, q at the own elements, each to
    //     the block in which it is written.
    fr.fdbg.text(" --- OUT ---");
    const int step = 1;
    auto column = [&](fk::RVec& v) { return fk::CMat(v.data(), {1, 1}, {nn, 1}); };
    fk::par::write_data(post, sh, true, h_block, 0.0, step, 1, column(h));
    fk::par::write_data(post, sh, true, T_block, 0.0, step, 1, column(rhs));
    fk::RMat q("q", {ne, 2});
    for (int e = 1; e <= ne; ++e)
        if (sh.own_elem[static_cast<std::size_t>(e - 1)])
        {
            double qe[2];
            centre_flux(e, mesh, fl, h, qe);
            q(e, 1) = qe[0];
            q(e, 2) = qe[1];
        }
    fk::par::write_data(post, sh, false, q_block, 0.0, step, 3, q);
    post.close();
    // the water budget, its rows summed over the ranks; the head at the
    // observation points
    WaterBook wb = water_book(wr, mesh, bd, rivers, drains, wells, lgroups, rhs0, h, nown);
    for (std::vector<double>* v : {&wb.in, &wb.out, &wb.used})
        fk::par::sum(rk, v->data(), static_cast<int>(v->size()));
    write_water_budget(fk::par::root_result(run, "water_budget.csv"), wb, groups);
    fk::par::write_observations(rk, *obs, 0.0, h);

    run.phase("write");
    // 17. Total time.
    run.time_line("Total time=");
}

} // namespace darcy2d
