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
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <queue>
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
        // A part past six digits is no release: read as its first six, the
        // file's "1.10.99999999999999999999" was named 1.10.999999.
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') return r;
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
constexpr const char* kCalibration = "sklearn.calibration._CalibratedClassifier";
constexpr const char* kSigmoid = "sklearn.calibration._SigmoidCalibration";
constexpr const char* kIsotonic = "sklearn.isotonic.IsotonicRegression";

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

std::string text_field(PyObject* state, const char* field) {
    PyObject* v = PyDict_GetItemString(state, field);
    return v && PyUnicode_Check(v) ? vm::py_str(py::handle(v)) : std::string();
}

// The objective line of a LightGBM classifier's model text ("binary
// sigmoid:1", "cross_entropy", ...); empty when it holds no booster.
std::string lightgbm_objective(const py::object& est) {
    py::object booster = own(est, "_Booster");
    if (!booster || booster.is_none()) return std::string();
    // One round is enough for the header; the text's objective is what predict_proba applies.
    const std::string text = vm::py_str(booster.attr("model_to_string")(py::arg("num_iteration") = 1));
    const std::size_t at = text.find("\nobjective=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + 11;
    return text.substr(from, text.find('\n', from) - from);
}

// Why P(class 1) of a binary classifier with a decision function is not the
// logistic function of that decision function; empty when it is (a logistic
// regression, binomial gradient boosting, LightGBM's binary objective of
// sigmoid 1 and its cross-entropy objective, each checked against the
// libraries' code: LightGBM's BinaryLogloss and CrossEntropy ConvertOutput).
std::string not_logistic_of_decision(const std::string& inner, const py::object& est) {
    if (inner == kLogit || inner == "sklearn.ensemble._gb.GradientBoostingClassifier") return std::string();
    if (inner == "lightgbm.sklearn.LGBMClassifier") {
        const std::string objective = lightgbm_objective(est);
        if (objective == "binary sigmoid:1" || objective == "cross_entropy") return std::string();
        return "of objective " + short_repr(py::str(objective)) +
               ", whose probabilities are not the logistic function of its decision function";
    }
    return "whose probabilities are not the logistic function of its decision function";
}

// Whether P(class k) of a classifier of `classes` classes is the logistic
// function of its decision value k, as for LightGBM's one-vs-rest objective
// of sigmoid 1 (MulticlassOVA ConvertOutput: each class its own sigmoid, the
// row not normalised): then a sigmoid calibrator of class k reads the same
// quantity before 1.10 and from it, as a binary one does.
bool one_vs_rest_logistic(const std::string& inner, const py::object& est, Py_ssize_t classes) {
    return inner == "lightgbm.sklearn.LGBMClassifier" &&
           lightgbm_objective(est) == "multiclassova num_class:" + std::to_string(classes) + " sigmoid:1";
}

// The node visits and the boxes split of one search (a few tens of
// milliseconds, a few megabytes).
constexpr long long kBoundWork = 20'000'000;
constexpr long long kBoundBoxes = 50'000;

// The trees of a boosting model's stages, flat, for the search below.
struct FlatTree {
    std::vector<long long> left, right, feature;
    std::vector<double> threshold, value;
};

// One side of a feature's split, as a box holds it: the rows with
// lo < x <= hi.
struct BoxSide {
    long long feature;
    double lo, hi;
};

// The range of the sum of the stages' trees over every row, by
// branch-and-bound over boxes of the feature space: a box's bound is the sum
// of each tree's largest leaf among those a row of the box can reach (a
// split's left side where some x <= threshold is in the box, its right side
// where some x > threshold is); the box of the largest bound is split at the
// first node of a tree whose rows it sends both ways, until the box of the
// largest bound sends its rows to one leaf of every tree, which some row
// then reaches: that bound is the largest sum.  Past `work` node visits the
// largest bound among the boxes left is returned, still a bound of every
// row (the boxes cover the space).  A threshold that is no number sends
// rows both ways.  `sign` -1 gives the smallest sum, negated.
double largest_sum(const std::vector<FlatTree>& trees, long long n_features, double sign, long long work) {
    std::vector<double> lo(static_cast<std::size_t>(n_features), -HUGE_VAL), hi(lo.size(), HUGE_VAL);
    std::vector<long long> stack;
    // Each tree's least leaf.
    std::vector<double> floor(trees.size(), HUGE_VAL);
    for (std::size_t i = 0; i < trees.size(); ++i)
        for (std::size_t n = 0; n < trees[i].left.size(); ++n)
            if (trees[i].left[n] < 0) floor[i] = std::min(floor[i], sign * trees[i].value[n]);
    // The tree's largest leaf a row of the box reaches, and the first node
    // sending the box's rows both ways (-1 where none does).
    auto reach = [&](const FlatTree& t, long long& both) {
        double best = -HUGE_VAL;
        both = -1;
        stack.assign(1, 0);
        while (!stack.empty()) {
            const long long n = stack.back();
            stack.pop_back();
            --work;
            if (t.left[n] < 0) {
                best = std::max(best, sign * t.value[n]);
                continue;
            }
            const std::size_t f = static_cast<std::size_t>(t.feature[n]);
            const double th = t.threshold[n];
            const bool l = !(th <= lo[f]), r = !(th >= hi[f]);
            if (l && r && both < 0) both = n;
            if (r) stack.push_back(t.right[n]);
            if (l) stack.push_back(t.left[n]);
        }
        return best;
    };
    struct Box {
        double bound;
        std::vector<BoxSide> sides;
        long long tree, node;   // where to split it; -1 where no tree sends its rows both ways
        bool operator<(const Box& o) const { return bound < o.bound; }
    };
    auto measure = [&](std::vector<BoxSide> sides) {
        for (const BoxSide& s : sides) lo[static_cast<std::size_t>(s.feature)] = s.lo, hi[static_cast<std::size_t>(s.feature)] = s.hi;
        Box box{0.0, std::move(sides), -1, -1};
        double widest = -1.0;
        for (std::size_t i = 0; i < trees.size(); ++i) {
            long long both = -1;
            const double best = reach(trees[i], both);
            box.bound += best;
            // Split the tree whose leaves spread most.
            if (both >= 0 && best - floor[i] > widest)
                widest = best - floor[i], box.tree = static_cast<long long>(i), box.node = both;
        }
        for (const BoxSide& s : box.sides) lo[static_cast<std::size_t>(s.feature)] = -HUGE_VAL, hi[static_cast<std::size_t>(s.feature)] = HUGE_VAL;
        return box;
    };
    std::priority_queue<Box> open;
    open.push(measure({}));
    for (long long boxes = 0; work > 0 && boxes < kBoundBoxes; ++boxes) {
        Box top = open.top();
        if (top.tree < 0) return top.bound;
        open.pop();
        const FlatTree& t = trees[static_cast<std::size_t>(top.tree)];
        const long long f = t.feature[top.node];
        const double th = t.threshold[top.node];
        double was_lo = -HUGE_VAL, was_hi = HUGE_VAL;
        std::vector<BoxSide> sides;
        for (const BoxSide& s : top.sides)
            if (s.feature == f) was_lo = s.lo, was_hi = s.hi;
            else sides.push_back(s);
        std::vector<BoxSide> left = sides, right = sides;
        left.push_back({f, was_lo, std::isnan(th) ? was_hi : std::min(was_hi, th)});
        right.push_back({f, std::isnan(th) ? was_lo : std::max(was_lo, th), was_hi});
        open.push(measure(std::move(left)));
        open.push(measure(std::move(right)));
    }
    return open.top().bound;
}

// The largest |decision value| a binomial gradient boosting model can give:
// its init's log-odds (none for 'zero', the prior's for a prior or uniform
// DummyClassifier, else up to the clipping bound logit(1 - 2^-52), 36.04,
// as an init sure of a row gives from scikit-learn 1.8) and the learning
// rate times the sum of its trees, over the range that sum takes
// (largest_sum), with room for the rounding of the sums.  A most-frequent
// init starts every row at that bound, and its Newton steps on a saturated
// start reach 1e13.  HUGE_VAL where the trees cannot be read (the field
// checks refuse those).
double boosting_decision_bound(const py::object& est) {
    const py::object np = vm::np();
    const double clip = std::log((1.0 - 0x1p-52) / 0x1p-52);
    double init_lo = -clip, init_hi = clip;
    py::object init = own(est, "init_");
    if (init && PyUnicode_Check(init.ptr())) {
        init_lo = init_hi = 0.0;
    } else if (init && class_name(init) == "sklearn.dummy.DummyClassifier") {
        py::object strategy = own(init, "_strategy");
        const std::string s = strategy && PyUnicode_Check(strategy.ptr()) ? vm::py_str(strategy) : std::string();
        py::object prior = own(init, "class_prior_");
        if (s == "uniform") {
            init_lo = init_hi = 0.0;
        } else if (s == "prior" && prior && !prior.is_none() && py::len(prior) == 2) {
            py::object p = np.attr("clip")(prior, 0x1p-52, 1.0 - 0x1p-52);
            const double c = py::cast<double>(np.attr("log")(p.attr("__getitem__")(1)) -
                                              np.attr("log")(p.attr("__getitem__")(0)));
            // The prior's log-odds as scikit-learn rounds them: within a few ULP of c.
            const double room = 0x1p-48 * (1.0 + std::abs(c));
            init_lo = std::max(-clip, c - room), init_hi = std::min(clip, c + room);
        }
    }
    py::object rate = own(est, "learning_rate");
    py::object stages = own(est, "estimators_");
    py::object n_features = own(est, "n_features_in_");
    if (!rate || !stages || !n_features) return HUGE_VAL;
    const long long features = py::cast<long long>(n_features);
    std::vector<FlatTree> trees;
    double leaves = 0.0;
    for (py::handle stage : stages.attr("ravel")()) {
        py::object tree = own(stage, "tree_");
        if (!tree) return HUGE_VAL;
        using Ints = py::array_t<long long, py::array::c_style | py::array::forcecast>;
        using Reals = py::array_t<double, py::array::c_style | py::array::forcecast>;
        const Ints left = Ints::ensure(tree.attr("children_left")), right = Ints::ensure(tree.attr("children_right")),
                   feature = Ints::ensure(tree.attr("feature"));
        const Reals threshold = Reals::ensure(tree.attr("threshold")),
                    value = Reals::ensure(tree.attr("value").attr("reshape")(-1));
        if (!left || !right || !feature || !threshold || !value) {
            PyErr_Clear();
            return HUGE_VAL;
        }
        const py::ssize_t n = left.size();
        if (n < 1 || right.size() != n || feature.size() != n || threshold.size() != n || value.size() != n)
            return HUGE_VAL;
        FlatTree t{{left.data(), left.data() + n}, {right.data(), right.data() + n},
                   {feature.data(), feature.data() + n}, {threshold.data(), threshold.data() + n},
                   {value.data(), value.data() + n}};
        double widest = 0.0;
        for (py::ssize_t i = 0; i < n; ++i) {
            // Children after their node (as scikit-learn builds trees), so every walk ends.
            const bool leaf = t.left[i] < 0;
            if (!leaf && (t.left[i] <= i || t.left[i] >= n || t.right[i] <= i || t.right[i] >= n ||
                          t.feature[i] < 0 || t.feature[i] >= features))
                return HUGE_VAL;
            if (leaf) widest = std::max(widest, std::abs(t.value[i]));
        }
        if (!std::isfinite(widest)) return HUGE_VAL;
        leaves += widest;
        trees.push_back(std::move(t));
    }
    const double lr = py::cast<double>(rate);
    if (!std::isfinite(lr)) return HUGE_VAL;
    const double most = trees.empty() ? 0.0 : largest_sum(trees, features, 1.0, kBoundWork);
    const double least = trees.empty() ? 0.0 : -largest_sum(trees, features, -1.0, kBoundWork);
    const double top = std::max(lr * most, lr * least), bottom = std::min(lr * most, lr * least);
    // Each stage's step adds the rounding of one sum: at most 2^-52 of the largest it can be, a stage each.
    const double rounding = (trees.size() + 2) * 0x1p-52 * (clip + std::abs(lr) * leaves);
    return std::max(std::abs(init_hi + top), std::abs(init_lo + bottom)) + rounding;
}

// Whether a sigmoid calibrator 1 / (1 + exp(a f + b)) gives the same
// probability within 4 ULP of 1.0 (2^-50) whether it reads a decision value
// d or, as scikit-learn 1.10 feeds it, logit(P) of P = 1 / (1 + exp(-d))
// rounded, for every |d| <= bound: logit(P) is d within 2^-52 + 2^-53 e^|d|
// (the logarithm's rounding, and P's relative to 1 - P where P is near 1),
// which moves the calibrated probability by at most |a| s(a d + b) times
// that, s the logistic function's slope.  The largest is taken on a grid of steps of
// at most 1/64, times the most it grows within a step.
bool sigmoid_within_4_ulp(double a, double b, double bound) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const int steps = 1 + static_cast<int>(std::ceil(bound * 128.0));
    const double step = 2.0 * bound / steps;
    double most = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double d = -bound + i * step;
        const double z = std::abs(a * d + b);
        const double slope = std::exp(-z) / ((1.0 + std::exp(-z)) * (1.0 + std::exp(-z)));
        most = std::max(most, std::abs(a) * slope * (2.0 + std::exp(std::abs(d))));
    }
    return most * std::exp((std::abs(a) + 1.0) * step) <= 8.0;
}

// A calibration's calibrators, per fold, and what they read.
//
// Every release applies the calibrators the fold holds, and 1.10 chooses by
// the fold's method how to feed them: its method must name them.
//
// What a calibrator reads (the fold's estimator, unwrapped from a
// FrozenEstimator, answering X):
//   - before 1.10, its decision function where it has one, else its
//     probabilities: P(class 1) for two classes, every column for more;
//   - from 1.10, its probabilities: as they are for an isotonic calibrator
//     (P(class 1) for two classes), as their log-odds, clipped to
//     [eps, 1 - eps] first, for a sigmoid one (logit P(class 1) for two
//     classes, logit P(class k) per class for more).
// So across 1.10, by estimator kind, class count and method:
//   - without a decision function (a tree, a forest, XGBoost), isotonic
//     calibrators read the same probabilities on both sides: they carry
//     over exactly; sigmoid ones read probabilities on one side and their
//     log-odds on the other: refused;
//   - with one (a logistic regression, gradient boosting, LightGBM),
//     isotonic calibrators read a decision value on one side and a
//     probability on the other: refused; sigmoid ones read the decision
//     function d on one side and logit(P) on the other, the same quantity
//     only for two classes where P(class 1) = 1 / (1 + exp(-d)), and for
//     more where P(class k) = 1 / (1 + exp(-d_k)) (LightGBM's one-vs-rest
//     objective of sigmoid 1); refused for more classes where P is a softmax
//     or normalised, and for a LightGBM objective of another link or sigmoid.  Where they carry over, the
//     calibrator reads logit(1 / (1 + exp(-d))) in place of d: d itself but
//     for the rounding of P (at most 2^-53 relative to P and to 1 - P, so
//     within 2^-52 (1 + e^|d|) of d) and for |d| beyond 36.04, read as
//     ±36.04 (P clipped to [eps, 1 - eps]).  The calibrated probabilities
//     then agree to within 4 ULP of 1.0 (2^-50) for the decision values of
//     the tested files (tests/test_model_files_calibrations.py), where |d|
//     stays within a few units; a decision value far out, with a calibrator
//     that does not follow it, can move them by more: so a gradient
//     boosting model's, whose decision values its init and its trees bound
//     (boosting_decision_bound), carries over only where that bound keeps
//     every calibrator within 4 ULP (sigmoid_within_4_ulp).  An init sure
//     of its rows (a most-frequent DummyClassifier) starts every row at the
//     clipping bound and its trees' Newton steps reach 1e13: refused (its
//     probabilities moved by 0.41-0.65 across 1.10).
void adapt_calibration(const py::object& state, const Release& wrote, const Release& run, const char* who,
                       const py::object& path) {
    PyObject* d = state.ptr();
    const std::string method = text_field(d, "method");
    if (method != "sigmoid" && method != "isotonic") return;  // the field checks refuse it
    const bool isotonic = method == "isotonic";
    if (PyObject* cal = PyDict_GetItemString(d, "calibrators"); cal && PyList_Check(cal)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cal); ++i) {
            const std::string kind = class_name(PyList_GET_ITEM(cal, i));
            if (kind == (isotonic ? kSigmoid : kIsotonic))
                not_a_model_file(who, path,
                                 "_CalibratedClassifier field 'method' of " + short_repr(py::str(method)) +
                                     ", whose calibrators are " + owner_of(kind) + ": the method does not name them");
        }
    }
    if ((wrote < r(1, 10)) == (run < r(1, 10))) return;

    PyObject* e = PyDict_GetItemString(d, "estimator");
    py::object est = e ? py::reinterpret_borrow<py::object>(e) : py::none();
    if (!est.is_none() && class_name(est) == "sklearn.frozen._frozen.FrozenEstimator") {
        py::object inner = own(est, "estimator");
        est = inner ? inner : py::object(py::none());
    }
    if (est.is_none()) return;  // the field checks refuse it
    PyObject* classes = PyDict_GetItemString(d, "classes");
    const Py_ssize_t n_classes = classes ? PyObject_Length(classes) : -1;
    if (n_classes < 0) {
        PyErr_Clear();
        return;  // the field checks refuse it
    }
    const std::string inner = class_name(est);
    const std::string name = owner_of(inner);
    const bool decision = py::hasattr(est, "decision_function");
    std::string why;
    if (!decision && !isotonic) {
        why = "a sigmoid calibration of " + name +
              ", whose calibrators scikit-learn 1.10 applies to the log-odds of its probabilities and earlier "
              "releases to its probabilities";
    } else if (decision && isotonic) {
        why = "an isotonic calibration of " + name +
              ", whose calibrators scikit-learn 1.10 applies to its probabilities and earlier releases to its "
              "decision function";
    } else if (decision && n_classes > 2) {
        if (!one_vs_rest_logistic(inner, est, n_classes))
            why = "a sigmoid calibration of " + name + " on " + std::to_string(n_classes) +
                  " classes, whose calibrators scikit-learn 1.10 applies to the log-odds of each class's probability "
                  "and earlier releases to its decision function, which for more than two classes is not those "
                  "log-odds";
    } else if (decision) {
        const std::string link = not_logistic_of_decision(inner, est);
        if (!link.empty()) {
            why = "a sigmoid calibration of " + name + " " + link +
                  ", which earlier releases fed its calibrators where scikit-learn 1.10 feeds them the log-odds of "
                  "its probabilities";
        } else if (inner == "sklearn.ensemble._gb.GradientBoostingClassifier") {
            const double bound = boosting_decision_bound(est);
            bool within = bound <= std::log((1.0 - 0x1p-52) / 0x1p-52);
            if (PyObject* cal = PyDict_GetItemString(d, "calibrators"); within && cal && PyList_Check(cal))
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(cal); ++i) {
                    py::object a = own(PyList_GET_ITEM(cal, i), "a_"), b = own(PyList_GET_ITEM(cal, i), "b_");
                    within = within && a && b && sigmoid_within_4_ulp(py::cast<double>(a), py::cast<double>(b), bound);
                }
            if (!within) {
                char shown[64];
                std::snprintf(shown, sizeof shown, "%.3g", bound);
                why = "a sigmoid calibration of " + name + " whose decision values reach " + shown +
                      " (its init and its trees allow that much), which earlier releases fed its calibrators where "
                      "scikit-learn 1.10 feeds them the log-odds of its probabilities, the same values only within "
                      "2^-52 + 2^-53 e^|d|, which takes its calibrated probabilities past 4 ULP of 1.0";
            }
        }
    }
    if (!why.empty())
        not_a_model_file(who, path, why + ": they do not carry over (written with scikit-learn " +
                                        release_text(wrote) + ", read with " + release_text(run) + ")");
}

// A gradient boosting model's initial raw predictions are the log-odds of
// its init_'s P(class 1), clipped first: to [eps, 1 - eps] of float32
// (1.2e-7) before scikit-learn 1.8, of float64 (2.2e-16) from it.  So they
// carry over across 1.8 only where the init's probabilities never fall
// outside the narrower interval: a prior (its class_prior_ within it) or a
// uniform DummyClassifier, or no init ('zero').  Any other init (a logistic
// regression) saturates on rows it is sure of, and there the model, and a
// calibration of it, predicts otherwise (by 4e-9 after a sigmoid
// calibration on the tested files, by more where the trees move far from
// the init): refused naming both releases.
void adapt_boosting_init(const py::object& state, const Release& wrote, const Release& run, const char* who,
                         const py::object& path) {
    if ((wrote < r(1, 8)) == (run < r(1, 8))) return;
    PyObject* init = PyDict_GetItemString(state.ptr(), "init_");
    if (!init || PyUnicode_Check(init)) return;  // 'zero', or the field checks refuse it
    const py::handle est(init);
    const std::string kind = class_name(est);
    if (kind == "sklearn.dummy.DummyClassifier") {
        py::object strategy = own(est, "_strategy");
        if (!strategy) strategy = own(est, "strategy");
        const std::string s = strategy && PyUnicode_Check(strategy.ptr()) ? vm::py_str(strategy) : std::string();
        if (s == "uniform") return;
        if (s == "prior") {
            py::object prior = own(est, "class_prior_");
            if (!prior || prior.is_none()) return;  // the field checks refuse it
            const py::object np = vm::np();
            const double eps = py::cast<double>(np.attr("finfo")(np.attr("float32")).attr("eps"));
            if (vm::truth(np.attr("logical_and")(np.attr("greater_equal")(prior, eps),
                                                 np.attr("less_equal")(prior, 1.0 - eps))
                              .attr("all")()))
                return;
        }
    }
    not_a_model_file(who, path,
                     "a GradientBoostingClassifier whose init_ is " + owner_of(kind) +
                         ", whose probabilities scikit-learn 1.8 clips to [2.2e-16, 1 - 2.2e-16] and earlier releases "
                         "to [1.2e-07, 1 - 1.2e-07] before their log-odds start the boosting: it does not carry over "
                         "(written with scikit-learn " +
                         release_text(wrote) + ", read with " + release_text(run) + ")");
}

}  // namespace

namespace {

struct Stamp {
    std::string text, owner;
};

void collect_stamps(PyObject* node, const std::string& owner, int depth, std::vector<Stamp>& out, const char* who,
                    const py::object& path) {
    if (depth > static_cast<int>(kMaxSchemaDepth)) return;
    if (PyList_Check(node)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(node); ++i)
            collect_stamps(PyList_GET_ITEM(node, i), owner, depth + 1, out, who, path);
        return;
    }
    if (!PyDict_Check(node)) return;
    std::string here = owner;
    PyObject* loader = PyDict_GetItemString(node, "__loader__");
    PyObject* cls = PyDict_GetItemString(node, "__class__");
    if (loader && cls && PyUnicode_Check(loader) && PyUnicode_Check(cls) &&
        PyUnicode_CompareWithASCIIString(loader, "ObjectNode") == 0)
        here = vm::py_str(py::handle(cls));
    if (PyObject* v = PyDict_GetItemString(node, "_sklearn_version"); v && PyDict_Check(v)) {
        // A str node holds its JSON text: the release in quotes.
        PyObject* content = PyDict_GetItemString(v, "content");
        std::string text = content && PyUnicode_Check(content) ? vm::py_str(py::handle(content)) : std::string("?");
        const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
        if (quoted) text = text.substr(1, text.size() - 2);
        const Release r = parse_release(text);
        if (!quoted || !r.known || text.find_first_of("\"\\") != std::string::npos)
            not_a_model_file(who, path,
                             here + " field '_sklearn_version' of " + short_repr(py::str(text)) +
                                 ", which is not a release of scikit-learn");
        if (!out.empty() && out.front().text != text)
            not_a_model_file(who, path,
                             "its fields '_sklearn_version' disagree: " + out.front().owner + " of " +
                                 short_repr(py::str(out.front().text)) + ", " + here + " of " +
                                 short_repr(py::str(text)) + " (one release writes every estimator of a file)");
        if (out.empty()) out.push_back({text, here});
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(node, &pos, &key, &value)) {
        if (PyDict_Check(value) || PyList_Check(value)) collect_stamps(value, here, depth + 1, out, who, path);
    }
}

}  // namespace

Release file_release(PyObject* schema, const char* who, const py::object& path) {
    std::vector<Stamp> stamps;
    collect_stamps(schema, "the model", 0, stamps, who, path);
    return stamps.empty() ? Release{} : parse_release(stamps.front().text);
}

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

double decision_value_bound(const py::object& est) { return boosting_decision_bound(est); }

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
    // The release that wrote it: the file's one stamp (every stamp of a file
    // agrees, file_release); a file without one is read as the running release's.
    const Release wrote = file.known ? file : run;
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

    if (cls == kCalibration) adapt_calibration(state, wrote, run, who, path);
    if (cls == "sklearn.ensemble._gb.GradientBoostingClassifier") adapt_boosting_init(state, wrote, run, who, path);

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
