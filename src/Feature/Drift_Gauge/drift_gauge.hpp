// Velmora.Feature.Drift_Gauge: population stability index (PSI) of numeric
// variables between an expected (baseline) and an actual sample.
//
// Every PSI is made the same way: the expected sample is binned by
// quick_binning (equal-frequency or equal-width edges from the expected
// values), the actual values are counted natively on those edges, and the
// smoothed shares, logarithms and the final sum go through numpy so the
// figures are those of the plain pandas computation.  Within one call the
// expected side is binned once per variable and its edges and counts reused
// for every group, segment or compared value; the actual side of many groups
// is counted in one pass over the rows.
#pragma once
#include "common/vm.hpp"

namespace drift_gauge {

inline constexpr const char* kModule = "Velmora.Feature.Drift_Gauge";

inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// ---- declared argument types -------------------------------------------------
enum class Decl { Int, Count, Bool, Float, Str, OptStr, List };

// Converts (Int, Float, Bool) or checks (Str, OptStr, List) the named
// arguments in the order given, replacing them in `a`.  Count: converted as
// Int, then refused with ValueError unless at least 1.
void enforce(vm::Args& a, std::initializer_list<std::pair<const char*, Decl>> decls);

// A function of this module: declared parameter and result types on the
// signature and in __annotations__ (`returns` null: no declared result), and
// the bounds form of the positional-count error.
py::object define(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                  const char* doc, const char* returns);
py::object define_method(py::module_& m, const char* cls, const char* name, std::vector<vm::Param> params,
                         vm::Impl impl, const char* doc, const char* returns = nullptr);
// A parameter with an annotation (the text is evaluated in the module's
// namespace of np / pd / typing names at import).
vm::Param ann(vm::Param p, const char* annotation);

// ---- binning options ---------------------------------------------------------
struct Options {
    py::object buckets;        // int
    bool equal_freq = true;
    py::object min_bin_prop;   // float
    double content = 1e-6;
    py::object content_obj;
    py::object precision;      // int
    int decimals = 5;          // precision, clamped for the native rounding
    bool native_round = true;  // precision fits the native rounding
};
// The five options of an already enforced call.
Options options_of(const vm::Args& a);

// ---- one expected sample, binned once -------------------------------------
struct Expected {
    py::object name;                 // the variable's name
    py::object edges_list;           // breakpoints as a list (None: no bins)
    std::vector<double> edges;
    py::object categories;           // the bins (IntervalIndex) or None
    std::vector<int64_t> counts;     // per bin
    mutable py::object bin_objects;  // list of the bins, made on first use
    int64_t total = 0;
    size_t bins() const { return counts.size(); }
};

// The bins of a detail table as both roads label them: an edge at zero is
// 0.0 (the pandas road's percentile may pick a -0.0 of the rows, whose sign
// depends on their order; the dask road counts -0.0 as 0.0).  Other bins as
// they are.
py::object bin_labels(const py::object& categories);

// True for a dask collection (dask is never imported for the answer).
bool is_dask(py::handle obj);

// Bin the non-missing values of `sample` (a Series, pandas or dask) with
// quick_binning.
Expected bin_expected(const py::object& sample, const Options& o);

// quick_binning of a one-column frame made from `clean` (the column named
// after the series; an unnamed series gets pandas' column 0) with the
// options' binning settings; nbins a count or the edges.
py::object quick_bin(const py::object& clean, const py::object& nbins, const Options& o);

// Counts of the non-missing values of `sample` on the expected bins.
std::vector<int64_t> count_actual(const py::object& sample, const Expected& e, const Options& o);

// Counts per slot: row i of `values` (a Series of the whole column) belongs
// to slots[i] (-1: to none).  One pass when the dtype allows the native
// count, else one binning per slot.
std::vector<std::vector<int64_t>> count_by_slot(const py::object& values, const std::vector<int64_t>& slots,
                                                int64_t n_slots, const Expected& e, const Options& o);

// data[name] as one column: a dask frame's column checked against its schema
// (the pandas path's KeyError) without a pass, a pandas frame's by
// vm::one_column.
py::object column_of(const py::object& data, const py::object& name, const char* who);

// On a dask frame: the distinct values of data[column] in order of first
// appearance (missing values included), as a numpy array; one pass.
py::object dask_first_values(const py::object& data, const py::object& column);

// On a dask frame, counts per (slot, bin) in one pass: row i of data is in
// slot j when data[group_col] equals values[j] (a missing group value first
// replaced by `null_fill` unless that is None); its data[value_col] is counted
// on the expected bins as count_actual counts it.
std::vector<std::vector<int64_t>> dask_count_by_group(const py::object& data, const py::object& value_col,
                                                      const py::object& group_col, const py::object& values,
                                                      const Expected& e, const Options& o,
                                                      const py::object& null_fill);

// PSI of one comparison from the counts: the smoothed shares (never below
// `content`), the components (a - e) * ln(a / e) and their sum.  A side
// without any counted value gives a NaN PSI and a logged warning that names
// the comparison (`what`).
struct Psi {
    py::object value;
    std::vector<double> e_pct, a_pct, comp;
};
Psi compute_psi(const Expected& e, const std::vector<int64_t>& actual, const Options& o, const std::string& what);

// The detail table of one comparison: one row per bin, indexed by the bins.
py::object detail_table(const Expected& e, const std::vector<int64_t>& actual, const Psi& p);

// The detail rows of many comparisons, stacked: "bin", the five figures, then
// the extra columns (one value per comparison each).  Comparisons without
// bins add no rows.
class DetailRows {
public:
    explicit DetailRows(std::vector<py::object> extra_names) : names_(std::move(extra_names)), extra_(names_.size()) {}
    void add(const Expected& e, const std::vector<int64_t>& actual, const Psi& p, const std::vector<py::object>& extra);
    py::object frame() const;

private:
    std::vector<py::object> names_;
    std::vector<py::object> bins_;
    std::vector<int64_t> ec_, ac_;
    std::vector<double> ep_, ap_, comp_;
    std::vector<std::vector<py::object>> extra_;
};

// A dict {key: PSI} as a frame: one row per key (the index), the single
// column "psi".
py::object psi_frame(const py::dict& psi);
// The result of a call with details: {"psi": psi, "details": details}.
py::object with_details(const py::object& psi, const py::object& details);

// The PSI of two samples (Series): the PSI, or (PSI, detail table).
py::object single_psi(const py::object& expected, const py::object& actual, const Options& o, bool details,
                      const std::string& what);

// calculate_psi on enforced arguments: overall, or per group of `group_by`.
py::object psi_two_sets(const py::object& expected, const py::object& actual, const py::object& target_col,
                        const py::object& group_by, const Options& o, bool details);

// calculate_psi by group when a side is a dask frame: the columns `cols`
// ([target_col] + keys) checked against the schemas, the groups read from
// both sides' distinct keys, then passes that every group shares.
py::object dask_grouped(const py::object& expected, const py::object& actual, const py::object& target_col,
                        const py::object& keys, const py::object& cols, const Options& o, bool details);

// calculate_psi of each variable of `varlist` without groups or details,
// in order.  With a dask side, the expected bins of every variable come from
// passes they share and each dask side's counts from one pass.
std::vector<py::object> psi_many(const py::object& expected, const py::object& actual, const py::list& varlist,
                                 const Options& o);

// "variable 'x'" or "variable 'x', group 'A'" for messages.
std::string describe(const py::object& var, const py::object& group = py::object());
// The progress bar of this module over `items` (tqdm, looked up at call time).
py::object progress(const py::object& items, const char* desc = nullptr);
// The interpreter's missing scalars: None, NaN, pd.NA, pd.NaT.
bool is_missing(py::handle v);

void register_single(py::module_& m);     // _calculate_single_psi
void register_two_sets(py::module_& m);   // calculate_psi
void register_within(py::module_& m);     // calculate_within_psi, calculate_psi_within_dataset
void register_multivar(py::module_& m);   // calculate_multivar_psi_two_sets
void register_segments(py::module_& m);   // calculate_multigroup_psi_two_sets
void register_calculator(py::module_& m); // PSICalculator

}  // namespace drift_gauge
