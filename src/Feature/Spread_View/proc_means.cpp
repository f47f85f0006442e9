// The summary-statistics report: class proc_means and proc_means_by_grp.
//
// The report's layout is that of a melt of the variables to long form,
// grouped by the grouping columns and the variable name and described in one
// pass.  For variables on ordinary grouping columns the same table is
// assembled without the long frame, from parts each partition of a dask
// frame gives alike and that merge in partition order; the dtype of the
// long form's values decides how pandas describes them, so it decides the
// form here too:
// - numbers (numpy or nullable, and categories of numbers among them, whose
//   long form holds their numbers): each variable is described per group on the dtype the melt
//   would give it (pandas describes every group of either form with the
//   same Series.describe on the same values in the same order), a nullable
//   long form with Float64 statistics;
// - booleans (all the variables boolean): from their True / False counts;
// - anything else pandas describes by its values (text of any dtype,
//   categories, objects, and every variable of a long form of objects, as
//   booleans or text among numbers make it): from each group's counts of its
//   distinct values, in the order first met.
// The rows are laid out group by group, variables in sorted order.  Other
// long forms (dates, durations), duplicated or missing names take the melt
// form itself (on pandas only).
#include "Feature/Spread_View/spread_view.hpp"

#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"
#include "common/moment_kernels.hpp"

namespace spread_view {

namespace {

constexpr const char* kClass = "proc_means";

const char* kClassDoc = R"(Summary statistics of numeric variables by group.

Rows of the group, non-missing values, mean, standard deviation, minimum,
quantiles, maximum and missing rate; one row per combination of group values
and variable.

Parameters
----------
data : pandas.DataFrame
varlist : list
    the variables to describe: numbers by their statistics; text, categories,
    booleans and objects (and every variable of a list mixing them with
    numbers) by count, unique, top and freq, as pandas describes them
groupby : list
    the grouping columns; may be empty, must be a list (not None)
spec_missing_value : scalar or list, default None
    a value (or values) that stands for missing anywhere in the frame; None:
    only NaN is missing

Examples
--------
>>> pm = proc_means(df, ['age', 'income'], ['month'], spec_missing_value=-999999)
>>> pm()              # indexed by (month, attribute)
)";

const char* kInitDoc = "Store the four attributes unchanged (no copy, no check).";

const char* kTreatDoc = R"(Replace spec_missing_value (every cell of every column) by NaN.

The new frame is stored as self.data and returned; the caller's frame is left
as it was.  With spec_missing_value None self.data is returned unchanged.
)";

const char* kMeansDoc = R"(The describe table by group.

Parameters
----------
q : list of float, default None
    quantiles; None: [0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]

Returns
-------
pandas.DataFrame
    indexed by (grouping columns..., attribute); columns count, mean, std,
    min, one per quantile under pandas' percentage label, max
)";

const char* kSumDoc = R"(Rows per group and variable: indexed by (grouping columns..., attribute),
one column sum_all (rows where the variable is missing included).)";

const char* kCallDoc = R"(The report with the grouping columns and attribute as row index.

Parameters
----------
q : list of float, default None
    quantiles; None: the default quantiles

Returns
-------
pandas.DataFrame
    columns N_ALL, N, MEAN, STD, MIN, one per quantile ("Q" and the whole
    percentage, e.g. Q5 ... Q99), MAX, MISSING_RATE
)";

const char* kFuncDoc = R"(The summary-statistics report, index moved into columns.

Parameters
----------
data : pandas.DataFrame
varlist : list
    the variables to describe: numbers by their statistics; text, categories,
    booleans and objects (and every variable of a list mixing them with
    numbers) by count, unique, top and freq, as pandas describes them
groupby : list, default None
    the grouping columns; None: no grouping
spec_missing_value : scalar or list, default None
    a value (or values) counted as missing
q : list of float, default None
    quantiles; None: [0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]

Returns
-------
pandas.DataFrame
    a fresh range index; columns: the grouping columns, attribute, N_ALL, N,
    MEAN, STD, MIN, one column per quantile named "Q" and the whole
    percentage as pandas' describe labels it (Q5, Q15, ...; a fractional
    percentage such as "12.5%" keeps describe's label), MAX, MISSING_RATE.
    Rows are sorted by group values, then by variable name; rows without a
    group value belong to no group.

Examples
--------
>>> proc_means_by_grp(df, ['age', 'income'], ['month'])
)";

py::object list_add(py::handle a, py::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::list one(const char* s) {
    py::list l;
    l.append(py::str(s));
    return l;
}

// The percentiles handed to pandas' describe: the requested ones with the
// median added when they lack it.  pandas 2 adds the median itself; pandas 3
// describes only the requested ones.  Adding it here gives the report the
// same columns, and describe the same labels (it formats the percentiles as
// a set), on both.  describe still checks the caller's values (range,
// duplicates) and raises its own error.
py::list describe_percentiles(py::handle q) {
    py::list pcts = vm::builtin("list")(q);
    const int has_median = PySequence_Contains(pcts.ptr(), py::float_(0.5).ptr());
    if (has_median < 0) throw py::error_already_set();
    if (!has_median) pcts.append(py::float_(0.5));
    return pcts;
}

// ---- the melt form ----------------------------------------------------------

py::object melt_means(const py::object& data, const py::object& varlist, const py::object& groupby,
                      const py::object& q) {
    py::object selected = data[list_add(groupby, varlist)];
    py::dict kw;
    kw["id_vars"] = groupby;
    kw["value_vars"] = varlist;
    kw["var_name"] = "attribute";
    kw["value_name"] = "value";
    py::object long_form = selected.attr("melt")(**kw);
    py::object keys = list_add(groupby, one("attribute"));
    // observed: a category grouping column describes only the groups that have
    // rows, as a text column does.
    py::object groups = long_form.attr("groupby")(keys, py::arg("observed") = true);
    py::object value = long_form[py::str("value")];
    py::object dtype = value.attr("dtype");
    if (dtype.equal(vm::np().attr("dtype")("O")) && py::len(value) > 0) {
        // Values of several kinds (booleans with numbers, text): each group's
        // describe as Series.describe gives it (count, unique, top, freq),
        // the top value as the variable holds it.  pandas 2's grouped
        // describe would turn the whole table into numbers (True as 1.0).
        // pandas 2's melt turns booleans among numbers into 1.0 / 0.0: the
        // long form's values are each variable's own, stacked as melt stacks them.
        py::list stacked;
        for (py::handle v : varlist) stacked.append(selected[v].attr("astype")("object"));
        vm::set_item(long_form, py::str("value"),
                     vm::pd().attr("concat")(stacked, py::arg("ignore_index") = true).attr("to_numpy")());
        groups = long_form.attr("groupby")(keys, py::arg("observed") = true);
        py::list parts, index;
        for (py::handle item : groups) {
            auto [key, rows] = vm::unpack2(item);
            parts.append(rows[py::str("value")].attr("describe")(py::arg("percentiles") = describe_percentiles(q)));
            index.append(key);
        }
        py::object pd = vm::pd();
        py::object labels = pd.attr("MultiIndex").attr("from_tuples")(index, py::arg("names") = keys);
        if (py::len(keys) == 1) labels = labels.attr("get_level_values")(0);
        return pd.attr("DataFrame")(parts).attr("set_axis")(labels, py::arg("axis") = 0);
    }
    py::object table = groups.attr("describe")(py::arg("percentiles") = describe_percentiles(q));
    table.attr("columns") = table.attr("columns").attr("droplevel")(0);
    return table;
}

py::object melt_sum(const py::object& data, const py::object& varlist, const py::object& groupby) {
    py::object frame = data.attr("copy")();
    vm::set_item(frame, py::str("_sum_ind"), py::int_(1));
    frame = frame[list_add(list_add(groupby, varlist), one("_sum_ind"))];
    py::dict kw;
    kw["id_vars"] = list_add(groupby, one("_sum_ind"));
    kw["value_vars"] = varlist;
    kw["var_name"] = "attribute";
    kw["value_name"] = "value";
    py::object long_form = frame.attr("melt")(**kw);
    py::dict agg;
    agg["sum_all"] = py::make_tuple("_sum_ind", "sum");
    return long_form.attr("groupby")(list_add(groupby, one("attribute")), py::arg("observed") = true)
        .attr("agg")(**agg);
}

// ---- the per-variable form --------------------------------------------------
//
// Numeric variables are described from mergeable parts, the same on pandas
// and on dask: per group the rows, and per (group, variable) the count, the
// extremes and exact sums of the values and of their squares (one pass of the
// native kernel; on dask one pass per partition, merged on the workers), and
// the quantiles (numpy.percentile of the group's values: sorted in memory
// on pandas, selected exactly in a few passes on dask).  One finalize turns
// them into the table, so a dask frame gives the pandas frame's report bit
// for bit.  The mean and the standard deviation are the correctly rounded
// values of the exact ones (pandas' own float sums may differ from them in
// the last bit), and -0.0 counts as 0.0.

// How the variables are described, as pandas describes their long form
// (the melt's value column, whose dtype the columns' dtypes decide).
enum class Form {
    Numbers,   // count, mean, std, min, quantiles, max
    Bools,     // boolean variables only: count, unique, top, freq from True / False counts
    Values,    // any other kind pandas describes by its values: count, unique, top, freq
};

struct Plan {
    py::list groupby;
    py::list varlist;               // as given
    std::vector<py::object> vars;   // sorted as groupby sorts the names
    py::object dtype;               // Numbers: the numpy dtype of the melted value column's values
    Form form = Form::Numbers;
    bool nullable = false;          // Numbers of a nullable long form (Int64, Float64, ...): so is the table
    py::object categories = py::none();   // Values of a category long form: its categories (the tie's order)
    bool dask = false;
};

bool is_np_dtype(const py::object& dtype) { return py::isinstance(dtype, vm::np().attr("dtype")); }

// pandas' nullable number dtypes (Int8 ... UInt64, Float32, Float64):
// described as numbers, a missing value missing.
bool is_nullable_number(const py::object& dtype) {
    if (is_np_dtype(dtype)) return false;
    static const char* const names[] = {"Int8",   "Int16",  "Int32",  "Int64",   "UInt8",
                                        "UInt16", "UInt32", "UInt64", "Float32", "Float64"};
    const std::string name = vm::py_str(dtype);
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// numpy bool or pandas' boolean: pandas describes such a variable as
// categories (count, unique, top, freq).
bool is_boolean(const py::object& dtype) {
    if (is_np_dtype(dtype)) return py::str(dtype.attr("kind")).equal(py::str("b"));
    return py::str(dtype).equal(py::str("boolean"));
}

bool is_category(const py::object& dtype) { return py::isinstance(dtype, vm::pd().attr("CategoricalDtype")); }

// A numpy dtype of kind i, u or f.
bool is_np_number(const py::object& dtype) {
    if (!is_np_dtype(dtype)) return false;
    const std::string kind = py::str(dtype.attr("kind"));
    return kind == "i" || kind == "u" || kind == "f";
}

// Text of pandas' string dtypes or of pyarrow's (string, large_string,
// string_view, and dictionaries of them): described by its values.
bool is_text_dtype(const py::object& dtype) {
    py::object pd = vm::pd();
    if (py::isinstance(dtype, pd.attr("StringDtype"))) return true;
    if (!py::isinstance(dtype, pd.attr("ArrowDtype"))) return false;
    py::object types = py::module_::import("pyarrow").attr("types");
    py::object t = dtype.attr("pyarrow_dtype");
    if (vm::truth(types.attr("is_dictionary")(t))) t = t.attr("value_type");
    for (const char* test : {"is_string", "is_large_string", "is_string_view"})
        if (py::hasattr(types, test) && vm::truth(types.attr(test)(t))) return true;
    return false;
}

bool is_frame(const py::object& data) {
    if (py::isinstance(data, vm::pd().attr("DataFrame"))) return true;
    if (!vm::is_dask(data)) return false;
    return py::isinstance(data, py::module_::import("dask.dataframe").attr("DataFrame"));
}

// The dtype of the long form's value column: the melt of the variables'
// columns without rows (a dask frame's meta), which the dtypes alone decide.
// (A melt of rows may read an object column of text as text; both are
// described by their values alike.)
py::object long_dtype(const py::object& data, const py::list& positions) {
    py::object frame = vm::is_dask(data) ? vm::dask_meta(data) : data;
    // Selected by position: a list of names would be read as an Index of
    // text first, which takes no name without a UTF-8 form.
    py::object cols = frame.attr("iloc")[py::make_tuple(py::slice(0, 0, 1), positions)];
    cols = cols.attr("set_axis")(vm::builtin("range")(py::len(positions)), py::arg("axis") = 1);
    return cols.attr("melt")()[py::str("value")].attr("dtype");
}

// Whether the per-variable form describes these columns, and its plan.
bool make_plan(const py::object& data, const py::object& varlist, const py::object& groupby, Plan& plan) {
    if (!is_frame(data)) return false;
    if (!PyList_CheckExact(varlist.ptr()) || !PyList_CheckExact(groupby.ptr())) return false;
    if (py::len(varlist) == 0) return false;
    py::set seen;
    py::list names = list_add(groupby, varlist);
    for (py::handle n : names) {
        if (!PyUnicode_CheckExact(n.ptr())) return false;
        if (seen.contains(n) || py::str(n).equal(py::str("_sum_ind"))) return false;
        seen.add(n);
    }
    py::object columns = data.attr("columns");
    py::list positions;
    for (py::handle n : names) {
        if (!columns.attr("__contains__")(n).cast<bool>()) return false;
        py::object at = columns.attr("get_loc")(n);
        if (!PyLong_Check(at.ptr())) return false;   // one column per name
        positions.append(at);
    }
    // numpy numbers alone melt to their common type (no melt needed); any
    // other mix as a melt of no rows says.
    py::list np_dtypes;
    for (py::handle v : varlist) {
        py::object dt = data[v].attr("dtype");
        if (!is_np_number(dt)) {
            np_dtypes = py::list();
            break;
        }
        np_dtypes.append(dt);
    }
    const py::object long_form = np_dtypes.empty()
                                     ? long_dtype(data, positions[py::slice(py::len(groupby), py::len(names), 1)])
                                     : vm::np().attr("result_type")(*np_dtypes);
    plan.nullable = false;
    plan.categories = py::none();
    // The row counts alone read no value of variables not described as numbers.
    plan.dtype = vm::np().attr("dtype")("float64");
    if (is_boolean(long_form)) {
        for (py::handle v : varlist)
            if (!is_boolean(data[v].attr("dtype"))) return false;
        plan.form = Form::Bools;
    } else if (is_np_number(long_form) || is_nullable_number(long_form)) {
        // Numbers of numpy or nullable dtypes, or categories of numbers among
        // them (their long form holds the categories' numbers).
        for (py::handle v : varlist) {
            py::object dt = data[v].attr("dtype");
            if (is_np_number(dt) || is_nullable_number(dt)) continue;
            if (is_category(dt)) {
                const py::object held = dt.attr("categories").attr("dtype");
                if (is_np_number(held) || is_nullable_number(held)) continue;
            }
            return false;
        }
        plan.form = Form::Numbers;
        plan.nullable = !is_np_dtype(long_form);
        plan.dtype = plan.nullable ? long_form.attr("numpy_dtype") : long_form;
    } else if (is_category(long_form) || long_form.equal(vm::np().attr("dtype")("O")) ||
               is_text_dtype(long_form)) {
        plan.form = Form::Values;
        if (is_category(long_form)) plan.categories = long_form.attr("categories");
    } else {
        return false;
    }
    plan.groupby = py::reinterpret_borrow<py::list>(groupby);
    plan.varlist = py::reinterpret_borrow<py::list>(varlist);
    py::list sorted = vm::builtin("sorted")(varlist);
    plan.vars.clear();
    for (py::handle v : sorted) plan.vars.push_back(py::reinterpret_borrow<py::object>(v));
    plan.dask = vm::is_dask(data);
    return true;
}

py::list sorted_vars(const Plan& plan) {
    py::list l;
    for (const auto& v : plan.vars) l.append(v);
    return l;
}

py::object names_array(const Plan& plan) {
    py::dict kw;
    kw["dtype"] = py::str("object");
    return vm::np().attr("array")(sorted_vars(plan), **kw);
}

// The variables' names as the report's attribute level: in the dtype pandas
// gives text (pandas 3's `str`, as every name in a returned table), object
// when a name has no UTF-8 form (a lone surrogate), which `str` cannot hold.
py::object names_level(const Plan& plan) {
    py::object dtype = vm::text_dtype();
    for (const auto& v : plan.vars) {
        std::string_view text;
        if (!vm::exact_utf8(v, text)) {
            dtype = py::str("object");
            break;
        }
    }
    py::dict kw;
    kw["dtype"] = dtype;
    kw["name"] = "attribute";
    return vm::pd().attr("Index")(names_array(plan), **kw);
}

// (group levels..., attribute) with every group repeated once per variable.
py::object row_index(const py::object& group_index, const Plan& plan) {
    py::object np = vm::np();
    const size_t nv = plan.vars.size();
    py::object pd = vm::pd();
    if (plan.groupby.empty()) return names_level(plan);
    // Built from the group index's own levels and codes: no value is hashed
    // again (pandas 2 hashes text that is not UTF-8 unreliably; see
    // moment_parts::text_safe_by).
    const py::ssize_t ngroups = py::len(group_index);
    py::list levels, codes;
    if (group_index.attr("nlevels").cast<int>() > 1) {
        for (py::handle l : group_index.attr("levels")) levels.append(l);
        for (py::handle c : group_index.attr("codes")) codes.append(np.attr("repeat")(c, nv));
    } else {
        levels.append(group_index);
        codes.append(np.attr("repeat")(np.attr("arange")(ngroups), nv));
    }
    levels.append(names_level(plan));
    codes.append(np.attr("tile")(np.attr("arange")(static_cast<py::ssize_t>(nv)), ngroups));
    py::dict kw;
    kw["levels"] = levels;
    kw["codes"] = codes;
    kw["names"] = list_add(plan.groupby, one("attribute"));
    return pd.attr("MultiIndex")(**kw);
}

// The row index of a report without rows (`empty`: a frame of the columns'
// dtypes without rows).
py::object empty_index(const py::object& empty, const Plan& plan) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    py::dict obj;
    obj["dtype"] = py::str("object");
    if (plan.groupby.empty()) {
        py::dict kw;
        kw["name"] = "attribute";
        kw["dtype"] = py::str("object");
        return pd.attr("Index")(py::list(), **kw);
    }
    py::list arrays;
    for (py::handle g : plan.groupby) arrays.append(empty[g].attr("to_numpy")());
    arrays.append(np.attr("array")(py::list(), **obj));
    py::dict kw;
    kw["names"] = list_add(plan.groupby, one("attribute"));
    return pd.attr("MultiIndex").attr("from_arrays")(arrays, **kw);
}

// The frame's columns without rows (a dask frame's meta).
py::object empty_frame(const py::object& data, const Plan& plan) {
    if (plan.dask) return vm::dask_meta(data).attr("iloc")[py::slice(0, 0, 1)];
    return data.attr("iloc")[py::slice(0, 0, 1)];
}

// Groups in report order: the sorted group index (None without grouping)
// and, for each merged group, its row in the report.
struct GroupOrder {
    py::object index = py::none();
    std::vector<size_t> row;
};

GroupOrder group_order(const py::list& keys, const py::object& empty, const Plan& plan) {
    GroupOrder o;
    const size_t G = keys.size();
    if (plan.groupby.empty()) {
        o.row.assign(G, 0);
        return o;
    }
    // The group values on the columns' own dtypes, grouped as the rows are:
    // pandas' own order and index.
    py::object pd = vm::pd();
    py::dict cols;
    for (size_t l = 0; l < plan.groupby.size(); ++l) {
        py::list values;
        for (py::handle k : keys) values.append(py::reinterpret_borrow<py::tuple>(k)[l]);
        py::object g = plan.groupby[l];
        cols[g] = pd.attr("Series")(values, py::arg("dtype") = py::str("object")).attr("astype")(empty[g].attr("dtype"));
    }
    py::object small = pd.attr("DataFrame")(cols, py::arg("columns") = plan.groupby);
    py::dict kw;
    kw["sort"] = true;
    kw["dropna"] = true;
    kw["observed"] = true;
    vm::moment_parts::GroupBy safe = vm::moment_parts::text_safe_by(small, plan.groupby);
    py::object gb = small.attr("groupby")(safe.by, **kw);
    o.index = vm::moment_parts::text_index(gb.attr("size")().attr("index"), safe);
    if (static_cast<size_t>(py::len(o.index)) != G)
        throw std::runtime_error("proc_means: the merged groups are not distinct");
    auto numbers = vm::c_view_of<int64_t>(gb.attr("ngroup")().attr("to_numpy")(py::arg("dtype") = "int64"),
                                          "group numbers", "proc_means", static_cast<py::ssize_t>(G));
    o.row.assign(numbers.data(), numbers.data() + G);
    return o;
}

// The merged parts of the variables (none: rows per group only):
// (keys, rows, moments) as moment_parts::means_of gives them.
py::tuple merged_parts(const py::object& data, const Plan& plan, const py::list& vars,
                       vm::moment_parts::GroupCodes* codes = nullptr) {
    if (plan.dask) {
        py::list cols = list_add(plan.groupby, vars);
        py::object r = vm::dask_bridge("map_reduce")(data[cols], vm::dask_bridge("_means_part"),
                                                     py::make_tuple(vars, plan.groupby, plan.dtype),
                                                     vm::dask_bridge("_means_merge"), py::str("summary statistics"));
        if (r.is_none()) return py::make_tuple(py::list(), py::array_t<int64_t>(0), vm::moment_parts::means_of(
                                                   empty_frame(data, plan), vars, plan.dtype,
                                                   vm::moment_parts::group_codes(empty_frame(data, plan), plan.groupby))[2]);
        return r;
    }
    vm::moment_parts::GroupCodes g = vm::moment_parts::group_codes(data, plan.groupby);
    py::tuple r = vm::moment_parts::means_of(data, vars, plan.dtype, g);
    if (codes) *codes = g;
    return r;
}

// describe's percentiles (the requested ones refined: the median added,
// sorted, each once) as percentages, as pandas hands them to numpy.
std::vector<double> describe_pcts(const py::object& q) {
    py::object np = vm::np();
    py::object refined = np.attr("unique")(np.attr("asarray")(describe_percentiles(q), py::arg("dtype") = "float64"));
    py::object pcts = refined * py::float_(100.0);
    std::vector<double> out;
    for (py::handle p : pcts) out.push_back(p.cast<double>());
    return out;
}

// The statistics in the dtype pandas describes the melted values with: a
// nullable value column gives Float64 statistics, every undefined one (no
// value, one value's standard deviation) missing.
py::object as_table(const py::object& table, const Plan& plan) {
    if (!plan.nullable) return table;
    return table.attr("astype")(py::str("Float64"));
}

// The describe table of boolean variables, as pandas describes their melt:
// per (group, variable) the values (count), the distinct ones (unique), the
// more frequent one (top; on a tie the one met first in the rows) and its
// count (freq); top and freq missing without values.  One object column
// each, holding what pandas' describe puts there.
py::object bool_means(const py::object& data, const Plan& plan) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const size_t V = plan.vars.size();
    py::list vars = sorted_vars(plan);
    py::object empty = empty_frame(data, plan);
    py::list names;
    for (const char* l : {"count", "unique", "top", "freq"}) names.append(py::str(l));
    py::object labels = pd.attr("Index")(names, py::arg("dtype") = "object");
    py::object merged = py::none();
    if (plan.dask) {
        py::list cols = list_add(plan.groupby, vars);
        merged = vm::dask_bridge("map_reduce")(data[cols], vm::dask_bridge("_bools_part"),
                                               py::make_tuple(vars, plan.groupby), vm::dask_bridge("_bools_merge"),
                                               py::str("summary statistics"));
    } else {
        merged = vm::moment_parts::bools_of(data, vars, vm::moment_parts::group_codes(data, plan.groupby));
    }
    const size_t G = merged.is_none() ? 0 : py::len(merged[py::int_(0)]);
    if (G == 0) {
        py::object values = np.attr("empty")(py::make_tuple(0, 4), py::arg("dtype") = "object");
        return pd.attr("DataFrame")(values, py::arg("index") = empty_index(empty, plan), py::arg("columns") = labels);
    }
    py::list keys = merged[py::int_(0)];
    GroupOrder order = group_order(keys, empty, plan);
    auto counts = vm::c_view_of<int64_t>(merged[py::int_(2)], "boolean counts", "proc_means",
                                         static_cast<py::ssize_t>(G * V * 3));
    py::object int64 = np.attr("int64"), boolean = np.attr("bool_");
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    std::vector<py::object> cols[4];
    for (auto& c : cols) c.resize(G * V);
    for (size_t k = 0; k < G; ++k) {
        for (size_t v = 0; v < V; ++v) {
            const int64_t* c = counts.data() + (k * V + v) * 3;
            const size_t row = order.row[k] * V + v;
            const int64_t n = c[0] + c[1];
            cols[0][row] = int64(n);
            cols[1][row] = py::int_((c[0] > 0) + (c[1] > 0));
            if (n == 0) {
                cols[2][row] = nan;
                cols[3][row] = nan;
                continue;
            }
            const bool top = c[0] != c[1] ? c[0] > c[1] : c[2] == 1;
            cols[2][row] = boolean(top);
            cols[3][row] = int64(top ? c[0] : c[1]);
        }
    }
    py::dict table;
    for (size_t j = 0; j < 4; ++j) {
        py::list l;
        for (auto& o : cols[j]) l.append(o);
        table[names[j]] = np.attr("array")(l, py::arg("dtype") = "object");
    }
    return pd.attr("DataFrame")(table, py::arg("index") = row_index(order.index, plan), py::arg("columns") = labels);
}

// The describe table of variables pandas describes by their values (text,
// categories, objects, and any variable among them), as pandas' describe of
// their long form gives it: per (group, variable) the present values
// (count), the distinct ones (unique), the most frequent one (top: on a tie
// the one met first in the rows, or for a category long form the first in
// its categories' order, as its value counts list them) and its count
// (freq); top and freq missing without values.  Each row is the Series
// describe makes of them, and the table those rows as a grouped describe
// frames them.
py::object values_means(const py::object& data, const Plan& plan) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const size_t V = plan.vars.size();
    py::list vars = sorted_vars(plan);
    py::object empty = empty_frame(data, plan);
    py::object merged = py::none();
    if (plan.dask) {
        py::list cols = list_add(plan.groupby, vars);
        merged = vm::dask_bridge("map_reduce")(data[cols], vm::dask_bridge("_values_part"),
                                               py::make_tuple(vars, plan.groupby), vm::dask_bridge("_values_merge"),
                                               py::str("summary statistics"));
    } else {
        merged = vm::moment_parts::values_of(data, vars, vm::moment_parts::group_codes(data, plan.groupby));
    }
    const size_t G = merged.is_none() ? 0 : py::len(merged[py::int_(0)]);
    py::list names;
    for (const char* l : {"count", "unique", "top", "freq"}) names.append(py::str(l));
    if (G == 0) {
        py::object none = np.attr("empty")(py::make_tuple(0, 4), py::arg("dtype") = "object");
        return pd.attr("DataFrame")(none, py::arg("index") = empty_index(empty, plan),
                                    py::arg("columns") = pd.attr("Index")(names, py::arg("dtype") = "object"));
    }
    py::list keys = merged[py::int_(0)];
    GroupOrder order = group_order(keys, empty, plan);
    py::tuple cells = merged[py::int_(2)];
    py::list values = cells[0];
    auto counts = vm::c_view_of<int64_t>(cells[1], "value counts", "proc_means");
    auto starts = vm::c_view_of<int64_t>(cells[2], "value starts", "proc_means",
                                         static_cast<py::ssize_t>(G * V + 1));
    // A category's values in the order of its categories.
    py::dict rank;
    if (!plan.categories.is_none()) {
        py::ssize_t i = 0;
        for (py::handle c : plan.categories.attr("tolist")()) rank[c] = py::int_(i++);
    }
    auto position = [&](int64_t i) {
        return rank[values[static_cast<size_t>(i)]].cast<int64_t>();
    };
    py::object series = pd.attr("Series"), int64 = np.attr("int64");
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    std::vector<py::object> rows(G * V);
    vm::InterruptCheck interrupt(64);
    for (size_t k = 0; k < G; ++k) {
        for (size_t v = 0; v < V; ++v) {
            interrupt.tick();
            const size_t c = k * V + v;
            const int64_t a = starts.data()[c], b = starts.data()[c + 1];
            int64_t n = 0, best = a;
            for (int64_t i = a; i < b; ++i) {
                n += counts.data()[i];
                if (i == a) continue;
                const int64_t ci = counts.data()[i], cb = counts.data()[best];
                if (ci > cb || (ci == cb && !plan.categories.is_none() && position(i) < position(best))) best = i;
            }
            py::list row;
            row.append(int64(n));
            row.append(py::int_(b - a));
            py::dict kw;
            kw["index"] = names;
            kw["name"] = py::str("value");
            if (b > a) {
                row.append(values[static_cast<size_t>(best)]);
                row.append(int64(counts.data()[best]));
            } else {
                row.append(nan);
                row.append(nan);
                kw["dtype"] = py::str("object");
            }
            rows[order.row[k] * V + v] = series(row, **kw);
        }
    }
    py::list parts;
    for (auto& r : rows) parts.append(r);
    py::object index = row_index(order.index, plan);
    // As a grouped describe gives them: the rows one Series of their common
    // dtype, unstacked.
    py::object stacked = pd.attr("concat")(parts, py::arg("ignore_index") = true).attr("to_numpy")();
    return pd.attr("DataFrame")(stacked.attr("reshape")(-1, 4), py::arg("index") = index,
                                py::arg("columns") = pd.attr("Index")(names), py::arg("dtype") = stacked.attr("dtype"));
}

// The describe table, or None when the per-variable form does not apply.
py::object fast_means(const py::object& data, const Plan& plan, const py::object& q) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const size_t V = plan.vars.size();
    // describe's labels, and its errors for a quantile list it refuses,
    // before any pass over the rows.
    py::object labels = pd.attr("Series")(py::make_tuple(0.0))
                            .attr("describe")(py::arg("percentiles") = describe_percentiles(q))
                            .attr("index");
    const std::vector<double> pcts = describe_pcts(q);
    const size_t P = pcts.size();
    if (static_cast<size_t>(py::len(labels)) != P + 5) throw std::runtime_error("unexpected describe layout");
    if (plan.form == Form::Bools) return bool_means(data, plan);
    if (plan.form == Form::Values) return values_means(data, plan);
    py::list vars = sorted_vars(plan);
    py::object empty = empty_frame(data, plan);

    vm::moment_parts::GroupCodes codes;
    py::tuple merged = merged_parts(data, plan, vars, &codes);
    py::list keys = merged[0];
    const size_t G = keys.size();
    if (G == 0) {
        // No rows, or none in a group (every group value missing): the
        // statistics columns alone.
        py::object values = np.attr("empty")(py::make_tuple(0, py::len(labels)), py::arg("dtype") = "float64");
        return as_table(pd.attr("DataFrame")(values, py::arg("index") = empty_index(empty, plan), py::arg("columns") = labels),
                        plan);
    }
    GroupOrder order = group_order(keys, empty, plan);
    std::vector<vm::MomentCell> cells = vm::moments_from_py(merged[2]);

    // Quantiles of every (report group, variable): quant[(g * V + v) * P + k].
    std::vector<double> quant(G * V * P, std::numeric_limits<double>::quiet_NaN());
    if (plan.dask) {
        py::list pct_list;
        for (double p : pcts) pct_list.append(py::float_(p));
        py::dict found = vm::dask_bridge("quantiles")(data, vars, pct_list, py::none(), py::none(), py::none(),
                                                      py::arg("by") = plan.groupby.empty() ? py::object(py::none())
                                                                                           : py::object(plan.groupby),
                                                      py::arg("keys") = order.index);
        for (size_t v = 0; v < V; ++v) {
            py::object per = found[vars[v]];
            for (size_t g = 0; g < G; ++g) {
                py::object arr = plan.groupby.empty() ? per : py::object(per[py::int_(g)]);
                if (arr.is_none()) continue;
                auto a = vm::c_view_of<double>(arr, "quantiles", "proc_means", static_cast<py::ssize_t>(P));
                std::copy(a.data(), a.data() + P, quant.begin() + static_cast<std::ptrdiff_t>((g * V + v) * P));
            }
        }
    } else {
        // In memory the codes are the report's group order already.
        std::vector<double> one(G * P);
        vm::InterruptCheck interrupt(1);
        for (size_t v = 0; v < V; ++v) {
            interrupt.tick();
            py::object s = data[vars[v]];
            py::object have = s.attr("dtype");
            // A nullable column is read as float64 directly, missing values as NaN.
            if (is_np_dtype(have) && !have.equal(plan.dtype)) s = s.attr("astype")(plan.dtype);
            auto x = vm::float_column(s);
            {
                py::gil_scoped_release nogil;
                vm::group_percentiles(x.data(), codes.codes.data(), static_cast<size_t>(x.shape(0)), G, pcts,
                                      one.data());
            }
            for (size_t g = 0; g < G; ++g)
                std::copy(one.begin() + static_cast<std::ptrdiff_t>(g * P), one.begin() + static_cast<std::ptrdiff_t>((g + 1) * P),
                          quant.begin() + static_cast<std::ptrdiff_t>((g * V + v) * P));
        }
    }

    // The one finalize: count, mean, std, min, quantiles..., max per row.
    const size_t width = P + 5;
    py::array_t<double> values({static_cast<py::ssize_t>(G * V), static_cast<py::ssize_t>(width)});
    double* out = values.mutable_data();
    vm::InterruptCheck interrupt(64);
    for (size_t k = 0; k < G; ++k) {
        const size_t g = order.row[k];
        for (size_t v = 0; v < V; ++v) {
            interrupt.tick();
            const vm::MomentCell& m = cells[k * V + v];
            const vm::MomentStats st = vm::moment_stats(m);
            double* row = out + (g * V + v) * width;
            row[0] = static_cast<double>(m.n);
            row[1] = st.mean;
            row[2] = st.std;
            row[3] = m.min;
            const double* qv = quant.data() + (g * V + v) * P;
            std::copy(qv, qv + P, row + 4);
            row[4 + P] = m.max;
        }
    }
    return as_table(pd.attr("DataFrame")(values, py::arg("index") = row_index(order.index, plan), py::arg("columns") = labels),
                    plan);
}

py::object fast_sum(const py::object& data, const Plan& plan) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const size_t V = plan.vars.size();
    py::object empty = empty_frame(data, plan);
    py::tuple merged = merged_parts(data, plan, py::list());
    py::list keys = merged[0];
    const size_t G = keys.size();
    py::dict cols;
    if (G == 0) {
        cols["sum_all"] = np.attr("empty")(0, py::arg("dtype") = "int64");
        return pd.attr("DataFrame")(cols, py::arg("index") = empty_index(empty, plan));
    }
    GroupOrder order = group_order(keys, empty, plan);
    auto rows = vm::c_view_of<int64_t>(merged[1], "rows", "proc_means", static_cast<py::ssize_t>(G));
    py::array_t<int64_t> sums(static_cast<py::ssize_t>(G * V));
    for (size_t k = 0; k < G; ++k)
        for (size_t v = 0; v < V; ++v) sums.mutable_data()[order.row[k] * V + v] = rows.data()[k];
    cols["sum_all"] = sums;
    return pd.attr("DataFrame")(cols, py::arg("index") = row_index(order.index, plan));
}

// ---- methods ----------------------------------------------------------------

py::object init(vm::Args& a) {
    py::object self = a[0];
    // Sparse and pyarrow columns as their plain values: a frame of its own
    // only then (the caller's frame unchanged), the caller's frame else.
    // Nullable columns keep their own report (their counts stay nullable).
    py::object data = a[1];
    if (py::isinstance(data, vm::pd().attr("DataFrame"))) {
        py::ssize_t i = 0;
        py::object copy;
        for (py::handle dtype : data.attr("dtypes")) {
            if (py::isinstance(dtype, vm::pd().attr("SparseDtype")) || py::isinstance(dtype, vm::pd().attr("ArrowDtype"))) {
                py::object col = data.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), i)];
                py::object plain = vm::plain_backing(col);
                if (!plain.is(col)) {
                    if (!copy) copy = data.attr("copy")(py::arg("deep") = false);
                    copy.attr("isetitem")(i, plain);
                }
            }
            ++i;
        }
        if (copy) data = copy;
    } else if (vm::is_dask(data)) {
        // A dask frame's pyarrow columns read so too (lazily; one count of
        // those whose reading a missing value decides).
        data = vm::dask_bridge("_plain_columns")(data);
    }
    self.attr("data") = data;
    self.attr("varlist") = a[2];
    self.attr("groupby") = a[3];
    self.attr("spec_missing_value") = a[4];
    return py::none();
}

py::object treat_spec_missing(vm::Args& a) {
    py::object self = a[0];
    py::object marker = self.attr("spec_missing_value");
    if (!marker.is_none()) self.attr("data") = self.attr("data").attr("replace")(marker, vm::np().attr("nan"));
    return self.attr("data");
}

// Names that the long form would describe wrongly: a name that selects
// several columns of the frame (a duplicated column name; their values would
// be described as one variable) and a grouping column that is also a
// variable; and variables of complex numbers (no order to describe), from a
// dask frame's schema too.  Names the frame lacks are left to the
// selection's own KeyError.
void check_names(const py::object& data, const py::object& varlist, const py::object& groupby) {
    // Grouping columns then variables, as the selection concatenates them (a
    // groupby of None fails here with the interpreter's TypeError).
    py::object names = list_add(groupby, varlist);
    const bool frame = py::isinstance(data, vm::pd().attr("DataFrame"));
    if (!frame && !is_frame(data)) return;
    py::object columns = data.attr("columns");
    if (frame && vm::truth(columns.attr("has_duplicates"))) {
        for (py::handle n : names)
            if (columns.attr("__contains__")(n).cast<bool>()) vm::one_column(data, n, kClass);
    }
    if (PyList_Check(varlist.ptr()))
        for (py::handle v : varlist)
            if (columns.attr("__contains__")(v).cast<bool>()) vm::refuse_complex(data[v].attr("dtype"), v, kClass);
    if (!frame) return;
    for (py::handle g : groupby) {
        const int in_vars = PySequence_Contains(varlist.ptr(), g.ptr());
        if (in_vars < 0) throw py::error_already_set();
        if (in_vars)
            throw py::value_error(std::string(kClass) + ": " + vm::py_repr(g) +
                                  " is both a grouping column and a variable; describe it in a separate call");
    }
}

// A dask frame, before it is planned: the pandas path's KeyError for a
// missing column, from the schema; the categories of the grouping columns
// and variables made known (as pandas' frame of the same rows has them: the
// groups, and the long form's dtype, follow from them).
void prepare_dask(py::object& data, const py::object& varlist, const py::object& groupby) {
    if (!vm::is_dask(data)) return;
    py::object names = list_add(groupby, varlist);
    vm::dask_bridge("check_columns")(data, names, py::tuple(), py::str(kClass));
    data = vm::dask_known_categories(data, list_add(names, py::list()));
}

// A dask frame the per-variable form does not describe: the pandas path's
// errors for non-numeric columns, from the schema; then the empty report of
// an empty variable list (pandas' own form on a few made-up rows of the
// frame's dtypes, which it describes none of: `data` becomes them), or a
// refusal.
void check_dask(py::object& data, const py::object& varlist, const py::object& groupby, bool planned) {
    if (!vm::is_dask(data) || planned) return;
    if (PyList_Check(varlist.ptr()) && py::len(varlist) == 0) {
        data = vm::dask_meta_nonempty(data);
        return;
    }
    vm::dask_bridge("check_columns")(data, list_add(groupby, varlist), varlist, py::str(kClass));
    vm::dask_not_implemented(kClass, "a report on these columns (text names, each once, of numpy or nullable "
                                     "numbers, booleans, text, categories or objects; cast other extension "
                                     "dtypes to float64 first)");
}

py::object group_means(vm::Args& a) {
    py::object self = a[0];
    py::object q = a[1].is_none() ? py::object(default_quantiles()) : a[1];
    py::object data = self.attr("data"), varlist = self.attr("varlist"), groupby = self.attr("groupby");
    check_names(data, varlist, groupby);
    // Decimal (as Parquet gives them back) and float16 variables are described as their float64 numbers, on both roads.
    if (PyList_Check(varlist.ptr())) data = vm::wide_number_columns(data, varlist);
    prepare_dask(data, varlist, groupby);
    Plan plan;
    const bool planned = make_plan(data, varlist, groupby, plan);
    check_dask(data, varlist, groupby, planned);
    if (planned) {
        py::object table = fast_means(data, plan, q);
        if (!table.is_none()) return table;
    }
    return melt_means(data, varlist, groupby, q);
}

py::object group_sum(vm::Args& a) {
    py::object self = a[0];
    py::object data = self.attr("data"), varlist = self.attr("varlist"), groupby = self.attr("groupby");
    check_names(data, varlist, groupby);
    // Decimal (as Parquet gives them back) and float16 variables are described as their float64 numbers, on both roads.
    if (PyList_Check(varlist.ptr())) data = vm::wide_number_columns(data, varlist);
    prepare_dask(data, varlist, groupby);
    Plan plan;
    const bool planned = make_plan(data, varlist, groupby, plan);
    check_dask(data, varlist, groupby, planned);
    if (planned) {
        py::object table = fast_sum(data, plan);
        if (!table.is_none()) return table;
    }
    return melt_sum(data, varlist, groupby);
}

py::object call(vm::Args& a) {
    py::object self = a[0];
    py::object q = a[1].is_none() ? py::object(default_quantiles()) : a[1];
    self.attr("treat_spec_missing")();
    py::object counts = self.attr("group_sum")();
    py::object described = self.attr("group_means")(q);
    py::object report = counts.attr("join")(described, py::arg("how") = "inner");
    if (vm::truth(report.attr("columns").attr("__contains__")(py::str("top")))) {
        // Variables described by their values (booleans, text): the counts
        // and shares are numbers, the top value the variable's own, one dtype
        // each on every pandas line.
        for (const char* c : {"count", "unique", "freq"})
            vm::set_item(report, py::str(c), report[py::str(c)].attr("astype")("float64"));
        vm::set_item(report, py::str("top"), report[py::str("top")].attr("astype")("object"));
    }
    py::object one_minus = py::int_(1) - report["count"] / report["sum_all"];
    vm::set_item(report, py::str("missing_rate"), one_minus);
    report = report.attr("rename")(py::arg("columns") = quantile_rename_map(q));
    py::dict counts_names;
    counts_names["count"] = "N";
    counts_names["sum_all"] = "N_ALL";
    report = report.attr("rename")(py::arg("columns") = counts_names);
    py::list upper;
    for (py::handle c : report.attr("columns")) upper.append(c.attr("upper")());
    report.attr("columns") = upper;
    return report;
}

py::object by_grp(vm::Args& a) {
    py::object groupby = a[2].is_none() ? py::object(py::list()) : a[2];
    py::object q = a[4].is_none() ? py::object(default_quantiles()) : a[4];
    py::object pm = self_attr(kClass)(a[0], a[1], groupby, a[3]);
    return pm(q).attr("reset_index")();
}

}  // namespace

py::list default_quantiles() {
    py::list q;
    for (double p : {0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99}) q.append(py::float_(p));
    return q;
}

namespace {

// (describe label, report name) of each quantile of q, in q's order.
std::vector<std::pair<py::object, py::object>> quantile_names(py::handle q) {
    py::object pd = vm::pd(), np = vm::np();
    py::list pcts = vm::builtin("list")(q);
    // describe refines the list (the median added, sorted) and labels it as
    // a whole, so the labels are read off a describe of one value.
    py::list refined_src = describe_percentiles(pcts);
    py::object s = pd.attr("Series")(py::make_tuple(0.0)).attr("describe")(py::arg("percentiles") = refined_src);
    py::list index = s.attr("index").attr("tolist")();
    py::object refined = np.attr("unique")(np.attr("asarray")(refined_src, py::arg("dtype") = "float64"));
    const py::ssize_t nlabels = py::len(index) - 5;   // count, mean, std, min ... max
    if (nlabels != static_cast<py::ssize_t>(py::len(refined))) throw std::runtime_error("unexpected describe layout");
    std::vector<std::pair<py::object, py::object>> out;
    for (py::handle p : pcts) {
        py::ssize_t i = np.attr("searchsorted")(refined, py::float_(py::reinterpret_borrow<py::object>(p)))
                            .cast<py::ssize_t>();
        py::object label = index[4 + i];
        std::string text = py::str(label);
        std::string name = text;
        if (text.size() > 1 && text.back() == '%') {
            std::string body = text.substr(0, text.size() - 1);
            if (std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; }))
                name = "Q" + body;
        }
        out.emplace_back(label, py::str(name));
    }
    return out;
}

}  // namespace

py::dict quantile_rename_map(py::handle q) {
    py::dict m;
    for (auto& [label, name] : quantile_names(q))
        if (!label.equal(name)) m[label] = name;
    return m;
}

py::object quantile_column(py::handle p) {
    py::list q;
    q.append(p);
    return quantile_names(q).front().second;
}

void register_proc_means(py::module_& m) {
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::req("data"), vm::req("varlist"), vm::req("groupby"),
                                 vm::opt("spec_missing_value", py::none())},
                                init, kInitDoc);
    ns["treat_spec_missing"] = vm::method(m, kClass, "treat_spec_missing", {vm::req("self")}, treat_spec_missing,
                                          kTreatDoc);
    ns["group_means"] = vm::method(m, kClass, "group_means", {vm::req("self"), vm::opt("q", py::none())},
                                   group_means, kMeansDoc);
    ns["group_sum"] = vm::method(m, kClass, "group_sum", {vm::req("self")}, group_sum, kSumDoc);
    ns["__call__"] = vm::method(m, kClass, "__call__", {vm::req("self"), vm::opt("q", py::none())}, call, kCallDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);

    vm::def(m, "proc_means_by_grp",
            {vm::req("data"), vm::req("varlist"), vm::opt("groupby", py::none()),
             vm::opt("spec_missing_value", py::none()), vm::opt("q", py::none())},
            by_grp, kFuncDoc);
}

}  // namespace spread_view
