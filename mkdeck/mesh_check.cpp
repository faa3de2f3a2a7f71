// Checks and repairs of a mesh: element orientation, degenerate elements,
// the names of the model against the groups of the mesh, and the elements
// at each node.
#include "mesh.h"

#include "femkit/quad.h"

#include "femkit/io.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace mk
{

std::string Mesh::element_label(int e) const
{
    std::string s = "element " + std::to_string(e);
    if (!etag.empty())
        s += " (tag " + std::to_string(etag[static_cast<std::size_t>(e - 1)]) + " of " + source + ")";
    return s;
}

std::string Mesh::node_label(int n) const
{
    std::string s = "node " + std::to_string(n);
    if (!ntag.empty())
        s += " (tag " + std::to_string(ntag[static_cast<std::size_t>(n - 1)]) + " of " + source + ")";
    return s;
}

void element_corners(const Mesh& mesh, int e, double x[4], double y[4])
{
    for (int k = 0; k < 4; ++k)
    {
        x[k] = mesh.xy(mesh.ie(e, k + 1), 1);
        y[k] = mesh.xy(mesh.ie(e, k + 1), 2);
    }
}

namespace
{

// Twice the signed area of element e (shoelace formula).
double signed_area2(const Mesh& mesh, int e)
{
    double a = 0;
    for (int k = 1; k <= 4; ++k)
    {
        const int p = mesh.ie(e, k), q = mesh.ie(e, k % 4 + 1);
        a += mesh.xy(p, 1) * mesh.xy(q, 2) - mesh.xy(q, 1) * mesh.xy(p, 2);
    }
    return a;
}

// x in the shortest form that reads back to it.
std::string shortest(double x)
{
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

// Refuses coordinates that are not finite numbers, or that the programs
// (which flush numbers below the least normal one to 0) would read as 0.
void check_coordinates(const Mesh& mesh)
{
    Diag d(mesh.source);
    int bad = 0;
    for (int n = 1; n <= mesh.Nn; ++n)
        for (int c = 1; c <= 2; ++c)
        {
            const double x = mesh.xy(n, c);
            if ((x != 0 && !std::isnormal(x)) && ++bad <= 10)
                d.error(0, "",
                        mesh.node_label(n) + " has the coordinate " + shortest(x) +
                            (std::isfinite(x) ? ", below the least normal number: the programs read it as 0"
                                              : ", which is not a finite number"));
        }
    if (bad > 10)
        d.error(0, "", std::to_string(bad - 10) + " more such coordinates");
    stop_on(d);
}

} // namespace

void orient_elements(Mesh& mesh)
{
    check_coordinates(mesh);
    Diag d(mesh.source);
    int bad = 0;
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        if (mesh.dim == 1)
        {
            if (mesh.xy(mesh.ie(e, 1), 1) > mesh.xy(mesh.ie(e, 2), 1))
            {
                std::swap(mesh.ie(e, 1), mesh.ie(e, 2));
                ++mesh.reoriented;
            }
            if (!std::isnormal(mesh.xy(mesh.ie(e, 2), 1) - mesh.xy(mesh.ie(e, 1), 1)) && ++bad <= 10)
                d.error(0, "", mesh.element_label(e) + " has length 0");
            continue;
        }
        if (signed_area2(mesh, e) < 0)
        {
            std::swap(mesh.ie(e, 2), mesh.ie(e, 4)); // 1 4 3 2: the same corners counter-clockwise
            ++mesh.reoriented;
        }
        // The programs refuse an element whose Jacobian is not positive at
        // a Gauss point or a corner. The determinant is linear in xi and eta,
        // so positive at the four corners it is positive everywhere; below
        // the least normal number the programs take it as 0.
        double x[4], y[4];
        element_corners(mesh, e, x, y);
        bool ok = true;
        for (double xi : {-1.0, 1.0})
            for (double eta : {-1.0, 1.0})
            {
                const double det = fk::quad_point(x, y, xi, eta).det;
                ok = ok && det > 0 && std::isnormal(det);
            }
        if (!ok && ++bad <= 10)
            d.error(0, "",
                    mesh.element_label(e) +
                        " is degenerate, folded or not convex (its Jacobian is not positive at every corner)");
    }
    if (bad > 10)
        d.error(0, "", std::to_string(bad - 10) + " more degenerate elements");
    stop_on(d);
}

namespace
{

std::string plural(const std::string& kind)
{
    return kind.back() == 'y' ? kind.substr(0, kind.size() - 1) + "ies" : kind + "s";
}

} // namespace

void check_names(const Model& m, const Mesh& mesh)
{
    Diag d(m.path);
    std::vector<std::string> bnames;
    for (const auto& [name, segs] : mesh.boundaries)
        bnames.push_back(name);
    const std::string& in = mesh.source;
    for (const auto& mat : m.materials)
        if (std::find(mesh.materials.begin(), mesh.materials.end(), mat.name) == mesh.materials.end())
            d.error(mat.line, "materials." + item(mat.name),
                    in + " has no " + mesh.kind + " named " + fk::quote_item(mat.name) + " (its " + plural(mesh.kind) +
                        ": " + join(mesh.materials) + ")");
    for (const auto& name : mesh.materials)
        if (std::none_of(m.materials.begin(), m.materials.end(), [&](const Material& x) { return x.name == name; }))
            d.error(0, "materials",
                    in + " has the " + mesh.kind + " " + fk::quote_item(name) +
                        ", which the model does not describe: add [materials." + item(name) + "]");
    for (const auto& b : m.boundaries)
        if (!mesh.boundaries.count(b.name))
            d.error(b.line, "boundaries." + item(b.name),
                    in + " has no " + mesh.bkind + " named " + fk::quote_item(b.name) + " (its " + plural(mesh.bkind) +
                        ": " + (bnames.empty() ? std::string("none") : join(bnames)) + ")");
    stop_on(d);
}

NodeElements::NodeElements(const Mesh& mesh)
{
    const int nc = mesh.corners();
    const auto Nn = static_cast<std::size_t>(mesh.Nn);
    start.assign(Nn + 2, 0);
    for (int e = 1; e <= mesh.Ne; ++e)
        for (int k = 1; k <= nc; ++k)
            ++start[static_cast<std::size_t>(mesh.ie(e, k))];
    for (std::size_t n = 1; n <= Nn; ++n)
    {
        Nd = std::max(Nd, start[n]);
        start[n] += start[n - 1]; // the end of node n's row
    }
    start[Nn + 1] = start[Nn];
    elems.resize(static_cast<std::size_t>(start[Nn]));
    for (int e = mesh.Ne; e >= 1; --e) // each row in ascending element order
        for (int k = nc; k >= 1; --k)
            elems[static_cast<std::size_t>(--start[static_cast<std::size_t>(mesh.ie(e, k))])] = e;
}

Mesh model_mesh(const Model& m, const Limits& lim)
{
    Mesh mesh = m.mesh.file.empty() ? builtin_mesh(m) : gmsh_mesh(m, lim);
    orient_elements(mesh);
    check_names(m, mesh);
    return mesh;
}

} // namespace mk
