// Text files of a run: the free-format writer of the log, the trace file and
// the result files, and the free-format reader of the input decks.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace fk
{

// An input/output failure: a file that cannot be opened, read or written.
// The message names the file, the line and what was expected; the program
// reports it on stderr and ends with a non-zero status.
struct IoError
{
    std::string msg;
};

// A text file written from its start. The text collects in a buffer that
// goes to the file whenever it holds 64 KiB, at flush() and at close(). A
// write that fails, at any of these or when the file is closed, is an
// IoError naming the file and the reason; a file that was never closed is
// written out by the destructor without a check (the error paths that
// unwind past it have their own report).
class Out
{
  public:
    Out() = default;
    explicit Out(const std::string& name) { open(name); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    ~Out();
    void open(const std::string& name);

    // One free-format line: a leading blank, then the items separated by blanks.
    template <class... T> void line(const T&... items)
    {
        ((buf_ += ' ', put(items)), ...);
        end_line();
    }
    // A line written exactly as given.
    void text(std::string_view s)
    {
        buf_ += s;
        end_line();
    }
    // Text as given, without a line end.
    void write(std::string_view s) { buf_ += s; }
    void end_line()
    {
        buf_ += '\n';
        if (buf_.size() >= (1u << 16))
            spill();
    }

    // One item in free format. A real is written in the shortest form that
    // reads back to the same value, and always looks like a real ("1.0").
    void put(double x);
    void put(float x);
    void put(int x);
    void put(std::int64_t x);
    void put(char x) { buf_ += x; }
    void put(std::string_view x) { buf_ += x; }
    void put(const char* x) { buf_ += x; }
    void put(const std::string& x) { buf_ += x; }
    // An integer right-aligned in a field of `width` characters (wider if it must).
    void put_field(int x, int width);

    void flush();
    // Writes what is left and closes the file, both checked; then the Out
    // is closed (close() again does nothing).
    void close();
    const std::string& name() const { return name_; }
    // Whether a real that is not a finite number (NaN or infinity) was written.
    bool wrote_nonfinite() const { return nonfinite_; }

  private:
    void spill();
    [[noreturn]] void fail(int err);

    int fd_ = -1;
    std::string name_;
    std::string buf_;
    std::string error_; // the first failure; later writes are dropped
    bool nonfinite_ = false;
    // The last real formatted and its text: fields that are uniform over a
    // mesh repeat one value (compared bit for bit, so -0.0 and NaNs stay apart).
    std::uint64_t last_bits_ = 0;
    char last_[40] = {};
    std::size_t last_len_ = 0;
};

// An item of a file as messages quote it: bytes outside printable ASCII as
// \xNN (quote and backslash escaped too), and an item whose quoted text
// would be longer than 40 characters cut there, with its length given.
std::string quote_item(std::string_view item);

// Refuses (IoError) an input file that is a directory or not a regular file,
// naming it as such; a missing file is left to the open that follows.
void check_input_file(const std::string& name);

// Reads the records of one input file in free format: items separated by
// blanks or commas; a record that holds too few items continues on the next
// line; what follows the last item of a record is ignored. A UTF-8
// byte-order mark at the start of the file is skipped.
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
    // The IoError of the record just read: the file, its line and record,
    // what was expected and what was found.
    [[noreturn]] void fail(const char* expected, std::string_view found) const;

  private:
    void item(int& x);
    void item(double& x);
    void item(char& x);
    std::string_view token(const char* expected);

    std::ifstream f_;
    std::string name_;
    std::string line_;
    std::size_t pos_ = 0;
    long lineno_ = 0;
    long nrec_ = 0;
    bool eof_ = false;
};

} // namespace fk
