/*
 * Gathers message lines in a Diag, which stop_on throws together as one Failure, and reads whole
 * input files for mkdeck. Error lines are built as file, optional line, optional key and text. The
 * remaining functions shape text for messages: item and join show names, printable escapes a whole
 * line, and nearest picks a suggestion by edit distance. Problems with opening or reading a file
 * are thrown at once as IoError, outside the Diag.
 */
#include "diag.h"

#include "femkit/io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace mk
{

void Diag::error(long line, const std::string& key, const std::string& text)
{
    std::string l = file_;
    if (line > 0)
        l.append(":").append(std::to_string(line));
    l.append(": ");
    if (!key.empty())
        l.append(key).append(": ");
    l.append(text);
    lines_.push_back(std::move(l));
}

void stop_on(const Diag& d)
{
    if (!d.empty())
        throw Failure{d.lines()};
}

// Levenshtein distance, one row at a time.
static std::size_t distance(const std::string& a, const std::string& b)
{
    // After round i, row[j] is the distance from the first i characters of a to the first j of b;
    // at the start, j insertions from nothing.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t up = row[j];
            // Deletion, insertion, or match/substitution; diag is the previous row's j-1 value,
            // saved before it was overwritten. "rat" to "rate" gives 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::string nearest(const std::string& word, const std::vector<std::string>& candidates)
{
    std::string best;
    std::size_t dbest = 0;
    for (const auto& c : candidates)
    {
        const std::size_t d = distance(word, c);
        if (best.empty() || d < dbest)
            best = c, dbest = d;
    }
    return best;
}

std::string read_input(const std::string& path)
{
    namespace fs = std::filesystem;
    // With an error code, status does not throw: a missing file leaves kind null, and the open
    // below reports it.
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    const char* kind = type == fs::file_type::directory                                   ? "a directory"
                       : type == fs::file_type::fifo                                      ? "a FIFO (a named pipe)"
                       : type == fs::file_type::character || type == fs::file_type::block ? "a device"
                       : type == fs::file_type::socket                                    ? "a socket"
                                                                                          : nullptr;
    if (kind)
        throw fk::IoError{"cannot open input file " + path + ": it is " + kind + ", not a file"};
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw fk::IoError{"cannot open input file " + path + ": " + std::strerror(errno)};
    std::string text;
    char buf[1 << 16];
    // The last, short read fails but still has a count, so its bytes are kept: 70000 bytes arrive
    // as 65536 and 4464.
    while (f.read(buf, sizeof buf) || f.gcount() > 0)
        text.append(buf, static_cast<std::size_t>(f.gcount()));
    if (f.bad())
        throw fk::IoError{"cannot read input file " + path + ": " + std::strerror(errno)};
    return text;
}

namespace
{

bool prints(unsigned char c) { return c >= 0x20 && c < 0x7f; }

} // namespace

std::string item(const std::string& name)
{
    const bool plain =
        name.size() <= 40 && !name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return prints(static_cast<unsigned char>(c)) && c != '"'; });
    return plain ? name : fk::quote_item(name);
}

std::string printable(const std::string& line)
{
    std::string out;
    for (const char c : line)
        if (prints(static_cast<unsigned char>(c)) || c == '\t')
            out += c;
        else
        {
            // The quotes around the escape are cut off, since it stands inside running text.
            const std::string q = fk::quote_item(std::string_view(&c, 1)); // "\xNN", quoted
            out += q.substr(1, q.size() - 2);
        }
    return out;
}

std::string join(const std::vector<std::string>& words)
{
    std::string s;
    for (const auto& w : words)
        s += (s.empty() ? "" : ", ") + item(w);
    return s;
}

} // namespace mk
