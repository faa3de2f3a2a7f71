#include "darcy2d.h"

#include "femkit/checks.h"
#include "femkit/gauss.h"
#include "femkit/msh.h"

namespace darcy2d
{

void read_input(fk::Out& fout, fk::Out& post, fk::Reader& finp, const fk::Sizes& sz, Model& md, Boundary& bd, fk::Vec h,
                fk::Solver& sol)
{
    fk::IArr& ipar = sol.ipar;
    fk::RVec& fpar = sol.fpar;

    // 1. Rest of finp.txt.
    finp.record(md.Sx);
    finp.record(ipar(2), ipar(3), ipar(6));
    finp.record(fpar(1), fpar(2), fpar(11));
    finp.close();
    ipar(1) = 0;
    ipar(5) = 0;
    ipar(4) = sz.ldw;

    // 2. Data files; the leading labels are read and not used.
    int label, label2;
    {
        fk::Reader f("elements.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, md.ie(e, 1), md.ie(e, 2), md.ie(e, 3), md.ie(e, 4), md.ie(e, 5));
    }
    {
        fk::Reader f("D.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, md.D(e, 1, 1), md.D(e, 2, 1), md.D(e, 1, 2), md.D(e, 2, 2));
    }
    {
        fk::Reader f("nodes.txt");
        for (int n = 1; n <= sz.Nn; ++n)
            f.record(label, md.xy(n, 1), md.xy(n, 2), h(n));
    }
    {
        fk::Reader f("BCs.txt");
        for (int i = 1; i <= sz.Nb; ++i)
            f.record(bd.BCi(i), bd.BCe(i, 3), bd.BCtype(i), bd.BCval(i, 1), bd.BCval(i, 2));
    }
    {
        fk::Reader f("source.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(label, label2, md.src(e, 1), md.src(e, 2), md.src(e, 3), md.src(e, 4));
    }

    // 3. Gauss rule.
    fk::gauss_rule(md.xg, md.wg);

    // 4. Echo of the controls.
    fout.line("Sx = ", md.Sx);
    fk::write_controls(fout, ipar, fpar);
    fout.line("i, xg(i), wg(i)");
    for (int i = 1; i <= sz.Ng && i <= 2; ++i)
        fout.line(i, md.xg(i), md.wg(i));

    // 5. Mesh and tensor field.
    fk::msh_header(post);
    fk::msh_nodes(post, sz.Nn, md.xy);
    fk::msh_elements(post, sz.Ne, md.ie);
    fk::msh_dispersion(post, sz.Ne, md.D);

    // 6. Checks, every fault listed before the stop.
    int ierror = 0;
    if (!(md.Sx > 0))
        fk::fault(fout, ierror, "*** ABORT: Sx .le. 0");
    fk::check_gauss(fout, ierror, sz.Ng);
    fk::check_solver_controls(fout, ierror, ipar, fpar);
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, 4, md.ie);
    fk::check_tensors(fout, ierror, sz.Ne, md.D);
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 4, bd.BCi, bd.BCe, 3, bd.BCtype, "ND");
    fk::stop_on_errors(fout, ierror);
}

} // namespace darcy2d
