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

namespace th
{

// The same column with linear sorption (retardation R) and first-order decay
// of rate lambda in both phases, R dC/dt = D C'' - v C' - lambda R C, fed at
// C(0,t) = 1 (the solution of van Genuchten and Alves, 1982, for a
// first-type inlet): with u = v sqrt(1 + 4 lambda R D / v^2),
//   C = 1/2 exp((v - u) x / 2D) erfc((R x - u t) / 2 sqrt(D R t))
//     + 1/2 exp((v + u) x / 2D) erfc((R x + u t) / 2 sqrt(D R t)),
// which tends to the steady profile exp((v - u) x / 2D).
inline double retarded_decay(double x, double t, double v, double D, double R, double lambda)
{
    const double u = v * std::sqrt(1 + 4 * lambda * R * D / (v * v)), s = 2 * std::sqrt(D * R * t);
    return 0.5 * (std::exp((v - u) * x / (2 * D)) * std::erfc((R * x - u * t) / s) +
                  std::exp((v + u) * x / (2 * D)) * std::erfc((R * x + u * t) / s));
}

} // namespace th
