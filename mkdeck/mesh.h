// The mesh of a deck: nodes numbered 1..Nn, elements 1..Ne with their
// corners (2D: four, counter-clockwise; 1D: two, left to right) and their
// material, the material and boundary groups by name.
#pragma once

#include "femkit/array.h"
#include "isolate.h"
#include "model.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace mk
{

struct Mesh
{
    int dim = 2;
    int Ne = 0, Nn = 0;
    fk::RMat xy;                        // (Nn,2); 1D: y = 0
    fk::IMatA ie;                       // (Ne,5) corners and material; 1D (Ne,3)
    std::vector<std::string> materials; // name of material m at m-1
    std::string kind = "physical surface", bkind = "physical curve";
    // Boundary groups: the node pairs of their segments (2D) or their
    // nodes (1D, second entry 0).
    std::map<std::string, std::vector<std::array<int, 2>>> boundaries;
    std::vector<std::size_t> etag; // element tag in the mesh file (empty: built-in mesh)
    std::vector<std::size_t> ntag; // node tag in the mesh file (empty: built-in mesh)
    std::string source;            // the mesh file, or "the built-in rectangle"
    int reoriented = 0;            // elements turned counter-clockwise
    int corners() const { return dim == 2 ? 4 : 2; }
    // "element 12" or "element 12 (tag 4711 of FILE)"; the same of nodes.
    std::string element_label(int e) const;
    std::string node_label(int n) const;
};

// The built-in rectangle of nx x ny elements (material "domain", boundaries
// "bottom", "right", "top", "left") or segment of n elements (material
// "domain", boundaries "left", "right").
Mesh builtin_mesh(const Model& m);

// A Gmsh mesh file (.msh) or geometry (.geo, meshed here) through Gmsh's API.
Mesh gmsh_mesh(const Model& m, const Limits& lim);

// The corner coordinates (x[k], y[k]) of 2D element e, as fk::quad_point
// takes them.
void element_corners(const Mesh& mesh, int e, double x[4], double y[4]);

// Turns clockwise elements counter-clockwise (2D) or right-to-left ones
// around (1D) and refuses degenerate or folded ones, and coordinates that
// are not finite or that the programs would read as 0.
void orient_elements(Mesh& mesh);

// Checks the model's names against the mesh's groups: every material group
// of the mesh described, every name of the model present in the mesh.
void check_names(const Model& m, const Mesh& mesh);

// The nodes' elements (compressed rows) and the most elements at one node.
struct NodeElements
{
    std::vector<int> start, elems; // elements of node n: elems[start[n] .. start[n+1]-1]
    int Nd = 0;
    explicit NodeElements(const Mesh& mesh);
};

// The mesh of the model: its file read (or the built-in one made), its
// elements oriented, its groups matched to the model's names.
Mesh model_mesh(const Model& m, const Limits& lim);

} // namespace mk
