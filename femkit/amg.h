// Algebraic multigrid of one CSR matrix: hypre's BoomerAMG hierarchy, set up
// once, applied as one V-cycle from a zero start per call. The program runs
// as a single MPI process that initialises MPI itself (no launcher needed)
// when the first hierarchy is set up, and finalises it at exit.
#pragma once

#include "array.h"
#include "csr.h"

#include <memory>
#include <string>

namespace fk
{

class Amg
{
  public:
    Amg();
    ~Amg();
    Amg(const Amg&) = delete;
    Amg& operator=(const Amg&) = delete;

    // The hierarchy of A. Returns "" or what failed: a value of A that is not
    // a finite number, or a call of hypre with its error code (the object
    // then holds no hierarchy).
    std::string setup(const Csr& A);
    // y = one V-cycle applied to x (an approximation of A^-1 x). A call of
    // hypre that fails stops the run (fk::Abort).
    void apply(CVec x, Vec y);
    bool ready() const { return h_ != nullptr; }

  private:
    struct Hypre;
    std::unique_ptr<Hypre> h_;
};

} // namespace fk
