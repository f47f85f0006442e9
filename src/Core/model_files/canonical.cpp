// The canonical form of a model file: for every class load_model builds from
// its saved state (an ObjectNode), the fields it reads, and nothing else.
//
// A state holding a field the list leaves out is refused naming it ("… holds
// field X, which load_model does not read"), before skops builds anything:
// so a new attribute of a library release, or one a user's code set on a
// model, cannot reach a library's native code unchecked.  The lists are the
// fields the fitted models of every supported kind hold with scikit-learn
// 1.6 to 1.10 (a field of some of these releases only is read as the
// running release holds it: releases.cpp), LightGBM 4.7 and XGBoost 3.4 (and
// the files the earlier releases wrote); docs/dev/model-file-checks.md shows them (MODEL_FILE_FIELDS), and
// tests/test_model_file_checks_table.py holds the two alike.
//
// Fields whose value LightGBM or XGBoost take as text are typed: LightGBM's
// scikit-learn wrapper hands every parameter it holds (its constructor's and
// the others, _other_params) to LightGBM at predict as "key=value" joined by
// spaces, and LightGBM splits them again, so a value "auc num_threads=2000"
// set 2,000 threads.  Each such field is a whole number, a number, a bool or
// a token (letters, digits and _ . , : + -, no space, '=' or quote), or a
// list of those, or None; the parameter dicts (LGBMClassifier._other_params,
// a Booster's params, XGBClassifier.kwargs) hold only the keys of an
// explicit list of the libraries' parameters, typed alike.
//
// Once built, the model is checked where its fields meet (check_built_model):
// a tree's class counts are the classes its estimator holds (a stage of a
// boosting model one), its values shaped as its nodes, outputs and classes
// say; an LGBMClassifier's class count and every num_class it holds are its
// booster's.  And thread counts are never taken from the file
// (use_own_threads): every n_jobs is the library's default, or
// VELMORA_NUM_THREADS when it is set, and the thread aliases among the
// parameter dicts are dropped.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Core/model_files/lightgbm.hpp"
#include "Core/model_files/places.hpp"
#include "Core/model_files/xgboost.hpp"
#include "common/feature_names.hpp"

namespace model_files {
namespace {

// What a field's value may be.  kNode: any node save_model writes there
// (the other checks hold it); the rest are JSON values (or None).
enum Val : char { kNode, kInt, kNum, kBool, kToken, kTokens, kLgbParams, kXgbParams };

struct Field {
    const char* name;
    Val val;
};

struct ClassFields {
    const char* module;
    const char* cls;
    std::vector<Field> fields;
};

// scikit-learn's own estimators: the constructor's parameters, the fitted
// attributes and _sklearn_version.  Their values reach only Python (the
// arrays and the trees are held by the checks of their own).
const std::vector<ClassFields>& class_fields() {
    static const std::vector<ClassFields> table = {
        {"sklearn.linear_model._logistic", "LogisticRegression",
         {{"C", kNode}, {"_sklearn_version", kToken}, {"alpha", kNode}, {"class_weight", kNode}, {"classes_", kNode},
          {"coef_", kNode},
          {"dual", kNode}, {"feature_names_in_", kNode}, {"fit_intercept", kNode}, {"intercept_", kNode},
          {"intercept_scaling", kNode}, {"l1_ratio", kNode}, {"max_iter", kNode}, {"multi_class", kNode},
          {"n_features_in_", kNode}, {"n_iter_", kNode}, {"n_jobs", kNode}, {"penalty", kNode},
          {"random_state", kNode}, {"solver", kNode}, {"solver_", kNode}, {"tol", kNode}, {"verbose", kNode},
          {"warm_start", kNode}}},
        {"sklearn.tree._classes", "DecisionTreeClassifier",
         {{"_categorical_counts", kNode}, {"_categorical_encoder", kNode}, {"_preprocessor", kNode}, {"_sklearn_version", kToken},
          {"categorical_features", kNode}, {"is_categorical_", kNode}, {"ccp_alpha", kNode}, {"class_weight", kNode}, {"classes_", kNode},
          {"criterion", kNode}, {"feature_names_in_", kNode}, {"max_depth", kNode}, {"max_features", kNode},
          {"max_features_", kNode}, {"max_leaf_nodes", kNode}, {"min_impurity_decrease", kNode},
          {"min_samples_leaf", kNode}, {"min_samples_split", kNode}, {"min_weight_fraction_leaf", kNode},
          {"monotonic_cst", kNode}, {"n_classes_", kNode}, {"n_features_in_", kNode}, {"n_outputs_", kNode},
          {"random_state", kNode}, {"splitter", kNode}, {"tree_", kNode}}},
        {"sklearn.tree._classes", "DecisionTreeRegressor",
         {{"_categorical_counts", kNode}, {"_categorical_encoder", kNode}, {"_preprocessor", kNode}, {"_sklearn_version", kToken},
          {"categorical_features", kNode}, {"is_categorical_", kNode}, {"ccp_alpha", kNode}, {"class_weight", kNode}, {"criterion", kNode},
          {"feature_names_in_", kNode}, {"max_depth", kNode}, {"max_features", kNode}, {"max_features_", kNode},
          {"max_leaf_nodes", kNode}, {"min_impurity_decrease", kNode}, {"min_samples_leaf", kNode},
          {"min_samples_split", kNode}, {"min_weight_fraction_leaf", kNode}, {"monotonic_cst", kNode},
          {"n_features_in_", kNode}, {"n_outputs_", kNode}, {"random_state", kNode}, {"splitter", kNode},
          {"tree_", kNode}}},
        // A Tree's state (its constructor's arguments are a count of
        // features, the class counts and the outputs).
        {"sklearn.tree._tree", "Tree", {{"max_depth", kNode}, {"node_count", kNode}, {"nodes", kNode}, {"values", kNode}}},
        {"sklearn.ensemble._forest", "RandomForestClassifier",
         {{"_categorical_counts", kNode}, {"_categorical_encoder", kNode}, {"_preprocessor", kNode}, {"_n_samples", kNode},
          {"_n_samples_bootstrap", kNode}, {"_sample_weight", kNode}, {"_sklearn_version", kToken}, {"bootstrap", kNode},
          {"categorical_features", kNode}, {"is_categorical_", kNode},
          {"ccp_alpha", kNode}, {"class_weight", kNode}, {"classes_", kNode}, {"criterion", kNode},
          {"estimator", kNode}, {"estimator_", kNode}, {"estimator_params", kNode}, {"estimators_", kNode},
          {"feature_names_in_", kNode}, {"max_depth", kNode}, {"max_features", kNode}, {"max_leaf_nodes", kNode},
          {"max_samples", kNode}, {"min_impurity_decrease", kNode}, {"min_samples_leaf", kNode},
          {"min_samples_split", kNode}, {"min_weight_fraction_leaf", kNode}, {"monotonic_cst", kNode},
          {"n_classes_", kNode}, {"n_estimators", kNode}, {"n_features_in_", kNode}, {"n_jobs", kNode},
          {"n_outputs_", kNode}, {"oob_decision_function_", kNode}, {"oob_score", kNode}, {"oob_score_", kNode},
          {"random_state", kNode}, {"verbose", kNode}, {"warm_start", kNode}}},
        {"sklearn.ensemble._gb", "GradientBoostingClassifier",
         {{"_loss", kNode}, {"_rng", kNode}, {"_sklearn_version", kToken}, {"alpha", kNode}, {"ccp_alpha", kNode},
          {"classes_", kNode}, {"criterion", kNode}, {"estimators_", kNode}, {"feature_names_in_", kNode},
          {"init", kNode}, {"init_", kNode}, {"learning_rate", kNode}, {"loss", kNode}, {"max_depth", kNode},
          {"max_features", kNode}, {"max_features_", kNode}, {"max_leaf_nodes", kNode},
          {"min_impurity_decrease", kNode}, {"min_samples_leaf", kNode}, {"min_samples_split", kNode},
          {"min_weight_fraction_leaf", kNode}, {"n_classes_", kNode}, {"n_estimators", kNode},
          {"n_estimators_", kNode}, {"n_features_in_", kNode}, {"n_iter_no_change", kNode},
          {"n_trees_per_iteration_", kNode}, {"oob_improvement_", kNode}, {"oob_score_", kNode},
          {"oob_scores_", kNode}, {"random_state", kNode}, {"subsample", kNode}, {"tol", kNode},
          {"train_score_", kNode}, {"validation_fraction", kNode}, {"verbose", kNode}, {"warm_start", kNode}}},
        {"sklearn.dummy", "DummyClassifier",
         {{"_sklearn_version", kToken}, {"_strategy", kNode}, {"class_prior_", kNode}, {"classes_", kNode},
          {"constant", kNode}, {"n_classes_", kNode}, {"n_features_in_", kNode}, {"n_outputs_", kNode},
          {"random_state", kNode}, {"sparse_output_", kNode}, {"strategy", kNode}}},
        {"sklearn._loss.loss", "HalfBinomialLoss",
         {{"approx_hessian", kNode}, {"closs", kNode}, {"constant_hessian", kNode}, {"device", kNode},
          {"interval_y_pred", kNode}, {"interval_y_true", kNode}, {"link", kNode}, {"n_classes", kNode}, {"xp", kNode}}},
        {"sklearn._loss.link", "LogitLink", {{"interval_y_pred", kNode}}},
        {"sklearn._loss.link", "Interval",
         {{"high", kNode}, {"high_inclusive", kNode}, {"low", kNode}, {"low_inclusive", kNode}}},
        {"sklearn.calibration", "CalibratedClassifierCV",
         {{"_sklearn_version", kToken}, {"calibrated_classifiers_", kNode}, {"classes_", kNode}, {"cv", kNode},
          {"ensemble", kNode}, {"estimator", kNode}, {"feature_names_in_", kNode}, {"method", kNode},
          {"n_features_in_", kNode}, {"n_jobs", kNode}}},
        {"sklearn.calibration", "_CalibratedClassifier",
         {{"calibrators", kNode}, {"classes", kNode}, {"estimator", kNode}, {"method", kNode}}},
        {"sklearn.calibration", "_SigmoidCalibration", {{"_sklearn_version", kToken}, {"a_", kNode}, {"b_", kNode}}},
        {"sklearn.isotonic", "IsotonicRegression",
         {{"X_max_", kNode}, {"X_min_", kNode}, {"X_thresholds_", kNode}, {"_sklearn_version", kToken},
          {"increasing", kNode}, {"increasing_", kNode}, {"out_of_bounds", kNode}, {"y_max", kNode},
          {"y_min", kNode}, {"y_thresholds_", kNode}}},
        {"sklearn.frozen._frozen", "FrozenEstimator", {{"_sklearn_version", kToken}, {"estimator", kNode}}},
        {"sklearn.preprocessing._label", "LabelEncoder", {{"_sklearn_version", kToken}, {"classes_", kNode}}},
        // LightGBM: the wrapper's own fields; the parameters of LightGBM it
        // was given beyond its constructor's are fields too (set_params sets
        // each as an attribute), typed by the list below.
        {"lightgbm.sklearn", "LGBMClassifier",
         {{"_Booster", kNode}, {"_best_iteration", kInt}, {"_best_score", kNode}, {"_class_map", kNode},
          {"_class_weight", kNode}, {"_classes", kNode}, {"_evals_result", kNode},
          {"_fitted_with_feature_names", kBool}, {"_le", kNode}, {"_n_classes", kInt}, {"_n_features", kInt},
          {"_n_features_in", kInt}, {"_objective", kToken}, {"_other_params", kLgbParams},
          {"boosting_type", kToken}, {"class_weight", kNode}, {"colsample_bytree", kNum}, {"fitted_", kBool},
          {"importance_type", kToken}, {"learning_rate", kNum}, {"max_depth", kInt}, {"min_child_samples", kInt},
          {"min_child_weight", kNum}, {"min_split_gain", kNum}, {"n_estimators", kInt}, {"n_jobs", kInt},
          {"num_leaves", kInt}, {"objective", kToken}, {"random_state", kNode}, {"reg_alpha", kNum},
          {"reg_lambda", kNum}, {"subsample", kNum}, {"subsample_for_bin", kInt}, {"subsample_freq", kInt},
          // The caller's feature names our training functions record beside the booster's.
          {vm::kCallerNamesAttr, kNode}}},
        {"lightgbm.basic", "Booster",
         {{"_Booster__higher_better_inner_eval", kNode}, {"_Booster__init_predictor", kNode},
          {"_Booster__inner_predict_buffer", kNode}, {"_Booster__is_predicted_cur_iter", kNode},
          {"_Booster__name_inner_eval", kNode}, {"_Booster__need_reload_eval_info", kBool},
          {"_Booster__num_class", kInt}, {"_Booster__num_dataset", kInt}, {"_Booster__num_inner_eval", kInt},
          {"_Booster__set_objective_to_none", kBool}, {"_handle", kNode}, {"_network", kBool}, {"handle", kNode},
          {"_train_data_name", kNode}, {"best_iteration", kInt}, {"best_score", kNode},
          {"name_valid_sets", kNode}, {"pandas_categorical", kNode}, {"params", kLgbParams},
          {"train_set_version", kInt}}},
        {"lightgbm.basic", "_InnerPredictor",
         {{"_InnerPredictor__is_manage_handle", kBool}, {"num_class", kInt}, {"pandas_categorical", kNode},
          {"pred_parameter", kNode}}},
        {"xgboost.sklearn", "XGBClassifier",
         {{"_Booster", kNode}, {"base_score", kNode}, {"booster", kToken}, {"callbacks", kNode},
          {"colsample_bylevel", kNode}, {"colsample_bynode", kNode}, {"colsample_bytree", kNode},
          {"device", kToken}, {"early_stopping_rounds", kNode}, {"enable_categorical", kNode},
          {"eval_metric", kNode}, {"evals_result_", kNode}, {"feature_types", kNode}, {"feature_weights", kNode},
          {"gamma", kNode}, {"grow_policy", kNode}, {"importance_type", kNode}, {"interaction_constraints", kNode},
          {"kwargs", kXgbParams}, {"learning_rate", kNode}, {"max_bin", kNode}, {"max_cat_threshold", kNode},
          {"max_cat_to_onehot", kNode}, {"max_delta_step", kNode}, {"max_depth", kNode}, {"max_leaves", kNode},
          {"min_child_weight", kNode}, {"missing", kNum}, {"monotone_constraints", kNode},
          {"multi_strategy", kNode}, {"n_classes_", kInt}, {"n_estimators", kNode}, {"n_jobs", kInt},
          {"num_parallel_tree", kNode}, {"objective", kToken}, {"random_state", kNode}, {"reg_alpha", kNode},
          {"reg_lambda", kNode}, {"sampling_method", kNode}, {"scale_pos_weight", kNode}, {"subsample", kNode},
          {"tree_method", kNode}, {"validate_parameters", kNode}, {"verbosity", kNode}}},
        {"xgboost.core", "Booster", {{"handle", kNode}}},
        {"xgboost.callback", "EarlyStopping",
         {{"_min_delta", kNum}, {"best_scores", kNode}, {"current_rounds", kInt}, {"data", kNode}, {"maximize", kNode},
          {"metric_name", kNode}, {"rounds", kInt}, {"save_best", kNode}, {"starting_round", kInt},
          {"stopping_history", kNode}}},
    };
    return table;
}

// The listed fields a fitted model may lack, and why: every other listed
// field must be present (field_kinds.cpp), as a model without it fails at
// its first use or, for the boosters, at the first call into the library.
// An unfitted template (a calibration's or forest's estimator, a boosting
// model's init) lacks its fitted fields besides (fitted_field).
struct OptionalField {
    const char* cls;
    const char* field;
    const char* why;
};

constexpr const char* kFrameNames = "set only when fitted on a frame whose column names are all str";
constexpr const char* kModelText =
    "set only by training: a Booster made from a model text or file (lightgbm.Booster(model_str=...)) lacks it";

const std::vector<OptionalField>& optional_fields() {
    static const std::vector<OptionalField> table = {
        {"sklearn.linear_model._logistic.LogisticRegression", "feature_names_in_", kFrameNames},
        {"sklearn.tree._classes.DecisionTreeClassifier", "feature_names_in_", kFrameNames},
        {"sklearn.tree._classes.DecisionTreeRegressor", "feature_names_in_", kFrameNames},
        {"sklearn.ensemble._forest.RandomForestClassifier", "feature_names_in_", kFrameNames},
        {"sklearn.ensemble._forest.RandomForestClassifier", "oob_decision_function_", "set only when fitted with oob_score=True"},
        {"sklearn.ensemble._forest.RandomForestClassifier", "oob_score_", "set only when fitted with oob_score=True"},
        {"sklearn.ensemble._gb.GradientBoostingClassifier", "feature_names_in_", kFrameNames},
        {"sklearn.ensemble._gb.GradientBoostingClassifier", "oob_improvement_", "set only when fitted with subsample < 1"},
        {"sklearn.ensemble._gb.GradientBoostingClassifier", "oob_score_", "set only when fitted with subsample < 1"},
        {"sklearn.ensemble._gb.GradientBoostingClassifier", "oob_scores_", "set only when fitted with subsample < 1"},
        {"sklearn.calibration.CalibratedClassifierCV", "feature_names_in_", kFrameNames},
        {"sklearn._loss.link.LogitLink", "interval_y_pred",
         "scikit-learn keeps it on the class: a file holds it only where an instance was given its own"},
        {"lightgbm.sklearn.LGBMClassifier", vm::kCallerNamesAttr,
         "recorded only by Velmora's training functions, on a model fitted on a frame"},
        {"lightgbm.basic.Booster", "_handle",
         "one of _handle and handle holds the model text: LightGBM 4 writes _handle, earlier releases handle"},
        {"lightgbm.basic.Booster", "handle",
         "one of _handle and handle holds the model text: LightGBM 4 writes _handle, earlier releases handle"},
        {"lightgbm.basic.Booster", "_Booster__higher_better_inner_eval", kModelText},
        {"lightgbm.basic.Booster", "_Booster__init_predictor", kModelText},
        {"lightgbm.basic.Booster", "_Booster__name_inner_eval", kModelText},
        {"lightgbm.basic.Booster", "_Booster__num_dataset", kModelText},
        {"lightgbm.basic.Booster", "_Booster__num_inner_eval", kModelText},
        {"lightgbm.basic.Booster", "name_valid_sets", kModelText},
        {"lightgbm.basic.Booster", "train_set_version", kModelText},
        {"xgboost.sklearn.XGBClassifier", "kwargs", "set only when given parameters its constructor does not name"},
        {"xgboost.sklearn.XGBClassifier", "evals_result_", "set only when fitted with an evaluation set"},
    };
    return table;
}

// LightGBM's parameters a model may hold beyond its wrapper's constructor
// (as attributes and in _other_params) and in its Booster's params, with
// their types; thread counts among them (kThreadKeys) are dropped at load.
const std::vector<Field>& lightgbm_parameters() {
    static const std::vector<Field> table = {
        {"alpha", kNum}, {"app", kToken}, {"precise_float_parser", kBool},
        {"lambdarank_position_bias_regularization", kNum}, {"local_listen_port", kInt}, {"time_out", kInt}, {"application", kToken}, {"auc_mu_weights", kTokens}, {"bagging", kNum},
        {"bagging_by_query", kBool}, {"bagging_fraction", kNum}, {"bagging_freq", kInt}, {"bagging_seed", kInt},
        {"bin_construct_sample_cnt", kInt}, {"blacklist", kTokens}, {"boost", kToken}, {"boost_from_average", kBool},
        {"boosting", kToken}, {"boosting_type", kToken}, {"cat_column", kTokens}, {"cat_feature", kTokens},
        {"cat_l2", kNum}, {"cat_smooth", kNum}, {"categorical_column", kTokens}, {"categorical_feature", kTokens},
        {"categorical_features", kTokens}, {"cegb_penalty_split", kNum}, {"cegb_tradeoff", kNum},
        {"colsample_bynode", kNum}, {"colsample_bytree", kNum}, {"data_random_seed", kInt},
        {"data_sample_strategy", kToken}, {"deterministic", kBool}, {"device", kToken}, {"device_type", kToken},
        {"drop_rate", kNum}, {"drop_seed", kInt}, {"early_stopping", kInt}, {"early_stopping_min_delta", kNum},
        {"early_stopping_round", kInt}, {"early_stopping_rounds", kInt}, {"enable_bundle", kBool},
        {"enable_sparse", kBool}, {"eta", kNum}, {"eval_at", kTokens}, {"extra_seed", kInt}, {"extra_trees", kBool},
        {"fair_c", kNum}, {"fc", kTokens}, {"feature_contri", kTokens}, {"feature_contrib", kTokens},
        {"feature_fraction", kNum}, {"feature_fraction_bynode", kNum}, {"feature_fraction_seed", kInt},
        {"feature_penalty", kTokens}, {"feature_pre_filter", kBool}, {"first_metric_only", kBool},
        {"force_col_wise", kBool}, {"force_row_wise", kBool}, {"fp", kTokens}, {"gpu_device_id", kInt},
        {"gpu_platform_id", kInt}, {"gpu_use_dp", kBool}, {"group", kTokens}, {"group_column", kTokens},
        {"group_id", kTokens}, {"has_header", kBool}, {"header", kBool}, {"histogram_pool_size", kNum},
        {"huber_delta", kNum}, {"ignore_column", kTokens}, {"ignore_feature", kTokens}, {"is_enable_sparse", kBool},
        {"is_pre_partition", kBool}, {"is_predict_raw_score", kBool}, {"is_provide_training_metric", kBool},
        {"is_training_metric", kBool}, {"is_unbalance", kBool}, {"l1_regularization", kNum},
        {"l2_regularization", kNum}, {"label", kTokens}, {"label_column", kTokens}, {"label_gain", kTokens},
        {"lambda", kNum}, {"lambda_l1", kNum}, {"lambda_l2", kNum}, {"lambdarank_norm", kBool},
        {"lambdarank_truncation_level", kInt}, {"learning_rate", kNum}, {"linear_lambda", kNum},
        {"linear_tree", kBool}, {"loss", kToken}, {"max_bin", kInt}, {"max_bin_by_feature", kTokens},
        {"max_cat_threshold", kInt}, {"max_cat_to_onehot", kInt}, {"max_delta_step", kNum}, {"max_depth", kInt},
        {"max_drop", kInt}, {"max_leaf", kInt}, {"max_leaf_nodes", kInt}, {"max_leaves", kInt}, {"metric", kTokens},
        {"metric_freq", kInt}, {"metric_types", kTokens}, {"metrics", kTokens}, {"min_child_samples", kInt},
        {"min_child_weight", kNum}, {"min_data", kInt}, {"min_data_in_bin", kInt}, {"min_data_in_leaf", kInt},
        {"min_data_per_group", kInt}, {"min_data_per_leaf", kInt}, {"min_gain_to_split", kNum}, {"min_hessian", kNum},
        {"min_samples_leaf", kInt}, {"min_split_gain", kNum}, {"min_sum_hessian", kNum},
        {"min_sum_hessian_in_leaf", kNum}, {"min_sum_hessian_per_leaf", kNum}, {"monotone_constraints", kTokens},
        {"monotone_constraints_method", kToken}, {"monotone_penalty", kNum}, {"multi_error_top_k", kInt},
        {"n_estimators", kInt}, {"n_iter", kInt}, {"n_iter_no_change", kInt}, {"n_jobs", kInt},
        {"neg_bagging_fraction", kNum}, {"nrounds", kInt}, {"nthread", kInt}, {"nthreads", kInt},
        {"num_boost_round", kInt}, {"num_class", kInt}, {"num_classes", kInt}, {"num_gpu", kInt},
        {"num_grad_quant_bins", kInt}, {"num_iteration", kInt}, {"num_iteration_predict", kInt},
        {"num_iterations", kInt}, {"num_leaf", kInt}, {"num_leaves", kInt}, {"num_machines", kInt},
        {"num_round", kInt}, {"num_rounds", kInt}, {"num_thread", kInt}, {"num_threads", kInt}, {"num_tree", kInt},
        {"num_trees", kInt}, {"objective", kToken}, {"objective_seed", kInt}, {"objective_type", kToken},
        {"other_rate", kNum}, {"path_smooth", kNum}, {"poisson_max_delta_step", kNum}, {"pos_bagging_fraction", kNum},
        {"pre_partition", kBool}, {"pred_early_stop", kBool}, {"pred_early_stop_freq", kInt},
        {"pred_early_stop_margin", kNum}, {"predict_contrib", kBool}, {"predict_disable_shape_check", kBool},
        {"predict_leaf_index", kBool}, {"predict_raw_score", kBool}, {"predict_rawscore", kBool},
        {"quant_train_renew_leaf", kBool}, {"query", kTokens}, {"query_column", kTokens}, {"query_id", kTokens},
        {"random_seed", kInt}, {"random_state", kInt}, {"raw_score", kBool}, {"refit_decay_rate", kNum},
        {"reg_alpha", kNum}, {"reg_lambda", kNum}, {"reg_sqrt", kBool}, {"saved_feature_importance_type", kInt},
        {"scale_pos_weight", kNum}, {"seed", kInt}, {"shrinkage_rate", kNum}, {"sigmoid", kNum}, {"skip_drop", kNum},
        {"sparse", kBool}, {"start_iteration_predict", kInt}, {"stochastic_rounding", kBool}, {"sub_feature", kNum},
        {"sub_row", kNum}, {"subsample", kNum}, {"subsample_for_bin", kInt}, {"subsample_freq", kInt},
        {"top_k", kInt}, {"top_rate", kNum}, {"train_metric", kBool}, {"training_metric", kBool},
        {"tree_learner", kToken}, {"tweedie_variance_power", kNum}, {"two_round", kBool},
        {"two_round_loading", kBool}, {"unbalance", kBool}, {"unbalanced_sets", kBool}, {"uniform_drop", kBool},
        {"use_missing", kBool}, {"use_quantized_grad", kBool}, {"use_two_round_loading", kBool}, {"verbose", kInt},
        {"verbosity", kInt}, {"weight", kTokens}, {"weight_column", kTokens}, {"xgboost_dart_mode", kBool},
        {"zero_as_missing", kBool},
    };
    return table;
}

// XGBoost's parameters an XGBClassifier keeps in kwargs (those its
// constructor does not name), typed alike.
const std::vector<Field>& xgboost_parameters() {
    static const std::vector<Field> table = {
        {"aft_loss_distribution", kToken}, {"aft_loss_distribution_scale", kNum}, {"alpha", kNum},
        {"base_score", kNum}, {"booster", kToken}, {"colsample_bytree", kNum}, {"disable_default_eval_metric", kBool},
        {"eta", kNum}, {"eval_metric", kTokens}, {"feature_selector", kToken}, {"gpu_id", kInt},
        {"huber_slope", kNum}, {"lambda", kNum}, {"lambda_bias", kNum}, {"learning_rate", kNum},
        {"max_cached_hist_node", kInt}, {"max_cat_threshold", kInt}, {"max_depth", kInt}, {"min_split_loss", kNum},
        {"n_jobs", kInt}, {"normalize_type", kToken}, {"nthread", kInt}, {"num_class", kInt}, {"objective", kToken},
        {"one_drop", kBool}, {"predictor", kToken}, {"process_type", kToken}, {"quantile_alpha", kNum},
        {"random_state", kInt}, {"rate_drop", kNum}, {"refresh_leaf", kBool}, {"reg_alpha", kNum},
        {"reg_lambda", kNum}, {"sample_type", kToken}, {"seed", kInt}, {"silent", kBool},
        {"single_precision_histogram", kBool}, {"sketch_eps", kNum}, {"skip_drop", kNum}, {"subsample", kNum},
        {"top_k", kInt}, {"tree_method", kToken}, {"tweedie_variance_power", kNum}, {"updater", kToken},
        {"use_label_encoder", kBool}, {"verbose", kInt},
    };
    return table;
}

// Thread counts: never read from a file (use_own_threads).
constexpr const char* kThreadKeys[] = {"num_threads", "num_thread", "nthread", "nthreads", "n_jobs"};

bool thread_key(std::string_view k) {
    return std::any_of(std::begin(kThreadKeys), std::end(kThreadKeys), [&](const char* t) { return k == t; });
}

const Field* find_field(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& f : fields) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

const ClassFields* class_of(PyObject* node) {
    for (const ClassFields& c : class_fields()) {
        if (Places::class_is(node, c.module, c.cls)) return &c;
    }
    return nullptr;
}

// A token LightGBM's parameter string keeps whole: no separator (space,
// '=', quotes), nothing outside printable ASCII.
bool token(std::string_view s) {
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == ',' || c == ':' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

const char* val_text(Val v) {
    switch (v) {
    case kInt: return "a whole number within 32 bits or None";
    case kNum: return "a number or None";
    case kBool: return "True, False or None";
    case kToken: return "a str of letters, digits and _ . , : + - or None";
    case kTokens: return "such a str, a number, or a list of them, or None";
    default: return "a dict of parameters";
    }
}

class FieldChecks {
public:
    explicit FieldChecks(Places& p) : p_(p) {}

    bool object(PyObject* o) {
        if (!Places::loader_is(o, "ObjectNode")) return true;
        const ClassFields* c = class_of(o);
        if (!c) return true;                                  // refused by the class list
        for (PyObject* node : p_.built_at(PyDict_GetItemString(o, "content"))) {
            PyObject* attrs = Places::dict_entries(node);
            if (!attrs) continue;                             // the other checks refuse it where it matters
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(attrs, &pos, &key, &value)) {
                const std::string k = key_text(key);
                const Field* f = find_field(c->fields, k);
                // A LightGBM parameter given to the wrapper's constructor is an attribute too.
                if (!f && std::string_view(c->cls) == "LGBMClassifier") f = find_field(lightgbm_parameters(), k);
                if (!f) return unread(c->cls, k, c->module, attrs);
                if (!typed(value, f->val, std::string(c->cls) + "." + k)) return false;
            }
        }
        return true;
    }

private:
    Places& p_;
    // The places checked for each kind of value (one key per id): a node
    // every estimator shares (save_model writes one id for a str or a small
    // int they all hold, _sklearn_version say) is checked once for its kind,
    // not once for each of its places, each time over all of them.
    std::array<std::unordered_set<std::uintptr_t>, kXgbParams + 1> typed_;

    static std::string key_text(PyObject* key) {
        if (!PyUnicode_Check(key)) return vm::py_repr(py::handle(key));
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(key, &n);
        if (!s) {
            PyErr_Clear();
            return vm::py_repr(py::handle(key));
        }
        return std::string(s, static_cast<std::size_t>(n));
    }

    bool unread(const std::string& owner, const std::string& field) {
        return p_.refuse(owner + " holds field " + short_repr(py::str(field)) + ", which load_model does not read");
    }

    // A field of an estimator's state: the releases are named, the library's
    // running one and, where it says another, the one that wrote the state.
    bool unread(const std::string& owner, const std::string& field, const char* module, PyObject* attrs) {
        const std::string_view lib(module);
        const Release run = running_release("sklearn");
        if (lib.rfind("sklearn.", 0) != 0 || !run.known) return unread(owner, field);
        std::string where = owner + ", scikit-learn " + release_text(run);
        if (PyObject* v = PyDict_GetItemString(attrs, "_sklearn_version")) {
            for (PyObject* node : p_.built_at(v)) {
                const py::object text = Places::json_value(node);
                if (!text || !PyUnicode_Check(text.ptr())) continue;
                const Release wrote = parse_release(vm::py_str(text));
                if (wrote.known && !(wrote == run))
                    where += "; the file was written with scikit-learn " + release_text(wrote);
                break;
            }
        }
        return p_.refuse("load_model does not read its field " + short_repr(py::str(field)) + " (" + where + ")");
    }

    static bool scalar_of(const py::object& v, Val val) {
        if (v.is_none()) return true;
        PyObject* o = v.ptr();
        switch (val) {
        case kInt: {
            if (!PyLong_Check(o) || PyBool_Check(o)) return false;
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
            return overflow == 0 && x >= -2147483648LL && x <= 2147483647LL;
        }
        case kNum: return (PyLong_Check(o) && !PyBool_Check(o)) || PyFloat_Check(o);
        case kBool: return PyBool_Check(o);
        case kToken: {
            if (!PyUnicode_Check(o) || !PyUnicode_IS_ASCII(o)) return false;
            return token(std::string_view(static_cast<const char*>(PyUnicode_DATA(o)),
                                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))));
        }
        case kTokens: return scalar_of(v, kToken) || scalar_of(v, kNum) || scalar_of(v, kBool);
        default: return false;
        }
    }

    bool typed(PyObject* place, Val val, const std::string& what) {
        if (val == kNode) return true;
        if (!typed_[val].insert(p_.key(place)).second) return true;
        for (PyObject* node : p_.built_at(place)) {
            if (val == kLgbParams || val == kXgbParams) {
                if (py::object v = Places::json_value(node); v && v.is_none()) continue;
                PyObject* entries = Places::dict_entries(node);
                if (!entries) return p_.refuse(what + " is a " + Places::loader_of(node) + " node, not a dict");
                const auto& known = val == kLgbParams ? lightgbm_parameters() : xgboost_parameters();
                PyObject *key, *value;
                Py_ssize_t pos = 0;
                while (PyDict_Next(entries, &pos, &key, &value)) {
                    const std::string k = key_text(key);
                    const Field* f = find_field(known, k);
                    if (!f) return unread(what, k);
                    if (!typed(value, f->val, what + "['" + k + "']")) return false;
                }
                continue;
            }
            if (py::object v = Places::json_value(node)) {
                if (!scalar_of(v, val))
                    return p_.refuse(what + " is " + short_repr(v) + ", where load_model reads " + val_text(val));
                continue;
            }
            PyObject* items = val == kTokens ? Places::list_items(node) : nullptr;
            if (!items) return p_.refuse(what + " is a " + Places::loader_of(node) + " node, where load_model reads " +
                                         val_text(val));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
                for (PyObject* item : p_.built_at(PyList_GET_ITEM(items, i))) {
                    py::object v = Places::json_value(item);
                    if (!v || v.is_none() || !scalar_of(v, kTokens))
                        return p_.refuse(what + " holds " + (v ? short_repr(v) : Places::loader_of(item) + " node") +
                                         ", where load_model reads " + val_text(val));
                }
            }
        }
        return true;
    }
};

// ---- the built model ---------------------------------------------------------------------------

}  // namespace

std::string class_name(py::handle o) {
    py::handle t = py::type::handle_of(o);
    return vm::py_str(t.attr("__module__")) + "." + vm::py_str(t.attr("__qualname__"));
}

py::object own(py::handle o, const char* name) {
    py::object d = py::getattr(o, "__dict__", py::none());
    if (d.is_none() || !PyDict_Check(d.ptr())) return py::object();
    PyObject* v = PyDict_GetItemString(d.ptr(), name);
    return v ? py::reinterpret_borrow<py::object>(v) : py::object();
}

namespace {

long long whole(const py::object& v) {
    if (!v || !PyLong_Check(v.ptr())) return -1;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    return overflow ? -1 : x;
}

class BuiltChecks {
public:
    BuiltChecks(const char* who, const py::object& path) : who_(who), path_(path) {}

    void model(py::handle m, int depth) {
        if (!m || m.is_none() || depth > static_cast<int>(kMaxSchemaDepth)) return;
        const std::string c = class_name(m);
        if (c == "sklearn.calibration.CalibratedClassifierCV") {
            calibration_folds(m);
            if (py::object cc = own(m, "calibrated_classifiers_"); cc && PyList_Check(cc.ptr())) {
                for (py::handle one : cc) {
                    model(own(one, "estimator"), depth + 1);
                    if (py::object cal = own(one, "calibrators"); cal && PyList_Check(cal.ptr())) {
                        for (py::handle c : cal) model(c, depth + 1);
                    }
                }
            }
            model(own(m, "estimator"), depth + 1);
        } else if (c == "sklearn.frozen._frozen.FrozenEstimator") {
            model(own(m, "estimator"), depth + 1);
        } else if (c == "sklearn.tree._classes.DecisionTreeClassifier") {
            classifier_tree(m, "DecisionTreeClassifier", classes_of(m, "classes_"));
        } else if (c == "sklearn.ensemble._forest.RandomForestClassifier") {
            const long long n = classes_of(m, "classes_");
            if (py::object e = own(m, "estimators_"); e && PyList_Check(e.ptr())) {
                for (py::handle t : e) classifier_tree(t, "RandomForestClassifier's tree", n);
            }
        } else if (c == "sklearn.ensemble._gb.GradientBoostingClassifier") {
            if (py::object e = own(m, "estimators_"); e && py::isinstance(e, vm::np().attr("ndarray"))) {
                for (py::handle t : e.attr("ravel")()) stage_tree(t);
            }
            model(own(m, "init_"), depth + 1);
        } else if (c == "lightgbm.sklearn.LGBMClassifier") {
            lightgbm_classifier(m);
        } else if (c == "sklearn.isotonic.IsotonicRegression") {
            isotonic_thresholds(m);
        }
    }

private:
    const char* who_;
    const py::object& path_;

    [[noreturn]] void refuse(const std::string& why) { not_a_model_file(who_, path_, why); }

    long long classes_of(py::handle m, const char* attr) {
        py::object c = own(m, attr);
        if (!c || c.is_none()) return -1;
        return static_cast<long long>(py::len(c));
    }

    // The points an isotonic regression interpolates between, as fit writes
    // them: X_thresholds_ increasing (scipy's interpolation reads them as
    // sorted, so reversed ones gave other probabilities), both finite.
    void isotonic_thresholds(py::handle m) {
        const py::object x = own(m, "X_thresholds_"), y = own(m, "y_thresholds_");
        if (!x || !y || x.is_none() || y.is_none()) return;   // unfitted, or the field checks refuse it
        const py::object np = vm::np();
        for (const auto& [v, field] : {std::pair{x, "X_thresholds_"}, std::pair{y, "y_thresholds_"}}) {
            if (!py::cast<bool>(np.attr("isfinite")(v).attr("all")()))
                refuse(std::string("IsotonicRegression field '") + field +
                       "' holds a value that is not finite (fit writes finite thresholds)");
        }
        if (py::len(x) != py::len(y))
            refuse("IsotonicRegression field 'y_thresholds_' of " + std::to_string(py::len(y)) +
                   " values, where X_thresholds_ holds " + std::to_string(py::len(x)));
        if (py::len(x) > 1 && !py::cast<bool>(np.attr("greater")(np.attr("diff")(x), 0).attr("all")()))
            refuse("IsotonicRegression field 'X_thresholds_' is not increasing (fit writes its thresholds in "
                   "increasing order)");
        if (py::len(x) == 0) return;
        // predict clips its input to [X_min_, X_max_] before interpolating:
        // fit sets them to the thresholds' ends, and anything between an end
        // and a bound past it was NaN.  Compared as the values numpy compares
        // (a float32 end against a float64 bound exactly).
        const py::object ends[] = {x[py::int_(0)], x[py::int_(-1)]};
        const char* const end_names[] = {"first", "last"};
        int k = 0;
        for (const char* field : {"X_min_", "X_max_"}) {
            const py::object bound = own(m, field), end = ends[k];
            if (bound && !py::cast<bool>(np.attr("equal")(bound, end)))
                refuse(std::string("IsotonicRegression field '") + field + "' of " + short_repr(bound) +
                       ", where its " + end_names[k] + " threshold (X_thresholds_) is " + short_repr(end) +
                       " (fit sets it to that threshold)");
            ++k;
        }
        // The fitted values rise with X where increasing_ is True and fall
        // where it is False (fit's isotonic regression in that direction),
        // and increasing_ is the increasing it was given, unless 'auto'.
        const py::object increasing = own(m, "increasing_"), asked = own(m, "increasing");
        const auto is_bool = [&](const py::object& v) {
            return v && (PyBool_Check(v.ptr()) || py::isinstance(v, np.attr("bool_")));
        };
        if (!is_bool(increasing)) return;
        const bool up = vm::truth(increasing);
        if (is_bool(asked) && vm::truth(asked) != up)
            refuse(std::string("IsotonicRegression field 'increasing_' of ") + (up ? "True" : "False") +
                   ", where its field 'increasing' is " + (up ? "False" : "True") + " (fit sets one to the other)");
        if (py::len(y) > 1 &&
            !py::cast<bool>(np.attr(up ? "greater_equal" : "less_equal")(np.attr("diff")(y), 0).attr("all")()))
            refuse(std::string("IsotonicRegression field 'y_thresholds_' is not ") +
                   (up ? "nondecreasing, where its field 'increasing_' is True"
                       : "nonincreasing, where its field 'increasing_' is False") +
                   " (fit writes its values monotone in that direction)");
    }

    // What a calibration hands each fold's estimator and reads back: its
    // rows, of the calibration's n_features_in_ (checked against the
    // calibration's own count only), and the estimator's classes, each
    // looked up among the fold's (LabelEncoder.transform, at every
    // predict_proba), which are the calibration's classes_.  The
    // estimator's own counts are read as its predict reads them (an
    // XGBClassifier's and an LGBMClassifier's from their boosters, a
    // FrozenEstimator's from the model it holds).
    void calibration_folds(py::handle m) {
        const py::object classes = own(m, "classes_");
        const py::object features = own(m, "n_features_in_");
        const py::object cc = own(m, "calibrated_classifiers_");
        if (!cc || !PyList_Check(cc.ptr())) return;
        const py::object array_equal = vm::np().attr("array_equal");
        std::size_t k = 0;
        for (py::handle fold : cc) {
            const std::string what = "CalibratedClassifierCV's fold " + std::to_string(k++);
            // Its folds calibrate by the method a clone fits with.
            const py::object method = own(m, "method"), fold_method = own(fold, "method");
            if (method && fold_method && PyUnicode_Check(method.ptr()) && PyUnicode_Check(fold_method.ptr()) &&
                vm::py_str(method) != vm::py_str(fold_method))
                refuse("CalibratedClassifierCV field 'method' of " + short_repr(method) + ", where its fold " +
                       std::to_string(k - 1) + " calibrates by " + short_repr(fold_method));
            const py::object estimator = own(fold, "estimator");
            const py::object held = own(fold, "classes");
            if (!estimator || estimator.is_none() || !held || held.is_none()) continue;
            if (classes && !classes.is_none() && !py::cast<bool>(array_equal(held, classes)))
                refuse(what + " holds the classes " + labels_text(held) + ", where the calibration's classes_ are " +
                       labels_text(classes));
            const std::string name = vm::py_str(py::type::handle_of(estimator).attr("__qualname__"));
            const py::object predicts = py::getattr(estimator, "classes_", py::none());
            if (!predicts.is_none() && py::hasattr(predicts, "tolist") && py::hasattr(held, "tolist")) {
                const py::object known = vm::builtin("set")(held.attr("tolist")());
                if (!py::cast<bool>(known.attr("issuperset")(predicts.attr("tolist")())))
                    refuse(what + " holds the classes " + labels_text(held) + ", where its " + name +
                           " predicts the classes " + labels_text(predicts) + ", each of which the fold must hold");
            }
            const long long n = whole(features);
            const long long width = whole(py::getattr(estimator, "n_features_in_", py::none()));
            if (n >= 0 && width >= 0 && n != width)
                refuse("CalibratedClassifierCV field 'n_features_in_' of " + std::to_string(n) + ", where its fold " +
                       std::to_string(k - 1) + "'s " + name + " reads rows of " + std::to_string(width) + " features");
        }
    }

    static std::string labels_text(const py::object& labels) {
        return vm::cut_text(vm::py_repr(py::hasattr(labels, "tolist") ? labels.attr("tolist")() : labels), 80);
    }

    // A tree's class counts (one per output) and its values' shape: the
    // node count, the outputs, the largest class count.  sklearn allocates
    // and reads the values by the class counts without looking at either.
    void tree_shape(py::handle est, const std::string& what, long long classes) {
        py::object tree = own(est, "tree_");
        if (!tree || tree.is_none()) return;
        py::array counts = tree.attr("n_classes");
        const long long outputs = py::cast<long long>(tree.attr("n_outputs"));
        if (outputs != 1 || py::len(counts) != 1)
            refuse(what + " of " + std::to_string(outputs) + " outputs (save_model's models have one)");
        const long long k = py::cast<long long>(counts.attr("__getitem__")(0));
        if (k != classes)
            refuse(what + " of " + std::to_string(k) + " classes (n_classes), where its estimator holds " +
                   std::to_string(classes));
        py::tuple shape = tree.attr("value").attr("shape");
        const long long nodes = py::cast<long long>(tree.attr("node_count"));
        if (py::len(shape) != 3 || py::cast<long long>(shape[0]) != nodes || py::cast<long long>(shape[1]) != 1 ||
            py::cast<long long>(shape[2]) != classes)
            refuse(what + " whose values have the shape " + vm::py_repr(shape) + ", not (" + std::to_string(nodes) +
                   ", 1, " + std::to_string(classes) + ") (its nodes, outputs and classes)");
    }

    void classifier_tree(py::handle t, const std::string& what, long long classes) {
        if (class_name(t) != "sklearn.tree._classes.DecisionTreeClassifier") return;
        if (py::object tree = own(t, "tree_"); !tree || tree.is_none()) return;     // unfitted: a template
        if (classes < 1) classes = classes_of(t, "classes_");
        if (classes < 1) refuse("a " + what + " without classes");
        tree_shape(t, what, classes);
    }

    void stage_tree(py::handle t) {
        if (class_name(t) != "sklearn.tree._classes.DecisionTreeRegressor") return;
        tree_shape(t, "a GradientBoostingClassifier stage tree", 1);
    }

    // Its class count and every num_class it holds are its booster's: one
    // model per round for two classes, K for K.
    void lightgbm_classifier(py::handle m) {
        py::object booster = own(m, "_Booster");
        if (!booster || booster.is_none()) {
            // Unfitted: the template of a calibration.  A fitted one predicts
            // with its booster, which every predict_proba reads.
            if (py::object fitted = own(m, "fitted_"); fitted && PyObject_IsTrue(fitted.ptr()) == 1)
                refuse("LGBMClassifier._Booster of None, where the classifier is fitted (fitted_ True): every "
                       "predict reads its booster");
            return;
        }
        const long long per_round = py::cast<long long>(booster.attr("num_model_per_iteration")());
        const long long classes = per_round == 1 ? 2 : per_round;
        const long long held = whole(own(m, "_n_classes"));
        if (held != classes)
            refuse("LGBMClassifier._n_classes of " + std::to_string(held) + ", where its booster predicts " +
                   std::to_string(classes) + " classes");
        if (classes_of(m, "_classes") != classes)
            refuse("LGBMClassifier._classes of " + std::to_string(classes_of(m, "_classes")) + " classes, where its booster predicts " +
                   std::to_string(classes));
        auto num_class = [&](py::handle d, const std::string& where) {
            if (!d || !PyDict_Check(d.ptr())) return;
            for (const char* k : {"num_class", "num_classes"}) {
                PyObject* v = PyDict_GetItemString(d.ptr(), k);
                if (!v || v == Py_None) continue;
                if (whole(py::reinterpret_borrow<py::object>(v)) != per_round)
                    refuse(where + "['" + k + "'] of " + short_repr(v) + ", where its booster's num_class is " +
                           std::to_string(per_round));
            }
        };
        num_class(py::getattr(m, "__dict__", py::none()), "LGBMClassifier");
        num_class(own(m, "_other_params"), "LGBMClassifier._other_params");
        num_class(own(booster, "params"), "lightgbm.Booster.params");
        lightgbm_objective_fields(m, booster, per_round);
    }

    // The objective its fields name is its booster's (the model text's
    // header, which the text's own parameters are held to): predict_proba
    // reads _objective to shape its columns, and a clone fits what
    // `objective` names (None: binary for two classes, multiclass for
    // more).  Its booster's, from a dump of no trees.
    void lightgbm_objective_fields(py::handle m, const py::object& booster, long long per_round) {
        py::dict dump = booster.attr("dump_model")(py::arg("num_iteration") = 1,
                                                   py::arg("start_iteration") = booster.attr("current_iteration")());
        const std::string header = dump.contains("objective") ? vm::py_str(dump["objective"]) : std::string();
        const std::string name = header.empty() ? "custom" : header.substr(0, header.find(' '));
        const std::string said = header.empty() ? std::string("no objective (a custom one)")
                                                : "the objective " + short_repr(py::str(header));
        auto hold = [&](py::handle v, const std::string& where) {
            if (PyUnicode_Check(v.ptr()) && lightgbm_objective_name(vm::py_str(v)) == name) return;
            refuse(where + " of " + short_repr(v) + ", where its booster holds " + said);
        };
        hold(own(m, "_objective"), "LGBMClassifier._objective");
        // The wrapper fits with an alias among its other parameters in
        // place of `objective`: then that alias names the objective.
        bool alias = false;
        py::object other = own(m, "_other_params"), params = own(booster, "params");
        for (const auto& [d, where] : {std::pair{other, "LGBMClassifier._other_params"},
                                       std::pair{params, "lightgbm.Booster.params"}}) {
            if (!d || !PyDict_Check(d.ptr())) continue;
            for (const char* k : {"objective", "objective_type", "app", "application", "loss"}) {
                PyObject* v = PyDict_GetItemString(d.ptr(), k);
                if (!v || v == Py_None) continue;
                hold(v, std::string(where) + "['" + k + "']");
                alias = alias || d.ptr() == other.ptr();
            }
        }
        if (py::object objective = own(m, "objective"); !alias && objective && !objective.is_none()) {
            hold(objective, "LGBMClassifier.objective");
        } else if (!alias && objective) {
            const std::string fits = per_round == 1 ? "binary" : "multiclass";
            if (name != fits)
                refuse("LGBMClassifier.objective of None, which fits " + fits + ", where its booster holds " + said);
        }
        // The classifier's sigmoid, given or LightGBM's default (1), is its
        // booster's, as the header writes it (6 significant digits).
        const std::size_t at = header.find(" sigmoid:");
        if (at == std::string::npos) return;
        const std::string own_sigmoid = header.substr(at + 9);
        bool given = false;
        for (const auto& [d, where] : {std::pair{py::getattr(m, "__dict__", py::none()), "LGBMClassifier"},
                                       std::pair{other, "LGBMClassifier._other_params"},
                                       std::pair{params, "lightgbm.Booster.params"}}) {
            if (!d || !PyDict_Check(d.ptr())) continue;
            PyObject* v = PyDict_GetItemString(d.ptr(), "sigmoid");
            if (!v || v == Py_None) continue;
            given = given || d.ptr() != params.ptr();
            const double x = PyFloat_AsDouble(v);
            const bool number = !(x == -1.0 && PyErr_Occurred());
            if (!number) PyErr_Clear();
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", x);
            if (!number || buf != own_sigmoid)
                refuse(std::string(where) + (d.ptr() == other.ptr() || d.ptr() == params.ptr() ? "['sigmoid']" : ".sigmoid") +
                       " of " + short_repr(v) + ", where its booster holds " + said);
        }
        if (!given && own_sigmoid != "1")
            refuse("LGBMClassifier given no sigmoid (LightGBM's default 1), where its booster holds " + said);
    }
};

// VELMORA_NUM_THREADS as a thread count (1..1,024), or None: the library's own default.
py::object own_thread_count() {
    const char* env = std::getenv("VELMORA_NUM_THREADS");
    if (!env) return py::none();
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end == env || *end != '\0' || v < 1 || v > 1024) return py::none();
    return py::int_(v);
}

void own_threads(py::handle m, const py::object& n, int depth) {
    // As deep as a file nests estimators (each one level of schema.json at
    // least): an estimator under nine FrozenEstimators kept its file's n_jobs.
    if (!m || m.is_none() || depth > static_cast<int>(kMaxSchemaDepth)) return;
    const std::string c = class_name(m);
    py::object d = py::getattr(m, "__dict__", py::none());
    if (d.is_none() || !PyDict_Check(d.ptr())) return;
    auto drop_aliases = [](py::handle params, const char* keep) {
        if (!params || !PyDict_Check(params.ptr())) return;
        for (const char* k : kThreadKeys) {
            if (keep && std::strcmp(k, keep) == 0) continue;
            if (PyDict_GetItemString(params.ptr(), k) && PyDict_DelItemString(params.ptr(), k) != 0)
                throw py::error_already_set();
        }
    };
    if (PyDict_GetItemString(d.ptr(), "n_jobs")) d["n_jobs"] = n;
    if (c == "lightgbm.sklearn.LGBMClassifier") {
        drop_aliases(d, "n_jobs");
        drop_aliases(own(m, "_other_params"), nullptr);
        py::object booster = own(m, "_Booster");
        if (booster && !booster.is_none()) own_threads(booster, n, depth + 1);
    } else if (c == "lightgbm.basic.Booster") {
        drop_aliases(own(m, "params"), nullptr);
    } else if (c == "xgboost.sklearn.XGBClassifier") {
        drop_aliases(own(m, "kwargs"), nullptr);
        py::object booster = own(m, "_Booster");
        if (booster && !booster.is_none()) own_threads(booster, n, depth + 1);
    } else if (c == "xgboost.core.Booster") {
        // The booster's own configuration keeps the count it was trained
        // with, which its predictor would start: XGBoost's default (0, its
        // own choice) or VELMORA_NUM_THREADS instead.
        m.attr("set_param")("nthread", n.is_none() ? py::object(py::int_(0)) : n);
    } else if (c == "sklearn.calibration.CalibratedClassifierCV") {
        if (py::object cc = own(m, "calibrated_classifiers_"); cc && PyList_Check(cc.ptr())) {
            for (py::handle one : cc) own_threads(own(one, "estimator"), n, depth + 1);
        }
        own_threads(own(m, "estimator"), n, depth + 1);
    } else if (c == "sklearn.frozen._frozen.FrozenEstimator") {
        own_threads(own(m, "estimator"), n, depth + 1);
    } else if (c == "sklearn.ensemble._gb.GradientBoostingClassifier") {
        own_threads(own(m, "init_"), n, depth + 1);
    }
}

}  // namespace

char lightgbm_parameter_kind(std::string_view name) {
    const Field* f = find_field(lightgbm_parameters(), name);
    if (!f) return 0;
    switch (f->val) {
    case kInt: return 'i';
    case kNum: return 'n';
    case kBool: return 'b';
    case kToken: return 't';
    default: return 'l';
    }
}

// LightGBM's parameters of a fixed set of values, by each name of the list
// (aliases included), with the values LightGBM 4.7 takes (it reads them
// lowercased; an empty value leaves the default).  Any other fails every
// prediction with LightGBM's "Unknown boosting type x" (and the like) once
// the parameters reach it, or every fit of a clone.
struct ParameterChoices {
    const char* name;
    const char* values;        // as a kind text of field_kinds.cpp
};

constexpr const char* kBoostings = "'gbdt' or 'gbrt' or 'dart' or 'goss' or 'rf' or 'random_forest'";
constexpr const char* kTreeLearners =
    "'serial' or 'feature' or 'feature_parallel' or 'data' or 'data_parallel' or 'voting' or 'voting_parallel'";
constexpr const char* kDevices = "'cpu' or 'gpu' or 'cuda'";

constexpr ParameterChoices kLightGbmChoices[] = {
    {"boosting", kBoostings}, {"boosting_type", kBoostings}, {"boost", kBoostings},
    {"tree_learner", kTreeLearners}, {"device_type", kDevices}, {"device", kDevices},
    {"data_sample_strategy", "'bagging' or 'goss'"},
    {"monotone_constraints_method", "'basic' or 'intermediate' or 'advanced'"},
};

const char* lightgbm_choice_fault(std::string_view name, std::string_view value) {
    for (const ParameterChoices& c : kLightGbmChoices) {
        if (name != c.name) continue;
        if (value.empty()) return nullptr;
        std::string lower(value);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (std::string_view rest = c.values; !rest.empty();) {
            const std::size_t open = rest.find('\'');
            if (open == std::string_view::npos) break;
            const std::size_t close = rest.find('\'', open + 1);
            if (rest.substr(open + 1, close - open - 1) == lower) return nullptr;
            rest.remove_prefix(close + 1);
        }
        return c.values;
    }
    return nullptr;
}

void check_canonical_fields(Places& places, const std::vector<PyObject*>& objects) {
    FieldChecks checks(places);
    for (PyObject* o : objects) {
        if (!checks.object(o)) return;
    }
}

void check_built_model(const py::object& model, const char* who, const py::object& path) {
    BuiltChecks(who, path).model(model, 0);
}

void use_own_threads(const py::object& model) { own_threads(model, own_thread_count(), 0); }

const char* optional_field(std::string_view cls, std::string_view field) {
    for (const OptionalField& f : optional_fields()) {
        if (cls == f.cls && field == f.field) return f.why;
    }
    return nullptr;
}

py::dict model_file_optional_fields() {
    py::dict out;
    for (const OptionalField& f : optional_fields()) {
        py::str cls(f.cls);
        if (!out.contains(cls)) out[cls] = py::dict();
        out[cls][py::str(f.field)] = py::str(f.why);
    }
    return out;
}

std::vector<std::string> listed_fields(std::string_view cls) {
    std::vector<std::string> out;
    for (const ClassFields& c : class_fields()) {
        if (cls != std::string(c.module) + "." + c.cls) continue;
        for (const Field& f : c.fields) out.emplace_back(f.name);
    }
    return out;
}

py::dict model_file_fields() {
    py::dict out;
    for (const ClassFields& c : class_fields()) {
        py::list names;
        for (const Field& f : c.fields) names.append(py::str(f.name));
        out[py::str(std::string(c.module) + "." + c.cls)] = py::tuple(names);
    }
    py::list lgb, xgb;
    for (const Field& f : lightgbm_parameters()) lgb.append(py::str(f.name));
    for (const Field& f : xgboost_parameters()) xgb.append(py::str(f.name));
    out["lightgbm parameters"] = py::tuple(lgb);
    out["xgboost parameters"] = py::tuple(xgb);
    // The objects of an XGBoost booster's snapshot, by place.
    for (const auto& [place, keys] : xgboost_snapshot_keys()) {
        py::list names;
        for (const std::string& k : keys) names.append(py::str(k));
        out[py::str("xgboost snapshot " + (place.empty() ? std::string("(root)") : place.substr(1)))] = py::tuple(names);
    }
    return out;
}

}  // namespace model_files
