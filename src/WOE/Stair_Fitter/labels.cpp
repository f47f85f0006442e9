// Interval labels and their parsing, final bin tables, edge lists, and
// loading saved bin tables or WOE maps.
#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/bin_stats.hpp"
#include "common/frame_ops.hpp"

namespace stair {

namespace {

// Matches a signed or unsigned infinity, written as ∞ or inf, or a decimal number with an optional
// exponent, such as 5, 1., .5 or -2e-3. The outer group is non-capturing, so the pattern can be
// placed inside a larger one without shifting its group numbers.
constexpr const char* kNum = R"((?:[+-]?∞|[+-]?inf|[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))";
// Group 1 captures a finite number standing between a comma and a closing square bracket. "(1, 5]"
// gives 5, while "(5, +∞)" does not match, because an open end is not a cut point.
constexpr const char* kUpper = R"(,\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*\])";

const double kInf = std::numeric_limits<double>::infinity();

// frame[name] = value, as an ordinary (not chained) assignment.
void setcol(const py::object& f, const char* name, py::handle v) { vm::set_item(f, py::str(name), v); }
void setcol(const py::object& f, const char* name, double v) { setcol(f, name, py::float_(v)); }
void setcol(const py::object& f, const char* name, int v) { setcol(f, name, py::int_(v)); }
// This overload must exist beside the int one: without it a bool argument would promote to int,
// and a flag column would hold 0 instead of False.
void setcol(const py::object& f, const char* name, bool v) { setcol(f, name, py::bool_(v)); }

// Text of one finite end: ".8g" by default, fixed decimals when given.
std::string fmt(py::handle v, const py::object& decimals) {
    // Going through float first makes integers and numeric scalars format alike.
    py::object f = vm::builtin("float")(v);
    if (decimals.is_none()) return vm::py_format(f, ".8g");
    // decimals = 2 builds the spec ".2f", so 3 becomes "3.00", while the default ".8g" gives "3".
    // Either way the text may hold fewer digits than the value, and edges later parsed from labels
    // carry that rounding.
    return vm::py_format(f, ("." + vm::py_str(decimals) + "f").c_str());
}

// Indexing with a Python int keeps Python's rules: -1 is the last element, and an index past the
// end raises IndexError.
py::object item(const py::list& l, long long i) { return l[py::int_(i)]; }

// Labels one bin from the cut points; idx counts from 0, and n_bins decides which bin is the
// open-ended last one. With edges [1, 5] and n_bins 3, the indexes 0, 1 and 2 give "(-∞, 1]", "(1,
// 5]" and "(5, +∞)". Intervals are open on the left and closed on the right, which the parsing in
// reconstruct_edges relies on.
py::object bin_label(vm::Args& a) {
    py::list edges = vm::arg_list(a[0], "edges");
    const long long idx = vm::arg_int_value(a[1], "bin_idx");
    const long long n_bins = vm::arg_int_value(a[2], "n_bins");
    py::object dec = int_arg(a[3], "decimals", true);
    // Without cut points there is a single interval, whatever idx says; this test must come first
    // because the branches below index into edges.
    if (py::len(edges) == 0) return py::str("(-∞, +∞)");
    if (idx == 0) return py::str("(-∞, " + fmt(edges[0], dec) + "]");
    if (idx == n_bins - 1) return py::str("(" + fmt(item(edges, -1), dec) + ", +∞)");
    return py::str("(" + fmt(item(edges, idx - 1), dec) + ", " + fmt(item(edges, idx), dec) + "]");
}

bool equals_float(py::handle v, double d) {
    int r = PyObject_RichCompareBool(v.ptr(), py::float_(d).ptr(), Py_EQ);
    // A negative result means that the comparison itself raised, and the pending Python error has
    // to be passed on.
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Pads the cut points with both infinities so that bin i always lies between ext[i] and ext[i +
// 1]. Edges [1, 5] become [-inf, 1, 5, inf], enough for three bins; an n_bins above the number of
// edges plus one runs off the list and raises IndexError.
py::object make_bin_labels(vm::Args& a) {
    py::list edges = vm::arg_list(a[0], "edges");
    const long long n_bins = vm::arg_int_value(a[1], "n_bins");
    py::object dec = int_arg(a[2], "decimals", true);
    py::list ext;
    ext.append(-kInf);
    for (py::handle e : edges) ext.append(e);
    ext.append(kInf);
    py::list out;
    for (long long i = 0; i < n_bins; ++i) {
        py::object lo = item(ext, i), hi = item(ext, i + 1);
        std::string lo_t = equals_float(lo, -kInf) ? "-∞" : fmt(lo, dec);
        const bool hi_inf = equals_float(hi, kInf);
        std::string hi_t = hi_inf ? "+∞" : fmt(hi, dec);
        // The first bin is tested before the last, so that a lone bin without edges, which is
        // both, reads "(-∞, +∞)". Every later bin has a cut point as its lower end.
        if (i == 0) out.append(hi_inf ? std::string("(-∞, +∞)") : "(-∞, " + hi_t + "]");
        else if (i == n_bins - 1) out.append("(" + lo_t + ", +∞)");
        else out.append("(" + lo_t + ", " + hi_t + "]");
    }
    return std::move(out);
}

// The pattern is anchored at both ends of the stripped text, so the whole label has to be an
// interval. It must open with a round bracket and may close with either kind: "(1, 5]" and "(5,
// +∞)" pass, "[1, 5)" and "20-30" do not. load_table uses the answer to tell numeric features from
// categorical ones.
py::object looks_like_interval(vm::Args& a) {
    py::str label = vm::arg_str(a[0], "label");
    std::string pat = std::string(R"(^\(\s*)") + kNum + R"(\s*,\s*)" + kNum + R"(\s*[\]\)]$)";
    py::object m = py::module_::import("re").attr("match")(pat, label.attr("strip")());
    return py::bool_(!m.is_none());
}

// Recovers cut points from the upper end of each label except the last. "(-∞, 1]", "(1, 5]", "(5,
// +∞)" give [1.0, 5.0]. The output follows label order and is not sorted, so the labels must
// arrive in bin order.
py::object reconstruct_edges(vm::Args& a) {
    py::list labels = vm::arg_list(a[0], "bin_labels");
    py::object search = py::module_::import("re").attr("search");
    py::list out;
    const size_t n = py::len(labels);
    // Written as i + 1 < n because n is unsigned: n - 1 would wrap round to a huge value for an
    // empty list.
    for (size_t i = 0; i + 1 < n; ++i) {
        py::object m = search(kUpper, labels[i]);
        // A label with no finite closed upper end adds nothing, so the result can be shorter than
        // the number of labels minus one.
        if (m.is_none()) continue;
        try {
            out.append(vm::builtin("float")(m.attr("group")(1)));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
        }
    }
    return std::move(out);
}

// Turns the text of a category member back into a typed value: "3" and "3.0" both become the
// integer 3, "2.5" stays a float, and "abc" is returned as text.
py::object infer_cat_value(vm::Args& a) {
    py::str s = py::str(a[0]);
    py::object f;
    try {
        f = vm::builtin("float")(s);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        return std::move(s);
    }
    // inf and nan have no integer value: they stay floats.
    if (!std::isfinite(f.cast<double>())) return f;
    // int() cuts off the fraction, so comparing the result with the float shows whether anything
    // was lost: 2.5 becomes 2, which differs, and the float is kept.
    py::object i = vm::builtin("int")(f);
    int eq = PyObject_RichCompareBool(i.ptr(), f.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq) return i;
    return f;
}

// ---- final bin tables ------------------------------------------------------------

const char* const kFinalCols[] = {"bin_no", "bin_label", "n",        "bad",      "good", "bad_rate", "pct_n",
                                  "lift",   "pct_bad",   "pct_good", "woe",      "iv",   "cumiv",    "is_special"};

bool has_col(const py::object& df, const char* c) { return df.attr("columns").contains(c); }
bool any_na(const py::object& s) { return vm::truth(s.attr("isna")().attr("any")()); }

// Builds the reporting table of one feature from its stored entry: normal bins are sorted and
// labelled, special-value rows are appended, absent columns are filled in, and the shares and lift
// are computed over the result. The work is done on a copy, so the entry in _results is left as it
// was. The order matters, because the rates need good to be filled and pct_n needs the special
// rows in place.
py::object final_table(const py::object& self, const py::object& vr) {
    py::object pd = vm::pd();
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::object wt = vr["woe_table"].attr("copy")().attr("sort_values")("bin").attr("reset_index")(
        py::arg("drop") = true);
    py::object edges = vr["edges"];
    vr["n_bins"];
    // The stored bin counts from 0, the reported bin_no from 1.
    setcol(wt, "bin_no", wt["bin"].attr("__add__")(1));
    if (vm::truth(vr.attr("get")("is_categorical", false))) {
        if (!has_col(wt, "bin_label")) setcol(wt, "bin_label", wt["bin"].attr("astype")(vm::builtin("str")));
    } else {
        // Each row is labelled by its own interval among the cut points:
        // cut points + 1 intervals, whether or not every interval holds rows.
        py::list e = vm::arg_list(edges, "edges");
        // With edges [1, 5] and rows only for bins 0 and 2, the count is 3, so bin 2 is labelled
        // "(5, +∞)". Passing the row count 2 instead would send bin 2 to the middle branch of
        // bin_label, which would read past the end of edges.
        py::object n_int = py::int_(py::len(e) + 1);
        py::object label_fn = self.attr("_bin_label");
        py::object dec = self.attr("bin_label_decimals");
        py::list labels;
        for (py::handle b : py::list(wt["bin"].attr("tolist")()))
            labels.append(label_fn(e, vm::builtin("int")(b), n_int, dec));
        setcol(wt, "bin_label", pd.attr("Series")(labels, py::arg("index") = wt.attr("index"),
                                                     py::arg("dtype") = "object"));
    }
    setcol(wt, "cumiv", wt["iv"].attr("cumsum")());
    setcol(wt, "is_special", false);
    py::object svt = vr.attr("get")("sv_table");
    if (svt.is_none()) svt = empty_frame();
    if (py::len(svt) > 0) {
        // Special rows continue the numbering after the normal ones: with three normal rows the
        // first special row gets bin_no 4.
        const size_t base = py::len(wt) + 1;
        // The cumulative IV carries on from the last normal row, or starts at zero when there is
        // none. The running sum stays unrounded and only the stored cell is rounded, so rounding
        // errors do not add up from row to row.
        double running = py::len(wt) ? py::float_(wt["cumiv"].attr("iloc")[py::int_(-1)]).cast<double>() : 0.0;
        py::list rows;
        py::list recs = svt.attr("to_dict")("records");
        for (size_t i = 0; i < py::len(recs); ++i) {
            py::dict r = recs[i];
            running += py::float_(r["iv"]).cast<double>();
            py::dict d;
            d["bin_no"] = py::int_(base + i);
            d["bin_label"] = r["bin_label"];
            for (const char* k : {"n", "bad", "good"}) d[k] = vm::builtin("int")(r[k]);
            for (const char* k : {"bad_rate", "pct_bad", "pct_good", "woe", "iv"}) d[k] = vm::builtin("float")(r[k]);
            d["cumiv"] = vm::py_round(py::float_(running), py::int_(6));
            d["is_special"] = true;
            rows.append(d);
        }
        // ignore_index renumbers the rows from 0. Otherwise both parts would bring their own
        // labels starting at 0, and the assignments by index further down would meet duplicates.
        wt = pd.attr("concat")(py::make_tuple(wt, pd.attr("DataFrame")(rows)), py::arg("ignore_index") = true);
    }
    // Repairs for loaded tables that lack columns.
    if (!has_col(wt, "good")) setcol(wt, "good", 0);
    else setcol(wt, "good", wt["good"].attr("fillna")(0));
    // One missing value is enough to recompute the whole column. eps in the denominator gives an
    // empty bin a rate of 0 instead of a division by zero.
    if (!has_col(wt, "bad_rate") || any_na(wt["bad_rate"]))
        setcol(wt, "bad_rate", wt["bad"].attr("__truediv__")(wt["bad"].attr("__add__")(wt["good"]).attr("__add__")(eps)));
    const bool pb_bad = !has_col(wt, "pct_bad") || any_na(wt["pct_bad"]);
    const bool pg_bad = !has_col(wt, "pct_good") || any_na(wt["pct_good"]);
    // If either share is absent or incomplete, both are rebuilt for the normal rows, so that they
    // rest on the same set of rows. Special rows keep what they had, or 0.0 where the column has
    // just been created.
    if (pb_bad || pg_bad) {
        if (!has_col(wt, "pct_bad")) setcol(wt, "pct_bad", 0.0);
        if (!has_col(wt, "pct_good")) setcol(wt, "pct_good", 0.0);
        // The cast to bool comes before the inversion because on an object column ~ works on each
        // Python value, and ~True is -2, not False.
        py::object normal = wt["is_special"].attr("astype")("bool").attr("__invert__")();
        py::object loc = wt.attr("loc");
        for (const char* k : {"bad", "good"}) {
            py::object vals = loc[py::make_tuple(normal, k)];
            // The total covers normal rows only: bad counts of 10 and 30 give shares of about 0.25
            // and 0.75, whatever the special rows hold.
            double total = py::float_(vals.attr("sum")()).cast<double>();
            vm::set_item(loc, py::make_tuple(normal, std::string("pct_") + k), vals.attr("__truediv__")(total + eps));
        }
    }
    // Unlike pct_bad and pct_good, this share is taken over all rows, special ones included. The
    // total is 0 for an entry loaded from a bare WOE map, which would otherwise divide by zero.
    double total_n = py::float_(wt["n"].attr("sum")()).cast<double>();
    if (total_n > 0) setcol(wt, "pct_n", wt["n"].attr("__truediv__")(total_n));
    else setcol(wt, "pct_n", 0.0);
    double base = 0.0;
    bool have_rate = false;
    if (py::hasattr(self, "_bad_rate")) {
        py::object br = self.attr("_bad_rate");
        // A stored rate of 0 counts as absent, just like None, and the base rate is then worked
        // out from the table.
        if (!br.is_none() && vm::truth(br)) {
            base = py::float_(br).cast<double>();
            have_rate = true;
        }
    }
    if (!have_rate) {
        double tb = py::float_(wt["bad"].attr("sum")()).cast<double>();
        double tg = py::float_(wt["good"].attr("sum")()).cast<double>();
        // The fallback counts special rows too; eps stands in when the table has no counts at all.
        base = (tb + tg > 0) ? tb / (tb + tg) : eps;
    }
    // Lift is the bin's bad rate over the base rate: 0.2 against 0.1 gives 2.0. The base is 0 when
    // there are goods but no bads, and lift is then set to 0 without dividing.
    if (base > 0) {
        py::list lift;
        for (py::handle v : py::list(wt["bad_rate"].attr("tolist")()))
            lift.append(vm::py_round(py::float_(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>() / base),
                                     py::int_(4)));
        setcol(wt, "lift", pd.attr("Series")(lift, py::arg("index") = wt.attr("index"), py::arg("dtype") = "float64"));
    } else {
        setcol(wt, "lift", 0.0);
    }
    // Selecting by kFinalCols fixes the column order and drops working columns such as bin,
    // cat_members and cat_value. A listed column that the table lacks is left out without an
    // error.
    py::list cols;
    for (const char* c : kFinalCols)
        if (has_col(wt, c)) cols.append(c);
    return wt[cols].attr("copy")();
}

// Tables are built afresh on each call, so changing a returned one does not alter the binner.
py::object get_final_bins(vm::Args& a) {
    py::object self = a[0];
    check_fitted(self);
    py::dict out;
    for (auto it : py::dict(self.attr("_results"))) out[it.first] = final_table(self, py::reinterpret_borrow<py::object>(it.second));
    return std::move(out);
}

py::object get_bin_edges(vm::Args& a) {
    py::object self = a[0];
    check_fitted(self);
    py::dict out;
    for (auto it : py::dict(self.attr("_results"))) {
        py::object vr = py::reinterpret_borrow<py::object>(it.second);
        // Categorical features have no cut points, so they do not appear in the result at all.
        if (vm::truth(vr.attr("get")("is_categorical", false))) continue;
        py::list l;
        // The stored edges hold inner cut points only, and both infinities are added here: [1, 5]
        // becomes [-inf, 1.0, 5.0, inf].
        l.append(-kInf);
        for (py::handle e : vr["edges"]) l.append(vm::builtin("float")(e));
        l.append(kInf);
        out[it.first] = l;
    }
    return std::move(out);
}

// ---- loading -------------------------------------------------------------------------

// is_special as booleans; texts "True"/"False" read as what they say.
py::object special_flags(const py::object& col) {
    py::list out;
    for (py::handle v : py::list(col.attr("tolist")())) {
        // Text needs its own reading because a non-empty string is true in Python, so "False"
        // would mark a normal bin as special. Text other than the listed forms falls through to
        // that ordinary truth test.
        if (PyUnicode_Check(v.ptr())) {
            const std::string s = vm::py_str(py::str(v).attr("strip")().attr("lower")());
            if (s == "true" || s == "1") {
                out.append(true);
                continue;
            }
            if (s == "false" || s == "0" || s.empty()) {
                out.append(false);
                continue;
            }
        }
        out.append(py::bool_(vm::truth(v)));
    }
    // Keeping the column's index lets the result serve as a row mask on the same frame, and the
    // fixed bool dtype makes ~ a logical not, even when there are no rows.
    return vm::pd().attr("Series")(out, py::arg("index") = col.attr("index"), py::arg("dtype") = "bool");
}

// Rebuilds one feature's entry from a saved bin table. Special rows are split off first, the
// labels of the remaining rows then decide between numeric and categorical, and the cut points or
// category members are parsed back out of those labels. The result has the same keys that
// final_table and get_bin_edges read.
py::dict load_table(const py::object& self, const py::object& feat, const py::object& table) {
    py::object pd = vm::pd();
    // All absent columns are collected before raising, so that one error names them together.
    py::list missing;
    for (const char* c : {"bin_label", "n", "bad", "woe", "iv"})
        if (!has_col(table, c)) missing.append(c);
    if (py::len(missing) > 0)
        throw py::value_error("特征 '" + vm::py_str(feat) + "' 的分箱表缺少列: " + vm::py_str(py::set(missing)));
    // The copy protects the caller's frame, and the fresh index removes gaps or duplicates that
    // would upset the masks below.
    py::object df = table.attr("copy")().attr("reset_index")(py::arg("drop") = true);
    py::object normal = df, special;
    bool has_special = false;
    if (has_col(df, "is_special")) {
        py::object flags = special_flags(df["is_special"]);
        normal = df[flags.attr("__invert__")()].attr("copy")();
        special = df[flags].attr("copy")();
        has_special = py::len(special) > 0;
    }
    py::list labels;
    for (py::handle l : py::list(normal["bin_label"].attr("tolist")())) labels.append(py::str(l));
    py::object looks = self.attr("_looks_like_interval");
    // A single label that does not read as an interval makes the whole feature categorical.
    bool categorical = false;
    for (py::handle l : labels)
        if (!vm::truth(looks(l))) categorical = true;
    if (py::len(labels) == 0) categorical = false;
    // A feature the loading binner names in cate_feats is categorical
    // whatever its labels read like: categories such as "(20, 30]" (bands
    // made with pandas.cut and kept as text) are not cut points.
    if (py::len(labels) > 0 && self.attr("_cate_feats_set").contains(feat)) categorical = true;
    py::object wt = normal.attr("copy")();
    // Bins are numbered by row position, not taken from a saved bin_no, so the rows must already
    // stand in bin order.
    py::list bins;
    for (size_t i = 0; i < py::len(labels); ++i) bins.append(py::int_(i));
    setcol(wt, "bin", pd.attr("Series")(bins, py::arg("index") = wt.attr("index"), py::arg("dtype") = "int64"));
    py::list edges;
    py::list categories;
    if (categorical) {
        py::object infer = self.attr("_infer_cat_value");
        py::list members_col, value_col;
        for (py::handle l : labels) {
            py::list mem;
            // A merged bin stores its members as one text joined by kCateSep. Each piece gets its
            // type back through _infer_cat_value, so pieces "1" and "2" yield the members [1, 2].
            for (py::handle piece : py::str(l).attr("split")(kCateSep)) {
                py::object v = infer(piece);
                mem.append(v);
                categories.append(v);
            }
            members_col.append(mem);
            // cat_value holds the member itself only when the bin has exactly one; a merged bin
            // has no single value and gets NaN.
            value_col.append(py::len(mem) == 1 ? py::object(mem[0]) : nan_obj());
        }
        setcol(wt, "cat_members", pd.attr("Series")(members_col, py::arg("index") = wt.attr("index"),
                                                       py::arg("dtype") = "object"));
        setcol(wt, "cat_value", pd.attr("Series")(value_col, py::arg("index") = wt.attr("index"),
                                                     py::arg("dtype") = "object"));
    } else {
        // The cut points are only as exact as the label text, so a table saved with few decimals
        // gives back rounded edges.
        edges = self.attr("_reconstruct_edges")(labels);
    }
    py::object svt = has_special ? special : empty_frame();
    // Summed over df and not wt, so that the special rows count towards the feature's IV as well.
    double total_iv = py::float_(df["iv"].attr("sum")()).cast<double>();
    bool mono = true;
    // Fewer than two bins cannot break an order, so they count as monotonic.
    if (py::len(labels) >= 2) mono = vm::truth(self.attr("_is_monotone")(wt["woe"].attr("tolist")()));
    py::dict e;
    e["edges"] = edges;
    e["woe_table"] = wt;
    e["sv_table"] = svt;
    e["iv"] = vm::py_round(py::float_(total_iv), py::int_(6));
    e["missing_woe"] = py::float_(0.0);
    e["is_monotonic"] = py::bool_(mono);
    e["n_bins"] = py::int_(py::len(labels));
    // These keys are set for categorical features only, which is why readers fetch is_categorical
    // with a default of false.
    if (categorical) {
        e["is_categorical"] = py::bool_(true);
        e["categories"] = categories;
    }
    return e;
}

// Keys of a WOE map in bin order: numeric texts order as numbers.
py::list map_keys_in_order(const py::object& woe_map) {
    // Keys may be text, for instance after a trip through JSON, where plain sorting would put "10"
    // before "2". Sorting by float value restores bin order, but only if each key converts;
    // otherwise the keys are sorted as they are.
    py::list keys = vm::builtin("list")(woe_map.attr("keys")());
    bool all_num = true;
    for (py::handle k : keys) {
        try {
            vm::builtin("float")(k);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            all_num = false;
            break;
        }
    }
    py::dict kw;
    if (all_num) kw["key"] = vm::builtin("float");
    return vm::builtin("sorted")(keys, **kw);
}

// Rebuilds one feature's entry from a WOE map. edges and woe_map are required; bin_df, missing_woe
// and total_iv are optional. The entry gets no is_categorical key, so a feature loaded this way is
// treated as numeric.
py::dict load_map(const py::object& self, const py::object& feat, const py::object& payload) {
    py::object pd = vm::pd();
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::object raw_edges = payload[py::str("edges")];
    py::object woe_map = payload[py::str("woe_map")];
    py::object g = payload.attr("get");
    py::object mw = g("missing_woe");
    double missing_woe = mw.is_none() ? 0.0 : vm::builtin("float")(mw).cast<double>();
    py::object bin_df = g("bin_df");
    if (bin_df.is_none()) bin_df = empty_frame();
    py::object tiv = g("total_iv");
    double total_iv = tiv.is_none() ? 0.0 : vm::builtin("float")(tiv).cast<double>();

    py::list edges;
    double prev = -kInf;
    bool first = true;
    for (py::handle e : raw_edges) {
        double d = vm::builtin("float")(e).cast<double>();
        // Infinite ends are dropped because entries store inner cut points only; a full list such
        // as [-inf, 1, 5, inf], as get_bin_edges returns, is therefore accepted and becomes [1,
        // 5].
        if (!std::isfinite(d)) continue;
        // Equal neighbours are refused too, since they would enclose an empty interval.
        if (!first && !(d > prev))
            throw py::value_error("特征 '" + vm::py_str(feat) + "': edges 必须严格递增，收到: " +
                                  vm::py_str(vm::builtin("list")(raw_edges)));
        prev = d;
        first = false;
        edges.append(d);
    }
    // The bin count comes from the map, not from the edges.
    const size_t n_bins = py::len(woe_map);
    py::list keys = map_keys_in_order(woe_map);
    py::list woes;
    for (py::handle k : keys) woes.append(vm::builtin("float")(woe_map[k]));
    py::object wt;
    // With only the map at hand the table is made up: WOE values in key order, labels from the
    // edges, and zeros for the counts, rates and IV, which the map cannot supply.
    if (py::len(bin_df) == 0) {
        py::dict d;
        py::list bins, zeros_i, zeros_f;
        for (size_t i = 0; i < n_bins; ++i) {
            bins.append(i);
            zeros_i.append(0);
            zeros_f.append(0.0);
        }
        d["bin"] = bins;
        d["bin_label"] = self.attr("_make_bin_labels")(edges, py::int_(n_bins));
        d["woe"] = woes;
        d["n"] = zeros_i;
        d["bad"] = zeros_i;
        d["good"] = zeros_i;
        d["bad_rate"] = zeros_f;
        d["pct_n"] = zeros_f;
        d["iv"] = zeros_f;
        wt = pd.attr("DataFrame")(d);
    } else {
        py::object t = bin_df.attr("copy")().attr("reset_index")(py::arg("drop") = true);
        py::dict ren;
        // Short column names are renamed only when the long name is absent, as otherwise the frame
        // would end up with two columns of the same name.
        for (auto [s, l] : {std::pair{"b", "bin"}, {"nb", "bad"}, {"br", "bad_rate"}, {"pct", "pct_n"}})
            if (has_col(t, s) && !has_col(t, l)) ren[s] = l;
        if (py::len(ren) > 0) t = t.attr("rename")(py::arg("columns") = ren);
        // Keys become integers on both sides, so that the text key "0" finds bin 0. The map's WOE
        // replaces any woe column in the table, and a bin the map does not mention gets NaN.
        py::dict by_bin;
        for (auto it : py::dict(vm::builtin("dict")(woe_map)))
            by_bin[vm::builtin("int")(it.first)] = vm::builtin("float")(it.second);
        py::list w;
        for (py::handle b : py::list(t["bin"].attr("tolist")())) {
            py::object key = vm::builtin("int")(b);
            w.append(by_bin.contains(key) ? py::object(by_bin[key]) : nan_obj());
        }
        setcol(t, "woe", pd.attr("Series")(w, py::arg("index") = t.attr("index"), py::arg("dtype") = "float64"));
        if (!has_col(t, "good")) setcol(t, "good", 0);
        if (!has_col(t, "iv")) {
            std::vector<double> bad = float_values(t["bad"]), good = float_values(t["good"]),
                                ww = float_values(t["woe"]);
            double tb = 0, tg = 0;
            for (double v : bad) tb += v;
            for (double v : good) tg += v;
            py::list ivs;
            std::vector<double> ivv;
            for (size_t i = 0; i < bad.size(); ++i) {
                // Each bin adds (bad share - good share) * WOE. With 10 of 40 bads, 50 of 100
                // goods and a WOE of -0.693 that is (0.25 - 0.5) * -0.693, about 0.173.
                double pb = bad[i] / (tb + eps);
                // With no goods at all, the good share is set to eps for each bin.
                double pg = tg > 0 ? good[i] / (tg + eps) : eps;
                ivv.push_back((pb - pg) * ww[i]);
                ivs.append(ivv.back());
            }
            setcol(t, "iv", pd.attr("Series")(ivs, py::arg("index") = t.attr("index"), py::arg("dtype") = "float64"));
            // An IV given in the payload wins; the computed sum is used only when that value is
            // absent or 0.
            if (total_iv == 0.0) total_iv = py::float_(t["iv"].attr("sum")()).cast<double>();
        }
        if (!has_col(t, "bin_label")) {
            py::list labels = self.attr("_make_bin_labels")(edges, py::int_(n_bins), self.attr("bin_label_decimals"));
            py::list cut;
            // The map and the table may differ in length. Labels go to rows by position: surplus
            // labels are cut off, and rows beyond the last label are left without one.
            for (size_t i = 0; i < std::min(py::len(labels), py::len(t)); ++i) cut.append(labels[i]);
            setcol(t, "bin_label", pd.attr("Series")(cut, py::arg("index") = t.attr("index").attr("__getitem__")(
                                                                 py::slice(0, py::len(cut), 1)),
                                                        py::arg("dtype") = "object"));
        }
        wt = t.attr("copy")();
    }
    bool mono = vm::truth(self.attr("_is_monotone")(woes));
    py::list rows;
    py::object label = self_attr("_sv_label");
    py::object svs = self.attr("special_values");
    if (!svs.is_none())
        for (py::handle v : svs) {
            py::dict r;
            const bool miss = is_none_or_nan(v);
            r["bin_label"] = miss ? py::str("[Missing]") : py::str(label(v));
            // None and NaN both become the text "__nan__", which unlike NaN compares equal to
            // itself.
            r["sv"] = miss ? py::object(py::str("__nan__")) : py::reinterpret_borrow<py::object>(v);
            r["n"] = 0;
            r["bad"] = 0;
            r["good"] = 0;
            r["bad_rate"] = 0.0;
            r["pct_bad"] = 0.0;
            r["pct_good"] = 0.0;
            r["woe"] = missing_woe;
            r["iv"] = 0.0;
            rows.append(r);
        }
    py::dict e;
    e["edges"] = edges;
    e["woe_table"] = wt;
    e["sv_table"] = py::len(rows) ? pd.attr("DataFrame")(rows) : empty_frame();
    e["iv"] = vm::py_round(py::float_(total_iv), py::int_(6));
    e["missing_woe"] = py::float_(missing_woe);
    e["is_monotonic"] = py::bool_(mono);
    e["n_bins"] = py::int_(n_bins);
    return e;
}

// Replaces the binner's state with entries read from saved data and returns self, so calls can be
// chained. A payload is a DataFrame, a dict with woe_map, or a dict with a table under bin_df or
// df. woe_map is checked first, so a dict holding both goes to load_map, which uses bin_df as the
// base table.
py::object load_woe_bins(vm::Args& a) {
    py::object self = a[0];
    py::dict bins = vm::arg_dict(a[1], "bins_dict");
    py::object pd = vm::pd();
    py::object DataFrame = pd.attr("DataFrame");
    // Every payload is read into a new state first; the binner changes only
    // when all of them are valid.
    py::dict results;
    for (auto it : bins) {
        py::object feat = py::reinterpret_borrow<py::object>(it.first);
        py::object payload = py::reinterpret_borrow<py::object>(it.second);
        py::dict entry;
        if (py::isinstance(payload, DataFrame)) {
            entry = load_table(self, feat, payload);
        } else if (PyDict_Check(payload.ptr())) {
            if (payload.contains("woe_map")) {
                entry = load_map(self, feat, payload);
            } else {
                py::object t = payload.attr("get")("bin_df");
                if (t.is_none()) t = payload.attr("get")("df");
                if (t.is_none())
                    throw py::value_error("特征 '" + vm::py_str(feat) +
                                          "': dict 格式既无 'woe_map' 也无 'bin_df'，无法识别格式");
                entry = load_table(self, feat, t);
            }
        } else {
            throw py::value_error("特征 '" + vm::py_str(feat) + "': 不支持的类型 " +
                                  vm::py_str(vm::builtin("type")(payload)) + "，期望 DataFrame 或含 woe_map 的 dict");
        }
        results[feat] = entry;
    }
    py::list feats = self.attr("feature_cols");
    py::set have(feats);
    // New names are gathered first and appended only after the results are in place. Features
    // already listed are skipped, so the order of feature_cols is kept and loading the same
    // feature again does not duplicate it.
    py::list added;
    for (auto it : bins)
        if (!have.contains(it.first)) added.append(it.first);
    log("[load_woe_bins] 加载完成: " + std::to_string(py::len(results)) + " 个特征");
    // Loaded: the new state goes in place at once.
    self.attr("_results") = results;
    for (py::handle f : added)
        if (PyList_Append(feats.ptr(), f.ptr()) < 0) throw py::error_already_set();
    self.attr("_is_fitted") = py::bool_(true);
    return self;
}

}  // namespace

// Adds the functions above to ns under their Python names. The label helpers are static methods,
// so their argument 0 is the first real argument and not self. The loading and table code calls
// them through self, which means the names registered here must match those lookups.
void register_labels(py::module_& m, py::dict& ns) {
    using vm::opt;
    using vm::req;
    ns["_bin_label"] = vm::staticmethod(meth(m, "_bin_label",
                                             {req("edges"), req("bin_idx"), req("n_bins"), opt("decimals", py::none())},
                                             bin_label, "数值箱的区间标签。"));
    py::object typing = py::module_::import("typing");
    py::object Dict = typing.attr("Dict"), List = typing.attr("List"), str_t = vm::builtin("str");
    ns["get_final_bins"] = vm::with_return_annotation(
        meth(m, "get_final_bins", {req("self")}, get_final_bins, "返回每个特征的最终分箱表（正常箱在前，特殊值箱在后）。"),
        Dict[py::make_tuple(str_t, vm::pd().attr("DataFrame"))]);
    ns["get_bin_edges"] = vm::with_return_annotation(
        meth(m, "get_bin_edges", {req("self")}, get_bin_edges, "返回每个数值特征的完整边界列表（含 ±inf）。"),
        Dict[py::make_tuple(str_t, List[vm::builtin("float")])]);
    ns["load_woe_bins"] = meth(m, "load_woe_bins", {req("self"), req("bins_dict")}, load_woe_bins,
                               "从保存的分箱表或 WOE 映射重建分箱器（无需训练数据）。");
    ns["_make_bin_labels"] = vm::staticmethod(meth(m, "_make_bin_labels",
                                                   {req("edges"), req("n_bins"), opt("decimals", py::none())},
                                                   make_bin_labels, "全部箱的区间标签。"));
    ns["_reconstruct_edges"] = vm::staticmethod(
        meth(m, "_reconstruct_edges", {req("bin_labels")}, reconstruct_edges, "从区间标签解析切点。"));
    ns["_looks_like_interval"] = vm::staticmethod(
        meth(m, "_looks_like_interval", {req("label")}, looks_like_interval, "文本是否为区间标签。"));
    ns["_infer_cat_value"] = vm::staticmethod(
        meth(m, "_infer_cat_value", {req("label")}, infer_cat_value, "类别成员文本对应的值。"));
}

}  // namespace stair
