// The ROC curve of binary labels in one native pass: both classes' scores
// radix-sorted (descending) and merged, with the GIL released.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

// Class counts per distinct score, scores descending: the form in which the
// ROC curve is counted part by part (each part's counts merged by addition)
// before one finalize step turns them into the curve.
struct ScoreCounts {
    std::vector<double> values;  // distinct scores, strictly descending
    std::vector<int64_t> pos, neg;
    // Rows without a label per score, when counted (`unlabelled`): the
    // score tables place them in their bins without counting them.
    bool unlabelled = false;
    std::vector<int64_t> none;
    int64_t none_at(size_t k) const { return unlabelled ? none[k] : 0; }
};

// The counts of already descending-sorted positive and negative scores.
ScoreCounts score_counts_sorted(const std::vector<double>& pos, const std::vector<double>& neg);

// The counts of the positive and the negative rows' scores (finite, free of
// -0.0); the vectors are sorted in place.
ScoreCounts score_counts_of(std::vector<double>& pos, std::vector<double>& neg);

// The union of two count tables, counts of a score present in both added.
ScoreCounts merge_score_counts(const ScoreCounts& a, const ScoreCounts& b);

// The points scikit-learn's roc_curve (drop_intermediate=True, no weights)
// returns for a count table, with the same arithmetic, so every value agrees
// to the bit: a first point at +inf, then one point per distinct score
// (descending) that is a corner of the curve.  A class without rows gives
// NaN rates for that class, as scikit-learn's 0/0 gives; an empty table
// gives no points.  The number of points, and the points written into four
// caller-owned buffers of that length; both walk the table once and hold
// nothing of its size.
size_t roc_point_count(const ScoreCounts& c);
void roc_points_into(const ScoreCounts& c, double* fpr, double* tpr, double* thresholds, double* pct_at_or_below);

// Sorts doubles (no NaN) in descending order: numpy's sort reversed, or an
// LSD radix sort of their bit patterns when -0.0 is among them (equal values
// keep their places).  Needs prepare_sort() first.
void radix_sort_descending(std::vector<double>& v);

}  // namespace vm
