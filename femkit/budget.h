// The mass budget of a transport run, written beside the results as
// budget.csv: for every output time and species the mass held at the nodes,
// in the mobile phase and in the memory terms, and, since the previous output
// and since the start, the mass that crossed the prescribed-value (D), N and
// R boundaries, came from sources and the reaction, was carried by the
// advective term at nodes that no boundary entry names, moved between the
// mobile phase and the memory terms, or was added where negative
// concentrations were set to zero; with wells (wells.txt) what they brought
// and took, with decay and sorption (decay.txt) the sorbed mass in the
// stored mass and what decayed in the dissolved and in the sorbed phase; the
// change of the stored mass and the discrepancy of the balance.
//
// Every term is taken from the discrete system that the step solved, so that
// the budget closes to round-off and to the solver's tolerance, to which the
// rows of the free nodes are solved. The stored mass is w . C, w the column sums of
// the storage matrix M (with sorption, of the retarded storage R M; the
// dissolved mass takes those of M). Summing all rows of the full, unreduced system of a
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
// Decay and the wells' extraction are parts of t: the decay matrix's column
// sums times theta C* + (1-theta) Cold (the dissolved and the sorbed phase
// each in a column of its own), and at the well nodes the extraction
// coefficient times the step's weighted mobile concentration
// theta wsys C* + wold Cold + y (wsys, wold the row weights of K): what a
// well takes at the resident concentration, whether the wells' sink on K or
// the advective term (through the divergence of a velocity field that
// carries the well's water) removes it. Both are taken out of t before the
// rest goes to the node's account; the wells' injection is their part of
// the constant right-hand side.
//
// With the memory model the transport acts on the mobile concentration
// wfac C + sum_p cmem_p (the one the fluxes and outflow terms see): the
// mobile mass is w . (wfac C + sum_p cmem_p), the memory terms hold the rest
// of w . C, and the exchange is the change of what they hold.
// The budget is two objects: the book (BudgetBook), set up from the full
// step system before the reduction drops the rows of the prescribed nodes,
// which turns each converged step into its amounts (StepAmounts); and the
// file (BudgetFile), which sums the amounts of the steps and writes a row per
// output. The boundary amounts go to the account of each boundary node
// (D, N or R, the type of the entries that name it; D where the partition
// prescribes it). A node where edges of several accounts meet (a corner of
// two kinds, or of an entry and a boundary edge that no entry names) is split
// by its edges: each entry keeps its own right-hand-side terms and the part
// of the advective term that the matrices hold of its R edge; the rest goes
// to the edges by their advective flux through the node, |u| L/2 (to the
// entries by their lengths where no flux crosses), or at a prescribed node to
// its D edges by their lengths. The named groups of groups.txt get columns
// of their own, with the amounts of their entries and wells.
#pragma once

#include "array.h"
#include "csr.h"
#include "io.h"
#include "transport.h"

#include <array>
#include <string>
#include <vector>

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
    WellIn,
    WellOut,
    DecayDissolved,
    DecaySorbed,
    Clipped,
    ToMemory,
    FromMemory,
    NTerms = FromMemory
};

// The optional columns of budget.csv: those of the wells (well_in,
// well_out) when the deck has wells.txt, those of decay and sorption
// (sorbed, decay_dissolved_out, decay_sorbed_out) when it has decay.txt;
// the columns of the named groups of groups.txt, last.
struct BudgetColumns
{
    bool wells = false, decay = false;
    std::vector<std::string> groups;
    // From the deck files in the working directory, and the groups.
    static BudgetColumns of_deck(const std::vector<std::string>& groups = {});
};

// The amounts of one step or of the steps since an output, per species
// (at most 3) and term, and of every named group g, in (2g-2) and out (2g-1).
struct StepAmounts
{
    std::array<std::array<double, NTerms + 1>, 3> f{};
    std::array<std::vector<double>, 3> g;
    StepAmounts& operator+=(const StepAmounts& o);
};

// A boundary edge at one of its nodes, for the split of a node that edges
// of several accounts share: the edge's entry (0: a boundary edge that no
// entry names, which advection passes like an N edge with g = 0), the
// entry's node slot c (its node entry_nodes(entry, c)) and the node; the
// outward normal velocity at the node times the node's share of the edge's
// length (|u| L/2; 1D: |u|), that share of its length (L/2; 1D: 1); and in
// the implicit form of an R entry the column sum at the node of the outflow
// coefficients that the matrices hold (0 otherwise).
struct BudgetEdge
{
    int entry = 0, c = 0, node = 0;
    double flow = 0, length = 0, implicit = 0;
};

// The masses at one time per species: the mobile phase, the memory terms,
// the sorbed mass and their sum, the stored mass.
struct Masses
{
    int Ns = 0;
    std::array<double, 3> mobile{}, memory{}, stored{}, sorbed{};
};

class BudgetBook
{
  public:
    // From the full system (before the reduction; a reduced one is refused):
    // the storage weights w (column sums of the mass matrix, and of each
    // group's retarded storage), the transport and decay columns, the
    // account of every node and the rows of the prescribed nodes;
    // entry_nodes(i, 1..k) are the nodes of boundary entry i, BCtype(i) its
    // type; the wells on the nodes (wn, when there are wells) and the row
    // weights of K at them; the inflow and outflow rates of the constant
    // source rhs0 without the wells' injection. The book counts the nodes
    // 1..counted (a rank's own nodes, whose rows and columns it holds whole,
    // and its wells on them), all when counted < 0.
    BudgetBook(const RunParams& P, const Memory& mem, const StepSystem& full, CIMat entry_nodes, int k,
               CCharVec BCtype, CMat rhs0, const WellNodes* wn, int counted = -1);
    // The edges at the boundary nodes (every entry at its nodes, and the
    // boundary edges without entry at those nodes), the group of every entry
    // and of every well of wn's wells (0: none) and the number of named
    // groups.
    void edges(const std::vector<BudgetEdge>& e, CIVec group, CIVec well_group, int ngroups);
    // The N and R terms that the boundary right-hand side of this iteration
    // put at the nodes of the entries: rhs - rhs0 there, before the reaction
    // term, and term(i, c, s), each entry's own at its node c.
    void boundary(const State& st, CArr3 term);
    // The amounts of a converged step, from its last solve (before
    // keep_step).
    StepAmounts step(const RunParams& P, const State& st, const Memory& mem);
    // The masses of the state.
    Masses masses(const State& st, const Memory& mem) const;

  private:
    // The storage weight of node n for species group g.
    double ws(int n, int g) const { return decay_ ? wR(n, g) : w(n); }

    // per node: the storage weight, the transport column of memory, the
    // account (0 for a node that no entry names, else 'D', 'N' or 'R');
    // per node and group: the transport columns of system and old, with
    // decay the retarded storage weights and the decay columns, all and
    // those of the dissolved phase
    RVec w, tk;
    RMat ta, to, wR, lam, lamd;
    CharArr account;
    int nc = 0;              // the nodes counted
    std::array<int, 3> of{}; // the group of each species
    bool decay_ = false;
    // the nodes of an account, ascending, with the type of the N or R entries
    // that name them (the last one; 0 for none); the rows of the system
    // matrix (per group), of old (per group) and of memory at the D nodes
    // among them (empty rows for the others), on one pattern
    IArr nodes;
    CharArr etype;
    std::vector<Csr> arow, orow;
    Csr mrow;
    RMat bnd, bndold; // (nodes,Ns): the N and R terms of rhs at the nodes, last iteration and previous step
    // A node booked whole: the groups of its right-hand-side terms and of the
    // rest, and the kind of the rest ('D', 'N', 'R' or 'A', advection). A
    // split node: its edges first(q) .. first(q+1) - 1 of `split`, with their
    // share of the rest and their terms of rhs (this iteration, previous step).
    struct Slot
    {
        int entry, c;
        char kind;
        int group;
        double share, implicit;
    };
    CharArr types; // (Nb) the type of every entry
    IArr rhs_group, rest_group, first;
    CharArr rest_kind;
    std::vector<Slot> split;
    RMat sterm, stermold; // (split edges, Ns)
    int ngroups = 0;
    RMat source;          // (2,Ns): the inflow and outflow of rhs0 per unit time
    bool stepped = false; // rhsold holds the right-hand side of a step
    // the wells: the well node of each node (0 for none); per well node
    // the extraction coefficient and the row weights of K; the injection
    // rate per species; the parts of the wells of named groups at their
    // well nodes q, with their take and injection
    IArr wq, wnode;
    RVec wtake, wsys, wold;
    RVec winject; // (Ns)
    struct GroupShare
    {
        int q, well, group;
        double take;
        std::array<double, 3> inject;
    };
    std::vector<GroupShare> wshares;
};

class BudgetFile
{
  public:
    BudgetFile(Out& f, BudgetColumns c); // writes the header
    // One row per species at time t: the masses and the amounts since the
    // last row and since the start (the first row: the initial state, with
    // no amounts). `since` is cleared for the next period.
    void write(double t, const Masses& m, StepAmounts& since);

  private:
    Out& file;
    BudgetColumns cols;
    StepAmounts cum;    // since the start
    Masses first, prev; // at the start and at the last row
    int Nc = 0;         // outputs written
};

} // namespace fk
