// Node-to-material incidence table: nodemat(v,1) = the number of elements at
// node v, nodemat(v,2..) = their material numbers in the order met.
#pragma once

#include "array.h"
#include "frame.h"
#include "io.h"

namespace fk
{

// For elements of nen nodes: ie(e,1..nen) nodes, ie(e,nen+1) material.
// A node met by more than cap elements is reported and the run stops after
// the whole table is built.
void build_node_mats(Out& fout, int Ne, int Nn, int cap, int nen, CIMat ie, IMat nodemat);

// Refuses nodes that no element uses (they have no nodal means).
void check_used_nodes(Out& fout, int Nn, CIMat nodemat);

} // namespace fk
