// The reduced system of a parallel run and the solve: the solver's own
// BiCGSTAB (solve.h) on vectors whose rows are distributed over the ranks,
// with its dot products summed over them, the matrix a PETSc MPIAIJ matrix
// that no rank holds whole, and its requests served as one process serves
// them:
//
//   ilu0  restricted additive Schwarz: the kit's ILU(0) of the rows of each
//         rank and of the overlap, the neighbours' rows within a few layers
//         of its own (their couplings among themselves), applied to the
//         input gathered on those rows, of which the rank keeps its own;
//         with the same pivot test and the same split of L and U for
//         ipar(2) = 3. Without overlap this is block Jacobi, the ILU(0) of
//         the rank's diagonal block;
//   amg   hypre's BoomerAMG through PETSc (PCHYPRE) on the whole matrix, with
//         the settings of one process and the deck's PETSc options after
//         them; a V-cycle serves the left requests with ipar(2) = 3;
//   none  the identity.
#pragma once

#include "csr.h"
#include "par.h"
#include "par_share.h"
#include "partition.h"
#include "settings.h"
#include "solve.h"

#include <petscksp.h>

#include <memory>
#include <string>
#include <vector>

namespace fk::par
{

// This rank's rows of the reduced system: the partition of the local nodes
// (the own free nodes first, in ascending number, then the ghosts' free
// nodes, then the prescribed ones), the number n of own free nodes (the
// rank's rows), the global (0-based) row of each free position and the node
// of each row. mark(n) != 0 at the prescribed nodes, complete at the own
// nodes; the ghosts take their owners' marks.
struct RankRows
{
    int n = 0;
    std::vector<PetscInt> col;
    std::vector<int> node;
};
RankRows rank_rows(const Ranks& rk, const Share& sh, Vec mark, Partition& part);

class Operator
{
  public:
    explicit Operator(const Ranks& rk);
    ~Operator();
    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    // This rank's rows of the reduced system: rows 1..n of A, whose columns
    // are local positions p, col[p-1] their global (0-based) numbers; the
    // rank's rows are the global rows first .. first+n-1.
    void set_matrix(int n, const Csr& A, const std::vector<PetscInt>& col);
    // New values of those rows, on the same pattern; the preconditioner stays
    // as it was set up.
    void set_values(const Csr& A, const std::vector<PetscInt>& col);
    // The preconditioner of the kind for the sides ipar(2), ILU(0) over the
    // overlap's layers; node[i-1] is the node of row i. Returns what failed:
    // for ILU(0) the first factored row whose pivot failed, with it
    // (factor_row and factor_node tell which).
    PrecFault set_preconditioner(PrecKind kind, int sides, const Settings& settings, const std::vector<int>& node);
    // The global (0-based) row and the node of row p (1-based) of the rows
    // that ILU(0) factors.
    std::int64_t factor_row(int p) const { return frow_[static_cast<std::size_t>(p - 1)]; }
    int factor_node(int p) const { return fnode_[static_cast<std::size_t>(p - 1)]; }
    void matvec(CVec x, Vec y);
    bool serves(int request) const { return sides_ != 0 && (request == 3 || request == 5); }
    void apply(int request, CVec x, Vec y);
    int rows() const { return n_; }
    std::int64_t first() const { return first_; }

  private:
    // The rows of A into the diagonal block and the rest, each row sorted by
    // column: their columns into dj and oj, their values into da_ and oa_.
    void fill(const Csr& A, const std::vector<PetscInt>& col, std::vector<PetscInt>& dj, std::vector<PetscInt>& oj);
    // The rows to factor with ILU(0): this rank's and `layers` layers of
    // the neighbours' rows around them, in ascending global order; the
    // matrix of their couplings among themselves, and the gather of a
    // vector onto them.
    Csr overlap_block(int layers, const std::vector<int>& node);
    // This rank's rows alone, whose matrix is the diagonal block.
    void diagonal_rows(const std::vector<int>& node);
    // The other ranks' columns of the rows: their values' places (ocol_),
    // the rows that hold them (orows_) and their gather from x_.
    void ghost_columns();
    // The neighbours' rows of x (on the rank's rows) gathered onto their
    // places among the factored rows, into xf_buf_.
    void gather(const double* x);

    const Ranks& rk_;
    int n_ = 0;
    std::int64_t first_ = 0;
    ::Mat A_ = nullptr; // PETSc's types, beside the kit's views of the same names
    ::Vec x_ = nullptr, y_ = nullptr;
    PC pc_ = nullptr;
    // the matrix's rows: the diagonal block and the rest, which it uses in
    // place (the diagonal block's values are those of diag_)
    std::vector<PetscInt> di_, dj_, oi_, oj_;
    std::vector<PetscScalar> oa_;
    // the product: the diagonal block in the kit's storage, the other ranks'
    // columns gathered into xg_buf_ (ocol_ the place of each entry's column
    // there), the rows that couple to them
    Csr diag_;
    std::vector<int> ocol_, orows_;
    VecScatter ghosts_ = nullptr;
    ::Vec xg_ = nullptr;
    RVec xg_buf_;
    PrecKind kind_ = PrecKind::none;
    int sides_ = 0;
    std::unique_ptr<Preconditioner> block_; // ILU(0) of the factored rows, or the identity
    // the factored rows: their global rows and nodes; with an overlap the
    // gather of the neighbours' rows onto them, the input and work of their
    // solves (the own rows, which the solves read where they are, start
    // after own_at_ rows)
    std::vector<PetscInt> frow_;
    std::vector<int> fnode_;
    VecScatter gather_ = nullptr;
    ::Vec xf_ = nullptr;
    RVec xf_buf_;
    int own_at_ = 0;
};

// The solver's work array for this rank's n rows of the reduced system
// (8 n values, in place of one process's 8 Nn); ipar(4) keeps the length of
// one process, which the echo of the controls and a failure report show.
void fit_work(Solver& sol, int n);

// The solver's preconditioner, once, when the templates ask for one
// (ipar(2) != 0), with the trace line of one process; an ILU(0) pivot that
// fails on any rank stops every rank with the abort line of the first such
// row (its global row and node; node[i-1] is the node of row i).
void setup_preconditioner(Run& run, const Settings& settings, Operator& op, const std::vector<int>& node, Solver& sol);

// Solves A x = b on this rank's n rows, from the templates, as solve.h does
// on one process: any other ending than convergence is reported to fdbg.txt
// (" --- SOLVE ---" and the controls) and stops every rank with "problem in
// bCGstab".
void solve_system(Run& run, CVec b, Vec x, Operator& op, Solver& sol);

} // namespace fk::par
