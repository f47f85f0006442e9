// Coefficient statistics (Wald table from the observed information) and the
// information criteria of a fitted logistic regression.
#include "Model/Logit_Desk/logit_desk.hpp"

#include "common/logit_kernels.hpp"
#include "common/vif_kernels.hpp"

namespace logit_desk {

namespace {

// Derives inference figures and information criteria from an already fitted model, without
// refitting it or keeping anything between calls. The summary turns the predicted probabilities
// into row weights, the weights into an information matrix, and the inverse of that matrix into
// standard errors, from which the remaining columns follow. The two criteria share one path:
// refuse missing cells, get the log-likelihood through its registered Python function, then add a
// penalty for the parameter count.
const char* kSummaryDoc = R"(Coefficient statistics of a fitted logistic regression, in the style of
a statsmodels summary table (statsmodels itself is not used).

The covariance matrix is the inverse of the observed information X'WX at
the fitted coefficients (X with a leading column of ones, W the weights
p(1 - p) of the rows); an exactly singular information matrix is
pseudo-inverted instead.  X'WX is formed natively from the row weights, so
memory grows with the number of rows, never with its square.

Parameters
----------
model : fitted two-class logistic regression
x : DataFrame or 2-d array
    The model's features, in the model's column order.
y : Series or 1-d array
    Target; it takes no part in the computation.
feature_names : list or None
    Row labels after "Intercept"; by default the columns of `x`, else the
    model's `feature_names_in_`, else "x0", "x1", ...

Returns
-------
DataFrame
    Index "Intercept" then the features; columns `coef`, `std_err`, `z`,
    `p_value`, `ci_lower`, `ci_upper` (95% Wald interval, coef -/+ 1.96 se).
)";

const char* kLogLikDoc = R"(Bernoulli log-likelihood of `y` under the model's event probabilities
(clipped to [1e-15, 1 - 1e-15]).

Returns
-------
float
)";

const char* kAicDoc = R"(Akaike information criterion: 2k - 2 log-likelihood, with k the number of
coefficients plus one for the intercept.  Lower is better.

Returns
-------
float
)";

const char* kBicDoc = R"(Bayesian information criterion: k ln(n) - 2 log-likelihood, with k the
number of coefficients plus one and n the number of rows of `x`.  Lower is
better.

Returns
-------
float
)";

py::list default_names(const py::object& model, const py::object& x, const py::object& x_arr) {
    if (py::hasattr(x, "columns")) return py::list(vm::builtin("list")(x.attr("columns")));
    if (py::object fn = attr_or_null(model, "feature_names_in_")) return py::list(fn);
    py::list names;
    py::object shape = x_arr.attr("shape");
    // A 1-d array gives p = 0 and an empty list instead of an index error here; summary makes its
    // own demand for a 2-d table.
    const size_t p = py::len(shape) > 1 ? py::cast<size_t>(shape[py::int_(1)]) : 0;
    for (size_t i = 0; i < p; ++i) names.append(py::str("x" + std::to_string(i)));
    return names;
}

py::object summary(vm::Args& a) {
    py::object stats = py::module_::import("scipy.stats");
    const py::object& model = a.get("model");
    const py::object& x = a.get("x");
    py::object feature_names = a.get("feature_names");
    py::object np = vm::np();
    // Text, dates and complex numbers are no design matrix: refused by name before the model scores.
    if (py::isinstance(x, vm::pd().attr("DataFrame"))) vm::require_vif_columns(x, "get_lr_statsmodel_summary", "the summary");
    // A missing feature value has no place in X'WX: named, as the information criteria name it.
    vm::refuse_missing_cells(x, "get_lr_statsmodel_summary", "x", "the summary needs a value in every row");
    py::object x_arr = plain_array(x);
    // Needs the original x besides x_arr, because the plain array no longer carries column labels.
    if (vm::is_none(feature_names)) feature_names = default_names(model, x, x_arr);
    // One name per column of x (the intercept is named apart), checked before the model scores.
    py::object shape = x_arr.attr("shape");
    // Only a 2-d shape is judged here; other shapes are left to the check before the weights.
    // Without this test a wrong count would surface only when the finished columns meet their
    // index.
    if (py::len(shape) == 2 && py::len(feature_names) != py::cast<size_t>(shape[py::int_(1)]))
        throw py::value_error("get_lr_statsmodel_summary: feature_names has " + std::to_string(py::len(feature_names)) +
                              " names and x has " + std::to_string(py::cast<size_t>(shape[py::int_(1)])) +
                              " columns; give one name per column of x");

    py::array_t<double> prob = event_prob(model, x_arr);
    // The information kernel follows the design's strides (a frame's values
    // are usually column-major), so the n x p table is not copied to C order:
    // it only has to be aligned float64 in native byte order.
    py::object xf = np.attr("require")(x_arr, py::arg("dtype") = np.attr("float64"),
                                       py::arg("requirements") = py::make_tuple("A"));
    // Borrowing converts nothing, so the np.require call above is what makes the float64 element
    // type true.
    auto design = py::reinterpret_borrow<py::array_t<double>>(xf);
    // Must come before the kernel call, which pairs one weight with each row of the design.
    if (design.ndim() != 2 || prob.ndim() != 1 || prob.shape(0) != design.shape(0))
        throw py::value_error("get_lr_statsmodel_summary: x must be a 2-d table with one predicted probability "
                              "per row");
    py::array_t<double> w(prob.shape(0));
    {
        const double* pp = prob.data();
        double* pw = w.mutable_data();
        // Weight p(1 - p): p = 0.5 gives 0.25, the largest possible, and p = 0.9 gives 0.09, so
        // rows predicted with near certainty add little information.
        for (py::ssize_t i = 0; i < prob.shape(0); ++i) pw[i] = pp[i] * (1.0 - pp[i]);
    }
    // Square, with the intercept in row and column 0: two features give a 3 x 3 matrix. The
    // coefficient vector below has to follow the same order.
    py::array_t<double> info = vm::weighted_information(design, w);

    py::object linalg = np.attr("linalg");
    py::object cov;
    try {
        cov = linalg.attr("inv")(info);
    } catch (py::error_already_set& e) {
        // Only numpy's LinAlgError leads to the pseudo-inverse; any other Python error goes on to
        // the caller.
        if (!e.matches(linalg.attr("LinAlgError"))) throw;
        cov = linalg.attr("pinv")(info);
    }

    // The intercept comes first, to match the information matrix. The slice keeps it a 1-d array
    // of one element, which concatenate needs, and ravel lets a scalar intercept_ pass too. Row 0
    // of coef_ is the single row a two-class model has.
    py::object all_coefs = np.attr("concatenate")(py::make_tuple(
        np.attr("asarray")(model.attr("intercept_")).attr("ravel")()[py::slice(0, 1, 1)],
        np.attr("asarray")(model.attr("coef_"))[py::int_(0)]));
    all_coefs = np.attr("asarray")(all_coefs, py::arg("dtype") = np.attr("float64"));
    // The diagonal of the covariance holds the variances. A coefficient of 0.8 with a standard
    // error of 0.4 gives z = 2, a p-value of about 0.0455 and an interval of 0.8 -/+ 0.784, that
    // is 0.016 to 1.584.
    py::object std_errs = np.attr("sqrt")(np.attr("diag")(cov));
    py::object z = all_coefs.attr("__truediv__")(std_errs);
    py::object cdf = stats.attr("norm").attr("cdf")(np.attr("abs")(z));
    // Two-sided: the upper tail beyond |z| is doubled, so the sign of the coefficient does not
    // matter.
    py::object p_values = py::float_(2.0) * (py::float_(1.0) - cdf);
    py::object half = py::float_(1.96) * std_errs;

    py::list labels;
    labels.append(py::str("Intercept"));
    // Python's list addition builds a new list, so a list passed as feature_names is not changed.
    // Two names become three labels, one per coefficient.
    PyObject* joined = PyNumber_Add(labels.ptr(), feature_names.ptr());
    if (!joined) throw py::error_already_set();
    py::object index = py::reinterpret_steal<py::object>(joined);

    py::dict cols;
    cols["coef"] = all_coefs;
    cols["std_err"] = std_errs;
    cols["z"] = z;
    cols["p_value"] = p_values;
    cols["ci_lower"] = all_coefs - half;
    cols["ci_upper"] = all_coefs + half;
    return vm::pd().attr("DataFrame")(cols, py::arg("index") = index);
}

// Expects y coded 0/1, since y itself switches between the two logarithms. It does not look for
// missing cells; aic and bic do that before calling it.
py::object log_likelihood(vm::Args& a) {
    py::object np = vm::np();
    py::object x_arr = plain_array(a.get("x"));
    py::object y_arr = plain_array(a.get("y"));
    py::object prob = column1(proba_of_array(a.get("model"), x_arr));
    // Without the clip a probability of exactly 0 would give log(0) = -inf, and 0 * -inf is NaN
    // even for a correctly predicted row. With it, a wholly wrong row costs about -34.5.
    prob = np.attr("clip")(prob, 1e-15, 1.0 - 1e-15);
    py::object one = py::int_(1);
    // A row with y = 1 keeps only log(p) and one with y = 0 only log(1 - p). At p = 0.8 these are
    // -0.223 and -1.609.
    py::object terms = y_arr * np.attr("log")(prob) + (one - y_arr) * np.attr("log")(one - prob);
    return np.attr("sum")(terms);
}

// Counts the columns of coef_, zero coefficients included, plus one for the intercept: a 1 x 5
// coef_ gives 6.
py::object n_params(const py::object& model) {
    py::object coef = model.attr("coef_");
    return py::object(coef.attr("shape")[py::int_(1)]) + py::int_(1);
}

// A missing feature or target value is refused by name: it would otherwise
// fail inside the model's scoring or drop out of the log-likelihood's sum.
void refuse_missing(const char* who, const char* name, const py::object& v) {
    vm::refuse_missing_cells(v, who, name, "the information criterion needs a value in every row");
}

py::object aic(vm::Args& a) {
    refuse_missing("compute_aic", "x", a[1]);
    refuse_missing("compute_aic", "y", a[2]);
    // Looked up by name at call time, so the string must match the name given in register_stats.
    py::object ll = self_attr("_compute_log_likelihood")(a[0], a[1], a[2]);
    py::object k = n_params(a[0]);
    py::object two = py::int_(2);
    // With k = 6 and a log-likelihood of -100 this is 12 + 200 = 212.
    return two * k - two * ll;
}

py::object bic(vm::Args& a) {
    refuse_missing("compute_bic", "x", a[1]);
    refuse_missing("compute_bic", "y", a[2]);
    py::object x_arr = plain_array(a[1]);
    py::object ll = self_attr("_compute_log_likelihood")(a[0], a[1], a[2]);
    py::object k = n_params(a[0]);
    py::object n = x_arr.attr("shape")[py::int_(0)];
    // With k = 6, n = 1000 and a log-likelihood of -100 this is 6 * 6.908 + 200, about 241.4. The
    // penalty per parameter exceeds AIC's 2 from n = 8 on, where ln(n) passes 2.
    return k * vm::np().attr("log")(n) - py::int_(2) * ll;
}

}  // namespace

// aic and bic read their arguments by position, and the stepwise search fetches both criteria by
// these names and calls them as (model, x, target). Names and parameter order therefore have to
// change together with those callers.
void register_stats(py::module_& m) {
    vm::def(m, "get_lr_statsmodel_summary",
            {vm::req("model"), vm::req("x"), vm::req("y"), vm::opt("feature_names", py::none())}, summary,
            kSummaryDoc);
    vm::def(m, "_compute_log_likelihood", {vm::req("model"), vm::req("x"), vm::req("y")}, log_likelihood,
            kLogLikDoc);
    vm::def(m, "compute_aic", {vm::req("model"), vm::req("x"), vm::req("y")}, aic, kAicDoc);
    vm::def(m, "compute_bic", {vm::req("model"), vm::req("x"), vm::req("y")}, bic, kBicDoc);
}

}  // namespace logit_desk
