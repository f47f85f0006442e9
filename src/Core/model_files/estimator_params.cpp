// Parameters and attributes of the listed estimators that native code takes
// as a thread count or a size when the model predicts: each is held to a
// bound no model fitted on a machine of this kind exceeds, before anything
// is built.  docs/dev/model-file-checks.md lists them with the rest of what
// each class's native code reads.
//
//   - Thread counts (kMaxThreads either way, or None): LGBMClassifier's
//     n_jobs and the num_threads aliases among its other parameters, which
//     its predict hands to LightGBM as num_threads and LightGBM to OpenMP
//     (libgomp starts that many threads: 2,000 ended the interpreter with
//     "Thread creation failed", 2**31 - 1 raised bad_alloc and left the
//     process's OpenMP count so that the next genuine load ended it);
//     XGBClassifier's n_jobs (the DMatrix its predict builds) and nthread
//     among its other parameters; RandomForestClassifier's n_jobs (joblib
//     threads at predict_proba, as many as min(n_jobs, n_estimators)); the
//     n_jobs of LogisticRegression and CalibratedClassifierCV (used when
//     fitting again, held alike).  A negative count is joblib's and
//     LightGBM's "cores + 1 + n_jobs".
//   - RandomForestClassifier's n_estimators, which with n_jobs sets its
//     threads: the count of its estimators_, as fitting leaves it.
//   - Class counts that predict_proba allocates a column for
//     (RandomForestClassifier's and DummyClassifier's n_classes_), that
//     LGBMClassifier's predict hands LightGBM as num_class (2**31 - 1 asked
//     for memory until the process was killed), or that XGBClassifier's
//     classes_ is made of (np.arange(n_classes_)): whole numbers from 1 to
//     kMaxClasses, as many as the classes_ array the estimator keeps; a
//     DummyClassifier's n_outputs_ 1.
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/model_files/places.hpp"

namespace model_files {
namespace {

// 1,024 threads either way: above the cores of any machine this runs on
// (a model fitted with n_jobs=-1 stores -1, not the count), and well below
// where starting threads fails (2,000 did, on an 8-core machine).
constexpr long long kMaxThreads = 1024;
// A classifier of more classes than this is no scorecard model; 65,536
// columns of 8 bytes is 512 KiB a row of predict_proba's output.
constexpr long long kMaxClasses = 65536;

enum Rule { kThreads, kThreadParams, kCountOfEstimators, kClasses, kOneOutput };

struct ParamRule {
    const char* module;
    const char* cls;
    const char* attr;
    Rule rule;
    // kThreadParams: the dict's keys that are thread counts, space separated;
    // kClasses: the array of the classes, whose length the count must be.
    const char* aliases;
};

const ParamRule kRules[] = {
    {"lightgbm.sklearn", "LGBMClassifier", "n_jobs", kThreads, nullptr},
    {"lightgbm.sklearn", "LGBMClassifier", "_other_params", kThreadParams,
     " num_threads num_thread nthread nthreads n_jobs "},
    {"xgboost.sklearn", "XGBClassifier", "n_jobs", kThreads, nullptr},
    {"xgboost.sklearn", "XGBClassifier", "kwargs", kThreadParams, " nthread n_jobs "},
    {"sklearn.ensemble._forest", "RandomForestClassifier", "n_jobs", kThreads, nullptr},
    {"sklearn.ensemble._forest", "RandomForestClassifier", "n_estimators", kCountOfEstimators, nullptr},
    {"sklearn.ensemble._forest", "RandomForestClassifier", "n_classes_", kClasses, "classes_"},
    {"sklearn.linear_model._logistic", "LogisticRegression", "n_jobs", kThreads, nullptr},
    {"sklearn.calibration", "CalibratedClassifierCV", "n_jobs", kThreads, nullptr},
    {"sklearn.dummy", "DummyClassifier", "n_classes_", kClasses, "classes_"},
    {"lightgbm.sklearn", "LGBMClassifier", "_n_classes", kClasses, "_classes"},
    {"xgboost.sklearn", "XGBClassifier", "n_classes_", kClasses, nullptr},
    {"sklearn.dummy", "DummyClassifier", "n_outputs_", kOneOutput, nullptr},
};

class ParamChecks {
public:
    explicit ParamChecks(Places& p) : p_(p) {}

    bool object(PyObject* o) {
        if (!Places::loader_is(o, "ObjectNode")) return true;
        PyObject* content = PyDict_GetItemString(o, "content");
        for (const ParamRule& r : kRules) {
            if (!Places::class_is(o, r.module, r.cls)) continue;
            for (PyObject* node : p_.built_at(content)) {
                PyObject* attrs = Places::dict_entries(node);
                if (!attrs) continue;           // the tree checks refuse a state that is no dict where it matters
                PyObject* value = PyDict_GetItemString(attrs, r.attr);
                if (!value) continue;
                if (!rule(r, attrs, value)) return false;
            }
        }
        return true;
    }

private:
    Places& p_;
    std::unordered_map<std::uintptr_t, bool> none_;          // per place: whether every node there is None

    // Whether every node skops may build at `place` is a JsonNode of None
    // (true when there is none).  Once per place: None, shared by every
    // estimator holding it (an n_jobs of each fold), is read once.
    bool all_none(PyObject* place) {
        auto [it, fresh] = none_.emplace(p_.key(place), true);
        if (fresh) {
            for (PyObject* n : p_.built_at(place)) {
                py::object v = Places::json_value(n);
                if (!(v && v.is_none())) {
                    it->second = false;
                    break;
                }
            }
        }
        return it->second;
    }

    // "an estimator's attribute", as messages name it: "LGBMClassifier.n_jobs".
    static std::string name(const ParamRule& r) { return std::string(r.cls) + "." + r.attr; }

    // None, or one whole number within lo..hi at `place` (every node skops may build there).
    bool whole_within(PyObject* place, long long lo, long long hi, bool none_ok, const std::string& what,
                      const std::string& bound) {
        if (p_.built_at(place).empty()) return p_.refuse(what + " that is not a node");
        if (none_ok && all_none(place)) return true;
        long long least = 0, most = 0;
        if (!p_.int_range(place, least, most))
            return p_.refuse(what + " that is not " + (none_ok ? "None or " : "") + "a whole number");
        if (least < lo || most > hi)
            return p_.refuse(what + " of " + std::to_string(least < lo ? least : most) + ", past " + bound);
        return true;
    }

    bool threads(PyObject* place, const std::string& what) {
        return whole_within(place, -kMaxThreads, kMaxThreads, true, what,
                            "the " + std::to_string(kMaxThreads) + " threads either way load_model accepts");
    }

    bool rule(const ParamRule& r, PyObject* attrs, PyObject* value) {
        switch (r.rule) {
        case kThreads:
            return threads(value, name(r));
        case kThreadParams:
            for (PyObject* d : p_.built_at(value)) {
                PyObject* entries = Places::dict_entries(d);
                if (!entries) continue;         // skops or the estimator fails on it
                PyObject *key, *v;
                Py_ssize_t pos = 0;
                while (PyDict_Next(entries, &pos, &key, &v)) {
                    if (!PyUnicode_Check(key) || !PyUnicode_IS_ASCII(key)) continue;
                    const std::string k = py::cast<std::string>(py::handle(key));
                    if (std::string(r.aliases).find(" " + k + " ") == std::string::npos) continue;
                    if (!threads(v, name(r) + "['" + k + "']")) return false;
                }
            }
            return true;
        case kCountOfEstimators: {
            PyObject* estimators = PyDict_GetItemString(attrs, "estimators_");
            if (!estimators) return true;     // unfitted: predict stops at reading estimators_
            for (PyObject* list : p_.built_at(estimators)) {
                PyObject* items = Places::list_items(list);
                if (!items) return p_.refuse(std::string(r.cls) + ".estimators_ that is a " +
                                             Places::loader_of(list) + " node, where save_model writes a list");
                const long long n = PyList_GET_SIZE(items);
                if (!whole_within(value, n, n, false, name(r),
                                  "its " + std::to_string(n) + " estimators_"))
                    return false;
            }
            return true;
        }
        case kClasses: {
            PyObject* classes = r.aliases ? PyDict_GetItemString(attrs, r.aliases) : nullptr;
            // An unfitted LGBMClassifier (a cross-validated calibration's
            // template) keeps -1 classes and None for their array.
            const bool unfitted = classes != nullptr && all_none(classes);
            if (!whole_within(value, unfitted ? -1 : 1, kMaxClasses, false, name(r),
                              "the " + std::to_string(kMaxClasses) + " classes load_model accepts"))
                return false;
            long long n = 0;
            if (!classes || unfitted) return true;
            if (!p_.one_int(value, n)) return p_.refuse(name(r) + " that is not one whole number");
            // The array must hold that many classes (a member's header, checked in arrays.cpp).
            return p_.labels_of(classes, n, std::string(r.cls) + "." + r.aliases + " (as many as its " + r.attr + ")");
        }
        case kOneOutput:
            return whole_within(value, 1, 1, false, name(r), "the one output save_model writes");
        }
        return true;
    }
};

}  // namespace

void check_estimator_params(Places& places, const std::vector<PyObject*>& objects) {
    ParamChecks checks(places);
    for (PyObject* o : objects) {
        if (!checks.object(o)) return;
    }
}

}  // namespace model_files
