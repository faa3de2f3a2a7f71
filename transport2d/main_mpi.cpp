// transport2d-mpi: transport2d on the ranks of an MPI launcher, which
// transport2d starts in its place when a launcher started it on more than
// one rank. On one rank it is transport2d.
#include "transport2d.h"

#include "cli/cli.h"
#include "femkit/par.h"

int main(int argc, char** argv)
{
    if (const int rc = cli::answer_args(argc, argv, "transport2d-mpi", "Usage: mpirun -n P transport2d\n"); rc >= 0)
        return rc;
    return fk::par::parallel_main(argc, argv, "transport2d", transport2d::run, transport2d::run_parallel);
}
