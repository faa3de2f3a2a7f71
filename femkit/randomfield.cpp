#include "randomfield.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace fk
{

namespace
{

// ln 2 in two parts: k ln2_hi is exact for |k| < 2^11.
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double inv_ln2 = 1.44269504088896338700e+00;
constexpr double pi_2 = 1.57079632679489661923;

} // namespace

double series_exp(double x)
{
    if (std::isnan(x))
        return x;
    if (x > 709.78)
        return std::numeric_limits<double>::infinity();
    if (x < -745.2)
        return 0.0;
    // x = k ln 2 + r, |r| <= ln 2 / 2; exp r = 1 + r (1 + r/2 (1 + r/3 (...)))
    const double k = std::nearbyint(x * inv_ln2);
    const double r = (x - k * ln2_hi) - k * ln2_lo;
    double p = 1;
    for (int n = 17; n >= 1; --n)
        p = 1 + r * p / n;
    return std::ldexp(p, static_cast<int>(k));
}

double series_log(double x)
{
    if (!(x > 0) || std::isinf(x))
        return x == 0 ? -std::numeric_limits<double>::infinity() : (x > 0 ? x : std::nan(""));
    // x = m 2^e, m in [1/sqrt 2, sqrt 2); log m = 2 atanh t = 2 t (1 + z/3 + z^2/5 + ...), t = (m-1)/(m+1), z = t^2
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440)
    {
        m *= 2;
        --e;
    }
    const double t = (m - 1) / (m + 1), z = t * t;
    double p = 1.0 / 25;
    for (int k = 11; k >= 0; --k)
        p = p * z + 1.0 / (2 * k + 1);
    return e * ln2_hi + (2 * t * p + e * ln2_lo);
}

void turn(std::int64_t k, std::int64_t n, double& c, double& s)
{
    k %= n;
    if (k < 0)
        k += n;
    // 2 pi k/n = q pi/2 + phi, phi = (pi/2) r/n in [0, pi/2)
    const std::int64_t q = 4 * k / n, r = 4 * k - q * n;
    const bool mirror = 2 * r > n; // phi = pi/2 - y, y <= pi/4
    const double y = pi_2 * (static_cast<double>(mirror ? n - r : r) / static_cast<double>(n)), z = y * y;
    double cy = 1, sy = 1;
    for (int j = 22; j >= 2; j -= 2)
        cy = 1 - z * cy / (j * (j - 1)); // cos y = 1 - z/2 (1 - z/12 (1 - ...))
    for (int j = 23; j >= 3; j -= 2)
        sy = 1 - z * sy / (j * (j - 1)); // sin y = y (1 - z/6 (1 - z/20 (1 - ...)))
    sy *= y;
    const double cp = mirror ? sy : cy, sp = mirror ? cy : sy;
    switch (q)
    {
    case 0:
        c = cp, s = sp;
        break;
    case 1:
        c = -sp, s = cp;
        break;
    case 2:
        c = -cp, s = -sp;
        break;
    default:
        c = sp, s = -cp;
        break;
    }
}

Normal::Normal(std::uint64_t seed) : gen_(seed) {}

double Normal::uniform() { return static_cast<double>(gen_() >> 11) * 0x1p-52 - 1.0; }

double Normal::operator()()
{
    if (has_spare_)
    {
        has_spare_ = false;
        return spare_;
    }
    // (u, v) uniform in the unit disc; u f and v f are independent normal deviates
    double u = 0, v = 0, s = 0;
    do
    {
        u = uniform();
        v = uniform();
        s = u * u + v * v;
    } while (s >= 1 || s == 0);
    const double f = std::sqrt(-2 * series_log(s) / s);
    spare_ = v * f;
    has_spare_ = true;
    return u * f;
}

namespace
{

// The radix-2 transform of one length n = 2^p: bit reversal, then the
// butterflies with the twiddle factors exp(-2 pi i k/n), k < n/2.
class Fft
{
  public:
    explicit Fft(int n) : n_(n), wr_(static_cast<std::size_t>(n / 2)), wi_(static_cast<std::size_t>(n / 2))
    {
        for (int k = 0; k < n / 2; ++k)
        {
            double c = 0, s = 0;
            turn(k, n, c, s);
            wr_[static_cast<std::size_t>(k)] = c;
            wi_[static_cast<std::size_t>(k)] = -s;
        }
    }

    // x = (re, im) of n contiguous values, in place.
    void operator()(double* re, double* im) const
    {
        const std::size_t n = static_cast<std::size_t>(n_);
        for (std::size_t i = 1, j = 0; i < n; ++i)
        {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j)
            {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        for (std::size_t len = 2; len <= n; len <<= 1)
        {
            const std::size_t half = len / 2, step = n / len;
            for (std::size_t b = 0; b < n; b += len)
                for (std::size_t j = 0; j < half; ++j)
                {
                    const double cr = wr_[j * step], ci = wi_[j * step];
                    const std::size_t p = b + j, q = p + half;
                    const double tr = re[q] * cr - im[q] * ci, ti = re[q] * ci + im[q] * cr; // x_q w
                    re[q] = re[p] - tr;
                    im[q] = im[p] - ti;
                    re[p] = re[p] + tr;
                    im[p] = im[p] + ti;
                }
        }
    }

  private:
    int n_;
    std::vector<double> wr_, wi_;
};

// The two-dimensional transform of an mx x my array (index i + mx j):
// every row, then every column through a contiguous copy.
void fft2(std::vector<double>& re, std::vector<double>& im, int mx, int my)
{
    const auto ux = static_cast<std::size_t>(mx), uy = static_cast<std::size_t>(my);
    if (mx > 1)
    {
        const Fft f(mx);
        for (std::size_t j = 0; j < uy; ++j)
            f(re.data() + j * ux, im.data() + j * ux);
    }
    if (my > 1)
    {
        const Fft f(my);
        std::vector<double> cr(uy), ci(uy);
        for (std::size_t i = 0; i < ux; ++i)
        {
            for (std::size_t j = 0; j < uy; ++j)
                cr[j] = re[i + j * ux], ci[j] = im[i + j * ux];
            f(cr.data(), ci.data());
            for (std::size_t j = 0; j < uy; ++j)
                re[i + j * ux] = cr[j], im[i + j * ux] = ci[j];
        }
    }
}

// The size of the periodic embedding of n points: a power of two >= 2 (n-1).
int embedding(int n)
{
    int m = 1;
    while (m < 2 * (n - 1))
        m *= 2;
    return m;
}

} // namespace

void fft(std::vector<double>& re, std::vector<double>& im) { Fft(static_cast<int>(re.size()))(re.data(), im.data()); }

std::vector<double> gaussian_field(int nx, int ny, double hx, double hy, double variance, double lx, double ly,
                                   std::uint64_t seed, double& dropped)
{
    dropped = 0;
    std::vector<double> g(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0.0);
    if (variance == 0)
        return g;
    int mx = embedding(nx), my = embedding(ny);
    std::vector<double> re, im;
    for (int attempt = 0;; ++attempt)
    {
        // the covariance of node (0, 0) with every node of the periodic grid:
        // the first column of the block-circulant covariance matrix
        const std::size_t M = static_cast<std::size_t>(mx) * static_cast<std::size_t>(my);
        re.assign(M, 0.0);
        im.assign(M, 0.0);
        for (int j = 0; j < my; ++j)
            for (int i = 0; i < mx; ++i)
            {
                const double dx = std::min(i, mx - i) * hx / lx, dy = std::min(j, my - j) * hy / ly;
                re[static_cast<std::size_t>(i) + static_cast<std::size_t>(mx) * static_cast<std::size_t>(j)] =
                    variance * series_exp(-std::sqrt(dx * dx + dy * dy));
            }
        // its eigenvalues (real: the column is even)
        fft2(re, im, mx, my);
        const double top = *std::max_element(re.begin(), re.end());
        const double low = *std::min_element(re.begin(), re.end());
        if (low >= -1e-10 * top || attempt == 2 || M > (std::size_t(1) << 22))
            break;
        if (nx > 1)
            mx *= 2;
        if (ny > 1)
            my *= 2;
    }
    // noise (a + ib) sqrt(lambda / M), then the field as the real part of its transform
    const std::size_t M = re.size();
    double neg = 0, all = 0;
    Normal normal(seed);
    for (std::size_t k = 0; k < M; ++k)
    {
        const double lam = re[k];
        all += std::fabs(lam);
        if (lam < 0)
            neg -= lam;
        const double w = std::sqrt(std::max(lam, 0.0) / static_cast<double>(M));
        const double a = normal(), b = normal();
        re[k] = w * a;
        im[k] = w * b;
    }
    dropped = all > 0 ? neg / all : 0.0;
    fft2(re, im, mx, my);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            g[static_cast<std::size_t>(i) + static_cast<std::size_t>(nx) * static_cast<std::size_t>(j)] =
                re[static_cast<std::size_t>(i) + static_cast<std::size_t>(mx) * static_cast<std::size_t>(j)];
    return g;
}

} // namespace fk
