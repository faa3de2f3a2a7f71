// The element and node fields of a deck: velocities and dispersion tensors
// per element, sources and initial values per node.
#pragma once

#include "flow.h"
#include "hetero.h"
#include "isolate.h"
#include "mesh.h"

#include <string>
#include <vector>

namespace mk
{

// The model's material of each mesh material number (after check_names).
std::vector<const Material*> material_table(const Model& m, const Mesh& mesh);

// The element that holds the point and its local coordinates there (1D: y
// unused, eta = 0); 0 when the point lies outside the mesh.
int locate(const Mesh& mesh, double x, double y, double& xi, double& eta);

// The share of each element corner in the element's area (2D) or length
// (1D), w(e,k) = integral of N_k over e, and its sum at each node.
struct Lumped
{
    fk::RMat w;    // (Ne, corners)
    fk::RVec node; // (Nn)
    explicit Lumped(const Mesh& mesh);
};

// An amount given at a point of element e (a well).
struct PointLoad
{
    int e = 0;
    double xi = 0, eta = 0;
    Species amount{};
};

// The mass-rate wells of a transport model as point loads (refused outside
// the mesh); a darcy2d model's wells go to wells.txt (deck_wells).
std::vector<PointLoad> well_loads(const Model& m, const Mesh& mesh);

// Refuses the observation points that lie outside the mesh, by name.
void check_observations(const Model& m, const Mesh& mesh);
// A well of wells.txt: its element and local coordinates, its rate (in a
// transport deck the water per unit time times the deck's porosity over the
// porosity at the well, as V.txt holds the velocity: the programs divide
// both by the deck's porosity), whether the deck's velocity carries its
// water, the concentration of the water it injects, its group (the well's
// name).
struct DeckWell
{
    int e = 0;
    double xi = 0, eta = 0, Q = 0;
    int v = 0;
    Species Cin{};
    std::string group;
};

// The wells of wells.txt (refused outside the mesh). darcy2d: every well,
// at its rate, which the program puts at the corners of the well's element
// (nowhere else: the deck's source.txt holds the recharge alone).
// Transport: the wells with a flow_rate, and, with [flow], those that give
// none of rate, concentration and flow_rate, at the rate of the flow
// model's well at their point; the velocity from the flow result carries
// the water of a well at the point of a flow model's well, whose rate a
// flow_rate must then equal.
std::vector<DeckWell> deck_wells(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats,
                                 const std::vector<FlowWell>& flow_wells);

// The off-diagonal entries of the tensors that element_flow wrote: how
// many were negative and are written as they are (the deck then asks the
// programs to check the tensor itself), how many were written as 0.
struct TensorNotes
{
    int negative = 0, zeroed = 0;
};

// The element fields that carry the flow: D (Ne,2,2) the conductivity
// (darcy2d), or the pore velocity v (Ne,2), the material's own or the flux q
// of the model's flow result over the element's porosity, and the
// dispersion tensor D, the material's own or D = (aT |v| + Dm) I + (aL - aT)
// v v^T / |v| (1D: aL |v| + Dm); a conductivity, dispersion or
// dispersivity that the material gives as a field takes the element's value
// in `fields` (a conductivity or dispersion field is isotropic).
// Off-diagonal entries below zero by round-off only are written as 0; other
// negative ones are written as they are, or as 0 where the material says
// dxy_negative = "zero", or refused where it says "refuse". With a flow
// result, the flow deck's wells at their points (flow_wells).
TensorNotes element_flow(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const Limits& lim,
                         const ElementFields& fields, fk::RArr3& D, fk::RMat& v, std::vector<FlowWell>& flow_wells);

// The nodal fields (Nn,Ns): the sources src, with the rate wells' loads,
// and the start values init (head or initial concentrations). Each is
// f(n,s) = (sum over the elements at n of value(material, s) w(e,k), plus
// the point loads shared by the shape functions at their points) / node(n):
// a field uniform per material keeps its value inside each zone, averages
// it over the node's patch at zone borders, and integrates (with the
// programs' consistent mass matrix) to the exact total amount.
void nodal_fields(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats,
                  const std::vector<PointLoad>& loads, fk::RMat& src, fk::RMat& init);

} // namespace mk
