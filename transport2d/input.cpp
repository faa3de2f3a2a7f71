// Input stage of transport2d: the data files, the stability diagnostics, the
// mesh and element data in post.msh and the validation table.
#include "transport2d.h"

#include "femkit/checks.h"
#include "femkit/gauss.h"
#include "femkit/msh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace transport2d
{

namespace
{

// The element count of an array of the given extents, refused when it does
// not fit 32-bit positions.
void fits(const char* name, std::initializer_list<std::int64_t> ext)
{
    std::int64_t n = 1;
    for (std::int64_t x : ext)
    {
        n *= x < 0 ? 0 : x;
        if (n > std::numeric_limits<int>::max())
            throw fk::SizeError{name, n};
    }
}

} // namespace

void check_extents(const fk::Sizes& sz)
{
    const std::int64_t Ne = sz.Ne, Nn = sz.Nn, Nb = sz.Nb, Nm = sz.Nm, Np = sz.Np, Nd = sz.Nd, Ns = sz.Ns;
    fits("ie", {Ne, 5});
    fits("D", {Ne, 2, 2});
    fits("src", {Ne, Ns, 4});
    fits("par", {Np + 1, 2, Nm});
    fits("BCval", {Nb, Ns, 2});
    fits("BCe", {Nb, 3});
    fits("shpB", {2, Nb, 2});
    fits("nodemat", {Nn, Nd + 1});
    fits("cmem", {Nn, Ns, Np + 1});
    fits("wk", {Nn, 8});
    fits("global matrix", {Nn, 9});
}

void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Fluxes& fx)
{
    mesh.ie.resize("ie", {sz.Ne, 5});
    mesh.xy.resize("xy", {sz.Nn, 2});
    mesh.nodemat.resize("nodemat", {sz.Nn, sz.Nd + 1});
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fl.V.resize("V", {sz.Ne, 2});
    fl.D.resize("D", {sz.Ne, 2, 2});
    fl.src.resize("src", {sz.Ne, sz.Ns, 4});
    fl.vnode.resize("vnode", {sz.Nn, 2});
    fx.ctot.resize("ctot", {sz.Nn, sz.Ns});
    fx.qxy.resize("qxy", {sz.Nn, 2});
}

void Fluxes::allocate(const std::shared_ptr<const fk::Pattern>& p)
{
    gqcx = fk::Csr("gqcx", p);
    gqdx = fk::Csr("gqdx", p);
    gqcy = fk::Csr("gqcy", p);
    gqdy = fk::Csr("gqdy", p);
}

Boundary::Boundary(const fk::Sizes& sz, bool r_implicit)
    : BCi("BCi", {sz.Nb}), BCe("BCe", {sz.Nb, 3}), BCtype("BCtype", {sz.Nb}), BCval("BCval", {sz.Nb, sz.Ns, 2}),
      bnorm("bnorm", {sz.Nb, 2}), term("BC terms", {sz.Nb, 2, sz.Ns}), eg(sz.Nb), implicit(r_implicit)
{
}

void read_data(const fk::Sizes& sz, double por, Mesh& mesh, Fields& fl, fk::Materials& mat, Boundary& bd, fk::Mat C)
{
    int num; // the leading number of a record, read and not used
    {
        fk::Reader f("elements.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(num, mesh.ie(e, 1), mesh.ie(e, 2), mesh.ie(e, 3), mesh.ie(e, 4), mesh.ie(e, 5));
    }
    {
        fk::Reader f("V.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(num, fl.V(e, 1), fl.V(e, 2));
        for (int e = 1; e <= sz.Ne; ++e)
        {
            fl.V(e, 1) /= por; // pore velocity
            fl.V(e, 2) /= por;
        }
    }
    {
        fk::Reader f("D.txt");
        for (int e = 1; e <= sz.Ne; ++e)
            f.record(num, fl.D(e, 1, 1), fl.D(e, 2, 1), fl.D(e, 1, 2), fl.D(e, 2, 2));
    }
    if (sz.Np != 0)
        fk::read_materials(mat);
    {
        fk::Reader f("nodes.txt");
        for (int n = 1; n <= sz.Nn; ++n)
            switch (sz.Ns)
            {
            case 1:
                f.record(num, mesh.xy(n, 1), mesh.xy(n, 2), C(n, 1));
                break;
            case 2:
                f.record(num, mesh.xy(n, 1), mesh.xy(n, 2), C(n, 1), C(n, 2));
                break;
            default:
                f.record(num, mesh.xy(n, 1), mesh.xy(n, 2), C(n, 1), C(n, 2), C(n, 3));
                break;
            }
    }
    {
        // BCi, the element, the type, then BCval(i,s,1..2) for s = 1..Ns
        fk::Reader f("BCs.txt");
        fk::Arr3 v = bd.BCval;
        for (int i = 1; i <= sz.Nb; ++i)
            switch (sz.Ns)
            {
            case 1:
                f.record(bd.BCi(i), bd.BCe(i, 3), bd.BCtype(i), v(i, 1, 1), v(i, 1, 2));
                break;
            case 2:
                f.record(bd.BCi(i), bd.BCe(i, 3), bd.BCtype(i), v(i, 1, 1), v(i, 1, 2), v(i, 2, 1), v(i, 2, 2));
                break;
            default:
                f.record(bd.BCi(i), bd.BCe(i, 3), bd.BCtype(i), v(i, 1, 1), v(i, 1, 2), v(i, 2, 1), v(i, 2, 2),
                         v(i, 3, 1), v(i, 3, 2));
                break;
            }
    }
    {
        // Ne x Ns records: element and species number (not used), four corner values
        fk::Reader f("source.txt");
        int ns;
        for (int e = 1; e <= sz.Ne; ++e)
            for (int s = 1; s <= sz.Ns; ++s)
                f.record(num, ns, fl.src(e, s, 1), fl.src(e, s, 2), fl.src(e, s, 3), fl.src(e, s, 4));
    }
    fk::gauss_rule(mesh.xg, mesh.wg);
}

// The stability maxima over the elements, h the longer diagonal. An element
// with a node number outside 1..Nn is left to the validation, which reports it.
fk::Stability stability(fk::Out& fout, const fk::Sizes& sz, double dt, const Mesh& mesh, const Fields& fl)
{
    fk::Stability sp;
    const fk::CIMat ie = mesh.ie;
    const fk::CMat xy = mesh.xy, V = fl.V;
    const fk::CArr3 D = fl.D;
    for (int e = 1; e <= sz.Ne; ++e)
    {
        bool valid = true;
        for (int k = 1; k <= 4; ++k)
            valid = valid && ie(e, k) >= 1 && ie(e, k) <= sz.Nn;
        if (!valid)
            continue;
        const int a1 = ie(e, 1), a2 = ie(e, 2), a3 = ie(e, 3), a4 = ie(e, 4);
        auto sq = [](double x) { return x * x; };
        const double d13 = sq(xy(a3, 1) - xy(a1, 1)) + sq(xy(a3, 2) - xy(a1, 2));
        const double d24 = sq(xy(a4, 1) - xy(a2, 1)) + sq(xy(a4, 2) - xy(a2, 2));
        const double Vabs = std::sqrt(V(e, 1) * V(e, 1) + V(e, 2) * V(e, 2));
        const double Dabs = std::sqrt(D(e, 1, 1) * D(e, 1, 1) + D(e, 1, 2) * D(e, 1, 2) + D(e, 2, 1) * D(e, 2, 1) +
                                      D(e, 2, 2) * D(e, 2, 2));
        sp.element(std::sqrt(std::max(d13, d24)), Vabs, Dabs, dt);
    }
    sp.finish(fout);
    return sp;
}

void write_mesh(fk::Out& post, const Mesh& mesh, const Fields& fl)
{
    const int Ne = mesh.ie.view().extent(1), Nn = mesh.xy.view().extent(1);
    fk::msh_header(post);
    fk::msh_nodes(post, Nn, mesh.xy);
    fk::msh_elements(post, Ne, mesh.ie);
    // the pore velocity, (Vx, Vy, 0) per element
    fk::msh_data(post, false, "\"velocity vector\"\t// < \"string-tag\" > ...", 0.0, 0, 3, Ne,
                 "// elm-number number-of-nodes-per-element value ... Vx, Vy, Vz",
                 [&](int e, double* v)
                 {
                     v[0] = fl.V(e, 1);
                     v[1] = fl.V(e, 2);
                     v[2] = 0;
                 });
    fk::msh_dispersion(post, Ne, fl.D);
}

void check_input(fk::Out& fout, const fk::Sizes& sz, const fk::RunParams& P, fk::TensorCheck tensors,
                 const fk::Solver& sol, const Mesh& mesh, const Fields& fl, const fk::Materials& mat, const Boundary& bd,
                 const fk::Decay& dc, const fk::Wells& wells, fk::Groups& groups)
{
    int ierror = 0;
    fk::check_run_params(fout, ierror, P, sz, sol);
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, 4, mesh.ie);
    fk::check_tensor_field(fout, ierror, sz.Ne, fk::CArr3(fl.D), tensors);
    fk::check_materials(fout, ierror, mat);
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 4, bd.BCi, bd.BCe, 3, bd.BCtype, "DNR");
    fk::check_decay(fout, ierror, dc);
    fk::check_wells(fout, ierror, sz.Ne, wells);
    fk::check_groups(fout, ierror, {{"BCs.txt", sz.Nb}, {"wells.txt", wells.Nw}}, groups);
    fk::stop_on_errors(fout, ierror);
}

} // namespace transport2d
