/*
 * Lets the ranks append text to one shared file without sending the text to each other. write()
 * takes what a rank has formatted, finds its byte position from the lengths on the lower ranks and
 * queues it; one thread per rank works through the queue in order. The queue, the busy flag and
 * the first error are shared under one mutex. Positions, error checks, opening and closing are
 * collective, so every rank must make the same calls in the same order, even with an empty part.
 */
#include "par_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fk::par
{

namespace
{

// The text written at byte `at` of the file; 0 or the failure's errno.
//
// The ranks' writes of one file go to disjoint ranges of it, but the kernel
// takes the writes into one file one at a time (about 2 GB/s here, less as
// ranks are added). A range given its blocks first (fallocate: a full disk
// is a failure here, not later) and copied into the file's pages through a
// mapping of them is written by every rank at once. A file system without
// fallocate gets the text by pwrite.
int write_at(int fd, std::int64_t at, const std::string& text)
{
    const std::size_t n = text.size();
    if (n == 0)
        return 0;
    int r;
    do
        r = ::fallocate(fd, 0, static_cast<off_t>(at), static_cast<off_t>(n));
    while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    if (r == 0)
    {
        // mmap takes only offsets that are multiples of the page size, so the mapping starts at
        // the page that holds `at`. With 4096-byte pages and at = 10000, base is 8192 and the text
        // starts 1808 bytes into the mapping.
        const std::int64_t page = ::sysconf(_SC_PAGESIZE), base = at / page * page;
        const std::size_t len = n + static_cast<std::size_t>(at - base);
        void* m = ::mmap(nullptr, len, PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
        if (m != MAP_FAILED)
        {
            std::memcpy(static_cast<char*>(m) + (at - base), text.data(), n);
            return ::munmap(m, len) == 0 ? 0 : errno;
        }
    }
    // Reached when fallocate is not supported or the mapping was refused. pwrite may take fewer
    // bytes than asked, so the loop goes on from `done`; a return of 0 becomes EIO, as the loop
    // might otherwise not end.
    std::size_t done = 0;
    while (done < n)
    {
        const ssize_t w = ::pwrite(fd, text.data() + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

} // namespace

File::File(Run& run, const std::string& name) : run_(run), part_(run.fr.result_part(name))
{
    agree_root(run_,
               [&]
               {
                   fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                   if (fd_ < 0)
                       throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
               });
    // The other ranks open the file only after agree_root has returned, so they find it created
    // and emptied and must not truncate it again.
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              if (run_.rk.root())
                  return;
              fd_ = ::open(name.c_str(), O_RDWR | O_CLOEXEC); // read too: the mapping of its pages
              if (fd_ < 0)
                  throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
          });
    // Started last, so that a throw above leaves no running thread behind and the thread finds fd_
    // set.
    thread_ = std::thread([this] { writer(); });
}

File::~File()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join(); // what was given is written: a stopped run keeps whole blocks
    if (fd_ >= 0)
        ::close(fd_);
}

void File::writer()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;)
    {
        cv_.wait(lk, [&] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job has left the queue but is not in the file yet; busy_ keeps flush() waiting while
        // the lock is released for the write.
        busy_ = true;
        lk.unlock();
        const int err = write_at(fd_, job.at, job.text);
        lk.lock();
        if (err != 0 && error_.empty())
            error_ = "cannot write " + part_.name() + ": " + std::strerror(err);
        busy_ = false;
        cv_.notify_all();
    }
}

void File::write()
{
    std::string text = part_.take();
    const std::int64_t n = static_cast<std::int64_t>(text.size());
    // With end_ = 100 and parts of 5, 0 and 7 bytes, the ranks write at 100, 105 and 105, and end_
    // becomes 112 on all of them.
    const std::int64_t at = end_ + before(run_.rk, n);
    end_ += sum(run_.rk, n);
    if (n > 0)
    {
        std::lock_guard<std::mutex> lk(m_);
        jobs_.push_back({at, std::move(text)});
    }
    cv_.notify_all();
    if (sum(run_.rk, static_cast<std::int64_t>(part_.wrote_nonfinite())) > 0)
        part_.mark_nonfinite();
}

void File::block(const std::function<void(Out&)>& head, const std::function<void(Out&)>& rows,
                 const std::function<void(Out&)>& tail)
{
    if (run_.rk.root())
        head(part_);
    rows(part_);
    if (run_.rk.rank == run_.rk.size - 1)
        tail(part_);
    write();
}

void write_mesh_blocks(File& post, int Nn, int n0, int n1, CMat xy, int Ne, int e0, int e1, CIMat ie)
{
    post.block([](Out& o) { msh_header(o); }, [](Out&) {}, [](Out&) {});
    post.block([&](Out& o) { msh_nodes_head(o, Nn); }, [&](Out& o) { msh_node_rows(o, n0, n1, xy); },
               [](Out& o) { msh_nodes_tail(o); });
    post.block([&](Out& o) { msh_elements_head(o, Ne); }, [&](Out& o) { msh_element_rows(o, e0, e1, ie); },
               [](Out& o) { msh_elements_tail(o); });
}

void write_data(File& post, const Share& sh, bool nodes, const MshBlock& blk, double t, int step, int k, CMat v)
{
    const Ranks& rk = post.ranks();
    const Blocks b{nodes ? sh.Nn : sh.Ne, rk.size};
    const Transfer& out = nodes ? sh.node_out : sh.elem_out;
    const std::size_t nb = static_cast<std::size_t>(b.count(rk.rank));
    std::vector<double> vb(nb * static_cast<std::size_t>(k)); // (block, k) row-major
    std::vector<double> col(nb);
    for (int c = 0; c < k && c < v.extent(2); ++c)
    {
        // One exchange per column, so k and the columns of v must agree on the ranks. A rank
        // without rows has no element to point to and passes null, but still takes part.
        transfer(rk, out, v.extent(1) > 0 ? &v(1, c + 1) : nullptr, col.data());
        for (std::size_t i = 0; i < nb; ++i)
            vb[i * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)] = col[i];
    }
    const int first = b.first(rk.rank), count = b.count(rk.rank);
    post.block([&](Out& o) { msh_data_head(o, nodes, blk.name, t, step, k, nodes ? sh.Nn : sh.Ne); },
               [&](Out& o)
               {
                   for (int i = 0; i < count; ++i)
                       msh_row(o, first + i, &vb[static_cast<std::size_t>(i) * static_cast<std::size_t>(k)], k);
               },
               [&](Out& o) { msh_data_tail(o, nodes, blk.closing); });
}

void File::flush()
{
    std::string error;
    {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return jobs_.empty() && !busy_; });
        // Copied so that agree(), which waits for other ranks and may throw, runs without the
        // mutex. error_ is not cleared, so a later flush() reports it again.
        error = error_;
    }
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              if (!error.empty())
                  throw IoError{error};
          });
}

void File::close()
{
    flush();
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              const int fd = fd_;
              // Cleared before the close, so that the destructor does not close the descriptor a
              // second time if this throws.
              fd_ = -1;
              if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
                  throw IoError{"cannot write " + part_.name() + ": " + std::strerror(errno)};
          });
}

} // namespace fk::par
