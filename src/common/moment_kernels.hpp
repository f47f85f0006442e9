// Exact, mergeable first and second moments of numeric columns by group, and
// per-group percentiles: the summary-statistics report (Spread_View's
// proc_means) reads them on pandas and on each dask partition alike.
//
// Every finite double is an integer multiple of 2^-1074, and its square one
// of 2^-2148, so a column's values and their squares are added exactly as
// integers (the values scaled by 2^1074, the squares by 2^2148) in
// fixed-point accumulators wide enough for any double and any row count.  The
// parts of a column summed apart therefore merge by integer addition into
// the same exact totals whatever the split.  The mean and the sample
// variance are then the correctly rounded values of the exact ones, the
// standard deviation the correctly rounded square root of the exact
// variance.
#pragma once
#include "common/vm.hpp"

namespace vm {

// The running sums of one (group, variable) while a column is read: 32-bit
// digits in int64 slots, so each addition touches a few slots and carries
// wait for the end (normalised every 2^30 additions).
struct MomentAcc {
    static constexpr int kSumDigits = 68;      // 2176 bits: 2^(1024+1074) * 2^63 rows
    static constexpr int kSquareDigits = 134;  // 4288 bits: 2^(2048+2148) * 2^63 rows
    int64_t n = 0;                             // non-missing values
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    bool pos_inf = false, neg_inf = false;
    uint32_t since_carry = 0;
    int64_t sum[kSumDigits] = {};
    int64_t squares[kSquareDigits] = {};
};

// The moments of one (group, variable) once read: the exact sums as Python
// integers (values * 2^1074, squares * 2^2148; infinite values not added).
struct MomentCell {
    int64_t n = 0;
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    bool pos_inf = false, neg_inf = false;
    py::object sum, squares;   // Python ints
    void merge(const MomentCell& o);
};

// Adds x[i] to out[codes[i]] for every row whose code is in [0, ngroups)
// (other codes: rows of no group); NaN is missing, -0.0 counts as 0.0 in min
// and max.  No interpreter calls: the caller may release the GIL around it.
void moments_add(const double* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out);
void moments_add(const int64_t* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out);
void moments_add(const uint64_t* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out);

// The cell of an accumulator (needs the GIL).
MomentCell moment_cell(MomentAcc& acc);

// Cells as they travel between processes: (n int64 (k), min and max float64
// (2k), infinities uint8 (2k: +inf, -inf), [sum, squares] * k as ints).
py::tuple moments_to_py(const std::vector<MomentCell>& m);
std::vector<MomentCell> moments_from_py(py::handle t);

struct MomentStats {
    double mean;  // NaN without values
    double std;   // sample standard deviation; NaN with fewer than 2 values or an infinite value
};

// The mean and standard deviation from the exact sums (needs the GIL).
MomentStats moment_stats(const MomentCell& m);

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

// What to group a frame by in place of the column names `by`, and which of
// them were replaced.  pandas 2 groups an object column holding only str
// through a table keyed by each value's UTF-8 text; a value that has none (a
// lone surrogate, as text read with surrogateescape holds) is keyed there by
// a temporary freed before the table reads it, so distinct such values merge,
// or not, as the heap happens to lie.  Such a column is grouped by its values'
// bytes (surrogatepass: one to one, in the same order); text_keys and
// text_index read the keys back as the column's text.
struct GroupBy {
    py::list by;
    std::vector<bool> bytes;
};
GroupBy text_safe_by(const py::object& frame, const py::list& by);
py::object text_keys(py::handle key, const GroupBy& g);      // one key tuple
py::object text_index(py::object index, const GroupBy& g);   // a groupby's index

// The per-group report of the variables read as `dtype` (the frame's values
// cast to it, as a melt to long form casts them): (keys, rows per group
// (int64), moments of every (group, variable), group-major, as
// moments_to_py gives them).
py::tuple means_of(const py::object& frame, const py::list& vars, const py::object& dtype, const GroupCodes& g);

// The per-group report of boolean variables (numpy bool or pandas'
// boolean; pandas describes them as categories): (keys, rows per group
// (int64), int64 counts of every (group, variable), group-major, three each:
// the True values, the False values, and which of the two came first in
// the rows (0 neither, 1 True, 2 False; describe's top on a tie)).
py::tuple bools_of(const py::object& frame, const py::list& vars, const GroupCodes& g);

// The per-group report of variables described by their values (text,
// categories, objects; pandas' count, unique, top, freq): (keys, rows per
// group (int64), (values, counts, starts)): for every (group, variable),
// group-major, the distinct present values in the order they are first met
// in the rows (values[starts[c]:starts[c + 1]] of cell c, each read as the
// column's astype(object) holds it; values equal in Python, such as 1, 1.0
// and True, are one value, the first met standing for it) and how often
// each occurs (int64 counts, aligned).  Missing values (as isna finds them)
// are not counted.
py::tuple values_of(const py::object& frame, const py::list& vars, const GroupCodes& g);

// Defines _means_part(part, varlist, groupby, dtype), _means_merge(a, b),
// _bools_part(part, varlist, groupby), _bools_merge(a, b),
// _values_part(part, varlist, groupby) and _values_merge(a, b) in `m`
// (Velmora.Core.Dask_Bridge, where the workers find them).
void register_moment_parts(py::module_& m);

}  // namespace vm::moment_parts
