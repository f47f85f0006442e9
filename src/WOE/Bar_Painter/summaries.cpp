// WOE summaries of new data on the bins of a reference WOE mapping table, and
// their alignment to the reference bins across groups.  Neither the caller's
// data nor the reference table is changed.
#include "WOE/Bar_Painter/bar_painter.hpp"

namespace bar_painter {

using namespace pybind11::literals;

namespace {

const char* kGetWoeTableDoc = R"doc(由分箱结果计算单变量的WOE表及 分箱区间 → WOE 的字典。

按 ("_bin_num_" + var, "_bin_range_" + var) 两列分组（缺失的分箱键自成一组，排在最后），
每个分箱一行，列依次为两个分箱列、MIN、MAX、N、AVG_SCORE、AVG_BAD、AVG_GOOD、N_BAD、
N_GOOD、BAD_PCT_PER_BIN、GOOD_PCT_PER_BIN、LIFT、WOE、IV，行索引为 0, 1, 2, ...。
AVG_BAD / AVG_GOOD 为目标等于 1 / 0 的行占目标非缺失行的比例；LIFT 为 AVG_BAD 除以各分箱
AVG_BAD 的简单平均；WOE 与 IV 由 calc_woe、calc_iv 按行计算，无穷或缺失值原样保留。
与 Grade_Mapper 的 WOETransformer._get_woe_table 结果相同。

Parameters
----------
binning_res : pandas.DataFrame
    分箱后的数据：含变量列 var、目标列 dep 及分箱列 "_bin_num_" + var、"_bin_range_" + var
var : str
    变量名
dep : str
    目标列名（1 为坏，0 为好）

Returns
-------
tuple
    (woe_table, woe_mapping_dict)：WOE表，以及按表中行顺序由分箱区间到 WOE 的字典
    （同一区间出现多次时取后一行的 WOE）

Examples
--------
>>> woe_table, mapping = get_woe_table(binned, 'age', 'target')
)doc";

const char* kSingleDoc = R"doc(把新数据映射到参考WOE映射表的分箱上，计算单变量的WOE汇总。

先用 mapping_woe 按参考表的分箱给新数据分箱（变量名中的 "_woe" 在映射时去掉），再在这些
分箱上由新数据重新计算WOE表（get_woe_table）。结果的列与参考表的列名及顺序完全相同：
BIN_NUM 为映射给出的分箱序号（按参考边界升序从 0 起），BIN_RANGE 为参考边界上的区间标签，
统计量（MIN ... IV）全部来自新数据，VAR 为传入的变量名。新数据没有落入的分箱不出现。
变量名与目标列名按原样使用（可含大写字母）。

Parameters
----------
data : pandas.DataFrame
    新数据，含变量的原始列与目标列
var : str
    变量名
ref_woe_table : pandas.DataFrame
    参考WOE映射表（多个变量的WOE表堆叠，含 VAR、BIN_NUM、BIN_RANGE、WOE、N 等列）
tgt_name : str
    目标列名（1 为坏，0 为好）

Returns
-------
pandas.DataFrame
    映射后的WOE汇总，行索引为 0, 1, 2, ...

Examples
--------
>>> get_mapped_woe_summary_single(new_data, 'age', mapping_table, 'target')
)doc";

const char* kGrpDoc = R"doc(按分组计算单变量映射到参考分箱上的WOE汇总。

先去掉变量为缺失值的行（有缺失时以 INFO 级别记录
"WARNING: Found Missing Value in <变量>, Missing Records Had Been Dropped!"），
不分组时返回 get_mapped_woe_summary_single 的结果；分组时按分组列（默认排序，分组值缺失的
行不属于任何组）逐组计算汇总，在每组汇总的末尾按 grp_name 的顺序加上各分组列及该组取值，
再按组的顺序上下拼接（每组行索引从 0 起）。category 类型的分组列在结果中仍为 category 类型，
类别、类别顺序及 ordered 标志与传入的列相同。

Parameters
----------
data : pandas.DataFrame
    新数据
var : str
    变量名
ref_woe_table : pandas.DataFrame
    参考WOE映射表
tgt_name : str
    目标列名
grp_name : list of str, optional
    分组列名列表（单个列名也可直接给出文本）；None 或空列表表示不分组

Returns
-------
pandas.DataFrame
    分组WOE汇总

Examples
--------
>>> get_mapped_woe_summary_grp(new_data, 'age', mapping_table, 'target', grp_name=['month'])
)doc";

const char* kStackDoc = R"doc(计算多个变量映射到参考分箱上的（分组）WOE汇总并上下拼接。

对 varlist 中的每个变量依次调用 get_mapped_woe_summary_grp，按变量顺序拼接结果（保留各自的
行索引）。

Parameters
----------
data : pandas.DataFrame
    新数据
ref_woe_table : pandas.DataFrame
    参考WOE映射表
tgt_name : str
    目标列名
varlist : list of str, optional
    变量列表；None 表示参考表 VAR 列中的全部变量（按首次出现的顺序）
grp_name : list of str, optional
    分组列名列表；None 或空列表表示不分组

Returns
-------
pandas.DataFrame
    各变量的WOE汇总，上下拼接

Examples
--------
>>> get_mapped_woe_summary(new_data, mapping_table, 'target', grp_name=['month'])
)doc";

const char* kAlignDoc = R"doc(把各分组的WOE汇总对齐到参考WOE映射表的分箱上。

对每个分组，以参考表的 (BIN_RANGE, VAR) 为左表做左连接：每个参考分箱一行、按参考表的行顺序，
分组没有的分箱统计量为缺失值；分组列填入该组取值。再按 [VAR] + 分组列排序分块，每块行索引
为 0, 1, 2, ...，BIN_NUM 改写为块内序号 1, 2, 3, ...。列顺序为 BIN_RANGE、VAR、BIN_NUM，
其后为其余各列。区间标签须与参考表逐字相同才能匹配。grp_woe_df 中 category 类型的分组列在结果中
仍为同一 category 类型，各块按其类别顺序排列。

Parameters
----------
woe_table : pandas.DataFrame
    参考WOE映射表（读取 BIN_RANGE、VAR 两列，全部变量都参与）
grp_woe_df : pandas.DataFrame
    分组WOE汇总（如 get_mapped_woe_summary 的结果）
grp_name : list of str
    分组列名列表（单个列名也可直接给出文本）

Returns
-------
pandas.DataFrame
    对齐后的分组WOE表

Examples
--------
>>> align_bin_num(mapping_table, grp_summary, ['month'])
)doc";

py::str S(const char* s) { return py::str(s); }

// ---- get_mapped_woe_summary_single --------------------------------------------

py::object mapped_summary_single(vm::Args& a) {
    const py::object& data = a[0];
    py::object var = a[1];
    const py::object& ref = a[2];
    const py::object& tgt_name = a[3];
    // A str variable without its WOE suffix; any other column label (an int
    // column 0) as it stands, as the mapping table holds it.
    py::object map_name = PyUnicode_Check(var.ptr()) ? py::object(py::str(var).attr("replace")("_woe", "")) : var;
    py::list names;
    names.append(map_name);
    py::object mapped = self_attr("mapping_woe")(data, names, ref, "suffix"_a = "_woe", "drop_bin_info"_a = false);

    // The mapping's own bin columns become the variable's bin columns; an
    // earlier binning's columns of that name give way.  Other columns keep
    // their names, so variable and target names with capitals are found.
    const py::str num_col = vm::concat({"_bin_num_", var}), range_col = vm::concat({"_bin_range_", var});
    py::list stale;
    py::object columns = mapped.attr("columns");
    for (const py::str& c : {num_col, range_col})
        if (columns.attr("__contains__")(c).cast<bool>()) stale.append(c);
    if (py::len(stale)) mapped = mapped.attr("drop")("columns"_a = stale);
    py::dict to_var;
    to_var["_BIN_NUM_"] = num_col;
    to_var["_BIN_RANGE_"] = range_col;
    mapped = mapped.attr("rename")("columns"_a = to_var);

    py::object table = self_attr("get_woe_table")(mapped, var, "dep"_a = tgt_name)[py::int_(0)];
    vm::set_item(table, S("VAR"), var);
    py::dict to_plain;
    to_plain[num_col] = "bin_num";
    to_plain[range_col] = "bin_range";
    table = table.attr("rename")("columns"_a = to_plain);
    py::list upper;
    for (py::handle c : table.attr("columns")) upper.append(c.attr("upper")());
    table.attr("columns") = upper;
    return table[vm::builtin("list")(ref.attr("columns"))];
}

// ---- get_mapped_woe_summary_grp -----------------------------------------------

py::object mapped_summary_grp(vm::Args& a) {
    py::object data = a[0];
    const py::object& var = a[1];
    const py::object& ref = a[2];
    const py::object& tgt_name = a[3];
    const py::object& grp_name = a[4];

    py::object missing = vm::one_column(data, var, "get_mapped_woe_summary_grp").attr("isna")();
    if (vm::truth(missing.attr("any")())) {
        py::list subset;
        subset.append(var);
        data = data.attr("dropna")("subset"_a = subset);
        self_attr("logging").attr("info")(py::str("WARNING: Found Missing Value in " + vm::py_str(var) +
                                                  ", Missing Records Had Been Dropped!"));
    }
    py::object single = self_attr("get_mapped_woe_summary_single");
    // No group: None or an empty list (a column named 0 or "" is a group column).
    const bool no_group = grp_name.is_none() ||
                          ((PyList_Check(grp_name.ptr()) || PyTuple_Check(grp_name.ptr())) && py::len(grp_name) == 0);
    if (no_group)
        return single("data"_a = data, "var"_a = var, "ref_woe_table"_a = ref, "tgt_name"_a = tgt_name);

    py::list cols = group_columns(grp_name);
    for (py::handle c : cols) vm::one_column(data, c, "get_mapped_woe_summary_grp");
    py::list parts;
    // observed: an unused category of a category group column is no group.
    for (py::handle item : data.attr("groupby")(cols, "observed"_a = true)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object summary =
            single("data"_a = kv[1], "var"_a = var, "ref_woe_table"_a = ref, "tgt_name"_a = tgt_name);
        py::tuple key = key_values(kv[0]);
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(cols)); ++i)
            vm::set_item(summary, cols[i], key[i]);
        parts.append(summary);
    }
    // No row with a value and a whole group (no rows, or every one missing):
    // the summary of no rows, with the group columns empty.
    if (!py::len(parts)) {
        py::object none = data.attr("iloc")[py::slice(0, 0, 1)];
        py::object summary =
            single("data"_a = none, "var"_a = var, "ref_woe_table"_a = ref, "tgt_name"_a = tgt_name);
        summary = summary.attr("iloc")[py::slice(0, 0, 1)];
        for (py::handle c : cols) vm::set_item(summary, c, none[c]);
        parts.append(summary);
    }
    py::object out = vm::pd().attr("concat")(parts);
    // A category group column comes back as a category column, not as the
    // group values it was set from.
    for (py::handle c : cols) vm::keep_category_dtype(out, c, data[c]);
    return out;
}

// ---- get_mapped_woe_summary ---------------------------------------------------

py::object mapped_summary(vm::Args& a) {
    const py::object& data = a[0];
    const py::object& ref = a[1];
    const py::object& tgt_name = a[2];
    py::object varlist = a[3];
    if (varlist.is_none()) varlist = vm::builtin("list")(ref[S("VAR")].attr("unique")());
    py::object grp = self_attr("get_mapped_woe_summary_grp");
    py::list parts;
    for (py::handle var : varlist) parts.append(grp(data, var, ref, tgt_name, a[4]));
    return vm::pd().attr("concat")(parts);
}

// ---- align_bin_num ------------------------------------------------------------

py::object align_bin_num(vm::Args& a) {
    const py::object& woe_table = a[0];
    const py::object& grp_woe_df = a[1];
    py::list cols = group_columns(a[2]);
    py::object pd = vm::pd();

    py::list key_cols = str_list({"BIN_RANGE", "VAR"});
    py::object ref_keys = woe_table[key_cols];
    py::list upper;
    for (py::handle c : ref_keys.attr("columns")) upper.append(c.attr("upper")());
    ref_keys.attr("columns") = upper;

    py::list merged;
    for (py::handle item : grp_woe_df.attr("groupby")(cols, "observed"_a = true)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object block = ref_keys.attr("merge")(kv[1], "on"_a = key_cols, "how"_a = "left");
        py::tuple key = key_values(kv[0]);
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(cols)); ++i)
            vm::set_item(block, cols[i], key[i]);
        merged.append(block);
    }
    // A grp_woe_df with no row of a whole group value has no blocks: the
    // aligned table of no rows, with the columns it would have.
    py::object all = py::len(merged) ? pd.attr("concat")(merged)
                                     : ref_keys.attr("iloc")[py::slice(0, 0, 1)].attr("merge")(
                                           grp_woe_df.attr("iloc")[py::slice(0, 0, 1)], "on"_a = key_cols, "how"_a = "left");
    // The caller's category dtype back on each group column, so the blocks
    // below come in the column's category order and keep its dtype (an index
    // level grouped by has no column to take it from).
    py::object grp_columns = grp_woe_df.attr("columns");
    for (py::handle c : cols)
        if (grp_columns.contains(c)) vm::keep_category_dtype(all, c, grp_woe_df[c]);

    py::list block_keys = str_list({"VAR"});
    for (py::handle c : cols) block_keys.append(c);
    py::list blocks;
    for (py::handle item : all.attr("groupby")(block_keys, "observed"_a = true)) {
        py::object block = py::reinterpret_borrow<py::tuple>(item)[1]
                               .attr("drop")("columns"_a = S("BIN_NUM"))
                               .attr("reset_index")("drop"_a = true);
        py::object labels = block.attr("index");
        vm::set_item(block, S("BIN_NUM"), labels + py::int_(1));
        blocks.append(block);
    }
    py::object out = py::len(blocks) ? pd.attr("concat")(blocks) : all.attr("iloc")[py::slice(0, 0, 1)];
    if (!out.attr("columns").contains(S("BIN_NUM"))) vm::set_item(out, S("BIN_NUM"), vm::pd().attr("Series")(
                                                            py::list(), "dtype"_a = "int64"));
    py::list order = str_list({"BIN_RANGE", "VAR", "BIN_NUM"});
    for (py::handle c : out.attr("columns"))
        if (!order.attr("__contains__")(c).cast<bool>()) order.append(c);
    return out[order];
}

}  // namespace

// One routine builds the WOE table for both modules: Grade_Mapper's
// WOETransformer._get_woe_table, which reads nothing of its object.  It
// calls the same calc_woe / calc_iv objects this module took from there.
py::object get_woe_table(vm::Args& a) {
    py::object routine = vm::modattr("Velmora.WOE.Grade_Mapper", "WOETransformer").attr("_get_woe_table");
    py::object res = a[0];
    const py::object& dep = a[2];
    // WOE counts target 1 as bad and 0 as good, as Grade_Mapper's
    // get_woe_table checks it; a category target is read by its values.
    vm::distinct_columns(a[1], dep, "get_woe_table", "var", "dep");
    py::object values = vm::require_binary_target(vm::one_column(res, dep, "get_woe_table"), dep, "get_woe_table");
    // The table counts the values as checked (a narrow float widened, a
    // category's values, pyarrow's bools as numpy's), not the frame's own column.
    if (!py::object(res[dep].attr("dtype")).equal(values.attr("dtype"))) {
        res = res.attr("copy")(py::arg("deep") = false);
        vm::set_item(res, dep, values);
    }
    return routine(py::none(), res, a[1], dep);
}

void def_get_woe_table(py::module_& m) {
    vm::def(m, "get_woe_table", {vm::req("binning_res"), vm::req("var"), vm::req("dep")}, get_woe_table,
            kGetWoeTableDoc);
}

void def_mapped_summaries(py::module_& m) {
    vm::def(m, "get_mapped_woe_summary_single",
            {vm::req("data"), vm::req("var"), vm::req("ref_woe_table"), vm::req("tgt_name")}, mapped_summary_single,
            kSingleDoc);
    vm::def(m, "get_mapped_woe_summary_grp",
            {vm::req("data"), vm::req("var"), vm::req("ref_woe_table"), vm::req("tgt_name"),
             vm::opt("grp_name", py::none())},
            mapped_summary_grp, kGrpDoc);
    vm::def(m, "get_mapped_woe_summary",
            {vm::req("data"), vm::req("ref_woe_table"), vm::req("tgt_name"), vm::opt("varlist", py::none()),
             vm::opt("grp_name", py::none())},
            mapped_summary, kStackDoc);
}

void def_align_bin_num(py::module_& m) {
    vm::def(m, "align_bin_num", {vm::req("woe_table"), vm::req("grp_woe_df"), vm::req("grp_name")}, align_bin_num,
            kAlignDoc);
}

}  // namespace bar_painter
