// The main program of transport2d: every step of a run, in order.
#include "transport2d.h"

#include "femkit/assembly.h"
#include "femkit/nodemat.h"
#include "femkit/budget.h"
#include "femkit/progress.h"
#include "femkit/rboundary.h"
#include "femkit/settings.h"

#include <cmath>

namespace transport2d
{

void run(fk::Frame& fr)
{
    // 1. Frame: fout.txt and fdbg.txt are open; post.msh and the mass budget
    //    budget.csv, the trace marker, the banner.
    fk::Out& post = fr.result("post.msh");
    fk::Budget bud(fr.result("budget.csv"));
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity.
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes(fr.fout, finp);
    sz.ldw = fk::derived_size(fr.fout, "ldw = 8 Nn", 8, sz.Nn);
    fr.fout.line("ldw = ", sz.ldw);
    sz.NnNd = fk::derived_size(fr.fout, "NnNd = 9 Nn", 9, sz.Nn);

    // 3. Every array of the run, once all their extents are known to fit.
    check_extents(sz);
    Mesh mesh;
    Fields fl;
    Fluxes fx;
    allocate(sz, mesh, fl, fx);
    fk::Materials mat(sz.Nm, sz.Np);
    Boundary bd(sz);
    fk::State st(sz.Nn, sz.Ns);
    fk::Memory mem(sz.Nn, sz.Ns, sz.Np);
    fk::System sys(sz.Nn, sz.Ns, sz.NnNd);
    fk::Solver sol(sz.ldw, fr.counts);
    fk::Reaction re; // allocated after the input, when Kappa > 0

    // 4. Input: the deck's solver settings, run parameters, data files, echo,
    //    stability diagnostics, mesh and element data in post.msh, every check.
    const fk::Settings settings = fk::read_settings();
    fk::RunParams P;
    fk::read_run_params(finp, settings, P, sol);
    read_data(sz, P.por, mesh, fl, mat, bd, st.C);
    fk::echo_run_params(fr.fout, P, sz.Ng, sol, mesh.xg, mesh.wg);
    const fk::Stability stab = stability(fr.fout, sz, P.dt, mesh, fl);
    write_mesh(post, mesh, fl);
    check_input(fr.fout, sz, P, sol, mesh, fl, mat, bd);

    // 5. Reaction arrays.
    if (P.Kappa > 0)
        re.allocate(sz.Nn, sz.Np, sz.NnNd);

    // 6. Node-to-material table; every node must belong to an element.
    fk::build_node_mats(fr.fout, sz.Ne, sz.Nn, sz.Nd, 4, mesh.ie, mesh.nodemat);
    fk::check_used_nodes(fr.fout, sz.Nn, mesh.nodemat);

    // 7. Solver control templates.
    sol.keep_templates();

    // 8. Element loop: geometry, SUPG weights, element matrices and flux
    //    operators, assembly into the common pattern of the seven matrices.
    const int efull = fk::csr_pattern(sz.Ne, sz.Nn, 4, mesh.ie, mesh.nodemat, sys.gmass, sz.NnNd);
    for (fk::Csr* A : {&sys.gadv, &sys.gdisp, &fx.gqcx, &fx.gqdx, &fx.gqcy, &fx.gqdy})
        fk::csr_copy_pattern(sys.gmass, *A);
    fk::QuadWork w(sz.Ng);
    Element el(sz.Ng);
    for (int e = 1; e <= sz.Ne; ++e)
    {
        fk::quad_geometry(fr.fout, e, mesh.ie, mesh.xy, mesh.xg, w); // stops on a Jacobian <= 0
        supg_weights(e, mesh, fl.V, stab.aopt, w, el);
        element_matrices(e, P.Sx, mesh, fl, w, el);
        element_fluxes(e, mesh, fl, el);
        if (e == efull)
            fk::stop_full(fr.fout); // this element's entries do not fit the capacity
        fk::assemble_element(e, 4, mesh.ie, mesh.nodemat,
                             {{sys.gmass, el.emass},
                              {sys.gadv, el.eadv},
                              {sys.gdisp, el.edisp},
                              {fx.gqcx, el.eqcx, true},
                              {fx.gqdx, el.eqdx, true},
                              {fx.gqcy, el.eqcy, true},
                              {fx.gqdy, el.eqdy, true}});
    }

    // 9. Decay factors of the memory terms.
    if (sz.Np != 0)
        fk::decay_factors(P.dt, mat);

    // 10. Nodal velocity; boundary-edge geometry; partition and reduction;
    //     the state before the first step.
    nodal_velocity(mesh, fl);
    fk::edge_geometry(P.Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);
    set_up_system(P, mesh, fl.vnode, mat, bd, sys, mem, re, st);
    fk::budget_system(P.dt, sys, bd.BCe, 2, bd.BCtype, sz.Ns, bud); // the full system, before the reduction
    fk::reduce_transport(sys);                                        // bdir, asys = the free-free block
    fk::keep_step(P, st, mem, re);

    // 11. The preconditioner of the reduced system, when ipar(2) asks for
    //     one: once, since dt and the matrix stay fixed for the whole run.
    fk::setup_preconditioner(fr, settings.preconditioner, sys.gmass, sys.part, sol);

    // 12. Constant source right-hand side; the source table is not needed after it.
    fk::RVec f("fsrc", {sz.Nn});
    for (int s = 1; s <= sz.Ns; ++s)
        fk::source_rhs(
            sz.Ne, 4, mesh.ie, [&](int e, int k) { return fl.src(e, s, k); }, sys.gsrc, f, st.rhs0.view().col(s));
    fl.src.release();
    sys.gsrc.release();

    // 13. Initial state; the first output time; the set-up time.
    double t = 0;
    int Nc = 0; // outputs written
    write_results(fr.fdbg, post, t, Nc, st, mem, fx);
    fk::budget_output(t, st, mem, bud);
    double tout = P.dto;
    fr.time_line("Initialization time=");

    // 14. Time loop: the boundary/source iteration of every step, its budget,
    //     the output when the step lies within half a step of the next output
    //     time, and the step's end state kept for the next.
    fk::Progress progress("transport2d", P.Nt);
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        const fk::Iteration itr = fk::iterate_step(fr.fdbg, P, sys, st, mem, re, sol,
                                                   [&]
                                                   {
                                                       boundary_rhs(bd, mesh, fl.vnode, mem, st);
                                                       fk::budget_boundary(st, bud);
                                                   });
        if (itr.it > P.maxit)
            fk::stop_unsettled(fr.fout, itr, bd.BCtype, bd.implicit);
        fk::budget_step(P, st, mem, bud);
        progress.step(n, t, itr.it, fr.counts.products);
        if (0.5 * P.dt >= std::fabs(t - tout))
        {
            write_results(fr.fdbg, post, t, Nc, st, mem, fx);
            fk::budget_output(t, st, mem, bud);
            fr.checkpoint();
            tout = t + P.dto; // counted from the time written
        }
        fk::keep_step(P, st, mem, re);
    }

    // 15. Total time.
    fr.time_line("Total time=");
}

} // namespace transport2d
