// WOE tables of new data on the bins a Grade_Conductor keeps: overall and
// per group.  Each variable is re-binned on a copy of its own columns only.
#include "WOE/Grade_Conductor/grade_conductor.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace grade_conductor {

namespace {

// Recomputes WOE statistics for new data on bins parsed back from the stored BIN_RANGE labels.
// Both entry points run var_table for a variable at a time: it checks the columns and the target,
// rebin cuts a copy, aggregate counts per key, and woe_columns adds shares, WOE and IV before LIFT
// follows. overall stacks these tables in a fixed column order; grouped also derives a pivot and a
// summary row per group with KS and slope. The conductor object is only read here, for woe_dict,
// missing_ref_value, dep and varlist.
const char* kOverallDoc = R"doc(在 Grade_Conductor 保存的分箱上重新计算新数据的WOE表（所有变量堆叠）。

对每个变量：从保存的WOE表的 BIN_RANGE 解析边界（首尾补 -inf/inf），按第一个标签的括号确定
区间开闭，缺失值以 missing_ref_value 填充并单独成箱，用 run_binning 重新分箱，再计算
MIN、MAX、N、AVG_BAD、WOE、IV、N_BAD、N_GOOD、BAD_PCT_PER_BIN、GOOD_PCT_PER_BIN、LIFT。
只复制变量列与目标列，传入的数据与保存的WOE表都不变。

参数:
    grade_conductor: 已拟合或已加载映射表的 Grade_Conductor 对象
    data: 新数据（含变量列与目标列）
    varlist: 变量列表，默认 None（对象的 varlist）

返回:
    列为 VAR、BIN_NUM、BIN_RANGE、MIN、MAX、N、AVG_BAD、WOE、IV、N_BAD、N_GOOD、
    BAD_PCT_PER_BIN、GOOD_PCT_PER_BIN、LIFT 的数据框（索引重新编号）
)doc";

const char* kGroupDoc = R"doc(在 Grade_Conductor 保存的分箱上按分组比较新数据的WOE。

分箱方式同 get_overall_woe_table；各分组各箱的占比、WOE、IV、LIFT 以全部数据（所有分组合计）为基准。

参数:
    grade_conductor: Grade_Conductor 对象
    data: 新数据（含变量列、目标列与分组列）
    group: 分组列名
    varlist: 变量列表，默认 None（对象的 varlist）

返回:
    {"summary": 每个变量每个分组一行（N、IV、KS_PER_BIN、TOP_LIFT、BTM_LIFT、SLOPE、direction、VAR），
     "pivot": WOE 按 (VAR, BIN_NUM, BIN_RANGE) × 分组 的透视表,
     "detail": 每个变量每个分组每箱一行的明细}
    KS_PER_BIN 为该分组内按分箱顺序累计坏、好占比之差的最大绝对值。
)doc";

constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps the first of equal names, so y, y, month becomes y, month. When the variable is itself the
// target or the group, a repeated name in the selection would give two columns of that name, and
// work[var] in rebin would be a frame instead of a series.
py::list columns_of(std::initializer_list<py::object> names) {
    py::list out;
    for (const auto& n : names) {
        bool seen = false;
        for (py::handle o : out)
            if (o.equal(n)) seen = true;
        if (!seen) out.append(n);
    }
    return out;
}

// Steps shared by both tables: the stored bins of `var`, the data's needed
// columns copied (the target column as `target`, the checked 0/1 target),
// missing values filled, re-binned into _BIN_NUM/_BIN_RANGE.
py::object rebin(const py::object& gc, const py::object& data, const py::object& var, const py::list& cols,
                 const py::object& dep, const py::object& target) {
    py::object table = gc.attr("woe_dict")[var];
    // The edge parser adds a working column to the frame it reads: give it a
    // copy, so the kept tables (and the mapping table the chart step reads)
    // keep their columns.
    py::list parsed = self_attr("get_bin_range_list")(table.attr("copy")(), py::arg("col") = "BIN_RANGE");
    // The outer infinities take in values beyond the fitted range. Parsed edges 50 and 30 become
    // -inf, 30, 50, inf; unique removes only equal neighbours, so the sort must come first, and an
    // infinity the parser also returned is not kept twice.
    std::vector<double> e = {-kInf, kInf};
    for (py::handle v : parsed) e.push_back(v.cast<double>());
    std::sort(e.begin(), e.end());
    e.erase(std::unique(e.begin(), e.end()), e.end());
    py::list edges;
    for (double v : e) edges.append(py::float_(v));

    // One label sets the closed side for the whole variable: "(0, 5]" gives right = true and
    // include_lowest = false, "[0, 5)" the reverse. Null labels are skipped first, and a table
    // with no label left fails at iloc[0].
    py::object first = table[py::str("BIN_RANGE")].attr("dropna")().attr("iloc")[py::int_(0)];
    const std::string label = vm::py_str(first);
    const bool include_lowest = !label.empty() && label.front() == '[';
    const bool right = !label.empty() && label.back() == ']';

    py::object fill = gc.attr("missing_ref_value");
    py::object work = data[cols].attr("copy")();
    if (!var.equal(dep)) vm::set_item(work, dep, target);
    // The same value goes into spec_values below, which gives the former nulls a bin of their own.
    // A row that already held this value can no longer be told from a filled one.
    vm::set_item(work, var, vm::fillna(work[var], fill));
    py::list specials;
    specials.append(fill);
    py::dict kw;
    kw["data"] = work;
    kw["column"] = var;
    kw["nbins"] = edges;
    kw["include_missing"] = py::bool_(true);
    kw["equal_freq"] = py::bool_(false);
    kw["bin_colnames"] = py::make_tuple("_BIN_NUM", "_BIN_RANGE");
    kw["ascending"] = py::bool_(true);
    kw["include_lowest"] = py::bool_(include_lowest);
    kw["right"] = py::bool_(right);
    kw["spec_values"] = specials;
    auto [binned, unused] = vm::unpack2(self_attr("run_binning")(**kw));
    (void)unused;
    return binned;
}

// The six per-bin aggregates over `keys`, keys moved back into columns.
py::object aggregate(const py::object& binned, const py::list& keys, const py::object& var, const py::object& dep) {
    py::cpp_function n_good([](py::object s) { return s.attr("__eq__")(0).attr("sum")(); });
    // Named aggregation: a keyword is the output column, its pair the source column and the
    // function. count skips nulls, so missing rows depend on the fill made in rebin to be counted.
    // With dropna false, a null group label forms a group of its own.
    py::dict kw;
    kw["MIN"] = py::make_tuple(var, "min");
    kw["MAX"] = py::make_tuple(var, "max");
    kw["N"] = py::make_tuple(var, "count");
    kw["AVG_BAD"] = py::make_tuple(dep, "mean");
    kw["N_BAD"] = py::make_tuple(dep, "sum");
    kw["N_GOOD"] = py::make_tuple(dep, n_good);
    // observed: a category grouping column counts only the groups (and group x
    // bin pairs) that have rows, as a text column does.
    return binned.attr("groupby")(keys, py::arg("dropna") = false, py::arg("observed") = true)
        .attr("agg")(**kw)
        .attr("reset_index")();
}

// Shares against the frame's totals, WOE, IV and LIFT, in this order.
void woe_columns(py::object& t) {
    auto col = [&](const char* c) { return py::object(t[py::str(c)]); };
    // The divisor is the sum over the whole frame. N_BAD of 10 and 30 gives shares 0.25 and 0.75;
    // in a table with groups, the shares of one group add up to that group's part of the bads, not
    // to 1.
    vm::set_item(t, py::str("BAD_PCT_PER_BIN"), col("N_BAD") / col("N_BAD").attr("sum")());
    vm::set_item(t, py::str("GOOD_PCT_PER_BIN"), col("N_GOOD") / col("N_GOOD").attr("sum")());
    vm::set_item(t, py::str("WOE"), self_attr("calc_woe")(t, py::arg("bad_pct") = "BAD_PCT_PER_BIN",
                                                          py::arg("good_pct") = "GOOD_PCT_PER_BIN"));
    vm::set_item(t, py::str("IV"), self_attr("calc_iv")(t, py::arg("bad_pct") = "BAD_PCT_PER_BIN",
                                                        py::arg("good_pct") = "GOOD_PCT_PER_BIN"));
}

// One variable's rows of the WOE table: rebinned on the fitted edges, counted
// per bin (per group and bin when `group` is not None), with WOE, IV, LIFT and VAR.
py::object var_table(const py::object& gc, const py::object& data, const py::object& var, const py::object& dep,
                     const py::object& group) {
    const bool grouped = !group.is_none();
    const char* who = grouped ? "get_group_woe_table" : "get_overall_woe_table";
    for (const py::object& c : {var, dep}) vm::one_column(data, c, who);
    if (grouped) vm::one_column(data, group, "get_group_woe_table");
    // The target by the one 0/1 rule: a category by its values, a narrow
    // float counted in float64.
    py::object target = vm::require_binary_target(vm::one_column(data, dep, who), dep, who);
    py::object binned = rebin(gc, data, var, grouped ? columns_of({var, dep, group}) : columns_of({var, dep}), dep,
                              target);
    py::list keys;
    // The group goes first among the keys: groupby sorts by key, so the rows of one group stay
    // together in _BIN_NUM order, which the running sums in group_ks rely on.
    if (grouped) keys.append(group);
    keys.append(py::str("_BIN_NUM"));
    keys.append(py::str("_BIN_RANGE"));
    py::object t = aggregate(binned, keys, var, dep);
    woe_columns(t);
    py::object avg_bad = t[py::str("AVG_BAD")];
    // The base is the plain mean of the AVG_BAD rows, not weighted by N: rates 0.1 and 0.3 average
    // 0.2 and give LIFT 0.5 and 1.5, whatever the bin sizes. With groups, the mean runs over the
    // bins of all of them.
    vm::set_item(t, py::str("LIFT"), avg_bad / avg_bad.attr("mean")());
    vm::set_item(t, py::str("VAR"), var);
    return t;
}

py::object overall(vm::Args& a) {
    const py::object& gc = a[0];
    const py::object& data = a[1];
    py::object varlist = vm::is_none(a[2]) ? py::object(gc.attr("varlist")) : a[2];
    py::object dep = gc.attr("dep");
    py::list parts;
    for (py::handle h : varlist) {
        py::object var = py::reinterpret_borrow<py::object>(h);
        py::object t = var_table(gc, data, var, dep, py::none());
        // Renamed only here, because var_table and its helpers address the bin columns by the
        // underscored names; grouped keeps those names in its detail table.
        py::dict ren;
        ren["_BIN_NUM"] = "BIN_NUM";
        ren["_BIN_RANGE"] = "BIN_RANGE";
        t = t.attr("rename")(py::arg("columns") = ren);
        py::list order;
        for (const char* c : {"VAR", "BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_BAD", "WOE", "IV", "N_BAD",
                              "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT"})
            order.append(py::str(c));
        parts.append(t[order]);
    }
    return vm::pd().attr("concat")(parts, py::arg("ignore_index") = true);
}

// Largest gap between the cumulative bad and good shares of one group's bins.
double group_ks(const py::object& g) {
    auto bad = vm::c_view_of<double>(g[py::str("N_BAD")].attr("to_numpy")(py::arg("dtype") = "float64"), "N_BAD",
                                     "group KS");
    auto good = vm::c_view_of<double>(g[py::str("N_GOOD")].attr("to_numpy")(py::arg("dtype") = "float64"), "N_GOOD",
                                      "group KS", bad.shape(0));
    double tb = 0, tg = 0;
    for (py::ssize_t i = 0; i < bad.size(); ++i) {
        tb += bad.data()[i];
        tg += good.data()[i];
    }
    // A group with no bads or no goods has no cumulative share on that side, so the result is NaN
    // instead of a division by zero.
    if (tb == 0 || tg == 0) return std::numeric_limits<double>::quiet_NaN();
    double cb = 0, cg = 0, ks = 0;
    // The gap is taken after each bin, in row order. Bads 1, 3 and goods 3, 1 give 0.25 against
    // 0.75 after the first bin and 1 against 1 after the second, so the result is 0.5.
    for (py::ssize_t i = 0; i < bad.size(); ++i) {
        cb += bad.data()[i] / tb;
        cg += good.data()[i] / tg;
        ks = std::max(ks, std::fabs(cb - cg));
    }
    return ks;
}

py::object grouped(vm::Args& a) {
    const py::object& gc = a[0];
    const py::object& data = a[1];
    const py::object& group = a[2];
    py::object varlist = vm::is_none(a[3]) ? py::object(gc.attr("varlist")) : py::object(a[3]);
    // Made a list because it is walked here and used again as the pivot keys; an iterator would be
    // spent after the loop.
    py::list vars = vm::builtin("list")(varlist);
    py::object dep = gc.attr("dep");
    py::object pd = vm::pd();
    py::object slope_fn = py::module_::import("Velmora.Core.Trend_Probe").attr("calculate_slope_manual");
    py::list summaries, pivots, details;
    for (py::handle h : vars) {
        py::object var = py::reinterpret_borrow<py::object>(h);
        py::object t = var_table(gc, data, var, dep, group);

        py::list idx;
        idx.append(py::str("_BIN_NUM"));
        idx.append(py::str("_BIN_RANGE"));
        // t holds one row per group and bin, so the default mean of pivot_table passes the WOE
        // through unchanged. A bin without rows for some group shows as NaN there.
        pivots.append(t.attr("pivot_table")(py::arg("index") = idx, py::arg("columns") = group,
                                            py::arg("values") = "WOE", py::arg("observed") = true));

        py::cpp_function ks_of([](py::object g) { return group_ks(g); });
        py::list by;
        by.append(group);
        py::dict agg;
        agg["N"] = py::make_tuple("N", "sum");
        agg["IV"] = py::make_tuple("IV", vm::exact_group_sum());
        agg["TOP_LIFT"] = py::make_tuple("LIFT", "max");
        agg["BTM_LIFT"] = py::make_tuple("LIFT", "min");
        py::object gb = t.attr("groupby")(by, py::arg("observed") = true);
        py::object s = gb.attr("agg")(**agg);
        py::object ks = gb.attr("apply")(ks_of, py::arg("include_groups") = false);
        // s and ks are both still indexed by group, so the values line up by label; this has to
        // happen before reset_index. Position 2 places the column after N and IV.
        s.attr("insert")(2, "KS_PER_BIN", ks);
        s = s.attr("reset_index")();
        py::cpp_function slope_of([slope_fn](py::object g) { return slope_fn(g, "AVG_BAD"); });
        // A group with one bin has no slope (0 / 0): NaN, without a warning.
        py::object quiet = vm::np().attr("errstate")(py::arg("invalid") = "ignore", py::arg("divide") = "ignore");
        // Entered by hand as a with block would do; the normal path and the catch both call
        // __exit__, so numpy's error settings are restored even when a slope call throws.
        quiet.attr("__enter__")();
        py::object slopes;
        try {
            slopes = gb.attr("apply")(slope_of, py::arg("include_groups") = false);
        } catch (...) {
            quiet.attr("__exit__")(py::none(), py::none(), py::none());
            throw;
        }
        quiet.attr("__exit__")(py::none(), py::none(), py::none());
        // After reset_index the group is a column of s, so a slope is looked up by group label,
        // not by row position.
        py::object slope_col = s[group].attr("map")(slopes);
        vm::set_item(s, py::str("SLOPE"), slope_col.attr("astype")("float64"));
        py::list dirs;
        for (py::handle v : s[py::str("SLOPE")].attr("tolist")()) {
            const double x = v.cast<double>();
            // NaN fails both comparisons and ends as 0, the same as a flat slope; 0.02 gives 1 and
            // -0.01 gives -1.
            dirs.append(py::int_(x > 0 ? 1 : (x < 0 ? -1 : 0)));
        }
        vm::set_item(s, py::str("direction"), pd.attr("Series")(dirs, py::arg("index") = s.attr("index"),
                                                                 py::arg("dtype") = "int64"));
        vm::set_item(s, py::str("VAR"), var);
        summaries.append(s);
        details.append(t);
    }
    py::dict out;
    out["summary"] = pd.attr("concat")(summaries, py::arg("ignore_index") = true);
    py::list names;
    for (const char* n : {"VAR", "BIN_NUM", "BIN_RANGE"}) names.append(py::str(n));
    // The keys add the variable as the outer index level, and names replaces the underscored names
    // of the two inner levels. vars and pivots match in length and order because the loop adds one
    // pivot per variable.
    out["pivot"] = pd.attr("concat")(pivots, py::arg("keys") = vars, py::arg("names") = names);
    out["detail"] = pd.attr("concat")(details, py::arg("ignore_index") = true);
    return std::move(out);
}

}  // namespace

void register_woe_tables(py::module_& m) {
    vm::def(m, "get_overall_woe_table", {vm::req("grade_conductor"), vm::req("data"), vm::opt("varlist", py::none())},
            overall, kOverallDoc);
    vm::def(m, "get_group_woe_table",
            {vm::req("grade_conductor"), vm::req("data"), vm::req("group"), vm::opt("varlist", py::none())}, grouped,
            kGroupDoc);
}

}  // namespace grade_conductor
