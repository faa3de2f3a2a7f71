// The main program of transport1d: transient advection-dispersion of 1 to 3
// species along a column of 2-node line elements, with the memory (exchange)
// model, the reaction C1 + C2 -> C3 and prescribed-value, prescribed-flux and
// outflow ends. Reads finp.txt and the data files of the working directory;
// writes fout.txt, fdbg.txt, fx.txt, the result tables fc.txt, ft.txt,
// fqc.txt, fqd.txt, fj.txt and fcount.txt, and the mass budget budget.csv.
#include "transport1d.h"

#include "femkit/assembly.h"
#include "femkit/nodemat.h"
#include "femkit/budget.h"
#include "femkit/progress.h"
#include "femkit/rboundary.h"
#include "femkit/settings.h"

#include <cmath>

namespace transport1d
{

void run(fk::Frame& fr)
{
    // 1. The run log and trace file are open; the result tables and the mass
    //    budget too; trace marker and banner.
    Tables tab(fr);
    fk::Budget bud(fr.result("budget.csv"));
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

    // 3. Every array of the run, once.
    fk::Materials mat(sz.Nm, sz.Np);
    Mesh mesh;
    Fields fl;
    Boundary bd;
    Fluxes fx;
    allocate(sz, mesh, fl, bd, fx);
    Element el(2); // the two Gauss points of the only rule the input accepts
    fk::State st(sz.Nn, sz.Ns);
    fk::Memory mem(sz.Nn, sz.Ns, sz.Np);
    fk::System sys(sz.Nn, sz.Ns, sz.NnNd);
    fk::Solver sol(sz.ldw, fr.counts);
    fk::Reaction re; // allocated after the input, when Kappa > 0

    // 4. Input: the deck's solver settings, run parameters, data files, echo,
    //    mesh diagnostics, fx.txt (before the checks, so that it is complete
    //    when they stop the run), every check.
    const fk::Settings settings = fk::read_settings();
    fk::RunParams P;
    fk::read_run_params(finp, settings, P, sol);
    read_data(sz, P.por, mesh, fl, mat, bd, st.C);
    fk::echo_run_params(fr.fout, P, sz.Ng, sol, mesh.xg, mesh.wg);
    const double aopt = stability(fr.fout, sz, P.dt, mesh, fl);
    write_fx(mesh);
    check_input(fr.fout, sz, P, sol, mesh, fl, mat, bd);
    if (P.Kappa > 0)
        re.allocate(sz.Nn, sz.Np, sz.NnNd);

    // 5. Node-to-material table; a node that no element uses is refused.
    fk::build_node_mats(fr.fout, sz.Ne, sz.Nn, sz.Nd, 2, mesh.ie, mesh.nodemat);
    fk::check_used_nodes(fr.fout, sz.Nn, mesh.nodemat);

    // 6. Solver templates.
    sol.keep_templates();

    // 7. Element loop: geometry, matrices, flux operators, assembly into the
    //    common pattern of the five matrices.
    const int efull = fk::csr_pattern(sz.Ne, sz.Nn, 2, mesh.ie, mesh.nodemat, sys.gmass, sz.NnNd);
    for (fk::Csr* A : {&sys.gadv, &sys.gdisp, &fx.gqc, &fx.gqd})
        fk::csr_copy_pattern(sys.gmass, *A);
    for (int e = 1; e <= sz.Ne; ++e)
    {
        element_geometry(fr.fout, e, mesh, fl.V, aopt, el);
        element_matrices(e, P.Sx, mesh, fl, el);
        element_fluxes(e, mesh, fl, el);
        if (e == efull)
            fk::stop_full(fr.fout);
        fk::assemble_element(e, 2, mesh.ie, mesh.nodemat,
                             {{sys.gmass, el.emass},
                              {sys.gadv, el.eadv},
                              {sys.gdisp, el.edisp},
                              {fx.gqc, el.eqc, true},
                              {fx.gqd, el.eqd, true}});
    }

    // 8. Decay of the memory terms over one step.
    if (sz.Np != 0)
        fk::decay_factors(P.dt, mat);

    // 9. Nodal velocity: the mean of the velocities of the elements at the
    //    node; the geometry of the boundary ends; the system reduction; the
    //    total-flux operator gqtot = gqc + gqd on the pattern of gqd; the
    //    state before the first step.
    fk::nodal_mean(sz.Ne, 2, mesh.ie, mesh.nodemat, fl.V, fl.vnode);
    boundary_geometry(bd);
    set_up_system(P, mesh, fl.vnode, mat, bd, sys, mem, re, st);
    fk::budget_system(P.dt, sys, bd.BCe, 1, bd.BCtype, sz.Ns, bud); // the full system, before the reduction
    fk::reduce_transport(sys);                                        // bdir, asys = the free-free block
    fk::csr_copy(fx.gqd, fx.gqtot);
    fk::csr_accumulate(fx.gqtot, fx.gqc);
    fk::keep_step(P, st, mem, re);

    // 10. The preconditioner of the reduced system, when ipar(2) asks for
    //     one: once, since dt and the matrix stay fixed for the whole run.
    fk::setup_preconditioner(fr, settings.preconditioner, sys.gmass, sys.part, sol);

    // 11. Constant source right-hand side (the solver's work array serves as
    //     scratch); the sources are no longer needed.
    for (int s = 1; s <= sz.Ns; ++s)
        fk::source_rhs(
            sz.Ne, 2, mesh.ie, [&](int e, int k) { return fl.src(e, s, k); }, sys.gsrc, sol.wk.view().from(1, sz.Nn),
            st.rhs0.view().col(s));
    fl.src.release();
    sys.gsrc.release();

    // 12. Initial output; the set-up time.
    double t = 0, tout = P.dto;
    int Nc = 0; // outputs written
    write_results(fr.fdbg, tab, 0, t, Nc, st, mem, fx);
    fk::budget_output(t, st, mem, bud);
    fr.time_line("Initialization time=");

    // 13. Time loop: the boundary/source iteration of every step, its budget,
    //     the output when the step lies within half a step of the planned
    //     time, and the step's end state kept for the next.
    fk::Progress progress("transport1d", P.Nt);
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        const fk::Iteration itr = fk::iterate_step(fr.fdbg, P, sys, st, mem, re, sol,
                                                   [&]
                                                   {
                                                       boundary_rhs(P.Sx, bd, mesh, fl.vnode, mem, st);
                                                       fk::budget_boundary(st, bud);
                                                   });
        if (itr.it > P.maxit)
            fk::stop_unsettled(fr.fout, itr, bd.BCtype, bd.implicit);
        fk::budget_step(P, st, mem, bud);
        progress.step(n, t, itr.it, fr.counts.products);
        if (std::fabs(t - tout) <= 0.5 * P.dt)
        {
            write_results(fr.fdbg, tab, n, t, Nc, st, mem, fx);
            fk::budget_output(t, st, mem, bud);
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
