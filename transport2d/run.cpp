// The main program of transport2d: every step of a run, in order.
#include "t2d.h"

#include "femkit/nodemat.h"

#include <cmath>

namespace t2d
{

void run(fk::Frame& fr)
{
    // 1. Frame: fout.txt and fdbg.txt are open; post.msh, the trace marker, the banner.
    fk::Out post("post.msh");
    fr.start(banner);

    // 2. Problem sizes.
    Sizes sz;
    fk::Reader finp("finp.txt");
    fk::read_sizes(fr.fout, finp, sz.Ne, sz.Nn, sz.Nb, sz.Nm, sz.Np, sz.Nd, sz.Ng, sz.Ns);

    // 3. Solver work length and matrix capacity.
    sz.ldw = fk::derived_size(fr.fout, "ldw = 8 Nn", 8, sz.Nn);
    fr.fout.line("ldw = ", sz.ldw);
    sz.NnNd = fk::derived_size(fr.fout, "NnNd = 9 Nn", 9, sz.Nn);

    // 4. Every array of the run.
    Model M;
    M.allocate(sz);
    fk::Transport T;
    T.allocate(sz.Nn, sz.Ns, sz.Np, sz.NnNd, sz.ldw);

    // 5. Input, echo, diagnostics, mesh and element data, validation.
    fk::RunParams P;
    read_input_2d(fr.fout, post, finp, sz, P, M, T);

    // 6. Reaction arrays.
    if (P.Kappa > 0)
        T.allocate_reaction(sz.NnNd);

    // 7. Node-to-material table; every node must belong to an element.
    fk::build_node_mats(fr.fout, sz.Ne, sz.Nn, sz.Nd, 4, M.ie, M.nodemat);
    fk::check_used_nodes(fr.fout, sz.Nn, M.nodemat);

    // 8. Solver control templates.
    T.ipar0 = T.ipar;
    T.fpar0 = T.fpar;

    // 9. Element loop: geometry, element matrices, assembly.
    assemble_system(fr.fout, sz, P, M, T);

    // 10. Decay factors of the memory terms.
    if (sz.Np != 0)
        fk::decay_factors(sz.Nm, sz.Np, P.dt, M.par, M.pdecay);

    // 11. Partition and reduction.
    reduce_system(sz, M, T);

    // 12. Constant source right-hand side; the source table is not needed after it.
    fk::source_rhs(sz.Ne, sz.Nn, sz.Ns, 4, M.ie, M.src, T.gsrc, T.rhs0, M.fsrc);
    M.src.release();
    T.gsrc.release();

    // 13. Boundary-edge geometry.
    fk::edge_geometry(sz.Nb, sz.Ng, P.Sx, M.BCe, M.BCi, M.ie, M.xy, M.xg, M.hlen, M.shpB);

    // 14. Initial state.
    double t = 0;
    int nout = 0;
    write_results_2d(fr.fdbg, post, t, nout, T, M);

    // 15.-16. First output time; set-up time.
    double tout = P.dto;
    fr.time_line("Initialization time=");

    // 17.-18. Time loop with the boundary/source iteration of every step.
    for (int n = 1; n <= P.Nt; ++n)
    {
        t = t + P.dt;
        int it = 1;
        double Cerrmax = 0;
        for (; it <= P.maxit; ++it)
        {
            T.Citer = T.C;
            boundary_rhs(sz, M, T);
            if (P.Kappa > 0)
                fk::reaction_term(T);
            fk::solve_step(fr.fdbg, T);
            Cerrmax = fk::iteration_change(T);
            if (Cerrmax <= P.Ctol)
                break;
        }
        if (it > P.maxit)
            fk::abort(fr.fout, "*** ABORT: BC/source converge failure. it, Cerrmax = ", it, Cerrmax);
        if (0.5 * P.dt >= std::fabs(t - tout))
        {
            write_results_2d(fr.fdbg, post, t, nout, T, M);
            tout = t + P.dto; // counted from the time written
        }
        fk::end_step(T); // Cold = C, rhsold = rhs, memory and reaction history
    }

    // 19. Total time.
    fr.time_line("Total time=");
}

} // namespace t2d
