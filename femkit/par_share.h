// What each rank holds of a quadrilateral mesh in a parallel run, and how
// the ranks pass values between their shares.
//
// The elements are split between the ranks (PT-Scotch on the graph of
// elements that share an edge, or blocks of consecutive numbers); each
// element has one owner. A node belongs to the lowest rank among the owners
// of its elements (a node of no element to the rank that read it). A rank
// holds its own elements and, beside them, every element of another rank
// that touches one of its own nodes: so the rows of its own nodes are
// complete when it assembles what it holds, and the rules that take the
// last element or boundary entry at a node see them all. Its local nodes are
// its own nodes, in ascending number, then the others of those elements (the
// ghosts, in ascending number), whose values their owners send
// (update_ghosts). Results go from the owners to the blocks of consecutive
// numbers in which they are written (to_blocks).
#pragma once

#include "array.h"
#include "csr.h"
#include "groups.h"
#include "observe.h"
#include "par.h"
#include "settings.h"
#include "wells.h"

#include <string>
#include <vector>

namespace fk::par
{

// The pattern of one repeated transfer of values per item between ranks:
// send[k] is the local item whose value goes k-th (grouped by destination
// rank, counts scount), recv[k] the local item that the k-th value received
// lands on (grouped by source rank, counts rcount).
struct Transfer
{
    std::vector<int> send, scount, recv, rcount;
};

// Moves one value per item: out[send[..]] into in[recv[..]] (0-based items).
void transfer(const Ranks& rk, const Transfer& t, const double* out, double* in);

struct Share
{
    int Ne = 0, Nn = 0;          // the whole mesh
    std::vector<int> elem;       // global number of each local element, ascending
    std::vector<char> own_elem;  // whether it is this rank's
    std::vector<int> node;       // global number of each local node: own nodes first
    int nown = 0;                // own nodes
    std::vector<int> owner;      // owner rank of each local node
    Transfer ghosts;             // own nodes to the ranks that hold them as ghosts
    Transfer node_out, elem_out; // own nodes and elements to the blocks of the output
    // The local elements and nodes, 1-based: ie(e, 1..4) local nodes, ie(e, 5)
    // the material; ereal(e, 1..) and nreal(n, 1..) the element and node data.
    std::vector<int> ie;      // (ne, 5) column-major
    std::vector<double> ereal; // (ne, nre)
    std::vector<double> nreal; // (nn, nrn), the coordinates x, y first
    int ne() const { return static_cast<int>(elem.size()); }
    int nn() const { return static_cast<int>(node.size()); }
};

// The mesh as the ranks read it, in blocks of consecutive numbers
// (Blocks(Ne) and Blocks(Nn)): per element its five items of elements.txt
// and nre reals, per node nrn reals (x and y first).
struct ReadMesh
{
    int Ne = 0, Nn = 0, nre = 0, nrn = 0;
    std::vector<int> ie;       // (block elements, 5) column-major
    std::vector<double> ereal; // (block elements, nre)
    std::vector<double> nreal; // (block nodes, nrn)
};

// Splits the elements (PT-Scotch, blocks, or automatic: blocks when the
// numbering keeps each block's nodes together, else PT-Scotch) and builds
// this rank's share.
// Node numbers outside 1..Nn must have been refused before.
Share build_share(const Ranks& rk, PartitionKind partition, const ReadMesh& rm);

// The values of the ghost nodes from their owners, k values per node in
// columns of length nn (column-major (nn, k)).
void update_ghosts(const Ranks& rk, const Share& sh, double* v, int k);

// The node-to-material table of the local mesh (nodemat.h), complete at
// the own nodes. A node of more than Nd elements is refused as one process
// refuses it: by its number, at each of its elements beyond the Nd-th, in
// the order of the elements, from the rank that owns it; then every node of
// no element (when `used`), in ascending number.
void node_mats(Run& run, const Share& sh, int Nd, CIMat ie, IMat nodemat, bool used);

// The capacity of one process's matrices (NnNd entries), checked against
// the entries of the own rows of every rank's pattern: a stop on every rank
// when they do not fit.
void check_capacity(Run& run, const Pattern& P, int nown, int NnNd);

// The boundary entries i = 1..Nb whose element BCe(i, ecol) is local, in
// their order, and that element's local number.
struct LocalEntries
{
    std::vector<int> entry, elem;
    int count() const { return static_cast<int>(entry.size()); }
};
LocalEntries local_entries(const Share& sh, int Nb, CIMat BCe, int ecol);

// The wells of wells.txt whose element is local, in their order, with that
// element's local number; le their entries (their numbers in the file).
Wells local_wells(const Share& sh, const Wells& all, LocalEntries& le);

// The group of each local entry (member: the groups of the file's entries).
IArr local_members(CIVec member, const LocalEntries& le);

// The groups with the members of each entry file as local entries: le[k]
// the local entries of the k-th file of groups.member.
Groups local_groups(const Groups& g, const std::vector<const LocalEntries*>& le);

// A result file that rank 0 writes alone, from rows that every rank formats
// alike (its values summed over the ranks): the file on rank 0, a part in
// memory on the others (which mark a value that is not a finite number as
// rank 0 does; take() empties it).
Out& root_result(Run& run, const std::string& name);

// The observation points in the own elements of the share (ie, xy: the
// local mesh): each point goes to the rank that owns the element of lowest
// number that holds it (the element that one process finds) and is dropped
// on the others; a point that no element holds is refused as one process
// refuses it, on every rank alike. observations.csv is opened as for one
// process (root_result), with the values labelled as open() labels them.
void locate_observations(Run& run, const Share& sh, CIMat ie, CMat xy, Observations& obs, const std::string& label,
                         int n = 0);
// A row per point at time t, each column of u (local nodes, n) interpolated
// on the rank that holds the point.
void write_observations(const Ranks& rk, Observations& obs, double t, CMat u);
void write_observations(const Ranks& rk, Observations& obs, double t, CVec u);

// The k values of the nodes nodes[j] (global numbers, any order) from the
// ranks that read them: v(n, c) of this rank's block of Blocks(Nn), column-
// major (block, k); returned (nodes, k) row-major.
std::vector<double> read_node_values(const Ranks& rk, int Nn, const std::vector<int>& nodes, const double* v, int k);

} // namespace fk::par
