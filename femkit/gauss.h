// The Gauss rule of the elements: two points per direction.
#pragma once

#include "array.h"

namespace fk
{

// Points -1/sqrt(3), +1/sqrt(3), weights 1.
inline void gauss_rule(Vec xg, Vec wg)
{
    xg(1) = -0.5773502691896257;
    xg(2) = 0.5773502691896257;
    wg(1) = 1;
    wg(2) = 1;
}

} // namespace fk
