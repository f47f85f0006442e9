// Native kernels over numpy buffers, shared by every module.
#pragma once
#include "common/vm.hpp"

namespace vm {

// The same take written into an existing writeable 1-d object array `out`
// of the codes' length (its old elements are released).
void take_objects_into(py::handle codes, const std::vector<py::object>& table, py::handle fill, py::array& out,
                       size_t* n_unmatched);

// A new 1-d object array of length n (every element None).
py::array object_array(py::ssize_t n);

// Object array out[i] = table[codes[i]] for integer codes of any width (the
// `codes` of a pandas categorical).  A code outside [0, table.size()) is left
// as `fill` and counted in *n_unmatched.
py::array take_objects(py::handle codes, const std::vector<py::object>& table, py::handle fill,
                       size_t* n_unmatched);

// numpy.percentile(values, pcts) with its default linear method, given the
// values already sorted ascending as float64 (bit-identical to numpy).
py::array percentile_sorted(const py::array_t<double, py::array::c_style | py::array::forcecast>& sorted,
                            const std::vector<double>& pcts);

// Interval codes as pandas.cut assigns them for sorted, distinct edges:
// bins closed on the right (or the left), the lowest edge included when asked;
// NaN and values outside the edges get -1.
py::array_t<int64_t> cut_codes(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                               const py::array_t<double, py::array::c_style | py::array::forcecast>& edges,
                               bool right, bool include_lowest);

}  // namespace vm
