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

// The one counting loop: row i's slot s (skipped outside [0, n_slots)), its
// value rounded when asked, then counted in bin j of the slot's edges
// edges_of(s) = (first edge, edge count), at out[bins_at(s) + j].
template <class EdgesOf, class BinsAt>
void count_rows(const double* values, const int64_t* slot, size_t n, int64_t n_slots, bool round_values,
                int decimals, EdgesOf edges_of, BinsAt bins_at, int64_t* out) {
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
            const auto [e, m] = edges_of(s);
            if (m < 2) continue;
            double v = values[i];
            if (round_values) v = round(v);
            // NaN compares false everywhere and lands on id 0: no bin.
            const size_t id = edges_below(e, m, v);
            if (id == 0 || id == m) continue;
            ++out[bins_at(s) + (id - 1)];
        }
        InterruptCheck::check();
    }
}

}  // namespace

void slot_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                     size_t m, bool round_values, int decimals, int64_t* out) {
    if (m < 2 || n_slots <= 0) return;
    const size_t nb = m - 1;
    count_rows(
        values, slot, n, n_slots, round_values, decimals,
        [&](int64_t) { return std::pair<const double*, size_t>(edges, m); },
        [&](int64_t s) { return static_cast<size_t>(s) * nb; }, out);
}

size_t slot_edges_bins(const int64_t* edge_start, int64_t n_slots) {
    size_t total = 0;
    for (int64_t s = 0; s < n_slots; ++s) {
        const int64_t m = edge_start[s + 1] - edge_start[s];
        if (m > 1) total += static_cast<size_t>(m - 1);
    }
    return total;
}

void slot_edges_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                           const int64_t* edge_start, bool round_values, int decimals, int64_t* out) {
    if (n_slots <= 0) return;
    std::vector<size_t> bins_at(static_cast<size_t>(n_slots));
    size_t at = 0;
    for (int64_t s = 0; s < n_slots; ++s) {
        if (edge_start[s + 1] < edge_start[s]) throw std::invalid_argument("slot_edges_bin_counts: offsets must ascend");
        bins_at[static_cast<size_t>(s)] = at;
        const int64_t m = edge_start[s + 1] - edge_start[s];
        if (m > 1) at += static_cast<size_t>(m - 1);
    }
    count_rows(
        values, slot, n, n_slots, round_values, decimals,
        [&](int64_t s) {
            return std::pair<const double*, size_t>(edges + edge_start[s],
                                                    static_cast<size_t>(edge_start[s + 1] - edge_start[s]));
        },
        [&](int64_t s) { return bins_at[static_cast<size_t>(s)]; }, out);
}

}  // namespace vm
