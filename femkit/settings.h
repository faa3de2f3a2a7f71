// The optional solver settings of a deck folder, solver.txt: one
// "key = value" per line, blank lines and what follows a '#' ignored.
//
//   preconditioner = ilu0 | amg | none
//       the preconditioner that serves the solver's requests when ipar(2)
//       asks for one (default ilu0)
//   r_boundary = lagged | implicit
//       the advective part of R edges: taken from the iterate in hand
//       (default), or put into the system matrix
//   partition = auto | ptscotch | blocks
//       runs on several ranks: the elements split by PT-Scotch on their
//       graph, or in blocks of consecutive element numbers; auto (default)
//       takes the blocks when the numbering keeps each block's nodes
//       together, else PT-Scotch
//   overlap = 6
//       runs on several ranks, with ilu0: the layers of the neighbours'
//       rows that each rank's ILU(0) takes in beside its own (restricted
//       additive Schwarz); 0 factors the rank's own rows alone (block
//       Jacobi)
//   petsc_options = -option value ...
//       runs on several ranks: options for PETSc, after the program's own
//       (the AMG settings, say)
//   tensor_check = entries | semidefinite
//       the check of the tensors of D.txt: every entry >= 0 (default), or
//       the tensor itself, non-negative diagonal and a positive
//       semi-definite symmetric part, which admits Dxy < 0 (flow or layering
//       towards the north-west or the south-east)
//
// A deck without the file runs with the defaults.
#pragma once

#include "precond.h"

#include <string>

namespace fk
{

// How the elements are split among ranks (partition = auto | ptscotch |
// blocks).
enum class PartitionKind
{
    automatic,
    ptscotch,
    blocks
};

// How the input checks take the tensors of D.txt.
enum class TensorCheck
{
    entries,     // every entry >= 0
    semidefinite // D11, D22 >= 0 and D11 D22 >= ((D12 + D21)/2)^2
};

// The settings, parsed once: the Solver takes the preconditioner kind, the
// boundary entries take the form of the R edges, the input checks the
// tensor check.
struct Settings
{
    PrecKind preconditioner = PrecKind::ilu0;
    bool r_implicit = false;
    PartitionKind partition = PartitionKind::automatic;
    int overlap = 6;
    std::string petsc_options;
    TensorCheck tensors = TensorCheck::entries;
};

// Reads the file when it exists; an unknown key or value, or a line that is
// not "key = value", is an IoError naming the file, the line and what was
// expected. This is the one place where the values are read as text.
Settings read_settings(const std::string& name = "solver.txt");

} // namespace fk
