// Percentile, cumulative percentile and gain axes and their drivers.
#include "Eval/score_lens/score_lens.hpp"

namespace score_lens {

using namespace pybind11::literals;

namespace {

// Bin centres on the percentile axis: midpoints of consecutive labels, the
// first at half the first label.
py::object bin_positions(const py::object& pct_df) {
    py::object np = vm::np();
    py::object th = pct_df[S("thresholds")];
    // Labels stored as a category are converted to floats, since the averaging below needs
    // numbers.
    if (py::str(th.attr("dtype")).equal(S("category"))) th = th.attr("astype")("float64");
    // The first bin runs from 0 to its label, so a first label of 10 is centred at 5. The lookup
    // is by row label 0, so an empty table raises here.
    py::object first = np.attr("mean")(pair(th[py::int_(0)], py::int_(0)));
    // A window of two has no mean for the first row: labels 10, 20, 30 give NaN, 15, 25. The NaN
    // is then overwritten with the first centre, which leaves 5, 15, 25.
    py::object X = th.attr("rolling")(2).attr("mean")();
    // The explicit copy gives an array that can be written to without changing the rolling result
    // behind it.
    py::object values = X.attr("to_numpy")("dtype"_a = "float64", "copy"_a = true);
    // Row label 0 is the first row of these tables (default range index).
    py::object pos = X.attr("index").attr("get_loc")(0);
    values.attr("__setitem__")(pos, first);
    // Keeps the table's index, so the positions stay matched to the rows they are plotted against.
    return vm::pd().attr("Series")(values, "index"_a = X.attr("index"));
}

// Sets no y-range, so matplotlib fits it to the plotted rates; the gain frame, by contrast, fixes
// both axes.
void pct_base(py::object ax, const py::object& fontdicts, bool cumulative) {
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(100)));
    ax.attr("set_xlabel")(cumulative ? "Cumulative Percentile %" : "Percentile %",
                          "fontdict"_a = fd(fontdicts, "axislabel"));
    ax.attr("set_ylabel")("Target rate", "fontdict"_a = fd(fontdicts, "axislabel"));
}

// The frame function is fetched by name from the module, so the single and multi charts both pick
// up a rebound one.
py::object base_fn(bool cumulative) {
    return self_attr(cumulative ? "__plot_cumpct_axes_base" : "__plot_pct_axes_base");
}

void single_pct(const py::object& pct_df, py::object ax, const py::object& fontdicts, bool cumulative) {
    // The plain chart treats an empty table as a valid result: it sets a title and returns before
    // the frame is drawn. The cumulative chart draws its frame and then refuses the table with a
    // ValueError.
    if (!cumulative && vm::truth(pct_df.attr("empty"))) {
        ax.attr("set_title")("Percentile Chart (No Data)", "fontdict"_a = fd(fontdicts, "subtitle"));
        return;
    }
    base_fn(cumulative)(ax, fontdicts);
    if (cumulative && vm::truth(pct_df.attr("empty")))
        throw py::value_error("cumulative percentile chart needs a non-empty percentile table");
    py::object X = bin_positions(pct_df);
    // A probability and its target rate share the y-axis; any other score
    // keeps this one (relabelled "Score") and the rate gets its own.
    const bool probability = table_is_probability(pct_df);
    // Must follow the frame call: for a score that is not a probability this replaces the "Target
    // rate" label the frame put on ax, and the rate moves to a second axes.
    py::object rate_ax = rate_axes(ax, fontdicts, probability, "Target rate");
    ax.attr("plot")(X, pct_df[S(cumulative ? "cumavg_score" : "avg_score")], "color"_a = colour("ClassicBlueRedGrey", 0),
                    "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5, "label"_a = "Score");
    rate_ax.attr("plot")(X, pct_df[S(cumulative ? "cumavg_true" : "avg_true")],
                         "color"_a = colour("ClassicBlueRedGrey", 1), "linewidth"_a = 2, "marker"_a = ".",
                         "markersize"_a = 5, "label"_a = "True");
    if (!cumulative) {
        // The last row's running rate covers the whole table, so it is the overall target rate,
        // the level expected if the score did not rank at all. It is read by row label: ten bins
        // use label 9, which relies on the default range index.
        const py::ssize_t k = static_cast<py::ssize_t>(py::len(pct_df));
        rate_ax.attr("axhline")("y"_a = pct_df[S("cumavg_true")][py::int_(k - 1)], "linestyle"_a = "--",
                                "color"_a = colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2, "label"_a = "Random");
    }
    // The summary is also called through the module, with the table in the row order the caller
    // gave it.
    py::object info = self_attr("summarize_pct")(pct_df);
    // Field 1, the interval, is printed twice and as it stands, while the rates are multiplied by
    // 100. Ten bins, an interval of 10 and a top rate of 0.35 begin the title with "Bins=10
    // Top10%=35.00%".
    const char* title_fmt = cumulative ? "Bins={0}  Top{1:.0f}%={2:.2%}  Btm{1:.0f}%={3:.2%}"
                                  : "Bins={0}  Top{1:.0f}%={2:.2%}  BTM{1:.0f}%={3:.2%}";
    ax.attr("set_title")(fmt(title_fmt, info[S("pct_bins")], info[S("pct_interval")], info[S("pct_top_avgTrue")],
                             info[S("pct_btm_avgTrue")]),
                         "fontdict"_a = fd(fontdicts, cumulative ? "axislabel" : "subtitle"));
    // Location 2 is the upper left corner in matplotlib.
    py::dict legend_kw("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
    // rate_ax is passed twice: as the source of the rate line and as the axes that carries the
    // legend.
    score_rate_legend(ax, rate_ax, rate_ax, legend_kw);
}

void multi_pct(const py::object& pct_dfs, py::object ax, const py::object& fontdicts, bool cumulative) {
    // Only target rates are drawn here, not scores, so one y-axis is enough whatever the scores'
    // scale.
    base_fn(cumulative)(ax, fontdicts);
    py::list models = keys_of(pct_dfs);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(models));
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object md = models[i];
        py::object t = pct_dfs[md];
        py::object X = bin_positions(t);
        // The model's position in the dictionary picks its colour, so the order of the keys
        // decides which line gets which one.
        ax.attr("plot")(X, t[S(cumulative ? "cumavg_true" : "avg_true")], "color"_a = colour("MorandiDark", i),
                        "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5, "label"_a = fmt("{0} True", md));
    }
    // Has to stand before the lookup below, where n - 1 would be -1 for an empty dictionary. The
    // frame is already on the axes when this raises.
    if (n == 0) throw py::value_error("pct_dfs holds no percentile table to draw");
    // The last model's table supplies the baseline and the title for the whole chart. They
    // describe the other models too only where the tables were built on the same rows.
    py::object last = pct_dfs[models[n - 1]];
    const py::ssize_t k = static_cast<py::ssize_t>(py::len(last));
    if (!cumulative)
        ax.attr("axhline")("y"_a = last[S("cumavg_true")][py::int_(k - 1)], "linestyle"_a = "--",
                           "color"_a = colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2, "label"_a = "Random");
    // The last running values are the totals: a count of 12345 and a rate of 0.0525 print as
    // "N=12,345  True=5.25%".
    ax.attr("set_title")(fmt("N={0:,}  True={1:.2%}", last[S("cumsum_n")].attr("iloc")[py::int_(k - 1)],
                             last[S("cumavg_true")].attr("iloc")[py::int_(k - 1)]),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
}

// ---------------------------------------------------------------- gain

py::object gain_base(vm::Args& a) {
    py::object ax = a[0];
    const py::object& fontdicts = a[1];
    // The diagonal is the gain of a random order: the first 30% of rows would capture 30% of the
    // positives. It has no label, so the legend leaves it out.
    ax.attr("plot")(pair(py::int_(0), py::int_(100)), pair(py::int_(0), py::int_(1)), "color"_a = "k",
                    "linestyle"_a = "--", "linewidth"_a = 1);
    // Fixed ranges replace the margins matplotlib would add around the diagonal, so the curves
    // start exactly in the corner.
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(100)));
    ax.attr("set_ylim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_xlabel")("Percentile % (Score Descending)", "fontdict"_a = fd(fontdicts, "axislabel"));
    ax.attr("set_ylabel")("gain", "fontdict"_a = fd(fontdicts, "axislabel"));
    return py::none();
}

// Working copy sorted by average score, highest first, with the percentile
// axis and the gain recomputed; the caller's table is left as it is.
py::object gain_table(const py::object& pct_df, py::object* X, py::object* Y) {
    py::object np = vm::np();
    // The columns assigned below go into this copy; without it they would appear in the caller's
    // table.
    py::object w = pct_df.attr("copy")();
    py::object cols = w.attr("columns");
    // All three columns are needed to rebuild the curve. If one is absent, the thresholds and gain
    // columns are used as the table holds them, in its own row order.
    if (vm::truth(cols.attr("__contains__")(S("avg_score"))) && vm::truth(cols.attr("__contains__")(S("proportion"))) &&
        vm::truth(cols.attr("__contains__")(S("capture_rate")))) {
        // Dropping the old index renumbers the sorted rows from 0, so row label 0 is the bin with
        // the highest average score.
        w = w.attr("sort_values")(S("avg_score"), "ascending"_a = false).attr("reset_index")("drop"_a = true);
        // The axis is rebuilt from the bin sizes, because the old thresholds followed the old
        // order. Proportions 0.2, 0.3, 0.5 give 20, 50, 100.
        vm::set_item(w, S("thresholds"), mul(w[S("proportion")].attr("cumsum")(), py::int_(100)));
        // The gain is the running share of captured positives in the same order: capture rates
        // 0.5, 0.3, 0.2 give 0.5, 0.8, 1.0. It has to be summed after the sort.
        vm::set_item(w, S("gain"), w[S("capture_rate")].attr("cumsum")());
    }
    *X = np.attr("insert")(w[S("thresholds")].attr("to_numpy")(), 0, 0);
    *Y = np.attr("insert")(w[S("gain")].attr("to_numpy")(), 0, 0);
    // X and Y now begin with the origin and are one element longer than the table, which itself
    // holds no such row.
    return w;
}

py::object single_gain(vm::Args& a) {
    const py::object& pct_df = a[0];
    py::object ax = a[1];
    const py::object& fontdicts = a[2];
    py::object np = vm::np();
    self_attr("__plot_gain_axes_base")(ax, fontdicts);
    py::object X, Y;
    py::object w = gain_table(pct_df, &X, &Y);
    ax.attr("plot")(X, Y, "color"_a = colour("ClassicBlueRedGrey", 0), "linewidth"_a = 2, "marker"_a = ".",
                    "markersize"_a = 5, "label"_a = "avgScore");
    // Summarises the sorted copy, and passes ascending=False to match its order.
    py::object info = self_attr("summarize_pct")(w, "ascending"_a = false);
    // NaN stands in when the table has no rows, and the title then prints "nan%" for both shares.
    py::object top = np.attr("nan"), btm = np.attr("nan");
    if (py::len(w) > 0) {
        py::object iloc = w[S("capture_rate")].attr("iloc");
        // After the descending sort the first row is the top bin and the last the bottom one. The
        // title thus shows the shares of positives these bins capture, not the average target
        // rates the percentile chart prints.
        top = iloc[py::int_(0)];
        btm = iloc[py::int_(-1)];
    }
    ax.attr("set_title")(fmt("Bins={0}  Top{1:.0f}%={2:.2%}  BTM{1:.0f}%={3:.2%}", info[S("pct_bins")],
                             info[S("pct_interval")], top, btm),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    return py::none();
}

py::object multi_gain(vm::Args& a) {
    const py::object& pct_dfs = a[0];
    py::object ax = a[1];
    const py::object& fontdicts = a[2];
    self_attr("__plot_gain_axes_base")(ax, fontdicts);
    py::list models = keys_of(pct_dfs);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(models)); ++i) {
        py::object md = models[i];
        py::object X, Y;
        // Only the two coordinate arrays are needed, so the returned table is dropped. An empty
        // dictionary skips the loop and leaves the bare frame.
        gain_table(pct_dfs[md], &X, &Y);
        ax.attr("plot")(X, Y, "color"_a = colour("MorandiDark", i), "linewidth"_a = 2, "marker"_a = ".",
                        "markersize"_a = 5, "label"_a = fmt("{0} avgTrue", md));
    }
    return py::none();
}

// ---------------------------------------------------------------- drivers

void drive(const char* title, const char* single_fn, const char* multi_fn, bool legend, vm::Args& a) {
    // The positions follow driver_params: tables, figure size, fonts, to_show, save_path. A change
    // of order there has to be repeated here.
    py::object pct_dfs = a[0];
    py::object fontdicts = a[2];
    // Capturing by reference works because run_driver calls the lambda before it returns, while
    // these locals still exist.
    run_driver(title, fontdicts, a[1], a[3], a[4], [&](py::object ax) {
        py::object v;
        // Exactly one entry selects the single chart, which gets the table itself; any other
        // count, zero included, passes the whole dictionary to the multi chart.
        if (single_entry(pct_dfs, &v)) self_attr(single_fn)(v, ax, fontdicts);
        else self_attr(multi_fn)(pct_dfs, ax, fontdicts);
        // The gain axes functions draw no legend, so their driver asks for one here. The
        // percentile ones build their own and pass false.
        if (legend) ax.attr("legend")("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
    });
}

}  // namespace

void register_pct(py::module_& m) {
    py::object main = m.attr("fontdicts")[py::str("main")];
    def_timed(m, "plot_pct_curve", driver_params("pct_dfs", main),
              [](vm::Args& a) -> py::object {
                  // The two names are looked up when the chart is drawn, so they must match the
                  // names registered below, but may be registered after this driver.
                  drive("Score Percentile Curve", "__plot_single_pct_axes", "__plot_multi_pct_axes", false, a);
                  return py::none();
              },
              "绘制分数百分位图（各等频箱的均分与目标率）。");
    def_plain(m, "__plot_pct_axes_base", {vm::req("ax"), vm::req("fontdicts")},
              [](vm::Args& a) -> py::object { pct_base(a[0], a[1], false); return py::none(); },
              "百分位图框：x 轴 0 到 100 与轴标签。");
    def_plain(m, "__plot_single_pct_axes", axes_params("pct_df"),
              [](vm::Args& a) -> py::object { single_pct(a[0], a[1], a[2], false); return py::none(); },
              "在 ax 上绘制单个百分位分数表。");
    def_plain(m, "__plot_multi_pct_axes", axes_params("pct_dfs"),
              [](vm::Args& a) -> py::object { multi_pct(a[0], a[1], a[2], false); return py::none(); },
              "在 ax 上绘制多个百分位分数表的目标率。");
    def_timed(m, "plot_cumpct_curve", driver_params("pct_dfs", main),
              [](vm::Args& a) -> py::object {
                  // The cumulative chart shares its main title with the plain one; the x-axis
                  // label tells them apart.
                  drive("Score Percentile Curve", "__plot_single_cumpct_axes", "__plot_multi_cumpct_axes", false, a);
                  return py::none();
              },
              "绘制分数累计百分位图。");
    def_plain(m, "__plot_cumpct_axes_base", {vm::req("ax"), vm::req("fontdicts")},
              [](vm::Args& a) -> py::object { pct_base(a[0], a[1], true); return py::none(); },
              "累计百分位图框：x 轴 0 到 100 与轴标签。");
    def_plain(m, "__plot_single_cumpct_axes", axes_params("pct_df"),
              [](vm::Args& a) -> py::object { single_pct(a[0], a[1], a[2], true); return py::none(); },
              "在 ax 上绘制单个百分位分数表的累计均分与累计目标率。");
    def_plain(m, "__plot_multi_cumpct_axes", axes_params("pct_dfs"),
              [](vm::Args& a) -> py::object { multi_pct(a[0], a[1], a[2], true); return py::none(); },
              "在 ax 上绘制多个百分位分数表的累计目标率。");
}

void register_gain(py::module_& m) {
    py::object main = m.attr("fontdicts")[py::str("main")];
    def_timed(m, "plot_gain_curve", driver_params("pct_dfs", main),
              [](vm::Args& a) -> py::object {
                  // Passes true for the legend, which collects the labels set by the axes
                  // functions.
                  drive("Gain Curve", "__plot_single_gain_axes", "__plot_multi_gain_axes", true, a);
                  return py::none();
              },
              "绘制增益（累计捕获率）曲线。");
    def_plain(m, "__plot_gain_axes_base", {vm::req("ax"), vm::req("fontdicts")}, gain_base,
              "增益图框：对角线、坐标范围与轴标签。");
    def_plain(m, "__plot_single_gain_axes", axes_params("pct_df"), single_gain, "在 ax 上绘制单条增益曲线。");
    def_plain(m, "__plot_multi_gain_axes", axes_params("pct_dfs"), multi_gain, "在 ax 上绘制多条增益曲线。");
}

}  // namespace score_lens
