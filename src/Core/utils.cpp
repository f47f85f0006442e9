// Velmora.Core.utils: small helpers shared by the package — WOE/IV columns,
// directory creation and feature names of fitted models — and the model
// files (save_model, load_model), whose reader lives in model_files/.
#include <string>

#include "Core/model_files/model_files.hpp"
#include "common/boundary.hpp"
#include "common/feature_names.hpp"
#include "common/vm.hpp"

namespace {

const char* kCalcWoeDoc = R"(按行计算 WOE：ln(坏样本占比 / 好样本占比)。

参数:
    data: 每行一个分箱的数据框
    bad_pct: 坏样本占比列名
    good_pct: 好样本占比列名

返回:
    pd.Series，与 data 的行一一对应；占比为 0 时给出 ±inf 或 NaN，原样保留。
)";

const char* kCalcIvDoc = R"(按行计算 IV 项：(坏占比 − 好占比) × ln(坏占比 / 好占比)。

参数:
    data: 每行一个分箱的数据框
    bad_pct: 坏样本占比列名
    good_pct: 好样本占比列名

返回:
    pd.Series，与 data 的行一一对应；无穷值与 NaN 原样保留。
)";

const char* kMkdirDoc = R"(目录不存在时创建（含上级目录），已存在时不做任何事。

参数:
    path: 目录路径

返回:
    None
)";

const char* kFeatureNamesDoc = R"(返回已训练模型的输入特征名（按模型中的顺序）。

支持 scikit-learn 估计器（feature_names_in_）、LightGBM、XGBoost，以及校准器、
流水线等包装器（取其内部估计器的特征名）。

参数:
    model: 模型对象

返回:
    特征名列表；无法得到时返回 None。
)";


// One share column of `data` as a contiguous float64 array (missing -> NaN).
py::array_t<double> share_column(const py::object& data, const py::object& col) {
    py::object s = vm::one_column(data, col, "share column");
    py::object arr = s.attr("to_numpy")(py::arg("dtype") = "float64",
                                        py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
    return vm::c_view_of<double>(arr, ("column " + vm::py_repr(col)).c_str(), "share column");
}

template <typename F>
py::object rowwise(vm::Args& a, const char* fname, F f) {
    const py::object& data = a[0];
    if (!py::isinstance(data, vm::pd().attr("DataFrame"))) {
        PyErr_Format(PyExc_TypeError, "%s: data must be a pandas DataFrame, got %s", fname,
                     Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    auto x = share_column(data, a[1]);
    auto y = share_column(data, a[2]);
    const py::ssize_t n = x.shape(0);
    py::array_t<double> out(n);
    const double* px = x.data();
    const double* py_ = y.data();
    double* po = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) po[i] = f(px[i], py_[i]);
    return vm::pd().attr("Series")(out, py::arg("index") = data.attr("index"));
}

// IEEE arithmetic gives the documented values without warnings:
// x/0 -> inf, 0/0 -> NaN, log(0) -> -inf, log(inf) -> inf.
py::object calc_woe(vm::Args& a) {
    return rowwise(a, "calc_woe", [](double x, double y) { return std::log(x / y); });
}

py::object calc_iv(vm::Args& a) {
    return rowwise(a, "calc_iv", [](double x, double y) { return (x - y) * std::log(x / y); });
}

py::object mkdir_if_not_exist(vm::Args& a) {
    py::module_::import("os").attr("makedirs")(a[0], py::arg("exist_ok") = true);
    return py::none();
}


// A list of str from whatever sequence a library keeps its names in.
py::object name_list(const py::object& v) {
    if (vm::is_none(v)) return py::none();
    py::list out;
    for (py::handle x : py::iter(v)) out.append(py::str(x));
    return py::len(out) ? py::object(out) : py::object(py::none());
}

// getattr that treats any failure (unfitted estimator, missing booster) as absent.
py::object probe(const py::object& obj, const char* name, bool call = false) {
    try {
        if (!py::hasattr(obj, name)) return py::object();
        py::object v = obj.attr(name);
        if (call) {
            if (!PyCallable_Check(v.ptr())) return py::object();
            v = v();
        } else if (PyCallable_Check(v.ptr())) {
            return py::object();
        }
        return vm::is_none(v) ? py::object() : v;
    } catch (py::error_already_set&) {
        return py::object();
    }
}

py::object feature_names(const py::object& model, int depth) {
    if (vm::is_none(model) || depth > 8) return py::none();
    // scikit-learn (and the sklearn APIs of the boosters), LightGBM, XGBoost.
    if (py::object v = probe(model, "feature_names_in_")) return name_list(v);
    if (py::object v = probe(model, "feature_name_")) return name_list(v);
    if (py::object v = probe(model, "feature_names")) return name_list(v);       // xgboost.Booster
    if (py::object v = probe(model, "feature_name", true)) return name_list(v);  // lightgbm.Booster
    if (py::object b = probe(model, "get_booster", true)) {
        if (py::object v = probe(b, "feature_names")) return name_list(v);
    }
    // Wrappers: the fitted inner estimator decides.
    if (py::object cc = probe(model, "calibrated_classifiers_")) {
        if (py::len(cc) > 0) {
            py::object inner = probe(cc[py::int_(0)], "estimator");
            if (inner) return feature_names(inner, depth + 1);
        }
    }
    if (py::object steps = probe(model, "steps")) {
        if (py::len(steps) > 0) return feature_names(steps[py::int_(0)][py::int_(1)], depth + 1);
    }
    if (py::object inner = probe(model, "estimator_")) return feature_names(inner, depth + 1);
    return py::none();
}

py::object get_feature_names(vm::Args& a) {
    py::object names = feature_names(a[0], 0);
    // A LightGBM classifier trained by Boost_Desk (or a wrapper around one):
    // the caller's names, not the booster's rewritten ones.
    if (py::object caller = vm::caller_feature_names(a[0], names)) return name_list(caller);
    return names;
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.attr("os") = py::module_::import("os");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    model_files::define(m);

    vm::def(m, "calc_woe", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_woe, kCalcWoeDoc);
    vm::def(m, "calc_iv", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_iv, kCalcIvDoc);
    vm::def(m, "mkdir_if_not_exist", {vm::req("path")}, mkdir_if_not_exist, kMkdirDoc);
    vm::def(m, "get_feature_names", {vm::req("model")}, get_feature_names, kFeatureNamesDoc);
}
