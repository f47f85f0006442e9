// Distribution-shift shares: for each group, the share of rows above the
// benchmark group's upper quantile of a variable.
#include "Feature/Spread_View/spread_view.hpp"
#include "common/frame_ops.hpp"
#include "common/vif_kernels.hpp"

#include "common/boundary.hpp"

namespace spread_view {

namespace {

// Measures how much of each group lies above a high quantile of one benchmark group, and exposes
// this to Python as a class and two plain functions. For each variable, `benchmark_quantile` first
// turns the benchmark rows into a threshold; the rows above it are then counted per group and
// divided by the group sizes. `analyze` repeats the single-variable method over a list and
// arranges the results as a table. The plain functions build an instance and forward to its
// methods. The instance keeps only the three constructor arguments, which are read again on each
// call.
constexpr const char* kClass = "DistributionShiftAnalyzer";
constexpr const char* kWhat = "DistributionShiftAnalyzer";

const char* kClassDoc = R"(Distribution shift between the groups of one data set.

The benchmark group's `outlier_value` quantile of a variable is the threshold;
every group's share is the number of its rows strictly above the threshold
divided by all its rows (missing values count in the divisor only), rounded to
4 decimals.  A group whose share lies far above the benchmark's own (about
1 - outlier_value) holds markedly more high values.

Parameters
----------
data : pandas.DataFrame
grp_name : str
    the column holding each row's group
benchmark_value : scalar
    the value of `grp_name` that marks the benchmark group (type included)

Examples
--------
>>> DistributionShiftAnalyzer(df, 'sex', 'F').analyze(['age', 'income'])
)";

const char* kInitDoc = "Store data, grp_name and benchmark_value unchanged.";

const char* kSingleDoc = R"(Shares of one variable.

Parameters
----------
var : str
    the variable's column
outlier_value : float, default 0.99
    the benchmark quantile taken as threshold

Returns
-------
dict
    group value -> share, groups in sorted order (rows without a group left
    out).  When the benchmark group has no value of `var` the threshold is
    missing and every share is NaN.
)";

const char* kAnalyzeDoc = R"(Shares of several variables.

Parameters
----------
varlist : list
    the variables
outlier_value : float, default 0.99

Returns
-------
pandas.DataFrame
    one row per variable (list order), one column per group value
)";

const char* kFuncSingleDoc = R"(Shares of one variable: DistributionShiftAnalyzer(data, grp_name,
benchmark_value).analyze_single_var(var, outlier_value).)";

const char* kFuncDoc = R"(Shares of several variables: DistributionShiftAnalyzer(data, grp_name,
benchmark_value).analyze(varlist, outlier_value).)";

// Rows of each group strictly above `threshold`; codes < 0 belong to no group.
std::vector<int64_t> count_above(const double* codes, const double* values, size_t n, size_t ngroups,
                                 double threshold) {
    // One slot per group, indexed by group code, so the counts line up with the group sizes and
    // labels the caller holds in the same order.
    std::vector<int64_t> above(ngroups, 0);
    vm::InterruptCheck interrupt;
    for (size_t i = 0; i < n; ++i) {
        interrupt.tick();
        const double c = codes[i];
        // Written as a negated test so that a NaN code is skipped along with negative ones;
        // converting either to size_t would be undefined.
        if (!(c >= 0)) continue;
        const auto g = static_cast<size_t>(c);
        // A comparison with NaN is false, so missing values add nothing here, and ties with the
        // threshold are not counted: 1, 5, 7, NaN against 5 gives 1.
        if (g < ngroups && values[i] > threshold) ++above[g];
    }
    return above;
}

// The check against numpy's dtype class comes first because pandas extension dtypes such as Int64
// also report kind "i", but do not hold their values as one plain numpy array.
bool numeric_dtype(const py::object& series) {
    py::object dt = series.attr("dtype");
    if (!py::isinstance(dt, vm::np().attr("dtype"))) return false;
    std::string kind = py::str(dt.attr("kind"));
    return kind == "i" || kind == "u" || kind == "f" || kind == "b";
}

// The benchmark group's `outlier_value` quantile of the variable: the value
// of its row in the summary report.  For a plain numeric variable grouped by
// a column of a numpy dtype it is read off the benchmark rows alone, which
// gives the report's number (describe takes the same quantile of the same
// values) without describing every group; anything else takes the report.
// A benchmark value that names no group raises ValueError either way.
[[noreturn]] void no_benchmark_rows(const py::object& benchmark, const py::object& grp_name) {
    throw py::value_error(std::string(kWhat) + ": the benchmark " + vm::py_repr(benchmark) +
                          " selects no rows of data (no row of grouping column " + vm::py_repr(grp_name) +
                          " holds it)");
}

py::object benchmark_quantile(const py::object& data, const py::object& var, const py::object& grp_name,
                              const py::object& series, const py::object& key, const py::object& benchmark,
                              const py::object& outlier_value) {
    py::object pd = vm::pd();
    // The comparison can run Python code and returns -1 when that raises, with the exception
    // already set. A variable that is also the grouping column goes through the report.
    const int same = PyObject_RichCompareBool(var.ptr(), grp_name.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    const bool direct = !same && numeric_dtype(series) && vm::py_str(series.attr("dtype").attr("kind")) != "b" &&
                        py::isinstance(key.attr("dtype"), vm::np().attr("dtype")) &&
                        vm::truth(pd.attr("api").attr("types").attr("is_scalar")(benchmark));
    if (direct) {
        quantile_column(outlier_value);  // refuses a quantile outside [0, 1] as the report does
        py::object mask = key.attr("__eq__")(benchmark);
        // This must come before the quantile: the quantile of an empty selection is NaN, which the
        // caller would take for a benchmark without values and answer with NaN shares instead of
        // an error.
        if (!vm::truth(mask.attr("any")())) no_benchmark_rows(benchmark, grp_name);
        // pandas leaves out missing values and interpolates between neighbours: for the values 1
        // to 101 and 0.99 the result is 100, so just one row of 101 lies above it. If the
        // benchmark rows are all missing, the result is NaN.
        return series[mask].attr("quantile")(outlier_value);
    }
    py::list vars, groups, q;
    vars.append(var);
    groups.append(grp_name);
    q.append(outlier_value);
    py::object report = self_attr("proc_means_by_grp")(data, vars, groups, py::none(), q);
    py::object column = quantile_column(outlier_value);
    py::object bench = report[report[grp_name].attr("__eq__")(benchmark)];
    if (py::len(bench) == 0) no_benchmark_rows(benchmark, grp_name);
    // Taken by position, since filtering keeps the report's own index labels and the matching row
    // need not be labelled 0.
    return bench[column].attr("iloc")[py::int_(0)];
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    self.attr("data") = a[1];
    self.attr("grp_name") = a[2];
    self.attr("benchmark_value") = a[3];
    return py::none();
}

py::object analyze_single_var(vm::Args& a) {
    py::object self = a[0];
    const py::object& var = a[1];
    const py::object& outlier_value = a[2];
    py::object data = self.attr("data");
    py::object grp_name = self.attr("grp_name");
    py::object series = vm::one_column(data, var, kWhat);
    py::object key = vm::one_column(data, grp_name, kWhat);
    // A share above a quantile needs numbers: text, dates, complex numbers and
    // true/false values are refused by name before any report.
    py::object dtype = series.attr("dtype");
    // Booleans are refused here explicitly because `numeric_dtype` accepts kind "b" and would let
    // them through to the counting.
    if (vm::truth(vm::pd().attr("api").attr("types").attr("is_bool_dtype")(dtype)))
        throw py::type_error(std::string(kWhat) + ": column " + vm::py_repr(var) + " holds " + vm::py_str(dtype) +
                             " values; the shift needs numbers");
    vm::require_vif_columns(series.attr("to_frame")(), kWhat, "the shift");
    // Numbers held as objects, in a category or as pyarrow decimals: their float column, on a shallow copy.
    py::object wide = vm::wide_float(series);
    // Getting the same object back means no conversion was needed. Otherwise the new column goes
    // into a copy of the frame, so the caller's frame keeps its original column while the report
    // path sees the same floats that are counted below.
    if (!wide.is(series)) {
        data = data.attr("copy")(py::arg("deep") = false);
        vm::set_item(data, var, wide);
        series = wide;
    }

    py::object threshold_obj =
        benchmark_quantile(data, var, grp_name, series, key, self.attr("benchmark_value"), outlier_value);
    const double threshold = py::float_(threshold_obj).cast<double>();

    // observed: an unused category of a category group column is no group.
    py::object gb = series.attr("groupby")(key, py::arg("observed") = true);
    // `size` counts rows with missing values too, which makes it the divisor. Rows whose group is
    // missing are dropped by groupby, and its default sorting sets the order of the output.
    py::object sizes = gb.attr("size")();
    py::list group_values = sizes.attr("index").attr("tolist")();
    const size_t ngroups = group_values.size();
    std::vector<int64_t> n_rows = sizes.attr("to_numpy")(py::arg("dtype") = "int64").cast<std::vector<int64_t>>();

    std::vector<int64_t> above;
    // With a NaN threshold `above` stays empty, so the loop below has to test for NaN before it
    // indexes it.
    if (!std::isnan(threshold)) {
        if (numeric_dtype(series)) {
            const py::ssize_t n = static_cast<py::ssize_t>(py::len(series));
            // `ngroup` numbers the groups in the order of `sizes`, one code per row, with a
            // missing group marked by a code that `count_above` skips. The length n is passed for
            // both views because codes and values are walked in step.
            auto codes = vm::c_view_of<double>(gb.attr("ngroup")(), "group codes", kWhat, n);
            auto values = vm::c_view_of<double>(series, "values", kWhat, n);
            above = count_above(codes.data(), values.data(), static_cast<size_t>(codes.size()), ngroups, threshold);
        } else {
            // Other dtypes are compared by pandas itself. Grouping the flags by the same key with
            // the same options yields the same groups in the same order, so `above` still matches
            // `n_rows`.
            py::object flags = series.attr("gt")(threshold_obj);
            py::object sums = flags.attr("groupby")(key, py::arg("observed") = true).attr("sum")();
            above = sums.attr("to_numpy")(py::arg("dtype") = "int64").cast<std::vector<int64_t>>();
        }
    }

    py::dict out;
    py::object round = vm::builtin("round");
    py::object float64 = vm::np().attr("float64");
    for (size_t i = 0; i < ngroups; ++i) {
        if (std::isnan(threshold)) {
            // No benchmark value to compare with: the share is unknown, not 0.
            out[group_values[i]] = float64(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // A numpy float, as a count divided by a row count is in pandas.
        const double share = static_cast<double>(above[i]) / static_cast<double>(n_rows[i]);
        out[group_values[i]] = round(float64(share), 4);
    }
    return std::move(out);
}

py::object analyze(vm::Args& a) {
    py::object self = a[0];
    py::dict result;
    // Looked up on the instance, so a subclass that overrides the single-variable method changes
    // this table too.
    py::object single = self.attr("analyze_single_var");
    for (py::handle var : a[1]) {
        // Keyed by variable, so a name listed twice is computed twice but gives one row, at its
        // first position.
        result[var] = single(py::arg("var") = var, py::arg("outlier_value") = a[2]);
    }
    // A dict of dicts becomes a frame with the outer keys as columns, here the variables, so it is
    // transposed to put variables in rows and groups in columns.
    return vm::pd().attr("DataFrame")(result).attr("T");
}

py::object func_single(vm::Args& a) {
    // The arguments arrive as data, variable, group column, benchmark, quantile; the constructor
    // takes the first, third and fourth, and the other two go to the method.
    py::object analyzer = self_attr(kClass)(a[0], a[2], a[3]);
    return analyzer.attr("analyze_single_var")(py::arg("var") = a[1], py::arg("outlier_value") = a[4]);
}

py::object func_many(vm::Args& a) {
    py::object analyzer = self_attr(kClass)(a[0], a[2], a[3]);
    return analyzer.attr("analyze")(py::arg("varlist") = a[1], py::arg("outlier_value") = a[4]);
}

}  // namespace

// The method table is filled before the class is made from it. The plain functions fetch the class
// by name when called, so they depend on it being registered under `kClass`.
void register_shift(py::module_& m) {
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::req("data"), vm::req("grp_name"), vm::req("benchmark_value")},
                                init, kInitDoc);
    ns["analyze_single_var"] =
        vm::method(m, kClass, "analyze_single_var",
                   {vm::req("self"), vm::req("var"), vm::opt("outlier_value", py::float_(0.99))}, analyze_single_var,
                   kSingleDoc);
    ns["analyze"] = vm::method(m, kClass, "analyze",
                               {vm::req("self"), vm::req("varlist"), vm::opt("outlier_value", py::float_(0.99))},
                               analyze, kAnalyzeDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);

    // The 0.99 default is stated separately for each method and function, and the functions always
    // pass their value on, so a change to one default does not reach the others.
    vm::def(m, "get_distribution_shift_single_var",
            {vm::req("data"), vm::req("var"), vm::req("grp_name"), vm::req("benchmark_value"),
             vm::opt("outlier_value", py::float_(0.99))},
            func_single, kFuncSingleDoc);
    vm::def(m, "get_distribution_shift",
            {vm::req("data"), vm::req("varlist"), vm::req("grp_name"), vm::req("benchmark_value"),
             vm::opt("outlier_value", py::float_(0.99))},
            func_many, kFuncDoc);
}

}  // namespace spread_view
