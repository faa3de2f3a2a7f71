// The main program of darcy2d: one steady solve for the hydraulic head,
// results in post.msh.
#include "darcy2d.h"

#include "femkit/assembly.h"
#include "femkit/checks.h"
#include "femkit/nodemat.h"
#include "femkit/settings.h"

#include <memory>

namespace darcy2d
{

void run(fk::Frame& fr)
{
    fk::Out& fout = fr.fout;

    // 1. Result file; trace marker and banner.
    fk::Out& post = fr.result("post.msh");
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity.
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes_flow(fout, finp);
    sz.ldw = fk::derived_size(fout, "ldw = 8*Nn", 8, sz.Nn);
    sz.NnNd = fk::derived_size(fout, "NnNd = 9*Nn", 9, sz.Nn);
    fout.line("ldw = ", sz.ldw);
    const int Ne = sz.Ne, Nn = sz.Nn;

    // 3. The deck's solver settings; all arrays of the run (the matrices
    //    once their pattern is known).
    const fk::Settings settings = fk::read_settings();
    Mesh mesh;
    Fields fl;
    allocate(sz, mesh, fl);
    fk::RVec h("h", {Nn}); // the head: starting values, then the solution
    Boundary bd(sz.Nb);
    mesh.nodemat.resize("nodemat", {Nn, fk::derived_size(fout, "Nd+1", sz.Nd + 1LL, 1)});
    fk::QuadWork w(2); // the only Gauss rule accepted
    fk::RMat emassd("emassd", {4, 4}), econd("econd", {4, 4});
    fk::RVec rhs0("rhs0", {Nn}), rhs("rhs", {Nn}), b("b", {Nn}), f("f", {Nn});
    fk::Solver sol(sz.ldw, fr.counts, settings.preconditioner);
    int Nc = 0; // outputs written

    // 4. Input: run parameters, data files, echo, mesh and tensor field in
    //    post.msh, every check.
    double Sx = 0; // factor of every integral
    read_run_params(finp, Sx, sol);
    read_data(sz, mesh, fl, bd, h);
    echo_run_params(fout, Sx, settings, sz.Ng, sol, mesh.xg, mesh.wg);
    write_mesh(post, mesh, fl);
    check_input(fout, sz, Sx, settings.tensors, sol, mesh, fl, bd);

    // 5. Node-to-material table.
    fk::build_node_mats(fout, Ne, Nn, sz.Nd, 4, mesh.ie, mesh.nodemat);

    // 6. Solver templates.
    sol.keep_templates();

    // 7. The one pattern of the run's matrices; element loop: geometry,
    //    matrices, assembly of the mass and conductivity matrices on it.
    auto pattern = std::make_shared<fk::Pattern>();
    const int efull = fk::csr_pattern(Ne, Nn, 4, mesh.ie, mesh.nodemat, sz.NnNd, *pattern);
    FlowSystem sys(Nn, pattern);
    for (int e = 1; e <= Ne; ++e)
    {
        fk::stop_on_geometry(fout, e, fk::quad_geometry(e, mesh.ie, mesh.xy, mesh.xg, w));
        element_matrices(e, Sx, mesh, fl, w, emassd, econd);
        if (e == efull)
            fk::stop_full(fout);
        fk::assemble_element(e, 4, mesh.ie, mesh.nodemat, {{sys.mass, emassd}, {sys.system, econd}});
    }

    // 8. Prescribed heads, partition, reduced system matrix.
    reduce_system(mesh, bd, h, sys);

    // 9. The preconditioner of the reduced system, when ipar(2) asks for one.
    fk::setup_preconditioner(fr, sys.system, sys.part, sol);

    // 10. Source right-hand side; the element sources are no longer needed.
    fk::source_rhs(Ne, 4, mesh.ie, fk::CMat(fl.src), sys.mass, f, rhs0);
    fl.src.release();

    // 11. Boundary-edge geometry.
    fk::edge_geometry(Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);

    // 12. End of the set-up.
    fr.time_line("Initialization time=");

    // 13. Boundary right-hand side.
    boundary_rhs(bd, mesh.wg, rhs0, rhs);

    // 14. Solve for h.
    fk::solve_flow(fr.fdbg, rhs, sys.bdir, sys.system, sys.part, b, h, sol);

    // 15. Results.
    write_results(fr.fdbg, post, Nc, mesh, fl, h, rhs);

    // 16. Total time.
    fr.time_line("Total time=");
}

} // namespace darcy2d
