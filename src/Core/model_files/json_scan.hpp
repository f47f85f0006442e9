// schema.json measured before and after parsing: JsonShape counts the values
// parsing its bytes would build, ExpandedSize sizes the parsed tree as
// skops's walks see it.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/model_files/model_files.hpp"

namespace model_files {

// What parsing JSON text would build, read from its bytes as they come (in
// pieces, so that a file is refused before the rest of it is inflated): how
// many values (every container, string, object key, number and literal) and
// how deep the containers nest.  Only ASCII text is read: skops writes
// schema.json as ASCII, and only then is this byte scan what the parser
// reads (the JSON reader takes text with a NUL in its first bytes, or a
// byte-order mark, for UTF-16 or UTF-32).
class JsonShape {
public:
    unsigned long long values = 0;
    unsigned long long depth = 0;      // the deepest nesting seen
    bool ascii = true;
    // Whitespace past what skops's indentation makes (json.dumps with
    // indent=2: a line break and 2 spaces a level before a line, one space
    // after a key): it holds nothing, and reading on would only cost the
    // time parsing it takes (200 MiB of spaces took seconds of CPU within the
    // size bound).  A run is held to its depth (a line break and 2 bytes a
    // level), and all of it to kWhitespaceFloor and kWhitespacePerValue
    // bytes a value: runs at the most a depth takes, nested 150 deep, were
    // 200 MiB of a 532 KiB file.
    static constexpr unsigned long long kWhitespaceFloor = 16ULL << 20;
    static constexpr unsigned long long kWhitespacePerValue = 32;
    unsigned long long padding = 0;    // the length of the run past its depth's, once one is seen
    unsigned long long padding_depth = 0;
    unsigned long long whitespace = 0; // every whitespace byte read
    bool too_much_whitespace = false;  // past the bound on all of it
    unsigned long long bytes = 0;      // the bytes read, up to the one that ended the reading

    // The next bytes of the text; false once a byte is not ASCII or a bound
    // is passed (the rest need not be read).
    bool feed(const unsigned char* p, std::size_t n, unsigned long long max_values, unsigned long long max_depth) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            if (c == 0 || c > 127) {
                ascii = false;
                bytes += i + 1;
                return false;
            }
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    in_string_ = false;
                }
                continue;
            }
            switch (c) {
            case '"':
                ++values;
                in_scalar_ = false;
                in_string_ = true;
                break;
            case '{':
            case '[':
                ++values;
                in_scalar_ = false;
                if (++open_ > depth) depth = open_;
                break;
            case '}':
            case ']':
                if (open_ > 0) --open_;
                in_scalar_ = false;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                in_scalar_ = false;
                if (++space_ > 1 + 2 * open_) {
                    padding = space_;
                    padding_depth = open_;
                    bytes += i + 1;
                    return false;
                }
                if (++whitespace > kWhitespaceFloor + kWhitespacePerValue * values) {
                    too_much_whitespace = true;
                    bytes += i + 1;
                    return false;
                }
                continue;
            case ',':
            case ':':
                in_scalar_ = false;
                break;
            default:                   // a number or a literal (true, false, null, NaN, ...)
                if (!in_scalar_) ++values;
                in_scalar_ = true;
            }
            space_ = 0;
            if (values > max_values || depth > max_depth) {
                bytes += i + 1;
                return false;
            }
        }
        bytes += n;
        return true;
    }

private:
    unsigned long long open_ = 0;      // containers open here
    bool in_string_ = false;
    bool escaped_ = false;             // the previous byte was a backslash inside a string
    bool in_scalar_ = false;
    unsigned long long space_ = 0;     // whitespace bytes since the last other byte outside strings
};


// The size of a parsed schema.json as skops's walks see it: every JSON value
// (as JsonShape counts them), with the subtree of a shared node counted at
// every place its "__id__" occurs.  skops looks an id up in a dict of the
// nodes built so far, so ids match as dict keys do (1, 1.0 and true are one
// id); an id that is false (0, "", null) is never shared, nor one that
// cannot be a key.  Which occurrence of an id skops builds depends on the
// order it reads the tree in, so each id stands for its largest occurrence:
// an upper bound whatever the order.  A dict with an id counts as an
// occurrence wherever it sits, and everything inside it up to the next such
// dict is its own.
//
// Two kinds of tree are refused instead of sized, neither of which save_model
// writes (its ids are the addresses of distinct live objects):
//   - an id reached again inside its own occurrence (directly or through
//     other ids), which has no finite size;
//   - two different ids of one hash: ints are hashed modulo 2^61 - 1, so a
//     file could hold any number of them, and a dict keyed by them (skops's,
//     or one here) compares each new one with all before it.
// Ids are grouped by sorting their hashes, and each occurrence's size is
// added once, with the ids in an order that puts every id after those it
// holds: no native recursion, and no step slower than the sort.
class ExpandedSize {
public:
    static constexpr std::uint32_t kRoot = 0;          // the part of the tree outside every occurrence

    ExpandedSize() : local_{0}, owner_{kNone}, key_{Key{nullptr, 0}}, node_{nullptr} {}

    // `dict` is met inside `owner`: the occurrence the dict's own values
    // belong to (a new one when it has an id, else `owner`).
    std::uint32_t enter(PyObject* dict, std::uint32_t owner) {
        PyObject* id = PyDict_GetItemString(dict, "__id__");
        if (!id) return owner;
        const Py_hash_t hash = PyObject_Hash(id);
        if (hash == -1) {
            PyErr_Clear();                              // a list or dict: never a key
            return owner;
        }
        const int truth = PyObject_IsTrue(id);
        if (truth < 0) throw py::error_already_set();
        if (truth == 0) return owner;
        local_.push_back(0);
        owner_.push_back(owner);
        key_.push_back({id, hash});
        node_.push_back(dict);
        const auto o = static_cast<std::uint32_t>(local_.size() - 1);
        occurrence_of_[dict] = o;
        return o;
    }

    void add(std::uint32_t owner, unsigned long long values) { local_[owner] += values; }

    // The expanded size of the whole tree; or, for a tree refused as above,
    // 0 with `fault` saying why.  Once it has sized the tree, same_node and
    // build_key answer.
    unsigned long long total(std::string& fault);

    // The node dicts skops may build where `dict` stands: with an id, any
    // occurrence of that id (the one it meets first is built, and the others
    // are that node again); else `dict` itself.
    void same_node(PyObject* dict, std::vector<PyObject*>& out) const {
        const auto it = occurrence_of_.find(dict);
        if (it == occurrence_of_.end() || id_of_.empty()) {
            out.push_back(dict);
            return;
        }
        const std::uint32_t id = id_of_[it->second];
        for (std::uint32_t p = occ_start_[id]; p < occ_start_[id + 1]; ++p) out.push_back(node_[occ_[p]]);
    }

    // Which node skops builds for `dict`: one key per id (odd), else the
    // dict's own address (even, as every object's is).
    std::uintptr_t build_key(PyObject* dict) const {
        const auto it = occurrence_of_.find(dict);
        if (it == occurrence_of_.end() || id_of_.empty()) return reinterpret_cast<std::uintptr_t>(dict);
        return (static_cast<std::uintptr_t>(id_of_[it->second]) << 1) | 1;
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Key {
        PyObject* id;              // held by the parsed tree, which outlives this
        Py_hash_t hash;
    };

    // Per occurrence (kRoot first): its own values, the occurrence it sits in and its id.
    std::vector<unsigned long long> local_;
    std::vector<std::uint32_t> owner_;
    std::vector<Key> key_;
    std::vector<PyObject*> node_;
    std::unordered_map<PyObject*, std::uint32_t> occurrence_of_;
    // Set by total(): each occurrence's id, and the occurrences grouped by id.
    std::vector<std::uint32_t> id_of_, occ_, occ_start_;
};


}  // namespace model_files
