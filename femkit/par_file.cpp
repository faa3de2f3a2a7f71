#include "par_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fk::par
{

File::File(Run& run, const std::string& name) : run_(run), part_(run.fr.result_part(name))
{
    agree_root(run_,
               [&]
               {
                   fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                   if (fd_ < 0)
                       throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
               });
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              if (run_.rk.root())
                  return;
              fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
              if (fd_ < 0)
                  throw IoError{"cannot open output file " + name + ": " + std::strerror(errno)};
          });
}

File::~File()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void File::write()
{
    const std::string text = part_.take();
    const std::int64_t n = static_cast<std::int64_t>(text.size());
    const std::int64_t at = end_ + before(run_.rk, n);
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              std::size_t done = 0;
              while (done < text.size())
              {
                  const ssize_t w = ::pwrite(fd_, text.data() + done, text.size() - done,
                                             static_cast<off_t>(at + static_cast<std::int64_t>(done)));
                  if (w < 0 && errno == EINTR)
                      continue;
                  if (w <= 0)
                      throw IoError{"cannot write " + part_.name() + ": " + std::strerror(w < 0 ? errno : EIO)};
                  done += static_cast<std::size_t>(w);
              }
          });
    end_ += sum(run_.rk, n);
    if (sum(run_.rk, static_cast<std::int64_t>(part_.wrote_nonfinite())) > 0)
        part_.mark_nonfinite();
}

void File::close()
{
    agree(run_,
          [&](Out&, std::int64_t&)
          {
              const int fd = fd_;
              fd_ = -1;
              if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
                  throw IoError{"cannot write " + part_.name() + ": " + std::strerror(errno)};
          });
}

} // namespace fk::par
