// The progress line of the transport programs: when stderr is a terminal,
// one line that each time step rewrites in place (carriage return) with the
// step, the time, the iterations of the boundary/source iteration, the
// solver's matrix-vector products and the expected time left. When stderr is
// not a terminal (a file, a pipe, a batch run) nothing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fk
{

// The text of the line for step n of Nt at time t, after `it` iterations and
// `products` products in this step, with `left` seconds expected to go
// (negative: not yet known).
std::string progress_text(const char* prog, int n, int Nt, double t, std::int64_t it, long products, double left);

class Progress
{
  public:
    Progress(const char* prog, int Nt);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Ends the line when one was shown.
    ~Progress();
    // After step n at time t; `products` counts those of the whole run.
    void step(int n, double t, std::int64_t it, long products);

  private:
    using Clock = std::chrono::steady_clock;
    const char* prog_;
    int Nt_;
    bool on_;
    long products_ = 0;
    std::size_t shown_ = 0; // length of the line on the terminal
    Clock::time_point start_, last_;
};

} // namespace fk
