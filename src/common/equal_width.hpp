// Equal-width cut points between two values (a column's extremes): the one
// place every equal-width binning takes its points from (quick_binning and
// run_binning on pandas and dask, the chi-square binner's equal-width initial
// cuts, the score tables' equal-width bins, the evaluation's density
// histogram, parceling's rejected score bands).
//
// The points are numpy's own (numpy.linspace or numpy.arange of the range),
// so every range whose width is a double gives the points it always gave.  A
// range wider than the largest double (values near both ends of the double
// range, e.g. -1.7e308 and 1.7e308) overflows numpy's width to inf and its
// points to inf / NaN; such a range is cut at half scale (the ends halved,
// which is exact for values that large, numpy's computation run on them, the
// points doubled), so the points are those numpy would give if its width did
// not overflow.  Two int64 ends whose difference wraps around in int64 are
// cut as the doubles they convert to.
#pragma once
#include "common/vm.hpp"

namespace vm {

// numpy.linspace(lo, hi, n + 1): n equal steps from lo to hi, both ends
// included (a float64 array).
py::array equal_width_points(const py::object& lo, const py::object& hi, const py::object& n);

// Whether hi - lo overflows as doubles (numpy.linspace's and pandas.cut's
// width of the range): the range is then cut at half scale.
bool equal_width_overflows(const py::object& lo, const py::object& hi);

// numpy.arange(lo, hi, (hi - lo) / bins): the points from lo by steps of the
// bins-th part of the width, hi excluded (numpy's own length and rounding).
py::array equal_width_steps(const py::object& lo, const py::object& hi, const py::object& bins);

}  // namespace vm
