/*
 * Sorts one NaN-free copy of the scores, then answers each threshold by binary search, working on
 * raw buffers with the GIL released.
 */
#include "common/roc_kernels.hpp"

#include "common/boundary.hpp"

namespace vm {

py::array_t<double> percentile_at_or_below(py::handle scores_obj, py::handle thresholds_obj) {
    auto scores = c_view_of<double>(scores_obj, "scores", "percentile_at_or_below");
    auto thr = c_view_of<double>(thresholds_obj, "thresholds", "percentile_at_or_below");
    const py::ssize_t n = scores.shape(0);
    const py::ssize_t m = thr.shape(0);
    py::array_t<double> out(m);
    double* dst = out.mutable_data();

    std::vector<double> sorted;
    sorted.reserve(static_cast<size_t>(n));
    const double* s = scores.data();
    // NaN would break the ordering std::sort needs; n still counts it, so scores 1, NaN, 3 at
    // threshold 1 give 100 * (1 / 3).
    for (py::ssize_t i = 0; i < n; ++i)
        if (!std::isnan(s[i])) sorted.push_back(s[i]);
    const double* t = thr.data();
    {
        py::gil_scoped_release nogil;
        std::sort(sorted.begin(), sorted.end());
        const double dn = static_cast<double>(n);
        for (py::ssize_t j = 0; j < m; ++j) {
            const double tj = t[j];
            // NaN compares false with every score, so upper_bound would return the end and count
            // them all.
            if (std::isnan(tj)) {
                dst[j] = 0.0;
                continue;
            }
            // Lands past ties: sorted 1, 2, 2, 5 at threshold 2 gives count 3.
            const auto it = std::upper_bound(sorted.begin(), sorted.end(), tj);
            const double count = static_cast<double>(it - sorted.begin());
            // mean() of a boolean array divides its exact float64 count by n;
            // the factor 100 is applied afterwards, as in 100 * mean(...).
            dst[j] = 100.0 * (count / dn);
        }
    }
    return out;
}

}  // namespace vm
