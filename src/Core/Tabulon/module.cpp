// Velmora.Core.Tabulon: kSeries and Tabulon, pandas Series / DataFrame
// subclasses with helpers for credit data.
//
// Both are ordinary Python classes (pandas only subclasses cleanly that way)
// whose methods are native functions.  The subclassing hooks name each other,
// so everything pandas derives from a kSeries stays a kSeries (or becomes a
// Tabulon when it gains a dimension) and every column of a Tabulon is a
// kSeries.
#include "common/frame_ops.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/vm.hpp"

namespace {

// Patterns compiled once, held for the life of the process.
PyObject* g_vintage_re = nullptr;  // \d{4}-\d{2}
PyObject* g_word_re = nullptr;     // \w+
PyObject* g_app_func = nullptr;    // the per-value rescaling function
// One added reference, taken at module init and never given back, so self_attr can use it for the
// life of the process.
PyObject* g_module = nullptr;      // this module (module globals, looked up at call time)
// Read from the pandas classes themselves, so they are plain functions that need self as their
// first argument. Calling them directly also keeps series_init and frame_init from calling
// themselves.
PyObject* g_series_init = nullptr;     // pandas.Series.__init__
PyObject* g_frame_init = nullptr;      // pandas.DataFrame.__init__

// A module global read at call time, as a Python global would be; pandas
// reads the class hooks for every object it derives, so this stays cheap.
py::object self_attr(const char* name) {
    // Gives a new reference, which reinterpret_steal takes over without counting it again. A
    // missing name comes back as null with the AttributeError already set.
    PyObject* v = PyObject_GetAttrString(g_module, name);
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// base_init(self, data, *args, **kwargs)
void call_base_init(PyObject* base_init, vm::Args& a) {
    // The layout follows the parameter list both __init__ entries are registered with: a[0] self,
    // a[1] data, a[2] the tuple of further positional arguments, a[3] the dict of keywords. Change
    // one and the other must follow. kSeries(d, idx) has one extra argument, so n is 3 and pos
    // becomes (self, d, idx).
    const py::tuple extra = py::reinterpret_borrow<py::tuple>(a[2]);
    const Py_ssize_t n = 2 + PyTuple_GET_SIZE(extra.ptr());
    py::tuple pos(n);
    pos[0] = a[0];
    pos[1] = a[1];
    for (Py_ssize_t i = 2; i < n; ++i) pos[i] = extra[i - 2];
    // PyObject_Call takes null for "no keywords", so an empty dict is not handed on.
    PyObject* kw = PyDict_GET_SIZE(a[3].ptr()) ? a[3].ptr() : nullptr;
    // __init__ returns None on success, so the result is only checked for failure and then
    // dropped.
    PyObject* r = PyObject_Call(base_init, pos.ptr(), kw);
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
}

py::object call_method(py::handle obj, const char* name) { return obj.attr(name)(); }

// ---- docstrings -------------------------------------------------------------

const char* kTabulonDoc = R"(
    The extension class of Pandas DataFrame including more useful methods to manipulate dataset.

    Parameters:
    -----------
    data [DataFrame]: Any pandas dataframe dataset.

    Return:
    -------
    data [Tabulon]: the extension object of dataframe.
    )";

const char* kSeriesDoc = R"(
    The extension class of Pandas Series for credit data.

    Parameters:
    -----------
    data [Series or array-like]: the values, as pandas.Series takes them (default None: empty).

    Return:
    -------
    data [kSeries]: the extension object of series.
    )";

const char* kToPdSeriesDoc = "Return a plain pandas Series with the same values, index and name.\n\n"
                             "inplace: build it on this series without copying it first.";
// Worked values: p = 1/16 has odds of 1:15, the two logs cancel and the score is 500; p = 2/17 has
// odds of 2:15, ln 2 remains and the score is 500 - 20 = 480.
const char* kOddsScoreDoc =
    "Score points from a probability of bad: 500 - 20/ln2 * (ln 15 + ln(p / (1 - p))).\n\n"
    "Odds of 1:15 score 500 and every doubling of the odds costs 20 points. Values are used as they\n"
    "are: 0 gives +inf, 1 gives -inf, values outside [0, 1] give NaN.";
const char* kSeriesScaleDoc = "Capped rescaling: each value times 1.112, capped at 0.9999999 (no lower bound).";
const char* kSeriesFreqDoc =
    "One-way frequency table: columns frequency, percent (a fraction), cumFrequency, cumPercent,\n"
    "one row per distinct value (missing values counted together), most frequent first (values of\n"
    "equal frequency in the order they first appear).";

const char* kMoveColumnDoc = "Return a new frame with `colname` moved to position `idx` (list.insert rules).";
const char* kVintageDoc =
    "Write a year-month vintage column (e.g. 202305) taken from the first 'YYYY-MM' in each text of\n"
    "column `by`. With inplace the caller's frame gets the column and is returned.";
const char* kColFilterDoc = "Return a new frame of the columns whose labels match `regex` anywhere.";
const char* kRowFilterDoc =
    "Return a new frame of the rows whose `col` value, as text, matches `regex` anywhere;\n"
    "with as_index the column becomes the index.";
const char* kFrameScaleDoc = "Capped rescaling of column `pb_score` (see kSeries.scale_score); the frame is unchanged.";
const char* kFrameFreqDoc = "One-way frequency table of column `var` (see kSeries.proc_freq).";
const char* kUnifyDoc =
    "Make the case of all column labels uniform: how is 'lower'/'lowercase', 'upper'/'uppercase' or\n"
    "'cap'/'capitalize' (any case). Another word raises UnknownCaseError (an UnboundLocalError and a\n"
    "ValueError). With inplace the caller's frame is renamed and returned.";
const char* kStrListDoc =
    "Split each value of column `col` (as text) into its words (runs of letters, digits and '_').\n"
    "Returns a kSeries of lists with the frame's index.";
const char* kToPdFrameDoc = "Return a plain pandas DataFrame with the same values, index and columns.";
const char* kUnknownCaseDoc =
    "Unknown word for `how` in Tabulon.unify_table_col_names.\n\n"
    "Derives from UnboundLocalError, which older callers catch, and from ValueError.";

// ---- parameters with annotations ---------------------------------------------

vm::Param annotated(vm::Param p, const char* type) {
    // p is taken by value, so the annotation lands on a copy and the caller's Param stays as it
    // was. type names a Python builtin such as "str", and the annotation is that class, not its
    // name.
    p.annotation = vm::builtin(type);
    return p;
}

// Set __annotations__ from the signature so the function reads like a
// def with annotations; `ret` is an optional return annotation.
py::object with_annotations(py::object f, const char* ret = nullptr) {
    // Needs f to carry a __signature__ already; the annotations are derived from it, so the two
    // cannot drift apart.
    py::object sig = f.attr("__signature__");
    py::dict ann;
    // inspect marks a parameter that has no annotation with this sentinel. It is compared by
    // identity, and parameters such as self that carry it stay out of the dict.
    py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::object a = p.attr("annotation");
        if (!a.is(empty)) ann[p.attr("name")] = a;
    }
    if (ret) {
        // Signature objects cannot be changed in place, so replace() builds a new one and f is
        // given that. The return annotation is stored as text, "pd.DataFrame", both there and in
        // the dict.
        py::dict kw;
        kw["return_annotation"] = py::str(ret);
        f.attr("__signature__") = sig.attr("replace")(**kw);
        ann["return"] = py::str(ret);
    }
    f.attr("__annotations__") = ann;
    return f;
}

// Working frame: the caller's own when inplace, else its copy.
py::object working(py::handle self, bool inplace) {
    // The result has two kinds of ownership: with inplace it is the very object the caller holds,
    // so any later write to it is seen outside; without, writes stay in the copy.
    return inplace ? py::reinterpret_borrow<py::object>(self) : call_method(self, "copy");
}

// ---- shared per-series computations -------------------------------------------

// x * 1.112, capped at 0.9999999 when the product is strictly greater.
py::object app_func(vm::Args& a) {
    // Worked values: 0.5 gives 0.556; 0.95 gives 1.0564 and is cut to 0.9999999. The cap starts to
    // act at about x = 0.89928, and every larger x ends at the same score, so their order is lost.
    // Negative values are scaled and not bounded.
    constexpr double kFactor = 1.112;
    constexpr double kCap = 0.9999999;
    PyObject* x = a[0].ptr();
    // Fast path for exact Python floats. Subclasses such as numpy.float64, and ints, take the
    // general path below. NaN compares false with the cap, so it comes back as NaN.
    if (PyFloat_CheckExact(x)) {
        const double s = PyFloat_AS_DOUBLE(x) * kFactor;
        return py::float_(s > kCap ? kCap : s);
    }
    // The general path uses Python's own operators, so the product keeps whatever type the operand
    // gives it. The temporary float lives until the end of the statement, long enough for the
    // call.
    PyObject* prod = PyNumber_Multiply(x, py::float_(kFactor).ptr());
    if (!prod) throw py::error_already_set();
    py::object scores = py::reinterpret_steal<py::object>(prod);
    PyObject* gt = PyObject_RichCompare(scores.ptr(), py::float_(kCap).ptr(), Py_GT);
    if (!gt) throw py::error_already_set();
    // The comparison must reduce to one truth value, so this function is meant for single values;
    // scale_series feeds it one at a time through apply.
    if (vm::truth(py::reinterpret_steal<py::object>(gt))) return py::float_(kCap);
    return scores;
}

// Shared by kSeries.scale_score and Tabulon.scale_score. Works on a copy and calls app_func once
// per value through apply, so the index is kept and the input is not written to. The handle only
// borrows g_app_func, whose reference stays with the global.
py::object scale_series(py::handle series) {
    return call_method(series, "copy").attr("apply")(py::handle(g_app_func));
}

// Builds the table for both proc_freq methods. For the values a, b, b, NaN the rows are b, a, NaN
// with frequency 2, 1, 1, percent 0.5, 0.25, 0.25, cumFrequency 2, 3, 4 and cumPercent 0.5, 0.75,
// 1.0.
py::object freq_table(py::handle series) {
    py::object s = call_method(series, "copy");
    // Most frequent first, ties in the order their values first appear (a
    // category's in its categories' order): pandas 3's order, which pandas 2
    // does not keep for ties.
    auto counts = [&](bool normalize) {
        // Counting with sort off leaves the distinct values in order of appearance; the stable
        // sort then moves the larger counts up without disturbing ties. An unstable sort here
        // would make the order of ties arbitrary.
        return s.attr("value_counts")(py::arg("dropna") = false, py::arg("normalize") = normalize,
                                      py::arg("sort") = false)
            .attr("sort_values")(py::arg("ascending") = false, py::arg("kind") = "stable");
    };
    // Equal counts have equal shares, so both calls put the rows in the same order and concat
    // pairs each count with its own share.
    py::object f = counts(false);
    py::object p = counts(true);
    py::list parts;
    parts.append(f);
    parts.append(p);
    // With axis=1 the keys become the column labels in place of the names the two series bring
    // along, and the lookups below depend on them.
    py::list keys;
    keys.append("frequency");
    keys.append("percent");
    py::object t = vm::pd().attr("concat")(parts, py::arg("axis") = 1, py::arg("keys") = keys);
    // cumsum runs down the rows as they stand, so it has to come after the sort: each figure is
    // the total of its row and all more frequent ones above it.
    vm::set_item(t, py::str("cumFrequency"), call_method(t[py::str("frequency")], "cumsum"));
    vm::set_item(t, py::str("cumPercent"), call_method(t[py::str("percent")], "cumsum"));
    return t;
}

// ---- kSeries ----------------------------------------------------------------------

py::object series_init(vm::Args& a) {
    // data defaults to None as in pandas: pandas itself builds empty results
    // through the constructor without passing data.  A data frame is no
    // series, whatever its columns hold (pandas' own words differ by backing).
    if (a.size() > 1 && py::isinstance(a[1], vm::pd().attr("DataFrame")))
        throw py::value_error("kSeries: data must be one-dimensional (a Series, a list or a 1-d array), got a "
                              "DataFrame; take one of its columns");
    // Reached only when data is not a DataFrame; data, extra arguments and keywords then go to
    // pandas as they came.
    call_base_init(g_series_init, a);
    return py::none();
}

// Calls pandas.Series by name instead of going through _constructor, which would give a kSeries
// again. By default it is built on a copy, so the result does not depend on this series; inplace
// skips that copy.
py::object to_pd_series(vm::Args& a) {
    const bool inplace = vm::arg_bool(a[1]);
    return vm::pd().attr("Series")(working(a[0], inplace));
}

// Evaluates the formula on the whole series at once with numpy's log, so index labels stay with
// their values and self is not changed.
py::object odds_score(vm::Args& a) {
    py::object np = vm::np();
    py::object log = np.attr("log");
    py::object self = a[0];
    // The points per unit of log odds, 20 / ln 2, about 28.85. Multiplied by ln 2, one doubling of
    // the odds, it gives back 20.
    py::object b = py::float_(20.0) / log(py::int_(2));
    // The int stands on the left, so Python's int gives way and the series' reflected subtraction
    // does the work, value by value.
    PyObject* one_minus = PyNumber_Subtract(py::int_(1).ptr(), self.ptr());
    if (!one_minus) throw py::error_already_set();
    // Odds p / (1 - p). For p = 0 the ratio is 0 and its log -inf, so the score is +inf; for p = 1
    // the ratio is inf and the score -inf; for p = 1.5 the ratio is -3, whose log is NaN.
    py::object ratio = self / py::reinterpret_steal<py::object>(one_minus);
    py::object odds = log(py::int_(15)) + log(ratio);
    PyObject* r = PyNumber_Subtract(py::int_(500).ptr(), (b * odds).ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---- Tabulon ----------------------------------------------------------------------

py::object frame_init(vm::Args& a) {
    // No check on data here, unlike series_init: what pandas.DataFrame accepts, Tabulon accepts.
    call_base_init(g_frame_init, a);
    return py::none();
}

// Reorders by label: takes the column labels as a list, moves one of them and selects the frame by
// the new list.
py::object move_column(vm::Args& a) {
    py::object colname = vm::arg_str(a[1], "colname");
    py::object idx = vm::arg_int(a[2], "idx");
    const bool inplace = vm::arg_bool(a[3]);
    py::object df = working(a[0], inplace);
    py::list cols = df.attr("columns").attr("tolist")();
    // Raises ValueError when the label is absent. It comes out before it goes in, so idx counts
    // positions in the shortened list: in a, b, c moving a to 2 gives b, c, a, and moving it to -1
    // gives b, a, c, since a negative index inserts before the item it names.
    cols.attr("remove")(colname);
    cols.attr("insert")(idx, colname);
    // Selecting by a list builds a new frame, so the caller's frame keeps its column order even
    // with inplace; there the flag only spares the copy.
    return df[cols];
}

// Turns a text such as '2023-05-17 10:00' into '202305': the pattern finds '2023-05' and the
// hyphen is taken out. The result is text, not a number.
py::object convert_to_vintage(vm::Args& a) {
    py::object vintage_colname = vm::arg_str(a[1], "vintage_colname");
    py::object by = vm::arg_str(a[2], "by");
    const bool inplace = vm::arg_bool(a[3]);
    py::object df = working(a[0], inplace);
    // Borrowed, because the global keeps its own reference. The lambda then holds the bound search
    // method by value, so it stays valid for each call that apply makes.
    py::object search = py::reinterpret_borrow<py::object>(g_vintage_re).attr("search");
    py::cpp_function to_vintage([search](py::object text) -> py::object {
        // No 'YYYY-MM' in the text: the None match has no group (AttributeError).
        return search(text).attr("group")().attr("replace")("-", "");
    });
    // Every value is converted before the column is written, so a failing
    // row leaves the frame as it was.
    py::object vintage = vm::one_column(df, by, "convert_to_vintage").attr("apply")(to_vintage);
    // The one statement that changes df; with inplace that is the caller's frame.
    vm::set_item(df, vintage_colname, vintage);
    return df;
}

// Makes a true/false mask over the column labels and selects with it, so matching columns keep
// their order.
py::object col_filter_regex(vm::Args& a) {
    py::object regex = vm::arg_str(a[1], "regex");
    const py::object& case_sensitive = a[2];
    const bool inplace = vm::arg_bool(a[3]);
    py::object df = working(a[0], inplace);
    // contains looks for a match anywhere in the label and needs no anchor. The .str accessor
    // works on text labels; pandas raises AttributeError for an index of numbers. case_sensitive
    // is handed on as given.
    py::object keep = df.attr("columns").attr("str").attr("contains")(regex, py::arg("regex") = true,
                                                                        py::arg("case") = case_sensitive);
    // slice(None) is what Python writes as a bare colon, so the selection reads df.loc[:, keep].
    py::object all_rows = vm::builtin("slice")(py::none());
    return df.attr("loc")[py::make_tuple(all_rows, keep)];
}

// The matching runs on a text version of the column, while the rows returned come from df itself
// and keep their original types.
py::object row_filter_regex(vm::Args& a) {
    const py::object& col = a[1];
    py::object regex = vm::arg_str(a[2], "regex", /*allow_none=*/true);
    const py::object& case_sensitive = a[3];
    const py::object& as_index = a[4];
    const bool inplace = vm::arg_bool(a[5]);
    py::object df = working(a[0], inplace);
    // The conversion lets a column of numbers be searched too, as .str would refuse it.
    py::object text = vm::as_text(vm::one_column(df, col, "row_filter_regex"));
    py::object hit = text.attr("str").attr("contains")(py::arg("pat") = regex, py::arg("regex") = true,
                                                       py::arg("case") = case_sensitive);
    // hit carries the same row labels as df, so the mask lines up with the rows; those that match
    // keep their order.
    py::object rows = df[hit];
    // set_index moves col out of the columns and into the index, so the result has one column
    // fewer.
    if (vm::truth(as_index)) return rows.attr("set_index")(col);
    return rows;
}

// Picks one column, has it read as numbers and hands it to the same scale_series that kSeries
// uses, so both give equal scores. Returns the scaled column alone, not a frame.
py::object frame_scale_score(vm::Args& a) {
    py::object pb_score = vm::arg_str(a[1], "pb_score");
    // An Int64 score with NA is read as the float score with NaN.
    return scale_series(vm::score_numbers(vm::one_column(call_method(a[0], "copy"), pb_score, "scale_score"),
                                          "score column " + vm::py_repr(pb_score), "scale_score"));
}

// Does the same work as kSeries.proc_freq on one column, through the shared freq_table.
py::object frame_proc_freq(vm::Args& a) {
    py::object var = vm::arg_str(a[1], "var");
    return freq_table(vm::one_column(call_method(a[0], "copy"), var, "proc_freq"));
}

// Checks the word first, then builds the full list of new labels, then assigns it in one step.
py::object unify_table_col_names(vm::Args& a) {
    py::object how_arg = vm::arg_str(a[1], "how");
    const bool inplace = vm::arg_bool(a[2]);
    // The word is lowered before comparing, so 'UPPER' and 'Upper' both choose upper.
    const std::string how = vm::py_str(how_arg.attr("lower")());
    // Holds the name of the Python str method to call on each label, and stays null for an unknown
    // word. capitalize also lowers the rest of the label: 'pb_SCORE' becomes 'Pb_score'.
    const char* op = nullptr;
    if (how == "lower" || how == "lowercase") op = "lower";
    else if (how == "upper" || how == "uppercase") op = "upper";
    else if (how == "cap" || how == "capitalize") op = "capitalize";
    if (!op) {
        // Before any work: the caller's frame is never touched.
        py::object err = self_attr("UnknownCaseError");
        // The text is the one Python itself uses for an UnboundLocalError, in keeping with the
        // first base class of the error.
        PyErr_SetString(err.ptr(), "local variable 'res' referenced before assignment");
        throw py::error_already_set();
    }
    py::object df = working(a[0], inplace);
    py::list res;
    // A label that is not text, such as the int 3, has no such method and raises AttributeError
    // here. The columns have not been assigned yet, so an inplace frame keeps its old labels.
    for (py::handle label : df.attr("columns")) res.append(label.attr(op)());
    df.attr("columns") = res;
    return df;
}

// Splits by finding words, not by parsing a list: "['a', 'b_1']" gives a and b_1, while '3.5'
// gives 3 and 5, as the point is not a word character.
py::object convert_strlist_to_list(vm::Args& a) {
    py::object col = vm::arg_str(a[1], "col");
    py::object series = vm::one_column(call_method(a[0], "copy"), col, "convert_strlist_to_list");
    py::object findall = py::reinterpret_borrow<py::object>(g_word_re).attr("findall");
    py::list words;
    // Adds exactly one list per row, an empty one when no word is found, so the length matches the
    // index the result is built with.
    for (py::handle v : series) {
        if (PyUnicode_Check(v.ptr())) {
            words.append(findall(v));
        } else {
            // Other values go through str() first. A float NaN therefore becomes the one-word list
            // 'nan', not an empty list or a missing value.
            PyObject* s = PyObject_Str(v.ptr());
            if (!s) throw py::error_already_set();
            words.append(findall(py::reinterpret_steal<py::object>(s)));
        }
    }
    // Keep the frame's row labels so the result lines up when assigned back.
    return self_attr("kSeries")(words, py::arg("index") = series.attr("index"));
}

// The frame's counterpart of to_pd_series: names pandas.DataFrame directly to leave the subclass,
// and builds on a copy unless inplace is set.
py::object to_pd_frame(vm::Args& a) {
    const bool inplace = vm::arg_bool(a[1]);
    return vm::pd().attr("DataFrame")(working(a[0], inplace));
}

// Makes a read-only hook for pandas: a property that returns the class named by target. The class
// is looked up when the hook is read, because kSeries and Tabulon name each other and neither
// exists yet when the first hooks are made.
py::object class_getter(const py::module_& m, const char* cls, const char* hook, const char* target) {
    // Copied into a string that the lambda captures by value, so the getter does not depend on the
    // caller's pointer.
    std::string t = target;
    return vm::property(vm::method(m, cls, hook, {vm::req("self")},
                                   [t](vm::Args&) { return self_attr(t.c_str()); }));
}

}  // namespace

// Fills the global pointers first, then builds the two classes and the error class. The globals
// must be set before any instance is made, since the constructors and hooks read them without a
// null check.
PYBIND11_MODULE(Tabulon, m) {
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("pd") = vm::pd();
    m.attr("DataFrame") = vm::pd().attr("DataFrame");
    m.attr("Series") = vm::pd().attr("Series");
    m.attr("np") = vm::np();
    m.attr("re") = py::module_::import("re");

    vm::set_pandas_options();
    vm::basic_logging_config();

    g_module = m.inc_ref().ptr();
    // release() gives up the wrapper's ownership without lowering the count, so the global keeps
    // the reference. The same holds for the pointers set below.
    g_series_init = py::object(vm::pd().attr("Series").attr("__init__")).release().ptr();
    g_frame_init = py::object(vm::pd().attr("DataFrame").attr("__init__")).release().ptr();
    py::object re = py::module_::import("re");
    g_vintage_re = re.attr("compile")(R"(\d{4}-\d{2})").release().ptr();
    g_word_re = re.attr("compile")(R"(\w+)").release().ptr();
    // The owner name has the form Python gives a function defined inside scale_score, so app_func
    // shows up as such a nested function.
    g_app_func = vm::method(m, "kSeries.scale_score.<locals>", "app_func", {vm::req("x")}, app_func).release().ptr();

    // ---- kSeries
    {
        const char* C = "kSeries";
        py::dict ns;
        // The order of the parameters fixes the slots that series_init and call_base_init read.
        // data is optional because pandas calls the constructor without it for empty results.
        ns["__init__"] = vm::method(m, C, "__init__",
                                    {vm::req("self"), vm::opt("data", py::none()), vm::varargs(), vm::varkw()},
                                    series_init);
        // pandas reads _constructor for a result of the same dimension, such as a slice, and
        // _constructor_expanddim for a result that becomes a frame, such as to_frame().
        ns["_constructor"] = class_getter(m, C, "_constructor", "kSeries");
        ns["_constructor_expanddim"] = class_getter(m, C, "_constructor_expanddim", "Tabulon");
        ns["to_pdSeries"] = with_annotations(vm::method(
            m, C, "to_pdSeries", {vm::req("self"), annotated(vm::opt("inplace", py::bool_(false)), "bool")},
            to_pd_series, kToPdSeriesDoc));
        ns["odds_score"] = vm::method(m, C, "odds_score", {vm::req("self")}, odds_score, kOddsScoreDoc);
        // The values are read as numbers first, with "the score" as their name in messages, and
        // only then scaled.
        ns["scale_score"] = vm::method(
            m, C, "scale_score", {vm::req("self")}, [](vm::Args& a) { return scale_series(vm::score_numbers(a[0], "the score", "scale_score")); }, kSeriesScaleDoc);
        ns["proc_freq"] = with_annotations(
            vm::method(m, C, "proc_freq", {vm::req("self")}, [](vm::Args& a) { return freq_table(a[0]); },
                       kSeriesFreqDoc),
            "pd.DataFrame");
        // Stored under the same name the hooks and convert_strlist_to_list look up on the module;
        // renaming one side alone would break them.
        m.attr(C) = vm::make_class(m, C, py::make_tuple(vm::pd().attr("Series")), ns, py::object(), kSeriesDoc);
    }

    // ---- Tabulon
    {
        const char* C = "Tabulon";
        py::dict ns;
        py::list metadata;
        metadata.append("added_property");
        // pandas carries the attributes named in _metadata over to frames it derives from this
        // one. The class attribute below gives added_property its starting value of 1.
        ns["_metadata"] = metadata;
        ns["added_property"] = py::int_(1);
        ns["__init__"] = vm::method(m, C, "__init__",
                                    {vm::req("self"), vm::opt("data", py::none()), vm::varargs(), vm::varkw()},
                                    frame_init);
        ns["_constructor"] = class_getter(m, C, "_constructor", "Tabulon");
        // pandas reads _constructor_sliced when one column or row is taken out of the frame, which
        // makes it a kSeries with the scoring methods.
        ns["_constructor_sliced"] = class_getter(m, C, "_constructor_sliced", "kSeries");
        const vm::Param self = vm::req("self");
        // Builds a fresh parameter for each method, so the flag has the same name, annotation and
        // default of False wherever it appears.
        auto inplace = [] { return annotated(vm::opt("inplace", py::bool_(false)), "bool"); };
        ns["move_column"] = with_annotations(vm::method(
            m, C, "move_column",
            {self, annotated(vm::req("colname"), "str"), annotated(vm::req("idx"), "int"), inplace()},
            move_column, kMoveColumnDoc));
        ns["convert_to_vintage"] = with_annotations(vm::method(
            m, C, "convert_to_vintage",
            {self, annotated(vm::opt("vintage_colname", py::str("VINTAGE")), "str"),
             annotated(vm::opt("by", py::str("TRAN_TMS")), "str"), inplace()},
            convert_to_vintage, kVintageDoc));
        ns["col_filter_regex"] = with_annotations(vm::method(
            m, C, "col_filter_regex",
            {self, annotated(vm::opt("regex", py::str(".*?of_co_at_12m")), "str"),
             vm::opt("case_sensitive", py::bool_(true)), inplace()},
            col_filter_regex, kColFilterDoc));
        // Slots a[1] to a[5] in row_filter_regex follow this order. col and case_sensitive carry
        // no annotation and so stay out of __annotations__.
        ns["row_filter_regex"] = with_annotations(vm::method(
            m, C, "row_filter_regex",
            {self, vm::opt("col", py::none()), annotated(vm::opt("regex", py::none()), "str"),
             vm::opt("case_sensitive", py::bool_(true)), vm::opt("as_index", py::bool_(false)), inplace()},
            row_filter_regex, kRowFilterDoc));
        ns["scale_score"] = with_annotations(vm::method(
            m, C, "scale_score", {self, annotated(vm::req("pb_score"), "str")}, frame_scale_score, kFrameScaleDoc));
        ns["proc_freq"] = with_annotations(
            vm::method(m, C, "proc_freq", {self, annotated(vm::req("var"), "str")}, frame_proc_freq, kFrameFreqDoc));
        ns["unify_table_col_names"] = with_annotations(vm::method(
            m, C, "unify_table_col_names",
            {self, annotated(vm::opt("how", py::str("lowercase")), "str"), inplace()}, unify_table_col_names,
            kUnifyDoc));
        ns["convert_strlist_to_list"] = with_annotations(vm::method(
            m, C, "convert_strlist_to_list", {self, annotated(vm::req("col"), "str")}, convert_strlist_to_list,
            kStrListDoc));
        ns["to_pdDataFrame"] = with_annotations(
            vm::method(m, C, "to_pdDataFrame", {self, inplace()}, to_pd_frame, kToPdFrameDoc));
        m.attr(C) =
            vm::make_class(m, C, py::make_tuple(vm::pd().attr("DataFrame")), ns, py::object(), kTabulonDoc);
    }

    // unify_table_col_names' error for an unknown word.
    py::dict err_ns;
    // With both bases, a handler for UnboundLocalError or for ValueError catches it. It can be
    // created last because unify_table_col_names looks it up only when it has to raise.
    m.attr("UnknownCaseError") =
        vm::make_class(m, "UnknownCaseError",
                       py::make_tuple(py::handle(PyExc_UnboundLocalError), py::handle(PyExc_ValueError)), err_ns,
                       py::object(), kUnknownCaseDoc);
}
