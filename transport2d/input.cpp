// Input stage of transport2d: the run parameters, the seven data files,
// their echo and diagnostics, the mesh in post.msh and the validation table.
#include "t2d.h"

#include "femkit/msh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace t2d
{

namespace
{

// The element count of an array of the given extents, refused when it does not
// fit 32-bit positions.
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

void Model::allocate(const Sizes& sz)
{
    const std::int64_t Ne = sz.Ne, Nn = sz.Nn, Nb = sz.Nb, Nm = sz.Nm, Np = sz.Np, Nd = sz.Nd, Ns = sz.Ns;
    // every size first, so that a refused one allocates nothing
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

    ie.resize("ie", {sz.Ne, 5});
    xy.resize("xy", {sz.Nn, 2});
    V.resize("V", {sz.Ne, 2});
    D.resize("D", {sz.Ne, 2, 2});
    par.resize("par", {fk::Dim(0, sz.Np), 2, sz.Nm});
    pdecay.resize("pdecay", {fk::Dim(0, sz.Np), sz.Nm});
    src.resize("src", {sz.Ne, sz.Ns, 4});
    // the two points of the only rule accepted (Ng is checked after the echo)
    xg.resize("xg", {2});
    wg.resize("wg", {2});

    BCi.resize("BCi", {sz.Nb});
    BCe.resize("BCe", {sz.Nb, 3});
    BCtype.resize("BCtype", {sz.Nb});
    BCval.resize("BCval", {sz.Nb, sz.Ns, 2});
    bnorm.resize("bnorm", {sz.Nb, 2});
    hlen.resize("hlen", {sz.Nb});
    shpB.resize("shpB", {2, sz.Nb, 2});

    nodemat.resize("nodemat", {sz.Nn, sz.Nd + 1});
    vnode.resize("vnode", {sz.Nn, 2});

    gqcx.resize("gqcx", sz.Nn, sz.NnNd);
    gqdx.resize("gqdx", sz.Nn, sz.NnNd);
    gqcy.resize("gqcy", sz.Nn, sz.NnNd);
    gqdy.resize("gqdy", sz.Nn, sz.NnNd);

    ctot.resize("ctot", {sz.Nn, sz.Ns});
    qxy.resize("qxy", {sz.Nn, 2});
    fsrc.resize("fsrc", {sz.Nn});
}

// Largest advection CFL |V| dt / h, dispersion CFL |D| dt / h^2 and Peclet
// number 0.5 |V| h / |D| over the elements, h the longer diagonal; then
// aopt = coth(Pe) - 1/Pe. An element with a node number outside 1..Nn is
// left to the validation, which reports it.
void stability(const Sizes& sz, const fk::RunParams& P, Model& M)
{
    for (int e = 1; e <= sz.Ne; ++e)
    {
        bool valid = true;
        for (int k = 1; k <= 4; ++k)
            valid = valid && M.ie(e, k) >= 1 && M.ie(e, k) <= sz.Nn;
        if (!valid)
            continue;
        const int a1 = M.ie(e, 1), a2 = M.ie(e, 2), a3 = M.ie(e, 3), a4 = M.ie(e, 4);
        auto sq = [](double x) { return x * x; };
        const double d13 = sq(M.xy(a3, 1) - M.xy(a1, 1)) + sq(M.xy(a3, 2) - M.xy(a1, 2));
        const double d24 = sq(M.xy(a4, 1) - M.xy(a2, 1)) + sq(M.xy(a4, 2) - M.xy(a2, 2));
        const double h = std::sqrt(std::max(d13, d24));
        const double Vabs = std::sqrt(M.V(e, 1) * M.V(e, 1) + M.V(e, 2) * M.V(e, 2));
        const double Dabs = std::sqrt(M.D(e, 1, 1) * M.D(e, 1, 1) + M.D(e, 1, 2) * M.D(e, 1, 2) +
                                      M.D(e, 2, 1) * M.D(e, 2, 1) + M.D(e, 2, 2) * M.D(e, 2, 2));
        const double cfla = Vabs * P.dt / h;
        const double cfld = Dabs * P.dt / (h * h);
        const double Pe = 0.5 * Vabs * h / Dabs;
        if (cfla > M.cfla)
            M.cfla = cfla;
        if (cfld > M.cfld)
            M.cfld = cfld;
        if (Pe > M.Pe)
            M.Pe = Pe;
    }
    M.aopt = fk::supg_parameter(M.Pe);
}

namespace
{

// Row e of V.txt, D.txt, ... : the leading number is read and not used.
void read_elements(const Sizes& sz, Model& M)
{
    int num;
    fk::Reader f("elements.txt");
    for (int e = 1; e <= sz.Ne; ++e)
        f.record(num, M.ie(e, 1), M.ie(e, 2), M.ie(e, 3), M.ie(e, 4), M.ie(e, 5));
}

void read_velocity(const Sizes& sz, double por, Model& M)
{
    int num;
    fk::Reader f("V.txt");
    for (int e = 1; e <= sz.Ne; ++e)
        f.record(num, M.V(e, 1), M.V(e, 2));
    for (int e = 1; e <= sz.Ne; ++e)
    {
        M.V(e, 1) /= por; // pore velocity
        M.V(e, 2) /= por;
    }
}

void read_dispersion(const Sizes& sz, Model& M)
{
    int num;
    fk::Reader f("D.txt");
    for (int e = 1; e <= sz.Ne; ++e)
        f.record(num, M.D(e, 1, 1), M.D(e, 2, 1), M.D(e, 1, 2), M.D(e, 2, 2));
}

void read_nodes(const Sizes& sz, Model& M, fk::Mat C)
{
    int num;
    fk::Reader f("nodes.txt");
    for (int n = 1; n <= sz.Nn; ++n)
        switch (sz.Ns)
        {
        case 1:
            f.record(num, M.xy(n, 1), M.xy(n, 2), C(n, 1));
            break;
        case 2:
            f.record(num, M.xy(n, 1), M.xy(n, 2), C(n, 1), C(n, 2));
            break;
        default:
            f.record(num, M.xy(n, 1), M.xy(n, 2), C(n, 1), C(n, 2), C(n, 3));
            break;
        }
}

// BCi, the element, the type, then BCval(i,s,1..2) for s = 1..Ns.
void read_boundary(const Sizes& sz, Model& M)
{
    fk::Reader f("BCs.txt");
    fk::Arr3 v = M.BCval;
    for (int i = 1; i <= sz.Nb; ++i)
        switch (sz.Ns)
        {
        case 1:
            f.record(M.BCi(i), M.BCe(i, 3), M.BCtype(i), v(i, 1, 1), v(i, 1, 2));
            break;
        case 2:
            f.record(M.BCi(i), M.BCe(i, 3), M.BCtype(i), v(i, 1, 1), v(i, 1, 2), v(i, 2, 1), v(i, 2, 2));
            break;
        default:
            f.record(M.BCi(i), M.BCe(i, 3), M.BCtype(i), v(i, 1, 1), v(i, 1, 2), v(i, 2, 1), v(i, 2, 2), v(i, 3, 1),
                     v(i, 3, 2));
            break;
        }
}

// Ne x Ns records: element and species number (not used), four corner values.
void read_source(const Sizes& sz, Model& M)
{
    int ne, ns;
    fk::Reader f("source.txt");
    for (int e = 1; e <= sz.Ne; ++e)
        for (int s = 1; s <= sz.Ns; ++s)
            f.record(ne, ns, M.src(e, s, 1), M.src(e, s, 2), M.src(e, s, 3), M.src(e, s, 4));
}

// The element block of the pore velocity, (Vx, Vy, 0) per element.
void msh_velocity(fk::Out& post, int Ne, fk::CMat V)
{
    fk::msh_data(post, false, "\"velocity vector\"\t// < \"string-tag\" > ...", 0.0, 0, 3, Ne,
                 "// elm-number number-of-nodes-per-element value ... Vx, Vy, Vz",
                 [&](int e, double* v)
                 {
                     v[0] = V(e, 1);
                     v[1] = V(e, 2);
                     v[2] = 0;
                 });
}

// The checks of the mesh, the dispersion, the materials and the boundary
// entries, after those of the run parameters.
void check_input(fk::Out& fout, int& ierror, const Sizes& sz, const Model& M)
{
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, M.ie);
    fk::check_tensors(fout, ierror, sz.Ne, M.D);
    if (sz.Np != 0)
        fk::check_materials(fout, ierror, sz.Nm, sz.Np, M.par);
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 4, M.BCi, M.BCe, 3, M.BCtype, "DNR");
}

} // namespace

void read_input_2d(fk::Out& fout, fk::Out& post, fk::Reader& finp, const Sizes& sz, fk::RunParams& P, Model& M,
                   fk::Transport& T)
{
    // 1. Run parameters, Nt, 1 - theta and the fixed solver controls. (The
    //    global matrices were allocated empty.)
    fk::read_run_params(finp, sz.ldw, P, T.ipar, T.fpar);

    // 3. The data files, each opened, read whole and closed in turn.
    read_elements(sz, M);
    read_velocity(sz, P.por, M);
    read_dispersion(sz, M);
    if (sz.Np != 0)
        fk::read_materials(sz.Nm, sz.Np, M.par);
    read_nodes(sz, M, T.C);
    read_boundary(sz, M);
    read_source(sz, M);

    // 4.-5. Gauss rule and the echo of the run parameters.
    fk::gauss_rule(M.xg, M.wg);
    fk::echo_run_params(fout, P, sz.Ng, T.ipar, T.fpar, M.xg, M.wg);

    // 6.-8. Stability diagnostics and the SUPG parameter.
    stability(sz, P, M);
    fk::write_stability(fout, M.cfla, M.cfld, M.Pe, M.aopt);

    // 9. Mesh and element data.
    fk::msh_header(post);
    fk::msh_nodes(post, sz.Nn, M.xy);
    fk::msh_elements(post, sz.Ne, M.ie);
    msh_velocity(post, sz.Ne, M.V);
    fk::msh_dispersion(post, sz.Ne, M.D);
    post.flush();

    // 10.-11. Every check, then the stop if any failed.
    int ierror = 0;
    fk::check_run_params(fout, ierror, P, sz.Ns, sz.Ng, T.ipar, T.fpar);
    check_input(fout, ierror, sz, M);
    fk::stop_on_errors(fout, ierror);

    // The time discretisation and the reaction constants of the model state.
    T.take(P);
}

} // namespace t2d
