// get_cross_risk_summary: the base score crossed with every compared score.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Crosses the base score with each compared score and returns the cell values as one long table.
// For each pair it keeps the rows where both scores are positive, calls cross_risk once per
// aggregated column, and stacks the tables with marker columns for the metric and the score.
// long_form then flattens the three-level columns and two-level index into text labels and melts
// them. The markers must be set before that step, since melt uses them as id columns.
const char* kCrossRiskDoc = R"(交叉风险汇总：基准分数与每个对比分数两两交叉。

对每个对比分数，只取两个分数都大于 0 的行，各分 nbins 箱，对聚合字典的每一列
（另加 flow_id：计数与占比）调用 cross_risk 得到"基准箱 × 对比箱"的交叉表（带
Total_Avg_Risk 合计），disp 为 True 时逐个显示，最后整理成一张长表：
base_scr_range、eval_metric、score_name、comp_scr_range、value。

参数:
    cross_agg_dict (dict | None): 列名 -> 聚合列表，默认对象 cross_agg_dict 的副本
    nbins (int): 每个分数的箱数，默认 5
    equal_freq (bool | None): 等频分箱，默认对象的 equal_freq
    disp (bool): 是否显示交叉表，默认 True
    spec_values: 特殊值，默认 []

返回:
    pd.DataFrame；某个对比分数没有两分数都为正的行时返回空表。

异常:
    ValueError: 数据行数不超过 nbins，或没有对比分数，无表可汇总；数据缺少 flow_id 列
        （每行一个编号，用于各格的计数与占比）。
    TypeError: 对象尚无基准分数（base_score 为 None）。
)";

// A full three-part key for the cross tables' three-level columns. The outer parts are empty so
// that label_of can strip the joined text down to the middle name.
py::object tuple3(const char* a, const char* b, const char* c) { return py::make_tuple(a, b, c); }

// "7" -> "07"; longer texts stay as they are.
py::str padded(py::handle part) {
    py::str t(part);
    // Padding makes text order follow bin order up to 99: "10" sorts before "7" but after "07". An
    // empty text becomes "0".
    return py::len(t) < 2 ? vm::concat({"0", t}) : t;
}

// The label joined from its parts as Python text (the parts are the caller's
// names and values), without leading and trailing "_".
py::object label_of(std::initializer_list<vm::TextPart> parts) { return vm::concat(parts).attr("strip")("_"); }

// The long form of one compared score's stacked cross tables.
py::object long_form(const py::object& stack) {
    // The labels are replaced on a copy, so the stack held by the caller keeps its levels.
    py::object t = copy_of(stack);
    py::list cols;
    for (py::handle lab : t.attr("columns")) {
        // Parts ("n", 3, "x") give "n_03_x", and an empty first part gives "03_x". The marker ("",
        // "eval_metric", "") joins to "_eval_metric_" and is stripped to "eval_metric", the name
        // the melt below asks for.
        cols.append(label_of({py::object(lab[py::int_(0)]), "_", padded(lab[py::int_(1)]), "_",
                              py::object(lab[py::int_(2)])}));
    }
    py::list rows;
    for (py::handle lab : t.attr("index")) {
        rows.append(label_of({padded(lab[py::int_(0)]), "_", py::object(lab[py::int_(1)])}));
    }
    t.attr("columns") = cols;
    // The new index has no name, so reset_index calls its column "index", which the id list relies
    // on.
    t.attr("index") = vm::pd().attr("Index")(rows);
    py::list ids;
    for (const char* c : {"index", "eval_metric", "score_name"}) ids.append(py::str(c));
    // Each column outside the ids turns into one block of rows: 6 index rows with 4 value columns
    // become 24 rows.
    py::object out = t.attr("reset_index")().attr("melt")(py::arg("id_vars") = ids, py::arg("var_name") = "comp_scr_range",
                                                           py::arg("value_name") = "value");
    py::dict names;
    names["index"] = "base_scr_range";
    return out.attr("rename")(py::arg("columns") = names);
}

// Settles the settings, checks the frame, then builds one stack per compared score and melts the
// stacks at the end. A score without positive-pair rows ends the whole call with an empty frame,
// and any stacks already built are dropped.
py::object get_cross_risk_summary(vm::Args& a) {
    py::object self = a[0];
    py::object agg_arg = vm::arg_dict(a.get("cross_agg_dict"), "cross_agg_dict", true);
    py::object nbins = vm::arg_exact_int(a.get("nbins"), "nbins");
    vm::check_count(nbins, "nbins");
    py::object equal_freq = arg_opt_bool(a.get("equal_freq"), "equal_freq");
    const bool disp = vm::arg_bool(a.get("disp"));
    py::object spec_values = a.get("spec_values");
    require_base_score(self, "get_cross_risk_summary");

    py::object frame = copy_of(self.attr("data"));
    if (equal_freq.is_none()) {
        equal_freq = self.attr("equal_freq");
        // The argument was checked on entry, but the object's attribute can hold anything, so it
        // gets its own type check. None passes and is handed on to cross_risk.
        if (!equal_freq.is_none() && !PyBool_Check(equal_freq.ptr())) vm::raise_return_type("bool", equal_freq);
    }
    py::object agg;
    if (agg_arg.is_none()) {
        py::object own = self.attr("cross_agg_dict");
        if (!own.is_none() && !PyDict_Check(own.ptr())) vm::raise_return_type("dict", own);
        agg = own.attr("copy")();
    } else {
        agg = agg_arg;
    }
    py::object base = self.attr("base_score");
    py::object comp = self.attr("comp_scrlist");
    // Each cell counts its rows by the flow_id column (one id per row): a
    // frame without it is refused by name before any binning.
    if (!frame.attr("columns").contains("flow_id"))
        throw py::value_error("get_cross_risk_summary: the data has no column 'flow_id' (one id per row, such as "
                              "an application id), which gives each cell's count n and share");
    // Measured once on the whole frame, before the positive-pair filter, so the outcome is the
    // same for every compared score. It is strict: 5 rows with nbins 5 do not qualify.
    const int larger = PyObject_RichCompareBool(py::int_(nrows(frame)).ptr(), nbins.ptr(), Py_GT);
    if (larger < 0) throw py::error_already_set();

    py::dict stacks;
    for (py::handle c : comp) {
        py::object score = py::reinterpret_borrow<py::object>(c);
        vm::log_info(self_attr("logger"), vm::py_str(score));
        py::list pair;
        pair.append(base);
        pair.append(score);
        py::object rows = positive_rows(frame, pair);
        const size_t n = nrows(rows);
        if (n == 0) return empty_frame();

        // Each cell's share of the positive-pair rows, under the name "<lambda>".
        vm::FunctionDef share_def;
        // pandas labels an aggregation column with the function's __name__, so this text has to
        // match the key renamed after cross_risk returns.
        share_def.name = "<lambda>";
        share_def.qualname = "Model_Verdict_Desk.get_cross_risk_summary.<locals>.<lambda>";
        share_def.module = kModule;
        share_def.params = {vm::req("x")};
        // n is captured by value, so the function keeps this pair's row count. It cannot be zero,
        // because an empty pair has already returned. A cell with 25 ids out of 200 rows gets
        // 0.125; count skips missing ids.
        share_def.impl = [n](vm::Args& s) -> py::object {
            py::object cnt = s[0].attr("count")();
            py::object r = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(cnt.ptr(), py::int_(n).ptr()));
            if (!r) throw py::error_already_set();
            return r;
        };
        // flow_id is added to a copy made for this score, so neither the caller's dict nor the
        // object's gains a key. An entry the caller gave for flow_id is replaced by the count and
        // the share.
        py::dict aggset = agg.attr("copy")();
        py::list flow;
        flow.append(py::str("count"));
        flow.append(vm::make_function(std::move(share_def)));
        aggset["flow_id"] = flow;

        py::list tables;
        // When the frame is too small no table is made, and the empty list leads to the error
        // below. That error names the size of the whole frame, the number that was compared with
        // nbins.
        if (larger) {
            for (auto item : aggset) {
                py::dict kw;
                kw["data"] = rows;
                kw["score_list"] = pair;
                kw["dep"] = self.attr("dep");
                kw["nbins"] = nbins;
                kw["agg_col"] = item.first;
                kw["precision"] = self.attr("precision");
                kw["min_bin_prop"] = self.attr("min_bin_prop");
                kw["include_missing"] = self.attr("include_missing");
                kw["equal_freq"] = equal_freq;
                py::list numeric;
                // Two flags, matching the two names in score_list.
                numeric.append(py::bool_(true));
                numeric.append(py::bool_(true));
                kw["binning_numeric"] = numeric;
                kw["tree_binning"] = self.attr("tree_binning");
                kw["agg_func"] = item.second;
                // Missing values are filled from missing_rate_ref here, while get_gains_summary
                // uses the object's fillna.
                kw["fillna"] = self.attr("missing_rate_ref");
                kw["spec_values"] = spec_values;
                py::object ct = copy_of(self_attr("cross_risk")(**kw));
                vm::set_item(ct, tuple3("", "eval_metric", ""), item.first);
                py::dict names;
                names["<lambda>"] = "";
                names["count"] = "n";
                // Without a level argument, rename works on every column level, so a "count" that
                // the caller asked for on another column is shown as "n" too. The share's empty
                // name disappears when label_of strips the label.
                ct = ct.attr("rename")(py::arg("columns") = names);
                if (disp) show(ct);
                tables.append(ct);
            }
        }
        if (py::len(tables) == 0) {
            throw py::value_error("get_cross_risk_summary: the data has " + std::to_string(nrows(frame)) +
                                  " rows, not more than nbins=" + vm::py_str(nbins) + "; nothing to cross");
        }
        py::object stack = concat(tables);
        vm::set_item(stack, tuple3("", "score_name", ""), score);
        // Keyed by score: a name repeated in comp_scrlist is computed again but appears once in
        // the result, at its first place.
        stacks[score] = stack;
    }
    if (py::len(stacks) == 0) throw py::value_error("get_cross_risk_summary: comp_scrlist is empty; nothing to cross");
    py::list parts;
    for (auto item : stacks) parts.append(long_form(py::reinterpret_borrow<py::object>(item.second)));
    return concat(parts);
}

}  // namespace

// equal_freq and cross_agg_dict default to None, which means "take the object's value". nbins does
// not: it is 5 here whatever the object's nbins says, giving up to 25 cells per table before
// totals.
void add_cross_risk(const py::module_& m, py::dict& ns) {
    ns["get_cross_risk_summary"] = typed_method(
        m, kClass, "get_cross_risk_summary",
        {vm::req("self"), typed(vm::opt("cross_agg_dict", py::none()), "Optional[dict]"),
         typed(vm::opt("nbins", py::int_(5)), "int"), typed(vm::opt("equal_freq", py::none()), "Optional[bool]"),
         typed(vm::opt("disp", py::bool_(true)), "bool"), typed(vm::opt("spec_values", py::list()), "Any")},
        get_cross_risk_summary, kCrossRiskDoc, "pd.DataFrame");
}

}  // namespace verdict_desk
