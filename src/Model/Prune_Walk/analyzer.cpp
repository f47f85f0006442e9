// BackwardEliminationAnalyzer: stable variables, the variable-count chart
// and the per-round trend of one performance metric.
#include "Model/Prune_Walk/prune_walk.hpp"
#include "common/atomic_file.hpp"
#include "Model/model_shared.hpp"
#include "common/chart_fonts.hpp"

namespace prune_walk {

namespace {

// Builds the Python class that reads the round records of a backward elimination and turns them
// into results. The constructor stores the list, and the three query methods each read it again on
// every call, so they can be called in any order. They rely on the record keys "round",
// "selected_vars", "n_vars_out" and "perf". The registration function at the end attaches
// signatures and annotations and publishes the class on the module.
constexpr const char* kClass = "BackwardEliminationAnalyzer";

const char* kClassDoc = R"(向后变量消除结果分析器。

参数:
    results (list): BackwardVariableEliminator.run 的返回值（各轮记录）

示例:
    >>> analyzer = BackwardEliminationAnalyzer(results)
    >>> analyzer.plot_var_reduction()
    >>> analyzer.get_stable_vars(top_n=20)
)";

py::object init(vm::Args& a) {
    // Holds the given list itself, not a copy. A later run of the eliminator starts a new list, so
    // this object keeps showing the records it was given.
    a[0].attr("results") = exact_list(a.get("results"), "results");
    return py::none();
}

py::object stable_vars(vm::Args& a) {
    py::object top_n = a.get("top_n");
    if (!top_n.is_none()) top_n = int_arg(top_n, "top_n");
    py::object results = a[0].attr("results");
    // With no records the loop would leave `stable` a null object, which must not reach sorted().
    if (py::len(results) == 0) return py::list();
    py::object set_ = vm::builtin("set");
    py::object stable;
    for (py::handle rec : results) {
        py::object s = set_(rec[py::str("selected_vars")]);
        // The first record's set is the starting value, and each later one can only shrink it:
        // {a,b,c}, {b,c}, {b,c,d} leaves {b,c}.
        stable = stable ? stable.attr("intersection")(s) : s;
    }
    // A set has no fixed order, so the names are sorted before the cut. top_n therefore takes the
    // first names alphabetically, not the most important ones, and a negative value drops names
    // from the end, as in any Python slice.
    py::object out = vm::builtin("sorted")(stable);
    if (!top_n.is_none()) out = out[py::slice(py::none(), top_n, py::none())];
    return out;
}

py::object plot(vm::Args& a) {
    py::object figsize = exact_tuple(a.get("figsize"), "figsize");
    py::object save_path = exact_str(a.get("save_path"), "save_path", true);
    py::list rounds, n_vars;
    for (py::handle rec : a[0].attr("results")) {
        rounds.append(rec[py::str("round")]);
        n_vars.append(rec[py::str("n_vars_out")]);
    }
    py::object plt = py::module_::import("matplotlib.pyplot");
    py::object mticker = py::module_::import("matplotlib.ticker");
    auto [fig, ax] = vm::unpack2(plt.attr("subplots")(py::arg("figsize") = figsize));
    ax.attr("plot")(rounds, n_vars, py::arg("marker") = "o", py::arg("linewidth") = 2, py::arg("color") = "#4C72B0");
    ax.attr("set_xlabel")("消除轮次");
    ax.attr("set_ylabel")("保留变量数");
    ax.attr("set_title")("向后变量消除：变量数量变化");
    // Rounds are whole numbers, so ticks such as 1.5 are kept off the axis.
    ax.attr("xaxis").attr("set_major_locator")(mticker.attr("MaxNLocator")(py::arg("integer") = true));
    // Runs once all the labels exist and before tight_layout, which measures the text it has to
    // fit.
    vm::chart_fonts::apply_fonts(fig);
    plt.attr("tight_layout")();
    // An empty path is treated like None and shows the chart.
    if (!save_path.is_none() && vm::truth(save_path)) {
        vm::write_atomically(save_path, [&](const py::object& tmp) {
            fig.attr("savefig")(tmp, py::arg("dpi") = 150, py::arg("bbox_inches") = "tight");
        }, "save_path");
        // pyplot keeps a reference to every open figure, so a saved one has to be closed to be
        // released.
        plt.attr("close")(fig);
    } else {
        plt.attr("show")();
    }
    return py::none();
}

py::object perf_trend(vm::Args& a) {
    py::object dataset = exact_str(a.get("dataset"), "dataset");
    py::object metric = exact_str(a.get("metric"), "metric");
    py::object DataFrame = vm::pd().attr("DataFrame");
    py::list rows;
    for (py::handle rec : a[0].attr("results")) {
        py::object perf = rec.attr("get")("perf");
        if (perf.is_none()) perf = py::dict();
        // A round without this data set gives no row, while a round whose entry lacks the metric
        // gives a row holding None. If only round 2 of three lacks "mdl", the frame has rounds 1
        // and 3.
        if (!model_shared::contains(perf, dataset)) continue;
        py::object entry = perf[dataset];
        if (entry.is_none()) continue;
        py::object value = py::none();
        if (PyDict_Check(entry.ptr())) {
            value = entry.attr("get")(metric);
        } else if (py::isinstance(entry, DataFrame)) {
            // The rounds store one-row performance summaries: the metric is a column.
            if (model_shared::contains(entry.attr("columns"), metric) && py::len(entry) > 0)
                value = entry[metric].attr("iloc")[py::int_(0)];
        }
        py::dict row;
        row["round"] = rec[py::str("round")];
        row[metric] = value;
        rows.append(row);
    }
    return DataFrame(rows);
}

}  // namespace

void register_analyzer(py::module_& m) {
    py::object none = py::none();
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__", {vm::req("self"), ann(vm::req("results"), "List[Dict]")}, init);
    py::object sv = vm::method(m, kClass, "get_stable_vars", {vm::req("self"), ann(vm::opt("top_n", none), "Optional[int]")},
                               stable_vars, "每一轮都保留的变量（按名称排序），可取前 top_n 个。");
    set_return_annotation(sv, "List[str]");
    ns["get_stable_vars"] = sv;
    py::object pv = vm::method(m, kClass, "plot_var_reduction",
                               {vm::req("self"), ann(vm::opt("figsize", py::make_tuple(8, 4)), "Tuple[int, int]"),
                                ann(vm::opt("save_path", none), "Optional[str]")},
                               plot, "各轮保留变量数折线图；给出 save_path 时保存（150 dpi）并关闭，否则显示。");
    set_return_annotation(pv, "None");
    ns["plot_var_reduction"] = pv;
    py::object pt = vm::method(m, kClass, "get_perf_trend",
                               {vm::req("self"), ann(vm::opt("dataset", py::str("mdl")), "str"),
                                ann(vm::opt("metric", py::str("IV")), "str")},
                               perf_trend, "某数据集某指标随轮次的变化（round 与指标两列）。");
    set_return_annotation(pt, "pd.DataFrame");
    ns["get_perf_trend"] = pt;
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace prune_walk
