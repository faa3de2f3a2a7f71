// The main program of darcy2d: one steady solve for the hydraulic head,
// results in post.msh.
#include "darcy2d.h"

#include "femkit/assembly.h"
#include "femkit/nodemat.h"

namespace darcy2d
{

void run(fk::Frame& fr)
{
    fk::Out& fout = fr.fout;

    // 1. Result file; trace marker and banner.
    fk::Out post("post.msh");
    fr.start(banner);

    // 2. Problem sizes; solver work length and matrix capacity.
    fk::Reader finp("finp.txt");
    fk::Sizes sz = fk::read_sizes_flow(fout, finp);
    sz.ldw = fk::derived_size(fout, "ldw = 8*Nn", 8, sz.Nn);
    sz.NnNd = fk::derived_size(fout, "NnNd = 9*Nn", 9, sz.Nn);
    fout.line("ldw = ", sz.ldw);
    const int Ne = sz.Ne, Nn = sz.Nn, Nb = sz.Nb;

    // 3. All arrays of the run.
    Model md;
    md.ie.resize("ie", {Ne, 5});
    md.D.resize("D", {Ne, 2, 2});
    md.xy.resize("xy", {Nn, 2});
    fk::RVec h("h", {Nn}); // the head: starting values, then the solution
    Boundary bd;
    bd.BCi.resize("BCi", {Nb});
    bd.BCe.resize("BCe", {Nb, 3});
    bd.BCtype.resize("BCtype", {Nb});
    bd.BCval.resize("BCval", {Nb, 2});
    md.src.resize("src", {Ne, 4});
    md.xg.resize("xg", {2});
    md.wg.resize("wg", {2});
    fk::IMatA nodemat("nodemat", {Nn, fk::derived_size(fout, "Nd+1", sz.Nd + 1LL, 1)});
    fk::Csr gmassd("gmassd", Nn, sz.NnNd), gcond("gcond", Nn, sz.NnNd);
    fk::QuadWork w(2); // the only Gauss rule accepted
    fk::RMat emassd("emassd", {4, 4}), econd("econd", {4, 4});
    fk::Partition part(Nn);
    fk::RVec bdir("bdir", {Nn}), rhs0("rhs0", {Nn}), rhs("rhs", {Nn}), b("b", {Nn}), f("f", {Nn});
    fk::Solver sol(sz.ldw, fr.counts);
    fk::EdgeGeometry eg(Nb);
    int Nc = 0; // outputs written

    // 4. Input, checks, mesh and tensor field in post.msh.
    read_input(fout, post, finp, sz, md, bd, h, sol);

    // 5. Node-to-material table.
    fk::build_node_mats(fout, Ne, Nn, sz.Nd, 4, md.ie, nodemat);

    // 6. Solver templates.
    sol.keep_templates();

    // 7. Element loop: geometry, matrices, assembly into the common pattern.
    const int efull = fk::csr_pattern(Ne, Nn, 4, md.ie, nodemat, gmassd, sz.NnNd);
    fk::csr_copy_pattern(gmassd, gcond);
    for (int e = 1; e <= Ne; ++e)
    {
        fk::quad_geometry(fout, e, md.ie, md.xy, md.xg, w);
        element_matrices(e, md, w, emassd, econd);
        if (e == efull)
            fk::stop_full(fout);
        fk::assemble_element(e, 4, md.ie, nodemat, {{gmassd, emassd}, {gcond, econd}});
    }

    // 8. Prescribed heads, partition, reduced system: from here on the
    //    storage of gcond holds the reduced system matrix.
    reduce_system(md, bd, h, gcond, part, bdir);
    const fk::Csr& asys = gcond;

    // 9. Source right-hand side; the element sources are no longer needed.
    fk::source_rhs(Ne, 4, md.ie, fk::CMat(md.src), gmassd, f, rhs0);
    md.src.release();

    // 10. Boundary-edge geometry.
    fk::edge_geometry(md.Sx, md.xg, bd.BCe, bd.BCi, md.ie, md.xy, eg);

    // 11. End of the set-up.
    fr.time_line("Initialization time=");

    // 12. Boundary right-hand side.
    boundary_rhs(bd, eg, md.wg, rhs0, rhs);

    // 13. Solve for h.
    fk::solve_flow(fr.fdbg, rhs, bdir, asys, part, b, h, sol);

    // 14. Results.
    write_results(fr.fdbg, post, Nc, md, h, rhs);

    // 15. Total time.
    fr.time_line("Total time=");
}

} // namespace darcy2d
