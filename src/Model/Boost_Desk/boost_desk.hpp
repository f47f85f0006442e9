// Velmora.Model.Boost_Desk: LightGBM and XGBoost classifiers through
// training functions, twin wrapper classes and one facade.  Neither library
// is imported at module import; each is taken on first use.
#pragma once
#include "Model/model_shared.hpp"
#include "common/vm.hpp"

namespace boost_desk {

inline constexpr const char* kModule = "Velmora.Model.Boost_Desk";

// A name of this module looked up at call time (a caller that rebinds it is seen).
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

using model_shared::column1;
using model_shared::equals_str;

// A CalibratedClassifierCV around `estimator`, fitted on (x, y); cv 'prefit'
// goes through FrozenEstimator where scikit-learn has it.
py::object fitted_calibrator(const py::object& estimator, const py::object& x, const py::object& y,
                             const py::object& method, const py::object& cv);

// TypeError unless the LightGBM (`lgb`) or XGBoost twin can hold `model`:
// the other library's model, wherever it sits inside, and a bare booster are
// refused.  `lead` starts the message ("<call>: model is").
void check_twin_model(const py::object& model, bool lgb, const std::string& lead);

// True for a dask DataFrame / Series (without importing dask).
bool is_dask_input(py::handle x);

// obj.<method>(x) of a dask frame x: a lazy dask collection scored partition
// by partition on the workers by the pandas path (obj travels to them by
// pickle), on the partitions' index: a 2-d result as a frame of columns 0,
// 1, ..., a 1-d one as a Series.
py::object dask_score(const py::object& obj, const char* method, const py::object& x);

// The entries of a booster's parameter dict that have a declared kind (the
// seeds, num_boost_round, early_stopping_rounds), checked as those
// parameters are: the kind's ValueError names "<who>: params['seed']".
void check_booster_params(const py::object& params, const char* who);

void register_functions(py::module_& m);   // accessors, feature names, training, importance
void register_twins(py::module_& m);       // LightGBMModel, XGBoostModel
void register_facade(py::module_& m);      // GradientBoostingModel

}  // namespace boost_desk
