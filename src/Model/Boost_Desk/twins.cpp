// LightGBMModel and XGBoostModel: one parameter dictionary and one
// estimator each, with training, probabilities, importance, model files,
// calibration and scores.
#include "Model/Boost_Desk/boost_desk.hpp"

namespace boost_desk {

namespace {

struct Twin {
    const char* cls;
    const char* library;      // the library's name in messages
    const char* classifier;   // the library's classifier class
    const char* other_module; // the other library's package
    const char* other;        // and its name in messages
    const char* accessor;
    const char* train_fn;
    const char* varimp_fn;
    std::vector<const char*> fit_options;   // optional keyword arguments of fit, in order
    const char* doc;
};

const char* kLgbDoc = R"(LightGBM binary classifier wrapper.

Parameters
----------
params : dict
    LGBMClassifier parameters (kept as given, not copied); `fit` needs
    `early_stopping_rounds`.
model : estimator, optional
    A fitted estimator to start from.

Attributes
----------
model : the current estimator (LGBMClassifier after fit, the calibrated
    classifier after calibrate, the loaded estimator after load)
feature_names_ : training column names after fit on a data frame, else None
)";

const char* kXgbDoc = R"(XGBoost binary classifier wrapper.

Parameters
----------
params : dict
    XGBClassifier parameters (kept as given, not copied).
model : estimator, optional
    A fitted estimator to start from.

Attributes
----------
model : the current estimator (XGBClassifier after fit, the calibrated
    classifier after calibrate, the loaded estimator after load)
feature_names_ : training column names after fit on a data frame, else None
)";

const char* kSaveDoc = R"(Write the current estimator to `path` through Velmora.Core.utils.save_model
(skops, no pickle; the booster keeps its own model format inside).  Returns None.)";

const char* kLoadDoc = R"(Read an estimator written by `save` (Velmora.Core.utils.load_model, which
refuses files referencing types outside its list of trusted classes) and
make it the current model.  The file must hold this wrapper's library's
model or another estimator (one given to the constructor): the other
library's model (or a CalibratedClassifierCV around one) raises TypeError
and the current model stays.  Returns self.)";

const char* kCalibrateDoc = R"(Calibrate the current estimator's probabilities on (x, y).

method : 'sigmoid' (default) or 'isotonic'
cv : 'prefit' (default: the trained model is kept and only the mapping is
    fitted, through scikit-learn's FrozenEstimator where it exists) or a
    number of folds.

The calibrated classifier replaces `model` only once its fit succeeded; a
failing calibration leaves the trained model in place.  Returns self.)";

py::object twin_init(vm::Args& a, const Twin& t) {
    self_attr(t.accessor)();
    py::object self = a[0];
    self.attr("params") = a.get("params");
    self.attr("model") = a.get("model");
    self.attr("feature_names_") = py::none();
    return py::none();
}

py::object twin_fit(vm::Args& a, const Twin& t) {
    py::object self = a[0];
    py::dict kw;
    for (const char* k : {"x", "y", "valx", "valy"}) kw[k] = a.get(k);
    kw["params_dict"] = self.attr("params");
    for (const char* k : t.fit_options) kw[k] = a.get(k);
    py::object model = self_attr(t.train_fn)(**kw);
    self.attr("model") = model;
    const py::object& x = a.get("x");
    if (py::hasattr(x, "columns")) self.attr("feature_names_") = vm::builtin("list")(x.attr("columns"));
    return self;
}

py::object twin_predict(vm::Args& a) { return column1(a[0].attr("model").attr("predict_proba")(a.get("x"))); }

py::object twin_save(vm::Args& a) {
    self_attr("save_model")(a[0].attr("model"), a.get("path"));
    return py::none();
}

// Whether `model` is, or wraps, a model of the package `top` (by the module
// of its class): a calibration wrapper (calibrated again, or around a frozen
// estimator) is looked through to its base and fitted estimators.  The
// other library's model would be driven with this library's arguments
// (LightGBM ignores XGBoost's output_margin and returns labels), so a twin
// refuses it at load; any other estimator (one given to the constructor)
// loads as it saved.
bool holds_package(const py::object& model, const std::string& top, int depth) {
    if (depth > 8 || !model || model.is_none()) return false;
    const std::string mod = py::str(py::type::of(model).attr("__module__"));
    if (mod == top || mod.compare(0, top.size() + 1, top + ".") == 0) return true;
    if (holds_package(model_shared::attr_or_null(model, "estimator"), top, depth + 1)) return true;
    py::object fitted = model_shared::attr_or_null(model, "calibrated_classifiers_");
    if (!fitted || !py::isinstance<py::list>(fitted)) return false;
    for (py::handle c : fitted) {
        if (holds_package(py::reinterpret_borrow<py::object>(c), top, depth + 1)) return true;
    }
    return false;
}

py::object twin_load(vm::Args& a, const Twin& t) {
    py::object model = self_attr("load_model")(a.get("path"));
    if (holds_package(model, t.other_module, 0)) {
        throw py::type_error(std::string(t.cls) + ".load: " + vm::py_str(a.get("path")) + " holds " +
                             vm::py_str(py::type::of(model).attr("__name__")) + ", a " + t.other +
                             " model, not a " + t.library + " model (expected " + t.classifier + ", a " +
                             t.library + " Booster or a CalibratedClassifierCV around one); the current model is kept");
    }
    a[0].attr("model") = model;
    return a[0];
}

py::object twin_calibrate(vm::Args& a) {
    py::object self = a[0];
    py::object cal = fitted_calibrator(self.attr("model"), a.get("x"), a.get("y"), a.get("method"), a.get("cv"));
    self.attr("model") = cal;
    return self;
}

py::object twin_curve(vm::Args& a) {
    py::object prob = a[0].attr("predict")(a.get("x"));
    return self_attr("calibration_curve")(a.get("y"), prob, py::arg("n_bins") = a.get("n_bins"));
}

py::object twin_brier(vm::Args& a) {
    py::object prob = a[0].attr("predict")(a.get("x"));
    return self_attr("brier_score_loss")(a.get("y"), prob);
}

py::object twin_auc(vm::Args& a) {
    py::object prob = a[0].attr("predict")(a.get("x"));
    return self_attr("roc_auc_score")(a.get("y"), prob);
}

void register_twin(py::module_& m, const Twin& t) {
    py::object none = py::none();
    py::dict ns;
    ns["__init__"] = vm::method(m, t.cls, "__init__", {vm::req("self"), vm::req("params"), vm::opt("model", none)},
                                [&t](vm::Args& a) { return twin_init(a, t); });
    std::vector<vm::Param> fit_params = {vm::req("self"), vm::req("x"), vm::req("y"), vm::req("valx"),
                                         vm::req("valy")};
    for (const char* k : t.fit_options) fit_params.push_back(vm::opt(k, none));
    ns["fit"] = vm::method(m, t.cls, "fit", fit_params, [&t](vm::Args& a) { return twin_fit(a, t); },
                           "Train through the module's training function and keep the classifier (only once "
                           "training succeeded); feature_names_ from a frame's columns.  Returns self.");
    ns["predict"] = vm::method(m, t.cls, "predict", {vm::req("self"), vm::req("x")}, twin_predict,
                               "Probability of class 1 (bad) per row.");
    ns["get_feature_importance"] = vm::method(
        m, t.cls, "get_feature_importance", {vm::req("self"), vm::opt("importance_type", py::str("gain"))},
        [&t](vm::Args& a) { return self_attr(t.varimp_fn)(a[0].attr("model")); },
        "Importance table of the booster (`importance_type` is accepted and not used).");
    ns["save"] = vm::method(m, t.cls, "save", {vm::req("self"), vm::req("path")}, twin_save, kSaveDoc);
    ns["load"] = vm::method(m, t.cls, "load", {vm::req("self"), vm::req("path")},
                            [&t](vm::Args& a) { return twin_load(a, t); }, kLoadDoc);
    ns["calibrate"] = vm::method(m, t.cls, "calibrate",
                                 {vm::req("self"), vm::req("x"), vm::req("y"), vm::opt("method", py::str("sigmoid")),
                                  vm::opt("cv", py::str("prefit"))},
                                 twin_calibrate, kCalibrateDoc);
    ns["calibration_curve"] = vm::method(m, t.cls, "calibration_curve",
                                         {vm::req("self"), vm::req("x"), vm::req("y"), vm::opt("n_bins", py::int_(10))},
                                         twin_curve,
                                         "(fraction_of_positives, mean_predicted_value) of predict(x) against y.");
    ns["brier_score"] = vm::method(m, t.cls, "brier_score", {vm::req("self"), vm::req("x"), vm::req("y")},
                                   twin_brier, "Brier score of predict(x) against y.");
    ns["roc_auc"] = vm::method(m, t.cls, "roc_auc", {vm::req("self"), vm::req("x"), vm::req("y")}, twin_auc,
                               "ROC AUC of predict(x) against y.");
    m.attr(t.cls) = vm::make_class(m, t.cls, py::tuple(), ns, py::object(), t.doc);
}

const Twin kLgb{"LightGBMModel", "LightGBM", "LGBMClassifier", "xgboost", "XGBoost", "_get_lgb", "lgb_model",
                "lgb_varimp", {"wgt", "init_score", "eval_init_score"}, kLgbDoc};
const Twin kXgb{"XGBoostModel", "XGBoost", "XGBClassifier", "lightgbm", "LightGBM", "_get_xgb", "xgb_model",
                "xgb_varimp", {"sample_weight", "sample_weight_eval_set", "base_margin", "base_margin_eval_set"}, kXgbDoc};

}  // namespace

void register_twins(py::module_& m) {
    register_twin(m, kLgb);
    register_twin(m, kXgb);
}

}  // namespace boost_desk
