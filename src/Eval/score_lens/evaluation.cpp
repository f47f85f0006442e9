// Evaluation drivers (performance, distribution, model comparison), the
// gains-table restructuring they share and the lift cut-off table.
#include "Eval/score_lens/score_lens.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/chart_fonts.hpp"

#include <cmath>

namespace score_lens {

using namespace pybind11::literals;

namespace {

py::object nan() { return vm::np().attr("nan"); }

// Number of panel rows and columns of a driver figure and its size in inches.
struct Grid {
    py::ssize_t nrow;
    py::ssize_t ncol;
    py::object width;
    py::object height;
    py::object top;  // one inch of the figure height above the panels
};

// The top margin is computed before the figure exists: a zero height fails
// here without leaving a figure behind.
Grid make_grid(py::ssize_t nrow, py::ssize_t ncol, const py::object& square_figsize) {
    Grid g{nrow, ncol, py::none(), py::none(), py::none()};
    py::object cell = square_figsize + py::int_(1);
    g.width = mul(py::int_(ncol), cell);
    g.height = mul(py::int_(nrow), cell);
    g.top = py::int_(1) - div(py::int_(1), g.height);
    return g;
}

// Opens the driver figure, runs `body`, gives the figure's texts the CJK
// fallback font, runs `finish` (layout, save, show) and closes every figure
// on success.  When anything fails the figure made here is closed before the
// error travels on, so a failed call leaves nothing open.
void with_driver_figure(const Grid& g, const py::object& title, const py::object& fontdicts,
                        const std::function<void()>& body, const std::function<void()>& finish) {
    py::object plt = self_attr("plt");
    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(g.width, g.height));
    try {
        plt.attr("subplots_adjust")("top"_a = g.top, "wspace"_a = 0.2, "hspace"_a = 0.2);
        py::object sup = fd(fontdicts, "suptitle");
        plt.attr("suptitle")(title, "fontsize"_a = sup[S("size")], "fontweight"_a = sup[S("weight")]);
        body();
        vm::chart_fonts::apply_fonts(fig);
        finish();
    } catch (...) {
        close_after_error(plt, fig);
        throw;
    }
    plt.attr("close")("all");
}

// Save (tight bounding box unless told otherwise), then show.
void save_and_show(const py::object& save_path, const py::object& to_show, bool tight_bbox) {
    py::object plt = self_attr("plt");
    if (vm::truth(save_path)) {
        if (tight_bbox) plt.attr("savefig")(save_path, "bbox_inches"_a = "tight");
        else plt.attr("savefig")(save_path);
    }
    if (vm::truth(to_show)) plt.attr("show")();
}

py::object subplot(py::ssize_t nrow, py::ssize_t ncol, py::ssize_t cell) {
    return self_attr("plt").attr("subplot")(nrow, ncol, cell);
}

py::str joined(const char* sep, const py::object& names) { return py::str(sep).attr("join")(names); }

py::str btm_key(const py::object& interval) { return fmt("Btm{0:.0f}%_TargetRate", interval); }
py::str top_key(const py::object& interval) { return fmt("Top{0:.0f}%_TargetRate", interval); }

// ---------------------------------------------------------------- gains

py::object resturct_gains(vm::Args& a) {
    const py::object& gains = a[0];
    static const char* const kMap[][2] = {
        {"_bin_num", "thresholds"}, {"MIN", "min_score"},     {"MAX", "max_score"},
        {"N", "n"},                 {"PROP", "proportion"},   {"N_BAD", "sum_true"},
        {"AVG_BAD", "avg_true"},    {"AVG_SCORE", "avg_score"}, {"BAD_PCT_IN_EACH_BIN", "capture_rate"},
        {"N_CUM_BAD", "cumsum_true"}, {"LIFT", "lift"},       {"CUM_BAD_PCT", "gain"}};
    py::dict rename;
    py::list keep;
    for (auto& p : kMap) {
        rename[S(p[0])] = S(p[1]);
        keep.append(S(p[1]));
    }
    py::object df = gains.attr("reset_index")().attr("rename")("columns"_a = rename)[keep];
    vm::set_item(df, S("cumavg_true"), div(df[S("cumsum_true")], df[S("n")].attr("cumsum")()));
    return df;
}

// ---------------------------------------------------------------- performance

py::dict nan_record(const py::object& interval) {
    py::dict rec;
    for (const char* k : {"N", "avgTrue", "avgScore", "KS", "AUC"}) rec[S(k)] = nan();
    rec[btm_key(interval)] = nan();
    rec[top_key(interval)] = nan();
    return rec;
}

py::object pct_table(const py::object& y_true, const py::object& y_score, const py::object& pct_bins,
                     const py::object& pct_bin_edges, bool ascending) {
    if (!pct_bin_edges.is_none())
        return self_attr("calc_fixed_pct")(y_true, y_score, py::none(), "bin_edges"_a = pct_bin_edges,
                                           "ascending"_a = ascending);
    if (ascending) return self_attr("calc_equid_pct")(y_true, y_score, py::none(), "bins"_a = pct_bins);
    return self_attr("calc_equid_pct")(y_true, y_score, py::none(), "bins"_a = pct_bins, "ascending"_a = false);
}

py::object evaluate_one(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}});
    py::object np = vm::np();
    py::object pd = vm::pd();
    const py::ssize_t nrow = vm::arg_int_value(a[2], "nrow");
    const py::ssize_t ncol = vm::arg_int_value(a[3], "ncol");
    const py::ssize_t i = vm::arg_int_value(a[4], "i");
    const py::object& dist_bins = a[5];
    const py::object& pct_bins = a[6];
    const py::object& fontdicts = a[7];
    const bool use_gains = vm::truth(a[8]);
    const py::object& equal_freq = a[9];
    const py::object& pct_bin_edges = a[10];

    // Imported at call time: Perf_Ledger imports this module at its own top level.
    py::object get_gains_table = vm::import("Velmora.Eval.Perf_Ledger").attr("get_gains_table");

    py::object y_true = np.attr("asarray")(a[0]);
    py::object y_score = np.attr("asarray")(a[1]);
    py::object finite = binop(PyNumber_And(np.attr("isfinite")(y_true).ptr(), np.attr("isfinite")(y_score).ptr()));
    y_true = np.attr("asarray")(y_true[finite]);
    y_score = np.attr("asarray")(y_score[finite]);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(y_true));

    // A data set with no finite (target, score) pair has nothing to bin; the
    // gains table is skipped and the record below comes out all NaN.
    py::object gains = py::none();
    if (use_gains && n > 0) {
        py::list pair;
        pair.append(y_true);
        pair.append(y_score);
        py::list names;
        names.append(S("y_true"));
        names.append(S("y_score"));
        py::object frame = pd.attr("DataFrame")(pair, "index"_a = names).attr("T");
        py::object nbins = pct_bin_edges.is_none() ? pct_bins : pct_bin_edges;
        gains = get_gains_table("data"_a = frame, "dep"_a = "y_true", "nbins"_a = nbins, "precision"_a = 5,
                                "min_bin_prop"_a = 0.05, "include_missing"_a = false, "score"_a = "y_score",
                                "equal_freq"_a = equal_freq, "ascending"_a = true, "withSummary"_a = false);
    }

    py::object roc_df = self_attr("calc_roc")(y_true, y_score);
    py::object roc_info = self_attr("summarize_roc")(roc_df);
    py::object pct_df = pct_table(y_true, y_score, pct_bins, pct_bin_edges, true);
    if (!gains.is_none()) {
        pct_df = self_attr("resturct_gains")(gains);
        // Each gains row sits at the cumulative share of the population it
        // closes, whatever the number of gains bins.
        vm::set_item(pct_df, S("thresholds"), mul(pct_df[S("proportion")].attr("cumsum")(), py::int_(100)));
    }
    py::object pct_info = self_attr("summarize_pct")(pct_df, "ascending"_a = true);
    py::object interval = pct_info[S("pct_interval")];

    const bool one_class = n >= 2 && py::len(np.attr("unique")(y_true)) < 2;
    if (n < 2 || one_class) return nan_record(interval);

    py::object pct_desc_df = pct_table(y_true, y_score, pct_bins, pct_bin_edges, false);

    const py::ssize_t base = i * ncol;
    self_attr("__plot_single_roc_axes")(roc_df, subplot(nrow, ncol, base + 1), fontdicts);
    self_attr("__plot_single_kde_axes")(y_true, y_score, dist_bins, subplot(nrow, ncol, base + 2), fontdicts);
    self_attr("__plot_single_pct_axes")(pct_df, subplot(nrow, ncol, base + 3), fontdicts);
    self_attr("__plot_single_gain_axes")(pct_desc_df, subplot(nrow, ncol, base + 4), fontdicts);

    py::dict rec;
    rec["N"] = py::int_(n);
    rec["avgTrue"] = np.attr("mean")(y_true);
    rec["avgScore"] = np.attr("mean")(y_score);
    rec["KS"] = roc_info[S("ks")];
    rec["AUC"] = roc_info[S("auc")];
    rec[btm_key(interval)] = pct_info[S("pct_btm_avgTrue")];
    rec[top_key(interval)] = pct_info[S("pct_top_avgTrue")];
    return std::move(rec);
}

py::object evaluate_performance(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& dist_bins = a[1];
    const py::object& pct_bins = a[2];
    const py::object& square_figsize = a[3];
    const py::object& fontdicts = a[4];
    const py::object& to_show = a[5];
    const py::object& save_path = a[6];
    const py::object& gains_table = a[7];
    const py::object& equal_freq = a[8];
    py::object pct_bin_edges = a[9];
    py::object pd = vm::pd();

    if (!pct_bin_edges.is_none()) pct_bin_edges = vm::builtin("list")(pct_bin_edges);
    py::list datas = keys_of(datasets);
    // Nothing to evaluate: an empty summary, and no figure.
    if (py::len(datas) == 0) return pd.attr("DataFrame")();
    // The charts draw every score (the density curves): dask data would be
    // gathered whole to the driver, so it is refused before any pass.
    {
        py::dict mods = py::module_::import("sys").attr("modules");
        if (mods.contains("dask")) {
            py::object is_dask = vm::modattr("Velmora.Core.Dask_Bridge", "is_dask");
            for (py::handle name : datas)
                for (const char* k : {"y_true", "y_score"})
                    if (vm::truth(is_dask(datasets[name][S(k)]))) {
                        PyErr_SetString(PyExc_NotImplementedError,
                                        "evaluate_performance: its charts draw every score and would gather a dask "
                                        "column to the driver; take KS and AUC from calc_roc / summarize_roc and the "
                                        "gains table from get_gains_table on the dask data, or sample to pandas "
                                        "(ddf.sample(frac=...).compute()) for the charts");
                        throw py::error_already_set();
                    }
        }
    }
    for (py::handle name : datas)
        if (py::len(datasets[name][S("y_true")]) < 2) return pd.attr("DataFrame")();

    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    Grid g = make_grid(nrow, 4, square_figsize);
    py::object title = nrow >= 2 ? py::object(fmt("Model Evaluation (Row Dataset: {0})", joined(", ", datas)))
                                 : py::object(S("Model Evaluation"));
    py::dict results;
    py::object summary;
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object name = datas[i];
                py::object ds = datasets[name];
                results[name] = self_attr("__evaluate_performance")(ds[S("y_true")], ds[S("y_score")], nrow, 4, i,
                                                                    dist_bins, pct_bins, fontdicts, gains_table,
                                                                    equal_freq, pct_bin_edges);
            }
            summary = pd.attr("DataFrame").attr("from_dict")(results, "orient"_a = "index").attr("reset_index")();
        },
        [&] { save_and_show(save_path, to_show, true); });
    return summary;
}

// ---------------------------------------------------------------- distribution

py::object evaluate_distribution_one(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}});
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    const py::object& y_group = a[2];
    const py::ssize_t nrow = vm::arg_int_value(a[3], "nrow");
    const py::ssize_t ncol = vm::arg_int_value(a[4], "ncol");
    const py::ssize_t i = vm::arg_int_value(a[5], "i");
    const py::object& dist_bins = a[6];
    const py::object& fontdicts = a[7];
    py::object dist_df = self_attr("calc_equid_dist")(y_true, y_score, y_group, "bins"_a = dist_bins);
    const bool stacked = !y_group.is_none();
    const py::ssize_t base = i * ncol;
    self_attr(stacked ? "__plot_single_stack_dist_axes" : "__plot_single_dist_axes")(
        dist_df, subplot(nrow, ncol, base + 1), fontdicts);
    self_attr(stacked ? "__plot_single_stack_cumdist_axes" : "__plot_single_cumdist_axes")(
        dist_df, subplot(nrow, ncol, base + 2), fontdicts);
    return py::none();
}

py::object evaluate_distribution(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& dist_bins = a[1];
    const py::object& square_figsize = a[2];
    const py::object& fontdicts = a[3];
    const py::object& toplot = a[4];
    const py::object& save_path = a[5];

    py::list datas = keys_of(datasets);
    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    Grid g = make_grid(nrow, 2, square_figsize);
    py::object title = nrow > 1 ? py::object(fmt("Distribution (Row Dataset: {0})", joined(", ", datas)))
                                : py::object(S("Distribution"));
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object ds = datasets[datas[i]];
                self_attr("__evaluate_distribution")(ds[S("y_true")], ds[S("y_score")], ds[S("y_group")], nrow, 2, i,
                                                     dist_bins, fontdicts);
            }
        },
        [&] {
            self_attr("plt").attr("tight_layout")();
            save_and_show(save_path, toplot, false);
        });
    return py::none();
}

// ---------------------------------------------------------------- comparison

py::object comparison_one(vm::Args& a) {
    vm::check_counts(a, {{"pct_bins", vm::kCountOnly}});
    py::object np = vm::np();
    py::object y_true = np.attr("array")(a[0]);
    const py::object& y_score_dict = a[1];
    const py::ssize_t nrow = vm::arg_int_value(a[2], "nrow");
    const py::ssize_t ncol = vm::arg_int_value(a[3], "ncol");
    const py::ssize_t i = vm::arg_int_value(a[4], "i");
    const py::object& pct_bins = a[5];
    const py::object& fontdicts = a[6];

    py::list models = keys_of(y_score_dict);
    py::dict roc_dfs, pct_dfs;
    py::list result;
    py::dict info;
    info["N"] = py::int_(py::len(y_true));
    info["avgTrue"] = np.attr("mean")(y_true);
    info["result"] = result;
    for (py::handle md : models) {
        py::object y_score = np.attr("array")(y_score_dict[md]);
        py::object roc_df = self_attr("calc_roc")(y_true, y_score);
        py::object roc_info = self_attr("summarize_roc")(roc_df);
        py::object pct_df = self_attr("calc_equid_pct")(y_true, y_score, "bins"_a = pct_bins);
        py::object pct_info = self_attr("summarize_pct")(pct_df, "ascending"_a = true);
        py::dict rec;
        rec["model"] = md;
        rec["KS"] = roc_info[S("ks")];
        rec["AUC"] = roc_info[S("auc")];
        rec[btm_key(pct_info[S("pct_interval")])] = pct_info[S("pct_btm_avgTrue")];
        rec[top_key(pct_info[S("pct_interval")])] = pct_info[S("pct_top_avgTrue")];
        result.append(rec);
        roc_dfs[md] = roc_df;
        pct_dfs[md] = pct_df;
    }
    const py::ssize_t base = i * ncol;
    self_attr("__plot_multi_roc_axes")(roc_dfs, subplot(nrow, ncol, base + 1), fontdicts);
    self_attr("__plot_multi_pct_axes")(pct_dfs, subplot(nrow, ncol, base + 2), fontdicts);
    self_attr("__plot_multi_cumpct_axes")(pct_dfs, subplot(nrow, ncol, base + 3), fontdicts);

    py::list record_path;
    record_path.append(S("result"));
    py::list meta;
    meta.append(S("N"));
    meta.append(S("avgTrue"));
    return vm::pd().attr("json_normalize")(info, record_path, meta);
}

py::object comparison_performance(vm::Args& a) {
    vm::check_counts(a, {{"pct_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& pct_bins = a[1];
    const py::object& square_figsize = a[2];
    const py::object& fontdicts = a[3];
    const py::object& to_show = a[4];
    const py::object& save_path = a[5];

    py::list datas = keys_of(datasets);
    py::object first = datas.attr("__getitem__")(0);  // IndexError for an empty dict
    py::list models = keys_of(datasets[first][S("y_score_dict")]);
    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    Grid g = make_grid(nrow, 3, square_figsize);
    py::object title = nrow > 1 ? py::object(fmt("{0} Comparison (Row Dataset: {1})", joined(" vs ", models),
                                                 joined(", ", datas)))
                                : py::object(fmt("{0} Comparison", joined(" vs ", models)));
    py::object result_df;
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            py::list blocks;
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object name = datas[i];
                py::object ds = datasets[name];
                py::object block = self_attr("__comparison_performance")(ds[S("y_true")], ds[S("y_score_dict")],
                                                                         nrow, 3, i, pct_bins, fontdicts);
                vm::set_item(block, S("dataset"), name);
                blocks.append(block);
            }
            result_df = vm::pd().attr("concat")(blocks);
        },
        [&] { save_and_show(save_path, to_show, true); });
    return result_df;
}

// ---------------------------------------------------------------- lift cut-off

py::object calc_lift_apt(vm::Args& a) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    py::object start = a[2];
    py::object stop = a[3];
    const py::object& step = a[4];
    const py::object& score_ascending = a[5];

    py::object quotient = div(stop - start + step, step);
    py::object count = vm::builtin("int")(quotient);
    py::object init_bins = vm::builtin("max")(py::int_(200), count);

    if (start < py::int_(1)) stop = py::int_(1);
    else start = py::int_(1);
    const bool lift_ascending = start < py::int_(1);
    py::object lifts = np.attr("arange")(start, stop + step, step);
    PyObject* eq = PyObject_RichCompare(score_ascending.ptr(), lift_ascending ? Py_True : Py_False, Py_EQ);
    const bool ascending = vm::truth(binop(eq));

    py::object pct = self_attr("calc_equid_pct")("y_true"_a = y_true, "y_score"_a = y_score, "y_group"_a = py::none(),
                                                 "bins"_a = init_bins, "ascending"_a = ascending);

    // Score limits: each row covers [lower_limit, upper_limit) in the order
    // the table was accumulated.
    auto ms = vm::c_view_of<double>(pct[S("min_score")].attr("to_numpy")("dtype"_a = "float64"), "min_score",
                                    "calc_lift_apt");
    const py::ssize_t k = ms.shape(0);
    py::array_t<double> lower(k), upper(k);
    const double* m = ms.data();
    double* lo = lower.mutable_data();
    double* up = upper.mutable_data();
    const double inf = std::numeric_limits<double>::infinity();
    for (py::ssize_t r = 0; r < k; ++r) {
        if (ascending) {
            lo[r] = r == 0 ? -inf : m[r];
            up[r] = r == k - 1 ? inf : m[r + 1];
        } else {
            lo[r] = r == k - 1 ? -inf : m[r];
            up[r] = r == 0 ? inf : m[r - 1];
        }
    }
    vm::set_item(pct, S("lower_limit"), lower);
    vm::set_item(pct, S("upper_limit"), upper);

    py::dict lift_cols;
    lift_cols["lift"] = lifts;
    py::object lift_df = pd.attr("DataFrame")(lift_cols);
    vm::set_item(lift_df, S("key"), py::int_(1));
    vm::set_item(pct, S("key"), py::int_(1));
    py::object merged = lift_df.attr("merge")(pct, "how"_a = "left", "on"_a = "key",
                                              "suffixes"_a = py::make_tuple("", "_actual"))
                            .attr("drop")("columns"_a = "key");

    py::object target = merged[S("lift")];
    py::object reached = merged[S("lift_actual")];
    py::object cond = lift_ascending ? target.attr("__ge__")(reached) : target.attr("__le__")(reached);
    merged = merged[cond].attr("reset_index")("drop"_a = true);

    py::list by;
    by.append(S("lift"));
    by.append(S("thresholds"));
    py::list order;
    order.append(py::bool_(lift_ascending));
    order.append(py::bool_(false));
    // The deepest qualifying cut-off of each target lift, taken as a whole
    // row so the counts and the limit all belong to that one cut-off.
    py::object chosen = merged.attr("sort_values")(by, "ascending"_a = order)
                            .attr("drop_duplicates")("subset"_a = S("lift"), "keep"_a = "first")
                            .attr("sort_values")(S("lift"), "kind"_a = "stable")
                            .attr("reset_index")("drop"_a = true);
    chosen = chosen.attr("sort_values")(S("lift"), "ascending"_a = lift_ascending);

    py::list cols;
    for (const char* c : {"lift", "lift_actual"}) cols.append(S(c));
    cols.append(S(ascending ? "upper_limit" : "lower_limit"));
    for (const char* c : {"cumsum_n", "cumsum_proportion", "cumsum_true", "cumavg_true"}) cols.append(S(c));
    return chosen[cols];
}

const char* kEvaluatePerformanceDoc = R"(多数据集模型评估：每个数据集一行四图（ROC、分数密度、百分位、增益），并返回评估汇总。

参数:
    datasets: {名称: {'y_true': 0/1 目标, 'y_score': 分数}}，顺序即图中行序与汇总行序
    dist_bins: 分数密度图直方图箱数
    pct_bins: 等频百分位箱数（gains_table 为 True 时亦为增益表箱数）
    square_figsize: 每个子图边长为 square_figsize + 1 英寸
    fontdicts: 字体设置
    to_show: 是否显示图
    save_path: 图片保存路径，空值不保存
    gains_table: 是否用增益表作百分位图与首末箱目标率
    equal_freq: 增益表是否等频分箱
    pct_bin_edges: 指定分数边界，替代 pct_bins

返回:
    每个数据集一行的 DataFrame：index、N、avgTrue、avgScore、KS、AUC 及首末箱目标率列；
    datasets 为空或某数据集不足两行时返回空 DataFrame
)";

const char* kLiftAptDoc = R"(按目标提升度计算分数切点表。

参数:
    y_true: 0/1 目标
    y_score: 分数
    start, stop, step: 目标提升度范围（低于 1 时从低风险端累计，否则从高风险端累计）
    score_ascending: 分数越高风险越高时为 True

返回:
    每个可达目标提升度一行：lift、lift_actual、upper_limit 或 lower_limit、
    cumsum_n、cumsum_proportion、cumsum_true、cumavg_true
)";

}  // namespace

void register_evaluation(py::module_& m) {
    py::object sub = m.attr("fontdicts")[py::str("sub")];
    using vm::opt;
    using vm::req;
    def_timed(m, "evaluate_performance",
              {req("datasets"), opt("dist_bins", py::int_(20)), opt("pct_bins", py::int_(10)),
               opt("square_figsize", py::int_(5)), opt("fontdicts", sub), opt("to_show", py::bool_(true)),
               opt("save_path", py::none()), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              evaluate_performance, kEvaluatePerformanceDoc);
    def_plain(m, "resturct_gains", {req("gains_table")}, resturct_gains, "把增益表改写为分数表的列名。");
    def_plain(m, "__evaluate_performance",
              {req("y_true"), req("y_score"), req("nrow"), req("ncol"), req("i"), req("dist_bins"), req("pct_bins"),
               req("fontdicts"), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              evaluate_one, "绘制一个数据集的评估行并返回其指标。");
    def_timed(m, "evaluate_distribution",
              {req("datasets"), opt("dist_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("toplot", py::bool_(true)), opt("save_path", py::none())},
              evaluate_distribution, "多数据集分数分布评估图。");
    def_plain(m, "__evaluate_distribution",
              {req("y_true"), req("y_score"), req("y_group"), req("nrow"), req("ncol"), req("i"), req("dist_bins"),
               req("fontdicts")},
              evaluate_distribution_one, "绘制一个数据集的分布评估行。");
    def_timed(m, "comparison_performance",
              {req("datasets"), opt("pct_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("to_show", py::bool_(true)), opt("save_path", py::none())},
              comparison_performance, "多模型对比评估：ROC 与百分位图，并返回对比汇总。");
    def_plain(m, "__comparison_performance",
              {req("y_true"), req("y_score_dict"), req("nrow"), req("ncol"), req("i"), req("pct_bins"),
               req("fontdicts")},
              comparison_one, "绘制一个数据集的模型对比行并返回其指标。");
    def_timed(m, "calc_lift_apt",
              {req("y_true"), req("y_score"), req("start"), req("stop"), req("step"),
               opt("score_ascending", py::bool_(true))},
              calc_lift_apt, kLiftAptDoc);
}

}  // namespace score_lens
