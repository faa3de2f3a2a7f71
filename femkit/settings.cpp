/*
 * Turns the text of a settings file into a Settings value that starts from the defaults. Each line
 * loses its comment and outer blanks, is split into key and value, and overwrites the one field
 * its key selects, so the last of repeated keys wins. The first line that does not fit throws, so
 * a caller never receives half-read settings.
 */
#include "settings.h"

#include "io.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fk
{

namespace
{

std::string_view trim(std::string_view s)
{
    // The file is read in binary mode, so a CRLF line still ends in '\r' here.
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos)
        return {};
    const auto b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

} // namespace

Settings read_settings(const std::string& name)
{
    Settings st;
    // With the error code, a failed existence query does not throw but counts as no file, which
    // gives the defaults.
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
        return st;
    check_input_file(name);
    std::ifstream f(name, std::ios::binary);
    if (!f)
        throw IoError{"cannot open input file " + name};
    std::string line;
    for (long lineno = 1; std::getline(f, line); ++lineno)
    {
        // Throws on every call, so the code after a failed check runs only with an accepted value.
        auto fail = [&](const std::string& expected, std::string_view found)
        {
            throw IoError{name + ", line " + std::to_string(lineno) + ": expected " + expected + ", found " +
                          quote_item(found)};
        };
        std::string_view l = line;
        if (lineno == 1 && l.starts_with("\xEF\xBB\xBF"))
            l.remove_prefix(3); // a UTF-8 byte-order mark
        // Without a '#', find gives npos and substr keeps the whole line.
        l = trim(l.substr(0, l.find('#')));
        if (l.empty())
            continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos)
            fail("a line \"key = value\"", l);
        // Only the first '=' splits: "petsc_options = -a b=c" keeps "-a b=c" as its value.
        const std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        if (key == "preconditioner")
        {
            if (!prec_kind(value, st.preconditioner))
                fail("a preconditioner: " + prec_names(), value);
        }
        else if (key == "r_boundary")
        {
            if (value != "lagged" && value != "implicit")
                fail("an R boundary form: lagged or implicit", value);
            st.r_implicit = value == "implicit";
        }
        else if (key == "tensor_check")
        {
            if (value != "entries" && value != "semidefinite")
                fail("a tensor check: entries or semidefinite", value);
            st.tensors = value == "semidefinite" ? TensorCheck::semidefinite : TensorCheck::entries;
        }
        else if (key == "partition")
        {
            if (value == "auto")
                st.partition = PartitionKind::automatic;
            else if (value == "ptscotch")
                st.partition = PartitionKind::ptscotch;
            else if (value == "blocks")
                st.partition = PartitionKind::blocks;
            else
                fail("a partition: auto, ptscotch or blocks", value);
        }
        else if (key == "overlap")
        {
            int n = 0;
            // Parsing stops at the first character that is not part of the number, so "6x" yields
            // 6 and is refused only by the test on end.
            const auto [end, bad] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (bad != std::errc() || end != value.data() + value.size() || n < 0 || n > 1000)
                fail("an overlap: a number of layers, 0 to 1000", value);
            st.overlap = n;
        }
        else if (key == "petsc_options")
            st.petsc_options = value;
        else
            fail("a key: preconditioner, r_boundary, tensor_check, partition, overlap or petsc_options", key);
    }
    return st;
}

} // namespace fk
