#include "common/kernels.hpp"

namespace vm {

namespace {
template <typename T>
void take_impl(const T* codes, py::ssize_t n, py::ssize_t stride, const std::vector<py::object>& table,
               PyObject* fill, PyObject** out, size_t* n_unmatched) {
    const long long m = static_cast<long long>(table.size());
    size_t bad = 0;
    const char* base = reinterpret_cast<const char*>(codes);
    for (py::ssize_t i = 0; i < n; ++i) {
        long long c = static_cast<long long>(*reinterpret_cast<const T*>(base + i * stride));
        PyObject* v;
        if (c >= 0 && c < m) {
            v = table[static_cast<size_t>(c)].ptr();
        } else {
            v = fill;
            ++bad;
        }
        Py_INCREF(v);
        PyObject* old = out[i];
        out[i] = v;
        Py_XDECREF(old);
    }
    if (n_unmatched) *n_unmatched = bad;
}
}  // namespace

py::array object_array(py::ssize_t n) {
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{n});
}

void take_objects_into(py::handle codes_obj, const std::vector<py::object>& table, py::handle fill, py::array& out,
                       size_t* n_unmatched) {
    py::array codes = py::array::ensure(codes_obj);
    if (!codes || codes.ndim() != 1) throw py::value_error("take_objects: codes must be a 1-d integer array");
    const py::ssize_t n = codes.shape(0);
    if (out.ndim() != 1 || out.shape(0) != n || out.dtype().kind() != 'O' || !out.writeable())
        throw py::value_error("take_objects: the target must be a writeable object array of the codes' length");
    const py::ssize_t stride = codes.strides(0);
    const py::ssize_t out_stride = out.strides(0) / static_cast<py::ssize_t>(sizeof(PyObject*));
    if (out_stride != 1) throw py::value_error("take_objects: the target must be contiguous");
    auto** dst = reinterpret_cast<PyObject**>(out.mutable_data());
    const char kind = codes.dtype().kind();
    if (kind != 'i' && kind != 'u') throw py::value_error("take_objects: codes must be integers");
    switch (codes.itemsize()) {
        case 1: take_impl(static_cast<const int8_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        case 2: take_impl(static_cast<const int16_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        case 4: take_impl(static_cast<const int32_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        default: take_impl(static_cast<const int64_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
    }
}

py::array take_objects(py::handle codes_obj, const std::vector<py::object>& table, py::handle fill,
                       size_t* n_unmatched) {
    py::array codes = py::array::ensure(codes_obj);
    if (!codes || codes.ndim() != 1) throw py::value_error("take_objects: codes must be a 1-d integer array");
    py::array out = object_array(codes.shape(0));
    take_objects_into(codes, table, fill, out, n_unmatched);
    return out;
}

py::array percentile_sorted(const py::array_t<double, py::array::c_style | py::array::forcecast>& sorted,
                            const std::vector<double>& pcts) {
    const py::ssize_t n = sorted.shape(0);
    if (n == 0) throw py::value_error("percentile of an empty array");
    const double* s = sorted.data();
    py::array_t<double> out(static_cast<py::ssize_t>(pcts.size()));
    double* o = out.mutable_data();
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
        const double a = s[lo], b = s[hi];
        const double diff = b - a;
        double r = a + diff * gamma;
        if (gamma >= 0.5) r = b - diff * (1.0 - gamma);
        o[k] = r;
    }
    // A NaN sorts last; numpy then answers NaN for every percentile.
    if (std::isnan(s[n - 1]))
        for (size_t k = 0; k < pcts.size(); ++k) o[k] = std::numeric_limits<double>::quiet_NaN();
    return std::move(out);
}

namespace {
// Branch-free binary search of a batch of values at once, so the dependent
// loads of the searches overlap: for each value the number of edges below it
// (Strict) or at or below it.
template <bool Strict, int B>
inline void count_below(const double* e, py::ssize_t m, const double* v, py::ssize_t* out) {
    const double* base[B];
    for (int k = 0; k < B; ++k) base[k] = e;
    py::ssize_t len = m;
    while (len > 1) {
        const py::ssize_t half = len / 2;
        for (int k = 0; k < B; ++k) {
            const bool go = Strict ? (base[k][half - 1] < v[k]) : (base[k][half - 1] <= v[k]);
            base[k] = go ? base[k] + half : base[k];
        }
        len -= half;
    }
    for (int k = 0; k < B; ++k) out[k] = (base[k] - e) + (Strict ? (*base[k] < v[k]) : (*base[k] <= v[k]));
}

template <bool Strict>
void cut_codes_impl(const double* x, py::ssize_t n, const double* e, py::ssize_t m, bool include_lowest,
                    int64_t* o) {
    constexpr int B = 16;
    py::ssize_t ids[B];
    auto finish = [&](py::ssize_t i, py::ssize_t id) {
        const double v = x[i];
        if (include_lowest && v == e[0]) id = 1;
        // NaN compares false everywhere: it lands at 0 and gets no bin.
        o[i] = (id == 0 || id == m || std::isnan(v)) ? -1 : static_cast<int64_t>(id - 1);
    };
    py::ssize_t i = 0;
    if (m <= 16) {
        // A handful of edges: count them without any search.
        for (; i < n; ++i) {
            py::ssize_t id = 0;
            for (py::ssize_t j = 0; j < m; ++j) id += Strict ? (e[j] < x[i]) : (e[j] <= x[i]);
            finish(i, id);
        }
        return;
    }
    for (; i + B <= n; i += B) {
        count_below<Strict, B>(e, m, x + i, ids);
        for (int k = 0; k < B; ++k) finish(i + k, ids[k]);
    }
    for (; i < n; ++i) {
        count_below<Strict, 1>(e, m, x + i, ids);
        finish(i, ids[0]);
    }
}
}  // namespace

py::array_t<int64_t> cut_codes(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                               const py::array_t<double, py::array::c_style | py::array::forcecast>& edges,
                               bool right, bool include_lowest) {
    const py::ssize_t n = values.shape(0);
    const py::ssize_t m = edges.shape(0);
    const double* x = values.data();
    const double* e = edges.data();
    py::array_t<int64_t> out(n);
    int64_t* o = out.mutable_data();
    if (m == 0) {
        std::fill(o, o + n, int64_t{-1});
        return out;
    }
    py::gil_scoped_release nogil;
    // searchsorted(edges, v, side) as pandas calls it: side "left" for bins
    // closed on the right counts the edges below v, side "right" those at or
    // below v.
    if (right)
        cut_codes_impl<true>(x, n, e, m, include_lowest, o);
    else
        cut_codes_impl<false>(x, n, e, m, include_lowest, o);
    return out;
}

}  // namespace vm
