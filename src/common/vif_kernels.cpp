#include "common/vif_kernels.hpp"

#include <cmath>

namespace vm {

namespace {

// x_i regressed on x_rest through the pseudo-inverse of x_rest: the sum of
// squared residuals.
double residual_ss(const py::object& npm, const py::object& x_i, const py::object& x_rest) {
    py::object linalg = npm.attr("linalg");
    py::tuple usv = linalg.attr("svd")(x_rest, py::arg("full_matrices") = false);
    py::object u = usv[0], s = usv[1], vt = usv[2];
    py::object cutoff = npm.attr("multiply")(1e-15, npm.attr("max")(s));
    py::object kept = npm.attr("greater")(s, cutoff);
    py::object inv = npm.attr("divide")(1.0, npm.attr("where")(kept, s, 1.0));
    inv = npm.attr("where")(kept, inv, 0.0);
    py::object none = py::none();
    py::object scaled = npm.attr("multiply")(inv[py::make_tuple(py::slice(none, none, none), none)],
                                             npm.attr("transpose")(u));
    py::object pinv = npm.attr("dot")(npm.attr("transpose")(vt), scaled);
    py::object params = npm.attr("dot")(pinv, x_i);
    py::object resid = npm.attr("subtract")(x_i, npm.attr("dot")(x_rest, params));
    return npm.attr("dot")(resid, resid).cast<double>();
}

}  // namespace

py::list variance_inflation(py::handle matrix, const char* what) {
    py::object npm = np();
    py::object x = npm.attr("asarray")(matrix, py::arg("dtype") = "float64");
    if (py::len(x.attr("shape")) != 2)
        throw py::value_error(std::string(what) + ": the data must be two-dimensional, got shape " +
                              py_str(x.attr("shape")));
    py::tuple shape = x.attr("shape");
    const py::ssize_t k = shape[1].cast<py::ssize_t>();
    py::list out;
    py::object all = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t i = 0; i < k; ++i) {
        py::object x_i = npm.attr("ascontiguousarray")(x[py::make_tuple(all, py::int_(i))]);
        const double tss = npm.attr("dot")(x_i, x_i).cast<double>();
        double ssr = tss;  // nothing to regress on
        if (k > 1) {
            py::object rest = npm.attr("delete")(x, i, py::arg("axis") = 1);
            ssr = residual_ss(npm, x_i, rest);
        }
        const double r2 = 1.0 - ssr / tss;
        out.append(py::float_(1.0 / (1.0 - r2)));
    }
    return out;
}

}  // namespace vm
