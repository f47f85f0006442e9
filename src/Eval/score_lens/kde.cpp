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

// The scores' standard deviation (ddof 1, finite scores), 0 for scores
// without spread: seaborn draws no density curve for those.
double spread(const py::object& scores) {
    py::object np = vm::np();
    py::object values = np.attr("asarray")(scores, "dtype"_a = "float64");
    values = values[np.attr("isfinite")(values)];
    if (py::len(values) < 2) return 0.0;
    const double sd = np.attr("std")(values, "ddof"_a = 1).cast<double>();
    return sd > 0.0 && std::isfinite(sd) ? sd : 0.0;
}

// seaborn's bandwidth is a factor of the scores' standard deviation (scipy's
// gaussian_kde), so the kernel width is divided by that deviation; scores
// without spread keep the plain value.
py::object bandwidth_factor(double sd, double width) { return py::float_(sd > 0.0 ? width / sd : width); }

// The solid "True" line at the target rate: on the score axis only where the
// score is a probability, the two then sharing units; the title gives the
// rate in every case.
void target_rate_line(py::object ax, const py::object& mean_true, bool probability) {
    if (probability)
        ax.attr("axvline")("x"_a = mean_true, "linestyle"_a = "-", "linewidth"_a = 1,
                           "color"_a = colour("ClassicGreyRed", 0), "label"_a = "True");
}

// The rows of `scores` (and of `also`, aligned with them) whose score is
// finite: the arrays themselves when every score is.
py::object finite_rows(const py::object& scores, py::object* also = nullptr) {
    py::object np = vm::np();
    py::object keep = np.attr("isfinite")(np.attr("asarray")(scores, "dtype"_a = "float64"));
    if (vm::truth(np.attr("all")(keep))) return scores;
    if (also) *also = (*also)[keep];
    return scores[keep];
}

const char* kNoFiniteScore = "the score density panel needs at least one finite score";

py::object plot_single_kde_axes(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    py::object y_true = a[0];
    const py::object& bins = a[2];
    py::object ax = a[3];
    const py::object& fontdicts = a[4];
    py::object np = vm::np();
    self_attr("__plot_kde_axes_base")(ax, fontdicts);
    // The panel draws the rows whose score is finite, on the score's own range.
    const ScoreSpan span = score_span(a[1]);
    if (!span.finite) throw py::value_error(kNoFiniteScore);
    set_score_xlim(ax, span);
    py::object y_score = finite_rows(a[1], &y_true);
    const double width = kernel_width(span, bins);
    py::dict hist_kws("density"_a = true, "rwidth"_a = 0.95, "color"_a = colour("ClassicBlueRedGrey", 2),
                      "alpha"_a = 1, "label"_a = "Total");
    distplot(y_score, py::dict("bins"_a = bins, "hist"_a = true, "kde"_a = false, "ax"_a = ax, "hist_kws"_a = hist_kws));
    py::object neg = y_score[y_true.attr("__eq__")(0)];
    py::dict neg_kws("bw_method"_a = bandwidth_factor(spread(neg), width), "color"_a = colour("ClassicBlueRedGrey", 0),
                     "label"_a = "Neg KDE");
    distplot(neg, py::dict("hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = neg_kws));
    py::object pos = y_score[y_true.attr("__eq__")(1)];
    py::dict pos_kws("bw_method"_a = bandwidth_factor(spread(pos), width), "color"_a = colour("ClassicBlueRedGrey", 1),
                     "label"_a = "Pos KDE");
    distplot(pos, py::dict("hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = pos_kws));
    py::object mean_true = np.attr("mean")(y_true);
    py::object mean_score = np.attr("mean")(y_score);
    density_means(ax, fontdicts, py::int_(py::len(y_true)), mean_true, mean_score, span.probability);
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
    // One x-axis for every score: their joint range and one kernel width.
    py::list arrays;
    for (py::handle md : models) {
        py::object scores = np.attr("array")(y_score_dict[md]);
        if (!score_span(scores).finite)
            throw py::value_error(std::string(kNoFiniteScore) + " (" + vm::py_str(py::repr(md)) + " has none)");
        arrays.append(np.attr("ravel")(np.attr("asarray")(scores, "dtype"_a = "float64")));
    }
    const ScoreSpan span = arrays.empty() ? ScoreSpan{} : score_span(np.attr("concatenate")(arrays));
    set_score_xlim(ax, span);
    const double width = kernel_width(span, bins);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(models)); ++i) {
        py::object md = models[i];
        py::object scores = finite_rows(np.attr("array")(y_score_dict[md]));
        py::object mean_score = np.attr("mean")(scores);
        const double sd = spread(scores);
        py::str label = fmt("{0} (Score={1})", md, score_text(mean_score, span.probability));
        py::dict kws("bw_method"_a = bandwidth_factor(sd, width), "color"_a = colour("MorandiDark", i), "label"_a = label);
        distplot(scores, py::dict("bins"_a = bins, "hist"_a = false, "kde"_a = true, "ax"_a = ax, "kde_kws"_a = kws));
        py::dict line_kw("x"_a = mean_score, "linestyle"_a = "--", "linewidth"_a = 1, "color"_a = colour("MorandiDark", i));
        // A score without spread has no curve: its mean line carries the name.
        if (!(sd > 0.0)) line_kw["label"] = label;
        ax.attr("axvline")(**line_kw);
    }
    py::object mean_true = np.attr("mean")(y_true);
    target_rate_line(ax, mean_true, span.probability);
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

void density_means(py::object ax, const py::object& fontdicts, const py::object& n, const py::object& mean_true,
                   const py::object& mean_score, bool probability) {
    target_rate_line(ax, mean_true, probability);
    ax.attr("axvline")("x"_a = mean_score, "linestyle"_a = "--", "linewidth"_a = 1,
                       "color"_a = colour("ClassicGreyRed", 1), "label"_a = "Score");
    ax.attr("set_title")(fmt("N={0:,}  True={1:.2%}  Score={2}", n, mean_true, score_text(mean_score, probability)),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = fd_size(fontdicts, "legend"));
}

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
