// The LightGBM and XGBoost classes as the rebuild (rebuild.cpp) makes them.
//
// skops restores these classes as any object: the class's __new__, then its
// __setstate__ given the saved state, which is what the rebuild does too, so
// a rebuilt booster is the one skops would give, field for field:
//   - lightgbm.Booster.__setstate__ hands the model text it holds (_handle)
//     to LGBM_BoosterLoadModelFromString: the text is one the checks passed,
//     which is, byte for byte, the text load_model writes again from its
//     parsed, checked trees and its parameters of the explicit list
//     (lightgbm.cpp);
//   - xgboost.Booster.__setstate__ hands its one field, the bytearray of the
//     booster member (read from the archive the checks read), to
//     XGBoosterUnserializeFromBuffer: the snapshot of listed keys the checks
//     passed (xgboost.cpp);
//   - LGBMClassifier and XGBClassifier get exactly their listed fields; a
//     LightGBM parameter given to LGBMClassifier's constructor beyond its
//     own is an attribute of it, of the parameters' list and typed by it.
#include <string_view>

#include "Core/model_files/lightgbm.hpp"
#include "Core/model_files/model_files.hpp"

namespace model_files {

bool booster_wrapper_field(std::string_view owner, std::string_view field) {
    return owner == "lightgbm.sklearn.LGBMClassifier" && lightgbm_parameter_kind(field) != 0;
}

}  // namespace model_files
