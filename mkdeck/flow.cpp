#include "flow.h"

#include <gmsh.h>

#include <algorithm>
#include <cmath>

namespace mk
{

void read_flow(const Model& m, const Mesh& mesh, fk::RMat& q)
{
    gmsh_open(m.flow, 2, false);
    const std::string key = "flow.result";
    auto fail = [&](const std::string& text)
    { throw Failure{{m.path + ":" + std::to_string(m.flow_line) + ": " + key + ": " + m.flow + ": " + text}}; };

    std::vector<std::size_t> ntags;
    std::vector<double> coord, par;
    gmsh::model::mesh::getNodes(ntags, coord, par, -1, -1, false, false);
    std::vector<int> types;
    std::vector<std::vector<std::size_t>> etags, enodes;
    gmsh::model::mesh::getElements(types, etags, enodes, 2);
    std::size_t ne = 0;
    for (const auto& t : etags)
        ne += t.size();
    if (ne != static_cast<std::size_t>(mesh.Ne) || ntags.size() != static_cast<std::size_t>(mesh.Nn))
        fail("the flow result has " + std::to_string(ne) + " elements and " + std::to_string(ntags.size()) +
             " nodes, the transport mesh " + std::to_string(mesh.Ne) + " elements and " + std::to_string(mesh.Nn) +
             " nodes: the flow must be run on the same mesh");

    // the same nodes at the same places
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (int n = 1; n <= mesh.Nn; ++n)
        for (int c = 0; c < 2; ++c)
        {
            lo[c] = std::min(lo[c], mesh.xy(n, c + 1));
            hi[c] = std::max(hi[c], mesh.xy(n, c + 1));
        }
    const double tol = 1e-6 * std::sqrt((hi[0] - lo[0]) * (hi[1] - lo[1]) / mesh.Ne);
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
    // the same elements on the same nodes (their corners may start elsewhere)
    for (std::size_t t = 0; t < types.size(); ++t)
    {
        if (types[t] != 3)
            fail("the flow result holds elements other than 4-node quadrilaterals");
        for (std::size_t j = 0; j < etags[t].size(); ++j)
        {
            const std::size_t e = etags[t][j];
            if (e < 1 || e > static_cast<std::size_t>(mesh.Ne))
                fail("element number " + std::to_string(e) + " outside 1.." + std::to_string(mesh.Ne));
            std::array<std::size_t, 4> a, b;
            for (int k = 0; k < 4; ++k)
            {
                a[static_cast<std::size_t>(k)] = enodes[t][4 * j + static_cast<std::size_t>(k)];
                b[static_cast<std::size_t>(k)] = static_cast<std::size_t>(mesh.ie(static_cast<int>(e), k + 1));
            }
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b)
                fail("element " + std::to_string(e) + " has other nodes in the flow result than in the transport "
                     "mesh: the flow must be run on the same mesh");
        }
    }

    // the flux: the view "q", its last step
    std::vector<int> views;
    gmsh::view::getTags(views);
    int qview = -1;
    for (int v : views)
    {
        std::string name;
        gmsh::option::getString("View[" + std::to_string(gmsh::view::getIndex(v)) + "].Name", name);
        if (name == "q")
            qview = v;
    }
    if (qview < 0)
        fail("no \"q\" block (the element flux that darcy2d writes): is this a darcy2d result of a run that ended "
             "normally?");
    double nsteps = 0;
    gmsh::option::getNumber("View[" + std::to_string(gmsh::view::getIndex(qview)) + "].NbTimeStep", nsteps);
    std::string type;
    std::vector<std::size_t> tags;
    std::vector<std::vector<double>> data;
    double time = 0;
    int nc = 0;
    gmsh::view::getModelData(qview, static_cast<int>(nsteps) - 1, type, tags, data, time, nc);
    if (type != "ElementData" || tags.size() != static_cast<std::size_t>(mesh.Ne) || nc < 2)
        fail("its \"q\" block does not hold two components for each of the " + std::to_string(mesh.Ne) +
             " elements");
    q.resize("q", {mesh.Ne, 2});
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
        const int e = static_cast<int>(tags[i]);
        if (e < 1 || e > mesh.Ne || data[i].size() < 2)
            fail("its \"q\" block has a row for element " + std::to_string(tags[i]));
        q(e, 1) = data[i][0];
        q(e, 2) = data[i][1];
    }
}

} // namespace mk
