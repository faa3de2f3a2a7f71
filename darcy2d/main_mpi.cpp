// darcy2d-mpi: darcy2d on the ranks of an MPI launcher, which darcy2d starts
// in its place when a launcher started it on more than one rank. On one rank
// it is darcy2d.
#include "darcy2d.h"

#include "cli/cli.h"
#include "femkit/par.h"

#include <petscsys.h>

int main(int argc, char** argv)
{
    if (const int rc = cli::answer_args(argc, argv, "darcy2d-mpi", "Usage: mpirun -n P darcy2d\n"); rc >= 0)
        return rc;
    int one = 1;
    if (PetscInitialize(&one, &argv, nullptr, nullptr) != 0)
        return 1;
    int size = 1;
    MPI_Comm_size(PETSC_COMM_WORLD, &size);
    const int rc = size == 1 ? fk::run_program("darcy2d", darcy2d::run)
                             : fk::par::run_program("darcy2d", darcy2d::run_parallel);
    PetscFinalize();
    return rc;
}
