// Reading through Gmsh's API: the one place of mkdeck that calls Gmsh.
#include "gmsh_io.h"

#include "diag.h"

#include <gmsh.h>

#include <filesystem>

namespace mk
{

namespace
{

// Opens a file with Gmsh; a .geo without a mesh of its own is meshed in
// dimension dim when mesh_geo is set. Throws Failure with Gmsh's message.
void gmsh_open(const std::string& file, int dim, bool mesh_geo)
{
    static bool started = false;
    if (!started)
    {
        gmsh::initialize(0, nullptr, false); // no user configuration files
        gmsh::option::setNumber("General.Terminal", 0);
        started = true;
    }
    gmsh::clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw Failure{{file + ": cannot open the file (it does not exist or is not a file)"}};
    try
    {
        gmsh::open(file);
        if (mesh_geo && std::filesystem::path(file).extension() == ".geo")
        {
            std::vector<int> types;
            std::vector<std::vector<std::size_t>> et, nt;
            gmsh::model::mesh::getElements(types, et, nt, dim);
            if (types.empty()) // the .geo has no Mesh command of its own
                gmsh::model::mesh::generate(dim);
        }
    }
    catch (...)
    {
        std::string err;
        gmsh::logger::getLastError(err);
        throw Failure{{file + ": Gmsh cannot read it: " + (err.empty() ? "unknown error" : err)}};
    }
}

std::string element_name(int type)
{
    std::string name;
    int dim = 0, order = 0, nn = 0, np = 0;
    std::vector<double> lc;
    gmsh::model::mesh::getElementProperties(type, name, dim, order, nn, lc, np);
    return name;
}

// The elements of entity `ent` of dimension dim (all entities: -1), by type.
std::vector<GmshBlock> blocks(int dim, int ent)
{
    std::vector<int> types;
    std::vector<std::vector<std::size_t>> et, nt;
    gmsh::model::mesh::getElements(types, et, nt, dim, ent);
    std::vector<GmshBlock> out;
    for (std::size_t t = 0; t < types.size(); ++t)
        out.push_back({types[t], element_name(types[t]), std::move(et[t]), std::move(nt[t])});
    return out;
}

// The physical groups of dimension dim with their elements, entity by
// entity.
std::vector<GmshGroup> groups(int dim)
{
    gmsh::vectorpair dt;
    gmsh::model::getPhysicalGroups(dt, dim);
    std::vector<GmshGroup> out;
    for (const auto& [d, tag] : dt)
    {
        GmshGroup g;
        gmsh::model::getPhysicalName(d, tag, g.name);
        if (g.name.empty())
            g.name = std::to_string(tag);
        std::vector<int> ents;
        gmsh::model::getEntitiesForPhysicalGroup(dim, tag, ents);
        for (int ent : ents)
            g.entities.push_back({ent, blocks(dim, ent)});
        out.push_back(std::move(g));
    }
    return out;
}

void all_nodes(std::vector<std::size_t>& tags, std::vector<double>& xyz)
{
    std::vector<double> par;
    gmsh::model::mesh::getNodes(tags, xyz, par, -1, -1, false, false);
}

} // namespace

GmshMesh read_gmsh_mesh(const std::string& file, int dim)
{
    gmsh_open(file, dim, true);
    GmshMesh g;
    g.materials = groups(dim);
    if (g.materials.empty())
        return g;
    all_nodes(g.node_tags, g.xyz);
    g.boundaries = groups(dim - 1);
    return g;
}

GmshFlow read_gmsh_flow(const std::string& file)
{
    gmsh_open(file, 2, false);
    GmshFlow f;
    all_nodes(f.node_tags, f.xyz);
    f.elements = blocks(2, -1);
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
        return f;
    f.has_q = true;
    double nsteps = 0;
    gmsh::option::getNumber("View[" + std::to_string(gmsh::view::getIndex(qview)) + "].NbTimeStep", nsteps);
    double time = 0;
    gmsh::view::getModelData(qview, static_cast<int>(nsteps) - 1, f.q_type, f.q_tags, f.q_data, time, f.q_components);
    return f;
}

} // namespace mk
