#include "common/woe_kernels.hpp"

#include "common/binning_kernels.hpp"

namespace vm {

namespace {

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
    const double lowest = m > 0 ? e[0] : nan;
    constexpr size_t B = 256;
    double v[B];
    int32_t id[B];
    for (size_t i0 = 0; i0 < n; i0 += B) {
        const size_t len = std::min(B, n - i0);
        const double* xb = x + i0;
        // Pass 1: rounded, filled values and the number of edges below each.
        for (size_t k = 0; k < len; ++k) {
            double t = xb[k];
            // A value too large to scale has no decimals to round.
            if (scale != 0.0 && std::isfinite(t * scale)) t = rint_even(t * scale) / scale;
            v[k] = std::isnan(t) ? fill : t;
        }
        // The edges below each value (at or below, left-closed), branch-free.
        block_codes(v, len, e, m, id, !Strict);
        // Pass 2: bin number, WOE and the per-bin counts and ranges.
        for (size_t k = 0; k < len; ++k) {
            // A NaN (code -1) falls outside every bin.
            size_t bin = id[k] < 0 ? 0 : static_cast<size_t>(id[k]);
            if (b.include_lowest && v[k] == lowest) bin = 1;
            const size_t i = i0 + k;
            if (bin == 0 || bin >= m || std::isnan(v[k])) {
                ++st.unbinned;
                if (woe_out) woe_out[i] = nan;
                if (codes_out) codes_out[i] = -1;
                continue;
            }
            const size_t c = bin - 1;
            const double wk = w[c];
            if (woe_out) woe_out[i] = wk;
            if (std::isnan(wk)) ++st.no_woe;
            if (codes_out) codes_out[i] = static_cast<int64_t>(c);
            ++st.n[c];
            const double raw = xb[k];
            if (!std::isnan(raw)) {
                if (st.value_n[c] == 0) {
                    st.vmin[c] = raw;
                    st.vmax[c] = raw;
                } else {
                    if (raw < st.vmin[c]) st.vmin[c] = raw;
                    if (raw > st.vmax[c]) st.vmax[c] = raw;
                }
                ++st.value_n[c];
            }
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
