// The single-variable and per-group WOE charts.  Both work on a copy of the
// frame they are given: the caller's column names and WOE / IV values stay
// as they were (a stored mapping table passed in directly is not touched).
#include "WOE/Bar_Painter/bar_painter.hpp"
#include "common/woe_charts.hpp"

namespace bar_painter {

using namespace pybind11::literals;

namespace {

const char* kPlotWoeDoc = R"doc(绘制单变量的WOE图（含统计表）。

左侧为各分箱的样本占比柱（蓝）及其中坏样本占比柱（红），右轴为WOE折线，每个分箱标注
"WOE (坏样本率)"；标题为 "变量名: IV=..."（IV 为各分箱 iv 之和，保留 5 位小数后按 .3f 显示）。
右侧为各分箱的 N、Prop、BadRate、Lift、WOE 统计表及 total 合计行（合计的 BadRate 为
坏样本总数 / 样本总数）。图为 12 × 5 英寸、200 dpi。

列名不区分大小写（按小写读取）；正负无穷的 woe、iv 按 0 绘制。函数在副本上工作，
不修改传入的表。分箱占比 p 在每个变量内按 n 计算；多变量的表按变量名排序，标题取排序后
第一个变量。函数返回前关闭图形（绘制出错时同样关闭）。

Parameters
----------
woe_df : pandas.DataFrame
    单变量WOE表（如 WOE 映射表中该变量的行），含 VAR、BIN_NUM、BIN_RANGE、N、N_BAD、
    AVG_BAD、LIFT、WOE、IV 列，每行一个分箱，按展示顺序排列
var_rename : str, optional
    标题中替换变量名的显示名，为空时使用变量名
to_show : bool, default True
    是否展示图片
save_dir : str, optional
    图片保存的文件夹（须已存在），为空时不保存
fig_name : str, default 'var.png'
    图片文件名，扩展名决定图片格式；文件名中的路径分隔符与 NUL 替换为 "_"，
    图片不会写到 save_dir 之外

Returns
-------
None

Examples
--------
>>> plot_woe(mapping_table[mapping_table['VAR'] == 'age'], var_rename='年龄',
...          to_show=False, save_dir='charts', fig_name='age.png')
)doc";

const char* kPlotWoeGroupDoc = R"doc(绘制单变量的分组WOE图（含各组WOE表）。

左侧为每个分组（按取值升序）一组并排的分箱占比柱（占比在组内按 n 计算，红色为坏样本
占比），右轴为每组一条WOE折线；图例给出各组的样本数 N、坏样本率 TR 与 IV；标题为
"变量名: IV_range=最小IV-最大IV"。右侧为各分箱、各分组的WOE表，列标题为 "<分组>_woe"
（分组取值可为文本或数字，如月份 202401）。图为 12 × 5 英寸、200 dpi。

列名不区分大小写（按小写读取，grp_name 可按原样或小写给出）；正负无穷的 woe、iv 视为缺失
（折线断开，表中为 nan），右轴范围只取有限值。各分组须有相同的分箱、相同的顺序与相同的
行标签（如 align_bin_num 的结果）。函数在副本上工作，不修改传入的表；返回前关闭图形
（绘制出错时同样关闭）。

Parameters
----------
woe_grp_df : pandas.DataFrame
    分组WOE表：各分组的单变量WOE表上下堆叠，含分组列
grp_name : str
    分组列名（原样或小写均可），必须给出
var_rename : str, optional
    标题中替换变量名的显示名，为空时使用变量名
to_show : bool, default True
    是否展示图片
save_dir : str, optional
    图片保存的文件夹（须已存在），为空时不保存
fig_name : str, default 'var_group.png'
    图片文件名；路径分隔符与 NUL 替换为 "_"，图片不会写到 save_dir 之外

Returns
-------
None

Examples
--------
>>> plot_woe_group(aligned[aligned['VAR'] == 'age'], grp_name='month',
...                to_show=False, save_dir='charts', fig_name='age_month.png')
)doc";

// A copy of the frame with lower-case column names and the infinite values of
// "woe" and "iv" replaced by `fill`.
py::object prepared_copy(const py::object& frame, py::object fill) {
    py::object df = frame.attr("copy")();
    py::list lower;
    for (py::handle c : df.attr("columns")) lower.append(c.attr("lower")());
    df.attr("columns") = lower;
    py::list woe_iv = str_list({"woe", "iv"});
    py::object np = vm::np();
    py::list infinities;
    infinities.append(np.attr("inf"));
    infinities.append(-np.attr("inf"));
    vm::set_item(df, woe_iv, df[woe_iv].attr("replace")(infinities, fill));
    return df;
}

py::object plot_woe(vm::Args& a) {
    vm::woe_charts::require_rows(a[0], "plot_woe");
    py::object df = prepared_copy(a[0], py::int_(0));
    vm::woe_charts::require_values(df, py::str("var"), "plot_woe", "variable name");
    // Each variable's rows with their share of the variable's rows, in
    // variable order.
    py::list parts;
    for (py::handle item : df.attr("groupby")("var")) {
        py::object part = py::reinterpret_borrow<py::tuple>(item)[1].attr("copy")();
        py::object n = part[py::str("n")];
        vm::set_item(part, py::str("p"), n / n.attr("sum")());
        parts.append(part);
    }
    py::object work = vm::pd().attr("concat")(parts).attr("copy")();
    py::object name = work[py::str("var")].attr("iloc")[py::int_(0)];
    py::object shown = vm::truth(a[1]) ? a[1] : name;
    py::object path = chart_path(a[3], a[4]);
    vm::woe_charts::draw_single(kModule, work, shown,
                                {"bin_num", "bin_range", "n", "p", "avg_bad", "n_bad", "lift", "woe", "iv"},
                                {"BadRate", "WOE (TargetRate)", true}, path, a[2]);
    return py::none();
}

py::object plot_woe_group(vm::Args& a) {
    vm::woe_charts::require_rows(a[0], "plot_woe_group");
    py::object df = prepared_copy(a[0], vm::np().attr("nan"));
    // The grouping column among the lower-cased names: as given, or its
    // lower-case form (a group column such as "Job" given as it stands in
    // the data).  Anything else is the KeyError pandas gives for a missing
    // column; None gets one that says what is missing.  Both come before a
    // figure exists.
    py::object grp_name = a[1];
    if (grp_name.is_none()) {
        py::str msg("plot_woe_group: grp_name is None; give the name of the grouping column");
        PyErr_SetObject(PyExc_KeyError, msg.ptr());
        throw py::error_already_set();
    }
    py::object columns = df.attr("columns");
    auto has = [&](const py::object& c) { return columns.attr("__contains__")(c).cast<bool>(); };
    if (!has(grp_name)) {
        py::object lower = PyUnicode_Check(grp_name.ptr()) ? py::object(grp_name.attr("lower")()) : py::object();
        if (!lower || !has(lower)) {
            PyErr_SetObject(PyExc_KeyError, grp_name.ptr());
            throw py::error_already_set();
        }
        grp_name = lower;
    }
    vm::woe_charts::require_values(df, py::str("var"), "plot_woe_group", "variable name");
    vm::woe_charts::require_values(df, grp_name, "plot_woe_group", "group value");
    py::object name = df[py::str("var")].attr("iloc")[py::int_(0)];
    py::object shown = vm::truth(a[2]) ? a[2] : name;
    py::object path = chart_path(a[4], a[5]);
    vm::woe_charts::draw_group(kModule, df, shown,
                               {grp_name, "bin_num", "bin_range", "n", "n_bad", "avg_bad", nullptr, "woe", "iv"},
                               {"WOE", true}, path, a[3]);
    return py::none();
}

}  // namespace

void def_plot_woe(py::module_& m) {
    vm::def(m, "plot_woe",
            {vm::req("woe_df"), vm::opt("var_rename", py::none()), vm::opt("to_show", py::bool_(true)),
             vm::opt("save_dir", py::none()), vm::opt("fig_name", py::str("var.png"))},
            plot_woe, kPlotWoeDoc);
}

void def_plot_woe_group(py::module_& m) {
    vm::def(m, "plot_woe_group",
            {vm::req("woe_grp_df"), vm::opt("grp_name", py::none()), vm::opt("var_rename", py::none()),
             vm::opt("to_show", py::bool_(true)), vm::opt("save_dir", py::none()),
             vm::opt("fig_name", py::str("var_group.png"))},
            plot_woe_group, kPlotWoeGroupDoc);
}

}  // namespace bar_painter
