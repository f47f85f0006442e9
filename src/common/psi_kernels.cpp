#include "common/psi_kernels.hpp"

#include "common/boundary.hpp"

namespace vm {

namespace {

// numpy's own table of powers of ten (exact up to 1e22; beyond 1e8 it keeps
// multiplying by ten).
double power_of_ten(int n) {
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return p10[n];
    double r = 1e9;
    while (n-- > 9) r *= 10.;
    return r;
}

// Number of edges strictly below v: numpy.searchsorted(edges, v, "left").
inline size_t edges_below(const double* e, size_t m, double v) {
    if (m <= 32) {
        size_t id = 0;
        for (size_t j = 0; j < m; ++j) id += (e[j] < v);
        return id;
    }
    return static_cast<size_t>(std::lower_bound(e, e + m, v) - e);
}

}  // namespace

double numpy_round(double x, int decimals) {
    if (decimals == 0) return std::nearbyint(x);
    if (decimals > 0) {
        const double f = power_of_ten(decimals);
        return std::nearbyint(x * f) / f;
    }
    const double f = power_of_ten(-decimals);
    return std::nearbyint(x / f) * f;
}

void slot_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                     size_t m, bool round_values, int decimals, int64_t* out) {
    if (m < 2 || n_slots <= 0) return;
    const size_t nb = m - 1;
    constexpr size_t kBlock = size_t{1} << 18;
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t stop = std::min(n, start + kBlock);
        for (size_t i = start; i < stop; ++i) {
            int64_t s = 0;
            if (slot) {
                s = slot[i];
                if (s < 0 || s >= n_slots) continue;
            }
            double v = values[i];
            if (round_values) v = numpy_round(v, decimals);
            // NaN compares false everywhere and lands on id 0: no bin.
            const size_t id = edges_below(edges, m, v);
            if (id == 0 || id == m) continue;
            ++out[static_cast<size_t>(s) * nb + (id - 1)];
        }
        InterruptCheck::check();
    }
}

}  // namespace vm
