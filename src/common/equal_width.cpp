// Equal-width cut points that do not overflow (see equal_width.hpp).
#include "common/equal_width.hpp"

#include <cmath>

namespace vm {

namespace {

bool is_integer(const py::object& v) {
    return PyLong_Check(v.ptr()) || py::isinstance(v, np().attr("integer"));
}

double as_double(const py::object& v) { return py::cast<double>(builtin("float")(v)); }

// Whether hi - lo, as numpy subtracts the two, overflows: doubles wider apart
// than the largest double, or numpy integers whose difference leaves int64.
bool width_overflows(const py::object& lo, const py::object& hi, bool in_doubles) {
    if (!in_doubles && is_integer(lo) && is_integer(hi)) {
        if (PyLong_Check(lo.ptr()) && PyLong_Check(hi.ptr())) return false;   // Python ints subtract exactly
        py::object exact = builtin("int")(hi) - builtin("int")(lo);
        int overflow = 0;
        (void)PyLong_AsLongLongAndOverflow(exact.ptr(), &overflow);
        return overflow != 0;
    }
    const double l = as_double(lo), h = as_double(hi);
    return std::isfinite(l) && std::isfinite(h) && !std::isfinite(h - l);
}

// The ends as doubles at half scale: exact for ends wide enough apart to
// overflow (at least one of them is near the largest double, the other far
// from the subnormals).
std::pair<py::float_, py::float_> halved(const py::object& lo, const py::object& hi) {
    return {py::float_(as_double(lo) * 0.5), py::float_(as_double(hi) * 0.5)};
}

}  // namespace

bool equal_width_overflows(const py::object& lo, const py::object& hi) { return width_overflows(lo, hi, true); }

py::array equal_width_points(const py::object& lo, const py::object& hi, const py::object& n) {
    py::object np_ = np();
    py::object num = n + py::int_(1);
    // numpy.linspace subtracts the ends as float64.
    if (!width_overflows(lo, hi, true)) return np_.attr("linspace")(lo, hi, num);
    auto [l2, h2] = halved(lo, hi);
    py::array pts = np_.attr("linspace")(l2, h2, num).attr("__mul__")(py::float_(2.0));
    return pts;
}

py::array equal_width_steps(const py::object& lo, const py::object& hi, const py::object& bins) {
    py::object np_ = np();
    auto arange = [&](const py::object& a, const py::object& b) {
        py::object step = (b - a) / bins;
        return np_.attr("arange")(py::arg("start") = a, py::arg("stop") = b, py::arg("step") = step);
    };
    if (!width_overflows(lo, hi, false)) return arange(lo, hi);
    if (is_integer(lo) && is_integer(hi) && !(PyLong_Check(lo.ptr()) && PyLong_Check(hi.ptr()))) {
        // int64 ends more than 2**63 apart: their doubles are at most 2**64 apart.
        py::float_ l(as_double(lo)), h(as_double(hi));
        if (!width_overflows(l, h, true)) return arange(l, h);
    }
    auto [l2, h2] = halved(lo, hi);
    return py::array(arange(l2, h2).attr("__mul__")(py::float_(2.0)));
}

}  // namespace vm
