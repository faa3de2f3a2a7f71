// Analytical solutions the programs are held against.
#pragma once

#include <cmath>

namespace th
{

// Continuous injection into a semi-infinite column, C(0,t) = 1, C(x,0) = 0,
// with velocity v and dispersion D: the exact solution of
// constant-coefficient advection-dispersion.
inline double ogata_banks(double x, double t, double v, double D)
{
    const double s = 2 * std::sqrt(D * t);
    return 0.5 * (std::erfc((x - v * t) / s) + std::exp(v * x / D) * std::erfc((x + v * t) / s));
}

} // namespace th
