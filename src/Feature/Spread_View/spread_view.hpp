// Velmora.Feature.Spread_View: the grouped summary-statistics report, the
// distribution-shift shares and the distribution plots.  One registration
// function per area, called from module.cpp in the order the module binds
// its names.
#pragma once
#include "common/vm.hpp"

namespace spread_view {

inline constexpr const char* kModule = "Velmora.Feature.Spread_View";

// A name of this module's namespace, looked up at call time.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// A new list of the default quantiles 0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99.
py::list default_quantiles();

// The report's column name of each requested quantile, from the label that
// pandas' describe gives it: "Q" followed by the whole percentage ("5%" ->
// "Q5", "29%" -> "Q29"); a label with a fraction ("12.5%") keeps pandas' own
// label.  The map holds one entry per quantile of `q` (describe label ->
// report name), describe's own errors pass through.
py::dict quantile_rename_map(py::handle q);
// The report's column name of the single quantile `p` in a report asked for
// with q = [p].
py::object quantile_column(py::handle p);

void register_proc_means(py::module_& m);   // proc_means, proc_means_by_grp
void register_shift(py::module_& m);        // DistributionShiftAnalyzer and its functions
void register_plotter(py::module_& m);      // DistributionPlotter, plot_distribution

}  // namespace spread_view
