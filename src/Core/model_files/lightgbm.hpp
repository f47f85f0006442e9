// A LightGBM booster's model text, checked before LightGBM reads it.
//
// LightGBM (4.7) parses the text a booster is saved as with pointers it does
// not bound and counts it does not compare: the trees' offsets in
// `tree_sizes` are added to the text's start unchecked, most of a tree's
// arrays are read as many values as the tree's counts say whatever the line
// holds, and prediction follows child indices and reads leaves, features and
// categorical tables by whatever index the text gives.  So a hand-edited
// text can end the interpreter while the file loads (SIGABRT), or make
// predict_proba loop forever or read outside an array.  The checker below
// accepts the text only as LightGBM writes it for the boosters save_model
// keeps (binary and multiclass classifiers, numerical and categorical splits,
// linear trees),
// field for field, and says why it refuses anything else.  It reads no Python
// object, so it can be run alone (under a sanitizer, on generated texts).
#pragma once
#include <string>
#include <string_view>

namespace model_files {

// LightGBM's bound on a tree's leaves (its num_leaves parameter).
constexpr long long kLightGbmMaxLeaves = 131072;
// The deepest level a tree's leaves may stand at: LightGBM recurses once
// per level when it dumps a tree (Tree::NodeToJSON) and in TreeSHAP
// (pred_contrib); a chain of some 8,400 levels overflows the stack.  As for
// XGBoost's trees.
constexpr int kLightGbmMaxDepth = 1000;

// Empty when LightGBM's reader and predictor can use `text` (the model text
// as LightGBM gets it: UTF-8 bytes) safely and `text` is, byte for byte, the
// text load_model writes again from what it parsed of it (the trees' arrays,
// the features, the objective, the parameters of an explicit list with
// their values typed); otherwise the reason, e.g.
// "tree 2: child 7 of node 0 past its 3 nodes".
std::string lightgbm_text_fault(std::string_view text);

// The objective a name given to LightGBM stands for (its aliases, in any
// case, as LightGBM reads them): "binary", "multiclass", "multiclassova",
// "cross_entropy" or "cross_entropy_lambda", the name a model text's header
// starts its objective with; empty for any other name.
std::string lightgbm_objective_name(std::string_view name);

// What a parameter of LightGBM's load_model reads holds (canonical.cpp, the
// list MODEL_FILE_FIELDS shows): 'i' a whole number within 32 bits, 'n' a
// number, 'b' a bool, 't' a token, 'l' tokens; 0 for a parameter not in the
// list.  Pure C++.
char lightgbm_parameter_kind(std::string_view name);

// For a parameter of the list LightGBM takes from a fixed set of values
// (boosting, tree_learner, device_type, data_sample_strategy, ... and their
// aliases): the values it takes, as "'gbdt' or 'dart' ...", when `value` is
// none of them; nullptr otherwise (also for any other parameter).
const char* lightgbm_choice_fault(std::string_view name, std::string_view value);

}  // namespace model_files
