// darcy2d-mpi: darcy2d on the ranks of an MPI launcher, which darcy2d starts
// in its place when a launcher started it on more than one rank. On one rank
// it is darcy2d.
#include "darcy2d.h"

#include "cli/cli.h"
#include "femkit/par.h"

int main(int argc, char** argv)
{
    if (const int rc = cli::answer_args(argc, argv, "darcy2d-mpi", "Usage: mpirun -n P darcy2d\n"); rc >= 0)
        return rc;
    return fk::par::parallel_main(argc, argv, "darcy2d", darcy2d::run, darcy2d::run_parallel);
}
