// One backward-elimination round: train a booster with early stopping, rank
// the variables by importance, keep the leading run within the cumulative
// share (at least min_vars), and summarise the performance per data set.
#include "Model/Prune_Walk/prune_walk.hpp"
#include "Model/model_shared.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace prune_walk {

namespace {

// Trains one gradient-boosting model on the given variables, ranks them by importance and keeps
// the leading ones. Both public functions share one routine, and a flag picks XGBoost or LightGBM
// wherever the libraries differ. Control runs from argument checks through presets, training and a
// ranked importance table to the selection, and then, if asked, to scoring every data set with the
// trained model. An ordered map of data sets, built before training, drives both the type check
// and the scoring. The eliminator class calls these functions once per round and relies on the
// shape of the returned tuple.
const char* kFrameMsg = "请提供pandas.DataFrame格式数据";

const char* kLgbmDoc = R"(LightGBM 向后变量消除（单轮）。

用 varlist 中的变量训练一个带早停的 LightGBM 模型，按特征重要性降序排列，
保留累计重要性占比不超过 cum_importance_threshold 的前若干个变量（至少保留
min_vars 个，变量不足时全部保留），并可对每个数据集打分、计算性能汇总。

参数:
    train_data (pd.DataFrame): 训练集
    varlist (list): 变量名列表
    dep (str): 目标变量名（1 = 坏，0 = 好）
    varreduct_params (dict | None): LightGBM 参数；缺少的预设参数（metric、seed、objective、
        boosting_type、num_threads）会直接写入该字典
    stopping_metric (str): 早停评估指标，默认 "auc"
    seed (int): 随机种子，默认 42
    num_boost_round (int): 最大迭代次数，默认 200
    early_stopping_rounds (int): 早停轮数，默认 20
    importance_type (str): 重要性类型，默认 "gain"
    cum_importance_threshold (float): 累计重要性阈值，默认 0.99
    min_vars (int): 最少保留变量数，默认 10
    validation_data (pd.DataFrame | None): 验证集（早停用）
    test_data_dict (dict | None): 其他数据集 {名称: DataFrame}
    ret_perf (bool): 是否返回各数据集的性能汇总，默认 True
    nbins, precision, min_bin_prop, include_missing, equal_freq, ascending, fillna, spec_values:
        分箱设置（precision、min_bin_prop、include_missing、equal_freq 传给 get_perf_summary）

返回:
    ret_perf 为真时 (selected_vars, model, perf_dict)，否则 (selected_vars, model)

异常:
    TypeError: 参数类型不符，或数据集不是 pandas.DataFrame
    ImportError: 未安装 lightgbm

示例:
    >>> selected, model, perf = backward_lgbm(train, varlist, 'target', validation_data=valid)
)";

const char* kXgbmDoc = R"(XGBoost 向后变量消除（单轮）。

用 varlist 中的变量训练一个带早停的 XGBoost 模型（未指定 objective 时预设
"binary:logistic"），按特征重要性降序排列（从未被分裂使用的变量重要性记为 0，
排在最后），保留累计重要性占比不超过 cum_importance_threshold 的前若干个变量
（至少保留 min_vars 个），并可对每个数据集打分、计算性能汇总。早停触发时按最佳
迭代打分。

参数:
    与 backward_lgbm 相同，另有
    monotone_constraints (dict | None): {变量名: -1/0/1} 单调约束，未列出的变量为 0

返回:
    ret_perf 为真时 (selected_vars, model, perf_dict)，否则 (selected_vars, model)

异常:
    TypeError: 参数类型不符，或数据集不是 pandas.DataFrame
    ImportError: 未安装 xgboost

示例:
    >>> selected, model, perf = backward_xgbm(train, varlist, 'target', validation_data=valid,
    ...                                       monotone_constraints={'income': -1})
)";

struct Round {
    bool xgb;
};

py::object run_round(vm::Args& a, bool xgb) {
    // Declared types: conversions first, then the exact-type tests, in parameter order.
    const RoundNumbers num = round_numbers(a);
    const py::object &seed = num.seed, &num_boost_round = num.num_boost_round,
                     &early_stopping_rounds = num.early_stopping_rounds, &threshold = num.threshold,
                     &min_vars = num.min_vars;
    const bool ret_perf = num.ret_perf;
    py::object precision = int_arg(a.get("precision"), "precision");
    py::object min_bin_prop = vm::arg_float(a.get("min_bin_prop"), "min_bin_prop");
    const bool include_missing = vm::truth(a.get("include_missing"));
    const bool equal_freq = vm::truth(a.get("equal_freq"));
    vm::truth(a.get("ascending"));
    opt_float_arg(a.get("fillna"), "fillna");
    const py::object& varlist = exact_list(a.get("varlist"), "varlist");
    const py::object& dep = exact_str(a.get("dep"), "dep");
    py::object params = exact_dict(a.get("varreduct_params"), "varreduct_params", true);
    py::object stopping_metric = exact_str(a.get("stopping_metric"), "stopping_metric");
    py::object importance_type = exact_str(a.get("importance_type"), "importance_type");
    py::object test_data_dict = exact_dict(a.get("test_data_dict"), "test_data_dict", true);
    py::object spec_values = exact_list(a.get("spec_values"), "spec_values", true);
    py::object monotone = xgb ? exact_dict(a.get("monotone_constraints"), "monotone_constraints", true) : py::none();

    // The library is loaded only now, so a wrongly typed argument is reported even where the
    // library is not installed.
    py::object lib = xgb ? model_shared::import_or_hint("xgboost", "请安装xgboost (xgboost is required): " VELMORA_XGB_INSTALL)
                         : model_shared::import_or_hint("lightgbm", "请安装lightgbm (lightgbm is required): " VELMORA_LGB_INSTALL);
    py::object get_perf_summary = py::module_::import("Velmora.Eval.Perf_Ledger").attr("get_perf_summary");

    // Only None is replaced by a new container. A dictionary passed by the caller is used
    // directly, so the presets added below appear in it.
    if (params.is_none()) params = py::dict();
    if (test_data_dict.is_none()) test_data_dict = py::dict();
    if (spec_values.is_none()) spec_values = py::list();
    py::dict mc_dict;
    if (xgb) {
        if (monotone.is_none()) monotone = py::dict();
        // Rebuilt from varlist: unlisted variables get 0 and names outside varlist are dropped.
        // With varlist [age, income] and {income: -1} this gives {age: 0, income: -1}, so one set
        // of constraints can serve every round while the list shrinks.
        for (py::handle v : varlist) mc_dict[v] = monotone.attr("get")(v, 0);
    }

    const py::object& train = a.get("train_data");
    const py::object& valid = a.get("validation_data");
    py::object datain_all = self_attr("OrderedDict")();
    datain_all[py::str("mdl")] = train;
    if (!valid.is_none()) datain_all[py::str("hd")] = valid;
    // Test sets follow the training and validation frames. An entry named "mdl" or "hd" takes that
    // place in this map, while training still uses train_data and validation_data.
    datain_all.attr("update")(test_data_dict);

    // Checked on every run (not an assertion that -O would drop).
    py::object DataFrame = vm::pd().attr("DataFrame");
    // All frames are checked before training, so a wrong test set fails at once and not after the
    // model has been fitted.
    for (py::handle item : datain_all.attr("items")()) {
        if (!py::isinstance(py::object(item[py::int_(1)]), DataFrame)) {
            py::module_::import("logging").attr("warning")(kFrameMsg);
            throw py::type_error(kFrameMsg);
        }
    }

    py::dict preset;
    if (xgb) {
        preset["eval_metric"] = stopping_metric;
        preset["tree_method"] = "exact";
        preset["booster"] = "gbtree";
        preset["seed"] = seed;
        preset["monotone_constraints"] = mc_dict;
        // A binary target is a logistic problem; without this XGBoost fits a
        // squared-error regression on the 0/1 labels.
        preset["objective"] = "binary:logistic";
    } else {
        preset["metric"] = stopping_metric;
        preset["seed"] = seed;
        preset["objective"] = "binary";
        preset["boosting_type"] = "gbdt";
        preset["num_threads"] = 8;
    }
    for (auto item : preset) {
        // A preset only fills a gap: a key the caller has set wins, even over the matching
        // argument. With {"seed": 7} in the dictionary, the seed argument has no effect on
        // training.
        if (!model_shared::contains(params, item.first)) params[item.first] = item.second;
    }

    py::object model;
    const char* what = xgb ? "backward_xgbm" : "backward_lgbm";
    py::object train_x = model_shared::select_columns(train, varlist, what);
    // The 0/1 target the models are trained on (a category by its values).
    auto label_of = [&](const py::object& frame) {
        return vm::require_binary_target(model_shared::select_columns(frame, dep, what), dep, what);
    };
    py::object train_y = label_of(train);
    py::object valid_y = valid.is_none() ? py::object(py::none()) : label_of(valid);
    if (xgb) {
        py::object xgb_train = lib.attr("DMatrix")(train_x, py::arg("label") = train_y);
        // XGBoost bases early stopping on the last entry of this list. The validation set must
        // therefore come after the training set, which decides only when it stands alone.
        py::list evals;
        evals.append(py::make_tuple(xgb_train, "mdl"));
        if (!valid.is_none()) {
            py::object xgb_valid = lib.attr("DMatrix")(model_shared::select_columns(valid, varlist, what),
                                                       py::arg("label") = valid_y);
            evals.append(py::make_tuple(xgb_valid, "hd"));
        }
        model = lib.attr("train")(py::arg("params") = params, py::arg("dtrain") = xgb_train,
                                  py::arg("num_boost_round") = num_boost_round, py::arg("evals") = evals,
                                  py::arg("early_stopping_rounds") = early_stopping_rounds,
                                  py::arg("verbose_eval") = false);
    } else {
        py::object lgb_train = lib.attr("Dataset")(train_x, py::arg("label") = train_y);
        py::list valid_sets, valid_names;
        if (!valid.is_none()) {
            valid_sets.append(lib.attr("Dataset")(model_shared::select_columns(valid, varlist, what),
                                                  py::arg("label") = valid_y));
            valid_names.append("hd");
        } else {
            // Without validation data the training set itself is listed for evaluation, under the
            // name "mdl".
            valid_sets.append(lgb_train);
            valid_names.append("mdl");
        }
        py::list callbacks;
        callbacks.append(lib.attr("early_stopping")(py::arg("stopping_rounds") = early_stopping_rounds,
                                                    py::arg("verbose") = false));
        // A period of -1 turns the per-iteration log off.
        callbacks.append(lib.attr("log_evaluation")(py::arg("period") = -1));
        model = lib.attr("train")(py::arg("params") = params, py::arg("train_set") = lgb_train,
                                  py::arg("num_boost_round") = num_boost_round, py::arg("valid_sets") = valid_sets,
                                  py::arg("valid_names") = valid_names, py::arg("callbacks") = callbacks);
    }

    py::object pd = vm::pd();
    py::object imp;
    if (xgb) {
        // get_score lists only variables used in at least one split; the others are added after
        // sorting.
        py::object raw = model.attr("get_score")(py::arg("importance_type") = importance_type);
        py::list cols;
        cols.append("feature");
        cols.append("importance");
        // The column names are given explicitly so that a model without any split still yields a
        // table with both columns, which the sort below needs.
        imp = pd.attr("DataFrame")(vm::builtin("list")(raw.attr("items")()), py::arg("columns") = cols);
    } else {
        // The booster was trained on the varlist columns in order; its names
        // are LightGBM's rewrite of them ("monthly income" -> "monthly_income"),
        // so the caller's names are taken by position.
        py::object names = model.attr("feature_name")();
        py::dict cols;
        cols["feature"] = py::len(names) == py::len(varlist) ? vm::builtin("list")(varlist) : names;
        // Importances come in the same order as the model's feature names, which is what allows
        // pairing by position.
        cols["importance"] = model.attr("feature_importance")(py::arg("importance_type") = importance_type);
        imp = pd.attr("DataFrame")(cols);
    }
    // After the reset, the row label equals the rank, 0 being the most important. The selection
    // below addresses rows by these labels. Variables with equal importance have no guaranteed
    // order, as the default sort is not stable.
    imp = imp.attr("sort_values")("importance", py::arg("ascending") = false).attr("reset_index")(py::arg("drop") = true);
    if (xgb) {
        py::object scored = vm::builtin("set")(imp[py::str("feature")]);
        py::list missing;
        // Unused variables go to the end in varlist order, and ignore_index continues the ranks:
        // with two of four variables used, they get labels 2 and 3. Without these rows min_vars
        // could not be filled from them.
        for (py::handle v : varlist)
            if (!model_shared::contains(scored, v)) missing.append(v);
        if (py::len(missing) > 0) {
            py::dict zero;
            zero["feature"] = missing;
            zero["importance"] = py::float_(0.0);
            py::list parts;
            parts.append(imp);
            parts.append(pd.attr("DataFrame")(zero));
            imp = pd.attr("concat")(parts, py::arg("ignore_index") = true);
        }
    }
    py::object importance = imp[py::str("importance")];
    py::object total = importance.attr("sum")();
    // A model without splits has a total of 0. Dividing by 1 makes every share 0, so any threshold
    // of 0 or more keeps all variables. For LightGBM the total stays 0, the shares become NaN, no
    // comparison holds and min_vars alone decides.
    if (xgb && !vm::truth(total)) total = py::int_(1);
    // The C API returns a new reference or null. Null means a Python error is pending; otherwise
    // reinterpret_steal takes over the reference without raising its count.
    PyObject* share = PyNumber_TrueDivide(importance.attr("cumsum")().ptr(), total.ptr());
    if (!share) throw py::error_already_set();
    vm::set_item(imp, py::str("cum_importance"), py::reinterpret_steal<py::object>(share));

    // The variable that crosses the threshold is not kept. Importances 50, 30, 15 and 5 give
    // shares 0.5, 0.8, 0.95 and 1.0, so a threshold of 0.9 keeps the first two. A single dominant
    // variable can exceed the threshold on its own and leave nothing selected at this point.
    PyObject* within = PyObject_RichCompare(imp[py::str("cum_importance")].ptr(), threshold.ptr(), Py_LE);
    if (!within) throw py::error_already_set();
    py::object mask = py::reinterpret_steal<py::object>(within);
    py::list selected_idx = py::list(vm::builtin("list")(imp.attr("index")[mask]));
    const long long floor = vm::arg_int_value(min_vars, "min_vars");
    if (static_cast<long long>(py::len(selected_idx)) < floor) {
        // Falls back to the top ranks, limited by the number of rows. In the example above,
        // min_vars 3 gives ranks 0, 1 and 2, and min_vars 10 gives all four. With min_vars 0 the
        // selection may stay empty.
        const long long k = std::min<long long>(floor, static_cast<long long>(py::len(imp)));
        selected_idx = py::list();
        for (long long i = 0; i < k; ++i) selected_idx.append(py::int_(i));
    }
    py::object selected_vars =
        vm::builtin("list")(imp.attr("loc")[py::make_tuple(selected_idx, py::str("feature"))]);

    // Skips all scoring. The eliminator unpacks exactly two values in this case.
    if (!ret_perf) return py::make_tuple(selected_vars, model);

    const char* score_col = xgb ? "_xgbm_score" : "_lgbm_score";
    // Score with the trees early stopping kept (LightGBM's predict does so by itself).
    py::object iteration_range;
    if (xgb) {
        PyObject* best = PyObject_GetAttrString(model.ptr(), "best_iteration");
        if (best) {
            py::object b = py::reinterpret_steal<py::object>(best);
            // best_iteration counts from 0 and the end of the range is exclusive, so a best
            // iteration of 37 needs (0, 38).
            iteration_range = py::make_tuple(0, b + py::int_(1));
        } else {
            // The attribute is missing when no best iteration was recorded. The error has to be
            // cleared, or it would surface in a later Python call; the range then stays null and
            // predict runs without it.
            PyErr_Clear();
        }
    }
    py::dict perf_dict;
    for (py::handle item : datain_all.attr("items")()) {
        py::object name = item[py::int_(0)];
        // The score column is added to a copy, so the caller's frame keeps its columns.
        py::object df_score = py::object(item[py::int_(1)]).attr("copy")();
        py::object score;
        if (xgb) {
            // Scoring needs every variable the model was trained on, in the same order, so varlist
            // is used here and not selected_vars.
            py::object dmat = lib.attr("DMatrix")(model_shared::select_columns(df_score, varlist, what));
            score = iteration_range ? model.attr("predict")(dmat, py::arg("iteration_range") = iteration_range)
                                    : model.attr("predict")(dmat);
        } else {
            score = model.attr("predict")(model_shared::select_columns(df_score, varlist, what));
        }
        vm::set_item(df_score, py::str(score_col), score);
        // Each data set is summarised by its own call and fills one role: "mdl" as train, "hd" as
        // validation, any other name as oot. The other two roles receive None.
        const bool is_mdl = model_shared::equals_str(name, "mdl");
        const bool is_hd = !is_mdl && model_shared::equals_str(name, "hd");
        py::object none = py::none();
        py::object perf = get_perf_summary(
            py::arg("train") = is_mdl ? df_score : none, py::arg("validation") = is_hd ? df_score : none,
            py::arg("oot") = (!is_mdl && !is_hd) ? df_score : none, py::arg("tgt_name") = dep,
            py::arg("scr_name") = score_col, py::arg("precision") = precision,
            py::arg("min_bin_prop") = min_bin_prop, py::arg("include_missing") = include_missing,
            py::arg("equal_freq") = equal_freq);
        // Keyed by data set name, which is what the analyzer's trend method looks up.
        perf_dict[name] = perf;
    }
    return py::make_tuple(selected_vars, model, perf_dict);
}

std::vector<vm::Param> round_params(bool xgb) {
    py::object none = py::none();
    std::vector<vm::Param> p = {
        ann(vm::req("train_data"), "pd.DataFrame"),
        ann(vm::req("varlist"), "List[str]"),
        ann(vm::req("dep"), "str"),
        ann(vm::opt("varreduct_params", none), "Optional[Dict]"),
        ann(vm::opt("stopping_metric", py::str("auc")), "str"),
        ann(vm::opt("seed", py::int_(42)), "int"),
        ann(vm::opt("num_boost_round", py::int_(200)), "int"),
        ann(vm::opt("early_stopping_rounds", py::int_(20)), "int"),
        ann(vm::opt("importance_type", py::str("gain")), "str"),
        ann(vm::opt("cum_importance_threshold", py::float_(0.99)), "float"),
        ann(vm::opt("min_vars", py::int_(10)), "int"),
        ann(vm::opt("validation_data", none), "Optional[pd.DataFrame]"),
        ann(vm::opt("test_data_dict", none), "Optional[Dict[str, pd.DataFrame]]"),
        ann(vm::opt("ret_perf", py::bool_(true)), "bool"),
        ann(vm::opt("nbins", py::int_(10)), "int"),
        ann(vm::opt("precision", py::int_(5)), "int"),
        ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
        ann(vm::opt("include_missing", py::bool_(true)), "bool"),
        ann(vm::opt("equal_freq", py::bool_(true)), "bool"),
        ann(vm::opt("ascending", py::bool_(true)), "bool"),
        ann(vm::opt("fillna", none), "Optional[float]"),
        ann(vm::opt("spec_values", none), "Optional[List]"),
    };
    // Declared for XGBoost only, and run_round asks for it only in that case. The names in this
    // list must match the strings that run_round and round_numbers look up.
    if (xgb) p.push_back(ann(vm::opt("monotone_constraints", none), "Optional[Dict[str, int]]"));
    return p;
}

}  // namespace

void register_rounds(py::module_& m) {
    // The same flag has to go to round_params and run_round, since the declared parameters and the
    // ones read depend on it together.
    set_return_annotation(
        vm::def(m, "backward_lgbm", round_params(false), [](vm::Args& a) { return run_round(a, false); }, kLgbmDoc),
        "Tuple");
    set_return_annotation(
        vm::def(m, "backward_xgbm", round_params(true), [](vm::Args& a) { return run_round(a, true); }, kXgbmDoc),
        "Tuple");
}

}  // namespace prune_walk
