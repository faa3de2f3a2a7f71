// Meshes from Gmsh files: .msh files of any version and encoding Gmsh reads,
// or a .geo that Gmsh meshes. Physical groups of the mesh's dimension are the
// materials, those one dimension lower the boundaries. Node and element tags
// are renumbered compactly, in ascending tag order; only nodes that material
// elements use are kept.
#include "gmsh_io.h"
#include "mesh.h"

#include "femkit/io.h"

#include <algorithm>
#include <cmath>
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
    // Tag i of the list gets number i + 1, so the order of the list fixes the numbering;
    // number_nodes passes sorted tags without duplicates.
    TagMap(const std::vector<std::size_t>& tags)
    {
        const std::size_t maxtag = tags.empty() ? 0 : *std::max_element(tags.begin(), tags.end());
        // The table costs at most about four ints per tag plus 1024. With 1000 tags it is used up
        // to tag 5024; a single tag of a million switches to the hash map instead of allocating a
        // million slots.
        dense_ = maxtag <= 4 * tags.size() + 1024;
        if (dense_)
            table_.assign(maxtag + 1, 0);
        for (std::size_t i = 0; i < tags.size(); ++i)
            set(tags[i], static_cast<int>(i + 1));
    }
    // Returns 0 for a tag that is not in the map. Numbers start at 1, so callers can test for 0 to
    // find nodes that no material element uses.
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

// An element as read, before renumbering: nodes holds Gmsh tags, not compact numbers, and a line
// fills just the first two. The material counts from 1, matching the order of mesh.materials.
struct Element
{
    std::size_t tag;
    int material;
    std::array<std::size_t, 4> nodes;
};

// Where the mesh's faults are reported: the model's mesh.file key, the file.
struct Place
{
    Diag& d;
    long line;
    const std::string& file;
    void error(const std::string& text) const { d.error(line, "mesh.file", file + ": " + text); }
    // For faults that leave nothing to go on with; the text joins the faults already gathered in
    // d, so they are reported together.
    [[noreturn]] void fail(const std::string& text) const
    {
        error(text);
        stop_on(d);
        throw Failure{}; // not reached
    }
};

// The elements of the material groups, in ascending tag order, each with
// its material number; the group names into mesh.materials.
std::vector<Element> material_elements(const GmshMesh& g, const Place& at, Mesh& mesh)
{
    const int dim = mesh.dim;
    const int want = dim == 2 ? 3 : 1; // 4-node quadrangle, 2-node line
    const std::size_t nc = dim == 2 ? 4 : 2;
    std::vector<Element> elems;
    std::unordered_map<int, int> entity_material;
    for (std::size_t i = 0; i < g.materials.size(); ++i)
    {
        const GmshGroup& grp = g.materials[i];
        const std::string& name = grp.name;
        mesh.materials.push_back(name);
        for (const GmshEntity& ent : grp.entities)
        {
            // emplace leaves an existing entry alone, so when the entity was seen before,
            // it->second is still the material of the first group and the message can name both.
            const auto [it, fresh] = entity_material.emplace(ent.tag, static_cast<int>(i + 1));
            if (!fresh)
            {
                at.error(std::string(dim == 2 ? "surface " : "curve ") + std::to_string(ent.tag) + " is in two " +
                         mesh.kind + "s, " + fk::quote_item(mesh.materials[static_cast<std::size_t>(it->second - 1)]) +
                         " and " + fk::quote_item(name) + ": each element needs one material");
                continue;
            }
            for (const GmshBlock& b : ent.blocks)
            {
                // A block of the wrong type is reported and skipped, and the loop goes on, so one
                // run lists the bad blocks of all groups. Triangles get their own text because
                // recombining the mesh can turn them into quadrilaterals.
                if (b.type != want)
                {
                    const std::string n = std::to_string(b.tags.size()) + " elements of type " + b.type_name;
                    if (dim == 2 && (b.type == 2 || b.type == 9))
                        at.error(mesh.kind + " " + fk::quote_item(name) + " holds " + n +
                                 ": mkdeck needs 4-node quadrilaterals; recombine the mesh (in the .geo: "
                                 "Mesh.RecombineAll = 1; or Recombine Surface{...};, and "
                                 "Mesh.SubdivisionAlgorithm = 1; where some triangles remain)");
                    else
                        at.error(mesh.kind + " " + fk::quote_item(name) + " holds " + n + ": mkdeck needs " +
                                 (dim == 2 ? "4-node quadrilaterals (recombined, Mesh.ElementOrder = 1)"
                                           : "2-node lines (Mesh.ElementOrder = 1)"));
                    continue;
                }
                for (std::size_t k = 0; k < b.tags.size(); ++k)
                {
                    Element e{b.tags[k], static_cast<int>(i + 1), {}};
                    // b.nodes is one flat list with nc tags per element: for quadrilaterals,
                    // element k = 2 takes entries 8 to 11.
                    std::copy_n(b.nodes.begin() + static_cast<std::ptrdiff_t>(k * nc), nc, e.nodes.begin());
                    elems.push_back(e);
                }
            }
        }
    }
    // Stops before the test for an empty list; otherwise a group holding just triangles would also
    // be reported as having no elements.
    stop_on(at.d);
    if (elems.empty())
        at.fail("its " + mesh.kind + "s hold no elements (is the geometry meshed?)");
    // The position in this order becomes the element number, so it depends on the tags and not on
    // the order of groups or blocks.
    std::sort(elems.begin(), elems.end(), [](const Element& a, const Element& b) { return a.tag < b.tag; });
    return elems;
}

// The nodes that the elements use, numbered 1..Nn in ascending tag order,
// with their coordinates in mesh.xy; 2D meshes must lie in the plane z = 0,
// 1D meshes on the x axis.
TagMap number_nodes(const GmshMesh& g, const std::vector<Element>& elems, const Place& at, Mesh& mesh)
{
    const int dim = mesh.dim;
    const std::size_t nc = dim == 2 ? 4 : 2;
    std::vector<std::size_t> used;
    used.reserve(elems.size() * nc);
    for (const auto& e : elems)
        used.insert(used.end(), e.nodes.begin(), e.nodes.begin() + static_cast<std::ptrdiff_t>(nc));
    std::sort(used.begin(), used.end());
    // unique drops neighbouring duplicates only, which is why the sort must come first. Interior
    // nodes occur once for each element that touches them.
    used.erase(std::unique(used.begin(), used.end()), used.end());
    TagMap num(used);
    // ntag[n - 1] is the Gmsh tag of node n; node_label uses it to name the node as the file does.
    mesh.ntag = used;

    // Tested on the 64-bit sizes, before they are narrowed to int for Nn and Ne.
    if (used.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 9) ||
        elems.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 5))
        throw Failure{{at.file + ": the mesh is too large for the programs' 32-bit sizes"}};
    mesh.Nn = static_cast<int>(used.size());
    mesh.Ne = static_cast<int>(elems.size());
    mesh.xy.resize("xy", {mesh.Nn, 2});
    std::vector<char> seen(used.size() + 1, 0);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < g.node_tags.size(); ++i)
    {
        // Nodes that no material element uses map to 0 and are skipped, so a stray geometry point
        // neither gets a number nor widens the extents below.
        const int n = num(g.node_tags[i]);
        if (n == 0)
            continue;
        seen[static_cast<std::size_t>(n)] = 1;
        mesh.xy(n, 1) = g.xyz[3 * i];
        mesh.xy(n, 2) = g.xyz[3 * i + 1];
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = std::min(lo[c], g.xyz[3 * i + static_cast<std::size_t>(c)]);
            hi[c] = std::max(hi[c], g.xyz[3 * i + static_cast<std::size_t>(c)]);
        }
    }
    // Slot 0 belongs to no node and is left out of the count. A zero in any other slot is a tag
    // that an element names but the node list lacks, so its row of xy was not filled.
    if (std::count(seen.begin() + 1, seen.end(), 0) != 0)
        throw Failure{{at.file + ": an element uses a node that the mesh does not define"}};
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // The tolerance scales with the mesh: a model 1000 units long may vary by 1e-6 out of its
    // plane or line, which absorbs rounding in the file. It bounds the spread between the least
    // and the greatest coordinate.
    const double flat = 1e-9 * extent;
    if (dim == 2 && hi[2] - lo[2] > flat)
        at.fail("the mesh is not in the xy plane (z varies from " + std::to_string(lo[2]) + " to " +
                std::to_string(hi[2]) + "); 2D models lie in the plane z = 0");
    if (dim == 1 && (hi[1] - lo[1] > flat || hi[2] - lo[2] > flat))
        at.fail("the mesh is not on the x axis; 1D models lie on a line y = z = 0");
    // Clears the rounding that the tolerance let through, so y is exactly 0 in a 1D mesh.
    if (dim == 1)
        for (int n = 1; n <= mesh.Nn; ++n)
            mesh.xy(n, 2) = 0;
    return num;
}

// The corners and material of every element, numbered 1..Ne in tag order.
void connectivity(const std::vector<Element>& elems, const TagMap& num, Mesh& mesh)
{
    const std::size_t nc = static_cast<std::size_t>(mesh.corners());
    // The material goes in the column after the corners: 5 for quadrilaterals, 3 for lines.
    const int cols = mesh.dim == 2 ? 5 : 3;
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
}

// Refuses elements on the same corners as another (an element given twice,
// under two tags or in two groups, would count twice in every integral).
void repeated_elements(const Mesh& mesh, const Place& at)
{
    // the elements by their least corner (a counting sort), then the few of
    // each bucket compared by their sorted corners
    const int nc = mesh.corners();
    // Sorting the corners makes the key independent of the starting corner and direction: 7 3 4 8
    // and 3 4 8 7 both give 3 4 7 8. In 1D the two unused places stay 0, so whole arrays can be
    // compared.
    std::vector<std::array<int, 4>> keys(static_cast<std::size_t>(mesh.Ne));
    std::vector<int> start(static_cast<std::size_t>(mesh.Nn) + 2, 0), order(static_cast<std::size_t>(mesh.Ne));
    for (int e = 1; e <= mesh.Ne; ++e)
    {
        auto& c = keys[static_cast<std::size_t>(e - 1)];
        c = {0, 0, 0, 0};
        for (int k = 1; k <= nc; ++k)
            c[static_cast<std::size_t>(k - 1)] = mesh.ie(e, k);
        std::sort(c.begin(), c.begin() + nc);
        // Counting one place further up makes start[c] the beginning and start[c + 1] the end of
        // bucket c after the running sum. Least corners 1, 1, 3 with Nn = 3 give 0 0 2 0 1, then 0
        // 0 2 2 3: bucket 1 is places 0 and 1, bucket 3 is place 2. The size Nn + 2 leaves room
        // for c = Nn.
        ++start[static_cast<std::size_t>(c[0]) + 1];
    }
    for (std::size_t n = 1; n < start.size(); ++n)
        start[n] += start[n - 1];
    // The filling loop advances these positions, so it works on a copy; start is still needed as
    // the bucket limits. Filling in ascending e keeps each bucket ascending.
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int e = 1; e <= mesh.Ne; ++e)
        order[static_cast<std::size_t>(next[static_cast<std::size_t>(keys[static_cast<std::size_t>(e - 1)][0])]++)] = e;
    int found = 0;
    for (std::size_t n = 1; n + 1 < start.size(); ++n)
        for (int i = start[n]; i < start[n + 1]; ++i)
            for (int j = i + 1; j < start[n + 1]; ++j)
            {
                const int a = order[static_cast<std::size_t>(i)], b = order[static_cast<std::size_t>(j)];
                // found counts pairs, so three elements on the same corners give three. It grows
                // past 10 without further messages, for the summary line below.
                if (keys[static_cast<std::size_t>(a - 1)] == keys[static_cast<std::size_t>(b - 1)] && ++found <= 10)
                    at.error(mesh.element_label(a) + " and " + mesh.element_label(b) +
                             " have the same corners: an element given twice (under a second tag, or in two groups)");
            }
    if (found > 10)
        at.error(std::to_string(found - 10) + " more repeated elements");
    stop_on(at.d);
}

// The boundary groups: their segments (2D) or points (1D) as node numbers.
void boundary_segments(const GmshMesh& g, const TagMap& num, const Place& at, Mesh& mesh)
{
    const int dim = mesh.dim;
    const int btype = dim == 2 ? 1 : 15;
    const std::size_t bn = dim == 2 ? 2 : 1;
    for (const GmshGroup& grp : g.boundaries)
    {
        // Creates the entry even when the group turns out to hold no segments, so that check_names
        // still knows the name.
        auto& segs = mesh.boundaries[grp.name];
        for (const GmshEntity& ent : grp.entities)
            for (const GmshBlock& b : ent.blocks)
            {
                if (b.type != btype)
                {
                    at.error(mesh.bkind + " " + fk::quote_item(grp.name) + " holds elements of type " + b.type_name +
                             "; expected " + (dim == 2 ? "2-node lines" : "points") + " (Mesh.ElementOrder = 1)");
                    continue;
                }
                for (std::size_t k = 0; k < b.tags.size(); ++k)
                {
                    // The second slot stays 0 for a point. In 2D a 0 in either slot means that the
                    // node is missing from the numbering.
                    std::array<int, 2> s{num(b.nodes[k * bn]), dim == 2 ? num(b.nodes[k * bn + 1]) : 0};
                    if (s[0] == 0 || (dim == 2 && s[1] == 0))
                    {
                        at.error(mesh.bkind + " " + fk::quote_item(grp.name) +
                                 " has a node that no material element uses (it is not on the meshed " + mesh.kind +
                                 "s)");
                        // Leaves the block at its first bad node, giving one message per block
                        // instead of one per segment.
                        break;
                    }
                    segs.push_back(s);
                }
            }
    }
    stop_on(at.d);
}

} // namespace

// Each step feeds the next: material_elements gives the elements with their Gmsh tags,
// number_nodes derives the numbering and sets Nn and Ne, connectivity sizes ie by Ne, and
// repeated_elements reads ie. boundary_segments comes after number_nodes because it accepts just
// the nodes numbered there. Orientation and names are checked afterwards, by model_mesh.
Mesh gmsh_mesh(const Model& m, const Limits& lim)
{
    const std::string& file = m.mesh.file;
    Mesh mesh;
    mesh.dim = m.dim();
    mesh.source = file;
    // Set before any reading, since the messages of the later steps are built from these words.
    if (mesh.dim == 1)
        mesh.kind = "physical curve", mesh.bkind = "physical point";
    const GmshMesh g = read_gmsh_mesh(file, mesh.dim, lim);
    Diag d(m.path);
    // Faults in the mesh are reported at the line of the model's mesh.file key; at holds
    // references, so d and file must outlive it.
    const Place at{d, m.mesh.line, file};
    if (g.materials.empty())
    {
        d.error(m.mesh.line, "mesh.file",
                file + " has no " + mesh.kind + "s: the materials are its " + mesh.kind +
                    "s, named in the .geo with Physical " + (mesh.dim == 2 ? "Surface" : "Curve") +
                    "(\"name\") = {...};");
        stop_on(d);
    }
    const std::vector<Element> elems = material_elements(g, at, mesh);
    const TagMap num = number_nodes(g, elems, at, mesh);
    connectivity(elems, num, mesh);
    repeated_elements(mesh, at);
    boundary_segments(g, num, at, mesh);
    return mesh;
}

} // namespace mk
