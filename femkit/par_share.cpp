#include "par_share.h"

#include <petscmat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace fk::par
{

namespace
{

// A PETSc call that fails on a rank cannot be told to the others: it ends
// every rank at once.
void check(PetscErrorCode ierr, const char* what)
{
    if (ierr == 0)
        return;
    std::cerr << "PETSc: " << what << " failed (error " << ierr << ")\n";
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::abort();
}

// Fixed-size records of `bytes` each sent to the ranks dest[k].
std::vector<char> exchange_records(const Ranks& rk, const std::vector<int>& dest, std::size_t bytes,
                                   const std::vector<char>& recs)
{
    const std::size_t P = static_cast<std::size_t>(rk.size);
    std::vector<std::int64_t> count(P, 0), at(P, 0), from;
    for (int q : dest)
        count[static_cast<std::size_t>(q)] += static_cast<std::int64_t>(bytes);
    for (std::size_t q = 1; q < P; ++q)
        at[q] = at[q - 1] + count[q - 1];
    std::vector<char> out(recs.size());
    for (std::size_t k = 0; k < dest.size(); ++k)
    {
        std::int64_t& a = at[static_cast<std::size_t>(dest[k])];
        std::memcpy(out.data() + a, recs.data() + k * bytes, bytes);
        a += static_cast<std::int64_t>(bytes);
    }
    return exchange_bytes(rk, count, out, from);
}

// An element as it travels: its number, the five items of elements.txt and
// its reals.
struct ElementRecords
{
    int nre = 0;
    std::size_t bytes() const { return sizeof(int) * 6 + sizeof(double) * static_cast<std::size_t>(nre); }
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
            const int a = rm.ie[static_cast<std::size_t>(i + k * ne)],
                      b = rm.ie[static_cast<std::size_t>(i + ((k + 1) % 4) * ne)];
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
    adj.erase(std::unique(adj.begin(), adj.end(), [](const Pair& x, const Pair& y) { return x.e == y.e && x.f == y.f; }),
              adj.end());
    PetscInt *ia = nullptr, *ja = nullptr;
    check(PetscMalloc1(ne + 1, &ia), "PetscMalloc1");
    check(PetscMalloc1(adj.size() + 1, &ja), "PetscMalloc1");
    ia[0] = 0;
    std::size_t k = 0;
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
    check(MatPartitioningSetFromOptions(part), "MatPartitioningSetFromOptions");
    IS is;
    check(MatPartitioningApply(part, &is), "MatPartitioningApply");
    const PetscInt* to;
    check(ISGetIndices(is, &to), "ISGetIndices");
    std::vector<int> ranks(to, to + ne);
    check(ISRestoreIndices(is, &to), "ISRestoreIndices");
    check(ISDestroy(&is), "ISDestroy");
    check(MatPartitioningDestroy(&part), "MatPartitioningDestroy");
    check(MatDestroy(&graph), "MatDestroy");
    return ranks;
}

// Position of global number g in the ascending list v (which holds it).
int position(const std::vector<int>& v, int g)
{
    return static_cast<int>(std::lower_bound(v.begin(), v.end(), g) - v.begin());
}

// A transfer of the items of `from` (local indices) to the blocks of b: the
// receiver's item is the global number less its block's first.
Transfer to_block_transfer(const Ranks& rk, const Blocks& b, const std::vector<int>& global,
                           const std::vector<int>& from)
{
    Transfer t;
    const std::size_t P = static_cast<std::size_t>(rk.size);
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
    const std::vector<int> got = exchange(rk, dest, gid, &t.rcount);
    const int first = b.first(rk.rank);
    for (int g : got)
        t.recv.push_back(g - first);
    return t;
}

} // namespace

void transfer(const Ranks& rk, const Transfer& t, const double* out, double* in)
{
    const std::size_t P = static_cast<std::size_t>(rk.size);
    std::vector<double> sbuf(t.send.size()), rbuf(t.recv.size());
    for (std::size_t k = 0; k < t.send.size(); ++k)
        sbuf[k] = out[t.send[k]];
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

void update_ghosts(const Ranks& rk, const Share& sh, double* v, int k)
{
    const std::size_t nn = static_cast<std::size_t>(sh.nn());
    for (int c = 0; c < k; ++c)
        transfer(rk, sh.ghosts, v + static_cast<std::size_t>(c) * nn, v + static_cast<std::size_t>(c) * nn);
}

Share build_share(const Ranks& rk, const std::string& partition, const ReadMesh& rm)
{
    const int P = rk.size, me = rk.rank;
    const Blocks eb{rm.Ne, P}, nb{rm.Nn, P};
    const int e0 = eb.first(me), neb = eb.count(me), n0 = nb.first(me), nnb = nb.count(me);
    const ElementRecords er{rm.nre};
    Share sh;
    sh.Ne = rm.Ne;
    sh.Nn = rm.Nn;

    // 1. The owner of each element, and the own elements to their owners.
    const std::vector<int> eto = partition == "blocks" ? std::vector<int>(static_cast<std::size_t>(neb), me)
                                                       : ptscotch_ranks(rk, rm);
    std::vector<char> recs;
    {
        recs.reserve(static_cast<std::size_t>(neb) * er.bytes());
        std::vector<double> re(static_cast<std::size_t>(rm.nre));
        for (int i = 0; i < neb; ++i)
        {
            int ie5[5];
            for (int c = 0; c < 5; ++c)
                ie5[c] = rm.ie[static_cast<std::size_t>(i + c * neb)];
            for (int c = 0; c < rm.nre; ++c)
                re[static_cast<std::size_t>(c)] = rm.ereal[static_cast<std::size_t>(i + c * neb)];
            er.put(recs, e0 + i, ie5, re.data());
        }
    }
    const std::vector<char> own = exchange_records(rk, eto, er.bytes(), recs);
    recs.clear();
    recs.shrink_to_fit();
    const std::size_t nown_e = own.size() / er.bytes();

    // 2. Node owners: the lowest rank among the owners of its elements, found
    //    by the rank that read the node; a node of no element stays there.
    std::vector<int> mine;
    for (std::size_t k = 0; k < nown_e; ++k)
        for (int c = 0; c < 4; ++c)
            mine.push_back(er.items(own, k)[c]);
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    std::vector<int> owner_of_block(static_cast<std::size_t>(nnb), P);
    {
        std::vector<int> dest;
        for (int g : mine)
            dest.push_back(nb.owner(g));
        std::vector<int> from;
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
    }
    // the owners of the nodes of the own elements, from the block holders
    auto ask_owners = [&](const std::vector<int>& nodes)
    {
        std::vector<int> dest, from;
        for (int g : nodes)
            dest.push_back(nb.owner(g));
        const std::vector<int> asked = exchange(rk, dest, nodes, &from);
        std::vector<int> back(asked.size()), bdest(asked.size());
        std::size_t k = 0;
        for (int q = 0; q < P; ++q)
            for (int j = 0; j < from[static_cast<std::size_t>(q)]; ++j, ++k)
            {
                back[k] = owner_of_block[static_cast<std::size_t>(asked[k] - n0)];
                bdest[k] = q;
            }
        // answers come back grouped by block holder, in the order asked
        const std::vector<int> ans = exchange(rk, bdest, back);
        std::vector<std::size_t> at(static_cast<std::size_t>(P), 0), cnt(static_cast<std::size_t>(P), 0);
        for (int d : dest)
            ++cnt[static_cast<std::size_t>(d)];
        for (std::size_t q = 1; q < static_cast<std::size_t>(P); ++q)
            at[q] = at[q - 1] + cnt[q - 1];
        std::vector<int> o(nodes.size());
        for (std::size_t j = 0; j < nodes.size(); ++j)
            o[j] = ans[at[static_cast<std::size_t>(dest[j])]++];
        return o;
    };
    const std::vector<int> mine_owner = ask_owners(mine);

    // 3. Each own element to the other ranks that own one of its nodes.
    std::vector<int> gdest;
    for (std::size_t k = 0; k < nown_e; ++k)
    {
        int sent[4], ns = 0;
        for (int c = 0; c < 4; ++c)
        {
            const int q = mine_owner[static_cast<std::size_t>(position(mine, er.items(own, k)[c]))];
            if (q != me && std::find(sent, sent + ns, q) == sent + ns)
            {
                sent[ns++] = q;
                gdest.push_back(q);
                er.put(recs, er.number(own, k), er.items(own, k), er.reals(own, k));
            }
        }
    }
    const std::vector<char> ghost = exchange_records(rk, gdest, er.bytes(), recs);
    recs.clear();
    recs.shrink_to_fit();

    // 4. The local elements, ascending.
    struct Local
    {
        int e;
        bool own;
        std::size_t k;
    };
    std::vector<Local> loc;
    for (std::size_t k = 0; k < nown_e; ++k)
        loc.push_back({er.number(own, k), true, k});
    const std::size_t ngh = ghost.size() / er.bytes();
    for (std::size_t k = 0; k < ngh; ++k)
        loc.push_back({er.number(ghost, k), false, k});
    std::sort(loc.begin(), loc.end(), [](const Local& a, const Local& b) { return a.e < b.e; });

    // 5. The local nodes: own ones, then the ghosts; their data from the
    //    block holders.
    std::vector<int> all_nodes = mine;
    for (std::size_t k = 0; k < ngh; ++k)
        for (int c = 0; c < 4; ++c)
            all_nodes.push_back(er.items(ghost, k)[c]);
    for (int i = 0; i < nnb; ++i)
        if (owner_of_block[static_cast<std::size_t>(i)] == me)
            all_nodes.push_back(n0 + i); // own nodes of no own element
    std::sort(all_nodes.begin(), all_nodes.end());
    all_nodes.erase(std::unique(all_nodes.begin(), all_nodes.end()), all_nodes.end());
    const std::vector<int> all_owner = ask_owners(all_nodes);
    for (std::size_t j = 0; j < all_nodes.size(); ++j)
        if (all_owner[j] == me)
            sh.node.push_back(all_nodes[j]);
    sh.nown = static_cast<int>(sh.node.size());
    for (std::size_t j = 0; j < all_nodes.size(); ++j)
        if (all_owner[j] != me)
            sh.node.push_back(all_nodes[j]);
    const std::size_t nn = sh.node.size();
    sh.owner.resize(nn);
    std::vector<int> local_of(all_nodes.size()); // position in all_nodes -> local index
    for (std::size_t j = 0; j < nn; ++j)
    {
        const int p = position(all_nodes, sh.node[j]);
        local_of[static_cast<std::size_t>(p)] = static_cast<int>(j);
        sh.owner[j] = all_owner[static_cast<std::size_t>(p)];
    }
    // the node data: asked from the block holders, answered in the order asked
    {
        std::vector<int> dest, from;
        for (int g : sh.node)
            dest.push_back(nb.owner(g));
        const std::vector<int> asked = exchange(rk, dest, sh.node, &from);
        std::vector<int> bdest;
        std::vector<double> vals;
        std::size_t k = 0;
        for (int q = 0; q < P; ++q)
            for (int j = 0; j < from[static_cast<std::size_t>(q)]; ++j, ++k)
            {
                for (int c = 0; c < rm.nrn; ++c)
                {
                    vals.push_back(rm.nreal[static_cast<std::size_t>((asked[k] - n0) + c * nnb)]);
                    bdest.push_back(q);
                }
            }
        const std::vector<double> ans = exchange(rk, bdest, vals);
        std::vector<std::size_t> at(static_cast<std::size_t>(P), 0);
        std::vector<std::size_t> cnt(static_cast<std::size_t>(P), 0);
        for (int d : dest)
            ++cnt[static_cast<std::size_t>(d)];
        for (std::size_t q = 1; q < static_cast<std::size_t>(P); ++q)
            at[q] = at[q - 1] + cnt[q - 1] * static_cast<std::size_t>(rm.nrn);
        sh.nreal.resize(nn * static_cast<std::size_t>(rm.nrn));
        for (std::size_t j = 0; j < nn; ++j)
        {
            std::size_t& a = at[static_cast<std::size_t>(dest[j])];
            for (int c = 0; c < rm.nrn; ++c)
                sh.nreal[j + static_cast<std::size_t>(c) * nn] = ans[a++];
        }
    }

    // 6. The local element arrays in local node numbers.
    const std::size_t ne = loc.size();
    sh.ie.resize(ne * 5);
    sh.ereal.resize(ne * static_cast<std::size_t>(rm.nre));
    for (std::size_t i = 0; i < ne; ++i)
    {
        const std::vector<char>& from = loc[i].own ? own : ghost;
        const int* items = er.items(from, loc[i].k);
        const double* re = er.reals(from, loc[i].k);
        sh.elem.push_back(loc[i].e);
        sh.own_elem.push_back(loc[i].own);
        for (int c = 0; c < 4; ++c)
            sh.ie[i + static_cast<std::size_t>(c) * ne] =
                local_of[static_cast<std::size_t>(position(all_nodes, items[c]))] + 1;
        sh.ie[i + 4 * ne] = items[4];
        for (int c = 0; c < rm.nre; ++c)
            sh.ereal[i + static_cast<std::size_t>(c) * ne] = re[c];
    }

    // 7. The ghost pattern: each ghost asks its owner.
    {
        std::vector<int> dest, gid;
        for (std::size_t j = static_cast<std::size_t>(sh.nown); j < nn; ++j)
        {
            dest.push_back(sh.owner[j]);
            gid.push_back(sh.node[j]);
        }
        // ghosts are in ascending number, grouped here by owner as the
        // exchange groups them
        std::vector<std::size_t> order(dest.size());
        for (std::size_t j = 0; j < order.size(); ++j)
            order[j] = j;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dest[a] < dest[b]; });
        sh.ghosts.rcount.assign(static_cast<std::size_t>(P), 0);
        for (std::size_t j : order)
        {
            sh.ghosts.recv.push_back(sh.nown + static_cast<int>(j));
            ++sh.ghosts.rcount[static_cast<std::size_t>(dest[j])];
        }
        const std::vector<int> asked = exchange(rk, dest, gid, &sh.ghosts.scount);
        const std::vector<int> own_nodes(sh.node.begin(), sh.node.begin() + sh.nown);
        for (int g : asked)
            sh.ghosts.send.push_back(position(own_nodes, g));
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

} // namespace fk::par
