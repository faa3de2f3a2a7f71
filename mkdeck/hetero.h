// Heterogeneous fields: a material's parameter given per element, from an
// ESRI ASCII grid or a seeded log-normal random field.
#pragma once

#include "mesh.h"

#include <map>
#include <string>
#include <vector>

namespace mk
{

// An ESRI ASCII grid: the header (ncols, nrows, the lower-left corner or
// centre, the cell size or dx and dy, optionally the NODATA value), then
// nrows x ncols values, the top row first. v(c, r) with r counted from the
// bottom, NaN for NODATA.
struct AsciiGrid
{
    int ncols = 0, nrows = 0;
    double x0 = 0, y0 = 0, dx = 0, dy = 0; // lower-left corner, cell sizes
    std::vector<double> v;                 // column c, row r (from the bottom) at c + ncols r
    double at(int c, int r) const
    {
        return v[static_cast<std::size_t>(c) + static_cast<std::size_t>(ncols) * static_cast<std::size_t>(r)];
    }
};

// Reads the grid of `file`; each fault of the file (file, line, what was
// expected) is an error of key `key` at line `line` of the model in d. A
// value that is not > 0 (and not NODATA) is a fault: the fields are of
// positive parameters, averaged in their logarithm.
AsciiGrid read_ascii_grid(const std::string& file, Diag& d, long line, const std::string& key);

// The values of the materials' fields at their elements, per key: at(key)
// holds Ne values (index e - 1), NaN at the elements of materials without a
// field of that key; and one line per field for the summary.
struct ElementFields
{
    std::map<std::string, std::vector<double>> at;
    std::vector<std::string> notes;
    // The field's value of key at element e, or `given` where there is none.
    double value(const std::string& key, int e, double given) const;
};

// Each field of every material sampled at its elements: a grid at the cells
// whose centres lie in the element, ln value averaged (the cell under the
// centroid when none does), its extent checked against the elements; a
// log-normal field at the centroids. Every fault is listed, then the stop.
ElementFields element_fields(const Model& m, const Mesh& mesh, const std::vector<const Material*>& mats);

} // namespace mk
