#include "common/woe_kernels.hpp"

namespace vm {

namespace {

// Number of edges below v (strict) or at or below v, as numpy.searchsorted
// with side "left" / "right".
template <bool Strict>
inline size_t count_below(const double* e, size_t m, double v) {
    if (m <= 16) {
        size_t id = 0;
        for (size_t j = 0; j < m; ++j) id += Strict ? (e[j] < v) : (e[j] <= v);
        return id;
    }
    size_t lo = 0, hi = m;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (Strict ? (e[mid] < v) : (e[mid] <= v))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

template <bool Strict>
EdgeMapStats run(const double* x, size_t n, double scale, double fill, const EdgeBins& b, double* woe_out,
                 int64_t* codes_out) {
    const size_t m = b.edges.size();
    const size_t nb = m > 0 ? m - 1 : 0;
    const double* e = b.edges.data();
    const double* w = b.woe.data();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EdgeMapStats st;
    st.n.assign(nb, 0);
    st.value_n.assign(nb, 0);
    st.vmin.assign(nb, nan);
    st.vmax.assign(nb, nan);
    for (size_t i = 0; i < n; ++i) {
        const double raw = x[i];
        double v = raw;
        if (scale != 0.0) {
            // numpy's round: multiply, round half to even, divide.
            v = std::nearbyint(v * scale) / scale;
        }
        if (std::isnan(v)) v = fill;
        size_t id = count_below<Strict>(e, m, v);
        if (b.include_lowest && m > 0 && v == e[0]) id = 1;
        if (id == 0 || id >= m || std::isnan(v)) {
            ++st.unbinned;
            woe_out[i] = nan;
            if (codes_out) codes_out[i] = -1;
            continue;
        }
        const size_t k = id - 1;
        const double wk = w[k];
        woe_out[i] = wk;
        if (std::isnan(wk)) ++st.no_woe;
        if (codes_out) codes_out[i] = static_cast<int64_t>(k);
        ++st.n[k];
        if (!std::isnan(raw)) {
            if (st.value_n[k] == 0) {
                st.vmin[k] = raw;
                st.vmax[k] = raw;
            } else {
                if (raw < st.vmin[k]) st.vmin[k] = raw;
                if (raw > st.vmax[k]) st.vmax[k] = raw;
            }
            ++st.value_n[k];
        }
    }
    return st;
}

}  // namespace

EdgeMapStats map_to_bins(const double* x, size_t n, double round_scale, double fill, const EdgeBins& bins,
                         double* woe_out, int64_t* codes_out) {
    py::gil_scoped_release nogil;
    // Bins closed on the right count the edges strictly below a value.
    if (bins.right) return run<true>(x, n, round_scale, fill, bins, woe_out, codes_out);
    return run<false>(x, n, round_scale, fill, bins, woe_out, codes_out);
}

}  // namespace vm
