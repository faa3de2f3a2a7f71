/*
 * Turns materials, wells and an optional flow result into the element and node arrays of a deck.
 * An element finds its material through the last column of mesh.ie, a number from 1 that indexes
 * the table made by material_table. element_flow sets the velocity before the dispersion tensor
 * that depends on it, and also fills flow_wells, so it must run before deck_wells. Loads from
 * well_loads go into nodal_fields, which spreads them and the material values over nodes with the
 * weights of Lumped. Faults found in a loop are collected in a Diag and thrown together at its
 * end.
 */
#include "fields.h"

#include "deck.h"
#include "flow.h"

#include "femkit/gauss.h"
#include "femkit/observe.h"
#include "femkit/quad.h"

#include "femkit/io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace mk
{

std::vector<const Material*> material_table(const Model& m, const Mesh& mesh)
{
    // Entry i belongs to mesh material number i + 1. Each mesh name must exist in the model,
    // because the search result is dereferenced directly, and the pointers stay valid only while
    // m.materials is not reallocated.
    std::vector<const Material*> t;
    for (const auto& name : mesh.materials)
        t.push_back(
            &*std::find_if(m.materials.begin(), m.materials.end(), [&](const Material& x) { return x.name == name; }));
    return t;
}

int locate(const Mesh& mesh, double x, double y, double& xi, double& eta)
{
    eta = 0;
    if (mesh.dim == 1)
        return fk::line_locate(mesh.ie, mesh.xy.view().col(1), x, xi);
    return fk::quad_locate(mesh.ie, mesh.xy, x, y, xi, eta);
}

Lumped::Lumped(const Mesh& mesh)
{
    // Both arrays are summed into below, so they have to start at zero.
    const int nc = mesh.corners();
    w.resize("w", {mesh.Ne, nc});
    node.resize("node", {mesh.Nn});
    fk::RVec xg("xg", {2}), wg("wg", {2});
    fk::gauss_rule(xg, wg);
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        // Half the length goes to each end: nodes at x = 2 and x = 5 get 1.5 each.
        if (mesh.dim == 1)
            w(e, 1) = w(e, 2) = 0.5 * (mesh.xy(mesh.ie(e, 2), 1) - mesh.xy(mesh.ie(e, 1), 1));
        else
        {
            double x[4], y[4];
            element_corners(mesh, e, x, y);
            // Two Gauss points per direction integrate this exactly, as N_k times the determinant
            // is at most quadratic in each local coordinate. A unit square gives 0.25 per corner.
            for (int g1 = 1; g1 <= 2; ++g1)
                for (int g2 = 1; g2 <= 2; ++g2)
                {
                    const fk::QuadPoint q = fk::quad_point(x, y, xg(g1), xg(g2));
                    for (int k = 0; k < 4; ++k)
                        w(e, k + 1) += wg(g1) * wg(g2) * q.N[k] * q.det;
                }
        }
        for (int k = 1; k <= nc; ++k)
            node(mesh.ie(e, k)) += w(e, k);
    }
}

std::vector<PointLoad> well_loads(const Model& m, const Mesh& mesh)
{
    Diag d(m.path);
    std::vector<PointLoad> loads;
    for (const auto& w : m.wells)
    {
        // A darcy2d model therefore yields an empty list, and transport wells without a mass rate
        // are left to deck_wells.
        if (!w.has_rate || !m.transport())
            continue;
        PointLoad p;
        p.e = locate(mesh, w.x, w.y, p.xi, p.eta);
        p.amount = w.rate;
        if (p.e == 0)
            d.error(w.line, w.label, "the point lies outside the mesh");
        else
            loads.push_back(p);
    }
    stop_on(d);
    return loads;
}

void check_observations(const Model& m, const Mesh& mesh)
{
    Diag d(m.path);
    for (std::size_t i = 0; i < m.observations.size(); ++i)
    {
        const Observation& o = m.observations[i];
        double xi = 0, eta = 0;
        if (locate(mesh, o.x, o.y, xi, eta) == 0)
            d.error(o.line, "observations[" + std::to_string(i + 1) + "]",
                    "the point \"" + o.name + "\" lies outside the mesh");
    }
    stop_on(d);
}

std::vector<DeckWell> deck_wells(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats,
                                 const std::vector<FlowWell>& flow_wells)
{
    // a point on an element's border, found within round-off of it, on the border
    auto inside = [](double x) { return std::clamp(x, -1.0, 1.0); };
    std::vector<DeckWell> out;
    Diag d(m.path);
    // In darcy2d a well has a single rate, so only rate[0] is used; v and Cin keep their defaults.
    if (!m.transport())
    {
        for (const auto& w : m.wells)
        {
            DeckWell dw;
            dw.e = locate(mesh, w.x, w.y, dw.xi, dw.eta);
            if (dw.e == 0)
            {
                d.error(w.line, w.label, "the point lies outside the mesh");
                continue;
            }
            dw.xi = inside(dw.xi), dw.eta = inside(dw.eta);
            dw.Q = w.rate[0];
            dw.group = w.name;
            out.push_back(dw);
        }
        stop_on(d);
        return out;
    }
    // V.txt holds por times the pore velocity, and Q is scaled below to match. With por = 0.4, a
    // local porosity of 0.2 and a rate of 10, Q becomes 20; the programs' division by 0.4 then
    // gives 50, which is 10 / 0.2.
    const double tol = m.flow.empty() ? 0.0 : same_point(mesh), por = deck_porosity(mats);
    for (const auto& w : m.wells)
    {
        if (w.has_rate || (w.has_conc && !w.has_flow))
            continue; // a mass rate, or a concentration held at the well
        const FlowWell* fw = nullptr;
        // If several flow wells lie within the tolerance, the last one is taken.
        for (const FlowWell& f : flow_wells)
            if (std::hypot(f.x - w.x, f.y - w.y) <= tol)
                fw = &f;
        DeckWell dw;
        // The comparison is relative: against a flow rate of 100, a difference of 5e-8 passes and
        // 0.001 is refused. Two zero rates pass, because the test is strict.
        if (w.has_flow && fw && std::fabs(w.flow_rate - fw->Q) > 1e-9 * std::max(std::fabs(w.flow_rate), std::fabs(fw->Q)))
        {
            char q[32];
            // to_chars gives the shortest text that reads back as the same double, so the rate in
            // the message can be copied into the model unchanged.
            const auto r = std::to_chars(q, q + sizeof q, fw->Q);
            d.error(w.line, w.label + ".flow_rate",
                    "the flow model's well at this point has the rate " + std::string(q, r.ptr) +
                        ", which the velocity of the flow result carries; give that rate or leave flow_rate out");
            continue;
        }
        if (!w.has_flow && !fw)
        {
            d.error(w.line, w.label,
                    "the flow model has no well at this point (its wells.txt beside " + m.flow +
                        "); expected \"rate\", \"concentration\" or \"flow_rate\"");
            continue;
        }
        dw.Q = w.has_flow ? w.flow_rate : fw->Q;
        dw.v = fw ? 1 : 0;
        dw.group = w.name;
        if (w.has_conc)
            dw.Cin = w.conc;
        // The sign matters only for a well that injects (Q > 0). There is no continue after this
        // error, so a point outside the mesh is reported in the same run.
        bool negative = false;
        for (int s = 0; s < m.run.Ns; ++s)
            negative = negative || dw.Cin[static_cast<std::size_t>(s)] < 0;
        if (dw.Q > 0 && negative)
            d.error(w.line, w.label + ".concentration", "expected the injected concentrations >= 0");
        dw.e = locate(mesh, w.x, w.y, dw.xi, dw.eta);
        if (dw.e == 0)
        {
            d.error(w.line, w.label, "the point lies outside the mesh");
            continue;
        }
        dw.xi = inside(dw.xi), dw.eta = inside(dw.eta);
        // the rate over the porosity at the well, as V.txt holds the velocity
        dw.Q *= por / mats[static_cast<std::size_t>(mesh.ie(dw.e, mesh.corners() + 1) - 1)]->porosity;
        out.push_back(dw);
    }
    stop_on(d);
    return out;
}

namespace
{

// f(n,s) of value(material, s) and the point loads (see nodal_fields).
void nodal_field(const Mesh& mesh, const std::vector<const Material*>& mats, const Lumped& L, int Ns,
                 const std::function<double(const Material&, int)>& value, const std::vector<PointLoad>& loads,
                 fk::RMat& f)
{
    const int nc = mesh.corners(), mcol = nc + 1;
    f.resize("f", {mesh.Nn, Ns});
    for (int s = 1; s <= Ns; ++s)
    {
        for (int e = 1; e <= mesh.Ne; ++e)
        {
            // The value is constant within the element, so its integral against N_k is simply v
            // times w(e,k).
            const double v = value(*mats[static_cast<std::size_t>(mesh.ie(e, mcol) - 1)], s);
            for (int k = 1; k <= nc; ++k)
                f(mesh.ie(e, k), s) += v * L.w(e, k);
        }
        for (const auto& p : loads)
        {
            double N[4], dxi[4], deta[4];
            // The shape functions sum to 1 at the point, so the corner shares add up to the whole
            // amount.
            if (mesh.dim == 2)
                fk::quad_shape(p.xi, p.eta, N, dxi, deta);
            else
                N[0] = 0.5 * (1 - p.xi), N[1] = 0.5 * (1 + p.xi);
            for (int k = 1; k <= nc; ++k)
                f(mesh.ie(p.e, k), s) += p.amount[static_cast<std::size_t>(s - 1)] * N[k - 1];
        }
        // Dividing by the node's weight turns amounts into a weighted mean. In 1D, elements of
        // length 1 and 3 with values 2 and 6 give their shared node (2 * 0.5 + 6 * 1.5) / 2 = 5.
        // Each node must belong to an element, or the divisor would be zero.
        for (int n = 1; n <= mesh.Nn; ++n)
            f(n, s) /= L.node(n);
    }
}

// The conductivity tensor of each element, from its material or its field
// (isotropic).
TensorNotes element_conductivity(const Mesh& mesh, const std::vector<const Material*>& mats,
                                 const ElementFields& fields, fk::RArr3& D)
{
    TensorNotes notes;
    D.resize("D", {mesh.Ne, 2, 2});
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        // Column 5 is the material number of a four-corner element; darcy2d meshes are
        // two-dimensional.
        Tensor k = mats[static_cast<std::size_t>(mesh.ie(e, 5) - 1)]->k;
        // The fallback 0 means that no field value applies, so the material's tensor stays unless
        // the field gives a positive one.
        if (const double K = fields.value("conductivity", e, 0); K > 0)
            k = {K, K, 0};
        D(e, 1, 1) = k.xx;
        D(e, 2, 2) = k.yy;
        D(e, 1, 2) = D(e, 2, 1) = k.xy;
        // Negative entries are only counted here and stay in D; the dxy_negative choice is applied
        // to dispersion tensors alone.
        notes.negative += k.xy < 0;
    }
    return notes;
}

// The pore velocity of each element: the material's own, or q / porosity.
void element_velocity(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const fk::RMat* q,
                      fk::RMat& v)
{
    const int mcol = mesh.corners() + 1;
    v.resize("v", {mesh.Ne, 2});
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        const Material& mat = *mats[static_cast<std::size_t>(mesh.ie(e, mcol) - 1)];
        if (q)
        {
            v(e, 1) = (*q)(e, 1) / mat.porosity;
            v(e, 2) = (*q)(e, 2) / mat.porosity;
        }
        else
        {
            v(e, 1) = mat.vx;
            // A zero second component in 1D makes the speed used for dispersion equal to |vx|.
            v(e, 2) = m.dim() == 2 ? mat.vy : 0.0;
        }
    }
}

// The dispersion tensor of each element (see element_flow).
TensorNotes element_dispersion(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats,
                               const ElementFields& fields, const fk::RMat& v, fk::RArr3& D)
{
    const int mcol = mesh.corners() + 1;
    D.resize("D", {mesh.Ne, 2, 2});
    Diag d(m.path);
    // Counts and first elements are kept per material, so a refusal gives one message per material
    // instead of one per element.
    std::vector<int> refused(mats.size(), 0), first(mats.size(), 0);
    TensorNotes notes;
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        const auto mi = static_cast<std::size_t>(mesh.ie(e, mcol) - 1);
        const Material& mat = *mats[mi];
        const double vx = v(e, 1), vy = v(e, 2), vabs = std::hypot(vx, vy);
        const double aL = fields.value("alpha_l", e, mat.alpha_l), aT = fields.value("alpha_t", e, mat.alpha_t);
        Tensor t;
        // The order sets precedence: an element field first, then the material's own tensor, and
        // only then the formula from the velocity.
        if (const double Dd = fields.value("dispersion", e, 0); Dd > 0)
            t = {Dd, Dd, 0};
        else if (mat.has_dispersion)
            t = mat.disp;
        else if (m.dim() == 1)
            t = {aL * vabs + mat.diff, 0, 0};
        else
        {
            // With v = (3, 4), aL = 10, aT = 1 and no diffusion, |v| = 5, iso = 5 and c = 1.8, so
            // xx = 21.2, yy = 33.8 and xy = 21.6. At zero velocity c is set to 0 to avoid dividing
            // by zero, which leaves diffusion alone.
            const double iso = aT * vabs + mat.diff;
            const double c = vabs > 0 ? (aL - aT) / vabs : 0.0;
            t = {iso + c * vx * vx, iso + c * vy * vy, c * vx * vy};
        }
        // With aL > aT this happens when vx and vy have opposite signs. The round-off test comes
        // first, so such an entry neither triggers a refusal nor counts as zeroed.
        if (t.xy < 0)
        {
            if (-t.xy <= 1e-12 * (t.xx + t.yy))
                t.xy = 0; // round-off of a flow along an axis
            else if (mat.negative_dxy == Material::NegativeDxy::zero)
                t.xy = 0, ++notes.zeroed;
            else if (mat.negative_dxy == Material::NegativeDxy::keep)
                ++notes.negative;
            else if (refused[mi]++ == 0)
                first[mi] = e;
        }
        D(e, 1, 1) = t.xx;
        D(e, 2, 2) = t.yy;
        D(e, 1, 2) = D(e, 2, 1) = t.xy;
    }
    // Refused tensors were stored in D as well, but stop_on throws before the caller can go on
    // with them.
    for (std::size_t i = 0; i < mats.size(); ++i)
        if (refused[i] > 0)
        {
            const int e = first[i];
            d.error(mats[i]->line, "materials." + item(mats[i]->name),
                    "the dispersion tensor from the velocity has a negative off-diagonal entry in " +
                        std::to_string(refused[i]) + " elements (first " + mesh.element_label(e) + ", velocity (" +
                        std::to_string(v(e, 1)) + ", " + std::to_string(v(e, 2)) +
                        ")), which dxy_negative = \"refuse\" refuses; \"keep\" writes the tensor as it is, "
                        "\"zero\" writes 0 there");
        }
    stop_on(d);
    return notes;
}

} // namespace

TensorNotes element_flow(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const Limits& lim,
                         const ElementFields& fields, fk::RArr3& D, fk::RMat& v, std::vector<FlowWell>& flow_wells)
{
    // For darcy2d, v and flow_wells are left untouched.
    if (!m.transport())
        return element_conductivity(mesh, mats, fields, D);
    fk::RMat q;
    if (!m.flow.empty())
        read_flow(m, mesh, lim, q, flow_wells);
    // A null flux makes element_velocity use the materials' own velocities.
    element_velocity(m, mesh, mats, m.flow.empty() ? nullptr : &q, v);
    return element_dispersion(m, mesh, mats, fields, v, D);
}

void nodal_fields(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats,
                  const std::vector<PointLoad>& loads, fk::RMat& src, fk::RMat& init)
{
    // The weights depend on the mesh alone, so one set serves both the sources and the start
    // values.
    const Lumped L(mesh);
    if (!m.transport())
    {
        nodal_field(
            mesh, mats, L, 1, [](const Material& x, int) { return x.source; }, loads, src);
        nodal_field(
            mesh, mats, L, 1, [](const Material& x, int) { return x.head; }, {}, init);
        return;
    }
    // s runs from 1 while the species arrays start at 0, hence s - 1. The start values get an
    // empty load list, since a well's rate adds to the source and not to the initial
    // concentration.
    const int Ns = m.run.Ns;
    nodal_field(
        mesh, mats, L, Ns, [](const Material& x, int s) { return x.src[static_cast<std::size_t>(s - 1)]; }, loads, src);
    nodal_field(
        mesh, mats, L, Ns, [](const Material& x, int s) { return x.c0[static_cast<std::size_t>(s - 1)]; }, {}, init);
}

} // namespace mk
