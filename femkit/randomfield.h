// Stationary Gaussian random fields on a regular grid, for heterogeneous
// conductivities: the same field from the same seed on every machine.
//
// The field is made by circulant embedding: the covariance on the grid,
// extended periodically to a grid of at least twice the size in each
// direction (a power of two), is diagonalised by the discrete Fourier
// transform; its eigenvalues scale complex white noise, and one more
// transform gives the field (the real part). Every value comes from IEEE
// additions, multiplications, divisions and square roots in a fixed order
// (the build contracts no multiply-add): the noise from the standard's
// mt19937_64, whose output the standard fixes, made normal by the polar
// method; the exponential, the logarithm and the twiddle factors of the
// transform from the series below, not from the C library, whose results
// differ between libraries in the last bits; the transform our own radix-2
// one, since an FFT library chooses its algorithm (and so its rounding) by
// the machine it runs on.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace fk
{

// exp(x) and log(x) (x > 0) to within a few units in the last place, from
// basic arithmetic only.
double series_exp(double x);
double series_log(double x);

// cos and sin of the angle 2 pi k / n, reduced to the first octant in
// integers.
void turn(std::int64_t k, std::int64_t n, double& c, double& s);

// Standard normal deviates from mt19937_64 with the seed, by the polar method.
class Normal
{
  public:
    explicit Normal(std::uint64_t seed);
    double operator()();

  private:
    std::mt19937_64 gen_; // its output is the same everywhere (not so the standard's distributions)
    double spare_ = 0;
    bool has_spare_ = false;
    double uniform(); // in [-1, 1), 53 bits
};

// The discrete Fourier transform y_k = sum_j x_j exp(-2 pi i jk/n) of the
// n = 2^p complex values (re, im), in place.
void fft(std::vector<double>& re, std::vector<double>& im);

// A field of mean 0 and covariance variance exp(-sqrt((dx/lx)^2 + (dy/ly)^2))
// at the nodes (i hx, j hy), i = 0..nx-1, j = 0..ny-1, of a grid; node (i, j)
// at index i + nx j. `dropped` receives the share of the variance that the
// embedding could not represent (negative eigenvalues set to 0, after the
// embedding has been doubled twice in vain), normally 0.
std::vector<double> gaussian_field(int nx, int ny, double hx, double hy, double variance, double lx, double ly,
                                   std::uint64_t seed, double& dropped);

} // namespace fk
