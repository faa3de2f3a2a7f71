#include "cli.h"

#include <cstdio>
#include <cstring>

namespace cli
{

void print_version(const char* prog) { std::printf("%s (femsuite) %s\n", prog, FEMSUITE_VERSION); }

// The exit status when an argument was given, -1 to start the run.
static int simulator_args(int argc, char** argv, const char* prog, const char* help)
{
    if (argc <= 1)
        return -1;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        std::fputs(help, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        print_version(prog);
        return 0;
    }
    std::fprintf(
        stderr,
        "%s: unknown argument '%s': the program takes no arguments and runs in the current folder (see %s --help)\n",
        prog, argv[1], prog);
    return 2;
}

int simulator_main(int argc, char** argv, const char* prog, const char* help,
                   const std::function<void(fk::Frame&)>& run)
{
    if (const int rc = simulator_args(argc, argv, prog, help); rc >= 0)
        return rc;
    return fk::run_program(prog, run);
}

} // namespace cli
