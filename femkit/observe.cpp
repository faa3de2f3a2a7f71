/*
 * Reads named points, places each in an element of a mesh and writes interpolated values as
 * comma-separated rows. The constructor reads the points; locate or find then stores the element,
 * corner nodes and shape values of each, so that an output needs only a weighted sum and no new
 * search. Element 0 marks a point not held here, whose values stay 0. The writes do nothing until
 * open has set the output.
 */
#include "observe.h"

#include "quad.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace fk
{

// The search takes the first element that fits, so a point on a shared node goes to the element
// with the lower number; xi is left untouched when none fits.
int line_locate(CIMat ie, CVec x, double px, double& xi)
{
    for (int e = 1; e <= ie.extent(1); ++e)
    {
        const double xa = x(ie(e, 1)), xb = x(ie(e, 2)), pad = 1e-9 * (xb - xa);
        if (px >= xa - pad && px <= xb + pad)
        {
            // Maps xa..xb to -1..1: xa = 2, xb = 4 and px = 2.5 give -0.5. The clamp takes the pad
            // back, so that a point just past an end is not extrapolated.
            xi = std::clamp(2 * (px - xa) / (xb - xa) - 1, -1.0, 1.0);
            return e;
        }
    }
    return 0;
}

Observations::Observations(int dim, const std::string& name) : corners_(dim == 2 ? 4 : 2)
{
    std::error_code ec;
    // With the error code given, exists does not throw, and a failed query counts as no file.
    if (!std::filesystem::exists(name, ec))
        return;
    present_ = true;
    Reader f(name);
    f.record(No_);
    // A negative No_ reads no points and is left for check to report.
    for (int i = 1; i <= No_; ++i)
    {
        ObsPoint p;
        if (dim == 2)
            f.record(p.x, p.y, p.name);
        else
            f.record(p.x, p.name);
        if (!is_name(p.name))
            f.fail("a name (letters, digits, _ - .)", p.name);
        pts_.push_back(std::move(p));
    }
    f.close();
}

// ierror brings the faults the caller has already counted, so that placement, count and name
// faults are all listed before the one stop. A name given three times makes two lines.
void Observations::check(Out& fout, int ierror)
{
    if (No_ < 0)
    {
        fout.line("*** ABORT: number of observation points < 0, No = ", No_);
        ++ierror;
    }
    std::set<std::string> seen;
    for (const ObsPoint& p : pts_)
        if (!seen.insert(p.name).second)
        {
            fout.line("*** ABORT: observation point named twice, name = ", p.name);
            ++ierror;
        }
    stop_on_errors(fout, ierror);
}

std::vector<int> Observations::find(CIMat ie, CMat xy)
{
    std::vector<int> at;
    for (ObsPoint& p : pts_)
    {
        double xi = 0, eta = 0, dxi[4], deta[4];
        p.e = quad_locate(ie, xy, p.x, p.y, xi, eta);
        at.push_back(p.e);
        if (p.e == 0)
            continue;
        // dxi and deta are only there for the call; the interpolation uses N alone.
        quad_shape(std::clamp(xi, -1.0, 1.0), std::clamp(eta, -1.0, 1.0), p.N, dxi, deta);
        for (int k = 1; k <= 4; ++k)
            p.node[k - 1] = ie(p.e, k);
    }
    return at;
}

void Observations::report(Out& fout, const std::vector<char>& outside)
{
    int ierror = 0;
    // outside needs an entry for each point, in the order of pts_.
    for (std::size_t i = 0; i < pts_.size(); ++i)
        if (outside[i])
        {
            const ObsPoint& p = pts_[i];
            fout.line("*** ABORT: observation point outside the mesh, name, x, y = ", p.name, p.x, p.y);
            ++ierror;
        }
    check(fout, ierror);
}

void Observations::locate(Out& fout, CIMat ie, CMat xy)
{
    const std::vector<int> at = find(ie, xy);
    std::vector<char> outside(at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        outside[i] = at[i] == 0;
    report(fout, outside);
}

void Observations::locate(Out& fout, CIMat ie, CVec x)
{
    int ierror = 0;
    for (ObsPoint& p : pts_)
    {
        double xi = 0;
        p.e = line_locate(ie, x, p.x, xi);
        if (p.e == 0)
        {
            fout.line("*** ABORT: observation point outside the mesh, name, x = ", p.name, p.x);
            ++ierror;
            continue;
        }
        // The linear shape values add up to 1: xi = -0.5 gives 0.75 for the left node and 0.25 for
        // the right.
        p.N[0] = 0.5 * (1 - xi);
        p.N[1] = 0.5 * (1 + xi);
        p.node[0] = ie(p.e, 1);
        p.node[1] = ie(p.e, 2);
    }
    check(fout, ierror);
}

void Observations::open(Frame& fr, const std::string& label, int n)
{
    if (present_)
        open(fr.result("observations.csv"), label, n);
}

void Observations::open(Out& csv, const std::string& label, int n)
{
    if (!present_)
        return;
    // Only the address is kept, so csv must outlive the writes.
    csv_ = &csv;
    std::string head = "time,name";
    // The loop runs once for n = 0, with the bare label: h gives "time,name,h", while C with n = 2
    // gives "time,name,C1,C2".
    for (int k = 1; k <= std::max(n, 1); ++k)
        head += "," + label + (n > 0 ? std::to_string(k) : "");
    csv_->text(head);
}

// The vector is viewed as a matrix of one column over the same data.
void Observations::write(double t, CVec u) { write(t, CMat(u.data(), {1, 1}, {u.extent(1), 1})); }

void Observations::write(double t, CMat u)
{
    if (csv_)
        write_values(t, values(u), u.extent(2));
}

std::vector<double> Observations::values(CMat u) const
{
    const int n = u.extent(2);
    std::vector<double> v(pts_.size() * static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < pts_.size(); ++i)
    {
        const ObsPoint& p = pts_[i];
        // The zeros left here let the vectors of several ranks be added up, provided one rank
        // alone holds each point.
        if (p.e == 0)
            continue;
        for (int k = 1; k <= n; ++k)
        {
            double x = 0;
            for (int c = 0; c < corners_; ++c)
                x += p.N[c] * u(p.node[c], k);
            // Row by row, one point after another: with n = 3, the second column of the second
            // point is entry 4.
            v[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(k - 1)] = x;
        }
    }
    return v;
}

// n must be the number of columns v was built with, as it sets where each point's row starts.
void Observations::write_values(double t, const std::vector<double>& v, int n)
{
    if (!csv_)
        return;
    for (std::size_t i = 0; i < pts_.size(); ++i)
    {
        csv_->put(t);
        csv_->put(',');
        csv_->put(pts_[i].name);
        for (int k = 0; k < n; ++k)
        {
            csv_->put(',');
            csv_->put(v[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)]);
        }
        csv_->end_line();
    }
}

} // namespace fk
