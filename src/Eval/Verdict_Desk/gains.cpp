// get_gains_summary and get_cust_metric_summary: the gains tables of every
// score stacked with the score's name.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Makes gains tables for the base and compared scores and stacks them into one frame labelled by
// score. get_gains_summary prepares one set of shared arguments, calls get_gains_table per score,
// trims the columns, and in grouped mode also shows pivots of bin by group.
// get_cust_metric_summary follows the same loop with get_gains_table_by_cust_metrics and no
// trimming or display. Both collect the tables in a dict keyed by score, so a repeated score name
// is stacked once.
const char* kGainsDoc = R"(各分数的 Gains 表汇总。

对基准分数和每个对比分数调用 get_gains_table（从低分到高分），保留展示指标，
把箱索引变为 _bin_num、_bin_range 两列，并加 score_name 列后纵向拼接。
给出 grp_name 时按组分箱（grp_nbins 箱，各组共用首组切点），并按 grp_disp_metric
为每个分数显示"箱 × 组"的透视表（带 Grand_Total 合计；PROP 为各组内的占比，最后显示）。

参数:
    data (pd.DataFrame | None): 默认对象的 data
    grp_name (str | None): 分组列
    disp (bool): 分组时是否显示透视表，默认 True
    grp_disp_metric (list | None): 透视的指标，默认 ["N", "PROP", "AVG_BAD", "LIFT"]
    grp_nbins (int): 分组时的箱数，默认 5
    withSummary (bool): 不分组时是否追加合计行，默认 True
    add_func (callable | None): 每箱额外列的函数；给出时保留全部列
    sync_range (bool): 分组时后续组是否用首组切点，默认 True
    spec_values (list): 特殊值，默认 []
    include_missing: 不使用（始终按 False 分箱）
    fillna: 缺失填充值，默认对象的 fillna

返回:
    pd.DataFrame；数据没有行、或分组时每个分数的正值行都不超过 10 行时为空表。
)";

const char* kCustDoc = R"(各分数的自定义指标 Gains 表汇总。

对基准分数和每个对比分数调用 get_gains_table_by_cust_metrics（从低分到高分，
缺失填充值固定为 -999999），加 score_name 列后纵向拼接。

参数:
    eval_metrics (list | None): 指标列，默认对象的 eval_metrics
    metric_agg_func: 箱内聚合方式，默认 "mean"
    withSummary (bool): 是否追加合计行，默认 True
    spec_values: 特殊值，默认 []
)";

py::list strings(std::initializer_list<const char*> items) {
    py::list l;
    for (const char* s : items) l.append(py::str(s));
    return l;
}

// The empty result: no columns, an empty (_bin_num, _bin_range) index.
py::object empty_gains() {
    py::object index = vm::pd().attr("MultiIndex").attr("from_arrays")(
        py::make_tuple(py::list(), py::list()), py::arg("names") = strings({"_bin_num", "_bin_range"}));
    return vm::pd().attr("DataFrame")(py::arg("index") = index);
}

// The per-group pivots of one score's grouped gains table, shown one after another.
void show_group_pivots(const py::object& table, const py::object& grp_name, const py::list& metrics, bool disp) {
    if (is_empty(table)) return;
    py::list rows = strings({"_bin_num", "_bin_range"});
    bool prop = false;
    for (py::handle metric : metrics) {
        // PROP is set aside because it is computed from the counts and not read from the table.
        // The type check keeps out an object that merely prints as "PROP".
        if (py::str(metric).equal(py::str("PROP")) && PyUnicode_Check(metric.ptr())) {
            prop = true;
            continue;
        }
        // The margins use the same mean, unweighted over the table's rows: N values of 10 and 30
        // in one bin give a Grand_Total of 20. A single metric name, not a list, leaves the groups
        // as the only column level; observed leaves out categories without rows.
        py::object pv = table.attr("pivot_table")(py::arg("index") = rows, py::arg("columns") = grp_name,
                                                  py::arg("values") = metric, py::arg("aggfunc") = "mean",
                                                  py::arg("margins") = true, py::arg("margins_name") = "Grand_Total",
                                                  py::arg("observed") = true);
        // With the metric absent from the column labels, this column is what tells one pivot from
        // the next.
        vm::set_item(pv, py::str("variable"), metric);
        if (disp) show(pv);
    }
    if (!prop) return;
    // Counts are summed, so here Grand_Total is a real total and can serve as the divisor. The
    // one-item list adds "N" as a first column level, which is removed again below.
    py::object counts = table.attr("pivot_table")(py::arg("index") = rows, py::arg("columns") = grp_name,
                                                  py::arg("values") = strings({"N"}), py::arg("aggfunc") = "sum",
                                                  py::arg("margins") = true, py::arg("margins_name") = "Grand_Total",
                                                  py::arg("observed") = true);
    // Without rows there is no Grand_Total entry, and the lookup that follows would raise a
    // KeyError.
    if (nrows(counts) == 0) return;
    // The index has two levels, so the margin row's key is filled up with an empty second part.
    // Changing the number of index columns means changing this key.
    py::object totals = counts.attr("loc")[py::make_tuple("Grand_Total", "")];
    // Each group column is divided by its own total: counts 20, 30 and 50 become 0.2, 0.3 and 0.5,
    // with 1.0 in the Grand_Total row.
    py::object share = counts.attr("div")(totals, py::arg("axis") = 1);
    // ("N", group) -> the group value as text; numbers and dates included.
    py::list labels;
    for (py::handle lab : share.attr("columns")) {
        py::list parts;
        for (py::handle part : lab) {
            // The column ("N", 2024) ends up as "2024". The type check makes sure only the text
            // level "N" is skipped.
            if (py::str(part).equal(py::str("N")) && PyUnicode_Check(part.ptr())) continue;
            parts.append(py::str(part));
        }
        labels.append(py::str("").attr("join")(parts));
    }
    // Flat labels let "variable" be added as an ordinary column, as in the other pivots.
    share.attr("columns") = labels;
    vm::set_item(share, py::str("variable"), py::str("PROP"));
    if (disp) show(share);
}

// Runs grouped or ungrouped depending on grp_name. The mode decides the bin count, the extra
// arguments, the minimum of positive rows and whether pivots are shown; the loop over scores is
// otherwise shared. The index of each table is reset before stacking, so the bins survive as
// columns.
py::object get_gains_summary(vm::Args& a) {
    py::object self = a[0];
    py::object grp_name = vm::arg_str(a.get("grp_name"), "grp_name", true);
    const bool disp = vm::arg_bool(a.get("disp"));
    py::object metrics = vm::arg_list(a.get("grp_disp_metric"), "grp_disp_metric", true);
    py::object grp_nbins = vm::arg_exact_int(a.get("grp_nbins"), "grp_nbins");
    vm::check_count(grp_nbins, "grp_nbins");
    py::bool_ with_summary(vm::arg_bool(a.get("withSummary")));
    py::bool_ sync_range(vm::arg_bool(a.get("sync_range")));
    py::object add_func = a.get("add_func");
    py::object spec_values = a.get("spec_values");
    py::object fillna = a.get("fillna");
    require_base_score(self, "get_gains_summary");
    if (metrics.is_none()) metrics = strings({"N", "PROP", "AVG_BAD", "LIFT"});
    if (fillna.is_none()) fillna = self.attr("fillna");

    // The frame under evaluation: without rows there is nothing to tabulate.
    py::object data = a.get("data");
    py::object source = data.is_none() ? self.attr("data") : data;
    // Tested before the copy and before the binning settings are read, so a desk object with no
    // data still gets the empty table.
    if (source.is_none() || nrows(source) == 0) return empty_gains();
    py::object frame = copy_of(source);

    const bool grouped = !grp_name.is_none();
    // With add_func given this stays a null handle, which means "keep every column" in the loop.
    // That differs from an empty Python list, which is non-null and would still select.
    py::object display_list = add_func.is_none() ? py::object(self.attr("gains_display_metric_list")) : py::object();
    py::dict common;
    common["data"] = frame;
    common["dep"] = self.attr("dep");
    common["ascending"] = true;
    common["tree_binning"] = self.attr("tree_binning");
    // grp_nbins counts only in grouped mode; otherwise the object's nbins applies.
    common["nbins"] = grouped ? grp_nbins : py::object(self.attr("nbins"));
    common["precision"] = self.attr("precision");
    common["min_bin_prop"] = self.attr("min_bin_prop");
    common["include_missing"] = false;
    common["fillna"] = fillna;
    common["equal_freq"] = self.attr("equal_freq");
    common["withSummary"] = with_summary;
    common["add_func"] = add_func;
    common["spec_values"] = spec_values;
    // Passed only in grouped mode; without groups get_gains_table uses its own defaults for these
    // four.
    if (grouped) {
        common["sync_range"] = sync_range;
        common["retSummary"] = false;
        common["grp_name"] = grp_name;
        common["min_data_size"] = self.attr("min_data_size");
    }

    py::dict tables;
    for (py::handle s : score_list(self)) {
        py::object score = py::reinterpret_borrow<py::object>(s);
        // A shallow copy per score: the score name goes into its own dict, while the frame inside
        // is the same object for every call.
        py::dict kw = py::reinterpret_steal<py::dict>(PyDict_Copy(common.ptr()));
        kw["score"] = score;
        if (grouped) {
            py::list one;
            one.append(score);
            // Eleven positive rows are the least a score needs in grouped mode; with ten it is
            // skipped and has no rows in the result. The filtered rows are used only for this
            // count, and the table is still built from the whole frame.
            if (nrows(positive_rows(frame, one)) <= 10) continue;
        }
        py::object table = self_attr("get_gains_table")(**kw);
        if (display_list) {
            // Building a new list matters because grp_name is appended to it. Appending to the
            // object's own gains_display_metric_list would leave the group column there for later
            // calls, ungrouped ones included.
            py::list keep = vm::builtin("list")(display_list);
            // The group column must survive the selection, since the pivots use it as their
            // columns.
            if (grouped) keep.append(grp_name);
            table = table[keep];
        }
        // Must come before the pivots, which look up _bin_num and _bin_range as columns.
        table = table.attr("reset_index")();
        if (grouped) show_group_pivots(table, grp_name, py::reinterpret_borrow<py::list>(metrics), disp);
        tables[score] = table;
    }
    // Reached with no tables when every score fell under the row minimum; returning here keeps an
    // empty dict from being stacked.
    if (py::len(tables) == 0) return empty_gains();
    return stack_by_score(tables);
}

// Takes nearly all its settings from the desk object and calls the custom-metric table once per
// score. Unlike get_gains_summary it follows the object's include_missing and applies no minimum
// of positive rows.
py::object get_cust_metric_summary(vm::Args& a) {
    py::object self = a[0];
    py::object metrics = vm::arg_list(a.get("eval_metrics"), "eval_metrics", true);
    py::bool_ with_summary(vm::arg_bool(a.get("withSummary")));
    // One copy serves all scores, which keeps the object's data apart from what the table function
    // does with the frame.
    py::object frame = copy_of(self.attr("data"));
    if (metrics.is_none()) {
        metrics = self.attr("eval_metrics");
        // Only a list or None is accepted from the attribute; a tuple, for instance, raises. None
        // is passed on as it is.
        if (!metrics.is_none() && !PyList_Check(metrics.ptr())) vm::raise_return_type("list", metrics);
    }
    py::dict tables;
    for (py::handle s : score_list(self)) {
        py::dict kw;
        kw["data"] = frame;
        kw["dep"] = self.attr("dep");
        kw["nbins"] = self.attr("nbins");
        kw["precision"] = self.attr("precision");
        kw["min_bin_prop"] = self.attr("min_bin_prop");
        kw["include_missing"] = self.attr("include_missing");
        kw["score"] = s;
        kw["tree_binning"] = self.attr("tree_binning");
        kw["equal_freq"] = self.attr("equal_freq");
        kw["fillna"] = -999999;
        kw["spec_values"] = a.get("spec_values");
        kw["ascending"] = true;
        kw["eval_metrics"] = metrics;
        kw["metric_agg_func"] = a.get("metric_agg_func");
        kw["withSummary"] = with_summary;
        tables[s] = self_attr("get_gains_table_by_cust_metrics")(**kw);
    }
    // The tables are stacked as returned, without the reset_index that get_gains_summary does
    // first.
    return stack_by_score(tables);
}

}  // namespace

// include_missing is accepted so that calls naming it still work, but get_gains_summary does not
// read it. fillna and grp_disp_metric default to None and are filled in at run time, the first
// from the object and the second with a fixed list.
void add_gains(const py::module_& m, py::dict& ns) {
    ns["get_gains_summary"] = typed_method(
        m, kClass, "get_gains_summary",
        {vm::req("self"), typed(vm::opt("data", py::none()), "Optional[pd.DataFrame]"),
         typed(vm::opt("grp_name", py::none()), "Optional[str]"), typed(vm::opt("disp", py::bool_(true)), "bool"),
         typed(vm::opt("grp_disp_metric", py::none()), "Optional[List[str]]"),
         typed(vm::opt("grp_nbins", py::int_(5)), "int"), typed(vm::opt("withSummary", py::bool_(true)), "bool"),
         typed(vm::opt("add_func", py::none()), "Optional[Callable]"),
         typed(vm::opt("sync_range", py::bool_(true)), "bool"), typed(vm::opt("spec_values", py::list()), "Any"),
         typed(vm::opt("include_missing", py::bool_(false)), "Any"), typed(vm::opt("fillna", py::none()), "Any")},
        get_gains_summary, kGainsDoc, "pd.DataFrame");
    // metric_agg_func may be a name or a callable and is handed on unchecked. eval_metrics left at
    // None means the object's own list.
    ns["get_cust_metric_summary"] = typed_method(
        m, kClass, "get_cust_metric_summary",
        {vm::req("self"), typed(vm::opt("eval_metrics", py::none()), "Optional[List[str]]"),
         typed(vm::opt("metric_agg_func", py::str("mean")), "Union[str, Callable]"),
         typed(vm::opt("withSummary", py::bool_(true)), "bool"), typed(vm::opt("spec_values", py::list()), "Any")},
        get_cust_metric_summary, kCustDoc, "pd.DataFrame");
}

}  // namespace verdict_desk
