// The keys of the model file, in one table: the tables and keys of each
// program, the kind and range of every value, and the lines of --help. The
// reader checks every key against it, suggests the nearest of its keys,
// reads each value as the kind the table gives it (any other reading is a
// fault of mkdeck, caught at once) and takes the accepted range and its
// wording in messages from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mk
{

enum class Program
{
    darcy2d,
    transport2d,
    transport1d
};
const char* program_name(Program p);

// The programs a key belongs to, as a set of bits.
enum Programs : unsigned
{
    D2 = 1, // darcy2d
    T2 = 2, // transport2d
    T1 = 4, // transport1d
    TR = T2 | T1,
    P2D = D2 | T2,
    ALL = D2 | T2 | T1
};

// An interval of accepted numbers and how it reads in a message.
struct Range
{
    double lo, hi;
    bool lo_open, hi_open;
    const char* text;
    // Whether x is a finite number of the interval.
    bool holds(double x) const;
};

enum class Kind
{
    table,       // a table of its own keys (section "PATH.NAME")
    tables,      // a table of named tables (section "PATH.NAME")
    table_array, // an array of tables (section "PATH")
    number,      // a number in range
    integer,     // an integer in lo..hi
    string,      // a string, one of choices when there are any
    species,     // a number in range, or an array of one per species
    vector,      // an array of two numbers in range
    tensor,      // a number in range, or a table of its entries (section "PATH.NAME")
    pairs        // an array of [a, b] pairs
};

struct Key
{
    std::string_view section; // "" for the top level, "materials.NAME", "solver", ...
    std::string_view name;
    unsigned programs;
    Kind kind;
    Range range{};
    long lo = 0, hi = 0;                   // integer
    std::vector<std::string_view> choices; // string
    std::string_view example;              // the value --help shows; empty: not shown
    std::string_view note;                 // --help's comment ('\n' continues it)
};

// The key `name` of `section` for program p; nullptr when it has none.
const Key* find_key(std::string_view section, std::string_view name, Program p);

// The keys of `section` for program p, in the table's order.
std::vector<std::string> keys_of(std::string_view section, Program p);

// The model file's keys as --help lists them: every table with its keys, an
// example value, the programs that take it and its default.
std::string model_help();

} // namespace mk
