// Reading the data files of a deck on the ranks of a parallel run: each rank
// reads one block of consecutive records (elements or nodes) of each file.
//
// A record may continue over lines, so a file cannot be cut at byte offsets.
// The ranks find the record boundaries together: each scans the lines that
// start in its share of the file's bytes, counting items by the reader's own
// rules, for every state in which that share may begin (at a record's start,
// or with 1.. items of a record still missing); the results, composed in
// rank order, tell every rank where its block of records starts. Each rank
// then reads its block with the program's own free-format reader, which
// knows the lines and records before it, so that a fault is reported as one
// process reports it.
#pragma once

#include "io.h"
#include "par.h"

#include <functional>
#include <string>

namespace fk::par
{

// Reads this rank's block of the records 1..blocks.n of a file of `items`
// items per record: `read(f)` reads the records blocks.first(rank) ..
// blocks.last(rank) from f in order (it is not called for an empty block).
// A missing or unreadable file, or an unreadable item, ends every rank alike:
// with the fault that one process reading the whole file meets first.
void read_block(Run& run, const std::string& name, int items, const Blocks& blocks,
                const std::function<void(Reader& f)>& read);

} // namespace fk::par
