// Velmora.Sample.Shift_Tuner: importance weights that make a training sample
// resemble an out-of-time sample (kernel-density ratio, domain-classifier
// odds, or their mean), and a chart comparing the two distributions.
#include "common/module_imports.hpp"
#include "common/arg_checks.hpp"
#include "common/vm.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"

namespace {

// Gives each training row a weight that is larger where out-of-time data are likelier, and draws
// per-feature density charts of the two samples. The functions are bound as methods of a Python
// class, with a[0] the instance. fit reads self.method, calls one or both estimators through the
// instance and stores the result in sample_weights, which get_weights hands back. Both estimators
// read their input through samples and finish in clip_and_normalise. The chart needs no earlier
// fit and touches no instance state.
py::object np() { return vm::np(); }

// Clip to [0.1, 10], then divide by the mean of the clipped values.
py::object clip_and_normalise(const py::object& w) {
    // Clipping first keeps the mean at 0.1 or more, so the division below cannot meet a zero.
    py::object clipped = np().attr("clip")(w, 0.1, 10);
    // The bounds hold before this division, not after it: [0.01, 1, 50] clips to [0.1, 1, 10] with
    // mean 3.7 and becomes about [0.027, 0.27, 2.70]. The result averages 1, and its largest
    // weight is at most 100 times its smallest.
    return clipped / clipped.attr("mean")();
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    // Stored without a check; fit decides what an unknown value means.
    self.attr("method") = a.get("method");
    self.attr("sample_weights") = py::none();
    self.attr("feature_importances") = py::none();
    return py::none();
}

// A sample's features as the estimates read them: sparse and pyarrow
// columns as their plain values (the caller's frame unchanged); a missing
// value, which neither the densities nor the domain classifier take, is
// refused by name.
py::object samples(vm::Args& a, const char* param, const char* who) {
    py::object x = vm::plain_columns(a.get(param));
    vm::refuse_missing_cells(x, who, param, "the sample weights need a value in every cell");
    return x;
}

py::object density_ratio(vm::Args& a) {
    py::object KernelDensity = py::module_::import("sklearn.neighbors").attr("KernelDensity");
    const char* who = "ShiftTuner.estimate_density_ratio";
    const py::object X_train = samples(a, "X_train", who);
    const py::object X_oot = samples(a, "X_oot", who);
    py::dict kw;
    kw["kernel"] = "gaussian";
    // One bandwidth serves every column in its own units, as nothing here rescales the features; a
    // column with a wide range therefore dominates the distances.
    kw["bandwidth"] = 0.5;
    py::object kde_train = KernelDensity(**kw).attr("fit")(X_train);
    py::object kde_oot = KernelDensity(**kw).attr("fit")(X_oot);
    py::object log_train = kde_train.attr("score_samples")(X_train);
    // Both densities are evaluated at the training rows, since the weights belong to those rows;
    // the out-of-time sample only shapes kde_oot.
    py::object log_oot = kde_oot.attr("score_samples")(X_train);
    // score_samples returns log densities, and subtracting them avoids dividing two values that
    // may both underflow to 0. A difference of -1 gives 0.37, while 5 gives 148, which the clip
    // cuts to 10.
    return clip_and_normalise(np().attr("exp")(log_oot - log_train));
}

py::object covariate_shift(vm::Args& a) {
    py::object LogisticRegression = py::module_::import("sklearn.linear_model").attr("LogisticRegression");
    const char* who = "ShiftTuner.covariate_shift_weighting";
    const py::object X_train = samples(a, "X_train", who);
    const py::object X_oot = samples(a, "X_oot", who);
    py::list stack;
    stack.append(X_train);
    stack.append(X_oot);
    // vstack joins by column position, so both samples need the same columns in the same order.
    // Training rows come first, and the labels below must follow that order.
    py::object X = np().attr("vstack")(stack);
    py::list labels;
    labels.append(np().attr("zeros")(py::len(X_train)));
    labels.append(np().attr("ones")(py::len(X_oot)));
    py::object y = np().attr("hstack")(labels);
    // The penalty at the library's default (C=1 up to scikit-learn 1.9, alpha=1
    // from 1.10, where naming C draws a FutureWarning at every fit).
    py::dict kw;
    kw["max_iter"] = 1000;
    kw["random_state"] = 42;
    py::object clf = LogisticRegression(**kw);
    clf.attr("fit")(X, y);
    // Column 1 is the probability of label 1, out-of-time, because the classes are sorted as 0, 1.
    py::object p = clf.attr("predict_proba")(X_train)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    // p = 0.8 gives odds of 4 and p = 0.2 gives 0.25. The small constant keeps p = 1 from dividing
    // by zero; the huge quotient is then clipped to 10.
    py::object odds = p / ((py::int_(1) - p) + py::float_(1e-10));
    return clip_and_normalise(odds);
}

py::object fit(vm::Args& a) {
    py::object self = a[0];
    // Sparse and pyarrow columns as their plain values (the callers' frames unchanged).
    const py::object X_train = samples(a, "X_train", "ShiftTuner.fit");
    const py::object X_oot = samples(a, "X_oot", "ShiftTuner.fit");
    // Read at each call, so reassigning the attribute changes the next fit.
    py::object method = self.attr("method");
    py::object weights;
    if (method.equal(py::str("density_ratio"))) {
        weights = self.attr("estimate_density_ratio")(X_train, X_oot);
    } else if (method.equal(py::str("covariate_shift"))) {
        weights = self.attr("covariate_shift_weighting")(X_train, X_oot);
    } else {
        // Any method other than the two names above lands here and costs both estimates.
        py::object w1 = self.attr("estimate_density_ratio")(X_train, X_oot);
        py::object w2 = self.attr("covariate_shift_weighting")(X_train, X_oot);
        // Each set already averages 1, so their mean does too.
        weights = (w1 + w2) / py::int_(2);
    }
    // Assigned only once the estimates have succeeded: a fit that raises leaves the previous
    // weights in place.
    self.attr("sample_weights") = weights;
    return self;
}

py::object get_weights(vm::Args& a) { return a[0].attr("sample_weights"); }

py::object visualize(vm::Args& a) {
    vm::check_counts(a, {{"n_features", vm::kCountOnly}});
    // The chart reads columns by position: a data frame is read as its
    // values (features are column positions either way).
    auto values = [](const py::object& x) {
        return py::isinstance(x, vm::pd().attr("DataFrame")) ? py::object(x.attr("to_numpy")()) : x;
    };
    const py::object X_train = values(a.get("X_train"));
    const py::object X_oot = values(a.get("X_oot"));
    py::object features = a.get("features");
    const py::object& n_features = a.get("n_features");
    py::object plt = py::module_::import("matplotlib.pyplot");
    py::object sns = py::module_::import("seaborn");
    if (features.is_none()) {
        // The n_features most variable columns, least variable first.
        py::object var = np().attr("var")(X_train, py::arg("axis") = 0);
        // argsort is ascending, so the slice keeps the tail: variances [4, 1, 9] with n_features 2
        // sort to [1, 0, 2] and yield columns [0, 2].
        features = np().attr("argsort")(var)[vm::builtin("slice")(-n_features, py::none())];
    }
    py::object n = n_features;
    py::tuple figsize = py::make_tuple(py::int_(5) * n, 4);
    auto [fig, axes] = vm::unpack2(plt.attr("subplots")(1, n, py::arg("figsize") = figsize));
    (void)fig;
    // subplots returns a bare Axes for a single panel and an array for several, hence the two ways
    // of reaching ax below.
    const bool many = n > py::int_(1);
    // A caller's longer feature list is cut to the number of panels.
    py::object picked = features[vm::builtin("slice")(py::none(), n)];
    py::ssize_t idx = 0;
    for (py::handle c : picked) {
        py::object ax = many ? py::object(axes[py::int_(idx)]) : axes;
        py::object col = py::make_tuple(py::slice(py::none(), py::none(), py::none()), c);
        py::dict kw;
        kw["fill"] = true;
        kw["alpha"] = 0.5;
        kw["ax"] = ax;
        kw["label"] = "Train";
        sns.attr("kdeplot")(X_train[col], **kw);
        // The same dict serves both curves; only the label changes, so they share axes and style.
        kw["label"] = "OOT";
        sns.attr("kdeplot")(X_oot[col], **kw);
        ax.attr("set_title")(py::str("Feature ") + py::str(c));
        ax.attr("legend")();
        ax.attr("set_xlabel")("Value");
        ax.attr("set_ylabel")("Density");
        ++idx;
    }
    plt.attr("tight_layout")();
    plt.attr("show")();
    return py::none();
}

}  // namespace

PYBIND11_MODULE(Shift_Tuner, m) {
    // The methods above reach their libraries through vm and their own imports, not through these
    // module attributes.
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    vm::from_import(m, "sklearn.model_selection", {"train_test_split"});
    vm::from_import(m, "sklearn.ensemble", {"HistGradientBoostingClassifier"});
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("sns") = py::module_::import("seaborn");
    vm::from_import(m, "sklearn.calibration", {"CalibratedClassifierCV"});

    const char* cls = "ShiftTuner";
    py::dict ns;
    auto pair = [] { return std::vector<vm::Param>{vm::req("self"), vm::req("X_train"), vm::req("X_oot")}; };
    // Names declared here are the ones a.get looks up, and self must stay first because the
    // functions read it as a[0].
    ns["__init__"] = vm::method(m, cls, "__init__", {vm::req("self"), vm::opt("method", py::str("density_ratio"))},
                                init, nullptr);
    ns["estimate_density_ratio"] = vm::method(m, cls, "estimate_density_ratio", pair(), density_ratio, nullptr);
    ns["covariate_shift_weighting"] = vm::method(m, cls, "covariate_shift_weighting", pair(), covariate_shift, nullptr);
    ns["fit"] = vm::method(m, cls, "fit",
                           {vm::req("self"), vm::req("X_train"), vm::req("X_oot"), vm::opt("y_train", py::none())},
                           fit, nullptr);
    ns["get_weights"] = vm::method(m, cls, "get_weights", {vm::req("self")}, get_weights, nullptr);
    ns["visualize_distribution_comparison"] =
        vm::method(m, cls, "visualize_distribution_comparison",
                   {vm::req("self"), vm::req("X_train"), vm::req("X_oot"), vm::opt("features", py::none()),
                    vm::opt("n_features", py::int_(5))},
                   visualize, nullptr);
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
}
