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
    // The product is formed in 64 bits and tested after each factor, so it is still within int
    // when the next one multiplies it. 500000000 elements times 5 gives 2500000000, above
    // 2147483647, and throws. The count in the error may be a partial product.
    std::int64_t n = 1;
    for (std::int64_t x : ext)
    {
        // A negative extent counts as zero and passes here.
        n *= x < 0 ? 0 : x;
        if (n > std::numeric_limits<int>::max())
            throw fk::SizeError{name, n};
    }
}

} // namespace

// Runs before the arrays are allocated. The extents repeat those of allocate and the Boundary
// constructor, so a changed array must be changed here too. Smaller arrays are covered by larger
// ones: V by D, xy by wk, bnorm by BCe.
void check_extents(const fk::Sizes& sz)
{
    // Widened first, so that Np + 1 and Nd + 1 are formed in 64 bits as well.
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

// The parallel run calls this a second time with the sizes of its local mesh. The earlier contents
// are then gone, so the Gauss rule and the element and node data have to be filled in again
// afterwards.
void allocate(const fk::Sizes& sz, Mesh& mesh, Fields& fl, Fluxes& fx)
{
    mesh.ie.resize("ie", {sz.Ne, 5});
    mesh.xy.resize("xy", {sz.Nn, 2});
    mesh.nodemat.resize("nodemat", {sz.Nn, sz.Nd + 1});
    // Room for two Gauss points per direction, whatever sz.Ng says; the quadrature loops run to Ng
    // and so need Ng <= 2.
    mesh.xg.resize("xg", {2});
    mesh.wg.resize("wg", {2});
    fl.V.resize("V", {sz.Ne, 2});
    fl.D.resize("D", {sz.Ne, 2, 2});
    fl.src.resize("src", {sz.Ne, sz.Ns, 4});
    fl.vnode.resize("vnode", {sz.Nn, 2});
    fx.ctot.resize("ctot", {sz.Nn, sz.Ns});
    fx.qxy.resize("qxy", {sz.Nn, 2});
}

// The four operators share one pattern, so position k means the same node pair in each.
// csr_matvec_sum relies on this when it adds the values of two operators entry by entry.
void Fluxes::allocate(const std::shared_ptr<const fk::Pattern>& p)
{
    gqcx = fk::Csr("gqcx", p);
    gqdx = fk::Csr("gqdx", p);
    gqcy = fk::Csr("gqcy", p);
    gqdy = fk::Csr("gqdy", p);
}

// read_boundary fills only column 3 of BCe, the element. The edge nodes in columns 1 and 2 and the
// normal bnorm must be set before boundary_rhs runs, which rewrites term on every call.
Boundary::Boundary(const fk::Sizes& sz, bool r_implicit)
    : BCi("BCi", {sz.Nb}), BCe("BCe", {sz.Nb, 3}), BCtype("BCtype", {sz.Nb}), BCval("BCval", {sz.Nb, sz.Ns, 2}),
      bnorm("bnorm", {sz.Nb, 2}), term("BC terms", {sz.Nb, 2, sz.Ns}), eg(sz.Nb), implicit(r_implicit)
{
}

// the leading number of a record is read and not used

void read_elements(fk::Reader& f, int e0, int e1, fk::IMat ie)
{
    int num;
    // Element e takes the next record whatever number it carries, so the file must list the
    // elements in ascending order without gaps. ie(e, 5) is not a node, and loops over corners
    // stop at 4.
    for (int e = e0; e <= e1; ++e)
        f.record(num, ie(e, 1), ie(e, 2), ie(e, 3), ie(e, 4), ie(e, 5));
}

// The file gives the flux per total area, and dividing by por turns it into the velocity the
// element routines use: 0.3 with por = 0.25 becomes 1.2.
void read_velocity(fk::Reader& f, int e0, int e1, double por, fk::Mat V)
{
    int num;
    for (int e = e0; e <= e1; ++e)
        f.record(num, V(e, 1), V(e, 2));
    for (int e = e0; e <= e1; ++e)
    {
        V(e, 1) /= por; // pore velocity
        V(e, 2) /= por;
    }
}

void read_dispersion(fk::Reader& f, int e0, int e1, fk::Arr3 D)
{
    int num;
    // The tensor is stored by columns: a record 7 1 2 3 4 gives D21 = 2 and D12 = 3.
    for (int e = e0; e <= e1; ++e)
        f.record(num, D(e, 1, 1), D(e, 2, 1), D(e, 1, 2), D(e, 2, 2));
}

// The species count comes from the second extent of C. Each count has its own argument list, and
// anything but 1 or 2 is read as 3, so Ns must lie in 1..3.
void read_nodes(fk::Reader& f, int n0, int n1, fk::Mat xy, fk::Mat C)
{
    int num;
    for (int n = n0; n <= n1; ++n)
        switch (C.extent(2))
        {
        case 1:
            f.record(num, xy(n, 1), xy(n, 2), C(n, 1));
            break;
        case 2:
            f.record(num, xy(n, 1), xy(n, 2), C(n, 1), C(n, 2));
            break;
        default:
            f.record(num, xy(n, 1), xy(n, 2), C(n, 1), C(n, 2), C(n, 3));
            break;
        }
}

void read_boundary(fk::Reader& f, Boundary& bd)
{
    // BCi, the element, the type, then BCval(i,s,1..2) for s = 1..Ns
    fk::Arr3 v = bd.BCval;
    // A record has 3 + 2 Ns fields, 7 for two species, whatever the type of the edge.
    for (int i = 1; i <= v.extent(1); ++i)
        switch (v.extent(2))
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

void read_sources(fk::Reader& f, int e0, int e1, fk::Arr3 src)
{
    // Ns records per element: element and species number (not used), four corner values
    int num, ns;
    // Species run fastest, and since the numbers in the record are ignored, the order of the file
    // alone decides where values go.
    for (int e = e0; e <= e1; ++e)
        for (int s = 1; s <= src.extent(2); ++s)
            f.record(num, ns, src(e, s, 1), src(e, s, 2), src(e, s, 3), src(e, s, 4));
}

// The order of the files decides which faulty one is met first, and run_parallel reads them in the
// same order. C receives the initial concentrations from nodes.txt.
void read_data(const fk::Sizes& sz, double por, Mesh& mesh, Fields& fl, fk::Materials& mat, Boundary& bd, fk::Mat C)
{
    {
        fk::Reader f("elements.txt");
        read_elements(f, 1, sz.Ne, mesh.ie);
    }
    {
        fk::Reader f("V.txt");
        read_velocity(f, 1, sz.Ne, por, fl.V);
    }
    {
        fk::Reader f("D.txt");
        read_dispersion(f, 1, sz.Ne, fl.D);
    }
    // Without memory terms the deck needs no materials.txt.
    if (sz.Np != 0)
        fk::read_materials(mat);
    {
        fk::Reader f("nodes.txt");
        read_nodes(f, 1, sz.Nn, mesh.xy, C);
    }
    {
        fk::Reader f("BCs.txt");
        read_boundary(f, bd);
    }
    {
        fk::Reader f("source.txt");
        read_sources(f, 1, sz.Ne, fl.src);
    }
    fk::gauss_rule(mesh.xg, mesh.wg);
}

// The stability maxima over the elements, h the longer diagonal. An element
// with a node number outside 1..Nn is left to the validation, which reports it.
void element_stability(int e, const double x[4], const double y[4], double dt, const Fields& fl, fk::Stability& sp)
{
    const fk::CMat V = fl.V;
    const fk::CArr3 D = fl.D;
    auto sq = [](double v) { return v * v; };
    // x and y count from 0, so 0 and 2 are opposite corners. Taking coordinates instead of the
    // mesh lets the parallel run pass those it fetched from other ranks.
    const double d13 = sq(x[2] - x[0]) + sq(y[2] - y[0]);
    const double d24 = sq(x[3] - x[1]) + sq(y[3] - y[1]);
    const double Vabs = std::sqrt(V(e, 1) * V(e, 1) + V(e, 2) * V(e, 2));
    // The root of the summed squares of all four entries: diag(3, 4) gives 5.
    const double Dabs = std::sqrt(D(e, 1, 1) * D(e, 1, 1) + D(e, 1, 2) * D(e, 1, 2) + D(e, 2, 1) * D(e, 2, 1) +
                                  D(e, 2, 2) * D(e, 2, 2));
    sp.element(std::sqrt(std::max(d13, d24)), Vabs, Dabs, dt);
}

fk::Stability stability(fk::Out& fout, const fk::Sizes& sz, double dt, const Mesh& mesh, const Fields& fl)
{
    fk::Stability sp;
    const fk::CIMat ie = mesh.ie;
    const fk::CMat xy = mesh.xy;
    for (int e = 1; e <= sz.Ne; ++e)
    {
        // Tested before any coordinate is read, because a node number of 0 or Nn + 1 would index
        // xy outside its rows.
        bool valid = true;
        for (int k = 1; k <= 4; ++k)
            valid = valid && ie(e, k) >= 1 && ie(e, k) <= sz.Nn;
        if (!valid)
            continue;
        double x[4], y[4];
        for (int k = 1; k <= 4; ++k)
        {
            x[k - 1] = xy(ie(e, k), 1);
            y[k - 1] = xy(ie(e, k), 2);
        }
        element_stability(e, x, y, dt, fl, sp);
    }
    // Must follow the whole loop, since it works on the maxima over the mesh. The result also
    // carries aopt, which supg_weights needs.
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
    fk::msh_data(post, false, velocity_block.name, 0.0, 0, 3, Ne, velocity_block.closing,
                 [&](int e, double* v)
                 {
                     // MSH vector data has three components, hence the zero for z.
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
    // One count runs through all the checks and the stop comes last, so a single run lists the
    // faults of every check. run_parallel keeps the same order.
    int ierror = 0;
    fk::check_run_params(fout, ierror, P, sz, sol);
    fk::check_elements(fout, ierror, sz.Ne, sz.Nn, sz.Nm, 4, mesh.ie);
    fk::check_tensor_field(fout, ierror, sz.Ne, fk::CArr3(fl.D), tensors);
    fk::check_materials(fout, ierror, mat);
    // 3 is the column of BCe with the element. boundary_rhs treats whatever is neither D nor N as
    // R, so it depends on other letters being refused here.
    fk::check_boundary(fout, ierror, sz.Nb, sz.Ne, 4, bd.BCi, bd.BCe, 3, bd.BCtype, "DNR");
    fk::check_decay(fout, ierror, dc);
    fk::check_wells(fout, ierror, sz.Ne, wells);
    // The order of this list fixes the member lists: member[0] belongs to the boundary entries and
    // member[1] to the wells.
    fk::check_groups(fout, ierror, {{"BCs.txt", sz.Nb}, {"wells.txt", wells.Nw}}, groups);
    fk::stop_on_errors(fout, ierror);
}

} // namespace transport2d
