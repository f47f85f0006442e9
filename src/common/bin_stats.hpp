// Per-bin statistics in one native pass over bin codes, and the group codes
// of a pair of object columns (the bin-number and bin-label columns that the
// binning writes), numbered as pandas groupby(sort=True, dropna=False) does.
#pragma once
#include "common/vm.hpp"

namespace vm {

// Group codes of rows keyed by the pair (a[i], b[i]).
struct PairCodes {
    std::vector<int64_t> codes;   // per row, in [0, keys.size())
    std::vector<py::object> a;    // level values of each group, sorted order
    std::vector<py::object> b;
};

// Keys are compared with the interpreter's equality (1 == 1.0); every missing
// value (None, NaN, pd.NA, pd.NaT) is one key that sorts after all others on
// its level.  Groups are numbered in ascending (a, b) order.
PairCodes pair_codes(py::handle a, py::handle b);

// True for None, float NaN (Python or numpy), pd.NA and pd.NaT.
bool is_missing_scalar(py::handle v);

// Neumaier-compensated running sum that still reports infinities and NaN as
// plain addition does.
struct CompensatedSum {
    double s = 0.0, c = 0.0, naive = 0.0;
    void add(double x) {
        naive += x;
        const double t = s + x;
        if (std::fabs(s) >= std::fabs(x)) {
            c += (s - t) + x;
        } else {
            c += (x - t) + s;
        }
        s = t;
    }
    double value() const { return std::isfinite(naive) ? s + c : naive; }
};

// Exact running sum: the finite values as non-overlapping partials (their
// sum is the exact sum of everything added, whatever the order), and which
// infinities / NaN were seen.  Two sums merge exactly, so parts of a column
// summed apart (threads, dask partitions) give the same value as one pass.
// value() is the correctly rounded total (math.fsum's rounding).
struct ExactSum {
    std::vector<double> partials;
    bool nan = false, pos_inf = false, neg_inf = false;
    void add(double x) {
        if (!std::isfinite(x)) {
            if (std::isnan(x)) nan = true;
            else if (x > 0) pos_inf = true;
            else neg_inf = true;
            return;
        }
        size_t i = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0) partials[i++] = lo;
            x = hi;
        }
        partials.resize(i);
        partials.push_back(x);
    }
    void merge(const ExactSum& o) {
        for (double p : o.partials) add(p);
        nan = nan || o.nan;
        pos_inf = pos_inf || o.pos_inf;
        neg_inf = neg_inf || o.neg_inf;
    }
    double value() const {
        if (nan || (pos_inf && neg_inf)) return std::numeric_limits<double>::quiet_NaN();
        if (pos_inf) return std::numeric_limits<double>::infinity();
        if (neg_inf) return -std::numeric_limits<double>::infinity();
        size_t n = partials.size();
        double hi = 0.0, lo = 0.0;
        if (n > 0) {
            hi = partials[--n];
            while (n > 0) {
                const double x = hi, y = partials[--n];
                hi = x + y;
                const double yr = hi - x;
                lo = y - yr;
                if (lo != 0.0) break;
            }
            // Half-way cases: round towards the sign of the rest.
            if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
                const double y = lo * 2.0, x = hi + y, yr = x - hi;
                if (y == yr) hi = x;
            }
        }
        return hi;
    }
};

struct BinStats {
    std::vector<int64_t> n;          // rows
    std::vector<int64_t> score_n;    // non-missing scores
    std::vector<double> score_sum;   // exact (correctly rounded) sum of non-missing scores
    std::vector<double> score_min;   // NaN when the bin has no score
    std::vector<double> score_max;
    std::vector<int64_t> unique;     // distinct non-missing scores (-0.0 == 0.0)
    std::vector<int64_t> target_n;   // non-missing targets
    std::vector<int64_t> n_one;      // targets equal to 1
    std::vector<int64_t> n_zero;     // targets equal to 0
    std::vector<double> target_sum;  // exact (correctly rounded) sum of non-missing targets
};

// One pass over `codes` (values outside [0, ngroups) are skipped).  Sums are
// exact (ExactSum): the same value however the rows are split, so a sum over
// dask partitions equals the one-pass sum bit for bit.  `unique` is filled only when count_unique is true.
BinStats bin_stats(const int64_t* codes, const double* score, const double* target, size_t n, size_t ngroups,
                   bool count_unique);
// The same with an integer target read as it is (no float64 copy).
BinStats bin_stats(const int64_t* codes, const double* score, const int64_t* target, size_t n, size_t ngroups,
                   bool count_unique);

// A numeric column's values without a copy when they are int64 (no missing
// values possible), else as float_column gives them.
struct TargetColumn {
    bool is_int64 = false;
    py::array_t<double> as_double;    // unless the column is int64
    py::array_t<int64_t> as_int64;    // an int64 column
    size_t size() const { return static_cast<size_t>(is_int64 ? as_int64.shape(0) : as_double.shape(0)); }
};
TargetColumn target_column(py::handle series);

// A column of a frame as a contiguous float64 array, missing values as NaN.
py::array_t<double> float_column(py::handle series);

}  // namespace vm
