// The releases of the libraries whose state model files hold, and what
// changes between them.
//
// The field lists (canonical.cpp) hold every field a supported release of
// scikit-learn writes for a class; a field that only some releases write is
// listed here with the releases that hold it.  A state is then read as the
// running release holds it:
//   - a field of a release range the running release is outside of is not
//     read: refused naming the field and the release when the file was
//     written by the running release (or one of the same range), else
//     dropped when its value cannot change what the model predicts (a
//     constructor parameter of fitting only, an empty categorical encoder)
//     and refused naming both releases when it can;
//   - a field of the running release's range that the file lacks is given the
//     value the writing release behaved as (a constructor parameter its
//     signature's default, a fitted field the value fit sets without the
//     feature it serves).
// So a file written under one supported release loads under another where
// the estimator's state carries over exactly, and is refused by name, with
// both releases, where it does not.
//
// A release newer than the newest one tested (kTested) is named as such in
// every refusal: its fields and formats are not yet known here.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Core/model_files/model_files.hpp"

namespace model_files {

Release parse_release(std::string_view text) {
    Release r;
    int* parts[] = {&r.major, &r.minor, &r.patch};
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return r;
        int v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 100000) v = v * 10 + (text[i++] - '0');
        *parts[k] = v;
        if (k < 2) {
            if (i >= text.size() || text[i] != '.') return r;
            ++i;
        }
    }
    r.known = true;
    return r;
}

namespace {

struct Tested {
    const char* module;   // the import name
    const char* name;     // as messages name it
    const char* newest;   // the newest release this version is tested with
};

// Keep in step with constraints/newest (the set the suite runs on).
constexpr Tested kTested[] = {
    {"sklearn", "scikit-learn", "1.10.0"},
    {"skops", "skops", "0.16.0"},
    {"lightgbm", "LightGBM", "4.7.0"},
    {"xgboost", "XGBoost", "3.4.1"},
};

std::string module_version(const char* module) {
    PyObject* mods = PyImport_GetModuleDict();
    PyObject* m = PyDict_GetItemString(mods, module);
    if (!m) return std::string();
    py::object v = py::getattr(py::handle(m), "__version__", py::none());
    return PyUnicode_Check(v.ptr()) ? vm::py_str(v) : std::string();
}

// A field some releases of a class write: [since, until).
struct RangedField {
    const char* cls;
    const char* field;
    Release since, until;
};

constexpr Release kAny{0, 0, 0, true};
constexpr Release kNever{1000, 0, 0, true};
constexpr Release r(int a, int b) { return Release{a, b, 0, true}; }

constexpr const char* kLogit = "sklearn.linear_model._logistic.LogisticRegression";
constexpr const char* kTreeC = "sklearn.tree._classes.DecisionTreeClassifier";
constexpr const char* kTreeR = "sklearn.tree._classes.DecisionTreeRegressor";
constexpr const char* kForest = "sklearn.ensemble._forest.RandomForestClassifier";
constexpr const char* kLoss = "sklearn._loss.loss.HalfBinomialLoss";

const std::vector<RangedField>& ranged_fields() {
    static const std::vector<RangedField> table = {
        {kLogit, "multi_class", kAny, r(1, 8)},
        {kLogit, "penalty", kAny, r(1, 10)},
        {kLogit, "n_jobs", kAny, r(1, 10)},
        {kLogit, "alpha", r(1, 10), kNever},
        {kLogit, "solver_", r(1, 10), kNever},
        {kForest, "_sample_weight", r(1, 9), kNever},
        {kLoss, "device", r(1, 9), kNever},
        {kLoss, "xp", r(1, 9), kNever},
        // Categorical splits (scikit-learn 1.10): save_model's trees have none.
        {kTreeC, "categorical_features", r(1, 10), kNever},
        {kTreeC, "is_categorical_", r(1, 10), kNever},
        {kTreeC, "_categorical_counts", r(1, 10), kNever},
        {kTreeC, "_categorical_encoder", r(1, 10), kNever},
        {kTreeC, "_preprocessor", r(1, 10), kNever},
        {kTreeR, "categorical_features", r(1, 10), kNever},
        {kTreeR, "is_categorical_", r(1, 10), kNever},
        {kTreeR, "_categorical_counts", r(1, 10), kNever},
        {kTreeR, "_categorical_encoder", r(1, 10), kNever},
        {kTreeR, "_preprocessor", r(1, 10), kNever},
        {kForest, "categorical_features", r(1, 10), kNever},
        {kForest, "is_categorical_", r(1, 10), kNever},
        {kForest, "_categorical_counts", r(1, 10), kNever},
        {kForest, "_categorical_encoder", r(1, 10), kNever},
        {kForest, "_preprocessor", r(1, 10), kNever},
    };
    return table;
}

bool in_range(const RangedField& f, const Release& v) { return !(v < f.since) && v < f.until; }

std::string owner_of(std::string_view cls) { return std::string(cls.substr(cls.rfind('.') + 1)); }

bool is_none(PyObject* v) { return v == Py_None; }

// The constructor default of a parameter of the running release's class.
py::object signature_default(const py::object& cls, const char* field) {
    py::object params = py::module_::import("inspect").attr("signature")(cls).attr("parameters");
    if (!params.attr("__contains__")(field).cast<bool>()) return py::object();
    py::object d = params[field].attr("default");
    if (d.is(py::module_::import("inspect").attr("Parameter").attr("empty"))) return py::object();
    return d;
}

}  // namespace

Release running_release(const char* module) { return parse_release(module_version(module)); }

std::string release_text(const Release& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::string untested_releases() {
    std::string out;
    for (const Tested& t : kTested) {
        const std::string text = module_version(t.module);
        const Release v = parse_release(text);
        if (!v.known || !(parse_release(t.newest) < v)) continue;
        out += (out.empty() ? "" : "; ") + std::string(t.name) + " " + text +
               " is newer than the newest release this version of Velmora is tested with (" + t.newest + ")";
    }
    return out;
}

std::string newer_file_release(const Release& file) {
    const Release newest = parse_release(kTested[0].newest);
    if (!file.known || !(newest < file)) return std::string();
    return "the file was written with scikit-learn " + release_text(file) +
           ", newer than the newest release this version of Velmora is tested with (" + kTested[0].newest + ")";
}

bool release_field(std::string_view cls, std::string_view field) {
    for (const RangedField& f : ranged_fields()) {
        if (cls == f.cls && field == f.field) return true;
    }
    return false;
}

bool field_of_release(std::string_view cls, std::string_view field, const Release& v) {
    for (const RangedField& f : ranged_fields()) {
        if (cls == f.cls && field == f.field) return in_range(f, v);
    }
    return true;
}

void adapt_state(std::string_view cls, const py::object& type, const py::object& state, const Release& file,
                 const char* who, const py::object& path) {
    if (!PyDict_Check(state.ptr()) || PyDict_Size(state.ptr()) == 0) return;
    const Release run = running_release("sklearn");
    if (!run.known) return;
    // The release that wrote it: the state's own, else the file's (a loss or
    // a tree holds none); unknown, it is read as the running release's.
    Release wrote = file.known ? file : run;
    if (PyObject* v = PyDict_GetItemString(state.ptr(), "_sklearn_version"); v && PyUnicode_Check(v)) {
        const Release own = parse_release(vm::py_str(py::handle(v)));
        if (own.known) wrote = own;
    }
    const std::string owner = owner_of(cls);
    const std::string both = " (written with scikit-learn " + release_text(wrote) + ", read with " +
                             release_text(run) + ")";
    auto refuse = [&](const std::string& why) { not_a_model_file(who, path, why); };
    PyObject* d = state.ptr();
    auto get = [&](const char* f) { return PyDict_GetItemString(d, f); };
    auto text_of = [&](const char* f) -> std::string {
        PyObject* v = get(f);
        return v && PyUnicode_Check(v) ? vm::py_str(py::handle(v)) : std::string();
    };
    const bool logit = cls == kLogit;
    // A fitted state (an unfitted template holds its constructor's parameters only).
    bool fitted = false;
    {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (!fitted && PyDict_Next(d, &pos, &key, &value)) {
            const std::string k = PyUnicode_Check(key) ? vm::py_str(py::handle(key)) : std::string();
            fitted = k.size() > 1 && k.back() == '_' && k.rfind("__", 0) != 0 && k != "_sklearn_version";
        }
    }

    // LogisticRegression's predict_proba took multi_class into account until
    // it was removed: one-vs-rest for two classes (or liblinear), else the
    // multinomial.  The value the running release behaves as is kept; a file
    // predicting otherwise is refused.
    // (A state of fields of other kinds is left as it is, for the field checks to refuse.)
    const Py_ssize_t n_classes = logit && get("classes_") ? PyObject_Length(get("classes_")) : -1;
    if (n_classes < 0) PyErr_Clear();
    if (logit && n_classes >= 0) {
        const bool binary = n_classes <= 2;
        const std::string mc = text_of("multi_class");
        const std::string solver = text_of("solver");
        const bool was_ovr = get("multi_class") ? (mc == "ovr" || mc == "warn" ||
                                                    ((mc == "auto" || mc == "deprecated") &&
                                                     (binary || solver == "liblinear")))
                                                : binary;
        if (get("multi_class") && !field_of_release(cls, "multi_class", run) && was_ovr != binary)
            refuse(owner + " of multi_class=" + short_repr(py::handle(get("multi_class"))) +
                   ", which scikit-learn " + release_text(run) + " no longer reads and predicts otherwise" + both);
        if (!get("multi_class") && field_of_release(cls, "multi_class", run) &&
            !field_of_release(cls, "multi_class", wrote))
            state[py::str("multi_class")] = py::str(binary ? "ovr" : "multinomial");
    }
    // The regularisation's strength moved from C to alpha (alpha = 1 / C).
    if (logit) {
        PyObject* c = get("C");
        const bool c_gone = c && text_of("C") == "deprecated";
        if (c_gone && !field_of_release(cls, "alpha", run)) {
            PyObject* a = get("alpha");
            if (a && (PyBool_Check(a) || !(PyFloat_Check(a) || PyLong_Check(a))))
                refuse(owner + " field 'alpha' of " + short_repr(py::handle(a)) + ", not a number" + both);
            const double alpha = a ? PyFloat_AsDouble(a) : 1.0;
            if (PyErr_Occurred()) throw py::error_already_set();
            if (!(alpha > 0))
                refuse(owner + " of alpha=" + short_repr(py::handle(a)) + ", which scikit-learn " +
                       release_text(run) + " cannot hold as C" + both);
            state[py::str("C")] = py::float_(1.0 / alpha);
        }
        if (!field_of_release(cls, "alpha", run)) {
            if (text_of("dual") == "deprecated") state[py::str("dual")] = py::bool_(false);
            if (text_of("intercept_scaling") == "deprecated") state[py::str("intercept_scaling")] = py::int_(1);
            if (text_of("solver") == "auto") state[py::str("solver")] = py::str(text_of("solver_").empty() ? "lbfgs" : text_of("solver_"));
        }
        if (fitted && field_of_release(cls, "solver_", run) && !get("solver_") && get("solver"))
            state[py::str("solver_")] = py::reinterpret_borrow<py::object>(get("solver"));
    }

    // A calibrator maps what the classifier answers to a probability.  Before
    // 1.10, scikit-learn fed it the classifier's decision function where it
    // has one, else its probabilities; 1.10 feeds it the probabilities, as
    // their log-odds for a sigmoid calibrator.  The calibrators of one carry
    // over to the other only where that is the same quantity: a sigmoid one
    // of a classifier whose decision function is its probabilities' log-odds
    // (a logistic regression, binomial gradient boosting), an isotonic one
    // of a classifier without a decision function.
    if (cls == "sklearn.calibration._CalibratedClassifier" && (wrote < r(1, 10)) != (run < r(1, 10))) {
        py::object est = get("estimator") ? py::reinterpret_borrow<py::object>(get("estimator")) : py::none();
        if (!est.is_none() && class_name(est) == "sklearn.frozen._frozen.FrozenEstimator") {
            py::object inner = own(est, "estimator");
            est = inner ? inner : py::object(py::none());
        }
        const std::string inner = est.is_none() ? std::string() : class_name(est);
        const bool log_odds = inner == kLogit || inner == "sklearn.ensemble._gb.GradientBoostingClassifier";
        const bool isotonic = text_of("method") == "isotonic";
        if (isotonic == log_odds)
            refuse(std::string(isotonic ? "an isotonic" : "a sigmoid") + " calibration of " + owner_of(inner) +
                   ", whose calibrators scikit-learn 1.10 applies to " +
                   (isotonic ? "its probabilities and earlier releases to its decision function"
                             : "the log-odds of its probabilities and earlier releases to its probabilities") +
                   ": they do not carry over" + both);
    }

    for (const RangedField& f : ranged_fields()) {
        if (cls != f.cls) continue;
        PyObject* v = get(f.field);
        const bool now = in_range(f, run);
        if (v && !now) {
            if (!(wrote < f.since) && wrote < f.until) {
                // Written by a release that holds it: drop what cannot change a prediction.
                const std::string_view name(f.field);
                const bool categorical = name.find("categor") != std::string_view::npos || name == "_preprocessor";
                if (categorical && !is_none(v))
                    refuse(owner + " field '" + f.field + "' of " + short_repr(py::handle(v)) +
                           ": categorical splits, which scikit-learn " + release_text(run) + " does not read" + both);
                if (PyDict_DelItemString(d, f.field) != 0) throw py::error_already_set();
                continue;
            }
            refuse("load_model does not read its field '" + std::string(f.field) + "' (" + owner + ", scikit-learn " +
                   release_text(run) +
                   (wrote == run ? "" : "; the file was written with scikit-learn " + release_text(wrote)) + ")");
        }
        if (!v && now && (wrote < f.since || !(wrote < f.until))) {
            // Written by a release without it: the value that release behaved as.
            py::object value = signature_default(type, f.field);
            if (!value) {
                // A fitted field: only a fitted state holds one (solver_ is set above).
                if (!fitted || std::string_view(f.field) == "solver_") continue;
                value = py::none();
            }
            state[py::str(f.field)] = value;
        }
    }
}

}  // namespace model_files
