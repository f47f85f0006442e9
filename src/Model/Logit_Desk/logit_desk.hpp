// Velmora.Model.Logit_Desk: logistic-regression models.  One registration
// function per area, assembled in module.cpp in the order the module binds
// its names.
#pragma once
#include "Model/model_shared.hpp"
#include "common/vm.hpp"

namespace logit_desk {

inline constexpr const char* kModule = "Velmora.Model.Logit_Desk";

// A name of this module looked up at call time, so a caller that rebinds it
// (lr_model, compute_aic, LogisticRegression, logger) is seen.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// INFO line through the module logger.
inline void log_info(const std::string& msg) { vm::log_info(self_attr("logger"), msg); }

using model_shared::attr_or_null;
using model_shared::column1;
using model_shared::equals_str;
using model_shared::features_of;
using model_shared::select_columns;

// `x.values` when x has that attribute, else numpy.array(x).
py::object plain_array(py::handle x);

// model.predict_proba(x_arr) without the feature-name notice for arrays.
py::object proba_of_array(py::handle model, py::handle x_arr);

// Column 1 of model.predict_proba(x_arr) as a float64 array.
py::array_t<double> event_prob(py::handle model, py::handle x_arr);

void register_fitting(py::module_& m);    // _sanitize_lr_params, _patch_calibrated_model, lr_model, lr_varimp
void register_stats(py::module_& m);      // get_lr_statsmodel_summary, _compute_log_likelihood, compute_aic, compute_bic
void register_screening(py::module_& m);  // FeatureSelectionAnalyzer
void register_master(py::module_& m);     // LRMaster

// LRMaster methods defined in their own files, added to the class namespace.
void add_calibration_methods(py::module_& m, py::dict& ns);
void add_stepwise_method(py::module_& m, py::dict& ns);

}  // namespace logit_desk
