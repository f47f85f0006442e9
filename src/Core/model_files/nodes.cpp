// The node tree of schema.json: which classes a file may name and in which
// node kinds, and what its nodes hand to allocations when skops builds them.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "Core/model_files/json_scan.hpp"
#include "Core/model_files/lightgbm.hpp"
#include "Core/model_files/model_files.hpp"

namespace model_files {
namespace {



// Classes a stored model may reference beyond those skops trusts by itself
// (scikit-learn's estimators, numpy dtypes and ufuncs, plain containers):
// exactly what the saved form of these estimators names, found by saving each
// kind and listing its untrusted types.
//   - LightGBM: LGBMClassifier, its Booster (and a bare Booster), which keeps
//     an OrderedDict;
//   - XGBoost: XGBClassifier and its Booster (and a bare Booster);
//   - CalibratedClassifierCV around any of them (prefit or cross-validated,
//     sigmoid or isotonic): the per-fold calibrated classifier and the
//     sigmoid map;
//   - GradientBoostingClassifier: its binomial loss with the logit link.
// Whole names only, never a package: a package also holds functions, and a
// file's reduce node calls whatever it names with arguments from the file.
// Each name is also checked to be a class when a file names it.
//
// Each class is accepted only in the node kinds (skops loaders) save_model
// writes for it, found the same way: an ObjectNode (the instance rebuilt
// from its saved state, no constructor call) for every class, a DictNode or
// a TypeNode for OrderedDict.  The module and the class name are matched
// separately, as skops resolves them.
struct TrustedType {
    const char* module;
    const char* name;
    std::array<const char*, 2> loaders;     // unused slots null
};

const TrustedType kTrustedTypes[] = {
    {"collections", "OrderedDict", {"DictNode", "TypeNode"}},
    {"lightgbm.basic", "Booster", {"ObjectNode"}},
    {"lightgbm.sklearn", "LGBMClassifier", {"ObjectNode"}},
    {"xgboost.core", "Booster", {"ObjectNode"}},
    {"xgboost.sklearn", "XGBClassifier", {"ObjectNode"}},
    {"sklearn.calibration", "_CalibratedClassifier", {"ObjectNode"}},
    {"sklearn.calibration", "_SigmoidCalibration", {"ObjectNode"}},
    {"sklearn._loss.link", "Interval", {"ObjectNode"}},
    {"sklearn._loss.link", "LogitLink", {"ObjectNode"}},
    {"sklearn._loss.loss", "HalfBinomialLoss", {"ObjectNode"}},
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
        py::object obj = py::module_::import(listed->module).attr(listed->name);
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
    std::vector<PyObject*> boosters;                      // ObjectNode of lightgbm.basic.Booster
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
    bool offending = false;
    for (const TrustedType& t : kTrustedTypes) {
        if (m == t.module && c == t.name) {
            offending = std::none_of(t.loaders.begin(), t.loaders.end(), [&](const char* k) { return k && l == k; });
        } else if (m + "." + c == full_name(t)) {
            offending = true;       // a listed name under another split of module and class
        }
        if (offending) break;
    }
    if (!offending && l == "LossNode") offending = !modules.contains(py::handle(module));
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
    }
    if (l == "RandomGeneratorNode") refs.generators.push_back(node.ptr());
    if (l == "TreeNode") refs.trees.push_back(node.ptr());
    if (l == "ObjectNode" && m == "lightgbm.basic" && c == "Booster") refs.boosters.push_back(node.ptr());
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
//     must be a str (or None) that lightgbm_text_fault accepts.
constexpr unsigned long long kMaxSeedPool = 64;
constexpr unsigned long long kMaxSeedWords = 65536;

class NodeSizes {
public:
    NodeSizes(const ExpandedSize& shared, const py::dict& member_sizes, SchemaScan& out)
        : shared_(shared), sizes_(member_sizes), fault_(out.malformed), vectors_(out.vectors) {}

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
        for (PyObject* t : refs.trees) {
            PyObject* reduce = PyDict_GetItemString(t, "__reduce__");
            if (!reduce || !PyDict_Check(reduce)) continue;
            if (!tree_args(PyDict_GetItemString(reduce, "args"))) return;
            tree_state(PyDict_GetItemString(t, "content"));
        }
        for (PyObject* b : refs.boosters) {
            if (!booster_state(PyDict_GetItemString(b, "content"))) return;
        }
    }

private:
    // Kinds of place; a place is checked once for its kind, so a node shared
    // by many places (and many occurrences of one id) costs one check.
    enum Place : std::uintptr_t { kSeedSeq, kPool, kBitGenerator, kBitGeneratorName, kTreeArgs, kTreeState, kTreeNodes,
                                  kBoosterState, kBoosterText, kPlaces };

    const ExpandedSize& shared_;
    const py::dict& sizes_;
    std::string& fault_;
    py::set& vectors_;
    std::unordered_map<std::uintptr_t, unsigned long long> seed_words_;   // per seed value node (and place)
    std::unordered_map<std::uintptr_t, py::object> largest_;
    std::unordered_map<std::uintptr_t, std::pair<unsigned long long, PyObject*>> smallest_;
    std::vector<std::unordered_map<std::uintptr_t, bool>> checked_ = std::vector<std::unordered_map<std::uintptr_t, bool>>(kPlaces);

    bool fail(const std::string& why) {
        if (fault_.empty()) fault_ = why;
        return false;
    }

    std::vector<PyObject*> built_at(PyObject* place) const {
        std::vector<PyObject*> out;
        if (place && PyDict_Check(place)) shared_.same_node(place, out);
        return out;
    }

    // A place checked before (the same node, or another occurrence of its id).
    bool seen(Place kind, PyObject* place) {
        return !checked_[kind].emplace(shared_.build_key(place), true).second;
    }

    static bool loader_is(PyObject* node, const char* loader) {
        PyObject* l = PyDict_GetItemString(node, "__loader__");
        return l && PyUnicode_Check(l) && PyUnicode_CompareWithASCIIString(l, loader) == 0;
    }

    // A DictNode's entries (null when it is no DictNode).
    static PyObject* dict_entries(PyObject* node) {
        if (!loader_is(node, "DictNode")) return nullptr;
        PyObject* content = PyDict_GetItemString(node, "content");
        return content && PyDict_Check(content) ? content : nullptr;
    }

    // The value a JsonNode builds (null when it is no JsonNode, or its
    // content is no JSON).
    static py::object json_value(PyObject* node) {
        if (!loader_is(node, "JsonNode")) return py::object();
        PyObject* content = PyDict_GetItemString(node, "content");
        if (!content || !PyUnicode_Check(content)) return py::object();
        try {
            return py::module_::import("json").attr("loads")(py::handle(content));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            return py::object();
        }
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
            const std::size_t run = i;
            while (i < n - 1 && p[i] != '"' && p[i] != '\\' && static_cast<unsigned char>(p[i]) >= 0x20) ++i;
            out.append(p + run, i - run);
            if (i == n - 1) break;
            if (p[i] != '\\') return false;       // the string ends early, or a control character json.loads refuses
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

    static bool is_int(const py::object& v) { return v && PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }

    unsigned long long member_bytes(PyObject* node) const {
        PyObject* member = PyDict_GetItemString(node, "file");
        if (!member) return 0;
        PyObject* size = PyDict_GetItemWithError(sizes_.ptr(), member);
        if (!size && PyErr_Occurred()) throw py::error_already_set();
        return size ? py::cast<unsigned long long>(size) : 0;
    }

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
            if (!name || !PyDict_Check(name) || seen(kBitGeneratorName, name)) continue;  // skops fails on a non-dict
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

    // The array members a tree's state may take its nodes from.
    void tree_state(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kTreeState, place)) return;
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            PyObject* nodes = entries ? PyDict_GetItemString(entries, "nodes") : nullptr;
            if (!nodes || !PyDict_Check(nodes) || seen(kTreeNodes, nodes)) continue;  // sklearn refuses a non-dict
            for (PyObject* a : built_at(nodes)) {
                PyObject* member = PyDict_GetItemString(a, "file");
                if (numpy_array_node(a) && member && PyUnicode_Check(member)) vectors_.add(py::handle(member));
            }
        }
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

    // A LightGBM Booster's state: every model text it holds, each read as
    // skops builds it (json.loads of the node's content) and checked as the
    // UTF-8 bytes the Booster hands to LightGBM.
    bool booster_state(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kBoosterState, place)) return true;
        for (PyObject* node : built_at(place)) {
            PyObject* entries = dict_entries(node);
            if (!entries) return fail("a LightGBM Booster whose state is not a dict");
            for (const char* key : {"_handle", "handle"}) {
                PyObject* text = PyDict_GetItemString(entries, key);
                if (text && PyDict_Check(text) && !seen(kBoosterText, text) && !booster_text(text)) return false;
            }
        }
        return true;
    }

    bool booster_text(PyObject* place) {
        std::string ascii;
        for (PyObject* node : built_at(place)) {
            if (ascii_json_string(node, ascii)) {
                const std::string why = lightgbm_text_fault(ascii);
                if (!why.empty()) return fail("a LightGBM model text LightGBM cannot read safely: " + why);
                continue;
            }
            py::object v = json_value(node);
            if (v && v.is_none()) continue;                 // a Booster without a model: LightGBM reads nothing
            if (!v || !PyUnicode_Check(v.ptr())) return fail("a LightGBM Booster whose model text is not a str");
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
            if (!utf8) {
                PyErr_Clear();
                return fail("a LightGBM Booster whose model text is not valid Unicode (a lone surrogate)");
            }
            const std::string why = lightgbm_text_fault(std::string_view(utf8, static_cast<std::size_t>(size)));
            if (!why.empty()) return fail("a LightGBM model text LightGBM cannot read safely: " + why);
        }
        return true;
    }

    bool tree_args(PyObject* place) {
        if (!place || !PyDict_Check(place) || seen(kTreeArgs, place)) return true;
        const char* unlike = "a tree whose constructor arguments are not those save_model writes (a count of "
                             "features, an array member of class counts, a count of outputs)";
        for (PyObject* node : built_at(place)) {
            PyObject* items = loader_is(node, "TupleNode") ? PyDict_GetItemString(node, "content") : nullptr;
            if (!items || !PyList_Check(items) || PyList_GET_SIZE(items) != 3) return fail(unlike);
            PyObject* outputs = PyList_GET_ITEM(items, 2);
            PyObject* classes = PyList_GET_ITEM(items, 1);
            if (!PyDict_Check(outputs) || !PyDict_Check(classes)) continue;           // skops fails on it
            const auto [bytes, member] = smallest_array(classes);
            const py::int_ room(bytes / 8);
            const py::object most = worst_count(outputs);
            if (!most || !member) return fail(unlike);
            // sklearn allocates the count of outputs as an unsigned size: -1 asks for 2**64 - 1 counts.
            if (most.attr("__lt__")(py::int_(1)).cast<bool>())
                return fail("a tree of " + short_repr(most) + " outputs (save_model writes at least one)");
            if (most.attr("__gt__")(room).cast<bool>())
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
