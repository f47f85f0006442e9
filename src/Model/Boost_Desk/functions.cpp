// Library accessors, feature-name helpers, training and importance functions.
#include "Model/Boost_Desk/boost_desk.hpp"
#include "common/arg_kinds.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/feature_names.hpp"
#include "common/vif_kernels.hpp"

namespace boost_desk {

// Trains LightGBM and XGBoost binary classifiers and reads feature names and importances back from
// them. Each training function obtains its library, checks the seed and count parameters and then
// branches: a dask frame goes to the library's distributed estimator and comes back as a local
// model, while other input is fitted directly. The quick-train functions sit in front, turning
// columns of two frames into the arguments of those training functions. LightGBM models also have
// the caller's column names recorded after the fit, and the name and importance helpers prefer
// these to the booster's. The name helpers try one source after another and give None when no
// source has names.
void check_booster_params(const py::object& params, const char* who) {
    // Parameters that are not a dict are left unchecked here and raise nothing at this point.
    if (!PyDict_Check(params.ptr())) return;
    // Each alias of the seed has its own entry because keys are looked up literally; a parameter
    // under a name outside this table passes unchecked.
    static const std::pair<const char*, const char*> kinds[] = {
        {"seed", "seed/none/max=2147483647"},          {"random_state", "seed/none/max=2147483647"},
        {"random_seed", "seed/none/max=2147483647"},   {"num_boost_round", "count/max=1000000"},
        {"early_stopping_rounds", "count/none"}};
    py::dict d = py::reinterpret_borrow<py::dict>(params);
    for (const auto& [key, kind] : kinds) {
        py::str k(key);
        // Absent keys are skipped, so a missing early_stopping_rounds is not reported here;
        // lgb_model finds that out when it reads the entry.
        if (!d.contains(k)) continue;
        vm::check_arg(vm::parse_arg_rule(kind), d[k], std::string(who) + ": params[" + vm::py_repr(k) + "]");
    }
}

py::object fitted_calibrator(const py::object& estimator, const py::object& x, const py::object& y,
                             const py::object& method, const py::object& cv) {
    // Looked up at call time under the same name that get_base_margin tests against, so a rebound
    // class is both built and recognised.
    py::object Calibrated = self_attr("CalibratedClassifierCV");
    // Releases that deprecate (or dropped) cv='prefit' calibrate a frozen
    // estimator instead: one calibrator on all rows, the model untouched.
    py::object frozen_cls = model_shared::frozen_estimator_for(cv);
    // A null frozen_cls selects the plain form, which hands cv on as given. The frozen form leaves
    // cv out, because freezing already keeps the fitted model from being trained again.
    py::object cal = frozen_cls ? Calibrated(frozen_cls(estimator), py::arg("method") = method)
                                : Calibrated(estimator, py::arg("method") = method, py::arg("cv") = cv);
    cal.attr("fit")(x, y);
    return cal;
}

namespace {

// The install text is joined to the literal at compile time, so both macros have to expand to
// string literals.
const char* kLgbHint = "lightgbm is required. Install with: " VELMORA_LGB_INSTALL;
const char* kXgbHint = "xgboost is required. Install with: " VELMORA_XGB_INSTALL;

// The training functions call these accessors by their module names, so a caller that rebinds one
// supplies the library object used for a single-machine fit.
py::object get_lgb(vm::Args&) { return model_shared::import_or_hint("lightgbm", kLgbHint); }
py::object get_xgb(vm::Args&) { return model_shared::import_or_hint("xgboost", kXgbHint); }

// Gives a fresh list of names, or None for no names: None itself, an empty sequence and a value
// that cannot be iterated all end as None. Callers can then try several sources with a single
// is_none test.
py::object coerce_names(const py::object& v) {
    if (v.is_none()) return py::none();
    PyObject* lst = PySequence_List(v.ptr());
    if (!lst) {
        // TypeError is how Python reports a value that cannot be iterated; other errors go on to
        // the caller. The error has to be cleared before returning None, or it would surface at
        // some later, unrelated call.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    py::list out = py::reinterpret_steal<py::list>(lst);
    if (py::len(out) == 0) return py::none();
    return std::move(out);
}

// getattr(obj, name, None).
py::object getattr_none(py::handle obj, const char* name) {
    py::object v = model_shared::attr_or_null(obj, name);
    return v ? v : py::object(py::none());
}

// The names the estimator (or its booster) gives.
py::object extract_booster_names(const py::object& est) {
    // Plain attributes are tried before any booster is touched. An empty list counts as no names,
    // so the search moves on to the next source.
    for (const char* name : {"feature_names_in_", "feature_name_", "feature_names_"}) {
        py::object names = coerce_names(getattr_none(est, name));
        if (!names.is_none()) return names;
    }
    // LightGBM's booster gives its names through a method. Without a booster the second lookup
    // runs on None, finds nothing, and the callable test then skips the block.
    py::object booster = getattr_none(est, "booster_");
    py::object fn = getattr_none(booster, "feature_name");
    if (PyCallable_Check(fn.ptr())) {
        py::object names = coerce_names(fn());
        if (!names.is_none()) return names;
    }
    py::object get_booster = getattr_none(est, "get_booster");
    if (PyCallable_Check(get_booster.ptr())) {
        py::object b = py::none();
        try {
            // XGBoost raises here for an estimator that is not fitted. That is treated as having
            // no names and leaves b as None, while KeyboardInterrupt and SystemExit, which do not
            // derive from Exception, go on to the caller.
            b = get_booster();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
        py::object names = coerce_names(getattr_none(b, "feature_names"));
        if (!names.is_none()) return names;
    }
    return py::none();
}

// The booster's names are fetched even when the caller's are recorded, because they are an input
// to that lookup and the result when it gives nothing.
py::object extract_names(const py::object& est) {
    py::object names = extract_booster_names(est);
    // A LightGBM classifier of ours: the caller's names, not the booster's.
    if (py::object caller = vm::caller_feature_names(est, names)) return caller;
    return names;
}

py::object coerce_feature_names(vm::Args& a) { return coerce_names(a[0]); }
py::object extract_feature_names(vm::Args& a) { return extract_names(a[0]); }

py::object ensure_feature_names_in(vm::Args& a) {
    const py::object& est = a[0];
    const py::object& names = a[1];
    // Existing names are not overwritten, and with no names to give the estimator is left alone.
    if (names.is_none() || py::hasattr(est, "feature_names_in_")) return py::none();
    try {
        // The object dtype keeps each name as it is. Left to itself, NumPy would turn a mixed list
        // such as [1, 'a'] into text, and the name 1 would become '1'.
        py::object arr = vm::np().attr("asarray")(names, py::arg("dtype") = vm::builtin("object"));
        py::setattr(est, "feature_names_in_", arr);
    } catch (py::error_already_set& e) {
        // Setting the attribute is a best effort: a class may define it as a property without a
        // setter. The estimator then stays without the names, and the caller sees no error.
        if (!e.matches(PyExc_Exception)) throw;
    }
    return py::none();
}

// The highest depth set_num_leaves accepts. 2 ** 64 is 18446744073709551616, which a Python
// integer holds exactly.
constexpr long kMaxTreeDepth = 64;

// Works on Python number objects, so integers stay exact. Depth 5 with wgt 0.25 gives 32 - 8.0 =
// 24.0, returned as 24. The final int() cuts towards zero: depth 3 with wgt 0.3 gives 8 - 2.4 =
// 5.6, returned as 5.
py::object set_num_leaves(vm::Args& a) {
    // A depth past any tree's would make 2 ** max_depth a number without
    // end (2 ** 2 ** 64 never finishes): refused by name.
    if (!vm::is_none(a[0]) && !PyBool_Check(a[0].ptr())) {
        // Comparing as Python objects lets an integer too large for a C long be judged as well. A
        // depth of 64 passes and 65 is refused.
        PyObject* big = PyObject_RichCompare(a[0].ptr(), py::int_(kMaxTreeDepth).ptr(), Py_GT);
        if (big) {
            const int over = PyObject_IsTrue(big);
            Py_DECREF(big);
            if (over > 0)
                throw py::value_error("set_num_leaves: max_depth must be at most " + std::to_string(kMaxTreeDepth) +
                                      ", got " + vm::cut_text(vm::py_repr(a[0]), 60));
            if (over < 0) PyErr_Clear();
        } else {
            // A str, for instance, cannot be compared with an int. That error is dropped, so the
            // power step below raises its own for the same value.
            PyErr_Clear();
        }
    }
    // 2 ** max_depth with the interpreter's rules (a float depth gives a float).
    PyObject* pw = PyNumber_Power(py::int_(2).ptr(), a[0].ptr(), Py_None);
    if (!pw) throw py::error_already_set();
    py::object full = py::reinterpret_steal<py::object>(pw);
    PyObject* part = PyNumber_Multiply(full.ptr(), a[1].ptr());
    if (!part) throw py::error_already_set();
    PyObject* diff = PyNumber_Subtract(full.ptr(), part);
    // The product is an owned raw reference. Releasing it before the null test below means a
    // failed subtraction does not leak it.
    Py_DECREF(part);
    if (!diff) throw py::error_already_set();
    return vm::builtin("int")(py::reinterpret_steal<py::object>(diff));
}

// ---- training on dask frames ------------------------------------------------
//
// A dask training frame is handed to the library's own dask estimator on the
// current distributed Client (never a cluster of its own); the fitted model
// is brought back as the plain local estimator, so prediction, saving and the
// wrappers work as after a single-machine fit.  With more than one worker the
// library trains on each worker's rows and merges histograms: the trees are
// not those of single-machine training.

bool is_dask(py::handle obj) {
    // A dask object cannot exist before dask has been imported, so its absence from sys.modules
    // settles the answer without paying for an import. The bridge module is consulted after that.
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

// Both dask training functions call this first, so a missing Client is reported before any
// collection is joined or estimator built. `who` puts the name of the called function at the start
// of the message.
py::object dask_client(const char* who) {
    py::object client = vm::modattr("Velmora.Core.Dask_Bridge", "current_client")();
    if (client.is_none())
        throw py::value_error(std::string(who) +
                              ": training on a dask frame runs through the library's dask interface, which needs a "
                              "distributed Client; connect one (distributed.Client(...)) or train on pandas");
    return client;
}

// valx is tested before valy, so when neither is a dask collection the message names valx. The
// check has to come before one_selection_args, which joins the two.
void require_dask_eval(vm::Args& a, const char* who) {
    for (const char* k : {"valx", "valy"})
        if (!is_dask(a.get(k)))
            throw py::type_error(std::string(who) + ": with a dask training frame, " + k +
                                 " must be a dask collection too (dd.from_pandas(...) for a small one)");
}

// The arguments named in `train` (and those in `valid`) taken from one joined
// collection, so that their partitions agree: the libraries zip the features'
// partitions with the target's, and two selections of one frame (x = tr[X],
// y = tr["y"]) can be read in different partitions.  None stays None.
py::dict one_selection_args(vm::Args& a, std::initializer_list<const char*> train,
                            std::initializer_list<const char*> valid, const char* who) {
    py::dict out;
    // Training and validation arguments are joined as separate groups: their rows differ, and
    // partitions have to agree within a group, not across the two.
    for (auto group : {train, valid}) {
        py::list colls;
        std::vector<const char*> keys;
        for (const char* k : group) {
            // A None argument is recorded at once and kept out of the joined list, so `colls` and
            // `keys` stay in step. With x, y, wgt=None and init_score the keys are x, y,
            // init_score, and got[2] belongs to init_score.
            if (vm::is_none(a.get(k))) {
                out[k] = py::none();
                continue;
            }
            colls.append(a.get(k));
            keys.push_back(k);
        }
        // Results are matched to names by position, so the returned list has to keep the order of
        // `colls`.
        py::list got = vm::modattr("Velmora.Core.Dask_Bridge", "_one_selection")(colls, py::str(who));
        for (size_t i = 0; i < keys.size(); ++i) out[keys[i]] = got[i];
    }
    return out;
}

// Finds the client, checks the validation pair, builds the estimator, aligns the partitions and
// fits, in that order. Each step before the fit can refuse the input while no training has
// started.
py::object dask_lgb_model(vm::Args& a, const py::object& lgb, const py::dict& ctor, const py::object& metric) {
    py::object client = dask_client("lgb_model");
    require_dask_eval(a, "lgb_model");
    // LightGBM's dask estimator takes no callbacks: no early stopping there.
    py::dict kw = ctor;
    // `kw` is a second handle on the dict behind `ctor`, not a copy, so this deletion and the
    // client entry below change both. lgb_model passes a dict of its own making, and the caller's
    // parameters stay as they were. Deleting an absent key would raise KeyError, hence the test.
    if (kw.contains("early_stopping_rounds")) PyDict_DelItemString(kw.ptr(), "early_stopping_rounds");
    kw["client"] = client;
    py::object model = py::module_::import("lightgbm.dask").attr("DaskLGBMClassifier")(**kw);
    py::dict got = one_selection_args(a, {"x", "y", "wgt", "init_score"}, {"valx", "valy"}, "lgb_model");
    // The one validation pair as the installed release takes it (eval_X /
    // eval_y from LightGBM 4.7 on, eval_set before).
    py::dict eval_kw;
    // The signature of the installed fit is inspected, so the choice does not depend on parsing a
    // version number.
    py::object params = py::module_::import("inspect").attr("signature")(model.attr("fit")).attr("parameters");
    if (model_shared::has_key(params, "eval_X")) {
        eval_kw["eval_X"] = py::make_tuple(got["valx"]);
        eval_kw["eval_y"] = py::make_tuple(got["valy"]);
    } else {
        py::list eval_set;
        eval_set.append(py::make_tuple(got["valx"], got["valy"]));
        eval_kw["eval_set"] = eval_set;
    }
    model.attr("fit")(got["x"], got["y"], **eval_kw, py::arg("eval_metric") = metric,
                      py::arg("sample_weight") = got["wgt"], py::arg("init_score") = got["init_score"]);
    // to_local gives an ordinary LGBMClassifier that no longer depends on the client. The column
    // names are then recorded on this copy, since it is the object returned.
    py::object local = model.attr("to_local")();
    vm::record_feature_names(local, vm::dask_meta(a.get("x")));
    return local;
}

// Follows the same order as the LightGBM version, but passes the constructor parameters on whole,
// early_stopping_rounds included.
py::object dask_xgb_model(vm::Args& a, const py::object& xgb, const py::dict& ctor) {
    py::object client = dask_client("xgb_model");
    require_dask_eval(a, "xgb_model");
    py::object model = py::module_::import("xgboost.dask").attr("DaskXGBClassifier")(**ctor);
    // The client is not a model parameter, so it is set on the finished estimator. It has to be in
    // place before fit, which would otherwise look for a default client.
    model.attr("client") = client;
    py::dict got =
        one_selection_args(a, {"x", "y", "sample_weight", "base_margin"}, {"valx", "valy"}, "xgb_model");
    py::list eval_set;
    eval_set.append(py::make_tuple(got["valx"], got["valy"]));
    model.attr("fit")(got["x"], got["y"], py::arg("eval_set") = eval_set, py::arg("verbose") = false,
                      py::arg("sample_weight") = got["sample_weight"],
                      py::arg("sample_weight_eval_set") = a.get("sample_weight_eval_set"),
                      py::arg("base_margin") = got["base_margin"],
                      py::arg("base_margin_eval_set") = a.get("base_margin_eval_set"));
    // The plain classifier over the trained booster.
    py::object local = xgb.attr("XGBClassifier")(**ctor);
    // The trained booster crosses over as an in-memory UBJSON buffer, with no temporary file. The
    // local classifier is first built with the same parameters, and loading then gives it the
    // trees.
    local.attr("load_model")(model.attr("get_booster")().attr("save_raw")("ubj"));
    return local;
}

// Splits the parameters: eval_metric goes to fit, the other entries to the constructor. Dask input
// leaves before the callbacks are built, so early stopping applies to the single-machine fit.
py::object lgb_model(vm::Args& a) {
    py::object lgb = self_attr("_get_lgb")();
    const py::object& params_dict = a.get("params_dict");
    check_booster_params(params_dict, "lgb_model");
    // A new dict, so leaving out eval_metric does not change the caller's.
    py::dict ctor;
    for (py::handle item : params_dict.attr("items")()) {
        py::object key = item[py::int_(0)];
        if (!equals_str(key, "eval_metric")) ctor[key] = item[py::int_(1)];
    }
    using model_shared::has_key;
    if (is_dask(a.get("x"))) {
        // eval_metric wins over metric, and "auc" is the fallback. With {'metric':
        // 'binary_logloss'} alone, that entry stays among the constructor parameters and is given
        // to fit as well.
        py::object dmetric = has_key(params_dict, "eval_metric") ? py::object(params_dict[py::str("eval_metric")])
                              : has_key(params_dict, "metric")    ? py::object(params_dict[py::str("metric")])
                                                                  : py::object(py::str("auc"));
        return dask_lgb_model(a, lgb, ctor, dmetric);
    }
    py::object model = lgb.attr("LGBMClassifier")(**ctor);
    py::list eval_set;
    eval_set.append(py::make_tuple(a.get("valx"), a.get("valy")));
    py::object metric = has_key(params_dict, "eval_metric") ? py::object(params_dict[py::str("eval_metric")])
                        : has_key(params_dict, "metric")    ? py::object(params_dict[py::str("metric")])
                                                            : py::object(py::str("auc"));
    py::list callbacks;
    // Reading early_stopping_rounds raises KeyError when it is absent, which makes the entry
    // required for a local fit. The dask branch above has already returned and does not read it.
    callbacks.append(lgb.attr("early_stopping")(
        py::arg("stopping_rounds") = params_dict[py::str("early_stopping_rounds")], py::arg("verbose") = false));
    // A period of 0 turns off the evaluation lines LightGBM would otherwise print during training.
    callbacks.append(lgb.attr("log_evaluation")(py::arg("period") = 0));
    // LightGBM 4.7 deprecates eval_set in favour of eval_X / eval_y: the same
    // one validation pair, given the way the installed release expects it.
    py::dict eval_kw;
    py::object params = py::module_::import("inspect").attr("signature")(model.attr("fit")).attr("parameters");
    if (model_shared::has_key(params, "eval_X")) {
        eval_kw["eval_X"] = py::make_tuple(a.get("valx"));
        eval_kw["eval_y"] = py::make_tuple(a.get("valy"));
    } else {
        eval_kw["eval_set"] = eval_set;
    }
    // Initial scores of the validation rows (one array per validation set, as
    // LightGBM takes them): early stopping then measures base + trees.
    const py::object& eval_init = a.get("eval_init_score");
    // The key is left out when there is nothing to pass, so fit keeps its own default.
    if (!eval_init.is_none()) eval_kw["eval_init_score"] = eval_init;
    model.attr("fit")(a.get("x"), a.get("y"), **eval_kw, py::arg("eval_metric") = metric,
                      py::arg("callbacks") = callbacks, py::arg("sample_weight") = a.get("wgt"),
                      py::arg("init_score") = a.get("init_score"));
    // Done after the fit, on the object that is returned, so that extract_names and lgb_varimp can
    // give the columns of x where the booster holds rewritten names.
    vm::record_feature_names(model, a.get("x"));
    return model;
}

// Renumbering after the sort makes row 0 the most important feature; drop=True keeps the old row
// numbers from turning into a column.
py::object sorted_importance(const py::object& frame) {
    return frame.attr("sort_values")("importance", py::arg("ascending") = false)
        .attr("reset_index")(py::arg("drop") = true);
}

// Names and gains come from the same booster in the same feature order, which is why they can be
// set side by side without a join. Recorded caller names replace the booster's by position, so
// their order has to match too.
py::object lgb_varimp(vm::Args& a) {
    py::object booster = a[0].attr("booster_");
    py::dict cols;
    py::object names = booster.attr("feature_name")();
    py::object caller = vm::caller_feature_names(a[0], names);
    cols["feature"] = caller ? caller : names;
    cols["importance"] = booster.attr("feature_importance")(py::arg("importance_type") = "gain");
    return sorted_importance(vm::pd().attr("DataFrame")(cols));
}

// The keyword arguments of a training function from the data-frame form's
// arguments: the weights column, then x / y of both frames (in this order),
// and the parameters; the weights go under `weight_key`.
py::dict frame_training_kwargs(vm::Args& a, const char* weight_key, const char* what) {
    const py::object& train = a.get("train_data");
    const py::object& valid = a.get("validation_data");
    const py::object& x = a.get("x");
    const py::object& y = a.get("y");
    const py::object& wgt_col = a.get("wgt_col");
    // `what` is a switch as well as the start of the messages: the infinity test runs for this
    // exact string. Changing the text passed by xgbm_quick_train without changing it here would
    // drop the test.
    const bool xgboost = std::string(what) == "xgbm_quick_train";
    // Decimal and float16 columns as float64, which the boosters take (as the other models read them); dates,
    // durations and complex numbers refused by name, and for XGBoost an infinite value, which it takes for
    // no number.
    auto readable = [&](py::object got) {
        // Anything that is not a pandas DataFrame, a dask frame for instance, passes through
        // unconverted and without the column tests below.
        if (!py::isinstance(got, vm::pd().attr("DataFrame"))) return got;
        got = vm::wide_number_columns(got, py::none());
        vm::require_vif_columns(got, what, "the booster", /*text_ok=*/true);
        if (!xgboost) return got;
        py::list names = vm::builtin("list")(got.attr("columns"));
        py::object dtypes = got.attr("dtypes");
        // Columns are taken by position because labels may repeat, and selecting a repeated label
        // would give a frame and not one column.
        for (size_t j = 0; j < py::len(names); ++j) {
            py::object dt = dtypes.attr("iloc")[py::int_(j)];
            const std::string kind = vm::py_str(dt.attr("kind"));
            // These are NumPy's kind codes for floating, signed and unsigned integer columns.
            // Text, category and boolean columns cannot hold an infinity and are passed over.
            if (kind == "f" || kind == "i" || kind == "u") {
                py::object col = got.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt),
                                                                 py::int_(j))];
                // Missing markers of nullable columns become NaN, so the conversion to float64
                // succeeds. NaN is not infinite and passes the test.
                py::object arr = col.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = vm::np().attr("nan"));
                if (vm::truth(vm::np().attr("isinf")(arr).attr("any")()))
                    throw py::value_error(std::string(what) + ": column " + vm::py_repr(names[j]) +
                                          " holds an infinite value; XGBoost takes finite values (or missing ones)");
            }
        }
        return got;
    };
    py::object wgt = py::none();
    if (!wgt_col.is_none()) {
        // Selecting with a one-element list gives a frame, so the weights go through the same
        // conversion and checks as the features. Position 0 then turns it back into a single
        // column. The weights come from the training frame alone.
        py::list one;
        one.append(wgt_col);
        py::object w = readable(model_shared::select_columns(train, one, what));
        wgt = w.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(0))];
        // A weight below 0 weighs nothing: refused by name (the libraries refuse it in their own words).
        if (vm::truth(vm::pd().attr("api").attr("types").attr("is_numeric_dtype")(wgt.attr("dtype"))) &&
            vm::truth(wgt.attr("lt")(0).attr("any")()))
            throw py::value_error("wgt_col: column " + vm::py_repr(wgt_col) + " holds a negative weight; " + what +
                                  " takes weights of 0 or more");
    }
    py::dict kw;
    auto features = [&](const py::object& frame) { return readable(model_shared::select_columns(frame, x, what)); };
    kw["x"] = features(train);
    // A target named by one column is the 0/1 target the classifier takes
    // (a category by its values); a list of names is left to the library.
    auto label_of = [&](const py::object& frame) {
        py::object col = model_shared::select_columns(frame, y, what);
        if (is_dask(frame) || !py::isinstance(col, vm::pd().attr("Series"))) return col;
        return vm::require_binary_target(col, y, what);
    };
    kw["y"] = label_of(train);
    kw["valx"] = features(valid);
    kw["valy"] = label_of(valid);
    kw["params_dict"] = a.get("params");
    // The key is present even when no weight column was named. It then holds None, the default of
    // that argument in both training functions.
    kw[weight_key] = wgt;
    return kw;
}

// The library is requested first, so a missing installation is reported before any column is
// selected or converted. The training function is then looked up by name and sees the prepared
// columns as ordinary arguments.
py::object lgbm_quick_train(vm::Args& a) {
    self_attr("_get_lgb")();
    return self_attr("lgb_model")(**frame_training_kwargs(a, "wgt", "lgbm_quick_train"));
}

// Builds no callbacks: XGBoost itself stops early on the validation pair when
// early_stopping_rounds is among the constructor parameters. Unlike in lgb_model the entry is
// optional, and without it training runs for the full number of rounds.
py::object xgb_model(vm::Args& a) {
    py::object xgb = self_attr("_get_xgb")();
    const py::object& params_dict = a.get("params_dict");
    check_booster_params(params_dict, "xgb_model");
    // Every entry, eval_metric included: XGBoost takes the evaluation metric
    // (and early_stopping_rounds) as constructor parameters.
    py::dict ctor;
    for (py::handle item : params_dict.attr("items")()) ctor[item[py::int_(0)]] = item[py::int_(1)];
    if (is_dask(a.get("x"))) return dask_xgb_model(a, xgb, ctor);
    py::object model = xgb.attr("XGBClassifier")(**ctor);
    py::list eval_set;
    eval_set.append(py::make_tuple(a.get("valx"), a.get("valy")));
    model.attr("fit")(a.get("x"), a.get("y"), py::arg("eval_set") = eval_set, py::arg("verbose") = false,
                      py::arg("sample_weight") = a.get("sample_weight"),
                      py::arg("sample_weight_eval_set") = a.get("sample_weight_eval_set"),
                      py::arg("base_margin") = a.get("base_margin"),
                      py::arg("base_margin_eval_set") = a.get("base_margin_eval_set"));
    return model;
}

// get_fscore maps feature names to split counts, so a feature the trees do not use has no row
// here, unlike in the LightGBM table. {'age': 3, 'income': 7} becomes income 7, then age 3.
py::object xgb_varimp(vm::Args& a) {
    py::object scores = a[0].attr("get_booster")().attr("get_fscore")();
    // Naming the columns gives even an empty score dict a table with both of them, so the sort by
    // `importance` still finds its column.
    py::list cols;
    cols.append("feature");
    cols.append("importance");
    py::object rows = vm::builtin("list")(scores.attr("items")());
    return sorted_importance(vm::pd().attr("DataFrame")(rows, py::arg("columns") = cols));
}

py::object xgbm_quick_train(vm::Args& a) {
    self_attr("_get_xgb")();
    py::dict kw = frame_training_kwargs(a, "sample_weight", "xgbm_quick_train");
    // Passed on as the caller gave it, because wgt_col supplies weights for the training rows and
    // not for the validation rows.
    kw["sample_weight_eval_set"] = a.get("sample_weight_eval_set");
    return self_attr("xgb_model")(**kw);
}

const char* kLgbModelDoc = R"(Train a binary LGBMClassifier with early stopping on one validation set.

Parameters
----------
x, y : training features and labels (1 = bad)
valx, valy : validation features and labels (early stopping)
params_dict : dict
    LGBMClassifier parameters; `early_stopping_rounds` is required.  The
    validation metric is `eval_metric`, else `metric`, else "auc";
    `eval_metric` is not passed to the constructor.  Not modified.
wgt : per-row training weights, optional
init_score : per-row initial raw scores (log-odds) of the training rows, optional
eval_init_score : list holding the initial raw scores of the validation rows,
    optional (early stopping then scores the validation rows from them)

Returns
-------
LGBMClassifier
)";

const char* kXgbModelDoc = R"(Train a binary XGBClassifier on one validation set.

Every entry of `params_dict` (`eval_metric` and `early_stopping_rounds`
included) goes to the constructor; the dictionary is not modified.

Parameters
----------
x, y, valx, valy : training and validation features and labels
params_dict : dict
sample_weight : per-row training weights, optional
sample_weight_eval_set : list of weight arrays for the validation set, optional
base_margin : per-row base margins (log-odds) of the training rows, optional
base_margin_eval_set : list holding the base margins of the validation rows,
    optional (early stopping then scores the validation rows from them)

Returns
-------
XGBClassifier
)";

}  // namespace

// Binds the functions under the names that other code here looks up at call time, such as
// `lgb_model` and `_get_xgb`. Renaming one in this list breaks those lookups at run time, not at
// compile time.
void register_functions(py::module_& m) {
    py::object none = py::none();
    vm::def(m, "_get_lgb", {}, get_lgb, "The lightgbm module (ImportError with an install hint when missing).");
    vm::def(m, "_get_xgb", {}, get_xgb, "The xgboost module (ImportError with an install hint when missing).");
    vm::def(m, "_coerce_feature_names", {vm::req("feature_names")}, coerce_feature_names,
            "A non-empty list of the names, or None.");
    vm::def(m, "_extract_estimator_feature_names", {vm::req("estimator")}, extract_feature_names,
            "The input column names of a fitted estimator (scikit-learn, LightGBM or XGBoost), or None.");
    vm::def(m, "_ensure_feature_names_in", {vm::req("estimator"), vm::req("feature_names")},
            ensure_feature_names_in, "Give the estimator a `feature_names_in_` when it has none.");
    vm::def(m, "set_num_leaves", {vm::opt("max_depth", py::int_(5)), vm::opt("wgt", py::int_(1))}, set_num_leaves,
            "int(2**max_depth - 2**max_depth * wgt): a leaf count below the full tree's.");
    vm::def(m, "lgb_model",
            {vm::req("x"), vm::req("y"), vm::req("valx"), vm::req("valy"), vm::req("params_dict"),
             vm::opt("wgt", none), vm::opt("init_score", none), vm::opt("eval_init_score", none)},
            lgb_model, kLgbModelDoc);
    vm::def(m, "lgb_varimp", {vm::req("model")}, lgb_varimp,
            "Importance table (`feature`, `importance` = total gain) of every booster feature, largest first.");
    vm::def(m, "lgbm_quick_train",
            {vm::req("train_data"), vm::req("validation_data"), vm::req("x"), vm::req("y"), vm::req("params"),
             vm::opt("wgt_col", none), vm::opt("cat_x_train", none)},
            lgbm_quick_train, "lgb_model on the columns `x` / `y` of two frames (weights from `wgt_col`).");
    vm::def(m, "xgb_model",
            {vm::req("x"), vm::req("y"), vm::req("valx"), vm::req("valy"), vm::req("params_dict"),
             vm::opt("sample_weight", none), vm::opt("sample_weight_eval_set", none), vm::opt("base_margin", none),
             vm::opt("base_margin_eval_set", none)},
            xgb_model, kXgbModelDoc);
    vm::def(m, "xgb_varimp", {vm::req("model")}, xgb_varimp,
            "Importance table (`feature`, `importance` = split count) of the features used in a split.");
    // wgt_col is required here and stands before params, while in lgbm_quick_train it is optional
    // and follows params. Positional calls therefore do not carry over from one function to the
    // other.
    vm::def(m, "xgbm_quick_train",
            {vm::req("train_data"), vm::req("validation_data"), vm::req("x"), vm::req("y"), vm::req("wgt_col"),
             vm::req("params"), vm::opt("sample_weight_eval_set", none)},
            xgbm_quick_train, "xgb_model on the columns `x` / `y` of two frames (weights from `wgt_col`).");
}

}  // namespace boost_desk
