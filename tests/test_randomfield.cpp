// The random field generator of heterogeneous conductivities: its own
// exponential, logarithm, twiddle factors and transform against the C
// library and a plain DFT; the field's statistics over many seeds against
// its mean, variance and covariance; and the same values from the same seed
// on every machine.
#include "femkit/randomfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// The series functions agree with the C library to a few units in the last
// place over the ranges the generator uses and beyond.
TEST(RandomField, SeriesFunctionsMatchTheCLibrary)
{
    std::mt19937_64 g(7);
    auto uniform = [&](double a, double b) { return a + (b - a) * static_cast<double>(g() >> 11) * 0x1p-53; };
    for (int k = 0; k < 20000; ++k)
    {
        const double x = uniform(-700, 700);
        EXPECT_NEAR(fk::series_exp(x), std::exp(x), 4e-16 * std::exp(x)) << x;
        const double y = std::exp(uniform(-700, 700));
        EXPECT_NEAR(fk::series_log(y), std::log(y), 4e-16 * std::max(1.0, std::fabs(std::log(y)))) << y;
    }
    EXPECT_EQ(fk::series_exp(0), 1.0);
    EXPECT_EQ(fk::series_log(1), 0.0);
    EXPECT_EQ(fk::series_exp(-800), 0.0);
    EXPECT_TRUE(std::isinf(fk::series_exp(800)));
    for (int n : {1, 2, 3, 6, 8, 1000, 4096})
        for (int k = -n; k < 2 * n; ++k)
        {
            double c = 0, s = 0;
            fk::turn(k, n, c, s);
            const double a = 2 * M_PI * ((k % n + n) % n) / n; // the same angle, reduced
            EXPECT_NEAR(c, std::cos(a), 2e-15) << k << "/" << n;
            EXPECT_NEAR(s, std::sin(a), 2e-15) << k << "/" << n;
        }
}

// The radix-2 transform equals the plain sum y_k = sum_j x_j exp(-2 pi i jk/n).
TEST(RandomField, TransformIsTheDiscreteFourierTransform)
{
    for (int n : {1, 2, 8, 64})
    {
        SCOPED_TRACE(n);
        std::mt19937_64 g(static_cast<unsigned>(n));
        std::vector<double> re(static_cast<std::size_t>(n)), im(re.size());
        for (std::size_t j = 0; j < re.size(); ++j)
            re[j] = static_cast<double>(g() % 1000) / 100 - 5, im[j] = static_cast<double>(g() % 1000) / 100 - 5;
        std::vector<double> yr(re.size()), yi(re.size());
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
            {
                const double a = -2 * M_PI * j * k / n;
                const auto u = static_cast<std::size_t>(j), v = static_cast<std::size_t>(k);
                yr[v] += re[u] * std::cos(a) - im[u] * std::sin(a);
                yi[v] += re[u] * std::sin(a) + im[u] * std::cos(a);
            }
        fk::fft(re, im);
        for (std::size_t k = 0; k < re.size(); ++k)
        {
            EXPECT_NEAR(re[k], yr[k], 1e-11);
            EXPECT_NEAR(im[k], yi[k], 1e-11);
        }
    }
}

// Over 400 seeds, on a 64 x 48 grid with correlation lengths 4 and 2 nodes
// (anisotropic) and on a line of 256 nodes with correlation length 8, of
// variance 2: the mean of the field, its variance and its covariance at
// lags of one and two correlation lengths along each axis and across lie
// within four standard errors of 0, 2 and 2 exp(-r). Each statistic is a
// spatial mean over one field; the fields of the seeds are independent, so
// their spread gives the standard error.
TEST(RandomField, MeanVarianceAndCorrelationLengthsOverManySeeds)
{
    struct Lag
    {
        int i, j;
    };
    const struct
    {
        int nx, ny;
        double lx, ly;
        std::vector<Lag> lags;
    } cases[] = {
        {64, 48, 4, 2, {{0, 0}, {4, 0}, {0, 2}, {4, 2}, {8, 0}, {0, 4}}},
        {256, 1, 8, 1, {{0, 0}, {8, 0}, {16, 0}}},
    };
    const int seeds = 400;
    const double var = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
        const std::size_t L = c.lags.size();
        std::vector<double> sum(L + 1), sum2(L + 1);
        for (int seed = 1; seed <= seeds; ++seed)
        {
            double dropped = 1;
            const auto f =
                fk::gaussian_field(c.nx, c.ny, 1.0, 1.0, var, c.lx, c.ly, static_cast<std::uint64_t>(seed), dropped);
            ASSERT_EQ(dropped, 0.0);
            auto at = [&](int i, int j) { return f[static_cast<std::size_t>(i + c.nx * j)]; };
            double mean = 0;
            for (double v : f)
                mean += v;
            std::vector<double> stat = {mean / static_cast<double>(f.size())};
            for (const Lag& l : c.lags)
            {
                double cov = 0;
                for (int j = 0; j + l.j < c.ny; ++j)
                    for (int i = 0; i + l.i < c.nx; ++i)
                        cov += at(i, j) * at(i + l.i, j + l.j); // the mean is known to be 0
                stat.push_back(cov / ((c.nx - l.i) * (c.ny - l.j)));
            }
            for (std::size_t k = 0; k <= L; ++k)
                sum[k] += stat[k], sum2[k] += stat[k] * stat[k];
        }
        std::vector<double> want = {0};
        for (const Lag& l : c.lags)
            want.push_back(var * std::exp(-std::hypot(l.i / c.lx, l.j / c.ly)));
        for (std::size_t k = 0; k <= L; ++k)
        {
            SCOPED_TRACE(k == 0 ? std::string("mean")
                                : "covariance at lag (" + std::to_string(c.lags[k - 1].i) + ", " +
                                      std::to_string(c.lags[k - 1].j) + ")");
            const double m = sum[k] / seeds, se = std::sqrt((sum2[k] / seeds - m * m) / (seeds - 1));
            EXPECT_NEAR(m, want[k], 4 * se) << "standard error " << se;
            EXPECT_LT(se, 0.1 * var); // the check has power
        }
    }
}

// The same seed gives the same field, and these very values: every step of
// the generator is basic IEEE arithmetic in a fixed order, so a machine, a
// compiler or a C library that gave other values would fail here. Another
// seed gives another field; a variance of 0 gives 0.
TEST(RandomField, SameSeedSameValuesOnEveryMachine)
{
    double dropped = 1;
    const auto f = fk::gaussian_field(8, 4, 1.0, 1.0, 2.0, 3.0, 2.0, 42, dropped);
    EXPECT_EQ(dropped, 0.0);
    const double want[] = {2.5330523412909907,   2.081781912413077,   -0.45829855679278664,
                           -0.34504356238853839, -1.0691234120182149, 0.10979788102801136};
    for (std::size_t k = 0; k < std::size(want); ++k)
        EXPECT_EQ(f[k], want[k]) << k;
    EXPECT_EQ(fk::gaussian_field(8, 4, 1.0, 1.0, 2.0, 3.0, 2.0, 42, dropped), f);
    EXPECT_NE(fk::gaussian_field(8, 4, 1.0, 1.0, 2.0, 3.0, 2.0, 43, dropped), f);
    EXPECT_EQ(fk::gaussian_field(8, 4, 1.0, 1.0, 0.0, 3.0, 2.0, 42, dropped), std::vector<double>(32, 0.0));
    fk::Normal n(1);
    EXPECT_EQ(n(), -0.039399956754155308);
    EXPECT_EQ(n(), -0.38683176162103949);
}
