/*
 * Hands the command line to cli::simulator_main together with the help text, the serial run
 * function and the name of the MPI program that takes over when a launcher starts more than one
 * rank.
 */
#include "darcy2d.h"

#include "cli/cli.h"

// Adjacent literals join into one string, so each line needs its own \n; without it two lines of
// the help would run together.
static const char* help = "Usage: darcy2d            (no arguments; runs in the current folder)\n"
                          "       darcy2d --help | --version\n"
                          "\n"
                          "Steady Darcy flow -div(D grad h) = f for the hydraulic head h on bilinear\n"
                          "quadrilaterals, with prescribed heads (D) and prescribed outward fluxes (N)\n"
                          "on boundary edges, wells, and rivers and drains that exchange water through\n"
                          "a bed of given conductance. Reads finp.txt, elements.txt, D.txt, nodes.txt,\n"
                          "BCs.txt and source.txt from the current folder (and solver.txt, rivers.txt,\n"
                          "drains.txt, wells.txt and groups.txt when there) and writes there the log\n"
                          "fout.txt, the trace fdbg.txt, the results post.msh (Gmsh MSH 2.2: the head\n"
                          "h, the right-hand side T and the element flux q) and the water budget\n"
                          "water_budget.csv. A run that stops early says why in fout.txt (lines\n"
                          "beginning *** ABORT:). mkdeck builds a deck from a mesh and a model file.\n"
                          "\n"
                          "mpirun -n P darcy2d runs the same model on P ranks (darcy2d-mpi, on PETSc):\n"
                          "the same files, with values within the solver's tolerance of one process.\n";

// The exit status is whatever simulator_main returns; the model itself is solved in darcy2d::run,
// passed here as a function.
int main(int argc, char** argv) { return cli::simulator_main(argc, argv, "darcy2d", help, darcy2d::run, "darcy2d-mpi"); }
