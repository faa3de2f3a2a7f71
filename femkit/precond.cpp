#include "precond.h"

namespace fk
{

int Preconditioner::setup(const std::string& kind, int sides, int n, const Csr& A, double& pivot)
{
    kind_ = kind;
    sides_ = 0;
    if (kind == "ilu0")
    {
        ilu0_pattern(n, A, ilu_);
        if (const int row = ilu0_factor(ilu_, pivot); row != 0)
            return row;
    }
    else if (kind == "amg" && n > 0)
        amg_.setup(n, A);
    sides_ = sides;
    return 0;
}

void Preconditioner::apply(int request, CVec x, Vec y)
{
    const bool left = request == 3;
    if (kind_ == "ilu0")
    {
        if (sides_ != 3 || left)
            ilu0_lower(ilu_, x, y);
        if (sides_ != 3 || !left)
            ilu0_upper(ilu_, sides_ == 3 ? x : CVec(y), y);
        return;
    }
    if (kind_ == "amg" && amg_.ready() && (sides_ != 3 || left))
    {
        amg_.apply(x, y);
        return;
    }
    for (int i = 1; i <= x.extent(1); ++i)
        y(i) = x(i);
}

} // namespace fk
