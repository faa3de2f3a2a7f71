// A result file that the ranks of a parallel run write together: each rank
// formats its share of a block (its rows, in the order of their numbers)
// into its part, and write() puts the parts into the file in rank order,
// each rank writing its own bytes at their place. The file holds what one
// process writes, byte for byte in its layout.
#pragma once

#include "par.h"

#include <string>

namespace fk::par
{

class File
{
  public:
    // Rank 0 creates the file or empties it, then every rank opens it.
    File(Run& run, const std::string& name);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    // This rank's part of the text to come.
    Out& part() { return part_; }
    // Every rank's part, in rank order, appended to the file. A failed write
    // on any rank ends every rank with its message; a value that is not a
    // finite number in any part is marked in every rank's part (the next
    // checkpoint stops the run).
    void write();
    // Closes the file on every rank, checked.
    void close();

  private:
    Run& run_;
    Out& part_;
    int fd_ = -1;
    std::int64_t end_ = 0; // bytes written
};

} // namespace fk::par
