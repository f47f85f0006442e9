// The fitting functions: parameter cleaning, the calibrated-model name
// patch, the trainer and the coefficient ranking.
#include "Model/Logit_Desk/logit_desk.hpp"
#include "common/boundary.hpp"

namespace logit_desk {

// Turns model scores into plain arrays and provides the Python-callable steps around training:
// cleaning the parameters, fitting, patching old calibrated models and ranking coefficients. The
// scoring helpers build on each other, from the probability matrix with its warning silenced to
// the event column as contiguous doubles. The trainer reaches the cleaning step and the estimator
// class by name through the module, so a rebound name takes effect on the next call. Nothing is
// kept between calls; the patch step is the one that changes an object it is given.
py::object plain_array(py::handle x) {
    if (py::hasattr(x, "values")) return x.attr("values");
    return vm::np().attr("array")(x);
}

py::object proba_of_array(py::handle model, py::handle x_arr) {
    // The statistics score the plain array on purpose; scikit-learn's notice
    // that a model fitted on a frame now sees an array says nothing here.
    py::object warnings = py::module_::import("warnings");
    // The context manager is driven by hand: entering saves the warning filters and leaving
    // restores them, so both the normal and the failing path below have to call `__exit__`.
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    py::object proba;
    try {
        // The message is matched from its start and limited to UserWarning, so other warnings from
        // the model still reach the user.
        warnings.attr("filterwarnings")("ignore", py::arg("message") = "X does not have valid feature names",
                                        py::arg("category") = vm::builtin("UserWarning"));
        proba = model.attr("predict_proba")(x_arr);
    } catch (...) {
        // The filters are restored before the original exception goes on. The three None values
        // are enough, as the restoring does not depend on the error.
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return proba;
}

py::array_t<double> event_prob(py::handle model, py::handle x_arr) {
    py::object proba = proba_of_array(model, x_arr);
    // Probability columns follow the order of `classes_`, so with labels 0 and 1 this is the
    // probability of 1.
    py::object col = column1(proba);
    // The column of a C-ordered (n, 2) array is a strided view: read through a contiguous one.
    return vm::c_view_of<double>(col, "predicted probabilities", "get_lr_statsmodel_summary");
}

namespace {

const char* kSanitizeDoc = R"(Return a new dict of LogisticRegression keyword arguments.

A `multi_class` of "deprecated" (what scikit-learn 1.5 to 1.7 report from a
model's get_params: the parameter left at its default) is left out, which
means that default on every release: passed on, the sentinel is refused where
the parameter is gone, and "auto" in its place draws a FutureWarning where it
is deprecated.  No other key is read or removed, none is added; the caller's
mapping is never changed.

Parameters
----------
params : mapping or None
    Keyword arguments for LogisticRegression; None gives an empty dict.

Returns
-------
dict
)";

const char* kPatchDoc = R"(Give a calibrated classifier written by an older scikit-learn the
`estimator` name that newer releases read.

Where the object (or a member of its `calibrated_classifiers_`) has
`base_estimator` but no `estimator`, `estimator` is set to the same object.
Anything that already has `estimator` is left alone.  None is ignored.

Returns
-------
None
)";

const char* kLrModelDoc = R"(Train a scikit-learn LogisticRegression.

Parameters
----------
mdlx : DataFrame or 2-d array
    Training features.
mdly : Series or 1-d array
    Training target (1 = bad, 0 = good).
valx, valy : validation features and target, or None
    Accepted for reference only; they take no part in training.
params_dict : dict or None
    LogisticRegression keyword arguments (cleaned by _sanitize_lr_params);
    None means the library's defaults.  A `multi_class` entry is dropped on
    scikit-learn releases whose LogisticRegression has no such parameter.

Returns
-------
LogisticRegression
    The fitted model.
)";

const char* kVarimpDoc = R"(Rank the coefficients of a fitted logistic regression.

Parameters
----------
model : fitted logistic regression (has `coef_`)

Returns
-------
DataFrame
    Columns `varlist` (feature name; "x0", "x1", ... when the model has no
    `feature_names_in_`), `coef` (with its sign) and `importance` (|coef|),
    sorted by importance, largest first, index renumbered from 0.  The
    intercept is not listed.
)";

py::object sanitize(vm::Args& a) {
    // The dict() call makes a shallow copy, so the pop below leaves the caller's mapping alone,
    // while nested values such as a `class_weight` dict are still shared.
    py::dict params = vm::is_none(a[0]) ? py::dict() : py::dict(vm::builtin("dict")(a[0]));
    // {"C": 0.5, "multi_class": "deprecated"} becomes {"C": 0.5}, whereas a chosen value such as
    // "ovr" stays.
    if (equals_str(params.attr("get")("multi_class"), "deprecated")) params.attr("pop")("multi_class");
    return std::move(params);
}

// Adds `estimator` beside an old `base_estimator` on one object.
void patch_one(py::handle obj) {
    // This check makes the patch repeatable, which matters because LRMaster runs it before each
    // calibrated prediction on a pandas frame.
    if (py::hasattr(obj, "estimator")) return;
    if (py::object base = attr_or_null(obj, "base_estimator")) py::setattr(obj, "estimator", base);
}

py::object patch_calibrated(vm::Args& a) {
    const py::object& cal = a[0];
    if (vm::is_none(cal)) return py::none();
    patch_one(cal);
    py::object members = attr_or_null(cal, "calibrated_classifiers_");
    // The members exist only after the calibrator has been fitted, and each holds its own
    // reference to an estimator, so patching the outer object alone would not reach them.
    if (members) {
        for (py::handle member : members) patch_one(member);
    }
    return py::none();
}

// Whether the estimator class takes a `multi_class` parameter (scikit-learn
// 1.8 removed it): the parameters of a default instance, as get_params lists them.
bool takes_multi_class(const py::object& cls) {
    // The class must be constructible without arguments, also when a caller has rebound
    // LogisticRegression.
    py::object params = cls().attr("get_params")(py::arg("deep") = false);
    return model_shared::has_key(params, "multi_class");
}

py::object lr_model(vm::Args& a) {
    py::dict params = self_attr("_sanitize_lr_params")(a.get("params_dict"));
    py::object LogisticRegression = self_attr("LogisticRegression");
    // The trial instance is built only if the entry is present. With {"C": 1.0, "multi_class":
    // "ovr"} on a release without the parameter, just C is passed on; other unknown keys are
    // refused by the constructor.
    if (params.contains("multi_class") && !takes_multi_class(LogisticRegression)) {
        params.attr("pop")("multi_class");
    }
    py::object model = LogisticRegression(**params);
    // Fitted in float64 whatever width the features are stored in: newer
    // scikit-learn releases fit float32 input in float32, which moves the
    // coefficients and their standard errors away from those of the same
    // numbers held as float64.
    py::object x = a.get("mdlx");
    if (py::isinstance(x, vm::pd().attr("DataFrame"))) {
        x = vm::wide_number_columns(x, py::none(), true);
    } else if (py::isinstance<py::array>(x) && vm::truth(vm::np().attr("issubdtype")(x.attr("dtype"), vm::np().attr("floating")))) {
        // An array that is already float64 is passed on without a copy. Integer arrays and plain
        // lists skip this branch and go to scikit-learn as they are.
        x = x.attr("astype")("float64", py::arg("copy") = false);
    }
    model.attr("fit")(x, a.get("mdly"));
    return model;
}

py::object lr_varimp(vm::Args& a) {
    const py::object& model = a[0];
    // A binary model keeps its coefficients as one row of a (1, k) matrix, so row 0 holds one
    // value per feature.
    py::object coef = model.attr("coef_")[py::int_(0)];
    py::list names;
    if (py::object fn = attr_or_null(model, "feature_names_in_")) {
        names = py::list(fn);
    } else {
        const auto k = py::len(coef);
        for (size_t i = 0; i < k; ++i) names.append(py::str("x" + std::to_string(i)));
    }
    py::dict cols;
    cols["varlist"] = names;
    cols["coef"] = coef;
    cols["importance"] = vm::np().attr("abs")(coef);
    py::object frame = vm::pd().attr("DataFrame")(cols);
    // Coefficients 0.4, -1.2, 0.1 without names come out as x1 (-1.2), x0 (0.4), x2 (0.1).
    // Dropping the old index renumbers these rows 0, 1, 2 instead of 1, 0, 2.
    return frame.attr("sort_values")("importance", py::arg("ascending") = false)
        .attr("reset_index")(py::arg("drop") = true);
}

}  // namespace

// LRMaster and the trainer look these functions up by the strings given here. A name changed in
// one place alone would fail when the method is called, not when the module loads.
void register_fitting(py::module_& m) {
    vm::def(m, "_sanitize_lr_params", {vm::req("params")}, sanitize, kSanitizeDoc);
    vm::def(m, "_patch_calibrated_model", {vm::req("cal_model")}, patch_calibrated, kPatchDoc);
    vm::def(m, "lr_model",
            {vm::req("mdlx"), vm::req("mdly"), vm::req("valx"), vm::req("valy"), vm::req("params_dict")}, lr_model,
            kLrModelDoc);
    vm::def(m, "lr_varimp", {vm::req("model")}, lr_varimp, kVarimpDoc);
}

}  // namespace logit_desk
