// Chi-square (ChiMerge) kernels on per-bin class counts.
//
// A ChiMergeTable holds one row per bin: the counts of target 0 and 1, the
// row count n, the target rate tr, and for each row the chi-square statistic
// and target-rate difference against the next row.  Merges work in place on
// these vectors and refresh the statistics of both neighbours of the merged
// row, so every pair statistic always describes the current adjacent bins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

// Pearson's chi-square statistic of independence of the 2x2 table
// [[a, b], [c, d]] with `offset` added to every cell, without continuity
// correction.  Evaluated in the same operation order as
// scipy.stats.chi2_contingency(table, correction=False) on the table taken
// from a data frame (column-major), so the two agree to the last bit.
double chi2_2x2(double a, double b, double c, double d, double offset);

struct ChiMergeTable {
    std::vector<double> c0, c1, n, tr;      // per bin
    std::vector<double> chisq, tr_diff;     // per bin, against the next bin
    std::vector<size_t> origin;             // input row position of each bin's first row
    double offset = 1e-6;                   // cell offset of the pair statistic
    bool has_stats = false;

    size_t size() const { return c0.size(); }
    // Statistics of every adjacent pair (last row: +inf and 0).
    void compute_stats();
    // Merge the rows lo..hi (inclusive) into row lo.  Counts are summed, tr
    // recomputed, and when statistics exist they are refreshed on row lo and
    // on row lo - 1.
    void merge_range(size_t lo, size_t hi);
    // Pair statistics of row i against row i + 1 (or the last-row values).
    void refresh(size_t i);
};

// Merge until there are at most max_bins rows and every row holds at least
// min_cnt rows.  A small bin merges with the neighbour of closer target rate
// (ties to the previous bin); otherwise the pair of smallest chi-square
// merges.  max_bins below 1 counts as 1.  Returns the number of merges.
size_t chimerge_size_loop(ChiMergeTable& t, double max_bins, double min_cnt);

// Merge the adjacent pair of smallest chi-square while that statistic is at
// most `threshold`.  Returns the number of merges.
size_t chimerge_chi2_loop(ChiMergeTable& t, double threshold);

// Index of the first row of the smallest chi-square (size() - 1 at least
// when only +inf remains); t must not be empty.
size_t chimerge_argmin_chisq(const ChiMergeTable& t);

// ---- binning a column against sorted edges -------------------------------
//
// Edges are sorted ascending and end at +inf; bins are closed on the left,
// [e[k], e[k+1]).  No value lies below e[0] and none is +inf or (unless
// filled) NaN.

// Code of every value: the bin k with e[k] <= x < e[k+1] (the number of
// edges at or below x, less one), as pandas.cut(right=False) numbers them.
// Unless `nan_fill` is NaN, a NaN value is binned as nan_fill.
void left_closed_codes(const double* x, size_t n, const double* e, size_t m, double nan_fill, int32_t* codes);

// The same codes, and for each bin the rows of target 0 (c0) and 1 (c1),
// counted in the same pass (c0 and c1 hold m - 1 zeros on entry).  A missing
// target counts in neither.  Unless `nan_fill` is NaN, a NaN value is binned
// as nan_fill (the values may then hold NaN).  Returns false when a target
// other than 0, 1 and NaN was met (the counts are then of no use).
bool left_closed_codes_counts(const double* x, size_t n, const double* e, size_t m, double nan_fill, const double* y,
                              int32_t* codes, double* c0, double* c1);
bool left_closed_codes_counts(const double* x, size_t n, const double* e, size_t m, double nan_fill, const int64_t* y,
                              int32_t* codes, double* c0, double* c1);

// Rows of each bin of an ascending array without NaN (m - 1 counts), by a
// binary search per edge instead of a pass over the rows.
void sorted_bin_counts(const double* sorted, size_t n, const double* e, size_t m, size_t* counts);

// Number of distinct values of an ascending array (NaN-free; -0.0 == 0.0),
// or `cap` when there are at least that many.
size_t sorted_distinct(const double* sorted, size_t n, size_t cap = SIZE_MAX);

}  // namespace vm
