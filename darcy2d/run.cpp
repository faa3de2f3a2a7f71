// The main program of darcy2d: one steady solve for the hydraulic head (with
// drains, repeated until they settle), results in post.msh, the water budget
// in water_budget.csv.
#include "darcy2d.h"

#include "femkit/assembly.h"
#include "femkit/checks.h"
#include "femkit/nodemat.h"
#include "femkit/observe.h"
#include "femkit/settings.h"

#include <memory>

namespace darcy2d
{

void run(fk::Frame& fr)
{
    fk::Out& fout = fr.fout;

    // 1. Result file and solve summary; trace marker and banner.
    fk::Out& post = fr.result("post.msh");
    fk::SolveSummary summary(fr.result("solves.csv"));
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity.
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes_flow(fout, finp);
    sz.ldw = fk::derived_size(fout, "ldw = 8*Nn", 8, sz.Nn);
    sz.NnNd = fk::derived_size(fout, "NnNd = 9*Nn", 9, sz.Nn);
    fout.line("ldw = ", sz.ldw);
    const int Ne = sz.Ne, Nn = sz.Nn;

    // 3. The deck's solver settings and observation points; all arrays of
    //    the run (the matrices once their pattern is known).
    const fk::Settings settings = fk::read_settings();
    fk::Observations obs(2);
    Mesh mesh;
    Fields fl;
    allocate(sz, mesh, fl);
    fk::RVec h("h", {Nn}); // the head: starting values, then the solution
    Boundary bd(sz.Nb);
    Exchange rivers("rivers.txt", false), drains("drains.txt", true);
    fk::Wells wells; // wells.txt
    fk::Groups groups;
    mesh.nodemat.resize("nodemat", {Nn, fk::derived_size(fout, "Nd+1", sz.Nd + 1LL, 1)});
    fk::QuadWork w(2); // the only Gauss rule accepted
    fk::RMat emassd("emassd", {4, 4}), econd("econd", {4, 4});
    fk::RVec rhs0("rhs0", {Nn}), rhs("rhs", {Nn}), b("b", {Nn}), f("f", {Nn});
    fk::Solver sol(sz.ldw, fr.counts, settings.preconditioner, &summary);
    int Nc = 0; // outputs written

    // 4. Input: run parameters, data files (the river and drain edges, the
    //    wells and the model groups when the deck has them), echo, mesh and
    //    tensor field in post.msh, every check; the observation points in the
    //    mesh.
    double Sx = 0; // factor of every integral
    read_run_params(finp, Sx, sol);
    read_data(sz, mesh, fl, bd, h);
    read_exchange(rivers);
    read_exchange(drains);
    fk::read_wells(wells, 2, 0);
    groups = fk::read_groups();
    echo_run_params(fout, Sx, settings, sz.Ng, sol, mesh.xg, mesh.wg);
    write_mesh(post, mesh, fl);
    check_input(fout, sz, Sx, settings.tensors, sol, mesh, fl, bd, rivers, drains, wells, groups);
    obs.locate(fout, mesh.ie, mesh.xy);
    obs.open(fr, "h");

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

    // 8. Prescribed heads and partition; the rows of the prescribed nodes for
    //    the water budget; the river and drain edges into the system matrix
    //    (kept without the drains, whose terms may switch); the reduced
    //    system.
    boundary_entries(mesh, bd, h, sys);
    const WaterRows wr = water_rows(sys);
    exchange_edges(Sx, mesh, rivers);
    exchange_edges(Sx, mesh, drains);
    add_exchange(rivers, mesh.xg, mesh.wg, sys.system);
    const fk::Csr base = drains.size() != 0 ? sys.system : fk::Csr();
    add_exchange(drains, mesh.xg, mesh.wg, sys.system);
    reduce_system(sys);

    // 9. The preconditioner of the reduced system, when ipar(2) asks for one.
    fk::setup_preconditioner(fr, sys.system, sys.part, sol);

    // 10. Source right-hand side; the element sources are no longer needed.
    fk::source_rhs(Ne, 4, mesh.ie, fk::CMat(fl.src), sys.mass, f, rhs0);
    fl.src.release();

    // 11. Boundary-edge geometry.
    fk::edge_geometry(Sx, mesh.xg, bd.BCe, bd.BCi, mesh.ie, mesh.xy, bd.eg);

    // 12. End of the set-up.
    fr.time_line("Initialization time=");

    // 13. Right-hand side (sources, wells, N edges, rivers and drains) and
    //     the solve for h; with drains, again until no drain switches on or
    //     off.
    solve_head(fr, mesh, bd, rivers, drains, wells, base, rhs0, sys, rhs, b, h, sol);

    // 14. Results; the water budget; the head at the observation points.
    write_results(fr.fdbg, post, Nc, mesh, fl, h, rhs);
    write_water_budget(fr.result("water_budget.csv"),
                       water_book(wr, mesh, bd, rivers, drains, wells, groups, rhs0, h), groups);
    obs.write(0.0, h);

    // 15. Total time.
    fr.time_line("Total time=");
}

} // namespace darcy2d
