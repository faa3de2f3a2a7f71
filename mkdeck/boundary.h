// Boundary entries of a deck: one element edge (2D) or element end (1D)
// each, with its type and values.
#pragma once

#include "mesh.h"

#include <vector>

namespace mk
{

struct Entry
{
    int e = 0;        // element
    int a = 0, b = 0; // 2D: the edge's nodes; 1D: the node (b = 0)
    int edge = 0;     // local edge 1..4 (2D) or end 1..2 (1D), set by boundaries
    char type = 'D';  // 'D', 'N', 'R', river or drain
    Species value{};
    double level = 0, conductance = 0; // river, drain
    double scale = 1;                  // factor of the written value (N edges, see boundaries)
    std::string group;                 // the boundary's or the well's name
};

// R edges that the programs take shorter than they are (see boundaries).
struct SlantedR
{
    int edges = 0;    // R edges whose fraction is below 1 - 1e-9
    double least = 1; // the least fraction among them
};

// Every boundary entry of the deck (rivers and drains among them): those of
// the model's boundaries, boundary by boundary in the order of the model
// file, each segment mapped to the element that owns it; then the D entries
// that hold each concentration well's value (the four edges of the element
// that holds the well, or in 1D the element end nearest to it).
//
// Flux edges: the programs take the length of a boundary edge as one
// coordinate difference (x for local edges 1 and 3, y for 2 and 4). For the
// elements that carry flux (N, R) edges this turns the corners cyclically
// (which keeps them counter-clockwise) so that each flux edge gets the
// coordinate along which it runs, and scales each N value by the edge's
// length over that difference: the prescribed flux integrates to its exact
// amount. River and drain edges are taken at their length. R values are
// kept: the programs take the outflow u c of an R edge over the same
// projected length as its value g, so the boundary concentration tends to
// g/u, and the R flux through a slanted edge is that fraction of its length
// times g. Returns the R edges shorter in the programs than they are.
SlantedR boundaries(const Model& m, Mesh& mesh, const NodeElements& ne, std::vector<Entry>& entries);

} // namespace mk
