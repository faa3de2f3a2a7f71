// Reading through Gmsh's API: the one place of mkdeck that calls Gmsh.
#include "gmsh_io.h"

#include "diag.h"
#include "isolate.h"
#include "msh_check.h"

#include <gmsh.h>

#include <cmath>
#include <filesystem>

namespace mk
{

namespace
{

// The comparison is exact, so where paths are case-sensitive ".GEO" counts as a mesh file. The
// answer decides whether check_msh runs and whether Gmsh may mesh the file.
bool is_geo(const std::string& file) { return std::filesystem::path(file).extension() == ".geo"; }

// Opens a file with Gmsh (in the child process); a .geo without a mesh of
// its own is meshed in dimension dim when mesh_geo is set. Throws Failure
// with Gmsh's message.
void gmsh_open(Child& c, const std::string& file, int dim, bool mesh_geo)
{
    gmsh::initialize(0, nullptr, false); // no user configuration files
    // Gmsh's messages stay off the terminal; the last error is fetched from its logger below
    // instead.
    gmsh::option::setNumber("General.Terminal", 0);
    try
    {
        gmsh::open(file);
        if (mesh_geo && is_geo(file))
        {
            std::vector<int> types;
            std::vector<std::vector<std::size_t>> et, nt;
            gmsh::model::mesh::getElements(types, et, nt, dim);
            if (types.empty()) // the .geo has no Mesh command of its own
            {
                c.stage("meshing the geometry");
                gmsh::model::mesh::generate(dim);
            }
            c.stage("handing back the mesh");
        }
    }
    catch (...)
    {
        // This handler covers meshing as well as opening, so a geometry that cannot be meshed is
        // reported with the same words as an unreadable file.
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
    // The three arrays run in parallel: et[t] holds the element tags of types[t] and nt[t] their
    // nodes, one element after another.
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
        // Elements are fetched per entity, so an entity that belongs to two physical groups has
        // its elements listed under both.
        for (int ent : ents)
            g.entities.push_back({ent, blocks(dim, ent)});
        out.push_back(std::move(g));
    }
    return out;
}

void all_nodes(std::vector<std::size_t>& tags, std::vector<double>& xyz)
{
    std::vector<double> par;
    // The two -1 ask for nodes of any dimension and any entity. The last false turns parametric
    // coordinates off, so par is only a placeholder for the call.
    gmsh::model::mesh::getNodes(tags, xyz, par, -1, -1, false, false);
}

// The packed form has no field names: a count, then type, name, tags and nodes of each block. The
// matching get must read the same fields in the same order and types, so change both together.
void put(Pack& p, const std::vector<GmshBlock>& blocks)
{
    p.put(static_cast<std::uint64_t>(blocks.size()));
    for (const GmshBlock& b : blocks)
    {
        p.put(b.type);
        p.put(b.type_name);
        p.put(b.tags);
        p.put(b.nodes);
    }
}

// Appends to blocks without clearing it, so the caller passes an empty vector.
void get(Unpack& u, std::vector<GmshBlock>& blocks)
{
    std::uint64_t n = 0;
    u.get(n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        GmshBlock b;
        u.get(b.type);
        u.get(b.type_name);
        u.get(b.tags);
        u.get(b.nodes);
        blocks.push_back(std::move(b));
    }
}

// Nested counts precede the groups and the entities of each group, so that the reader knows how
// many to expect without end markers.
void put(Pack& p, const std::vector<GmshGroup>& groups)
{
    p.put(static_cast<std::uint64_t>(groups.size()));
    for (const GmshGroup& g : groups)
    {
        p.put(g.name);
        p.put(static_cast<std::uint64_t>(g.entities.size()));
        for (const GmshEntity& e : g.entities)
        {
            p.put(e.tag);
            put(p, e.blocks);
        }
    }
}

void get(Unpack& u, std::vector<GmshGroup>& groups)
{
    std::uint64_t n = 0;
    u.get(n);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        GmshGroup g;
        u.get(g.name);
        std::uint64_t ne = 0;
        u.get(ne);
        for (std::uint64_t k = 0; k < ne; ++k)
        {
            GmshEntity e;
            u.get(e.tag);
            get(u, e.blocks);
            g.entities.push_back(std::move(e));
        }
        groups.push_back(std::move(g));
    }
}

} // namespace

// A file for Gmsh: readable and a regular file, and a .msh file checked
// first for what Gmsh's reader does not check itself.
void check_input(const std::string& file)
{
    const std::string text = read_input(file);
    if (!is_geo(file))
        check_msh(file, text);
}

GmshMesh read_gmsh_mesh(const std::string& file, int dim, const Limits& lim)
{
    check_input(file);
    // The lambda does its work in the child process, and only the packed bytes come back. Its
    // local variables are not visible here, so whatever the caller needs must be packed.
    const std::string packed = isolated(file, is_geo(file) ? "reading the geometry" : "reading the mesh", lim,
                                        [&](Child& c, Pack& p)
                                        {
                                            gmsh_open(c, file, dim, true);
                                            const std::vector<GmshGroup> materials = groups(dim);
                                            put(p, materials);
                                            // Without physical groups nothing follows the zero
                                            // count. The unpacking below returns at the same
                                            // point; reading on would ask for data that was not
                                            // written.
                                            if (materials.empty())
                                                return;
                                            std::vector<std::size_t> tags;
                                            std::vector<double> xyz;
                                            all_nodes(tags, xyz);
                                            p.put(tags);
                                            p.put(xyz);
                                            put(p, groups(dim - 1));
                                        });
    GmshMesh g;
    Unpack u(packed);
    get(u, g.materials);
    if (g.materials.empty())
        return g;
    u.get(g.node_tags);
    u.get(g.xyz);
    get(u, g.boundaries);
    return g;
}

GmshFlow read_gmsh_flow(const std::string& file, const Limits& lim)
{
    check_input(file);
    const std::string packed = isolated(
        file, "reading the flow result", lim,
        [&](Child& c, Pack& p)
        {
            // A result must bring its own mesh, so the last argument leaves meshing off.
            gmsh_open(c, file, 2, false);
            std::vector<std::size_t> tags;
            std::vector<double> xyz;
            all_nodes(tags, xyz);
            p.put(tags);
            p.put(xyz);
            put(p, blocks(2, -1));
            std::vector<int> views;
            gmsh::view::getTags(views);
            // -1 means no view named "q" was found; if several bear that name, the last one in
            // Gmsh's list is taken.
            int qview = -1;
            for (int v : views)
            {
                std::string name;
                // Gmsh addresses view options by index, not by tag, so the tag is converted first.
                gmsh::option::getString("View[" + std::to_string(gmsh::view::getIndex(v)) + "].Name", name);
                if (name == "q")
                    qview = v;
            }
            // This flag tells the reader whether the flux fields follow.
            p.put(qview >= 0);
            if (qview < 0)
                return;
            double nsteps = 0;
            gmsh::option::getNumber("View[" + std::to_string(gmsh::view::getIndex(qview)) + "].NbTimeStep", nsteps);
            std::string type;
            std::vector<std::size_t> rows;
            std::vector<std::vector<double>> data;
            double time = 0;
            int nc = 0;
            // Steps count from 0, so with 5 steps the last one is number 4.
            gmsh::view::getModelData(qview, static_cast<int>(nsteps) - 1, type, rows, data, time, nc);
            p.put(type);
            p.put(rows);
            p.put(nc);
            // the first two components of each row (NaN where a row has fewer)
            std::vector<double> q(2 * data.size(), NAN);
            // Rows get a fixed width of two: a row 1.5 becomes 1.5 NaN, and a row 1 2 0 becomes 1
            // 2. The original width still travels in nc for the caller's check.
            for (std::size_t i = 0; i < data.size(); ++i)
                for (std::size_t k = 0; k < 2 && k < data[i].size(); ++k)
                    q[2 * i + k] = data[i][k];
            p.put(q);
        });
    GmshFlow f;
    Unpack u(packed);
    u.get(f.node_tags);
    u.get(f.xyz);
    get(u, f.elements);
    u.get(f.has_q);
    // Matches the child's early return; the flux fields keep their defaults.
    if (!f.has_q)
        return f;
    u.get(f.q_type);
    u.get(f.q_tags);
    u.get(f.q_components);
    u.get(f.q);
    return f;
}

} // namespace mk
