// Rank kernels for curve tables: share of scores at or below a threshold.
#pragma once
#include "common/vm.hpp"

namespace vm {

// For every threshold t of `thresholds`, 100 * (number of scores <= t) / n,
// with n the length of `scores` (missing scores count in n but are never
// <= t; a missing threshold gives 0).  One sort of the scores plus one
// upper-bound search per threshold; the value equals 100 * mean(scores <= t)
// bit for bit.  Both inputs are converted to float64.  Returns a float64
// array of the thresholds' length.
py::array_t<double> percentile_at_or_below(py::handle scores, py::handle thresholds);

}  // namespace vm
