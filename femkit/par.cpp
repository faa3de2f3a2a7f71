/*
 * Runs a program on the ranks of an MPI job and makes them end alike. parallel_main starts PETSc
 * and hands a single rank to the serial runner, several to run_program, which opens the files,
 * calls the body and closes them. A step that may fail on one rank goes through agree, which holds
 * its log lines in memory and lets settle compare the outcomes and throw the same exception
 * everywhere. The sums, exchanges and agreements are collective: the ranks must call them in the
 * same order, or they wait for each other forever.
 */
#include "par.h"

#include "array.h"

#include <petscsys.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include <sys/resource.h>
#include <iostream>
#include <cstdlib>
#include <new>

namespace fk::par
{

namespace
{

// Start positions from counts: 3, 0, 2 gives 0, 3, 3.
std::vector<int> offsets(const std::vector<int>& c)
{
    std::vector<int> d(c.size(), 0);
    for (std::size_t q = 1; q < c.size(); ++q)
        d[q] = d[q - 1] + c[q - 1];
    return d;
}

} // namespace

// Item k of data, unit bytes long, goes to rank dest[k]. The result holds the received items
// grouped by sending rank, in the order each sender had them, and from[q] tells how many came from
// rank q.
std::vector<char> exchange_items(const Ranks& rk, const std::vector<int>& dest, std::size_t unit, const char* data,
                                 std::vector<std::int64_t>& from)
{
    const std::size_t P = static_cast<std::size_t>(rk.size);
    // the items grouped by destination
    std::vector<std::int64_t> count(P, 0), at(P, 0);
    for (int q : dest)
        ++count[static_cast<std::size_t>(q)];
    for (std::size_t q = 1; q < P; ++q)
        at[q] = at[q - 1] + count[q - 1];
    std::vector<char> out(dest.size() * unit);
    // Each copy moves its rank's next free slot on, so items for one rank keep their order: dest
    // 1, 0, 1 starts rank 0 at slot 0 and rank 1 at slot 1, and the items land in slots 1, 0 and
    // 2.
    for (std::size_t k = 0; k < dest.size(); ++k)
        std::memcpy(out.data() + unit * static_cast<std::size_t>(at[static_cast<std::size_t>(dest[k])]++),
                    data + k * unit, unit);
    from.assign(P, 0);
    MPI_Alltoall(count.data(), 1, MPI_INT64_T, from.data(), 1, MPI_INT64_T, rk.comm);
    // counts and offsets in items of `unit` bytes, which MPI counts in int
    std::int64_t total_out = 0, total_in = 0;
    std::vector<int> sc(P), rc(P);
    for (std::size_t q = 0; q < P; ++q)
    {
        total_out += count[q];
        total_in += from[q];
        sc[q] = static_cast<int>(count[q]);
        rc[q] = static_cast<int>(from[q]);
    }
    // The narrowed counts are used only past this test. No count is negative, so totals within int
    // mean that each count and offset fits as well.
    if (total_out > INT_MAX || total_in > INT_MAX)
        throw SizeError{"exchange between ranks (items)", std::max(total_out, total_in)};
    const std::vector<int> sd = offsets(sc), rd = offsets(rc);
    // One MPI element is a whole item, so the int limit applies to items and not bytes: 100
    // million items of 40 bytes are 4e9 bytes, but a count of only 1e8.
    MPI_Datatype item;
    MPI_Type_contiguous(static_cast<int>(unit), MPI_BYTE, &item);
    MPI_Type_commit(&item);
    std::vector<char> in(static_cast<std::size_t>(total_in) * unit);
    MPI_Alltoallv(out.data(), sc.data(), sd.data(), item, in.data(), rc.data(), rd.data(), item, rk.comm);
    MPI_Type_free(&item);
    return in;
}

double sum(const Ranks& rk, double x)
{
    // reduced on rank 0 and sent from there, so that every rank has the
    // same bits and takes the same branch after it
    double s = 0;
    MPI_Reduce(&x, &s, 1, MPI_DOUBLE, MPI_SUM, 0, rk.comm);
    MPI_Bcast(&s, 1, MPI_DOUBLE, 0, rk.comm);
    return s;
}

void sum(const Ranks& rk, double* v, int n)
{
    // A separate buffer, as MPI does not allow a reduction to send and receive in the same one;
    // only the root's copy is filled.
    std::vector<double> s(static_cast<std::size_t>(n));
    MPI_Reduce(v, s.data(), n, MPI_DOUBLE, MPI_SUM, 0, rk.comm);
    if (rk.root())
        std::copy(s.begin(), s.end(), v);
    MPI_Bcast(v, n, MPI_DOUBLE, 0, rk.comm);
}

double max(const Ranks& rk, double x)
{
    // a NaN compares false: the ranks first agree whether one has a NaN
    const std::int64_t nan = max(rk, static_cast<std::int64_t>(std::isnan(x)));
    if (nan != 0)
        return std::numeric_limits<double>::quiet_NaN();
    double m = 0;
    MPI_Allreduce(&x, &m, 1, MPI_DOUBLE, MPI_MAX, rk.comm);
    return m;
}

std::int64_t sum(const Ranks& rk, std::int64_t x)
{
    std::int64_t s = 0;
    MPI_Allreduce(&x, &s, 1, MPI_INT64_T, MPI_SUM, rk.comm);
    return s;
}

std::int64_t max(const Ranks& rk, std::int64_t x)
{
    std::int64_t s = 0;
    MPI_Allreduce(&x, &s, 1, MPI_INT64_T, MPI_MAX, rk.comm);
    return s;
}

// The sum over the lower ranks, such as the first global position of a rank's share: 3, 5 and 2
// give 0, 3 and 8.
std::int64_t before(const Ranks& rk, std::int64_t x)
{
    std::int64_t s = 0;
    MPI_Exscan(&x, &s, 1, MPI_INT64_T, MPI_SUM, rk.comm);
    // MPI leaves the result of MPI_Exscan undefined on rank 0.
    return rk.rank == 0 ? 0 : s;
}

std::vector<std::int64_t> all(const Ranks& rk, std::int64_t x)
{
    std::vector<std::int64_t> v(static_cast<std::size_t>(rk.size));
    MPI_Allgather(&x, 1, MPI_INT64_T, v.data(), 1, MPI_INT64_T, rk.comm);
    return v;
}

// Joins the texts in rank order on the root; the other ranks get an empty string. The lengths are
// known to every rank, so a total that is too large throws on all of them alike.
std::string gather_text(const Ranks& rk, const std::string& mine)
{
    const std::vector<std::int64_t> len = all(rk, static_cast<std::int64_t>(mine.size()));
    std::vector<int> c(len.size());
    std::int64_t total = 0;
    for (std::size_t q = 0; q < len.size(); ++q)
    {
        total += len[q];
        c[q] = static_cast<int>(len[q]);
    }
    if (total > INT_MAX)
        throw SizeError{"log lines of the ranks", total};
    std::string all_text(rk.root() ? static_cast<std::size_t>(total) : 0, '\0');
    const std::vector<int> d = offsets(c);
    MPI_Gatherv(mine.data(), static_cast<int>(mine.size()), MPI_CHAR, all_text.data(), c.data(), d.data(), MPI_CHAR,
                0, rk.comm);
    return all_text;
}

// ---------------------------------------------------------------- agreement

namespace
{

// How a step ended on a rank. The value is sent as an int, so that the other ranks can throw the
// same type of exception.
enum Ending : int
{
    none = 0,
    stop = 1,
    io = 2
};

// A text sent from one rank to all.
std::string broadcast(const Ranks& rk, int from, std::string s)
{
    // The length goes first, so that the receivers can make room; what they passed in as s is
    // overwritten.
    std::int64_t n = static_cast<std::int64_t>(s.size());
    MPI_Bcast(&n, 1, MPI_INT64_T, from, rk.comm);
    s.resize(static_cast<std::size_t>(n));
    MPI_Bcast(s.data(), static_cast<int>(n), MPI_CHAR, from, rk.comm);
    return s;
}

// Every rank learns the failing rank of the smallest key and ends as it did.
void settle(Run& run, Ending ending, std::int64_t key, const std::string& message, Out& log)
{
    const Ranks& rk = run.rk;
    struct
    {
        std::int64_t key;
        std::int64_t rank;
    } mine{ending == none ? INT64_MAX : key, rk.rank}, first{};
    // the smallest key, then the lowest rank: (key, rank) compared as one pair
    struct Less
    {
        // Takes the smaller of each two pairs into inout, as MPI asks of a user operation; a and b
        // move on by two integers per pair.
        static void op(void* in, void* inout, int* len, MPI_Datatype*)
        {
            auto* a = static_cast<std::int64_t*>(in);
            auto* b = static_cast<std::int64_t*>(inout);
            for (int i = 0; i < *len; ++i, a += 2, b += 2)
                if (a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]))
                {
                    b[0] = a[0];
                    b[1] = a[1];
                }
        }
    };
    MPI_Datatype pair;
    MPI_Type_contiguous(2, MPI_INT64_T, &pair);
    MPI_Type_commit(&pair);
    MPI_Op less;
    // The 1 declares the operation commutative, which a minimum is.
    MPI_Op_create(&Less::op, 1, &less);
    // Rank 0 without a failure, rank 1 failing at key 40 and rank 2 at key 12 give (INT64_MAX, 0),
    // (40, 1) and (12, 2), which reduce to (12, 2): rank 2 decides. A failing step must therefore
    // keep its key below INT64_MAX.
    MPI_Allreduce(&mine, &first, 1, pair, less, rk.comm);
    MPI_Op_free(&less);
    MPI_Type_free(&pair);

    if (first.key == INT64_MAX)
    {
        // no failure: every log, in rank order
        const std::string text = gather_text(rk, log.take());
        if (rk.root())
            run.fr.fout.write(text);
        return;
    }
    const int winner = static_cast<int>(first.rank);
    // Only the winner's value counts; the broadcast replaces the others, also on ranks whose step
    // went well.
    int e = ending;
    MPI_Bcast(&e, 1, MPI_INT, winner, rk.comm);
    // Each rank hands over its log, but the broadcast keeps the winner's alone, so lines of the
    // other ranks do not reach the file.
    const std::string lines = broadcast(rk, winner, log.take());
    const std::string msg = broadcast(rk, winner, message);
    if (rk.root())
    {
        run.fr.fout.write(lines);
        run.fr.fout.flush();
    }
    // Set before the throw: run_program aborts the whole job on a Stop or IoError without this
    // mark.
    run.agreed = true;
    if (e == stop)
        throw Stop{msg};
    throw IoError{msg};
}

} // namespace

// A step that works through numbered items can keep key at the current one; the failure at the
// lowest number then wins, as one rank going through them in order would meet it first. With key
// left at 0, the lowest failing rank wins.
void agree(Run& run, const std::function<void(Out& log, std::int64_t& key)>& step)
{
    Out log;
    log.open_memory("fout.txt");
    std::int64_t key = 0;
    Ending ending = none;
    std::string message;
    try
    {
        step(log, key);
    }
    catch (const Stop& s)
    {
        ending = stop;
        message = s.console;
    }
    catch (const IoError& e)
    {
        ending = io;
        message = e.msg;
    }
    catch (const SizeError& e)
    {
        // Size and memory failures become a stop explained in the log; message stays empty, so
        // run_program prints no console line for them.
        ending = stop;
        if (e.out_of_memory)
            log.line("*** ABORT: not enough memory for the array " + e.what + ", size = ", e.size);
        else
            log.line("*** ABORT: array " + e.what + " too large for 32-bit positions, size = ", e.size);
    }
    catch (const std::bad_alloc&)
    {
        ending = stop;
        log.line("*** ABORT: out of memory");
    }
    settle(run, ending, key, message, log);
}

// The other ranks run an empty step but still take part in the agreement, which is how they learn
// that the root failed. Every rank must therefore call this.
void agree_root(Run& run, const std::function<void()>& step)
{
    agree(run,
          [&](Out&, std::int64_t&)
          {
              if (run.rk.root())
                  step();
          });
}

void each(Run& run, const std::function<void()>& step)
{
    agree(run, [&](Out&, std::int64_t&) { step(); });
}

// The lines of check are merged in rank order by agree, then the counts are added up. Every rank
// gets the same total and can take the same decision on it; when a check throws, the sum is not
// reached.
int faults(Run& run, const std::function<void(Out& log, int& ierror)>& check)
{
    int mine = 0;
    agree(run, [&](Out& log, std::int64_t&) { check(log, mine); });
    return static_cast<int>(sum(run.rk, static_cast<std::int64_t>(mine)));
}

// The ranks other than the root write these two files to memory only, and their text is discarded
// here.
void Run::drop_copies()
{
    if (!rk.root())
    {
        fr.fout.take();
        fr.fdbg.take();
    }
}

void Run::phase(const char* name)
{
    // The barrier makes a phase last until its slowest rank is done. Each phase starts where the
    // one before ended, so no time falls between them.
    MPI_Barrier(rk.comm);
    const double t = MPI_Wtime();
    phases.emplace_back(name, t - phase_start);
    phase_start = t;
}

// The parts of the result files are marked alike on every rank after each
// write (File::write), so that these stops are the same on every rank.
void Run::checkpoint()
{
    try
    {
        fr.checkpoint();
    }
    catch (const Stop&)
    {
        // Without the mark, run_program would take this Stop for the failure of one rank and abort
        // the job.
        agreed = true;
        throw;
    }
    drop_copies();
}

void Run::time_line(const char* label)
{
    try
    {
        fr.time_line(label);
    }
    catch (const Stop&)
    {
        agreed = true;
        throw;
    }
    drop_copies();
}

// A failure of one rank that the others cannot learn: reported, and every
// rank ended at once.
[[noreturn]] static void alone(const char* prog, const Ranks& rk, const std::string& what)
{
    std::cerr << prog << ": rank " << rk.rank << ": " << what << '\n';
    MPI_Abort(rk.comm, 1);
    // Keeps the promise of noreturn, since MPI_Abort is not declared as never returning.
    std::abort();
}

// An exception marked as agreed has reached every rank, so all of them go on to the closing steps
// together. One without the mark may have left other ranks waiting in a collective call, which
// only ending the whole job can resolve; alone does that.
int run_program(const char* prog, const std::function<void(Run&)>& body)
{
    flush_subnormals();
    Run run;
    MPI_Comm_rank(run.rk.comm, &run.rk.rank);
    MPI_Comm_size(run.rk.comm, &run.rk.size);
    run.fr.t0 = cpu_seconds();
    run.phase_start = MPI_Wtime();
    std::string console, error;
    try
    {
        // The root opens the real files under agreement, so a file that cannot be opened ends
        // every rank; only after that do the others set up their memory copies.
        agree_root(run,
                   [&]
                   {
                       run.fr.fout.open("fout.txt");
                       run.fr.fdbg.open("fdbg.txt");
                   });
        if (!run.rk.root())
        {
            run.fr.fout.open_memory("fout.txt");
            run.fr.fdbg.open_memory("fdbg.txt");
        }
        body(run);
    }
    catch (const Stop& s)
    {
        if (!run.agreed)
            alone(prog, run.rk, s.console.empty() ? "stopped" : s.console);
        console = s.console;
    }
    catch (const IoError& e)
    {
        if (!run.agreed)
            alone(prog, run.rk, e.msg);
        error = e.msg;
    }
    catch (const SizeError& e)
    {
        alone(prog, run.rk, "array " + e.what + " too large, size = " + std::to_string(e.size));
    }
    catch (const std::exception& e)
    {
        alone(prog, run.rk, e.what());
    }
    if (run.rk.root())
    {
        try
        {
            run.fr.report_nonfinite();
        }
        catch (const IoError& e)
        {
            // An earlier error is kept, being the one that ended the run.
            if (error.empty())
                error = e.msg;
        }
        run.fr.close_files(error);
        if (!console.empty())
            std::cerr << console << '\n';
        if (!error.empty())
            std::cerr << prog << ": " << error << '\n';
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Collective, so it stands outside the test of the environment below, which the root alone
    // makes.
    const std::int64_t peak = max(run.rk, static_cast<std::int64_t>(ru.ru_maxrss)); // kB, the largest rank's
    if (run.rk.root() && std::getenv("FEMKIT_PHASES"))
    {
        std::cerr << "phases:";
        for (const auto& [name, t] : run.phases)
            std::cerr << ' ' << name << '=' << t;
        std::cerr << " peak_rank_MB=" << peak / 1024 << '\n';
    }
    // the status of rank 0, which closed the files, on every rank
    int status = error.empty() ? 0 : 1;
    // A Stop leaves error empty and gives 0, an IoError gives 1.
    MPI_Bcast(&status, 1, MPI_INT, 0, run.rk.comm);
    return status;
}

// For the error codes of PETSc calls: any code but 0 ends all ranks, as the others cannot learn of
// it.
void check(int ierr, const char* what)
{
    if (ierr == 0)
        return;
    std::cerr << "PETSc: " << what << " failed (error " << ierr << ")\n";
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::abort();
}

int parallel_main(int argc, char** argv, const char* prog, const std::function<void(Frame&)>& one,
                  const std::function<void(Run&)>& ranks)
{
    const char* size = std::getenv("OMPI_COMM_WORLD_SIZE");
    const char* local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
    // Open MPI's launcher sets both variables; equal values mean that all ranks are on one
    // machine, where shared memory is enough for the messages. The settings are read when MPI
    // starts, so they come before PetscInitialize, and the last argument 0 keeps a value already
    // in the environment.
    if (size && local && std::strcmp(size, local) == 0)
    {
        setenv("OMPI_MCA_pml", "ob1", 0);
        setenv("OMPI_MCA_btl", "self,vader", 0);
    }
    int n = argc > 0 ? 1 : 0; // PETSc takes its options from solver.txt, not from the command line
    if (PetscInitialize(&n, &argv, nullptr, nullptr) != 0)
        return 1;
    int P = 1;
    MPI_Comm_size(PETSC_COMM_WORLD, &P);
    // A single rank takes the serial runner with a plain Frame. PetscFinalize has to wait for the
    // return, as run_program here makes MPI calls up to its last step.
    const int rc = P == 1 ? fk::run_program(prog, one) : run_program(prog, ranks);
    PetscFinalize();
    return rc;
}

} // namespace fk::par
