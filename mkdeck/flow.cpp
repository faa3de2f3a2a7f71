/*
 * Takes the flux and the wells of a finished flow run over to the transport mesh. The result is
 * first unpacked into plain arrays by read_gmsh_flow, and nothing in it is used until node count,
 * element count, node positions and element corners have been matched against the mesh. Node and
 * element numbers serve directly as 1-based indices into the mesh, so each range check must come
 * before the lookup it guards. The first fault throws a Failure that names the model's line; wells
 * are appended during the element check, and q is filled last.
 */
#include "flow.h"

#include "gmsh_io.h"

#include "femkit/quad.h"
#include "femkit/wells.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace mk
{

// The mean size is the square root of the bounding box's area over the element count: a 100 x 100
// box with 400 elements gives sqrt(10000 / 400) = 5 and a tolerance of 5e-6. A mesh that fills
// only part of its box gets a larger value.
double same_point(const Mesh& mesh)
{
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int n = 1; n <= mesh.Nn; ++n)
        for (int c = 0; c < 2; ++c)
        {
            lo[c] = std::min(lo[c], mesh.xy(n, c + 1));
            hi[c] = std::max(hi[c], mesh.xy(n, c + 1));
        }
    return 1e-6 * std::sqrt((hi[0] - lo[0]) * (hi[1] - lo[1]) / mesh.Ne);
}

void read_flow(const Model& m, const Mesh& mesh, const Limits& lim, fk::RMat& q, std::vector<FlowWell>& wells)
{
    const GmshFlow f = read_gmsh_flow(m.flow, lim);
    const std::string key = "flow.result";
    auto fail = [&](const std::string& text)
    { throw Failure{{m.path + ":" + std::to_string(m.flow_line) + ": " + key + ": " + m.flow + ": " + text}}; };

    const std::vector<std::size_t>& ntags = f.node_tags;
    const std::vector<double>& coord = f.xyz;
    std::size_t ne = 0;
    for (const GmshBlock& b : f.elements)
        ne += b.tags.size();
    if (ne != static_cast<std::size_t>(mesh.Ne) || ntags.size() != static_cast<std::size_t>(mesh.Nn))
        fail("the flow result has " + std::to_string(ne) + " elements and " + std::to_string(ntags.size()) +
             " nodes, the transport mesh " + std::to_string(mesh.Ne) + " elements and " + std::to_string(mesh.Nn) +
             " nodes: the flow must be run on the same mesh");

    // the same nodes at the same places
    const double tol = same_point(mesh);
    // Coordinates come as x y z triples, hence the stride of 3; z is not compared.
    for (std::size_t i = 0; i < ntags.size(); ++i)
    {
        const std::size_t n = ntags[i];
        if (n < 1 || n > static_cast<std::size_t>(mesh.Nn))
            fail("node number " + std::to_string(n) + " outside 1.." + std::to_string(mesh.Nn));
        const double x = coord[3 * i], y = coord[3 * i + 1];
        const int k = static_cast<int>(n);
        if (std::abs(x - mesh.xy(k, 1)) > tol || std::abs(y - mesh.xy(k, 2)) > tol)
            fail("node " + std::to_string(n) + " is at (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") in the flow result and at (" + std::to_string(mesh.xy(k, 1)) + ", " +
                 std::to_string(mesh.xy(k, 2)) + ") in the transport mesh: the flow must be run on the same mesh");
    }
    // the wells of the flow deck, their local coordinates in its elements,
    // whose corners may start elsewhere than the transport mesh's
    fk::Wells fw;
    // For a bare file name the parent path is empty and this becomes wells.txt in the working
    // directory.
    const std::string wfile = (std::filesystem::path(m.flow).parent_path() / "wells.txt").string();
    fk::read_wells(fw, 2, 0, wfile);
    std::vector<std::pair<std::size_t, int>> of_well; // (element, well), by element
    for (int i = 1; i <= fw.Nw; ++i)
    {
        // The negated test also rejects NaN coordinates, for which both comparisons are false.
        // Well i is reported as record i + 1.
        if (fw.e(i) < 1 || fw.e(i) > mesh.Ne || !(std::fabs(fw.xi(i, 1)) <= 1 && std::fabs(fw.xi(i, 2)) <= 1))
            fail(wfile + ", record " + std::to_string(i + 1) + ": the well is not inside an element of the mesh");
        of_well.emplace_back(static_cast<std::size_t>(fw.e(i)), i);
    }
    // Sorting groups the wells by element. Well numbers start at 1, so (e, 0) sorts just before
    // the first well of element e and lower_bound finds the start of its run.
    std::sort(of_well.begin(), of_well.end());
    // the same elements on the same nodes (their corners may start elsewhere)
    for (const GmshBlock& blk : f.elements)
    {
        // 3 is Gmsh's number for the 4-node quadrilateral; the stride of four nodes per element
        // below relies on it.
        if (blk.type != 3)
            fail("the flow result holds elements other than 4-node quadrilaterals");
        for (std::size_t j = 0; j < blk.tags.size(); ++j)
        {
            const std::size_t e = blk.tags[j];
            if (e < 1 || e > static_cast<std::size_t>(mesh.Ne))
                fail("element number " + std::to_string(e) + " outside 1.." + std::to_string(mesh.Ne));
            std::array<std::size_t, 4> a, b;
            for (int k = 0; k < 4; ++k)
            {
                a[static_cast<std::size_t>(k)] = blk.nodes[4 * j + static_cast<std::size_t>(k)];
                b[static_cast<std::size_t>(k)] = static_cast<std::size_t>(mesh.ie(static_cast<int>(e), k + 1));
            }
            // The flow deck's corner order is kept before sorting, because the weights N are
            // paired with it. Corners 5 6 9 8 and 6 9 8 5 both sort to 5 6 8 9 and count as the
            // same element.
            const std::array<std::size_t, 4> corners = a;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b)
                fail("element " + std::to_string(e) +
                     " has other nodes in the flow result than in the transport "
                     "mesh: the flow must be run on the same mesh");
            // the wells of this element at their points, through its corners in the flow deck
            for (auto it = std::lower_bound(of_well.begin(), of_well.end(), std::make_pair(e, 0));
                 it != of_well.end() && it->first == e; ++it)
            {
                double N[4];
                fk::well_shares(fw, it->second, N);
                FlowWell w;
                for (int k = 0; k < 4; ++k)
                {
                    const int n = static_cast<int>(corners[static_cast<std::size_t>(k)]);
                    w.x += N[k] * mesh.xy(n, 1);
                    w.y += N[k] * mesh.xy(n, 2);
                }
                w.Q = fw.Q(it->second);
                wells.push_back(w);
            }
        }
    }

    // the flux: the view "q", its last step
    if (!f.has_q)
        fail("no \"q\" block (the element flux that darcy2d writes): is this a darcy2d result of a run that ended "
             "normally?");
    const auto& tags = f.q_tags;
    if (f.q_type != "ElementData" || tags.size() != static_cast<std::size_t>(mesh.Ne) || f.q_components < 2)
        fail("its \"q\" block does not hold two components for each of the " + std::to_string(mesh.Ne) + " elements");
    q.resize("q", {mesh.Ne, 2});
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
        const int e = static_cast<int>(tags[i]);
        if (e < 1 || e > mesh.Ne)
            fail("its \"q\" block has a row for element " + std::to_string(tags[i]));
        q(e, 1) = f.q[2 * i];
        q(e, 2) = f.q[2 * i + 1];
        // read_gmsh_flow fills missing components with NaN, so this also catches rows that were
        // too short.
        if (!std::isfinite(q(e, 1)) || !std::isfinite(q(e, 2)))
            fail("its \"q\" block has no flux of two finite components for element " + std::to_string(e));
    }
}

} // namespace mk
