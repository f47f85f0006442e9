#include "common/vif_kernels.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "common/boundary.hpp"

namespace vm {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A NaN or an infinity has no least-squares fit: the first column holding
// one is named, with the rows of each kind.
void refuse_non_finite(const double* col, py::ssize_t n, py::handle name, const char* what) {
    py::ssize_t nan = 0, pos = 0, neg = 0;
    for (py::ssize_t r = 0; r < n; ++r) {
        const double v = col[r];
        if (std::isnan(v)) ++nan;
        else if (v == std::numeric_limits<double>::infinity()) ++pos;
        else if (v == -std::numeric_limits<double>::infinity()) ++neg;
    }
    if (nan + pos + neg == 0) return;
    std::string held;
    auto add = [&](py::ssize_t count, const char* kind) {
        if (count == 0) return;
        held += (held.empty() ? "" : ", ") + std::string(kind) + " in " + std::to_string(count) + " row(s)";
    };
    add(nan, "NaN");
    add(pos, "+inf");
    add(neg, "-inf");
    throw py::value_error(std::string(what) + ": column " + py_repr(name) + " holds " + held +
                          "; the VIF needs finite values (fill or drop them first)");
}

// `v` scaled to unit length in place (its largest magnitude first, so the
// sum of squares cannot overflow); false for an all-zero vector.
bool to_unit(double* v, py::ssize_t n) {
    double big = 0.0;
    for (py::ssize_t r = 0; r < n; ++r) big = std::max(big, std::fabs(v[r]));
    if (big == 0.0) return false;
    double ss = 0.0;
    for (py::ssize_t r = 0; r < n; ++r) {
        v[r] /= big;
        ss += v[r] * v[r];
    }
    const double len = std::sqrt(ss);
    for (py::ssize_t r = 0; r < n; ++r) v[r] /= len;
    return true;
}

struct Fit {
    double ssr = 0.0;      // the sum of squared residuals of x
    bool has_one = false;  // the constant column lies in the regressors' span
};

// x (unit length) regressed by least squares on the columns `rows` of the
// (columns x rows) block `cols` (each of unit length), through their SVD:
// singular values below max(n, p + 1) * eps of the largest count as zero, the
// tolerance numpy's matrix_rank takes.  With `ask_one`, whether the vector
// of ones lies in their span, as the rank of the columns with it added would
// find: its distance from the span within that tolerance.
Fit regress(const py::object& npm, const std::vector<const double*>& rows, const double* x, py::ssize_t n,
            bool ask_one) {
    const auto p = static_cast<py::ssize_t>(rows.size());
    py::array_t<double> block({p, n});
    double* b = block.mutable_data();
    for (py::ssize_t j = 0; j < p; ++j) std::copy(rows[static_cast<size_t>(j)], rows[static_cast<size_t>(j)] + n, b + j * n);
    // The SVD of the (n x p) matrix, the block's transpose.
    py::tuple usv = npm.attr("linalg").attr("svd")(block.attr("T"), py::arg("full_matrices") = false);
    auto s = c_block_of<double>(usv[1]);
    const double tol = (s.size() ? s.data()[0] : 0.0) * static_cast<double>(std::max(n, p + 1)) * kEps;
    py::ssize_t rank = 0;
    while (rank < s.size() && s.data()[rank] > tol) ++rank;
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object u = usv[0][py::make_tuple(all, py::slice(0, rank, 1))];
    py::object ut = u.attr("T");
    auto residual_ss = [&](const py::object& v) {
        py::object res = npm.attr("subtract")(v, npm.attr("dot")(u, npm.attr("dot")(ut, v)));
        return npm.attr("dot")(res, res).cast<double>();
    };
    Fit f;
    f.ssr = residual_ss(py::array_t<double>(n, x));
    if (ask_one) {
        py::object ones = npm.attr("full")(n, 1.0 / std::sqrt(static_cast<double>(n)));
        f.has_one = std::sqrt(residual_ss(ones)) <= tol;
    }
    return f;
}

}  // namespace

py::list variance_inflation(py::handle matrix, py::handle names, const char* what) {
    py::object npm = np();
    py::object x = npm.attr("asarray")(matrix, py::arg("dtype") = "float64");
    if (py::len(x.attr("shape")) != 2)
        throw py::value_error(std::string(what) + ": the data must be two-dimensional, got shape " +
                              py_str(x.attr("shape")));
    py::tuple shape = x.attr("shape");
    const auto n = shape[0].cast<py::ssize_t>();
    const auto k = shape[1].cast<py::ssize_t>();
    if (n == 0) throw py::value_error(std::string(what) + ": the data has no rows; the VIF needs at least one");
    // Column j at row j of one C-ordered block, read after the copy is made.
    auto cols = c_block_of<double>(npm.attr("ascontiguousarray")(x.attr("T")));
    const double* data = cols.data();
    py::list labels = builtin("list")(names);
    for (py::ssize_t j = 0; j < k; ++j)
        refuse_non_finite(data + j * n, n, static_cast<size_t>(j) < py::len(labels) ? labels[j] : py::object(py::int_(j)), what);

    // Unit-length columns (uncentred), and which are all zero or constant.
    const auto ku = static_cast<size_t>(k), nu = static_cast<size_t>(n);
    std::vector<double> unit(data, data + ku * nu);
    std::vector<char> zero(ku), constant(ku);
    for (size_t j = 0; j < ku; ++j) {
        const double* c = data + j * nu;
        zero[j] = !to_unit(unit.data() + j * nu, n);
        bool same = true;
        for (size_t r = 1; r < nu && same; ++r) same = c[r] == c[0];
        constant[j] = same;   // all zero included
    }
    // The centred columns, made on first need: over the largest magnitude,
    // less the mean, to unit length (a constant column: all zero).
    std::vector<double> centred;
    std::vector<char> flat(ku);
    auto centre = [&]() {
        if (!centred.empty() || nu == 0) return;
        centred.resize(ku * nu);
        for (size_t j = 0; j < ku; ++j) {
            double* c = centred.data() + j * nu;
            const double* src = data + j * nu;
            double big = 0.0;
            for (size_t r = 0; r < nu; ++r) big = std::max(big, std::fabs(src[r]));
            if (constant[j] || big == 0.0) {
                std::fill(c, c + nu, 0.0);
                flat[j] = 1;
                continue;
            }
            double sum = 0.0;
            for (size_t r = 0; r < nu; ++r) sum += (c[r] = src[r] / big);
            const double mean = sum / static_cast<double>(nu);
            for (size_t r = 0; r < nu; ++r) c[r] -= mean;
            flat[j] = !to_unit(c, n);
        }
    };

    py::list out;
    for (size_t i = 0; i < ku; ++i) {
        InterruptCheck::check();
        const double* xi = unit.data() + i * nu;
        double tss = zero[i] ? 0.0 : 1.0;
        double ssr = tss;   // nothing to regress on
        std::vector<const double*> rest;
        bool explicit_one = false;   // a constant column other than zeros
        for (size_t j = 0; j < ku; ++j) {
            if (j == i || zero[j]) continue;
            rest.push_back(unit.data() + j * nu);
            explicit_one = explicit_one || constant[j];
        }
        bool has_one = explicit_one;
        if (!rest.empty() && !explicit_one) {
            const Fit f = regress(npm, rest, xi, n, true);
            ssr = f.ssr;
            has_one = f.has_one;
        }
        if (has_one) {
            // The other columns hold a constant: R^2 about the mean, from
            // the centred columns (the constant ones drop out).
            centre();
            const double* ci = centred.data() + i * nu;
            tss = flat[i] ? 0.0 : 1.0;
            ssr = tss;
            std::vector<const double*> moving;
            for (size_t j = 0; j < ku; ++j)
                if (j != i && !flat[j]) moving.push_back(centred.data() + j * nu);
            if (!flat[i] && !moving.empty()) ssr = regress(npm, moving, ci, n, false).ssr;
        }
        const double r2 = 1.0 - ssr / tss;
        out.append(py::float_(1.0 / (1.0 - r2)));
    }
    return out;
}

void require_vif_columns(py::handle frame, const char* what, const char* needs, bool text_ok) {
    py::object types = pd().attr("api").attr("types");
    py::object dtypes = frame.attr("dtypes");
    py::list names = builtin("list")(frame.attr("columns"));
    py::object category = pd().attr("CategoricalDtype");
    for (size_t j = 0; j < py::len(names); ++j) {
        py::object dt = dtypes.attr("iloc")[py::int_(j)];
        if (text_ok && (py::isinstance(dt, category) || truth(types.attr("is_object_dtype")(dt)) ||
                        truth(types.attr("is_string_dtype")(dt))))
            continue;
        py::object read = py::isinstance(dt, category) ? dt.attr("categories").attr("dtype") : dt;
        // Complex numbers have no real VIF (their imaginary part would be dropped).
        const bool complex = truth(types.attr("is_complex_dtype")(read));
        // Bools are numbers (0 and 1), pyarrow's too, whose dtype pandas counts as no number; a missing
        // one is then refused as a missing number is.
        if (!complex && (truth(types.attr("is_numeric_dtype")(read)) || truth(types.attr("is_bool_dtype")(read))))
            continue;
        if (!complex && truth(types.attr("is_object_dtype")(read))) {
            // Numbers held as objects (ints, floats, Decimal) pass; text or any other value does not.
            bool numbers = true;
            py::object col = frame.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(j))];
            for (py::handle v : col.attr("dropna")())
                if (!PyNumber_Check(v.ptr()) || PyComplex_Check(v.ptr()) || PyUnicode_Check(v.ptr())) {
                    numbers = false;
                    break;
                }
            if (numbers) continue;
        }
        throw py::type_error(std::string(what) + ": column " + py_repr(names[j]) + " holds " + py_str(dt) +
                             " values; " + needs + " needs numbers");
    }
}

}  // namespace vm
