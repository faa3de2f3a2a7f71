// Text files of a run: the free-format writer of the log, the trace file and
// the result files, and the free-format reader of the input decks.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // Text kept in memory under the name of a file, for take() (a rank's
    // share of a file that the ranks write together).
    void open_memory(const std::string& name)
    {
        name_ = name;
        memory_ = true;
    }
    // The text written since the last take(), which the Out forgets.
    std::string take() { return std::exchange(buf_, {}); }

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
        if (buf_.size() >= (1u << 16) && !memory_)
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
    // A finite real rounded to `digits` significant digits, for figures that
    // are read by eye (a timing, a residual).
    void put_digits(double x, int digits);
    // An integer right-aligned in a field of `width` characters (wider if it must).
    void put_field(int x, int width);

    void flush();
    // Writes what is left and closes the file, both checked; then the Out
    // is closed (close() again does nothing).
    void close();
    const std::string& name() const { return name_; }
    // Whether a real that is not a finite number (NaN or infinity) was written.
    bool wrote_nonfinite() const { return nonfinite_; }
    // Counts such a value as written here (another rank wrote it to its part).
    void mark_nonfinite() { nonfinite_ = true; }

  private:
    void spill();
    [[noreturn]] void fail(int err);

    int fd_ = -1;
    std::string name_;
    std::string buf_;
    std::string error_; // the first failure; later writes are dropped
    bool nonfinite_ = false;
    bool memory_ = false; // open_memory: the text stays in buf_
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

// A name of a deck item (an observation point): 1 to 64 letters, digits,
// '_', '-' and '.', so that it stands as one item of a record and as one
// field of a CSV file.
bool is_name(std::string_view s);

// Refuses (IoError) an input file that is a directory or not a regular file,
// naming it as such; a missing file is left to the open that follows.
void check_input_file(const std::string& name);

// The lines of an input file, read in blocks of a megabyte: each line (its
// bytes before the '\n') as a view that holds until the next line.
class Lines
{
  public:
    Lines() = default;
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    ~Lines() { close(); }
    // Opens the file at byte `offset`; false when it cannot be opened (errno
    // says why).
    bool open(const std::string& name, std::int64_t offset = 0);
    // The next line; false at the end of the file. A failed read is an
    // IoError naming the file.
    bool next(std::string_view& line);
    // The byte offset of the next line.
    std::int64_t offset() const { return at_; }
    void close();

  private:
    bool fill(); // more bytes after those not yet taken; false at the end

    int fd_ = -1;
    std::string name_;
    std::vector<char> buf_;
    std::size_t beg_ = 0, end_ = 0; // the bytes not yet taken
    std::int64_t at_ = 0;
    bool eof_ = false;
};

// Reads the records of one input file in free format: items separated by
// blanks or commas; a record that holds too few items continues on the next
// line; what follows the last item of a record is ignored. A UTF-8
// byte-order mark at the start of the file is skipped.
class Reader
{
  public:
    explicit Reader(const std::string& name);
    // A reader that starts at byte `offset` of the file, a line start, as if
    // `lines` lines and `records` records had been read before it.
    Reader(const std::string& name, std::int64_t offset, long lines, long records);

    // Reads one record into the given int, double, char and word items (a
    // word is one item as it stands, or the text between its quotes).
    template <class... T> void record(T&... items)
    {
        ++nrec_;
        (item(items), ...);
        pos_ = line_.size(); // the rest of the line is not read
    }
    void close() { f_.close(); }
    const std::string& name() const { return name_; }
    // An IoError naming the file, the line, what was expected and what was
    // found: also for an item that a caller checks after its record.
    [[noreturn]] void fail(const char* expected, std::string_view found) const;

  private:
    void item(int& x);
    void item(double& x);
    void item(char& x);
    void item(std::string& x);
    std::string_view token(const char* expected);

    Lines f_;
    std::string name_;
    std::string_view line_; // the current line, in f_'s block
    std::size_t pos_ = 0;
    long lineno_ = 0;
    long nrec_ = 0;
    bool eof_ = false;
};

// The records of `items` items each that start in one chunk of a file: the
// lines whose first byte lies in [begin, end). The reader's rules decide: a
// record starts on the line after the one that ended the record before it
// (empty lines included) and ends on the line where its last item is found.
// For every state at the chunk's first line (0: a record starts there;
// s = 1..items: s items of a started record are still missing) the scan
// gives the state after its last line, the records started and where they
// start. The ways from different states meet after a few lines as a rule
// (at the first line of at least `items` items); from there on they share
// the starts of state 0.
struct RecordScan
{
    struct Start
    {
        std::int64_t offset; // of the record's first line
        long line;           // lines of the chunk before it
    };
    int items = 0;
    long lines = 0;                        // lines that start in the chunk
    std::vector<int> exit;                 // exit[s]: the state after the chunk
    std::vector<long> started;             // started[s]: records started in the chunk
    std::vector<std::vector<Start>> starts; // starts[s]: until the way of s meets that of 0
    std::vector<long> meets;               // meets[s]: lines before that (lines when it never does)
    // Where record k (1.. started[s], counted in the chunk) starts, entered in state s.
    Start start(int s, long k) const;
};
RecordScan scan_records(const std::string& name, int items, std::int64_t begin, std::int64_t end);

} // namespace fk
