// Helpers shared by the chi-square path files of Cut_Engine.
#pragma once
#include <utility>

#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/chi2_kernels.hpp"
#include "common/frame_ops.hpp"

namespace cut_engine {

// `a, b = obj` with the interpreter's unpacking errors.
inline std::pair<py::object, py::object> unpack2(py::handle obj) {
    py::list items = vm::builtin("list")(obj);
    if (items.size() != 2) {
        PyErr_Format(PyExc_ValueError, "%s unpack (expected 2, got %zd)",
                     items.size() > 2 ? "too many values to" : "not enough values to",
                     static_cast<Py_ssize_t>(items.size()));
        throw py::error_already_set();
    }
    return {items[0], items[1]};
}

}  // namespace cut_engine


namespace cut_engine {

// The four count columns of a target pivot read into a merge table, and the
// table written back as a new pivot frame.
vm::ChiMergeTable read_pivot(const py::object& df_pvt);
// A new pivot: the input rows at t.origin (labels and any other columns kept)
// with the count columns from t, and chisq / tr_diff when t has them.
py::object write_pivot(const py::object& df_pvt, const vm::ChiMergeTable& t);

// The chi-square quantile level must lie strictly between 0 and 1.
double check_chi2_p(py::handle p, const char* name);
// A bin-count bound given as a real number.
double number_value(py::handle v, const char* name);

}  // namespace cut_engine
