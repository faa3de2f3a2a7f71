// The main program of transport1d: transient advection-dispersion of 1 to 3
// species along a column of 2-node line elements, with the memory (exchange)
// model, the reaction C1 + C2 -> C3 and prescribed-value, prescribed-flux and
// outflow ends. Reads finp.txt and the data files of the working directory;
// writes fout.txt, fdbg.txt, fx.txt, the result tables fc.txt, ft.txt,
// fqc.txt, fqd.txt, fj.txt and fcount.txt, the mass budget budget.csv and the
// solve summary solves.csv.
#include "transport1d.h"

#include "femkit/assembly.h"
#include "femkit/nodemat.h"
#include "femkit/observe.h"
#include "femkit/budget.h"
#include "femkit/progress.h"
#include "femkit/rboundary.h"
#include "femkit/settings.h"

#include <cmath>
#include <memory>
#include <utility>

namespace transport1d
{

void run(fk::Frame& fr)
{
    // 1. The run log and trace file are open; the result tables, the mass
    //    budget (with the columns of the deck's optional files and the model
    //    groups of groups.txt, when the deck has them) and the solve summary
    //    too; trace marker and banner.
    Tables tab(fr);
    fk::Groups groups = fk::read_groups(); // the budget's columns name its groups
    fk::BudgetFile budget(fr.result("budget.csv"), fk::BudgetColumns::of_deck(groups.names));
    fk::SolveSummary summary(fr.result("solves.csv"));
    fr.start(banner);

    // 2. Problem sizes; ldw = 8 Nn, NnNd = 3 Nn; the extents of nodemat
    //    (Nd+1 columns) and of the memory terms (0:Np).
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes(fr.fout, finp);
    sz.ldw = fk::derived_size(fr.fout, "ldw", 8, sz.Nn);
    sz.NnNd = fk::derived_size(fr.fout, "NnNd", 3, sz.Nn);
    fk::derived_size(fr.fout, "Nd + 1", sz.Nd + 1LL, 1);
    fk::derived_size(fr.fout, "Np + 1", sz.Np + 1LL, 1);
    fr.fout.line("ldw = ", sz.ldw);

    // 3. The deck's solver settings and observation points; every array of
    //    the run, once (the matrices once their pattern is known).
    const fk::Settings settings = fk::read_settings();
    fk::Observations obs(1);
    fk::Materials mat(sz.Nm, sz.Np);
    Mesh mesh;
    Fields fl;
    Boundary bd(settings.r_implicit);
    Fluxes fx;
    allocate(sz, mesh, fl, bd, fx);
    Element el(2); // the two Gauss points of the only rule the input accepts
    fk::State st(sz.Nn, sz.Ns);
    fk::Memory mem(sz.Nn, sz.Ns, sz.Np);
    fk::StepWork work(sz.Nn, sz.Ns, sz.Np);
    fk::Solver sol(sz.ldw, fr.counts, settings.preconditioner, &summary);
    fk::Reaction re; // allocated after the input, when Kappa > 0
    fk::Decay dc(sz.Nm, sz.Ns); // decay and sorption, with decay.txt
    fk::Wells wells;            // wells.txt

    // 4. Input: run parameters, data files (decay and sorption, wells when
    //    the deck has them), echo, mesh diagnostics, fx.txt (before the
    //    checks, so that it is complete when they stop the run), every check;
    //    the observation points in the mesh.
    fk::RunParams P;
    fk::read_run_params(finp, P, sol);
    read_data(sz, P.por, mesh, fl, mat, bd, st.C);
    fk::read_decay(dc);
    fk::read_wells(wells, 1, sz.Ns);
    fk::echo_run_params(fr.fout, P, settings, sz.Ng, sol, mesh.xg, mesh.wg);
    fk::echo_decay(fr.fout, dc);
    const double aopt = stability(fr.fout, sz, P.dt, mesh, fl);
    write_fx(mesh);
    check_input(fr.fout, sz, P, settings.tensors, sol, mesh, fl, mat, bd, dc, wells, groups);
    obs.locate(fr.fout, mesh.ie, mesh.x);
    obs.open(fr, "C", sz.Ns);
    if (P.Kappa > 0)
        re.allocate(sz.Nn, sz.Np);

    // 5. Node-to-material table; a node that no element uses is refused.
    fk::build_node_mats(fr.fout, sz.Ne, sz.Nn, sz.Nd, 2, mesh.ie, mesh.nodemat);
    fk::check_used_nodes(fr.fout, sz.Nn, mesh.nodemat);

    // 6. Solver templates.
    sol.keep_templates();

    // 7. The one pattern of the run's matrices; element loop: geometry,
    //    matrices, flux operators, assembly of the five matrices on that
    //    pattern (with decay.txt the retarded storage and the decay of every
    //    group of species too).
    auto pattern = std::make_shared<fk::Pattern>();
    const int efull = fk::csr_pattern(sz.Ne, sz.Nn, 2, mesh.ie, mesh.nodemat, sz.NnNd, *pattern);
    fk::Assembled am(pattern, dc);
    fx.allocate(pattern);
    for (int e = 1; e <= sz.Ne; ++e)
    {
        element_geometry(fr.fout, e, mesh, fl.V, aopt, el);
        element_matrices(e, P.Sx, mesh, fl, el);
        element_fluxes(e, mesh, fl, el);
        if (e == efull)
            fk::stop_full(fr.fout);
        fk::assemble_element(e, 2, mesh.ie, mesh.nodemat,
                             {{am.gmass, el.emass},
                              {am.gadv, el.eadv},
                              {am.gdisp, el.edisp},
                              {fx.gqc, el.eqc, true},
                              {fx.gqd, el.eqd, true}});
        if (dc.on)
            fk::assemble_decay(e, 2, mesh.ie, el.emass, dc, am); // R emass, lambda R emass
    }

    // 8. Decay of the memory terms over one step and their nodal
    //    coefficients; the memory and reaction terms of the initial state.
    if (sz.Np != 0)
        fk::decay_factors(P.dt, mat);
    fk::memory_coefficients(P, mesh.nodemat, mat, mem);
    fk::initial_terms(P, st.C, mem, re);

    // 9. The wells on their nodes; the step system from the assembled
    //    matrices and the wells' sink; nodal velocity: the
    //    mean of the velocities of the elements at the node; the geometry of
    //    the boundary ends; the boundary entries on the step system
    //    (prescribed values, implicit R ends, partition); the total-flux
    //    operator gqtot = gqc + gqd.
    const fk::WellNodes wn = fk::well_nodes(wells, mesh.ie, 2, P.por, sz.Ns);
    const fk::WellNodes* wp = wells.file.empty() ? nullptr : &wn;
    fk::StepSystem sys = fk::step_system(P, mem, std::move(am), re, sz.Ns, dc, wp);
    fk::nodal_mean(sz.Ne, 2, mesh.ie, mesh.nodemat, fl.V, fl.vnode);
    boundary_geometry(bd);
    boundary_system(P, mesh, fl.vnode, mem, bd, sys, st.C);
    fx.gqtot.a = fx.gqd.a;
    fk::csr_accumulate(fx.gqtot, fx.gqc);

    // 10. Constant source right-hand side with the wells' injection; the
    //     sources are no longer needed. The budget's book of the full system;
    //     then the reduction and the state before the first step.
    for (int s = 1; s <= sz.Ns; ++s)
        fk::source_rhs(
            sz.Ne, 2, mesh.ie, [&](int e, int k) { return fl.src(e, s, k); }, sys.mass, work.tmp.view().col(1),
            st.rhs0.view().col(s));
    fl.src.release();
    fk::well_injection(wn, st.rhs0);
    fk::BudgetBook book(P, mem, sys, bd.BCe, 1, bd.BCtype, st.rhs0, wp);
    book.edges(budget_edges(P.Sx, bd, mesh, fl.vnode), groups.member[0], groups.member[1], groups.count());
    sys.release_weights(); // the time steps do not need them
    fk::reduce_transport(sys, work.tmp.view().col(1)); // bdir, the system matrices become their free-free blocks
    fk::keep_step(P, st, mem, re);

    // 11. The preconditioner of each reduced system matrix, when ipar(2)
    //     asks for one: once, since dt and the matrices stay fixed for the
    //     whole run.
    fk::setup_preconditioners(fr, sys, sol);

    // 12. Initial output (with the observation points); the set-up time.
    double t = 0, tout = P.dto;
    int Nc = 0;            // outputs written
    fk::StepAmounts since; // the budget's amounts since the last output
    write_results(fr.fdbg, tab, 0, t, Nc, st, mem, fx);
    budget.write(t, book.masses(st, mem), since);
    obs.write(t, st.C);
    fr.time_line("Initialization time=");

    // 13. Time loop: the boundary/source iteration of every step, its budget,
    //     the output when the step lies within half a step of the planned
    //     time, and the step's end state kept for the next.
    fk::Progress progress("transport1d", P.Nt);
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        sol.at = {n, t};
        const fk::Iteration itr = fk::iterate_step(fr.fdbg, P, sys, st, mem, re, work, sol,
                                                   [&]
                                                   {
                                                       boundary_rhs(P.Sx, bd, mesh, fl.vnode, mem, st);
                                                       book.boundary(st, bd.term);
                                                   });
        if (itr.it > P.maxit)
            fk::stop_unsettled(fr.fout, itr, bd.BCtype, bd.implicit);
        since += book.step(P, st, mem);
        progress.step(n, t, itr.it, fr.counts.products);
        if (std::fabs(t - tout) <= 0.5 * P.dt)
        {
            write_results(fr.fdbg, tab, n, t, Nc, st, mem, fx);
            budget.write(t, book.masses(st, mem), since);
            obs.write(t, st.C);
            fr.checkpoint();
            tout = t + P.dto;
        }
        fk::keep_step(P, st, mem, re);
    }

    // 14. The output count; the total time.
    tab.fcount.line(Nc, Nc, "\t! Nc, Nc");
    fr.time_line("Total time=");
}

} // namespace transport1d
