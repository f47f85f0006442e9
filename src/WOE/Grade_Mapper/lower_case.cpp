// Lower-case WOE mapping tables (var_name, bin_no, bin_value, woe, n):
// convert_single_var_woe, WOEMappingTransformer and woe_transform_trelvo.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace grade_mapper {

namespace {

// The class is bound under this name at registration and trelvo looks it up by the same name at
// call time, so both must keep using this one constant.
constexpr const char* kClass = "WOEMappingTransformer";

const char* kConvertDoc = R"doc(用小写格式的WOE映射表把单个原始变量映射为分箱编号或WOE。

映射表行 var_name == var + "_woe"，bin_value 为左闭右开区间 "[a,b)"（"inf" 表示正无穷），
各变量的箱须按区间升序编号 0, 1, 2 ...。

参数:
    data: 数据框
    var: 原始变量名
    woe_mapping_table: 映射表，需含 var_name、bin_no、bin_value、woe、n 列
    missing_ref: 缺失值填充值，None 表示不填充（0 也会用于填充），默认 None
    ret_bin_no: True 返回分箱编号，False 返回WOE，默认 False

返回:
    与 data 行对齐的序列（pandas.cut 的分类结果或其WOE映射）；区间外的值为缺失

示例:
    >>> convert_single_var_woe(df, 'age', table, missing_ref=-999999)
)doc";

const char* kClassDoc = R"doc(小写格式WOE映射表的转换器。

参数:
    woe_mapping_table: 映射表（var_name、bin_no、bin_value、woe、n）
    missing_ref: 缺失值填充值，默认 None（不填充）
    ret_bin_no: 是否输出分箱编号而非WOE，默认 False
    ret_category: 是否保留分类类型（否则转为浮点数），默认 False
    rename_orig_var: True 时原始值改名为 var + suffix，结果占用原变量名，默认 False
    suffix: 列名后缀，默认空字符串（结果覆盖原变量列）
)doc";

const char* kSingleDoc = R"doc(转换单个变量（在传入的数据框上写入结果列）。

参数:
    data: 数据框
    var: 原始变量名

返回:
    数据框：rename_orig_var 为 True 时为新数据框（原值在 var + suffix，结果在 var），
    否则为传入的数据框本身，结果写入 var + suffix。
)doc";

const char* kTransformDoc = R"doc(在数据副本上依次转换 varlist 中的变量，原数据框不被修改。

参数:
    data: 数据框
    varlist: 变量名列表

返回:
    新的数据框
)doc";

const char* kTrelvoDoc = R"doc(用小写格式WOE映射表（CSV路径或数据框）转换多个变量。

映射表的列名先转为小写（在副本上进行，不修改传入的数据框），再用 WOEMappingTransformer 转换。

参数:
    data: 数据框
    varlist: 变量名列表
    woe_mapping_path: CSV文件路径（str 或 os.PathLike，如 pathlib.Path）或映射表数据框
    missing_ref, ret_bin_no, ret_category, rename_orig_var, suffix: 同 WOEMappingTransformer

返回:
    新的数据框

示例:
    >>> woe_transform_trelvo(df, ['age'], 'woe_map.csv', missing_ref=-999999)
)doc";

// Turns one edge of an interval into a double. Only the exact text "inf" is matched here; other
// text, such as "-5" or "1e3", goes to Python's own float parser, so an empty or non-numeric piece
// raises its ValueError.
double parse_edge(const std::string& piece) {
    // Surrounding white space is stripped as str.strip does.
    py::object stripped = py::str(piece).attr("strip")();
    if (vm::py_str(stripped) == "inf") return std::numeric_limits<double>::infinity();
    PyObject* f = PyFloat_FromString(stripped.ptr());
    // A null result means Python has already set the exception, which is passed on as it is.
    // Otherwise the reference is owned here and is released only after the double has been read
    // out.
    if (!f) throw py::error_already_set();
    const double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
}

// Rebuilds the variable's bins from the interval texts, cuts the column on them and, unless bin
// numbers are wanted, maps each bin to its WOE. The table links to the result only through bin_no,
// which must match the interval's position counted from 0.
py::object convert(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& var = a.get("var");
    const py::object& table = a.get("woe_mapping_table");
    const py::object& missing_ref = a.get("missing_ref");
    const bool ret_bin_no = vm::truth(a.get("ret_bin_no"));

    // The "_woe" ending belongs to the table's layout and has nothing to do with the transformer's
    // suffix: variable age is found under var_name "age_woe".
    py::object rows = rows_named(table, "var_name", py::str(var) + py::str("_woe"));
    // The returned column is dropped; the call is made for its check, with the table named in the
    // error.
    for (const char* c : {"bin_no", "bin_value", "woe", "n"}) vm::one_column(rows, py::str(c), "WOE mapping table");
    // A variable the table does not hold has no bins to map to: named, not
    // left to pandas' cut on no edges.
    if (py::len(rows) == 0)
        throw py::value_error("convert_single_var_woe: variable " + vm::py_repr(var) +
                              " has no rows in the WOE mapping table (no var_name " +
                              vm::py_repr(py::str(var) + py::str("_woe")) + ")");
    py::list cols;
    for (const char* c : {"bin_no", "bin_value", "woe", "n"}) cols.append(py::str(c));
    py::object sub = rows[cols];

    py::dict mapping;
    py::list nos = sub[py::str("bin_no")].attr("tolist")();
    py::list woes = sub[py::str("woe")].attr("tolist")();
    // Keyed by bin_no as stored, so a repeated bin_no keeps the WOE of its last row. A number
    // stored as 1.0 still matches label 1, because Python hashes and compares the two as equal.
    for (size_t i = 0; i < nos.size(); ++i) mapping[nos[i]] = woes[i];

    // Edges in order of appearance, each kept once.
    std::vector<double> edges;
    // Rows must run in ascending order and adjoin, since pandas' cut refuses edges that do not
    // increase and a gap would add a bin of its own. For example "[0,10)" and "[10,inf)" give the
    // pieces 0, 10, 10, inf and so the edges 0, 10, inf.
    for (py::handle label : sub[py::str("bin_value")].attr("tolist")()) {
        std::string t = vm::py_str(label.attr("replace")("[", "").attr("replace")(")", ""));
        size_t start = 0;
        while (true) {
            size_t pos = t.find(',', start);
            const double e = parse_edge(t.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
            bool seen = false;
            // The comparison is on parsed values, not text, so "10" and "10.0" count as one shared
            // edge.
            for (double x : edges)
                if (x == e) seen = true;
            if (!seen) edges.push_back(e);
            // The last piece has no comma after it, so the loop ends only once that piece has been
            // parsed and stored.
            if (pos == std::string::npos) break;
            start = pos + 1;
        }
    }
    py::list edge_list;
    for (double e : edges) edge_list.append(py::float_(e));
    py::list labels;
    // Cut needs one label fewer than edges: 0, 10, inf gives labels 0 and 1. Writing k + 1 < size,
    // rather than size - 1, avoids unsigned wrap-around on an empty list.
    for (size_t k = 0; k + 1 < edges.size(); ++k) labels.append(py::int_(static_cast<long long>(k)));

    py::object values = vm::one_column(data, var, "convert_single_var_woe");
    // Only None means "no fill": 0 is a fill value like any other.
    if (!vm::is_none(missing_ref)) values = vm::fillna(values, missing_ref);
    // The fill comes before the cut, so a filled row gets a WOE only if some interval covers the
    // fill value. With right = false a value of 10 falls in [10,inf), not [0,10); values outside
    // the edges come out missing.
    py::object binned = vm::pd().attr("cut")(values, py::arg("bins") = edge_list, py::arg("right") = false,
                                             py::arg("labels") = labels);
    if (ret_bin_no) return binned;
    // Mapping works on the categories, so the result stays categorical while the WOEs are
    // distinct; if two bins share a WOE, pandas returns plain values instead.
    return binned.attr("map")(mapping);
}

// The settings are only stored here and are read back on each transform_single call, so changing
// an attribute affects the next conversion.
py::object init(vm::Args& a) {
    py::object self = a[0];
    for (const char* n : {"woe_mapping_table", "missing_ref", "ret_bin_no", "ret_category", "rename_orig_var", "suffix"})
        self.attr(n) = a.get(n);
    return py::none();
}

py::object transform_single(vm::Args& a) {
    py::object self = a[0];
    py::object data = a.get("data");
    const py::object& var = a.get("var");
    py::object suffix = self.attr("suffix");
    py::object renamed = woe_column_name(var, suffix);
    const bool keep_category = vm::truth(self.attr("ret_category"));
    // The converted column, as float unless categories are asked for: one
    // write into the frame, after the conversion has succeeded.
    auto convert_on = [&](const py::object& frame) {
        py::object out = self_attr("convert_single_var_woe")(frame, var, self.attr("woe_mapping_table"),
                                                             self.attr("missing_ref"), self.attr("ret_bin_no"));
        // Float holds bin numbers as well as WOEs, with NaN for rows that fell in no bin.
        return keep_category ? out : py::object(out.attr("astype")("float"));
    };
    if (vm::truth(self.attr("rename_orig_var"))) {
        py::dict ren;
        ren[var] = renamed;
        // Rename returns a new frame, so the caller's frame keeps its columns in this branch.
        py::object frame = data.attr("rename")(py::arg("columns") = ren);
        // After the rename the variable's own label is gone, yet the conversion reads the column
        // by that label. The raw values are put back under it first, then replaced by the result:
        // age with suffix "_raw" ends as age_raw (raw) and age (converted).
        vm::set_item(frame, var, frame[renamed]);
        vm::set_item(frame, var, convert_on(frame));
        return frame;
    }
    // This writes into the frame passed in; with an empty suffix the target is the variable itself
    // and its raw values are replaced.
    vm::set_item(data, renamed, convert_on(data));
    return data;
}

// The single copy taken here shields the caller from the writes of transform_single. The frame is
// reassigned on each turn because the renaming branch hands back a new one. List a variable once:
// when results take its own name, a second turn would bin the converted values.
py::object transform(vm::Args& a) {
    py::object self = a[0];
    py::object frame = a.get("data").attr("copy")();
    for (py::handle var : a.get("varlist")) frame = self.attr("transform_single")(frame, var);
    return frame;
}

py::object trelvo(vm::Args& a) {
    py::object table = a.get("woe_mapping_path");
    if (vm::is_path(table)) {
        // The WOE values exactly as they were written.
        py::dict kw;
        // Bytes that do not decode are carried through as surrogate characters instead of stopping
        // the read.
        kw["encoding_errors"] = "surrogateescape";
        vm::exact_float_csv(kw);
        table = vm::pd().attr("read_csv")(table, **kw);
    } else {
        // The caller's frame keeps its own column labels.
        table = table.attr("copy")();
    }
    if (vm::is_dask(a.get("data"))) {
        // Row by row: each partition converted lazily by the pandas road
        // below, with the table read once here.
        py::object data = a.get("data");
        py::dict kw = a.pick({"varlist", "missing_ref", "ret_bin_no", "ret_category", "rename_orig_var", "suffix"});
        // The loaded table takes the place of the path, so partitions do not open the file; each
        // one passes through the copy branch above and lowers the column names itself.
        kw["woe_mapping_path"] = table;
        py::object part = self_attr("_dask_trelvo_part");
        // Running the real conversion on the frame's meta gives the output columns and dtypes, and
        // a variable absent from the table is refused here, before any partition is computed.
        py::object meta = part(vm::dask_meta(data), kw);
        return data.attr("map_partitions")(part, kw, py::arg("meta") = meta);
    }
    py::list lower;
    for (py::handle c : table.attr("columns")) lower.append(c.attr("lower")());
    // Labels must be strings for lower() to work; BIN_NO and bin_no both end as the bin_no that
    // the conversion looks up.
    table.attr("columns") = lower;
    py::object t = self_attr(kClass)(py::arg("woe_mapping_table") = table, py::arg("missing_ref") = a.get("missing_ref"),
                                     py::arg("ret_bin_no") = a.get("ret_bin_no"),
                                     py::arg("ret_category") = a.get("ret_category"),
                                     py::arg("rename_orig_var") = a.get("rename_orig_var"),
                                     py::arg("suffix") = a.get("suffix"));
    return t.attr("transform")(a.get("data"), a.get("varlist"));
}

}  // namespace

void register_lower_case(py::module_& m) {
    vm::def(m, "convert_single_var_woe",
            {vm::req("data"), vm::req("var"), vm::req("woe_mapping_table"), vm::opt("missing_ref", py::none()),
             vm::opt("ret_bin_no", py::bool_(false))},
            convert, kConvertDoc);
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::req("woe_mapping_table"), vm::opt("missing_ref", py::none()),
                                 vm::opt("ret_bin_no", py::bool_(false)), vm::opt("ret_category", py::bool_(false)),
                                 vm::opt("rename_orig_var", py::bool_(false)), vm::opt("suffix", py::str(""))},
                                init);
    ns["transform_single"] = vm::method(m, kClass, "transform_single", {vm::req("self"), vm::req("data"), vm::req("var")},
                                        transform_single, kSingleDoc);
    ns["transform"] = vm::method(m, kClass, "transform", {vm::req("self"), vm::req("data"), vm::req("varlist")},
                                 transform, kTransformDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
    vm::def(m, "woe_transform_trelvo",
            {vm::req("data"), vm::req("varlist"), vm::req("woe_mapping_path"), vm::opt("missing_ref", py::none()),
             vm::opt("ret_bin_no", py::bool_(false)), vm::opt("ret_category", py::bool_(false)),
             vm::opt("rename_orig_var", py::bool_(false)), vm::opt("suffix", py::str(""))},
            trelvo, kTrelvoDoc);
    // One partition of a dask frame (pickled by reference).
    vm::def(m, "_dask_trelvo_part", {vm::req("part"), vm::req("kwargs")}, [](vm::Args& a) {
        // Calls the public function again with a pandas partition, which skips the dask branch and
        // so ends the recursion.
        py::dict kw = a[1];
        return self_attr("woe_transform_trelvo")(a[0], **kw);
    });
}

}  // namespace grade_mapper
