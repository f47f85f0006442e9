// Distribution plots of one column, drawn with seaborn on pyplot's current
// figure; nothing is saved, shown or closed.
#include "Feature/Spread_View/spread_view.hpp"
#include "common/arg_checks.hpp"

#include "common/boundary.hpp"
#include "common/chart_fonts.hpp"

namespace spread_view {

namespace {

// Used for registering the class, for looking it up in plot_distribution, and as the caller name
// given to the column checks, so the registered name and the looked-up name cannot drift apart.
constexpr const char* kClass = "DistributionPlotter";
constexpr const char* kTitle = "Distribution Plot";

const char* kClassDoc = R"(Distribution plots of one numeric column.

Each drawing method opens a new pyplot figure and leaves it open (the
histogram's seaborn figure-level plot opens a second one of its own); the
caller shows, saves or closes them.

Parameters
----------
data : pandas.DataFrame
score : str
    the column to draw (taken once, at construction)

Examples
--------
>>> DistributionPlotter(df, 'score').plot('kdeplot', title='Score')
)";

const char* kInitDoc = "Store data and score and take the column data[score] as plot_series.";
const char* kRugDoc = "Density curve with a rug of the observations (purple).";
const char* kKdeDoc = "Filled density curve (orange).";
const char* kDisDoc = "Histogram of `nbins` bins with a density curve (seaborn displot).";
const char* kPlotDoc = R"(Draw with the named method: 'rugplot', 'kdeplot' or 'displot' (exact
spelling); any other name raises ValueError before anything is drawn.)";
const char* kFuncDoc = R"(DistributionPlotter(data, score).plot(method, title, figsize, nbins).

Parameters
----------
data : pandas.DataFrame
score : str
method : str, default 'displot'
    'rugplot', 'kdeplot' or 'displot'
title : str, default 'Distribution Plot'
figsize : tuple, default (15, 15)
nbins : int, default 10
    bins of the histogram ('displot' only)
)";

// A tuple is immutable, so register_plotter can build it once and share that one object as the
// default of several signatures.
py::object figsize_default() { return py::make_tuple(15, 15); }

// The new figure becomes pyplot's current one. The seaborn calls below pass no axes, so kdeplot
// and rugplot draw on it; this must therefore run before them.
void open_figure(const py::object& figsize) { self_attr("plt").attr("figure")(py::arg("figsize") = figsize); }

// Titles and labels the current axes, the last step of every plot (its
// figure's texts then all exist and get the CJK fallback font).
void label(const py::object& self, const py::object& title) {
    py::object plt = self_attr("plt");
    // Chart text as vm::py_str shows it: matplotlib cannot draw a lone
    // surrogate (a name that is not valid UTF-8).
    plt.attr("title")(py::str(vm::py_str(title)));
    // Read from the instance at draw time, whereas the plotted values were fixed at construction:
    // assigning a new score to an existing plotter changes this label but not the data.
    plt.attr("xlabel")(py::str(vm::py_str(self.attr("score"))));
    plt.attr("ylabel")("Density");
    vm::chart_fonts::apply_fonts(plt.attr("gcf")());
}

// The series as drawn: under its name as vm::py_str shows it, which seaborn
// puts on the axis (matplotlib cannot draw a lone surrogate).
py::object drawn(const py::object& self) {
    // Series.rename with a string returns a new Series, so plot_series keeps its original name and
    // can be drawn repeatedly.
    py::object series = self.attr("plot_series");
    return series.attr("rename")(py::str(vm::py_str(series.attr("name"))));
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    self.attr("data") = a[1];
    self.attr("score") = a[2];
    // The scores as numbers (the shared score rule): dates, durations, text
    // and complex numbers are refused by name before any figure opens.
    self.attr("plot_series") =
        vm::score_numbers(vm::one_column(a[1], a[2], kClass), "score column " + vm::py_repr(a[2]), kClass);
    // Python raises TypeError when __init__ returns anything but None.
    return py::none();
}

// The indexes into a follow the parameter list in register_plotter: self, figsize, title. Both
// layers take the same renamed series and land on the same axes, the curve first and the rug
// second.
py::object rugplot(vm::Args& a) {
    py::object self = a[0];
    open_figure(a[1]);
    py::object sns = self_attr("sns");
    py::object series = drawn(self);
    sns.attr("kdeplot")(series, py::arg("color") = "purple");
    sns.attr("rugplot")(series, py::arg("color") = "purple");
    label(self, a[2]);
    return py::none();
}

py::object kdeplot(vm::Args& a) {
    py::object self = a[0];
    open_figure(a[1]);
    self_attr("sns").attr("kdeplot")(drawn(self), py::arg("fill") = true, py::arg("color") = "orange");
    label(self, a[2]);
    return py::none();
}

py::object displot(vm::Args& a) {
    // Checked before open_figure, so a refused nbins leaves no empty figure behind.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    py::object self = a[0];
    open_figure(a[1]);
    self_attr("sns").attr("displot")(drawn(self), py::arg("kde") = true, py::arg("bins") = a[3]);
    // displot makes its own figure, which is pyplot's current one by now, so the title, labels and
    // fonts go to the histogram.
    label(self, a[2]);
    return py::none();
}

// Equality as Python defines it. A method that is not a string, such as None, simply compares
// unequal and ends in plot's ValueError, while an exception raised by the comparison itself
// (result -1) is passed on.
bool equals(py::handle a, const char* b) {
    int r = PyObject_RichCompareBool(a.ptr(), py::str(b).ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object plot(vm::Args& a) {
    // Runs whatever the method, so nbins is checked for 'rugplot' and 'kdeplot' too, although they
    // do not use it.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    py::object self = a[0];
    const py::object& method = a[1];
    const py::object& title = a[2];
    const py::object& figsize = a[3];
    if (equals(method, "rugplot")) {
        // Called through the instance, so a subclass that overrides a drawing method is honoured,
        // and by keyword, because plot takes title before figsize while the drawing methods take
        // figsize before title.
        self.attr("plot_rugplot")(py::arg("figsize") = figsize, py::arg("title") = title);
    } else if (equals(method, "kdeplot")) {
        self.attr("plot_kdeplot")(py::arg("figsize") = figsize, py::arg("title") = title);
    } else if (equals(method, "displot")) {
        self.attr("plot_displot")(py::arg("figsize") = figsize, py::arg("title") = title, py::arg("nbins") = a[4]);
    } else {
        throw py::value_error("Unsupported method: " + vm::py_str(method) +
                              ". Choose from 'rugplot', 'kdeplot', 'displot'.");
    }
    return py::none();
}

// With no self, every index is that of the function's own parameters. For example, nbins=20
// arrives as a[5], reaches plot as a[4] and displot as a[3]. The plotter is dropped on return; the
// figures stay open because pyplot holds them.
py::object plot_distribution(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    py::object plotter = self_attr(kClass)(a[0], a[1]);
    plotter.attr("plot")(py::arg("method") = a[2], py::arg("title") = a[3], py::arg("figsize") = a[4],
                         py::arg("nbins") = a[5]);
    return py::none();
}

}  // namespace

// The order of each parameter list fixes the a[i] indexes its implementation reads, so inserting
// or moving a parameter means changing both.
void register_plotter(py::module_& m) {
    py::object figsize = figsize_default();
    py::str title(kTitle);
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__", {vm::req("self"), vm::req("data"), vm::req("score")}, init,
                                kInitDoc);
    ns["plot_rugplot"] = vm::method(m, kClass, "plot_rugplot",
                                    {vm::req("self"), vm::opt("figsize", figsize), vm::opt("title", title)}, rugplot,
                                    kRugDoc);
    ns["plot_kdeplot"] = vm::method(m, kClass, "plot_kdeplot",
                                    {vm::req("self"), vm::opt("figsize", figsize), vm::opt("title", title)}, kdeplot,
                                    kKdeDoc);
    // nbins comes last, which keeps figsize and title at the same positions as in the other two
    // drawing methods.
    ns["plot_displot"] = vm::method(
        m, kClass, "plot_displot",
        {vm::req("self"), vm::opt("figsize", figsize), vm::opt("title", title), vm::opt("nbins", py::int_(10))},
        displot, kDisDoc);
    // Here title precedes figsize, unlike in the drawing methods above; plot reads them as a[2]
    // and a[3].
    ns["plot"] = vm::method(m, kClass, "plot",
                            {vm::req("self"), vm::opt("method", py::str("displot")), vm::opt("title", title),
                             vm::opt("figsize", figsize), vm::opt("nbins", py::int_(10))},
                            plot, kPlotDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);

    // The defaults repeat those of plot, because plot_distribution passes all four options on
    // explicitly and plot's own defaults never apply on that route. Change both together.
    vm::def(m, "plot_distribution",
            {vm::req("data"), vm::req("score"), vm::opt("method", py::str("displot")), vm::opt("title", title),
             vm::opt("figsize", figsize), vm::opt("nbins", py::int_(10))},
            plot_distribution, kFuncDoc);
}

}  // namespace spread_view
