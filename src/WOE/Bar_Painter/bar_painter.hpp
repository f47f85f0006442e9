// Velmora.WOE.Bar_Painter: WOE charts with their tables, WOE summaries of new
// data on reference bins, bin alignment across groups and the bivariate chart
// files.  module.cpp binds the module's names in order and calls the
// registration functions of the other files.
#pragma once
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace bar_painter {

namespace py = pybind11;

inline constexpr const char* kModule = "Velmora.WOE.Bar_Painter";

// A module attribute looked up at call time, so a caller's rebinding is seen.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// A list of str.
py::list str_list(std::initializer_list<const char*> items);

// Grouping columns as a list: a list or tuple as given, plain text (or any
// other single label) as a one-element list.
py::list group_columns(const py::object& grp_name);

// The values of a group key, one per grouping column (a scalar key as a
// one-element tuple).
py::tuple key_values(const py::object& key);

// The file name a chart of this module is saved under inside `save_dir`
// (None when `save_dir` is not truthy): vm::file_in_dir keeps it inside.
py::object chart_path(const py::object& save_dir, const py::object& fig_name);

// The module's functions and classes, bound in this order by module.cpp.
void def_plot_woe(py::module_& m);          // charts.cpp
void def_get_woe_table(py::module_& m);     // summaries.cpp
void def_mapped_summaries(py::module_& m);  // summaries.cpp: single, grp, stacked
void def_plot_woe_group(py::module_& m);    // charts.cpp
void def_align_bin_num(py::module_& m);     // summaries.cpp
void def_get_bivar_graph(py::module_& m);   // bivar.cpp
void def_classes(py::module_& m);           // classes.cpp: WOEPlotter, WOEAnalyzer

}  // namespace bar_painter
