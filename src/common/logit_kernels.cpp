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

py::object rescore_logistic(const py::object& model, const py::object& x, const py::object& proba) {
    if (!plain_binary_logistic(model)) return proba;
    py::object np = vm::np();
    py::array_t<double> coef = np.attr("asarray")(model.attr("coef_"), py::arg("dtype") = "float64");
    py::array_t<double> icpt = np.attr("asarray")(model.attr("intercept_"), py::arg("dtype") = "float64");
    auto xs = c_block_of<double>(np.attr("asarray")(x, py::arg("dtype") = "float64"));
    if (coef.ndim() != 2 || coef.shape(0) != 1 || icpt.size() != 1 || xs.ndim() != 2 || xs.shape(1) != coef.shape(1) ||
        py::len(proba) != static_cast<size_t>(xs.shape(0)))
        return proba;
    const py::ssize_t n = xs.shape(0), p = xs.shape(1);
    auto w = c_block_of<double>(coef.attr("reshape")(-1));
    const double b = *icpt.data();
    py::array_t<double> out({n, py::ssize_t{2}});
    const double* xp = xs.data();
    const double* wp = w.data();
    double* op = out.mutable_data();
    constexpr py::ssize_t kRows = 1 << 16;
    for (py::ssize_t r0 = 0; r0 < n; r0 += kRows) {
        const py::ssize_t r1 = std::min(n, r0 + kRows);
        {
            py::gil_scoped_release nogil;
            for (py::ssize_t i = r0; i < r1; ++i) {
                const double* row = xp + i * p;
                double z = 0.0;
                for (py::ssize_t j = 0; j < p; ++j) z += row[j] * wp[j];
                const double prob = 1.0 / (1.0 + std::exp(-(z + b)));
                op[2 * i] = 1.0 - prob;
                op[2 * i + 1] = prob;
            }
        }
        InterruptCheck::check();
    }
    return std::move(out);
}

}  // namespace vm
