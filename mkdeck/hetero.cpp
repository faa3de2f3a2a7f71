/*
 * Gives elements their own material values, from an ASCII grid file or from a generated log-normal
 * random field. element_fields drives the work: for each material with fields it gathers the
 * elements, has sample_grid or sample_lognormal write into a vector indexed by element number
 * minus one, then checks the range and adds a summary note. NaN means "no value" throughout, both
 * for NODATA cells and for elements that a field does not cover, and ElementFields::value then
 * falls back to the given value. Faults gather in one Diag that is acted on only after the last
 * material.
 */
#include "hetero.h"

#include "femkit/io.h"
#include "femkit/randomfield.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace mk
{

namespace
{

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A whole token read as a number.
bool number(std::string_view t, double& x)
{
    // from_chars does not take a leading plus sign, so it is dropped here; a lone "+" is kept and
    // fails.
    if (t.size() > 1 && t[0] == '+')
        t.remove_prefix(1);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    // The pointer test refuses leftovers such as the x of "5x". The words inf and nan do parse,
    // which is why callers test isfinite as well.
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// The blank-separated tokens of a line.
std::vector<std::string_view> tokens(std::string_view l)
{
    // The tokens are views into the caller's text and are valid only as long as it lives. Carriage
    // returns count as blanks, so files with CRLF line ends read the same.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < l.size())
    {
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '\r'))
            ++i;
        const std::size_t b = i;
        while (i < l.size() && l[i] != ' ' && l[i] != '\t' && l[i] != '\r')
            ++i;
        if (i > b)
            out.push_back(l.substr(b, i - b));
    }
    return out;
}

std::string short_number(double x)
{
    // Four significant digits, for messages only: 1234567 prints as 1.235e+06.
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", x);
    return b;
}

} // namespace

// Reads the whole file into memory, then the header, then the values. Any fault goes to d and
// yields an empty grid, so callers recognise failure by an empty v. Rows are stored from the
// bottom up, although the file lists them from the top.
AsciiGrid read_ascii_grid(const std::string& file, Diag& d, long line, const std::string& key)
{
    AsciiGrid g;
    auto fault = [&](long ln, const std::string& text)
    { d.error(line, key, file + (ln > 0 ? ", line " + std::to_string(ln) : std::string()) + ": " + text); };
    namespace fs = std::filesystem;
    // The error_code overload does not throw for a path that cannot be examined; a missing file
    // falls through to the open below, which reports the system's reason.
    std::error_code ec;
    if (const fs::file_status st = fs::status(file, ec); fs::exists(st) && !fs::is_regular_file(st))
    {
        fault(0, fs::is_directory(st) ? "is a directory" : "not a regular file");
        return {};
    }
    std::ifstream f(file, std::ios::binary);
    if (!f)
    {
        fault(0, std::string("cannot open the grid file: ") + std::strerror(errno));
        return {};
    }
    std::stringstream buf;
    buf << f.rdbuf();
    const std::string text = buf.str();

    // the header: "key value" lines up to the first line of numbers
    double head[8];
    // These arrays share the indices of names: 0 and 1 are the counts, 2/3 and 4/5 the corner and
    // centre forms of x and y, 6 the cell size, 7 NODATA. head[i] has a meaning only where has[i]
    // is true.
    bool has[8] = {};
    long head_line[8] = {};
    static const char* const names[8] = {"ncols",     "nrows",     "xllcorner", "xllcenter",
                                         "yllcorner", "yllcenter", "cellsize",  "nodata_value"};
    double dx = 0, dy = 0;
    bool has_dx = false, has_dy = false;
    std::size_t pos = 0;
    long ln = 0;
    std::vector<std::string_view> tok;
    for (;;)
    {
        if (pos >= text.size())
        {
            fault(ln, "the file ends before the first row of values");
            return {};
        }
        // The last line may lack a newline; find then returns npos, and min turns it into the end
        // of the text.
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        const std::string_view l(text.data() + pos, eol - pos);
        ++ln;
        // A UTF-8 byte order mark can stand only at the start of the file; left in place it would
        // become part of the first keyword.
        tok = tokens(ln == 1 && l.starts_with("\xEF\xBB\xBF") ? l.substr(3) : l);
        double v = 0;
        // Leaves with tok holding this line's tokens and pos still at its start; the value loop
        // below uses both to continue from here.
        if (!tok.empty() && number(tok[0], v))
            break; // the first row of values
        pos = eol + 1;
        if (tok.empty())
            continue;
        std::string k(tok[0]);
        // Keywords match in either case. Only ASCII letters are converted, so the result does not
        // depend on the locale.
        std::transform(k.begin(), k.end(), k.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        const auto at = std::find_if(std::begin(names), std::end(names), [&](const char* n) { return k == n; });
        double* slot = at != std::end(names) ? &head[at - std::begin(names)]
                       : k == "dx"           ? &dx
                       : k == "dy"           ? &dy
                                             : nullptr;
        if (!slot)
        {
            fault(ln, "expected a header line (ncols, nrows, xllcorner or xllcenter, yllcorner or yllcenter, cellsize "
                      "or dx and dy, nodata_value) or the first row of values, found " +
                          fk::quote_item(tok[0]));
            return {};
        }
        // The number goes straight into its slot. A repeated keyword therefore overwrites the
        // earlier value, and tokens after the second are ignored.
        if (tok.size() < 2 || !number(tok[1], *slot) || !std::isfinite(*slot))
        {
            fault(ln, "expected a finite number after " + k + ", found " +
                          (tok.size() < 2 ? std::string("end of line") : fk::quote_item(tok[1])));
            return {};
        }
        if (at != std::end(names))
            has[at - std::begin(names)] = true, head_line[at - std::begin(names)] = ln;
        else
            (k == "dx" ? has_dx : has_dy) = true;
    }
    // Missing header lines have no line of their own, so they are reported at the first row of
    // values, where the header ended.
    const long data_line = ln;
    auto count = [&](int i, const char* what, int& n)
    {
        // The limit of 1e9 keeps the conversion to int in range, and the product of the two counts
        // stays below 2^63.
        if (!has[i] || head[i] < 1 || head[i] > 1e9 || head[i] != std::floor(head[i]))
        {
            fault(has[i] ? head_line[i] : data_line,
                  has[i] ? std::string(what) + " must be a whole number >= 1, found " + short_number(head[i])
                         : std::string("missing the header line ") + what);
            return false;
        }
        n = static_cast<int>(head[i]);
        return true;
    };
    bool ok = count(0, "ncols", g.ncols);
    // count stands before ok so that it runs even when ncols was wrong, and both faults are
    // reported together.
    ok = count(1, "nrows", g.nrows) && ok;
    // cellsize takes precedence when dx and dy are given too.
    if (has[6])
        dx = dy = head[6];
    else if (!(has_dx && has_dy))
    {
        fault(data_line, "missing the cell size: a header line cellsize, or dx and dy");
        ok = false;
    }
    // Tested only when nothing failed so far, since dx and dy may still be 0 because they were
    // missing, which has been reported already.
    if (ok && !(dx > 0 && dy > 0))
    {
        fault(has[6] ? head_line[6] : 0,
              "the cell size must be > 0, found " + short_number(dx) + " x " + short_number(dy));
        ok = false;
    }
    // Equal flags mean that both forms or neither were given; exactly one is needed to place the
    // grid.
    for (int c = 0; c < 2; ++c)
        if (has[2 + 2 * c] == has[3 + 2 * c])
        {
            fault(data_line,
                  std::string("expected one of the header lines ") + names[2 + 2 * c] + " and " + names[3 + 2 * c]);
            ok = false;
        }
    if (!ok)
        return {};
    g.dx = dx, g.dy = dy;
    // Converts a cell centre to the lower left corner of the grid: xllcenter 5 with dx 10 gives x0
    // = 0.
    g.x0 = has[2] ? head[2] : head[3] - dx / 2;
    g.y0 = has[4] ? head[4] : head[5] - dy / 2;
    const std::size_t cells = static_cast<std::size_t>(g.ncols) * static_cast<std::size_t>(g.nrows);
    // 2^28 values of 8 bytes take 2 GiB; the test comes before the allocation.
    if (cells > (std::size_t(1) << 28))
    {
        fault(0, "expected at most 2^28 cells, found ncols x nrows = " + std::to_string(cells));
        return {};
    }

    // the values, row after row from the top, over as many lines as they take
    g.v.assign(cells, nan);
    // k counts values, not lines, so row and column follow from it wherever the file breaks its
    // lines.
    std::size_t k = 0;
    int bad = 0;
    for (;;)
    {
        for (std::string_view t : tok)
        {
            const long row = static_cast<long>(k / static_cast<std::size_t>(g.ncols)) + 1,
                       col = static_cast<long>(k % static_cast<std::size_t>(g.ncols)) + 1;
            double v = 0;
            // Must come before the store below, which would otherwise write past the end of v.
            if (k == cells)
            {
                fault(ln, "more values than nrows x ncols = " + std::to_string(cells));
                return {};
            }
            if (!number(t, v) || !std::isfinite(v))
            {
                fault(ln, "expected a finite number (row " + std::to_string(row) + ", column " + std::to_string(col) +
                              "), found " + fk::quote_item(t));
                return {};
            }
            // Turns the row from the top into one from the bottom. With 3 columns and 2 rows, k =
            // 4 is row 2, column 2, so r = 0 and the value goes to index 1.
            const std::size_t r = static_cast<std::size_t>(g.nrows) - static_cast<std::size_t>(row);
            // NODATA is matched first because it is often negative and would fail the test for
            // positive values. Only the first five bad values get a message of their own; the rest
            // are counted and summed up after the loop.
            if (has[7] && v == head[7])
                v = nan;
            else if (!(v > 0) && ++bad <= 5)
                fault(ln, "expected a value > 0" + std::string(has[7] ? " or the NODATA value" : "") + " (row " +
                              std::to_string(row) + ", column " + std::to_string(col) + "), found " + short_number(v));
            g.v[static_cast<std::size_t>(col - 1) + static_cast<std::size_t>(g.ncols) * r] = v;
            ++k;
        }
        // Moves past the line whose tokens were just used. After a final newline pos equals the
        // text's size and the loop ends without an extra empty line.
        pos = std::min(text.find('\n', pos), text.size()) + 1;
        if (pos >= text.size())
            break;
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        tok = tokens(std::string_view(text.data() + pos, eol - pos));
        ++ln;
    }
    if (bad > 5)
        fault(0, "and " + std::to_string(bad - 5) + " more values that are not > 0");
    if (k < cells)
        fault(ln, "the file ends after " + std::to_string(k) + " of the nrows x ncols = " + std::to_string(cells) +
                      " values");
    return bad > 0 || k < cells ? AsciiGrid{} : g;
}

double ElementFields::value(const std::string& key, int e, double given) const
{
    const auto f = at.find(key);
    if (f == at.end())
        return given;
    // Elements count from 1, the vector from 0. NaN marks an element whose material has no such
    // field, so the given value stands.
    const double v = f->second[static_cast<std::size_t>(e - 1)];
    return std::isnan(v) ? given : v;
}

namespace
{

// Whether (px, py) lies in the convex counter-clockwise quadrilateral.
bool inside(const double x[4], const double y[4], double px, double py)
{
    for (int k = 0; k < 4; ++k)
    {
        const int l = (k + 1) % 4;
        // The cross product is negative when the point lies to the right of an edge. Zero passes,
        // so a cell centre on an edge shared by two elements counts for both.
        if ((x[l] - x[k]) * (py - y[k]) - (y[l] - y[k]) * (px - x[k]) < 0)
            return false;
    }
    return true;
}

// The grid's value of the element with corners (x, y): exp of the mean ln
// value of the cells whose centres lie in it, NODATA cells left out, or
// the value of the cell under its centroid when no centre does. NaN when
// the cells are NODATA only.
double grid_value(const AsciiGrid& g, const double x[4], const double y[4])
{
    // The element's bounding box limits the search to a few rows and columns, and inside then
    // decides for each centre.
    const double xlo = std::min({x[0], x[1], x[2], x[3]}), xhi = std::max({x[0], x[1], x[2], x[3]});
    const double ylo = std::min({y[0], y[1], y[2], y[3]}), yhi = std::max({y[0], y[1], y[2], y[3]});
    // Cell c has its centre at x0 + (c + 0.5) h; this is the first centre not below lo. With x0 =
    // 0, h = 10 and lo = 12, ceil(1.2 - 0.5) = 1, whose centre is 15.
    auto first = [](double lo, double x0, double h, int n)
    { return std::clamp(static_cast<int>(std::ceil((lo - x0) / h - 0.5)), 0, n); };
    // The last centre not above hi: for hi = 38, floor(3.8 - 0.5) = 3, with its centre at 35. The
    // clamps allow n for the first and -1 for the last, so a box beyond the grid gives an empty
    // loop.
    auto last = [](double hi, double x0, double h, int n)
    { return std::clamp(static_cast<int>(std::floor((hi - x0) / h - 0.5)), -1, n - 1); };
    const int c0 = first(xlo, g.x0, g.dx, g.ncols), c1 = last(xhi, g.x0, g.dx, g.ncols);
    const int r0 = first(ylo, g.y0, g.dy, g.nrows), r1 = last(yhi, g.y0, g.dy, g.nrows);
    // covered counts NODATA cells too, n only cells with a value. An element over NODATA centres
    // alone thus yields NaN instead of falling back to the cell under its centroid.
    double sum = 0, one = 0;
    int covered = 0, n = 0;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (inside(x, y, g.x0 + (c + 0.5) * g.dx, g.y0 + (r + 0.5) * g.dy))
            {
                ++covered;
                const double v = g.at(c, r);
                if (!std::isnan(v))
                    sum += fk::series_log(v), one = v, ++n;
            }
    if (covered == 0)
    {
        const double xc = (x[0] + x[1] + x[2] + x[3]) / 4, yc = (y[0] + y[1] + y[2] + y[3]) / 4;
        // The clamp keeps a centroid on the grid's upper edge, or beyond it by the tolerance of
        // sample_grid, in the last cell.
        const int c = std::clamp(static_cast<int>(std::floor((xc - g.x0) / g.dx)), 0, g.ncols - 1);
        const int r = std::clamp(static_cast<int>(std::floor((yc - g.y0) / g.dy)), 0, g.nrows - 1);
        return g.at(c, r);
    }
    if (n == 1)
        return one; // its value as it is
    // A geometric mean: cells of 1 and 100 give 10, not 50.5.
    return n == 0 ? nan : fk::series_exp(sum / n);
}

// The bounding box of a set of nodes.
struct Box
{
    // The box starts inside out, so the first point added sets both ends.
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    void add(double x, double y)
    {
        xlo = std::min(xlo, x), xhi = std::max(xhi, x);
        ylo = std::min(ylo, y), yhi = std::max(yhi, y);
    }
};

std::string range(const Box& b)
{
    return "x " + short_number(b.xlo) + " .. " + short_number(b.xhi) + ", y " + short_number(b.ylo) + " .. " +
           short_number(b.yhi);
}

// The grid's values at the elements of one material; faults into d.
void sample_grid(const AsciiGrid& g, const FieldSpec& f, const Mesh& mesh, const std::vector<int>& elems,
                 const std::string& material, std::vector<double>& out, Diag& d)
{
    Box b;
    for (int e : elems)
        for (int k = 1; k <= 4; ++k)
            b.add(mesh.xy(mesh.ie(e, k), 1), mesh.xy(mesh.ie(e, k), 2));
    Box gb;
    gb.add(g.x0, g.y0);
    gb.add(g.x0 + g.ncols * g.dx, g.y0 + g.nrows * g.dy);
    // Allows for rounding where mesh and grid share an edge: a grid of 100 x 50 gets a tolerance
    // of 1.5e-7.
    const double tol = 1e-9 * (gb.xhi - gb.xlo + gb.yhi - gb.ylo);
    if (b.xlo < gb.xlo - tol || b.xhi > gb.xhi + tol || b.ylo < gb.ylo - tol || b.yhi > gb.yhi + tol)
    {
        d.error(f.line, f.key,
                f.file + ": the grid covers " + range(gb) + ", less than the elements of material \"" + material +
                    "\", which reach " + range(b));
        return;
    }
    int lost = 0;
    for (int e : elems)
    {
        double x[4], y[4];
        element_corners(mesh, e, x, y);
        const double v = grid_value(g, x, y);
        out[static_cast<std::size_t>(e - 1)] = v;
        // Reports the first five such elements singly and the others as one count. Any message
        // makes element_fields skip its summary for this field.
        if (std::isnan(v) && ++lost <= 5)
            d.error(f.line, f.key,
                    f.file + ": " + mesh.element_label(e) + " at (" + short_number((x[0] + x[1] + x[2] + x[3]) / 4) +
                        ", " + short_number((y[0] + y[1] + y[2] + y[3]) / 4) + ") lies on NODATA cells only");
    }
    if (lost > 5)
        d.error(f.line, f.key, f.file + ": and " + std::to_string(lost - 5) + " more elements on NODATA cells only");
}

// The log-normal field's values at the centroids of the elements of one
// material: the Gaussian field on a grid over the whole mesh (so that a seed
// gives one field whatever the material's share of it), its spacing an
// eighth of the correlation length, but no finer than the elements' mean
// size and no more than 2^22 nodes.
std::string sample_lognormal(const FieldSpec& f, const Mesh& mesh, const std::vector<int>& elems,
                             std::vector<double>& out)
{
    Box b;
    for (int n = 1; n <= mesh.Nn; ++n)
        b.add(mesh.xy(n, 1), mesh.dim == 2 ? mesh.xy(n, 2) : 0.0);
    const double Bx = b.xhi - b.xlo, By = b.yhi - b.ylo;
    // In one dimension the mean element size is a length; in two it is the root of the mean area.
    double size = Bx / mesh.Ne;
    if (mesh.dim == 2)
    {
        double area = 0;
        for (int e = 1; e <= mesh.Ne; ++e)
        {
            double x[4], y[4];
            element_corners(mesh, e, x, y);
            // Half the cross product of the diagonals, which is the quadrilateral's area when its
            // corners run counter-clockwise; the unit square gives 0.5 * (1 + 1) = 1.
            area += 0.5 * ((x[0] - x[2]) * (y[1] - y[3]) - (x[1] - x[3]) * (y[0] - y[2]));
        }
        size = std::sqrt(area / mesh.Ne);
    }
    // With lx = 40 and elements of size 2 the spacing is 5; with lx = 8 the element size 2 wins
    // over 1.
    double hx = std::max(f.lx / 8, size), hy = std::max(f.ly / 8, size);
    // The small deduction keeps a quotient such as 20.0000000001, which is 20 but for rounding,
    // from adding a node.
    auto nodes = [](double B, double h) { return std::max(1, static_cast<int>(std::ceil(B / h - 1e-9))); };
    int nx = nodes(Bx, hx), ny = mesh.dim == 2 ? nodes(By, hy) : 1;
    if (static_cast<double>(nx) * ny > 4194304.0)
    {
        // Both spacings grow by the same factor, so the node count falls by its square: 4096 x
        // 4096 is 4 times the limit, s = 2, and 2048 x 2048 remain.
        const double s = std::sqrt(static_cast<double>(nx) * ny / 4194304.0);
        nx = nodes(Bx, hx * s), ny = mesh.dim == 2 ? nodes(By, hy * s) : 1;
    }
    // The counts were rounded up, so the spacing is reset to divide the box evenly: 100 at a
    // spacing of 6 gives 17 steps of about 5.88.
    hx = Bx / nx;
    hy = mesh.dim == 2 ? By / ny : 1.0;
    double dropped = 0;
    const std::vector<double> g =
        fk::gaussian_field(nx, ny, hx, hy, f.variance, f.lx, mesh.dim == 2 ? f.ly : 1.0, f.seed, dropped);
    const int nc = mesh.corners();
    for (int e : elems)
    {
        double xc = 0, yc = 0;
        for (int k = 1; k <= nc; ++k)
        {
            xc += mesh.xy(mesh.ie(e, k), 1) / nc;
            yc += mesh.dim == 2 ? mesh.xy(mesh.ie(e, k), 2) / nc : 0.0;
        }
        // Takes the value of the grid interval that holds the centroid, without interpolation: 23
        // from the edge at a spacing of 5 is index 4. The clamp covers a centroid that rounding
        // puts on the far edge.
        const int i = std::clamp(static_cast<int>(std::floor((xc - b.xlo) / hx)), 0, nx - 1);
        const int j = mesh.dim == 2 ? std::clamp(static_cast<int>(std::floor((yc - b.ylo) / hy)), 0, ny - 1) : 0;
        // The mean is that of the logarithm, so it is added before the exponential.
        out[static_cast<std::size_t>(e - 1)] =
            fk::series_exp(f.mean + g[static_cast<std::size_t>(i) + static_cast<std::size_t>(nx) * j]);
    }
    std::string where =
        "on a grid of " + std::to_string(nx) + (mesh.dim == 2 ? " x " + std::to_string(ny) : "") + " nodes";
    if (dropped > 1e-6)
        where += " (the embedding left out " + short_number(100 * dropped) +
                 " % of the variance: correlation lengths long beside the mesh)";
    return where;
}

} // namespace

ElementFields element_fields(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats)
{
    ElementFields out;
    Diag d(m.path);
    std::map<std::string, AsciiGrid> grids; // by file, each read once
    // The column after the corner nodes holds the element's material number, which is the position
    // in mats plus one.
    const int mcol = mesh.corners() + 1;
    for (std::size_t mi = 0; mi < mats.size(); ++mi)
    {
        const Material& mat = *mats[mi];
        if (mat.fields.empty())
            continue;
        std::vector<int> elems;
        for (int e = 1; e <= mesh.Ne; ++e)
            if (mesh.ie(e, mcol) == static_cast<int>(mi) + 1)
                elems.push_back(e);
        // Also keeps the geometric mean below from dividing by zero.
        if (elems.empty())
            continue;
        for (const auto& [key, f] : mat.fields)
        {
            // Materials that share a key share one vector over the whole mesh. resize fills it
            // with NaN the first time and keeps the values of earlier materials after that.
            std::vector<double>& v = out.at[key];
            v.resize(static_cast<std::size_t>(mesh.Ne), nan);
            std::string where;
            if (f.kind == FieldSpec::Kind::grid)
            {
                auto g = grids.find(f.file);
                if (g == grids.end())
                    g = grids.emplace(f.file, read_ascii_grid(f.file, d, f.line, f.key + ".grid")).first;
                // An empty grid is one that failed to read. It stays in the map, so another field
                // that names the same file is skipped without repeating the message.
                if (g->second.v.empty())
                    continue;
                // sample_grid returns nothing, so a growing number of messages is the sign that it
                // failed.
                const std::size_t faults = d.lines().size();
                sample_grid(g->second, f, mesh, elems, mat.name, v, d);
                if (d.lines().size() > faults)
                    continue;
                where = "from " + f.file + " (" + std::to_string(g->second.ncols) + " x " +
                        std::to_string(g->second.nrows) + " cells)";
            }
            else
                where = "log-normal (ln mean " + short_number(f.mean) + ", variance " + short_number(f.variance) +
                        ") " + sample_lognormal(f, mesh, elems, v);
            double lo = INFINITY, hi = 0, lsum = 0;
            for (int e : elems)
            {
                const double x = v[static_cast<std::size_t>(e - 1)];
                lo = std::min(lo, x), hi = std::max(hi, x), lsum += std::log(x);
            }
            // Catches values that the exponential drove to zero, below the normal range or to
            // infinity: a logarithm of -750 gives 0 and one of 710 gives infinity.
            if (!(lo >= std::numeric_limits<double>::min() && hi <= std::numeric_limits<double>::max()))
            {
                d.error(f.line, f.key,
                        "the field's values reach " + short_number(lo) + " .. " + short_number(hi) +
                            ", beyond the normal positive numbers (ln value within about -708 .. 709)");
                continue;
            }
            out.notes.push_back(f.key + ": " + where + ", " + std::to_string(elems.size()) +
                                " elements: " + short_number(lo) + " .. " + short_number(hi) + ", geometric mean " +
                                short_number(std::exp(lsum / static_cast<double>(elems.size()))));
        }
    }
    // Comes after the loops so that faults in several materials and fields are gathered before any
    // of them stops the run.
    stop_on(d);
    return out;
}

} // namespace mk
