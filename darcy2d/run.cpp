// The main program of darcy2d: one steady solve for the hydraulic head,
// results in post.msh.
#include "darcy2d.h"

#include "femkit/nodemat.h"
#include "femkit/solve.h"
#include "femkit/transport.h"

namespace darcy
{

void run(Frame& fr)
{
    Out& fout = fr.fout;
    Out& fdbg = fr.fdbg;

    // 1. Result file; trace marker and banner.
    Out post("post.msh");
    fr.start("2D Darcy v54.3 of 02/09/18");

    // 2. Problem sizes; solver work length and matrix capacity.
    int Ne, Nn, Nb, Nm, Nd, Ng;
    Reader finp("finp.txt");
    read_sizes(fout, finp, Ne, Nn, Nb, Nm, Nd, Ng);
    const int ldw = derived_size(fout, "ldw = 8*Nn", 8, Nn);
    const int NnNd = derived_size(fout, "NnNd = 9*Nn", 9, Nn);
    fout.line("ldw = ", ldw);

    // 3. All arrays of the run.
    Input in;
    in.ie.resize("ie", {Ne, 5});
    in.D.resize("D", {Ne, 2, 2});
    in.xy.resize("xy", {Nn, 2});
    in.h.resize("h", {Nn});
    in.BCi.resize("BCi", {Nb});
    in.BCe.resize("BCe", {Nb, 3});
    in.BCtype.resize("BCtype", {Nb});
    in.BCval.resize("BCval", {Nb, 2});
    in.src.resize("src", {Ne, 1, 4});
    in.xg.resize("xg", {2});
    in.wg.resize("wg", {2});
    IArr ipar("ipar", {16}), ipar0("ipar", {16});
    RVec fpar("fpar", {16}), fpar0("fpar", {16});
    IMatA nodemat("nodemat", {Nn, derived_size(fout, "Nd+1", Nd + 1LL, 1)});
    Csr gmassd("gmassd", Nn, NnNd), gcond("gcond", Nn, NnNd);
    QuadWork w(2); // the only Gauss rule accepted
    RMat emassd("emassd", {4, 4}), econd("econd", {4, 4});
    IArr iperm("iperm", {2 * Nn});
    RVec bdir("bdir", {Nn}), rhs0("rhs0", {Nn}), rhs("rhs", {Nn}), b("b", {Nn}), f("f", {Nn}), wk("wk", {ldw});
    RVec hlen("hlen", {Nb});
    RArr3 shpB("shpB", {2, Nb, 2});
    int nfree = 0;

    // 4. Input, checks, mesh and tensor field in post.msh.
    read_input_darcy(fout, post, finp, Ne, Nn, Nb, Nm, Ng, ldw, in, ipar, fpar);

    // 5. Node-to-material table.
    build_node_mats(fout, Ne, Nn, Nd, 4, in.ie, nodemat);

    // 6. Solver templates.
    ipar0 = ipar;
    fpar0 = fpar;

    // 7. Element loop: geometry, matrices, assembly into the common pattern.
    const int eover = csr_pattern(Ne, Nn, 4, in.ie, nodemat, gmassd, NnNd);
    csr_copy_pattern(gmassd, gcond);
    for (int e = 1; e <= Ne; ++e)
    {
        quad_geometry(fout, e, in.ie, in.xy, in.xg, w);
        elem_matrices_darcy(e, in.Sx, in.D, in.wg, w, emassd, econd);
        if (e == eover)
            csr_full(fout);
        elem_assemble_darcy(e, in.ie, emassd, econd, gmassd, gcond);
    }

    // 8. Prescribed heads, partition, reduced system.
    reduce_darcy(Nn, Nb, in, gcond, iperm, nfree, bdir);

    // 9. Source right-hand side; the element sources are no longer needed.
    source_rhs(Ne, Nn, 1, 4, in.ie, in.src, gmassd, Mat(rhs0.data(), {1, 1}, {Nn, 1}), f);
    in.src.release();

    // 10. Boundary-edge geometry.
    edge_geometry(Nb, w.Ng, in.Sx, in.BCe, in.BCi, in.ie, in.xy, in.xg, hlen, shpB);

    // 11. End of the set-up.
    fr.time_line("Initialization time=");

    // 12. Boundary right-hand side.
    bc_rhs_darcy(Nn, Nb, w.Ng, in.BCe, in.BCval, in.BCtype, rhs0, in.wg, hlen, shpB, rhs);

    // 13. Solve for h.
    solve_flow(fdbg, Nn, ipar, fpar, ipar0, fpar0, in.h, rhs, b, gcond, wk, nfree, iperm, bdir);

    // 14. Results.
    write_results_darcy(fdbg, post, Ne, Nn, in.h, rhs, in.ie, in.xy, in.D);

    // 15. Total time.
    fr.time_line("Total time=");
}

} // namespace darcy
