/*
 * Turns the consecutive blocks of elements and nodes that each rank has read into the share it
 * computes on: its own elements and nodes, the ghosts around them, and the lists for exchanging
 * values. The rank that read a node acts as its directory: others ask it for the owner and the
 * data, and answer_back() returns the replies in the order of the questions. Later functions use
 * the finished share to move values, check node lists, and cut wells, groups and observation
 * points down to local numbers. Most exchanges are collective, so a rank with nothing to send
 * still has to make the call.
 */
#include "par_share.h"

#include "assembly.h"
#include "nodemat.h"

#include <petscmat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace fk::par
{

namespace
{

// Fixed-size records of `bytes` each sent to the ranks dest[k]; when no rank
// sends any record elsewhere, each keeps its own without a copy.
std::vector<char> exchange_records(const Ranks& rk, const std::vector<int>& dest, std::size_t bytes,
                                   std::vector<char>&& recs)
{
    std::int64_t away = 0;
    for (int q : dest)
        away += q != rk.rank;
    // The largest count over the ranks decides, so that all of them take the same branch; a rank
    // that skipped the exchange alone would leave the others waiting in it.
    if (max(rk, away) == 0)
        return std::move(recs);
    std::vector<std::int64_t> from;
    const std::vector<char> in = exchange_items(rk, dest, bytes, recs.data(), from);
    recs = {};
    return in;
}

// The distinct numbers of a list, ascending: marked in a table over their
// span when it is not much wider than the list, else sorted.
std::vector<int> unique_sorted(std::vector<int>&& v)
{
    if (v.empty())
        return v;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // Computed in 64 bits, since the difference of two ints may not fit in an int. For 1000
    // numbers the table is used up to a span of 5024; beyond that the list is sorted.
    const std::int64_t span = static_cast<std::int64_t>(*hi) - *lo + 1;
    if (span > 4 * static_cast<std::int64_t>(v.size()) + 1024)
    {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    }
    // Read before v.clear(), which invalidates the iterators lo and hi.
    const int first = *lo;
    std::vector<char> seen(static_cast<std::size_t>(span), 0);
    for (int g : v)
        seen[static_cast<std::size_t>(g - first)] = 1;
    v.clear();
    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k])
            v.push_back(first + static_cast<int>(k));
    return v;
}

// The positions of the numbers of an ascending list: a table over its span
// when that is not much wider than the list, else a binary search.
class Index
{
  public:
    // The list must be ascending and without duplicates, and must outlive the Index unchanged,
    // because only a reference to it is kept.
    explicit Index(const std::vector<int>& sorted) : v_(sorted)
    {
        if (v_.empty())
            return;
        lo_ = v_.front();
        const std::int64_t span = static_cast<std::int64_t>(v_.back()) - lo_ + 1;
        // Leaves table_ empty, which is how operator() knows to search instead.
        if (span > 4 * static_cast<std::int64_t>(v_.size()) + 1024)
            return;
        table_.assign(static_cast<std::size_t>(span), -1);
        for (std::size_t k = 0; k < v_.size(); ++k)
            table_[static_cast<std::size_t>(v_[k] - lo_)] = static_cast<int>(k);
    }
    // The position of g, which the list holds.
    int operator()(int g) const
    {
        // Neither way reports a number that is missing: the table gives -1 for a gap and the
        // search gives the place of the next larger number. Callers that are not sure of g test
        // for it first, as local_entries() does.
        if (!table_.empty())
            return table_[static_cast<std::size_t>(g - lo_)];
        return static_cast<int>(std::lower_bound(v_.begin(), v_.end(), g) - v_.begin());
    }

  private:
    const std::vector<int>& v_;
    int lo_ = 0;
    std::vector<int> table_;
};

// The answers of the ranks that were asked, back to the askers: `answers`
// in the order of the questions received (from: how many from each rank),
// returned on each asker in the order of its own questions (dest: whom it
// asked each).
template <class A>
std::vector<A> answer_back(const Ranks& rk, const std::vector<int>& from, const std::vector<A>& answers,
                           const std::vector<int>& dest)
{
    const std::size_t P = static_cast<std::size_t>(rk.size);
    std::vector<int> to(answers.size());
    // The questions came grouped by asking rank, so the counts alone tell where each answer goes:
    // from = {2, 0, 1} gives to = {0, 0, 2}.
    for (std::size_t k = 0, q = 0; q < P; ++q)
        for (int j = 0; j < from[q]; ++j)
            to[k++] = static_cast<int>(q);
    const std::vector<A> got = exchange(rk, to, answers); // grouped by the rank asked, in the order asked
    // at[q] becomes the place in `got` of the next unused answer from rank q: counts, shifted by
    // one, then summed. For dest = {1, 0, 1} the counts {1, 2} become the starts {0, 1}, and r
    // takes got[1], got[0], got[2]. This works because each rank answers in the order in which it
    // was asked.
    std::vector<std::size_t> at(P, 0);
    for (int d : dest)
        ++at[static_cast<std::size_t>(d)];
    for (std::size_t q = P; q-- > 1;)
        at[q] = at[q - 1];
    at[0] = 0;
    for (std::size_t q = 1; q < P; ++q)
        at[q] += at[q - 1];
    std::vector<A> r(dest.size());
    for (std::size_t j = 0; j < dest.size(); ++j)
        r[j] = got[at[static_cast<std::size_t>(dest[j])]++];
    return r;
}

// A node's owner and its reals, as its block holder answers.
struct NodeData
{
    // The values sit in an array of fixed size because exchange() takes only trivially copyable
    // types. A caller may not ask for more values per node than this.
    static constexpr int most = 6;
    int owner = 0;
    double v[most] = {};
};

// An element as it travels: its number, the five items of elements.txt and
// its reals.
struct ElementRecords
{
    int nre = 0;
    // The six ints come first: with 4-byte ints they fill 24 bytes, so the doubles start at a
    // multiple of 8 in each record and reals() can point straight into the buffer. With nre = 3 a
    // record has 48 bytes.
    std::size_t bytes() const { return sizeof(int) * 6 + sizeof(double) * static_cast<std::size_t>(nre); }
    // Appends one record. ie5 and re must not point into `to`, because the resize may move its
    // bytes.
    void put(std::vector<char>& to, int e, const int* ie5, const double* re) const
    {
        const std::size_t at = to.size();
        to.resize(at + bytes());
        std::memcpy(to.data() + at, &e, sizeof(int));
        std::memcpy(to.data() + at + sizeof(int), ie5, 5 * sizeof(int));
        std::memcpy(to.data() + at + 6 * sizeof(int), re, sizeof(double) * static_cast<std::size_t>(nre));
    }
    int number(const std::vector<char>& v, std::size_t k) const
    {
        int e;
        std::memcpy(&e, v.data() + k * bytes(), sizeof(int));
        return e;
    }
    const int* items(const std::vector<char>& v, std::size_t k) const
    {
        return reinterpret_cast<const int*>(v.data() + k * bytes() + sizeof(int));
    }
    const double* reals(const std::vector<char>& v, std::size_t k) const
    {
        return reinterpret_cast<const double*>(v.data() + k * bytes() + 6 * sizeof(int));
    }
};

// The rank of each element of this rank's block: PT-Scotch on the graph of
// elements that share an edge (two nodes).
std::vector<int> ptscotch_ranks(const Ranks& rk, const ReadMesh& rm)
{
    const Blocks eb{rm.Ne, rk.size}, nb{rm.Nn, rk.size};
    const int e0 = eb.first(rk.rank), ne = eb.count(rk.rank);
    // every edge, by its lower node, to the rank that holds that node
    struct Edge
    {
        int a, b, e;
    };
    std::vector<int> dest;
    std::vector<Edge> edges;
    for (int i = 0; i < ne; ++i)
        for (int k = 0; k < 4; ++k)
        {
            // rm.ie is stored by columns with ne rows, so corner k of element i is at i + k * ne.
            // The remainder by 4 joins the last corner to the first.
            const int a = rm.ie[static_cast<std::size_t>(i + k * ne)],
                      b = rm.ie[static_cast<std::size_t>(i + ((k + 1) % 4) * ne)];
            // The lower node goes first, so that two elements running along an edge in opposite
            // directions, 3 to 7 and 7 to 3, give the same key (3, 7) and meet on the same rank.
            const Edge ed{std::min(a, b), std::max(a, b), e0 + i};
            dest.push_back(nb.owner(ed.a));
            edges.push_back(ed);
        }
    std::vector<Edge> got = exchange(rk, dest, edges);
    std::sort(got.begin(), got.end(),
              [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.e < y.e; });
    // the elements of one edge are neighbours
    struct Pair
    {
        int e, f;
    };
    std::vector<int> pdest;
    std::vector<Pair> pairs;
    // Each pass handles one run of equal edges, i to j - 1. An edge of elements 4 and 9 gives the
    // pair (4, 9) for the holder of 4 and (9, 4) for the holder of 9, which keeps the graph
    // symmetric. An edge of a single element gives no pair.
    for (std::size_t i = 0; i < got.size();)
    {
        std::size_t j = i;
        while (j < got.size() && got[j].a == got[i].a && got[j].b == got[i].b)
            ++j;
        for (std::size_t p = i; p < j; ++p)
            for (std::size_t q = i; q < j; ++q)
                if (got[p].e != got[q].e)
                {
                    pdest.push_back(eb.owner(got[p].e));
                    pairs.push_back({got[p].e, got[q].e});
                }
        i = j;
    }
    std::vector<Pair> adj = exchange(rk, pdest, pairs);
    std::sort(adj.begin(), adj.end(), [](const Pair& x, const Pair& y) { return x.e != y.e ? x.e < y.e : x.f < y.f; });
    // Two elements that share more than one edge arrive as the same pair several times; the graph
    // takes each neighbour once.
    adj.erase(std::unique(adj.begin(), adj.end(), [](const Pair& x, const Pair& y) { return x.e == y.e && x.f == y.f; }),
              adj.end());
    // The graph in compressed rows: the neighbours of the i-th element of the block are ja[ia[i]]
    // to ja[ia[i + 1] - 1]. The arrays come from PetscMalloc because the matrix takes them over
    // and frees them when it is destroyed.
    PetscInt *ia = nullptr, *ja = nullptr;
    check(PetscMalloc1(ne + 1, &ia), "PetscMalloc1");
    check(PetscMalloc1(adj.size() + 1, &ja), "PetscMalloc1");
    ia[0] = 0;
    std::size_t k = 0;
    // adj is sorted by element and holds only elements of this rank's block, so one pass with k
    // fills all the rows. An element without neighbours gets an empty row. PETSc counts from 0,
    // hence the - 1.
    for (int i = 0; i < ne; ++i)
    {
        while (k < adj.size() && adj[k].e == e0 + i)
        {
            ja[k] = adj[k].f - 1;
            ++k;
        }
        ia[i + 1] = static_cast<PetscInt>(k);
    }
    ::Mat graph;
    check(MatCreateMPIAdj(rk.comm, ne, rm.Ne, ia, ja, nullptr, &graph), "MatCreateMPIAdj");
    MatPartitioning part;
    check(MatPartitioningCreate(rk.comm, &part), "MatPartitioningCreate");
    check(MatPartitioningSetAdjacency(part, graph), "MatPartitioningSetAdjacency");
    check(MatPartitioningSetType(part, MATPARTITIONINGPTSCOTCH), "MatPartitioningSetType");
    // Comes after the type is set, so that an option given at run time can still replace it.
    check(MatPartitioningSetFromOptions(part), "MatPartitioningSetFromOptions");
    IS is;
    check(MatPartitioningApply(part, &is), "MatPartitioningApply");
    const PetscInt* to;
    check(ISGetIndices(is, &to), "ISGetIndices");
    // Copied out, because the indices belong to `is` and are gone once it is destroyed.
    std::vector<int> ranks(to, to + ne);
    check(ISRestoreIndices(is, &to), "ISRestoreIndices");
    check(ISDestroy(&is), "ISDestroy");
    check(MatPartitioningDestroy(&part), "MatPartitioningDestroy");
    check(MatDestroy(&graph), "MatDestroy");
    return ranks;
}

// Whether the blocks of elements as read make a partition: the nodes of each
// rank's block lie within twice a block of nodes (a mesh numbered row by
// row, in strips wider than a row). A mesh numbered at random goes to
// PT-Scotch instead: its blocks would make every rank hold most of it.
bool blocks_are_local(const Ranks& rk, const ReadMesh& rm)
{
    // rm.ie has five columns stored one after the other, so the corners are its first four fifths:
    // 10 elements give 50 items, of which 40 are nodes.
    const std::size_t n = rm.ie.size() / 5 * 4; // the four corners of each element
    int lo = rm.Nn, hi = 1;
    for (std::size_t k = 0; k < n; ++k)
    {
        lo = std::min(lo, rm.ie[k]);
        hi = std::max(hi, rm.ie[k]);
    }
    const std::int64_t span = n > 0 ? hi - lo + 1 : 0;
    // The widest span over the ranks decides, so that all of them choose the same partition. With
    // 10000 nodes on 4 ranks the limit is 2 * (2500 + 1) = 5002. A rank without elements counts as
    // span 0.
    return max(rk, span) <= 2 * (static_cast<std::int64_t>(rm.Nn) / rk.size + 1);
}

// A transfer of the items of `from` (local indices) to the blocks of b: the
// receiver's item is the global number less its block's first.
Transfer to_block_transfer(const Ranks& rk, const Blocks& b, const std::vector<int>& global,
                           const std::vector<int>& from)
{
    Transfer t;
    const std::size_t P = static_cast<std::size_t>(rk.size);
    // Grouped by receiving rank, since MPI_Alltoallv sends each rank one contiguous piece. The
    // order within a group is that of `from`.
    std::vector<std::vector<int>> by(P);
    for (int i : from)
        by[static_cast<std::size_t>(b.owner(global[static_cast<std::size_t>(i)]))].push_back(i);
    std::vector<int> dest, gid;
    t.scount.assign(P, 0);
    for (std::size_t q = 0; q < P; ++q)
        for (int i : by[q])
        {
            t.send.push_back(i);
            ++t.scount[q];
            dest.push_back(static_cast<int>(q));
            gid.push_back(global[static_cast<std::size_t>(i)]);
        }
    // The global numbers travel once, here, in the same order in which transfer() will later send
    // the values. The receiver turns them into places in its block: with first = 101, number 105
    // goes to place 4.
    const std::vector<int> got = exchange(rk, dest, gid, &t.rcount);
    const int first = b.first(rk.rank);
    for (int g : got)
        t.recv.push_back(g - first);
    return t;
}

} // namespace

// Collective. The values are packed into a buffer before anything is stored, so `out` and `in` may
// be the same array, as in update_ghosts().
void transfer(const Ranks& rk, const Transfer& t, const double* out, double* in)
{
    const std::size_t P = static_cast<std::size_t>(rk.size);
    std::vector<double> sbuf(t.send.size()), rbuf(t.recv.size());
    for (std::size_t k = 0; k < t.send.size(); ++k)
        sbuf[k] = out[t.send[k]];
    // Where each rank's piece starts in the buffers, as running sums of the counts: {2, 0, 3}
    // gives {0, 2, 2}.
    std::vector<int> sd(P, 0), rd(P, 0);
    for (std::size_t q = 1; q < P; ++q)
    {
        sd[q] = sd[q - 1] + t.scount[q - 1];
        rd[q] = rd[q - 1] + t.rcount[q - 1];
    }
    MPI_Alltoallv(sbuf.data(), t.scount.data(), sd.data(), MPI_DOUBLE, rbuf.data(), t.rcount.data(), rd.data(),
                  MPI_DOUBLE, rk.comm);
    for (std::size_t k = 0; k < t.recv.size(); ++k)
        in[t.recv[k]] = rbuf[k];
}

// v holds k columns of nn values, own nodes first. The exchange reads own entries and writes ghost
// entries of the same column, so it can work in place.
void update_ghosts(const Ranks& rk, const Share& sh, double* v, int k)
{
    const std::size_t nn = static_cast<std::size_t>(sh.nn());
    for (int c = 0; c < k; ++c)
        transfer(rk, sh.ghosts, v + static_cast<std::size_t>(c) * nn, v + static_cast<std::size_t>(c) * nn);
}

Share build_share(const Ranks& rk, PartitionKind partition, const ReadMesh& rm)
{
    const int P = rk.size, me = rk.rank;
    const Blocks eb{rm.Ne, P}, nb{rm.Nn, P};
    const int e0 = eb.first(me), neb = eb.count(me), n0 = nb.first(me), nnb = nb.count(me);
    const ElementRecords er{rm.nre};
    if (rm.nrn > NodeData::most)
        throw std::logic_error("build_share: too many reals per node");
    Share sh;
    sh.Ne = rm.Ne;
    sh.Nn = rm.Nn;

    // 1. The owner of each element, and the own elements to their owners.
    const bool blocks = partition == PartitionKind::blocks ||
                        (partition == PartitionKind::automatic && blocks_are_local(rk, rm));
    // With blocks, each element stays with the rank that read it, and exchange_records() then
    // hands the records back without a copy.
    const std::vector<int> eto = blocks ? std::vector<int>(static_cast<std::size_t>(neb), me) : ptscotch_ranks(rk, rm);
    std::vector<char> own;
    {
        std::vector<char> recs;
        recs.reserve(static_cast<std::size_t>(neb) * er.bytes());
        std::vector<double> re(static_cast<std::size_t>(rm.nre));
        for (int i = 0; i < neb; ++i)
        {
            // The arrays as read are stored by columns; a record gathers one element's row so that
            // it can travel in one piece.
            int ie5[5];
            for (int c = 0; c < 5; ++c)
                ie5[c] = rm.ie[static_cast<std::size_t>(i + c * neb)];
            for (int c = 0; c < rm.nre; ++c)
                re[static_cast<std::size_t>(c)] = rm.ereal[static_cast<std::size_t>(i + c * neb)];
            er.put(recs, e0 + i, ie5, re.data());
        }
        own = exchange_records(rk, eto, er.bytes(), std::move(recs));
    }
    const std::size_t nown_e = own.size() / er.bytes();

    // 2. Node owners: the lowest rank among the owners of its elements, found
    //    by the rank that read the node; a node of no element stays there.
    std::vector<int> mine;
    {
        std::vector<int> refs;
        refs.reserve(4 * nown_e);
        for (std::size_t k = 0; k < nown_e; ++k)
            for (int c = 0; c < 4; ++c)
                refs.push_back(er.items(own, k)[c]);
        mine = unique_sorted(std::move(refs));
    }
    // P is higher than any rank and means that nobody has asked for the node yet.
    std::vector<int> owner_of_block(static_cast<std::size_t>(nnb), P), mine_owner;
    {
        std::vector<int> dest(mine.size()), from;
        for (std::size_t j = 0; j < mine.size(); ++j)
            dest[j] = nb.owner(mine[j]);
        // Each rank asks about the nodes of its own elements, so the askers of a node are the
        // owners of its elements. A node asked for by ranks 1 and 3 goes to rank 1. The answers
        // are built only after all questions are counted, as a lower rank could still change the
        // owner.
        const std::vector<int> asked = exchange(rk, dest, mine, &from);
        std::size_t k = 0;
        for (int q = 0; q < P; ++q)
            for (int j = 0; j < from[static_cast<std::size_t>(q)]; ++j, ++k)
            {
                int& o = owner_of_block[static_cast<std::size_t>(asked[k] - n0)];
                o = std::min(o, q);
            }
        for (int& o : owner_of_block)
            if (o == P)
                o = me; // a node of no element
        std::vector<int> owners(asked.size());
        for (std::size_t j = 0; j < asked.size(); ++j)
            owners[j] = owner_of_block[static_cast<std::size_t>(asked[j] - n0)];
        mine_owner = answer_back(rk, from, owners, dest);
    }

    // 3. Each own element to the other ranks that own one of its nodes.
    std::vector<char> ghost;
    {
        const Index at(mine);
        std::vector<int> gdest;
        std::vector<char> recs;
        for (std::size_t k = 0; k < nown_e; ++k)
        {
            // The ranks already sent this element, at most one per corner, so that a rank owning
            // two of its nodes gets it once. After the exchange a rank holds all elements around
            // each node it owns: those it does not own come from their owners.
            int sent[4], ns = 0;
            for (int c = 0; c < 4; ++c)
            {
                const int q = mine_owner[static_cast<std::size_t>(at(er.items(own, k)[c]))];
                if (q != me && std::find(sent, sent + ns, q) == sent + ns)
                {
                    sent[ns++] = q;
                    gdest.push_back(q);
                    er.put(recs, er.number(own, k), er.items(own, k), er.reals(own, k));
                }
            }
        }
        ghost = exchange_records(rk, gdest, er.bytes(), std::move(recs));
    }
    const std::size_t ngh = ghost.size() / er.bytes();

    // 4. The local elements, ascending.
    struct Local
    {
        int e;
        bool own;
        std::size_t k;
    };
    std::vector<Local> loc;
    loc.reserve(nown_e + ngh);
    for (std::size_t k = 0; k < nown_e; ++k)
        loc.push_back({er.number(own, k), true, k});
    for (std::size_t k = 0; k < ngh; ++k)
        loc.push_back({er.number(ghost, k), false, k});
    // No element occurs twice, as it has one owner, which sends it to another rank at most once.
    // The ascending order is relied on later, by the searches in local_entries() and by the count
    // in node_mats().
    std::sort(loc.begin(), loc.end(), [](const Local& a, const Local& b) { return a.e < b.e; });

    // 5. The local nodes, their owners and data from the block holders: own
    //    nodes first, then the ghosts, each ascending.
    std::vector<int> all_nodes;
    {
        // `mine` lacks the corners that only ghost elements bring, so a second round of questions
        // follows for the full list.
        std::vector<int> refs = mine;
        for (std::size_t k = 0; k < ngh; ++k)
            for (int c = 0; c < 4; ++c)
                refs.push_back(er.items(ghost, k)[c]);
        for (int i = 0; i < nnb; ++i)
            if (owner_of_block[static_cast<std::size_t>(i)] == me)
                refs.push_back(n0 + i); // own nodes of no own element
        all_nodes = unique_sorted(std::move(refs));
    }
    std::vector<NodeData> data;
    {
        std::vector<int> dest(all_nodes.size()), from;
        for (std::size_t j = 0; j < all_nodes.size(); ++j)
            dest[j] = nb.owner(all_nodes[j]);
        const std::vector<int> asked = exchange(rk, dest, all_nodes, &from);
        std::vector<NodeData> ans(asked.size());
        for (std::size_t j = 0; j < asked.size(); ++j)
        {
            // The place of the node in this rank's block; nreal has one column of nnb values per
            // real.
            const std::size_t b = static_cast<std::size_t>(asked[j] - n0);
            ans[j].owner = owner_of_block[b];
            for (int c = 0; c < rm.nrn; ++c)
                ans[j].v[c] = rm.nreal[b + static_cast<std::size_t>(c) * static_cast<std::size_t>(nnb)];
        }
        data = answer_back(rk, from, ans, dest);
    }
    const std::size_t nn = all_nodes.size();
    // Two passes give the own nodes the numbers 0 to nown - 1 and the ghosts the rest. With
    // all_nodes = {4, 7, 9, 12} and only 7 owned elsewhere, local_of is {0, 3, 1, 2} and nown is
    // 3.
    std::vector<int> local_of(nn); // position in all_nodes -> local index (0-based)
    {
        int next = 0;
        for (std::size_t j = 0; j < nn; ++j)
            if (data[j].owner == me)
                local_of[j] = next++;
        sh.nown = next;
        for (std::size_t j = 0; j < nn; ++j)
            if (data[j].owner != me)
                local_of[j] = next++;
    }
    sh.node.resize(nn);
    sh.owner.resize(nn);
    // Stored by columns with nn rows, like the other arrays of the share.
    sh.nreal.resize(nn * static_cast<std::size_t>(rm.nrn));
    for (std::size_t j = 0; j < nn; ++j)
    {
        const std::size_t l = static_cast<std::size_t>(local_of[j]);
        sh.node[l] = all_nodes[j];
        sh.owner[l] = data[j].owner;
        for (int c = 0; c < rm.nrn; ++c)
            sh.nreal[l + static_cast<std::size_t>(c) * nn] = data[j].v[c];
    }
    data = {};

    // 6. The local element arrays in local node numbers.
    const std::size_t ne = loc.size();
    sh.ie.resize(ne * 5);
    sh.ereal.resize(ne * static_cast<std::size_t>(rm.nre));
    sh.elem.resize(ne);
    sh.own_elem.resize(ne);
    {
        const Index at(all_nodes);
        for (std::size_t i = 0; i < ne; ++i)
        {
            const std::vector<char>& from = loc[i].own ? own : ghost;
            const int* items = er.items(from, loc[i].k);
            const double* re = er.reals(from, loc[i].k);
            sh.elem[i] = loc[i].e;
            sh.own_elem[i] = loc[i].own;
            // From global number to place in all_nodes to local index; the + 1 is there because
            // the element arrays count nodes from 1. The fifth item is not a node and is copied
            // unchanged.
            for (int c = 0; c < 4; ++c)
                sh.ie[i + static_cast<std::size_t>(c) * ne] = local_of[static_cast<std::size_t>(at(items[c]))] + 1;
            sh.ie[i + 4 * ne] = items[4];
            for (int c = 0; c < rm.nre; ++c)
                sh.ereal[i + static_cast<std::size_t>(c) * ne] = re[c];
        }
    }

    // 7. The ghost pattern: each ghost asks its owner, in ascending number
    //    within each owner, as the exchange groups them.
    {
        const std::size_t ng = nn - static_cast<std::size_t>(sh.nown);
        std::vector<int> dest(ng), gid(ng);
        for (std::size_t j = 0; j < ng; ++j)
        {
            dest[j] = sh.owner[static_cast<std::size_t>(sh.nown) + j];
            gid[j] = sh.node[static_cast<std::size_t>(sh.nown) + j];
        }
        std::vector<std::size_t> order(ng);
        for (std::size_t j = 0; j < ng; ++j)
            order[j] = j;
        // The ghosts are already ascending and the sort is stable, so each owner's group stays
        // ascending. This is the order in which the owner receives the questions and later sends
        // the values, so the k-th value received belongs to recv[k].
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dest[a] < dest[b]; });
        sh.ghosts.rcount.assign(static_cast<std::size_t>(P), 0);
        for (std::size_t j : order)
        {
            sh.ghosts.recv.push_back(sh.nown + static_cast<int>(j));
            ++sh.ghosts.rcount[static_cast<std::size_t>(dest[j])];
        }
        // The number of questions that come from a rank is the number of values to send it later,
        // so the counts received here become scount.
        const std::vector<int> asked = exchange(rk, dest, gid, &sh.ghosts.scount);
        // sh.node as a whole is not ascending, since the ghosts start again from low numbers; its
        // own part is, which Index needs.
        const std::vector<int> own_nodes(sh.node.begin(), sh.node.begin() + sh.nown);
        const Index at(own_nodes);
        for (int g : asked)
            sh.ghosts.send.push_back(at(g));
    }

    // 8. The output patterns: own nodes and own elements to their blocks.
    std::vector<int> own_n(static_cast<std::size_t>(sh.nown)), own_el;
    for (int j = 0; j < sh.nown; ++j)
        own_n[static_cast<std::size_t>(j)] = j;
    for (std::size_t i = 0; i < ne; ++i)
        if (sh.own_elem[i])
            own_el.push_back(static_cast<int>(i));
    sh.node_out = to_block_transfer(rk, nb, sh.node, own_n);
    sh.elem_out = to_block_transfer(rk, eb, sh.elem, own_el);
    return sh;
}

// Fills nodemat for the local mesh, then checks it. Faults are looked for on own nodes only: their
// elements are all here, while a ghost may lack some, and each node is thus reported by one rank,
// under its global number.
void node_mats(Run& run, const Share& sh, int Nd, CIMat ie, IMat nodemat, bool used)
{
    const Ranks& rk = run.rk;
    const int ne = sh.ne(), nn = sh.nn(), nown = sh.nown;
    std::int64_t full = 0;
    agree(run,
          [&](Out&, std::int64_t&)
          {
              Out local; // its lines name local node numbers
              local.open_memory("fout.txt");
              try
              {
                  build_node_mats(local, ne, nn, Nd, 4, ie, nodemat);
              }
              catch (const Stop&)
              {
                  // The stop is held back, so that agree() ends normally and the faults can be
                  // listed again below in global numbers. Other failures still pass through
                  // agree().
                  full = 1;
              }
          });
    // a list of faults of the own nodes, in the order of one process, and the stop
    auto stop_on = [&](auto items, auto less, auto line)
    {
        // All items go to rank 0, so `all` is empty elsewhere. The number of faults is summed over
        // the ranks, so that each of them gets the same nerr and not only rank 0 stops.
        auto all = exchange(rk, std::vector<int>(items.size(), 0), items);
        std::sort(all.begin(), all.end(), less);
        const int nerr = static_cast<int>(sum(rk, static_cast<std::int64_t>(all.size())));
        agree(run,
              [&](Out&, std::int64_t&)
              {
                  if (rk.root())
                      for (const auto& o : all)
                          line(o);
                  stop_on_errors(run.fr.fout, nerr);
              });
    };
    // One full list anywhere sends all ranks into this branch, because stop_on is collective.
    if (max(rk, full) > 0)
    {
        struct Visit
        {
            int e, k, n;
        };
        std::vector<Visit> over;
        // Visits of each own node so far. Each visit beyond Nd is one fault: with Nd = 4, a node
        // in 6 elements gives two lines, at its fifth and sixth element. Local elements ascend in
        // global number, so these are the visits at which one process would overflow.
        std::vector<int> count(static_cast<std::size_t>(nown), 0);
        for (int e = 1; e <= ne; ++e)
            for (int k = 1; k <= 4; ++k)
                if (const int v = ie(e, k); v <= nown && ++count[static_cast<std::size_t>(v - 1)] > Nd)
                    over.push_back(
                        {sh.elem[static_cast<std::size_t>(e - 1)], k, sh.node[static_cast<std::size_t>(v - 1)]});
        stop_on(
            over, [](const Visit& a, const Visit& b) { return a.e != b.e ? a.e < b.e : a.k < b.k; },
            [&](const Visit& o) { run.fr.fout.line("*** ABORT: nmat overflow at n=", o.n); });
    }
    if (!used)
        return;
    // A zero in the first column means that no element was entered for the node.
    std::vector<int> unused;
    for (int n = 1; n <= nown; ++n)
        if (nodemat(n, 1) == 0)
            unused.push_back(sh.node[static_cast<std::size_t>(n - 1)]);
    if (sum(rk, static_cast<std::int64_t>(unused.size())) > 0)
        stop_on(
            unused, [](int a, int b) { return a < b; },
            [&](int n) { run.fr.fout.line("*** ABORT: node belongs to no element, n = ", n); });
}

void check_capacity(Run& run, const Pattern& P, int nown, int NnNd)
{
    // ia counts from 1, so the rows of the own nodes hold ia(nown + 1) - 1 entries: 28 there means
    // 27 entries. Ghost rows are left out, so the sum counts each row once. It is kept in 64 bits,
    // as the total may pass the range of an int.
    const std::int64_t entries = sum(run.rk, static_cast<std::int64_t>(P.ia(nown + 1) - 1));
    each(run,
         [&]
         {
             if (entries > NnNd)
                 stop_full(run.fr.fout);
         });
}

LocalEntries local_entries(const Share& sh, int Nb, CIMat BCe, int ecol)
{
    LocalEntries le;
    const Index at(sh.elem);
    for (int i = 1; i <= Nb; ++i)
    {
        const int e = BCe(i, ecol);
        // Tested first, because Index answers only for numbers in its list. Ghost elements count
        // as local too, so one entry may be kept on several ranks. With sh.elem = {3, 8, 10}, an
        // entry on element 8 gets local element 2.
        if (std::binary_search(sh.elem.begin(), sh.elem.end(), e))
        {
            le.entry.push_back(i);
            le.elem.push_back(at(e) + 1);
        }
    }
    return le;
}

// Fetches k values for each listed node from the ranks that hold its block. v is this rank's
// block, stored by columns; the result is stored by rows, with the value c of the j-th node at j *
// k + c. Collective, also for an empty list.
std::vector<double> read_node_values(const Ranks& rk, int Nn, const std::vector<int>& nodes, const double* v, int k)
{
    const Blocks nb{Nn, rk.size};
    const int n0 = nb.first(rk.rank);
    const std::size_t nnb = static_cast<std::size_t>(nb.count(rk.rank)), K = static_cast<std::size_t>(k);
    std::vector<int> dest(nodes.size()), from;
    for (std::size_t j = 0; j < nodes.size(); ++j)
        dest[j] = nb.owner(nodes[j]);
    const std::vector<int> asked = exchange(rk, dest, nodes, &from);
    std::vector<NodeData> ans(asked.size());
    for (std::size_t j = 0; j < asked.size(); ++j)
        for (std::size_t c = 0; c < K; ++c)
            ans[j].v[c] = v[static_cast<std::size_t>(asked[j] - n0) + c * nnb];
    const std::vector<NodeData> got = answer_back(rk, from, ans, dest);
    std::vector<double> r(nodes.size() * K);
    for (std::size_t j = 0; j < nodes.size(); ++j)
        for (std::size_t c = 0; c < K; ++c)
            r[j * K + c] = got[j].v[c];
    return r;
}

Wells local_wells(const Share& sh, const Wells& all, LocalEntries& le)
{
    // The element list is viewed as a matrix of one column, the form local_entries() takes. `le`
    // goes back to the caller, who needs it to match other lists to these wells.
    le = local_entries(sh, all.Nw, CIMat(all.e.view().data(), {1, 1}, {all.Nw, 1}), 1);
    Wells w;
    w.Nw = le.count();
    w.dim = all.dim;
    w.Ns = all.Ns;
    w.file = all.file;
    w.e.resize("wells e", {w.Nw});
    w.xi.resize("wells xi", {w.Nw, 2});
    w.Q.resize("wells Q", {w.Nw});
    w.v.resize("wells v", {w.Nw});
    w.Cin.resize("wells Cin", {w.Nw, w.Ns});
    for (int j = 1; j <= w.Nw; ++j)
    {
        // i is the well's number in the full list and j its number here. Only the element changes
        // to local numbering; the other values are copied as they are.
        const int i = le.entry[static_cast<std::size_t>(j - 1)];
        w.e(j) = le.elem[static_cast<std::size_t>(j - 1)];
        w.xi(j, 1) = all.xi(i, 1);
        w.xi(j, 2) = all.xi(i, 2);
        w.Q(j) = all.Q(i);
        w.v(j) = all.v(i);
        for (int s = 1; s <= w.Ns; ++s)
            w.Cin(j, s) = all.Cin(i, s);
    }
    return w;
}

IArr local_members(CIVec member, const LocalEntries& le)
{
    IArr m("groups of the local entries", {le.count()});
    // The entries are renumbered, but their group numbers stay those of the whole run.
    for (int j = 1; j <= le.count(); ++j)
        m(j) = member(le.entry[static_cast<std::size_t>(j - 1)]);
    return m;
}

Groups local_groups(const Groups& g, const std::vector<const LocalEntries*>& le)
{
    Groups l;
    // Records and names are kept whole, so a group number means the same on each rank, even where
    // the group has no local entry.
    l.records = g.records;
    l.names = g.names;
    // le[k] must belong to the same list as g.member[k]; lists without a partner are left out.
    for (std::size_t k = 0; k < g.member.size() && k < le.size(); ++k)
        l.member.push_back(local_members(g.member[k], *le[k]));
    return l;
}

Out& root_result(Run& run, const std::string& name)
{
    Out* f = nullptr;
    // The step runs on rank 0 only, so f stays null on the other ranks, which get a part in memory
    // instead.
    agree_root(run, [&] { f = &run.fr.result(name); });
    return run.rk.root() ? *f : run.fr.result_part(name);
}

void locate_observations(Run& run, const Share& sh, CIMat ie, CMat xy, Observations& obs, const std::string& label,
                         int n)
{
    const Ranks& rk = run.rk;
    // the own elements, in ascending number, as a mesh of their own
    std::vector<int> own;
    // Ghosts are left out so that an element is searched by one rank only. The ascending order is
    // kept, so a lower place in oie means a lower global number.
    for (int e = 1; e <= sh.ne(); ++e)
        if (sh.own_elem[static_cast<std::size_t>(e - 1)])
            own.push_back(e);
    IMatA oie("own elements", {static_cast<int>(own.size()), 4});
    for (std::size_t j = 0; j < own.size(); ++j)
        for (int k = 1; k <= 4; ++k)
            oie(static_cast<int>(j) + 1, k) = ie(own[j], k);
    // the element of lowest number over the ranks
    const std::vector<int> at = obs.find(oie, xy);
    const int np = obs.size();
    std::vector<int> mine(static_cast<std::size_t>(np)), first(static_cast<std::size_t>(np));
    for (int i = 0; i < np; ++i)
    {
        const int j = at[static_cast<std::size_t>(i)];
        // Three steps lead back from j: place in oie, local element, global number. INT_MAX marks
        // a point not found here, so that it loses against any element in the minimum.
        mine[static_cast<std::size_t>(i)] = j == 0 ? INT_MAX : sh.elem[static_cast<std::size_t>(own[static_cast<std::size_t>(j - 1)] - 1)];
    }
    MPI_Allreduce(mine.data(), first.data(), np, MPI_INT, MPI_MIN, rk.comm);
    std::vector<char> outside(static_cast<std::size_t>(np));
    for (int i = 0; i < np; ++i)
    {
        const std::size_t q = static_cast<std::size_t>(i);
        // Outside means that no rank found the point. For a point on the side between element 12
        // on one rank and 40 on another, first is 12 and the rank with 40 drops it. A point
        // outside is dropped nowhere, since mine and first are both INT_MAX.
        outside[q] = first[q] == INT_MAX;
        if (mine[q] != first[q])
            obs.drop(i);
    }
    agree(run, [&](Out& log, std::int64_t&) { obs.report(log, outside); });
    if (obs.present())
        obs.open(root_result(run, "observations.csv"), label, n);
}

void write_observations(const Ranks& rk, Observations& obs, double t, CMat u)
{
    std::vector<double> v = obs.values(u);
    // Brings the values of all points to each rank. It relies on a dropped point adding nothing,
    // so that the one rank that kept it supplies the value.
    sum(rk, v.data(), static_cast<int>(v.size()));
    obs.write_values(t, v, u.extent(2));
    // The other ranks have formatted the same row in memory; taking the text out keeps it from
    // piling up over the steps.
    if (!rk.root() && obs.file())
        obs.file()->take();
}

void write_observations(const Ranks& rk, Observations& obs, double t, CVec u)
{
    // Views the vector as a matrix of one column, without a copy.
    write_observations(rk, obs, t, CMat(u.data(), {1, 1}, {u.extent(1), 1}));
}

} // namespace fk::par
