// A result file that the ranks of a parallel run write together: each rank
// formats its share of a block (its rows, in the order of their numbers)
// into its part, and write() puts the parts into the file in rank order,
// each rank writing its own bytes at their place. The file holds what one
// process writes, byte for byte in its layout.
//
// The bytes go to the file from a thread of each rank, while the rank goes
// on (formats the next block, assembles), copied into the file's pages
// through a mapping of its range (par_file.cpp: the kernel takes the
// writes into one file one at a time). flush() waits for them.
#pragma once

#include "par.h"
#include "msh.h"
#include "par_share.h"

#include <condition_variable>
#include <deque>
#include <functional>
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
    const Ranks& ranks() const { return run_.rk; }
    // Every rank's part, in rank order, appended to the file (by the writing
    // thread). A value that is not a finite number in any part is marked in
    // every rank's part (the next checkpoint stops the run).
    void write();
    // One block of the file: its head from rank 0, this rank's rows (of
    // its block of numbers), its tail from the last rank; then write().
    void block(const std::function<void(Out&)>& head, const std::function<void(Out&)>& rows,
               const std::function<void(Out&)>& tail);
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

// The header, node and element blocks of post.msh from the blocks that
// this rank read: nodes n0..n1 (x, y in the first columns of xy), elements
// e0..e1.
void write_mesh_blocks(File& post, int Nn, int n0, int n1, CMat xy, int Ne, int e0, int e1, CIMat ie);

// A data block of k values per node (or per element, nodes = false) of the
// result file, as msh_data writes it: v(i, c) the c-th value of local item i
// (nn or ne rows; the columns of v beyond its own are 0), of the own nodes
// (own elements), which go to the ranks that write their rows.
void write_data(File& post, const Share& sh, bool nodes, const MshBlock& b, double t, int step, int k, CMat v);

} // namespace fk::par
