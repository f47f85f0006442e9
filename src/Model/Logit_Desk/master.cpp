// LRMaster: one logistic-regression scorecard model with its parameters,
// feature list, target, training frame and optional standardiser.
#include "Model/Logit_Desk/logit_desk.hpp"
#include "common/dask_dispatch.hpp"
#include "common/logit_kernels.hpp"

namespace logit_desk {

namespace {

// Keeps one scorecard model and its context as attributes of a Python object, and routes training,
// scoring and statistics through them. Features take the same path throughout: columns are picked
// in list order, pass through the fitted scaler if there is one, and then reach the model. `fit`
// sets the feature list, target, frame, scaler and model together, and later calls fall back on
// these values when an argument is left out. Scoring needs a model from `fit` or the constructor.
// Dask frames take a separate lazy route for predictions.
constexpr const char* kClass = "LRMaster";

const char* kClassDoc = R"(Logistic Regression Master Class.

A unified wrapper for logistic regression modeling that encapsulates:
- Model training and prediction (raw or calibrated)
- Variable importance
- Statistical summary (coefficients, standard errors, z, p-values, 95% CI)
- Stepwise variable selection by AIC/BIC
- AIC/BIC calculation
- Probability calibration
- Optional feature standardization (off by default)

Parameters
----------
params : dict, optional
    Keyword arguments for sklearn's LogisticRegression.
model : fitted estimator, optional
    A model fitted elsewhere, used as it is (with `varlist` and `tgt_name`).
varlist : list of str, optional
    Feature names in model order.
tgt_name : str, optional
    Target column name (1 = bad, 0 = good).
standardize : bool, default False
    Fit a scaler on the training features in fit / stepwise_selection and
    apply it wherever the model is used.
scaler : unfitted scaler, optional
    Prototype cloned for each fit (StandardScaler by default).
)";

const char* kFitDoc = R"(Train the model on `data[varlist]` against `data[tgt_name]`.

The validation arguments are accepted for reference and take no part in
the fit.  A calibrated model of an earlier fit is dropped once the new
model is in place (calibrate again).

Returns
-------
LRMaster
    self
)";

const char* kPredictDoc = R"(Class predictions of the raw model (or of the calibrated one when
`calibrated_model` is true) on `data[varlist]` (the stored feature list by
default), standardised as in training.
)";

const char* kPredictProbaDoc = R"(Class probabilities (column 1: the event) of the raw model, or of the
calibrated one when `calibrated_model` is true, on `data[varlist]` (the
stored feature list by default), standardised as in training.  A plain
binary LogisticRegression is scored in one pass after its own checks of the
rows, in its own dtype (float32 for float32 rows on a float32 model).
)";

const char* kStatsDoc = R"(Coefficient statistics table on the stored training data (or the given
data / varlist / tgt_name), in the standardised feature space when
standardisation is in force.
)";

py::object self_class(const char* name) { return self_attr(name); }

py::object init(vm::Args& a) {
    py::object self = a[0];
    // The cleaned result is a new dict, so keys later added to or removed from the caller's
    // mapping do not reach this object.
    self.attr("params") = self_attr("_sanitize_lr_params")(a.get("params"));
    // A model given here counts as fitted for the methods below, since their check is that `model`
    // is not None.
    self.attr("model") = a.get("model");
    self.attr("calibrated_model") = py::none();
    self.attr("varlist") = a.get("varlist");
    self.attr("tgt_name") = a.get("tgt_name");
    // Stays None until `fit` or `set_data` runs. With a model fitted elsewhere, statistics need
    // `set_data` first or an explicit `data` argument.
    self.attr("_data") = py::none();
    self.attr("standardize") = a.get("standardize");
    // Kept as a template: make_scaler clones it for each fit, so the caller's scaler is not fitted
    // by this class.
    self.attr("_scaler_proto") = a.get("scaler");
    // None means that features are used unscaled. apply_standardizer looks at this attribute and
    // not at the `standardize` flag.
    self.attr("standardizer") = py::none();
    return py::none();
}

py::object make_scaler(vm::Args& a) {
    py::object StandardScaler = py::module_::import("sklearn.preprocessing").attr("StandardScaler");
    py::object proto = a[0].attr("_scaler_proto");
    if (vm::is_none(proto)) return StandardScaler();
    py::object sk_clone = py::module_::import("sklearn.base").attr("clone");
    // Cloning copies the settings without any learned state, so a refit cannot carry over means or
    // scales from earlier data.
    return sk_clone(proto);
}

py::object fit_standardizer(vm::Args& a) {
    py::object self = a[0];
    const py::object& x = a[1];
    if (!vm::truth(self.attr("standardize"))) {
        // Clearing the scaler matters when the flag was switched off after an earlier fit; the old
        // one would otherwise still be applied to new rows.
        self.attr("standardizer") = py::none();
        return x;
    }
    py::object scaler = self.attr("_make_scaler")();
    scaler.attr("fit")(x);
    // Stored before the next call, because `_apply_standardizer` reads it from the object. Going
    // through that method gives training rows the same treatment as rows scored later: a column 1,
    // 2, 3 under StandardScaler becomes about -1.22, 0, 1.22.
    self.attr("standardizer") = scaler;
    return self.attr("_apply_standardizer")(x);
}

py::object apply_standardizer(vm::Args& a) {
    py::object self = a[0];
    const py::object& x = a[1];
    py::object scaler = self.attr("standardizer");
    if (vm::is_none(scaler)) return x;
    py::object values = scaler.attr("transform")(x);
    // `transform` normally returns a bare array. Rebuilding the frame keeps the column names,
    // which the model records and checks, and the index of the input rows.
    if (py::hasattr(x, "columns"))
        return vm::pd().attr("DataFrame")(values, py::arg("columns") = x.attr("columns"),
                                          py::arg("index") = x.attr("index"));
    return values;
}

py::object set_data(vm::Args& a) {
    // Only a reference is stored, so later changes to the frame show up in the statistics. The
    // model is not touched.
    a[0].attr("_data") = a[1];
    return a[0];
}

// The target column as the model and its statistics read it: through the
// one 0/1 check, which gives a category target by its values and an object
// column of Python ints as the int column (other classes are refused by
// name, as fit refuses them).
py::object target_of(const py::object& data, const py::object& tgt, const char* what, bool missing_ok = true) {
    // A dask frame, or a selection that is not a pandas Series, is returned without the 0/1 check.
    py::object y = select_columns(data, tgt, what);
    if (!vm::is_dask(data) && py::isinstance(y, vm::pd().attr("Series")))
        return vm::require_binary_target(y, tgt, what, missing_ok);
    return y;
}

// The work runs in three stages: check the names and classes, extract the features, then write to
// the object and train. The order matters, because scoring and statistics rely on the stored
// attributes belonging together.
py::object fit(vm::Args& a) {
    py::object self = a[0];
    const py::object& data = a.get("data");
    const py::object& varlist = a.get("varlist");
    const py::object& tgt_name = a.get("tgt_name");
    const py::object& val_data = a.get("val_data");
    const py::object& val_varlist = a.get("val_varlist");
    const py::object& val_tgt_name = a.get("val_tgt_name");
    // Every column named, and the targets' classes, before the model is touched.
    vm::require_columns(data, varlist, "varlist", "LRMaster.fit");
    vm::require_columns(data, tgt_name, "tgt_name", "LRMaster.fit");
    if (!vm::is_none(val_data)) {
        vm::require_columns(val_data, val_varlist, "val_varlist", "LRMaster.fit");
        vm::require_columns(val_data, val_tgt_name, "val_tgt_name", "LRMaster.fit");
    }
    // The card reads class 1 as bad: a target of other classes ("good" /
    // "bad", three grades) would fit a model that scores the wrong way round.
    // scikit-learn fits no missing label: a missing target is refused the same way.
    if (!vm::is_none(tgt_name) && !vm::is_dask(data))
        vm::require_binary_target(vm::one_column(data, tgt_name, "LRMaster.fit"), tgt_name, "LRMaster.fit", false);
    // The validation target is held to the same rule as the training one even though it takes no
    // part in the fit.
    if (!vm::is_none(val_data) && !vm::is_none(val_tgt_name) && !vm::is_dask(val_data))
        vm::require_binary_target(vm::one_column(val_data, val_tgt_name, "LRMaster.fit"), val_tgt_name,
                                  "LRMaster.fit", false);
    py::object train_x = features_of(data, varlist, "LRMaster.fit");
    py::object val_x = py::none(), val_y = py::none();
    if (!vm::is_none(val_data) && !vm::is_none(val_varlist)) val_x = features_of(val_data, val_varlist, "LRMaster.fit");
    // Nothing on the object has changed up to here, so a missing column or a refused target leaves
    // an earlier fit whole.
    self.attr("varlist") = varlist;
    self.attr("tgt_name") = tgt_name;
    self.attr("_data") = data;
    if (vm::truth(self.attr("standardize"))) {
        train_x = self.attr("_fit_standardizer")(train_x);
    } else {
        // A refit without scaling must drop the scaler of an earlier fit, or predictions would
        // scale rows the new model expects unscaled.
        self.attr("standardizer") = py::none();
    }
    if (!vm::is_none(val_data) && !vm::is_none(val_tgt_name)) val_y = target_of(val_data, val_tgt_name, "LRMaster.fit");
    // Has to follow the scaler step above: the validation rows are scaled with the means and
    // deviations of the training rows, not their own.
    if (!vm::is_none(val_x)) val_x = self.attr("_apply_standardizer")(val_x);
    // The trainer is looked up in the module at call time, so a replacement for `lr_model` must
    // accept these five positional arguments.
    py::object model = self_attr("lr_model")(train_x, target_of(data, tgt_name, "LRMaster.fit"), val_x, val_y, self.attr("params"));
    self.attr("model") = model;
    // A calibrator wraps the previous model (other features, other fit).
    self.attr("calibrated_model") = py::none();
    return self;
}

// The fitted model (one with coefficients where `coefficients` asks), or the
// one refusal of a method called before fit().
py::object fitted_model(const py::object& self, const std::string& what, bool coefficients = false) {
    py::object model = self.attr("model");
    // An estimator without `coef_`, such as a pipeline, passes for predictions but is refused
    // where the coefficients themselves are needed.
    if (model.is_none() || (coefficients && !py::hasattr(model, "coef_")))
        throw std::runtime_error("LRMaster." + what + ": the model is not fitted yet; call fit() first");
    return model;
}

// On a dask frame: the same call on every partition, lazily (a dask frame of
// the probability columns 0 and 1, or a dask Series of the labels, on the
// partitions' own index).  The model travels to the workers with the task.
py::object dask_predict(vm::Args& a, const char* method) {
    py::object self = a[0];
    // A model not fitted yet is refused by the call, as on pandas, not when the partitions are computed.
    if (!vm::truth(a.get("calibrated_model"))) fitted_model(self, method);
    py::object data = a.get("data");
    py::object varlist = a.get("varlist");
    // The default list is resolved here and sent along in `kw`, so each partition is scored on the
    // same columns in the same order.
    if (vm::is_none(varlist)) varlist = self.attr("varlist");
    // A real list is needed for `data[cols]`, since a tuple would be read as one column label.
    py::list cols = vm::builtin("list")(varlist);
    vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, cols, py::str(std::string("LRMaster.") + method));
    py::object pd = vm::pd(), np = vm::np();
    py::object meta;
    // `meta` is an empty object that tells dask the column names and dtypes without computing
    // anything. It has to match what the partitions return: integer columns 0 and 1 for
    // probabilities, one unnamed int64 Series for labels.
    if (std::string(method) == "predict_proba") {
        py::dict cols_meta;
        // The model's own dtype (a standardizer keeps float32 rows float32).
        py::object dt = vm::truth(a.get("calibrated_model"))
                            ? np.attr("dtype")("float64")
                            : vm::logistic_proba_dtype(self.attr("model"), data[cols].attr("dtypes"));
        cols_meta[py::int_(0)] = np.attr("empty")(0, py::arg("dtype") = dt);
        cols_meta[py::int_(1)] = np.attr("empty")(0, py::arg("dtype") = dt);
        meta = pd.attr("DataFrame")(cols_meta);
    } else {
        meta = pd.attr("Series")(np.attr("empty")(0, py::arg("dtype") = "int64"));
    }
    py::dict kw;
    kw["varlist"] = varlist;
    kw["calibrated_model"] = a.get("calibrated_model");
    // Narrowing to `cols` first keeps unused columns out of the tasks. The positional `meta` is an
    // argument for `_score_part`, while the keyword one is taken by `map_partitions` itself.
    return data[cols].attr("map_partitions")(vm::modattr("Velmora.Core.Dask_Bridge", "_score_part"), self,
                                             py::str(method), kw, meta, py::arg("meta") = meta);
}

py::object predict_with(vm::Args& a, const char* method) {
    py::object self = a[0];
    {
        // A dask frame cannot exist unless dask has been imported, so looking in `sys.modules`
        // spares pandas users the import.
        py::dict mods = py::module_::import("sys").attr("modules");
        if (mods.contains("dask") && vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(a.get("data"))))
            return dask_predict(a, method);
    }
    py::object varlist = a.get("varlist");
    if (vm::is_none(varlist)) varlist = self.attr("varlist");
    vm::require_columns(a.get("data"), varlist, "varlist", (std::string("LRMaster.") + method).c_str());
    // Columns are picked in `varlist` order before scaling, because the scaler and the model both
    // expect the order they were fitted on.
    py::object x = self.attr("_apply_standardizer")(features_of(a.get("data"), varlist, (std::string("LRMaster.") + method).c_str()));
    if (vm::truth(a.get("calibrated_model"))) {
        py::object cal = self.attr("calibrated_model");
        // A calibrator loaded from an older release may lack the `estimator` name. The patch skips
        // objects that already have it, so repeating it on each call does no harm.
        self_attr("_patch_calibrated_model")(cal);
        return cal.attr(method)(x);
    }
    // The scores of each row alone: the same on a dask partition as in the whole frame.
    if (std::string(method) == "predict_proba") return vm::logistic_proba(fitted_model(self, method), x);
    // Labels come from the model's own `predict`; probabilities have already returned above
    // through the shared scoring function.
    return fitted_model(self, method).attr(method)(x);
}

py::object variable_importance(vm::Args& a) {
    // With standardisation the coefficients are per standard deviation and can be compared across
    // features. Without it the ranking also reflects units: the same feature expressed in
    // thousands has a coefficient about 1000 times larger.
    return self_attr("lr_varimp")(fitted_model(a[0], "get_variable_importance", true));
}

// (x, y) of the statistics methods: given or stored data, feature list and
// target, the target read first (with `missing_ok` false a missing one is
// refused as fit refuses it).
std::pair<py::object, py::object> stats_xy(vm::Args& a, const char* what, bool missing_ok = true) {
    py::object self = a[0];
    py::object data = a.get("data"), varlist = a.get("varlist"), tgt = a.get("tgt_name");
    // Each argument falls back on its own, so passing just `data` evaluates new rows with the
    // stored features and target name.
    if (vm::is_none(data)) data = self.attr("_data");
    if (vm::is_none(varlist)) varlist = self.attr("varlist");
    if (vm::is_none(tgt)) tgt = self.attr("tgt_name");
    // Features and target are read from the same frame, which keeps row i of one matched to row i
    // of the other.
    py::object y = target_of(data, tgt, what, missing_ok);
    py::object x = self.attr("_apply_standardizer")(features_of(data, varlist, what));
    return {x, y};
}

py::object stats_summary(vm::Args& a) {
    py::object varlist = a.get("varlist");
    // Resolved by the same rule as in stats_xy, so the names label the columns of `x` in their
    // actual order.
    if (vm::is_none(varlist)) varlist = a[0].attr("varlist");
    // The summary describes the model on the rows it fits: a row without a
    // target is none of them.
    py::object model = fitted_model(a[0], "get_statsmodel_summary");
    auto [x, y] = stats_xy(a, "get_statsmodel_summary", false);
    return self_attr("get_lr_statsmodel_summary")(model, x, y, py::arg("feature_names") = varlist);
}

py::object get_aic(vm::Args& a) {
    // Checked before the data is read, so an unfitted object reports the missing fit and not a
    // missing frame or column.
    py::object model = fitted_model(a[0], "get_aic");
    // The default `missing_ok` lets a missing target past the check here, unlike in the summary.
    auto [x, y] = stats_xy(a, "get_aic");
    return self_attr("compute_aic")(model, x, y);
}

py::object get_bic(vm::Args& a) {
    py::object model = fitted_model(a[0], "get_bic");
    // Takes its inputs exactly as get_aic does, so for equal arguments the two criteria describe
    // the same rows and features.
    auto [x, y] = stats_xy(a, "get_bic");
    return self_attr("compute_bic")(model, x, y);
}

py::object clone(vm::Args& a) {
    py::object self = a[0];
    // The parameters are copied so that the two objects can be changed separately, while the
    // scaler template is shared, as it is only ever cloned here. Model, feature list, target and
    // data are left behind. The class is found by its module name, so a subclass instance also
    // yields the class bound there.
    return self_class(kClass)(py::arg("params") = py::dict(vm::builtin("dict")(self.attr("params"))),
                              py::arg("standardize") = self.attr("standardize"),
                              py::arg("scaler") = self.attr("_scaler_proto"));
}

}  // namespace

void register_master(py::module_& m) {
    py::dict ns;
    py::object none = py::none();
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::opt("params", none), vm::opt("model", none),
                                 vm::opt("varlist", none), vm::opt("tgt_name", none),
                                 vm::opt("standardize", py::bool_(false)), vm::opt("scaler", none)},
                                init);
    ns["_make_scaler"] = vm::method(m, kClass, "_make_scaler", {vm::req("self")}, make_scaler,
                                    "A new unfitted scaler: a clone of the prototype, or a StandardScaler.");
    ns["_fit_standardizer"] = vm::method(m, kClass, "_fit_standardizer", {vm::req("self"), vm::req("x")},
                                         fit_standardizer,
                                         "Fit a new scaler on `x` and return `x` standardised (`x` itself when "
                                         "standardisation is off).");
    ns["_apply_standardizer"] = vm::method(m, kClass, "_apply_standardizer", {vm::req("self"), vm::req("x")},
                                           apply_standardizer,
                                           "`x` standardised with the fitted scaler (a frame keeps its columns "
                                           "and index), or `x` itself when none is fitted.");
    ns["set_data"] = vm::method(m, kClass, "set_data", {vm::req("self"), vm::req("data")}, set_data,
                                "Store `data` as the reference frame of the statistics and calibration; "
                                "returns self.");
    ns["fit"] = vm::method(m, kClass, "fit",
                           {vm::req("self"), vm::req("data"), vm::req("varlist"), vm::req("tgt_name"),
                            vm::opt("val_data", none), vm::opt("val_varlist", none),
                            vm::opt("val_tgt_name", none)},
                           fit, kFitDoc);
    // One parameter list serves both prediction methods. predict_with and dask_predict read the
    // arguments by these names, so a renamed parameter has to change there too.
    const std::vector<vm::Param> pred = {vm::req("self"), vm::req("data"), vm::opt("varlist", none),
                                         vm::opt("calibrated_model", py::bool_(false))};
    // The lambda fixes the method name, which selects the branch, is called on the estimator and
    // appears in error messages, so it must be spelled as the estimator spells it.
    ns["predict"] = vm::method(m, kClass, "predict", pred, [](vm::Args& a) { return predict_with(a, "predict"); },
                               kPredictDoc);
    ns["predict_proba"] = vm::method(m, kClass, "predict_proba", pred,
                                     [](vm::Args& a) { return predict_with(a, "predict_proba"); },
                                     kPredictProbaDoc);
    ns["get_variable_importance"] = vm::method(m, kClass, "get_variable_importance", {vm::req("self")},
                                               variable_importance,
                                               "Coefficients ranked by absolute value (see lr_varimp).");
    // Shared by the three statistics methods, because stats_xy looks up `data`, `varlist` and
    // `tgt_name` for each of them.
    const std::vector<vm::Param> stats = {vm::req("self"), vm::opt("data", none), vm::opt("varlist", none),
                                          vm::opt("tgt_name", none)};
    ns["get_statsmodel_summary"] = vm::method(m, kClass, "get_statsmodel_summary", stats, stats_summary, kStatsDoc);
    ns["get_aic"] = vm::method(m, kClass, "get_aic", stats, get_aic,
                               "AIC of the raw model on the stored (or given) data.");
    ns["get_bic"] = vm::method(m, kClass, "get_bic", stats, get_bic,
                               "BIC of the raw model on the stored (or given) data.");
    ns["clone"] = vm::method(m, kClass, "clone", {vm::req("self")}, clone,
                             "A new, unfitted LRMaster with the same parameters, standardisation flag and "
                             "scaler prototype.");
    // The methods defined elsewhere have to enter the namespace before the class is built from it.
    add_calibration_methods(m, ns);
    add_stepwise_method(m, ns);
    // Binding the finished class under `kClass` is what lets `clone` find it through the module.
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace logit_desk
