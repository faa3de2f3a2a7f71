// The run frame: the log fout.txt and the trace file fdbg.txt, the banner and
// timing lines, the abort convention, and the problem sizes of finp.txt.
#pragma once

#include "io.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace fk
{

// A stop of the run after its message has been written (the abort
// convention: exit status 0). `console` is a stop message for stderr,
// usually empty.
struct Stop
{
    std::string console;
};

// A stop from a part of the kit that has no log at hand: the frame writes
// the abort line to the log and stops the run as stop_run does.
struct Abort
{
    std::string line;
};

// Writes one abort line to the log and stops the run.
template <class... T> [[noreturn]] void stop_run(Out& fout, const T&... items)
{
    fout.line(items...);
    fout.flush();
    throw Stop{};
}

// After a checking stage: "*** ABORT: ierror = " and the stop when faults were found.
void stop_on_errors(Out& fout, int ierror);

// What the solves of a run did, for the benchmark: the number of solves,
// matrix-vector products and processor seconds spent in them, and the
// processor seconds of the preconditioner's set-up.
struct SolveCounts
{
    long solves = 0;
    long products = 0;
    double seconds = 0;
    double prec_seconds = 0;
};

// The run log, the trace file, the result files, the start time and the
// solve counts of a run.
struct Frame
{
    Out fout, fdbg;
    float t0 = 0;
    SolveCounts counts;

    // " --- MAIN ---" to the trace file, the banner to the log.
    void start(const char* banner);
    // A result file of the run, opened for writing; the frame closes it,
    // with a check, at every end of the run.
    Out& result(const std::string& name);
    // This rank's part of a result file that the ranks of a parallel run
    // write together, kept in memory until they write it.
    Out& result_part(const std::string& name);
    // The end of the set-up or of an output: a result file that received a
    // value that is not a finite number stops the run (an abort line naming
    // the file); else the result files, fout.txt and fdbg.txt go to disk, so
    // that a run that is killed keeps its log and whole result blocks.
    void checkpoint();
    // "Initialization time=" / "Total time=" with the processor time since
    // t0, after the check of checkpoint(), then the files go to disk.
    void time_line(const char* label);
    // The abort line of each result file that received a value that is not
    // a finite number, once; whether there was one.
    bool report_nonfinite();
    // Closes every file (results, then fdbg.txt and fout.txt), each checked;
    // `error` keeps the first failure.
    void close_files(std::string& error);

  private:
    void check_results();
    void flush_files();
    std::deque<Out> results_;
    bool nonfinite_reported_ = false;
};

// Processor time of the process in seconds.
float cpu_seconds();
// The same in double precision, for short intervals late in a long run.
double cpu_time();

// Flushes subnormal results to zero and treats subnormal operands as zero.
void flush_subnormals();

// Runs the body of a program in the frame: flushes subnormals, takes t0,
// opens fout.txt and fdbg.txt and maps the ways a run can end to the exit
// status: 0 after a normal end and after a stop, 1 after an input/output
// failure (a file that cannot be read, or written fully up to its close),
// reported in one stderr line. With `counts`, the solve counts of the run
// are handed back there.
int run_program(const char* prog, const std::function<void(Frame&)>& body, SolveCounts* counts = nullptr);

// Problem sizes of finp.txt and the two derived from them.
struct Sizes
{
    int Ne = 0, Nn = 0, Nb = 0, Nm = 0, Np = 0, Nd = 0, Ng = 0, Ns = 1;
    int ldw = 0;  // 8 Nn, the solver work array
    int NnNd = 0; // the capacity of every global matrix
};

// Records 1 and 2 of finp.txt, "Ne Nn Nb Nm Np" and "Nd Ng Ns", echoed and
// checked (the transport programs); finp stays open after record 2.
Sizes read_sizes(Out& fout, Reader& finp);
// darcy2d's twin without Np and Ns: "Ne Nn Nb Nm" and "Nd Ng".
Sizes read_sizes_flow(Out& fout, Reader& finp);

// n * m for a derived size, which must fit a 32-bit integer.
int derived_size(Out& fout, const char* what, std::int64_t n, std::int64_t m);

} // namespace fk
