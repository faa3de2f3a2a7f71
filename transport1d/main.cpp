#include "transport1d.h"

#include "cli/cli.h"

static const char* help = "Usage: transport1d        (no arguments; runs in the current folder)\n"
                          "       transport1d --help | --version\n"
                          "\n"
                          "Transient advection-dispersion of 1 to 3 species on 2-node line elements\n"
                          "along the x axis (the transport model of transport2d). Reads finp.txt,\n"
                          "elements.txt, V.txt, D.txt, nodes.txt, BCs.txt, source.txt and, with memory\n"
                          "terms, materials.txt from the current folder and writes there the log\n"
                          "fout.txt, the trace fdbg.txt, the result tables fx.txt, fc.txt, ft.txt,\n"
                          "fqc.txt, fqd.txt, fj.txt and fcount.txt, and the mass budget budget.csv\n"
                          "(one row per output time and species; with groups.txt, columns per named\n"
                          "group). On a terminal, stderr shows one progress line. A run that stops\n"
                          "early says why in fout.txt (lines beginning *** ABORT:). mkdeck builds a\n"
                          "deck from a mesh and a model file.\n"
                          "It runs on one process only (its meshes are small): not under mpirun -n P.\n";

int main(int argc, char** argv) { return cli::simulator_main(argc, argv, "transport1d", help, transport1d::run, nullptr); }
