// Velmora.Eval.score_lens: curve statistics, score tables, chart axes and
// chart drivers.  module.cpp assembles the per-area registration functions
// in the order the module binds its names.
#pragma once
#include "common/dask_parts.hpp"
#include "common/frame_ops.hpp"
#include "common/roc_curve_kernels.hpp"
#include "common/vm.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace score_lens {

namespace py = pybind11;

inline constexpr const char* kModule = "Velmora.Eval.score_lens";

// A score table bin's whole rows, counted from the distinct scores: rows,
// labelled rows, positives, the scores' exact sum and extremes.
struct BinRows {
    int64_t rows = 0, lab = 0, pos = 0;
    vm::ExactSum sum;
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = std::numeric_limits<double>::quiet_NaN();
    // The rows of a gathered entry that joins the distinct scores lo_v ...
    // hi_v of one bin, their exact score sum `s`.
    void add_block(double lo_v, double hi_v, const vm::ExactSum& s, int64_t k, int64_t k_lab, int64_t k_pos) {
        if (k <= 0) return;
        if (rows == 0) lo = lo_v, hi = hi_v;
        else lo = std::min(lo, lo_v), hi = std::max(hi, hi_v);
        rows += k;
        lab += k_lab;
        pos += k_pos;
        sum.merge(s);
    }
};

// A module attribute looked up at call time, so a rebinding is seen.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }
// Element i of the named palette list, read at every call (IndexError past
// the end, as list indexing gives).
py::object colour(const char* palette_name, py::ssize_t i);
// fontdicts[key] (KeyError when absent).
inline py::object fd(const py::object& fontdicts, const char* key) { return fontdicts[py::str(key)]; }
inline py::object fd_size(const py::object& fontdicts, const char* key) { return fd(fontdicts, key)[py::str("size")]; }
// pattern.format(*args) through str.format.
template <typename... A>
py::str fmt(const char* pattern, A&&... args) {
    return py::str(pattern).attr("format")(std::forward<A>(args)...);
}
// Arithmetic through the interpreter's number protocol (works for frames,
// series and scalars alike).
inline py::object binop(PyObject* r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}
inline py::object div(py::handle a, py::handle b) { return binop(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return binop(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object power(py::handle a, py::handle b) { return binop(PyNumber_Power(a.ptr(), b.ptr(), Py_None)); }
inline py::object neg(py::handle a) { return binop(PyNumber_Negative(a.ptr())); }
// The list of a dict's keys, in order.
inline py::list keys_of(const py::object& d) { return vm::builtin("list")(d); }
// A Python str of a C string.
inline py::str S(const char* s) { return py::str(s); }
// The two-element list [x, y].
inline py::list pair(py::object x, py::object y) {
    py::list l;
    l.append(std::move(x));
    l.append(std::move(y));
    return l;
}
// A dict with exactly one entry: true, and *value set to its value (the
// single-table form of a chart); false otherwise (the multi-table form).
inline bool single_entry(const py::object& d, py::object* value) {
    py::list keys = keys_of(d);
    if (py::len(keys) != 1) return false;
    *value = d[keys[0]];
    return true;
}
// Parameters (first, ax, fontdicts) of the axes functions.
inline std::vector<vm::Param> axes_params(const char* first) {
    return {vm::req(first), vm::req("ax"), vm::req("fontdicts")};
}
// Parameters of the chart drivers: (first, square_figsize=8, fontdicts=main,
// to_show=True, save_path=None).
inline std::vector<vm::Param> driver_params(const char* first, const py::object& main) {
    return {vm::req(first), vm::opt("square_figsize", py::int_(8)), vm::opt("fontdicts", main),
            vm::opt("to_show", py::bool_(true)), vm::opt("save_path", py::none())};
}

// Define a plain (untimed) module function.
py::object def_plain(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                     const char* doc = "");
// Define a public function and bind its name to timeit_decorator(function).
py::object def_timed(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                     const char* doc = "");

// ---------------------------------------------------------------- the score's scale (scale.cpp)
//
// A score is a probability when every finite value lies in [0, 1]: its
// charts keep the 0 to 1 density axis, print a mean score as a percentage
// and draw the score and the target rate on one y-axis.  Any other score
// (points, log-odds, a probability times 100) is drawn on its own range,
// printed in its own units, and the target rate gets a y-axis of its own.
// Every chart decides through these, so all of them agree on one score.
bool is_probability(const double* v, size_t n);
bool is_probability(const py::handle& values);  // any array-like of numbers
// A score table's scores: its min_score, max_score and avg_score columns
// (whichever it holds).
bool table_is_probability(const py::object& table);
// A mean score as a title prints it: "12.34%" for a probability, "-511.01"
// (two decimals, thousands separated) in any other score's units.
py::str score_text(const py::object& mean, bool probability);

// The x-range of a density panel: [0, 1] for a probability, else the
// finite scores' own [min, max] (the unit around a lone value).  `finite`
// is false when no score is finite.
struct ScoreSpan {
    bool probability = true;
    bool finite = false;
    double lo = 0.0, hi = 1.0;
    double width() const { return hi - lo; }
};
ScoreSpan score_span(const double* v, size_t n);
ScoreSpan score_span(const py::handle& values);
// The x-range of a density panel for a score that is not a probability (the
// frame keeps 0 to 1 for a probability).
void set_score_xlim(py::object ax, const ScoreSpan& span);
// The axes a panel draws its target rate on: `ax` itself for a probability;
// otherwise a second y-axis (twinx) labelled `rate_label`, with `ax`'s own
// y-axis relabelled "Score".
py::object rate_axes(py::object ax, const py::object& fontdicts, bool probability, const char* rate_label);
// The legend of a panel whose score and target rate may stand on two axes:
// the labelled artists of `score_ax`, then those of `rate_ax`, in one legend
// on `on` (the axes drawn last, so no line covers it); the plain legend of
// `on` when the two are one axes.
void score_rate_legend(py::object score_ax, py::object rate_ax, py::object on, const py::dict& kw);

// The mean lines, title and legend of a single density panel: the dashed
// "Score" line at the mean score, the solid "True" line at the target rate
// where the score is a probability (the two share units only then), and the
// title "N=..  True=..%  Score=..".
void density_means(py::object ax, const py::object& fontdicts, const py::object& n, const py::object& mean_true,
                   const py::object& mean_score, bool probability);
// 1 / (2 * bins) of the density panel's span: the kernel width in score units.
double kernel_width(const ScoreSpan& span, const py::object& bins);

void register_timeit(py::module_& m);        // timeit_decorator
void register_pr(py::module_& m);            // calc_pr, summarize_pr, plot_pr_curve, PR axes
void register_roc(py::module_& m);           // calc_roc, summarize_roc, plot_ks_curve, KS axes, ROC
void register_kde(py::module_& m);           // plot_kde_curve and the density axes
void register_tables(py::module_& m);        // __agg, digit bounds, the score tables, summarize_pct
void register_dist(py::module_& m);          // plot_dist_curve, plot_cumdist_curve and their axes
void register_pct(py::module_& m);           // plot_pct_curve, plot_cumpct_curve and their axes
void register_gain(py::module_& m);          // plot_gain_curve and the gain axes
void register_evaluation(py::module_& m);    // evaluation drivers and the lift table

// The ROC table (the columns of calc_roc) of class counts per distinct score,
// with the arithmetic of calc_roc; an empty table for no score.
py::object roc_table_of_counts(const vm::ScoreCounts& c);
// The percentile score table (the columns of calc_equid_pct with `bin_edges`
// None, else of calc_fixed_pct) of class counts per distinct score, ties cut
// by a bin boundary shared pro rata; `who` names given edges that leave a
// scored row out; `int_target`: the target is integer or bool (its whole
// counts keep an integer type); `score_f32`: a float32 score, whose bins'
// mean scores are rounded to float32 once.
py::object pct_table_of_counts(const vm::ScoreCounts& c, const py::object& bins, const py::object& bin_edges,
                               bool ascending, bool int_target, const char* who, bool score_f32 = false,
                               const vm::dask_parts::ScoreBlocks* blocks = nullptr);
// The value columns of a score table (min_score ... cumavg_score), `cols` in
// that order, put into `d` after its key columns.
void put_score_columns(py::dict& d, std::initializer_list<py::object> cols);
// calc_fixed_pct's edges: "inf"/"-inf" texts as numbers, sorted.
py::list fixed_edges(const py::object& bin_edges);
// calc_equid_dist's bins of finite `scores`: pandas.cut of them into `bins`
// equal-width bins over their digit-rounded range, labelled by upper ends.
// `edges`: set to the bins' edges (the last one infinity) when given.
py::object equal_width_cut(const py::object& scores, const py::object& bins, py::list* edges = nullptr);
// The equal-width score table (the columns of calc_equid_dist) of class
// counts per distinct score.
py::object dist_table_of_counts(const vm::ScoreCounts& c, const py::object& bins, bool int_target,
                                bool score_f32 = false, const vm::dask_parts::ScoreBlocks* blocks = nullptr);
// The score columns (min_score ... cumavg_score) of a table finalized from
// the counts of a dask score of numpy dtype `score_dtype`, in the types and
// roundings the in-memory road gives the same rows: the types named by __agg
// of one row of that dtype; the minimum and maximum in the score's type where
// no bin is empty; a float32 score's sums rounded to float32 and summed on
// down the table as pandas sums that column.  `split`: a run of tied scores
// was shared between bins (the running columns are then the shares').
void counted_score_types(py::object& t, const py::object& score_dtype, bool grouped, bool split);
// A dask frame of the score tables' columns (y_true, y_score, y_group) with
// each category column whose categories only the partitions know given them
// (one pass of the distinct categories; none when there is no such column).
py::object known_pair_categories(const py::object& frame);
// The class counts per distinct finite score of a dask (y_true, y_score)
// pair, counted on the workers; `who` names the call in its refusals.  A
// missing label is refused (`refuse_missing`), else the rows without a label
// are counted per score too (ScoreCounts::none).
vm::ScoreCounts dask_label_score_counts(const py::object& y_true, const py::object& y_score,
                                        const char* who, bool refuse_missing);
// The checked frame (y_true, y_score) of a dask pair that dask_label_score_counts
// counts, and whether a label is missing (refused with `refuse_missing`);
// `target`, when given, receives the dask target column counted (a
// category's categories known).
py::object dask_label_score_frame(const py::object& y_true, const py::object& y_score, const char* who,
                                  bool refuse_missing, bool* missing, py::object* target = nullptr);

// Shared driver frame: figure, bold title, one axes; draws, saves, shows and
// always closes the figure.
void run_driver(const char* title, py::object title_size, py::object title_weight, py::object square_figsize,
                const py::object& to_show, const py::object& save_path,
                const std::function<void(py::object ax)>& draw);
// As run_driver, with the title's size and weight from fontdicts["suptitle"].
void run_driver(const char* title, const py::object& fontdicts, py::object square_figsize, const py::object& to_show,
                const py::object& save_path, const std::function<void(py::object ax)>& draw);
// Close `fig` while an error is on its way out, keeping that error.
void close_after_error(const py::object& plt, const py::object& fig);

}  // namespace score_lens
