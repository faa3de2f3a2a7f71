// The model groups of a deck, from its optional file groups.txt: the names
// under which the budgets report boundary entries and wells. The first
// record is the number of records that follow; each of them,
//
//   name file first last
//
// puts the entries first..last of one of the deck's entry files (BCs.txt,
// rivers.txt, drains.txt, ...) into the group `name` (quoted when it holds
// blanks). A name may recur, so that a group gathers several ranges; an entry
// belongs to at most one group; the entries that no record names belong to
// none, and the budgets report them under their kind alone.
#pragma once

#include "array.h"
#include "io.h"

#include <string>
#include <vector>

namespace fk
{

// An entry file of the program and the number of its entries.
struct EntryFile
{
    std::string name;
    int count = 0;
};

struct GroupRecord
{
    std::string name, file;
    int first = 0, last = 0;
};

struct Groups
{
    std::vector<GroupRecord> records; // as read
    std::vector<std::string> names;   // group g = 1.. in the order of first appearance
    // per entry file, in the order that check_groups was given them: the
    // group of each entry, 0 for none
    std::vector<IArr> member;
    int count() const { return static_cast<int>(names.size()); }
    // The name of group g, "" for 0.
    const std::string& name(int g) const;
};

// Reads the records of groups.txt when the file exists (none otherwise), and
// the names of its groups.
Groups read_groups(const std::string& file = "groups.txt");

// Whether a group name can stand in the deck files and the budgets' CSV
// files: not empty, and no control character, quote, comma or parenthesis.
bool valid_group_name(const std::string& name);

// Checks the records against the program's entry files, one abort line per
// fault counted in ierror (a name that valid_group_name refuses, a file the
// program does not read, a range outside 1..count or empty, an entry named
// twice), and fills the members of every file.
void check_groups(Out& fout, int& ierror, const std::vector<EntryFile>& files, Groups& g);

} // namespace fk
