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
#include <string_view>

namespace fk
{

enum class PrecKind
{
    ilu0,
    amg,
    none
};

// The names of the kinds, as the settings file writes them: "ilu0", "amg",
// "none".
const char* prec_name(PrecKind kind);
// The kind of a name; false for a name that is none of them.
bool prec_kind(std::string_view name, PrecKind& kind);
// "ilu0, amg or none", for messages.
std::string prec_names();

// What a set-up that failed leaves: for ILU(0) the row whose pivot failed,
// with that pivot; for AMG the hypre call and its error code.
struct PrecFault
{
    int row = 0; // ILU(0): the row, 0 when the factorisation succeeded
    double pivot = 0;
    std::string amg; // AMG: the failed call and its code, empty when none failed
    bool failed() const { return row != 0 || !amg.empty(); }
};

class Preconditioner
{
  public:
    explicit Preconditioner(PrecKind kind) : kind_(kind) {}
    PrecKind kind() const { return kind_; }
    // The preconditioner of the matrix A (of its order) for the sides
    // ipar(2) = 1, 2, 3; ILU(0) keeps the rows own_first..own_last apart
    // when own_first > 0 (Ilu0), for apply_own.
    PrecFault setup(int sides, const Csr& A, int own_first = 0, int own_last = 0);
    // True once set up, for requests 3 and 5.
    bool serves(int request) const { return sides_ != 0 && (request == 3 || request == 5); }
    // y = M^-1 x for the side of the request (x and y do not overlap).
    void apply(int request, CVec x, Vec y);
    // ILU(0) with rows kept apart: their part yo of y = M^-1 x, x being xo
    // at those rows and z at the others (ilu0_own; z is overwritten).
    void apply_own(int request, CVec xo, Vec z, Vec yo);

  private:
    PrecKind kind_;
    int sides_ = 0;
    Ilu0 ilu_;
    Amg amg_;
};

} // namespace fk
