#include "bcgstab.h"

#include <cmath>

extern "C" double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);

namespace fk
{

static RankSum rank_sum = nullptr;

void set_rank_sum(RankSum sum) { rank_sum = sum; }

// x . y
double vec_dot(int n, CVec x, int incx, CVec y, int incy)
{
    const double d = ddot_(&n, x.data(), &incx, y.data(), &incy);
    return rank_sum ? rank_sum(d) : d;
}

// Checks the work length and the tolerances, sets the preconditioning flags
// and clears the counters, the solver's norms and wk. A failure leaves its
// status in ipar(1) and returns before wk is touched.
static void bcg_init(IVec ipar, Vec fpar, int wksize, int dsc, bool& left_prec, bool& right_prec, Vec wk)
{
    if (ipar(4) < wksize)
    {
        ipar(1) = -2;
        ipar(4) = wksize;
        return;
    }
    left_prec = ipar(2) == 1 || ipar(2) > 2;
    right_prec = ipar(2) >= 2;
    if (ipar(3) == 0)
        ipar(3) = dsc;
    for (int k = 7; k <= 13; ++k)
        ipar(k) = 0;

    // 0 <= fpar(1) < 1, fpar(2) >= 0, not both 0; written so that a NaN fails
    const bool valid = fpar(1) >= 0.0 && fpar(1) < 1.0 && fpar(2) >= 0.0 && (fpar(1) > 0.0 || fpar(2) > 0.0);
    if (!valid)
    {
        if (ipar(1) == 0)
        {
            ipar(1) = -4;
            return;
        }
        fpar(1) = 1.0e-6; // a restart without a fresh request: take defaults
        fpar(2) = 1.0e-16;
    }
    for (int k = 3; k <= 10; ++k)
        fpar(k) = 0.0;
    if (fpar(11) < 0.0)
        fpar(11) = 0.0;
    for (int i = 1; i <= wksize; ++i)
        wk(i) = 0.0;
}

// True when value cannot serve as a divisor: exactly 0 (ipar(1) = -3), or a
// NaN or infinity, whose reciprocal does not share its sign (ipar(1) = -9).
static bool bcg_breakdown(double value, IVec ipar)
{
    if ((value > 0.0 && 1.0 / value > 0.0) || (value < 0.0 && 1.0 / value < 0.0))
        return false;
    ipar(1) = value == 0.0 ? -3 : -9;
    return true;
}

// The stopping test after an iteration: the product limit first, then
// fpar(6) <= fpar(4) with fpar(6) = ||r|| (ipar(3) >= 0) or sx ||delx||
// (ipar(3) < 0). A NaN in fpar(6) stops too.
static bool bcg_stop_test(int n, IVec ipar, int mvpi, Vec fpar, CVec r, CVec delx, double sx)
{
    bool stop = ipar(11) == 1;
    if (ipar(6) > 0 && ipar(7) >= ipar(6))
    {
        ipar(1) = -1;
        stop = true;
    }
    if (stop)
        return true;

    fpar(5) = std::sqrt(vec_dot(n, r, 1, r, 1));
    fpar(11) += 2 * n;
    if (ipar(3) < 0)
    {
        fpar(6) = sx * std::sqrt(vec_dot(n, delx, 1, delx, 1));
        fpar(11) += 2 * n;
        if (ipar(7) <= 2 * mvpi)
        {
            // end of the first iteration: its increment is the reference norm
            fpar(3) = fpar(6);
            if (ipar(3) == -1)
                fpar(4) = fpar(1) * fpar(3) + fpar(2);
        }
    }
    else
        fpar(6) = fpar(5);

    if (fpar(6) > fpar(4))
    {
        ipar(11) = 0;
        return false;
    }
    ipar(11) = 1;
    return true;
}

// Final status, convergence rate and sol += delx.
static void bcg_finish(int n, IVec ipar, Vec fpar, Vec sol, CVec delx)
{
    if (ipar(12) != 0)
        ipar(1) = ipar(12); // status kept over the last right-preconditioner solve
    else if (ipar(1) > 0)
    {
        if ((ipar(3) == 999 && ipar(11) == 1) || fpar(6) <= fpar(4))
            ipar(1) = 0;
        else if (ipar(6) > 0 && ipar(7) >= ipar(6))
            ipar(1) = -1;
        else
            ipar(1) = -10;
    }

    // mean decimal digits of reduction per product after the initial residual
    if (fpar(3) > 0.0 && fpar(6) > 0.0 && ipar(7) > ipar(13))
        fpar(7) = std::log10(fpar(3) / fpar(6)) / (ipar(7) - ipar(13));
    else
        fpar(7) = 0.0;

    for (int i = 1; i <= n; ++i)
        sol(i) += delx(i);
}

// Resume points 1..10 are kept in ipar(10); Start, Iterate (step 1 of an
// iteration) and Final are reached only from within a call.
//
// wk columns: 1 r~ (x0 before the first product), 2 r, 3 s, 4 t, 5 v, 6 p,
// 7 scratch and last increment, 8 dx.
void bcgstab(int n, CVec rhs, Vec sol, IVec ipar, Vec fpar, Vec wk)
{
    // One solve at a time: the flags hold from its start to its end.
    static bool left_prec = false;
    static bool right_prec = false;

    constexpr int Start = 0, Iterate = 11, Final = 12;
    int at = Final;
    if (ipar(1) == 0)
        at = Start;
    else if (ipar(1) > 0)
        at = ipar(10) >= 1 && ipar(10) <= 10 ? ipar(10) : Start;

    if (at == Start)
    {
        bcg_init(ipar, fpar, 8 * n, 1, left_prec, right_prec, wk);
        if (ipar(1) < 0)
            return;
    }

    // first position in wk of column c
    auto pos = [n](int c) { return (c - 1) * n + 1; };
    const Vec rt = wk.from(pos(1), n), r = wk.from(pos(2), n), s = wk.from(pos(3), n), t = wk.from(pos(4), n),
              v = wk.from(pos(5), n), p = wk.from(pos(6), n), w = wk.from(pos(7), n), dx = wk.from(pos(8), n);

    // hand "wk(out..) = op wk(in..)" to the caller, to come back at resume point next
    auto request = [&](int code, int in, int out, int next)
    {
        ipar(1) = code;
        ipar(8) = in;
        ipar(9) = out;
        ipar(10) = next;
    };

    for (;;)
    {
        switch (at)
        {
        case Start:
            for (int i = 1; i <= n; ++i)
                rt(i) = sol(i);
            request(1, pos(1), pos(2), 1); // A x0
            return;

        case 1:
            ipar(7) += 1;
            ipar(13) += 1;
            for (int i = 1; i <= n; ++i)
                rt(i) = rhs(i) - r(i); // r0 = b - A x0
            fpar(11) += n;
            if (left_prec)
            {
                request(3, pos(1), pos(2), 2); // ML^-1 r0
                return;
            }
            [[fallthrough]];

        case 2:
        {
            // r~ = r = p = r0 (preconditioned with left preconditioning)
            if (left_prec)
                for (int i = 1; i <= n; ++i)
                {
                    rt(i) = r(i);
                    p(i) = r(i);
                }
            else
                for (int i = 1; i <= n; ++i)
                {
                    r(i) = rt(i);
                    p(i) = rt(i);
                }
            fpar(7) = vec_dot(n, rt, 1, rt, 1); // rho
            fpar(11) += 2 * n;
            fpar(3) = std::sqrt(fpar(7));
            fpar(5) = fpar(3);

            // target of the stopping test
            if (std::abs(ipar(3)) == 2)
            {
                fpar(4) = fpar(1) * std::sqrt(vec_dot(n, rhs, 1, rhs, 1)) + fpar(2);
                fpar(11) += 2 * n;
            }
            else if (ipar(3) != 999)
                fpar(4) = fpar(1) * fpar(3) + fpar(2);

            // residual tests also judge the initial guess
            if (ipar(3) >= 0)
            {
                fpar(6) = fpar(5);
                if (ipar(3) != 999 && fpar(5) <= fpar(4))
                {
                    at = Final;
                    continue;
                }
            }
            else if (ipar(3) != 999 && fpar(5) == 0)
            {
                // The increment tests have no start test, but an exactly zero
                // residual means x0 solves the system (a zero right-hand side
                // with a zero guess, say); iterating would only break down
                // on r~ . v = 0.
                fpar(6) = 0;
                at = Final;
                continue;
            }
            [[fallthrough]];
        }

        case Iterate:
            // v = ML^-1 A MR^-1 p
            if (right_prec)
            {
                request(5, pos(6), left_prec ? pos(5) : pos(7), 3);
                return;
            }
            [[fallthrough]];

        case 3:
            request(1, right_prec ? ipar(9) : pos(6), left_prec ? pos(7) : pos(5), 4);
            return;

        case 4:
            if (left_prec)
            {
                request(3, ipar(9), pos(5), 5);
                return;
            }
            [[fallthrough]];

        case 5:
        {
            ipar(7) += 1;
            const double d = vec_dot(n, rt, 1, v, 1); // r~ . v
            fpar(11) += 2 * n;
            if (bcg_breakdown(d, ipar))
            {
                at = Final;
                continue;
            }
            const double alpha = fpar(7) / d;
            fpar(8) = alpha;
            bool s_zero = true;
            for (int i = 1; i <= n; ++i)
            {
                s(i) = r(i) - alpha * v(i);
                if (s(i) != 0.0)
                    s_zero = false;
            }
            fpar(11) += 2 * n;
            if (rank_sum)
                s_zero = rank_sum(s_zero ? 0.0 : 1.0) == 0.0;

            if (s_zero)
            {
                // The half step x + alpha p has solved the system. Going on
                // would give t = A s = 0 and report a breakdown; instead take
                // the half step, r = 0, and finish with the test met: the
                // residual and every later increment are zero.
                for (int i = 1; i <= n; ++i)
                {
                    w(i) = alpha * p(i);
                    dx(i) += w(i);
                    r(i) = 0.0;
                }
                fpar(11) += 2 * n;
                fpar(5) = 0.0;
                fpar(6) = 0.0;
                ipar(11) = 1;
                at = Final;
                continue;
            }

            // t = ML^-1 A MR^-1 s
            if (right_prec)
            {
                request(5, pos(3), left_prec ? pos(4) : pos(7), 6);
                return;
            }
            [[fallthrough]];
        }

        case 6:
            request(1, right_prec ? ipar(9) : pos(3), left_prec ? pos(7) : pos(4), 7);
            return;

        case 7:
            if (left_prec)
            {
                request(3, ipar(9), pos(4), 8);
                return;
            }
            [[fallthrough]];

        case 8:
        {
            ipar(7) += 1;
            const double q = vec_dot(n, t, 1, t, 1); // t . t
            fpar(11) += 2 * n;
            if (bcg_breakdown(q, ipar))
            {
                at = Final;
                continue;
            }
            const double omega = vec_dot(n, t, 1, s, 1) / q; // minimises ||s - omega t||
            fpar(11) += 2 * n;
            if (bcg_breakdown(omega, ipar))
            {
                at = Final;
                continue;
            }
            fpar(9) = omega;
            const double alpha = fpar(8);
            for (int i = 1; i <= n; ++i)
            {
                w(i) = alpha * p(i) + omega * s(i); // increment of this iteration
                dx(i) += w(i);
                r(i) = s(i) - omega * t(i);
            }
            fpar(11) += 6 * n + 1;

            if (ipar(3) == 999)
            {
                request(10, pos(8), pos(7), 9); // the caller's test
                return;
            }
            if (bcg_stop_test(n, ipar, 2, fpar, r, w, 1.0))
            {
                at = Final;
                continue;
            }
            [[fallthrough]];
        }

        case 9:
        {
            if (ipar(3) == 999 && ipar(11) == 1)
            {
                at = Final;
                continue;
            }
            const double rho_old = fpar(7);
            fpar(7) = vec_dot(n, r, 1, rt, 1); // rho = r . r~
            const double beta = fpar(7) * fpar(8) / (fpar(9) * rho_old);
            const double omega = fpar(9);
            for (int i = 1; i <= n; ++i)
                p(i) = r(i) + beta * (p(i) - omega * v(i));
            fpar(11) += 6 * n + 3;
            if (fpar(7) == 0.0 && ipar(3) < 0)
            {
                // The increment tests cannot stop the first iteration, so a
                // system that one iteration solved (ILU(0) of a tridiagonal
                // matrix is its LU) comes here with r . r~ = 0. When the
                // residual meets the target of the residual tests,
                // fpar(1) ||r0|| + fpar(2) (r~ is r0), it is solved: finish
                // with that test met instead of a breakdown.
                const double target = fpar(1) * std::sqrt(vec_dot(n, rt, 1, rt, 1)) + fpar(2);
                fpar(11) += 2 * n;
                if (fpar(5) <= target)
                {
                    fpar(4) = target;
                    fpar(6) = fpar(5);
                    ipar(11) = 1;
                    at = Final;
                    continue;
                }
            }
            if (bcg_breakdown(fpar(7), ipar))
            {
                at = Final;
                continue;
            }
            at = Iterate;
            continue;
        }

        case Final:
            if (right_prec)
            {
                // dx lives in the right-preconditioned variables: x = x0 + MR^-1 dx.
                // A failure status is kept in ipar(12) meanwhile.
                if (ipar(1) < 0)
                    ipar(12) = ipar(1);
                request(5, pos(8), pos(7), 10);
                return;
            }
            bcg_finish(n, ipar, fpar, sol, dx);
            return;

        case 10:
            bcg_finish(n, ipar, fpar, sol, w);
            return;
        }
    }
}

} // namespace fk
