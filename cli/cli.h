// The command line of the project's programs: --help and --version.
#pragma once

namespace cli
{

// The simulators take no arguments. Answers --help (the text given) and
// --version on stdout; an unknown argument is reported on stderr. Returns
// the exit status when an argument was given, -1 to start the run.
int simulator_args(int argc, char** argv, const char* prog, const char* help);

// "PROG (femsuite) VERSION" on stdout.
void print_version(const char* prog);

} // namespace cli
