// Writing the files of a deck, in the record layout the programs read, with
// the project's free-format writer.
#pragma once

#include "boundary.h"
#include "fields.h"

#include <string>
#include <vector>

namespace mk
{

// Everything a deck holds beyond the model and the mesh.
struct DeckData
{
    int Nd = 0;                 // most elements at one node
    std::vector<Entry> entries; // boundary entries
    fk::RArr3 D;                // (Ne,2,2) conductivity (darcy2d) or dispersion tensor
    fk::RMat v;                 // (Ne,2) pore velocity (transport)
    fk::RMat src;               // (Nn,Ns) nodal source
    fk::RMat init;              // (Nn,Ns) start head (darcy2d) or initial concentration
    std::vector<DeckWell> wells; // wells.txt
    bool semidefinite = false;   // a tensor with Dxy < 0: the programs check the tensor itself
};

// The porosity written to finp.txt: the largest of the materials (V.txt then
// holds por times the pore velocity, which the programs divide by por).
double deck_porosity(const std::vector<const Material*>& mats);

// Refuses a deck whose values would not reach the programs as computed: a
// value that is not a finite number (the model's values overflow where
// they combine) or one that the programs read as 0 (below the least normal
// number). Each fault names the deck file, its record and where the value
// comes from.
void check_values(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats, const DeckData& d);

// Writes finp.txt and every data file into dir (which exists); solver.txt
// when the model sets a preconditioner or the implicit form of the R
// edges, or a tensor has Dxy < 0 (its tensor_check), materials.txt with memory terms, decay.txt when a material
// gives retardation or decay, wells.txt with wells, observations.txt with
// observation points. Returns the names of the files written.
std::vector<std::string> write_deck(const std::string& dir, const Model& m, const Mesh& mesh,
                                    const std::vector<const Material*>& mats, const DeckData& d);

} // namespace mk
