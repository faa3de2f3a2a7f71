#include "darcy2d.h"

#include "femkit/msh.h"

namespace darcy2d
{

void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Mesh& mesh, const Fields& fl, fk::CVec h, fk::CVec T)
{
    const int Ne = mesh.ie.view().extent(1), Nn = h.extent(1);
    fdbg.text(" --- OUT ---");
    const int step = ++Nc;
    fk::msh_data(post, true, "\"h\"\t\t// < \"string-tag\" > ...", 0.0, step, 1, Nn, "// node-number value ...",
                 [&](int n, double* v) { v[0] = h(n); });
    fk::msh_data(post, true, "\"T\"\t\t// < \"string-tag\" > ...", 0.0, step, 1, Nn, "// node-number value ...",
                 [&](int n, double* v) { v[0] = T(n); });
    // q = -D grad h at the element centre
    fk::msh_data(post, false, "\"q\"\t\t// < \"string-tag\" > ...", 0.0, step, 3, Ne,
                 "// elm-number number-of-nodes-per-element value ... qx, qy, qz",
                 [&](int e, double* v)
                 {
                     double Nx[4], Ny[4];
                     fk::quad_gradients(e, mesh.ie, mesh.xy, 0, 0, Nx, Ny);
                     double qx = 0, qy = 0;
                     for (int k = 1; k <= 4; ++k)
                     {
                         const double Fx = -(fl.D(e, 1, 1) * Nx[k - 1] + fl.D(e, 1, 2) * Ny[k - 1]);
                         const double Fy = -(fl.D(e, 2, 1) * Nx[k - 1] + fl.D(e, 2, 2) * Ny[k - 1]);
                         qx += Fx * h(mesh.ie(e, k));
                         qy += Fy * h(mesh.ie(e, k));
                     }
                     v[0] = qx;
                     v[1] = qy;
                     v[2] = 0;
                 });
}

} // namespace darcy2d
