// Meshes from Gmsh files, through Gmsh's own API: .msh files of any version
// and encoding Gmsh reads, or a .geo that Gmsh meshes here. Physical groups
// of the mesh's dimension are the materials, those one dimension lower the
// boundaries. Node and element tags are renumbered compactly, in ascending
// tag order; only nodes that material elements use are kept.
#include "mesh.h"

#include <gmsh.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_map>

namespace mk
{

namespace
{

// Compact numbers 1..n of tags: a table for dense tags, a hash map otherwise.
class TagMap
{
  public:
    TagMap(const std::vector<std::size_t>& tags)
    {
        const std::size_t maxtag = tags.empty() ? 0 : *std::max_element(tags.begin(), tags.end());
        dense_ = maxtag <= 4 * tags.size() + 1024;
        if (dense_)
            table_.assign(maxtag + 1, 0);
        for (std::size_t i = 0; i < tags.size(); ++i)
            set(tags[i], static_cast<int>(i + 1));
    }
    int operator()(std::size_t tag) const
    {
        if (dense_)
            return tag < table_.size() ? table_[tag] : 0;
        const auto it = hash_.find(tag);
        return it == hash_.end() ? 0 : it->second;
    }

  private:
    void set(std::size_t tag, int n)
    {
        if (dense_)
            table_[tag] = n;
        else
            hash_[tag] = n;
    }
    bool dense_ = true;
    std::vector<int> table_;
    std::unordered_map<std::size_t, int> hash_;
};

std::string element_name(int type)
{
    std::string name;
    int dim = 0, order = 0, nn = 0, np = 0;
    std::vector<double> lc;
    gmsh::model::mesh::getElementProperties(type, name, dim, order, nn, lc, np);
    return name;
}

// The physical groups of dimension dim: (tag, name); an unnamed group is
// known by its number.
std::vector<std::pair<int, std::string>> groups(int dim)
{
    gmsh::vectorpair dt;
    gmsh::model::getPhysicalGroups(dt, dim);
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [d, tag] : dt)
    {
        std::string name;
        gmsh::model::getPhysicalName(d, tag, name);
        out.emplace_back(tag, name.empty() ? std::to_string(tag) : name);
    }
    return out;
}

struct Element
{
    std::size_t tag;
    int material;
    std::array<std::size_t, 4> nodes;
};

} // namespace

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

Mesh gmsh_mesh(const Model& m)
{
    const int dim = m.dim();
    const std::string& file = m.mesh.file;
    gmsh_open(file, dim, true);
    Diag d(m.path);
    const std::string where = "mesh.file";
    const long line = m.mesh.line;

    Mesh mesh;
    mesh.dim = dim;
    mesh.source = file;
    if (dim == 1)
        mesh.kind = "physical curve", mesh.bkind = "physical point";
    const int want = dim == 2 ? 3 : 1; // 4-node quadrangle, 2-node line
    const std::size_t nc = dim == 2 ? 4 : 2;

    // Material elements, group by group.
    const auto mats = groups(dim);
    if (mats.empty())
        throw Failure{{m.path + ":" + std::to_string(line) + ": " + where + ": " + file + " has no " + mesh.kind +
                       "s: the materials are its " + mesh.kind + "s, named in the .geo with Physical " +
                       (dim == 2 ? "Surface" : "Curve") + "(\"name\") = {...};"}};
    std::vector<Element> elems;
    std::unordered_map<int, int> entity_material;
    for (std::size_t g = 0; g < mats.size(); ++g)
    {
        const auto& [ptag, name] = mats[g];
        mesh.materials.push_back(name);
        std::vector<int> ents;
        gmsh::model::getEntitiesForPhysicalGroup(dim, ptag, ents);
        for (int ent : ents)
        {
            const auto [it, fresh] = entity_material.emplace(ent, static_cast<int>(g + 1));
            if (!fresh)
            {
                d.error(line, where,
                        file + ": " + (dim == 2 ? "surface " : "curve ") + std::to_string(ent) + " is in two " +
                            mesh.kind + "s, \"" + mesh.materials[static_cast<std::size_t>(it->second - 1)] +
                            "\" and \"" + name + "\": each element needs one material");
                continue;
            }
            std::vector<int> types;
            std::vector<std::vector<std::size_t>> et, nt;
            gmsh::model::mesh::getElements(types, et, nt, dim, ent);
            for (std::size_t t = 0; t < types.size(); ++t)
            {
                if (types[t] != want)
                {
                    const std::string n = std::to_string(et[t].size()) + " elements of type " + element_name(types[t]);
                    if (dim == 2 && (types[t] == 2 || types[t] == 9))
                        d.error(line, where,
                                file + ": " + mesh.kind + " \"" + name + "\" holds " + n +
                                    ": mkdeck needs 4-node quadrilaterals; recombine the mesh (in the .geo: "
                                    "Mesh.RecombineAll = 1; or Recombine Surface{...};, and "
                                    "Mesh.SubdivisionAlgorithm = 1; where some triangles remain)");
                    else
                        d.error(line, where,
                                file + ": " + mesh.kind + " \"" + name + "\" holds " + n + ": mkdeck needs " +
                                    (dim == 2 ? "4-node quadrilaterals (recombined, Mesh.ElementOrder = 1)"
                                              : "2-node lines (Mesh.ElementOrder = 1)"));
                    continue;
                }
                for (std::size_t k = 0; k < et[t].size(); ++k)
                {
                    Element e{et[t][k], static_cast<int>(g + 1), {}};
                    std::copy_n(nt[t].begin() + static_cast<std::ptrdiff_t>(k * nc), nc, e.nodes.begin());
                    elems.push_back(e);
                }
            }
        }
    }
    stop_on(d);
    if (elems.empty())
        throw Failure{{m.path + ":" + std::to_string(line) + ": " + where + ": " + file + ": its " + mesh.kind +
                       "s hold no elements (is the geometry meshed?)"}};
    std::sort(elems.begin(), elems.end(), [](const Element& a, const Element& b) { return a.tag < b.tag; });

    // Nodes used by the elements, in ascending tag order.
    std::vector<std::size_t> used;
    used.reserve(elems.size() * nc);
    for (const auto& e : elems)
        used.insert(used.end(), e.nodes.begin(), e.nodes.begin() + static_cast<std::ptrdiff_t>(nc));
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    const TagMap num(used);

    std::vector<std::size_t> ntags;
    std::vector<double> coord, par;
    gmsh::model::mesh::getNodes(ntags, coord, par, -1, -1, false, false);
    if (used.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 9) ||
        elems.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 5))
        throw Failure{{file + ": the mesh is too large for the programs' 32-bit sizes"}};
    mesh.Nn = static_cast<int>(used.size());
    mesh.Ne = static_cast<int>(elems.size());
    mesh.xy.resize("xy", {mesh.Nn, 2});
    std::vector<char> seen(used.size() + 1, 0);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < ntags.size(); ++i)
    {
        const int n = num(ntags[i]);
        if (n == 0)
            continue;
        seen[static_cast<std::size_t>(n)] = 1;
        mesh.xy(n, 1) = coord[3 * i];
        mesh.xy(n, 2) = coord[3 * i + 1];
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = std::min(lo[c], coord[3 * i + static_cast<std::size_t>(c)]);
            hi[c] = std::max(hi[c], coord[3 * i + static_cast<std::size_t>(c)]);
        }
    }
    if (std::count(seen.begin() + 1, seen.end(), 0) != 0)
        throw Failure{{file + ": an element uses a node that the mesh does not define"}};
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const double flat = 1e-9 * extent;
    if (dim == 2 && hi[2] - lo[2] > flat)
        throw Failure{{m.path + ":" + std::to_string(line) + ": " + where + ": " + file +
                       ": the mesh is not in the xy plane (z varies from " + std::to_string(lo[2]) + " to " +
                       std::to_string(hi[2]) + "); 2D models lie in the plane z = 0"}};
    if (dim == 1 && (hi[1] - lo[1] > flat || hi[2] - lo[2] > flat))
        throw Failure{{m.path + ":" + std::to_string(line) + ": " + where + ": " + file +
                       ": the mesh is not on the x axis; 1D models lie on a line y = z = 0"}};
    if (dim == 1)
        for (int n = 1; n <= mesh.Nn; ++n)
            mesh.xy(n, 2) = 0;

    const int cols = dim == 2 ? 5 : 3;
    mesh.ie.resize("ie", {mesh.Ne, cols});
    mesh.etag.resize(elems.size());
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        const Element& el = elems[static_cast<std::size_t>(e - 1)];
        for (std::size_t k = 0; k < nc; ++k)
            mesh.ie(e, static_cast<int>(k + 1)) = num(el.nodes[k]);
        mesh.ie(e, cols) = el.material;
        mesh.etag[static_cast<std::size_t>(e - 1)] = el.tag;
    }

    // Boundary groups: their segments (2D) or points (1D) as node numbers.
    const int btype = dim == 2 ? 1 : 15;
    const std::size_t bn = dim == 2 ? 2 : 1;
    for (const auto& [ptag, name] : groups(dim - 1))
    {
        auto& segs = mesh.boundaries[name];
        std::vector<int> ents;
        gmsh::model::getEntitiesForPhysicalGroup(dim - 1, ptag, ents);
        for (int ent : ents)
        {
            std::vector<int> types;
            std::vector<std::vector<std::size_t>> et, nt;
            gmsh::model::mesh::getElements(types, et, nt, dim - 1, ent);
            for (std::size_t t = 0; t < types.size(); ++t)
            {
                if (types[t] != btype)
                {
                    d.error(line, where,
                            file + ": " + mesh.bkind + " \"" + name + "\" holds elements of type " +
                                element_name(types[t]) + "; expected " + (dim == 2 ? "2-node lines" : "points") +
                                " (Mesh.ElementOrder = 1)");
                    continue;
                }
                for (std::size_t k = 0; k < et[t].size(); ++k)
                {
                    std::array<int, 2> s{num(nt[t][k * bn]), dim == 2 ? num(nt[t][k * bn + 1]) : 0};
                    if (s[0] == 0 || (dim == 2 && s[1] == 0))
                    {
                        d.error(line, where,
                                file + ": " + mesh.bkind + " \"" + name + "\" has a node that no material element uses (it is not on the meshed " +
                                    mesh.kind + "s)");
                        break;
                    }
                    segs.push_back(s);
                }
            }
        }
    }
    stop_on(d);
    return mesh;
}

} // namespace mk
