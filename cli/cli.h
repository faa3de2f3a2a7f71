// The command line of the project's programs: --help and --version, and the
// start on the ranks of an MPI launcher.
#pragma once

#include "femkit/frame.h"

#include <functional>

namespace cli
{

// The main function of a simulator. The simulators take no arguments: it
// answers --help (the text given) and --version on stdout, reports any other
// argument on stderr (status 2), and without arguments runs the program in
// its frame (fk::run_program). Started by an MPI launcher on more than one
// rank (mpirun -n P), it starts the program `on_ranks` of its own folder in
// its place (darcy2d-mpi, transport2d-mpi); a program without one (nullptr) runs on one
// process only and refuses such a start (status 2, from the first rank).
int simulator_main(int argc, char** argv, const char* prog, const char* help,
                   const std::function<void(fk::Frame&)>& run, const char* on_ranks);

// --help and --version (the exit status), or -1 without arguments.
int answer_args(int argc, char** argv, const char* prog, const char* help);

// "PROG (femsuite) VERSION" on stdout.
void print_version(const char* prog);

} // namespace cli
