// Score density axes and their chart driver.
#include "Eval/score_lens/score_lens.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"

namespace score_lens {

using namespace pybind11::literals;

namespace {

py::object plot_kde_axes_base(vm::Args& a) {
    py::object ax = a[0];
    const py::object& fontdicts = a[1];
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_xlabel")("Score", "fontdict"_a = fd(fontdicts, "axislabel"));
    ax.attr("set_ylabel")("Density", "fontdict"_a = fd(fontdicts, "axislabel"));
    return py::none();
}

// seaborn's distplot on `values`, without the deprecation notice (a screenful)
// it prints at every call: the pinned seaborn still has the function.
void distplot(const py::object& values, const py::dict& kw) {
    py::object warnings = py::module_::import("warnings");
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    try {
        warnings.attr("filterwarnings")("ignore", "message"_a = "\\s*`distplot` is a deprecated function",
                                        "category"_a = vm::builtin("UserWarning"));
        self_attr("sns").attr("distplot")(values, **kw);
    } catch (...) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
}

py::object bandwidth(const py::object& bins) {
    return (py::int_(1) / bins) / py::int_(2);
}

// The density curve's kernel width is 1 / (2 * bins) in score units.
// seaborn's bandwidth is a factor of the scores' standard deviation (scipy's
// gaussian_kde, ddof 1), so the width is divided by that deviation.  Scores
// without spread keep the plain value: seaborn draws no curve for them.
py::object bandwidth_factor(const py::object& scores, const py::object& bins) {
    py::object np = vm::np();
    py::object width = bandwidth(bins);
    py::object values = np.attr("asarray")(scores, "dtype"_a = "float64");
    values = values[np.attr("isfinite")(values)];
    if (py::len(values) < 2) return width;
    const double sd = np.attr("std")(values, "ddof"_a = 1).cast<double>();
    if (!(sd > 0.0) || !std::isfinite(sd)) return width;
    return py::float_(width.cast<double>() / sd);
}

py::object plot_single_kde_axes(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    const py::object& bins = a[2];
    py::object ax = a[3];
    const py::object& fontdicts = a[4];
    py::object np = vm::np();
    self_attr("__plot_kde_axes_base")(ax, fontdicts);
    py::dict hist_kws("density"_a = true, "rwidth"_a = 0.95, "color"_a = colour("ClassicBlueRedGrey", 2),
                      "alpha"_a = 1, "label"_a = "Total");
    distplot(y_score, py::dict("bins"_a = bins, "hist"_a = true, "kde"_a = false, "ax"_a = ax, "hist_kws"_a = hist_kws));
    py::object neg = y_score[y_true.attr("__eq__")(0)];
    py::dict neg_kws("bw_method"_a = bandwidth_factor(neg, bins), "color"_a = colour("ClassicBlueRedGrey", 0),
                     "label"_a = "Neg KDE");
    distplot(neg, py::dict("hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = neg_kws));
    py::object pos = y_score[y_true.attr("__eq__")(1)];
    py::dict pos_kws("bw_method"_a = bandwidth_factor(pos, bins), "color"_a = colour("ClassicBlueRedGrey", 1),
                     "label"_a = "Pos KDE");
    distplot(pos, py::dict("hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = pos_kws));
    py::object mean_true = np.attr("mean")(y_true);
    py::object mean_score = np.attr("mean")(y_score);
    ax.attr("axvline")("x"_a = mean_true, "linestyle"_a = "-", "linewidth"_a = 1,
                       "color"_a = colour("ClassicGreyRed", 0), "label"_a = "True");
    ax.attr("axvline")("x"_a = mean_score, "linestyle"_a = "--", "linewidth"_a = 1,
                       "color"_a = colour("ClassicGreyRed", 1), "label"_a = "Score");
    ax.attr("set_title")(fmt("N={0:,}  True={1:.2%}  Score={2:.2%}", py::len(y_true), mean_true, mean_score),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = fd_size(fontdicts, "legend"));
    return py::none();
}

py::object plot_multi_kde_axes(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    const py::object& y_true = a[0];
    const py::object& y_score_dict = a[1];
    const py::object& bins = a[2];
    py::object ax = a[3];
    const py::object& fontdicts = a[4];
    py::object np = vm::np();
    self_attr("__plot_kde_axes_base")(ax, fontdicts);
    py::list models = keys_of(y_score_dict);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(models)); ++i) {
        py::object md = models[i];
        py::object scores = np.attr("array")(y_score_dict[md]);
        py::object mean_score = np.attr("mean")(scores);
        py::dict kws("bw_method"_a = bandwidth_factor(scores, bins), "color"_a = colour("MorandiDark", i),
                     "label"_a = fmt("{0} (Score={1:.2%})", md, mean_score));
        distplot(scores, py::dict("bins"_a = bins, "hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = kws));
        ax.attr("axvline")("x"_a = mean_score, "linestyle"_a = "--", "linewidth"_a = 1,
                           "color"_a = colour("MorandiDark", i));
    }
    py::object mean_true = np.attr("mean")(y_true);
    ax.attr("axvline")("x"_a = mean_true, "linestyle"_a = "-", "linewidth"_a = 1,
                       "color"_a = colour("ClassicGreyRed", 0), "label"_a = "True");
    py::object names = py::str(" vs. ").attr("join")(models);
    ax.attr("set_title")(fmt("{0} (N={1:,}  True={2:.2%})", names, py::len(y_true), mean_true),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = fd_size(fontdicts, "legend"));
    return py::none();
}

py::object plot_kde_curve(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    py::object np = vm::np();
    // The target through the one 0/1 check: the curves split the scores by 1 and 0.
    py::object y_true = vm::binary_target_array(vm::as_1d(np.attr("array")(a[0]), "y_true", "plot_kde_curve"),
                                                "y_true", "plot_kde_curve");
    py::object y_score_dict = a[1];
    py::object bins = a[2];
    py::object fontdicts = a[4];
    run_driver("Score KDE Curve", fontdicts, a[3], a[5], a[6], [&](py::object ax) {
        py::object v;
        if (single_entry(y_score_dict, &v))
            self_attr("__plot_single_kde_axes")(y_true, np.attr("array")(v), bins, ax, fontdicts);
        else
            self_attr("__plot_multi_kde_axes")(y_true, y_score_dict, bins, ax, fontdicts);
    });
    return py::none();
}

}  // namespace

void register_kde(py::module_& m) {
    py::object main = m.attr("fontdicts")[py::str("main")];
    def_timed(m, "plot_kde_curve",
              {vm::req("y_true"), vm::req("y_score_dict"), vm::opt("bins", py::int_(20)),
               vm::opt("square_figsize", py::int_(8)), vm::opt("fontdicts", main), vm::opt("to_show", py::bool_(true)),
               vm::opt("save_path", py::none())},
              plot_kde_curve, "绘制分数密度（KDE）曲线。");
    def_plain(m, "__plot_kde_axes_base", {vm::req("ax"), vm::req("fontdicts")}, plot_kde_axes_base,
              "密度图框：x 轴范围与轴标签。");
    def_plain(m, "__plot_single_kde_axes",
              {vm::req("y_true"), vm::req("y_score"), vm::req("bins"), vm::req("ax"), vm::req("fontdicts")},
              plot_single_kde_axes, "在 ax 上绘制单个分数的直方图与正负样本 KDE。");
    def_plain(m, "__plot_multi_kde_axes",
              {vm::req("y_true"), vm::req("y_score_dict"), vm::req("bins"), vm::req("ax"), vm::req("fontdicts")},
              plot_multi_kde_axes, "在 ax 上绘制多个分数的 KDE 曲线。");
}

}  // namespace score_lens
