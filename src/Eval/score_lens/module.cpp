// Module top level of Velmora.Eval.score_lens.
#include "Eval/score_lens/score_lens.hpp"
#include "common/atomic_file.hpp"
#include "common/chart_fonts.hpp"

namespace score_lens {

using namespace pybind11::literals;

// The index follows Python list rules: with the three colours of ClassicBlueRedGrey, 0 to 2 are
// valid and -1 gives the last one.
py::object colour(const char* palette_name, py::ssize_t i) {
    py::object lst = self_attr("palette")[py::str(palette_name)];
    return lst[py::int_(i)];
}

py::object def_plain(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                     const char* doc) {
    return vm::def(m, name, std::move(params), std::move(impl), doc);
}

// Builds the function without binding it, passes it through the module's decorator and binds only
// the wrapped result. Callers who look the name up on the module therefore get the timed version.
py::object def_timed(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                     const char* doc) {
    vm::FunctionDef d;
    d.name = name;
    d.module = kModule;
    // A std::string must not be built from a null pointer, so a null doc becomes an empty text.
    d.doc = doc ? doc : "";
    d.params = std::move(params);
    d.impl = std::move(impl);
    py::object bare = vm::make_function(std::move(d));
    // The decorator is taken from m itself, so register_timeit has to run on this module before
    // the first def_timed call; otherwise this lookup raises.
    py::object wrapped = m.attr("timeit_decorator")(bare);
    m.attr(name) = wrapped;
    return wrapped;
}

void run_driver(const char* title, py::object title_size, py::object title_weight, py::object square_figsize,
                const py::object& to_show, const py::object& save_path,
                const std::function<void(py::object ax)>& draw) {
    py::object plt = self_attr("plt");
    // One number serves as both width and height, so 8 gives a figure of 8 by 8 inches.
    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(square_figsize, square_figsize));
    // pyplot keeps a figure registered until it is closed, so from here on a failure must pass
    // through the handler below before it leaves.
    try {
        plt.attr("suptitle")(title, "fontsize"_a = title_size, "fontweight"_a = title_weight);
        py::object ax = plt.attr("subplot")(1, 1, 1);
        draw(ax);
        // Runs after draw, when the texts that draw adds are already in the figure.
        vm::chart_fonts::apply_fonts(fig);
        // Write the file before showing: an interactive back end may hand
        // back an emptied figure once it has been shown.
        if (vm::truth(save_path))
            vm::write_atomically(save_path, [&](const py::object& tmp) { fig.attr("savefig")(tmp, "bbox_inches"_a = "tight"); },
                                 "save_path");
        if (vm::truth(to_show)) plt.attr("show")();
    } catch (...) {
        // Catches C++ exceptions as well as Python ones; the bare throw then passes the same
        // exception on to the caller.
        close_after_error(plt, fig);
        throw;
    }
    // Stands outside the try block, so an error raised by this close does not lead to a second
    // close.
    plt.attr("close")(fig);
}

void run_driver(const char* title, const py::object& fontdicts, py::object square_figsize, const py::object& to_show,
                const py::object& save_path, const std::function<void(py::object ax)>& draw) {
    py::object sup = fd(fontdicts, "suptitle");
    // Both keys are required. A missing one raises before the other overload creates its figure,
    // so there is nothing to close in that case.
    run_driver(title, sup[S("size")], sup[S("weight")], std::move(square_figsize), to_show, save_path, draw);
}

void close_after_error(const py::object& plt, const py::object& fig) {
    py::error_scope keep;  // close without losing the pending error
    // A failure of close itself is dropped here, so the caller's rethrow still carries the error
    // that started the cleanup.
    try {
        plt.attr("close")(fig);
    } catch (py::error_already_set&) {
    }
}

namespace {

const char* kTimeitDoc = R"(计时装饰器：记录一次调用的耗时（不输出、不保存），参数、结果与异常原样传递。

参数:
    func: 被包装的函数

返回:
    保留 func 名称、文档与属性（__wrapped__ 指向 func）的包装函数
)";

py::object timeit_decorator(vm::Args& a) {
    py::object func = a[0];
    vm::FunctionDef d;
    d.name = "wrapper";
    d.qualname = "timeit_decorator.<locals>.wrapper";
    d.module = kModule;
    d.params = {vm::varargs("args"), vm::varkw("kwargs")};
    // The lambda holds func by value, so the wrapper keeps the function alive for as long as it
    // exists itself.
    d.impl = [func](vm::Args& w) -> py::object {
        py::object time_mod = self_attr("time");
        py::object start_time = time_mod.attr("time")();
        py::tuple args = w[0];
        py::dict kwargs = w[1];
        // If func raises, the exception leaves from this line and the end time is not taken.
        py::object result = func(*args, **kwargs);
        py::object end_time = time_mod.attr("time")();
        py::object elapsed_time = end_time - start_time;  // measured, not reported
        (void)elapsed_time;
        return result;
    };
    py::object wrapper = vm::make_function(std::move(d));
    // The wrapper's own (*args, **kwargs) signature would hide the wrapped
    // function's from inspect.signature, which follows __wrapped__ only when
    // no explicit signature stands in the way.
    py::delattr(wrapper, "__signature__");
    // functools.wraps writes func's name, qualified name, module and doc over the ones set above,
    // and sets __wrapped__.
    return self_attr("wraps")(func)(wrapper);
}

}  // namespace

void register_timeit(py::module_& m) {
    vm::def(m, "timeit_decorator", {vm::req("func")}, timeit_decorator, kTimeitDoc);
}

}  // namespace score_lens

PYBIND11_MODULE(score_lens, m) {
    using namespace score_lens;
    // The imports are bound as module attributes because the helpers fetch plt, time and wraps
    // through self_attr when they run. Rebinding one of these on the module changes what later
    // calls use.
    m.attr("os") = py::module_::import("os");
    m.attr("start") = py::module_::import("tracemalloc").attr("start");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("NamedAgg") = py::module_::import("pandas.core.groupby.generic").attr("NamedAgg");
    py::object metrics = py::module_::import("sklearn.metrics");
    m.attr("roc_curve") = metrics.attr("roc_curve");
    m.attr("precision_recall_curve") = metrics.attr("precision_recall_curve");
    m.attr("auc") = metrics.attr("auc");
    py::object fm = py::module_::import("matplotlib.font_manager");
    m.attr("FontProperties") = fm.attr("FontProperties");
    m.attr("findfont") = fm.attr("findfont");
    m.attr("sns") = py::module_::import("seaborn");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("density") = py::module_::import("sklearn.utils.extmath").attr("density");
    m.attr("time") = py::module_::import("time");
    m.attr("wraps") = py::module_::import("functools").attr("wraps");

    // A star import takes just these names. Others, such as plot_gain_curve or the axes functions,
    // are reached as module attributes.
    py::list all;
    for (const char* n : {"calc_pr", "summarize_pr", "plot_pr_curve", "calc_roc", "plot_ks_curve", "plot_roc_curve",
                          "calc_equid_dist", "plot_kde_curve", "plot_dist_curve", "calc_equid_pct", "summarize_pct",
                          "plot_pct_curve", "evaluate_performance", "evaluate_distribution",
                          "comparison_performance", "calc_lift_apt"})
        all.append(py::str(n));
    m.attr("__all__") = all;

    // List order carries meaning: the percentile charts take ClassicBlueRedGrey entry 0 for the
    // score, 1 for the target rate and 2 for the baseline. Reordering a list recolours the charts.
    py::dict palette;
    palette["ClassicBlueRedGrey"] = vm::builtin("list")(py::make_tuple("#0099CC", "#FF6666", "#CCCCCC"));
    palette["ClassicGreyRed"] = vm::builtin("list")(py::make_tuple("#333333", "#CC0033"));
    palette["Colors"] = vm::builtin("list")(py::make_tuple("#0099CC", "#FF6666", "#99CC99", "#FF9966"));
    palette["MorandiDark"] = vm::builtin("list")(py::make_tuple("#965454", "#656565", "#6b5152"));
    m.attr("palette") = palette;

    // Only suptitle has a weight, which run_driver reads next to the size; the other entries are
    // passed to matplotlib as font dictionaries or read for their size.
    auto preset = [](int sup, int sub, int axis, int legend) {
        py::dict p;
        p["suptitle"] = py::dict("size"_a = sup, "weight"_a = "bold");
        p["subtitle"] = py::dict("size"_a = sub);
        p["axislabel"] = py::dict("size"_a = axis);
        p["legend"] = py::dict("size"_a = legend);
        return p;
    };
    // Has to be bound before the register calls: register_pct and register_gain read the "main"
    // preset from m to build their parameter defaults.
    py::dict fontdicts;
    fontdicts["sub"] = preset(16, 14, 12, 10);
    fontdicts["main"] = preset(20, 17, 14, 14);
    m.attr("fontdicts") = fontdicts;

    // Comes first because def_timed, used by later registrations, fetches timeit_decorator from m.
    register_timeit(m);
    register_pr(m);
    register_roc(m);
    register_kde(m);
    register_tables(m);
    register_dist(m);
    register_pct(m);
    register_gain(m);
    register_evaluation(m);
}
