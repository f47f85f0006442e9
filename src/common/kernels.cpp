#include "common/kernels.hpp"

#include "common/boundary.hpp"
#include "common/parallel.hpp"

namespace vm {

namespace {
// The take on the thread pool (for a large column): the parts write the
// pointers side by side and count what they wrote, and each table entry then
// gets all its new references at once.  A target slot that held anything but
// None (an immortal object, nothing to release) or NULL (a new numpy object
// array starts zeroed) keeps its old object aside, released once every slot
// is written.  Same array, same reference counts.
template <typename T>
void take_parallel(const T* codes, size_t n, const std::vector<py::object>& table, PyObject* fill, PyObject** out,
                   size_t* n_unmatched) {
    const size_t T_ = pass_threads_for(n), P = parts_for(n, T_);
    const size_t m = table.size();
    // ptrs[m]: the fill, for a code outside the table
    std::vector<PyObject*> ptrs(m + 1);
    for (size_t k = 0; k < m; ++k) ptrs[k] = table[k].ptr();
    ptrs[m] = fill;
    // counts[(t * L + l) * (m + 1) + k]: references to ptrs[k] part t wrote
    // at rows i with i % L == l (L counters per entry, so a run of one code
    // does not wait on one counter)
    constexpr size_t L = 4;
    const size_t stride = m + 1;
    std::vector<size_t> counts(P * L * stride, 0);
    std::vector<std::vector<PyObject*>> olds(P);
    {
        py::gil_scoped_release nogil;
        parallel_for(P, T_, [&](size_t t) {
            auto [b, e] = part_range(n, P, t);
            // Locals, not the captures: the stores through `out` could alias
            // them, and the loop would reload each one on every row.
            size_t* const cnt = counts.data() + t * L * stride;
            std::vector<PyObject*>& held = olds[t];
            PyObject* const* const src = ptrs.data();
            const T* const cd = codes;
            PyObject** const dst = out;
            const size_t mm = m, st = stride;
            PyObject* const none = Py_None;
            for (size_t i = b; i < e; ++i) {
                const long long c = static_cast<long long>(cd[i]);
                const size_t k = (c >= 0 && static_cast<unsigned long long>(c) < mm) ? static_cast<size_t>(c) : mm;
                PyObject* old = dst[i];
                dst[i] = src[k];
                ++cnt[(i % L) * st + k];
                if (old != none && old != nullptr) held.push_back(old);
            }
        });
    }
    for (size_t k = 0; k <= m; ++k) {
        size_t add = 0;
        for (size_t t = 0; t < P * L; ++t) add += counts[t * stride + k];
        // Py_SET_REFCNT leaves immortal objects (small ints, None) alone, as Py_INCREF does.
        if (add) Py_SET_REFCNT(ptrs[k], Py_REFCNT(ptrs[k]) + static_cast<Py_ssize_t>(add));
    }
    for (auto& held : olds)
        for (PyObject* o : held) Py_XDECREF(o);
    if (n_unmatched) {
        size_t bad = 0;
        for (size_t t = 0; t < P * L; ++t) bad += counts[t * stride + m];
        *n_unmatched = bad;
    }
}
}  // namespace

py::array_t<double> array_over(double* data, size_t n, py::handle owner) {
    if (n == 0) return py::array_t<double>(static_cast<py::ssize_t>(0));
    if (data == nullptr) throw std::logic_error("array_over: no memory for " + std::to_string(n) + " values");
    py::object base = owner ? py::reinterpret_borrow<py::object>(owner)
                            : py::object(py::capsule(static_cast<void*>(data), [](void*) {}));
    return py::array_t<double>({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(double))}, data,
                               base);
}

py::array object_array(py::ssize_t n) {
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{n});
}

namespace {
// The codes of a take as a contiguous signed integer array (unsigned codes
// as int64: one above 2**63 wraps to a negative code, outside any table).
py::array integer_codes(py::handle codes_obj) {
    py::array codes = c_view(codes_obj, "codes", "take_objects");
    const char kind = codes.dtype().kind();
    if (kind == 'u') return c_view(codes, "codes", "take_objects", -1, py::dtype::of<int64_t>());
    if (kind != 'i') throw py::value_error("take_objects: codes must be integers");
    return codes;
}
}  // namespace

void take_objects_into(py::handle codes_obj, const std::vector<py::object>& table, py::handle fill, py::array& out,
                       size_t* n_unmatched) {
    py::array codes = integer_codes(codes_obj);
    const py::ssize_t n = codes.shape(0);
    if (out.ndim() != 1 || out.shape(0) != n || out.dtype().kind() != 'O' || !out.writeable())
        throw py::value_error("take_objects: the target must be a writeable object array of the codes' length");
    const py::ssize_t out_stride = out.strides(0) / static_cast<py::ssize_t>(sizeof(PyObject*));
    if (n > 0 && out_stride != 1) throw py::value_error("take_objects: the target must be contiguous");
    auto** dst = reinterpret_cast<PyObject**>(out.mutable_data());
    const void* src = codes.data();
    const size_t un = static_cast<size_t>(n);
    switch (codes.itemsize()) {
        case 1: take_parallel(static_cast<const int8_t*>(src), un, table, fill.ptr(), dst, n_unmatched); break;
        case 2: take_parallel(static_cast<const int16_t*>(src), un, table, fill.ptr(), dst, n_unmatched); break;
        case 4: take_parallel(static_cast<const int32_t*>(src), un, table, fill.ptr(), dst, n_unmatched); break;
        default: take_parallel(static_cast<const int64_t*>(src), un, table, fill.ptr(), dst, n_unmatched); break;
    }
}

py::array take_objects(py::handle codes_obj, const std::vector<py::object>& table, py::handle fill,
                       size_t* n_unmatched) {
    py::array codes = integer_codes(codes_obj);
    py::array out = object_array(codes.shape(0));
    take_objects_into(codes, table, fill, out, n_unmatched);
    return out;
}

py::array percentile_sorted(const py::array_t<double, py::array::c_style | py::array::forcecast>& sorted,
                            const std::vector<double>& pcts) {
    const double* s = sorted.data();
    std::vector<double> o = percentile_with(static_cast<size_t>(sorted.shape(0)), pcts, [&](size_t k) { return s[k]; });
    py::array_t<double> out(static_cast<py::ssize_t>(o.size()));
    std::copy(o.begin(), o.end(), out.mutable_data());
    return std::move(out);
}

namespace {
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
        count_edges_below<Strict, B>(e, m, x + i, ids);
        for (int k = 0; k < B; ++k) finish(i + k, ids[k]);
    }
    for (; i < n; ++i) {
        count_edges_below<Strict, 1>(e, m, x + i, ids);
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
    // below v.  Every row's code depends on that row alone: the parts of the
    // column run side by side.
    const size_t T = pass_threads_for(static_cast<size_t>(n)), P = parts_for(static_cast<size_t>(n), T);
    parallel_for(P, T, [&](size_t t) {
        auto [b, f] = part_range(static_cast<size_t>(n), P, t);
        const py::ssize_t len = static_cast<py::ssize_t>(f - b);
        if (right)
            cut_codes_impl<true>(x + b, len, e, m, include_lowest, o + b);
        else
            cut_codes_impl<false>(x + b, len, e, m, include_lowest, o + b);
    });
    return out;
}

namespace {
template <typename T>
size_t outside_impl(const T* codes, size_t n, size_t m) {
    const size_t T_ = pass_threads_for(n), P = parts_for(n, T_);
    std::vector<size_t> part(P, 0);
    py::gil_scoped_release nogil;
    parallel_for(P, T_, [&](size_t t) {
        auto [b, e] = part_range(n, P, t);
        size_t k = 0;
        for (size_t i = b; i < e; ++i) {
            const long long c = static_cast<long long>(codes[i]);
            k += (c < 0 || static_cast<unsigned long long>(c) >= m);
        }
        part[t] = k;
    });
    size_t k = 0;
    for (size_t v : part) k += v;
    return k;
}
}  // namespace

void refuse_rows_outside_edges(size_t count, const std::string& who, py::handle column) {
    if (count == 0) return;
    throw py::value_error(who + ": " + std::to_string(count) + " row(s) of column " + py_repr(column) +
                          " fall outside the bin edges");
}

size_t codes_outside(py::handle codes_obj, size_t m) {
    py::array codes = c_view(codes_obj, "codes", "codes_outside");
    const char kind = codes.dtype().kind();
    if (kind != 'i' && kind != 'u') throw py::value_error("codes must be integers");
    const size_t n = static_cast<size_t>(codes.shape(0));
    const void* base = codes.data();
    if (kind == 'u') {
        switch (codes.itemsize()) {
            case 1: return outside_impl(static_cast<const uint8_t*>(base), n, m);
            case 2: return outside_impl(static_cast<const uint16_t*>(base), n, m);
            case 4: return outside_impl(static_cast<const uint32_t*>(base), n, m);
            default: {
                // Above 2**63 a uint64 code is outside any table.
                const auto* c = static_cast<const uint64_t*>(base);
                size_t k = 0;
                for (size_t i = 0; i < n; ++i) k += c[i] >= m;
                return k;
            }
        }
    }
    switch (codes.itemsize()) {
        case 1: return outside_impl(static_cast<const int8_t*>(base), n, m);
        case 2: return outside_impl(static_cast<const int16_t*>(base), n, m);
        case 4: return outside_impl(static_cast<const int32_t*>(base), n, m);
        default: return outside_impl(static_cast<const int64_t*>(base), n, m);
    }
}

}  // namespace vm
