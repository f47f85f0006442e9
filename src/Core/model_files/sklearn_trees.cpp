// scikit-learn's trees in a model file, checked before skops builds them.
//
// sklearn's Tree is native code that trusts its state: __setstate__ takes
// node_count as given and copies the node array without looking at it, and
// prediction walks the nodes by their child indices, reading X at each
// node's feature, with no bound checked.  So a child index past the nodes or
// a feature past X's columns reads outside the arrays (SIGSEGV at the first
// predict_proba), and a child pointing back to an earlier node never ends.
// decision_path writes a path of at most max_depth + 1 nodes per sample,
// feature_importances_ indexes an array of n_features by each node's
// feature, and a GradientBoostingClassifier's predict_stages writes column k
// of its raw predictions for each tree k of a stage.  The checks, each on
// whatever node skops may build at the place:
//   - an estimator holding a tree_ (every scikit-learn tree, wherever it
//     stands: alone, in a forest, a boosting model or a calibrated one) has a
//     whole n_features_in_ (what its predict checks X against) and a TreeNode
//     as tree_;
//   - a Tree's constructor arguments start with a whole count of features,
//     and its state is a dict of a whole node_count and max_depth and two
//     arrays read from .npy members (nodes and values);
//   - a GradientBoostingClassifier (whose predict_stages hands the trees X as
//     checked against its own n_features_in_) has a whole n_features_in_, one
//     tree per stage (n_trees_per_iteration_ 1, an estimators_ array of rows
//     of one estimator, each holding a tree_ and the same n_features_in_),
//     and the binomial loss that predicts one column, as save_model writes it
//     (the only loss of the trusted list);
//   - the node array itself (arrays.cpp, via check_tree_nodes): as long as
//     node_count, its children after their parent and within the nodes, -1
//     for both children exactly at the leaves, every node but the root
//     reached once (no cycle, no node shared), depth as max_depth says,
//     features within the tree's count and the n_features_in_ of every
//     estimator whose predict hands X to it, missing_go_to_left 0 or 1.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "Core/model_files/places.hpp"

namespace model_files {
namespace {

constexpr long long kNoLimit = std::numeric_limits<long long>::max();

class TreeChecks {
public:
    explicit TreeChecks(Places& p) : p_(p) {}

    void run(const std::vector<PyObject*>& objects, const std::vector<PyObject*>& trees) {
        // Boosting models and lists of estimators first: they name the trees
        // they hold (for messages) and bound what the trees may read.
        for (PyObject* o : objects) {
            if (!containers(o)) return;
        }
        for (PyObject* o : objects) {
            if (!tree_estimator(o)) return;
        }
        // Each tree state (one per id) gets the least bound of every tree
        // built with it.
        std::unordered_map<std::uintptr_t, PyObject*> states;
        for (PyObject* t : trees) {
            PyObject* state = PyDict_GetItemString(t, "content");
            PyObject* reduce = PyDict_GetItemString(t, "__reduce__");
            if (!state || !PyDict_Check(state) || !reduce || !PyDict_Check(reduce)) continue;   // skops fails on it
            long long n_features = 0;
            if (!tree_features(PyDict_GetItemString(reduce, "args"), n_features)) return;
            const std::uintptr_t tree = p_.key(t), key = p_.key(state);
            long long limit = std::min(n_features, bound_of(tree_limit_, tree));
            auto [it, fresh] = state_limit_.emplace(key, limit);
            if (!fresh) it->second = std::min(it->second, limit);
            if (fresh) states.emplace(key, state);
            if (!state_label_.count(key)) {
                auto l = tree_label_.find(tree);
                state_label_[key] = l != tree_label_.end() ? l->second : std::string("a tree");
            }
        }
        for (const auto& [key, state] : states) {
            if (!tree_state(state, state_limit_[key], state_label_[key])) return;
        }
    }

private:
    Places& p_;
    const std::vector<std::string> tree_fields_ = listed_fields("sklearn.tree._tree.Tree");
    std::unordered_map<std::uintptr_t, long long> tree_limit_;          // per TreeNode: the least n_features_in_ over it
    std::unordered_map<std::uintptr_t, std::string> tree_label_;
    std::unordered_map<std::uintptr_t, std::string> estimator_label_;   // per estimator state
    std::unordered_map<std::uintptr_t, long long> state_limit_;         // per tree state
    std::unordered_map<std::uintptr_t, std::string> state_label_;
    std::unordered_map<std::uintptr_t, long long> args_features_;       // per constructor arguments
    std::unordered_map<std::uintptr_t, long long> stage_features_;      // per estimator in a boosting stage

    static long long bound_of(const std::unordered_map<std::uintptr_t, long long>& m, std::uintptr_t key) {
        auto it = m.find(key);
        return it == m.end() ? kNoLimit : it->second;
    }

    // The attributes (DictNode entries) of each node at an ObjectNode's content.
    std::vector<std::pair<PyObject*, PyObject*>> attributes(PyObject* object) {
        std::vector<std::pair<PyObject*, PyObject*>> out;
        PyObject* content = PyDict_GetItemString(object, "content");
        for (PyObject* node : p_.built_at(content)) {
            if (PyObject* attrs = Places::dict_entries(node)) out.emplace_back(node, attrs);
        }
        return out;
    }

    // A boosting model's stages, or a list of estimators (a forest's): the
    // trees they hold are named by their place in it.
    bool containers(PyObject* object) {
        if (!Places::loader_is(object, "ObjectNode")) return true;
        PyObject* content = PyDict_GetItemString(object, "content");
        if (!content || !PyDict_Check(content)) return true;
        const bool boosting = Places::class_is(object, "sklearn.ensemble._gb", "GradientBoostingClassifier") ||
                              Places::class_is(object, "sklearn.ensemble._gb", "GradientBoostingRegressor");
        if (p_.seen(boosting ? kBoosting : kEstimatorList, content)) return true;
        for (auto [node, attrs] : attributes(object)) {
            PyObject* estimators = PyDict_GetItemString(attrs, "estimators_");
            if (boosting) {
                // An unfitted model (the template a cross-validated
                // CalibratedClassifierCV keeps as its estimator) holds no
                // stages: its predict stops at scikit-learn's fitted check,
                // or reading estimators_, before any native code runs.
                if (estimators && !boosting_model(attrs)) return false;
            } else if (estimators) {
                for (PyObject* list : p_.built_at(estimators)) {
                    PyObject* items = Places::loader_is(list, "ListNode") ? Places::list_items(list) : nullptr;
                    for (Py_ssize_t i = 0; items && i < PyList_GET_SIZE(items); ++i)
                        name_estimator(PyList_GET_ITEM(items, i), "tree " + std::to_string(i) + " of estimators_");
                }
            }
        }
        return true;
    }

    void name_estimator(PyObject* place, const std::string& label) {
        for (PyObject* e : p_.built_at(place)) {
            PyObject* content = PyDict_GetItemString(e, "content");
            if (Places::loader_is(e, "ObjectNode") && content && PyDict_Check(content))
                estimator_label_.emplace(p_.key(content), label);
        }
    }

    bool boosting_model(PyObject* attrs) {
        long long n_features = 0, per_stage = 0;
        if (!p_.one_int(PyDict_GetItemString(attrs, "n_features_in_"), n_features))
            return p_.refuse("a gradient boosting model whose n_features_in_ is not a whole number");
        if (!p_.one_int(PyDict_GetItemString(attrs, "n_trees_per_iteration_"), per_stage) || per_stage != 1)
            return p_.refuse("a gradient boosting model whose n_trees_per_iteration_ is not 1 (save_model writes one "
                           "tree per stage, of the binomial loss)");
        PyObject* loss = PyDict_GetItemString(attrs, "_loss");
        for (PyObject* l : p_.built_at(loss)) {
            bool binomial = Places::loader_is(l, "ObjectNode") &&
                            Places::class_is(l, "sklearn._loss.loss", "HalfBinomialLoss");
            for (auto [node, state] : binomial ? attributes(l) : std::vector<std::pair<PyObject*, PyObject*>>{})
                binomial = binomial && !PyDict_GetItemString(state, "is_multiclass");
            if (!binomial)
                return p_.refuse("a gradient boosting model whose _loss is not the binomial loss as save_model "
                               "writes it");
        }
        if (p_.built_at(loss).empty()) return p_.refuse("a gradient boosting model without a _loss");
        PyObject* estimators = PyDict_GetItemString(attrs, "estimators_");
        const std::vector<PyObject*> arrays = p_.built_at(estimators);
        if (arrays.empty()) return p_.refuse("a gradient boosting model without estimators_");
        for (PyObject* array : arrays) {
            PyObject* type = PyDict_GetItemString(array, "type");
            PyObject* rows = PyDict_GetItemString(array, "content");
            if (!Places::loader_is(array, "NdArrayNode") || !type || !PyUnicode_Check(type) ||
                PyUnicode_CompareWithASCIIString(type, "json") != 0 || !rows || !PyList_Check(rows))
                return p_.refuse("a gradient boosting model whose estimators_ is a " + Places::loader_of(array) +
                               " node, not the array of stages save_model writes");
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i) {
                const std::string label = "tree " + std::to_string(i) + " of estimators_";
                for (PyObject* row : p_.built_at(PyList_GET_ITEM(rows, i))) {
                    PyObject* items = Places::loader_is(row, "ListNode") ? Places::list_items(row) : nullptr;
                    if (!items || PyList_GET_SIZE(items) != 1)
                        return p_.refuse("a gradient boosting model whose stage " + std::to_string(i) +
                                       " is not a list of one tree estimator (its n_trees_per_iteration_ is 1)");
                    if (!stage_estimator(PyList_GET_ITEM(items, 0), n_features, label)) return false;
                }
            }
        }
        return true;
    }

    // An estimator of a boosting stage: its predict is never called, the
    // boosting model hands its tree X as checked against its own
    // n_features_in_, which the estimator's must equal.
    bool stage_estimator(PyObject* place, long long n_features, const std::string& label) {
        const std::uintptr_t key = p_.key(place);
        if (auto it = stage_features_.find(key); it != stage_features_.end()) {
            if (it->second == n_features) return true;
            return p_.refuse(label + " of a gradient boosting model stands in models of different n_features_in_");
        }
        stage_features_.emplace(key, n_features);
        for (PyObject* e : p_.built_at(place)) {
            PyObject* content = PyDict_GetItemString(e, "content");
            const auto attrs = Places::loader_is(e, "ObjectNode") ? attributes(e)
                                                                   : std::vector<std::pair<PyObject*, PyObject*>>{};
            if (attrs.empty() || !content || !PyDict_Check(content))
                return p_.refuse(label + " of a gradient boosting model is a " + Places::loader_of(e) +
                               " node, not a tree estimator");
            for (auto [node, a] : attrs) {
                long long own = 0;
                if (!PyDict_GetItemString(a, "tree_"))
                    return p_.refuse(label + " of a gradient boosting model holds no tree_");
                if (!p_.one_int(PyDict_GetItemString(a, "n_features_in_"), own) || own != n_features)
                    return p_.refuse(label + " of a gradient boosting model does not have its n_features_in_ (" +
                                   std::to_string(n_features) + ")");
            }
            estimator_label_.emplace(p_.key(content), label);
        }
        return true;
    }

    // An estimator holding a tree_: a whole n_features_in_ and a TreeNode,
    // which may read no feature past it.
    bool tree_estimator(PyObject* object) {
        if (!Places::loader_is(object, "ObjectNode")) return true;
        PyObject* content = PyDict_GetItemString(object, "content");
        if (!content || !PyDict_Check(content) || p_.seen(kTreeEstimator, content)) return true;
        auto l = estimator_label_.find(p_.key(content));
        const std::string label = l != estimator_label_.end() ? l->second : std::string("tree_");
        for (auto [node, attrs] : attributes(object)) {
            PyObject* tree = PyDict_GetItemString(attrs, "tree_");
            if (!tree) continue;
            long long least = 0, most = 0;
            if (!p_.int_range(PyDict_GetItemString(attrs, "n_features_in_"), least, most))
                return p_.refuse("a tree estimator (" + label + ") whose n_features_in_ is not a whole number");
            const std::vector<PyObject*> built = p_.built_at(tree);
            if (built.empty()) return p_.refuse("a tree estimator (" + label + ") whose tree_ is not a node");
            for (PyObject* t : built) {
                if (!Places::loader_is(t, "TreeNode"))
                    return p_.refuse("a tree estimator (" + label + ") whose tree_ is a " + Places::loader_of(t) +
                                   " node, where save_model writes a TreeNode");
                const std::uintptr_t key = p_.key(t);
                auto [it, fresh] = tree_limit_.emplace(key, least);
                if (!fresh) it->second = std::min(it->second, least);
                tree_label_.emplace(key, label);
            }
        }
        return true;
    }

    // The count of features a Tree is constructed with (its arguments are
    // already known to be a TupleNode of three).
    bool tree_features(PyObject* args, long long& n_features) {
        if (!args || !PyDict_Check(args)) return true;
        const std::uintptr_t key = p_.key(args);
        if (auto it = args_features_.find(key); it != args_features_.end()) {
            n_features = it->second;
            return true;
        }
        n_features = kNoLimit;
        for (PyObject* tuple : p_.built_at(args)) {
            PyObject* items = Places::list_items(tuple);
            long long least = 0, most = 0;
            if (!items || (PyList_GET_SIZE(items) != 3 && PyList_GET_SIZE(items) != 4)) continue;
            if (!p_.int_range(PyList_GET_ITEM(items, 0), least, most))
                return p_.refuse("a tree whose count of features is not a whole number");
            n_features = std::min(n_features, least);
        }
        args_features_[key] = n_features;
        return true;
    }

    bool tree_state(PyObject* place, long long limit, const std::string& label) {
        for (PyObject* node : p_.built_at(place)) {
            PyObject* entries = Places::dict_entries(node);
            if (!entries)
                return p_.refuse(label + " has a state that is a " + Places::loader_of(node) +
                               " node, where save_model writes a dict");
            // Exactly the fields the Tree is rebuilt from (canonical.cpp).
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(entries, &pos, &key, &value)) {
                const std::string k = PyUnicode_Check(key) ? vm::py_str(key) : vm::py_repr(key);
                if (std::find(tree_fields_.begin(), tree_fields_.end(), k) == tree_fields_.end())
                    return p_.refuse("load_model does not read its field " + short_repr(key) + " (Tree, scikit-learn " +
                                     release_text(running_release("sklearn")) + ")");
            }
            long long node_count = 0, max_depth = 0;
            if (!p_.one_int(PyDict_GetItemString(entries, "node_count"), node_count))
                return p_.refuse(label + " has a node_count that is not one whole number");
            if (!p_.one_int(PyDict_GetItemString(entries, "max_depth"), max_depth))
                return p_.refuse(label + " has a max_depth that is not one whole number");
            for (const char* array : {"nodes", "values"}) {
                const std::vector<PyObject*> built = p_.built_at(PyDict_GetItemString(entries, array));
                if (built.empty()) return p_.refuse(label + " has no " + array + " array");
                for (PyObject* a : built) {
                    PyObject* member = Places::array_member(a);
                    if (!member)
                        return p_.refuse(label + "'s " + array + " is a " + Places::loader_of(a) +
                                       " node, where save_model writes an array member");
                    if (array[0] == 'n') {
                        p_.out().vectors.add(py::handle(member));
                        Places::require(p_.out().tree_nodes, member,
                                        py::make_tuple(node_count, max_depth, limit, py::str(label)));
                    }
                }
            }
        }
        return true;
    }
};

}  // namespace

void check_sklearn_trees(Places& places, const std::vector<PyObject*>& objects, const std::vector<PyObject*>& trees) {
    TreeChecks(places).run(objects, trees);
}

std::string check_tree_nodes(const unsigned char* nodes, const NodeLayout& layout, long long n, long long node_count,
                             long long max_depth, long long limit) {
    auto index = [&](long long i, std::size_t field) -> long long {
        const unsigned char* p = nodes + static_cast<std::size_t>(i) * layout.itemsize + field;
        if (layout.index_bytes == 4) {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        std::int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    auto at = [](long long i) { return "node " + std::to_string(i); };
    if (n != node_count)
        return "a node_count of " + std::to_string(node_count) + " for its " + std::to_string(n) + " nodes";
    if (n < 1) return "no nodes";
    std::vector<long long> depth(static_cast<std::size_t>(n), -1);
    depth[0] = 0;
    long long deepest = 0;
    for (long long i = 0; i < n; ++i) {
        const long long l = index(i, layout.left), r = index(i, layout.right);
        if (depth[i] < 0) return at(i) + " not reached from the root";
        if (l == -1 || r == -1) {
            if (l != r) return at(i) + " has one child and not the other";
            continue;
        }
        for (long long c : {l, r}) {
            if (c < 0 || c >= n)
                return "child " + std::to_string(c) + " of " + at(i) + " past its " + std::to_string(n) + " nodes";
            if (c <= i) return "child " + std::to_string(c) + " of " + at(i) + " not after it";
            if (depth[c] >= 0) return at(c) + " reached twice";
            depth[c] = depth[i] + 1;
            deepest = std::max(deepest, depth[c]);
        }
        const long long f = index(i, layout.feature);
        if (f < 0 || f >= limit)
            return "feature " + std::to_string(f) + " of " + at(i) + " past the " + std::to_string(limit) +
                   " features it is given (its n_features and its estimator's n_features_in_)";
        const unsigned missing = nodes[static_cast<std::size_t>(i) * layout.itemsize + layout.missing];
        if (missing > 1) return "missing_go_to_left " + std::to_string(missing) + " of " + at(i);
    }
    if (deepest != max_depth)
        return "a max_depth of " + std::to_string(max_depth) + " where its nodes reach depth " + std::to_string(deepest);
    return std::string();
}

}  // namespace model_files
