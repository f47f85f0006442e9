#include "common/roc_kernels.hpp"

namespace vm {

py::array_t<double> percentile_at_or_below(py::handle scores_obj, py::handle thresholds_obj) {
    auto scores = py::array_t<double, py::array::forcecast>::ensure(scores_obj);
    auto thr = py::array_t<double, py::array::forcecast>::ensure(thresholds_obj);
    if (!scores || !thr) throw py::error_already_set();
    if (scores.ndim() != 1 || thr.ndim() != 1)
        throw py::value_error("percentile_at_or_below: scores and thresholds must be 1-d");
    const py::ssize_t n = scores.shape(0);
    const py::ssize_t m = thr.shape(0);
    py::array_t<double> out(m);
    double* dst = out.mutable_data();

    std::vector<double> sorted;
    sorted.reserve(static_cast<size_t>(n));
    {
        auto s = scores.unchecked<1>();
        for (py::ssize_t i = 0; i < n; ++i) {
            const double v = s(i);
            if (!std::isnan(v)) sorted.push_back(v);
        }
    }
    auto t = thr.unchecked<1>();
    {
        py::gil_scoped_release nogil;
        std::sort(sorted.begin(), sorted.end());
        const double dn = static_cast<double>(n);
        for (py::ssize_t j = 0; j < m; ++j) {
            const double tj = t(j);
            if (std::isnan(tj)) {
                dst[j] = 0.0;
                continue;
            }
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
