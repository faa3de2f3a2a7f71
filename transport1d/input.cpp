// Input stage of transport1d: sizes, data files, mesh diagnostics, fx.txt and
// the input checks.
#include "transport1d.h"

#include "femkit/checks.h"
#include "femkit/gauss.h"

#include <cmath>

namespace transport1d
{

// Must run once the sizes are known and before read_data, which writes into these arrays by index.
// The flux matrices are not sized here, because their pattern needs the element table;
// Fluxes::allocate sets them up later.
void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Boundary& bd, Fluxes& fx)
{
    mesh.ie.resize("ie", {sz.Ne, 3});
    mesh.x.resize("x", {sz.Nn});
    fl.V.resize("V", {sz.Ne});
    fl.D.resize("D", {sz.Ne});
    fl.src.resize("src", {sz.Ne, sz.Ns, 2});
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    bd.BCi.resize("BCi", {sz.Nb});
    bd.BCe.resize("BCe", {sz.Nb, 2});
    bd.BCtype.resize("BCtype", {sz.Nb});
    bd.BCval.resize("BCval", {sz.Nb, sz.Ns});
    bd.bnorm.resize("bnorm", {sz.Nb});
    bd.shpB.resize("shpB", {sz.Nb});
    bd.term.resize("BC terms", {sz.Nb, 1, sz.Ns});
    mesh.nodemat.resize("nodemat", {sz.Nn, sz.Nd + 1});
    fl.vnode.resize("vnode", {sz.Nn});
    fx.qwork.resize("output work", {sz.Nn, sz.Ns});
    fx.ceff.resize("ceff", {sz.Nn, sz.Ns});
}

// All three operators share one pattern, so their value arrays line up entry by entry. run relies
// on this when it copies gqd.a into gqtot.a and then accumulates gqc.
void Fluxes::allocate(const std::shared_ptr<const fk::Pattern>& p)
{
    gqc = fk::Csr("gqc", p);
    gqd = fk::Csr("gqd", p);
    gqtot = fk::Csr("gqtot", p);
}

// Reads one record of the leading items and then Ns reals into v(1..Ns).
template <class... T> static void record_ns(fk::Reader& r, int Ns, double v[3], T&... lead)
{
    // The item count of a record is fixed at compile time, hence one call per species count. Any
    // Ns other than 1 or 2 reads three values, the size of the callers' buffers.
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

void read_data(const fk::Sizes& sz, double por, Mesh& mesh, Fields& fl, fk::Materials& mat, Boundary& bd, fk::Mat C)
{
    // Since the number is dropped, a record's position in its file decides which element or node
    // it describes.
    int idx = 0; // the leading number of a record, read and not used
    {
        fk::Reader f("elements.txt");
        for (int k = 1; k <= sz.Ne; ++k)
            f.record(idx, mesh.ie(k, 1), mesh.ie(k, 2), mesh.ie(k, 3));
    }
    {
        fk::Reader f("V.txt");
        for (int k = 1; k <= sz.Ne; ++k)
            f.record(idx, fl.V(k));
        // With por = 0.25, a read velocity of 0.5 becomes 2.
        for (int k = 1; k <= sz.Ne; ++k)
            fl.V(k) = fl.V(k) / por; // pore velocity
    }
    {
        fk::Reader f("D.txt");
        for (int k = 1; k <= sz.Ne; ++k)
            f.record(idx, fl.D(k));
    }
    if (sz.Np != 0)
        fk::read_materials(mat);
    {
        fk::Reader f("nodes.txt");
        double c[3];
        for (int k = 1; k <= sz.Nn; ++k)
        {
            record_ns(f, sz.Ns, c, idx, mesh.x(k));
            for (int s = 1; s <= sz.Ns; ++s)
                C(k, s) = c[s - 1];
        }
    }
    {
        fk::Reader f("BCs.txt");
        double g[3];
        for (int k = 1; k <= sz.Nb; ++k)
        {
            // These records have no leading number. Only column 2 of BCe, the element, is read;
            // boundary_ends later derives the node in column 1 from it and the end.
            record_ns(f, sz.Ns, g, bd.BCi(k), bd.BCe(k, 2), bd.BCtype(k));
            for (int s = 1; s <= sz.Ns; ++s)
                bd.BCval(k, s) = g[s - 1];
        }
    }
    {
        fk::Reader f("source.txt");
        int es = 0;
        // Species run fastest: with Ns = 3, record 5 fills element 2, species 2, whatever numbers
        // the record itself carries.
        for (int e = 1; e <= sz.Ne; ++e)
            for (int s = 1; s <= sz.Ns; ++s)
                f.record(idx, es, fl.src(e, s, 1), fl.src(e, s, 2));
    }
    fk::gauss_rule(mesh.xg, mesh.wg);
}

// Runs before check_input, so it cannot rely on valid node numbers. The returned value goes to
// element_geometry for every element.
double stability(fk::Out& fout, const fk::Sizes& sz, double dt, const Mesh& mesh, const Fields& fl)
{
    fk::Stability sp;
    for (int e = 1; e <= sz.Ne; ++e)
    {
        // Both ends are tested before they index mesh.x.
        const int i1 = mesh.ie(e, 1), i2 = mesh.ie(e, 2);
        if (i1 < 1 || i1 > sz.Nn || i2 < 1 || i2 > sz.Nn)
            continue; // reported by the checks
        // Absolute values make the numbers independent of flow direction and of the order of an
        // element's two nodes.
        sp.element(std::fabs(mesh.x(i2) - mesh.x(i1)), std::fabs(fl.V(e)), std::fabs(fl.D(e)), dt);
    }
    sp.finish(fout);
    return sp.aopt;
}

void write_fx(const Mesh& mesh)
{
    fk::Out fx("fx.txt");
    fx.line("i, x(i)");
    for (int i = 1; i <= mesh.x.view().extent(1); ++i)
        fx.line(i, mesh.x(i));
    fx.close();
}

// Every check gets the same ierror and the run stops only in the last call, so one run can list
// the faults of several files. The call order is the order of the messages.
void check_input(fk::Out& fout, const fk::Sizes& sz, const fk::RunParams& P, fk::TensorCheck tensors,
                 const fk::Solver& sol, const Mesh& mesh, const Fields& fl, const fk::Materials& mat, const Boundary& bd,
                 const fk::Decay& dc, const fk::Wells& wells, fk::Groups& groups)
{
    int ierror = 0;
    fk::check_run_params(fout, ierror, P, sz, sol);
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, 2, mesh.ie);
    fk::check_tensor_field(fout, ierror, sz.Ne, fk::CVec(fl.D), tensors);
    fk::check_materials(fout, ierror, mat);
    // entry by entry: element, end 1 or 2, type
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 2, bd.BCi, bd.BCe, 2, bd.BCtype, "DNR");
    fk::check_decay(fout, ierror, dc);
    fk::check_wells(fout, ierror, sz.Ne, wells);
    fk::check_groups(fout, ierror, {{"BCs.txt", sz.Nb}, {"wells.txt", wells.Nw}}, groups);
    fk::stop_on_errors(fout, ierror);
}

} // namespace transport1d
