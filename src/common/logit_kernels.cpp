#include "common/logit_kernels.hpp"

#include "common/boundary.hpp"

namespace vm {

namespace {

constexpr py::ssize_t kBlock = 256;  // rows gathered per pass

// Dot product of two contiguous vectors with four running sums (the order
// of additions is fixed, so results do not depend on the build).
double dot4(const double* a, const double* b, py::ssize_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    py::ssize_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

void accumulate_weighted_gram(const char* x, py::ssize_t row_stride, py::ssize_t col_stride, py::ssize_t p,
                              const double* w, py::ssize_t r0, py::ssize_t r1, double* info) {
    const py::ssize_t m = p + 1;
    // Column-major block buffers: design columns d_j and weighted columns w * d_j.
    std::vector<double> d(static_cast<size_t>(m * kBlock));
    std::vector<double> wd(static_cast<size_t>(m * kBlock));
    for (py::ssize_t start = r0; start < r1; start += kBlock) {
        const py::ssize_t b = std::min(kBlock, r1 - start);
        for (py::ssize_t r = 0; r < b; ++r) {
            const double wr = w[start + r];
            d[r] = 1.0;
            wd[r] = wr;
            const char* row = x + (start + r) * row_stride;
            for (py::ssize_t j = 0; j < p; ++j) {
                const double v = *reinterpret_cast<const double*>(row + j * col_stride);
                d[(j + 1) * kBlock + r] = v;
                wd[(j + 1) * kBlock + r] = wr * v;
            }
        }
        for (py::ssize_t j = 0; j < m; ++j) {
            const double* wj = wd.data() + j * kBlock;
            double* out = info + j * m;
            for (py::ssize_t k = j; k < m; ++k) out[k] += dot4(wj, d.data() + k * kBlock, b);
        }
    }
}

void symmetrize_upper(double* a, py::ssize_t m) {
    for (py::ssize_t j = 0; j < m; ++j)
        for (py::ssize_t k = j + 1; k < m; ++k) a[k * m + j] = a[j * m + k];
}

py::array_t<double> weighted_information(const py::array_t<double>& x, const py::array_t<double>& w) {
    if (x.ndim() != 2)
        throw py::value_error("information matrix: the features must form a 2-d array, got " +
                              std::to_string(x.ndim()) + " dimension(s)");
    if (w.ndim() != 1 || w.shape(0) != x.shape(0))
        throw py::value_error("information matrix: expected one weight per row (" + std::to_string(x.shape(0)) +
                              "), got " + std::to_string(w.size()));
    auto wc = c_view_of<double>(w, "weights", "information matrix", x.shape(0));
    const py::ssize_t n = x.shape(0), p = x.shape(1), m = p + 1;
    py::array_t<double> info({m, m});
    double* out = info.mutable_data();
    std::fill(out, out + m * m, 0.0);
    const char* base = reinterpret_cast<const char*>(x.data());
    const py::ssize_t rs = x.strides(0), cs = x.strides(1);
    const double* wp = wc.data();
    // A few million multiply-adds per chunk between interrupt checks.
    const py::ssize_t chunk = std::max<py::ssize_t>(1, (py::ssize_t{1} << 22) / (m * m * kBlock)) * kBlock;
    for (py::ssize_t r0 = 0; r0 < n; r0 += chunk) {
        const py::ssize_t r1 = std::min(n, r0 + chunk);
        {
            py::gil_scoped_release nogil;
            accumulate_weighted_gram(base, rs, cs, p, wp, r0, r1, out);
        }
        InterruptCheck::check();
    }
    symmetrize_upper(out, m);
    return info;
}

namespace {

// Whether `model` is exactly scikit-learn's binary LogisticRegression on its
// one-vs-rest road (the only road of a binary one from 1.8 on; before, a
// multi_class="multinomial" one took the softmax road).
bool plain_binary_logistic(const py::object& model) {
    PyObject* mods = PyImport_GetModuleDict();
    if (!PyDict_GetItemString(mods, "sklearn.linear_model")) return false;
    py::object cls = py::module_::import("sklearn.linear_model").attr("LogisticRegression");
    if (!py::type::of(model).is(cls)) return false;
    if (!py::hasattr(model, "coef_") || !py::hasattr(model, "classes_")) return false;
    if (py::len(model.attr("classes_")) != 2) return false;
    if (py::hasattr(model, "multi_class")) {
        py::object mc = model.attr("multi_class");
        if (!py::isinstance<py::str>(mc)) return false;
        const std::string s = py_str(mc);
        if (s != "ovr" && s != "warn" && s != "auto" && s != "deprecated") return false;
    }
    return true;
}

}  // namespace

namespace {

// p = 1 / (1 + exp(-(x_i.w + b))) of rows [r0, r1) of the n x p matrix `x`
// (row-major, or column-major when `by_column`), each row's dot product
// summed alone in float64, feature by feature; out[2i] = 1 - p and
// out[2i + 1] = p, p rounded once to O.  Both layouts give every row the
// same sums.  Pure C++, no interpreter calls.
template <class T, class O>
void logistic_rows(const T* x, py::ssize_t n, py::ssize_t p, bool by_column, const double* w, double b,
                   py::ssize_t r0, py::ssize_t r1, O* out) {
    double z[kBlock];
    for (py::ssize_t s = r0; s < r1; s += kBlock) {
        const py::ssize_t m = std::min(kBlock, r1 - s);
        if (by_column) {
            std::fill(z, z + m, 0.0);
            for (py::ssize_t j = 0; j < p; ++j) {
                const T* col = x + j * n + s;
                const double wj = w[j];
                for (py::ssize_t i = 0; i < m; ++i) z[i] += static_cast<double>(col[i]) * wj;
            }
        } else {
            for (py::ssize_t i = 0; i < m; ++i) {
                const T* row = x + (s + i) * p;
                double acc = 0.0;
                for (py::ssize_t j = 0; j < p; ++j) acc += static_cast<double>(row[j]) * w[j];
                z[i] = acc;
            }
        }
        for (py::ssize_t i = 0; i < m; ++i) {
            const O prob = static_cast<O>(1.0 / (1.0 + std::exp(-(z[i] + b))));
            out[2 * (s + i)] = O(1) - prob;
            out[2 * (s + i) + 1] = prob;
        }
    }
}

// The (n, 2) probabilities of the validated rows `xv` (a numpy array of T),
// read through their C-contiguous view: the rows themselves, or, for a
// Fortran-ordered block (a frame's values), its transpose, column by column.
template <class T, class O>
py::object score_rows(const py::object& xv, const py::array_t<double>& w, double b) {
    const bool by_column = !vm::truth(xv.attr("flags")["C_CONTIGUOUS"]) && vm::truth(xv.attr("flags")["F_CONTIGUOUS"]);
    auto xs = c_block_of<T>(by_column ? xv.attr("T") : xv);
    py::tuple shape = xv.attr("shape");
    const py::ssize_t n = shape[0].cast<py::ssize_t>(), p = shape[1].cast<py::ssize_t>();
    py::array_t<O> out({n, py::ssize_t{2}});
    const T* xp = xs.data();
    const double* wp = w.data();
    O* op = out.mutable_data();
    constexpr py::ssize_t kRows = 1 << 16;
    for (py::ssize_t r0 = 0; r0 < n; r0 += kRows) {
        const py::ssize_t r1 = std::min(n, r0 + kRows);
        {
            py::gil_scoped_release nogil;
            logistic_rows<T, O>(xp, n, p, by_column, wp, b, r0, r1, op);
        }
        InterruptCheck::check();
    }
    return std::move(out);
}

}  // namespace

py::object logistic_proba(const py::object& model, const py::object& x) {
    if (!plain_binary_logistic(model)) return model.attr("predict_proba")(x);
    // The model's own checks of the rows, without its scoring pass: what its
    // decision_function validates (its errors, its feature-name warnings).
    py::object xv = py::module_::import("sklearn.utils.validation")
                        .attr("validate_data")(model, x, py::arg("accept_sparse") = "csr", py::arg("reset") = false);
    py::object np = vm::np();
    py::object coef = np.attr("asarray")(model.attr("coef_"));
    py::object icpt = np.attr("asarray")(model.attr("intercept_"));
    if (!py::isinstance<py::array>(xv) || py::len(xv.attr("shape")) != 2 || py::len(coef.attr("shape")) != 2 ||
        coef.attr("shape")[py::int_(0)].cast<py::ssize_t>() != 1 || py::len(icpt.attr("reshape")(-1)) != 1 ||
        !xv.attr("shape")[py::int_(1)].equal(coef.attr("shape")[py::int_(1)]))
        return model.attr("predict_proba")(x);
    // The dtype of the model's own x @ coef_.T + intercept_.
    py::object out_dtype = np.attr("result_type")(xv.attr("dtype"), coef.attr("dtype"), icpt.attr("dtype"));
    const py::object f32 = np.attr("dtype")("float32"), f64 = np.attr("dtype")("float64");
    const bool single = out_dtype.equal(f32);
    if (!single && !out_dtype.equal(f64)) return model.attr("predict_proba")(x);
    py::array_t<double> w = c_block_of<double>(np.attr("asarray")(coef.attr("reshape")(-1), py::arg("dtype") = "float64"));
    const double b = np.attr("asarray")(icpt, py::arg("dtype") = "float64").attr("reshape")(-1)[py::int_(0)].cast<double>();
    py::object dt = xv.attr("dtype");
    // float32 rows are read as they are; others as the model's matrix product
    // converts them (to the result's dtype).
    if (dt.equal(f32)) return single ? score_rows<float, float>(xv, w, b) : score_rows<float, double>(xv, w, b);
    if (!dt.equal(f64)) xv = np.attr("asarray")(xv, py::arg("dtype") = out_dtype);
    return single ? score_rows<float, float>(xv, w, b) : score_rows<double, double>(xv, w, b);
}

py::object logistic_proba_dtype(const py::object& model, const py::object& dtypes) {
    py::object np = vm::np();
    const py::object f32 = np.attr("dtype")("float32");
    bool single = plain_binary_logistic(model);
    for (const char* name : {"coef_", "intercept_"}) {
        if (!single) break;
        py::object dt = np.attr("asarray")(model.attr(name)).attr("dtype");
        single = dt.equal(f32);
    }
    for (py::handle dt : dtypes) single = single && py::reinterpret_borrow<py::object>(dt).equal(f32);
    return np.attr("dtype")(single ? "float32" : "float64");
}

}  // namespace vm
