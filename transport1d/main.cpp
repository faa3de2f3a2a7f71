/*
 * Entry point of the program: it holds the usage text and passes control to the shared
 * command-line front end, giving it the program name, that text and transport1d::run as the
 * simulation to carry out.
 */
#include "transport1d.h"

#include "cli/cli.h"

// Adjacent literals join into one string, so each line needs its own \n. The file names listed
// here are typed by hand and must be kept in step with what run reads and writes.
static const char* help = "Usage: transport1d        (no arguments; runs in the current folder)\n"
                          "       transport1d --help | --version\n"
                          "\n"
                          "Transient advection-dispersion of 1 to 3 species on 2-node line elements\n"
                          "along the x axis (the transport model of transport2d). Reads finp.txt,\n"
                          "elements.txt, V.txt, D.txt, nodes.txt, BCs.txt, source.txt, with memory\n"
                          "terms materials.txt, and when they are there solver.txt, decay.txt (decay\n"
                          "and sorption) and wells.txt (wells coupled to the flow) from the current\n"
                          "folder and writes there the log fout.txt, the trace fdbg.txt, the result\n"
                          "tables fx.txt, fc.txt, ft.txt, fqc.txt, fqd.txt, fj.txt and fcount.txt, and\n"
                          "the mass budget budget.csv (one row per output time and species; with\n"
                          "groups.txt, columns per named group). On a terminal, stderr shows one\n"
                          "progress line. A run that stops early says why in fout.txt (lines beginning\n"
                          "*** ABORT:). mkdeck builds a deck from a mesh and a model file.\n"
                          "It runs on one process only (its meshes are small): not under mpirun -n P.\n";

// The value returned by simulator_main becomes the exit status of the process.
int main(int argc, char** argv) { return cli::simulator_main(argc, argv, "transport1d", help, transport1d::run, nullptr); }
