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

py::array take_objects(py::handle codes_obj, const std::vector<py::object>& table, py::handle fill,
                       size_t* n_unmatched) {
    py::array codes = py::array::ensure(codes_obj);
    if (!codes || codes.ndim() != 1) throw py::value_error("take_objects: codes must be a 1-d integer array");
    const py::ssize_t n = codes.shape(0);
    const py::ssize_t stride = codes.strides(0);
    py::array out = object_array(n);
    auto** dst = reinterpret_cast<PyObject**>(out.mutable_data());
    const char kind = codes.dtype().kind();
    if (kind != 'i' && kind != 'u') throw py::value_error("take_objects: codes must be integers");
    switch (codes.itemsize()) {
        case 1: take_impl(static_cast<const int8_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        case 2: take_impl(static_cast<const int16_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        case 4: take_impl(static_cast<const int32_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
        default: take_impl(static_cast<const int64_t*>(codes.data()), n, stride, table, fill.ptr(), dst, n_unmatched); break;
    }
    return out;
}

}  // namespace vm
