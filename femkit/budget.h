// The mass budget of a transport run, written beside the results as
// budget.csv: for every output time and species the mass held at the nodes,
// in the mobile phase and in the memory terms, and, since the previous output
// and since the start, the mass that crossed the prescribed-value (D), N and
// R boundaries, came from sources and the reaction, was carried by the
// advective term at nodes that no boundary entry names, moved between the
// mobile phase and the memory terms, or was added where negative
// concentrations were set to zero; the change of the stored mass and the
// discrepancy of the balance.
//
// Every term is taken from the discrete system that the step solved, so that
// the budget closes to round-off and to the solver's tolerance, to which the
// rows of the free nodes are solved. The stored mass is w . C, w the column sums of
// the storage matrix M. Summing all rows of the full, unreduced system of a
// step, A C* - aold Cold + amem y + (theta rhs + (1-theta) rhsold) = r, with
// C* the solution before the clipping and y the weighted memory terms of the
// step's start, gives
//   w . (C* - Cold) / dt = sum_n r_n - sum_n t_n - sum_n (theta rhs + (1-theta) rhsold)_n,
//   t_n = ta_n C*_n - to_n Cold_n + tk_n y_n,
// where ta, to and tk are the column sums of A - M/dt, aold - M/dt and amem:
// t_n is what the transport operator takes out at node n, the advective flux
// through the boundary at boundary nodes (its column sums vanish inside a
// domain of uniform velocity). r vanishes at free nodes (to the solver's
// tolerance); at prescribed nodes it is the mass that holds their values. The
// terms are grouped by node: D takes r - t at the D nodes; N and R take the N
// and R terms of the right-hand side wherever their entries put them, and -t
// at the nodes of their entries that are not D nodes; advect takes -t at the
// nodes that no entry names; source and reaction take their parts of the
// right-hand side at every node. Each node's amount of a step counts as
// inflow when positive and as outflow when negative. The clipping adds
// w . (C - C*).
//
// With the memory model the transport acts on the mobile concentration
// wfac C + sum_p cmem_p (the one the fluxes and outflow terms see): the
// mobile mass is w . (wfac C + sum_p cmem_p), the memory terms hold the rest
// of w . C, and the exchange is the change of what they hold.
#pragma once

#include "array.h"
#include "csr.h"
#include "io.h"
#include "transport.h"

namespace fk
{

// The amounts of a budget row, in the order of the file's columns.
enum BudgetTerm
{
    DIn = 1,
    DOut,
    NIn,
    NOut,
    RIn,
    ROut,
    SourceIn,
    SourceOut,
    ReactionIn,
    ReactionOut,
    AdvectIn,
    AdvectOut,
    Clipped,
    ToMemory,
    FromMemory,
    NTerms = FromMemory
};

struct Budget
{
    Out& file; // budget.csv, a result file of the run
    // per node: the storage weight, the transport columns, the kind (0 named
    // by no boundary entry, 1 D, 2 N, 3 R; D where the partition prescribes)
    RVec w, ta, to, tk;
    IArr kind;
    // the nodes of kind > 0, ascending, with the type of the N or R entries
    // that name them (the last one; 0 for none); the rows of the system
    // matrix, of aold and of amem at the D nodes among them (empty rows for
    // the others)
    IArr nodes, etype;
    Csr arow, orow, mrow;
    RMat bnd, bndold;     // (nodes,Ns): the N and R terms of rhs at the nodes, last iteration and previous step
    RMat source;          // (2,Ns): the inflow and outflow of rhs0 per unit time
    RMat sum, cum;        // (NTerms,Ns): since the last output and since the start
    RMat stored;          // (2,Ns): the stored mass at the start and at the last output
    bool stepped = false; // rhsold holds the right-hand side of a step
    int rows = 0;         // output times written

    explicit Budget(Out& f); // writes the header
};

// The set-up, after the partition and before the reduction drops the rows of
// the prescribed nodes: the weights w from the storage matrix M (kept in
// sys.gsrc), the transport columns, the kinds of the nodes and the prescribed
// rows. entry_nodes(i, 1..k) are the nodes of boundary entry i, types(i) its type.
void budget_system(double dt, const System& sys, CIMat entry_nodes, int k, CCharVec types, int Ns, Budget& b);

// The N and R terms that the boundary right-hand side of this iteration put at
// the nodes of the entries: rhs - rhs0 there, before the reaction term.
void budget_boundary(const State& st, Budget& b);

// The amounts of a converged step, from its last solve (before keep_step).
void budget_step(const RunParams& P, const State& st, const Memory& mem, Budget& b);

// One row per species at time t: the masses and the amounts since the last
// output and since the start (the first call: the initial state).
void budget_output(double t, const State& st, const Memory& mem, Budget& b);

} // namespace fk
