// Observation points (monitoring wells): the optional deck file
// observations.txt names points of the domain whose values each program
// writes at every output into observations.csv:
//
//   No            the number of points
//   x y name      No records (transport1d: x name), name as is_name allows
//
// observations.csv holds a header line "time,name," and the labels of the
// values (darcy2d: h; the transport programs: C1..CNs), then one row per
// output time and point, in the order of the file. A value is interpolated
// with the shape functions of the element that holds the point. A deck
// without the file writes no observations.csv.
#pragma once

#include "array.h"
#include "frame.h"
#include "io.h"

#include <string>
#include <vector>

namespace fk
{

struct ObsPoint
{
    std::string name;
    double x = 0, y = 0;
    int e = 0;        // the element that holds it
    int node[4] = {}; // its corners (1D: two)
    double N[4] = {}; // their shape values at the point
};

// The element of a mesh of 2-node lines ie (Ne,>=2), left to right, on the
// node coordinates x, that holds the point px (within a relative 1e-9 of
// its length), and the local coordinate xi there; 0 when none does.
int line_locate(CIMat ie, CVec x, double px, double& xi);

class Observations
{
  public:
    // Reads the deck's file when there is one, with x y (dim 2) or x (dim 1)
    // before each name.
    explicit Observations(int dim, const std::string& name = "observations.txt");
    // Whether the deck has the file.
    bool present() const { return present_; }
    // The element and shape values of every point, in a mesh of
    // quadrilaterals (ie, xy) or of lines (ie, x). A negative number of
    // points, a point that no element holds and a name given twice are an
    // abort line each; then the stop.
    void locate(Out& fout, CIMat ie, CMat xy);
    void locate(Out& fout, CIMat ie, CVec x);
    // observations.csv and its header (when the deck has the file), the
    // values labelled `label`, or label1..labeln for n > 0.
    void open(Frame& fr, const std::string& label, int n = 0);
    void open(Out& csv, const std::string& label, int n = 0);
    // A row per point at time t, each column of u (Nn, n) interpolated (once
    // the file is open).
    void write(double t, CMat u);
    void write(double t, CVec u);

    // The parts of locate and write, for a run on ranks whose shares hold
    // some of the points each: the number of points as read; the element of
    // (ie, xy) that holds each point (0: none), whose corners and shape
    // values the point takes; a point that another rank holds (placed at
    // none here); the faults of the points that no rank holds (outside[i]),
    // then the stop; the values of the points held here (0 elsewhere),
    // point by point, n columns of u each; the rows of those values.
    int size() const { return static_cast<int>(pts_.size()); }
    std::vector<int> find(CIMat ie, CMat xy);
    void drop(int i) { pts_[static_cast<std::size_t>(i)].e = 0; }
    void report(Out& fout, const std::vector<char>& outside);
    std::vector<double> values(CMat u) const;
    void write_values(double t, const std::vector<double>& v, int n);
    Out* file() const { return csv_; }

  private:
    void check(Out& fout, int ierror);

    int corners_;
    bool present_ = false;
    int No_ = 0; // as read
    std::vector<ObsPoint> pts_;
    Out* csv_ = nullptr;
};

} // namespace fk
