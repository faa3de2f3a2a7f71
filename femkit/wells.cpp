/*
 * Reads the well records of a deck, checks their values and spreads a well over the corners of its
 * element. The reading step also stores the dimension, the species count and the file name in the
 * wells, and the later steps take their layout and messages from there. Reading judges only the
 * number of wells; bad values in the records pass through to the check, which counts each fault
 * and goes on. The shares are computed without a range test, so the check has to come first.
 */
#include "wells.h"

#include "checks.h"
#include "quad.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fk
{

bool read_wells(Wells& w, int dim, int Ns, const std::string& name)
{
    std::error_code ec;
    // With the error code, a lookup that fails counts as no file instead of throwing, and w keeps
    // the values it came with.
    if (!std::filesystem::exists(name, ec))
        return false;
    Reader f(name);
    w.dim = dim;
    w.Ns = Ns;
    w.file = name;
    f.record(w.Nw);
    if (w.Nw < 0)
        f.fail("a number of wells >= 0", std::to_string(w.Nw));
    // the records first, so that a count beyond the file's records ends at
    // its end instead of allocating for it
    struct Rec
    {
        int e, v;
        double xi, eta, Q, c[3];
    };
    std::vector<Rec> recs;
    for (int i = 1; i <= w.Nw; ++i)
    {
        // The zeros stand for what a record does not hold: eta in 1D, v and the concentrations
        // when Ns = 0.
        Rec r{0, 0, 0, 0, 0, {0, 0, 0}};
        double* c = r.c;
        // The key is Ns in 1D and Ns + 4 in 2D, so two species in 2D give 6: e, xi, eta, Q, v and
        // two concentrations. Ns must lie in 0..3, since c has three places.
        switch (Ns + (dim == 2 ? 4 : 0))
        {
        case 0:
            f.record(r.e, r.xi, r.Q);
            break;
        case 1:
            f.record(r.e, r.xi, r.Q, r.v, c[0]);
            break;
        case 2:
            f.record(r.e, r.xi, r.Q, r.v, c[0], c[1]);
            break;
        case 3:
            f.record(r.e, r.xi, r.Q, r.v, c[0], c[1], c[2]);
            break;
        case 4:
            f.record(r.e, r.xi, r.eta, r.Q);
            break;
        case 5:
            f.record(r.e, r.xi, r.eta, r.Q, r.v, c[0]);
            break;
        case 6:
            f.record(r.e, r.xi, r.eta, r.Q, r.v, c[0], c[1]);
            break;
        default:
            f.record(r.e, r.xi, r.eta, r.Q, r.v, c[0], c[1], c[2]);
            break;
        }
        recs.push_back(r);
    }
    w.e.resize("wells e", {w.Nw});
    w.xi.resize("wells xi", {w.Nw, 2});
    w.Q.resize("wells Q", {w.Nw});
    w.v.resize("wells v", {w.Nw});
    w.Cin.resize("wells Cin", {w.Nw, Ns});
    for (int i = 1; i <= w.Nw; ++i)
    {
        const Rec& r = recs[static_cast<std::size_t>(i - 1)];
        w.e(i) = r.e;
        w.xi(i, 1) = r.xi;
        w.xi(i, 2) = r.eta;
        w.Q(i) = r.Q;
        w.v(i) = r.v;
        for (int s = 1; s <= Ns; ++s)
            w.Cin(i, s) = r.c[s - 1];
    }
    return true;
}

void check_wells(Out& fout, int& ierror, int Ne, const Wells& w)
{
    for (int i = 1; i <= w.Nw; ++i)
    {
        // the first record holds Nw
        const std::string at = "*** ABORT: " + w.file + ", record " + std::to_string(i + 1) + ": ";
        if (w.e(i) < 1 || w.e(i) > Ne)
            fault(fout, ierror, at + "element outside 1..Ne, e = ", w.e(i));
        // A NaN fails this comparison, so it is reported as outside too.
        bool inside = std::fabs(w.xi(i, 1)) <= 1;
        if (w.dim == 2)
            inside = inside && std::fabs(w.xi(i, 2)) <= 1;
        if (!inside)
        {
            if (w.dim == 2)
                fault(fout, ierror, at + "local coordinates outside [-1, 1], xi, eta = ", w.xi(i, 1), w.xi(i, 2));
            else
                fault(fout, ierror, at + "local coordinate outside [-1, 1], xi = ", w.xi(i, 1));
        }
        if (!std::isfinite(w.Q(i)))
            fault(fout, ierror, at + "rate that is not a finite number, Q = ", w.Q(i));
        if (w.Ns == 0)
            continue;
        if (w.v(i) != 0 && w.v(i) != 1)
            fault(fout, ierror, at + "flag of the water in the velocity field not 0 or 1, v = ", w.v(i));
        // The negated >= catches a NaN as well as a negative value.
        if (w.Q(i) > 0)
            for (int s = 1; s <= w.Ns; ++s)
                if (!(w.Cin(i, s) >= 0) || !std::isfinite(w.Cin(i, s)))
                    fault(fout, ierror, at + "injected concentration below 0 or not finite, s, Cin = ", s,
                          w.Cin(i, s));
    }
}

void well_shares(const Wells& w, int i, double N[4])
{
    const double xi = w.xi(i, 1), eta = w.xi(i, 2);
    if (w.dim == 1)
    {
        // For example, xi = 0.5 gives the shares 0.25 and 0.75.
        N[0] = (1 - xi) / 2;
        N[1] = (1 + xi) / 2;
        N[2] = N[3] = 0;
        return;
    }
    double dxi[4], deta[4];
    quad_shape(xi, eta, N, dxi, deta);
}

} // namespace fk
