/*
 * Runs a program's body inside a frame that opens the log and trace files, keeps the result files
 * and turns each handled way of ending into an exit status. The helpers stop a run by writing
 * their line to the log and throwing, so control leaves the body at once and lands in the handlers
 * of run_program, which still closes every file. Checkpoints and timing lines first look for
 * non-finite results and only then flush. The size readers echo what they read before they judge
 * it, so a refused deck leaves its numbers in the log.
 */
#include "frame.h"

#include "array.h"

#include <ctime>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <new>
#include <utility>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace fk
{

float cpu_seconds() { return static_cast<float>(cpu_time()); }

double cpu_time()
{
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The mode sits in a control register of the calling thread; it is read, extended and written back
// so that the other floating-point settings survive. On targets outside both branches nothing
// changes.
void flush_subnormals()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= (1ull << 24); // FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

void Frame::start(const char* banner)
{
    fdbg.text(" --- MAIN ---");
    const char* stars = "**********************************";
    fout.line(stars);
    fout.line(banner);
    fout.line(stars);
}

// Callers hold on to the returned reference: a deque does not move its elements when it grows at
// the end, whereas a vector could leave earlier references dangling.
Out& Frame::result(const std::string& name) { return results_.emplace_back(name); }

Out& Frame::result_part(const std::string& name)
{
    Out& f = results_.emplace_back();
    f.open_memory(name);
    return f;
}

bool Frame::report_nonfinite()
{
    // Once the lines are written, later calls only repeat the answer. run_program asks again after
    // a stop, and this keeps the log from naming the same files twice.
    if (nonfinite_reported_)
        return true;
    for (const Out& f : results_)
        if (f.wrote_nonfinite())
        {
            fout.line("*** ABORT: a result that is not a finite number (NaN or infinity) was written to " + f.name());
            nonfinite_reported_ = true;
        }
    return nonfinite_reported_;
}

void Frame::check_results()
{
    if (report_nonfinite())
    {
        fout.flush();
        throw Stop{};
    }
}

void Frame::flush_files()
{
    for (Out& f : results_)
        f.flush();
    fdbg.flush();
    fout.flush();
}

void Frame::checkpoint()
{
    // The check comes first because it throws: when a bad value is found, only the log is flushed
    // here and the closing message stands in it.
    check_results();
    flush_files();
}

void Frame::time_line(const char* label)
{
    check_results();
    fout.line(label, cpu_seconds() - t0, " seconds");
    flush_files();
}

void Frame::close_files(std::string& error)
{
    // Each close has its own handler, so a failure in one file does not keep the remaining ones
    // from being closed. A message already in `error`, even from before this call, is kept.
    auto close = [&](Out& f)
    {
        try
        {
            f.close();
        }
        catch (const IoError& e)
        {
            if (error.empty())
                error = e.msg;
        }
    };
    for (Out& f : results_)
        close(f);
    close(fdbg);
    close(fout);
}

void stop_on_errors(Out& fout, int ierror)
{
    // A checking stage can log all its faults while counting them in ierror, and the run ends here
    // once for the lot.
    if (ierror != 0)
        stop_run(fout, "*** ABORT: ierror = ", ierror);
}

// The inner handlers turn exceptions into a log line; as that write can itself raise IoError, they
// sit inside an outer try that catches it. Stop passes the inner handlers untouched, its line
// being in the log already. Neither path sets `error`, so an abort ends with status 0 unless
// reading, writing or closing a file fails.
int run_program(const char* prog, const std::function<void(Frame&)>& body, SolveCounts* counts)
{
    flush_subnormals();
    Frame fr;
    fr.t0 = cpu_seconds();
    std::string console, error;
    try
    {
        fr.fout.open("fout.txt");
        fr.fdbg.open("fdbg.txt");
        try
        {
            body(fr);
        }
        catch (const SizeError& e)
        {
            if (e.out_of_memory)
                fr.fout.line("*** ABORT: not enough memory for the array " + e.what + ", size = ", e.size);
            else
                fr.fout.line("*** ABORT: array " + e.what + " too large for 32-bit positions, size = ", e.size);
        }
        catch (const std::bad_alloc&)
        {
            fr.fout.line("*** ABORT: out of memory");
        }
        catch (const Abort& a)
        {
            fr.fout.line(a.line);
        }
    }
    catch (const Stop& s)
    {
        console = s.console;
    }
    catch (const IoError& e)
    {
        error = e.msg;
    }
    // a stop for another reason after such a value was written says so too
    try
    {
        fr.report_nonfinite();
    }
    catch (const IoError& e)
    {
        if (error.empty())
            error = e.msg;
    }
    // every end of the run, a stop too: the files are complete only when
    // they close without an error
    fr.close_files(error);
    if (!console.empty())
        std::cerr << console << '\n';
    if (!error.empty())
        std::cerr << prog << ": " << error << '\n';
    if (counts)
        *counts = fr.counts;
    return error.empty() ? 0 : 1;
}

int derived_size(Out& fout, const char* what, std::int64_t n, std::int64_t m)
{
    // The product is formed in 64 bits, where two factors of 32-bit size cannot overflow. For
    // example, 50000 * 50000 = 2500000000 exceeds 2147483647 and stops the run, and the cast below
    // is reached only by values that fit.
    const std::int64_t v = n * m;
    if (v > std::numeric_limits<int>::max())
        stop_run(fout, std::string("*** ABORT: size too large for 32-bit integers, ") + what + " = ", v);
    return static_cast<int>(v);
}

// One log line "label value" per size, all before any check.
static void echo_sizes(Out& fout, std::initializer_list<std::pair<const char*, int>> sizes)
{
    for (const auto& [label, value] : sizes)
        fout.line(label, value);
}

Sizes read_sizes(Out& fout, Reader& finp)
{
    Sizes sz;
    finp.record(sz.Ne, sz.Nn, sz.Nb, sz.Nm, sz.Np);
    finp.record(sz.Nd, sz.Ng, sz.Ns);
    echo_sizes(fout, {{"Ne = ", sz.Ne},
                      {"Nn = ", sz.Nn},
                      {"Nb = ", sz.Nb},
                      {"Nm = ", sz.Nm},
                      {"Np = ", sz.Np},
                      {"Nd = ", sz.Nd},
                      {"Ng = ", sz.Ng},
                      {"Ns = ", sz.Ns}});
    // Np alone may be 0, and Ns must lie in 1..3. The derived members ldw and NnNd are still 0 on
    // return.
    if (sz.Ne <= 0 || sz.Nn <= 0 || sz.Nb <= 0 || sz.Nm <= 0 || sz.Np < 0 || sz.Nd <= 0 || sz.Ng <= 0 || sz.Ns < 1 ||
        sz.Ns > 3)
        stop_run(fout, "*** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns");
    return sz;
}

// Np and Ns keep their defaults, 0 and 1, since these records do not carry them.
Sizes read_sizes_flow(Out& fout, Reader& finp)
{
    Sizes sz;
    finp.record(sz.Ne, sz.Nn, sz.Nb, sz.Nm);
    finp.record(sz.Nd, sz.Ng);
    echo_sizes(
        fout,
        {{"Ne = ", sz.Ne}, {"Nn = ", sz.Nn}, {"Nb = ", sz.Nb}, {"Nm = ", sz.Nm}, {"Nd = ", sz.Nd}, {"Ng = ", sz.Ng}});
    if (sz.Ne <= 0 || sz.Nn <= 0 || sz.Nb <= 0 || sz.Nm <= 0 || sz.Nd <= 0 || sz.Ng <= 0)
        stop_run(fout, "*** ABORT: illegal Ne, Nn, Nb, Nm, Nd or Ng");
    return sz;
}

} // namespace fk
