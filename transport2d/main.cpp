// transport2d: transient advection-dispersion of one to three species on a
// quadrilateral mesh. Reads the deck of the working directory and writes
// fout.txt, fdbg.txt and post.msh.
#include "transport2d.h"

#include "cli/cli.h"

// The adjacent literals join into one string, so each line needs its own \n. The input files named
// here are those the input stage opens, with materials.txt read only when Np is not zero; a file
// added to or dropped from the deck has to be changed in this text as well.
static const char* help = "Usage: transport2d        (no arguments; runs in the current folder)\n"
                          "       transport2d --help | --version\n"
                          "\n"
                          "Transient advection-dispersion of 1 to 3 species on bilinear quadrilaterals\n"
                          "(SUPG, theta scheme, memory model, reaction, decay and sorption, wells,\n"
                          "D/N/R boundary edges). Reads finp.txt, elements.txt, V.txt, D.txt, nodes.txt,\n"
                          "BCs.txt, source.txt, with memory terms materials.txt, and when they are there\n"
                          "solver.txt, decay.txt and wells.txt from the current folder and writes there\n"
                          "the log fout.txt, the trace fdbg.txt, the results post.msh (Gmsh MSH\n"
                          "2.2: concentrations C1.., right-hand sides T1.. and fluxes qc1.., qd1..,\n"
                          "j1.. at each output time) and the mass budget budget.csv (one row per\n"
                          "output time and species; with groups.txt, columns per named group). On a\n"
                          "terminal, stderr shows one progress line.\n"
                          "A run that stops early says why in fout.txt (lines beginning *** ABORT:).\n"
                          "mkdeck builds a deck from a mesh and a model file.\n"
                          "\n"
                          "mpirun -n P transport2d runs the same model on P ranks (transport2d-mpi, on\n"
                          "PETSc): the same files, with values within the solver's tolerance of one\n"
                          "process.\n";

int main(int argc, char** argv)
{
    // The run itself is handed over as a function, and the value returned becomes the exit status
    // of the process. The last argument names the program that takes over when a launcher started
    // this one on more than one rank, so it must match the name under which main_mpi.cpp is built.
    return cli::simulator_main(argc, argv, "transport2d", help, transport2d::run, "transport2d-mpi");
}
