// _calculate_single_psi and calculate_psi.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_columns.hpp"
#include "common/frame_ops.hpp"

namespace drift_gauge {

namespace {

// Computes the PSI of a column between two samples, two data sets, their groups, or for many
// columns at once. The inputs are first brought to frames and checked, then the column is taken
// from each side; bin_expected sets the edges from the expected sample, count_actual counts the
// actual sample on those same edges, and compute_psi turns both counts into the value. That order
// is fixed, as the actual side has no bins of its own. psi_two_sets sends grouped data with a dask
// side to dask_grouped and splits pandas groups itself, while psi_many does the same work for a
// list of variables with shared dask passes and keeps their errors in list order.
const char* kSingleDoc = R"(Calculate the PSI of one variable between two samples.

The expected sample is binned (equal-frequency or equal-width edges taken from
its non-missing values after rounding them to `precision` decimals, at most
`buckets` bins and no more than the cap that `min_bin_prop` sets); the actual
sample is counted on the same bins, which are closed on the right. Each share
is a bin's count divided by the number of the sample's values that fall in a
bin, floored at `content`; the PSI is the sum over the bins of
(actual - expected) * ln(actual / expected). Missing values are left out.
A sample without any value gives a NaN PSI and a logged warning.

Parameters
----------
expected_series : pd.Series
    Baseline sample (its name is the variable's name).
actual_series : pd.Series
    Comparison sample.
buckets : int, default 10
    Requested number of bins.
equal_freq : bool, default True
    Equal-frequency bins (True) or equal-width bins (False).
return_details : bool, default False
    Also return the per-bin detail table.
min_bin_prop : float, default 0.05
    Smallest share of the expected sample a bin is meant to hold.
content : float, default 1e-6
    Smallest share a bin enters the PSI with.
precision : int, default 5
    Decimals to which values and edges are rounded before binning.

Returns
-------
float or (float, pd.DataFrame)
    The PSI, or the pair (PSI, detail table). The detail table has one row
    per bin (indexed by the bins in ascending order) and the columns
    expected_count, actual_count, expected_percent, actual_percent and
    psi_component; an empty bin shows a count of 0 beside the share
    `content`.

Examples
--------
>>> psi = _calculate_single_psi(train['income'], test['income'])
>>> psi, table = _calculate_single_psi(train['income'], test['income'], return_details=True)
)";

const char* kPsiDoc = R"(Calculate the PSI of one column between two data sets, overall or by group.

Every PSI bins the expected side's values of `target_col` and counts the
actual side's values on those bins (see `_calculate_single_psi`). With
`group_by`, the rows of both data sets are grouped by the grouping columns
together: each group's expected rows are compared with its actual rows. A
group that has rows on one side only gets the marker 999999 instead of a PSI;
rows with a missing grouping value belong to no group. A side without any
value gives a NaN PSI and a logged warning.

Parameters
----------
expected : pd.DataFrame or pd.Series
    Baseline data set: a data frame holding `target_col`, or that column
    itself as a Series named `target_col`.
actual : pd.DataFrame or pd.Series
    Comparison data set, as `expected`. Anything else (a Series of another
    name included) raises TypeError naming the argument.
target_col : str
    Name of the numeric column to compare.
buckets : int, default 10
    Requested number of bins.
equal_freq : bool, default True
    Equal-frequency bins (True) or equal-width bins (False).
group_by : str or list of str, optional
    Grouping column(s), present in both data sets.
return_details : bool, default False
    Also return the per-bin detail tables.
min_bin_prop : float, default 0.05
    Smallest share of the expected sample a bin is meant to hold.
content : float, default 1e-6
    Smallest share a bin enters the PSI with.
precision : int, default 5
    Decimals to which values and edges are rounded before binning.

Returns
-------
float, (float, pd.DataFrame), pd.DataFrame or (dict, dict)
    Without `group_by`: the PSI, or with `return_details` the pair
    (PSI, detail table). With `group_by`: a data frame indexed by the group
    keys with the single column "psi" (999999 for a one-sided group), or with
    `return_details` the pair (PSI dict, details dict) keyed by the group
    keys (tuples), the details dict having no entry for one-sided groups.

Examples
--------
>>> calculate_psi(train, test, 'income')
>>> calculate_psi(train, test, 'income', group_by='region')
>>> psi, table = calculate_psi(train, test, 'income', return_details=True)
)";

// The column `name` of a data set, as a Series.
py::object sample_of(const py::object& data, const py::object& name, const char* who, const char* role) {
    // The dask branch returns a lazy column: its name is checked, but no values are read here.
    if (is_dask(data)) {
        py::list cols;
        cols.append(name);
        vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, py::tuple(), py::str(who));
        return data[name];
    }
    py::object col = vm::one_column(data, name, who);
    if (!py::isinstance(col, vm::pd().attr("Series"))) {
        // The message names the type of the data passed in, not that of the column. PyErr_Format
        // sets the Python error and error_already_set then picks it up, so no other Python call
        // may come between the two.
        PyErr_Format(PyExc_TypeError, "%s: %s must be a data frame holding the column %s, got %.200s", who, role,
                     vm::py_repr(name).c_str(), Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    return col;
}

// calculate_psi compares a column of two data sets: a data frame holding
// it, or the column itself as a Series named target_col (read as its
// one-column frame).  TypeError naming the argument otherwise.
py::object as_frame(const py::object& data, const char* role, const py::object& target_col, const char* who) {
    // Frames are returned as they are, not copied, so callers must not write to the result.
    if (py::isinstance(data, vm::pd().attr("DataFrame"))) return data;
    const bool dask = is_dask(data);
    if (dask && data.attr("ndim").cast<int>() == 2) return data;
    const bool series = py::isinstance(data, vm::pd().attr("Series")) || (dask && data.attr("ndim").cast<int>() == 1);
    if (series) {
        py::object name = data.attr("name");
        // The comparison gives 1 for equal, 0 for different and -1 when it raised itself, hence
        // the separate test for a negative result. An unnamed Series has the name None, which
        // differs from a text target_col and so ends in the TypeError below.
        const int same = PyObject_RichCompareBool(name.ptr(), target_col.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        // As a one-column frame the Series passes through the same column checks and selections as
        // a full frame.
        if (same) return data.attr("to_frame")();
        throw py::type_error(std::string(who) + ": " + role + " is a Series named " + vm::py_repr(name) +
                             ", and a Series is read as the column target_col " + vm::py_repr(target_col) +
                             "; name it so, or pass a data frame holding the column");
    }
    PyErr_Format(PyExc_TypeError, "%s: %s must be a data frame holding the column %s, got %.200s", who, role,
                 vm::py_repr(target_col).c_str(), Py_TYPE(data.ptr())->tp_name);
    throw py::error_already_set();
}

void require_series(const py::object& s, const char* role) {
    // ndim is read after is_dask has said yes, so an arbitrary object is refused with the
    // TypeError below and not with a failed attribute lookup. A dask frame has ndim 2 and is
    // refused as well.
    if (!py::isinstance(s, vm::pd().attr("Series")) && !(is_dask(s) && s.attr("ndim").cast<int>() == 1)) {
        PyErr_Format(PyExc_TypeError, "_calculate_single_psi: %s must be a pandas Series, got %.200s", role,
                     Py_TYPE(s.ptr())->tp_name);
        throw py::error_already_set();
    }
}

py::object calculate_single_psi(vm::Args& a) {
    enforce(a, {{"buckets", Decl::Count},
                {"equal_freq", Decl::Bool},
                {"return_details", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int}});
    require_series(a[0], "expected_series");
    require_series(a[1], "actual_series");
    // The label used for the variable comes from the expected series; the name of the actual
    // series is not compared with it.
    return single_psi(a[0], a[1], options_of(a), vm::truth(a.get("return_details")),
                      describe(a[0].attr("name")));
}

py::object calculate_psi(vm::Args& a) {
    enforce(a, {{"target_col", Decl::Str},
                {"buckets", Decl::Count},
                {"equal_freq", Decl::Bool},
                {"return_details", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int}});
    return psi_two_sets(a[0], a[1], a.get("target_col"), a.get("group_by"), options_of(a),
                        vm::truth(a.get("return_details")));
}

}  // namespace

// PSI bins a numeric column on edges: a true/false flag has none, and text (or
// a category of text) has none either.
static void require_binnable(const py::object& side, const py::object& column, const char* who, const char* role) {
    py::object dtype = side[column].attr("dtype");
    // Booleans are tested apart from the numeric check at the end because pandas' own
    // is_numeric_dtype counts them as numeric; here they get an error that tells the caller how to
    // convert them.
    if (vm::truth(vm::pd().attr("api").attr("types").attr("is_bool_dtype")(dtype)))
        throw py::type_error(std::string(who) + ": column " + vm::py_repr(column) + " of " + role +
                             " is boolean (" + vm::py_str(dtype) +
                             "); the population stability index bins a numeric column: "
                             "compare it as 0/1 numbers (.astype(int))");
    // A category is judged by its categories: those its partitions hold
    // where the dask frame does not know them.
    if (py::isinstance(dtype, vm::pd().attr("CategoricalDtype")) && is_dask(side)) {
        py::list one;
        one.append(column);
        // Just the dtype is taken from the frame with known categories; the side itself goes on
        // unchanged to the later steps.
        dtype = vm::dask_known_categories(side, one)[column].attr("dtype");
    }
    vm::require_numeric_column(dtype, column, std::string(who) + " (" + role + ")");
}

// The edges come from the expected sample alone, so swapping the two samples can change the
// result. dask_grouped also calls this for a group whose shared edge search was refused, and
// relies on the error raised here, so errors must not be swallowed on this road.
py::object single_psi(const py::object& expected, const py::object& actual, const Options& o, bool details,
                      const std::string& what) {
    Expected e = bin_expected(expected, o);
    std::vector<int64_t> counts = count_actual(actual, e, o);
    Psi p = compute_psi(e, counts, o, what);
    if (!details) return p.value;
    return py::make_tuple(p.value, detail_table(e, counts, p));
}

namespace {

// What one variable of a many-variable comparison needs before any pass: its
// two data sets as frames and its two samples, or the error the
// one-variable call would raise for it.
struct Checked {
    // The first two are frames even where the caller passed a Series, and the samples are the
    // variable's column taken from those frames. psi_many runs its dask passes on the frames and
    // bins or counts pandas data from the samples.
    py::object expected, actual, exp_sample, act_sample;
};

// Runs the checks of psi_two_sets without a grouping, in the same order, so that a variable is
// refused with the same error on both roads. A check added to one of them belongs in the other
// too.
Checked check_variable(const py::object& expected_in, const py::object& actual_in, const py::object& var) {
    const char* who = "calculate_psi";
    vm::arg_str(var, "target_col");
    Checked c;
    c.expected = as_frame(expected_in, "expected", var, who);
    c.actual = as_frame(actual_in, "actual", var, who);
    // Expected comes first, so if both sides fail these checks the error names the expected one.
    for (const auto& [side, role] : {std::pair{&c.expected, "expected"}, std::pair{&c.actual, "actual"}}) {
        const std::string what = std::string(who) + " (" + role + ")";
        vm::require_columns(*side, var, "target_col", what.c_str());
        require_binnable(*side, var, who, role);
    }
    c.exp_sample = sample_of(c.expected, var, who, "expected");
    c.act_sample = sample_of(c.actual, var, who, "actual");
    return c;
}

// Raises the kept exception instance itself, with its own type, not a new error made from its
// text. The object must hold an exception, since its type is read through the pointer without a
// null test.
[[noreturn]] void raise_kept(const py::object& exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// Per variable, the rows per bin of `frame` (dask) on the variable's
// expected bins, all variables in one pass (as count_actual counts one).
py::object dask_counts_pass(const py::object& frame, const py::list& vars, const std::vector<const Expected*>& exps,
                            const Options& o) {
    py::list cols, cuts;
    std::vector<size_t> of;
    // Variables without bins are left out of the pass, and `of` remembers where the others came
    // from. With bin counts 4, 0 and 3, `of` is {0, 2}: results 0 and 1 of the pass go to entries
    // 0 and 2 of `out`, and entry 1 stays None.
    for (size_t i = 0; i < exps.size(); ++i) {
        if (exps[i]->bins() == 0) continue;
        const std::vector<double>& ed = exps[i]->edges;
        // Built from a bare pointer without an owner, the array copies the edges, so it does not
        // depend on the vector staying alive.
        py::array_t<double> edges(static_cast<py::ssize_t>(ed.size()), ed.data());
        cols.append(vars[i]);
        cuts.append(py::make_tuple(vars[i], edges));
        of.push_back(i);
    }
    py::list out;
    for (size_t i = 0; i < exps.size(); ++i) out.append(py::none());
    // With no bins at all there is nothing to count, and the data is not read.
    if (cols.empty()) return std::move(out);
    // Floats rounded as the one-variable count rounds them (integers are left as they are).
    py::object precision = o.native_round ? o.precision : py::object(py::none());
    py::object r = vm::dask_bridge("map_reduce")(frame[cols], vm::dask_bridge("_part_bin_rows"),
                                                 py::make_tuple(cuts, py::bool_(true), py::bool_(false), precision,
                                                                py::none()),
                                                 py::none(), py::str("PSI counts"));
    // A pass without a result leaves None in each entry, which counts_from reads as zero counts.
    if (r.is_none()) return std::move(out);
    for (size_t s = 0; s < of.size(); ++s) out[of[s]] = r[py::int_(s)];
    return std::move(out);
}

// The counts of variable i from a dask_counts_pass result (zeros without one).
std::vector<int64_t> counts_from(const py::object& passed, size_t slot, const Expected& e) {
    const size_t k = e.bins();
    std::vector<int64_t> out(k, 0);
    // The slot is compared with the length before the entry is looked up, so a short result gives
    // zeros and not an index error.
    if (k == 0 || slot >= static_cast<size_t>(py::len(passed)) || passed[py::int_(slot)].is_none()) return out;
    // The copy below reads the values as one unbroken run of int64, so the array is first brought
    // to that type and layout.
    auto c = vm::c_view_of<int64_t>(vm::np().attr("ascontiguousarray")(passed[py::int_(slot)], py::arg("dtype") = "int64"),
                                    "bin counts", "PSI");
    // Fewer counts than bins would make the copy read past the end of the array. Extra entries are
    // accepted, and the first k are taken.
    if (static_cast<size_t>(c.shape(0)) < k) throw std::logic_error("PSI: fewer bin counts than bins");
    std::copy(c.data(), c.data() + k, out.begin());
    return out;
}

}  // namespace

// Returns a PSI per entry of varlist, in list order. Checks, binning and dask counting are done
// ahead for the whole list; an error from the checks or the binning is kept and raised when the
// final loop reaches its variable, as separate calls in list order would do.
std::vector<py::object> psi_many(const py::object& expected_in, const py::object& actual_in, const py::list& varlist,
                                 const Options& o) {
    const size_t n = py::len(varlist);
    // Every variable checked in order; the first refused one ends the list
    // (the variables before it are still binned, so their errors come first).
    std::vector<Checked> checked;
    py::object refusal;
    for (size_t i = 0; i < n; ++i) {
        try {
            checked.push_back(check_variable(expected_in, actual_in, varlist[i]));
        } catch (py::error_already_set& e) {
            // An interrupt or an exit request is no refusal of a variable, so it leaves at once
            // and is not kept for later.
            if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
            // Catching the error has already cleared it from the interpreter, so the Python calls
            // that follow can run while its object waits here.
            refusal = e.value();
            break;
        }
    }
    const size_t live = checked.size();
    // Each distinct variable once.
    py::list unique;
    // slot[i] is the place of entry i among the distinct names. For ['a', 'b', 'a'], `unique` is
    // ['a', 'b'] and `slot` is {0, 1, 0}, so the third entry reuses the bins of the first. Names
    // are compared by Python equality in a linear search, so the cost grows with the square of the
    // list length.
    std::vector<size_t> slot(live);
    for (size_t i = 0; i < live; ++i) {
        size_t k = 0;
        while (k < py::len(unique) && !py::object(unique[k]).equal(varlist[i])) ++k;
        if (k == py::len(unique)) unique.append(varlist[i]);
        slot[i] = k;
    }
    const size_t nu = py::len(unique);
    std::vector<size_t> first(nu);
    // Walking backwards lets the earliest entry write last and win: for slots {0, 1, 0}, first[0]
    // is set to 2 and then to 0. The test before the decrement ends the unsigned countdown at
    // zero, also when no variable passed the checks.
    for (size_t i = live; i-- > 0;) first[slot[i]] = i;
    std::vector<Expected> exps(nu);
    std::vector<py::object> exp_error(nu);
    // All entries of `checked` are made from the same two inputs, so the first one tells for the
    // whole list whether a side is dask. The test on `live` comes first because `checked` is empty
    // when the very first variable was refused.
    const bool exp_dask = live > 0 && is_dask(checked[0].expected);
    const bool act_dask = live > 0 && is_dask(checked[0].actual);
    if (exp_dask && nu > 0) {
        // The edges of every variable from passes they share.
        py::list got = vm::modattr("Velmora.Core.Cut_Engine", "_dask_quick_edges_many")(
            checked[0].expected, unique, o.buckets, o.precision, py::bool_(o.equal_freq), o.min_bin_prop);
        for (size_t k = 0; k < nu; ++k) {
            py::object r = got[k];
            exps[k].name = checked[first[k]].exp_sample.attr("name");
            // An entry of the result is either the exception of its variable, kept for the final
            // loop, or a pair of the binned column and its edges.
            if (PyExceptionInstance_Check(r.ptr())) {
                exp_error[k] = r;
                continue;
            }
            py::tuple t = r;
            if (py::len(t[1]) == 0) continue;  // no value: no bins
            Expected& e = exps[k];
            e.edges_list = vm::builtin("list")(t[1]);
            auto ed = vm::c_view_of<double>(vm::np().attr("asarray")(t[1], py::arg("dtype") = "float64"), "bin edges",
                                            "PSI");
            // The edges are copied into the vector, as the view ends with this block.
            e.edges.assign(ed.data(), ed.data() + ed.shape(0));
            e.categories = bin_labels(t[0].attr("cat").attr("categories"));
            // n edges bound n - 1 bins, so 5 edges start 4 zero counts. The subtraction needs at
            // least one edge, which the empty test above has ensured. The real counts come from
            // the shared pass further down.
            e.counts.assign(e.edges.size() - 1, 0);
        }
    } else {
        for (size_t k = 0; k < nu; ++k) {
            try {
                // On a pandas side the result is used as it comes; counts and total are filled in
                // later for a dask side alone.
                exps[k] = bin_expected(checked[first[k]].exp_sample, o);
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
                // Unlike a refused check, a failed binning does not end the loop: the later
                // variables are still binned, and each failure is kept under its own variable.
                exp_error[k] = e.value();
            }
        }
    }
    // The variables binned up to the first one refused: their counts on
    // both dask sides, in one pass per side.
    size_t counted = 0;
    while (counted < nu && !exp_error[counted]) ++counted;
    // These hold the leading part of `unique`, so position k means the same variable here, in
    // `exps` and in the result of the pass. If the second of three variables failed, just the
    // first is counted: slots follow first appearance, so the final loop raises at the second
    // before it needs the third.
    py::list cvars;
    std::vector<const Expected*> cexps;
    for (size_t k = 0; k < counted; ++k) {
        cvars.append(unique[k]);
        // Pointers into `exps` stay valid because the vector got its full size when it was made
        // and must not grow after this.
        cexps.push_back(&exps[k]);
    }
    py::object exp_counts, act_counts;
    if (exp_dask || act_dask) {
        py::list calls;
        if (exp_dask) {
            // The first variable's frame serves all of them. A frame input is the same object for
            // each variable, and a Series input lets no variable but its own name through the
            // checks.
            py::object frame = checked[0].expected;
            // The call holds a reference to the options and pointers into `exps`, so it has to run
            // before this function returns; `together` below is where the calls are handed over.
            calls.append(py::cpp_function([frame, cvars, cexps, &o]() { return dask_counts_pass(frame, cvars, cexps, o); }));
        }
        if (act_dask) {
            py::object frame = checked[0].actual;
            calls.append(py::cpp_function([frame, cvars, cexps, &o]() { return dask_counts_pass(frame, cvars, cexps, o); }));
        }
        py::list passed = vm::dask_bridge("together")(calls, py::str("PSI counts"));
        if (exp_dask) exp_counts = passed[0];
        // Results come in the order the calls were added, so the actual side is at 1 after a dask
        // expected side and at 0 when the expected side is pandas.
        if (act_dask) act_counts = passed[exp_dask ? 1 : 0];
    }
    if (exp_dask) {
        for (size_t k = 0; k < counted; ++k) {
            exps[k].counts = counts_from(exp_counts, k, exps[k]);
            // The total is the sum over the bins, so a value that falls in no bin is not part of
            // it.
            for (int64_t c : exps[k].counts) exps[k].total += c;
        }
    }
    std::vector<py::object> out;
    for (py::handle item : progress(varlist)) {
        // Each round adds a value or raises, so the number of values so far is the position in the
        // list.
        const size_t i = out.size();
        // `live` falls short of the list length just when a check was refused, so `refusal` is set
        // here. For ['a', 'x', 'c'] with 'x' refused, the value of 'a' is computed first and the
        // error is raised at position 1.
        if (i >= live) raise_kept(refusal);
        const size_t k = slot[i];
        if (exp_error[k]) raise_kept(exp_error[k]);
        const Expected& e = exps[k];
        // A dask side is read from the shared result by distinct variable, while a pandas side is
        // counted per entry, so a repeated name is counted again there.
        std::vector<int64_t> counts = act_dask ? counts_from(act_counts, k, e) : count_actual(checked[i].act_sample, e, o);
        out.push_back(compute_psi(e, counts, o, describe(py::reinterpret_borrow<py::object>(item))).value);
    }
    return out;
}

// Gives a bare value or a pair with the detail table without a grouping; with one, a table of PSI
// values, or two dicts when details are asked for. calculate_psi and calculate_multivar both rely
// on these forms.
py::object psi_two_sets(const py::object& expected_in, const py::object& actual_in, const py::object& target_col,
                        const py::object& group_by, const Options& o, bool details) {
    const char* who = "calculate_psi";
    const py::object expected = as_frame(expected_in, "expected", target_col, who);
    const py::object actual = as_frame(actual_in, "actual", target_col, who);
    // Every column named, on both sides, before any binning.
    for (const auto& [side, role] : {std::pair{&expected, "expected"}, std::pair{&actual, "actual"}}) {
        const std::string what = std::string(who) + " (" + role + ")";
        vm::require_columns(*side, target_col, "target_col", what.c_str());
        vm::require_columns(*side, group_by, "group_by", what.c_str());
        require_binnable(*side, target_col, who, role);
    }
    if (group_by.is_none()) {
        return single_psi(sample_of(expected, target_col, who, "expected"),
                          sample_of(actual, target_col, who, "actual"), o, details, describe(target_col));
    }
    py::object pd = vm::pd();
    py::object keys = group_by;
    // A single name becomes a list of one, so it can be joined to the column list and takes the
    // same road as several names.
    if (PyUnicode_Check(group_by.ptr())) {
        py::list l;
        l.append(group_by);
        keys = l;
    }
    py::list first;
    first.append(target_col);
    py::object cols = first + keys;  // a tuple or other non-list fails here, as list + tuple does
    // A grouping column that is also the compared column would be selected twice.
    for (py::handle k : keys) vm::distinct_columns(target_col, k, who, "target_col", "group_by");

    if (is_dask(expected) || is_dask(actual))
        return dask_grouped(expected, actual, target_col, keys, cols, o, details);

    // The marker column is written on copies of the needed columns, so the caller's frames do not
    // gain it.
    py::object exp_part = expected[cols].attr("copy")();
    py::object act_part = actual[cols].attr("copy")();
    vm::set_item(exp_part, py::str("_dataset"), py::str("expected"));
    vm::set_item(act_part, py::str("_dataset"), py::str("actual"));
    py::list parts;
    parts.append(exp_part);
    parts.append(act_part);
    // Stacking gives each column one dtype for both sides, so whole numbers on one side and floats
    // on the other are compared as floats. The rows are numbered anew, so 3 and 2 rows become 0 to
    // 4 and equal labels of the two sides do not meet.
    py::object stacked = pd.attr("concat")(parts, py::arg("ignore_index") = true);

    py::dict psi, tables;
    py::object marker = py::str("_dataset");
    py::object one_sided = py::int_(999999);
    // observed: an unused category of a category grouping column is no group
    // (it would be reported as one-sided).
    for (py::handle item : stacked.attr("groupby")(keys, py::arg("observed") = true)) {
        auto [key, rows] = vm::unpack2(item);
        py::object is_exp = rows[marker].attr("__eq__")(py::str("expected"));
        py::object is_act = rows[marker].attr("__eq__")(py::str("actual"));
        py::object exp_rows = rows[is_exp].attr("drop")(py::arg("columns") = marker);
        py::object act_rows = rows[is_act].attr("drop")(py::arg("columns") = marker);
        // A group exists because some stacked row carries its key, so at most one side can be
        // empty here. Such a group gets the marker and no entry in `tables`.
        if (py::len(exp_rows) == 0 || py::len(act_rows) == 0) {
            psi[key] = one_sided;
            continue;
        }
        py::object r = single_psi(sample_of(exp_rows, target_col, who, "expected"),
                                  sample_of(act_rows, target_col, who, "actual"), o, details,
                                  describe(target_col, key));
        if (details) {
            auto [value, table] = vm::unpack2(r);
            psi[key] = value;
            tables[key] = table;
        } else {
            psi[key] = r;
        }
    }
    if (details) return py::make_tuple(psi, tables);
    return psi_frame(psi);
}

void register_single(py::module_& m) {
    // The two series are read by position in calculate_single_psi and the options by name, so the
    // series must stay the first two parameters.
    define(m, "_calculate_single_psi",
           {ann(vm::req("expected_series"), "pd.Series"), ann(vm::req("actual_series"), "pd.Series"),
            ann(vm::opt("buckets", py::int_(10)), "int"), ann(vm::opt("equal_freq", py::bool_(true)), "bool"),
            ann(vm::opt("return_details", py::bool_(false)), "bool"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int")},
           calculate_single_psi, kSingleDoc, "Union[float, Tuple[float, pd.DataFrame]]");
}

void register_two_sets(py::module_& m) {
    // expected and actual are read by position in calculate_psi and must stay first and second;
    // target_col and the options are read by name.
    define(m, "calculate_psi",
           {ann(vm::req("expected"), "Union[pd.DataFrame, pd.Series]"),
            ann(vm::req("actual"), "Union[pd.DataFrame, pd.Series]"), ann(vm::req("target_col"), "str"),
            ann(vm::opt("buckets", py::int_(10)), "int"), ann(vm::opt("equal_freq", py::bool_(true)), "bool"),
            ann(vm::opt("group_by", py::none()), "Optional[Union[str, List[str]]]"),
            ann(vm::opt("return_details", py::bool_(false)), "bool"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int")},
           calculate_psi, kPsiDoc, "Union[float, pd.DataFrame, Tuple[Dict, Dict]]");
}

}  // namespace drift_gauge
