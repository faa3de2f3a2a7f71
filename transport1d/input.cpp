// Input stage of transport1d: sizes, run parameters, data files, echo, mesh
// diagnostics, fx.txt and the input checks.
#include "t1d.h"

#include "femkit/quad.h"

#include <cmath>
#include <cstdint>

namespace t1d
{

Sizes read_sizes_1d(fk::Out& fout, fk::Reader& finp)
{
    Sizes N;
    fk::read_sizes(fout, finp, N.Ne, N.Nn, N.Nb, N.Nm, N.Np, N.Nd, N.Ng, N.Ns);
    N.ldw = fk::derived_size(fout, "ldw", 8, N.Nn);
    N.NnNd = fk::derived_size(fout, "NnNd", 3, N.Nn);
    // the extents of nodemat (Nd+1 columns) and of the memory terms (0:Np)
    fk::derived_size(fout, "Nd + 1", std::int64_t{N.Nd} + 1, 1);
    fk::derived_size(fout, "Np + 1", std::int64_t{N.Np} + 1, 1);
    return N;
}

void Model::allocate(const Sizes& N)
{
    ie.resize("ie", {N.Ne, 3});
    x.resize("x", {N.Nn});
    V.resize("V", {N.Ne});
    D.resize("D", {N.Ne});
    par.resize("par", {fk::Dim(0, N.Np), 2, N.Nm});
    pdecay.resize("pdecay", {fk::Dim(0, N.Np), N.Nm});
    src.resize("src", {N.Ne, N.Ns, 2});
    xg.resize("xg", {2}); // the two points of the only rule the checks accept
    wg.resize("wg", {2});
    BCi.resize("BCi", {N.Nb});
    BCe.resize("BCe", {N.Nb, 2});
    BCtype.resize("BCtype", {N.Nb});
    BCval.resize("BCval", {N.Nb, N.Ns});
    bnorm.resize("bnorm", {N.Nb});
    shpB.resize("shpB", {N.Nb});
    nodemat.resize("nodemat", {N.Nn, N.Nd + 1});
    vnode.resize("vnode", {N.Nn});
    gqc.resize("gqc", N.Nn, N.NnNd);
    gqd.resize("gqd", N.Nn, N.NnNd);
    gqtot.resize("gqtot", N.Nn, N.NnNd);
    qwork.resize("output work", {N.Nn, N.Ns});
    ceff.resize("ceff", {N.Nn, N.Ns});
}

// Reads one record of the leading items and then Ns reals into v(1..Ns).
template <class... T> static void record_ns(fk::Reader& r, int Ns, double v[3], T&... lead)
{
    switch (Ns)
    {
    case 1:
        r.record(lead..., v[0]);
        break;
    case 2:
        r.record(lead..., v[0], v[1]);
        break;
    default:
        r.record(lead..., v[0], v[1], v[2]);
        break;
    }
}

// Data files in their reading order; materials.txt only with the memory model.
static void read_data_files(const Sizes& N, double por, fk::Transport& T, Model& M)
{
    int idx = 0;
    {
        fk::Reader f("elements.txt");
        for (int k = 1; k <= N.Ne; ++k)
            f.record(idx, M.ie(k, 1), M.ie(k, 2), M.ie(k, 3));
    }
    {
        fk::Reader f("V.txt");
        for (int k = 1; k <= N.Ne; ++k)
            f.record(idx, M.V(k));
        for (int k = 1; k <= N.Ne; ++k)
            M.V(k) = M.V(k) / por; // pore velocity
    }
    {
        fk::Reader f("D.txt");
        for (int k = 1; k <= N.Ne; ++k)
            f.record(idx, M.D(k));
    }
    if (N.Np != 0)
        fk::read_materials(N.Nm, N.Np, M.par);
    {
        fk::Reader f("nodes.txt");
        double c[3];
        for (int k = 1; k <= N.Nn; ++k)
        {
            record_ns(f, N.Ns, c, idx, M.x(k));
            for (int s = 1; s <= N.Ns; ++s)
                T.C(k, s) = c[s - 1];
        }
    }
    {
        fk::Reader f("BCs.txt");
        double g[3];
        for (int k = 1; k <= N.Nb; ++k)
        {
            record_ns(f, N.Ns, g, M.BCi(k), M.BCe(k, 2), M.BCtype(k));
            for (int s = 1; s <= N.Ns; ++s)
                M.BCval(k, s) = g[s - 1];
        }
    }
    {
        fk::Reader f("source.txt");
        int es = 0;
        for (int e = 1; e <= N.Ne; ++e)
            for (int s = 1; s <= N.Ns; ++s)
                f.record(idx, es, M.src(e, s, 1), M.src(e, s, 2));
    }
}

void mesh_diagnostics(fk::Out& fout, const Sizes& N, double dt, Model& M)
{
    double cfla = -1.0e12, cfld = -1.0e12, Pe = -1.0e12;
    for (int e = 1; e <= N.Ne; ++e)
    {
        const int i1 = M.ie(e, 1), i2 = M.ie(e, 2);
        if (i1 < 1 || i1 > N.Nn || i2 < 1 || i2 > N.Nn)
            continue; // reported by the checks
        const double h = std::fabs(M.x(i2) - M.x(i1));
        const double Vabs = std::fabs(M.V(e)), Dabs = std::fabs(M.D(e));
        // IEEE quotients: D = 0 gives an infinite Peclet number, h = 0 infinite
        // Courant numbers; a quotient that is not a number changes no maximum
        const double a = Vabs * dt / h, d = Dabs * dt / (h * h), p = 0.5 * Vabs * h / Dabs;
        if (a > cfla)
            cfla = a;
        if (d > cfld)
            cfld = d;
        if (p > Pe)
            Pe = p;
    }
    M.aopt = fk::supg_parameter(Pe);
    fk::write_stability(fout, cfla, cfld, Pe, M.aopt);
}

// The node coordinates that go with the rows of every result table.
static void write_fx(const Sizes& N, const Model& M)
{
    fk::Out fx("fx.txt");
    fx.line("i, x(i)");
    for (int i = 1; i <= N.Nn; ++i)
        fx.line(i, M.x(i));
    fx.flush();
}

void check_input_1d(fk::Out& fout, const Sizes& N, const fk::RunParams& P, const fk::Transport& T, const Model& M,
                    int& ierror)
{
    fk::check_run_params(fout, ierror, P, N.Ns, N.Ng, T.ipar, T.fpar);
    for (int e = 1; e <= N.Ne; ++e)
    {
        const int i1 = M.ie(e, 1), i2 = M.ie(e, 2), m = M.ie(e, 3);
        if (i1 < 1 || i1 > N.Nn || i2 < 1 || i2 > N.Nn || m < 1 || m > N.Nm)
        {
            fout.line("*** ABORT: illegal ie(e,*), e, ie(e,*) = ", e, i1, i2, m);
            ++ierror;
        }
    }
    for (int e = 1; e <= N.Ne; ++e)
        if (M.D(e) < 0)
        {
            fout.line("*** ABORT: D(e,i,j)<0 for e = ", e);
            ++ierror;
        }
    fk::check_materials(fout, ierror, N.Nm, N.Np, M.par);
    // entry by entry: element, end 1 or 2, type
    fk::check_boundary(fout, ierror, N.Nb, N.Ne, 2, M.BCi, M.BCe, 2, M.BCtype, "DNR");
}

void read_input_1d(fk::Out& fout, fk::Reader& finp, const Sizes& N, fk::RunParams& P, fk::Transport& T, Model& M,
                   int& ierror)
{
    // Run parameters; finp.txt is closed after them. The six global matrices
    // were allocated empty (every row start 1, no entries).
    fk::read_run_params(finp, N.ldw, P, T.ipar, T.fpar);
    read_data_files(N, P.por, T, M);
    fk::gauss_rule(M.xg, M.wg);
    fk::echo_run_params(fout, P, N.Ng, T.ipar, T.fpar, M.xg, M.wg);
    mesh_diagnostics(fout, N, P.dt, M);
    write_fx(N, M); // before the checks, so that it is complete when they stop the run
    check_input_1d(fout, N, P, T, M, ierror);
    fk::stop_on_errors(fout, ierror);

    T.take(P);
}

} // namespace t1d
