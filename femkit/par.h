// The frame of a run on the ranks of an MPI launcher (mpirun -n P): the
// ranks, the blocks of items that each rank reads, the exchanges between
// ranks, and the agreement that makes every rank end a run alike.
//
// Rank 0 writes fout.txt and fdbg.txt; the other ranks keep their log in
// memory. A step that may fail on some ranks only (reading a rank's share of
// a file, the checks of its elements) runs inside agree(), so that a failure
// anywhere ends every rank with the message and status of one process and no
// rank waits for another that has stopped.
#pragma once

#include "frame.h"
#include "io.h"

#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace fk::par
{

// The ranks of the run.
struct Ranks
{
    MPI_Comm comm = MPI_COMM_WORLD;
    int rank = 0, size = 1;
    bool root() const { return rank == 0; }
};

// n items numbered 1..n in P consecutive blocks of nearly equal size: rank r
// holds first(r)..last(r).
//
// With per > 1 the blocks count the records of items that take `per`
// records each (one per species, say): rank r holds the records of its items.
struct Blocks
{
    std::int64_t n = 0;
    int P = 1;
    int per = 1;
    int first(int r) const { return static_cast<int>(n * r / P) * per + 1; }
    int last(int r) const { return static_cast<int>(n * (r + 1) / P) * per; }
    int count(int r) const { return last(r) - first(r) + 1; }
    // The rank whose block holds item i.
    int owner(int i) const
    {
        int r = static_cast<int>((static_cast<std::int64_t>(i - 1) * P) / n);
        while (r + 1 < P && first(r + 1) <= i)
            ++r;
        while (r > 0 && first(r) > i)
            --r;
        return r;
    }
};

// Sends the k-th item (of `unit` bytes) of `data` to rank dest[k]; returns
// the items that arrive, grouped by source rank in rank order, each group in
// its sender's order; `from` gets the number of items from each rank.
std::vector<char> exchange_items(const Ranks& rk, const std::vector<int>& dest, std::size_t unit, const char* data,
                                 std::vector<std::int64_t>& from);

// The same for items of type T; `from`, when given, gets the counts.
template <class T>
std::vector<T> exchange(const Ranks& rk, const std::vector<int>& dest, const std::vector<T>& items,
                        std::vector<int>* from = nullptr)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<std::int64_t> got;
    const std::vector<char> in =
        exchange_items(rk, dest, sizeof(T), reinterpret_cast<const char*>(items.data()), got);
    std::vector<T> r(in.size() / sizeof(T));
    if (!r.empty())
        std::memcpy(r.data(), in.data(), in.size());
    if (from)
        from->assign(got.begin(), got.end());
    return r;
}

double sum(const Ranks& rk, double x);
// v[0..n-1] summed over the ranks, in place (the same bits on every rank).
void sum(const Ranks& rk, double* v, int n);
// The largest x over the ranks; a value that is not a number on any rank
// gives that value.
double max(const Ranks& rk, double x);
std::int64_t sum(const Ranks& rk, std::int64_t x);
std::int64_t max(const Ranks& rk, std::int64_t x);
// Items before this rank's: the sum of x over the lower ranks.
std::int64_t before(const Ranks& rk, std::int64_t x);
// x of every rank, in rank order.
std::vector<std::int64_t> all(const Ranks& rk, std::int64_t x);
// The texts of the ranks joined in rank order, on rank 0 (empty elsewhere).
std::string gather_text(const Ranks& rk, const std::string& mine);

// A run on the ranks: the frame (fout.txt and fdbg.txt on rank 0, the log in
// memory elsewhere) and its ranks.
struct Run
{
    Ranks rk;
    Frame fr;
    bool agreed = false; // the failure being thrown is the same on every rank
    // The wall time of each phase of the run, for the benchmark: with
    // FEMKIT_PHASES set, rank 0 prints them on stderr at the end of the run,
    // with the peak memory of the largest rank.
    std::vector<std::pair<std::string, double>> phases;
    double phase_start = 0;
    void phase(const char* name);
    // Drops what the ranks other than 0 wrote to their logs (they write the
    // lines that every rank writes alike, which rank 0 has in its files).
    void drop_copies();
    // The frame's end of the set-up or of an output, on every rank together:
    // a value that is not a finite number in a result stops the run.
    void checkpoint();
    void time_line(const char* label);
};

// Runs `step` on every rank with its log lines in `log` (in memory). When it
// ends normally on every rank, the logs go to fout.txt in rank order (the
// faults of each rank's share, in the order of the items). When it fails on
// any rank (a stop, an input/output failure, an array too large, memory
// short), every rank ends alike: fout.txt gets the log of the failing rank
// with the smallest `key` (the step sets it before it fails; then the lowest
// rank wins), and its stop or input/output failure ends the run on every
// rank.
void agree(Run& run, const std::function<void(Out& log, std::int64_t& key)>& step);

// A step that may fail on rank 0 alone (opening a file): its failure ends
// every rank alike.
void agree_root(Run& run, const std::function<void()>& step);

// A step that every rank does alike (reading a small file whole, say),
// agreed without a log of its own.
void each(Run& run, const std::function<void()>& step);

// A check of every rank's share (or of rank 0's items alone): its faults go
// to fout.txt in rank order; returns their number over the ranks.
int faults(Run& run, const std::function<void(Out& log, int& ierror)>& check);

// Runs the body of a parallel program: subnormals flushed, the logs opened,
// and the ends of a run mapped to the exit status as for one process (0 after
// a normal end or a stop, 1 after an input/output failure, its message on
// stderr from rank 0). A failure that a rank meets alone outside agree()
// cannot be told to the others: it is reported and ends all ranks at once
// (MPI_Abort), never a hang.
int run_program(const char* prog, const std::function<void(Run&)>& body);

// A PETSc call that fails on a rank cannot be told to the others: its
// failure is reported and ends every rank at once.
void check(int ierr, const char* what);

// The main function of a parallel program (darcy2d-mpi): MPI and PETSc
// started, then on one rank the program of one process (`one`), on several
// `ranks` in run_program. When every rank runs on this machine (the
// launcher says so), Open MPI is told to use its shared-memory transport
// only, unless the environment names others: its start then takes 0.2 s on
// 8 ranks here instead of 0.45 s, which it spends looking for networks.
int parallel_main(int argc, char** argv, const char* prog, const std::function<void(Frame&)>& one,
                  const std::function<void(Run&)>& ranks);

} // namespace fk::par
