#include "darcy2d.h"

#include "femkit/msh.h"

namespace darcy2d
{

void centre_flux(int e, const Model& md, fk::CVec h, double q[2])
{
    double Nx[4], Ny[4];
    fk::quad_gradients(e, md.ie, md.xy, 0, 0, Nx, Ny);
    double qx = 0, qy = 0;
    for (int k = 1; k <= 4; ++k)
    {
        const double Fx = -(md.D(e, 1, 1) * Nx[k - 1] + md.D(e, 1, 2) * Ny[k - 1]);
        const double Fy = -(md.D(e, 2, 1) * Nx[k - 1] + md.D(e, 2, 2) * Ny[k - 1]);
        qx += Fx * h(md.ie(e, k));
        qy += Fy * h(md.ie(e, k));
    }
    q[0] = qx;
    q[1] = qy;
}

void write_results(fk::Out& fdbg, fk::Out& post, int& Nc, const Model& md, fk::CVec h, fk::CVec T)
{
    const int Ne = md.ie.view().extent(1), Nn = h.extent(1);
    fdbg.text(" --- OUT ---");
    const int step = ++Nc;
    fk::msh_data(post, true, h_block.name, 0.0, step, 1, Nn, h_block.closing, [&](int n, double* v) { v[0] = h(n); });
    fk::msh_data(post, true, T_block.name, 0.0, step, 1, Nn, T_block.closing, [&](int n, double* v) { v[0] = T(n); });
    fk::msh_data(post, false, q_block.name, 0.0, step, 3, Ne, q_block.closing,
                 [&](int e, double* v)
                 {
                     centre_flux(e, md, h, v);
                     v[2] = 0;
                 });
}

} // namespace darcy2d
