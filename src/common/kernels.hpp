// Native kernels over numpy buffers, shared by every module.
#pragma once
#include "common/vm.hpp"

namespace vm {

// The same take written into an existing writeable 1-d object array `out`
// of the codes' length (its old elements are released).
void take_objects_into(py::handle codes, const std::vector<py::object>& table, py::handle fill, py::array& out,
                       size_t* n_unmatched);

// A 1-d float64 array over data[0, n) without a copy.  The array does not
// own the memory: `owner`, when given, becomes its base and keeps the memory
// alive; without one the caller vouches that the memory outlives every use of
// the array (a scratch buffer the thread keeps).  An empty buffer gives a new
// empty array: its data() may be null (a vector that has never held an
// element), and neither a capsule nor an array base can be made over a null
// pointer.
py::array_t<double> array_over(double* data, size_t n, py::handle owner = py::handle());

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

// The same percentiles of n sorted values read through at(k) (k in [0, n)).
template <typename At>
std::vector<double> percentile_with(size_t n_values, const std::vector<double>& pcts, At&& at) {
    const py::ssize_t n = static_cast<py::ssize_t>(n_values);
    if (n == 0) throw py::value_error("percentile of an empty array");
    std::vector<double> o(pcts.size());
    const double last = static_cast<double>(n - 1);
    for (size_t k = 0; k < pcts.size(); ++k) {
        // Same operations, in the same order, as numpy's linear method.
        const double q = pcts[k] / 100.0;
        const double v = last * q;
        double prev = std::floor(v);
        py::ssize_t lo = static_cast<py::ssize_t>(prev), hi = lo + 1;
        if (v >= last) {
            lo = hi = n - 1;
            prev = -1.0;
        }
        if (v < 0) {
            lo = hi = 0;
            prev = 0.0;
        }
        if (std::isnan(v)) {
            o[k] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const double gamma = v - prev;
        const double a = at(static_cast<size_t>(lo)), b = at(static_cast<size_t>(hi));
        const double diff = b - a;
        double r = a + diff * gamma;
        if (gamma >= 0.5) r = b - diff * (1.0 - gamma);
        o[k] = r;
    }
    // A NaN sorts last; numpy then answers NaN for every percentile.
    if (std::isnan(at(n_values - 1)))
        for (size_t k = 0; k < pcts.size(); ++k) o[k] = std::numeric_limits<double>::quiet_NaN();
    return o;
}

// Branch-free binary search of a batch of B values at once, so the dependent
// loads of the searches overlap: for each value the number of the m sorted
// edges below it (Strict) or at or below it.
template <bool Strict, int B, typename Idx>
inline void count_edges_below(const double* e, Idx m, const double* v, Idx* out) {
    const double* base[B];
    for (int k = 0; k < B; ++k) base[k] = e;
    Idx len = m;
    while (len > 1) {
        const Idx half = len / 2;
        for (int k = 0; k < B; ++k) {
            const bool go = Strict ? (base[k][half - 1] < v[k]) : (base[k][half - 1] <= v[k]);
            base[k] = go ? base[k] + half : base[k];
        }
        len -= half;
    }
    for (int k = 0; k < B; ++k)
        out[k] = static_cast<Idx>(base[k] - e) + (Strict ? (*base[k] < v[k]) : (*base[k] <= v[k]));
}

// Interval codes as pandas.cut assigns them for sorted, distinct edges:
// bins closed on the right (or the left), the lowest edge included when asked;
// NaN and values outside the edges get -1.
py::array_t<int64_t> cut_codes(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                               const py::array_t<double, py::array::c_style | py::array::forcecast>& edges,
                               bool right, bool include_lowest);

// Codes outside [0, m) among integer codes of any width (NaN-free by type).
size_t codes_outside(py::handle codes, size_t m);

// The refusal of rows that given bin edges do not hold: ValueError "<who>:
// <count> row(s) of column <repr(column)> fall outside the bin edges" when
// `count` is above 0 (a call binning on caller-given edges checks its codes
// with codes_outside and passes the count here).
void refuse_rows_outside_edges(size_t count, const std::string& who, py::handle column);

}  // namespace vm
