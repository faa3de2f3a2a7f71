// The command line of the project's programs: --help and --version.
#pragma once

#include "femkit/frame.h"

#include <functional>

namespace cli
{

// The main function of a simulator. The simulators take no arguments: it
// answers --help (the text given) and --version on stdout, reports any other
// argument on stderr (status 2), and without arguments runs the program in
// its frame (fk::run_program).
int simulator_main(int argc, char** argv, const char* prog, const char* help,
                   const std::function<void(fk::Frame&)>& run);

// "PROG (femsuite) VERSION" on stdout.
void print_version(const char* prog);

} // namespace cli
