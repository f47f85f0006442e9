// model_perf_compare and cross_perf_eval: performance summaries of several
// scores (and targets) side by side.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Builds side-by-side performance tables for several scores by running get_perf_summary once for
// each score, or for each pair of target and score, on the oot set with no train or validation
// data. Both methods take what the caller left out from the desk object, cut the frame to usable
// rows, and only then evaluate, so the row filters decide which accounts the metrics describe. One
// stacks the summaries in score-list order, the other pivots scores against targets. The add_
// functions at the end put the methods into the class namespace.
const char* kCompareDoc = R"(模型表现对比：基准分数和每个对比分数各做一次 OOT 表现汇总（get_perf_summary）。

参数:
    data (pd.DataFrame | None): 评估的数据，默认对象的 data
    grp_name (str | None): 分组列，给出时每个分数按组评估
    dist_bins (int): 分布箱数，默认 100；pct_bins (int): 百分位箱数，默认 10
    min_data_size (int): 分组时每组的最少行数，默认 50
    sync_data_size (bool): 为 True 时所有分数只在全部对比分数都大于 0 的行上评估

返回:
    pd.DataFrame：每个分数（或分数与组）一行，末列 score_name；基准分数在前。
    没有目标和基准分数都有效的行时返回空表。
)";

const char* kCrossPerfDoc = R"(多目标 × 多分数交叉评估。

只用所有目标都不缺失、所有分数都大于 0 的行，对每个 (目标, 分数) 做一次 OOT 表现汇总，
按 score_name 行、"指标_目标" 列透视；melt 为 True 时返回长表（score_name、variable、value）。

参数:
    bad_list (List[str]): 目标列；scr_list (List[str]): 分数列
    data (pd.DataFrame | None): 默认对象 data 的副本
    eval_metric (List[str] | None): 报告的指标，默认 ["AUC", "KS", "N"]
    melt (bool): 默认 True

返回:
    pd.DataFrame；完整行数不超过对象的 nbins 时为只有 eval_ylabel、score_name 两列的空表。
)";

// Evaluates one score on the given rows, passed as the oot set. min_bin_prop, include_missing and
// equal_freq are fixed here, so the desk object's own values for them do not reach
// model_perf_compare; its precision does, because the caller hands it in.
py::object perf_summary(const py::object& rows, const py::object& dep, const py::object& score,
                        const py::object& grp_name, const py::object& dist_bins, const py::object& pct_bins,
                        const py::object& precision, const py::object& min_data_size) {
    py::dict kw;
    kw["train"] = py::none();
    kw["validation"] = py::none();
    kw["oot"] = rows;
    kw["tgt_name"] = dep;
    kw["scr_name"] = score;
    kw["to_show"] = false;
    kw["display"] = false;
    kw["dist_bins"] = dist_bins;
    kw["pct_bins"] = pct_bins;
    kw["precision"] = precision;
    kw["min_bin_prop"] = 0.05;
    kw["include_missing"] = false;
    kw["equal_freq"] = true;
    kw["oot_grp_name"] = grp_name;
    kw["min_data_size"] = min_data_size;
    py::object res = self_attr("get_perf_summary")(**kw);
    // The column test comes before the selection because a summary without an "index" column would
    // raise a KeyError; such a summary is returned as it came.
    if (!is_empty(res) && res.attr("columns").contains("index")) {
        res = res[res["index"].attr("__eq__")("oot")];
    }
    return res;
}

// Checks the arguments, filters the rows, evaluates the base score and then each compared one, and
// stacks the results. The rows are cut in two stages: the target and base filter applies to every
// score, while the positive-value filter runs again for each score inside evaluate.
py::object model_perf_compare(vm::Args& a) {
    py::object self = a[0];
    py::object grp_name = vm::arg_str(a.get("grp_name"), "grp_name", true);
    py::object dist_bins = vm::arg_exact_int(a.get("dist_bins"), "dist_bins");
    vm::check_count(dist_bins, "dist_bins");
    py::object pct_bins = vm::arg_exact_int(a.get("pct_bins"), "pct_bins");
    vm::check_count(pct_bins, "pct_bins");
    py::object min_data_size = vm::arg_exact_int(a.get("min_data_size"), "min_data_size");
    const bool sync = vm::arg_bool(a.get("sync_data_size"));
    require_base_score(self, "model_perf_compare");

    py::object data = a.get("data");
    py::object frame = copy_of(data.is_none() ? self.attr("data") : data);
    py::object dep = self.attr("dep");
    py::object base = self.attr("base_score");
    py::object comp = self.attr("comp_scrlist");

    // Rows with a target and a finite base score.
    py::list infs;
    infs.append(py::float_(std::numeric_limits<double>::infinity()));
    infs.append(py::float_(-std::numeric_limits<double>::infinity()));
    py::object base_col = frame[base];
    // notna counts an infinite value as present, so the infinities need their own isin test. With
    // targets present and base scores 620, NaN and inf, only the row with 620 stays.
    py::object clean_mask = frame[dep].attr("notna")().attr("__and__")(base_col.attr("notna")())
                                .attr("__and__")(base_col.attr("isin")(infs).attr("__invert__")());
    py::object clean = frame[clean_mask];
    if (nrows(clean) == 0) return empty_frame();

    py::object rows = copy_of(clean);
    // Synchronising tests the compared scores only; the base score's own positive test happens in
    // evaluate. For a row with base 600, A = 0 and B = 580, sync removes it from every summary,
    // while without sync it is missing from A's summary alone.
    if (sync && py::len(comp) > 0) rows = positive_rows(rows, py::reinterpret_borrow<py::list>(comp));

    const py::object precision = self.attr("precision");
    py::dict results;   // score name -> summary; a name met again keeps its first place
    auto evaluate = [&](const py::object& score) {
        py::list one;
        one.append(score);
        // The filter starts from the shared rows on every call and leaves them unchanged, so one
        // score's exclusions do not carry over to the next.
        results[score] = perf_summary(positive_rows(rows, one), dep, score, grp_name, dist_bins, pct_bins, precision,
                                      min_data_size);
    };
    evaluate(base);
    for (py::handle s : comp) evaluate(py::reinterpret_borrow<py::object>(s));

    py::object out = stack_by_score(results);
    py::list drop;
    // A shift divides the previous summary row's metric by this row's and subtracts 1, so 0.80
    // followed by 0.75 gives about 0.067. It compares data sets of one score, and here each score
    // has only its oot rows, so the columns are dropped where present.
    for (const char* c : {"AUC_Shift", "KS_Shift"}) {
        if (out.attr("columns").contains(c)) drop.append(py::str(c));
    }
    if (py::len(drop)) out = out.attr("drop")(py::arg("columns") = drop);

    // Order by the last place of each name in the score list.
    py::list order = score_list(self);
    py::dict position;
    // A later duplicate overwrites the earlier position: for the list a, b, a the map holds a = 2
    // and b = 1, which puts b first.
    for (size_t i = 0; i < py::len(order); ++i) position[order[i]] = py::int_(i);
    py::object keys = out["score_name"].attr("map")(position);
    vm::set_item(out, py::str("sort_key"), keys);
    // Rows of one score share a sort key, so the sort must be stable to keep a score's group rows
    // in the order its summary gave them.
    out = out.attr("sort_values")("sort_key", py::arg("kind") = "stable");
    return out.attr("drop")(py::arg("columns") = "sort_key");
}

// Evaluates every target with every score on one common set of complete rows, so the figures in a
// table differ by target and score and not by sample. Adding a sparse target or score to the lists
// therefore shrinks the sample behind all the other cells too.
py::object cross_perf_eval(vm::Args& a) {
    py::object self = a[0];
    py::object bad_list = vm::arg_list(a.get("bad_list"), "bad_list");
    py::object scr_list = vm::arg_list(a.get("scr_list"), "scr_list");
    py::object metrics = vm::arg_list(a.get("eval_metric"), "eval_metric", true);
    const bool melt = vm::arg_bool(a.get("melt"));
    if (py::len(bad_list) == 0) throw py::value_error("cross_perf_eval: bad_list must name at least one target column");
    if (py::len(scr_list) == 0) throw py::value_error("cross_perf_eval: scr_list must name at least one score column");
    if (metrics.is_none()) {
        py::list d;
        for (const char* s : {"AUC", "KS", "N"}) d.append(py::str(s));
        metrics = d;
    }
    py::object data = a.get("data");
    // A caller's frame is used without a copy; this function only selects from it and writes its
    // new columns to the summaries instead.
    py::object frame = data.is_none() ? copy_of(self.attr("data")) : data;

    // Complete rows: every target present, every score positive.
    py::object complete = frame[present_mask(frame, py::reinterpret_borrow<py::list>(bad_list))];
    complete = positive_rows(complete, py::reinterpret_borrow<py::list>(scr_list));
    py::object nbins = self.attr("nbins");
    // The comparison goes through Python because nbins is whatever object the attribute holds. It
    // is strict: with nbins 10, ten complete rows give the empty table and eleven go on. A result
    // of -1 means Python raised an error, which has to be passed on before the value is read as a
    // truth.
    const int more = PyObject_RichCompareBool(py::int_(nrows(complete)).ptr(), nbins.ptr(), Py_GT);
    if (more < 0) throw py::error_already_set();
    if (!more) {
        py::list cols;
        cols.append(py::str("eval_ylabel"));
        cols.append(py::str("score_name"));
        return vm::pd().attr("DataFrame")(py::arg("columns") = cols);
    }

    py::list parts;
    for (py::handle target : bad_list) {
        for (py::handle score : scr_list) {
            py::dict kw;
            kw["tgt_name"] = target;
            kw["scr_name"] = score;
            kw["to_show"] = false;
            kw["display"] = false;
            kw["dist_bins"] = nbins;
            kw["pct_bins"] = nbins;
            kw["precision"] = self.attr("precision");
            kw["min_bin_prop"] = self.attr("min_bin_prop");
            kw["equal_freq"] = true;
            // The three positional arguments are train, validation and oot. The two label columns
            // go on a copy, so the frame that get_perf_summary returned keeps its shape.
            py::object res = copy_of(self_attr("get_perf_summary")(py::none(), py::none(), complete, **kw));
            vm::set_item(res, py::str("eval_ylabel"), target);
            vm::set_item(res, py::str("score_name"), score);
            parts.append(res);
        }
    }
    py::object stacked = concat(parts);
    // pivot_table averages by default, so a pair listed twice collapses into one cell with the
    // same value. It also sorts its keys: the scores come out in sorted order, not in the order of
    // scr_list.
    py::object wide = stacked.attr("pivot_table")(py::arg("index") = "score_name", py::arg("columns") = "eval_ylabel",
                                                  py::arg("values") = metrics);
    py::list labels;
    for (py::handle lab : wide.attr("columns")) {
        // Passing the metrics as a list gives two-level columns of metric and target, so ("AUC",
        // "bad30") becomes "AUC_bad30".
        labels.append(vm::concat({py::object(lab[py::int_(0)]), "_", py::object(lab[py::int_(1)])}));
    }
    // Assigning a plain list also removes the column level names, so melt falls back to its
    // default name "variable" for the label column.
    wide.attr("columns") = labels;
    if (!melt) return wide;
    // score_name is the pivot's index and must become a column before melt can use it as an id.
    // Two scores, two targets and three metrics give a wide table of 2 by 6 and a long one of 12
    // rows.
    return wide.attr("reset_index")().attr("melt")(py::arg("id_vars") = "score_name");
}

}  // namespace

// The names given here are the keys model_perf_compare looks up with a.get, so a renamed parameter
// has to change in both places. sync_data_size is true by default, so a compared score with many
// zeros reduces the sample of every score unless the caller turns it off.
void add_compare(const py::module_& m, py::dict& ns) {
    ns["model_perf_compare"] = typed_method(
        m, kClass, "model_perf_compare",
        {vm::req("self"), typed(vm::opt("data", py::none()), "Optional[pd.DataFrame]"),
         typed(vm::opt("grp_name", py::none()), "Optional[str]"), typed(vm::opt("dist_bins", py::int_(100)), "int"),
         typed(vm::opt("pct_bins", py::int_(10)), "int"), typed(vm::opt("min_data_size", py::int_(50)), "int"),
         typed(vm::opt("sync_data_size", py::bool_(true)), "bool")},
        model_perf_compare, kCompareDoc, "pd.DataFrame");
}

// eval_metric defaults to None and not to the metric list itself; cross_perf_eval builds a fresh
// list of AUC, KS and N on each call that leaves it out.
void add_cross_perf(const py::module_& m, py::dict& ns) {
    ns["cross_perf_eval"] = typed_method(
        m, kClass, "cross_perf_eval",
        {vm::req("self"), typed(vm::req("bad_list"), "List[str]"), typed(vm::req("scr_list"), "List[str]"),
         typed(vm::opt("data", py::none()), "Optional[pd.DataFrame]"),
         typed(vm::opt("eval_metric", py::none()), "Optional[List[str]]"), typed(vm::opt("melt", py::bool_(true)), "bool")},
        cross_perf_eval, kCrossPerfDoc, "pd.DataFrame");
}

}  // namespace verdict_desk
