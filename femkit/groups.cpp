/*
 * Reads named ranges of entries and turns them into a group number for each entry of each entry
 * file. Reading numbers the names by first appearance; checking then needs that list, looks up
 * each record's file and range, and writes the number into the member array of that file. A number
 * g stands for names[g - 1], and 0 means no group.
 */
#include "groups.h"

#include "checks.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace fk
{

const std::string& Groups::name(int g) const
{
    // The function returns a reference, so the empty name needs an object that outlives the call.
    // Any other g must lie in 1..count().
    static const std::string none;
    return g == 0 ? none : names[static_cast<std::size_t>(g - 1)];
}

Groups read_groups(const std::string& file)
{
    Groups g;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return g;
    Reader f(file);
    int n = 0;
    f.record(n);
    if (n < 0)
        throw IoError{file + ", line 1 (record 1): expected the number of records (0 or more), found " +
                      std::to_string(n)};
    // record by record, so that a count beyond the file ends at its end
    for (int i = 1; i <= n; ++i)
    {
        GroupRecord r;
        f.record(r.name, r.file, r.first, r.last);
        // Names are listed before they are checked, so one that check_groups later refuses still
        // takes a number.
        if (std::find(g.names.begin(), g.names.end(), r.name) == g.names.end())
            g.names.push_back(r.name);
        g.records.push_back(std::move(r));
    }
    return g;
}

bool valid_group_name(const std::string& name)
{
    if (name.empty())
        return false;
    for (const char ch : name)
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test against
        // 0x20; as unsigned values they pass, so names may hold UTF-8 letters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == ',' || c == '(' || c == ')')
            return false;
    }
    return true;
}

void check_groups(Out& fout, int& ierror, const std::vector<EntryFile>& files, Groups& g)
{
    // A repeated call starts afresh; member[i] then belongs to files[i].
    g.member.clear();
    for (const EntryFile& f : files)
        g.member.emplace_back("group members", std::array<Dim, 1>{f.count});
    for (std::size_t k = 0; k < g.records.size(); ++k)
    {
        const GroupRecord& r = g.records[k];
        // the records follow the count, record 1
        const std::string at = "*** ABORT: groups.txt, record " + std::to_string(k + 2) + ": ";
        if (!valid_group_name(r.name))
        {
            fault(fout, ierror,
                  at + "a group name may not be empty nor hold quotes, commas, parentheses or control characters: " +
                      quote_item(r.name));
            continue;
        }
        const auto f = std::find_if(files.begin(), files.end(), [&](const EntryFile& e) { return e.name == r.file; });
        if (f == files.end())
        {
            std::string known;
            for (const EntryFile& e : files)
                known += (known.empty() ? "" : ", ") + e.name;
            fault(fout, ierror,
                  at + "not an entry file of this program: " + quote_item(r.file) + " (expected " + known + ")");
            continue;
        }
        // Passing this test keeps every m(e) below in bounds. With a count of 10, the range 3..10
        // passes while 0..4, 5..4 and 8..11 are refused.
        if (r.first < 1 || r.last < r.first || r.last > f->count)
        {
            fault(fout, ierror,
                  at + "entries " + std::to_string(r.first) + " to " + std::to_string(r.last) + " of " + r.file +
                      " are not a range within 1.." + std::to_string(f->count));
            continue;
        }
        // The search succeeds because read_groups listed the name of every record; the second name
        // listed gives 1 + 1 = 2.
        const int grp = static_cast<int>(std::find(g.names.begin(), g.names.end(), r.name) - g.names.begin()) + 1;
        IArr& m = g.member[static_cast<std::size_t>(f - files.begin())];
        for (int e = r.first; e <= r.last; ++e)
        {
            // Overlap within one group is accepted. On a conflict the record ends after one line,
            // but its earlier entries stay assigned: if 5..8 are in group 1 and a record puts
            // 3..10 into group 2, entries 3 and 4 become 2 and the rest stay as they were.
            if (m(e) != 0 && m(e) != grp)
            {
                fault(fout, ierror,
                      at + "entry " + std::to_string(e) + " of " + r.file + " is in two groups, " +
                          quote_item(g.name(m(e))) + " and " + quote_item(r.name));
                break;
            }
            m(e) = grp;
        }
    }
}

} // namespace fk
