// Velmora.WOE.chart_sketch: charts and cross-group tables of WOE tables that
// were computed elsewhere, in this module's own column layout (Var_Name,
// Bin_No, Bin_Value, Group_Name, n, n1, p, tr, lift, woe, iv).
//
// The charts draw through the shared WOE chart frame (common/woe_charts) with
// this module's `zhfont` and `palette`, looked up at every call.  Chart files
// are named after the variable through vm::file_in_dir, so a variable name
// cannot place a file outside the caller's directory.
#include "common/arg_kinds.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/woe_charts.hpp"

namespace {

using namespace pybind11::literals;

// Turns a grouped table into a bin-by-group matrix, derives a PSI table from that matrix, and
// prepares single-variable and per-group charts for vm::woe_charts to draw. cre_psi_table reaches
// both the matrix step and calc_iv as attributes of the Python module, so module setup has to put
// them there before the first call. Each entry point reads its bound arguments by index, and those
// indexes follow the parameter lists registered at the end. The chart functions settle title and
// output path first and then pass the table on.
constexpr const char* kModule = "Velmora.WOE.chart_sketch";

// ---- docstrings -------------------------------------------------------------

const char* kExtractDoc = R"doc(获取指标值矩阵.

把分组WOE表中的一个指标列排成"分箱 × 分组"的矩阵：行索引为
(Var_Name, Bin_No, Bin_Value) 三级，按升序排列；列为 Group_Name 的各个取值，按升序排列；
同一变量、分箱与分组有多行时取均值，某分组缺少的分箱为缺失值。

Parameters
----------
woe_grp_df : pandas.DataFrame
    分组WOE表，含 Var_Name、Bin_No、Bin_Value、Group_Name 及指标列
value_name : str, default 'lift'
    要排成矩阵的指标列名

Returns
-------
pandas.DataFrame
    指标值矩阵（pandas pivot_table 的结果）

Examples
--------
>>> extract_group_value(woe_grp_df, value_name='woe')
)doc";

const char* kPsiDoc = R"doc(计算psi值
psi = sum((a - e) * ln(a / e))

对指标值矩阵（见 extract_group_value）的每个分组、每个分箱，以分组的取值为 a、
期望值序列中同一位置的值为 e，计算 (a - e) * ln(a / e)（由 Velmora.Core.utils.calc_iv 计算）。
结果表每个分箱一行（行标签为 Bin_Value），最后加一行 "psi" 为各分组按分箱依次相加的合计
（缺失或无穷的项会带入合计）；最后加一列 "avg_psi" 为每行各分组取值的均值（跳过缺失值，
"psi" 行同样计算）。

Parameters
----------
woe_grp_df : pandas.DataFrame
    分组WOE表
exp_values : list, numpy.ndarray or pandas.Series
    期望值序列，与指标值矩阵的行一一对应（按 Var_Name、Bin_No、Bin_Value 排序）；
    个数少于矩阵行数时抛出 ValueError，多出的值不参与计算
value_name : str, default 'p'
    比较的指标列名，默认为分箱占比 p

Returns
-------
pandas.DataFrame
    分箱 × 分组的 psi 项，含 "psi" 合计行与 "avg_psi" 均值列

Examples
--------
>>> cre_psi_table(woe_grp_df, exp_values=[0.3, 0.4, 0.3])
)doc";

const char* kPlotDoc = R"doc(绘制变量的WOE图.

左侧为各分箱的样本占比柱（内含目标为1的样本占比）与右轴上的WOE折线（每个点标注
"WOE (目标率)"），标题为 "变量名: IV=..."；右侧为各分箱的 N、Prop、TargetRate、Lift、
WOE 统计表及 total 合计行。图为 12 × 5 英寸、200 dpi。无穷的WOE不参与右轴范围，
在表中照常显示。函数返回前关闭图形（绘制出错时同样关闭），不修改输入的表。

Parameters
----------
woe_df : pandas.DataFrame
    WOE表，一行一个分箱，含 Var_Name、Bin_No、Bin_Value、n、n1、p、tr、lift、woe、iv
var_rename : str, optional
    变量重命名，为真时替换标题中的变量名（不改变文件名）
to_show : bool, default True
    是否展示图片
save_dir : str, optional
    结果图片存放的文件夹，为真时把图片保存为 "<Var_Name>.png"；文件夹须已存在。
    文件名中的路径分隔符与 NUL 替换为 "_"，图片不会写到该文件夹之外

Returns
-------
None

Examples
--------
>>> plot_woe(woe_df, var_rename='年龄', to_show=False, save_dir='charts')
)doc";

const char* kPlotGroupDoc = R"doc(绘制变量的分组WOE图.

左侧为每个分组（按取值升序）一组并排的分箱占比柱（内含目标为1的占比）及右轴上每组一条
WOE折线，图例给出各组的样本数、目标率与IV；标题为 "变量名: IV_range=最小IV-最大IV"；
右侧为各分箱、各分组的WOE表。各分组须有相同的分箱与相同的行标签（如每组 0, 1, 2, ...）。
分组取值可为文本或数字（如月份 202401），列标题为 "<分组>_woe"。无穷的WOE不参与右轴
范围。函数返回前关闭图形（绘制出错时同样关闭），不修改输入的表。

Parameters
----------
woe_grp_df : pandas.DataFrame
    分组WOE表，含 Var_Name、Group_Name、Bin_No、Bin_Value、n、n1、p、tr、woe、iv
var_rename : str, optional
    变量重命名，为真时替换标题中的变量名（不改变文件名）
to_show : bool, default True
    是否展示图片
save_dir : str, optional
    结果图片存放的文件夹，为真时把图片保存为 "<Var_Name>_group.png"；文件夹须已存在。
    文件名中的路径分隔符与 NUL 替换为 "_"，图片不会写到该文件夹之外

Returns
-------
None

Examples
--------
>>> plot_woe_group(woe_grp_df, to_show=False, save_dir='charts')
)doc";

// Goes through the module attribute instead of calling the C++ function directly, because vm::Args
// is what the C++ bodies take, while the Python entry binds ordinary arguments itself.
py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// Builds a list and not a tuple, since pandas can read a tuple as one label.
py::list names(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* s : items) out.append(py::str(s));
    return out;
}

// ---- tables -----------------------------------------------------------------

py::object extract_group_value(vm::Args& a) {
    // A duplicated value or group column would be pivoted twice under the same
    // group labels, and the PSI table would read the second copy.
    vm::one_column(a[0], py::str("Group_Name"), "extract_group_value");
    // Only a str value_name is checked here; any other value goes to pivot_table as it is.
    if (PyUnicode_Check(a[1].ptr())) vm::one_column(a[0], a[1], "extract_group_value");
    // No aggfunc is given, so pandas averages repeated rows: lifts of 1.0 and 2.0 for one bin and
    // group give 1.5. observed=True keeps categorical keys from producing combinations that never
    // occur. A single name for values leaves the bare group labels as columns, which cre_psi_table
    // uses as its keys.
    return a[0].attr("pivot_table")("index"_a = names({"Var_Name", "Bin_No", "Bin_Value"}),
                                    "columns"_a = "Group_Name", "values"_a = a[1], "observed"_a = true);
}

// Pairs each group's column with the expected values by position, then adds the total row and the
// mean column. With actual 0.2, 0.8 and expected 0.5, 0.5 the terms are about 0.275 and 0.141, so
// the group's psi is about 0.416.
py::object cre_psi_table(vm::Args& a) {
    py::object pd = vm::pd();
    vm::woe_charts::require_rows(a[0], "cre_psi_table");
    vm::woe_charts::require_values(a[0], py::str("Group_Name"), "cre_psi_table", "group value");
    py::object matrix = self_attr("extract_group_value")(a[0], a[2]);
    // Taken once, so a generator serves every group as a list does.
    py::list expected = vm::builtin("list")(a[1]);
    vm::as_1d(expected, "exp_values", "cre_psi_table");
    // Counts the rows left after pivoting, not those of the input: three bins in four groups are
    // twelve input rows but need only three expected values.
    const py::ssize_t rows = py::len(matrix);
    if (static_cast<py::ssize_t>(py::len(expected)) < rows)
        throw py::value_error("cre_psi_table: exp_values has " + std::to_string(py::len(expected)) +
                              " values, expected one per row of the group value matrix (" + std::to_string(rows) +
                              ")");
    // pandas refuses columns of unequal length, so the surplus has to go: with 3 rows and 5
    // expected values, the first 3 are used.
    py::list expected_used = expected[vm::builtin("slice")(rows)];
    py::object calc_iv = self_attr("calc_iv");

    py::dict terms;
    py::list totals;
    for (py::handle g : matrix.attr("columns")) {
        py::dict pairs;
        // A plain list drops the three-level row index, so actual and expected meet by position
        // alone.
        pairs["actual"] = matrix[g].attr("tolist")();
        pairs["expected"] = expected_used;
        // calc_iv works row by row: one call per group gives each bin's term
        // exactly as a call per bin would.
        py::object t = calc_iv(pd.attr("DataFrame")(pairs), "actual", "expected");
        py::list values = t.attr("tolist")();
        terms[g] = values;
        // Totals are collected in column order, because the psi row is later assigned by position.
        // The pandas sum would skip missing terms, which the docstring says must show in the
        // total.
        totals.append(py::float_(vm::woe_charts::plain_sum(values)));
    }
    // reset_index turns the index levels back into columns, so Bin_Value can label the rows in
    // matrix order.
    py::object index = matrix.attr("reset_index")()[py::str("Bin_Value")];
    // The terms are plain lists, so the index only labels them; Series would be realigned to it
    // and lose their values.
    py::object table = pd.attr("DataFrame")(terms, "index"_a = index);
    py::object loc = table.attr("loc");
    // Assigning to a label that is not there yet makes loc append a row, one total per group
    // column.
    if (PyObject_SetItem(loc.ptr(), py::str("psi").ptr(), totals.ptr()) < 0) throw py::error_already_set();
    // Has to follow the psi row: that row then gets its mean too, and the totals still match the
    // number of columns when they are assigned.
    vm::set_item(table, py::str("avg_psi"), table.attr("mean")("axis"_a = 1));
    return table;
}

// ---- charts -----------------------------------------------------------------

py::object first_var_name(const py::object& frame) {
    // Reads the first row only, so the table is taken to hold one variable. iloc[0] raises
    // IndexError on an empty table, which is why both callers run require_rows first.
    return frame[py::str("Var_Name")].attr("iloc")[py::int_(0)];
}

// Returns None when save_dir is None or empty, and the drawing call receives that None as its
// path.
py::object chart_path(const py::object& save_dir, const py::object& var_name, const char* suffix) {
    if (!vm::truth(save_dir)) return py::none();
    // The file name fits the file system before the chart is drawn.
    vm::check_file_names(save_dir, py::make_tuple(var_name), suffix, "plot_woe");
    return vm::file_in_dir(save_dir, var_name, suffix);
}

py::object plot_woe(vm::Args& a) {
    const py::object& woe_df = a[0];
    vm::woe_charts::require_rows(woe_df, "plot_woe");
    py::object var_name = first_var_name(woe_df);
    // An empty var_rename counts as not given. Only the title uses this value; the path below is
    // built from var_name.
    py::object shown = vm::truth(a[1]) ? a[1] : var_name;
    py::object path = chart_path(a[3], var_name, ".png");
    // Column names are matched by position, and the order differs from the grouped call: here p
    // and tr come before n1.
    vm::woe_charts::draw_single(kModule, woe_df, shown,
                                {"Bin_No", "Bin_Value", "n", "p", "tr", "n1", "lift", "woe", "iv"},
                                {"TargetRate", "Woe (TargetRate)", false}, path, a[2]);
    return py::none();
}

py::object plot_woe_group(vm::Args& a) {
    const py::object& woe_grp_df = a[0];
    vm::woe_charts::require_rows(woe_grp_df, "plot_woe_group");
    vm::woe_charts::require_values(woe_grp_df, py::str("Group_Name"), "plot_woe_group", "group value");
    py::object var_name = first_var_name(woe_grp_df);
    py::object shown = vm::truth(a[1]) ? a[1] : var_name;
    py::object path = chart_path(a[3], var_name, "_group.png");
    // Here the group column leads and n1, tr, p follow n, so this list cannot be swapped with the
    // one in plot_woe.
    vm::woe_charts::draw_group(kModule, woe_grp_df, shown,
                               {py::str("Group_Name"), "Bin_No", "Bin_Value", "n", "n1", "tr", "p", "woe", "iv"},
                               {"Woe", false}, path, a[2]);
    return py::none();
}

}  // namespace

// An import that fails here makes the import of the whole module fail.
PYBIND11_MODULE(chart_sketch, m) {
    py::object os = py::module_::import("os");
    m.attr("os") = os;
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    m.attr("FontProperties") = py::module_::import("matplotlib.font_manager").attr("FontProperties");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    // cre_psi_table looks this attribute up on each call.
    m.attr("calc_iv") = py::module_::import("Velmora.Core.utils").attr("calc_iv");
    vm::woe_charts::register_font_and_palette(m);

    vm::def(m, "extract_group_value", {vm::req("woe_grp_df"), vm::opt("value_name", py::str("lift"))},
            extract_group_value, kExtractDoc);
    // exp_values sits between the other two, so value_name is a[2] here but a[1] in
    // extract_group_value.
    vm::def(m, "cre_psi_table",
            {vm::req("woe_grp_df"), vm::req("exp_values"), vm::opt("value_name", py::str("p"))}, cre_psi_table,
            kPsiDoc);
    // Shared so that both charts find var_rename at a[1], to_show at a[2] and save_dir at a[3],
    // after the table at a[0]. Reordering this list means changing both bodies.
    const std::vector<vm::Param> chart_params = {vm::opt("var_rename", py::none()), vm::opt("to_show", py::bool_(true)),
                                                 vm::opt("save_dir", py::none())};
    std::vector<vm::Param> single = {vm::req("woe_df")};
    single.insert(single.end(), chart_params.begin(), chart_params.end());
    std::vector<vm::Param> grouped = {vm::req("woe_grp_df")};
    grouped.insert(grouped.end(), chart_params.begin(), chart_params.end());
    vm::def(m, "plot_woe", single, plot_woe, kPlotDoc);
    vm::def(m, "plot_woe_group", grouped, plot_woe_group, kPlotGroupDoc);
}
