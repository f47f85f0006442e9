// Velmora.Eval.Verdict_Desk: the evaluation class Model_Verdict_Desk, its
// helper class Utility_Functions and the chained EvaluationPipeline.  One
// source file per area; module.cpp binds the names in module order.
#pragma once
#include "common/vm.hpp"

namespace verdict_desk {

inline constexpr const char* kModule = "Velmora.Eval.Verdict_Desk";
inline constexpr const char* kClass = "Model_Verdict_Desk";

// A name of this module's namespace, looked up at call time (a caller that
// rebinds get_perf_summary and friends is seen).
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// A method's parameter with a declared type, given as a typing expression of
// the module's namespace ("Optional[List[str]]", "pd.DataFrame", ...).
vm::Param typed(vm::Param p, const char* annotation);
// A class method with __annotations__ filled from its signature; `ret` is the
// return annotation (a typing expression) or null.
py::object typed_method(const py::module_& m, const char* cls, const char* name, std::vector<vm::Param> params,
                        vm::Impl impl, const char* doc, const char* ret = nullptr);

// Declared-type tests of the module (the binding layer has str/list/dict/int/float).
// An optional truth value: None, True or False only.
py::object arg_opt_bool(py::handle v, const char* name);
// An optional float: None, or any real number as a float; anything else is
// refused with the declared-type message (not the interpreter's conversion one).
py::object arg_opt_float(py::handle v, const char* name);

// ---- frame helpers -------------------------------------------------------------
py::object copy_of(py::handle frame);
py::object empty_frame();
// pandas.concat(parts) keeping the row labels (the union of columns in order of
// first appearance); ignore_index renumbers.
py::object concat(const py::list& parts, bool ignore_index = false);
// A copy of `frame` with column `col` set to `value` (the same in every row).
py::object labelled_copy(const py::object& frame, const py::object& col, const py::object& value);
// The tables of a dict {score: table} stacked in the dict's order, each with
// the column "score_name" holding its score.
py::object stack_by_score(const py::dict& tables);
// The rows of `frame` where every column of `names` is > 0 (missing: not > 0).
py::object positive_rows(const py::object& frame, const py::list& names);
// A comparison result as a plain boolean mask (<NA> of nullable columns: False).
py::object as_mask(const py::object& compared);
// Boolean mask: column == value, element by element (a missing value matches nothing).
py::object equal_mask(const py::object& column, const py::object& value);
// Boolean mask: every column of `names` is > 0.
py::object positive_mask(const py::object& frame, const py::list& names);
// Boolean mask: no column of `names` is missing.
py::object present_mask(const py::object& frame, const py::list& names);
// NotImplementedError "<who>: the evaluation desk takes pandas frames only
// ..." for a dask frame: the desk cuts, masks and pivots its frame in memory.
void refuse_dask_frame(const py::object& frame, const std::string& who);
// `impl` behind that check of its `data` argument and of the object's `data`
// attribute: every method of Model_Verdict_Desk that reads a frame is made
// with it (typed_method does so), so a dask frame is refused before any work.
vm::Impl pandas_only(const char* method, vm::Impl impl);
bool is_empty(const py::object& frame);
size_t nrows(const py::object& frame);
// TypeError "Model_Verdict_Desk.<method>: base_score is not set ..." while the
// object has no base score: every method that compares against it calls
// this first, before any work.
void require_base_score(const py::object& self, const char* method);
// The object's base score followed by its compared scores, as a new list.
py::list score_list(const py::object& self);
// Notebook display of IPython, imported at each use (vm::display).
void show(const py::object& obj);
// INFO record through the module logger.
void log_info(const std::string& msg);

// ---- registration, in module order ------------------------------------------------
void register_namespace(py::module_& m);        // pd, np, inspect, typing names, perf tables, logger
void register_pipeline(py::module_& m);         // EvaluationPipeline
void register_utility(py::module_& m);          // Utility_Functions

// Members of Model_Verdict_Desk, each added to the class namespace `ns`.
void add_setup(const py::module_& m, py::dict& ns);       // __init__, __init_sheetwright
void add_scores(const py::module_& m, py::dict& ns);      // get_base_score, get_score_correlation
void add_compare(const py::module_& m, py::dict& ns);     // model_perf_compare
void add_gains(const py::module_& m, py::dict& ns);       // get_gains_summary, get_cust_metric_summary
void add_cross_risk(const py::module_& m, py::dict& ns);  // get_cross_risk_summary
void add_wrappers(const py::module_& m, py::dict& ns);    // multi_*_wrapper, multi_dim_eval
void add_cross_perf(const py::module_& m, py::dict& ns);  // cross_perf_eval
void add_var_analysis(const py::module_& m, py::dict& ns);  // run_variable_analysis_summary
void add_pipe(const py::module_& m, py::dict& ns);        // pipe

}  // namespace verdict_desk
