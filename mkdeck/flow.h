// The flux field of a darcy2d run, read from its post.msh through Gmsh's API.
#pragma once

#include "isolate.h"
#include "mesh.h"

#include <vector>

namespace mk
{

// A well of the flow model: its point and its rate (water per unit time).
struct FlowWell
{
    double x = 0, y = 0, Q = 0;
};

// q(e,1..2): the "q" block of the flow result m.flow (its last step), read
// through Gmsh under the limits, after checking that the result is on the
// same mesh: the same number of nodes and elements, every node at the same
// place (within 1e-6 of the mean element size) and every element on the
// same nodes. The wells of the flow deck, from the wells.txt beside the
// result when there is one (none without it), at their points.
void read_flow(const Model& m, const Mesh& mesh, const Limits& lim, fk::RMat& q, std::vector<FlowWell>& wells);

// The distance within which a point of the transport model is the point of
// a flow model's well: 1e-6 of the mean element size.
double same_point(const Mesh& mesh);

} // namespace mk
