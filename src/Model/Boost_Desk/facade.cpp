// GradientBoostingModel: one handle on a LightGBM or XGBoost classifier,
// with adoption of fitted estimators, attribute pass-through and warm start
// in log-odds space.
#include "Model/Boost_Desk/boost_desk.hpp"
#include "Model/model_shared.hpp"
#include "common/feature_names.hpp"

namespace boost_desk {

namespace {

// Gives one classifier interface over either of two wrapper objects: the constructor checks the
// type code, builds the matching wrapper and keeps it in `_model`, whose `model` attribute holds
// the fitted estimator. Training, prediction, saving and scoring are forwarded to that wrapper,
// while names the facade lacks are looked up on the estimator. Warm start hands log-odds to fit as
// the library's own offset argument, and prediction from a margin combines such an offset with the
// model again. Reading margins needs a fitted estimator that has not been calibrated. The
// functions here become methods of a Python class when register_facade fills a namespace and
// creates the class from it.
constexpr const char* kClass = "GradientBoostingModel";

const char* kClassDoc = R"(Gradient-boosting facade over LightGBMModel ("lgb") and XGBoostModel ("xgb").

Attribute names the facade lacks are looked up on the fitted estimator, so
the facade can stand where the bare LGBMClassifier / XGBClassifier was used
(predict_proba, get_params, feature_names_in_, ...).

Warm start: fit(..., init_score=other.get_base_margin(x_train)) continues
from another model's log-odds (val_init_score=other.get_base_margin(valx)
lets early stopping score the validation rows from them too), and
predict_with_base_margin(x, other.get_base_margin(x)) scores with both, as
the library itself predicts with that base margin.

Parameters
----------
model_type : 'lgb' or 'xgb'
params : dict of library parameters (kept as given)

Examples
--------
>>> gbm = GradientBoostingModel('lgb', {'n_estimators': 100, 'early_stopping_rounds': 20})
>>> gbm.fit(x_train, y_train, x_valid, y_valid).predict(x_test)
)";

// Raises AttributeError with the name object itself as its value, so the message is just the
// missing name. hasattr and getattr with a default catch this exception type alone; another type
// would escape from them.
[[noreturn]] void attribute_error(py::handle name) {
    PyErr_SetObject(PyExc_AttributeError, name.ptr());
    throw py::error_already_set();
}

// Tests the code before any attribute is set, so a refused one leaves the instance without
// `_model`. The wrapper class is looked up by name at call time, so a rebound LightGBMModel or
// XGBoostModel is the one built.
py::object init(vm::Args& a) {
    py::object self = a[0];
    const py::object& model_type = a.get("model_type");
    const bool lgb = equals_str(model_type, "lgb");
    const bool xgb = !lgb && equals_str(model_type, "xgb");
    if (!lgb && !xgb) throw py::value_error("model_type must be 'lgb' or 'xgb', got: " + vm::py_repr(model_type));
    self.attr("model_type") = model_type;
    self.attr("params") = a.get("params");
    self.attr("_model") = self_attr(lgb ? "LightGBMModel" : "XGBoostModel")(a.get("params"));
    return py::none();
}

// Searches a lower-case "module.class" tag for library markers. LGBMClassifier from
// lightgbm.sklearn gives "lightgbm.sklearn.lgbmclassifier", which holds no "xgb" and yields "lgb".
// The xgb test runs first, so a tag with both markers gives "xgb"; one with neither raises
// ValueError.
py::object detect(vm::Args& a) {
    py::handle tp = reinterpret_cast<PyObject*>(Py_TYPE(a[0].ptr()));
    py::object tp_obj = py::reinterpret_borrow<py::object>(tp);
    std::string tag = vm::py_str(tp_obj.attr("__module__")) + "." + vm::py_str(tp_obj.attr("__name__"));
    // The characters pass as unsigned char because std::tolower is undefined for negative values,
    // which the UTF-8 bytes of a non-ASCII class name could give.
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tag.find("xgboost") != std::string::npos || tag.find("xgb") != std::string::npos) return py::str("xgb");
    if (tag.find("lightgbm") != std::string::npos || tag.find("lgb") != std::string::npos) return py::str("lgb");
    throw py::value_error("cannot infer model_type from " + vm::py_repr(tp_obj.attr("__name__")) +
                          "; pass model_type='lgb' or 'xgb' explicitly");
}

// Builds a new facade through the ordinary constructor, then puts the adopted estimator into its
// wrapper. The estimator is shared with the caller, not copied, so changes made through one handle
// show in the other.
py::object from_fitted(vm::Args& a) {
    const py::object& cls = a[0];
    const py::object& model = a.get("model");
    // An instance of the class or of a subclass comes back as the same object; `model_type` and
    // `params` passed with it have no effect.
    if (py::isinstance(model, cls)) return model;
    // A wrapper gives up its inner estimator through `model`; an object without that attribute is
    // taken as the estimator itself.
    py::object est = py::hasattr(model, "model") ? py::object(model.attr("model")) : model;
    if (est.is_none()) throw py::value_error("from_fitted received an unfitted / empty model");
    py::object code = a.get("model_type");
    // Any falsy code, None or an empty string, is replaced by detection. A given code skips
    // detection, which helps with a subclass whose names hint at neither library, and is still
    // checked by the constructor.
    if (!vm::truth(code)) code = cls.attr("_detect_model_type")(est);
    py::object params = a.get("params");
    if (params.is_none()) params = py::hasattr(est, "get_params") ? py::object(est.attr("get_params")()) : py::dict();
    py::object obj = cls(code, params);
    // Runs before the estimator is attached, so a code naming the wrong library ends in an error
    // and no mismatched facade is returned.
    check_twin_model(est, equals_str(obj.attr("model_type"), "lgb"), "GradientBoostingModel.from_fitted: model is");
    py::object wrapper = obj.attr("_model");
    wrapper.attr("model") = est;
    // The names found are kept on the wrapper, where __getattr__ looks for them as a fallback, and
    // are offered to the estimator as well. The second step can change the adopted object itself.
    py::object names = self_attr("_extract_estimator_feature_names")(est);
    if (!names.is_none()) {
        wrapper.attr("feature_names_") = names;
        self_attr("_ensure_feature_names_in")(est, names);
    }
    return obj;
}

// Python calls this hook after normal lookup has failed, so the facade's own methods and stored
// attributes take precedence. The order is then double-underscore names, the fitted estimator, the
// stored names for feature_names_in_, and at last AttributeError.
py::object getattr_hook(vm::Args& a) {
    py::object self = a[0];
    const py::object& name = a[1];
    const std::string n = PyUnicode_Check(name.ptr()) ? vm::py_str(name) : std::string();
    // Names such as __deepcopy__ are refused and not borrowed: copying and pickling probe for
    // them, and would otherwise act on the estimator in place of the facade.
    if (n.size() >= 2 && n.compare(0, 2, "__") == 0 && n.compare(n.size() - 2, 2, "__") == 0) attribute_error(name);
    // The instance dictionary, read directly: no recursion while an object
    // is being rebuilt (unpickling, copying) without `_model`.
    py::object inst = py::getattr(self, "__dict__");
    // A missing `_model` reads as None and so does a missing estimator. While there is no
    // estimator, hasattr(facade, "predict_proba") is therefore False.
    py::object wrapper = inst.attr("get")("_model");
    py::object inner = wrapper.is_none() ? py::object(py::none()) : py::getattr(wrapper, "model", py::none());
    if (!inner.is_none() && PyUnicode_Check(name.ptr()) && py::hasattr(inner, name)) {
        // The fetched value is returned as it is except for two names: predict_proba gives a
        // partial with the estimator fixed as first argument, and feature_names_in_ may give the
        // caller's names.
        py::object v = py::getattr(inner, name);
        // The estimator's probabilities, which also score a dask frame
        // (lazily, partition by partition on the workers).
        if (n == "predict_proba")
            return py::module_::import("functools").attr("partial")(self_attr("_predict_proba_any"), inner);
        // A LightGBM classifier's (or its calibration wrapper's) own
        // feature_names_in_ holds the booster's rewritten names.
        if (n == "feature_names_in_") {
            if (py::object caller = vm::caller_feature_names(inner, v))
                return vm::np().attr("asarray")(caller, py::arg("dtype") = vm::builtin("object"));
        }
        return v;
    }
    // Reached when the estimator has no such attribute or there is no estimator. The wrapper's
    // stored names come first, then names drawn from the estimator or its booster.
    if (n == "feature_names_in_" && !wrapper.is_none()) {
        py::object names = py::getattr(wrapper, "feature_names_", py::none());
        if (names.is_none() && !inner.is_none()) names = self_attr("_extract_estimator_feature_names")(inner);
        if (!names.is_none()) return vm::np().attr("asarray")(names, py::arg("dtype") = vm::builtin("object"));
    }
    attribute_error(name);
}

py::object sigmoid(vm::Args& a) {
    py::object np = vm::np();
    py::object z = np.attr("asarray")(a[0], py::arg("dtype") = vm::builtin("float"));
    // exp(709) is about 8.2e307, just below the largest double, while exp(710) overflows to
    // infinity. Clipping keeps the denominator finite, so a very low z gives about 1.2e-308 and
    // not an overflow warning and 0. NaN passes through clip unchanged.
    z = np.attr("clip")(z, -709, 709);
    py::object one = py::float_(1.0);
    py::object denom = one + np.attr("exp")(-z);
    // The division returns a new reference, which is taken over without another increment; a null
    // result means a Python error is already set.
    PyObject* r = PyNumber_TrueDivide(one.ptr(), denom.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Translates the facade's two offset arguments into the keywords of the chosen library and
// forwards the rest to the wrapper's fit.
py::object fit(vm::Args& a) {
    py::object self = a[0];
    // A fresh dict, so the offset keys added below do not reach the mapping it was made from.
    py::dict kw = py::dict(vm::builtin("dict")(a.get("kwargs")));
    const bool lgb = equals_str(self.attr("model_type"), "lgb");
    const char* offset = lgb ? "init_score" : "base_margin";
    // The validation rows' offset, in the form the library takes it: one
    // array per validation set.
    const char* val_offset = lgb ? "eval_init_score" : "base_margin_eval_set";
    py::object wrapper_fit = self.attr("_model").attr("fit");
    // For XGBoost, base_margin among the extra keywords clashes with init_score, which is about to
    // fill the same key. The clash is reported even when init_score was left at None, so a
    // caller's value is not silently overwritten.
    if (kw.contains(offset)) model_shared::raise_multiple_values(wrapper_fit, py::str(offset));
    kw[offset] = a.get("init_score");
    const py::object& val_init = a.get("val_init_score");
    // Unlike the training offset, which is set even when None, this key is added only when a value
    // is given. A library-named validation offset among the extra keywords therefore stands when
    // val_init_score is None.
    if (!val_init.is_none()) {
        if (kw.contains(val_offset)) model_shared::raise_multiple_values(wrapper_fit, py::str(val_offset));
        py::list per_set;
        per_set.append(val_init);
        kw[val_offset] = per_set;
    }
    wrapper_fit(a.get("x"), a.get("y"), a.get("valx"), a.get("valy"), **kw);
    return self;
}

py::object base_margin(vm::Args& a) {
    py::object self = a[0];
    py::object est = self.attr("_model").attr("model");
    if (est.is_none()) throw std::runtime_error("model is not fitted yet; call fit() first");
    // Tested before predict, because the calibrator's predict returns class labels and does not
    // offer the raw-score switches used below.
    if (py::isinstance(est, self_attr("CalibratedClassifierCV")))
        throw std::runtime_error(
            "get_base_margin needs the booster's raw log-odds, but the model has been calibrated "
            "(CalibratedClassifierCV has none); take the margins before calibrate() or from an uncalibrated model");
    // The switch has a different name in each library. The values are log-odds before the sigmoid,
    // so 0 stands for a probability of 0.5.
    py::object raw = equals_str(self.attr("model_type"), "lgb")
                         ? est.attr("predict")(a.get("x"), py::arg("raw_score") = true)
                         : est.attr("predict")(a.get("x"), py::arg("output_margin") = true);
    return vm::np().attr("asarray")(raw).attr("flatten")();
}

// The combined margin is what the library predicts from the base margin.
// LightGBM takes no initial score at prediction: its raw score (trees only
// when trained from an initial score) plus the base margin.  XGBoost's own
// margin holds its base score, which a base margin takes the place of, so
// the booster is asked with the base margin (adding the two would count the
// intercept twice).
py::object predict_with_margin(vm::Args& a) {
    py::object self = a[0];
    py::object np = vm::np();
    // A column of shape (n, 1) becomes (n,). Left as a column, it would broadcast against the flat
    // margins to an n by n matrix in the addition below.
    py::object base = np.attr("asarray")(a.get("base_margin")).attr("flatten")();
    // Also serves as the check, for both libraries, that the model is fitted and not calibrated.
    // In the XGBoost branch just the shape of this result is used.
    py::object own = self.attr("get_base_margin")(a.get("x"));
    py::object combined;
    if (equals_str(self.attr("model_type"), "lgb")) {
        // With a base of 0.4 and a raw score of 0.6 the combined margin is 1.0, and the sigmoid
        // turns it into about 0.73.
        combined = base + own;
    } else {
        // A single base value is spread over the rows, as the addition in the other branch does by
        // itself. A length that is neither 1 nor the row count raises here.
        py::object rows = np.attr("broadcast_to")(base, own.attr("shape"));
        py::object est = self.attr("_model").attr("model");
        combined = np.attr("asarray")(est.attr("predict")(a.get("x"), py::arg("output_margin") = true,
                                                          py::arg("base_margin") = rows))
                       .attr("flatten")();
    }
    if (vm::truth(a.get("return_prob"))) return self.attr("_sigmoid")(combined);
    return combined;
}

py::object wrapper_of(vm::Args& a) { return a[0].attr("_model"); }

}  // namespace

// The namespace has to be complete before make_class receives it at the end. The method names are
// also those that the functions above look up on self or cls, such as `_sigmoid` and
// `_detect_model_type`.
void register_facade(py::module_& m) {
    py::object none = py::none();
    vm::def(m, "_predict_proba_any", {vm::req("estimator"), vm::req("x"), vm::varargs("args"), vm::varkw("kwargs")},
            [](vm::Args& a) {
                const py::object& est = a.get("estimator");
                const py::object& x = a.get("x");
                py::tuple args = a.get("args");
                py::dict kw = a.get("kwargs");
                // The dask path serves just the bare call, since dask_score has no place for
                // further arguments. With an extra argument even a dask frame goes to the
                // estimator's own predict_proba.
                if (is_dask_input(x) && args.empty() && kw.empty()) return dask_score(est, "predict_proba", x);
                return py::object(est.attr("predict_proba")(x, *args, **kw));
            },
            "estimator.predict_proba(x, ...); of a dask frame, a lazy dask frame of the columns 0 and 1 scored "
            "partition by partition on the workers.");
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__", {vm::req("self"), vm::req("model_type"), vm::req("params")},
                                init);
    ns["_detect_model_type"] = vm::staticmethod(vm::method(
        m, kClass, "_detect_model_type", {vm::req("estimator")}, detect,
        "'xgb' or 'lgb' from the estimator's module and class name."));
    ns["from_fitted"] = vm::classmethod(vm::method(
        m, kClass, "from_fitted",
        {vm::req("cls"), vm::req("model"), vm::opt("model_type", none), vm::opt("params", none)}, from_fitted,
        "Adopt a fitted LGBMClassifier / XGBClassifier (or a fitted wrapper) without retraining; an object of "
        "this class is returned as it is."));
    ns["__getattr__"] = vm::method(m, kClass, "__getattr__", {vm::req("self"), vm::req("name")}, getattr_hook,
                                   "Names the facade lacks come from the fitted estimator.");
    ns["_sigmoid"] = vm::staticmethod(vm::method(m, kClass, "_sigmoid", {vm::req("z")}, sigmoid,
                                                 "1 / (1 + exp(-z)) with z clipped to [-709, 709]."));
    ns["fit"] = vm::method(m, kClass, "fit",
                           {vm::req("self"), vm::req("x"), vm::req("y"), vm::req("valx"), vm::req("valy"),
                            vm::opt("init_score", none), vm::opt("val_init_score", none), vm::varkw("kwargs")},
                           fit,
                           "Train the wrapper; `init_score` is the starting log-odds of the training rows "
                           "(LightGBM init_score, XGBoost base_margin), `val_init_score` those of the validation "
                           "rows, which early stopping then scores from them (LightGBM eval_init_score, XGBoost "
                           "base_margin_eval_set).  Returns self.");
    ns["get_base_margin"] = vm::method(m, kClass, "get_base_margin", {vm::req("self"), vm::req("x")}, base_margin,
                                       "Raw log-odds of the fitted booster, one per row of x.");
    ns["predict_with_base_margin"] = vm::method(
        m, kClass, "predict_with_base_margin",
        {vm::req("self"), vm::req("x"), vm::req("base_margin"), vm::opt("return_prob", py::bool_(true))},
        predict_with_margin,
        "Probabilities from base_margin and this model as the library predicts them (LightGBM: base_margin + "
        "raw score; XGBoost: the booster's margin with base_margin in place of its base score), or the "
        "combined log-odds.");
    ns["predict"] = vm::method(m, kClass, "predict", {vm::req("self"), vm::req("x")},
                               [](vm::Args& a) { return wrapper_of(a).attr("predict")(a.get("x")); },
                               "Probability of class 1 per row.");
    ns["get_feature_importance"] = vm::method(
        m, kClass, "get_feature_importance", {vm::req("self"), vm::opt("importance_type", py::str("gain"))},
        [](vm::Args& a) {
            return wrapper_of(a).attr("get_feature_importance")(py::arg("importance_type") = a.get("importance_type"));
        },
        "The wrapper's importance table.");
    ns["save"] = vm::method(m, kClass, "save", {vm::req("self"), vm::req("path")},
                            [](vm::Args& a) {
                                wrapper_of(a).attr("save")(a.get("path"));
                                return py::object(py::none());
                            },
                            "Write the fitted estimator (no pickle); returns None.");
    // Loading goes through the existing wrapper, so the facade's `model_type` and `params` keep
    // the values given at construction.
    ns["load"] = vm::method(m, kClass, "load", {vm::req("self"), vm::req("path")},
                            [](vm::Args& a) {
                                wrapper_of(a).attr("load")(a.get("path"));
                                return a[0];
                            },
                            "Read an estimator written by save; returns self.");
    // Margins for a warm start have to be taken before this call, as get_base_margin refuses a
    // calibrated estimator.
    ns["calibrate"] = vm::method(
        m, kClass, "calibrate",
        {vm::req("self"), vm::req("x"), vm::req("y"), vm::opt("method", py::str("sigmoid")),
         vm::opt("cv", py::str("prefit"))},
        [](vm::Args& a) {
            wrapper_of(a).attr("calibrate")(a.get("x"), a.get("y"), py::arg("method") = a.get("method"),
                                            py::arg("cv") = a.get("cv"));
            return a[0];
        },
        "Calibrate the wrapper's estimator; returns self.");
    ns["brier_score"] = vm::method(m, kClass, "brier_score", {vm::req("self"), vm::req("x"), vm::req("y")},
                                   [](vm::Args& a) { return wrapper_of(a).attr("brier_score")(a.get("x"), a.get("y")); },
                                   "The wrapper's Brier score.");
    ns["roc_auc"] = vm::method(m, kClass, "roc_auc", {vm::req("self"), vm::req("x"), vm::req("y")},
                               [](vm::Args& a) { return wrapper_of(a).attr("roc_auc")(a.get("x"), a.get("y")); },
                               "The wrapper's ROC AUC.");
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace boost_desk
