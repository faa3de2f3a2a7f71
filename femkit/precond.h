// The preconditioner that serves the solver's requests 3 (left) and 5
// (right) for one reduced system matrix, set up once per matrix.
//
//   ilu0  ILU(0) of the matrix, M = L U: with ipar(2) = 1 or 2 one side
//         solves with L U; with ipar(2) = 3 (both) L serves the left
//         requests and U the right ones.
//   amg   one BoomerAMG V-cycle per request. A V-cycle has no factors to
//         split: with ipar(2) = 3 it serves the left requests and the right
//         ones are the identity.
//   none  the identity on either side (the requests are served as copies).
#pragma once

#include "amg.h"
#include "array.h"
#include "csr.h"
#include "ilu.h"

#include <string>

namespace fk
{

class Preconditioner
{
  public:
    // kind "ilu0", "amg" or "none" for the first n rows and columns of A and
    // the sides ipar(2) = 1, 2, 3. Returns 0, or for ILU(0) the row whose
    // pivot failed, with that pivot.
    int setup(const std::string& kind, int sides, int n, const Csr& A, double& pivot);
    // True once set up, for requests 3 and 5.
    bool serves(int request) const { return sides_ != 0 && (request == 3 || request == 5); }
    // y = M^-1 x for the side of the request (x and y do not overlap).
    void apply(int request, CVec x, Vec y);

  private:
    std::string kind_;
    int sides_ = 0;
    Ilu0 ilu_;
    Amg amg_;
};

} // namespace fk
