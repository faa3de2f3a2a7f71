/*
 * Answers the command-line options of a simulator and otherwise starts its run, either in this
 * process or by replacing the process with a parallel executable. simulator_main lets answer_args
 * decide first, so options are handled before the launcher's environment is looked at. Only a rank
 * count above 1 leads to the replacement; a single rank runs in-process like a plain start.
 */
#include "cli.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace cli
{

void print_version(const char* prog) { std::printf("%s (femsuite) %s\n", prog, FEMSUITE_VERSION); }

int answer_args(int argc, char** argv, const char* prog, const char* help)
{
    // Negative, so that it cannot be taken for an exit status: simulator_main returns at once on a
    // value >= 0.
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

// The ranks and this process's rank as the launchers tell them (Open MPI,
// MPICH's Hydra, Slurm's srun), or 1 and 0 without a launcher.
static int launched_ranks(int& rank)
{
    const char* sizes[][2] = {{"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"},
                              {"PMI_SIZE", "PMI_RANK"},
                              {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"}};
    // The first size variable that is set decides, even if its value is 1; the later ones are then
    // not consulted.
    for (const auto& [size, rk] : sizes)
        if (const char* s = std::getenv(size))
        {
            const char* r = std::getenv(rk);
            rank = r ? std::atoi(r) : 0;
            return std::atoi(s);
        }
    rank = 0;
    return 1;
}

int simulator_main(int argc, char** argv, const char* prog, const char* help,
                   const std::function<void(fk::Frame&)>& run, const char* on_ranks)
{
    if (const int rc = answer_args(argc, argv, prog, help); rc >= 0)
        return rc;
    int rank = 0;
    const int ranks = launched_ranks(rank);
    if (ranks > 1)
    {
        if (!on_ranks)
        {
            if (rank == 0)
                std::fprintf(stderr, "%s: runs on one process only, not on the %d ranks of an MPI launcher\n", prog,
                             ranks);
            return 2;
        }
        // the parallel program beside this one
        char self[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
        // /opt/bin/darcy2d gives /opt/bin/ plus on_ranks; without a slash, npos + 1 wraps to 0 and
        // the folder part is empty.
        path = path.substr(0, path.find_last_of('/') + 1) + on_ranks;
        char* args[] = {path.data(), nullptr};
        // On success execv does not return, so what follows runs only on failure; the new program
        // inherits the environment with the launcher's variables.
        execv(path.c_str(), args);
        if (rank == 0)
            std::fprintf(stderr, "%s: cannot start %s for a run on %d ranks: %s\n", prog, path.c_str(), ranks,
                         std::strerror(errno));
        return 1;
    }
    return fk::run_program(prog, run);
}

} // namespace cli
