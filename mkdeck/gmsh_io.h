// What mkdeck takes from Gmsh: a mesh file (or a .geo meshed by Gmsh) and a
// flow result, read through Gmsh's API into plain arrays. Nothing else of
// mkdeck calls Gmsh; every check of what these hold is mkdeck's own.
#pragma once

#include "isolate.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mk
{

// The elements of one type in one entity: their tags and their nodes'
// tags, nodes of an element after each other.
struct GmshBlock
{
    int type = 0;
    std::string type_name; // Gmsh's name of the type ("Quadrilateral 4")
    std::vector<std::size_t> tags, nodes;
};

struct GmshEntity
{
    int tag = 0;
    std::vector<GmshBlock> blocks;
};

// A physical group: its name (an unnamed group by its number) and the
// elements of its entities.
struct GmshGroup
{
    std::string name;
    std::vector<GmshEntity> entities;
};

struct GmshMesh
{
    std::vector<GmshGroup> materials;  // the physical groups of the mesh's dimension
    std::vector<GmshGroup> boundaries; // those one dimension lower
    std::vector<std::size_t> node_tags;
    std::vector<double> xyz; // x y z of each node
};

// A darcy2d result: its mesh and its "q" block.
struct GmshFlow
{
    std::vector<std::size_t> node_tags;
    std::vector<double> xyz;
    std::vector<GmshBlock> elements; // the 2D elements, by type
    bool has_q = false;
    std::string q_type;              // "ElementData", ...
    std::vector<std::size_t> q_tags; // element of each row
    int q_components = 0;
    std::vector<double> q; // the first two components of each row (NaN where missing)
};

// Reads a .msh file, or meshes a .geo in dimension dim when it holds no
// mesh of its own, in a process of its own under the limits (isolate.h).
// Throws Failure with Gmsh's message when Gmsh cannot, and with the cause
// when its process fails.
GmshMesh read_gmsh_mesh(const std::string& file, int dim, const Limits& lim);

// Reads the post.msh of a darcy2d run, the same way.
GmshFlow read_gmsh_flow(const std::string& file, const Limits& lim);

} // namespace mk
