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
//   petsc_options = -option value ...
//       runs on several ranks: options for PETSc, after the program's own
//       (the AMG settings, say)
//
// A deck without the file runs with the defaults.
#pragma once

#include <string>

namespace fk
{

struct Settings
{
    std::string preconditioner = "ilu0";
    bool implicit_r = false;
    std::string partition = "auto";
    std::string petsc_options;
};

// Reads the file when it exists; an unknown key or value, or a line that is
// not "key = value", is an IoError naming the file, the line and what was
// expected.
Settings read_settings(const std::string& name = "solver.txt");

} // namespace fk
