// The flux field of a darcy2d run, read from its post.msh through Gmsh's API.
#pragma once

#include "isolate.h"
#include "mesh.h"

namespace mk
{

// q(e,1..2): the "q" block of the flow result m.flow (its last step), read
// through Gmsh under the limits, after
// checking that the result is on the same mesh: the same number of nodes
// and elements, every node at the same place (within 1e-6 of the mean
// element size) and every element on the same nodes.
void read_flow(const Model& m, const Mesh& mesh, const Limits& lim, fk::RMat& q);

} // namespace mk
