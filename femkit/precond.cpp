/*
 * Looks up preconditioner kinds by name and runs the one chosen at construction. setup must come
 * before apply: it factors the matrix or prepares AMG and stores the sides, from which apply
 * decides what a request gets. A failed setup leaves the sides at 0, so serves() refuses every
 * request.
 */
#include "precond.h"

namespace fk
{

namespace
{

struct Named
{
    PrecKind kind;
    const char* name;
};
constexpr Named kinds[] = {{PrecKind::ilu0, "ilu0"}, {PrecKind::amg, "amg"}, {PrecKind::none, "none"}};

} // namespace

const char* prec_name(PrecKind kind)
{
    for (const Named& k : kinds)
        if (k.kind == kind)
            return k.name;
    return "";
}

bool prec_kind(std::string_view name, PrecKind& kind)
{
    for (const Named& k : kinds)
        if (name == k.name)
        {
            kind = k.kind;
            return true;
        }
    return false;
}

std::string prec_names()
{
    std::string s;
    const int n = static_cast<int>(std::size(kinds));
    for (int i = 0; i < n; ++i)
        s += std::string(i == 0 ? "" : i == n - 1 ? " or " : ", ") + kinds[i].name;
    return s;
}

PrecFault Preconditioner::setup(int sides, const Csr& A, int own_first, int own_last)
{
    PrecFault f;
    sides_ = 0;
    const int n = A.n();
    switch (kind_)
    {
    case PrecKind::ilu0:
        ilu0_pattern(n, A, ilu_);
        f.row = ilu0_factor(ilu_, f.pivot, own_first, own_last);
        break;
    case PrecKind::amg:
        // A matrix without rows skips the AMG set-up and counts as success, so sides_ is still
        // set.
        if (n > 0)
            f.amg = amg_.setup(A);
        break;
    case PrecKind::none:
        break;
    }
    if (!f.failed())
        sides_ = sides;
    return f;
}

void Preconditioner::apply(int request, CVec x, Vec y)
{
    const bool left = request == 3;
    switch (kind_)
    {
    case PrecKind::ilu0:
        // With sides 1 or 2 one request runs both solves, L from x into y, then U on y in place.
        // With 3, request 3 runs only L and request 5 only U, each reading x.
        if (sides_ != 3 || left)
            ilu0_lower(ilu_, x, y);
        if (sides_ != 3 || !left)
            ilu0_upper(ilu_, sides_ == 3 ? x : CVec(y), y);
        return;
    case PrecKind::amg:
        if (amg_.ready() && (sides_ != 3 || left))
        {
            amg_.apply(x, y);
            return;
        }
        break;
    case PrecKind::none:
        break;
    }
    for (int i = 1; i <= x.extent(1); ++i)
        y(i) = x(i);
}

void Preconditioner::apply_own(int request, CVec xo, Vec z, Vec yo)
{
    const bool left = request == 3;
    ilu0_own(ilu_, sides_ != 3 || left, sides_ != 3 || !left, xo, z, yo);
}

} // namespace fk
