/*
 * Keeps one status line on stderr current while time steps run, if stderr is a terminal. step()
 * derives the latest step's products and the time left, has progress_text format them and
 * overwrites the line before. The destructor ends the line if one was shown.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace fk
{

std::string progress_text(const char* prog, int n, int Nt, double t, std::int64_t it, long products, double left)
{
    char b[200];
    int len = std::snprintf(b, sizeof b, "%s: step %d/%d  t = %.6g  iterations %lld  products %ld", prog, n, Nt, t,
                            static_cast<long long>(it), products);
    // snprintf returns the untruncated length, so after a cut text b + len could lie past the
    // buffer. A negative left omits the time.
    if (left >= 0 && len > 0 && static_cast<std::size_t>(len) < sizeof b)
    {
        const long s = static_cast<long>(left + 0.5);
        if (s >= 3600)
            std::snprintf(b + len, sizeof b - static_cast<std::size_t>(len), "  left %ld:%02ld:%02ld", s / 3600,
                          s / 60 % 60, s % 60);
        else
            std::snprintf(b + len, sizeof b - static_cast<std::size_t>(len), "  left %ld:%02ld", s / 60, s % 60);
    }
    return b;
}

Progress::Progress(const char* prog, int Nt)
    : prog_(prog), Nt_(Nt), on_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_)
{
}

Progress::~Progress()
{
    if (shown_ > 0)
        std::fputc('\n', stderr);
}

void Progress::step(int n, double t, std::int64_t it, long products)
{
    const long mine = products - products_;
    // Stored before the early returns, so the difference covers one step even when updates are
    // skipped.
    products_ = products;
    if (!on_)
        return;
    // at most five updates a second, and always the last step
    const Clock::time_point now = Clock::now();
    if (n < Nt_ && shown_ > 0 && now - last_ < std::chrono::milliseconds(200))
        return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    // Mean time per step times the steps to go: 20 of 100 steps in 10 s leave 0.5 * 80 = 40 s.
    const std::string line = progress_text(prog_, n, Nt_, t, it, mine, spent / n * (Nt_ - n));
    // blanks over the rest of a longer line before
    const std::size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    shown_ = line.size();
}

} // namespace fk
