// transport2d: transient advection-dispersion of one to three species on a
// quadrilateral mesh. Reads the deck of the working directory and writes
// fout.txt, fdbg.txt and post.msh.
#include "transport2d.h"

int main() { return fk::run_program("transport2d", transport2d::run); }
