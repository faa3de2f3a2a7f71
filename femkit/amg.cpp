#include "amg.h"

#include <HYPRE.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include "frame.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fk
{

namespace
{

// The folder of this process's Open MPI session files (a singleton's own).
std::string session_base;

void finish_mpi()
{
    int done = 0;
    MPI_Finalized(&done);
    if (!done)
    {
        HYPRE_Finalize();
        MPI_Finalize();
    }
    if (!session_base.empty())
    {
        std::error_code ec;
        std::filesystem::remove_all(session_base, ec);
    }
}

// A folder of its own for the session files of a singleton: the singletons
// of one user share Open MPI's default one (the same job family), and one
// that ends removes it while another that starts makes its files there, which
// then fails in MPI_Init.
void own_session_folder()
{
    std::error_code ec;
    std::string t = (std::filesystem::temp_directory_path(ec) / "femkit-mpi.XXXXXX").string();
    if (ec || !mkdtemp(t.data()))
        return; // Open MPI's default, shared
    session_base = t;
    setenv("OMPI_MCA_orte_tmpdir_base", session_base.c_str(), 0);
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
        if (!std::getenv("OMPI_MCA_orte_tmpdir_base"))
            own_session_folder();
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

namespace
{

// The calls of hypre in a row, each checked: the first that returns an error
// code is kept with its name, and the calls after it are skipped.
struct Calls
{
    std::string fault;
    bool operator()(HYPRE_Int code, const char* call)
    {
        if (fault.empty() && code != 0)
        {
            char text[256] = "";
            HYPRE_DescribeError(code, text);
            fault = std::string(call) + " returned error code " + std::to_string(code) + " (" + text + ")";
            HYPRE_ClearAllErrors();
        }
        return fault.empty();
    }
};

void make_vector(Calls& ok, int n, HYPRE_IJVector& v)
{
    ok(HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, n - 1, &v), "HYPRE_IJVectorCreate") &&
        ok(HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR), "HYPRE_IJVectorSetObjectType") &&
        ok(HYPRE_IJVectorInitialize(v), "HYPRE_IJVectorInitialize") &&
        ok(HYPRE_IJVectorAssemble(v), "HYPRE_IJVectorAssemble");
}

} // namespace

std::string Amg::setup(const Csr& A)
{
    h_.reset();
    const int n = A.n();
    // hypre sets up a hierarchy without an error for a matrix that holds a
    // NaN or an infinity, and its V-cycles then give NaNs
    for (int k = A.ia(1); k < A.ia(n + 1); ++k)
        if (!std::isfinite(A.a(k)))
            return "the matrix holds a value that is not a finite number";
    start_mpi();
    auto h = std::make_unique<Hypre>();
    h->n = n;
    Calls ok;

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
        ok(HYPRE_IJMatrixCreate(MPI_COMM_SELF, 0, n - 1, 0, n - 1, &h->A), "HYPRE_IJMatrixCreate") &&
            ok(HYPRE_IJMatrixSetObjectType(h->A, HYPRE_PARCSR), "HYPRE_IJMatrixSetObjectType") &&
            ok(HYPRE_IJMatrixSetDiagOffdSizes(h->A, ncols.data(), zero.data()), "HYPRE_IJMatrixSetDiagOffdSizes") &&
            ok(HYPRE_IJMatrixInitialize(h->A), "HYPRE_IJMatrixInitialize") &&
            ok(HYPRE_IJMatrixSetValues(h->A, n, ncols.data(), rows.data(), cols.data(), &A.a(A.ia(1))),
               "HYPRE_IJMatrixSetValues") &&
            ok(HYPRE_IJMatrixAssemble(h->A), "HYPRE_IJMatrixAssemble") &&
            ok(HYPRE_IJMatrixGetObject(h->A, reinterpret_cast<void**>(&h->pA)), "HYPRE_IJMatrixGetObject");
    }
    make_vector(ok, n, h->b);
    make_vector(ok, n, h->x);
    ok(HYPRE_IJVectorGetObject(h->b, reinterpret_cast<void**>(&h->pb)), "HYPRE_IJVectorGetObject") &&
        ok(HYPRE_IJVectorGetObject(h->x, reinterpret_cast<void**>(&h->px)), "HYPRE_IJVectorGetObject");
    if (!ok.fault.empty())
        return ok.fault;

    // One V-cycle per application: no tolerance, so that no residual is formed.
    ok(HYPRE_BoomerAMGCreate(&h->amg), "HYPRE_BoomerAMGCreate");
    if (!ok.fault.empty())
        return ok.fault;
    ok(HYPRE_BoomerAMGSetPrintLevel(h->amg, 0), "HYPRE_BoomerAMGSetPrintLevel");
    ok(HYPRE_BoomerAMGSetMaxIter(h->amg, 1), "HYPRE_BoomerAMGSetMaxIter");
    ok(HYPRE_BoomerAMGSetTol(h->amg, 0.0), "HYPRE_BoomerAMGSetTol");
    // Settings for the 2D Q1 matrices, chosen by measurement on the
    // 1000 x 1000 benchmark decks (uniform and log-normal fields, see the
    // README): Falgout coarsening with strength threshold 0.25, classical
    // interpolation kept to 4 entries per row, one l1-Gauss-Seidel sweep
    // forward going down and backward going up, Gaussian elimination on the
    // coarsest level.
    ok(HYPRE_BoomerAMGSetCoarsenType(h->amg, 6), "HYPRE_BoomerAMGSetCoarsenType");
    ok(HYPRE_BoomerAMGSetStrongThreshold(h->amg, 0.25), "HYPRE_BoomerAMGSetStrongThreshold");
    ok(HYPRE_BoomerAMGSetInterpType(h->amg, 0), "HYPRE_BoomerAMGSetInterpType");
    ok(HYPRE_BoomerAMGSetPMaxElmts(h->amg, 4), "HYPRE_BoomerAMGSetPMaxElmts");
    ok(HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 13, 1), "HYPRE_BoomerAMGSetCycleRelaxType");
    ok(HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 14, 2), "HYPRE_BoomerAMGSetCycleRelaxType");
    ok(HYPRE_BoomerAMGSetCycleRelaxType(h->amg, 9, 3), "HYPRE_BoomerAMGSetCycleRelaxType");
    ok(HYPRE_BoomerAMGSetNumSweeps(h->amg, 1), "HYPRE_BoomerAMGSetNumSweeps");
    if (!ok.fault.empty() || !ok(HYPRE_BoomerAMGSetup(h->amg, h->pA, h->pb, h->px), "HYPRE_BoomerAMGSetup"))
        return ok.fault;
    h_ = std::move(h);
    return "";
}

void Amg::apply(CVec x, Vec y)
{
    Hypre& h = *h_;
    Calls ok;
    ok(HYPRE_IJVectorSetValues(h.b, h.n, nullptr, x.data()), "HYPRE_IJVectorSetValues") &&
        ok(HYPRE_ParVectorSetConstantValues(h.px, 0.0), "HYPRE_ParVectorSetConstantValues");
    // one cycle without a tolerance ends, by design, at its iteration limit,
    // which hypre reports as a convergence failure
    const HYPRE_Int solved = HYPRE_BoomerAMGSolve(h.amg, h.pA, h.pb, h.px);
    if (solved & HYPRE_ERROR_CONV)
        HYPRE_ClearAllErrors(); // hypre's error flag stays set until cleared
    ok(solved & ~HYPRE_ERROR_CONV, "HYPRE_BoomerAMGSolve");
    ok(HYPRE_IJVectorGetValues(h.x, h.n, nullptr, y.data()), "HYPRE_IJVectorGetValues");
    if (!ok.fault.empty())
        throw Abort{"*** ABORT: the AMG preconditioner failed: " + ok.fault};
}

} // namespace fk
