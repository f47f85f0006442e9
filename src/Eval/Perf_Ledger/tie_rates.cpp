// tie_score_rate / score_unique_rate: how finely a score separates accounts.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/boundary.hpp"

namespace perf_ledger {

namespace {

const char* kTieDoc = R"(分数并列率：1 − 不同分数个数 / 行数。

参数:
    data (pd.DataFrame): 数据集
    score (str): 分数列名

返回:
    float: 并列率（每行分数都不同时为 0；没有行时为 NaN）。缺失值整体算作一个取值。
)";

const char* kUniqueDoc = R"(分数唯一率：不同分数个数 / 分数个数。

参数:
    data: 不使用（保留以便写成 score_unique_rate(data, data['score'])）
    score (序列): 分数本身（Series、数组或列表）

返回:
    float: 唯一率（每个分数都不同时为 1；没有分数时为 NaN）。
)";

py::object checked(PyObject* r) {
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object tie_score_rate(vm::Args& a) {
    const py::object& data = a[0];
    py::object n_unique = py::int_(py::len(vm::score_numbers(vm::one_column(data, a[1], "tie_score_rate"), "score column " + vm::py_repr(a[1]), "tie_score_rate").attr("unique")()));
    py::object n_rows = data.attr("shape")[py::int_(0)];
    // No rows: no ties and no distinct scores, the rate of nothing.
    if (PyLong_Check(n_rows.ptr()) && py::cast<long long>(n_rows) == 0) return py::float_(NAN);
    py::object prop = checked(PyNumber_TrueDivide(n_unique.ptr(), n_rows.ptr()));
    return checked(PyNumber_Subtract(py::int_(1).ptr(), prop.ptr()));
}

py::object score_unique_rate(vm::Args& a) {
    // Read by the one score rule (numbers held in any type; text, dates and complex numbers refused).
    py::object score = vm::as_1d(vm::score_values(a[1], "score"), "score", "score_unique_rate");
    py::float_ n_unique(static_cast<double>(py::len(vm::np().attr("unique")(score))));
    py::float_ n(static_cast<double>(py::len(score)));
    if (py::len(score) == 0) return py::float_(NAN);
    return checked(PyNumber_TrueDivide(n_unique.ptr(), n.ptr()));
}

}  // namespace

void register_tie_rates(py::module_& m) {
    vm::def(m, "tie_score_rate", {vm::req("data"), vm::req("score")}, tie_score_rate, kTieDoc);
    vm::def(m, "score_unique_rate", {vm::req("data"), vm::req("score")}, score_unique_rate, kUniqueDoc);
}

}  // namespace perf_ledger
