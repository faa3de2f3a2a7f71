/*
 * Walks once through the text of a Gmsh mesh, MSH 2.x or 4.1, ASCII or binary, and throws a
 * Failure at the first place that breaks the format. check_msh reads the header, then hands each
 * section to the reader for its version. The readers share one Scan, which holds the position and
 * the place named in messages, and one NodeTags. The node reader fills NodeTags, seal() prepares
 * it for lookup, and the element reader then asks it about every node an element names, so $Nodes
 * has to come before $Elements. No mesh data is returned; a normal return means that no fault was
 * found.
 */
#include "msh_check.h"

#include "diag.h"

#include "femkit/io.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace mk
{

namespace
{

// The node count and dimension of each element type of the format.
struct ElementType
{
    // nodes is 0 for a type the format does not define here; callers test that, not dim.
    int nodes, dim;
};
ElementType element_type(long long type)
{
    // Indexed by the type number, so entry 0 is a filler and the types run from 1 to 31. For
    // example, type 2 gives {3, 2}, a triangle with 3 nodes, and type 15 gives {1, 0}, a point.
    static const std::array<ElementType, 32> t = {
        {{0, -1}, {2, 1},  {3, 2},  {4, 2},  {4, 3}, {8, 3}, {6, 3},  {5, 3},  {3, 1},  {6, 2}, {9, 2},
         {10, 3}, {27, 3}, {18, 3}, {14, 3}, {1, 0}, {8, 2}, {20, 3}, {15, 3}, {13, 3}, {9, 2}, {10, 2},
         {12, 2}, {15, 2}, {15, 2}, {21, 2}, {4, 1}, {5, 1}, {6, 1},  {20, 3}, {35, 3}, {56, 3}}};
    if (type >= 1 && type < static_cast<long long>(t.size()))
        return t[static_cast<std::size_t>(type)];
    if (type == 92)
        return {64, 3};
    if (type == 93)
        return {125, 3};
    // Covers the gap 32..91 as well, which passes the callers' range check 1..93.
    return {0, -1};
}

// The node tags of a file, for the check that every element's nodes exist:
// a table by tag where the tags are dense, else a sorted list.
class NodeTags
{
  public:
    // Tags must be at least 1, since 0 means "none" in seal() and "no such node" in has(). Call it
    // before seal() only.
    void add(std::uint64_t tag) { tags_.push_back(tag); }
    // Sorts the tags; returns a tag given twice, 0 if none.
    std::uint64_t seal()
    {
        // Sorting puts equal tags side by side for adjacent_find, and also serves the binary
        // search in has().
        std::sort(tags_.begin(), tags_.end());
        const auto twice = std::adjacent_find(tags_.begin(), tags_.end());
        if (twice != tags_.end())
            return *twice;
        const std::uint64_t maxtag = tags_.empty() ? 0 : tags_.back();
        // Limits the table to a few bytes per node however large the tags are. With 1000 nodes the
        // limit is 5024: a largest tag of 5000 gives a table of 5001 entries, while one of 1000000
        // keeps the sorted list.
        if (maxtag <= 4 * tags_.size() + 1024)
        {
            dense_.assign(maxtag + 1, 0);
            for (auto t : tags_)
                dense_[t] = 1;
            // The list is dropped once the table holds the same facts; has() tells the two forms
            // apart by which one is empty.
            tags_.clear();
        }
        return 0;
    }
    bool has(std::uint64_t tag) const
    {
        // Tags beyond the table are simply absent. Slot 0 stays 0 because node tags start at 1, so
        // asking for tag 0 gives false.
        if (!dense_.empty() || tags_.empty())
            return tag < dense_.size() && dense_[tag];
        return std::binary_search(tags_.begin(), tags_.end(), tag);
    }

  private:
    std::vector<std::uint64_t> tags_;
    std::vector<char> dense_;
};

// A cursor over the whole file text. Each read moves pos_ forward and throws a Failure through
// fail() if the text does not fit, so callers need no error checks. It keeps a reference to the
// file name and a view of the text, and both must outlive it.
class Scan
{
  public:
    Scan(const std::string& file, std::string_view text) : file_(file), t_(text) {}

    // ---- the text of ASCII parts
    bool at_end()
    {
        skip_blanks();
        return pos_ >= t_.size();
    }
    std::string_view word(const char* expected)
    {
        skip_blanks();
        const std::size_t b = pos_;
        while (pos_ < t_.size() && !blank(t_[pos_]))
            ++pos_;
        // Stops in front of the blank that ends the word, so a rest_of_line() that follows still
        // finds the line end. The expected text is used only for the message.
        if (b == pos_)
            fail(expected, "the end of the file");
        return t_.substr(b, pos_ - b);
    }
    long long integer(const char* what, long long lo, long long hi)
    {
        const std::string_view w = word(what);
        long long x = 0;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), x);
        // The whole word has to be used up: "12x" parses as 12 but leaves r.ptr before the end and
        // is refused. Numbers too large for long long are caught by r.ec.
        if (r.ec != std::errc() || r.ptr != w.data() + w.size() || x < lo || x > hi)
            fail(what, fk::quote_item(w), lo, hi);
        return x;
    }
    double real(const char* what)
    {
        const std::string_view w = word(what);
        double x = 0;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), x);
        // from_chars accepts "inf" and "nan", so finiteness needs its own test.
        if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(x))
            fail(std::string(what) + " (a finite number)", fk::quote_item(w));
        return x;
    }
    // The rest of the line, and the line end.
    std::string_view rest_of_line()
    {
        // Without a line end the rest of the text is taken and pos_ stops at its size. A '\r'
        // before the line end stays in the result.
        const std::size_t b = pos_, e = t_.find('\n', pos_);
        pos_ = e == std::string_view::npos ? t_.size() : e + 1;
        if (e != std::string_view::npos)
            ++line_;
        return t_.substr(b, (e == std::string_view::npos ? t_.size() : e) - b);
    }
    // The line that ends a section: "$EndNAME".
    void end_of(std::string_view name)
    {
        const std::string want = "$End" + std::string(name.substr(1));
        // Asks at_end() first so that a file that stops here gets the message below, with its hint
        // about the count, instead of the plain one from word().
        std::string_view w = at_end() ? std::string_view() : word(want.c_str());
        while (w.starts_with("//")) // a comment line, as the programs' post.msh has
        {
            rest_of_line();
            w = at_end() ? std::string_view() : word(want.c_str());
        }
        if (w != want)
            fail(want + " after the records of " + std::string(name) + " (is its count right?)",
                 w.empty() ? "the end of the file" : fk::quote_item(w));
        rest_of_line();
    }
    // Skips to the line after "$EndNAME".
    void skip_section(std::string_view name)
    {
        const std::string end = "\n$End" + std::string(name.substr(1));
        // Starts one character back because the line end in front of "$End" may already have been
        // read. In an empty section pos_ stands on the '$' of "$End", and the '\n' searched for is
        // at pos_ - 1.
        const std::size_t e = t_.find(end, pos_ > 0 ? pos_ - 1 : 0);
        if (e == std::string_view::npos)
            fail("$End" + std::string(name.substr(1)), "the end of the file");
        // Counts the line ends passed over, so later messages give the right line. For an empty
        // section e + 1 equals pos_ and nothing is counted twice.
        line_ += std::count(t_.begin() + static_cast<std::ptrdiff_t>(pos_),
                            t_.begin() + static_cast<std::ptrdiff_t>(e + 1), '\n');
        pos_ = e + 1;
        rest_of_line();
    }

    // ---- binary parts: values in the machine's byte order
    template <class T> T bin(const char* what)
    {
        T x;
        // pos_ never exceeds the size of the text, so the subtraction cannot wrap around.
        if (t_.size() - pos_ < sizeof x)
            fail(what, "the end of the file");
        // Copied bytewise because a value may start at any offset, aligned or not.
        std::memcpy(&x, t_.data() + pos_, sizeof x);
        pos_ += sizeof x;
        // From here on fail() gives the byte offset of the section, as line numbers mean nothing
        // inside binary data.
        binary_ = true;
        return x;
    }
    // The line end after binary data.
    void binary_line_end()
    {
        if (pos_ < t_.size() && t_[pos_] == '\n')
            ++pos_;
    }
    std::size_t left() const { return t_.size() - pos_; }

    [[noreturn]] void fail(const std::string& expected, const std::string& found) const
    {
        // Text gives "mesh.msh:12: $Nodes: expected ...", binary data gives "mesh.msh: $Nodes
        // (binary data from byte 340): expected ...".
        const std::string where =
            binary_ ? ": " + section_ + " (binary data from byte " + std::to_string(section_start_) + ")"
                    : ":" + std::to_string(line_) + ": " + section_;
        throw Failure{{file_ + where + ": expected " + expected + ", found " + found}};
    }
    [[noreturn]] void fail(const std::string& what, const std::string& found, long long lo, long long hi) const
    {
        fail(what + " (an integer in " + std::to_string(lo) + ".." + std::to_string(hi) + ")", found);
    }
    // Call it after the line with the section's name has been read, so that section_start_ is the
    // offset of the section's first record. It also returns messages to line numbers until the
    // next bin().
    void section(std::string_view name)
    {
        section_ = std::string(name);
        section_start_ = pos_;
        binary_ = false;
    }

  private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skip_blanks()
    {
        while (pos_ < t_.size() && blank(t_[pos_]))
            line_ += t_[pos_++] == '\n';
    }

    const std::string& file_;
    std::string_view t_;
    std::size_t pos_ = 0, section_start_ = 0;
    long line_ = 1;
    std::string section_ = "$MeshFormat";
    bool binary_ = false;
};

constexpr long long max_int = std::numeric_limits<int>::max();
// Tags are handled as long long, so this is the largest 64-bit tag accepted.
constexpr long long max_tag = std::numeric_limits<long long>::max();

// A count of records that each take at least `least` bytes of what is left.
long long count(Scan& s, const char* what, long long each, bool binary, std::uint64_t value = 0)
{
    // Refuses an absurd count before any loop starts on it. With 700 bytes left and records of at
    // least 7 bytes, at most 100 can follow. In ASCII the count is read here and value is ignored;
    // in binary the caller has already read it.
    const long long most = static_cast<long long>(s.left() / static_cast<std::size_t>(each));
    if (!binary)
        return s.integer(what, 0, most);
    // Compared as unsigned, before the cast, so a count of 2^63 or more cannot turn negative and
    // slip through.
    if (value > static_cast<std::uint64_t>(most))
        s.fail(std::string(what) + " (at most " + std::to_string(most) + " for the size of the file)",
               std::to_string(value));
    return static_cast<long long>(value);
}

// Takes no binary flag, as this section is text in binary files too. The names are checked but not
// kept.
void physical_names(Scan& s)
{
    const long long n = s.integer("the number of names", 0, max_int);
    for (long long i = 0; i < n; ++i)
    {
        s.integer("the dimension of a physical name (0..3)", 0, 3);
        s.integer("a physical tag", 1, max_int);
        // Reads the whole rest of the line because a quoted name may contain blanks.
        const std::string_view name = s.rest_of_line();
        if (name.find('"') == std::string_view::npos)
            s.fail("a quoted name", fk::quote_item(name));
    }
}

// MSH 2.2: $Nodes and $Elements.
void nodes2(Scan& s, bool binary, NodeTags& tags)
{
    // The count is text even in a binary file, hence the false. A binary node takes 28 bytes, a
    // 4-byte tag and three 8-byte coordinates; the shortest ASCII one, "1 0 0 0", takes 7.
    const long long n = count(s, "the number of nodes", binary ? 28 : 7, false);
    // Moves exactly past the line end. Skipping blanks here could swallow binary bytes that happen
    // to equal a blank or a line end.
    s.rest_of_line();
    for (long long i = 0; i < n; ++i)
    {
        if (binary)
        {
            const int tag = s.bin<int>("a node tag");
            if (tag < 1)
                s.fail("a node tag >= 1", std::to_string(tag));
            tags.add(static_cast<std::uint64_t>(tag));
            for (int c = 0; c < 3; ++c)
                if (!std::isfinite(s.bin<double>("a coordinate")))
                    s.fail("finite coordinates", "a value that is not a finite number");
            continue;
        }
        tags.add(static_cast<std::uint64_t>(s.integer("a node tag", 1, max_int)));
        for (int c = 0; c < 3; ++c)
            s.real("a coordinate");
    }
    if (binary)
        s.binary_line_end();
}

// Needs the tags sealed; elem is used only to name the element in the message.
void element_nodes(Scan& s, const NodeTags& tags, std::uint64_t node, long long elem)
{
    if (!tags.has(node))
        s.fail("the nodes of element " + std::to_string(elem) + " among the nodes of $Nodes",
               "node " + std::to_string(static_cast<long long>(node)));
}

void elements2(Scan& s, bool binary, const NodeTags& tags)
{
    const long long n = count(s, "the number of elements", binary ? 16 : 9, false);
    s.rest_of_line();
    // No step in the loop head: a binary block advances i by its m elements, an ASCII line by one.
    for (long long i = 0; i < n;)
    {
        if (binary) // blocks: type, count, number of tags; then the elements
        {
            const int type = s.bin<int>("an element type"), m = s.bin<int>("a count"), nt = s.bin<int>("tags");
            const ElementType et = element_type(type);
            if (et.nodes == 0)
                s.fail("a known element type", std::to_string(type));
            // Limiting m to n - i keeps the blocks within the stated count: with n = 10 and 7
            // elements read, a block may hold at most 3.
            if (m < 1 || m > n - i || nt < 0 || nt > 64)
                s.fail("a block of 1.." + std::to_string(n - i) + " elements with 0..64 tags",
                       std::to_string(m) + " elements with " + std::to_string(nt) + " tags");
            for (int k = 0; k < m; ++k, ++i)
            {
                const int tag = s.bin<int>("an element tag");
                if (tag < 1)
                    s.fail("an element tag >= 1", std::to_string(tag));
                for (int j = 0; j < nt; ++j)
                    s.bin<int>("an element's tags");
                for (int j = 0; j < et.nodes; ++j)
                {
                    const int node = s.bin<int>("a node tag");
                    // A tag below 1 is passed as 0, which no node has, so the lookup fails.
                    // Casting a negative int directly would give a huge unsigned tag.
                    element_nodes(s, tags, node < 1 ? 0 : static_cast<std::uint64_t>(node), tag);
                }
            }
            continue;
        }
        const long long tag = s.integer("an element tag", 1, max_int);
        const ElementType et = element_type(s.integer("an element type", 1, 93));
        if (et.nodes == 0)
            s.fail("a known element type", "an unknown one");
        const long long nt = s.integer("the number of tags of an element", 0, 64);
        for (long long j = 0; j < nt; ++j)
            s.integer("an element's tag", -max_int, max_int);
        for (int j = 0; j < et.nodes; ++j)
            element_nodes(s, tags, static_cast<std::uint64_t>(s.integer("a node tag", 1, max_int)), tag);
        ++i;
    }
    if (binary)
        s.binary_line_end();
}

// MSH 4.1: $Entities, $Nodes and $Elements.
struct Entities
{
    // While false, has() accepts any entity, since a mesh may come without $Entities.
    bool given = false;
    std::array<std::vector<long long>, 4> tags; // sorted, by dimension
    bool has(long long dim, long long tag) const
    {
        // dim indexes the array directly, so it must already be checked to lie in 0..3, as
        // block_entity does.
        const auto& t = tags[static_cast<std::size_t>(dim)];
        return !given || std::binary_search(t.begin(), t.end(), tag);
    }
};

// T is the type the value has in a binary file; ASCII input ignores it. Both forms get the same
// range check and come back as long long.
template <class T> long long value(Scan& s, bool binary, const std::string& what, long long lo, long long hi)
{
    if (!binary)
        return s.integer(what.c_str(), lo, hi);
    const T x = s.bin<T>(what.c_str());
    // A large unsigned value would turn negative in the cast below, so it is compared with hi
    // first. This needs hi >= 0.
    if constexpr (std::is_unsigned_v<T>)
    {
        if (x > static_cast<T>(hi))
            s.fail(what, std::to_string(x), lo, hi);
    }
    if (static_cast<long long>(x) < lo || static_cast<long long>(x) > hi)
        s.fail(what, std::to_string(static_cast<long long>(x)), lo, hi);
    return static_cast<long long>(x);
}

double coordinate(Scan& s, bool binary)
{
    const double x = binary ? s.bin<double>("a coordinate") : s.real("a coordinate");
    // real() has already refused such values in ASCII, so this test matters for binary input.
    if (!std::isfinite(x))
        s.fail("finite coordinates", "a value that is not a finite number");
    return x;
}

void entities4(Scan& s, bool binary, Entities& ents)
{
    ents.given = true;
    long long n[4];
    // The four counts, for points, curves, surfaces and volumes, stand together at the start of
    // the section, so all are read before the first entity.
    for (auto& k : n)
        k = count(s, "the number of entities", 4, binary, binary ? s.bin<std::uint64_t>("a count") : 0);
    for (int dim = 0; dim < 4; ++dim)
    {
        for (long long i = 0; i < n[dim]; ++i)
        {
            ents.tags[static_cast<std::size_t>(dim)].push_back(value<int>(s, binary, "an entity tag", 1, max_int));
            // A point has its 3 coordinates, the other entities a bounding box of 6 values.
            for (int c = 0; c < (dim == 0 ? 3 : 6); ++c)
                coordinate(s, binary);
            // In ASCII a tag takes at least two characters, a digit and a blank, which gives the
            // bound left / 2.
            const long long np =
                value<std::uint64_t>(s, binary, "the number of physical tags", 0, static_cast<long long>(s.left() / 2));
            for (long long k = 0; k < np; ++k)
                value<int>(s, binary, "a physical tag", -max_int, max_int);
            // Points have no list of bounding entities in the format; reading one would take the
            // next entity's data.
            if (dim == 0)
                continue;
            const long long nb = value<std::uint64_t>(s, binary, "the number of bounding entities", 0,
                                                      static_cast<long long>(s.left() / 2));
            // Negative tags are allowed because the sign gives the orientation of the bounding
            // entity.
            for (long long k = 0; k < nb; ++k)
                value<int>(s, binary, "a bounding entity", -max_int, max_int);
        }
        auto& t = ents.tags[static_cast<std::size_t>(dim)];
        // has() uses a binary search and needs this order.
        std::sort(t.begin(), t.end());
    }
    if (binary)
        s.binary_line_end();
}

// The head of $Nodes or $Elements in MSH 4.1: blocks, records, least and
// largest tag.
struct Blocks
{
    long long blocks, n, lo, hi;
};
Blocks blocks_head(Scan& s, bool binary, const std::string& what)
{
    // Taken before the head is read, as a coarse limit: even a short ASCII element line such as "1
    // 1" takes 4 characters with its line end.
    const auto most = static_cast<long long>(s.left() / 4);
    Blocks h{};
    h.blocks = value<std::uint64_t>(s, binary, "the number of " + what + " blocks", 0, most);
    h.n = value<std::uint64_t>(s, binary, "the number of " + what + "s", 0, most);
    // 0 is accepted here because an empty section has no least tag; the readers raise the limit to
    // 1 for actual records.
    h.lo = value<std::uint64_t>(s, binary, "the least " + what + " tag", 0, max_tag);
    h.hi = value<std::uint64_t>(s, binary, "the largest " + what + " tag", 0, max_tag);
    return h;
}

// The dimension and entity that start a block; returns the dimension.
long long block_entity(Scan& s, bool binary, const Entities& ents, const std::string& what)
{
    const long long dim = value<int>(s, binary, "the dimension of " + what + " block (0..3)", 0, 3);
    const long long ent = value<int>(s, binary, "an entity tag", 1, max_int);
    if (!ents.has(dim, ent))
        s.fail("an entity of $Entities", "entity " + std::to_string(ent) + " of dimension " + std::to_string(dim));
    return dim;
}

void nodes4(Scan& s, bool binary, const Entities& ents, NodeTags& tags)
{
    const auto [blocks, n, lo, hi] = blocks_head(s, binary, "node");
    long long seen = 0;
    for (long long b = 0; b < blocks; ++b)
    {
        const long long dim = block_entity(s, binary, ents, "a node");
        const long long par = value<int>(s, binary, "0 or 1 (parametric)", 0, 1);
        // The bound n - seen means the blocks can never exceed n, so the test after the loop only
        // has to find too few.
        const long long m = value<std::uint64_t>(s, binary, "the number of nodes of a block", 0, n - seen);
        seen += m;
        // A 4.1 block lists all its tags first and then all its coordinates, unlike 2.2, where
        // each tag is followed by its own. Hence two loops.
        for (long long k = 0; k < m; ++k)
        {
            const long long tag =
                value<std::uint64_t>(s, binary, "a node tag within the least and largest", std::max(lo, 1LL), hi);
            tags.add(static_cast<std::uint64_t>(tag));
        }
        // A parametric node carries one more value per dimension of its entity: on a surface (dim
        // 2) that makes 3 + 2 = 5 values.
        for (long long k = 0; k < m * (3 + par * dim); ++k)
            coordinate(s, binary);
    }
    if (seen != n)
        s.fail(std::to_string(n) + " nodes in the blocks", std::to_string(seen));
    if (binary)
        s.binary_line_end();
}

void elements4(Scan& s, bool binary, const Entities& ents, const NodeTags& tags)
{
    const auto [blocks, n, lo, hi] = blocks_head(s, binary, "element");
    long long seen = 0;
    for (long long b = 0; b < blocks; ++b)
    {
        const long long dim = block_entity(s, binary, ents, "an element");
        const long long type = value<int>(s, binary, "an element type", 1, 93);
        const ElementType et = element_type(type);
        // The dimension has to agree with the block's entity: triangles, type 2, are refused in a
        // block of dimension 1.
        if (et.nodes == 0 || et.dim != dim)
            s.fail("an element type of dimension " + std::to_string(dim), "type " + std::to_string(type));
        const long long m = value<std::uint64_t>(s, binary, "the number of elements of a block", 0, n - seen);
        seen += m;
        for (long long k = 0; k < m; ++k)
        {
            const long long tag =
                value<std::uint64_t>(s, binary, "an element tag within the least and largest", std::max(lo, 1LL), hi);
            for (int j = 0; j < et.nodes; ++j)
                element_nodes(s, tags,
                              static_cast<std::uint64_t>(value<std::uint64_t>(s, binary, "a node tag", 1, max_tag)),
                              tag);
        }
    }
    if (seen != n)
        s.fail(std::to_string(n) + " elements in the blocks", std::to_string(seen));
    if (binary)
        s.binary_line_end();
}

} // namespace

// Text is the whole content of the mesh file; file is used only in messages. Both must stay valid
// during the call. Faults are thrown as Failure, and the first one ends the check.
void check_msh(const std::string& file, std::string_view text)
{
    Scan s(file, text);
    if (s.word("$MeshFormat") != "$MeshFormat")
        s.fail("the line $MeshFormat at the start", "something else");
    s.rest_of_line();
    const std::string_view version = s.word("the format version");
    const bool v2 = version == "2.2" || version == "2.1" || version == "2.0", v41 = version == "4.1";
    if (!v2 && !v41)
        s.fail("the format version 2.2 or 4.1 (save the mesh in Gmsh as one of them)", fk::quote_item(version));
    const bool binary = s.integer("the file type (0 ASCII, 1 binary)", 0, 1) == 1;
    // Lower and upper limit are both 8, so only 8-byte data sizes pass, which the binary readers
    // rely on for doubles and 64-bit counts.
    s.integer("the data size (8)", 8, 8);
    s.rest_of_line();
    if (binary)
    {
        // On a machine of the other byte order the four bytes of 1 read as 16777216, so the file
        // is refused before any real data is misread.
        if (s.bin<int>("the number 1 in binary") != 1)
            s.fail("the number 1 in this machine's byte order", "another byte order");
        s.binary_line_end();
    }
    // Repeated after the header because reading the binary 1 switched messages to byte offsets.
    s.section("$MeshFormat");
    s.end_of("$MeshFormat");

    Entities ents;
    NodeTags tags;
    bool have_nodes = false, have_elements = false;
    while (!s.at_end())
    {
        const std::string name(s.word("a section"));
        // The name line has to be finished before section() notes the start and before a reader
        // takes binary data.
        s.rest_of_line();
        s.section(name);
        if (name == "$PhysicalNames")
            physical_names(s);
        else if (name == "$Entities" && v41)
            entities4(s, binary, ents);
        else if (name == "$Nodes" && !have_nodes)
        {
            if (v2)
                nodes2(s, binary, tags);
            else
                nodes4(s, binary, ents, tags);
            // Must run before $Elements is read: it finds repeated tags and builds the form that
            // has() searches.
            if (const std::uint64_t twice = tags.seal())
                s.fail("each node tag once", "node " + std::to_string(twice) + " twice");
            have_nodes = true;
        }
        else if (name == "$Elements" && have_nodes && !have_elements)
        {
            if (v2)
                elements2(s, binary, tags);
            else
                elements4(s, binary, ents, tags);
            have_elements = true;
        }
        else if (name == "$Nodes" || name == "$Elements")
            s.fail(name == "$Nodes" ? "one $Nodes section" : "one $Elements section after $Nodes", "another");
        else if (name.starts_with("$") && !name.starts_with("$End"))
        {
            // Sections not needed for the check, and $Entities in a 2.x file, are passed over
            // unread. skip_section() also takes the end line, so the loop continues without
            // end_of().
            s.skip_section(name);
            continue;
        }
        else
            s.fail("a section ($Nodes, $Elements, ...)", fk::quote_item(name));
        s.end_of(name);
    }
}

} // namespace mk
