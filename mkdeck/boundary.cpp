#include "boundary.h"

#include "fields.h"

#include "femkit/io.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace mk
{

namespace
{

// The local edge k of element e that joins nodes a and b, 0 if none.
int edge_of(const fk::IMatA& ie, int e, int a, int b)
{
    for (int k = 1; k <= 4; ++k)
    {
        const int p = ie(e, k), q = ie(e, k % 4 + 1);
        if ((p == a && q == b) || (p == b && q == a))
            return k;
    }
    return 0;
}

// The programs' coordinate difference of an edge from node p to node q (in
// the element's counter-clockwise order) as its local edge k, over its length.
double projected_fraction(const Mesh& mesh, int p, int q, int k)
{
    const double dx = mesh.xy(q, 1) - mesh.xy(p, 1), dy = mesh.xy(q, 2) - mesh.xy(p, 2);
    const double L = std::hypot(dx, dy);
    // edge 1: x2 - x1, edge 2: y3 - y2, edge 3: x3 - x4, edge 4: y4 - y1
    const double diff = k == 1 ? dx : k == 2 ? dy : k == 3 ? -dx : -dy;
    return diff / L;
}

// The entries of the model's boundaries.
std::vector<Entry> boundary_entries(const Model& m, const Mesh& mesh, const NodeElements& ne)
{
    Diag d(m.path);
    std::vector<Entry> out;
    for (const auto& bc : m.boundaries)
    {
        const auto& segs = mesh.boundaries.at(bc.name);
        if (segs.empty())
            d.error(bc.line, "boundaries." + item(bc.name),
                    "the " + mesh.bkind + " " + fk::quote_item(bc.name) + " of " + mesh.source + " holds no mesh " +
                        (mesh.dim == 2 ? "segments" : "points"));
        for (const auto& [a, b] : segs)
        {
            Entry en;
            en.a = a, en.b = b, en.type = bc.type, en.value = bc.value, en.group = bc.name;
            en.level = bc.level, en.conductance = bc.conductance;
            const auto ia = static_cast<std::size_t>(a);
            for (int i = ne.start[ia]; i < ne.start[ia + 1] && en.e == 0; ++i)
            {
                const int e = ne.elems[static_cast<std::size_t>(i)];
                if (mesh.dim == 1 || edge_of(mesh.ie, e, a, b) != 0)
                    en.e = e;
            }
            if (en.e == 0)
            {
                d.error(bc.line, "boundaries." + item(bc.name),
                        "a segment of the " + mesh.bkind + " " + fk::quote_item(bc.name) + " of " + mesh.source +
                            " is not an edge of the quadrilateral mesh (between (" + std::to_string(mesh.xy(a, 1)) +
                            ", " + std::to_string(mesh.xy(a, 2)) + ") and (" + std::to_string(mesh.xy(b, 1)) + ", " +
                            std::to_string(mesh.xy(b, 2)) + "))");
                break;
            }
            out.push_back(en);
        }
    }
    stop_on(d);
    return out;
}

// The D entries of the concentration wells, appended.
void well_entries(const Model& m, const Mesh& mesh, std::vector<Entry>& entries)
{
    Diag d(m.path);
    for (const auto& w : m.wells)
    {
        if (!w.has_conc || w.has_flow)
            continue; // no concentration, or that of the water a well injects
        double xi = 0, eta = 0;
        const int e = locate(mesh, w.x, w.y, xi, eta);
        if (e == 0)
        {
            d.error(w.line, w.label, "the point lies outside the mesh");
            continue;
        }
        Entry en;
        en.e = e, en.type = 'D', en.value = w.conc, en.group = w.name;
        if (mesh.dim == 1)
        {
            en.a = mesh.ie(e, xi <= 0 ? 1 : 2);
            entries.push_back(en);
            continue;
        }
        for (int k = 1; k <= 4; ++k)
        {
            en.a = mesh.ie(e, k), en.b = mesh.ie(e, k % 4 + 1);
            entries.push_back(en);
        }
    }
    stop_on(d);
}

// Turns the corners of the elements with flux edges and scales N values
// (see boundaries in the header).
SlantedR fit_flux_edges(Mesh& mesh, std::vector<Entry>& entries)
{
    SlantedR slanted;
    if (mesh.dim == 1)
        return slanted;
    std::map<int, std::vector<Entry*>> flux; // element -> its flux entries
    for (auto& en : entries)
        if (en.type == 'N' || en.type == 'R')
            flux[en.e].push_back(&en);
    for (auto& [e, list] : flux)
    {
        // the cyclic turn whose worst flux edge keeps the largest share
        int best = 0;
        double fbest = -2;
        for (int r = 0; r < 4; ++r)
        {
            double f = 2;
            for (const Entry* en : list)
            {
                const int k = edge_of(mesh.ie, e, en->a, en->b);
                const int p = mesh.ie(e, k), q = mesh.ie(e, k % 4 + 1);
                f = std::min(f, projected_fraction(mesh, p, q, (k - 1 - r + 4) % 4 + 1));
            }
            if (f > fbest)
                fbest = f, best = r;
        }
        if (fbest < 1e-6)
            throw Failure{{mesh.source + ": " + mesh.element_label(e) +
                           " has flux (N, R) edges that no numbering of its corners gives a positive length in "
                           "the programs' boundary terms"}};
        // corner k moves to position k - best
        int c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = mesh.ie(e, (k + best) % 4 + 1);
        for (int k = 0; k < 4; ++k)
            mesh.ie(e, k + 1) = c[k];
        for (Entry* en : list)
        {
            const int k = edge_of(mesh.ie, e, en->a, en->b);
            const double f = projected_fraction(mesh, mesh.ie(e, k), mesh.ie(e, k % 4 + 1), k);
            if (en->type == 'N')
                en->scale = 1 / f;
            else if (f < 1 - 1e-9)
            {
                ++slanted.edges;
                slanted.least = std::min(slanted.least, f);
            }
        }
    }
    return slanted;
}

// The local edge (end) number of every entry.
void local_edges(const Mesh& mesh, std::vector<Entry>& entries)
{
    for (auto& en : entries)
        en.edge = mesh.dim == 1 ? (mesh.ie(en.e, 1) == en.a ? 1 : 2) : edge_of(mesh.ie, en.e, en.a, en.b);
}

} // namespace

SlantedR boundaries(const Model& m, Mesh& mesh, const NodeElements& ne, std::vector<Entry>& entries)
{
    entries = boundary_entries(m, mesh, ne);
    well_entries(m, mesh, entries);
    if (std::none_of(entries.begin(), entries.end(),
                     [](const Entry& en) { return en.type != river && en.type != drain; }))
        throw Failure{{m.path +
                       ": boundaries: the model has no boundary entries of type D, N or R; the programs need at "
                       "least one (a [boundaries.NAME] of such a type" +
                       std::string(m.transport() ? ")" : "; a closed boundary is type = \"N\" with value = 0)")}};
    const SlantedR slanted = fit_flux_edges(mesh, entries);
    local_edges(mesh, entries);
    return slanted;
}

} // namespace mk
