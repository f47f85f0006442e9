// Applying stored bins to a numeric column in one native pass: round the
// values as pandas rounds them, fill missing values, find each value's bin on
// sorted distinct edges with the labels' closedness, look the bin's WOE up
// and gather the per-bin counts and value ranges a consistency check needs.
#pragma once
#include "common/vm.hpp"

namespace vm {

struct EdgeBins {
    std::vector<double> edges;   // sorted, distinct, no NaN
    std::vector<double> woe;     // one per bin (edges.size() - 1), NaN: no WOE
    bool right = true;           // bins closed on the right, as pandas.cut
    bool include_lowest = false; // the lowest edge belongs to the first bin
};

struct EdgeMapStats {
    std::vector<int64_t> n;        // rows per bin
    std::vector<int64_t> value_n;  // rows per bin whose raw value is not missing
    std::vector<double> vmin;      // range of the raw (unrounded) values
    std::vector<double> vmax;
    int64_t unbinned = 0;          // rows outside every bin
    int64_t no_woe = 0;            // rows whose WOE is missing
};

// x: the column's values as float64 (NaN = missing).  `round_scale` is
// 10 ** decimals (0: no rounding, for integer columns).  Missing values take
// `fill` before the search.  Writes, when they are not null, woe_out[i] and
// codes_out[i], the bin number (-1 outside every bin): with neither, only the
// counts and ranges.  Releases the GIL.
EdgeMapStats map_to_bins(const double* x, size_t n, double round_scale, double fill, const EdgeBins& bins,
                         double* woe_out, int64_t* codes_out);

}  // namespace vm
