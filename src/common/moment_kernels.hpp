// Exact, mergeable first and second moments of numeric columns by group, and
// per-group percentiles: the summary-statistics report (Spread_View's
// proc_means) reads them on pandas and on each dask partition alike.
//
// A column's values are added per group to exact sums of the values and of
// their squares (each square split exactly into two doubles with fma), so the
// parts of a column summed apart merge into the same exact totals whatever
// the split.  Values far from 1 are scaled by powers of two into sums of
// their own, so no square overflows or loses bits to underflow: the totals
// are exact for every finite double.  The mean and the sample variance are
// then the correctly rounded values of the exact ones, the standard
// deviation the correctly rounded square root of the exact variance.
#pragma once
#include "common/bin_stats.hpp"
#include "common/vm.hpp"

namespace vm {

// The exact sums of one (group, variable):
//   0: values with |x| < 2^960          1: x * 2^-128 for |x| >= 2^960
//   2: (x * 2^600)^2 for |x| < 2^-450   3: x^2 for 2^-450 <= |x| < 2^450
//   4: (x * 2^-600)^2 for |x| >= 2^450
// Infinite values are recorded in sums 0 and 3; missing values (NaN) are
// not added.
constexpr int kMomentSums = 5;

struct Moments {
    int64_t n = 0;  // non-missing values
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    ExactSum s[kMomentSums];
    void merge(const Moments& o);
};

// Adds x[i] to out[codes[i]] for every row whose code is in [0, ngroups)
// (other codes: rows of no group).  -0.0 counts as 0.0 in min and max.  No
// interpreter calls: the caller may release the GIL around it.
void moments_add(const double* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out);
void moments_add(const int64_t* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out);
void moments_add(const uint64_t* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out);

// The moments of k cells as they travel between processes:
// flat arrays (n int64 (k), min and max float64 (2k), flags uint8 (15k: nan,
// +inf, -inf of each sum), offsets int64 (5k + 1), partials float64).
py::tuple moments_to_py(const std::vector<Moments>& m);
std::vector<Moments> moments_from_py(py::handle t);

struct MomentStats {
    double mean;  // NaN without values
    double std;   // sample standard deviation; NaN with fewer than 2 values or an infinite value
};

// The mean and standard deviation from the exact sums (Python integers do
// the exact arithmetic: needs the GIL).
MomentStats moment_stats(const Moments& m);

// numpy.percentile (linear method) of each group's non-missing values at
// `pcts` (percentages), -0.0 read as 0.0; out[g * pcts.size() + k], NaN for a
// group without values.  No interpreter calls.
void group_percentiles(const double* x, const int64_t* codes, size_t n, size_t ngroups,
                       const std::vector<double>& pcts, double* out);

}  // namespace vm

namespace vm::moment_parts {

// Group codes of a frame's rows as pandas' groupby(by, sort=True,
// dropna=True, observed=True) numbers its groups (-1: a row of no group),
// and the group keys as tuples in that order.  No grouping columns: one
// group, the empty tuple (none when the frame has no rows).
struct GroupCodes {
    py::array_t<int64_t> codes;
    py::list keys;
};
GroupCodes group_codes(const py::object& frame, const py::list& by);

// The per-group report of the variables read as `dtype` (the frame's values
// cast to it, as a melt to long form casts them): (keys, rows per group
// (int64), moments of every (group, variable), group-major, as
// moments_to_py gives them).
py::tuple means_of(const py::object& frame, const py::list& vars, const py::object& dtype, const GroupCodes& g);

// Defines _means_part(part, varlist, groupby, dtype) and _means_merge(a, b)
// in `m` (Velmora.Core.Dask_Bridge, where the workers find them).
void register_moment_parts(py::module_& m);

}  // namespace vm::moment_parts
