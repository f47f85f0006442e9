// Module-level forms of the mapping-table, transformation and chart steps.
#include "WOE/Grade_Conductor/grade_conductor.hpp"
#include "common/atomic_file.hpp"

namespace grade_conductor {

namespace {

// Exposes the mapping-table, transformation and chart steps as plain Python functions, bound at
// the end with their argument names and defaults. Loading and stacking go straight to load_table
// and stack_tables, while saving, transforming and plotting find their step by name through
// self_attr. No state is held between calls. The wrappers read their arguments by position, in the
// order of the registration lists, so reordering a list means changing the indexes in its wrapper
// too.
const char* kLoadDoc = R"doc(加载WOE映射表（CSV路径或数据框）。

CSV 中 VAR 列按文本读取、数值按原样精度读取；各变量的行用布尔掩码选取（不构造查询表达式）。

参数:
    mapping_table_csv: CSV 文件路径（str 或 os.PathLike，如 pathlib.Path）或 pandas.DataFrame

返回:
    (变量列表, {变量名: 该变量的WOE表})
)doc";

const char* kGetDoc = R"doc(按字典的插入顺序堆叠各变量的WOE表，得到WOE映射表（索引不重新编号）。

参数:
    woe_dict: {变量名: WOE表}

返回:
    WOE映射表
)doc";

const char* kSaveDoc = R"doc(把WOE映射表写入CSV文件（不含索引列）。

参数:
    woe_dict: {变量名: WOE表}
    save_dir: CSV 文件路径
)doc";

const char* kTransformDoc = R"doc(用WOE映射表把数据转换为WOE（mapping_woe），原数据不变。

参数:
    data: 数据框
    varlist: 变量列表
    woe_mapping_table: WOE映射表
    woe_suffix: WOE 列名后缀，默认 "_woe"

返回:
    新的数据框
)doc";

const char* kPlotDoc = R"doc(绘制双变量图（get_bivar_graph），图片直接写入 save_dir（须已存在）。

参数:
    data: 数据框
    varlist: 变量列表
    dep: 目标列名
    ref_woe_table: 参考WOE映射表
    group: 分组列名（None 时只绘制参考图）
    save_dir: 图片目录
)doc";

py::object load(vm::Args& a) {
    auto [varlist, tables] = load_table(a[0]);
    return py::make_tuple(varlist, tables);
}

py::object get_table(vm::Args& a) { return stack_tables(a[0]); }

py::object save(vm::Args& a) {
    py::object table = self_attr("get_mapping_table")(a[0]);
    // Runs before the file step, so a name that is not text raises while the target path is still
    // untouched.
    check_saved_names(table, "save_mapping_table");
    vm::write_atomically(a[1], [&](const py::object& tmp) {
        // A lone surrogate that load_table made from an undecodable byte is written back as that
        // byte; without this handler the UTF-8 encoder would raise on it.
        table.attr("to_csv")(tmp, py::arg("index") = false, py::arg("errors") = "surrogateescape");
    }, "save_mapping_table");
    return py::none();
}

py::object transform(vm::Args& a) {
    return self_attr("mapping_woe")(a[0], a[1], a[2], py::arg("suffix") = a[3], py::arg("drop_bin_info") = true);
}

py::object plot(vm::Args& a) {
    self_attr("get_bivar_graph")(py::arg("data") = a[0], py::arg("varlist") = a[1], py::arg("sep") = a[2],
                                 py::arg("ref_woe_table") = a[3], py::arg("group") = a[4],
                                 py::arg("save_dir") = a[5]);
    return py::none();
}

}  // namespace

void register_functions(py::module_& m) {
    vm::def(m, "load_mapping_table", {vm::req("mapping_table_csv")}, load, kLoadDoc);
    vm::def(m, "get_mapping_table", {vm::req("woe_dict")}, get_table, kGetDoc);
    vm::def(m, "save_mapping_table", {vm::req("woe_dict"), vm::req("save_dir")}, save, kSaveDoc);
    // Only woe_suffix may be left out; transform hands it on as suffix.
    vm::def(m, "transform",
            {vm::req("data"), vm::req("varlist"), vm::req("woe_mapping_table"), vm::opt("woe_suffix", py::str("_woe"))},
            transform, kTransformDoc);
    vm::def(m, "plot_bivar_graph_func",
            {vm::req("data"), vm::req("varlist"), vm::req("dep"), vm::req("ref_woe_table"), vm::req("group"),
             vm::req("save_dir")},
            plot, kPlotDoc);
}

}  // namespace grade_conductor
