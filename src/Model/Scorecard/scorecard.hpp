// Velmora.Model.Scorecard: the points table of a WOE logistic model and the
// native scoring loop over rows and variables.
//
// A scorecard keeps, besides the points table, one lookup description per
// variable ("lookup", plain lists and numbers, saved as JSON with the table):
//   kind "cuts"        monotone binner, numeric feature: its cut points, the
//                      table row of each interval, special values, the
//                      missing row and the row of values it has never seen;
//   kind "categories"  monotone binner, categorical feature: member -> row;
//   kind "edges"       a WOE mapping table: sorted edges (with -inf / inf),
//                      closedness, missing fill and the row of each bin.
// Rows are numbered within the variable; `first_row` is the variable's first
// row in the table.  Points are always read from the table's `points` column.
#pragma once
#include "common/vm.hpp"

namespace scorecard {

inline constexpr const char* kModule = "Velmora.Model.Scorecard";
inline constexpr const char* kClass = "Scorecard";
inline constexpr const char* kBaseLabel = "(base)";
inline constexpr const char* kUnseenLabel = "[Unseen]";
inline constexpr const char* kFormat = "Velmora.Model.Scorecard";

inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// Total points (and, with `detail`, one array of points per variable) of
// every row of `data`, from the table's points and the variables' lookups.
// `base` is added to every total.
py::object score_frame(const py::object& data, const py::list& variables, const py::list& lookups,
                       const std::vector<double>& points, double base, bool detail, const char* what);

void register_class(py::module_& m);

}  // namespace scorecard
