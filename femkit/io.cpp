#include "io.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fk
{

// ---------------------------------------------------------------- writing

// Whether a number's text has a decimal point or an exponent, or is inf or
// nan: otherwise ".0" follows it. (A plain loop, which stops at the first
// hit near the start: find_first_of calls memchr on the four characters for
// every character of the text up to it, which showed in the outputs.)
static bool has_point_or_exponent(std::string_view t)
{
    for (const char c : t)
        if (c == '.' || c == 'e' || c == 'n' || c == 'i')
            return true;
    return false;
}

void Out::put(double x)
{
    // whole numbers (zeros above all) are common in results: fast paths
    if (x == 0 && !std::signbit(x))
    {
        buf_.append("0.0", 3);
        return;
    }
    if (std::fabs(x) < 1e15 && x == std::trunc(x) && !(x == 0 && std::signbit(x)))
    {
        put(static_cast<std::int64_t>(x));
        buf_ += ".0";
        return;
    }
    if (!std::isfinite(x))
        nonfinite_ = true;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (last_len_ == 0 || bits != last_bits_)
    {
        auto r = std::to_chars(last_, last_ + 32, x); // shortest form that reads back to x
        last_len_ = static_cast<std::size_t>(r.ptr - last_);
        if (!has_point_or_exponent(std::string_view(last_, last_len_)))
        {
            last_[last_len_++] = '.';
            last_[last_len_++] = '0';
        }
        last_bits_ = bits;
    }
    buf_.append(last_, last_len_);
}

void Out::put(float x)
{
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, x);
    std::string_view t(b, static_cast<std::size_t>(r.ptr - b));
    buf_ += t;
    if (!has_point_or_exponent(t))
        buf_ += ".0";
}

void Out::put(int x)
{
    char b[16];
    auto r = std::to_chars(b, b + sizeof b, x);
    buf_.append(b, static_cast<std::size_t>(r.ptr - b));
}

void Out::put(std::int64_t x)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, x);
    buf_.append(b, static_cast<std::size_t>(r.ptr - b));
}

void Out::put_digits(double x, int digits)
{
    char b[40];
    auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::general, digits);
    buf_.append(b, static_cast<std::size_t>(r.ptr - b));
}

void Out::put_field(int x, int width)
{
    char b[16];
    auto r = std::to_chars(b, b + sizeof b, x);
    const auto len = static_cast<std::size_t>(r.ptr - b);
    if (len < static_cast<std::size_t>(width))
        buf_.append(static_cast<std::size_t>(width) - len, ' ');
    buf_.append(b, len);
}

void Out::open(const std::string& name)
{
    name_ = name;
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
}

// Writes all of s to fd; 0, or the errno of the failure.
static int write_all(int fd, std::string_view s)
{
    while (!s.empty())
    {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void Out::fail(int err)
{
    if (error_.empty())
        error_ = "cannot write " + name_ + ": " + std::strerror(err);
    buf_.clear();
    throw IoError{error_};
}

void Out::spill()
{
    if (!error_.empty())
        fail(0); // the first failure again
    if (const int err = write_all(fd_, buf_))
        fail(err);
    buf_.clear();
}

void Out::flush()
{
    if (fd_ >= 0)
        spill();
}

void Out::close()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    try
    {
        spill();
    }
    catch (const IoError&)
    {
        ::close(fd);
        fd_ = -1;
        throw;
    }
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno); // a delayed write error (a quota, a network file system)
}

Out::~Out()
{
    if (fd_ < 0)
        return;
    if (error_.empty())
        write_all(fd_, buf_);
    ::close(fd_);
}

// ---------------------------------------------------------------- reading

std::string quote_item(std::string_view item)
{
    constexpr std::size_t shown = 40; // characters of the quoted text, at most 3 more
    static const char hex[] = "0123456789abcdef";
    std::string q = "\"";
    std::size_t i = 0;
    for (; i < item.size() && q.size() <= shown; ++i)
    {
        const auto c = static_cast<unsigned char>(item[i]);
        if (c == '"' || c == '\\')
            q += '\\';
        if (c >= 0x20 && c < 0x7f)
            q += static_cast<char>(c);
        else
        {
            q += "\\x";
            q += hex[c >> 4];
            q += hex[c & 15];
        }
    }
    if (i < item.size())
        q += "...\" (" + std::to_string(item.size()) + " bytes)";
    else
        q += '"';
    return q;
}

void check_input_file(const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(name, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::regular)
        return;
    throw IoError{"cannot open input file " + name +
                  (st.type() == fs::file_type::directory ? ": is a directory" : ": not a regular file")};
}

bool Lines::open(const std::string& name, std::int64_t offset)
{
    close();
    name_ = name;
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    if (offset > 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    {
        const int e = errno;
        close();
        errno = e;
        return false;
    }
    // a block of a megabyte, or of what is left of a smaller file and a byte
    // (the read that finds its end then needs no larger block): the many
    // small files of a deck do not each clear a megabyte
    std::size_t block = std::size_t(1) << 20;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
    {
        const std::int64_t rest = std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - offset);
        block = std::clamp<std::size_t>(static_cast<std::size_t>(rest) + 1, 4096, block);
    }
    buf_.resize(block);
    beg_ = end_ = 0;
    at_ = offset;
    eof_ = false;
    return true;
}

void Lines::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Lines::fill()
{
    if (eof_ || fd_ < 0)
        return false;
    // the bytes not yet taken to the front; a block that holds only part of
    // one line grows
    if (beg_ > 0)
    {
        std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
        end_ -= beg_;
        beg_ = 0;
    }
    if (end_ == buf_.size())
        buf_.resize(2 * buf_.size());
    for (;;)
    {
        const ssize_t r = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw IoError{"cannot read input file " + name_ + ": " + std::strerror(errno)};
        if (r == 0)
        {
            eof_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(r);
        return true;
    }
}

bool Lines::next(std::string_view& line)
{
    for (std::size_t from = beg_;;)
    {
        const void* nl = std::memchr(buf_.data() + from, '\n', end_ - from);
        if (nl)
        {
            const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
            line = std::string_view(buf_.data() + beg_, e - beg_);
            at_ += static_cast<std::int64_t>(e - beg_) + 1;
            beg_ = e + 1;
            return true;
        }
        const std::size_t seen = end_ - beg_; // searched already
        if (!fill())
        {
            if (end_ == beg_)
                return false;
            line = std::string_view(buf_.data() + beg_, end_ - beg_); // the last line, without its '\n'
            at_ += static_cast<std::int64_t>(end_ - beg_);
            beg_ = end_;
            return true;
        }
        from = beg_ + seen;
    }
}

Reader::Reader(const std::string& name) : name_(name)
{
    check_input_file(name);
    if (!f_.open(name))
        throw IoError{"cannot open input file " + name + ": " + std::strerror(errno)};
}

Reader::Reader(const std::string& name, std::int64_t offset, long lines, long records) : name_(name)
{
    check_input_file(name);
    if (!f_.open(name, offset))
        throw IoError{"cannot read input file " + name + ": no byte " + std::to_string(offset)};
    lineno_ = lines;
    nrec_ = records;
}

// Item separators: blanks, tabs, commas and line ends.
static const std::array<bool, 256> separator = []
{
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', ',', '\r', '\n', '\f'})
        t[c] = true;
    return t;
}();
static bool is_sep(char c) { return separator[static_cast<unsigned char>(c)]; }

// The next item of the current record, reading further lines while the
// current one holds no more items. A quoted item is returned without quotes.
std::string_view Reader::token(const char* expected)
{
    for (;;)
    {
        while (pos_ < line_.size() && is_sep(line_[pos_]))
            ++pos_;
        if (pos_ < line_.size())
            break;
        if (eof_ || !f_.next(line_))
        {
            eof_ = true;
            fail(expected, "");
        }
        ++lineno_;
        pos_ = 0;
        if (lineno_ == 1 && line_.starts_with("\xEF\xBB\xBF"))
            pos_ = 3; // the UTF-8 byte-order mark of some editors
    }
    const char q = line_[pos_];
    if (q == '\'' || q == '"')
    {
        const std::size_t end = line_.find(q, pos_ + 1);
        const std::size_t stop = end == std::string::npos ? line_.size() : end;
        std::string_view t(line_.data() + pos_ + 1, stop - pos_ - 1);
        pos_ = end == std::string::npos ? stop : end + 1;
        return t;
    }
    const std::size_t b = pos_;
    while (pos_ < line_.size() && !is_sep(line_[pos_]))
        ++pos_;
    return std::string_view(line_.data() + b, pos_ - b);
}

// The number of items on a line, by the rules of token(): runs of
// non-separators, or a quoted item up to its closing quote (or the line end).
static int count_items(std::string_view l)
{
    int t = 0;
    std::size_t pos = 0;
    for (;;)
    {
        while (pos < l.size() && is_sep(l[pos]))
            ++pos;
        if (pos >= l.size())
            return t;
        ++t;
        const char q = l[pos];
        if (q == '\'' || q == '"')
        {
            const std::size_t e = l.find(q, pos + 1);
            pos = e == std::string_view::npos ? l.size() : e + 1;
        }
        else
            while (pos < l.size() && !is_sep(l[pos]))
                ++pos;
    }
}

namespace
{

// The lines of a chunk of a file, each with the number of its items.
class ChunkLines
{
  public:
    ChunkLines(const std::string& name, std::int64_t begin, std::int64_t end) : end_(end)
    {
        // the first line that starts at or after begin: the one after the
        // byte before it ends
        if (!f_.open(name, begin > 0 ? begin - 1 : 0))
            throw IoError{"cannot open input file " + name + ": " + std::strerror(errno)};
        if (begin > 0)
        {
            std::string_view l;
            if (!f_.next(l))
                at_end_ = true;
        }
    }
    std::int64_t offset() const { return f_.offset(); }
    // The next line's item count, or -1 after the chunk's last line.
    int next()
    {
        std::string_view l;
        const std::int64_t off = f_.offset();
        if (at_end_ || off >= end_ || !f_.next(l))
            return -1;
        if (off == 0 && l.starts_with("\xEF\xBB\xBF"))
            l.remove_prefix(3); // the byte-order mark, as the reader skips it
        return count_items(l);
    }

  private:
    Lines f_;
    std::int64_t end_;
    bool at_end_ = false;
};

// The state after a line of t items (see RecordScan); a record starts on the
// line when the state before it is 0.
int next_state(int state, int items, int t)
{
    const int n = state == 0 ? items : state;
    return t >= n ? 0 : n - t;
}

} // namespace

RecordScan scan_records(const std::string& name, int items, std::int64_t begin, std::int64_t end)
{
    RecordScan sc;
    const std::size_t S = static_cast<std::size_t>(items) + 1;
    sc.items = items;
    sc.exit.resize(S);
    sc.started.assign(S, 0);
    sc.starts.resize(S);
    sc.meets.assign(S, -1);
    for (std::size_t s = 0; s < S; ++s)
        sc.exit[s] = static_cast<int>(s);
    sc.meets[0] = 0;
    ChunkLines cl(name, begin, end);
    for (;;)
    {
        const std::int64_t off = cl.offset();
        const int t = cl.next();
        if (t < 0)
            break;
        for (std::size_t s = 0; s < S; ++s)
        {
            int& x = sc.exit[s];
            if (x == 0)
            {
                ++sc.started[s];
                if (sc.meets[s] < 0 || s == 0)
                    sc.starts[s].push_back({off, sc.lines});
            }
            x = next_state(x, items, t);
        }
        ++sc.lines;
        for (std::size_t s = 1; s < S; ++s)
            if (sc.meets[s] < 0 && sc.exit[s] == sc.exit[0])
                sc.meets[s] = sc.lines;
    }
    for (std::size_t s = 1; s < S; ++s)
        if (sc.meets[s] < 0)
            sc.meets[s] = sc.lines;
    return sc;
}

RecordScan::Start RecordScan::start(int s, long k) const
{
    const std::vector<Start>& own = starts[static_cast<std::size_t>(s)];
    if (s == 0 || k <= static_cast<long>(own.size()))
        return own[static_cast<std::size_t>(k - 1)];
    // past the meeting line the starts are those of state 0
    const std::vector<Start>& zero = starts[0];
    const long m = meets[static_cast<std::size_t>(s)];
    const auto first = std::lower_bound(zero.begin(), zero.end(), m,
                                        [](const Start& a, long line) { return a.line < line; });
    return *(first + (k - 1 - static_cast<long>(own.size())));
}

void Reader::fail(const char* expected, std::string_view found) const
{
    std::string m = name_;
    m += ", line ";
    m += std::to_string(lineno_ > 0 ? lineno_ : 1); // an empty file ends on its line 1
    m += " (record ";
    m += std::to_string(nrec_);
    m += "): expected ";
    m += expected;
    m += ", found ";
    if (eof_)
        m += "end of file";
    else
        m += quote_item(found);
    throw IoError{m};
}

void Reader::item(int& x)
{
    const char* what = "an integer";
    std::string_view t = token(what);
    std::string_view u = (t.size() > 1 && t[0] == '+') ? t.substr(1) : t;
    auto r = std::from_chars(u.data(), u.data() + u.size(), x);
    if (u.empty() || r.ec != std::errc() || r.ptr != u.data() + u.size())
        fail(r.ec == std::errc::result_out_of_range ? "an integer within 32 bits" : what, t);
}

void Reader::item(double& x)
{
    const char* what = "a real number";
    std::string_view t = token(what);
    const std::string_view u = (t.size() > 1 && t[0] == '+') ? t.substr(1) : t;
    auto r = std::from_chars(u.data(), u.data() + u.size(), x);
    if (!u.empty() && r.ec == std::errc() && r.ptr == u.data() + u.size())
        return;
    // Decks carry reals in every Fortran form, the D exponent included.
    char b[64];
    std::size_t n = 0;
    for (char c : u)
    {
        if (n + 1 >= sizeof b)
            fail(what, t);
        b[n++] = (c == 'd' || c == 'D') ? 'e' : c;
    }
    r = std::from_chars(b, b + n, x);
    if (n == 0 || r.ec != std::errc() || r.ptr != b + n)
        fail(what, t);
}

void Reader::item(char& x)
{
    std::string_view t = token("a one-character item");
    x = t.empty() ? ' ' : t[0];
}

void Reader::item(std::string& x) { x = token("a word"); }

bool is_name(std::string_view s)
{
    if (s.empty() || s.size() > 64)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

} // namespace fk
