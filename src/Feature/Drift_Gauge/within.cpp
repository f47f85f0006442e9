// calculate_within_psi and calculate_psi_within_dataset: every value of a
// grouping column against a benchmark sample of the same data set.
#include "Feature/Drift_Gauge/drift_gauge.hpp"
#include "common/dask_dispatch.hpp"

#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace drift_gauge {

namespace {

// Handed to define in register_within as the Python docstring. The defaults it quotes are written
// out again in the argument list there, so a changed default has to be edited in both places.
const char* kWithinDoc = R"(Calculate the PSI of every group of a data set against a benchmark sample.

The benchmark sample is the expected side of every comparison, so the bins
come from it: the rows that a callable `benchmark` selects (it is called once
with the whole data set and its result indexes the rows, normally a boolean
mask), the rows whose `grp_name` value equals `benchmark`, or, when
`benchmark` is None, the whole data set. Each distinct value of `grp_name`
other than a benchmark value is compared with it; rows with a missing group
value are left out. A benchmark that selects no
row raises ValueError. A side without any value of `target_col` gives a NaN
PSI and a logged warning.

Parameters
----------
data : pd.DataFrame
    The data set.
grp_name : str
    Grouping column (a month, a channel, a branch).
target_col : str
    Numeric column to compare.
benchmark : callable, group value or None, default None
    Selects the benchmark sample (see above).
equal_freq : bool, default True
    Equal-frequency bins (True) or equal-width bins (False).
buckets : int, default 10
    Requested number of bins.
return_details : bool, default False
    Also return the per-bin detail table of every comparison.
min_bin_prop : float, default 0.05
    Smallest share of the benchmark sample a bin is meant to hold.
content : float, default 1e-6
    Smallest share a bin enters the PSI with.
precision : int, default 5
    Decimals to which values and edges are rounded before binning.
benchmark_display_name : str, optional
    When given, the table starts with a row of this name and PSI 0.

Returns
-------
pd.DataFrame or dict
    A table with the columns `grp_name` and "psi", numbered 0..n-1: the
    display-name row first, if any, then one row per compared value in the
    order the values first appear in `data`. That order holds for a
    category `grp_name` column too (not its category order), and the column
    stays a category column; a display name it does not hold is added as
    its last category, while its row stays the first. With
    `return_details` the dict {"psi": table, "details": {value: detail
    table}}.

Examples
--------
>>> calculate_within_psi(df, 'month', 'income', benchmark='2024-01')
>>> calculate_within_psi(df, 'month', 'income',
...                      benchmark=lambda d: d['month'] <= '2024-03',
...                      benchmark_display_name='base')
)";

// The group order promised here differs from that of calculate_within_psi: prepare collects the
// values by first appearance, and calculate_psi_within_dataset reorders each table afterwards with
// one shared row order.
const char* kWithinDatasetDoc = R"(Calculate the PSI of every group against a benchmark for many variables.

For each variable of `varlist` (with a progress bar) the table of
`calculate_within_psi` (without display name) is sorted by the group value
(for a category `grp_name` column: in its category order), numbered 0..k-1
and given the column "var"; the tables are stacked in `varlist` order, so
the index repeats. The benchmark sample is selected once and binned once per
variable.

Parameters
----------
data : pd.DataFrame
    The data set.
grp_name : str
    Grouping column.
varlist : list of str
    Numeric columns to compare.
benchmark : callable, group value or None, default None
    Selects the benchmark sample, as in `calculate_within_psi`.
equal_freq : bool, default True
    Equal-frequency bins (True) or equal-width bins (False).
buckets : int, default 10
    Requested number of bins.
min_bin_prop : float, default 0.05
    Smallest share of the benchmark sample a bin is meant to hold.
content : float, default 1e-6
    Smallest share a bin enters the PSI with.
precision : int, default 5
    Decimals to which values and edges are rounded before binning.

Returns
-------
pd.DataFrame
    The columns `grp_name`, "psi" and "var"; a category `grp_name` column
    stays a category column.

Examples
--------
>>> calculate_psi_within_dataset(df, 'month', ['income', 'age'], benchmark='2024-01')
)";

// `value != benchmark`, as the interpreter evaluates it.
bool differs(const py::object& value, const py::object& benchmark) {
    // With a None or callable benchmark, an ordinary group value such as '2024-01' compares
    // unequal to it, so every non-missing group stays in the comparison. Only a plain group value
    // as benchmark drops its own group here.
    PyObject* r = PyObject_RichCompare(value.ptr(), benchmark.ptr(), Py_NE);
    // A null result means that Python has already set an exception, for example one raised by a
    // value's own comparison method; it is passed on as it is.
    if (!r) throw py::error_already_set();
    // PyObject_RichCompare returns a new reference, so it is stolen rather than borrowed;
    // borrowing would leak one object per compared value.
    return vm::truth(py::reinterpret_steal<py::object>(r));
}

// What one call shares between its variables: the benchmark rows, the
// compared values and the slot of every row.
struct Groups {
    // The expected side of every comparison. With a None benchmark this is the data object itself,
    // not a copy, so it must not be modified through this field.
    py::object bench_rows;
    // The position in this vector is the group's identity: values[j], slot j and counts[j] in
    // within_one all mean the same group.
    std::vector<py::object> values;  // compared values, order of first appearance
    // Filled only for data held in memory; it stays empty when dask is true.
    std::vector<int64_t> slots;      // per row of data: index into values, or -1
    py::object grp_name;             // dask data: the group column, counted per value on the workers
    bool dask = false;
};

// A dask frame grouped by a categorical column of unknown categories: the
// categories pandas' frame of the same rows has, so the tables keep them.
py::object known_groups(const py::object& data, const py::object& grp_name) {
    // The bridge takes a list of columns, so the single grouping column is wrapped in one. Both
    // entry points call this before prepare, so that the row selection, the compared values and
    // the final dtype all come from the same frame.
    py::list one;
    one.append(grp_name);
    return vm::dask_known_categories(data, one);
}

// Selects the benchmark rows first, then lists the groups to compare with them. It does not depend
// on the target variable, which lets calculate_psi_within_dataset call it once and reuse the
// result for its whole varlist.
Groups prepare(const py::object& data, const py::object& grp_name, const py::object& benchmark, const char* who) {
    Groups g;
    py::object col = column_of(data, grp_name, who);
    // Callability is tested first, so a callable is always run as a selector and never compared
    // with the group values.
    if (PyCallable_Check(benchmark.ptr())) {
        g.bench_rows = data[benchmark(data)];
    } else if (benchmark.is_none()) {
        // Each group is then measured against a total that includes its own rows.
        g.bench_rows = data;
    } else if (is_dask(data)) {
        py::dict key;
        key[grp_name] = benchmark;
        g.bench_rows = vm::dask_bridge("_rows_where")(data, key);
    } else {
        // __eq__ is called by name because it yields an elementwise mask for a column, whereas
        // pybind11's own equality helper reduces the result to a single bool. Missing group values
        // compare false and stay out of the benchmark.
        g.bench_rows = data[col.attr("__eq__")(benchmark)];
    }
    // Checked before any binning, since the bins are derived from these rows. The None case has
    // its own message because there the data itself is empty and no selection was made.
    if (py::len(g.bench_rows) == 0) {
        if (benchmark.is_none()) throw py::value_error(std::string(who) + ": data has no rows");
        // A callable is named only by the word "callable", while a group value is shown by its
        // repr, so that the text '1' and the number 1 can be told apart in the message.
        throw py::value_error(std::string(who) + ": the benchmark " +
                              (PyCallable_Check(benchmark.ptr()) ? std::string("callable")
                                                                 : vm::py_repr(benchmark)) +
                              " selects no rows of data");
    }
    if (is_dask(data)) {
        // The compared values in order of first appearance, as factorize
        // numbers them; the rows are assigned to them on the workers.
        g.dask = true;
        g.grp_name = grp_name;
        for (py::handle v : dask_first_values(data, grp_name)) {
            py::object value = py::reinterpret_borrow<py::object>(v);
            if (!is_missing(value) && differs(value, benchmark)) g.values.push_back(value);
        }
        // Returns with slots empty; within_one must therefore test g.dask before it touches them.
        return g;
    }
    // factorize numbers the distinct values by first appearance and gives missing ones the code
    // -1. For the column b, a, None, c the codes are 0, 1, -1, 2 and the uniques b, a, c.
    auto [codes_obj, uniques] = vm::unpack2(col.attr("factorize")());
    auto codes = vm::c_view_of<int64_t>(codes_obj, "group codes", who);
    // Missing group values have no code and select no rows: they are not compared.
    std::vector<int64_t> slot_of_code;
    // Closes the gaps that skipped values leave in the codes, so that slots run without holes.
    // With the column b, a, None, c and benchmark a, slot_of_code becomes 0, -1, 1, values becomes
    // b, c, and the rows get the slots 0, -1, -1, 1.
    for (py::handle v : uniques) {
        py::object value = py::reinterpret_borrow<py::object>(v);
        int64_t slot = -1;
        if (!is_missing(value) && differs(value, benchmark)) {
            slot = static_cast<int64_t>(g.values.size());
            g.values.push_back(value);
        }
        // Pushed for skipped values too, because this vector is indexed by code and must have one
        // entry per unique value.
        slot_of_code.push_back(slot);
    }
    g.slots.resize(static_cast<size_t>(codes.shape(0)));
    const int64_t* c = codes.data();
    // The sign test has to come before the cast: a code of -1 turned into size_t would index far
    // past the end of slot_of_code.
    for (size_t i = 0; i < g.slots.size(); ++i)
        g.slots[i] = c[i] >= 0 ? slot_of_code[static_cast<size_t>(c[i])] : -1;
    return g;
}

// PSI dict (and details dict) of one variable over the compared values.
std::pair<py::dict, py::dict> within_one(const py::object& data, const Groups& g, const py::object& target_col,
                                         const py::object& display_name, const Options& o, bool details,
                                         const char* who) {
    // Python dicts keep insertion order, and that order becomes the row order of the table. The
    // display name therefore has to be inserted before the loop adds the groups.
    py::dict psi, tables;
    if (!display_name.is_none()) psi[display_name] = py::int_(0);
    // Binned once per call, from the benchmark rows alone. All groups are counted into these same
    // bins, which makes their PSI values comparable with each other.
    Expected e = bin_expected(column_of(g.bench_rows, target_col, who), o);
    const int64_t n = static_cast<int64_t>(g.values.size());
    std::vector<std::vector<int64_t>> counts;
    if (g.dask) {
        py::list values;
        for (const auto& v : g.values) values.append(v);
        // The object dtype keeps each group value as it is; without it numpy would turn a mix such
        // as 1 and 'a' into strings, which no longer match the column. The counts must come back
        // in the order of g.values, since the loop below pairs them by position.
        counts = dask_count_by_group(data, target_col, g.grp_name,
                                     vm::np().attr("array")(values, py::arg("dtype") = "object"), e, o, py::none());
    } else {
        counts = count_by_slot(vm::one_column(data, target_col, who), g.slots, n, e, o);
    }
    // When the benchmark value is the only group present, n is 0 and the result holds at most the
    // display-name row.
    for (int64_t j = 0; j < n; ++j) {
        const py::object& v = g.values[static_cast<size_t>(j)];
        Psi p = compute_psi(e, counts[static_cast<size_t>(j)], o, describe(target_col, v));
        psi[v] = p.value;
        // Only compared groups get a detail table; the display-name row has no entry in the
        // details.
        if (details) tables[v] = detail_table(e, counts[static_cast<size_t>(j)], p);
    }
    return {psi, tables};
}

// One row per key of the PSI dict: the columns grp_name and "psi", the
// group values as plain objects.
py::object plain_psi_table(const py::dict& psi, const py::object& grp_name) {
    // The dict keys sit in the index of the frame. reset_index moves an unnamed index into a
    // column called "index" and numbers the rows from 0, and the rename below relies on exactly
    // that column name.
    py::object t = psi_frame(psi).attr("reset_index")(py::arg("drop") = false);
    py::dict ren;
    ren["index"] = grp_name;
    return t.attr("rename")(py::arg("columns") = ren);
}

// The same with the group column in the dtype of the caller's group column
// `groups` when that is a category column.
py::object psi_table(const py::dict& psi, const py::object& grp_name, const py::object& groups) {
    py::object t = plain_psi_table(psi, grp_name);
    // The result of the call is not taken, so the conversion has to happen on t itself.
    vm::keep_category_dtype(t, grp_name, groups);
    return t;
}

py::object calculate_within_psi(vm::Args& a) {
    const char* who = "calculate_within_psi";
    // Runs before the first argument is used. data and benchmark are not listed: a benchmark may
    // be a callable, None or a group value of whatever type the column holds.
    enforce(a, {{"grp_name", Decl::Str},
                {"target_col", Decl::Str},
                {"equal_freq", Decl::Bool},
                {"buckets", Decl::Count},
                {"return_details", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int},
                {"benchmark_display_name", Decl::OptStr}});
    const py::object& grp_name = a.get("grp_name");
    const py::object data = known_groups(a.get("data"), grp_name);
    const bool details = vm::truth(a.get("return_details"));
    Options o = options_of(a);
    Groups g = prepare(data, grp_name, a.get("benchmark"), who);
    auto [psi, tables] = within_one(data, g, a.get("target_col"), a.get("benchmark_display_name"), o, details, who);
    // The grouping column is passed along only as the source of the dtype; the rows of the table
    // come from the dict.
    py::object table = psi_table(psi, grp_name, data[grp_name]);
    if (!details) return table;
    return with_details(table, tables);
}

// Same path as calculate_within_psi, with prepare outside the loop and within_one inside it: the
// groups are found once, while the bins are made anew for each variable.
py::object calculate_psi_within_dataset(vm::Args& a) {
    const char* who = "calculate_psi_within_dataset";
    enforce(a, {{"grp_name", Decl::Str},
                {"varlist", Decl::List},
                {"equal_freq", Decl::Bool},
                {"buckets", Decl::Count},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int}});
    const py::object& grp_name = a.get("grp_name");
    const py::object data = known_groups(a.get("data"), grp_name);
    Options o = options_of(a);
    Groups g = prepare(data, grp_name, a.get("benchmark"), who);
    const py::object groups = data[grp_name];
    py::list by;
    by.append(grp_name);
    // Every variable's table lists the same compared values in the same
    // order, so the order of the sorted rows (by the group column in its own
    // dtype: a category column sorts in its category order) is found once,
    // with the first variable, and the category dtype is put back once, on
    // the stacked table.
    py::object order;
    py::list tables;
    for (py::handle var : progress(a.get("varlist"))) {
        py::object v = py::reinterpret_borrow<py::object>(var);
        // Called without display name and without details, so the second dict comes back empty.
        auto [psi, unused] = within_one(data, g, v, py::none(), o, false, who);
        (void)unused;
        py::object t = plain_psi_table(psi, grp_name);
        // Tests for a null handle, not for Python truth: order is unset only until the first
        // variable has been handled.
        if (!order) {
            // Sorting needs the category dtype, but t itself must stay plain like the tables of
            // the later variables, so the dtype is put on a copy.
            py::object keyed = t.attr("copy")();
            vm::keep_category_dtype(keyed, grp_name, groups);
            // The rows of t are labelled 0..n-1, so the labels left after sorting are also row
            // positions that take can use. For groups appearing as c, a, b the sorted labels are
            // 1, 2, 0.
            order = keyed.attr("sort_values")(by).attr("index").attr("to_numpy")();
        }
        // With the order 1, 2, 0 the rows c, a, b become a, b, c. The old labels are then dropped,
        // so each variable's rows are numbered from 0 again.
        t = t.attr("take")(order).attr("reset_index")(py::arg("drop") = true);
        vm::set_item(t, py::str("var"), v);
        tables.append(t);
    }
    // pandas raises ValueError when there is nothing to concatenate, which is what an empty
    // varlist leads to.
    py::object out = vm::pd().attr("concat")(tables);
    vm::keep_category_dtype(out, grp_name, groups);
    return out;
}

}  // namespace

// The functions above sit in an unnamed namespace, so other source files reach them only through
// this registration. The argument names given here must match the strings used in enforce and
// a.get, which look arguments up by name.
void register_within(py::module_& m) {
    define(m, "calculate_within_psi",
           {ann(vm::req("data"), "pd.DataFrame"), ann(vm::req("grp_name"), "str"), ann(vm::req("target_col"), "str"),
            ann(vm::opt("benchmark", py::none()), "Optional[Any]"),
            ann(vm::opt("equal_freq", py::bool_(true)), "bool"), ann(vm::opt("buckets", py::int_(10)), "int"),
            ann(vm::opt("return_details", py::bool_(false)), "bool"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int"),
            ann(vm::opt("benchmark_display_name", py::none()), "Optional[str]")},
           calculate_within_psi, kWithinDoc, "Union[pd.DataFrame, Dict]");
    // This signature has no display name and no return_details, matching the fixed py::none() and
    // false that the loop passes to within_one.
    define(m, "calculate_psi_within_dataset",
           {ann(vm::req("data"), "pd.DataFrame"), ann(vm::req("grp_name"), "str"),
            ann(vm::req("varlist"), "List[str]"), ann(vm::opt("benchmark", py::none()), "Optional[Any]"),
            ann(vm::opt("equal_freq", py::bool_(true)), "bool"), ann(vm::opt("buckets", py::int_(10)), "int"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int")},
           calculate_psi_within_dataset, kWithinDatasetDoc, "pd.DataFrame");
}

}  // namespace drift_gauge
