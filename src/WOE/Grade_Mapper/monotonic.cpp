// Monotonicity tests: is_monotonic and check_monotonicity.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/boundary.hpp"

namespace grade_mapper {

namespace {

// Tests whether a column rises or falls from row to row, and whether the WOE of a binned variable
// does so from bin to bin. is_monotonic settles missing values first, then compares the
// differences of neighbouring rows with zero. check_monotonicity reduces row-level data to one WOE
// per bin, in bin order, and hands that short column to is_monotonic, so both answer with the same
// (flag, direction) pair. The plot and the transformer call is_monotonic by its registered name
// too.
const char* kIsMonotonicDoc = R"doc(检验数据框某一列（按行顺序）是否单调。

参数:
    data: 数据框
    column: 列名（也可以是两级列标签）
    direction: 'auto'（自动判断方向）、'increasing' 或 'decreasing'，默认 'auto'
    strict: 是否严格单调，默认 False
    handle_nan: 缺失值处理方式（仅当序列含缺失值时生效）:
        'drop' 删除、'forward' 前向填充、'backward' 后向填充、'error' 报错

返回:
    (是否单调, 方向)：方向为 1（递增）、-1（递减）或 0（不单调或少于两个值）

说明:
    少于两个值时返回 (True, 0)；非严格的 auto 模式下常数序列视为递增 (True, 1)。

示例:
    >>> is_monotonic(pd.DataFrame({'WOE': [0.4, 0.1, -0.2]}), 'WOE')
    (True, -1)
)doc";

const char* kCheckDoc = R"doc(按分箱检验已转换数据中WOE列的单调性。

数据需包含变量 var、分箱编号列 "_bin_num_" + var 与WOE列 var + "_woe"
（WOETransformer 在 drop_bin_info=False 时的输出格式）。
每箱的WOE必须唯一（否则 AssertionError）；只含单一取值的箱不参与检验。

参数:
    data: 转换后的数据框
    var: 变量名

返回:
    (是否单调, 方向)，同 is_monotonic
)doc";

// Python equality with a text: a value of another type, such as None, is simply unequal, while a
// comparison that raises passes its error on.
bool eq_text(py::handle v, const char* text) {
    int r = PyObject_RichCompareBool(v.ptr(), py::str(text).ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object is_monotonic(vm::Args& a) {
    // Read as numbers by the float rule of every statistic (bools as 0/1, categories of numbers as their
    // values); a column of no numbers has no direction and is refused by name.
    py::object series =
        vm::numeric_column(vm::one_column(a.get("data"), a.get("column"), "is_monotonic"), a.get("column"), "is_monotonic");
    const py::object& direction = a.get("direction");
    const bool strict = vm::truth(a.get("strict"));
    const py::object& handle_nan = a.get("handle_nan");

    // handle_nan is looked at only when a value is missing. A forward fill cannot fill a gap at
    // the start, nor a backward fill one at the end.
    if (vm::truth(series.attr("isna")().attr("any")())) {
        if (eq_text(handle_nan, "drop"))
            series = series.attr("dropna")();
        else if (eq_text(handle_nan, "forward"))
            series = series.attr("ffill")();
        else if (eq_text(handle_nan, "backward"))
            series = series.attr("bfill")();
        else if (eq_text(handle_nan, "error"))
            throw py::value_error("序列包含NaN值");
        else
            throw py::value_error("handle_nan参数必须是'drop'、'forward'、'backward'或'error'");
    }
    // Counted after the missing values are settled: [0.4, NaN] with 'drop' leaves one value and
    // gives (True, 0). This return comes before direction is read.
    if (py::len(series) < 2) return py::make_tuple(true, 0);

    // The first difference has no row before it and is always missing, so it is cut off; kept, it
    // would fail the comparisons. [0.4, 0.1, -0.2] leaves about -0.3 and -0.3, which gives
    // direction -1.
    py::object diffs = series.attr("diff")().attr("iloc")[py::slice(1, std::nullopt, std::nullopt)];
    auto all = [&](const char* op) { return vm::truth(diffs.attr(op)(0).attr("all")()); };
    if (eq_text(direction, "auto")) {
        // Rising is tried first, which decides a constant column: its zero differences pass both
        // loose tests. With strict they pass neither, giving (False, 0).
        if (all(strict ? "__gt__" : "__ge__")) return py::make_tuple(true, 1);
        if (all(strict ? "__lt__" : "__le__")) return py::make_tuple(true, -1);
        return py::make_tuple(false, 0);
    }
    if (eq_text(direction, "increasing")) {
        const bool ok = all(strict ? "__gt__" : "__ge__");
        // A failed test gives 0, not the opposite direction: [3, 2, 1] tested as 'increasing'
        // returns (False, 0).
        return py::make_tuple(ok, ok ? 1 : 0);
    }
    if (eq_text(direction, "decreasing")) {
        const bool ok = all(strict ? "__lt__" : "__le__");
        return py::make_tuple(ok, ok ? -1 : 0);
    }
    throw py::value_error("direction参数必须是'auto'、'increasing'或'decreasing'");
}

py::object check_monotonicity(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& var = a.get("var");
    const py::str num = vm::concat({"_bin_num_", var}), woe = vm::concat({var, "_woe"});
    // Aggregated under names of our own: pandas' named aggregation fails on
    // column names that are not valid UTF-8 (a lone surrogate).
    py::dict cols;
    cols["n"] = data[num];
    cols["v"] = data[var];
    cols["w"] = data[woe];
    // groupby sorts by bin number and leaves out rows without one, so the later test reads the WOE
    // values in bin order.
    py::object g = vm::pd().attr("DataFrame")(cols).attr("groupby")("n");
    py::object st = g.attr("agg")(py::arg("vmin") = py::make_tuple("v", "min"),
                                  py::arg("vmax") = py::make_tuple("v", "max"),
                                  py::arg("wmin") = py::make_tuple("w", "min"),
                                  py::arg("wmax") = py::make_tuple("w", "max"));
    // A bin whose WOE is missing throughout (a target of one class gives no
    // WOE) leaves nothing to test: refused by name, whatever the assertions.
    py::object blank = st[py::str("wmin")].attr("isna")();
    if (vm::truth(blank.attr("any")())) {
        // argmax of a boolean array is the position of its first True, so the message names the
        // first bin without a WOE.
        py::object bin = st.attr("index")[blank.attr("to_numpy")().attr("argmax")()];
        throw py::value_error("check_monotonicity: column " + vm::py_repr(woe) + " has no WOE value in bin " +
                              vm::py_str(bin) + " (a target of one class in the bin or the table gives none), " +
                              "so its monotonicity cannot be tested");
    }
    // Follows Python's own assert: under -O the check is skipped and each bin's smallest WOE is
    // used.
    if (assertions_on()) {
        py::object same = st[py::str("wmin")].attr("__eq__")(st[py::str("wmax")]);
        if (!vm::truth(same.attr("all")())) {
            PyErr_SetNone(PyExc_AssertionError);
            throw py::error_already_set();
        }
    }
    // Bins holding one distinct value are left out. With WOE 0.4, 0.1, 0.3 in bins 1 to 3 and only
    // the value 9 in bin 3, the test sees 0.4, 0.1 and returns (True, -1).
    py::object varied = st[py::str("vmin")].attr("__ne__")(st[py::str("vmax")]);
    py::object kept = st[varied];
    py::dict col;
    col[woe] = kept[py::str("wmin")].attr("to_numpy")();
    py::object frame = vm::pd().attr("DataFrame")(col);
    // Runs with the registered defaults, auto and not strict, so neighbouring bins of equal WOE
    // still pass.
    return self_attr("is_monotonic")(frame, woe);
}

}  // namespace

void register_monotonic(py::module_& m) {
    vm::def(m, "is_monotonic",
            {vm::req("data"), vm::req("column"), vm::opt("direction", py::str("auto")),
             vm::opt("strict", py::bool_(false)), vm::opt("handle_nan", py::str("drop"))},
            is_monotonic, kIsMonotonicDoc);
    vm::def(m, "check_monotonicity", {vm::req("data"), vm::req("var")}, check_monotonicity, kCheckDoc);
}

}  // namespace grade_mapper
