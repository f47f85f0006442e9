// WOEPlotter and WOEAnalyzer: the chart and analysis functions behind stored
// options.  An argument that is None falls back to the object's attribute,
// read at the moment of the call; the module function is looked up at every
// call and receives every argument by position.
#include "WOE/Bar_Painter/bar_painter.hpp"

namespace bar_painter {

using namespace pybind11::literals;

namespace {

// Puts two Python classes in front of the module's chart and analysis functions. A method takes
// its bound arguments by index, with a[0] the instance, fills the gaps through or_attr where an
// attribute exists for them, and calls the module function that self_attr finds by name. The only
// state is the set of instance attributes written by init_plotter, which serves both constructors.
// def_classes joins each function to its parameter list and help text; the order of that list
// fixes the indices, so the two must change together.
const char* kPlotterDoc = R"doc(WOE 绘图器：保存绘图选项，转调 plot_woe 与 plot_woe_group。

方法的参数为 None 时使用对象的同名属性（调用时读取），否则使用传入的值（False、0、空文本
也按原样使用）。

Parameters
----------
var_rename : str, optional
    标题中的显示名
to_show : bool, default True
    是否展示图片
save_dir : str, optional
    图片保存的文件夹
fig_name : str, default 'var.png'
    图片文件名（两种图共用）
grp_name : str, optional
    分组图的分组列名

Attributes
----------
var_rename, to_show, save_dir, fig_name, grp_name
    构造时传入的值，可随时读取或重新赋值

Examples
--------
>>> plotter = WOEPlotter(to_show=False, save_dir='charts', grp_name='month')
>>> plotter.plot(woe_df, fig_name='age.png')
>>> plotter.plot_group(aligned_df, fig_name='age_month.png')
)doc";

const char* kPlotDoc = R"doc(绘制单变量WOE图（转调 plot_woe）。

Parameters
----------
woe_df : pandas.DataFrame
    单变量WOE表
var_rename : str, optional
    显示名，None 时使用属性 var_rename
to_show : bool, optional
    是否展示，None 时使用属性 to_show
save_dir : str, optional
    保存文件夹，None 时使用属性 save_dir
fig_name : str, optional
    文件名，None 时使用属性 fig_name

Returns
-------
None

Examples
--------
>>> plotter.plot(woe_df, to_show=False)
)doc";

const char* kPlotGroupDoc = R"doc(绘制分组WOE图（转调 plot_woe_group）。

Parameters
----------
woe_grp_df : pandas.DataFrame
    分组WOE表
grp_name : str, optional
    分组列名，None 时使用属性 grp_name
var_rename : str, optional
    显示名，None 时使用属性 var_rename
to_show : bool, optional
    是否展示，None 时使用属性 to_show
save_dir : str, optional
    保存文件夹，None 时使用属性 save_dir
fig_name : str, optional
    文件名，None 时使用属性 fig_name（默认 'var.png'）

Returns
-------
None

Examples
--------
>>> plotter.plot_group(aligned_df, grp_name='month')
)doc";

// The attributes named in this text come from the constructor's parameter names in def_classes;
// renaming one there changes the attribute as well.
const char* kAnalyzerDoc = R"doc(WOE 分析器：保存参考WOE映射表与目标列名，转调本模块的六个分析函数。

方法的参数为 None 时使用对象的属性（调用时读取），否则使用传入的值。

Parameters
----------
ref_woe_table : pandas.DataFrame, optional
    参考WOE映射表
tgt_name : str, optional
    目标列名（1 为坏，0 为好）

Attributes
----------
ref_woe_table, tgt_name
    构造时传入的值，可随时读取或重新赋值

Examples
--------
>>> analyzer = WOEAnalyzer(ref_woe_table=mapping_table, tgt_name='target')
>>> analyzer.get_mapped_woe_summary(new_data, grp_name=['month'])
>>> analyzer.get_bivar_graph(new_data, ['age'], save_dir='charts', group='month')
)doc";

const char* kAnWoeTableDoc = R"doc(计算单变量的WOE表（转调 get_woe_table）。

Parameters
----------
binning_res : pandas.DataFrame
    分箱后的数据
var : str
    变量名
dep : str, optional
    目标列名，None 时使用属性 tgt_name

Returns
-------
tuple
    (WOE表, 分箱区间 → WOE 字典)

Examples
--------
>>> analyzer.get_woe_table(binned, 'age')
)doc";

const char* kAnSingleDoc = R"doc(单变量映射到参考分箱上的WOE汇总（转调 get_mapped_woe_summary_single）。

Parameters
----------
data : pandas.DataFrame
    新数据
var : str
    变量名
ref_woe_table : pandas.DataFrame, optional
    参考WOE映射表，None 时使用属性 ref_woe_table
tgt_name : str, optional
    目标列名，None 时使用属性 tgt_name

Returns
-------
pandas.DataFrame
    WOE汇总

Examples
--------
>>> analyzer.get_mapped_woe_summary_single(new_data, 'age')
)doc";

const char* kAnGrpDoc = R"doc(单变量分组映射WOE汇总（转调 get_mapped_woe_summary_grp）。

Parameters
----------
data : pandas.DataFrame
    新数据
var : str
    变量名
ref_woe_table : pandas.DataFrame, optional
    参考WOE映射表，None 时使用属性 ref_woe_table
tgt_name : str, optional
    目标列名，None 时使用属性 tgt_name
grp_name : list of str, optional
    分组列名列表，原样传递

Returns
-------
pandas.DataFrame
    分组WOE汇总

Examples
--------
>>> analyzer.get_mapped_woe_summary_grp(new_data, 'age', grp_name=['month'])
)doc";

const char* kAnStackDoc = R"doc(多变量映射WOE汇总（转调 get_mapped_woe_summary）。

Parameters
----------
data : pandas.DataFrame
    新数据
ref_woe_table : pandas.DataFrame, optional
    参考WOE映射表，None 时使用属性 ref_woe_table
tgt_name : str, optional
    目标列名，None 时使用属性 tgt_name
varlist : list of str, optional
    变量列表，原样传递
grp_name : list of str, optional
    分组列名列表，原样传递

Returns
-------
pandas.DataFrame
    各变量的WOE汇总

Examples
--------
>>> analyzer.get_mapped_woe_summary(new_data, varlist=['age', 'income'])
)doc";

const char* kAnAlignDoc = R"doc(把分组WOE汇总对齐到参考分箱（转调 align_bin_num，不使用属性）。

Parameters
----------
woe_table : pandas.DataFrame
    参考WOE映射表
grp_woe_df : pandas.DataFrame
    分组WOE汇总
grp_name : list of str
    分组列名列表

Returns
-------
pandas.DataFrame
    对齐后的分组WOE表

Examples
--------
>>> analyzer.align_bin_num(mapping_table, grp_summary, ['month'])
)doc";

// The '_woe' default quoted here is set separately in def_classes, so a change there has to be
// repeated in this text.
const char* kAnBivarDoc = R"doc(生成双变量图文件（转调 get_bivar_graph）。

Parameters
----------
data : pandas.DataFrame
    新数据
varlist : list of str
    变量列表
sep : str, optional
    目标列名，None 时使用属性 tgt_name
ref_woe_table : pandas.DataFrame, optional
    参考WOE映射表，None 时使用属性 ref_woe_table
save_dir : str, optional
    图片保存的文件夹，原样传递（None 时不保存）
group : str, optional
    分组列名，原样传递
woe_suffix : str, default '_woe'
    WOE 列名后缀，原样传递

Returns
-------
None

Examples
--------
>>> analyzer.get_bivar_graph(new_data, ['age'], save_dir='charts', group='month')
)doc";

// The argument unless it is None, else the object's attribute now.
py::object or_attr(const py::object& self, const py::object& arg, const char* attr) {
    // Only None triggers the fallback, so False, 0 and an empty string override the stored option.
    // The reverse is that None cannot switch an option off: with save_dir 'charts' stored, passing
    // save_dir=None still saves there; an empty string does not. The attribute is read only when
    // needed, so a deleted one raises AttributeError only then.
    return arg.is_none() ? py::object(self.attr(attr)) : arg;
}

py::object init_plotter(vm::Args& a) {
    py::object self = a[0];
    // Starts at 1 to skip self and names each attribute after its parameter. For the analyzer this
    // sets ref_woe_table and tgt_name; a parameter added to a constructor's list becomes an
    // attribute with no change here. The names passed to or_attr must match these.
    for (size_t i = 1; i < a.size(); ++i) py::setattr(self, a.name(i).c_str(), a[i]);
    return py::none();
}

py::object plot(vm::Args& a) {
    const py::object& self = a[0];
    // All five arguments are passed, so plot_woe's own defaults do not apply here. An option that
    // is None in both places arrives as None: without var_rename the title shows the variable's
    // name, and without save_dir no file is written.
    self_attr("plot_woe")(a[1], or_attr(self, a[2], "var_rename"), or_attr(self, a[3], "to_show"),
                          or_attr(self, a[4], "save_dir"), or_attr(self, a[5], "fig_name"));
    return py::none();
}

py::object plot_group(vm::Args& a) {
    const py::object& self = a[0];
    // grp_name comes before var_rename, as in plot_woe_group's own parameter list. If neither the
    // call nor the object supplies it, plot_woe_group raises KeyError. fig_name falls back to the
    // attribute shared with plot, so a group chart uses 'var.png' by default rather than that
    // function's 'var_group.png'; both kinds of chart saved to one folder need distinct names.
    self_attr("plot_woe_group")(a[1], or_attr(self, a[2], "grp_name"), or_attr(self, a[3], "var_rename"),
                                or_attr(self, a[4], "to_show"), or_attr(self, a[5], "save_dir"),
                                or_attr(self, a[6], "fig_name"));
    return py::none();
}

py::object an_woe_table(vm::Args& a) {
    // The parameter is called dep here, yet its fallback is the tgt_name attribute. The result of
    // the module function is returned unchanged.
    return self_attr("get_woe_table")(a[1], a[2], or_attr(a[0], a[3], "tgt_name"));
}

py::object an_single(vm::Args& a) {
    const py::object& self = a[0];
    return self_attr("get_mapped_woe_summary_single")(a[1], a[2], or_attr(self, a[3], "ref_woe_table"),
                                                      or_attr(self, a[4], "tgt_name"));
}

py::object an_grp(vm::Args& a) {
    const py::object& self = a[0];
    // a[5], the grouping columns, goes through as given, None included, because the constructor
    // stores no attribute for it.
    return self_attr("get_mapped_woe_summary_grp")(a[1], a[2], or_attr(self, a[3], "ref_woe_table"),
                                                   or_attr(self, a[4], "tgt_name"), a[5]);
}

py::object an_stack(vm::Args& a) {
    const py::object& self = a[0];
    // There is no var parameter here, so the reference table sits at a[2] and the target at a[3],
    // one place earlier than in the two single-variable methods.
    return self_attr("get_mapped_woe_summary")(a[1], or_attr(self, a[2], "ref_woe_table"),
                                               or_attr(self, a[3], "tgt_name"), a[4], a[5]);
}

// The reference table must be given in the call, even when the object holds one in ref_woe_table.
py::object an_align(vm::Args& a) { return self_attr("align_bin_num")(a[1], a[2], a[3]); }

py::object an_bivar(vm::Args& a) {
    const py::object& self = a[0];
    // sep falls back to tgt_name. The last three arguments pass straight through: a save_dir of
    // None draws the charts without saving them, a group of None leaves out the grouped charts,
    // and a woe_suffix of None keeps the variable names whole.
    return self_attr("get_bivar_graph")(a[1], a[2], or_attr(self, a[3], "tgt_name"),
                                        or_attr(self, a[4], "ref_woe_table"), a[5], a[6], a[7]);
}

}  // namespace

void def_classes(py::module_& m) {
    py::object none = py::none();
    py::dict plotter;
    // The real defaults live in this constructor, such as to_show True and fig_name 'var.png'.
    plotter["__init__"] = vm::method(m, "WOEPlotter", "__init__",
                                     {vm::req("self"), vm::opt("var_rename", none), vm::opt("to_show", py::bool_(true)),
                                      vm::opt("save_dir", none), vm::opt("fig_name", py::str("var.png")),
                                      vm::opt("grp_name", none)},
                                     init_plotter);
    // The options default to None so that an omitted one reaches the stored attribute. A default
    // of True for to_show here would hide a plotter built with to_show=False.
    plotter["plot"] = vm::method(m, "WOEPlotter", "plot",
                                 {vm::req("self"), vm::req("woe_df"), vm::opt("var_rename", none),
                                  vm::opt("to_show", none), vm::opt("save_dir", none), vm::opt("fig_name", none)},
                                 plot, kPlotDoc);
    // The grouping column is the first option after the frame, so plot_group(df, 'month') sets
    // grp_name and not var_rename.
    plotter["plot_group"] = vm::method(
        m, "WOEPlotter", "plot_group",
        {vm::req("self"), vm::req("woe_grp_df"), vm::opt("grp_name", none), vm::opt("var_rename", none),
         vm::opt("to_show", none), vm::opt("save_dir", none), vm::opt("fig_name", none)},
        plot_group, kPlotGroupDoc);
    // The class is made once its dict holds all the methods; the empty tuple means it names no
    // base classes.
    m.attr("WOEPlotter") = vm::make_class(m, "WOEPlotter", py::make_tuple(), plotter, py::object(), kPlotterDoc);

    py::dict analyzer;
    // Both parameters are optional, so an analyzer can be created empty and have its table and
    // target assigned later; until then a method called without them passes None on.
    analyzer["__init__"] = vm::method(m, "WOEAnalyzer", "__init__",
                                      {vm::req("self"), vm::opt("ref_woe_table", none), vm::opt("tgt_name", none)},
                                      init_plotter);
    analyzer["get_woe_table"] =
        vm::method(m, "WOEAnalyzer", "get_woe_table",
                   {vm::req("self"), vm::req("binning_res"), vm::req("var"), vm::opt("dep", none)}, an_woe_table,
                   kAnWoeTableDoc);
    analyzer["get_mapped_woe_summary_single"] = vm::method(
        m, "WOEAnalyzer", "get_mapped_woe_summary_single",
        {vm::req("self"), vm::req("data"), vm::req("var"), vm::opt("ref_woe_table", none), vm::opt("tgt_name", none)},
        an_single, kAnSingleDoc);
    // grp_name comes last, matching index 5 in an_grp.
    analyzer["get_mapped_woe_summary_grp"] =
        vm::method(m, "WOEAnalyzer", "get_mapped_woe_summary_grp",
                   {vm::req("self"), vm::req("data"), vm::req("var"), vm::opt("ref_woe_table", none),
                    vm::opt("tgt_name", none), vm::opt("grp_name", none)},
                   an_grp, kAnGrpDoc);
    analyzer["get_mapped_woe_summary"] =
        vm::method(m, "WOEAnalyzer", "get_mapped_woe_summary",
                   {vm::req("self"), vm::req("data"), vm::opt("ref_woe_table", none), vm::opt("tgt_name", none),
                    vm::opt("varlist", none), vm::opt("grp_name", none)},
                   an_stack, kAnStackDoc);
    analyzer["align_bin_num"] =
        vm::method(m, "WOEAnalyzer", "align_bin_num",
                   {vm::req("self"), vm::req("woe_table"), vm::req("grp_woe_df"), vm::req("grp_name")}, an_align,
                   kAnAlignDoc);
    // Unlike in the module function, sep, ref_woe_table and save_dir may be omitted here.
    // woe_suffix carries a real default instead of None because no attribute stands behind it.
    analyzer["get_bivar_graph"] =
        vm::method(m, "WOEAnalyzer", "get_bivar_graph",
                   {vm::req("self"), vm::req("data"), vm::req("varlist"), vm::opt("sep", none),
                    vm::opt("ref_woe_table", none), vm::opt("save_dir", none), vm::opt("group", none),
                    vm::opt("woe_suffix", py::str("_woe"))},
                   an_bivar, kAnBivarDoc);
    m.attr("WOEAnalyzer") = vm::make_class(m, "WOEAnalyzer", py::make_tuple(), analyzer, py::object(), kAnalyzerDoc);
}

}  // namespace bar_painter
