/*
 * Turns the solved head into the data blocks of post.msh: h and T per node, and per element the
 * flux that centre_flux derives from h.
 */
#include "darcy2d.h"

#include "femkit/msh.h"

namespace darcy2d
{

void centre_flux(int e, const Mesh& mesh, const Fields& fl, fk::CVec h, double q[2])
{
    // Evaluates q = -D grad h at the local point (0, 0). With D = 2 on the diagonal, 0 elsewhere,
    // and h rising by 3 per unit of x, q is (-6, 0).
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
    q[0] = qx;
    q[1] = qy;
}

void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Mesh& mesh, const Fields& fl, fk::CVec h, fk::CVec T)
{
    const int Ne = mesh.ie.view().extent(1), Nn = h.extent(1);
    fdbg.text(" --- OUT ---");
    // Counted up before use, so the first output is step 1, as in run_parallel.
    const int step = ++Nc;
    fk::msh_data(post, true, h_block.name, 0.0, step, 1, Nn, h_block.closing, [&](int n, double* v) { v[0] = h(n); });
    fk::msh_data(post, true, T_block.name, 0.0, step, 1, Nn, T_block.closing, [&](int n, double* v) { v[0] = T(n); });
    fk::msh_data(post, false, q_block.name, 0.0, step, 3, Ne, q_block.closing,
                 [&](int e, double* v)
                 {
                     centre_flux(e, mesh, fl, h, v);
                     // centre_flux sets two components only; the block is written with three.
                     v[2] = 0;
                 });
}

} // namespace darcy2d
