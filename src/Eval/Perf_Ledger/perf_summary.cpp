// _get_perf_summary_single and get_perf_summary: the in-sample /
// out-of-sample / out-of-time performance summary, whole or per OOT group.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/dask_parts.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

const char* kSingleDoc = R"(单次建模的表现汇总（ins / oos / oot）。

对 train、validation、oot（为 None 的跳过）调用 evaluate_performance 得到评估汇总，
再加底部 / 顶部 Lift 列、AUC_Shift、KS_Shift（上一行除以本行再减 1），并按 index
合并每个数据集的 Gains 汇总行。

返回:
    pd.DataFrame；评估汇总为空（某数据集不足两行）时原样返回并记录警告；
    或 -1 / -2 / -3（分数列、模型、特征列表不足）。
)";

const char* kPublicDoc = R"(模型表现汇总（ins / oos / oot），可按 OOT 分组。

不给 oot_grp_name 时等同于 _get_perf_summary_single；给出时对 oot 中样本数不少于
min_data_size 的每个组分别汇总（train、validation 整体参与），末尾加一列组值
（列名 grp_colname，默认同 oot_grp_name）后纵向拼接。分组时图片与报告文件名在扩展名
前加上组值，例如 perf.png -> perf_202401.png。

参数:
    train, validation, oot (pd.DataFrame | None): 三个数据集
    tgt_name (str): 目标列名
    scr_name (str | None): 分数列名；model / feature_cols: 模型与特征列表
    fig_save_path, rpt_save_path (str | None): 图片与 CSV 报告路径
    to_show (bool): 是否显示图片；display (bool): 是否用 IPython 显示汇总
    dist_bins, pct_bins, precision, min_bin_prop, include_missing, equal_freq, chi2_method,
    init_equi_bins, chi2_p, tree_binning, random_state, gains_table: 评估与分箱参数
    oot_grp_name (str | None): oot 的分组列；min_data_size (int): 组的最少样本数，默认 100
    grp_colname (str | None): 结果中的组值列名

返回:
    pd.DataFrame，或 -1 / -2 / -3。
)";

const char* const kSingleKeys[] = {"train", "validation", "oot", "scr_name", "model", "tgt_name", "display",
                                   "feature_cols", "to_show", "fig_save_path", "rpt_save_path", "dist_bins",
                                   "pct_bins", "precision", "min_bin_prop", "include_missing", "equal_freq",
                                   "chi2_method", "init_equi_bins", "chi2_p", "tree_binning", "random_state",
                                   "gains_table"};

const char* const kSetNames[] = {"ins", "oos", "oot"};
const char* const kSetArgs[] = {"train", "validation", "oot"};

// A dask frame is not counted here: the evaluation's own pass counts its
// rows (and gives a too-small set the empty summary).
bool no_rows(const py::object& frame) { return !dask_input(frame) && py::len(frame) == 0; }

// The frame with the model's scores as _mdl_scr: written into an in-memory
// frame (where the gains summary reads it back), added lazily to a copy of
// a dask frame (the caller's collection is left as it is).
py::object with_scores(const py::object& frame, const py::object& scores) {
    if (!dask_input(frame)) {
        vm::set_values(frame, py::str("_mdl_scr"), scores);
        return frame;
    }
    py::dict kw;
    kw["_mdl_scr"] = scores;
    return frame.attr("assign")(**kw);
}

// The column checks of every data set, before any of them gets a model
// score.  An empty set is checked by its column names alone: it is never
// read (nor scored), so it reaches the evaluation without values and gets
// the empty summary and warning of a too-small set.
void check_sets(vm::Args& a) {
    const py::object& scr_name = a.get("scr_name");
    const py::object& tgt_name = a.get("tgt_name");
    const bool with_model = vm::is_none(scr_name);
    if (!with_model) vm::distinct_columns(scr_name, tgt_name, "performance summary", "scr_name", "tgt_name");
    for (const char* k : kSetArgs) {
        const py::object& frame = a.get(k);
        if (vm::is_none(frame)) continue;
        py::object names = no_rows(frame) ? vm::pd().attr("DataFrame")(py::arg("columns") = frame.attr("columns"))
                                          : frame;
        if (!with_model) vm::one_column(names, scr_name, "performance summary");
        vm::one_column(names, tgt_name, "performance summary");
    }
}

py::object no_values() { return vm::pd().attr("Series")(py::list(), py::arg("dtype") = "float64"); }

// The model's scores of a data set; an empty set's are empty (a model may
// refuse zero rows).
py::object set_scores(const py::object& frame, vm::Args& a) {
    if (no_rows(frame)) return vm::np().attr("empty")(0);
    return model_score(frame, a.get("model"), a.get("feature_cols"));
}

py::object summary_single(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& scr_name = a.get("scr_name");
    const py::object& model = a.get("model");
    const py::object& feature_cols = a.get("feature_cols");
    if (int code = score_input_code(scr_name, model, feature_cols)) return py::int_(code);
    const py::object& tgt_name = a.get("tgt_name");
    const py::object& pct_bins = a.get("pct_bins");
    const bool with_model = vm::is_none(scr_name);
    py::object score_col = with_model ? py::object(py::str("_mdl_scr")) : scr_name;

    // Each data set is scored once; on the model path the score also goes into
    // the frame as _mdl_scr, where the gains summary reads it back.
    vm::FrameRestore keep({a.get("train"), a.get("validation"), a.get("oot")}, written_columns());
    check_sets(a);
    py::object scores[3];
    py::object frames[3] = {a.get("train"), a.get("validation"), a.get("oot")};
    if (with_model) {
        // All sets are scored before the first score goes into its frame.
        for (int i = 0; i < 3; ++i) {
            const py::object& frame = a.get(kSetArgs[i]);
            if (!vm::is_none(frame)) scores[i] = set_scores(frame, a);
        }
    }
    py::dict datasets;
    for (int i = 0; i < 3; ++i) {
        if (vm::is_none(frames[i])) continue;
        if (with_model) frames[i] = with_scores(frames[i], scores[i]);
        const py::object& frame = frames[i];
        py::dict entry;
        if (no_rows(frame)) {
            entry["y_true"] = no_values();
            entry["y_score"] = no_values();
        } else {
            entry["y_true"] = vm::one_column(frame, tgt_name, "performance summary");
            if (with_model) {
                entry["y_score"] = scores[i];
            } else {
                const std::string subject = "score column " + vm::py_repr(scr_name);
                py::object column = vm::one_column(frame, scr_name, "performance summary");
                // A dask score is judged by its meta in the same words (its
                // partitions are read by the evaluation's own passes).
                if (vm::is_dask(column))
                    vm::score_numbers(vm::dask_parts::column_meta_values(frame, scr_name), subject, "performance summary");
                else
                    column = vm::score_numbers(column, subject, "performance summary");
                entry["y_score"] = column;
            }
        }
        datasets[kSetNames[i]] = entry;
    }
    if (py::len(datasets) == 0) return vm::pd().attr("DataFrame")();

    py::object summary = evaluation_summary(py::dict(
        py::arg("datasets") = datasets, py::arg("dist_bins") = a.get("dist_bins"), py::arg("pct_bins") = pct_bins,
        py::arg("square_figsize") = 5, py::arg("to_show") = a.get("to_show"),
        py::arg("save_path") = a.get("fig_save_path"), py::arg("gains_table") = a.get("gains_table"),
        py::arg("equal_freq") = a.get("equal_freq")), score_col, "performance summary");

    if (!add_lift_and_shift(summary, pct_bins)) {
        std::string small;
        for (auto item : datasets) {
            py::object y = item.second[py::str("y_true")];
            const bool at_most_one =
                dask_input(y) ? vm::truth(py::tuple(vm::dask_bridge("compute")(y.attr("size")))[0].attr("__le__")(1))
                              : py::len(y) <= 1;
            if (at_most_one) small += (small.empty() ? "" : ", ") + vm::py_repr(item.first);
        }
        log_warning("performance summary: the evaluation returned no metrics" +
                    (small.empty() ? std::string(" (fewer than two usable rows in a data set)")
                                   : " (at most one row in data set " + small + ")") +
                    "; the empty summary is neither displayed nor written");
        return summary;
    }

    py::list gains;
    for (int i = 0; i < 3; ++i) {
        const py::object& frame = frames[i];
        py::object part;
        if (vm::is_none(frame)) {
            part = gains_placeholder();
        } else {
            part = gains_summary_row(frame, tgt_name, pct_bins, score_col, model, feature_cols,
                                     a.get("chi2_method"), a.get("tree_binning"),
                                     [&](const char* k) { return a.get(k); });
        }
        vm::set_item(part, py::str("index"), py::str(kSetNames[i]));
        gains.append(part);
    }
    summary = merge_gains(summary, gains);
    show_and_write(summary, vm::truth(a.get("display")), a.get("rpt_save_path"));
    return summary;
}

py::object perf_summary(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}, {"init_equi_bins", vm::kCountOnly}});
    py::object oot_grp_name = a.get("oot_grp_name");
    py::object grp_colname = vm::is_none(a.get("grp_colname")) ? oot_grp_name : a.get("grp_colname");
    py::dict kw = a.pick_range(kSingleKeys);
    if (vm::is_none(oot_grp_name)) return self_attr("_get_perf_summary_single")(**kw);

    // Incomplete score inputs get the ungrouped answer.
    if (int code = score_input_code(a.get("scr_name"), a.get("model"), a.get("feature_cols"))) {
        return py::int_(code);
    }
    const py::object& oot = a.get("oot");
    vm::FrameRestore keep({a.get("train"), a.get("validation"), oot}, written_columns());
    // Everything is checked before a frame gets a model score.
    if (!vm::is_none(a.get("scr_name"))) {
        vm::distinct_columns(oot_grp_name, a.get("scr_name"), "performance summary", "oot_grp_name", "scr_name");
    }
    vm::distinct_columns(oot_grp_name, a.get("tgt_name"), "performance summary", "oot_grp_name", "tgt_name");
    check_sets(a);
    std::vector<py::object> kept = sized_groups(oot, oot_grp_name, a.get("min_data_size"));
    if (kept.empty()) return vm::pd().attr("DataFrame")();

    // On the model path every frame is scored once here: train and validation
    // carry _mdl_scr from now on, and each group's rows take their share of
    // the out-of-time scores, so no group's call runs the model again.
    py::object oot_scores;
    py::object oot_rows = oot;
    if (vm::is_none(a.get("scr_name")) && dask_input(oot)) {
        // Scored lazily: each group's rows carry their scores as a column.
        const py::object& train = a.get("train");
        const py::object& validation = a.get("validation");
        if (!vm::is_none(train)) kw["train"] = with_scores(train, set_scores(train, a));
        if (!vm::is_none(validation)) kw["validation"] = with_scores(validation, set_scores(validation, a));
        oot_rows = with_scores(oot, model_score(oot, a.get("model"), a.get("feature_cols")));
        kw["scr_name"] = py::str("_mdl_scr");
    } else if (vm::is_none(a.get("scr_name"))) {
        const py::object& train = a.get("train");
        const py::object& validation = a.get("validation");
        py::object train_scores = vm::is_none(train) ? py::none() : set_scores(train, a);
        py::object validation_scores = vm::is_none(validation) ? py::none() : set_scores(validation, a);
        oot_scores = vm::np().attr("asarray")(model_score(oot, a.get("model"), a.get("feature_cols")));
        if (!vm::is_none(train)) vm::set_values(train, py::str("_mdl_scr"), train_scores);
        if (!vm::is_none(validation)) vm::set_values(validation, py::str("_mdl_scr"), validation_scores);
        kw["scr_name"] = py::str("_mdl_scr");
    }

    py::list parts;
    // On a dask frame each group's rows are selected lazily, in memory by a
    // mask of the group column read once.
    const bool lazy = dask_input(oot_rows);
    py::object groups = lazy ? py::none() : group_column(oot_rows, oot_grp_name, "groups");
    for (const py::object& value : kept) {
        py::object mask = lazy ? py::none() : group_mask(groups, value);
        py::object rows = lazy ? group_rows(oot_rows, oot_grp_name, value) : py::object(oot_rows[mask]);
        if (oot_scores) {
            py::object picked = oot_scores[vm::np().attr("asarray")(mask)];
            vm::set_values(rows, py::str("_mdl_scr"), picked);
        }
        kw["oot"] = rows;
        // Each group keeps its own figure and report: the group value goes before the extension.
        kw["fig_save_path"] = label_path(a.get("fig_save_path"), value);
        kw["rpt_save_path"] = label_path(a.get("rpt_save_path"), value);
        py::object part = self_attr("_get_perf_summary_single")(**kw);
        vm::set_item(part, grp_colname, value);
        parts.append(part);
    }
    return stack_frames(parts);
}

vm::Param opt(const char* name, py::object v) { return vm::opt(name, std::move(v)); }

std::vector<vm::Param> head_params() {
    return {vm::req("train"), vm::req("validation"), vm::req("oot"), vm::req("tgt_name"),
            opt("scr_name", py::none()), opt("model", py::none()), opt("feature_cols", py::none()),
            opt("fig_save_path", py::none()), opt("rpt_save_path", py::none()),
            opt("to_show", py::bool_(false)), opt("display", py::bool_(true)),
            opt("dist_bins", py::int_(20)), opt("pct_bins", py::int_(10)),
            opt("precision", py::int_(5)), opt("min_bin_prop", py::float_(0.05)),
            opt("include_missing", py::bool_(false)), opt("equal_freq", py::bool_(true)),
            opt("chi2_method", py::bool_(false)), opt("init_equi_bins", py::int_(1000)),
            opt("chi2_p", py::float_(0.9))};
}

}  // namespace

void register_perf_summary_single(py::module_& m) {
    auto params = head_params();
    for (auto p : {opt("tree_binning", py::bool_(false)), opt("random_state", py::int_(42)),
                   opt("gains_table", py::bool_(false))}) {
        params.push_back(p);
    }
    vm::def(m, "_get_perf_summary_single", std::move(params), summary_single, kSingleDoc);
}

void register_perf_summary(py::module_& m) {
    auto params = head_params();
    for (auto p : {opt("oot_grp_name", py::none()), opt("min_data_size", py::int_(100)),
                   opt("grp_colname", py::none()), opt("tree_binning", py::bool_(false)),
                   opt("random_state", py::int_(42)), opt("gains_table", py::bool_(false))}) {
        params.push_back(p);
    }
    vm::def(m, "get_perf_summary", std::move(params), perf_summary, kPublicDoc);
}

}  // namespace perf_ledger
