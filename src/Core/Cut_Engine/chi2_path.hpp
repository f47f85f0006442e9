// Helpers shared by the chi-square path files of Cut_Engine.
#pragma once
#include <utility>

#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/chi2_kernels.hpp"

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

// frame[key] = value on a frame this module built itself.  pandas guesses
// chained assignment from a low reference count, which a frame held only by
// native code always has; extra holders keep that guess from misfiring.
inline void set_column(const py::object& frame, py::handle key, py::handle value) {
    py::object hold1 = frame, hold2 = frame, hold3 = frame;
    if (PyObject_SetItem(frame.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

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

// Write the bin-number and bin-range columns of a binned categorical series
// into `frame` (aligned on the series' index); numbers start at `start`.
void write_bin_columns(py::object frame, const py::object& binned, const py::list& labels, long long start,
                       const py::object& num_col, const py::object& rng_col, const py::object& column);

}  // namespace cut_engine
