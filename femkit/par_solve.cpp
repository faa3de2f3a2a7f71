#include "par_solve.h"

#include "bcgstab.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <numeric>

namespace fk::par
{

namespace
{

// The solver's sums over the ranks (bcgstab.h).
MPI_Comm solver_comm = MPI_COMM_WORLD;
double rank_sum(double x) { return sum(Ranks{solver_comm, 0, 0}, x); }

// BoomerAMG as one process sets it up (amg.cpp), in PETSc's option names.
const char* const amg_options[][2] = {
    {"-pc_hypre_boomeramg_max_iter", "1"},
    {"-pc_hypre_boomeramg_tol", "0.0"},
    {"-pc_hypre_boomeramg_coarsen_type", "Falgout"},
    {"-pc_hypre_boomeramg_strong_threshold", "0.25"},
    {"-pc_hypre_boomeramg_interp_type", "classical"},
    {"-pc_hypre_boomeramg_P_max", "4"},
    {"-pc_hypre_boomeramg_relax_type_down", "l1-Gauss-Seidel"},
    {"-pc_hypre_boomeramg_relax_type_up", "backward-l1-Gauss-Seidel"},
    {"-pc_hypre_boomeramg_relax_type_coarse", "Gaussian-elimination"},
    {"-pc_hypre_boomeramg_grid_sweeps_all", "1"},
    {"-pc_hypre_boomeramg_no_CF", nullptr},
};

} // namespace

RankRows rank_rows(const Ranks& rk, const Share& sh, Vec mark, Partition& part)
{
    const int nn = sh.nn();
    update_ghosts(rk, sh, mark.data(), 1);
    IArr m("bc_order marker", {nn});
    for (int n = 1; n <= nn; ++n)
        m(n) = mark(n) != 0;
    order_marked(m, part);
    RankRows r;
    for (int n = 1; n <= sh.nown; ++n)
        r.n += m(n) == 0;
    const std::int64_t first = before(rk, r.n);
    RVec gidx("global row", {nn});
    for (int n = 1; n <= nn; ++n)
        gidx(n) = n <= sh.nown && m(n) == 0 ? static_cast<double>(first + part.pos()(n) - 1) : -1.0;
    update_ghosts(rk, sh, gidx.data(), 1);
    r.col.resize(static_cast<std::size_t>(part.nfree));
    r.node.resize(static_cast<std::size_t>(r.n));
    for (int p = 1; p <= part.nfree; ++p)
        r.col[static_cast<std::size_t>(p - 1)] = static_cast<PetscInt>(gidx(part.iperm(p)));
    for (int p = 1; p <= r.n; ++p)
        r.node[static_cast<std::size_t>(p - 1)] = sh.node[static_cast<std::size_t>(part.iperm(p) - 1)];
    return r;
}

Operator::Operator(const Ranks& rk) : rk_(rk)
{
    solver_comm = rk.comm;
    set_rank_sum(rank_sum);
}

Operator::~Operator()
{
    set_rank_sum(nullptr);
    // PETSc's destroyers take a handle that was never made as nothing to do
    VecScatterDestroy(&ghosts_);
    VecScatterDestroy(&gather_);
    for (::Vec* v : {&xg_, &xf_, &x_, &y_})
        VecDestroy(v);
    PCDestroy(&pc_);
    MatDestroy(&A_);
}

void Operator::set_matrix(int n, const Csr& A, const std::vector<PetscInt>& col)
{
    n_ = n;
    first_ = before(rk_, n);
    // The diagonal block (the own columns, 0-based local numbers) and the
    // rest (global numbers), each row sorted by column, in arrays that the
    // PETSc matrix uses as they are.
    di_.assign(static_cast<std::size_t>(n) + 1, 0);
    oi_.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i)
    {
        PetscInt d = 0;
        for (int k = A.ia(i); k < A.ia(i + 1); ++k)
            d += A.ja(k) <= n;
        di_[static_cast<std::size_t>(i)] = di_[static_cast<std::size_t>(i - 1)] + d;
        oi_[static_cast<std::size_t>(i)] = oi_[static_cast<std::size_t>(i - 1)] + (A.ia(i + 1) - A.ia(i) - d);
    }
    // the diagonal block in the kit's storage too (1-based, with the runs
    // of its rows for the product), whose values the PETSc matrix shares
    auto D = std::make_shared<Pattern>("diagonal block", n, static_cast<int>(di_.back()));
    D->last = static_cast<int>(di_.back());
    dj_.resize(static_cast<std::size_t>(di_.back()));
    oj_.resize(static_cast<std::size_t>(oi_.back()));
    oa_.resize(oj_.size());
    diag_ = Csr("diagonal block", D);
    fill(A, col, dj_, oj_);
    for (int i = 1; i <= n + 1; ++i)
        D->ia(i) = static_cast<int>(di_[static_cast<std::size_t>(i - 1)]) + 1;
    for (std::size_t k = 0; k < dj_.size(); ++k)
        D->ja(static_cast<int>(k) + 1) = static_cast<int>(dj_[k]) + 1;
    index_runs(*D);
    check(VecCreateMPIWithArray(rk_.comm, 1, n, PETSC_DECIDE, nullptr, &x_), "VecCreateMPIWithArray");
    check(VecCreateMPIWithArray(rk_.comm, 1, n, PETSC_DECIDE, nullptr, &y_), "VecCreateMPIWithArray");
    ghost_columns(); // before the matrix, which numbers oj_ its own way
    check(MatCreateMPIAIJWithSplitArrays(rk_.comm, n, n, PETSC_DETERMINE, PETSC_DETERMINE, di_.data(), dj_.data(),
                                         diag_.a.data(), oi_.data(), oj_.data(), oa_.data(), &A_),
          "MatCreateMPIAIJWithSplitArrays");
}

void Operator::ghost_columns()
{
    // the other ranks' columns of the rows, ascending, and each entry's place
    // among them; the rows that hold such entries
    std::vector<PetscInt> g(oj_);
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    ocol_.resize(oj_.size());
    for (std::size_t k = 0; k < oj_.size(); ++k)
        ocol_[k] = static_cast<int>(std::lower_bound(g.begin(), g.end(), oj_[k]) - g.begin());
    orows_.clear();
    for (int i = 1; i <= n_; ++i)
        if (oi_[static_cast<std::size_t>(i)] > oi_[static_cast<std::size_t>(i - 1)])
            orows_.push_back(i);
    const PetscInt m = static_cast<PetscInt>(g.size());
    xg_buf_.resize("ghost columns", {std::max(static_cast<int>(m), 1)});
    check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, m, xg_buf_.data(), &xg_), "VecCreateSeqWithArray");
    IS from = nullptr;
    check(ISCreateGeneral(PETSC_COMM_SELF, m, g.data(), PETSC_USE_POINTER, &from), "ISCreateGeneral");
    check(VecScatterCreate(x_, from, xg_, nullptr, &ghosts_), "VecScatterCreate");
    check(ISDestroy(&from), "ISDestroy");
}

void Operator::fill(const Csr& A, const std::vector<PetscInt>& col, std::vector<PetscInt>& dj,
                    std::vector<PetscInt>& oj)
{
    // a row holds a few entries: insertion sort by column, values along
    auto put = [](std::vector<PetscInt>& j, double* a, std::size_t begin, std::size_t& end, PetscInt c, double v)
    {
        std::size_t q = end++;
        while (q > begin && j[q - 1] > c)
        {
            j[q] = j[q - 1];
            a[q] = a[q - 1];
            --q;
        }
        j[q] = c;
        a[q] = v;
    };
    for (int i = 1; i <= n_; ++i)
    {
        const std::size_t db = static_cast<std::size_t>(di_[static_cast<std::size_t>(i - 1)]),
                          ob = static_cast<std::size_t>(oi_[static_cast<std::size_t>(i - 1)]);
        std::size_t de = db, oe = ob;
        for (int k = A.ia(i); k < A.ia(i + 1); ++k)
        {
            if (A.ja(k) <= n_)
                put(dj, diag_.a.data(), db, de, A.ja(k) - 1, A.a(k));
            else
                put(oj, oa_.data(), ob, oe, col[static_cast<std::size_t>(A.ja(k) - 1)], A.a(k));
        }
    }
}

void Operator::set_values(const Csr& A, const std::vector<PetscInt>& col)
{
    // the values in place, where the matrix reads them; their columns
    // aside (the matrix numbers the columns of the rest its own way)
    std::vector<PetscInt> dj(dj_.size()), oj(oj_.size());
    fill(A, col, dj, oj);
}

PrecFault Operator::set_preconditioner(PrecKind kind, int sides, const Settings& settings,
                                       const std::vector<int>& node)
{
    kind_ = kind;
    sides_ = 0;
    PrecFault f;
    if (kind == PrecKind::amg)
    {
        for (const auto& o : amg_options)
            check(PetscOptionsSetValue(nullptr, o[0], o[1]), "PetscOptionsSetValue");
        check(PetscOptionsInsertString(nullptr, settings.petsc_options.c_str()), "PetscOptionsInsertString");
        check(PCCreate(rk_.comm, &pc_), "PCCreate");
        check(PCSetType(pc_, PCHYPRE), "PCSetType");
        check(PCHYPRESetType(pc_, "boomeramg"), "PCHYPRESetType");
        check(PCSetOperators(pc_, A_, A_), "PCSetOperators");
        check(PCSetFromOptions(pc_), "PCSetFromOptions");
        check(PCSetUp(pc_), "PCSetUp");
        block_ = std::make_unique<Preconditioner>(PrecKind::none); // the right side with ipar(2) = 3
        f = block_->setup(sides, Csr());
    }
    else
    {
        // the overlap only where there are neighbours, and for ILU(0): the
        // identity has no couplings to keep
        const bool overlap = kind == PrecKind::ilu0 && settings.overlap > 0 && rk_.size > 1;
        block_ = std::make_unique<Preconditioner>(kind);
        if (overlap)
        {
            Csr M = overlap_block(settings.overlap, node); // finds own_at_ too
            f = block_->setup(sides, M, own_at_ + 1, own_at_ + n_);
        }
        else
        {
            diagonal_rows(node);
            f = block_->setup(sides, diag_);
        }
    }
    if (!f.failed())
        sides_ = sides;
    return f;
}

void Operator::diagonal_rows(const std::vector<int>& node)
{
    frow_.resize(static_cast<std::size_t>(n_));
    std::iota(frow_.begin(), frow_.end(), static_cast<PetscInt>(first_));
    fnode_ = node;
}

Csr Operator::overlap_block(int layers, const std::vector<int>& node)
{
    // the rows: this rank's, grown by the layers of the matrix's graph, in
    // ascending order (so that the own rows are one run among them and
    // ILU(0) takes every row in the order of one process)
    IS rows = nullptr;
    check(ISCreateStride(PETSC_COMM_SELF, n_, static_cast<PetscInt>(first_), 1, &rows), "ISCreateStride");
    check(MatIncreaseOverlap(A_, 1, &rows, layers), "MatIncreaseOverlap");
    check(ISSort(rows), "ISSort");
    PetscInt m = 0;
    check(ISGetLocalSize(rows, &m), "ISGetLocalSize");
    const PetscInt* g = nullptr;
    check(ISGetIndices(rows, &g), "ISGetIndices");
    frow_.assign(g, g + m);
    check(ISRestoreIndices(rows, &g), "ISRestoreIndices");
    own_at_ = static_cast<int>(std::lower_bound(frow_.begin(), frow_.end(), static_cast<PetscInt>(first_)) -
                               frow_.begin());

    // their couplings among themselves, in the kit's storage, 1-based
    ::Mat* sub = nullptr;
    check(MatCreateSubMatrices(A_, 1, &rows, &rows, MAT_INITIAL_MATRIX, &sub), "MatCreateSubMatrices");
    PetscInt rn = 0;
    const PetscInt *ia = nullptr, *ja = nullptr;
    PetscBool done = PETSC_FALSE;
    check(MatGetRowIJ(sub[0], 0, PETSC_FALSE, PETSC_FALSE, &rn, &ia, &ja, &done), "MatGetRowIJ");
    const PetscScalar* a = nullptr;
    check(MatSeqAIJGetArrayRead(sub[0], &a), "MatSeqAIJGetArrayRead");
    const int nnz = static_cast<int>(ia[rn]);
    auto P = std::make_shared<Pattern>("overlapping block", static_cast<int>(rn), nnz);
    for (int i = 1; i <= rn + 1; ++i)
        P->ia(i) = static_cast<int>(ia[i - 1]) + 1;
    for (int k = 1; k <= nnz; ++k)
        P->ja(k) = static_cast<int>(ja[k - 1]) + 1;
    P->last = nnz;
    Csr M("overlapping block", P);
    for (int k = 1; k <= nnz; ++k)
        M.a(k) = a[k - 1];
    check(MatSeqAIJRestoreArrayRead(sub[0], &a), "MatSeqAIJRestoreArrayRead");
    check(MatRestoreRowIJ(sub[0], 0, PETSC_FALSE, PETSC_FALSE, &rn, &ia, &ja, &done), "MatRestoreRowIJ");
    check(MatDestroySubMatrices(1, &sub), "MatDestroySubMatrices");

    // the gather of the neighbours' rows onto their places among the rows
    // (the own rows are read where they are), and the nodes of the rows
    std::vector<PetscInt> from, to;
    for (PetscInt p = 0; p < m; ++p)
        if (p < own_at_ || p >= own_at_ + n_)
        {
            from.push_back(frow_[static_cast<std::size_t>(p)]);
            to.push_back(p);
        }
    xf_buf_.resize("overlap's solves", {static_cast<int>(m)});
    check(VecCreateSeqWithArray(PETSC_COMM_SELF, 1, m, xf_buf_.data(), &xf_), "VecCreateSeqWithArray");
    IS isf = nullptr, ist = nullptr;
    check(ISCreateGeneral(PETSC_COMM_SELF, static_cast<PetscInt>(from.size()), from.data(), PETSC_USE_POINTER, &isf),
          "ISCreateGeneral");
    check(ISCreateGeneral(PETSC_COMM_SELF, static_cast<PetscInt>(to.size()), to.data(), PETSC_USE_POINTER, &ist),
          "ISCreateGeneral");
    check(VecScatterCreate(x_, isf, xf_, ist, &gather_), "VecScatterCreate");
    for (IS* is : {&isf, &ist, &rows})
        check(ISDestroy(is), "ISDestroy");
    std::vector<double> own(node.begin(), node.end());
    gather(own.data());
    fnode_.resize(static_cast<std::size_t>(m));
    for (PetscInt p = 0; p < m; ++p)
        fnode_[static_cast<std::size_t>(p)] = p < own_at_ || p >= own_at_ + n_
                                                  ? static_cast<int>(xf_buf_.data()[p])
                                                  : node[static_cast<std::size_t>(p - own_at_)];
    return M;
}

void Operator::gather(const double* x)
{
    check(VecPlaceArray(x_, x), "VecPlaceArray");
    check(VecScatterBegin(gather_, x_, xf_, INSERT_VALUES, SCATTER_FORWARD), "VecScatterBegin");
    check(VecScatterEnd(gather_, x_, xf_, INSERT_VALUES, SCATTER_FORWARD), "VecScatterEnd");
    check(VecResetArray(x_), "VecResetArray");
}

void Operator::matvec(CVec x, Vec y)
{
    // the other ranks' columns on their way while the diagonal block's
    // product runs, the kit's kernel; then the rows that couple to them
    check(VecPlaceArray(x_, x.data()), "VecPlaceArray");
    check(VecScatterBegin(ghosts_, x_, xg_, INSERT_VALUES, SCATTER_FORWARD), "VecScatterBegin");
    csr_matvec(n_, x, y, diag_);
    check(VecScatterEnd(ghosts_, x_, xg_, INSERT_VALUES, SCATTER_FORWARD), "VecScatterEnd");
    check(VecResetArray(x_), "VecResetArray");
    for (const int i : orows_)
    {
        double sum = 0;
        for (PetscInt k = oi_[static_cast<std::size_t>(i - 1)]; k < oi_[static_cast<std::size_t>(i)]; ++k)
            sum += oa_[static_cast<std::size_t>(k)] * xg_buf_.data()[ocol_[static_cast<std::size_t>(k)]];
        y(i) += sum;
    }
}

void Operator::apply(int request, CVec x, Vec y)
{
    if (kind_ == PrecKind::amg && (sides_ != 3 || request == 3))
    {
        check(VecPlaceArray(x_, x.data()), "VecPlaceArray");
        check(VecPlaceArray(y_, y.data()), "VecPlaceArray");
        check(PCApply(pc_, x_, y_), "PCApply");
        check(VecResetArray(x_), "VecResetArray");
        check(VecResetArray(y_), "VecResetArray");
        return;
    }
    if (gather_)
    {
        // restricted additive Schwarz: the neighbours' rows of the input on
        // the factored rows, the factors' solve there, of which the rank's
        // own rows go to y
        gather(x.data());
        block_->apply_own(request, x, xf_buf_.view(), y);
        return;
    }
    block_->apply(request, x, y); // ilu0 of the diagonal block, or the identity of none and of the right side of amg
}

void fit_work(Solver& sol, int n) { sol.wk.resize("wk", {8 * std::max(n, 1)}); }

void setup_preconditioner(Run& run, const Settings& settings, Operator& op, const std::vector<int>& node, Solver& sol)
{
    const int sides = sol.ipar0(2);
    if (sides == 0)
        return;
    const float t0 = cpu_seconds();
    // the preconditioner is set up by every rank together; only the ILU(0)
    // of a rank's block can fail alone
    const PrecFault f = op.set_preconditioner(sol.prec.kind(), sides, settings, node);
    agree(run,
          [&](Out& log, std::int64_t& key)
          {
              if (f.row == 0)
                  return;
              key = op.factor_row(f.row) + 1;
              stop_run(log, "*** ABORT: zero or tiny ILU(0) pivot, row, node, pivot = ", key, op.factor_node(f.row),
                       f.pivot);
          });
    const float t = cpu_seconds() - t0;
    sol.counts.prec_seconds += t;
    run.fr.fdbg.line(std::string("preconditioner ") + prec_name(sol.prec.kind()) +
                         ", ipar(2) = " + std::to_string(sides) + ", set-up time=",
                     t, "seconds");
}

void solve_system(Run& run, CVec b, Vec x, Operator& op, Solver& sol)
{
    try
    {
        solve_with(
            run.fr.fdbg, op.rows(), b, x, sol, [&](CVec in, Vec out) { op.matvec(in, out); }, op);
    }
    catch (const Stop&)
    {
        // every rank took the same steps (the sums are the same on all), so
        // every rank ends here alike
        run.agreed = true;
        throw;
    }
}

} // namespace fk::par
