#include "common/psi_kernels.hpp"

#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"

namespace vm {

namespace {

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

void slot_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                     size_t m, bool round_values, int decimals, int64_t* out) {
    if (m < 2 || n_slots <= 0) return;
    const size_t nb = m - 1;
    // The binning's own rounding: a finite value stays finite.
    const NpRound round = np_round_for(decimals);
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
            if (round_values) v = round(v);
            // NaN compares false everywhere and lands on id 0: no bin.
            const size_t id = edges_below(edges, m, v);
            if (id == 0 || id == m) continue;
            ++out[static_cast<size_t>(s) * nb + (id - 1)];
        }
        InterruptCheck::check();
    }
}

}  // namespace vm
