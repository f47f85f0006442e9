// Velmora.Core.Cut_Engine: one registration function per area, assembled in
// module.cpp in the order the module binds its names.
#pragma once
#include <optional>

#include "common/vm.hpp"
#include "common/binning_kernels.hpp"

namespace cut_engine {

inline constexpr const char* kModule = "Velmora.Core.Cut_Engine";

// Look a sibling function of this module up at call time.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// Write the bin-number and bin-range columns of a binned categorical series
// into `frame` (aligned on the series' index): numbers start at `start` and
// follow the category order, label k names category k.  Rows without a bin
// raise a ValueError that names the column; `who` prefixes the messages.
void write_bin_columns(const py::object& frame, const py::object& binned, const py::list& labels,
                       long long start, const py::object& num_col, const py::object& rng_col,
                       const py::object& column, const char* who);

// Bins cut without caller-given edges run from -inf (open) upwards, so with
// right-closed bins whose lowest is not closed a row holding -inf has no bin.
// ValueError naming the value, the column and the row count when `col` holds
// one; called before anything is cut or written.
// lowest_known: the column's smallest value when already known (a float64
// column read natively), else the column is read for it.
void refuse_open_minus_inf(const py::object& col, const py::object& column, const char* who,
                           const double* lowest_known = nullptr);

// The m ascending edges `bin_edges` (-inf and +inf at the ends) without the
// cuts of empty bins inside the range of the rows (vm::cuts_closing_rows;
// rows[b]: the rows of bin b, m - 1 bins), pandas and dask alike; nothing
// when no bin goes.  An edge at one of the special values `spec_values` (as
// given, or rounded to `precision` as the cut points are) is the caller's,
// not the fit's: it stays, its bin empty or not.
std::optional<py::list> edges_closing_rows(const py::object& bin_edges, const int64_t* rows, bool right,
                                           const py::object& spec_values, const py::object& precision);
// How many rows of the Series `col` equal `v` (an infinity, in the refusals).
long long rows_equal(const py::object& col, double v);
// Cut points that fell on an infinity: the ValueError naming the rows of
// +inf and -inf the column holds (counted by the caller, pandas or dask).
// The inner percentages of an equal-frequency cut into `nbins` bins (none for
// a count of 1 or less; ValueError past 2**63), checking for interrupts.
py::list equal_freq_pcts(const py::object& nbins);
[[noreturn]] void refuse_infinite_cuts(const py::object& column, bool equal_freq, long long n_pos, long long n_neg);
// The equal-frequency cut points `pts` without those that would leave an
// outer bin empty: with right-closed bins (`right`) a point that rounds
// (to `precision`) to the largest kept value `hi` or above, with left-closed
// bins one that rounds to the smallest `lo` or below.  A percentile lands on
// the extreme whenever that value holds the top (bottom) share of the rows;
// without the point the outer occupied bin reaches +inf (-inf), so a value
// beyond the data's range falls in it.  pandas and dask cut the same way.
py::list open_outer_cuts(const py::list& pts, const py::object& precision, double lo, double hi, bool right);
// The sorted distinct edges of a count-of-bins cut (pandas and dask): -inf,
// the cut points rounded to `precision` (a zero as 0.0), +inf.
py::object edges_of_cuts(const py::object& cuts, const py::object& precision);
// While alive, quick_binning's equal-frequency cuts (pandas and dask) leave
// no outer bin empty (open_outer_cuts): run_binning, and through it the WOE
// and gains tables, bins so.  quick_binning called on its own keeps every
// percentile: the PSI's expected-sample bins keep their empty outer bin,
// which shows an actual sample moving beyond the expected range.
// `known`: run_binning's own scan of the column's float64 buffer, which the
// quick path reuses for the same buffer instead of reading it again.
class OpenOuterScope {
public:
    explicit OpenOuterScope(const vm::RawScan* known = nullptr);
    ~OpenOuterScope();
    OpenOuterScope(const OpenOuterScope&) = delete;
    OpenOuterScope& operator=(const OpenOuterScope&) = delete;
    static bool on();
    static const vm::RawScan* known();

private:
    bool was_;
    const vm::RawScan* known_was_;
};

// While alive, the cuts open_outer_cuts leaves out are kept here as the
// edges they would have made (rounded to the precision).  The quick pass
// that starts super_binning's chi-square merging leaves out the cut at the
// maximum, whose bin above is empty with its right-closed bins; the merging's
// bins are left-closed, so there the same cut opens [max, inf), the
// maximum's own rows, and the merging starts from it too.
class OuterCutsKept {
public:
    OuterCutsKept();
    ~OuterCutsKept();
    OuterCutsKept(const OuterCutsKept&) = delete;
    OuterCutsKept& operator=(const OuterCutsKept&) = delete;
    const py::list& cuts() const { return cuts_; }
    void keep(const py::object& edge) { cuts_.append(edge); }

private:
    py::list cuts_;
    OuterCutsKept* was_;
};

// The (bin-number, bin-range) column names of `bin_colnames`; IndexError
// naming the argument when it holds fewer than two.
std::pair<py::object, py::object> bin_column_names(const py::object& bin_colnames, const char* who);

// The special values the chi-square binner is given: the missing-value fill
// first when missing values are binned, else a list of the caller's own (the
// binner sorts it in place; the caller's list keeps its order).
py::object chi2_specials(bool include_missing, const py::object& fillna, const py::object& spec_values);

// True when every value of a numeric array converts to double exactly.
bool exact_doubles(const py::array& a);

// The dtype of pandas.cut's result `probe` (cut at the edge array
// `bin_arr`), unless pandas' label rounding made two of its categories equal
// or two of their ends equal (an edge near the largest doubles rounds to an
// infinity for its label):
// then the ordered intervals between the exact edges.
py::object cut_dtype(const py::object& probe, const py::object& bin_arr, const py::object& right);
// numpy.percentile(series, pcts) (linear method), bit-identical.
py::object percentiles(const py::object& series, const py::list& pcts);
// pandas.cut(series, bins=edges, labels=labels, right=right,
// include_lowest=include_lowest, retbins=True) as (binned series, edges).
std::pair<py::object, py::object> cut_series(const py::object& series, const py::object& edges,
                                             const py::object& labels, const py::object& right,
                                             const py::object& include_lowest);

// The dask frame entries (dask_entry.cpp): is_dask(obj) answers without
// importing dask; the others take the entry's own bound arguments.
bool is_dask(py::handle obj);
py::object dask_quick_binning(vm::Args& a);
py::object dask_run_binning(vm::Args& a);
void register_dask_parts(py::module_& m);  // _dask_binned_part, _dask_run_binning_part, _dask_chi2_part

// chi2_binning's work on a dask frame from given initial cut points: the
// ranges and the target pivot counted over the partitions, the same merging
// as the pandas path, the bin columns added lazily.  (result frame, edges).
struct DaskChi2Args {
    py::object column, tgt_name, nbins, precision, min_bin_prop, include_missing, bin_colnames, ascending, chi2_p,
        fillna, spec_values, init_points;
    const char* who = "chi2_binning";
    py::object equal_freq = py::bool_(true), init_equi_bins = py::int_(100);  // without init_points
};
std::pair<py::object, py::object> dask_chi2_binning(const py::object& data, const DaskChi2Args& o);

void register_max_nbins(py::module_& m);      // get_max_nbins
void register_tree_edges(py::module_& m);     // get_decision_tree_binning_edges
void register_num_var_binning(py::module_& m);  // NumVarBinning
void register_pivot(py::module_& m);          // cre_pvt, merge_bins, observed_laplace
void register_labels(py::module_& m);         // cat_2_list, get_bin_range, get_bin_range_list
void register_chi2_auto_binning(py::module_& m);  // chi2_auto_binning
void register_quick_binning(py::module_& m);  // quick_binning
void register_binning_class(py::module_& m);  // Binning
void register_chi2_binning(py::module_& m);   // chi2_binning
void register_run_binning(py::module_& m);    // run_binning
void register_super_binning(py::module_& m);  // super_binning

}  // namespace cut_engine
