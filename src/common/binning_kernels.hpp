// Kernels of the quick (equal-frequency) binning of a float64 column, read as
// the binning sees it: rounded to `decimals` as numpy.round does, missing
// values replaced by a fill value.  The rounded and filled column is never
// written out: one sorted copy of the raw values gives its order statistics
// (rounding keeps the order) and the interval codes are computed from the raw
// values on the fly.  Loops over large columns run on the thread pool.
#pragma once
#include <optional>
#include <cstring>

#include "common/vm.hpp"

namespace vm {

// numpy.round(x, decimals) for one float64, bit for bit: x * 10**d, rint,
// / 10**d (for d < 0 the other way round), with numpy's power of ten.
// rint in the default rounding mode (halves to even) without a library
// call: below 2**52 adding and taking off 2**52 rounds to an integer.
inline double rint_even(double y) {
    const double big = 4503599627370496.0;
    const double a = std::fabs(y);
    if (!(a < big)) return y;  // already an integer, inf or NaN
    return std::copysign((a + big) - big, y);
}

struct NpRound {
    long long decimals = 0;
    double p = 1.0;
    bool identity = false;  // no rounding at all (an integer column, no precision)
    // A finite value whose scaled form overflows (near the largest doubles)
    // has no digit to round at that place: it stays as it is, never infinite.
    double operator()(double x) const {
        if (identity) return x;
        const double r = decimals >= 0 ? rint_even(x * p) / p : rint_even(x / p) * p;
        return (std::isinf(r) && std::isfinite(x)) ? x : r;
    }
};
NpRound np_round_for(long long decimals);

// NpRound's rounding of s[0, len) into out, NaN replaced by f when nan_fill:
// rint_even and the guard written out as selects in one loop the compiler
// vectorises (without trapping math it may compute both sides of a select;
// the values are the same, only the floating-point exception flags are not
// kept).  Up: decimals >= 0.
template <bool Up>
__attribute__((optimize("O3", "no-trapping-math"))) inline void round_block(const double* __restrict s, size_t len,
                                                                            double p, bool nan_fill, double f,
                                                                            double* __restrict out) {
    const double big = 4503599627370496.0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < len; ++k) {
        const double v = s[k];
        const double y = Up ? v * p : v / p;
        // Builtins, not the std:: wrappers: a function of other optimisation
        // settings would not be inlined here.
        const double a = __builtin_fabs(y);
        const double ri = __builtin_copysign((a + big) - big, y);
        const double t = a < big ? ri : y;
        double r = Up ? t / p : t * p;
        r = (__builtin_fabs(r) == inf && __builtin_fabs(v) < inf) ? v : r;
        out[k] = (nan_fill && __builtin_isnan(v)) ? f : r;
    }
}

// The column as the binning reads it.
struct QuickColumn {
    const double* x = nullptr;
    size_t n = 0;
    NpRound round;
    bool fill = false;    // replace NaN by fill_value (after rounding)
    double fill_value = 0.0;
    size_t n_missing_hint = 0;  // NaN among x, when known (sizes a buffer)
    double at(size_t i) const {
        const double v = x[i];
        return (fill && std::isnan(v)) ? fill_value : round(v);
    }
    // at(i) for i in [b, b + len) into out: the settings are tested once, so
    // each loop is a plain one the compiler vectorises.
    __attribute__((optimize("O3"))) void load(size_t b, size_t len, double* __restrict out) const {
        const double* s = x + b;
        if (round.identity) {
            if (!fill) {
                std::memcpy(out, s, len * sizeof(double));
                return;
            }
            const double f = fill_value;
            for (size_t k = 0; k < len; ++k) out[k] = __builtin_isnan(s[k]) ? f : s[k];
            return;
        }
        if (round.decimals >= 0)
            round_block<true>(s, len, round.p, fill, fill_value, out);
        else
            round_block<false>(s, len, round.p, fill, fill_value, out);
    }
};

// Missing values (NaN) of x[0, n).
size_t count_nan(const double* x, size_t n);

// Some value of x[0, n) is not NaN (read a block at a time up to the first).
bool any_not_missing(const double* x, size_t n);

// Some value of x[0, n) is NaN or equals v (read a block at a time up to the
// first).
bool any_missing_or_equal(const double* x, size_t n, double v);

// Every value of x[0, n) is 0 or 1 (or NaN, for the floating types): a
// binary target's check, read a block at a time up to the first other value.
bool only_zero_one(const double* x, size_t n);
bool only_zero_one(const float* x, size_t n);
bool only_zero_one(const int64_t* x, size_t n);
bool only_zero_one(const int32_t* x, size_t n);
bool only_zero_one(const int8_t* x, size_t n);
bool only_zero_one(const uint64_t* x, size_t n);

// Rows per code: rows[c] += the codes c[i] equal to c, for c in [0, nb);
// other codes (-1 for a missing value) are not counted.  The codes of a
// pandas categorical in their own width.
void code_rows(const int8_t* c, size_t n, size_t nb, int64_t* rows);
void code_rows(const int16_t* c, size_t n, size_t nb, int64_t* rows);
void code_rows(const int32_t* c, size_t n, size_t nb, int64_t* rows);
void code_rows(const int64_t* c, size_t n, size_t nb, int64_t* rows);

// A fill value as the double a float64 column holds it exactly: a Python
// float, or an int within +-2**53; nothing for any other value.
std::optional<double> exact_double(py::handle v);

// The smallest and the largest value of the column as the binning reads it
// (rounded, filled), NaN left out; (+inf, -inf) when every value is NaN.
// Which zero stands for a mixed -0.0 / 0.0 extreme is not fixed.  The same
// pass counts the missing values (NaN among x) into *n_missing when given.
// Releases the GIL.
// `known`: a raw scan of the same buffer already made (RawScan below), used
// instead of a pass of its own when it is one of col.x[0, col.n).
struct RawScan;
std::pair<double, double> quick_extremes(const QuickColumn& col, size_t* n_missing = nullptr,
                                         const RawScan* known = nullptr);

// One pass over raw doubles x[0, n): their extremes, NaN left out ((+inf,
// -inf) when all are NaN), and their NaN count.  Releases the GIL.
struct RawScan {
    const double* x = nullptr;
    size_t n = 0;
    double lo = 0.0, hi = 0.0;
    size_t n_missing = 0;
};
RawScan raw_scan(const double* x, size_t n);

// numpy.percentile (linear method) of the rounded, filled column at `pcts`,
// from a sorted copy of its raw values, a zero percentile as 0.0 (numpy's sort
// leaves -0.0 and 0.0 in an order that differs between machines).  False
// (nothing written) when the column holds no value.
bool quick_percentiles(const QuickColumn& col, const std::vector<double>& pcts, std::vector<double>& out);

// Interval codes of the rounded, filled column for sorted distinct edges, as
// cut_codes gives them; int8 when `small` (fewer than 127 bins), else int64.
// `reverse` numbers the bins from the top (code k becomes m - 2 - k).
py::array quick_cut_codes(const QuickColumn& col, const double* edges, size_t m, bool right, bool include_lowest,
                          bool small, bool reverse = false);

// ---- mergeable passes over one part of a column -----------------------------
// The kernels below read one part (a partition) of a column as the binning
// reads it and return integer counts only, so the parts' results merge by
// addition in any order and the merged counts are those of the whole column.

// An unsigned key whose ascending order is the doubles' ascending order, -0.0
// taken as 0.0 (NaN never gets one), and back.
inline uint64_t ascending_key(double d) {
    if (d == 0.0) d = 0.0;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
}
inline double from_ascending_key(uint64_t k) {
    const uint64_t u = (k & 0x8000000000000000ull) ? (k & 0x7fffffffffffffffull) : ~k;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Radix selection, one 16-bit digit per pass.  `depth` is the number of
// leading key bits already fixed (0, 16, 32 or 48) and `prefixes` the sorted
// distinct prefixes (key >> (64 - depth)) still searched; at depth 0 there is
// one prefix, the empty one.  Adds to out[j * 65536 + digit] the non-missing
// values under prefix j by their next digit; returns the missing values (NaN
// once the fill is applied).  Releases the GIL.
size_t key_histogram(const QuickColumn& col, int depth, const std::vector<uint64_t>& prefixes, int64_t* out);

// The distinct keys under the given prefixes (depth >= 16) with their row
// counts, ascending.  Releases the GIL.
void key_collect(const QuickColumn& col, int depth, const std::vector<uint64_t>& prefixes,
                 std::vector<uint64_t>& keys, std::vector<int64_t>& counts);

// Rows per bin and target class: for the bins cut by m sorted distinct edges
// as quick_cut_codes cuts them, out[3 * b + 0] rows, out[3 * b + 1] rows whose
// target is 1 and out[3 * b + 2] rows whose target is 0, bin m - 1 holding the
// rows no bin takes.  The target is an int64 or a float64 column (missing
// targets are rows of neither class) or none.  out has 3 * m slots and is
// added to.  Releases the GIL.
void quick_bin_counts(const QuickColumn& col, const double* edges, size_t m, bool right, bool include_lowest,
                      const int64_t* target_i, const double* target_f, int64_t* out);

// The same by integer codes (a categorical's codes, -1 for missing) of any
// width given as int64: code c in [0, ncodes) counts in bin c, anything else
// in bin ncodes.  out has 3 * (ncodes + 1) slots.
void code_target_counts(const int64_t* codes, size_t n, size_t ncodes, const int64_t* target_i,
                        const double* target_f, int64_t* out);

// Bin codes of up to kBlock values for sorted cut points c[0, k): the number
// of cut points below each value (right-closed bins; -inf falls in the first
// bin, +inf in the last), or at or below it with `inclusive` (left-closed
// bins), -1 for NaN.  The monotone binner's lookup, shared by everything that
// applies bins on sorted edges.
inline constexpr size_t kBlock = 512;
void block_codes(const double* x, size_t m, const double* c, size_t k, int32_t* out, bool inclusive = false);

// The last step of every fitted binning's cut points: the positions
// (ascending) of the k cut points kept once no bin between two bins that hold
// rows is empty.  rows[b] counts the rows of bin b (k + 1 bins; bin b lies
// between cut b - 1 and cut b).  An empty bin inside the range of the rows
// joins the neighbour beyond its closed end: the cut that closes it goes
// (its upper cut for right-closed bins, its lower cut for left-closed ones),
// so every kept cut closes a bin that holds rows and every value inside the
// range falls in a bin fitted on rows.  Empty bins below the lowest or above
// the highest bin of rows are outside that range and stay.  `fixed` (k flags,
// or none) marks the cuts no fit chose (a special value's edge): they stay
// whatever the bin they close holds.
std::vector<size_t> cuts_closing_rows(const int64_t* rows, size_t k, bool right = true,
                                      const std::vector<char>* fixed = nullptr);

}  // namespace vm
