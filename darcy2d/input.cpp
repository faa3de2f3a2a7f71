#include "darcy2d.h"

#include "femkit/msh.h"
#include "femkit/transport.h"

namespace darcy
{

void read_input_darcy(Out& fout, Out& post, Reader& finp, int Ne, int Nn, int Nb, int Nm, int Ng, int ldw, Input& in,
                      IVec ipar, Vec fpar)
{
    // 1. Rest of finp.txt.
    finp.record(in.Sx);
    finp.record(ipar(2), ipar(3), ipar(6));
    finp.record(fpar(1), fpar(2), fpar(11));
    finp.close();
    ipar(1) = 0;
    ipar(5) = 0;
    ipar(4) = ldw;

    // 2. (The global matrices are allocated empty.)
    // 3. Data files; the leading labels are read and not used.
    int label, label2;
    {
        Reader f("elements.txt");
        for (int e = 1; e <= Ne; ++e)
            f.record(label, in.ie(e, 1), in.ie(e, 2), in.ie(e, 3), in.ie(e, 4), in.ie(e, 5));
    }
    {
        Reader f("D.txt");
        for (int e = 1; e <= Ne; ++e)
            f.record(label, in.D(e, 1, 1), in.D(e, 2, 1), in.D(e, 1, 2), in.D(e, 2, 2));
    }
    {
        Reader f("nodes.txt");
        for (int n = 1; n <= Nn; ++n)
            f.record(label, in.xy(n, 1), in.xy(n, 2), in.h(n));
    }
    {
        Reader f("BCs.txt");
        for (int i = 1; i <= Nb; ++i)
            f.record(in.BCi(i), in.BCe(i, 3), in.BCtype(i), in.BCval(i, 1), in.BCval(i, 2));
    }
    {
        Reader f("source.txt");
        for (int e = 1; e <= Ne; ++e)
            f.record(label, label2, in.src(e, 1, 1), in.src(e, 1, 2), in.src(e, 1, 3), in.src(e, 1, 4));
    }

    // 4. Gauss rule.
    gauss_rule(in.xg, in.wg);

    // 5. Echo of the controls.
    fout.line("Sx = ", in.Sx);
    std::string s = " ipar = ";
    for (int k = 1; k <= 16; ++k)
        s += ' ', put(s, ipar(k));
    fout.text(s);
    s = " fpar = ";
    for (int k = 1; k <= 16; ++k)
        s += ' ', put(s, fpar(k));
    fout.text(s);
    fout.line("i, xg(i), wg(i)");
    for (int i = 1; i <= Ng && i <= 2; ++i)
        fout.line(i, in.xg(i), in.wg(i));

    // 6. Mesh and tensor field.
    msh_header(post);
    msh_nodes(post, Nn, in.xy);
    msh_elements(post, Ne, in.ie);
    msh_dispersion(post, Ne, in.D);

    // 7-8. Checks, every fault listed before the stop.
    int ierror = 0;
    if (in.Sx <= 0)
    {
        fout.line("*** ABORT: Sx .le. 0");
        ++ierror;
    }
    check_gauss(fout, ierror, Ng);
    check_solver_controls(fout, ierror, ipar, fpar);
    check_elements(fout, ierror, Ne, Nn, Nm, in.ie);
    check_tensors(fout, ierror, Ne, in.D);
    check_boundary(fout, ierror, Nb, Ne, 4, in.BCi, in.BCe, 3, in.BCtype, "ND");
    stop_on_errors(fout, ierror);
}

} // namespace darcy
