// The kind of every field load_model reads of a scikit-learn class, and the
// bounds the model itself implies between its fields.
//
// canonical.cpp says which fields a class's state may hold; this says what
// each may be: a whole number within its bound, a number within its
// interval, a bool, one of an explicit set of tokens, an array of numbers of
// a given number of dimensions, an estimator of listed classes, a list of
// those, or None where scikit-learn allows it.  And where the model implies
// a bound, the field is held to it, not to a constant: a classifier's
// n_classes_ is len(classes_), its n_features_in_ the columns of its coef_
// or the features of its tree, an ensemble's count of estimators the
// estimators it holds, each holding the ensemble's features, and so on.
//
// The kinds are written as text (MODEL_FILE_KINDS, MODEL_FILE_BOUNDS show
// them; docs/dev/model-file-checks.md lists them, and
// tests/test_model_file_checks_table.py holds the two alike), parsed once.
// A field of the wrong kind or past its bound is refused naming it
// ("LogisticRegression field 'C' is -1.0, where load_model reads num > 0"):
// by the rebuild, on the state it is about to give the estimator (at load,
// and at save on the model rebuilt from the bytes about to be written).
//
// Genuine values are accepted as scikit-learn holds them: numpy scalars of
// the matching kind (a tree's n_classes_ is a numpy.int64, a calibration's
// a_ a numpy.float64), Python bools and numpy's, None where the estimator's
// parameters allow it.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/model_files/model_files.hpp"
#include "common/feature_names.hpp"

namespace model_files {
namespace {

struct ClassKinds {
    const char* cls;                                          // "module.Class"
    std::vector<std::pair<const char*, const char*>> kinds;    // field -> kind text
    std::vector<const char*> bounds;                           // "a == len(b)", ...
};

// Kind texts shared by many classes.
constexpr const char* kVersion = "str";
constexpr const char* kSeed = "None or int in [0, 4294967295] or rng";
constexpr const char* kJobs = "None or int";
constexpr const char* kNames = "array[1] of str";
// A fit's classes: labels, unique and sorted.
constexpr const char* kFitClasses = "array[1] of classes";
constexpr const char* kClassWeight = "None or 'balanced' or dict";
constexpr const char* kDepth = "None or int >= 1";
constexpr const char* kLeafNodes = "None or int >= 2";
constexpr const char* kSamplesLeaf = "int >= 1 or float in (0, 1)";
constexpr const char* kSamplesSplit = "int >= 2 or float in (0, 1]";
constexpr const char* kFraction = "num in [0, 0.5]";
constexpr const char* kNonNegative = "num >= 0";
constexpr const char* kMaxFeatures = "None or 'sqrt' or 'log2' or 'auto' or int >= 1 or float in (0, 1]";
constexpr const char* kMonotonic = "None or array[1] of num";
constexpr const char* kVerbose = "bool or int >= 0";
constexpr const char* kEstimator = "estimator";

const std::vector<ClassKinds>& class_kinds() {
    static const std::vector<ClassKinds> table = {
        {"sklearn.linear_model._logistic.LogisticRegression",
         {{"C", "num > 0 or 'deprecated'"}, {"_sklearn_version", kVersion}, {"alpha", kNonNegative},
          {"class_weight", kClassWeight}, {"classes_", kFitClasses},
          {"coef_", "array[2] of num"}, {"dual", "bool or 'deprecated'"}, {"feature_names_in_", kNames},
          {"fit_intercept", "bool"}, {"intercept_", "array[1] of num"}, {"intercept_scaling", "num > 0 or 'deprecated'"}, {"l1_ratio", "None or num in [0, 1]"},
          {"max_iter", "int >= 0"},
          {"multi_class", "'deprecated' or 'auto' or 'ovr' or 'multinomial'"}, {"n_features_in_", "int >= 1"},
          {"n_iter_", "array[1] of num"}, {"n_jobs", kJobs}, {"penalty", "None or 'l1' or 'l2' or 'elasticnet' or 'none' or 'deprecated'"},
          {"random_state", "None or int in [0, 4294967295] or rng or list of rng"},
          {"solver", "'auto' or 'lbfgs' or 'liblinear' or 'newton-cg' or 'newton-cholesky' or 'sag' or 'saga'"},
          {"solver_", "'lbfgs' or 'liblinear' or 'newton-cg' or 'newton-cholesky' or 'sag' or 'saga'"},
          {"tol", kNonNegative}, {"verbose", kVerbose}, {"warm_start", "bool"}},
         {"n_features_in_ == coef_.shape[1]", "len(feature_names_in_) == n_features_in_",
          "len(intercept_) == coef_.shape[0]", "coef_.shape[0] == classes(classes_)"}},
        {"sklearn.tree._classes.DecisionTreeClassifier",
         {{"_categorical_counts", "None or array[1] of num"}, {"_categorical_encoder", "None"}, {"_preprocessor", "None"},
          {"_sklearn_version", kVersion}, {"ccp_alpha", kNonNegative}, {"class_weight", kClassWeight},
          {"categorical_features", "None"}, {"is_categorical_", "None"}, 
          {"classes_", kFitClasses}, {"criterion", "'gini' or 'entropy' or 'log_loss'"}, {"feature_names_in_", kNames},
          {"max_depth", kDepth}, {"max_features", kMaxFeatures}, {"max_features_", "int >= 1"},
          {"max_leaf_nodes", kLeafNodes}, {"min_impurity_decrease", kNonNegative},
          {"min_samples_leaf", kSamplesLeaf}, {"min_samples_split", kSamplesSplit},
          {"min_weight_fraction_leaf", kFraction}, {"monotonic_cst", kMonotonic}, {"n_classes_", "int >= 1"},
          {"n_features_in_", "int >= 1"}, {"n_outputs_", "int == 1"}, {"random_state", kSeed},
          {"splitter", "'best' or 'random'"}, {"tree_", "Tree"}},
         {"n_classes_ == len(classes_)", "n_classes_ == tree_.n_classes", "n_features_in_ == tree_.n_features",
          "max_features_ <= n_features_in_",
          "len(feature_names_in_) == n_features_in_"}},
        {"sklearn.tree._classes.DecisionTreeRegressor",
         {{"_categorical_counts", "None or array[1] of num"}, {"_categorical_encoder", "None"}, {"_preprocessor", "None"},
          {"_sklearn_version", kVersion}, {"ccp_alpha", kNonNegative}, {"class_weight", "None"},
          {"categorical_features", "None"}, {"is_categorical_", "None"}, 
          {"criterion", "'friedman_mse' or 'squared_error'"}, {"feature_names_in_", kNames}, {"max_depth", kDepth},
          {"max_features", kMaxFeatures}, {"max_features_", "int >= 1"}, {"max_leaf_nodes", kLeafNodes},
          {"min_impurity_decrease", kNonNegative}, {"min_samples_leaf", kSamplesLeaf},
          {"min_samples_split", kSamplesSplit}, {"min_weight_fraction_leaf", kFraction},
          {"monotonic_cst", kMonotonic}, {"n_features_in_", "int >= 1"}, {"n_outputs_", "int == 1"},
          {"random_state", kSeed}, {"splitter", "'best' or 'random'"}, {"tree_", "Tree"}},
         {"n_features_in_ == tree_.n_features", "max_features_ <= n_features_in_",
          "len(feature_names_in_) == n_features_in_"}},
        {"sklearn.tree._tree.Tree",
         {{"max_depth", "int >= 0"}, {"node_count", "int >= 1"}, {"nodes", "array[1] of nodes"},
          {"values", "array[3] of num"}},
         {"node_count == len(nodes)", "node_count == values.shape[0]"}},
        {"sklearn.ensemble._forest.RandomForestClassifier",
         {{"_categorical_counts", "None or array[1] of num"}, {"_categorical_encoder", "None"}, {"_preprocessor", "None"},
          {"_n_samples", "int >= 1"}, {"_n_samples_bootstrap", "None or int >= 1"},
          {"_sample_weight", "None or array[1] of num"}, {"_sklearn_version", kVersion}, {"categorical_features", "None"}, {"is_categorical_", "None"}, 
          {"bootstrap", "bool"}, {"ccp_alpha", kNonNegative},
          {"class_weight", "None or 'balanced' or 'balanced_subsample' or dict"}, {"classes_", kFitClasses},
          {"criterion", "'gini' or 'entropy' or 'log_loss'"}, {"estimator", "DecisionTreeClassifier"},
          {"estimator_", "DecisionTreeClassifier"}, {"estimator_params", "tuple of str"},
          {"estimators_", "list of DecisionTreeClassifier"}, {"feature_names_in_", kNames}, {"max_depth", kDepth},
          {"max_features", kMaxFeatures}, {"max_leaf_nodes", kLeafNodes},
          {"max_samples", "None or int >= 1 or float in (0, 1]"}, {"min_impurity_decrease", kNonNegative},
          {"min_samples_leaf", kSamplesLeaf}, {"min_samples_split", kSamplesSplit},
          {"min_weight_fraction_leaf", kFraction}, {"monotonic_cst", kMonotonic}, {"n_classes_", "int >= 1"},
          {"n_estimators", "int >= 1"}, {"n_features_in_", "int >= 1"}, {"n_jobs", kJobs}, {"n_outputs_", "int == 1"},
          {"oob_decision_function_", "array[2] of num"}, {"oob_score", "bool"}, {"oob_score_", "num"},
          {"random_state", kSeed}, {"verbose", kVerbose}, {"warm_start", "bool"}},
         {"n_classes_ == len(classes_)", "n_estimators == len(estimators_)",
          "n_features_in_ == each(estimators_).n_features_in_", "len(feature_names_in_) == n_features_in_",
          "_n_samples_bootstrap <= _n_samples"}},
        {"sklearn.ensemble._gb.GradientBoostingClassifier",
         {{"_loss", "HalfBinomialLoss"}, {"_rng", "rng"}, {"_sklearn_version", kVersion}, {"alpha", "num in (0, 1)"},
          {"ccp_alpha", kNonNegative}, {"classes_", kFitClasses},
          {"criterion", "'friedman_mse' or 'squared_error' or 'deprecated'"},
          {"estimators_", "array[2] of DecisionTreeRegressor"}, {"feature_names_in_", kNames},
          {"init", "None or 'zero' or estimator"}, {"init_", "'zero' or estimator"}, {"learning_rate", kNonNegative},
          {"loss", "'log_loss' or 'exponential' or 'deviance'"}, {"max_depth", kDepth}, {"max_features", kMaxFeatures},
          {"max_features_", "int >= 1"}, {"max_leaf_nodes", kLeafNodes}, {"min_impurity_decrease", kNonNegative},
          {"min_samples_leaf", kSamplesLeaf}, {"min_samples_split", kSamplesSplit},
          {"min_weight_fraction_leaf", kFraction}, {"n_classes_", "int == 2"}, {"n_estimators", "int >= 1"},
          {"n_estimators_", "int >= 1"}, {"n_features_in_", "int >= 1"}, {"n_iter_no_change", "None or int >= 1"},
          {"n_trees_per_iteration_", "int == 1"}, {"oob_improvement_", "array[1] of num"}, {"oob_score_", "num"},
          {"oob_scores_", "array[1] of num"}, {"random_state", kSeed}, {"subsample", "num in (0, 1]"},
          {"tol", kNonNegative}, {"train_score_", "array[1] of num"}, {"validation_fraction", "num in (0, 1)"},
          {"verbose", kVerbose}, {"warm_start", "bool"}},
         {"n_classes_ == len(classes_)", "n_estimators_ == len(estimators_)",
          "n_trees_per_iteration_ == estimators_.shape[1]", "len(train_score_) == n_estimators_",
          "len(oob_improvement_) == n_estimators_", "len(oob_scores_) == n_estimators_",
          "n_features_in_ == each(estimators_).n_features_in_", "max_features_ <= n_features_in_",
          "len(feature_names_in_) == n_features_in_"}},
        {"sklearn.dummy.DummyClassifier",
         {{"_sklearn_version", kVersion},
          {"_strategy", "'prior' or 'most_frequent' or 'stratified' or 'uniform' or 'constant'"},
          {"class_prior_", "array[1] of num"}, {"classes_", kFitClasses}, {"constant", "None or int or str or array[1] of labels"},
          {"n_classes_", "int >= 1"}, {"n_features_in_", "None or int >= 1"}, {"n_outputs_", "int == 1"},
          {"random_state", kSeed}, {"sparse_output_", "bool"},
          {"strategy", "'prior' or 'most_frequent' or 'stratified' or 'uniform' or 'constant'"}},
         {"n_classes_ == len(classes_)", "len(class_prior_) == n_classes_"}},
        {"sklearn._loss.loss.HalfBinomialLoss",
         {{"approx_hessian", "bool"}, {"closs", "CyHalfBinomialLoss"}, {"constant_hessian", "bool"},
          {"device", "None"}, {"interval_y_pred", "Interval"}, {"interval_y_true", "Interval"}, {"link", "LogitLink"},
          {"n_classes", "None or int == 2"}, {"xp", "None"}},
         {}},
        {"sklearn._loss.link.LogitLink", {{"interval_y_pred", "Interval"}}, {}},
        {"sklearn._loss.link.Interval",
         {{"high", "num"}, {"high_inclusive", "bool"}, {"low", "num"}, {"low_inclusive", "bool"}},
         {"low <= high"}},
        {"sklearn.calibration.CalibratedClassifierCV",
         {{"_sklearn_version", kVersion}, {"calibrated_classifiers_", "nonempty list of _CalibratedClassifier"},
          {"classes_", kFitClasses}, {"cv", "None or int >= 2 or 'prefit'"}, {"ensemble", "bool or 'auto'"},
          {"estimator", "None or estimator"}, {"feature_names_in_", kNames},
          {"method", "'sigmoid' or 'isotonic'"}, {"n_features_in_", "int >= 1"}, {"n_jobs", kJobs}},
         {"len(feature_names_in_) == n_features_in_", "len(classes_) == each(calibrated_classifiers_).len(classes)"}},
        {"sklearn.calibration._CalibratedClassifier",
         {{"calibrators", "list of _SigmoidCalibration or list of IsotonicRegression"}, {"classes", kFitClasses},
          {"estimator", kEstimator}, {"method", "'sigmoid' or 'isotonic'"}},
         {"len(calibrators) == classes(classes)"}},
        {"sklearn.calibration._SigmoidCalibration", {{"_sklearn_version", kVersion}, {"a_", "num"}, {"b_", "num"}}, {}},
        {"sklearn.isotonic.IsotonicRegression",
         {{"X_max_", "num"}, {"X_min_", "num"}, {"X_thresholds_", "array[1] of num"}, {"_sklearn_version", kVersion},
          {"increasing", "bool or 'auto'"}, {"increasing_", "bool"}, {"out_of_bounds", "'nan' or 'clip' or 'raise'"},
          {"y_max", "None or num"}, {"y_min", "None or num"}, {"y_thresholds_", "array[1] of num"}},
         {"len(X_thresholds_) == len(y_thresholds_)", "X_min_ <= X_max_"}},
        {"sklearn.frozen._frozen.FrozenEstimator", {{"_sklearn_version", kVersion}, {"estimator", kEstimator}}, {}},
        {"sklearn.preprocessing._label.LabelEncoder", {{"_sklearn_version", kVersion}, {"classes_", kFitClasses}}, {}},
        // LightGBM's scikit-learn wrapper: each parameter within what
        // LightGBM's Config accepts (num_leaves 2..131,072, rates and
        // fractions as its checks hold them), the fitted fields of the kinds
        // the wrapper sets; an unfitted template holds -1 for its counts.
        {"lightgbm.sklearn.LGBMClassifier",
         {{"_Booster", "None or lightgbm.basic.Booster"}, {"_best_iteration", "int >= -1"},
          {"_best_score", "mapping"}, {"_class_map", "None or dict"}, {"_class_weight", kClassWeight},
          {"_classes", "None or array[1] of classes"}, {"_evals_result", "None or mapping"},
          {"_fitted_with_feature_names", "bool"}, {"_le", "LabelEncoder"}, {"_n_classes", "int in [-1, 65536]"},
          {"_n_features", "int >= -1"}, {"_n_features_in", "int >= -1"}, {"_objective", "None or str"},
          {"_other_params", "mapping"}, {"boosting_type", "'gbdt' or 'gbrt' or 'dart' or 'rf' or 'random_forest' or 'goss', any case"},
          {"class_weight", kClassWeight}, {"colsample_bytree", "num in (0, 1]"}, {"fitted_", "bool"},
          {"importance_type", "'split' or 'gain'"}, {"learning_rate", "num > 0"},
          {"max_depth", "int in [-2147483648, 2147483647]"}, {"min_child_samples", "int in [0, 2147483647]"},
          {"min_child_weight", kNonNegative}, {"min_split_gain", kNonNegative},
          {"n_estimators", "int in [0, 2147483647]"}, {"n_jobs", kJobs}, {"num_leaves", "int in [2, 131072]"},
          {"objective", "None or str"}, {"random_state", "None or int in [-2147483648, 2147483647] or rng"},
          {"reg_alpha", kNonNegative}, {"reg_lambda", kNonNegative}, {"subsample", "num in (0, 1]"},
          {"subsample_for_bin", "int in [1, 2147483647]"}, {"subsample_freq", "int in [-2147483648, 2147483647]"},
          {vm::kCallerNamesAttr, "mapping"}},
         {"_n_classes == len(_classes)"}},
        {"lightgbm.basic.Booster",
         {{"_Booster__higher_better_inner_eval", "list of bool"}, {"_Booster__init_predictor", "None or lightgbm.basic._InnerPredictor"},
          {"_Booster__inner_predict_buffer", "list of None"}, {"_Booster__is_predicted_cur_iter", "list of bool"},
          {"_Booster__name_inner_eval", "None or list of str"}, {"_Booster__need_reload_eval_info", "bool"},
          {"_Booster__num_class", "int in [1, 65536]"}, {"_Booster__num_dataset", "int >= 0"},
          {"_Booster__num_inner_eval", "int >= 0"}, {"_Booster__set_objective_to_none", "bool"}, {"_handle", "str"},
          {"_network", "bool"}, {"handle", "str"}, {"_train_data_name", "str"}, {"best_iteration", "int >= -1"},
          {"best_score", "mapping"}, {"name_valid_sets", "list of str"},
          {"pandas_categorical", "None or list of list of label"}, {"params", "mapping"},
          {"train_set_version", "int >= 0"}},
         {}},
        // XGBoost's scikit-learn wrapper: None (XGBoost's default) or a
        // value XGBoost's parameter checks accept.  Its predict runs under
        // config_context(verbosity=...), which sets XGBoost's global
        // configuration for the call: a verbosity XGBoost refuses left that
        // configuration broken for every model of the process.
        {"xgboost.sklearn.XGBClassifier",
         {{"_Booster", "xgboost.core.Booster"}, {"base_score", "None or num or list of num"},
          {"booster", "None or 'gbtree' or 'gblinear' or 'dart'"}, {"callbacks", "None or list of xgboost.callback.EarlyStopping"},
          {"colsample_bylevel", "None or num in (0, 1]"}, {"colsample_bynode", "None or num in (0, 1]"},
          {"colsample_bytree", "None or num in (0, 1]"}, {"device", "None or 'cpu' or 'cuda' or 'gpu'"},
          {"early_stopping_rounds", "None or int in [0, 2147483647]"}, {"enable_categorical", "bool"},
          {"eval_metric", "None or str or list of str"}, {"evals_result_", "mapping"},
          {"feature_types", "None or list of str"}, {"feature_weights", "None or array[1] of num or list of num"},
          {"gamma", "None or num >= 0"}, {"grow_policy", "None or 'depthwise' or 'lossguide'"},
          {"importance_type", "None or 'weight' or 'gain' or 'cover' or 'total_gain' or 'total_cover'"},
          {"interaction_constraints", "None or str or list of list of label"}, {"kwargs", "mapping"},
          {"learning_rate", "None or num >= 0"}, {"max_bin", "None or int in [2, 2147483647]"},
          {"max_cat_threshold", "None or int in [0, 2147483647]"}, {"max_cat_to_onehot", "None or int in [0, 2147483647]"},
          {"max_delta_step", "None or num >= 0"}, {"max_depth", "None or int in [0, 2147483647]"},
          {"max_leaves", "None or int in [0, 2147483647]"}, {"min_child_weight", "None or num >= 0"},
          {"missing", "num"}, {"monotone_constraints", "None or str or list of int or mapping"},
          {"multi_strategy", "None or 'one_output_per_tree' or 'multi_output_tree'"},
          {"n_classes_", "int in [1, 65536]"}, {"n_estimators", "None or int in [0, 2147483647]"}, {"n_jobs", kJobs},
          {"num_parallel_tree", "None or int in [1, 2147483647]"}, {"objective", "None or str"},
          {"random_state", "None or int in [-9223372036854775808, 9223372036854775807] or rng"},
          {"reg_alpha", "None or num >= 0"}, {"reg_lambda", "None or num >= 0"},
          {"sampling_method", "None or 'uniform' or 'gradient_based'"}, {"scale_pos_weight", "None or num >= 0"},
          {"subsample", "None or num in (0, 1]"}, {"tree_method", "None or 'auto' or 'exact' or 'approx' or 'hist'"},
          {"validate_parameters", "None or bool"}, {"verbosity", "None or int in [0, 3]"}},
         {}},
        // A booster's start of training from init_model=: read when the booster trains on, never at
        // predict.  Saved without its handle (which no listed field gives back): freeing it at deletion
        // finds none, which LightGBM passes over.
        {"lightgbm.basic._InnerPredictor",
         {{"_InnerPredictor__is_manage_handle", "bool"}, {"num_class", "int in [1, 65536]"},
          {"pandas_categorical", "None or list of list of label"}, {"pred_parameter", "str"}},
         {}},
        {"xgboost.core.Booster", {{"handle", "bytearray"}}, {}},
        // Read by XGBoost's training loop only (a refit), never at predict.
        {"xgboost.callback.EarlyStopping",
         {{"_min_delta", "num >= 0"}, {"best_scores", "mapping"}, {"current_rounds", "int >= 0"},
          {"data", "None or str"}, {"maximize", "None or bool"}, {"metric_name", "None or str"},
          {"rounds", "int in [-2147483648, 2147483647]"}, {"save_best", "None or bool"}, {"starting_round", "int >= 0"},
          {"stopping_history", "mapping"}},
         {}},
    };
    return table;
}

// Classes the kind "estimator" admits (a calibration's, a frozen model's, a boosting model's init).
constexpr const char* kEstimators[] = {"LogisticRegression", "DecisionTreeClassifier", "RandomForestClassifier",
                                       "GradientBoostingClassifier", "DummyClassifier", "CalibratedClassifierCV",
                                       "FrozenEstimator", "LGBMClassifier", "XGBClassifier"};

// ---- kinds ---------------------------------------------------------------------------------------

// One alternative of a kind: "None", "bool", "int ...", "num ..." (a whole
// number or not), "float ..." (not a whole number: a fraction of the samples
// where a whole number is a count of them), "str",
// "'token'", "dict", "rng", "estimator", "array[d] of x", "list of x",
// "tuple of x", "nonempty list of x", "mapping" (any dict: a record only
// Python reads), "label" (a number, bool or str; an array "of labels", "of
// classes" where they are a fit's: unique and sorted), or a class's name
// ("module.Class" where two libraries' classes share a name).  A kind
// ending ", any case" takes its tokens in any case (LightGBM lowercases
// the values of its parameters of a fixed set).
struct Term {
    enum What { kNone, kBool, kInt, kNum, kFloat, kStr, kToken, kDict, kMapping, kLabel, kRng, kEstimator, kArray, kList,
                kTuple, kClass } what;
    std::string text;                        // the token, the class, the array's elements
    double lo = -HUGE_VAL, hi = HUGE_VAL;     // the interval of a number
    bool lo_open = false, hi_open = false;
    int dims = 0;                            // an array's
    bool nonempty = false;                   // a list's
    bool any_case = false;                   // a token's
    std::shared_ptr<Term> of;                // a list's, a tuple's items
};

struct FieldKind {
    std::string text;
    std::vector<Term> terms;
};

[[noreturn]] void bad_kind(const std::string& text) {
    throw std::logic_error("model-file field kind not understood: " + text);
}

// "int", "int >= 1", "int == 1", "num > 0", "num in (0, 1]": the interval after the word.
void interval(Term& t, std::string_view rest, const std::string& whole) {
    auto num = [&](std::string_view s) {
        const std::string v(s);
        char* end = nullptr;
        const double x = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end) bad_kind(whole);
        return x;
    };
    if (rest.empty()) return;
    if (rest.substr(0, 3) == " > ") { t.lo = num(rest.substr(3)); t.lo_open = true; return; }
    if (rest.substr(0, 4) == " >= ") { t.lo = num(rest.substr(4)); return; }
    if (rest.substr(0, 4) == " == ") { t.lo = t.hi = num(rest.substr(4)); return; }
    if (rest.substr(0, 4) == " in " && rest.size() > 8) {
        const std::string_view r = rest.substr(4);
        const std::size_t comma = r.find(", ");
        if (comma == std::string_view::npos) bad_kind(whole);
        t.lo_open = r.front() == '(';
        t.hi_open = r.back() == ')';
        t.lo = num(r.substr(1, comma - 1));
        t.hi = num(r.substr(comma + 2, r.size() - comma - 3));
        return;
    }
    bad_kind(whole);
}

Term term(std::string_view s, const std::string& whole) {
    Term t{Term::kClass, std::string(s)};
    auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
    if (s == "None") t.what = Term::kNone;
    else if (s == "bool") t.what = Term::kBool;
    else if (s == "str") t.what = Term::kStr;
    else if (s == "dict") t.what = Term::kDict;
    else if (s == "mapping") t.what = Term::kMapping;
    else if (s == "label") t.what = Term::kLabel;
    else if (s == "rng") t.what = Term::kRng;
    else if (s == "estimator") t.what = Term::kEstimator;
    else if (s.size() > 2 && s.front() == '\'' && s.back() == '\'') {
        t.what = Term::kToken;
        t.text = std::string(s.substr(1, s.size() - 2));
    } else if (starts("int")) {
        t.what = Term::kInt;
        interval(t, s.substr(3), whole);
    } else if (starts("num")) {
        t.what = Term::kNum;
        interval(t, s.substr(3), whole);
    } else if (starts("float")) {
        t.what = Term::kFloat;
        interval(t, s.substr(5), whole);
    } else if (starts("array[") && s.size() > 12 && s.substr(7, 5) == "] of ") {
        t.what = Term::kArray;
        t.dims = s[6] - '0';
        t.text = std::string(s.substr(12));
    } else if (starts("nonempty list of ")) {
        t.what = Term::kList;
        t.nonempty = true;
        t.of = std::make_shared<Term>(term(s.substr(17), whole));
    } else if (starts("list of ") || starts("tuple of ")) {
        t.what = starts("list") ? Term::kList : Term::kTuple;
        t.of = std::make_shared<Term>(term(s.substr(starts("list") ? 8 : 9), whole));
    }
    return t;
}

const FieldKind& kind_of(const char* text) {
    static std::unordered_map<const char*, FieldKind> parsed;
    auto it = parsed.find(text);
    if (it != parsed.end()) return it->second;
    FieldKind k{text, {}};
    std::string_view s(text);
    constexpr std::string_view kAnyCase = ", any case";
    const bool any_case = s.size() > kAnyCase.size() && s.substr(s.size() - kAnyCase.size()) == kAnyCase;
    if (any_case) s.remove_suffix(kAnyCase.size());
    while (true) {
        const std::size_t at = s.find(" or ");
        k.terms.push_back(term(s.substr(0, at), k.text));
        k.terms.back().any_case = any_case && k.terms.back().what == Term::kToken;
        if (at == std::string_view::npos) break;
        s = s.substr(at + 4);
    }
    return parsed.emplace(text, std::move(k)).first->second;
}

std::string type_name(py::handle v) { return vm::py_str(py::type::handle_of(v).attr("__qualname__")); }

bool is_type(py::handle v, std::string_view name) {
    if (name.find('.') != std::string_view::npos) return class_name(v) == name;
    return type_name(v) == name;
}

// A whole number, Python's or numpy's (not a bool); false past 64 bits.
bool whole_number(py::handle v, long long& out) {
    PyObject* o = v.ptr();
    if (PyBool_Check(o)) return false;
    if (!PyLong_Check(o)) {
        if (!py::isinstance(v, vm::np().attr("integer"))) return false;
    }
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!i) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    return overflow == 0;
}

bool number(py::handle v, double& out) {
    PyObject* o = v.ptr();
    if (PyBool_Check(o)) return false;
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    long long i = 0;
    if (whole_number(v, i)) {
        out = static_cast<double>(i);
        return true;
    }
    if (PyLong_Check(o)) return false;               // past 64 bits
    if (!py::isinstance(v, vm::np().attr("floating"))) return false;
    out = PyFloat_AsDouble(o);
    return !PyErr_Occurred() || (PyErr_Clear(), false);
}

bool within(const Term& t, double x) {
    if (std::isnan(x)) return t.lo == -HUGE_VAL && t.hi == HUGE_VAL;
    if (t.lo_open ? !(x > t.lo) : !(x >= t.lo)) return false;
    return t.hi_open ? x < t.hi : x <= t.hi;
}

bool scalar_label(py::handle v) {
    long long i = 0;
    double d = 0;
    return PyUnicode_Check(v.ptr()) || PyBool_Check(v.ptr()) || py::isinstance(v, vm::np().attr("bool_")) ||
           whole_number(v, i) || number(v, d);
}

bool matches(const Term& t, py::handle v);

bool labels_array(const py::object& a, const std::string& k, bool str_only) {
    if (k == "U") return true;
    if (str_only) {
        if (k != "O") return false;
    } else if (k == "b" || k == "i" || k == "u" || k == "f") {
        return true;
    } else if (k != "O") {
        return false;
    }
    for (py::handle x : a.attr("ravel")()) {
        if (str_only ? !PyUnicode_Check(x.ptr()) : !scalar_label(x)) return false;
    }
    return true;
}

// Labels each greater than the one before (so none twice), as every fit
// writes its classes (LabelEncoder and np.unique sort them): predict maps
// the index of a column of probabilities to classes_ at that index, and
// LightGBM's and the calibrations' label encoders look labels up by
// bisection.  Labels that do not compare (text among numbers, NaN) are not.
bool increasing(const py::object& a) {
    const Py_ssize_t n = py::len(a);
    if (n < 2) return true;
    try {
        const py::object later = a[py::slice(1, n, 1)], earlier = a[py::slice(0, n - 1, 1)];
        return py::cast<bool>(vm::np().attr("all")(later.attr("__gt__")(earlier)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;
    }
}

bool array_of(const Term& t, py::handle v) {
    if (!py::isinstance(v, vm::np().attr("ndarray"))) return false;
    py::object a = py::reinterpret_borrow<py::object>(v);
    if (py::cast<int>(a.attr("ndim")) != t.dims) return false;
    const std::string k = vm::py_str(a.attr("dtype").attr("kind"));
    if (t.text == "num") return k == "f" || k == "i" || k == "u";
    if (t.text == "nodes") return k == "V";
    if (t.text == "labels" || t.text == "str") return labels_array(a, k, t.text == "str");
    if (t.text == "classes") return labels_array(a, k, false) && increasing(a);
    // An array of estimators of one class (a boosting model's stages).
    if (k != "O") return false;
    for (py::handle x : a.attr("ravel")()) {
        if (!is_type(x, t.text)) return false;
    }
    return true;
}

bool matches(const Term& t, py::handle v) {
    PyObject* o = v.ptr();
    switch (t.what) {
    case Term::kNone: return o == Py_None;
    case Term::kBool: return PyBool_Check(o) || py::isinstance(v, vm::np().attr("bool_"));
    case Term::kInt: {
        long long i = 0;
        return whole_number(v, i) && within(t, static_cast<double>(i));
    }
    case Term::kNum: {
        double d = 0;
        return number(v, d) && within(t, d);
    }
    case Term::kFloat: {
        double d = 0;
        return (PyFloat_Check(o) || py::isinstance(v, vm::np().attr("floating"))) && number(v, d) && within(t, d);
    }
    case Term::kStr: return PyUnicode_Check(o);
    case Term::kToken: {
        if (!PyUnicode_Check(o)) return false;
        std::string text = vm::py_str(v);
        if (t.any_case)
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text == t.text;
    }
    case Term::kDict: {
        if (!PyDict_Check(o)) return false;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        double d = 0;
        while (PyDict_Next(o, &pos, &key, &value)) {
            if (!scalar_label(key) || !number(value, d) || !(d >= 0)) return false;
        }
        return true;
    }
    case Term::kMapping: return PyDict_Check(o);
    case Term::kLabel: return scalar_label(v);
    case Term::kRng: return is_type(v, "RandomState") || is_type(v, "Generator");
    case Term::kEstimator:
        for (const char* e : kEstimators) {
            if (is_type(v, e)) return true;
        }
        return false;
    case Term::kArray: return array_of(t, v);
    case Term::kList:
    case Term::kTuple:
        if (t.what == Term::kList ? !PyList_Check(o) : !PyTuple_Check(o)) return false;
        if (t.nonempty && py::len(v) == 0) return false;
        for (py::handle x : v) {
            if (!matches(*t.of, x)) return false;
        }
        return true;
    case Term::kClass: return is_type(v, t.text);
    }
    return false;
}

// A value named in a message: an array by its shape and dtype, the rest by its repr.
std::string value_text(py::handle v) {
    if (py::isinstance(v, vm::np().attr("ndarray")))
        return "an array of shape " + vm::py_repr(v.attr("shape")) + " and dtype " + vm::py_str(v.attr("dtype"));
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()) || PyDict_Check(v.ptr()))
        return "a " + type_name(v) + " of " + std::to_string(py::len(v));
    if (PyUnicode_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()) || v.is_none() ||
        py::isinstance(v, vm::np().attr("generic")))
        return short_repr(v);
    return "a " + type_name(v);
}

// Why labels of a kind of classes are not: what they hold, where a fit writes them unique and sorted.
std::string classes_note(const FieldKind& k, py::handle v) {
    for (const Term& t : k.terms) {
        if (t.what != Term::kArray || t.text != "classes" || !py::isinstance(v, vm::np().attr("ndarray"))) continue;
        const py::object a = py::reinterpret_borrow<py::object>(v);
        if (py::cast<int>(a.attr("ndim")) != t.dims || !labels_array(a, vm::py_str(a.attr("dtype").attr("kind")), false))
            continue;
        return " (its classes are " + short_repr(a.attr("tolist")()) + ", where a fit writes them unique and sorted)";
    }
    return "";
}

// ---- bounds --------------------------------------------------------------------------------------

// One side of a bound: "x", "len(x)", "x.shape[i]", "x.n_features" (a
// tree's), "x.n_classes" (a tree's one class count), "classes(x)" (the columns of a classifier of len(x) classes: 1
// for two), "each(x).y" / "each(x).len(y)" (of every item of a list or an
// array of estimators).
struct Side {
    std::string field, each_attr;
    enum How { kValue, kLen, kShape0, kShape1, kShape2, kFeatures, kTreeClasses, kClasses } how = kValue;
    bool each = false;
};

Side side(std::string_view s) {
    Side out;
    auto inside = [](std::string_view s, std::string_view open) {
        return s.substr(open.size(), s.size() - open.size() - 1);
    };
    if (s.substr(0, 5) == "each(") {
        const std::size_t close = s.find(").");
        out.each = true;
        out.field = std::string(s.substr(5, close - 5));
        Side inner = side(s.substr(close + 2));
        out.each_attr = inner.field;
        out.how = inner.how;
        return out;
    }
    if (s.substr(0, 4) == "len(") {
        out.field = std::string(inside(s, "len("));
        out.how = Side::kLen;
    } else if (s.substr(0, 8) == "classes(") {
        out.field = std::string(inside(s, "classes("));
        out.how = Side::kClasses;
    } else if (const std::size_t dot = s.find('.'); dot != std::string_view::npos) {
        out.field = std::string(s.substr(0, dot));
        const std::string_view rest = s.substr(dot + 1);
        out.how = rest == "shape[0]" ? Side::kShape0 : rest == "shape[1]" ? Side::kShape1
                : rest == "shape[2]" ? Side::kShape2 : rest == "n_classes" ? Side::kTreeClasses : Side::kFeatures;
    } else {
        out.field = std::string(s);
    }
    return out;
}

struct Bound {
    std::string text;
    Side left, right;
    bool at_most;            // "<=", else "=="
};

const Bound& bound_of(const char* text) {
    static std::unordered_map<const char*, Bound> parsed;
    auto it = parsed.find(text);
    if (it != parsed.end()) return it->second;
    const std::string_view s(text);
    const bool at_most = s.find(" <= ") != std::string_view::npos;
    const std::size_t op = s.find(at_most ? " <= " : " == ");
    if (op == std::string_view::npos) bad_kind(text);
    Bound b{text, side(s.substr(0, op)), side(s.substr(op + 4)), at_most};
    return parsed.emplace(text, std::move(b)).first->second;
}

// The value of a side, from one object's fields (`get`): false when a field
// it reads is missing or None (an unfitted model, a model fitted on an
// array has no feature names).
bool value_of(const Side& s, py::handle v, long long& out) {
    if (!v || v.is_none()) return false;
    switch (s.how) {
    case Side::kValue: return whole_number(v, out);
    case Side::kLen:
        if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr()) && !py::isinstance(v, vm::np().attr("ndarray")))
            return false;
        if (py::isinstance(v, vm::np().attr("ndarray")) && py::cast<int>(v.attr("ndim")) == 0) return false;
        out = static_cast<long long>(py::len(v));
        return true;
    case Side::kClasses: {
        long long n = 0;
        if (!value_of(Side{s.field, "", Side::kLen}, v, n)) return false;
        out = n == 2 ? 1 : n;
        return true;
    }
    case Side::kShape0:
    case Side::kShape1:
    case Side::kShape2: {
        if (!py::isinstance(v, vm::np().attr("ndarray"))) return false;
        py::tuple shape = v.attr("shape");
        const std::size_t i = s.how == Side::kShape0 ? 0 : s.how == Side::kShape1 ? 1 : 2;
        if (py::len(shape) <= i) return false;
        out = py::cast<long long>(shape[i]);
        return true;
    }
    case Side::kFeatures:
        if (!is_type(v, "Tree")) return false;
        out = py::cast<long long>(v.attr("n_features"));
        return true;
    case Side::kTreeClasses: {
        if (!is_type(v, "Tree")) return false;
        py::object counts = v.attr("n_classes");
        if (py::len(counts) != 1) return false;     // the tree's own checks refuse it
        out = py::cast<long long>(counts[py::int_(0)]);
        return true;
    }
    }
    return false;
}

class KindChecks {
public:
    KindChecks(const char* who, const py::object& path) : who_(who), path_(path) {}

    // The fields of `state` (a dict) of the class `cls`, each present, of its kind, and its bounds.
    bool state(std::string_view cls, py::handle state, bool may_be_unfitted) {
        const ClassKinds* c = find(cls);
        if (!c || !PyDict_Check(state.ptr())) return true;
        const std::string owner(cls.substr(cls.rfind('.') + 1));
        const bool fitted = present(cls, owner, state, may_be_unfitted);
        for (const auto& [field, text] : c->kinds) {
            PyObject* v = PyDict_GetItemString(state.ptr(), field);
            if (!v) continue;
            const FieldKind& k = kind_of(text);
            bool ok = false;
            for (const Term& t : k.terms) {
                if ((ok = matches(t, v))) break;
            }
            if (!ok)
                refuse(owner + " field '" + field + "' of " + value_text(v) + ", where load_model reads " + k.text +
                       classes_note(k, v));
        }
        for (const char* text : c->bounds) bound(owner, bound_of(text), state);
        return fitted;
    }

private:
    const char* who_;
    const py::object& path_;

    [[noreturn]] void refuse(const std::string& why) { not_a_model_file(who_, path_, why); }

    // Every listed field: a model without one fails at its first use (a
    // LogisticRegression without classes_ at predict_proba) or, for a
    // booster without its model, at its first call into the library.
    bool present(std::string_view cls, const std::string& owner, py::handle st, bool may_be_unfitted) {
        const std::vector<std::string> fields = listed_fields(cls);
        auto has = [&](const std::string& f) { return PyDict_GetItemString(st.ptr(), f.c_str()) != nullptr; };
        // A class of no fitted fields (a FrozenEstimator) is as fitted as what it holds.
        bool fitted = !may_be_unfitted, any = false;
        for (const std::string& f : fields) {
            any = any || fitted_field(cls, f);
            fitted = fitted || (fitted_field(cls, f) && has(f));
        }
        fitted = fitted || !any;
        for (const std::string& f : fields) {
            if (has(f) || optional_field(cls, f) || (!fitted && fitted_field(cls, f))) continue;
            if (release_field(cls, f) && !field_of_release(cls, f, running_release("sklearn"))) continue;
            refuse(owner + " lacks its field '" + f + "', which load_model reads");
        }
        if (cls == "lightgbm.basic.Booster" && has("_handle") == has("handle"))
            refuse(std::string("Booster holds ") + (has("handle") ? "both" : "neither") +
                   " of its fields '_handle' and 'handle' (its model text, which load_model reads from one)");
        return fitted;
    }

    // A field an estimator holds only once fitted: scikit-learn's trailing
    // underscore, and the private ones fit sets.
    static bool fitted_field(std::string_view cls, std::string_view f) {
        if (f.size() > 1 && f.back() == '_' && f.substr(0, 2) != "__") return true;
        for (const char* p : {"_n_samples", "_n_samples_bootstrap", "_loss", "_rng", "_strategy", "_le", "_sample_weight",
                              "_categorical_counts", "_categorical_encoder", "_preprocessor"}) {
            if (f == p) return true;
        }
        return cls == "xgboost.sklearn.XGBClassifier" && f == "_Booster";
    }

    static const ClassKinds* find(std::string_view cls) {
        for (const ClassKinds& c : class_kinds()) {
            if (cls == c.cls) return &c;
        }
        return nullptr;
    }

    void bound(const std::string& owner, const Bound& b, py::handle st) {
        auto field = [&](const std::string& f) -> py::handle {
            PyObject* v = PyDict_GetItemString(st.ptr(), f.c_str());
            return v ? py::handle(v) : py::handle();
        };
        long long right = 0;
        const py::handle rv = field(b.right.field);
        std::vector<long long> rights;
        if (b.right.each) {
            if (!rv || !(PyList_Check(rv.ptr()) || py::isinstance(rv, vm::np().attr("ndarray")))) return;
            py::object items = PyList_Check(rv.ptr()) ? py::reinterpret_borrow<py::object>(rv) : rv.attr("ravel")();
            for (py::handle x : items) {
                const py::object a = own(x, b.right.each_attr.c_str());
                if (a && value_of(Side{b.right.each_attr, "", b.right.how}, a, right)) rights.push_back(right);
            }
        } else if (value_of(b.right, rv, right)) {
            rights.push_back(right);
        }
        long long left = 0;
        const py::handle lv = field(b.left.field);
        if (!value_of(b.left, lv, left)) return;
        for (const long long r : rights) {
            if (b.at_most ? left <= r : left == r) continue;
            refuse(owner + " field '" + b.left.field + "' of " +
                   (b.left.how == Side::kValue ? value_text(lv) : value_text(lv) + " (" + std::to_string(left) + ")") +
                   ", where the model implies " + b.text + " (" + std::to_string(r) + ")");
        }
    }
};

}  // namespace

bool check_field_kinds(std::string_view cls, const py::object& state, const char* who, const py::object& path,
                       bool may_be_unfitted) {
    return KindChecks(who, path).state(cls, state, may_be_unfitted);
}

bool of_kind(const char* kind, py::handle v) {
    for (const Term& t : kind_of(kind).terms) {
        if (matches(t, v)) return true;
    }
    return false;
}

py::dict model_file_kinds() {
    py::dict out;
    for (const ClassKinds& c : class_kinds()) {
        py::dict fields;
        for (const auto& [field, text] : c.kinds) fields[py::str(field)] = py::str(kind_of(text).text);
        out[py::str(c.cls)] = fields;
    }
    return out;
}

py::dict model_file_bounds() {
    py::dict out;
    for (const ClassKinds& c : class_kinds()) {
        py::list bounds;
        for (const char* b : c.bounds) bounds.append(py::str(bound_of(b).text));
        out[py::str(c.cls)] = py::tuple(bounds);
    }
    return out;
}

}  // namespace model_files
