#include "io.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace fk
{

// ---------------------------------------------------------------- writing

void put(std::string& s, double x)
{
    // whole numbers (zeros above all) are common in results: fast paths
    if (x == 0 && !std::signbit(x))
    {
        s.append("0.0", 3);
        return;
    }
    if (std::fabs(x) < 1e15 && x == std::trunc(x) && !(x == 0 && std::signbit(x)))
    {
        put(s, static_cast<std::int64_t>(x));
        s += ".0";
        return;
    }
    // fields that are uniform over a mesh repeat one value: the last one
    // formatted is kept (compared bit for bit, so -0.0 and NaNs stay apart)
    static std::uint64_t last_bits = 0;
    static char last[40];
    static std::size_t last_len = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (last_len == 0 || bits != last_bits)
    {
        auto r = std::to_chars(last, last + 32, x); // shortest form that reads back to x
        last_len = static_cast<std::size_t>(r.ptr - last);
        if (std::string_view(last, last_len).find_first_of(".eni") == std::string_view::npos)
        {
            last[last_len++] = '.'; // a real always looks like one
            last[last_len++] = '0';
        }
        last_bits = bits;
    }
    s.append(last, last_len);
}

void put(std::string& s, float x)
{
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, x);
    std::string_view t(b, static_cast<std::size_t>(r.ptr - b));
    s += t;
    if (t.find_first_of(".eni") == std::string_view::npos)
        s += ".0";
}

void put(std::string& s, int x)
{
    char b[16];
    auto r = std::to_chars(b, b + sizeof b, x);
    s.append(b, static_cast<std::size_t>(r.ptr - b));
}

void put(std::string& s, std::int64_t x)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, x);
    s.append(b, static_cast<std::size_t>(r.ptr - b));
}

void put(std::string& s, char x) { s += x; }
void put(std::string& s, std::string_view x) { s += x; }

void Out::open(const std::string& name)
{
    name_ = name;
    f_.open(name, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!f_)
        throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
}

void Out::write(std::string_view s)
{
    f_.write(s.data(), static_cast<std::streamsize>(s.size()));
    if (!f_)
        throw IoError{"cannot write file " + name_};
}

void Out::text(std::string_view s)
{
    write(s);
    write("\n");
}

void Out::flush()
{
    f_.flush();
    if (!f_)
        throw IoError{"cannot write file " + name_};
}

// ---------------------------------------------------------------- reading

Reader::Reader(const std::string& name) : name_(name)
{
    f_.open(name, std::ios::in | std::ios::binary);
    if (!f_)
        throw IoError{"cannot open input file " + name + ": " + std::strerror(errno)};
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
        if (eof_ || !std::getline(f_, line_))
        {
            eof_ = true;
            fail(expected, "");
        }
        ++lineno_;
        pos_ = 0;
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

void Reader::fail(const char* expected, std::string_view found) const
{
    std::string m = name_;
    m += ", line ";
    m += std::to_string(lineno_);
    m += " (record ";
    m += std::to_string(nrec_);
    m += "): expected ";
    m += expected;
    m += ", found ";
    if (eof_)
        m += "end of file";
    else
    {
        m += '"';
        m += found;
        m += '"';
    }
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

// ---------------------------------------------------------------- frame

float cpu_seconds()
{
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
        return static_cast<float>(static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec));
    return static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC);
}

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

void Frame::time_line(const char* label) { fout.line(label, cpu_seconds() - t0, " seconds"); }

void stop_on_errors(Out& fout, int ierror)
{
    if (ierror != 0)
        abort(fout, "*** ABORT: ierror = ", ierror);
}

int run_program(const char* prog, const std::function<void(Frame&)>& body)
{
    flush_subnormals();
    Frame fr;
    fr.t0 = cpu_seconds();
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
            fr.fout.flush();
        }
        catch (const std::bad_alloc&)
        {
            fr.fout.line("*** ABORT: out of memory");
            fr.fout.flush();
        }
    }
    catch (const Stop& s)
    {
        if (!s.console.empty())
            std::cerr << s.console << '\n';
    }
    catch (const IoError& e)
    {
        std::cerr << prog << ": " << e.msg << '\n';
        return 1;
    }
    return 0;
}

int derived_size(Out& fout, const char* what, std::int64_t n, std::int64_t m)
{
    const std::int64_t v = n * m;
    if (v > std::numeric_limits<int>::max())
        abort(fout, std::string("*** ABORT: size too large for 32-bit integers, ") + what + " = ", v);
    return static_cast<int>(v);
}

void read_sizes(Out& fout, Reader& finp, int& Ne, int& Nn, int& Nb, int& Nm, int& Np, int& Nd, int& Ng, int& Ns)
{
    finp.record(Ne, Nn, Nb, Nm, Np);
    finp.record(Nd, Ng, Ns);
    fout.line("Ne = ", Ne);
    fout.line("Nn = ", Nn);
    fout.line("Nb = ", Nb);
    fout.line("Nm = ", Nm);
    fout.line("Np = ", Np);
    fout.line("Nd = ", Nd);
    fout.line("Ng = ", Ng);
    fout.line("Ns = ", Ns);
    if (Ne <= 0 || Nn <= 0 || Nb <= 0 || Nm <= 0 || Np < 0 || Nd <= 0 || Ng <= 0 || Ns < 1 || Ns > 3)
        abort(fout, "*** ABORT: illegal Ne, Nn, Nb, Nm, Np, Nd, Ng or Ns");
}

void read_sizes(Out& fout, Reader& finp, int& Ne, int& Nn, int& Nb, int& Nm, int& Nd, int& Ng)
{
    finp.record(Ne, Nn, Nb, Nm);
    finp.record(Nd, Ng);
    fout.line("Ne = ", Ne);
    fout.line("Nn = ", Nn);
    fout.line("Nb = ", Nb);
    fout.line("Nm = ", Nm);
    fout.line("Nd = ", Nd);
    fout.line("Ng = ", Ng);
    if (Ne <= 0 || Nn <= 0 || Nb <= 0 || Nm <= 0 || Nd <= 0 || Ng <= 0)
        abort(fout, "*** ABORT: illegal Ne, Nn, Nb, Nm, Nd or Ng");
}

} // namespace fk
