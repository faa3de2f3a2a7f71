// The main program of transport2d: every step of a run, in order.
#include "transport2d.h"

#include "femkit/assembly.h"
#include "femkit/nodemat.h"
#include "femkit/observe.h"
#include "femkit/budget.h"
#include "femkit/progress.h"
#include "femkit/rboundary.h"
#include "femkit/checks.h"
#include "femkit/settings.h"

#include <cmath>
#include <memory>
#include <utility>

namespace transport2d
{

void run(fk::Frame& fr)
{
    // 1. Frame: fout.txt and fdbg.txt are open; post.msh, the mass budget
    //    budget.csv (with the columns of the deck's optional files and the
    //    model groups of groups.txt, when the deck has them) and the solve
    //    summary solves.csv, the trace marker, the banner.
    fk::Out& post = fr.result("post.msh");
    fk::Groups groups = fk::read_groups(); // the budget's columns name its groups
    fk::BudgetFile budget(fr.result("budget.csv"), fk::BudgetColumns::of_deck(groups.names));
    fk::SolveSummary summary(fr.result("solves.csv"));
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity.
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes(fr.fout, finp);
    sz.ldw = fk::derived_size(fr.fout, "ldw = 8 Nn", 8, sz.Nn);
    fr.fout.line("ldw = ", sz.ldw);
    sz.NnNd = fk::derived_size(fr.fout, "NnNd = 9 Nn", 9, sz.Nn);

    // 3. The deck's solver settings and observation points; every array of
    //    the run, once all their extents are known to fit (the matrices once
    //    their pattern is known).
    check_extents(sz);
    const fk::Settings settings = fk::read_settings();
    fk::Observations obs(2);
    Mesh mesh;
    Fields fl;
    Fluxes fx;
    allocate(sz, mesh, fl, fx);
    fk::Materials mat(sz.Nm, sz.Np);
    Boundary bd(sz, settings.r_implicit);
    fk::State st(sz.Nn, sz.Ns);
    fk::Memory mem(sz.Nn, sz.Ns, sz.Np);
    fk::StepWork work(sz.Nn, sz.Ns, sz.Np);
    fk::Solver sol(sz.ldw, fr.counts, settings.preconditioner, &summary);
    fk::Reaction re; // allocated after the input, when Kappa > 0
    fk::Decay dc(sz.Nm, sz.Ns); // decay and sorption, with decay.txt
    fk::Wells wells;            // wells.txt

    // 4. Input: run parameters, data files (decay and sorption, wells when
    //    the deck has them), echo, stability diagnostics, mesh and element
    //    data in post.msh, every check; the observation points in the mesh.
    fk::RunParams P;
    fk::read_run_params(finp, P, sol);
    read_data(sz, P.por, mesh, fl, mat, bd, st.C);
    fk::read_decay(dc);
    fk::read_wells(wells, 2, sz.Ns);
    fk::echo_run_params(fr.fout, P, settings, sz.Ng, sol, mesh.xg, mesh.wg);
    fk::echo_decay(fr.fout, dc);
    const fk::Stability stab = stability(fr.fout, sz, P.dt, mesh, fl);
    write_mesh(post, mesh, fl);
    check_input(fr.fout, sz, P, settings.tensors, sol, mesh, fl, mat, bd, dc, wells, groups);
    obs.locate(fr.fout, mesh.ie, mesh.xy);
    obs.open(fr, "C", sz.Ns);

    // 5. Reaction arrays.
    if (P.Kappa > 0)
        re.allocate(sz.Nn, sz.Np);

    // 6. Node-to-material table; every node must belong to an element.
    fk::build_node_mats(fr.fout, sz.Ne, sz.Nn, sz.Nd, 4, mesh.ie, mesh.nodemat);
    fk::check_used_nodes(fr.fout, sz.Nn, mesh.nodemat);

    // 7. Solver control templates.
    sol.keep_templates();

    // 8. The one pattern of the run's matrices; element loop: geometry, SUPG
    //    weights, element matrices and flux operators, assembly of the seven
    //    matrices on that pattern (with decay.txt the retarded storage and
    //    the decay of every group of species too).
    auto pattern = std::make_shared<fk::Pattern>();
    const int efull = fk::csr_pattern(sz.Ne, sz.Nn, 4, mesh.ie, mesh.nodemat, sz.NnNd, *pattern);
    fk::Assembled am(pattern, dc);
    fx.allocate(pattern);
    fk::QuadWork w(sz.Ng);
    Element el(sz.Ng);
    for (int e = 1; e <= sz.Ne; ++e)
    {
        fk::stop_on_geometry(fr.fout, e, fk::quad_geometry(e, mesh.ie, mesh.xy, mesh.xg, w)); // a Jacobian <= 0
        supg_weights(e, mesh, fl.V, stab.aopt, w, el);
        element_matrices(e, P.Sx, mesh, fl, w, el);
        element_fluxes(e, mesh, fl, el);
        if (e == efull)
            fk::stop_full(fr.fout); // this element's entries do not fit the capacity
        assemble(e, mesh, el, dc, am, fx);
    }

    // 9. Decay factors and nodal coefficients of the memory terms; the
    //    memory and reaction terms of the initial state.
    if (sz.Np != 0)
        fk::decay_factors(P.dt, mat);
    fk::memory_coefficients(P, mesh.nodemat, mat, mem);
    fk::initial_terms(P, st.C, mem, re);

    // 10. The wells on their nodes; the step system from the assembled
    //     matrices and the wells' sink; nodal velocity, boundary-edge
    //     geometry, the boundary entries on the step system (prescribed
    //     values, implicit R edges, partition).
    const fk::WellNodes wn = fk::well_nodes(wells, mesh.ie, 4, P.por, sz.Ns);
    const fk::WellNodes* wp = wells.file.empty() ? nullptr : &wn;
    fk::StepSystem sys = fk::step_system(P, mem, std::move(am), re, sz.Ns, dc, wp);
    nodal_velocity(mesh, fl);
    fk::edge_geometry(P.Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);
    boundary_system(P, mesh, fl.vnode, mem, bd, sys, st.C);

    // 11. Constant source right-hand side with the wells' injection; the
    //     source table is not needed after it. The budget's book of the full
    //     system, with the edges at its boundary nodes and the groups; then
    //     the reduction and the state before the first step.
    for (int s = 1; s <= sz.Ns; ++s)
        fk::source_rhs(
            sz.Ne, 4, mesh.ie, [&](int e, int k) { return fl.src(e, s, k); }, sys.mass,
            work.tmp.view().col(1), st.rhs0.view().col(s));
    fl.src.release();
    fk::well_injection(wn, st.rhs0);
    fk::BudgetBook book(P, mem, sys, bd.BCe, 2, bd.BCtype, st.rhs0, wp);
    book.edges(budget_edges(bd, mesh, fl.vnode), groups.member[0], groups.member[1], groups.count());
    sys.release_weights(); // the time steps do not need them
    fk::reduce_transport(sys, work.tmp.view().col(1)); // bdir, the system matrices become their free-free blocks
    fk::keep_step(P, st, mem, re);

    // 12. The preconditioner of each reduced system matrix, when ipar(2)
    //     asks for one: once, since dt and the matrices stay fixed for the
    //     whole run.
    fk::setup_preconditioners(fr, sys, sol);

    // 13. Initial state (with the observation points); the first output time;
    //     the set-up time.
    double t = 0;
    int Nc = 0; // outputs written
    fk::StepAmounts since; // the budget's amounts since the last output
    write_results(fr.fdbg, post, t, Nc, st, mem, fx);
    budget.write(t, book.masses(st, mem), since);
    obs.write(t, st.C);
    double tout = P.dto;
    fr.time_line("Initialization time=");

    // 14. Time loop: the boundary/source iteration of every step, its budget,
    //     the output when the step lies within half a step of the next output
    //     time, and the step's end state kept for the next.
    fk::Progress progress("transport2d", P.Nt);
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        sol.at = {n, t};
        const fk::Iteration itr = fk::iterate_step(fr.fdbg, P, sys, st, mem, re, work, sol,
                                                   [&]
                                                   {
                                                       boundary_rhs(bd, mesh, fl.vnode, mem, st);
                                                       book.boundary(st, bd.term);
                                                   });
        if (itr.it > P.maxit)
            fk::stop_unsettled(fr.fout, itr, bd.BCtype, bd.implicit);
        since += book.step(P, st, mem);
        progress.step(n, t, itr.it, fr.counts.products);
        if (0.5 * P.dt >= std::fabs(t - tout))
        {
            write_results(fr.fdbg, post, t, Nc, st, mem, fx);
            budget.write(t, book.masses(st, mem), since);
            obs.write(t, st.C);
            fr.checkpoint();
            tout = t + P.dto; // counted from the time written
        }
        fk::keep_step(P, st, mem, re);
    }

    // 15. Total time.
    fr.time_line("Total time=");
}

} // namespace transport2d
