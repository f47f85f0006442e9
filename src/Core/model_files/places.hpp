// Places of the node tree: where a value stands (an attribute of an
// estimator, a tree's state, a bit generator's state) and the nodes skops
// may build there.  With shared nodes, a place may be built by any
// occurrence of its id (skops builds the one it meets first), so every
// check of a place is made on all of them; and each place is checked once
// for its kind, so a node shared by many places costs one check.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/model_files/json_scan.hpp"
#include "Core/model_files/model_files.hpp"

namespace model_files {

// Kinds of place (one table of places checked per kind).
enum PlaceKind : unsigned {
    kSeedSeq, kPool, kBitGenerator, kBitGeneratorName,
    kTreeArgs, kTreeState, kTreeEstimator, kBoosting, kEstimatorList,
    kRandomState, kMtState, kPhiloxState, kPcgState,
    kBoosterState, kBoosterHandle, kLightgbmState, kLightgbmText,
    kPlaceKinds
};

class Places {
public:
    Places(const ExpandedSize& shared, const py::dict& member_sizes, SchemaScan& out)
        : shared_(shared), sizes_(member_sizes), out_(out) {}

    // Records the first fault (a file is refused for one reason); false.
    // fail: what skops must not read either, reported before its verdict;
    // refuse: a place holding what save_model never writes there, reported
    // after it (a model of a class the list leaves out is refused for that).
    bool fail(const std::string& why) {
        if (out_.malformed.empty()) out_.malformed = why;
        return false;
    }
    bool refuse(const std::string& why) {
        if (out_.unwritten.empty()) out_.unwritten = why;
        return false;
    }
    bool failed() const { return !out_.malformed.empty() || !out_.unwritten.empty(); }
    SchemaScan& out() { return out_; }

    // The nodes skops may build where `place` stands (none when it is no node).
    std::vector<PyObject*> built_at(PyObject* place) const {
        std::vector<PyObject*> nodes;
        if (place && PyDict_Check(place)) shared_.same_node(place, nodes);
        return nodes;
    }

    // Which node skops builds for `place` (one key per id).
    std::uintptr_t key(PyObject* place) const { return shared_.build_key(place); }

    // A place checked before for this kind (the same node, or another
    // occurrence of its id).
    bool seen(PlaceKind kind, PyObject* place) {
        return !checked_[kind].emplace(shared_.build_key(place), true).second;
    }

    static bool loader_is(PyObject* node, const char* loader) {
        PyObject* l = PyDict_GetItemString(node, "__loader__");
        return l && PyUnicode_Check(l) && PyUnicode_CompareWithASCIIString(l, loader) == 0;
    }

    static bool class_is(PyObject* node, const char* module, const char* cls) {
        PyObject* m = PyDict_GetItemString(node, "__module__");
        PyObject* c = PyDict_GetItemString(node, "__class__");
        return m && c && PyUnicode_Check(m) && PyUnicode_Check(c) && PyUnicode_CompareWithASCIIString(m, module) == 0 &&
               PyUnicode_CompareWithASCIIString(c, cls) == 0;
    }

    // The loader of a node as text, for messages.
    static std::string loader_of(PyObject* node) {
        PyObject* l = PyDict_GetItemString(node, "__loader__");
        return l && PyUnicode_Check(l) ? short_repr(l) : std::string("no node");
    }

    // A DictNode's entries (null when it is no DictNode).
    static PyObject* dict_entries(PyObject* node) {
        if (!loader_is(node, "DictNode")) return nullptr;
        PyObject* content = PyDict_GetItemString(node, "content");
        return content && PyDict_Check(content) ? content : nullptr;
    }

    // A ListNode's or TupleNode's items (null otherwise).
    static PyObject* list_items(PyObject* node) {
        if (!loader_is(node, "ListNode") && !loader_is(node, "TupleNode")) return nullptr;
        PyObject* content = PyDict_GetItemString(node, "content");
        return content && PyList_Check(content) ? content : nullptr;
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

    static bool is_int(const py::object& v) { return v && PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }

    // The whole numbers the nodes at `place` build, as their least and
    // greatest; false when one of them is no JsonNode of a whole number
    // within a long long.
    // Once per place: a number shared by many places (save_model writes
    // one id for each small int) is read once.
    bool int_range(PyObject* place, long long& least, long long& most) {
        if (!place || !PyDict_Check(place)) return false;
        auto [it, fresh] = ints_.emplace(key(place), IntRange{});
        IntRange& r = it->second;
        if (fresh) {
            r.least = std::numeric_limits<long long>::max();
            r.most = std::numeric_limits<long long>::min();
            const std::vector<PyObject*> nodes = built_at(place);
            r.whole = !nodes.empty();
            for (PyObject* n : nodes) {
                py::object v = json_value(n);
                int overflow = 0;
                const long long x = is_int(v) ? PyLong_AsLongLongAndOverflow(v.ptr(), &overflow) : 0;
                if (!is_int(v) || overflow != 0) {
                    r.whole = false;
                    break;
                }
                r.least = std::min(r.least, x);
                r.most = std::max(r.most, x);
            }
        }
        least = r.least;
        most = r.most;
        return r.whole;
    }

    // The one whole number the nodes at `place` build (all its occurrences
    // alike); false otherwise.
    bool one_int(PyObject* place, long long& value) {
        long long most = 0;
        return int_range(place, value, most) && value == most;
    }

    unsigned long long member_bytes(PyObject* node) const {
        PyObject* member = PyDict_GetItemString(node, "file");
        if (!member) return 0;
        PyObject* size = PyDict_GetItemWithError(sizes_.ptr(), member);
        if (!size && PyErr_Occurred()) throw py::error_already_set();
        return size ? py::cast<unsigned long long>(size) : 0;
    }

    // A plain array read from an .npy member (no scalar class): its member.
    static PyObject* array_member(PyObject* node) {
        if (!numpy_array_node(node) || !class_is(node, "numpy", "ndarray")) return nullptr;
        PyObject* member = PyDict_GetItemString(node, "file");
        return member && PyUnicode_Check(member) ? member : nullptr;
    }

    // Every node at `place` must be a plain array member, whose header must
    // then declare `shape` (a tuple) and values of `dtype` (a numpy dtype
    // name, or None for any).  `what` names the place.
    bool array_of(PyObject* place, const py::object& shape, const py::object& dtype, const std::string& what) {
        const std::vector<PyObject*> nodes = built_at(place);
        if (nodes.empty()) return refuse(what + " is not a node");
        for (PyObject* n : nodes) {
            PyObject* member = array_member(n);
            if (!member)
                return refuse(what + " is a " + loader_of(n) + " node, where save_model writes an array member");
            require(out_.shapes, member, py::make_tuple(shape, dtype, py::str(what)));
        }
        return true;
    }

    // Every node at `place` must hold `count` labels: a plain array member
    // whose header declares that many, or an object array of that many
    // items in its content (how skops writes an array of text labels, such
    // as the classes of a fit on a pandas column).  `what` names the place.
    bool labels_of(PyObject* place, long long count, const std::string& what) {
        const std::vector<PyObject*> nodes = built_at(place);
        if (nodes.empty()) return refuse(what + " is not a node");
        for (PyObject* n : nodes) {
            if (PyObject* member = array_member(n)) {
                require(out_.shapes, member, py::make_tuple(py::make_tuple(count), py::none(), py::str(what)));
                continue;
            }
            PyObject* type = PyDict_GetItemString(n, "type");
            PyObject* items = PyDict_GetItemString(n, "content");
            if (!loader_is(n, "NdArrayNode") || !class_is(n, "numpy", "ndarray") || !type || !PyUnicode_Check(type) ||
                PyUnicode_CompareWithASCIIString(type, "json") != 0 || !items || !PyList_Check(items))
                return refuse(what + " is a " + loader_of(n) + " node, where save_model writes an array");
            if (PyList_GET_SIZE(items) != count)
                return refuse(what + " holds " + std::to_string(PyList_GET_SIZE(items)) + " labels, not " +
                              std::to_string(count));
        }
        return true;
    }

    // Adds `what` to the list `table` keeps for `member`.
    static void require(py::dict& table, PyObject* member, const py::object& what) {
        PyObject* list = PyDict_GetItemWithError(table.ptr(), member);
        if (!list && PyErr_Occurred()) throw py::error_already_set();
        if (!list) {
            table[py::handle(member)] = py::list();
            list = PyDict_GetItemWithError(table.ptr(), member);
        }
        if (PyList_Append(list, what.ptr()) != 0) throw py::error_already_set();
    }

private:
    struct IntRange {
        bool whole;
        long long least, most;
    };

    const ExpandedSize& shared_;
    std::unordered_map<std::uintptr_t, IntRange> ints_;
    const py::dict& sizes_;
    SchemaScan& out_;
    std::array<std::unordered_map<std::uintptr_t, bool>, kPlaceKinds> checked_;
};

// ---- sklearn_trees.cpp
// scikit-learn's trees and the estimators holding them: the node kinds at
// their places and what their native code reads without checking.
// `objects` are the file's ObjectNodes, `trees` its TreeNodes.
void check_sklearn_trees(Places& places, const std::vector<PyObject*>& objects, const std::vector<PyObject*>& trees);

// ---- estimator_params.cpp
// Thread counts and sizes among the listed estimators' parameters and
// attributes, against their bounds.
void check_estimator_params(Places& places, const std::vector<PyObject*>& objects);

// ---- canonical.cpp
// Every listed class's saved state against the fields load_model reads:
// one it does not is refused naming it; the libraries' parameters typed.
void check_canonical_fields(Places& places, const std::vector<PyObject*>& objects);

// ---- random_state.cpp
// The states numpy's bit generators are set to: `random_states` are the
// file's RandomStateNodes; a Generator's bit generator state place is
// checked by check_bit_generator_state (its name's nodes already checked).
void check_random_states(Places& places, const std::vector<PyObject*>& random_states);
void check_bit_generator_state(Places& places, PyObject* name_place, PyObject* entries);

}  // namespace model_files
