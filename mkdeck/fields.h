// The element and node fields of a deck: velocities and dispersion tensors
// per element, sources and initial values per node.
#pragma once

#include "hetero.h"
#include "isolate.h"
#include "mesh.h"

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

// The rate wells of the model as point loads (refused outside the mesh).
std::vector<PointLoad> well_loads(const Model& m, const Mesh& mesh);

// Refuses the observation points that lie outside the mesh, by name.
void check_observations(const Model& m, const Mesh& mesh);

// The element fields that carry the flow: D (Ne,2,2) the conductivity
// (darcy2d), or the pore velocity v (Ne,2), the material's own or the flux q
// of the model's flow result over the element's porosity, and the
// dispersion tensor D, the material's own or D = (aT |v| + Dm) I + (aL - aT)
// v v^T / |v| (1D: aL |v| + Dm); a conductivity, dispersion or
// dispersivity that the material gives as a field takes the element's value
// in `fields` (a conductivity or dispersion field is isotropic).
// Off-diagonal entries below zero by round-off only are written as 0; other
// negative ones are refused, or written as 0 where the material says
// dxy_negative = "zero". Returns the number of elements whose entry was set
// to 0 that way.
int element_flow(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const Limits& lim,
                 const ElementFields& fields, fk::RArr3& D, fk::RMat& v);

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
