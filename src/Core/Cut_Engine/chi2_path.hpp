// Helpers shared by the chi-square path files of Cut_Engine.
#pragma once
#include <utility>

#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/chi2_kernels.hpp"
#include "common/frame_ops.hpp"

namespace cut_engine {

// The four count columns of a target pivot read into a merge table, and the
// table written back as a new pivot frame.
vm::ChiMergeTable read_pivot(const py::object& df_pvt);
// A new pivot: the input rows at t.origin (labels and any other columns kept)
// with the count columns from t, and chisq / tr_diff when t has them.
py::object write_pivot(const py::object& df_pvt, const vm::ChiMergeTable& t);

// The target pivot cre_pvt gives for a binned categorical series and its
// target column (counts of target 0 and 1 per category, n and tr), counted in
// one native pass and indexed by `index`.  A null object when the module's
// cre_pvt has been rebound or the target needs pandas' general path (a value
// other than 0, 1 and missing, a class absent, a non-numeric dtype).
py::object native_pivot(const py::object& binned, const py::object& target, const py::object& index);

// The chi-square quantile level must lie strictly between 0 and 1.
double check_chi2_p(py::handle p, const char* name);
// A bin-count bound given as a real number.
double number_value(py::handle v, const char* name);

}  // namespace cut_engine
