#include "darcy2d.h"

#include "femkit/msh.h"

namespace darcy
{

void write_results_darcy(Out& fdbg, Out& post, int Ne, int Nn, CVec h, CVec T, CIMat ie, CMat xy, CArr3 D)
{
    static int step = 0;
    fdbg.text(" --- OUT ---");
    ++step;
    msh_data(post, true, "\"h\"\t\t// < \"string-tag\" > ...", 0.0, step, 1, Nn, "// node-number value ...",
             [&](int n, double* v) { v[0] = h(n); });
    msh_data(post, true, "\"T\"\t\t// < \"string-tag\" > ...", 0.0, step, 1, Nn, "// node-number value ...",
             [&](int n, double* v) { v[0] = T(n); });
    // q = -D grad h at the element centre
    msh_data(post, false, "\"q\"\t\t// < \"string-tag\" > ...", 0.0, step, 3, Ne,
             "// elm-number number-of-nodes-per-element value ... qx, qy, qz",
             [&](int e, double* v)
             {
                 double Nx[4], Ny[4];
                 quad_gradients(e, ie, xy, 0, 0, Nx, Ny);
                 double qx = 0, qy = 0;
                 for (int k = 1; k <= 4; ++k)
                 {
                     const double Fx = -(D(e, 1, 1) * Nx[k - 1] + D(e, 1, 2) * Ny[k - 1]);
                     const double Fy = -(D(e, 2, 1) * Nx[k - 1] + D(e, 2, 2) * Ny[k - 1]);
                     qx += Fx * h(ie(e, k));
                     qy += Fy * h(ie(e, k));
                 }
                 v[0] = qx;
                 v[1] = qy;
                 v[2] = 0;
             });
}

} // namespace darcy
