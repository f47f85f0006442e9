// LRMaster calibration: a CalibratedClassifierCV around the model, and the
// raw-versus-calibrated Brier scores and reliability curves.
#include "Model/Logit_Desk/logit_desk.hpp"

namespace logit_desk {

namespace {

// Wraps a logistic model in scikit-learn's probability calibrator and then measures what the
// calibration changed. Both functions work on attributes of the Python object: calibration reads
// the training frame, model, feature list, target name and scaler from it, and leaves the result
// in `calibrated_model`. The evaluation scores one set of rows twice through the object's own
// `predict_proba`, so calibration has to have run first. The registration function only adds the
// two methods to a namespace from which the class is built later.
constexpr const char* kClass = "LRMaster";

const char* kCalibrateDoc = R"(Calibrate the model's probabilities with sklearn's CalibratedClassifierCV.

Parameters
----------
model : fitted or unfitted estimator, optional
    Defaults to the stored model.
train_df : DataFrame, optional
    Calibration data; defaults to the stored training frame.  The target is
    the stored `tgt_name` column.
method : {'sigmoid', 'isotonic'}, default 'sigmoid'
cv : int, CV splitter or 'prefit', default 5
    'prefit' calibrates the given fitted model without refitting it (through
    sklearn's FrozenEstimator where the installed release has it).

Returns
-------
LRMaster
    self, with `calibrated_model` set.
)";

const char* kEvalDoc = R"(Log the Brier scores of the raw and the calibrated model on `evalset`
(target: the stored `tgt_name`) and, with `plot`, draw their reliability
curves on the current figure and show it.

Returns
-------
None
)";

py::object calibrate(vm::Args& a) {
    py::object self = a[0];
    py::object CalibratedClassifierCV = py::module_::import("sklearn.calibration").attr("CalibratedClassifierCV");

    py::object model = a.get("model"), train_df = a.get("train_df");
    const py::object& method = a.get("method");
    const py::object& cv = a.get("cv");
    if (vm::is_none(train_df)) train_df = self.attr("_data");
    // A model passed by the caller is wrapped but not stored as `model`, so the raw scores in
    // eval_outcome still come from the stored one.
    if (vm::is_none(model)) model = self.attr("model");

    py::object features;
    // The names recorded by the model win over `varlist`, because they give the columns and the
    // order it was fitted on. A model fitted on a plain array has none and falls back to the
    // stored list.
    if (py::object fn = attr_or_null(model, "feature_names_in_")) {
        features = fn.attr("tolist")();
    } else if (!vm::is_none(self.attr("varlist"))) {
        features = self.attr("varlist");
    } else {
        throw py::value_error("Cannot infer feature list from model. Please provide `varlist` when initializing "
                              "LRMaster.");
    }

    // The model goes to the calibrator as it is: a `multi_class` left at its
    // default ("deprecated" on scikit-learn 1.5 to 1.7) is what every release
    // fits silently, and the caller's prefit model is never changed.
    const bool prefit = equals_str(cv, "prefit");
    if (prefit && !py::hasattr(model, "classes_"))
        throw py::value_error("cv='prefit' requires a fitted model with `classes_`. Please pass a fitted LR model "
                              "object or use cv=5 to refit during calibration.");

    // The calibrator must see features on the scale the model was trained on. The stored scaler
    // therefore has to have been fitted on these same columns.
    py::object cal_x = self.attr("_apply_standardizer")(select_columns(train_df, features, "calibrate_model"));

    py::object calibrator;
    // Releases that deprecate (or no longer have) cv='prefit' calibrate a
    // frozen estimator instead: the same single calibrator on all rows.
    py::object frozen_cls = model_shared::frozen_estimator_for(cv);
    // No `cv` is passed here: fitting a frozen estimator does nothing, so the default folds cannot
    // retrain the model.
    if (frozen_cls) {
        calibrator = CalibratedClassifierCV(py::arg("estimator") = frozen_cls(model), py::arg("method") = method);
    } else {
        try {
            calibrator = CalibratedClassifierCV(py::arg("estimator") = model, py::arg("method") = method,
                                                py::arg("cv") = cv);
        } catch (py::error_already_set& e) {
            // Older releases call the parameter `base_estimator` and answer the new keyword with a
            // TypeError; other errors go on to the caller. The fit stays outside the try, so a
            // TypeError raised by the data does not trigger the retry.
            if (!e.matches(PyExc_TypeError)) throw;
            calibrator = CalibratedClassifierCV(py::arg("base_estimator") = model, py::arg("method") = method,
                                                py::arg("cv") = cv);
        }
    }
    calibrator.attr("fit")(cal_x, select_columns(train_df, self.attr("tgt_name"), "calibrate_model"));
    // Set after the fit has succeeded, so a failed calibration keeps the previous calibrator.
    self.attr("calibrated_model") = calibrator;
    return self;
}

py::object eval_outcome(vm::Args& a) {
    py::object self = a[0];
    const py::object& evalset = a.get("evalset");
    py::object calibration_curve = py::module_::import("sklearn.calibration").attr("calibration_curve");
    py::object brier = py::module_::import("sklearn.metrics").attr("brier_score_loss");

    py::object y_val = select_columns(evalset, self.attr("tgt_name"), "eval_calibrated_outcome");
    // The frame goes in unscaled, since `predict_proba` picks the features and applies the scaler
    // itself.
    py::object prob_raw = column1(self.attr("predict_proba")(evalset));
    py::object prob_cal = column1(self.attr("predict_proba")(evalset, py::arg("calibrated_model") = true));
    // The Brier score is the mean squared gap between probability and outcome, lower being better:
    // 0.8 for a 1 and 0.3 for a 0 give (0.04 + 0.09) / 2, logged as 0.065000.
    log_info("Raw Brier: " + vm::py_format(brier(y_val, prob_raw), ".6f"));
    log_info("Cal Brier: " + vm::py_format(brier(y_val, prob_cal), ".6f"));

    // Equal-width bins, named: scikit-learn 1.12 changes the default to quantiles.
    auto [frac_raw, mean_raw] = vm::unpack2(calibration_curve(y_val, prob_raw, py::arg("n_bins") = 10,
                                                              py::arg("strategy") = "uniform"));
    // The fraction of positives comes first and the mean prediction second, so the plot calls
    // below swap them to put the prediction on the x axis. Empty bins are left out, so the two
    // curves can differ in length.
    auto [frac_cal, mean_cal] = vm::unpack2(calibration_curve(y_val, prob_cal, py::arg("n_bins") = 10,
                                                              py::arg("strategy") = "uniform"));
    // matplotlib is imported inside the branch, so scoring without a plot does not need it.
    if (vm::truth(a.get("plot"))) {
        py::object plt = py::module_::import("matplotlib.pyplot");
        plt.attr("plot")(mean_raw, frac_raw, "s-", py::arg("label") = "Raw");
        plt.attr("plot")(mean_cal, frac_cal, "o-", py::arg("label") = "Platt");
        plt.attr("plot")(py::make_tuple(0, 1), py::make_tuple(0, 1), "k--", py::arg("label") = "Perfect");
        plt.attr("xlabel")("Mean Predicted Probability");
        plt.attr("ylabel")("Fraction of Positives");
        plt.attr("legend")();
        plt.attr("show")();
    }
    return py::none();
}

}  // namespace

void add_calibration_methods(py::module_& m, py::dict& ns) {
    py::object none = py::none();
    ns["calibrate_model"] = vm::method(m, kClass, "calibrate_model",
                                       {vm::req("self"), vm::opt("model", none), vm::opt("train_df", none),
                                        vm::opt("method", py::str("sigmoid")), vm::opt("cv", py::int_(5))},
                                       calibrate, kCalibrateDoc);
    ns["eval_calibrated_outcome"] = vm::method(m, kClass, "eval_calibrated_outcome",
                                               {vm::req("self"), vm::req("evalset"), vm::opt("plot", py::bool_(false))},
                                               eval_outcome, kEvalDoc);
}

}  // namespace logit_desk
