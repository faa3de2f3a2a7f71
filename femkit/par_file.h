// A result file that the ranks of a parallel run write together: each rank
// formats its share of a block (its rows, in the order of their numbers)
// into its part, and write() puts the parts into the file in rank order,
// each rank writing its own bytes at their place. The file holds what one
// process writes, byte for byte in its layout.
//
// The bytes go to the file from a thread of each rank, while the rank goes
// on (formats the next block, assembles): the kernel takes the writes into
// one file one at a time, about 2 GB/s here, so that a rank's writing would
// otherwise wait for the others'. flush() waits for them.
#pragma once

#include "par.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
    // Every rank's part, in rank order, appended to the file (by the writing
    // thread). A value that is not a finite number in any part is marked in
    // every rank's part (the next checkpoint stops the run).
    void write();
    // Waits until every rank's bytes are in the file; a failed write on any
    // rank ends every rank with its message.
    void flush();
    // flush(), then closes the file on every rank, checked.
    void close();

  private:
    void writer();

    Run& run_;
    Out& part_;
    int fd_ = -1;
    std::int64_t end_ = 0; // bytes given to the file

    // the writing thread and what it has to write
    struct Job
    {
        std::int64_t at;
        std::string text;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool busy_ = false, quit_ = false;
    std::string error_; // its first failure
    std::thread thread_;
};

} // namespace fk::par
