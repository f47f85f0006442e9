// The states numpy's bit generators are set to, checked before skops sets
// them.  numpy's state setters copy what they are given into the native
// state without range checks:
//   - MT19937 (a RandomState's, or a Generator's) copies 624 words of key
//     and a position; the next draw reads key[pos] on, regenerating only at
//     pos == 624, so a position past it (or below 0) reads outside the key
//     (SIGSEGV at the first draw);
//   - Philox copies a counter of 4 words, a key of 2 and a buffer of 4, and
//     a buffer position; a draw reads buffer[buffer_pos] while the position
//     is below 4, so a negative one reads before the buffer;
//   - PCG64, PCG64DXSM and SFC64 take numbers (too large ones raise).
// Some states are in range but never change, every draw then the same
// (numpy's normal draws loop for ever on them): MT19937's all-zero key
// (checked with the arrays' data, arrays.cpp) and a PCG64 state with an even
// increment (see pcg_state).
// So the key, counter and buffer must be the arrays save_model writes (an
// .npy member of exactly that many unsigned words), and the positions whole
// numbers within 0-624 and 0-4.
#include "Core/model_files/places.hpp"

namespace model_files {
namespace {

constexpr long long kMtWords = 624;
constexpr long long kPhiloxBuffer = 4;

bool position(Places& p, PyObject* place, long long most, const std::string& what) {
    long long least = 0, greatest = 0;
    if (!p.int_range(place, least, greatest))
        return p.refuse(what + " is not a whole number");
    if (least < 0 || greatest > most)
        return p.refuse(what + " of " + std::to_string(least < 0 ? least : greatest) + ", outside 0-" +
                      std::to_string(most));
    return true;
}

// The entries of every node at `place`, which must be DictNodes.
bool dicts_at(Places& p, PyObject* place, const std::string& what, std::vector<PyObject*>& out) {
    const std::vector<PyObject*> nodes = p.built_at(place);
    if (nodes.empty()) return p.refuse(what + " is not a node");
    for (PyObject* n : nodes) {
        PyObject* entries = Places::dict_entries(n);
        if (!entries) return p.refuse(what + " is a " + Places::loader_of(n) + " node, where save_model writes a dict");
        out.push_back(entries);
    }
    return true;
}

py::tuple words(long long n) { return py::make_tuple(n); }

// An MT19937 state: {"key": 624 words, "pos": 0-624} at `place`.
bool mt_state(Places& p, PyObject* place, const std::string& who) {
    if (!place || !PyDict_Check(place) || p.seen(kMtState, place)) return true;
    std::vector<PyObject*> states;
    if (!dicts_at(p, place, who + "'s MT19937 state", states)) return false;
    for (PyObject* s : states) {
        PyObject* key = PyDict_GetItemString(s, "key");
        if (!p.array_of(key, words(kMtWords), py::str("uint32"), who + "'s MT19937 key (624 words)") ||
            !position(p, PyDict_GetItemString(s, "pos"), kMtWords, who + "'s MT19937 position"))
            return false;
        for (PyObject* n : p.built_at(key)) p.out().mt_keys.add(py::handle(Places::array_member(n)));
    }
    return true;
}

bool philox_state(Places& p, PyObject* entries) {
    const std::string who = "a Philox bit generator";
    if (!p.array_of(PyDict_GetItemString(entries, "buffer"), words(kPhiloxBuffer), py::str("uint64"),
                    who + "'s buffer (4 words)") ||
        !position(p, PyDict_GetItemString(entries, "buffer_pos"), kPhiloxBuffer, who + "'s buffer_pos"))
        return false;
    PyObject* place = PyDict_GetItemString(entries, "state");
    if (!place || !PyDict_Check(place) || p.seen(kPhiloxState, place)) return true;
    std::vector<PyObject*> states;
    if (!dicts_at(p, place, who + "'s state", states)) return false;
    for (PyObject* s : states) {
        if (!p.array_of(PyDict_GetItemString(s, "counter"), words(4), py::str("uint64"), who + "'s counter (4 words)") ||
            !p.array_of(PyDict_GetItemString(s, "key"), words(2), py::str("uint64"), who + "'s key (2 words)"))
            return false;
    }
    return true;
}

// A PCG64 (or PCG64DXSM) state: a 128-bit LCG state and increment.  numpy's
// setter takes any number it can split into two 64-bit words (a float or a
// bool too, truncated), but its seeding always makes the increment odd
// ((seq << 1) | 1).  With the increment odd and the multipliers (PCG64's and
// DXSM's cheap one) 1 mod 4 the LCG runs through all 2^128 states; an even
// increment admits fixed points (increment = -state * (multiplier - 1)), where
// every draw is the same, random() returns zeros and numpy's rejection loops
// (integers, beta, choice) never end.  So both words must be JSON integers
// (not floats, not bools) below 2^128, and the increment odd.
bool pcg_word(Places& p, PyObject* place, bool increment, const std::string& who) {
    const std::string what = who + (increment ? "'s increment" : "'s state word");
    const std::vector<PyObject*> nodes = p.built_at(place);
    if (nodes.empty()) return p.refuse(what + " is not a node");
    // 2^128, kept for the process's life (never released at exit).
    static PyObject* const limit = PyLong_FromString("340282366920938463463374607431768211456", nullptr, 10);
    if (!limit) throw py::error_already_set();
    for (PyObject* n : nodes) {
        py::object v = Places::json_value(n);
        if (!Places::is_int(v))
            return p.refuse(what + " is not a whole number (numpy's seeding writes an integer, not a float or a bool)");
        const int below = PyObject_RichCompareBool(v.ptr(), limit, Py_LT);
        const int negative = PyObject_RichCompareBool(v.ptr(), py::int_(0).ptr(), Py_LT);
        if (below < 0 || negative < 0) throw py::error_already_set();
        if (negative || !below) return p.refuse(what + " is outside 0 to 2^128 - 1");
        if (increment && (PyLong_AsUnsignedLongLongMask(v.ptr()) & 1) == 0) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return p.refuse(what + " is even (numpy's seeding makes it odd; with an even one the generator can "
                                   "stand still, every draw the same)");
        }
    }
    return true;
}

bool pcg_state(Places& p, PyObject* entries) {
    PyObject* place = PyDict_GetItemString(entries, "state");
    if (!place || !PyDict_Check(place) || p.seen(kPcgState, place)) return true;
    const std::string who = "a PCG64 bit generator";
    std::vector<PyObject*> states;
    if (!dicts_at(p, place, who + "'s state", states)) return false;
    for (PyObject* s : states) {
        if (!pcg_word(p, PyDict_GetItemString(s, "state"), false, who) ||
            !pcg_word(p, PyDict_GetItemString(s, "inc"), true, who))
            return false;
    }
    return true;
}

}  // namespace

void check_random_states(Places& p, const std::vector<PyObject*>& random_states) {
    for (PyObject* r : random_states) {
        PyObject* content = PyDict_GetItemString(r, "content");
        if (!content || !PyDict_Check(content) || p.seen(kRandomState, content)) continue;
        std::vector<PyObject*> states;
        if (!dicts_at(p, content, "a RandomState's state", states)) return;
        for (PyObject* s : states) {
            if (!mt_state(p, PyDict_GetItemString(s, "state"), "a RandomState")) return;
        }
    }
}

void check_bit_generator_state(Places& p, PyObject* name_place, PyObject* entries) {
    for (PyObject* n : p.built_at(name_place)) {
        py::object name = Places::json_value(n);
        if (!name || !PyUnicode_Check(name.ptr())) continue;          // refused by the name's check
        if (PyUnicode_CompareWithASCIIString(name.ptr(), "MT19937") == 0) {
            if (!mt_state(p, PyDict_GetItemString(entries, "state"), "a Generator")) return;
        } else if (PyUnicode_CompareWithASCIIString(name.ptr(), "Philox") == 0) {
            if (!philox_state(p, entries)) return;
        } else if (PyUnicode_CompareWithASCIIString(name.ptr(), "PCG64") == 0 ||
                   PyUnicode_CompareWithASCIIString(name.ptr(), "PCG64DXSM") == 0) {
            if (!pcg_state(p, entries)) return;
        }
    }
}

}  // namespace model_files
