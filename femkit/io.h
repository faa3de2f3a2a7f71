// The run frame: the log and trace files, free-format lines, the free-format
// reader of the input decks, the abort convention and the problem sizes.
#pragma once

#include "array.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace fk
{

// An input/output failure: a file that cannot be opened, read or written.
// The message names the file, the line and what was expected; the program
// reports it on stderr and ends with a non-zero status.
struct IoError
{
    std::string msg;
};

// A stop of the run after its message has been written (the abort convention:
// exit status 0). `console` is a stop message for stderr, usually empty.
struct Stop
{
    std::string console;
};

// Appends the free-format text of one item to s.
void put(std::string& s, double x);
void put(std::string& s, float x);
void put(std::string& s, int x);
void put(std::string& s, std::int64_t x);
void put(std::string& s, char x);
void put(std::string& s, std::string_view x);
inline void put(std::string& s, const char* x) { put(s, std::string_view(x)); }
inline void put(std::string& s, const std::string& x) { put(s, std::string_view(x)); }

// A text file written from its start.
class Out
{
  public:
    Out() = default;
    explicit Out(const std::string& name) { open(name); }
    void open(const std::string& name);

    // One free-format line: a leading blank, then the items separated by blanks.
    template <class... T> void line(const T&... items)
    {
        buf_.clear();
        ((buf_ += ' ', put(buf_, items)), ...);
        buf_ += '\n';
        write(buf_);
    }
    // A line written exactly as given.
    void text(std::string_view s);
    void write(std::string_view s);
    void flush();
    const std::string& name() const { return name_; }

  private:
    std::ofstream f_;
    std::string name_;
    std::string buf_;
};

// Reads the records of one input file in free format: items separated by
// blanks or commas; a record that holds too few items continues on the next
// line; what follows the last item of a record is ignored.
class Reader
{
  public:
    explicit Reader(const std::string& name);

    // Reads one record into the given int, double and char items.
    template <class... T> void record(T&... items)
    {
        ++nrec_;
        (item(items), ...);
        pos_ = line_.size(); // the rest of the line is not read
    }
    void close() { f_.close(); }
    const std::string& name() const { return name_; }

  private:
    void item(int& x);
    void item(double& x);
    void item(char& x);
    std::string_view token(const char* expected);
    [[noreturn]] void fail(const char* expected, std::string_view found) const;

    std::ifstream f_;
    std::string name_;
    std::string line_;
    std::size_t pos_ = 0;
    long lineno_ = 0;
    long nrec_ = 0;
    bool eof_ = false;
};

// The run log fout.txt, the trace file fdbg.txt and the start time.
struct Frame
{
    Out fout, fdbg;
    float t0 = 0;

    // " --- MAIN ---" to the trace file, the banner to the log.
    void start(const char* banner);
    // "Initialization time=" / "Total time=" with the processor time since t0.
    void time_line(const char* label);
};

// Processor time of the process in seconds.
float cpu_seconds();

// Flushes subnormal results to zero and treats subnormal operands as zero.
void flush_subnormals();

// Writes one abort line to the log and stops the run.
template <class... T> [[noreturn]] void abort(Out& fout, const T&... items)
{
    fout.line(items...);
    fout.flush();
    throw Stop{};
}

// After a checking stage: "*** ABORT: ierror = " and stop when faults were found.
void stop_on_errors(Out& fout, int ierror);

// Runs the body of a program in the frame: takes t0, opens fout.txt and
// fdbg.txt and maps the ways a run can end to the exit status.
int run_program(const char* prog, const std::function<void(Frame&)>& body);

// n * m for a derived size, which must fit a 32-bit integer.
int derived_size(Out& fout, const char* what, std::int64_t n, std::int64_t m);

// Problem sizes of finp.txt, records 1 and 2 (transport programs); finp stays
// open after record 2.
void read_sizes(Out& fout, Reader& finp, int& Ne, int& Nn, int& Nb, int& Nm, int& Np, int& Nd, int& Ng, int& Ns);
// The same for darcy2d, which has no Np and no Ns.
void read_sizes(Out& fout, Reader& finp, int& Ne, int& Nn, int& Nb, int& Nm, int& Nd, int& Ng);

} // namespace fk
