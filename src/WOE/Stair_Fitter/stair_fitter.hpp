// Velmora.WOE.Stair_Fitter: the monotone WOE binner.  One registration
// function per area builds the class namespace in module.cpp, in the order
// the class lists its members.
#pragma once
#include <array>

#include "common/binning_kernels.hpp"
#include "common/dask_dispatch.hpp"
#include "common/vm.hpp"

namespace stair {

// A pass over a dask frame that failed (a task's error, a cancelled or lost
// computation): the whole call fails with it, it is never one feature's
// failure.  Thrown past the per-feature handlers (which catch Python errors
// only) and raised again as the Python error where the call's dask road
// begins (fit, refine_chi2).
struct PassFailed {
    py::error_already_set error;
};

// Velmora.Core.Dask_Bridge.<fn>(args...), its failure a PassFailed.
template <class... A>
py::object dask_pass(const char* fn, A&&... args) {
    try {
        return vm::dask_bridge(fn)(std::forward<A>(args)...);
    } catch (py::error_already_set& e) {
        throw PassFailed{std::move(e)};
    }
}

inline constexpr const char* kModule = "Velmora.WOE.Stair_Fitter";
inline constexpr const char* kClass = "MonotoneWOEBinner";
inline constexpr const char* kNotFitted = "请先调用 fit() 或 load_woe_bins() 进行初始化";
inline constexpr const char* kNJobsZero = "n_jobs 不能为 0；请使用正整数或 -1（全部核心）";
inline constexpr const char* kCateSep = " | ";

inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// logger.info(msg) on the module logger.
void log(const std::string& msg);
// print(text) through the interpreter, the text as vm::py_str gives it.
void print(py::handle text);
// A new empty data frame.
py::object empty_frame();
// float("nan")
py::object nan_obj();
// True for None or a float (subclasses included) that is NaN.
bool is_none_or_nan(py::handle v);

// An int argument: an int passes; any other number, a bool or an int subclass
// included, is converted with int(); anything else is refused by name.
py::object int_arg(py::handle v, const char* name, bool allow_none = false);
// TypeError naming the first feature of `names` (the list the caller calls
// `what`) that is no str: the binner's features are column names of text,
// as its target is; a column labelled 0 or (a, b) is renamed by the caller.
void check_feature_names(py::handle names, const char* what);
// A count the caller sets (bins, rows): a value that is no number is the
// TypeError of int_arg; a number is checked by vm::check_count (a positive
// integral number, numpy integers included, refused by name otherwise).
// Returned as an exact int.
py::object count_arg(py::handle v, const char* name);
// len(df) of a frame/table (number of rows).
inline size_t nrows(py::handle df) { return py::len(df); }
// The columns a worker task needs: the target and its features (a feature
// missing from the frame stays missing, so its fit raises the frame's KeyError).
py::object task_frame(const py::object& df, const py::object& target, const py::list& feats);
// The boundary check of a call that reads the target and features of a
// frame: each name present selects exactly one column and no feature is the target.
void check_columns(py::handle df, py::handle target, const py::list& feats, const char* what);
// Build a method of the class.
py::object meth(const py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                const char* doc = "");
// Call self._check_fitted().
void check_fitted(py::handle self);
// Exception info caught in a per-feature handler: the exception object and
// the traceback text as traceback.format_exc() gives it.
py::tuple caught_error(py::error_already_set& e);
// Raise `type(msg)` as raised while `e` is being handled (its context is e).
[[noreturn]] void raise_while_handling(py::error_already_set& e, PyObject* type, const std::string& msg);
// Reraise unless the exception is an Exception subclass.
bool is_ordinary(py::error_already_set& e);
// Replace an exception that cannot be pickled by a RuntimeError of the same text.
py::object picklable_exception(py::handle exc);
// The pool size and chunk size of a parallel call.
struct PoolPlan {
    py::object max_workers;   // int or None
    size_t chunk_size = 1;
};
PoolPlan pool_plan(long long n_jobs, size_t n_items);
// The items cut into consecutive chunks of `size` (the last may be shorter),
// in order: the features of one pool task each.
std::vector<py::list> chunks_of(const py::list& items, size_t size);
// The frame of one parallel call, as its worker tasks receive it.  Where the
// pool forks its workers (Linux), the frame is registered before the pool
// starts and the workers inherit it: a task carries a small token in its
// place, and no copy of the data is pickled per task.  Elsewhere a task
// carries the columns it reads (task_frame), pickled as before.  The
// registration ends with the object, after the pool has shut down.
class PoolFrame {
public:
    PoolFrame(const py::object& df, const py::object& target);
    ~PoolFrame();
    PoolFrame(const PoolFrame&) = delete;
    PoolFrame& operator=(const PoolFrame&) = delete;
    // What a task reading the features `feats` carries in place of the frame.
    py::object task_arg(const py::list& feats) const;
    // Runs one worker call per task in a pool of `max_workers` processes (None:
    // the pool's default), never more processes than tasks and none for no
    // task, and returns the task results in completion order.
    std::vector<py::object> run(const py::object& max_workers, const py::object& worker,
                                const std::vector<py::object>& tasks) const;

private:
    py::object df_, target_, context_;   // context_: the fork context, or None
    uint64_t token_ = 0;                 // 0: not registered
};
// The frame a worker task received: the registered frame for a token, the
// argument itself otherwise (a task built by hand may carry a frame).
py::object task_df(const py::object& arg);

// ---- numeric core -----------------------------------------------------------

// One WOE/IV statistics record.
struct Record {
    int64_t n = 0, bad = 0, good = 0;
    double bad_rate = 0, pct_bad = 0, pct_good = 0, woe = 0, iv = 0;
};
// The statistics record of one group (bad: untruncated target sum).
Record make_record(int64_t n, double bad, int64_t good, double total_bad, double total_good, double eps);
// The record as a Python dict with the keys n ... iv.
py::dict record_dict(const Record& r);
// numpy's pairwise order of summation for a float64 array.
double np_sum(const std::vector<double>& v);
// Per-bin counts over one set of rows.
struct Counts {
    std::vector<int64_t> n, zero, one;
    std::vector<double> bad;   // target sum
    void resize(size_t k) {
        n.assign(k, 0);
        zero.assign(k, 0);
        one.assign(k, 0);
        bad.assign(k, 0.0);
    }
    size_t size() const { return n.size(); }
};
// Rows of one feature: values and targets (float64, missing target as NaN).
struct Rows {
    std::vector<double> x, t;
};
// The rows of a frame with a feature value: feature and target as float64
// (each name checked to select one column).
Rows rows_of(py::handle df, py::handle feat, py::handle target, const char* what);
// Totals of a target vector: sum of non-missing targets, count of zeros.
std::pair<double, double> target_totals(const std::vector<double>& t);
// Bin code (right-closed intervals over -inf, cuts..., +inf, the first one
// holding -inf itself); -1 for no bin.
std::vector<int64_t> bin_codes(const std::vector<double>& x, const std::vector<double>& cuts);
Counts count_bins(const std::vector<int64_t>& codes, const std::vector<double>& t, size_t k);
// Cut points must increase strictly, as pandas.cut demands.
void check_increasing(const std::vector<double>& cuts);
// Counts of the bins that a subset of the cut points makes (positions of the
// kept cuts in the full list, ascending).
Counts merge_counts(const Counts& full, const std::vector<size_t>& kept);
// The counts and cut points of a fitted numeric feature with every empty bin
// inside the range of its rows joined to a neighbour (vm::cuts_closing_rows):
// the last step of each fit and refinement, so a value between two training
// values never falls in a bin without rows (and without a WOE).
void join_inner_empty(Counts& c, std::vector<double>& cuts);
// WOE sequence of the occupied bins of counts, and their bin numbers.
struct WoeSeq {
    std::vector<double> woe;
    std::vector<size_t> bins;
    std::vector<Record> recs;
};
WoeSeq woe_seq(const Counts& c, double total_bad, double total_good, double eps);
// The numeric WOE table of counts (occupied bins), and its IV.
std::pair<py::object, double> woe_table_frame(const Counts& c, double total_bad, double total_good, double eps);
bool is_monotone(const std::vector<double>& w);
// Binner options read by the computations.
struct Opts {
    py::object self, target_col;
    double eps = 1e-6;
    double min_bin_size = 0;   // smallest share of the normal rows a numeric bin holds
    long long n_init_bins = 20, min_n_bins = 2;
    bool sv_has_nan = false;
    py::list sv_numeric;
    static Opts of(py::handle self);
};
// A column's values as float64 (missing as NaN), without a copy for float64 columns.
struct FloatView {
    py::array_t<double, py::array::c_style | py::array::forcecast> arr;
    const double* p = nullptr;
    size_t n = 0;
};
FloatView float_view(py::handle series);
// While a scope is alive (one fit or refinement call), the target column of
// the call's frame is converted to float64 once and shared by its features.
class TargetScope {
public:
    TargetScope();
    ~TargetScope();
    TargetScope(const TargetScope&) = delete;
    TargetScope& operator=(const TargetScope&) = delete;

private:
    bool owner_ = false;
};
// Bin codes of up to kBlock values (common/binning_kernels.hpp).
using vm::block_codes;
using vm::kBlock;
// Per-bin counts of rows over cut points in one pass (right-closed bins).
Counts count_cuts(const std::vector<double>& x, const std::vector<double>& t, const std::vector<double>& cuts);
// Counts of the rows over cut points (checked to increase); one bin when
// there are no rows or no cut points.
Counts counts_over(const Rows& r, const std::vector<double>& cuts);
// Feature column and target column of a frame as float arrays.
std::vector<double> float_values(py::handle series);
// The special-value split of one numeric feature, done on arrays.
struct NumSplit {
    Rows normal;                                   // non-missing normal rows
    std::vector<py::object> keys;                  // group keys in order
    std::vector<std::vector<double>> group_t;      // targets of each group's rows
    double total_bad = 0, total_good = 0;          // whole frame
    double normal_bad = 0, normal_good = 0;        // normal rows
    bool text = false;                             // some normal value is a str or bytes
};
NumSplit split_numeric(const Opts& o, py::handle df, py::handle feat);
// TypeError for a feature whose normal values hold text: cut points are
// numbers, and text cannot be placed among them when the bins are applied
// (a text column that reads as numbers is converted by the caller, or
// listed among the categorical features).
void refuse_text(const NumSplit& s, py::handle feat);
// The special-value table of groups (keys + target vectors).
py::object sv_table_frame(const std::vector<py::object>& keys, const std::vector<std::vector<double>>& group_t,
                          double total_bad, double total_good, double eps);
// The same from each group's counts: rows, target sum (bad) and zeros (good).
struct GroupCount {
    int64_t n = 0;
    double bad = 0;
    int64_t good = 0;
};
py::object sv_table_counts(const std::vector<py::object>& keys, const std::vector<GroupCount>& counts,
                           double total_bad, double total_good, double eps);
double sv_iv_of(py::handle sv_table);
// Chi-square merge on arrays (full rows = normal rows with a feature value).
std::vector<double> chi2_merge(const Opts& o, const Rows& full, const std::vector<double>& edges, double chi2_p,
                               long long chi2_init_size);
// The merge itself, on counts over the edges: every normal row (fc, with the
// normal rows' totals tot) and the rows the chi-square test reads (sc).
std::vector<double> chi2_merge_counts(const Opts& o, const Counts& fc, const Counts& sc,
                                      const std::pair<double, double>& tot, const std::vector<double>& edges,
                                      double chi2_p);

// ---- the dask road (fit.cpp) -------------------------------------------------------
// Rows, target 1 and target 0 of each special-value key, the missing rows
// and the normal rows of a feature over a dask frame's partitions.
struct DaskSplit {
    std::vector<py::object> keys;
    std::vector<GroupCount> groups;   // per key (the NaN key: the missing rows)
    Counts normal;                    // one bin: the normal rows
    double total_bad = 0, total_good = 0;
    py::list exclude;                 // the numeric special values
};
DaskSplit dask_split(const Opts& o, const py::object& ddf, const py::object& feat);
// The dask frame with each of `feats` of object dtype read as numbers on its
// partitions, as the pandas fit reads an object column (text fails the pass).
py::object object_features_as_numbers(const py::object& ddf, const py::list& feats);
// Counts of the normal rows over right-closed bins of the cut points (-inf
// in the first bin, +inf in the last).
Counts dask_counts_over(const Opts& o, const py::object& ddf, const py::object& feat, const std::vector<double>& cuts,
                        const py::list& exclude);
// The rows the chi-square test reads when there are more normal rows than
// `size`: the stratified sample chi2_merge draws, drawn by position over the
// partitions in order, counted over the cut points.
Counts dask_chi2_sample_counts(const Opts& o, const py::object& ddf, const py::object& feat,
                               const std::vector<double>& cuts, const py::list& exclude, long long size);
// (rows, target 1, target 0) of a dask frame's target, checked binary.
std::array<int64_t, 3> dask_target(const py::object& ddf, const py::object& target);

// ---- one-class targets ----------------------------------------------------------
// What a target with `n_zero` zeros and `n_one` ones holds when its WOE ranks
// nothing: "only 0", "only 1" or "no 0/1 value"; nullptr when it holds both.
const char* one_class_kind(double n_zero, double n_one);
// UserWarning "<class>.<what>: target column 'y' holds only 0 ..." through the
// warnings module, for a `kind` of one_class_kind (nothing for nullptr).  A
// call warns once, before it changes anything: a warnings filter set to
// "error" raises it and leaves the binner as it was.
// `rows`: the frame's row count (0: the warning says the frame has no
// rows; -1: not counted).
void warn_one_class(py::handle target_name, const char* kind, const char* what, long long rows = -1);
// A UserWarning for each of `features` that is missing in every row of the
// pandas frame `df` (it fits one bin, the missing values', silently else).
void warn_all_missing(py::handle df, py::handle features, const char* what);
// The same for the present values of a target Series (0/1 or missing).
void warn_one_class_target(py::handle target_values, py::handle target_name, const char* what);

// ---- registration -----------------------------------------------------------
void register_stats(py::module_& m, py::dict& ns);
void register_fit(py::module_& m, py::dict& ns);
void register_refine(py::module_& m, py::dict& ns);
void register_labels(py::module_& m, py::dict& ns);
void register_apply(py::module_& m, py::dict& ns);
void register_report(py::module_& m, py::dict& ns);

}  // namespace stair
