// The reverse-communication BiCGSTAB solver, driven by a caller that serves
// its requests with a small dense matrix and diagonal preconditioners.
#include "femkit/bcgstab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

const double nan = std::numeric_limits<double>::quiet_NaN();

// One request as the caller saw it, with the tested norm fpar(6) at that time.
struct Req
{
    int code, in, out, nmv;
    double f6;
};

// A system A x = b of order n with diagonal preconditioners (a solve divides
// by ml or mr), and the caller's side of the reverse communication.
struct Caller
{
    int n;
    fk::RMat a;
    fk::RVec b, x, x0, ml, mr;
    fk::IArr ipar{"ipar", {16}};
    fk::RVec fpar{"fpar", {16}};
    fk::RVec wk;
    std::function<int(Caller&)> test;         // request 10: returns ipar(11)
    std::function<void(Caller&)> after_serve; // may set ipar(1) < 0 to finish now
    std::vector<Req> trace;

    explicit Caller(int order, int lwk = -1)
        : n(order), a("a", {order, order}), b("b", {order}), x("x", {order}), x0("x0", {order}), ml("ml", {order}),
          mr("mr", {order}), wk("wk", {lwk < 0 ? 8 * order : lwk})
    {
        ml.fill(1.0);
        mr.fill(1.0);
        ipar(3) = 1;
        ipar(4) = wk.size() > 0 ? static_cast<int>(wk.size()) : 0;
        fpar(1) = 1.0e-10;
    }

    // y = A x, in the same order of operations everywhere
    void matvec(fk::CVec u, fk::Vec y) const
    {
        for (int i = 1; i <= n; ++i)
        {
            double s = 0.0;
            for (int j = 1; j <= n; ++j)
                s += a(i, j) * u(j);
            y(i) = s;
        }
    }

    double residual() const // ||b - A x||
    {
        fk::RVec ax("ax", {n});
        matvec(x, ax);
        double s = 0.0;
        for (int i = 1; i <= n; ++i)
            s += (b(i) - ax(i)) * (b(i) - ax(i));
        return std::sqrt(s);
    }

    fk::Vec column(int c) { return wk.view().from((c - 1) * n + 1, n); }

    int count(int code) const
    {
        int k = 0;
        for (const Req& q : trace)
            k += q.code == code;
        return k;
    }

    // Calls the solver from ipar(1) = first and serves every request until
    // a final status, which it returns.
    int run(int first = 0)
    {
        for (int i = 1; i <= n; ++i)
            x0(i) = x(i);
        ipar(1) = first;
        bool moved = false;
        for (int call = 0; call < 20000; ++call)
        {
            fk::bcgstab(n, b, x, ipar, fpar, wk);
            const int code = ipar(1);
            if (code <= 0)
                return code;
            for (int i = 1; i <= n; ++i)
                moved = moved || x(i) != x0(i);
            if (moved)
            {
                ADD_FAILURE() << "sol changed before the final status";
                return 1;
            }
            trace.push_back({code, ipar(8), ipar(9), ipar(7), fpar(6)});
            if (!serve(code))
                return 1;
            if (after_serve)
                after_serve(*this);
        }
        ADD_FAILURE() << "no final status after 20000 calls";
        return 1;
    }

    bool serve(int code)
    {
        const int in = ipar(8), out = ipar(9);
        auto column_start = [this](int k) { return k >= 1 && k <= 7 * n + 1 && (k - 1) % n == 0; };
        if (code != 10 && (!column_start(in) || !column_start(out) || in == out))
        {
            ADD_FAILURE() << "request " << code << " on positions " << in << ", " << out;
            return false;
        }
        const fk::Vec u = wk.view().from(in, n), y = wk.view().from(out, n);
        switch (code)
        {
        case 1:
            matvec(u, y);
            return true;
        case 3:
        case 5:
            for (int i = 1; i <= n; ++i)
                y(i) = u(i) / (code == 3 ? ml(i) : mr(i));
            return true;
        case 10:
            if (!test)
            {
                ADD_FAILURE() << "request 10 without ipar(3) = 999";
                return false;
            }
            ipar(11) = test(*this);
            return true;
        default:
            ADD_FAILURE() << "unknown request " << code;
            return false;
        }
    }
};

double norm(fk::CVec u)
{
    double s = 0.0;
    for (int i = 1; i <= u.extent(1); ++i)
        s += u(i) * u(i);
    return std::sqrt(s);
}

// Convection-diffusion of order n, nonsymmetric and diagonally dominant; rows
// are scaled by 1, 25.75, ..., 100 in turn when scaled, so that Jacobi
// preconditioning matters. b = A x* with x*(i) = 1 + sin(i); x0 = 0.5.
Caller convdiff(int n, bool scaled = false)
{
    Caller c(n);
    for (int i = 1; i <= n; ++i)
    {
        const double d = scaled ? 1.0 + 99.0 * ((i - 1) % 5) / 4.0 : 1.0;
        c.a(i, i) = 2.5 * d;
        if (i > 1)
            c.a(i, i - 1) = -1.6 * d;
        if (i < n)
            c.a(i, i + 1) = -0.4 * d;
        c.ml(i) = c.a(i, i);
        c.mr(i) = c.a(i, i);
        c.x0(i) = 1.0 + std::sin(i);
        c.x(i) = 0.5;
    }
    c.matvec(c.x0, c.b); // x0 holds x* until the run
    return c;
}

// A small dense system from its rows, with x0 = 0.
Caller dense(const std::vector<std::vector<double>>& rows, const std::vector<double>& b)
{
    const int n = static_cast<int>(b.size());
    Caller c(n);
    for (int i = 1; i <= n; ++i)
    {
        c.b(i) = b[static_cast<std::size_t>(i - 1)];
        for (int j = 1; j <= n; ++j)
            c.a(i, j) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    }
    return c;
}

TEST(Bcgstab, ShortWorkArrayReturnsRequiredLengthAndTouchesNothing)
{
    struct Case
    {
        int lwk, ipar4;
    } cases[] = {{39, 39}, {40, 0}, {0, -5}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("lwk " + std::to_string(k.lwk) + ", ipar(4) " + std::to_string(k.ipar4));
        Caller c(5, k.lwk);
        c.wk.fill(7.0);
        c.x.fill(3.0);
        c.ipar(4) = k.ipar4;
        for (int j = 7; j <= 13; ++j)
            c.ipar(j) = -99;
        c.ipar(1) = 0;
        fk::bcgstab(c.n, c.b, c.x, c.ipar, c.fpar, c.wk);
        EXPECT_EQ(c.ipar(1), -2);
        EXPECT_EQ(c.ipar(4), 40);
        for (int j = 7; j <= 13; ++j)
            EXPECT_EQ(c.ipar(j), -99) << "ipar(" << j << ")";
        for (int i = 1; i <= k.lwk; ++i)
            ASSERT_EQ(c.wk(i), 7.0) << "wk(" << i << ")";
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(c.x(i), 3.0);
    }
}

TEST(Bcgstab, ToleranceCheckAtStart)
{
    struct Case
    {
        double f1, f2;
        int code; // first return
    } cases[] = {
        {1.0, 0.0, -4}, {1.0, 1.0e-8, -4}, {1.0e-6, -1.0e-12, -4}, {-1.0e-6, 1.0e-8, -4},
        {0.0, 0.0, -4}, {nan, 1.0e-8, -4}, {0.0, 1.0e-10, 1},      {0.999, 0.0, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("fpar(1) " + std::to_string(k.f1) + ", fpar(2) " + std::to_string(k.f2));
        Caller c = convdiff(6);
        c.wk.fill(7.0);
        c.fpar(1) = k.f1;
        c.fpar(2) = k.f2;
        c.ipar(1) = 0;
        fk::bcgstab(c.n, c.b, c.x, c.ipar, c.fpar, c.wk);
        ASSERT_EQ(c.ipar(1), k.code);
        for (int i = 1; i <= c.n; ++i)
            EXPECT_EQ(c.x(i), 0.5);
        if (k.code == -4)
        {
            for (int i = 1; i <= 8 * c.n; ++i)
                ASSERT_EQ(c.wk(i), 7.0) << "wk(" << i << ")";
        }
        else
        {
            // the first request: A x0, with x0 copied to column 1
            EXPECT_EQ(c.ipar(8), 1);
            EXPECT_EQ(c.ipar(9), c.n + 1);
            for (int i = 1; i <= c.n; ++i)
                EXPECT_EQ(c.wk(i), 0.5);
        }
    }
}

TEST(Bcgstab, RestartWithBadTolerancesTakesDefaults)
{
    // a positive ipar(1) with a resume point outside 1..10 starts afresh
    Caller c = convdiff(8);
    c.fpar(1) = 2.0;
    c.ipar(10) = 0;
    EXPECT_EQ(c.run(4), 0);
    EXPECT_EQ(c.fpar(1), 1.0e-6);
    EXPECT_EQ(c.fpar(2), 1.0e-16);
    EXPECT_LE(c.residual(), 1.0e-5 * norm(c.b));
}

TEST(Bcgstab, InitialGuessThatPassesTheTestEndsAfterOneProduct)
{
    enum Guess
    {
        Exact,     // x0 = x*: r0 = 0 exactly
        Perturbed, // x0 = x* + 1e-7, inside the absolute tolerance
        ZeroRhs    // b = 0, x0 = 0
    };
    struct Case
    {
        const char* name;
        Guess guess;
        int ipar2, ipar3;
        double f2, f11, flops; // fpar(2), fpar(11) before, and after in units of n
    } cases[] = {
        {"exact", Exact, 0, 1, 0.0, -1.0, 3},
        {"exact, test 0 becomes 1", Exact, 0, 0, 0.0, 100.0, 3},
        {"exact, ||b|| test, left", Exact, 1, 2, 0.0, -1.0, 5},
        {"exact, right", Exact, 2, 1, 0.0, -1.0, 3},
        {"perturbed", Perturbed, 0, 1, 1.0e-3, -1.0, 3},
        {"zero rhs", ZeroRhs, 0, 1, 0.0, -1.0, 3},
        {"zero rhs, ||b|| test", ZeroRhs, 0, 2, 1.0e-12, -1.0, 5},
        {"zero rhs, both", ZeroRhs, 3, 1, 1.0e-12, -1.0, 3},
        // the increment tests have no start test, but a zero residual is a solution
        {"exact, increment test", Exact, 0, -1, 1.0e-12, -1.0, 3},
        {"zero rhs, increment test against ||b||", ZeroRhs, 0, -2, 1.0e-12, -1.0, 5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Caller c = convdiff(10);
        for (int i = 1; i <= c.n; ++i)
        {
            c.x(i) = k.guess == Exact ? c.x0(i) : k.guess == Perturbed ? c.x0(i) + 1.0e-7 : 0.0;
            if (k.guess == ZeroRhs)
                c.b(i) = 0.0;
        }
        const fk::RVec guess = c.x;
        c.ipar(2) = k.ipar2;
        c.ipar(3) = k.ipar3;
        c.fpar(2) = k.f2;
        c.fpar(11) = k.f11;
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(c.ipar(3), k.ipar3 == 0 ? 1 : k.ipar3);
        EXPECT_EQ(c.ipar(7), 1);
        EXPECT_EQ(c.count(1), 1);
        EXPECT_EQ(c.fpar(7), 0.0);
        EXPECT_LE(c.fpar(6), c.fpar(4));
        EXPECT_EQ(c.fpar(11), std::max(k.f11, 0.0) + k.flops * c.n);
        for (int i = 1; i <= c.n; ++i)
            EXPECT_EQ(c.x(i), guess(i));
    }
}

TEST(Bcgstab, EachStoppingTestConvergesOnANonsymmetricSystem)
{
    const int n = 30;
    Caller ref = convdiff(n);
    const double nb = norm(ref.b);
    fk::RVec r0("r0", {n});
    ref.matvec(ref.x, r0);
    for (int i = 1; i <= n; ++i)
        r0(i) = ref.b(i) - r0(i);
    const double nr0 = norm(r0);
    // the norm of the first increment: the correction after one iteration
    ref.ipar(6) = 3;
    ASSERT_EQ(ref.run(), -1);
    fk::RVec inc("inc", {n});
    for (int i = 1; i <= n; ++i)
        inc(i) = ref.x(i) - 0.5;
    const double ninc = norm(inc);
    ASSERT_GT(std::abs(ninc - nr0), 0.05 * nr0); // the three references differ
    ASSERT_GT(std::abs(nb - nr0), 0.05 * nr0);

    enum Ref
    {
        R0,
        B,
        Inc
    };
    struct Case
    {
        int ipar3;
        Ref target; // reference norm of the target fpar(4)
    } cases[] = {{0, R0}, {1, R0}, {2, B}, {-1, Inc}, {-2, B}, {-3, R0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("ipar(3) = " + std::to_string(k.ipar3));
        Caller c = convdiff(n);
        const fk::RVec xs = c.x0;
        c.ipar(3) = k.ipar3;
        c.fpar(2) = 1.0e-14;
        ASSERT_EQ(c.run(), 0);

        EXPECT_LE(c.residual(), 1.0e-8 * nb);
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(c.x(i), xs(i), 1.0e-8);

        const double refnorm = k.target == R0 ? nr0 : k.target == B ? nb : ninc;
        EXPECT_NEAR(c.fpar(4), 1.0e-10 * refnorm + 1.0e-14, 1.0e-12 * c.fpar(4));
        EXPECT_NEAR(c.fpar(3), k.ipar3 < 0 ? ninc : nr0, 1.0e-12 * nr0);
        EXPECT_LE(c.fpar(6), c.fpar(4));
        if (k.ipar3 >= 0)
        {
            EXPECT_EQ(c.fpar(6), c.fpar(5));
            EXPECT_NEAR(c.fpar(5), c.residual(), 1.0e-12 * nb);
        }
        else
        {
            EXPECT_NEAR(c.fpar(6), norm(c.column(7)), 1.0e-12 * c.fpar(6));
        }

        // it stopped at the first iteration that met the test: every earlier
        // tested norm, seen at the next iteration's first product, was above it
        int iterations = 0;
        for (const Req& q : c.trace)
            if (q.code == 1 && q.nmv >= 3 && q.nmv % 2 == 1)
            {
                ++iterations;
                EXPECT_GT(q.f6, c.fpar(4)) << "after product " << q.nmv;
            }
        EXPECT_EQ(c.ipar(7), 2 * iterations + 3);
        EXPECT_NEAR(c.fpar(7), std::log10(c.fpar(3) / c.fpar(6)) / (c.ipar(7) - 1), 1.0e-12);
    }
}

TEST(Bcgstab, PreconditionedSolvesConverge)
{
    struct Case
    {
        int ipar2;
        bool left, right;
    } cases[] = {{-1, false, false}, {0, false, false}, {1, true, false},
                 {2, false, true},   {3, true, true},   {7, true, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE("ipar(2) = " + std::to_string(k.ipar2));
        const int n = 25;
        Caller c = convdiff(n, true);
        c.ipar(2) = k.ipar2;
        c.fpar(1) = 1.0e-12;
        fk::RVec r0("r0", {n});
        c.matvec(c.x, r0);
        for (int i = 1; i <= n; ++i)
            r0(i) = (c.b(i) - r0(i)) / (k.left ? c.ml(i) : 1.0);
        ASSERT_EQ(c.run(), 0);
        EXPECT_LE(c.residual(), 1.0e-9 * norm(c.b));
        // with left preconditioning the solver works on ML^-1 r
        EXPECT_NEAR(c.fpar(3), norm(r0), 1.0e-12 * norm(r0));
        // one left solve per product, one right solve per product in the
        // iterations and one on the correction at the end
        EXPECT_EQ(c.count(3), k.left ? c.ipar(7) : 0);
        EXPECT_EQ(c.count(5), k.right ? c.ipar(7) : 0);
    }
}

TEST(Bcgstab, RightPreconditioningEndsWithASolveOnTheCorrection)
{
    enum End
    {
        Converged,
        AtOnce,
        Limit,
        Breakdown,
        CallerStops
    };
    struct Case
    {
        const char* name;
        End end;
        int ipar2, status;
    } cases[] = {
        {"converged", Converged, 2, 0},  {"converged, both", Converged, 3, 0}, {"initial guess", AtOnce, 2, 0},
        {"product limit", Limit, 2, -1}, {"breakdown", Breakdown, 2, -3},      {"caller stops", CallerStops, 2, -7},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Caller c = k.end == Breakdown ? dense({{1, 1}, {0, 0}}, {1, 1}) : convdiff(12, true);
        if (k.end == AtOnce)
            c.x = c.x0;
        if (k.end == Limit)
            c.ipar(6) = 5;
        if (k.end == CallerStops)
            c.after_serve = [](Caller& cc)
            {
                if (cc.trace.size() == 6)
                    cc.ipar(1) = -7;
            };
        c.ipar(2) = k.ipar2;
        EXPECT_EQ(c.run(), k.status);
        ASSERT_FALSE(c.trace.empty());
        const Req& last = c.trace.back();
        EXPECT_EQ(last.code, 5);
        EXPECT_EQ(last.in, 7 * c.n + 1);
        EXPECT_EQ(last.out, 6 * c.n + 1);
        if (k.end == Converged)
        {
            EXPECT_LE(c.residual(), 1.0e-8 * norm(c.b));
        }
    }
}

TEST(Bcgstab, ProductLimitIsTestedBeforeTheTolerance)
{
    struct Case
    {
        int ipar6;
        double f1;
        int status, nmv;
    } cases[] = {{0, 0.9, 0, 3}, {3, 0.9, -1, 3}, {2, 0.9, -1, 3}, {5, 1.0e-12, -1, 5}, {-4, 0.9, 0, 3}};
    Caller free_run = convdiff(20);
    free_run.fpar(1) = 0.9;
    ASSERT_EQ(free_run.run(), 0);
    ASSERT_EQ(free_run.ipar(7), 3); // one iteration meets the loose tolerance
    for (const Case& k : cases)
    {
        SCOPED_TRACE("ipar(6) = " + std::to_string(k.ipar6) + ", fpar(1) = " + std::to_string(k.f1));
        Caller c = convdiff(20);
        c.ipar(6) = k.ipar6;
        c.fpar(1) = k.f1;
        const double res0 = c.residual();
        EXPECT_EQ(c.run(), k.status);
        EXPECT_EQ(c.ipar(7), k.nmv);
        // the correction gathered up to the limit is added to sol
        EXPECT_LT(c.residual(), 0.9 * res0);
        if (k.f1 == 0.9)
        {
            for (int i = 1; i <= c.n; ++i)
                EXPECT_EQ(c.x(i), free_run.x(i));
        }
    }
}

TEST(Bcgstab, ExactBreakdownsAddTheCorrectionGathered)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<double>> a;
        std::vector<double> b, x; // x: the final sol
        int status, nmv;
    } cases[] = {
        // r0 . A r0 = 0 for a rotation
        {"r~.v = 0", {{0, -1}, {1, 0}}, {1, 0}, {0, 0}, -3, 2},
        // s = (-1, 1) != 0 lies in the null space: t = 0
        {"t = 0", {{1, 1}, {0, 0}}, {1, 1}, {0, 0}, -3, 3},
        // alpha = -1, omega = 1/2, r1 = (2, 1, 1) orthogonal to r0 = b
        {"new rho = 0", {{1, 2, -1}, {1, 2, -2}, {3, 3, -2}}, {2, -2, -2}, {-1, 2, 3}, -3, 3},
        {"not a number", {{nan, 0}, {0, 1}}, {1, 1}, {0, 0}, -9, 2},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Caller c = dense(k.a, k.b);
        c.fpar(1) = 1.0e-6;
        EXPECT_EQ(c.run(), k.status);
        EXPECT_EQ(c.ipar(7), k.nmv);
        for (int i = 1; i <= c.n; ++i)
            EXPECT_EQ(c.x(i), k.x[static_cast<std::size_t>(i - 1)]) << "x(" << i << ")";
    }
}

TEST(Bcgstab, HalfStepThatSolvesTheSystemEndsConverged)
{
    // s = r - alpha v is exactly 0 after the first half step (A, or its
    // preconditioned form, a multiple of the identity): t = A s = 0 must not
    // be reported as a breakdown.
    struct Case
    {
        const char* name;
        std::vector<double> d, b, x; // A = diag(d); x: the exact solution
        int ipar2, ipar3;
    } cases[] = {
        {"1x1", {2}, {3}, {1.5}, 0, 1},
        {"2I", {2, 2, 2}, {1, 2, 3}, {0.5, 1, 1.5}, 0, 1},
        {"2I, ||b|| test", {2, 2, 2}, {1, 2, 3}, {0.5, 1, 1.5}, 0, 2},
        {"2I, increment test", {2, 2, 2}, {1, 2, 3}, {0.5, 1, 1.5}, 0, -1},
        {"2I, ||b|| increment test", {2, 2, 2}, {1, 2, 3}, {0.5, 1, 1.5}, 0, -2},
        {"2I, caller's test", {2, 2, 2}, {1, 2, 3}, {0.5, 1, 1.5}, 0, 999},
        {"diagonal, left Jacobi", {1, 2, 4, 0.5}, {1, 2, 3, 5}, {1, 1, 0.75, 10}, 1, 1},
        {"diagonal, right Jacobi", {1, 2, 4, 0.5}, {1, 2, 3, 5}, {1, 1, 0.75, 10}, 2, 1},
        {"4I, both Jacobi", {4, 4}, {1, 3}, {0.25, 0.75}, 3, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const int n = static_cast<int>(k.d.size());
        std::vector<std::vector<double>> a(k.d.size(), std::vector<double>(k.d.size(), 0.0));
        for (std::size_t i = 0; i < k.d.size(); ++i)
            a[i][i] = k.d[i];
        Caller c = dense(a, k.b);
        for (int i = 1; i <= n; ++i)
        {
            c.ml(i) = k.d[static_cast<std::size_t>(i - 1)];
            c.mr(i) = k.d[static_cast<std::size_t>(i - 1)];
        }
        c.ipar(2) = k.ipar2;
        c.ipar(3) = k.ipar3;
        c.fpar(1) = 1.0e-12;
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(c.ipar(7), 2);
        EXPECT_EQ(c.count(10), 0);
        EXPECT_EQ(c.residual(), 0.0);
        for (int i = 1; i <= n; ++i)
            EXPECT_EQ(c.x(i), k.x[static_cast<std::size_t>(i - 1)]) << "x(" << i << ")";
    }
}

TEST(Bcgstab, CallerStoppingTestThroughRequest10)
{
    const int n = 20;
    fk::RVec prev("prev", {n}); // dx at the previous test
    struct Case
    {
        const char* name;
        std::function<int(Caller&)> test;
        int nmv; // expected products, 0: not fixed
    } cases[] = {
        {"stop at the third test", [](Caller& c) { return c.count(10) == 3 ? 1 : 0; }, 7},
        {"true residual of x0 + dx",
         [&prev](Caller& c)
         {
             // ipar(8): the correction dx; ipar(9): the last increment, that is
             // the change of dx since the previous test
             if (c.count(10) == 1)
                 prev.fill(0.0);
             const fk::Vec dx = c.wk.view().from(c.ipar(8), c.n), w = c.wk.view().from(c.ipar(9), c.n);
             for (int i = 1; i <= c.n; ++i)
             {
                 EXPECT_NEAR(w(i), dx(i) - prev(i), 1.0e-14 * (1.0 + std::abs(dx(i))));
                 prev(i) = dx(i);
             }
             fk::RVec xt("xt", {c.n}), ax("ax", {c.n});
             for (int i = 1; i <= c.n; ++i)
                 xt(i) = c.x0(i) + dx(i);
             c.matvec(xt, ax);
             double s = 0.0;
             for (int i = 1; i <= c.n; ++i)
                 s += (c.b(i) - ax(i)) * (c.b(i) - ax(i));
             return std::sqrt(s) <= 1.0e-11 * norm(c.b) ? 1 : 0;
         },
         0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Caller c = convdiff(n);
        c.ipar(3) = 999;
        c.fpar(1) = 0.5; // not the test that decides
        c.test = k.test;
        ASSERT_EQ(c.run(), 0);
        if (k.nmv > 0)
        {
            EXPECT_EQ(c.ipar(7), k.nmv);
        }
        else
        {
            EXPECT_LE(c.residual(), 1.0e-11 * norm(c.b));
        }
        EXPECT_EQ(c.count(10), (c.ipar(7) - 1) / 2);
        for (const Req& q : c.trace)
            if (q.code == 10)
            {
                EXPECT_EQ(q.in, 7 * n + 1);
                EXPECT_EQ(q.out, 6 * n + 1);
            }
    }
}

TEST(Bcgstab, CallerCanFinishAtAnyRequest)
{
    // a negative ipar(1) ends the solve with that status and the correction so far
    Caller c = convdiff(15);
    fk::RVec dx("dx", {15});
    c.after_serve = [&dx](Caller& cc)
    {
        if (cc.trace.size() == 5)
        {
            for (int i = 1; i <= cc.n; ++i)
                dx(i) = cc.column(8)(i);
            cc.ipar(1) = -6;
        }
    };
    EXPECT_EQ(c.run(), -6);
    EXPECT_EQ(c.ipar(7), 4);
    for (int i = 1; i <= c.n; ++i)
        EXPECT_EQ(c.x(i), 0.5 + dx(i));
    EXPECT_LT(c.residual(), norm(c.b));
}

} // namespace
