// An XGBoost booster's serialised bytes (what Booster.__getstate__ keeps as
// "handle": XGBoost's UBJSON snapshot of the model and its configuration)
// checked against what XGBoost's native reader and predictor trust.  Pure
// C++, no Python objects, so that it can be run on any bytes (and fuzzed
// under the sanitizers) by itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model_files {

// Bounds on what a booster may ask XGBoost to allocate or walk; far above
// any model save_model writes (a credit model has tens to thousands of
// features, two classes, trees a few to some dozens of levels deep).
constexpr int kXgbMaxNesting = 32;                       // UBJSON containers (XGBoost's reader recurses)
constexpr std::uint64_t kXgbMaxValues = 4000000;         // UBJSON values besides typed arrays' elements
constexpr std::int64_t kXgbMaxFeatures = 1 << 20;        // a tree's num_feature
// outputs x (num_feature + 1)^2, a row of SHAP interactions, which XGBoost
// counts in 32-bit unsigned arithmetic: so the learner's num_feature is at
// most 65,534 with one output (a binary classifier), 37,836 with three.
constexpr std::uint64_t kXgbMaxInteractionRow = 0xFFFFFFFFULL;
constexpr std::int64_t kXgbMaxClasses = 1 << 16;         // num_class
constexpr std::int64_t kXgbMaxTreeDepth = 1000;          // XGBoost measures a tree's depth recursively
constexpr std::int64_t kXgbMaxCategory = (1 << 24) - 1;  // a category a split names (XGBoost's own bound)
constexpr std::uint64_t kXgbMaxCategoryWords = 1 << 26;  // the bit sets of all categorical splits (256 MiB)

// Empty when XGBoost can read `bytes` (XGBoosterUnserializeFromBuffer) and
// predict with the model safely; otherwise why not, e.g.
// "tree 2: child 7 of node 0 past its 3 nodes".
std::string xgboost_booster_fault(std::string_view bytes);

// The keys each object of the snapshot may hold, by its place (the keys
// from the root joined by '.', "[]" for an array's items): what XGBoost
// writes there, and all the snapshot load_model writes again holds.
std::vector<std::pair<std::string, std::vector<std::string>>> xgboost_snapshot_keys();

}  // namespace model_files
