// Score distribution and cumulative distribution axes and their drivers.
#include "Eval/score_lens/score_lens.hpp"

namespace score_lens {

using namespace pybind11::literals;

namespace {

// Sets labels only, no limits or ticks, so the chart functions can call it first and leave scaling
// to their own bars and lines. Both registered frame functions end here, told apart by the flag.
void dist_base(py::object ax, const py::object& fontdicts, bool cumulative) {
    ax.attr("set_xlabel")("Score", "fontdict"_a = fd(fontdicts, "axislabel"));
    ax.attr("set_ylabel")(cumulative ? "Cumulative Percentile" : "Proportion", "fontdict"_a = fd(fontdicts, "axislabel"));
}

// The frame is fetched from the module by name rather than by calling dist_base directly, so a
// replacement bound to that name is the one used. The two strings must match the names given in
// register_dist.
py::object base_fn(bool cumulative) {
    return self_attr(cumulative ? "__plot_cumdist_axes_base" : "__plot_dist_axes_base");
}

// Title of the single panels, from the table's last row.
void last_row_title(const py::object& dist_df, py::object ax, const py::object& fontdicts, bool probability) {
    // An empty table makes last equal to -1, and iloc[-1] on an empty column raises, so a table
    // needs at least one row to get a title. The cumulative columns are read at the last row
    // because there they cover the whole table.
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(dist_df));
    py::int_ last(n - 1);
    ax.attr("set_title")(fmt("N={0:,}  True={1:.2%}  Score={2}", dist_df[S("cumsum_n")].attr("iloc")[last],
                             dist_df[S("cumavg_true")].attr("iloc")[last],
                             score_text(dist_df[S("cumavg_score")].attr("iloc")[last], probability)),
                         "fontsize"_a = fd_size(fontdicts, "subtitle"));
}

// Draws one ungrouped table: bars on ax, rates on a twin y-axis over the same x positions. Bars
// stand at row positions 0 to n-1, with the thresholds used only as tick text, so bins have equal
// width on the chart whatever their score range.
void single(const py::object& dist_df, py::object ax, const py::object& fontdicts, bool cumulative) {
    py::object np = vm::np();
    const bool probability = table_is_probability(dist_df);
    base_fn(cumulative)(ax, fontdicts);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(dist_df));
    py::object X = np.attr("arange")(n);
    // With edge alignment the sign of the width picks the side of the tick. At x = 3 the
    // cumulative bar covers 3 to 3.9 and the plain bar 2.1 to 3, so the threshold label sits at
    // the left edge in the first case and at the right edge in the second. The line offsets
    // further down depend on this.
    if (cumulative)
        ax.attr("bar")(X, dist_df[S("cumsum_proportion")], "align"_a = "edge", "tick_label"_a = dist_df[S("thresholds")],
                       "color"_a = colour("ClassicBlueRedGrey", 2), "width"_a = 0.9, "alpha"_a = 0.8);
    else
        ax.attr("bar")(X, dist_df[S("proportion")], "align"_a = "edge", "tick_label"_a = dist_df[S("thresholds")],
                       "color"_a = colour("ClassicBlueRedGrey", 0), "width"_a = -0.9, "alpha"_a = 0.8);
    py::object ax_2 = ax.attr("twinx")();
    if (cumulative) {
        // Leaves a tenth of headroom over the highest rate: a maximum of 0.20 gives an axis from 0
        // to 0.22.
        py::object top = py::float_(1.1) * np.attr("max")(dist_df[S("cumavg_true")]);
        ax_2.attr("set_ylim")(pair(py::int_(0), top));
    } else {
        // Setting a limit also turns matplotlib's autoscaling off. As nothing is plotted on this
        // new axis yet, its top stays at the default 1.
        ax_2.attr("set_ylim")("bottom"_a = 0);
    }
    ax_2.attr("set_ylabel")("Target Rate", "fontdict"_a = fd(fontdicts, "axislabel"));
    py::object score_ax = ax_2;  // the cumulative chart's mean-score line
    if (cumulative) {
        // Half a step to the right puts the points near the middle of bars that start at their
        // tick: the bar from 3 to 3.9 gets its point at 3.5.
        py::object Xc = X + py::float_(0.5);
        // The mean score shares the target rate's axis only as a probability;
        // any other score gets a third y-axis, its spine set off to the right.
        if (!probability) {
            score_ax = ax.attr("twinx")();
            // Position 1.18 is in axes fractions, 18% of the plot width beyond the right edge. At
            // the default 1.0 this spine would lie on top of the target rate's.
            score_ax.attr("spines")[S("right")].attr("set_position")(py::make_tuple("axes", 1.18));
            score_ax.attr("set_ylabel")("Score", "fontdict"_a = fd(fontdicts, "axislabel"));
        }
        score_ax.attr("plot")(Xc, dist_df[S("cumavg_score")], "color"_a = colour("ClassicBlueRedGrey", 0),
                              "linewidth"_a = 2, "marker"_a = ".", "label"_a = "Score");
        ax_2.attr("plot")(Xc, dist_df[S("cumavg_true")], "color"_a = colour("ClassicBlueRedGrey", 1),
                          "linewidth"_a = 2, "marker"_a = ".", "label"_a = "True");
    } else {
        // Shifted left, against the cumulative case, because these bars end at their tick: the
        // first bar covers -0.9 to 0 and its point is at -0.5.
        ax_2.attr("plot")(X - py::float_(0.5), dist_df[S("avg_true")], "color"_a = colour("ClassicBlueRedGrey", 1),
                          "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5, "label"_a = "True");
        // The reference level is the rate accumulated over all rows. On an integer index this
        // lookup goes by label, unlike the iloc reads in the title, so the table must carry a row
        // labelled n-1, as a plain 0 to n-1 index does.
        ax_2.attr("axhline")("y"_a = dist_df[S("cumavg_true")][py::int_(n - 1)], "linestyle"_a = "--",
                             "color"_a = colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2, "label"_a = "Random");
    }
    last_row_title(dist_df, ax, fontdicts, probability);
    py::dict legend_kw("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
    // Only a cumulative chart of a non-probability score has two different axes here. In the other
    // cases score_ax still is ax_2, and the same object is passed three times.
    score_rate_legend(score_ax, ax_2, score_ax, legend_kw);
}

// Draws one long table holding the rows of several groups. Bars and lines are matched to the ticks
// by position, so each group needs one row per distinct threshold, in the same order: 3 groups
// over 10 thresholds make 30 rows but 10 bar positions.
void stacked(const py::object& dist_df, py::object ax, const py::object& fontdicts, bool cumulative) {
    py::object np = vm::np();
    base_fn(cumulative)(ax, fontdicts);
    // Groups in order of first appearance: a stable order from run to run.
    py::list groups = dist_df[S("y_group")].attr("drop_duplicates")().attr("tolist")();
    const py::ssize_t m = static_cast<py::ssize_t>(py::len(groups));
    py::object ticks = dist_df[S("thresholds")].attr("drop_duplicates")();
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(ticks));
    py::object X = np.attr("arange")(n);
    // Fades the groups from opaque down to no less than 0.2. With four groups the step is 0.2 and
    // the opacities are 1.0, 0.8, 0.6 and 0.4. The test avoids dividing by zero when there is no
    // group.
    const double step = m > 0 ? 0.8 / static_cast<double>(m) : 0.0;
    py::object y_offset = np.attr("zeros")(n);
    const char* height_col = cumulative ? "cumsum_proportion" : "proportion";
    py::object group_col = dist_df[S("y_group")];
    for (py::ssize_t i = 0; i < m; ++i) {
        py::object g = groups[i];
        // Taken as a bare array so that the running offset adds up by position. Two groups' Series
        // carry different row labels, and adding them would align on those labels and give NaN.
        py::object Y = dist_df.attr("loc")[py::make_tuple(group_col.attr("__eq__")(g), S(height_col))].attr("to_numpy")();
        ax.attr("bar")(X, Y, "align"_a = "edge", "bottom"_a = y_offset, "tick_label"_a = ticks, "label"_a = g,
                       "color"_a = colour("ClassicBlueRedGrey", 0), "width"_a = cumulative ? 0.9 : -0.9,
                       "alpha"_a = 1.0 - step * static_cast<double>(i));
        // Must follow the bar call, which needs the height reached by the earlier groups. With
        // shares 0.06 and 0.04 in a bin, the second bar runs from 0.06 to 0.10.
        y_offset = y_offset + Y;
    }
    ax.attr("legend")("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
    py::object ax_2 = ax.attr("twinx")();
    ax_2.attr("set_ylabel")("Target Rate", "fontdict"_a = fd(fontdicts, "axislabel"));
    const char* rate_col = cumulative ? "cumavg_true" : "avg_true";
    // The maximum runs over the rows of all groups, so one scale fits each group's line.
    py::object top = py::float_(1.1) * np.attr("max")(dist_df[S(rate_col)]);
    ax_2.attr("set_ylim")(pair(py::int_(0), top));
    py::object Xl = cumulative ? X + py::float_(0.5) : X - py::float_(0.5);
    for (py::ssize_t i = 0; i < m; ++i) {
        py::object g = groups[i];
        py::object Y = dist_df.attr("loc")[py::make_tuple(group_col.attr("__eq__")(g), S(rate_col))];
        py::dict kw("color"_a = colour("ClassicGreyRed", i), "linewidth"_a = 2, "marker"_a = ".", "markersize"_a = 5,
                    "label"_a = fmt("{0} True", g));
        // Uses the same step as the bars, so a group's line and bar have equal opacity.
        if (cumulative) kw["alpha"] = py::float_(1.0 - step * static_cast<double>(i));
        ax_2.attr("plot")(Xl, Y, **kw);
    }
    // Location 1 is the upper right corner and the bar legend's 2 the upper left, which keeps the
    // two legends apart.
    ax_2.attr("legend")("loc"_a = 1, "fontsize"_a = fd_size(fontdicts, "legend"));
}

// Overlays several tables at the same x positions, half transparent so that bars behind remain
// visible. Unlike the single chart, bars start at their tick in both modes, so both kinds of line
// are shifted right.
void multi(const py::object& dist_dfs, py::object ax, const py::object& fontdicts, bool cumulative) {
    py::object np = vm::np();
    base_fn(cumulative)(ax, fontdicts);
    py::list names = keys_of(dist_dfs);
    const py::ssize_t k = static_cast<py::ssize_t>(py::len(names));
    py::object X = py::none();
    for (py::ssize_t i = 0; i < k; ++i) {
        py::object t = dist_dfs[names[i]];
        // X is overwritten on each pass and the line loop below reuses the last value, so the
        // tables must have equal row counts. The tick text likewise ends up being the last table's
        // thresholds.
        X = np.attr("arange")(py::len(t));
        ax.attr("bar")(X, t[S(cumulative ? "cumsum_proportion" : "proportion")], "align"_a = "edge",
                       "tick_label"_a = t[S("thresholds")], "color"_a = colour("MorandiDark", i), "width"_a = 0.7,
                       "alpha"_a = 0.5);
    }
    py::object ax_2 = ax.attr("twinx")();
    ax_2.attr("set_ylabel")("Target Rate", "fontdict"_a = fd(fontdicts, "axislabel"));
    for (py::ssize_t i = 0; i < k; ++i) {
        py::object md = names[i];
        py::object t = dist_dfs[md];
        if (cumulative)
            ax_2.attr("plot")(X + py::float_(0.5), t[S("cumavg_true")], "color"_a = colour("MorandiDark", i),
                              "linewidth"_a = 2, "marker"_a = ".", "label"_a = fmt("{0} True", md));
        else
            ax_2.attr("plot")(X + py::float_(0.5), t[S("avg_true")], "color"_a = colour("MorandiDark", i),
                              "linewidth"_a = 2, "label"_a = fmt("{0}", md));
    }
    if (!cumulative) {
        // Guards names[k - 1] just below. The cumulative chart draws no reference line and so has
        // no such check.
        if (k == 0) throw py::value_error("dist_dfs holds no score table to draw");
        py::object last = dist_dfs[names[k - 1]];
        // A single reference line is drawn for the whole chart, at the overall rate of the last
        // table only, again looked up by the label of its last row.
        ax_2.attr("axhline")("y"_a = last[S("cumavg_true")][py::int_(static_cast<py::ssize_t>(py::len(last)) - 1)],
                             "linestyle"_a = "--", "color"_a = colour("ClassicBlueRedGrey", 2), "linewidth"_a = 2,
                             "label"_a = "Random");
    }
    ax_2.attr("legend")("loc"_a = 2, "fontsize"_a = fd_size(fontdicts, "legend"));
}

// Shared by both public drivers. Positions 0 to 4 of the arguments follow the parameter order from
// driver_params, so a change there has to be matched here.
void drive(const char* title, bool cumulative, vm::Args& a) {
    py::object dist_dfs = a[0];
    py::object fontdicts = a[2];
    run_driver(title, fontdicts, a[1], a[3], a[4], [&](py::object ax) {
        py::object v;
        if (single_entry(dist_dfs, &v)) {
            // Only a lone table is tested for groups. With several tables the overlay is chosen
            // without looking at y_group, so nothing is stacked.
            const bool has_group = vm::truth(v.attr("columns").attr("__contains__")(S("y_group")));
            const char* fn = cumulative ? (has_group ? "__plot_single_stack_cumdist_axes" : "__plot_single_cumdist_axes")
                                        : (has_group ? "__plot_single_stack_dist_axes" : "__plot_single_dist_axes");
            // Looked up by name at draw time: a name that differs from the registered one fails
            // when a chart is drawn, not when the module loads.
            self_attr(fn)(v, ax, fontdicts);
        } else {
            self_attr(cumulative ? "__plot_multi_cumdist_axes" : "__plot_multi_dist_axes")(dist_dfs, ax, fontdicts);
        }
    });
}

const char* kBaseDoc = "分布图框：写 x、y 轴标签。\n\n参数:\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kSingleDoc = "单个分数表的分布图：各箱占比柱与目标率折线。\n\n参数:\n    dist_df: 等距分数表\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kStackDoc = "分组分数表的分布图：各组占比柱堆叠，每组一条目标率折线。\n\n参数:\n    dist_df: 含 y_group 的等距分数表\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kMultiDoc = "多个分数表的分布图，叠放在同一坐标轴上。\n\n参数:\n    dist_dfs: 名称到等距分数表的字典\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kCumBaseDoc = "累计分布图框：写 x、y 轴标签。\n\n参数:\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kCumSingleDoc = "单个分数表的累计分布图：累计占比柱与累计均分、累计目标率折线。\n\n参数:\n    dist_df: 等距分数表\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kCumStackDoc = "分组分数表的累计分布图：各组累计占比柱堆叠，每组一条累计目标率折线。\n\n参数:\n    dist_df: 含 y_group 的等距分数表\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";
const char* kCumMultiDoc = "多个分数表的累计分布图，叠放在同一坐标轴上。\n\n参数:\n    dist_dfs: 名称到等距分数表的字典\n    ax: matplotlib 坐标轴\n    fontdicts: 字体设置\n";

}  // namespace

void register_dist(py::module_& m) {
    // The module's fontdicts must be set before this runs, since its main entry becomes the
    // drivers' default.
    py::object main = m.attr("fontdicts")[py::str("main")];
    def_timed(m, "plot_dist_curve", driver_params("dist_dfs", main),
              [](vm::Args& a) -> py::object { drive("Score Distribution Curve", false, a); return py::none(); },
              "绘制分数分布图（等距分数表）。");
    def_plain(m, "__plot_dist_axes_base", {vm::req("ax"), vm::req("fontdicts")},
              [](vm::Args& a) -> py::object { dist_base(a[0], a[1], false); return py::none(); }, kBaseDoc);
    def_plain(m, "__plot_single_dist_axes", axes_params("dist_df"),
              [](vm::Args& a) -> py::object { single(a[0], a[1], a[2], false); return py::none(); }, kSingleDoc);
    def_plain(m, "__plot_single_stack_dist_axes", axes_params("dist_df"),
              [](vm::Args& a) -> py::object { stacked(a[0], a[1], a[2], false); return py::none(); }, kStackDoc);
    def_plain(m, "__plot_multi_dist_axes", axes_params("dist_dfs"),
              [](vm::Args& a) -> py::object { multi(a[0], a[1], a[2], false); return py::none(); }, kMultiDoc);
    def_timed(m, "plot_cumdist_curve", driver_params("dist_dfs", main),
              [](vm::Args& a) -> py::object { drive("Score Cumulative Distribution Curve", true, a); return py::none(); },
              "绘制分数累计分布图（等距分数表）。");
    // From here the registrations mirror the plain ones with the flag set to true. Name, flag and
    // docstring have to change together.
    def_plain(m, "__plot_cumdist_axes_base", {vm::req("ax"), vm::req("fontdicts")},
              [](vm::Args& a) -> py::object { dist_base(a[0], a[1], true); return py::none(); }, kCumBaseDoc);
    def_plain(m, "__plot_single_cumdist_axes", axes_params("dist_df"),
              [](vm::Args& a) -> py::object { single(a[0], a[1], a[2], true); return py::none(); }, kCumSingleDoc);
    def_plain(m, "__plot_single_stack_cumdist_axes", axes_params("dist_df"),
              [](vm::Args& a) -> py::object { stacked(a[0], a[1], a[2], true); return py::none(); }, kCumStackDoc);
    def_plain(m, "__plot_multi_cumdist_axes", axes_params("dist_dfs"),
              [](vm::Args& a) -> py::object { multi(a[0], a[1], a[2], true); return py::none(); }, kCumMultiDoc);
}

}  // namespace score_lens
