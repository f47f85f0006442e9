// The LightGBM and XGBoost classes as the rebuild (rebuild.cpp) makes them.
//
// skops restores these classes as any object: the class's __new__, then its
// __setstate__ given the saved state, which is what the rebuild does too, so
// a rebuilt booster is the one skops would give, field for field:
//   - lightgbm.Booster.__setstate__ hands the model text it holds (_handle)
//     to LGBM_BoosterLoadModelFromString: the text is one the checks passed,
//     which is, byte for byte, the text load_model writes again from its
//     parsed, checked trees and its parameters of the explicit list
//     (lightgbm.cpp);
//   - xgboost.Booster.__setstate__ hands its one field, the bytearray of the
//     booster member (read from the archive the checks read), to
//     XGBoosterUnserializeFromBuffer: the snapshot of listed keys the checks
//     passed (xgboost.cpp);
//   - LGBMClassifier and XGBClassifier get exactly their listed fields; a
//     LightGBM parameter given to LGBMClassifier's constructor beyond its
//     own is an attribute of it, of the parameters' list and typed by it.
#include <string>
#include <string_view>

#include "Core/model_files/lightgbm.hpp"
#include "Core/model_files/model_files.hpp"

namespace model_files {

bool booster_wrapper_field(std::string_view owner, std::string_view field) {
    return owner == "lightgbm.sklearn.LGBMClassifier" && lightgbm_parameter_kind(field) != 0;
}

}  // namespace model_files

namespace model_files {
namespace {

// The bounds LightGBM's Config holds its parameters to (its CHECK_GT /
// CHECK_GE / CHECK_LE / CHECK_LT, LightGBM 4.7), by every name of the
// parameter list that is one of them or an alias of one.  LightGBM checks
// them only when the parameters are handed to it, which the wrapper does at
// every predict: a value past one made every prediction fail with
// LightGBM's "Check failed", naming neither the file nor the field.
struct ParameterBound {
    const char* name;
    const char* kind;          // a kind text of field_kinds.cpp
};

constexpr const char* kBoundFraction = "num in (0, 1]";
constexpr const char* kBoundRate = "num in [0, 1]";
constexpr const char* kBoundPositive = "num > 0";
constexpr const char* kBoundNonNegative = "num >= 0";
constexpr const char* kBoundCount = "int >= 1";
constexpr const char* kBoundAtLeastZero = "int >= 0";

constexpr ParameterBound kLightGbmBounds[] = {
    // num_iterations and its aliases (not num_iteration: predict reads it as its own argument, all trees when <= 0)
    {"num_iterations", kBoundAtLeastZero}, {"n_iter", kBoundAtLeastZero},
    {"num_tree", kBoundAtLeastZero}, {"num_trees", kBoundAtLeastZero}, {"num_round", kBoundAtLeastZero},
    {"num_rounds", kBoundAtLeastZero}, {"nrounds", kBoundAtLeastZero}, {"num_boost_round", kBoundAtLeastZero},
    {"n_estimators", kBoundAtLeastZero},
    {"learning_rate", kBoundPositive}, {"shrinkage_rate", kBoundPositive}, {"eta", kBoundPositive},
    {"num_leaves", "int in [2, 131072]"}, {"num_leaf", "int in [2, 131072]"}, {"max_leaves", "int in [2, 131072]"},
    {"max_leaf", "int in [2, 131072]"}, {"max_leaf_nodes", "int in [2, 131072]"},
    {"min_data_in_leaf", kBoundAtLeastZero}, {"min_data_per_leaf", kBoundAtLeastZero}, {"min_data", kBoundAtLeastZero},
    {"min_child_samples", kBoundAtLeastZero}, {"min_samples_leaf", kBoundAtLeastZero},
    {"min_sum_hessian_in_leaf", kBoundNonNegative}, {"min_sum_hessian_per_leaf", kBoundNonNegative},
    {"min_sum_hessian", kBoundNonNegative}, {"min_hessian", kBoundNonNegative}, {"min_child_weight", kBoundNonNegative},
    {"bagging_fraction", kBoundFraction}, {"sub_row", kBoundFraction}, {"subsample", kBoundFraction}, {"bagging", kBoundFraction},
    {"pos_bagging_fraction", kBoundFraction}, {"neg_bagging_fraction", kBoundFraction},
    {"feature_fraction", kBoundFraction}, {"sub_feature", kBoundFraction}, {"colsample_bytree", kBoundFraction},
    {"feature_fraction_bynode", kBoundFraction}, {"colsample_bynode", kBoundFraction},
    {"lambda_l1", kBoundNonNegative}, {"reg_alpha", kBoundNonNegative}, {"l1_regularization", kBoundNonNegative},
    {"lambda_l2", kBoundNonNegative}, {"reg_lambda", kBoundNonNegative}, {"lambda", kBoundNonNegative},
    {"l2_regularization", kBoundNonNegative}, {"linear_lambda", kBoundNonNegative},
    {"min_gain_to_split", kBoundNonNegative}, {"min_split_gain", kBoundNonNegative},
    {"drop_rate", kBoundRate}, {"skip_drop", kBoundRate}, {"top_rate", kBoundRate}, {"other_rate", kBoundRate},
    {"refit_decay_rate", kBoundRate},
    {"min_data_per_group", kBoundCount}, {"max_cat_threshold", kBoundCount}, {"max_cat_to_onehot", kBoundCount},
    {"cat_l2", kBoundNonNegative}, {"cat_smooth", kBoundNonNegative}, {"top_k", kBoundCount},
    {"cegb_tradeoff", kBoundNonNegative}, {"cegb_penalty_split", kBoundNonNegative}, {"path_smooth", kBoundNonNegative},
    {"max_bin", "int >= 2"}, {"min_data_in_bin", kBoundCount},
    {"bin_construct_sample_cnt", kBoundCount}, {"subsample_for_bin", kBoundCount},
    {"num_class", kBoundCount}, {"num_classes", kBoundCount},
    {"scale_pos_weight", kBoundPositive}, {"sigmoid", kBoundPositive}, {"alpha", kBoundPositive}, {"fair_c", kBoundPositive},
    {"poisson_max_delta_step", kBoundPositive}, {"tweedie_variance_power", "num in [1, 2)"},
    {"lambdarank_truncation_level", kBoundCount}, {"metric_freq", kBoundCount}, {"multi_error_top_k", kBoundCount},
    {"num_machines", kBoundCount}, {"local_listen_port", kBoundCount}, {"time_out", kBoundCount},
};

const char* lightgbm_bound(std::string_view name) {
    for (const ParameterBound& b : kLightGbmBounds) {
        if (name == b.name) return b.kind;
    }
    return nullptr;
}

[[noreturn]] void refuse_state(const char* who, const py::object& path, const std::string& why) {
    not_a_model_file(who, path, why);
}

// Each parameter of `params` (a dict; None: none) LightGBM bounds, within its
// bound.  None is LightGBM's default: the wrapper leaves it out.
void bounded_parameters(py::handle params, const std::string& where, bool all_keys, const char* who,
                        const py::object& path) {
    if (!params || !PyDict_Check(params.ptr())) return;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(params.ptr(), &pos, &key, &value)) {
        if (!PyUnicode_Check(key) || value == Py_None) continue;
        const std::string k = vm::py_str(key);
        if (!all_keys && lightgbm_parameter_kind(k) == 0) continue;
        const char* kind = lightgbm_bound(k);
        if (PyUnicode_Check(value))
            if (const char* values = lightgbm_choice_fault(k, vm::py_str(value))) kind = values;
        if (!kind || of_kind(kind, value)) continue;
        refuse_state(who, path, where + (all_keys ? " holds '" + k + "' of " : " field '" + k + "' of ") + short_repr(value) +
                                    ", where LightGBM reads " + kind);
    }
}

// What an XGBoost booster predicts with, read from its configuration: the
// outputs per row (its num_class, one for a binary model: num_class 0 or 1)
// and its objective's name; also its kind (XGBoost 3.4 writes dart as
// gbtree).
struct XgboostPrediction {
    long long outputs;
    long long num_class;        // as the booster holds it: 0 where XGBClassifier fits two classes
    std::string objective;
    std::string booster;
};

XgboostPrediction xgboost_prediction(const py::handle& booster) {
    py::object config = py::module_::import("json").attr("loads")(booster.attr("save_config")());
    const py::object n = config["learner"]["learner_model_param"]["num_class"];
    const long long k = std::stoll(vm::py_str(n));
    py::dict gb = config["learner"]["gradient_booster"];
    return {k < 1 ? 1 : k, k, vm::py_str(config["learner"]["objective"]["name"]), vm::py_str(gb["name"])};
}

// The parameters a clone or a refit of the classifier trains with tell
// the booster's story where every route that writes a model keeps them:
// its kind (gblinear or trees; None is gbtree) and a binary booster's
// num_class.  Its rounds and trees a round are not held to n_estimators and
// num_parallel_tree: training continued with fit(xgb_model=) holds more
// rounds than n_estimators, the EarlyStopping callback's save_best fewer,
// and XGBClassifier.load_model leaves both None, while predict takes the
// rounds from the booster alone (its best_iteration, checked with it).
void booster_parameters(const py::object& state, const XgboostPrediction& b, const char* who,
                        const py::object& path) {
    auto get = [&](const char* f) -> PyObject* {
        PyObject* v = PyDict_GetItemString(state.ptr(), f);
        return v && v != Py_None ? v : nullptr;
    };
    const bool linear = b.booster == "gblinear";
    PyObject* kind = get("booster");
    if ((kind && PyUnicode_Check(kind) && vm::py_str(kind) == "gblinear") != linear)
        refuse_state(who, path, "XGBClassifier field 'booster' of " + (kind ? short_repr(kind) : std::string("None")) +
                                    ", where its booster is " + b.booster);
    auto whole_or = [](PyObject* v, long long fallback) {
        if (!v) return fallback;
        if (!PyLong_Check(v) || PyBool_Check(v)) return -1LL;
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        return overflow ? -1LL : x;
    };
    // XGBClassifier.fit sets num_class for more than two classes only; for
    // two the booster holds what its parameters gave (0 without one).
    long long num_class = 0;
    if (b.outputs > 1) {
        num_class = b.outputs;
    } else if (PyObject* kw = get("kwargs"); kw && PyDict_Check(kw)) {
        PyObject* k = PyDict_GetItemString(kw, "num_class");
        num_class = k && k != Py_None ? whole_or(k, 0) : 0;
    }
    if (b.num_class != num_class)
        refuse_state(who, path, "XGBClassifier of " + std::to_string(b.outputs == 1 ? 2 : b.outputs) +
                                    " classes whose booster's num_class is " + std::to_string(b.num_class) +
                                    ", where fitting it gives " + std::to_string(num_class));
}

}  // namespace

void check_booster_state(std::string_view cls, const py::object& state, const char* who, const py::object& path) {
    if (!PyDict_Check(state.ptr())) return;
    if (cls == "lightgbm.sklearn.LGBMClassifier") {
        // Its fields and the parameters it was given beyond them (its own
        // fields are bounded as LightGBM bounds them already), then the
        // others it keeps.
        bounded_parameters(state, "LGBMClassifier", false, who, path);
        bounded_parameters(PyDict_GetItemString(state.ptr(), "_other_params"), "LGBMClassifier field '_other_params'", true,
                           who, path);
    } else if (cls == "lightgbm.basic.Booster") {
        bounded_parameters(PyDict_GetItemString(state.ptr(), "params"), "Booster field 'params'", true, who, path);
    } else if (cls == "xgboost.sklearn.XGBClassifier") {
        // predict_proba gives one column per output of the booster (two for
        // one); classes_ is range(n_classes_): the two must agree, or every
        // probability lands under another class.
        PyObject* booster = PyDict_GetItemString(state.ptr(), "_Booster");
        PyObject* n = PyDict_GetItemString(state.ptr(), "n_classes_");
        if (!booster || !n || booster == Py_None || n == Py_None) return;
        if (class_name(booster) != "xgboost.core.Booster") return;
        const XgboostPrediction booster_predicts = xgboost_prediction(booster);
        const long long outputs = booster_predicts.outputs;
        const long long classes = outputs == 1 ? 2 : outputs;
        const long long held = py::cast<long long>(py::handle(n));
        if (held != classes)
            refuse_state(who, path, "XGBClassifier field 'n_classes_' of " + std::to_string(held) +
                                        ", where its booster predicts " + std::to_string(classes) +
                                        " classes (num_class " + std::to_string(outputs == 1 ? 0 : outputs) + ")");
        // predict_proba takes the softmax of the margins only where the
        // classifier's own objective says multi:softmax, and the booster's
        // output as probabilities otherwise: the two objectives must be one.
        PyObject* objective = PyDict_GetItemString(state.ptr(), "objective");
        const std::string& inner = booster_predicts.objective;
        if (objective && objective != Py_None ? !PyUnicode_Check(objective) || vm::py_str(objective) != inner
                                              : inner == "multi:softmax")
            refuse_state(who, path, "XGBClassifier field 'objective' of " +
                                        (objective ? short_repr(objective) : std::string("None")) +
                                        ", where its booster's objective is " + inner +
                                        " (predict_proba takes its route by the classifier's field)");
        booster_parameters(state, booster_predicts, who, path);
    }
}

}  // namespace model_files
