// BackwardVariableEliminator: several elimination rounds, each on the
// variables the previous round kept.
#include "Model/Prune_Walk/prune_walk.hpp"

#include "Model/model_shared.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"

namespace prune_walk {

namespace {

// Runs backward elimination as a chain of rounds, where the variables kept by one round become the
// input of the next. The constructor checks and stores the data, and run calls the module's
// single-round function for the chosen library and appends one record per round to a list held on
// the object. The final-variable and summary methods only read that list, so before a run they
// give the starting variables and an empty table. Each run replaces the list, and its records are
// also what the analyzer class reads.
constexpr const char* kClass = "BackwardVariableEliminator";

const char* kClassDoc = R"(LightGBM / XGBoost 向后变量消除流程封装：多轮消除与结果汇总。

每轮调用 backward_lgbm（model_type 为 "lgbm"、"lgb" 或 "lightgbm"）或 backward_xgbm
（"xgbm"、"xgb" 或 "xgboost"，大小写不限；其他取值报 ValueError），下一轮只用上一轮
保留的变量；保留变量数不超过 min_vars 时提前结束。

示例:
    >>> elim = BackwardVariableEliminator(train_data=train, varlist=varlist, dep='target',
    ...                                   model_type='lgbm', validation_data=valid)
    >>> results = elim.run(n_rounds=5)
    >>> elim.get_summary()
    >>> final_vars = elim.get_final_vars()
)";

const char* const kLgbNames[] = {"lgbm", "lgb", "lightgbm"};
const char* const kXgbNames[] = {"xgbm", "xgb", "xgboost"};

// The comparison is exact, so callers pass lowercase text. The parameter is a reference to an
// array of exactly three names, so adding an alias to one table means changing this type too.
bool in_names(const std::string& v, const char* const (&names)[3]) {
    for (const char* n : names)
        if (v == n) return true;
    return false;
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    py::object varlist = exact_list(a.get("varlist"), "varlist");
    py::object dep = exact_str(a.get("dep"), "dep");
    py::object model_type = exact_str(a.get("model_type"), "model_type");
    py::object tdd = exact_dict(a.get("test_data_dict"), "test_data_dict", true);
    // The lowercase form is what gets stored, since run compares it without folding case: "LGBM"
    // is kept as "lgbm". run tests only the LightGBM names and takes anything else as XGBoost.
    py::object lowered = model_type.attr("lower")();
    const std::string code = vm::py_str(lowered);
    // A typo (or "lgb", the facade's own name) must not silently run XGBoost.
    if (!in_names(code, kLgbNames) && !in_names(code, kXgbNames))
        throw py::value_error("model_type must be 'lgbm' (also 'lgb', 'lightgbm') or 'xgbm' (also 'xgb', "
                              "'xgboost'), in any case; got: " + vm::py_repr(model_type));
    // Every check comes before the first assignment, so a refused argument leaves no half-filled
    // object.
    vm::check_held_target(a.get("train_data"), dep, "BackwardVariableEliminator");
    self.attr("train_data") = a.get("train_data");
    self.attr("varlist") = varlist;
    self.attr("dep") = dep;
    self.attr("model_type") = lowered;
    self.attr("validation_data") = a.get("validation_data");
    // None and an empty dict both become a new empty dict, while a filled one is held as passed.
    self.attr("test_data_dict") = vm::truth(tdd) ? tdd : py::dict();
    self.attr("_results") = py::list();
    return py::none();
}

py::object run(vm::Args& a) {
    py::object self = a[0];
    py::object n_rounds = int_arg(a.get("n_rounds"), "n_rounds");
    const RoundNumbers num = round_numbers(a);
    const py::object &seed = num.seed, &num_boost_round = num.num_boost_round,
                     &early_stopping_rounds = num.early_stopping_rounds, &threshold = num.threshold,
                     &min_vars = num.min_vars, &nbins = num.nbins;
    const bool ret_perf = num.ret_perf;
    py::object params = exact_dict(a.get("varreduct_params"), "varreduct_params", true);
    py::object stopping_metric = exact_str(a.get("stopping_metric"), "stopping_metric");
    py::object importance_type = exact_str(a.get("importance_type"), "importance_type");
    py::dict extra = py::dict(vm::builtin("dict")(a.get("kwargs")));

    // Copied, so the object's starting list stays apart from the working list of the rounds.
    py::list current = py::list(vm::builtin("list")(self.attr("varlist")));
    py::list results;
    // Stored before the loop and filled in place. If a round fails, the records of the finished
    // rounds can still be read through get_summary and get_final_vars. Arguments refused above
    // this point leave the previous run's records untouched.
    self.attr("_results") = results;
    const bool lgbm = in_names(vm::py_str(self.attr("model_type")), kLgbNames);
    const char* fn_name = lgbm ? "backward_lgbm" : "backward_xgbm";
    py::object round_fn = self_attr(fn_name);
    py::object deepcopy = py::module_::import("copy").attr("deepcopy");
    py::object logging = py::module_::import("logging");
    const long long rounds = vm::arg_int_value(n_rounds, "n_rounds");
    // The loop works on plain integers, while the Python object min_vars is what each round
    // receives. With n_rounds of 0 or less the loop is skipped and the result is an empty list.
    const long long floor = vm::arg_int_value(min_vars, "min_vars");

    for (long long r = 1; r <= rounds; ++r) {
        vm::InterruptCheck::check();
        logging.attr("info")("[BackwardVariableEliminator] Round " + std::to_string(r) + "/" +
                             std::to_string(rounds) + ", vars=" + std::to_string(py::len(current)));
        py::dict kw;
        kw["train_data"] = self.attr("train_data");
        kw["varlist"] = current;
        kw["dep"] = self.attr("dep");
        // The round function writes its presets into the dictionary it is given. A fresh deep copy
        // per round keeps them out of the caller's dictionary and out of the next round, where
        // XGBoost constraints built for the earlier, longer variable list would otherwise stay in
        // force.
        kw["varreduct_params"] = deepcopy(params);
        kw["stopping_metric"] = stopping_metric;
        kw["seed"] = seed;
        kw["num_boost_round"] = num_boost_round;
        kw["early_stopping_rounds"] = early_stopping_rounds;
        kw["importance_type"] = importance_type;
        kw["cum_importance_threshold"] = threshold;
        kw["min_vars"] = min_vars;
        kw["validation_data"] = self.attr("validation_data");
        kw["test_data_dict"] = self.attr("test_data_dict");
        kw["ret_perf"] = py::bool_(ret_perf);
        kw["nbins"] = nbins;
        for (auto item : extra) {
            // An extra keyword may add a setting, such as precision, but may not replace one
            // already set above: it raises, as Python does for a repeated argument.
            if (kw.contains(item.first)) model_shared::raise_multiple_values(round_fn, item.first);
            kw[item.first] = item.second;
        }
        py::object out = round_fn(**kw);
        py::object selected, model;
        py::object perf;
        // The round function returns two values without performance and three with it, so the
        // expected count has to follow ret_perf.
        std::vector<py::object> parts = vm::unpack_n(out, ret_perf ? 3 : 2);
        selected = parts[0], model = parts[1];
        // An empty dict keeps the record's shape the same, and the analyzer's trend then simply
        // finds no data set in it.
        perf = ret_perf ? parts[2] : py::dict();
        py::dict record;
        record["round"] = py::int_(r);
        // Taken while `current` is still this round's input; it is replaced only after the record
        // is stored.
        record["n_vars_in"] = py::int_(py::len(current));
        record["n_vars_out"] = py::int_(py::len(selected));
        record["selected_vars"] = selected;
        record["model"] = model;
        record["perf"] = perf;
        results.append(record);
        // A new list, so the next round does not work on the list held in the record.
        current = py::list(vm::builtin("list")(selected));
        // Tested after a round, so the first one runs even if the starting list is already this
        // short. With min_vars 10 and counts 50, 24, 10, the loop ends after the second round,
        // because 10 <= 10.
        if (static_cast<long long>(py::len(current)) <= floor) {
            logging.attr("info")("[BackwardVariableEliminator] Reached min_vars=" + std::to_string(floor) +
                                 ", stopping early.");
            break;
        }
    }
    // The caller receives the same list that the object holds, so changes to it also show in
    // get_summary and get_final_vars.
    return std::move(results);
}

py::object final_vars(vm::Args& a) {
    py::object self = a[0];
    py::object results = self.attr("_results");
    // Before any round this is the starting list. Afterwards it is the list inside the last
    // record, not a copy.
    py::object out = py::len(results) == 0 ? py::object(self.attr("varlist"))
                                           : py::object(results[py::int_(-1)][py::str("selected_vars")]);
    // The attributes can be reassigned from Python, so the declared list type is checked here;
    // None is let through.
    if (!out.is_none() && !PyList_Check(out.ptr())) vm::raise_return_type("list", out);
    return out;
}

py::object summary(vm::Args& a) {
    py::list rows;
    for (py::handle rec : a[0].attr("_results")) {
        py::dict row;
        row["round"] = rec[py::str("round")];
        row["n_vars_in"] = rec[py::str("n_vars_in")];
        row["n_vars_out"] = rec[py::str("n_vars_out")];
        // For example, 50 in and 24 out gives 26 removed.
        row["vars_removed"] = py::object(rec[py::str("n_vars_in")]) - py::object(rec[py::str("n_vars_out")]);
        rows.append(row);
    }
    return vm::pd().attr("DataFrame")(rows);
}

}  // namespace

void register_eliminator(py::module_& m) {
    py::object none = py::none();
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), ann(vm::req("train_data"), "pd.DataFrame"),
                                 ann(vm::req("varlist"), "List[str]"), ann(vm::req("dep"), "str"),
                                 ann(vm::opt("model_type", py::str("lgbm")), "str"),
                                 ann(vm::opt("validation_data", none), "Optional[pd.DataFrame]"),
                                 ann(vm::opt("test_data_dict", none), "Optional[Dict[str, pd.DataFrame]]")},
                                init);
    // run passes each of these settings to the round function explicitly, so the defaults here are
    // the ones that count, not those in round_params. Settings that are not listed travel through
    // kwargs.
    py::object run_fn = vm::method(
        m, kClass, "run",
        {vm::req("self"), ann(vm::opt("n_rounds", py::int_(5)), "int"),
         ann(vm::opt("varreduct_params", none), "Optional[Dict]"),
         ann(vm::opt("stopping_metric", py::str("auc")), "str"), ann(vm::opt("seed", py::int_(42)), "int"),
         ann(vm::opt("num_boost_round", py::int_(200)), "int"),
         ann(vm::opt("early_stopping_rounds", py::int_(20)), "int"),
         ann(vm::opt("importance_type", py::str("gain")), "str"),
         ann(vm::opt("cum_importance_threshold", py::float_(0.99)), "float"),
         ann(vm::opt("min_vars", py::int_(10)), "int"), ann(vm::opt("ret_perf", py::bool_(true)), "bool"),
         ann(vm::opt("nbins", py::int_(10)), "int"), vm::varkw("kwargs")},
        run,
        "运行多轮向后变量消除；每轮使用参数字典的深拷贝。返回各轮记录列表（round、n_vars_in、n_vars_out、"
        "selected_vars、model、perf）。");
    set_return_annotation(run_fn, "List[Dict]");
    ns["run"] = run_fn;
    py::object fv = vm::method(m, kClass, "get_final_vars", {vm::req("self")}, final_vars,
                               "最后一轮保留的变量（尚未运行时为初始变量列表）。");
    set_return_annotation(fv, "List[str]");
    ns["get_final_vars"] = fv;
    py::object gs = vm::method(m, kClass, "get_summary", {vm::req("self")}, summary,
                               "每轮一行：round、n_vars_in、n_vars_out、vars_removed。");
    set_return_annotation(gs, "pd.DataFrame");
    ns["get_summary"] = gs;
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace prune_walk
