#include "amg.h"

#include <HYPRE.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <cstdlib>
#include <vector>

namespace fk
{

namespace
{

void finish_mpi()
{
    int done = 0;
    MPI_Finalized(&done);
    if (!done)
    {
        HYPRE_Finalize();
        MPI_Finalize();
    }
}

// MPI (and hypre) once per process. Started without a launcher, Open MPI
// would start a support daemon and open its network transports, 0.4 s of
// wall time here; a process that never talks to another needs neither, so
// unless a launcher set up the run, the singleton stays alone and uses the
// loopback transport only (0.05 s). Other MPI libraries ignore the names.
void start_mpi()
{
    int started = 0;
    MPI_Initialized(&started);
    if (started)
        return;
    if (!std::getenv("OMPI_COMM_WORLD_SIZE"))
    {
        setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
        setenv("OMPI_MCA_pml", "ob1", 0);
        setenv("OMPI_MCA_btl", "self", 0);
    }
    MPI_Init(nullptr, nullptr);
    HYPRE_Init();
    std::atexit(finish_mpi);
}

} // namespace

struct Amg::Hypre
{
    HYPRE_IJMatrix A = nullptr;
    HYPRE_IJVector b = nullptr, x = nullptr;
    HYPRE_ParCSRMatrix pA = nullptr;
    HYPRE_ParVector pb = nullptr, px = nullptr;
    HYPRE_Solver amg = nullptr;
    int n = 0;

    ~Hypre()
    {
        if (amg)
            HYPRE_BoomerAMGDestroy(amg);
        if (x)
            HYPRE_IJVectorDestroy(x);
        if (b)
            HYPRE_IJVectorDestroy(b);
        if (A)
            HYPRE_IJMatrixDestroy(A);
    }
};

Amg::Amg() = default;
Amg::~Amg() = default;

static HYPRE_IJVector make_vector(int n)
{
    HYPRE_IJVector v;
    HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, n - 1, &v);
    HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(v);
    HYPRE_IJVectorAssemble(v);
    return v;
}

void Amg::setup(int n, const Csr& A)
{
    start_mpi();
    h_.reset();
    auto h = std::make_unique<Hypre>();
    h->n = n;

    // The matrix, all rows at once with 0-based indices.
    {
        const int nnz = A.ia(n + 1) - A.ia(1);
        std::vector<HYPRE_Int> ncols(static_cast<std::size_t>(n)), zero(static_cast<std::size_t>(n));
        std::vector<HYPRE_BigInt> rows(static_cast<std::size_t>(n)), cols(static_cast<std::size_t>(nnz));
        for (int i = 1; i <= n; ++i)
        {
            ncols[i - 1] = A.ia(i + 1) - A.ia(i);
            rows[i - 1] = i - 1;
            for (int k = A.ia(i); k < A.ia(i + 1); ++k)
                cols[k - A.ia(1)] = A.ja(k) - 1;
        }
        HYPRE_IJMatrixCreate(MPI_COMM_SELF, 0, n - 1, 0, n - 1, &h->A);
        HYPRE_IJMatrixSetObjectType(h->A, HYPRE_PARCSR);
        HYPRE_IJMatrixSetDiagOffdSizes(h->A, ncols.data(), zero.data());
        HYPRE_IJMatrixInitialize(h->A);
        HYPRE_IJMatrixSetValues(h->A, n, ncols.data(), rows.data(), cols.data(), &A.a(A.ia(1)));
        HYPRE_IJMatrixAssemble(h->A);
        HYPRE_IJMatrixGetObject(h->A, reinterpret_cast<void**>(&h->pA));
    }
    h->b = make_vector(n);
    h->x = make_vector(n);
    HYPRE_IJVectorGetObject(h->b, reinterpret_cast<void**>(&h->pb));
    HYPRE_IJVectorGetObject(h->x, reinterpret_cast<void**>(&h->px));

    // One V-cycle per application: no tolerance, so that no residual is formed.
    HYPRE_BoomerAMGCreate(&h->amg);
    HYPRE_BoomerAMGSetPrintLevel(h->amg, 0);
    HYPRE_BoomerAMGSetMaxIter(h->amg, 1);
    HYPRE_BoomerAMGSetTol(h->amg, 0.0);
    // Settings for the 2D Q1 matrices, chosen by measurement on the
    // 1000 x 1000 benchmark decks (uniform and log-normal fields, see the
    // README): Falgout coarsening with strength threshold 0.25, classical
    // interpolation kept to 4 entries per row, one l1-Gauss-Seidel sweep
    // forward going down and backward going up, Gaussian elimination on the
    // coarsest level.
    HYPRE_BoomerAMGSetCoarsenType(h->amg, 6);
    HYPRE_BoomerAMGSetStrongThreshold(h->amg, 0.25);
    HYPRE_BoomerAMGSetInterpType(h->amg, 0);
    HYPRE_BoomerAMGSetPMaxElmts(h->amg, 4);
    HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 13, 1);
    HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 14, 2);
    HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 9, 3);
    HYPRE_BoomerAMGSetNumSweeps(h->amg, 1);
    HYPRE_BoomerAMGSetup(h->amg, h->pA, h->pb, h->px);
    h_ = std::move(h);
}

void Amg::apply(CVec x, Vec y)
{
    Hypre& h = *h_;
    HYPRE_IJVectorSetValues(h.b, h.n, nullptr, x.data());
    HYPRE_ParVectorSetConstantValues(h.px, 0.0);
    HYPRE_BoomerAMGSolve(h.amg, h.pA, h.pb, h.px);
    HYPRE_IJVectorGetValues(h.x, h.n, nullptr, y.data());
}

} // namespace fk
