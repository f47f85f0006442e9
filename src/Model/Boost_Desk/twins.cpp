// LightGBMModel and XGBoostModel: one parameter dictionary and one
// estimator each, with training, probabilities, importance, model files,
// calibration and scores.
#include <unordered_set>

#include "Model/Boost_Desk/boost_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/dask_dispatch.hpp"

#include <structmember.h>

namespace boost_desk {

namespace {

struct Twin {
    const char* cls;
    const char* module;       // the library's package
    const char* library;      // its name in messages, with its article
    const char* classifier;   // its classifier class
    const char* other_module; // the other library's package
    const char* other;        // and its name in messages, with its article
    const char* accessor;
    const char* train_fn;
    const char* varimp_fn;
    std::vector<const char*> fit_options;   // optional keyword arguments of fit, in order
    const char* doc;
};

const char* kLgbDoc = R"(LightGBM binary classifier wrapper.

Parameters
----------
params : dict
    LGBMClassifier parameters (kept as given, not copied); `fit` needs
    `early_stopping_rounds`.
model : estimator, optional
    A fitted estimator to start from: an LGBMClassifier, a calibrated one, or
    an estimator of neither library.  An XGBoost model (also inside a
    pipeline, a calibrated classifier or any other estimator) or a bare
    booster raises TypeError.

Attributes
----------
model : the current estimator (LGBMClassifier after fit, the calibrated
    classifier after calibrate, the loaded estimator after load)
feature_names_ : training column names after fit on a data frame, else None
)";

const char* kXgbDoc = R"(XGBoost binary classifier wrapper.

Parameters
----------
params : dict
    XGBClassifier parameters (kept as given, not copied).
model : estimator, optional
    A fitted estimator to start from: an XGBClassifier, a calibrated one, or
    an estimator of neither library.  A LightGBM model (also inside a
    pipeline, a calibrated classifier or any other estimator) or a bare
    booster raises TypeError.

Attributes
----------
model : the current estimator (XGBClassifier after fit, the calibrated
    classifier after calibrate, the loaded estimator after load)
feature_names_ : training column names after fit on a data frame, else None
)";

const char* kSaveDoc = R"(Write the current estimator to `path` through Velmora.Core.utils.save_model
(skops, no pickle; the booster keeps its own model format inside).  A model the
constructor would refuse (the other library's model anywhere inside it, a bare
booster) raises the same TypeError, and a wrapper with no model yet (before
fit or load) a RuntimeError, both before anything is written.  Returns None.)";

const char* kLoadDoc = R"(Read an estimator written by `save` (Velmora.Core.utils.load_model, which
refuses files referencing types outside its list of trusted classes) and
make it the current model.  The file must hold a model the constructor
takes: this wrapper's library's classifier (calibrated or not) or an
estimator of neither library.  The other library's model, also inside
another estimator (a pipeline step, a calibrated classifier, a parameter or
fitted attribute of any estimator), and a bare booster of either library
(it has no predict_proba) raise TypeError, and the current model stays.
Returns self.)";

const char* kCalibrateDoc = R"(Calibrate the current estimator's probabilities on (x, y).

method : 'sigmoid' (default) or 'isotonic'
cv : 'prefit' (default: the trained model is kept and only the mapping is
    fitted, through scikit-learn's FrozenEstimator where it exists) or a
    number of folds.

The calibrated classifier replaces `model` only once its fit succeeded; a
failing calibration leaves the trained model in place.  Returns self.)";

// The model a twin holds, checked where one comes in (the constructor, load,
// GradientBoostingModel.from_fitted).  Defined below.
void check_model(const py::object& model, const Twin& t, const std::string& lead, const std::string& tail);
std::string class_name(py::handle obj);

py::object twin_init(vm::Args& a, const Twin& t) {
    self_attr(t.accessor)();
    py::object self = a[0];
    const py::object& model = a.get("model");
    if (!model.is_none()) check_model(model, t, std::string(t.cls) + ": model is", "");
    check_booster_params(a.get("params"), t.cls);
    self.attr("params") = a.get("params");
    self.attr("model") = model;
    self.attr("feature_names_") = py::none();
    return py::none();
}

py::object twin_fit(vm::Args& a, const Twin& t) {
    py::object self = a[0];
    py::dict kw;
    for (const char* k : {"x", "y", "valx", "valy"}) kw[k] = a.get(k);
    kw["params_dict"] = self.attr("params");
    for (const char* k : t.fit_options) kw[k] = a.get(k);
    py::object model = self_attr(t.train_fn)(**kw);
    self.attr("model") = model;
    const py::object& x = a.get("x");
    if (py::hasattr(x, "columns")) self.attr("feature_names_") = vm::builtin("list")(x.attr("columns"));
    return self;
}

// The wrapper's model; before fit() or load() gave it one, a RuntimeError
// naming the call (`tail` says what was left undone).
py::object fitted_model(const py::object& self, const char* call, const char* tail = "") {
    py::object model = self.attr("model");
    if (model.is_none())
        throw std::runtime_error(class_name(self) + "." + call + ": the model is not fitted yet; call fit() or load() first" +
                                 tail);
    return model;
}

py::object twin_predict(vm::Args& a) {
    if (is_dask_input(a.get("x"))) {
        fitted_model(a[0], "predict");
        return dask_score(a[0], "predict", a.get("x"));
    }
    return column1(fitted_model(a[0], "predict").attr("predict_proba")(a.get("x")));
}

py::object twin_save(vm::Args& a, const Twin& t) {
    // An unfitted wrapper's file would load back as no model; what the
    // constructor and load refuse is not written either: such a file would
    // not load back (and the other library's model may not even serialise).
    // Both checked before the file is touched.
    py::object model = fitted_model(a[0], "save", "; nothing is written");
    check_model(model, t, std::string(t.cls) + ".save: model is", "; nothing is written");
    self_attr("save_model")(model, a.get("path"));
    return py::none();
}

bool in_package(py::handle obj, const std::string& top) {
    py::object mod = model_shared::attr_or_null(py::type::handle_of(obj), "__module__");
    if (!mod || !PyUnicode_Check(mod.ptr())) return false;
    const std::string m = vm::py_str(mod);
    return m == top || m.compare(0, top.size() + 1, top + ".") == 0;
}

std::string class_name(py::handle obj) { return vm::py_str(py::type::handle_of(obj).attr("__name__")); }

// None, a number, a bool, a string, bytes or a numpy scalar (other than a
// structured one): nothing that can hold a model.
bool plain(PyObject* o, PyTypeObject* np_generic, PyTypeObject* np_void) {
    if (o == Py_None || PyFloat_Check(o) || PyLong_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) ||
        PyComplex_Check(o))
        return true;
    return PyObject_TypeCheck(o, np_generic) && !PyObject_TypeCheck(o, np_void);
}

// Calls `f` on each item of a list, tuple or set and each key and value of
// a dict until it returns false; false when it did, true otherwise (and for
// any other object).  Lists, tuples and dicts are read in place, nothing is
// copied; each item is held while `f` looks at it.
template <class F>
bool each_item(PyObject* o, F&& f) {
    if (PyList_Check(o) || PyTuple_Check(o)) {
        for (Py_ssize_t i = 0; i < Py_SIZE(o); ++i) {
            py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(o, i));
            if (!f(item.ptr())) return false;
        }
    } else if (PyDict_Check(o)) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &key, &value)) {
            py::object k = py::reinterpret_borrow<py::object>(key);
            py::object item = py::reinterpret_borrow<py::object>(value);
            if (!f(k.ptr()) || !f(item.ptr())) return false;
        }
    } else if (PyAnySet_Check(o)) {
        for (py::handle c : py::reinterpret_borrow<py::object>(o))
            if (!f(c.ptr())) return false;
    }
    return true;
}

// Calls `f` on what a function holds (its closure cells' contents, its
// defaults and keyword defaults, not its globals), on a bound method's
// function and object, and on each item of a deque; true for any other
// object.
template <class F>
bool each_held(PyObject* o, PyTypeObject* deque, F&& f) {
    if (PyFunction_Check(o)) {
        if (PyObject* cells = PyFunction_GetClosure(o)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells); ++i) {
                PyObject* c = PyCell_GET(PyTuple_GET_ITEM(cells, i));
                if (!c) continue;  // a cell not filled yet
                py::object held = py::reinterpret_borrow<py::object>(c);
                if (!f(held.ptr())) return false;
            }
        }
        for (PyObject* d : {PyFunction_GetDefaults(o), PyFunction_GetKwDefaults(o)})
            if (d && !f(d)) return false;
    } else if (PyMethod_Check(o)) {
        return f(PyMethod_GET_FUNCTION(o)) && f(PyMethod_GET_SELF(o));
    } else if (PyObject_TypeCheck(o, deque)) {
        py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(o));
        if (!it) throw py::error_already_set();
        while (PyObject* item = PyIter_Next(it.ptr())) {
            py::object held = py::reinterpret_steal<py::object>(item);
            if (!f(held.ptr())) return false;
        }
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return true;
}

// Calls `f` on the attributes an object carries: the values of its instance
// dictionary and its object slots (the members of its type and the type's
// bases: Python __slots__, and fields of C types such as a partial's func,
// args and keywords).  They are read as stored, so none of the object's own
// code (properties, __getattr__) runs.  Classes, modules and functions are
// not looked into this way (a module's namespace holds no model of the
// caller's, and a function's globals are its module's).
template <class F>
bool each_attribute(PyObject* o, F&& f) {
    if (PyType_Check(o) || PyModule_Check(o) || PyFunction_Check(o)) return true;
    if (Py_TYPE(o)->tp_dictoffset != 0) {
        PyObject* dict = PyObject_GenericGetDict(o, nullptr);
        if (!dict) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(PyExc_TypeError))
                throw py::error_already_set();
            PyErr_Clear();
        } else {
            py::object attrs = py::reinterpret_steal<py::object>(dict);
            if (PyDict_Check(dict) && !each_item(dict, f)) return false;
        }
    }
    PyObject* mro = Py_TYPE(o)->tp_mro;
    if (!mro) return true;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(mro); ++k) {
        auto* tp = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, k));
        for (PyMemberDef* md = tp->tp_members; md && md->name; ++md) {
            if (md->type != T_OBJECT && md->type != T_OBJECT_EX) continue;
            PyObject* v = PyMember_GetOne(reinterpret_cast<const char*>(o), md);
            if (!v) {  // a slot never set
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
                PyErr_Clear();
                continue;
            }
            py::object held = py::reinterpret_steal<py::object>(v);
            if (!f(held.ptr())) return false;
        }
    }
    return true;
}

// Where the search for the other library's model got to: the first object
// of that package it met, else (`cut_short` not empty) why it stopped before
// it had looked at everything.
struct Search {
    py::object found;
    std::string cut_short;
};

// The first object of the package `top` (by the module of its class) in
// `model` or in what it holds.  Looked through: lists, tuples, sets, deques
// and dicts, keys and values (pipeline steps, named estimators), arrays of
// objects (a boosting ensemble's trees), functions (closure cells and
// defaults: a partial's func, a wrapped scorer), bound methods, and the
// attributes of every other object (instance dictionary and slots: an
// estimator's parameters and fitted attributes alike, steps, estimator,
// calibrated_classifiers_, a namespace's fields, ...).  Plain items, numpy arrays of
// anything but objects and containers of plain items only cannot hold a
// model: they are passed over without counting.  The walk is bounded in
// depth and in the objects it looks into; past the object bound it stops,
// and past the depth bound it leaves that branch and goes on with the others
// (the other library's model met there is still reported as such).
Search find_package(const py::object& model, const std::string& top) {
    constexpr int kMaxDepth = 24;
    constexpr std::size_t kMaxObjects = 200000;
    py::object np = vm::np();
    py::object ndarray = np.attr("ndarray");
    auto* np_ndarray = reinterpret_cast<PyTypeObject*>(ndarray.ptr());
    auto* np_generic = reinterpret_cast<PyTypeObject*>(np.attr("generic").ptr());
    auto* np_void = reinterpret_cast<PyTypeObject*>(np.attr("void").ptr());
    py::object deque_type = py::module_::import("collections").attr("deque");
    auto* deque = reinterpret_cast<PyTypeObject*>(deque_type.ptr());
    auto is_plain = [&](PyObject* o) { return plain(o, np_generic, np_void); };
    // Nothing inside can be a model; decided item by item, stopping at the
    // first item that is not plain.
    auto inert = [&](PyObject* o) {
        if (PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o) || PyAnySet_Check(o)) return each_item(o, is_plain);
        return PyObject_TypeCheck(o, np_ndarray) && vm::py_str(py::handle(o).attr("dtype").attr("kind")) != "O";
    };

    Search search;
    std::vector<std::pair<py::object, int>> todo{{model, 0}};
    std::vector<py::object> kept{model};   // kept alive while their addresses are compared
    std::unordered_set<PyObject*> seen{model.ptr()};
    std::size_t looked_into = 1;
    // Queues `child` at `depth`; false once the object bound is reached.
    auto push = [&](PyObject* child, int depth) {
        if (is_plain(child) || seen.count(child)) return true;
        const bool passed_over = inert(child);
        if (!passed_over && depth > kMaxDepth) {
            search.cut_short = "nested more than " + std::to_string(kMaxDepth) + " levels deep";
            return true;
        }
        if (!passed_over && looked_into == kMaxObjects) {
            search.cut_short = "more than " + std::to_string(kMaxObjects) + " objects to look into";
            return false;
        }
        seen.insert(child);
        kept.push_back(py::reinterpret_borrow<py::object>(child));
        if (!passed_over) {
            ++looked_into;
            todo.emplace_back(kept.back(), depth);
        }
        return true;
    };
    while (!todo.empty()) {
        auto [obj, depth] = todo.back();
        todo.pop_back();
        PyObject* o = obj.ptr();
        if (is_plain(o)) continue;
        if (in_package(obj, top)) {
            search.found = obj;
            return search;
        }
        auto push_child = [&](PyObject* c) { return push(c, depth + 1); };
        bool more = true;
        if (PyList_Check(o) || PyTuple_Check(o) || PyAnySet_Check(o) || PyDict_Check(o)) {
            more = each_item(o, push_child);
        } else if (py::isinstance(obj, ndarray)) {
            if (vm::py_str(obj.attr("dtype").attr("kind")) != "O") continue;
            for (py::handle c : obj.attr("flat"))
                if (!(more = push_child(c.ptr()))) break;
        } else {
            more = each_held(o, deque, push_child);
        }
        // A subclass of a container may carry attributes of its own as well.
        if (more && !PyList_CheckExact(o) && !PyTuple_CheckExact(o) && !PyDict_CheckExact(o) &&
            !PySet_CheckExact(o) && !PyFrozenSet_CheckExact(o))
            more = each_attribute(o, push_child);
        if (!more) return search;
    }
    return search;
}

// A twin drives its model through the library's classifier API, so it
// takes its own library's classifier (calibrated or not) and estimators of
// neither library, and refuses the other library's model wherever it sits
// (LightGBM ignores XGBoost's output_margin and returns labels; a model
// written by one twin would not load in the other) and a bare booster of
// either (no predict_proba, booster_ or get_booster).  A model whose search
// was cut short at a bound is refused as well: it has not been seen to hold
// none of the other library.  `lead` names the call and says where the model
// came from.
void check_model(const py::object& model, const Twin& t, const std::string& lead, const std::string& tail) {
    const std::string expected = std::string(" (expected ") + t.classifier +
                                 ", a CalibratedClassifierCV around one, or an estimator of neither library)";
    const Search search = find_package(model, t.other_module);
    if (const py::object& found = search.found) {
        const std::string inside = found.is(model) ? "" : " (with " + class_name(found) + " inside)";
        throw py::type_error(lead + " " + class_name(model) + inside + ", " + t.other + " model, not " + t.library +
                             " model" + expected + tail);
    }
    if (!search.cut_short.empty())
        throw py::type_error(lead + " " + class_name(model) + "; the search for " + t.other + " model inside it was " +
                             "cut short (" + search.cut_short + "), so it is not taken as " + t.library + " model" +
                             expected + tail);
    if (in_package(model, t.module) && class_name(model) == "Booster") {
        const std::string library = t.library;
        throw py::type_error(lead + " " + class_name(model) + ", a bare " + library.substr(library.find(' ') + 1) +
                             " booster, which " + t.cls + " cannot predict with" + expected + tail);
    }
}

py::object twin_load(vm::Args& a, const Twin& t) {
    py::object model = self_attr("load_model")(a.get("path"));
    check_model(model, t, std::string(t.cls) + ".load: " + vm::path_text(a.get("path")) + " holds",
                "; the current model is kept");
    a[0].attr("model") = model;
    return a[0];
}

py::object twin_calibrate(vm::Args& a) {
    py::object self = a[0];
    py::object cal = fitted_calibrator(fitted_model(self, "calibrate"), a.get("x"), a.get("y"), a.get("method"), a.get("cv"));
    self.attr("model") = cal;
    return self;
}

py::object twin_curve(vm::Args& a) {
    vm::check_counts(a, {{"n_bins", vm::kCountOnly}});
    fitted_model(a[0], "calibration_curve");
    py::object prob = a[0].attr("predict")(a.get("x"));
    // Equal-width bins, named: scikit-learn 1.12 changes the default to quantiles.
    return self_attr("calibration_curve")(a.get("y"), prob, py::arg("n_bins") = a.get("n_bins"),
                                          py::arg("strategy") = "uniform");
}

py::object twin_brier(vm::Args& a) {
    fitted_model(a[0], "brier_score");
    py::object prob = a[0].attr("predict")(a.get("x"));
    return self_attr("brier_score_loss")(a.get("y"), prob);
}

py::object twin_auc(vm::Args& a) {
    fitted_model(a[0], "roc_auc");
    py::object prob = a[0].attr("predict")(a.get("x"));
    return self_attr("roc_auc_score")(a.get("y"), prob);
}

void register_twin(py::module_& m, const Twin& t) {
    py::object none = py::none();
    py::dict ns;
    ns["__init__"] = vm::method(m, t.cls, "__init__", {vm::req("self"), vm::req("params"), vm::opt("model", none)},
                                [&t](vm::Args& a) { return twin_init(a, t); });
    std::vector<vm::Param> fit_params = {vm::req("self"), vm::req("x"), vm::req("y"), vm::req("valx"),
                                         vm::req("valy")};
    for (const char* k : t.fit_options) fit_params.push_back(vm::opt(k, none));
    ns["fit"] = vm::method(m, t.cls, "fit", fit_params, [&t](vm::Args& a) { return twin_fit(a, t); },
                           "Train through the module's training function and keep the classifier (only once "
                           "training succeeded); feature_names_ from a frame's columns.  Returns self.");
    ns["predict"] = vm::method(m, t.cls, "predict", {vm::req("self"), vm::req("x")}, twin_predict,
                               "Probability of class 1 (bad) per row; of a dask frame, a lazy dask Series scored "
                               "partition by partition on the workers.");
    ns["get_feature_importance"] = vm::method(
        m, t.cls, "get_feature_importance", {vm::req("self"), vm::opt("importance_type", py::str("gain"))},
        [&t](vm::Args& a) { return self_attr(t.varimp_fn)(fitted_model(a[0], "get_feature_importance")); },
        "Importance table of the booster (`importance_type` is accepted and not used).");
    ns["save"] = vm::method(m, t.cls, "save", {vm::req("self"), vm::req("path")},
                            [&t](vm::Args& a) { return twin_save(a, t); }, kSaveDoc);
    ns["load"] = vm::method(m, t.cls, "load", {vm::req("self"), vm::req("path")},
                            [&t](vm::Args& a) { return twin_load(a, t); }, kLoadDoc);
    ns["calibrate"] = vm::method(m, t.cls, "calibrate",
                                 {vm::req("self"), vm::req("x"), vm::req("y"), vm::opt("method", py::str("sigmoid")),
                                  vm::opt("cv", py::str("prefit"))},
                                 twin_calibrate, kCalibrateDoc);
    ns["calibration_curve"] = vm::method(m, t.cls, "calibration_curve",
                                         {vm::req("self"), vm::req("x"), vm::req("y"), vm::opt("n_bins", py::int_(10))},
                                         twin_curve,
                                         "(fraction_of_positives, mean_predicted_value) of predict(x) against y.");
    ns["brier_score"] = vm::method(m, t.cls, "brier_score", {vm::req("self"), vm::req("x"), vm::req("y")},
                                   twin_brier, "Brier score of predict(x) against y.");
    ns["roc_auc"] = vm::method(m, t.cls, "roc_auc", {vm::req("self"), vm::req("x"), vm::req("y")}, twin_auc,
                               "ROC AUC of predict(x) against y.");
    m.attr(t.cls) = vm::make_class(m, t.cls, py::tuple(), ns, py::object(), t.doc);
}

const Twin kLgb{"LightGBMModel", "lightgbm", "a LightGBM", "LGBMClassifier", "xgboost", "an XGBoost", "_get_lgb",
                "lgb_model", "lgb_varimp", {"wgt", "init_score", "eval_init_score"}, kLgbDoc};
const Twin kXgb{"XGBoostModel", "xgboost", "an XGBoost", "XGBClassifier", "lightgbm", "a LightGBM", "_get_xgb",
                "xgb_model", "xgb_varimp", {"sample_weight", "sample_weight_eval_set", "base_margin", "base_margin_eval_set"},
                kXgbDoc};

}  // namespace

bool is_dask_input(py::handle x) {
    PyObject* mods = PyImport_GetModuleDict();
    if (!PyDict_GetItemString(mods, "dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(x));
}

py::object dask_score(const py::object& obj, const char* method, const py::object& x) {
    py::object np = vm::np(), pd = vm::pd();
    if (!py::isinstance(x, py::module_::import("dask.dataframe").attr("DataFrame")))
        throw py::type_error(std::string(method) + ": a dask input must be a dask DataFrame of the features, got " +
                             vm::py_str(py::type::handle_of(x).attr("__name__")));
    // The result's type, columns and dtype: the model's answer on a few
    // made-up rows of the frame's dtypes (float64 when it refuses them).
    py::object sample;
    try {
        sample = np.attr("asarray")(obj.attr(method)(vm::dask_meta_nonempty(x)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        sample = np.attr("empty")(std::string(method) == "predict_proba" ? py::tuple(py::make_tuple(0, 2))
                                                                        : py::tuple(py::make_tuple(0)),
                                  py::arg("dtype") = "float64");
    }
    py::object none_rows = sample[py::slice(0, 0, 1)];
    py::object meta = sample.attr("ndim").cast<int>() == 2 ? pd.attr("DataFrame")(none_rows)
                                                           : pd.attr("Series")(none_rows);
    return x.attr("map_partitions")(vm::modattr("Velmora.Core.Dask_Bridge", "_score_part"), obj, py::str(method),
                                    py::dict(), meta, py::arg("meta") = meta);
}

void register_twins(py::module_& m) {
    register_twin(m, kLgb);
    register_twin(m, kXgb);
}

void check_twin_model(const py::object& model, bool lgb, const std::string& lead) {
    check_model(model, lgb ? kLgb : kXgb, lead, "");
}

}  // namespace boost_desk
