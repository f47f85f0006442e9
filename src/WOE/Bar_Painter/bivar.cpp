// The bivariate chart files: per variable the chart of its reference bins,
// and, with a grouping column, the chart of the new data on those bins per
// group.  The file names come from vm::safe_file_name, so the bivariate
// report finds them again with vm::file_in_dir(dir, name, ".png") and
// vm::file_in_dir(dir, name + "_" + group, ".png").
#include "common/arg_kinds.hpp"
#include "common/woe_charts.hpp"
#include "WOE/Bar_Painter/bar_painter.hpp"

namespace bar_painter {

using namespace pybind11::literals;

namespace {

const char* kBivarDoc = R"doc(生成一组变量的双变量图文件。

对 varlist 中的每个变量（图名为变量名去掉 woe_suffix 后的文本）：
1. 用参考WOE映射表中 VAR 等于图名的行绘制参考WOE图（plot_woe），保存为 "<图名>.png"；
2. group 为真时，先计算新数据映射到参考分箱上的分组WOE汇总（get_mapped_woe_summary，
   变量按图名计算），再对齐到参考分箱（align_bin_num），为每个变量绘制分组WOE图
   （plot_woe_group），保存为 "<图名>_<group>.png"。
所有参考图先于分组计算写出。参考表中没有某个图名的行时抛出 ValueError（此前的变量的参考图
已写出）。文件名中的路径分隔符与 NUL 替换为 "_"，图片不会写到 save_dir
之外；同名文件被覆盖。save_dir 为空时只绘制不保存，也不展示。

Parameters
----------
data : pandas.DataFrame
    新数据，含变量的原始列、目标列与分组列
varlist : list of str
    变量列表（通常为参考表 VAR 中的原始变量名）
sep : str
    目标列名（1 为坏，0 为好）
ref_woe_table : pandas.DataFrame
    参考WOE映射表
save_dir : str
    图片保存的文件夹（须已存在）
group : str, optional
    分组列名；为空时只绘制参考图
woe_suffix : str, default '_woe'
    WOE 列名的后缀，从变量名中去掉后作为图名

Returns
-------
None

Examples
--------
>>> get_bivar_graph(new_data, ['age', 'income'], 'target', mapping_table, 'charts', group='month')
)doc";

// The name a variable's rows carry in VAR: a str variable without its WOE
// suffix; any other column label (an int column 0) as it stands, so that it
// meets the rows the mapping table holds for it.
py::object chart_name(py::handle var, const py::object& woe_suffix) {
    if (!PyUnicode_Check(var.ptr())) return py::reinterpret_borrow<py::object>(var);
    if (!vm::truth(woe_suffix)) return py::str(var);
    return py::str(var).attr("replace")(woe_suffix, "");
}

py::object get_bivar_graph(vm::Args& a) {
    const py::object& data = a[0];
    py::list varlist = vm::builtin("list")(a[1]);
    const py::object& sep = a[2];
    const py::object& ref = a[3];
    const py::object& save_dir = a[4];
    const py::object& group = a[5];
    const py::object& woe_suffix = a[6];
    // A group column named 0 or "" is a group column too: only None means none.
    const bool grouped = !group.is_none();
    const py::ssize_t n = py::len(varlist);

    py::list charts;
    for (py::handle var : varlist) charts.append(chart_name(var, woe_suffix));
    // Every chart's file name fits the file system before the first is drawn.
    vm::check_file_names(save_dir, charts, ".png", "get_bivar_graph");
    if (grouped) {
        py::list grouped_names;
        for (py::handle chart : charts) grouped_names.append(vm::concat({chart, "_", group}));
        vm::check_file_names(save_dir, grouped_names, ".png", "get_bivar_graph");
    }
    // Everything the charts read is gathered and checked before the first
    // file is written: a variable without reference rows, or data the
    // grouped summary refuses (an empty frame, a column it cannot read),
    // leaves no chart of the earlier variables behind.
    py::object ref_var = ref[py::str("VAR")];
    std::vector<py::object> single_rows, group_rows;
    for (py::handle chart : charts) {
        py::object rows = ref[ref_var.attr("__eq__")(chart)];
        if (py::len(rows) == 0)
            throw py::value_error("get_bivar_graph: " + vm::py_repr(chart) +
                                  " has no rows in ref_woe_table (no VAR equal to it)");
        single_rows.push_back(rows);
    }
    if (grouped) {
        py::list grp;
        grp.append(group);
        // Summaries under the chart names, so that they meet the
        // reference rows of the same VAR when aligned.
        py::object summary = self_attr("get_mapped_woe_summary")(
            "data"_a = data, "ref_woe_table"_a = ref, "tgt_name"_a = sep, "varlist"_a = charts, "grp_name"_a = grp);
        py::object aligned =
            self_attr("align_bin_num")("woe_table"_a = ref, "grp_woe_df"_a = summary, "grp_name"_a = grp);
        py::object aligned_var = aligned[py::str("VAR")];
        for (py::handle chart : charts) {
            py::object rows = aligned[aligned_var.attr("__eq__")(chart)];
            vm::woe_charts::require_rows(rows, "get_bivar_graph");
            group_rows.push_back(rows);
        }
    }
    py::object bar = py::module_::import("tqdm").attr("tqdm")(
        "total"_a = grouped ? 2 * n : n, "desc"_a = "bivariate charts", "leave"_a = false);
    try {
        for (size_t i = 0; i < single_rows.size(); ++i) {
            py::object chart = charts[i];
            self_attr("plot_woe")(single_rows[i], "to_show"_a = false, "save_dir"_a = save_dir,
                                  "fig_name"_a = vm::safe_file_name(chart) + py::str(".png"));
            bar.attr("update")(1);
        }
        for (size_t i = 0; i < group_rows.size(); ++i) {
            py::object chart = charts[i];
            py::object file = vm::safe_file_name(vm::concat({chart, "_", group})) + py::str(".png");
            self_attr("plot_woe_group")(group_rows[i], "grp_name"_a = group, "to_show"_a = false,
                                        "save_dir"_a = save_dir, "fig_name"_a = file);
            bar.attr("update")(1);
        }
    } catch (...) {
        py::error_scope keep;
        bar.attr("close")();
        throw;
    }
    bar.attr("close")();
    return py::none();
}

}  // namespace

void def_get_bivar_graph(py::module_& m) {
    vm::def(m, "get_bivar_graph",
            {vm::req("data"), vm::req("varlist"), vm::req("sep"), vm::req("ref_woe_table"), vm::req("save_dir"),
             vm::opt("group", py::none()), vm::opt("woe_suffix", py::str("_woe"))},
            get_bivar_graph, kBivarDoc);
}

}  // namespace bar_painter
