// Constructor, bin statistics and special values, and the row-to-bin helpers
// the charts use.
#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/bin_stats.hpp"

namespace stair {

namespace {

const char* kInitDoc = R"(初始化分箱器：保存选项并复制三个列表参数，不做任何拟合。)";

// Gives a fresh list, so later changes to the caller's list don't reach the binner; None and an
// empty list both give an empty one.
py::list copy_or_empty(py::handle v, const char* name) {
    vm::arg_list(v, name, true);
    py::list out;
    if (!v.is_none() && py::len(v) > 0)
        for (py::handle item : v) out.append(item);
    return out;
}

// Every argument is converted and checked before the first attribute is set, so a refused value
// raises while self is still unchanged. The indices of `a` follow the parameter list in
// register_stats, with self at 0.
py::object init(vm::Args& a) {
    py::object self = a[0];
    py::list feats = copy_or_empty(vm::arg_list(a[1], "feature_cols"), "feature_cols");
    py::object target = vm::arg_str(a[2], "target_col");
    py::object n_init = count_arg(a[3], "n_init_bins");
    py::object min_size = vm::arg_float(a[4], "min_bin_size");
    py::object min_n = count_arg(a[5], "min_n_bins");
    py::object eps = vm::arg_float(a[6], "eps");
    py::object mw = vm::arg_float(a[7], "missing_woe");
    vm::arg_list(a[8], "special_values", true);
    vm::arg_list(a[9], "cate_feats", true);
    py::object decimals = int_arg(a[10], "bin_label_decimals", true);
    check_feature_names(feats, "feature_cols");
    if (!a[9].is_none()) check_feature_names(a[9], "cate_feats");

    self.attr("feature_cols") = feats;
    self.attr("target_col") = target;
    self.attr("n_init_bins") = n_init;
    self.attr("min_bin_size") = min_size;
    self.attr("min_n_bins") = min_n;
    self.attr("eps") = eps;
    self.attr("missing_woe") = mw;
    py::list sv = copy_or_empty(a[8], "special_values");
    py::list cate = copy_or_empty(a[9], "cate_feats");
    self.attr("special_values") = sv;
    self.attr("cate_feats") = cate;
    // Built from the copied list, so duplicates collapse here while `cate_feats` keeps them and
    // their order.
    self.attr("_cate_feats_set") = py::set(cate);
    self.attr("bin_label_decimals") = decimals;
    // Splits the special values into a missing flag and the remaining values: [None, -999, nan]
    // gives true and [-999]. The first loop may stop at the first missing value; the second must
    // see the whole list.
    bool has_nan = false;
    py::list numeric;
    for (py::handle v : sv) {
        if (is_none_or_nan(v)) {
            has_nan = true;
            break;
        }
    }
    for (py::handle v : sv)
        if (!is_none_or_nan(v)) numeric.append(v);
    // Both are derived once, here. `_split_special` reads these two and not `special_values`, so
    // changing that list afterwards does not alter the split.
    self.attr("_sv_has_nan") = py::bool_(has_nan);
    self.attr("_sv_numeric") = numeric;
    // Running the constructor again drops earlier results, and `_check_fitted` raises until the
    // flag is set.
    self.attr("_results") = py::dict();
    self.attr("_is_fitted") = py::bool_(false);
    return py::none();
}

// None and NaN share one label; any other value goes through format(), so -999 becomes
// "[sv=-999]".
py::object sv_label(vm::Args& a) {
    const py::object& sv = a[0];
    if (is_none_or_nan(sv)) return py::str("[Missing]");
    return vm::concat({"[sv=", vm::builtin("format")(sv), "]"});
}

// Missing rows never count as normal, but they form a group only when a missing value is among the
// special values. With specials [-999], the column [1, NaN, -999] gives one normal row and one
// group, and the NaN row is in neither.
py::object split_special(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    py::object col = df[feat];
    // Starts all true on the frame's own index, since pandas aligns the later `&` steps by row
    // label.
    py::object mask = vm::pd().attr("Series")(true, py::arg("index") = df.attr("index"));
    py::dict groups;
    py::object na = col.attr("isna")();
    // Inserted first, so the missing group leads the table built from this dict. NaN is unequal to
    // itself: the key is found by walking the items, not by looking up another NaN object.
    if (vm::truth(self.attr("_sv_has_nan"))) groups[nan_obj()] = df[na];
    mask = mask.attr("__and__")(na.attr("__invert__")());
    for (py::handle sv : py::list(self.attr("_sv_numeric"))) {
        py::object m = col.attr("__eq__")(sv);
        // A special value that matches no row still gets an empty group; `_compute_sv_table` skips
        // those.
        groups[sv] = df[m];
        mask = mask.attr("__and__")(m.attr("__invert__")());
    }
    return py::make_tuple(df[mask], groups);
}

// The row count includes rows with a missing target, while bad sums the present targets and good
// counts the zeros. Targets 1, 0, 0, NaN give n = 4, bad = 1, good = 2. The totals come from the
// caller, so the shares can refer to a larger frame than `sub`.
py::object single_bin(vm::Args& a) {
    py::object self = a[0], sub = a[1];
    double tb = vm::arg_float(a[2], "total_bad").cast<double>();
    double tg = vm::arg_float(a[3], "total_good").cast<double>();
    std::vector<double> t = float_values(sub[self.attr("target_col")]);
    auto tot = target_totals(t);
    const double eps = py::float_(self.attr("eps")).cast<double>();
    return record_dict(make_record(static_cast<int64_t>(py::len(sub)), tot.first, static_cast<int64_t>(tot.second),
                                   tb, tg, eps));
}

// Converts each item as Python's float() does and keeps the order; an item that can't be converted
// raises.
std::vector<double> float_list(py::handle edges) {
    std::vector<double> out;
    for (py::handle e : edges) out.push_back(py::float_(py::reinterpret_borrow<py::object>(e)).cast<double>());
    return out;
}

// The totals cover just the rows of `df` that have a feature value, unlike
// `_compute_woe_single_bin`, which is handed them. Special values are not taken out here: a -999
// left in `df` is counted as an ordinary number.
py::object woe_table(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    vm::arg_list(a[3], "edges");
    Rows r = rows_of(df, feat, self.attr("target_col"), "_compute_woe_table");
    std::vector<double> cuts = float_list(a[3]);
    const double eps = py::float_(self.attr("eps")).cast<double>();
    auto tot = target_totals(r.t);
    // Raises unless the cuts strictly increase; with no cuts, all rows fall into one bin.
    Counts c = counts_over(r, cuts);
    auto res = woe_table_frame(c, tot.first, tot.second, eps);
    return py::make_tuple(res.first, py::float_(res.second));
}

py::object sv_table(vm::Args& a) {
    py::object self = a[0];
    py::dict groups = vm::arg_dict(a[1], "sv_groups");
    py::object tb = vm::arg_float(a[2], "total_bad");
    py::object tg = vm::arg_float(a[3], "total_good");
    py::list records;
    // Looked up on the Python module at call time, so a replaced `_sv_label` takes effect.
    py::object label = self_attr("_sv_label");
    for (auto item : groups) {
        // An empty group has no statistics to show and gets no row.
        if (py::len(item.second) == 0) continue;
        py::dict rec = self.attr("_compute_woe_single_bin")(item.second, tb, tg);
        rec["bin_label"] = label(item.first);
        rec["sv"] = item.first;
        records.append(rec);
    }
    if (py::len(records) == 0) return empty_frame();
    return vm::pd().attr("DataFrame")(records);
}

// Tracks both directions in one pass, ties allowed: [0.1, 0.1, 0.3] is rising, while [0.1, 0.3,
// 0.2] loses "down" at the first pair and "up" at the second. Fewer than two values count as
// monotone. A NaN next to a number fails both comparisons, so the result is false.
py::object is_monotone_py(vm::Args& a) {
    py::list vals = vm::builtin("list")(a[0]);
    const size_t n = py::len(vals);
    if (n < 2) return py::bool_(true);
    auto cmp = [&](size_t i, int op) {
        int r = PyObject_RichCompareBool(vals[i].ptr(), vals[i + 1].ptr(), op);
        // A negative result means the comparison raised and the Python error is pending; it must
        // be thrown before any other Python call.
        if (r < 0) throw py::error_already_set();
        return r == 1;
    };
    bool up = true, down = true;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (up && !cmp(i, Py_LE)) up = false;
        if (down && !cmp(i, Py_GE)) down = false;
    }
    return py::bool_(up || down);
}

py::object chi2_merge_one(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    vm::arg_list(a[3], "edges");
    double p = vm::arg_float(a[4], "chi2_p").cast<double>();
    long long size = vm::arg_int_value(a[5], "chi2_init_size");
    // The module object is dropped; importing it here makes an absent scipy fail before any row is
    // read.
    py::module_::import("scipy.stats");
    Opts o = Opts::of(self);
    Rows r = rows_of(df, feat, o.target_col, "_chi2_merge_one");
    std::vector<double> edges = float_list(a[3]);
    py::list out;
    for (double e : chi2_merge(o, r, edges, p, size)) out.append(e);
    return std::move(out);
}

// ---- row-to-bin helpers for charts ------------------------------------------------

py::object cat_to_bin_map(vm::Args& a) {
    py::object wt = a[0]["woe_table"];
    py::object cols = wt.attr("columns");
    const bool has_members = cols.contains("cat_members");
    const bool has_value = cols.contains("cat_value");
    py::dict out;
    py::list bins = wt["bin"].attr("tolist")();
    py::list members = has_members ? py::list(wt["cat_members"].attr("tolist")()) : py::list();
    py::list values = has_value ? py::list(wt["cat_value"].attr("tolist")()) : py::list();
    // Each table row adds its categories under its bin number: bin 0 with members ["A", "B"] gives
    // A: 0 and B: 0. The member list wins over the single value, which is used when the row's
    // members are no list or tuple. A category listed twice keeps the later bin.
    for (size_t i = 0; i < py::len(bins); ++i) {
        py::list mem;
        if (has_members && vm::is_list_or_tuple(members[i])) {
            for (py::handle x : members[i]) mem.append(x);
        } else if (has_value && !vm::is_missing_scalar(values[i])) {
            mem.append(values[i]);
        }
        for (py::handle x : mem)
            if (!vm::is_missing_scalar(x)) out[x] = vm::builtin("int")(bins[i]);
    }
    return std::move(out);
}

py::object split_for_plot(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    py::dict vr = vm::arg_dict(a[3], "vr");
    // For a categorical feature only missing rows are set apart, whenever there are any and
    // whatever the special values say. Numeric features take the same split as `_split_special`.
    if (vm::truth(vr.attr("get")("is_categorical", false))) {
        py::object na = df[feat].attr("isna")();
        py::dict groups;
        if (vm::truth(na.attr("any")())) groups[nan_obj()] = df[na];
        return py::make_tuple(df[na.attr("__invert__")()], groups);
    }
    return self.attr("_split_special")(df, feat);
}

py::object assign_normal_bins(vm::Args& a) {
    py::object self = a[0], sub = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    py::dict vr = vm::arg_dict(a[3], "vr");
    py::list edges = vm::arg_list(a[4], "fitted_edges");
    py::object pd = vm::pd();
    // The empty result keeps the index and a float dtype, so the caller still receives a Series.
    if (py::len(sub) == 0) return pd.attr("Series")(py::arg("dtype") = "float64", py::arg("index") = sub.attr("index"));
    if (vm::truth(vr.attr("get")("is_categorical", false)))
        return sub[feat].attr("map")(self.attr("_cat_to_bin_map")(vr));
    // The infinite ends leave no number outside the bins. Codes count from 0 and intervals close
    // on the right: edges [10, 20] put 10 in bin 0, 10.5 in bin 1 and 25 in bin 2. A missing value
    // gets NaN.
    if (py::len(edges) > 0) {
        py::list bins;
        bins.append(-std::numeric_limits<double>::infinity());
        for (py::handle e : edges) bins.append(e);
        bins.append(std::numeric_limits<double>::infinity());
        // include_lowest: -inf lies in the first bin, as the fit counts it.
        return pd.attr("cut")(sub[feat], py::arg("bins") = bins, py::arg("labels") = false, py::arg("right") = true,
                              py::arg("include_lowest") = true);
    }
    // Without cut points there is a single bin, so each row gets 0 without its value being looked
    // at; `sub` must already hold normal rows only.
    return pd.attr("Series")(0, py::arg("index") = sub.attr("index"));
}

py::object check_fitted_py(vm::Args& a) {
    if (!vm::truth(a[0].attr("_is_fitted"))) {
        // error_already_set takes over the pending Python error, so it has to be set before the
        // throw.
        PyErr_SetString(PyExc_RuntimeError, kNotFitted);
        throw py::error_already_set();
    }
    return py::none();
}

}  // namespace

// `_sv_label` becomes a module function, which is where `self_attr` finds it; the others go into
// the class namespace. Several implementations call each other by these names through `self`, so a
// rename here must be matched there.
void register_stats(py::module_& m, py::dict& ns) {
    vm::with_return_annotation(
        vm::def(m, "_sv_label", {vm::req("sv")}, sv_label, "特殊值的显示标签：缺失值为 [Missing]，其余为 [sv=值]。"),
        vm::builtin("str"));
    using vm::opt;
    using vm::req;
    {
        py::object typing = py::module_::import("typing");
        py::object List = typing.attr("List"), Optional = typing.attr("Optional");
        py::object str_t = vm::builtin("str"), int_t = vm::builtin("int"), float_t = vm::builtin("float");
        auto ann = [](vm::Param p, py::object a) {
            p.annotation = std::move(a);
            return p;
        };
        // The order here fixes the argument positions `init` reads, from self at 0 to
        // bin_label_decimals at 10; move one and its index must move too.
        ns["__init__"] = meth(
            m, "__init__",
            {req("self"), ann(req("feature_cols"), List[str_t]), ann(req("target_col"), str_t),
             ann(opt("n_init_bins", py::int_(20)), int_t), ann(opt("min_bin_size", py::float_(0.03)), float_t),
             ann(opt("min_n_bins", py::int_(2)), int_t), ann(opt("eps", py::float_(1e-06)), float_t),
             ann(opt("missing_woe", py::float_(0.0)), float_t), ann(opt("special_values", py::none()), Optional[List]),
             ann(opt("cate_feats", py::none()), Optional[List[str_t]]),
             ann(opt("bin_label_decimals", py::none()), Optional[int_t])},
            init, kInitDoc);
    }
    ns["_split_special"] = meth(m, "_split_special", {req("self"), req("df"), req("feat")}, split_special,
                                "把一列拆成正常行与特殊值分组 (df_normal, sv_groups)。");
    // Static, so `a[0]` is the fitted result and not the binner, though it can still be called
    // through `self`.
    ns["_cat_to_bin_map"] = vm::staticmethod(
        meth(m, "_cat_to_bin_map", {req("vr")}, cat_to_bin_map, "类别值到箱号的映射。"));
    ns["_split_special_for_plot"] = meth(m, "_split_special_for_plot", {req("self"), req("df"), req("feat"), req("vr")},
                                         split_for_plot, "画图用的特殊值拆分。");
    ns["_assign_normal_bins"] =
        meth(m, "_assign_normal_bins", {req("self"), req("sub"), req("feat"), req("vr"), req("fitted_edges")},
             assign_normal_bins, "正常行的箱号。");
    ns["_compute_woe_single_bin"] = meth(m, "_compute_woe_single_bin",
                                         {req("self"), req("sub"), req("total_bad"), req("total_good")}, single_bin,
                                         "一组行的 WOE/IV 统计。");
    ns["_compute_woe_table"] = meth(m, "_compute_woe_table", {req("self"), req("df"), req("feat"), req("edges")},
                                    woe_table, "按切点计算数值特征的 WOE 表，返回 (表, 总 IV)。");
    ns["_compute_sv_table"] = meth(m, "_compute_sv_table",
                                   {req("self"), req("sv_groups"), req("total_bad"), req("total_good")}, sv_table,
                                   "特殊值分箱表。");
    ns["_is_monotone"] = vm::staticmethod(
        meth(m, "_is_monotone", {req("woe_values")}, is_monotone_py, "WOE 序列是否单调（允许相等）。"));
    ns["_chi2_merge_one"] =
        meth(m, "_chi2_merge_one",
             {req("self"), req("df_normal"), req("feat"), req("edges"), req("chi2_p"), req("chi2_init_size")},
             chi2_merge_one, "卡方合并相邻箱（保持 WOE 单调），返回新的切点列表。");
    ns["_check_fitted"] = meth(m, "_check_fitted", {req("self")}, check_fitted_py, "未拟合时抛出 RuntimeError。");
}

}  // namespace stair
