// Native counting for population-stability work: values rounded as the
// binning rounds them and cut on right-closed bins as pandas.cut cuts
// them, counted per bin (and per group) in one pass.
#pragma once
#include "common/vm.hpp"

namespace vm {

// Counts of rows per (slot, bin).  Row i belongs to slot[i] (a row whose slot
// is outside [0, n_slots) is skipped; `slot` null puts every row in slot 0).
// Its value is rounded to `decimals` when `round_values` is set (as the
// binning rounds: np_round_for, a finite value stays finite), then binned
// on the ascending, distinct `edges` as pandas.cut(right=True,
// include_lowest=False) bins it: bin j holds edges[j] < v <= edges[j + 1];
// NaN and values outside every bin are not counted.  `out` holds
// n_slots * (m - 1) counts, slot-major, and is added to.  Checks for
// interrupts between blocks of rows.
void slot_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                     size_t m, bool round_values, int decimals, int64_t* out);

// The same with edges of each slot's own: slot s cuts on
// edges[edge_start[s], edge_start[s + 1]) (n_slots + 1 ascending offsets; a
// slot of fewer than two edges has no bin) and its bins follow those of the
// slots before it in `out` (sum over the slots of their edges less one, at
// least 0).
void slot_edges_bin_counts(const double* values, const int64_t* slot, size_t n, int64_t n_slots, const double* edges,
                           const int64_t* edge_start, bool round_values, int decimals, int64_t* out);

// The number of counts slot_edges_bin_counts writes for these offsets.
size_t slot_edges_bins(const int64_t* edge_start, int64_t n_slots);

}  // namespace vm
