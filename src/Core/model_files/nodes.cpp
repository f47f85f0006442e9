// The node tree of schema.json: which classes a file may name and in which
// node kinds, and what its nodes hand to allocations when skops builds them.
#include <algorithm>
#include <cstring>
#include <array>
#include <unordered_map>
#include <vector>

#include "Core/model_files/json_scan.hpp"
#include "Core/model_files/model_files.hpp"
#include "Core/model_files/places.hpp"

namespace model_files {
namespace {



// The classes a model file may name, and nothing else: exactly what the
// saved form of the supported kinds of model names, found by saving each kind
// (LogisticRegression, DecisionTreeClassifier, RandomForestClassifier,
// GradientBoostingClassifier with its default, zero or logistic-regression
// init_, LGBMClassifier and its Booster, XGBClassifier and its Booster, bare
// boosters, each inside CalibratedClassifierCV cross-validated (sigmoid and
// isotonic, ensemble True and False) and around a FrozenEstimator as the
// package's calibration writes it, models holding a RandomState or a
// Generator of each bit generator) and listing every node's class.  skops
// trusts more by default (every scikit-learn estimator, whose native code
// the checks have not read: an SVC's libsvm arrays, a KNeighborsClassifier's
// sizes), so the file's every node is matched against this list before skops
// sees it, and the list itself is what skops is given as trusted.  Every
// class here has its rows in docs/dev/model-file-checks.md: what its native
// code reads and the check guarding it.
//
// Whole names only, never a package: a package also holds functions, and a
// file's reduce node calls whatever it names with arguments from the file.
// Each name is also checked to be a class when a file names it.
//
// Each class is accepted only in the node kinds (skops loaders) save_model
// writes for it, found the same way: an ObjectNode (the instance rebuilt from
// its saved state, no constructor call) for an estimator, the container node
// of its kind for a container, a JsonNode for a JSON value (skops names every
// one builtins.str), a TypeNode for a dict's key types.  The module and the
// class name are matched separately, as skops resolves them.
struct TrustedType {
    const char* module;
    const char* name;
    std::array<const char*, 2> loaders;     // unused slots null
};

const TrustedType kTrustedTypes[] = {
    // Values and containers.
    {"builtins", "str", {"JsonNode", "TypeNode"}},
    {"builtins", "int", {"TypeNode"}},
    {"builtins", "float", {"TypeNode"}},
    {"builtins", "bool", {"TypeNode"}},
    {"builtins", "dict", {"DictNode"}},
    {"builtins", "list", {"ListNode"}},
    {"builtins", "tuple", {"TupleNode"}},
    {"builtins", "bytearray", {"BytearrayNode"}},
    {"collections", "OrderedDict", {"DictNode", "TypeNode"}},
    {"collections", "defaultdict", {"DefaultDictNode"}},
    // numpy arrays and the scalar classes of numbers an array member rebuilds
    // (arrays.cpp checks each holds values of its class's kind).
    {"numpy", "ndarray", {"NdArrayNode"}},
    {"numpy", "bool_", {"NdArrayNode", "TypeNode"}},
    {"numpy", "int8", {"NdArrayNode", "TypeNode"}},
    {"numpy", "int16", {"NdArrayNode", "TypeNode"}},
    {"numpy", "int32", {"NdArrayNode", "TypeNode"}},
    {"numpy", "int64", {"NdArrayNode", "TypeNode"}},
    {"numpy", "uint8", {"NdArrayNode", "TypeNode"}},
    {"numpy", "uint16", {"NdArrayNode", "TypeNode"}},
    {"numpy", "uint32", {"NdArrayNode", "TypeNode"}},
    {"numpy", "uint64", {"NdArrayNode", "TypeNode"}},
    {"numpy", "float16", {"NdArrayNode", "TypeNode"}},
    {"numpy", "float32", {"NdArrayNode", "TypeNode"}},
    {"numpy", "float64", {"NdArrayNode", "TypeNode"}},
    // Text class labels: an LGBMClassifier's class map has their numpy.str_
    // keys (a TypeNode calls the class with the key's text).
    {"numpy", "str_", {"TypeNode"}},
    {"numpy.random.mtrand", "RandomState", {"RandomStateNode"}},
    {"numpy.random._generator", "Generator", {"RandomGeneratorNode"}},
    // scikit-learn.
    {"sklearn.linear_model._logistic", "LogisticRegression", {"ObjectNode"}},
    {"sklearn.tree._classes", "DecisionTreeClassifier", {"ObjectNode"}},
    {"sklearn.tree._classes", "DecisionTreeRegressor", {"ObjectNode"}},
    {"sklearn.tree._tree", "Tree", {"TreeNode"}},
    {"sklearn.ensemble._forest", "RandomForestClassifier", {"ObjectNode"}},
    {"sklearn.ensemble._gb", "GradientBoostingClassifier", {"ObjectNode"}},
    {"sklearn.dummy", "DummyClassifier", {"ObjectNode"}},
    {"sklearn._loss.loss", "HalfBinomialLoss", {"ObjectNode"}},
    {"sklearn._loss.link", "LogitLink", {"ObjectNode"}},
    {"sklearn._loss.link", "Interval", {"ObjectNode"}},
    {"_loss", "CyHalfBinomialLoss", {"LossNode"}},                    // scikit-learn before 1.9
    {"sklearn._loss._loss", "CyHalfBinomialLoss", {"LossNode"}},
    {"sklearn.calibration", "CalibratedClassifierCV", {"ObjectNode"}},
    {"sklearn.calibration", "_CalibratedClassifier", {"ObjectNode"}},
    {"sklearn.calibration", "_SigmoidCalibration", {"ObjectNode"}},
    {"sklearn.isotonic", "IsotonicRegression", {"ObjectNode"}},
    {"sklearn.frozen._frozen", "FrozenEstimator", {"ObjectNode"}},
    {"sklearn.preprocessing._label", "LabelEncoder", {"ObjectNode"}},
    // LightGBM and XGBoost.
    {"lightgbm.basic", "Booster", {"ObjectNode"}},
    {"lightgbm.sklearn", "LGBMClassifier", {"ObjectNode"}},
    // What a booster trained on from init_model= keeps of its start (saved
    // without its handle: nothing predicts with it).
    {"lightgbm.basic", "_InnerPredictor", {"ObjectNode"}},
    {"xgboost.core", "Booster", {"ObjectNode"}},
    {"xgboost.sklearn", "XGBClassifier", {"ObjectNode"}},
    // The early-stopping callback an XGBClassifier keeps among its parameters.
    {"xgboost.callback", "EarlyStopping", {"ObjectNode"}},
};

std::string full_name(const TrustedType& t) { return std::string(t.module) + "." + t.name; }

// A name the file gives is trusted only when it is on the list and names a
// class: a library release that turned one of these names into a function
// does not get it called.
bool trusted_type(const std::string& name) {
    const TrustedType* listed = nullptr;
    for (const TrustedType& t : kTrustedTypes) {
        if (name == full_name(t)) listed = &t;
    }
    if (!listed) return false;
    try {
        // The binomial loss of scikit-learn before 1.9 names the module _loss (see scan_node).
        const bool old_loss = std::string_view(listed->module) == "_loss";
        py::object obj = py::module_::import(old_loss ? "sklearn._loss._loss" : listed->module).attr(listed->name);
        return PyType_Check(obj.ptr());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
        return false;
    }
}

// Nodes met by the scan that are checked once the shared nodes are known
// (borrowed from the parsed tree, alive while it is scanned).
struct NodeRefs {
    std::vector<std::pair<PyObject*, PyObject*>> reads;   // (member, node) of each node reading a member
    std::vector<PyObject*> generators;                    // RandomGeneratorNode
    std::vector<PyObject*> trees;                         // TreeNode
    std::vector<PyObject*> objects;                       // ObjectNode
    std::vector<PyObject*> random_states;                 // RandomStateNode
    std::vector<PyObject*> boosters;                      // ObjectNode of an XGBoost Booster
    std::vector<PyObject*> lightgbm_boosters;             // ObjectNode of lightgbm.basic.Booster
};

// The node kinds (skops loaders) the files save_model writes hold, found by
// saving every kind of model the list above admits (LogisticRegression,
// GradientBoostingClassifier, DecisionTreeClassifier, RandomForestClassifier,
// LGBMClassifier, XGBClassifier, bare boosters, each calibrated prefit and
// cross-validated, sigmoid and isotonic, models holding a RandomState or a
// Generator of each bit generator).  Any other kind (a masked array, a
// dtype, bytes, a set, a slice, a function, a method, a partial, an
// operator, a constructor call, a reduce, a cached node) is refused wherever
// it stands: each builds a value no place of these models holds, and the
// rules of a place (a tree's nodes of one dimension, a key of 624 words) are
// made for the kinds save_model writes there.
constexpr std::array<const char*, 13> kWrittenKinds = {
    "ObjectNode", "DictNode", "DefaultDictNode", "ListNode", "TupleNode", "JsonNode", "TypeNode",
    "NdArrayNode", "BytearrayNode", "LossNode", "TreeNode", "RandomStateNode", "RandomGeneratorNode",
};

}  // namespace

bool numpy_array_node(PyObject* node) {
    PyObject* loader = PyDict_GetItemString(node, "__loader__");
    PyObject* type = PyDict_GetItemString(node, "type");
    return loader && PyUnicode_Check(loader) && PyUnicode_CompareWithASCIIString(loader, "NdArrayNode") == 0 && type &&
           PyUnicode_Check(type) && PyUnicode_CompareWithASCIIString(type, "numpy") == 0;
}

namespace {

// One node (a dict with a str "__loader__"): a listed class must come with
// its own module and one of its node kinds; a LossNode, which skops resolves
// by importing its module while it reads the tree, must name a module
// already imported, so that reading a file imports nothing it names.
void scan_node(py::handle node, const char* who, const py::object& path, const py::object& modules,
               SchemaScan& out, NodeRefs& refs) {
    PyObject* loader = PyDict_GetItemString(node.ptr(), "__loader__");
    PyObject* module = PyDict_GetItemString(node.ptr(), "__module__");
    PyObject* cls = PyDict_GetItemString(node.ptr(), "__class__");
    if (!module || !cls || !PyUnicode_Check(module) || !PyUnicode_Check(cls))
        not_a_model_file(who, path, "a node without a module and a class name");
    // Names save_model writes are Python identifiers of ASCII letters; other
    // text (a lone surrogate escaped in the JSON, say) names nothing it wrote.
    if (!PyUnicode_IS_ASCII(loader) || !PyUnicode_IS_ASCII(module) || !PyUnicode_IS_ASCII(cls))
        not_a_model_file(who, path, "a node whose loader, module or class name is not ASCII text");
    const std::string l = py::cast<std::string>(py::handle(loader));
    const std::string m = py::cast<std::string>(py::handle(module));
    const std::string c = py::cast<std::string>(py::handle(cls));
    // A node of a kind save_model writes must name a listed class, in one of
    // its node kinds; a node of another kind is refused for its kind (below),
    // or by skops for what it names.  Not a JsonNode: skops builds its value
    // with json.loads of its content alone, whatever class it names (the
    // content's own rules follow).
    const bool written = l != "JsonNode" && std::any_of(kWrittenKinds.begin(), kWrittenKinds.end(),
                                                        [&](const char* k) { return l == k; });
    bool offending = false, listed = false;
    for (const TrustedType& t : kTrustedTypes) {
        if (m == t.module && c == t.name) {
            listed = true;
            offending = l != "JsonNode" && std::none_of(t.loaders.begin(), t.loaders.end(),
                                                        [&](const char* k) { return k && l == k; });
            break;
        }
    }
    if (written && !listed) {
        py::str name(m + "." + c);
        if (!out.offending.contains(name)) out.offending.append(name);
    }
    if (written && listed) out.listed.add(py::str(m + "." + c));
    // The binomial loss's native half: its module was _loss before
    // scikit-learn 1.9, sklearn._loss._loss since; the rebuild makes either
    // the running release's class.
    const bool binomial_loss = c == "CyHalfBinomialLoss" && (m == "_loss" || m == "sklearn._loss._loss") &&
                               modules.contains("sklearn._loss._loss");
    if (!offending && l == "LossNode") offending = !binomial_loss && !modules.contains(py::handle(module));
    // skops parses a JsonNode's content again when it builds the value: a
    // container there would escape the count of schema.json's values.
    // save_model writes one only for a number, a str, a bool or None.
    if (l == "JsonNode") {
        PyObject* content = PyDict_GetItemString(node.ptr(), "content");
        Py_UCS4 first = 0;
        if (content && PyUnicode_Check(content)) {
            const Py_ssize_t len = PyUnicode_GET_LENGTH(content);
            for (Py_ssize_t i = 0; i < len; ++i) {
                first = PyUnicode_READ_CHAR(content, i);
                if (first != ' ' && first != '\t' && first != '\n' && first != '\r') break;
            }
        }
        if (out.malformed.empty() && (!content || !PyUnicode_Check(content)))
            out.malformed = "a JsonNode without a str content";
        if (out.malformed.empty() && (first == '[' || first == '{')) out.malformed = "a JsonNode holding a list or dict";
    }
    // A sparse matrix is read by scipy from an .npz archive inside the file,
    // whose arrays only inflating it would show.  save_model writes none:
    // skops trusts no class of sparse matrix, nor does the list.
    if (out.malformed.empty() && l == "SparseMatrixNode") out.malformed = "a SparseMatrixNode";
    // Rebuilt by a library save_model never uses (and skops fails with
    // ImportError where it is missing, before any verdict).
    if (out.malformed.empty() && l == "QuantileForestNode") out.malformed = "a QuantileForestNode";
    if (out.unwritten.empty() && std::none_of(kWrittenKinds.begin(), kWrittenKinds.end(), [&](const char* k) {
            return l == k;
        }))
        out.unwritten = "a " + l + " node (" + m + "." + c + "), a kind save_model never writes";
    if (offending) out.offending.append(py::str(node_text(m, c, l)));
    PyObject* member = PyDict_GetItemString(node.ptr(), "file");
    if (member && PyUnicode_Check(member)) {
        out.members.append(py::handle(member));
        const bool array = numpy_array_node(node.ptr());
        if (array) {
            out.arrays.append(py::handle(member));
            // skops passes an array of another class to that class: a scalar
            // type, which save_model writes with an array of its own dtype.
            if (m != "numpy" || c != "ndarray")
                out.scalars.append(py::make_tuple(py::handle(member), py::handle(module), py::handle(cls)));
        }
        if (array || l == "BytesNode" || l == "BytearrayNode") refs.reads.emplace_back(member, node.ptr());
        if (l == "BytearrayNode") out.bytearrays.append(py::handle(member));
    }
    if (l == "ObjectNode") refs.objects.push_back(node.ptr());
    if (l == "RandomStateNode") refs.random_states.push_back(node.ptr());
    if (l == "RandomGeneratorNode") refs.generators.push_back(node.ptr());
    if (l == "TreeNode") refs.trees.push_back(node.ptr());
    if (l == "ObjectNode" && m == "xgboost.core" && c == "Booster") refs.boosters.push_back(node.ptr());
    if (l == "ObjectNode" && m == "lightgbm.basic" && c == "Booster") refs.lightgbm_boosters.push_back(node.ptr());
}


// What nodes hand to an allocation when skops builds them, held to what a
// file save_model writes holds.  Checked on every node skops may build at a
// place (with an id, every occurrence of it: skops builds the one it meets
// first), each id once per kind of place.
//   - A member is read (inflated) by every node built that names it: save_model
//     writes one node, of one id, for each member, so a member named by two
//     nodes skops builds apart is refused (twelve nodes naming one member of
//     128 MiB inflated it twelve times).
//   - numpy's SeedSequence allocates and mixes a pool of the size it is
//     given, quadratic in it (30,000 words take over a second), and mixes
//     every word of its entropy and spawn key into it: numpy makes a pool of
//     4 words, and a seed is a few words, so the pool is held to
//     kMaxSeedPool words and the entropy and spawn key of one generator to
//     kMaxSeedWords.  The bit generator a generator names is called with the
//     seed sequence: it must be one of numpy's BitGenerator classes.
//   - sklearn's Tree allocates its count of outputs before it reads the
//     array of class counts that must hold one count per output, so the
//     count must fit in that array's member; and it reads the length of its
//     array of nodes before checking that it has one dimension (a 0-d array
//     ends the interpreter), so that array's header must declare one.
//   - LightGBM's Booster hands the model text of its state ("_handle", or
//     "handle") to LightGBM's reader, which trusts it (lightgbm.hpp): it
//     must be a str that lightgbm_text_fault accepts (checked by
//     checked_archive, on the texts the scan collects).  None would give a
//     Booster of a null handle, which LightGBM's C API dereferences at the
//     first call (load_model's own class check, or predict): refused, as is
//     an XGBoost booster without its bytes.
constexpr unsigned long long kMaxSeedPool = 64;
constexpr unsigned long long kMaxSeedWords = 65536;

class NodeSizes : public Places {
public:
    NodeSizes(const ExpandedSize& shared, const py::dict& member_sizes, SchemaScan& out)
        : Places(shared, member_sizes, out), shared_(shared) {}

    void check(const NodeRefs& refs) {
        py::dict reader;                        // member -> the node that reads it
        for (const auto& [member, node] : refs.reads) {
            py::int_ key(static_cast<unsigned long long>(shared_.build_key(node)));
            PyObject* seen = PyDict_GetItemWithError(reader.ptr(), member);
            if (!seen && PyErr_Occurred()) throw py::error_already_set();
            if (seen && !py::handle(seen).equal(key)) {
                fail("the member " + short_repr(member) +
                     " is read by more than one node (save_model writes one node for each member)");
                return;
            }
            if (!seen) reader[py::handle(member)] = key;
        }
        for (PyObject* g : refs.generators) {
            PyObject* content = PyDict_GetItemString(g, "content");
            if (!content || !PyDict_Check(content)) continue;              // skops fails on it
            if (!seed_sequence(PyDict_GetItemString(content, "seed_seq")) ||
                !bit_generator(PyDict_GetItemString(content, "bit_generator")))
                return;
        }
        check_random_states(*this, refs.random_states);
        if (failed()) return;
        for (PyObject* t : refs.trees) {
            PyObject* reduce = PyDict_GetItemString(t, "__reduce__");
            if (!reduce || !PyDict_Check(reduce)) continue;
            if (!tree_args(PyDict_GetItemString(reduce, "args"))) return;
        }
        check_sklearn_trees(*this, refs.objects, refs.trees);
        if (failed()) return;
        check_estimator_params(*this, refs.objects);
        if (failed()) return;
        for (PyObject* b : refs.boosters) {
            if (!booster_state(PyDict_GetItemString(b, "content"))) return;
        }
        for (PyObject* b : refs.lightgbm_boosters) {
            if (!lightgbm_state(PyDict_GetItemString(b, "content"))) return;
        }
        check_canonical_fields(*this, refs.objects);
    }

private:
    const ExpandedSize& shared_;
    std::unordered_map<std::uintptr_t, unsigned long long> seed_words_;   // per seed value node (and place)
    std::unordered_map<std::uintptr_t, py::object> largest_;
    std::unordered_map<std::uintptr_t, std::pair<unsigned long long, PyObject*>> smallest_;

    // The 32-bit words a seed value built at `place` gives numpy (the most
    // of the nodes skops may build there), or kCountMax for what is no
    // number: an int, None, an array member, or a list or tuple of those.
    unsigned long long seed_value_words(PyObject* place, bool element) {
        const std::uintptr_t key = shared_.build_key(place) << 1 | (element ? 1 : 0);
        if (auto it = seed_words_.find(key); it != seed_words_.end()) return it->second;
        unsigned long long words = 0;
        for (PyObject* node : built_at(place)) {
            unsigned long long w = kCountMax;
            if (py::object v = json_value(node)) {
                if (v.is_none() && !element) w = 0;
                else if (is_int(v)) w = py::cast<unsigned long long>(v.attr("bit_length")()) / 32 + 1;
            } else if (numpy_array_node(node)) {
                w = member_bytes(node) / 4 + 1;
            } else if (!element && (loader_is(node, "ListNode") || loader_is(node, "TupleNode"))) {
                PyObject* items = PyDict_GetItemString(node, "content");
                if (items && PyList_Check(items)) {
                    const auto n = static_cast<unsigned long long>(PyList_GET_SIZE(items));
                    w = n > kMaxSeedWords ? n : 0;
                    for (Py_ssize_t i = 0; w <= kMaxSeedWords && i < PyList_GET_SIZE(items); ++i)
                        w = sat_add(w, seed_value_words(PyList_GET_ITEM(items, i), true));
                }
            }
            words = std::max(words, w);
        }
        seed_words_[key] = words;
        return words;
    }

    bool seed_sequence(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kSeedSeq, place)) return true;
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            if (!entries) return fail("a random generator whose seed sequence is not a dict");
            PyObject* pool = PyDict_GetItemString(entries, "pool_size");
            if (pool && PyDict_Check(pool) && !seen(kPool, pool)) {
                for (PyObject* p : built_at(pool)) {
                    py::object v = json_value(p);
                    if (!is_int(v)) return fail("a seed sequence whose pool size is not a whole number");
                    if (v.attr("__gt__")(py::int_(kMaxSeedPool)).cast<bool>())
                        return fail("a seed sequence with a pool size of " + short_repr(v) + ", over the " +
                                    std::to_string(kMaxSeedPool) + " words load_model reads (numpy makes 4)");
                }
            }
            unsigned long long words = 0;
            for (const char* key : {"entropy", "spawn_key"}) {
                if (PyObject* value = PyDict_GetItemString(entries, key)) {
                    if (!PyDict_Check(value)) continue;
                    const unsigned long long w = seed_value_words(value, false);
                    if (w == kCountMax) return fail(std::string("a seed sequence whose ") + key + " is not numbers");
                    words = sat_add(words, w);
                }
            }
            if (words > kMaxSeedWords)
                return fail("a seed sequence whose entropy and spawn key hold more than " +
                            std::to_string(kMaxSeedWords) + " 32-bit words");
        }
        return true;
    }

    bool bit_generator(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kBitGenerator, place)) return true;
        py::module_ random = py::module_::import("numpy.random");
        py::object base = random.attr("BitGenerator");
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            if (!entries) return fail("a random generator whose bit generator state is not a dict");
            PyObject* name = PyDict_GetItemString(entries, "bit_generator");
            if (!name || !PyDict_Check(name)) continue;                    // skops fails on a non-dict
            check_bit_generator_state(*this, name, entries);
            if (failed()) return false;
            if (seen(kBitGeneratorName, name)) continue;
            for (PyObject* n : built_at(name)) {
                py::object v = json_value(n);
                py::object cls = v && PyUnicode_Check(v.ptr()) ? py::getattr(random, v, py::none()) : py::object();
                if (!cls || !PyType_Check(cls.ptr()) || PyObject_IsSubclass(cls.ptr(), base.ptr()) != 1) {
                    PyErr_Clear();
                    return fail("a random generator naming " + (v ? short_repr(v) : std::string("no name")) +
                                ", which is not one of numpy's bit generators");
                }
            }
        }
        return true;
    }

    // The first whole number below 1 the nodes at `place` build, else the
    // largest; null when one of them is no JsonNode of a whole number.  Once
    // per place.
    py::object worst_count(PyObject* place) {
        const std::uintptr_t key = shared_.build_key(place);
        if (auto it = largest_.find(key); it != largest_.end()) return it->second;
        py::object worst = py::int_(1);
        for (PyObject* n : built_at(place)) {
            py::object v = json_value(n);
            if (!is_int(v)) {
                worst = py::object();
                break;
            }
            if (v.attr("__lt__")(py::int_(1)).cast<bool>()) {
                worst = v;
                break;
            }
            if (v.attr("__gt__")(worst).cast<bool>()) worst = v;
        }
        return largest_[key] = worst;
    }

    // An XGBoost booster's state: a dict whose "handle" Booster.__setstate__
    // hands to XGBoost's reader as a writable buffer.  save_model writes a
    // bytearray member there, whose bytes are checked once the archive's
    // members can be read (check_booster_members); None gives a booster
    // XGBoost refuses to use.  Anything else that is a writable buffer (an
    // array) would reach XGBoost unchecked, and is refused.
    bool booster_state(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kBoosterState, place)) return true;
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            if (!entries) return fail("an XGBoost booster whose state is not a dict");
            PyObject* handle = PyDict_GetItemString(entries, "handle");
            if (!handle || !PyDict_Check(handle) || seen(kBoosterHandle, handle)) continue;   // Booster fails on it
            for (PyObject* h : built_at(handle)) {
                PyObject* member = PyDict_GetItemString(h, "file");
                if (loader_is(h, "BytearrayNode") && member && PyUnicode_Check(member)) {
                    out().boosters.append(py::handle(member));
                    continue;
                }
                const py::object v = json_value(h);
                if (v && v.is_none())
                    return fail("an XGBoost booster whose model (xgboost.Booster.handle) is null, where load_model "
                                "reads the bytes its check passed");
                return fail("an XGBoost booster whose model is not a bytearray member (its field handle; save_model "
                            "writes one)");
            }
        }
        return true;
    }

    // The value of a JsonNode whose content is one JSON string of ASCII
    // characters, its escapes standing for ASCII characters too (as skops
    // writes a LightGBM model text), decoded as json.loads decodes it, into
    // `out`; false for any other content, which json_value then reads.
    // Spares a model text of megabytes a parse into a Python str.
    static bool ascii_json_string(PyObject* node, std::string& out) {
        if (!loader_is(node, "JsonNode")) return false;
        PyObject* content = PyDict_GetItemString(node, "content");
        if (!content || !PyUnicode_Check(content) || !PyUnicode_IS_ASCII(content)) return false;
        const auto* p = static_cast<const char*>(PyUnicode_DATA(content));
        const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(content));
        if (n < 2 || p[0] != '"' || p[n - 1] != '"') return false;
        out.clear();
        out.reserve(n);
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        for (std::size_t i = 1; i < n - 1; ++i) {
            // The run up to the next escape.  A quote or a control character
            // inside it is not looked for: json.loads refuses both when skops
            // builds the node, so no text holding one reaches LightGBM.
            const std::size_t run = i;
            const void* slash = std::memchr(p + i, '\\', n - 1 - i);
            i = slash ? static_cast<std::size_t>(static_cast<const char*>(slash) - p) : n - 1;
            out.append(p + run, i - run);
            if (i == n - 1) break;
            if (++i >= n - 1) return false;
            switch (p[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 >= n - 1) return false;
                int code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int h = hex(p[i + k]);
                    if (h < 0) return false;
                    code = code * 16 + h;
                }
                if (code >= 0x80) return false;
                out += static_cast<char>(code);
                i += 4;
                break;
            }
            default: return false;
            }
        }
        return true;
    }

    // A LightGBM Booster's state: every model text it holds, each read as
    // skops builds it (json.loads of the node's content) and kept as the
    // UTF-8 bytes the Booster hands to LightGBM (scan.lightgbm_texts, which
    // checked_archive checks on a thread of their own).
    bool lightgbm_state(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kLightgbmState, place)) return true;
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            if (!entries) return fail("a LightGBM Booster whose state is not a dict");
            for (const char* key : {"_handle", "handle"}) {
                PyObject* text = PyDict_GetItemString(entries, key);
                if (text && !PyDict_Check(text)) return fail(std::string("lightgbm.Booster.") + key + " is not a node");
                if (text && !seen(kLightgbmText, text) && !lightgbm_text(text, key)) return false;
            }
        }
        return true;
    }

    bool lightgbm_text(PyObject* place, const char* key) {
        std::string ascii;
        for (PyObject* node : built_at(place)) {
            if (ascii_json_string(node, ascii)) {
                out().lightgbm_texts.push_back(std::move(ascii));
                continue;
            }
            py::object v = json_value(node);
            if (v && v.is_none())
                return fail(std::string("a LightGBM Booster whose model text is null (lightgbm.Booster.") + key +
                            "), where load_model reads the text its check passed");
            if (!v || !PyUnicode_Check(v.ptr()))
                return fail(std::string("a LightGBM Booster whose model text is not a str (lightgbm.Booster.") + key +
                            " is " + (v ? short_repr(v) : "a " + loader_of(node) + " node") + ")");
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
            if (!utf8) {
                PyErr_Clear();
                return fail("a LightGBM Booster whose model text is not valid Unicode (a lone surrogate)");
            }
            out().lightgbm_texts.emplace_back(utf8, static_cast<std::size_t>(size));
        }
        return true;
    }

    // The smallest member the nodes at `place` read as arrays, and its name
    // (null when one of them is no array member), once per place.
    std::pair<unsigned long long, PyObject*> smallest_array(PyObject* place) {
        const std::uintptr_t key = shared_.build_key(place);
        if (auto it = smallest_.find(key); it != smallest_.end()) return it->second;
        std::pair<unsigned long long, PyObject*> least{kCountMax, nullptr};
        for (PyObject* c : built_at(place)) {
            PyObject* member = PyDict_GetItemString(c, "file");
            if (!numpy_array_node(c) || !member) {
                least = {0, nullptr};
                break;
            }
            const unsigned long long bytes = member_bytes(c);
            if (bytes < least.first) least = {bytes, member};
        }
        return smallest_[key] = least;
    }

    bool tree_args(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kTreeArgs, place)) return true;
        const char* unlike = "a tree whose constructor arguments are not those save_model writes (a count of "
                             "features, an array member of class counts, a count of outputs, and with scikit-learn "
                             "1.10 an array member of category counts)";
        for (PyObject* node : built_at(place)) {
            PyObject* items = loader_is(node, "TupleNode") ? PyDict_GetItemString(node, "content") : nullptr;
            if (!items || !PyList_Check(items) || (PyList_GET_SIZE(items) != 3 && PyList_GET_SIZE(items) != 4))
                return fail(unlike);
            if (PyList_GET_SIZE(items) == 4) {
                PyObject* cats = PyList_GET_ITEM(items, 3);
                if (!PyDict_Check(cats) || !smallest_array(cats).second) return fail(unlike);
            }
            PyObject* outputs = PyList_GET_ITEM(items, 2);
            PyObject* classes = PyList_GET_ITEM(items, 1);
            if (!PyDict_Check(outputs) || !PyDict_Check(classes)) continue;           // skops fails on it
            const py::object most = worst_count(outputs);
            const auto [bytes, member] = smallest_array(classes);
            if (!most || !member) return fail(unlike);
            // sklearn allocates the count of outputs as an unsigned size: -1 asks for 2**64 - 1 counts.
            if (most.attr("__lt__")(py::int_(1)).cast<bool>())
                return fail("a tree of " + short_repr(most) + " outputs (save_model writes at least one)");
            if (most.attr("__gt__")(py::int_(bytes / 8)).cast<bool>())
                return fail("a tree of " + short_repr(most) + " outputs whose class counts (the member " +
                            short_repr(member) + ", " + bytes_text(bytes) + ") cannot hold one count for each");
        }
        return true;
    }
};


}  // namespace

// Every node of the tree, wherever it sits (a node is any dict with a str
// "__loader__"), and the tree's size as skops walks it; iterative, so a deep
// tree costs no native stack.
SchemaScan scan_schema(const py::object& schema, const char* who, const py::object& path,
                       const py::dict& member_sizes) {
    SchemaScan out;
    NodeRefs refs;
    py::object modules = py::module_::import("sys").attr("modules");
    ExpandedSize expansion;
    // Containers wait their turn, a scalar is counted where it is met.  The
    // occurrence values belong to is `owner`; a dict opening a new one leaves
    // a null mark under its values, popped once they all are, which gives
    // the previous owner back.
    std::vector<PyObject*> todo;
    std::vector<std::uint32_t> owners;
    std::uint32_t owner = ExpandedSize::kRoot;
    auto visit = [&](PyObject* v) {
        if (PyDict_Check(v) || PyList_Check(v)) {
            todo.push_back(v);
        } else {
            expansion.add(owner, 1);
        }
    };
    visit(schema.ptr());
    while (!todo.empty()) {
        PyObject* v = todo.back();
        todo.pop_back();
        if (!v) {
            owner = owners.back();
            owners.pop_back();
        } else if (PyDict_Check(v)) {
            PyObject* loader = PyDict_GetItemString(v, "__loader__");
            if (loader && PyUnicode_Check(loader)) scan_node(v, who, path, modules, out, refs);
            const std::uint32_t own = expansion.enter(v, owner);
            if (own != owner) {
                todo.push_back(nullptr);
                owners.push_back(owner);
                owner = own;
            }
            expansion.add(owner, 1 + static_cast<unsigned long long>(PyDict_GET_SIZE(v)));     // the dict and its keys
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(v, &pos, &key, &value)) visit(value);
        } else {
            expansion.add(owner, 1);
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) visit(PyList_GET_ITEM(v, i));
        }
    }
    out.expanded = expansion.total(out.shared);
    if (out.shared.empty() && out.malformed.empty()) NodeSizes(expansion, member_sizes, out).check(refs);
    return out;
}

// The untrusted types of a stored model split into those on the list and
// the rest.
std::pair<py::list, py::list> split_types(const py::object& untrusted) {
    py::list trusted, refused;
    for (py::handle t : untrusted) {
        // Every listed name is ASCII: other text is no listed name (and is
        // not converted, so a lone surrogate cannot fail the conversion).
        py::str name(t);
        const bool listed = PyUnicode_IS_ASCII(name.ptr()) && trusted_type(name.cast<std::string>());
        (listed ? trusted : refused).append(t);
    }
    return {trusted, refused};
}

py::tuple trusted_type_names() {
    py::list types;
    for (const TrustedType& t : kTrustedTypes) types.append(py::str(full_name(t)));
    return py::tuple(types);
}

}  // namespace model_files
