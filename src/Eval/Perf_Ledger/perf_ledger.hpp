// Velmora.Eval.Perf_Ledger: one registration function per area, assembled in
// module.cpp in the order the module binds its names.
#pragma once
#include "common/frame_ops.hpp"
#include "common/vm.hpp"

namespace perf_ledger {

inline constexpr const char* kModule = "Velmora.Eval.Perf_Ledger";

// Look a name of this module's namespace up at call time, so a caller that
// rebinds it (super_binning, calc_woe, the module's own functions) is seen.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

inline constexpr const char* kBinNum = "_bin_num";
inline constexpr const char* kBinRange = "_bin_range";

// A call that fails leaves the caller's frames as it found them: the model
// score and bin columns a table writes into a caller's frame stay only when
// the call returns (see vm::FrameRestore).
inline const std::vector<std::string>& written_columns() {
    static const std::vector<std::string> names{kBinNum, kBinRange, "_mdl_scr"};
    return names;
}

// -1 / -2 / -3 when the score inputs do not suffice, 0 when they do.
int score_input_code(py::handle score, py::handle model, py::handle varlist);

// True for a dask collection (dask is not imported for the answer).
bool dask_input(py::handle obj);

// ValueError for a frame without rows (TypeError when it is not a frame).
void require_rows(py::handle data, const char* what);

// Before a gains table reads its score and target: each name selects one
// column of `data`, the two are different columns, and the target holds
// numbers (TypeError for text such as "good"/"bad", as pandas' mean gives).
void check_score_target(const py::object& data, const py::object& score, const py::object& dep, const char* what);
// The target check alone (the score column does not exist yet on the model path).
void check_target(const py::object& data, const py::object& dep, const char* what);

// The model's probability of the bad class (second column of predict_proba)
// for all rows of `data`'s columns `varlist`, in that order.
py::object model_score(const py::object& data, const py::object& model, const py::object& varlist);

// Distinct bin edges read back from a table's range labels (index level
// `_bin_range`), with -inf and inf added, sorted ascending.
py::list shared_edges(const py::object& table);

// A new list of the default metric columns of the custom-metric tables.
py::list default_metrics();

// A new float64 array of n elements.
inline py::array_t<double> farr(size_t n) { return py::array_t<double>(static_cast<py::ssize_t>(n)); }
// The two index level names of every bin table, as a new list.
py::list bin_level_names();
// super_binning of the call's score column with the bin columns `_bin_num` /
// `_bin_range`, numbered in the call's `ascending` order: the binned frame.
py::object binned_scores(vm::Args& a);
// The (bin number, label) MultiIndex of the groups of a binned frame.
py::object bin_index(const std::vector<py::object>& nums, const std::vector<py::object>& labels);
// `table` with `total` (one row, index ("Grand Summary", "")) appended below.
py::object append_total_row(const py::object& table, const py::object& total);

// A single-data-set call handed on to `target` with the keyword arguments
// `keys` and the resolved score column: the code -1 / -2 / -3 when the score
// inputs do not suffice; without a score column the model scores `data`
// (ValueError naming `what` when it has no rows) into its "_mdl_scr" column.
py::object forward_scored(vm::Args& a, const char* what, const char* target, std::initializer_list<const char*> keys);

// Grouped tables leave the caller's frame as it was.  ValueError when the
// grouping column is the score column (when given) or the target column.
void check_group_column(const py::object& grp_name, const py::object& score, const py::object& dep, const char* what);
// A shallow copy of `data` for a whole-data pass of a grouped table: the bin
// (and model score) columns that pass adds stay out of the caller's frame.
inline py::object unwritten(const py::object& data) { return data.attr("copy")(py::arg("deep") = false); }
// data[col] (a pandas frame's one column) as the grouped tables read it:
// one_column's Series through vm::group_values.
py::object group_column(const py::object& data, const py::object& col, const char* what);
// The rows of a column read by group_column that hold `value` (a missing
// value matches the missing ones), as a boolean Series.
py::object group_mask(const py::object& column, const py::object& value);
// The rows of `data` whose column `col` holds `value`.
py::object group_rows(const py::object& data, const py::object& col, const py::object& value);
// The distinct values of data[col], ascending, that hold at least `min_size` rows.
// (With `sizes`, each kept group's row count is appended to it.)
std::vector<py::object> sized_groups(const py::object& data, const py::object& col, const py::object& min_size,
                                     std::vector<py::object>* sizes = nullptr);
// An empty frame with `columns` and an empty (_bin_num, _bin_range) index.
py::object empty_bin_table(const py::object& columns);
// The frames of `parts` stacked in order (the only one itself).
py::object stack_frames(const py::list& parts);
// `first` (the table of groups[0], its group column already set) stacked over
// the table `table_of` gives for the rows of each later group, each with its
// group value in the column `grp_colname`.
py::object stack_groups(const py::object& first, const std::vector<py::object>& groups, const py::object& data,
                        const py::object& grp_name, const py::object& grp_colname,
                        const std::function<py::object(const py::object& rows)>& table_of);

// One data set's gains summary row: get_gains_table with retSummary, the
// other binning settings read through `setting`.
py::object gains_summary_row(const py::object& data, const py::object& dep, const py::object& nbins,
                             const py::object& score, const py::object& model, const py::object& varlist,
                             const py::object& chi2_method, const py::object& tree_binning,
                             const std::function<py::object(const char*)>& setting);
// evaluate_performance's summary with its data-set column named `index`, the
// first column of the performance summaries (their gains rows join on it).
// The gains rows that follow refuse a data set whose scores (the column
// `score` of `who`'s sets) are all missing: that refusal comes first here,
// before the evaluation draws and writes its figure.
py::object evaluation_summary(const py::dict& kw, const py::object& score, const char* who);
// Performance-summary pieces.  add_lift_and_shift adds the bottom and top lift
// columns, AUC_Shift and KS_Shift to an evaluation summary in place and says
// whether it found both target-rate columns to do so.
bool add_lift_and_shift(const py::object& summary, const py::object& pct_bins);
// An empty frame with the seven gains-summary columns.
py::object gains_placeholder();
// Left join of the stacked gains-summary rows on the column `index`.
py::object merge_gains(const py::object& summary, const py::list& gains);
// IPython display when asked, then the CSV report (without row index) when the path is true.
void show_and_write(const py::object& result, bool display, const py::object& rpt_save_path);
// "{root}_{label}{ext}" of a path, None for a false path.
py::object suffix_path(const py::object& path, const py::object& label);
// As suffix_path, but a false path is handed back unchanged.
py::object label_path(const py::object& path, const py::object& label);
// Warning through the module's logger.
void log_warning(const std::string& msg);

void register_imports(py::module_& m);          // logging, os, np, pd, binning, utils, score_lens
void register_gains_scr(py::module_& m);        // _get_gains_table_scr
void register_gains_single(py::module_& m);     // _get_gains_table_single
void register_perf_summary_single(py::module_& m);   // _get_perf_summary_single
void register_custom_metrics(py::module_& m);   // _get_gains_by_custom_metrics_scr, _get_cust_gains_table_single
// NotImplementedError naming the custom-metric gains table for a dask frame.
void refuse_dask_metrics(const py::object& data);
// An aggregation as messages name it: a name quoted, a callable by its
// __name__ (its repr when it has none).
std::string agg_label(const py::object& agg_func);
// `aggregate()`, the aggregation `agg` of `frame[column]`: what it raises comes
// back as the same exception type, its message naming `who` (the call and the
// column's part in it), the column, its dtype and `agg`, the original its cause.
py::object aggregate_named(const std::string& who, const py::object& frame, py::handle column, const std::string& agg,
                           const std::function<py::object()>& aggregate);

void register_gains_table(py::module_& m);      // get_gains_table
void register_perf_summary(py::module_& m);     // get_perf_summary
void register_cross_risk(py::module_& m);       // cross_risk
void register_cust_gains_table(py::module_& m); // get_gains_table_by_cust_metrics
void register_tie_rates(py::module_& m);        // tie_score_rate, score_unique_rate
void register_calculator(py::module_& m);       // GainsTableCalculator
void register_evaluator(py::module_& m);        // PerformanceEvaluator

}  // namespace perf_ledger
