// The main program of transport1d: transient advection-dispersion of 1 to 3 species along a
// column of 2-node line elements, with the memory (exchange) model, the
// reaction C1 + C2 -> C3 and prescribed-value, prescribed-flux and outflow
// ends. Reads finp.txt and the data files of the working directory; writes
// fout.txt, fdbg.txt, fx.txt and the result tables fc.txt, ft.txt, fqc.txt,
// fqd.txt, fj.txt and fcount.txt.
#include "t1d.h"

#include "femkit/nodemat.h"
#include "femkit/transport.h"

#include <cmath>
#include <cstdint>

namespace t1d
{

void run(fk::Frame& fr)
{
    // 1-2. The run log and trace file are open; the result tables too.
    t1d::Tables tab;

    // 3-4. Trace marker and banner.
    fr.start(t1d::banner);

    // 5. Problem sizes; ldw = 8 Nn, NnNd = 3 Nn.
    fk::Reader finp("finp.txt");
    const t1d::Sizes N = t1d::read_sizes_1d(fr.fout, finp);
    fr.fout.line("ldw = ", N.ldw);

    // 6. Every array of the run, once.
    t1d::Model M;
    M.allocate(N);
    t1d::Elem el(2); // the two Gauss points of the only rule the input accepts
    fk::Transport T;
    T.allocate(N.Nn, N.Ns, N.Np, N.NnNd, N.ldw);
    fk::RunParams P;

    // 7. Input stage: run parameters, data files, echo, fx.txt, checks.
    int ierror = 0;
    t1d::read_input_1d(fr.fout, finp, N, P, T, M, ierror);
    if (P.Kappa > 0)
        T.allocate_reaction(N.NnNd);

    // 8. Node-to-material table; a node that no element uses is refused.
    fk::build_node_mats(fr.fout, N.Ne, N.Nn, N.Nd, 2, M.ie, M.nodemat);
    fk::check_used_nodes(fr.fout, N.Nn, M.nodemat);

    // 9. Solver templates.
    T.ipar0 = T.ipar;
    T.fpar0 = T.fpar;

    // 10. Element loop: geometry, matrices, flux operators, assembly into the
    // common pattern (efull: the element at which it would overflow NnNd).
    const int efull = t1d::assemble_pattern_1d(N, T, M);
    for (int e = 1; e <= N.Ne; ++e)
    {
        t1d::elem_geometry_1d(fr.fout, e, N.Ng, M.V, M.ie, M.x, M.xg, M.aopt, el);
        t1d::elem_matrices_1d(e, N.Ng, P.Sx, M.V, M.D, M.wg, el);
        t1d::elem_flux_1d(e, M.V, M.D, M.ie, M.x, el);
        if (e == efull)
            fk::csr_full(fr.fout);
        t1d::elem_assemble_1d(e, el, T, M);
    }

    // 11. Decay of the memory terms over one step.
    if (N.Np != 0)
        fk::decay_factors(N.Nm, N.Np, P.dt, M.par, M.pdecay);

    // 12. System reduction and the state before the first step.
    t1d::reduce_system_1d(N, T, M);

    // 13. Constant source right-hand side; the sources are no longer needed.
    t1d::source_rhs_1d(N, T, M);
    M.src.release();
    T.gsrc.release();

    // 14. Geometry of the boundary ends.
    t1d::bc_end_geometry(N.Nb, M.BCi, M.shpB);

    // 15. Initial output.
    int n = 0, Nc = 0;
    double time = 0, tout = P.dto, Cerrmax = 0;
    t1d::write_results_1d(fr.fdbg, tab, n, time, T, M, Nc);

    // 16. Initialization time.
    fr.time_line("Initialization time=");

    // Time loop.
    for (n = 1; n <= P.Nt; ++n)
    {
        // 1. Advance the time.
        time = time + P.dt;

        // 2. Boundary/source iteration until the largest change is at most Ctol.
        std::int64_t it = 1;
        for (; it <= P.maxit; ++it)
        {
            T.Citer = T.C;
            t1d::bc_rhs_1d(P.Sx, T, M);
            if (P.Kappa > 0)
                fk::reaction_term(T);
            fk::solve_step(fr.fdbg, T);
            Cerrmax = fk::iteration_change(T);
            if (Cerrmax <= P.Ctol)
                break;
        }

        // 3. Not converged within maxit iterations (it = 1 when maxit < 1).
        if (it > P.maxit)
            fk::abort(fr.fout, "*** ABORT: BC/source converge failure. it, Cerrmax = ", it, Cerrmax);

        // 4. Output when the step lies within half a step of the planned time.
        if (std::fabs(time - tout) <= 0.5 * P.dt)
        {
            t1d::write_results_1d(fr.fdbg, tab, n, time, T, M, Nc);
            tout = time + P.dto;
        }

        // 5-6. Cold = C, rhsold = rhs, and the memory and reaction history.
        fk::end_step(T);
    }

    // End of run: the output count, the total time.
    tab.fcount.line(Nc, Nc, "\t! Nc, Nc");
    fr.time_line("Total time=");
}

} // namespace t1d
