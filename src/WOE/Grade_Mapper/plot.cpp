// plot_monotonicity_check: a column of a WOE table as a line chart, titled
// with the monotonicity of its bad rate, shown on screen.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/chart_fonts.hpp"

namespace grade_mapper {

namespace {

// Draws one column of a WOE table against the table's index and reports on the chart whether the
// bad rate is strictly monotonic. The verdict comes from is_monotonic on AVG_BAD, whichever column
// is drawn, and feeds both the default title and the text box. The pyplot calls act on the current
// figure, so their order matters.
const char* kDoc = R"doc(绘制WOE表某一列的折线图，并标注坏账率（AVG_BAD）的严格单调性，显示在屏幕上。

参数:
    data: WOE表（需含 column 与 AVG_BAD 列）
    column: 绘制的列名
    title: 标题，默认 None（按检验结果生成 "Monotonicity Check: ..."）
    include_missing: True 时表的第一行是缺失值箱，不参与单调性检验，默认 True

说明:
    图不保存、不关闭。

示例:
    >>> plot_monotonicity_check(woe_table, 'WOE')
)doc";

py::object plot(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& column = a.get("column");
    const py::object& title = a.get("title");
    py::object plt = py::module_::import("matplotlib.pyplot");
    py::object series = data[column];
    // Only the test skips the first row; the line still shows every row of the table.
    py::object tested = vm::truth(a.get("include_missing"))
                            ? py::object(data.attr("iloc")[py::slice(1, std::nullopt, std::nullopt)])
                            : data;
    // Strict, so two neighbouring bins of equal bad rate give "Not"; bins without a bad rate are
    // dropped before the comparison.
    py::tuple res = self_attr("is_monotonic")(tested, "AVG_BAD", py::arg("direction") = "auto",
                                              py::arg("strict") = true, py::arg("handle_nan") = "drop");
    const bool ok = vm::truth(res[0]);
    const std::string dir = vm::py_str(vm::builtin("int")(res[1]));

    // Makes a new current figure, without which the calls below would draw into one the caller
    // left open.
    py::object fig = plt.attr("figure")(py::arg("figsize") = py::make_tuple(10, 6));
    plt.attr("plot")(data.attr("index"), series.attr("values"), "bo-", py::arg("linewidth") = 2,
                     py::arg("markersize") = 6);
    // A rising bad rate reads "Monotonicity Check: Strict Monotonic 1". With fewer than two bins
    // to test the result is (True, 0), which reads "Strict Monotonic 0".
    py::object text = vm::is_none(title)
                          ? py::object(py::str(std::string("Monotonicity Check: ") + (ok ? "Strict" : "Not") +
                                               " Monotonic " + (ok ? dir : "")))
                          : title;
    plt.attr("title")(text, py::arg("fontsize") = 14);
    plt.attr("xlabel")("Index");
    plt.attr("ylabel")("Value");
    plt.attr("grid")(true, py::arg("alpha") = 0.3);
    py::dict box;
    box["boxstyle"] = "round";
    box["facecolor"] = "wheat";
    box["alpha"] = 0.8;
    // Placed in axes fractions, near the top left corner whatever the data's range. The box shows
    // the verdict even when the caller's title replaces the default one.
    plt.attr("text")(0.02, 0.98,
                     py::str(std::string("Strict Monotonic: ") + (ok ? "True" : "False") + "\n Direction: " + dir),
                     py::arg("transform") = plt.attr("gca")().attr("transAxes"), py::arg("verticalalignment") = "top",
                     py::arg("bbox") = box);
    vm::chart_fonts::apply_fonts(fig);
    // Comes after the texts and fonts are set, since the margins are fitted to the size of the
    // labels.
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace

void register_plot(py::module_& m) {
    vm::def(m, "plot_monotonicity_check",
            {vm::req("data"), vm::req("column"), vm::opt("title", py::none()), vm::opt("include_missing", py::bool_(true))},
            plot, kDoc);
}

}  // namespace grade_mapper
