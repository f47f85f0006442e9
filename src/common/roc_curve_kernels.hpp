// The ROC curve of binary labels in one native pass: both classes' scores
// radix-sorted (descending) and merged, with the GIL released.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vm {

struct RocPoints {
    std::vector<double> fpr, tpr, thresholds;
    // 100 * (number of scores <= threshold) / number of scores.
    std::vector<double> pct_at_or_below;
};

// The points scikit-learn's roc_curve (drop_intermediate=True, no weights)
// returns for the scores of the positive and the negative rows, with the same
// arithmetic, so every value agrees to the bit: a first point at +inf, then
// one point per distinct score (descending) that is a corner of the curve.
// Scores must be finite and free of -0.0, and both classes non-empty.  The
// vectors are sorted in place.
RocPoints roc_points(std::vector<double>& pos, std::vector<double>& neg);

// Sorts doubles (no NaN) in descending order with an LSD radix sort.
void radix_sort_descending(std::vector<double>& v);

}  // namespace vm
