// Velmora.Core.utils: small helpers shared by the package — WOE/IV columns,
// directory creation, model files and feature names of fitted models.
//
// Model files are written with skops (a zip of JSON and numpy arrays) and
// read back only when every type they reference is one skops trusts itself
// or one of an explicit list of classes below; nothing is ever unpickled.
#include "common/boundary.hpp"
#include "common/feature_names.hpp"
#include "common/vm.hpp"

namespace {


// Classes a stored model may reference beyond those skops trusts by itself
// (scikit-learn's estimators, numpy dtypes and ufuncs, plain containers):
// exactly what the saved form of these estimators names, found by saving each
// kind and listing its untrusted types.
//   - LightGBM: LGBMClassifier, its Booster (and a bare Booster), which keeps
//     an OrderedDict;
//   - XGBoost: XGBClassifier and its Booster (and a bare Booster);
//   - CalibratedClassifierCV around any of them (prefit or cross-validated,
//     sigmoid or isotonic): the per-fold calibrated classifier and the
//     sigmoid map;
//   - GradientBoostingClassifier: its binomial loss with the logit link.
// Whole names only, never a package: a package also holds functions, and a
// file's reduce node calls whatever it names with arguments from the file.
// Each name is also checked to be a class when a file names it.
const char* const kTrustedTypes[] = {
    "collections.OrderedDict",
    "lightgbm.basic.Booster",
    "lightgbm.sklearn.LGBMClassifier",
    "xgboost.core.Booster",
    "xgboost.sklearn.XGBClassifier",
    "sklearn.calibration._CalibratedClassifier",
    "sklearn.calibration._SigmoidCalibration",
    "sklearn._loss.link.Interval",
    "sklearn._loss.link.LogitLink",
    "sklearn._loss.loss.HalfBinomialLoss",
};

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

const char* kSaveDoc = R"(把模型写入文件（skops 格式，不使用 pickle）。

load_model 会拒绝的模型（引用受信任类型之外的类型）在写文件之前即被拒绝（ValueError）。

参数:
    model: 已训练的模型（scikit-learn / LightGBM / XGBoost 估计器，或 None）
    path: 文件路径（str 或 os.PathLike；其他类型，如整数文件描述符，抛出 TypeError）

返回:
    None
)";

const char* kLoadDoc = R"(读取 save_model 写出的模型文件。

文件中引用的每个类型都必须是 skops 默认信任的类型，或 TRUSTED_MODEL_TYPES 中列出的类
（scikit-learn / LightGBM / XGBoost 估计器及其校准器保存时所需的类，按完整名称逐个列出，
从不按库信任，也从不信任函数）；否则抛出 ValueError，不会构建任何对象。

参数:
    path: 文件路径（str 或 os.PathLike；其他类型抛出 TypeError）

返回:
    模型对象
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

// A name the file gives is trusted only when it is on the list and names a
// class: a library release that turned one of these names into a function
// does not get it called.
bool trusted_type(const std::string& name) {
    bool listed = false;
    for (const char* t : kTrustedTypes) listed = listed || name == t;
    if (!listed) return false;
    const auto dot = name.rfind('.');
    try {
        py::object obj = py::module_::import(name.substr(0, dot).c_str()).attr(name.substr(dot + 1).c_str());
        return PyType_Check(obj.ptr());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
        return false;
    }
}

// The untrusted types of a stored model split into those on the list and
// the rest.
std::pair<py::list, py::list> split_types(const py::object& untrusted) {
    py::list trusted, refused;
    for (py::handle t : untrusted) {
        (trusted_type(py::cast<std::string>(py::str(t))) ? trusted : refused).append(t);
    }
    return {trusted, refused};
}

// The path of a model file as a str: a str or an os.PathLike object, checked
// before any file is touched.  Anything else (an int would be taken for an
// open file descriptor, and written to and closed) is a TypeError.
py::object model_path(const py::object& path, const char* who) {
    py::module_ os = py::module_::import("os");
    if (!PyUnicode_Check(path.ptr()) && !py::isinstance(path, os.attr("PathLike"))) {
        PyErr_Format(PyExc_TypeError, "%s: path must be a str or an os.PathLike object, got %.200s", who,
                     Py_TYPE(path.ptr())->tp_name);
        throw py::error_already_set();
    }
    return os.attr("fsdecode")(path);
}

std::string refusal(const char* who, const py::object& path, const py::list& refused) {
    return std::string(who) + ": " + vm::py_str(path) + " references untrusted types " + vm::py_repr(refused) +
           "; load_model refuses such a file";
}

// A model load_model would refuse is refused here, before anything is
// written: the model is serialised in memory, checked, then written.
py::object save_model(vm::Args& a) {
    const py::object path = model_path(a[1], "save_model");
    py::object sio = py::module_::import("skops.io");
    py::object blob = sio.attr("dumps")(a[0]);
    auto [trusted, refused] = split_types(sio.attr("get_untrusted_types")(py::arg("data") = blob));
    if (py::len(refused) > 0) throw py::value_error(refusal("save_model", path, refused));
    py::object f = py::module_::import("builtins").attr("open")(path, "wb");
    try {
        f.attr("write")(blob);
    } catch (...) {
        f.attr("close")();
        throw;
    }
    f.attr("close")();
    return py::none();
}

py::object load_model(vm::Args& a) {
    const py::object path = model_path(a[0], "load_model");
    py::object sio = py::module_::import("skops.io");
    py::object untrusted;
    try {
        untrusted = sio.attr("get_untrusted_types")(py::arg("file") = path);
    } catch (py::error_already_set& e) {
        if (!e.matches(py::module_::import("zipfile").attr("BadZipFile"))) throw;
        throw py::value_error("load_model: " + vm::py_str(path) +
                              " is not a model file written by save_model");
    }
    auto [trusted, refused] = split_types(untrusted);
    if (py::len(refused) > 0) throw py::value_error(refusal("load_model", path, refused));
    return sio.attr("load")(path, py::arg("trusted") = trusted);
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
    py::list types;
    for (const char* t : kTrustedTypes) types.append(py::str(t));
    m.attr("TRUSTED_MODEL_TYPES") = py::tuple(types);

    vm::def(m, "calc_woe", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_woe, kCalcWoeDoc);
    vm::def(m, "calc_iv", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_iv, kCalcIvDoc);
    vm::def(m, "mkdir_if_not_exist", {vm::req("path")}, mkdir_if_not_exist, kMkdirDoc);
    vm::def(m, "save_model", {vm::req("model"), vm::req("path")}, save_model, kSaveDoc);
    vm::def(m, "load_model", {vm::req("path")}, load_model, kLoadDoc);
    vm::def(m, "get_feature_names", {vm::req("model")}, get_feature_names, kFeatureNamesDoc);
}
