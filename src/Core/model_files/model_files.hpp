// The model-file reader of Velmora.Core.utils: save_model and load_model.
//
// Model files are written with skops (a zip of JSON and numpy arrays) and
// read back only when every type they reference is one skops trusts itself
// or one of an explicit list of classes (nodes.cpp); nothing is ever
// unpickled.  A file passes these checks before skops builds anything:
//   - archive.cpp: the file and its zip against the size bounds below, then
//     the order of the checks and the load itself;
//   - json_scan.*: schema.json's values counted from its bytes, and the tree
//     measured as skops walks it (shared nodes counted wherever they occur);
//   - nodes.cpp: node kinds and classes, what nodes hand to allocations;
//   - places.hpp: the nodes skops may build at a place, and their rules;
//   - sklearn_trees.cpp: scikit-learn's trees and the estimators holding
//     them (their node arrays are read with the headers);
//   - random_state.cpp: the states numpy's bit generators are set to;
//   - arrays.cpp: the .npy headers of array members (and a tree's nodes);
//   - xgboost.* and boosters.cpp: XGBoost boosters' serialised models;
//   - lightgbm.*: a LightGBM booster's model text, as LightGBM writes it;
//   - canonical.cpp: the fields each class's state may hold, and the
//     built model's fields where they meet;
//   - messages.cpp: the refusals' texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/vm.hpp"

namespace model_files {

// How far a model file may inflate, from what its zip declares, checked
// before any member is read.  The total covers the arrays and XGBoost's
// booster bytes (about 15 KB per tree of depth 10) and a calibrated model
// holding one booster per fold.  The file itself is held to the total too.
//
// schema.json (the object tree, with a LightGBM booster's model text inline:
// about 4 KB per tree of 31 leaves, 28 KB per tree of 255) is parsed into
// Python objects three times (here, by skops's audit and by its load), one
// parse alive at a time.  Its bytes bound its strings, but not its other
// values: an empty list costs some 70 bytes for its 3 bytes of text, and
// skops's nodes more.  So its values are counted from the bytes before
// anything parses them (JsonShape), and the count is bounded too.  A file
// save_model writes holds few: a LightGBM or XGBoost model about 1,000-2,000
// whatever its tree count (the model text is one string), a model calibrated
// on 5 folds about 13,000, a GradientBoostingClassifier some 800 per tree
// (its trees' arrays are members of their own), so 4,000,000 is about 5,000
// such trees.  Its nesting is bounded as well: genuine trees nest some 10-25
// levels, and deep nesting only costs stack.  What the bounds admit, measured
// as the peak growth of a fresh process loading a crafted file at both: some
// 350 MiB for the values alone, about 2.3 GiB when the rest of the 256 MiB is
// one string of 4-byte characters held as a str node (parsed twice, 1 GiB
// each time); a GradientBoostingClassifier of 1,000 trees takes some 120 MiB.
constexpr unsigned long long kMaxModelBytes = 1ULL << 30;          // 1 GiB
constexpr unsigned long long kMaxSchemaBytes = 256ULL << 20;       // 256 MiB
constexpr unsigned long long kMaxSchemaValues = 4000000;
constexpr unsigned long long kMaxSchemaDepth = 200;

// A bytearray member (XGBoost's booster, about 15 KB per tree of depth 10)
// counts this many times its size against kMaxModelBytes (archive.cpp).
constexpr unsigned long long kBytearrayWeight = 5;

// skops builds a node once per "__id__": a later node of the same id is the
// earlier one again, and its type check walks a shared node once for every
// place it occurs.  A list holding the previous list twice, nested k deep,
// is a few KB of text and 2^k nodes to that walk (3 s at k = 18, hours at
// k = 30).  So the tree is also measured as that walk sees it
// (ExpandedSize): its JSON values with each id's subtree counted at every
// place the id occurs.  save_model writes every occurrence of a shared
// object in full, so a file it writes expands to just its own values (a
// LightGBM or XGBoost model calibrated on 5 folds some 13,000, a
// GradientBoostingClassifier of 1,000 trees 790,000 and 1.6 million
// calibrated prefit, which holds it twice); twice the bound on values leaves
// room for a format writing the second occurrence as a stub.  A crafted file
// just under this bound keeps skops's checks 3-9 s (the doubling lists about
// 3 s; shared lists of many small nodes the longest), no longer than a
// genuine model within the bound on values takes to load (a
// GradientBoostingClassifier of 4,900 trees, 3.9 million values: 10-12 s).
constexpr unsigned long long kMaxExpandedValues = 2 * kMaxSchemaValues;

// What numpy reads of a .npy member before its data: the magic, the version,
// the header length and a header of at most 10,000 bytes (np.load's bound).
constexpr long long kNpyHeaderBytes = 16 << 10;

// Sizes that stop at the largest count instead of wrapping around.
constexpr unsigned long long kCountMax = std::numeric_limits<unsigned long long>::max();

inline unsigned long long sat_add(unsigned long long a, unsigned long long b) {
    return b > kCountMax - a ? kCountMax : a + b;
}

inline unsigned long long sat_mul(unsigned long long a, unsigned long long b) {
    return a != 0 && b > kCountMax / a ? kCountMax : a * b;
}

inline unsigned long long as_size(py::handle v) { return py::cast<unsigned long long>(v); }

// ---- messages.cpp
std::string refusal(const char* who, const py::object& path, const py::list& refused);
std::string not_a_model_text(const char* who, const py::object& path, const std::string& why);
[[noreturn]] void not_a_model_file(const char* who, const py::object& path, const std::string& why);
std::string error_text(const py::error_already_set& e);
// An error's whole text as UTF-8, backslash-escaped where it is not valid Unicode.
std::string exception_text(const py::error_already_set& e);
// `what` says how large the file (or a part of it) is.
[[noreturn]] void too_large(const char* who, const py::object& path, const std::string& what,
                            unsigned long long limit, const char* unit = "byte");
std::string bytes_text(unsigned long long n);
std::string short_repr(py::handle v);
std::string node_text(const std::string& module, const std::string& cls, const std::string& loader);

// ---- nodes.cpp
// What the node tree of schema.json says, read from the JSON alone: the
// nodes that name a listed class other than as save_model writes it, and the
// archive members the nodes read.
struct SchemaScan {
    py::list offending;
    py::list members;
    py::list arrays;              // the members read as .npy files
    py::list scalars;             // (member, module, class) of arrays rebuilt as a scalar of that class
    py::set vectors;              // members whose array must have one dimension (a tree's nodes)
    py::dict shapes;              // member -> [(shape, dtype name or None, place)] its header must declare
    py::dict tree_nodes;          // member -> [(node count, max depth, feature bound, tree)] of a tree's nodes
    py::list bytearrays;          // the members read as bytearrays
    py::set mt_keys;              // members holding an MT19937 key (624 words, not all zero)
    py::list boosters;            // bytearray members holding an XGBoost booster's serialised model
    std::vector<std::string> lightgbm_texts;  // LightGBM model texts, as LightGBM gets them (UTF-8), in tree order
    std::string malformed;        // the first node save_model would not write, reported after the names
    std::string unwritten;        // the first node of a kind save_model never writes, or a place holding
                                  // what it never writes there: reported after skops's verdict
    py::set listed;               // the listed class names the nodes of kinds save_model writes name
    unsigned long long expanded = 0;  // the tree's size as skops walks it (ExpandedSize)
    std::string shared;           // or why its shared nodes cannot be sized
};

SchemaScan scan_schema(const py::object& schema, const char* who, const py::object& path,
                       const py::dict& member_sizes);
// The listed names of `untrusted` (skops's verdict) and the rest.
std::pair<py::list, py::list> split_types(const py::object& untrusted);
// The listed class names, for TRUSTED_MODEL_TYPES.
py::tuple trusted_type_names();
// A node skops reads as an array from an .npy member of the archive.
bool numpy_array_node(PyObject* node);

// ---- arrays.cpp
// With `built`, every array member is read whole and its array kept there
// (member -> array), as np.load would give it.
// A tree's nodes converted to the running release's NODE_DTYPE by field name
// (ValueError for nodes of no supported release, or a categorical split).
py::object tree_nodes_as_running(const py::object& raw, const py::object& node_dtype);
void check_array_headers(const py::object& zf, const py::object& names, const SchemaScan& scan, const char* who,
                         const py::object& path, py::dict* built = nullptr);

// ---- sklearn_trees.cpp
// Where the fields scikit-learn's native code walks sit in its node struct
// (its NODE_DTYPE: native byte order, indices of `index_bytes` 8 or 4).
struct NodeLayout {
    std::size_t itemsize, index_bytes, left, right, feature, missing;
};

// Why a tree's nodes (`n` structs of `layout` at `nodes`) are not what
// scikit-learn's native code may walk, given its node_count, max_depth and
// the features X has where it predicts; empty when they are.
std::string check_tree_nodes(const unsigned char* nodes, const NodeLayout& layout, long long n, long long node_count,
                             long long max_depth, long long limit);

// ---- boosters.cpp
// A check of a library's own data (lightgbm_text_fault, xgboost_booster_fault:
// pure C++, touching no Python object) run over its inputs, in order, on a
// thread of its own while the caller goes on with the Python side of the
// checks.  The inputs are held here for the thread's whole life (owned
// strings, or bytes objects, immutable, read through views), and the thread
// is joined, with the GIL released, by result() or else by the destructor:
// it never outlives them, whichever way the caller leaves.
class LibraryCheck {
public:
    using Fault = std::string (*)(std::string_view);
    struct Found {
        std::ptrdiff_t index = -1;        // of the first input at fault, -1 when none is
        std::string why;
    };

    LibraryCheck() = default;
    LibraryCheck(const LibraryCheck&) = delete;
    LibraryCheck& operator=(const LibraryCheck&) = delete;
    ~LibraryCheck();

    // Either, once: owned texts, or a list of bytes objects, or the bytes of
    // schema.json, whose LightGBM texts (inline_lightgbm_texts) are read and
    // checked on the thread; texts() has them once result() has joined it.
    void start(Fault fault, std::vector<std::string> texts);
    void start(Fault fault, py::list bytes);
    void start_inline_texts(py::bytes raw);
    std::size_t size() const { return inputs_.size(); }
    const std::vector<std::string>& texts() const { return texts_; }
    // The first fault; what the check threw is thrown here.
    Found result();

private:
    void launch(Fault fault);
    void run() noexcept;
    void join() noexcept;

    std::vector<std::string> texts_;
    py::list bytes_;
    std::vector<std::string_view> inputs_;
    bool inline_ = false;
    Fault fault_ = nullptr;
    Found found_;
    std::exception_ptr error_;
    std::thread thread_;
};

// The LightGBM model texts schema.json holds as skops writes them, read
// from its bytes before they are parsed (so that their check can start
// then); empty when one is written otherwise.  The texts the scan reads
// are what counts: these stand for them only when they are the same.
std::vector<std::string> inline_lightgbm_texts(std::string_view raw);

// The serialised model of each XGBoost booster (scan.boosters, each member
// once) read from the archive `data` (`zf` reads it), and their check
// (xgboost.hpp) started on `check`.  The reading stops at a member that
// cannot be read; check_booster_members reads it again, where its error is
// reported.
void start_booster_checks(const py::bytes& data, const py::object& zf, const py::object& names,
                          const SchemaScan& scan, LibraryCheck& check);
// Each booster's fault reported, in the order of scan.boosters, before
// XGBoost's reader can see it; the members not read by start_booster_checks
// are read and checked here.
void check_booster_members(const py::object& zf, const py::object& names, const SchemaScan& scan,
                           LibraryCheck& check, const char* who, const py::object& path);

// ---- canonical.cpp
// The built model where its fields meet (a tree's classes and values, an
// LGBMClassifier's classes against its booster's), refused as a file that
// is not a model file when they disagree; and its thread counts set to the
// library's default or VELMORA_NUM_THREADS, never the file's.  (Each
// state's kinds and bounds were checked by the rebuild before it was given.)
void check_built_model(const py::object& model, const char* who, const py::object& path);
void use_own_threads(const py::object& model);
// class -> the fields load_model reads of it (MODEL_FILE_FIELDS).
py::dict model_file_fields();
// The fields load_model reads of a class ("module.Class"), none when unlisted.
std::vector<std::string> listed_fields(std::string_view cls);
// Why a fitted model may lack the listed field (null: it may not), and
// class -> {field: why} (MODEL_FILE_OPTIONAL_FIELDS).
const char* optional_field(std::string_view cls, std::string_view field);
py::dict model_file_optional_fields();

// ---- field_kinds.cpp
// The fields of a scikit-learn class's state ("module.Class" -> a dict),
// each of its declared kind, and the bounds the model implies between them
// (the rebuild checks every state so before it gives it).  Refused naming
// the field ("LogisticRegression field 'C' is -1.0, where load_model reads
// num > 0").
// Every listed field present, save those optional_field names; where a
// model may be an unfitted template (`may_be_unfitted`), also none of its
// fitted fields when it holds none of them.  Whether the state is of a
// fitted model.
bool check_field_kinds(std::string_view cls, const py::object& state, const char* who, const py::object& path,
                       bool may_be_unfitted = false);
// Whether `v` is of the kind `kind` (a kind text as those above, e.g.
// "num in (0, 1]"; a string literal: parsed once, by its address).
bool of_kind(const char* kind, py::handle v);
// class -> {field: kind} (MODEL_FILE_KINDS), class -> bounds (MODEL_FILE_BOUNDS).
py::dict model_file_kinds();
py::dict model_file_bounds();

// ---- rebuild.cpp
// The model load_model builds itself, from the parsed schema.json and the
// arrays of its members (member -> array), checked.
py::object rebuild_model(const py::object& schema, const py::dict& arrays, const py::object& zf, const char* who,
                         const py::object& path);

// ---- rebuild_boosters.cpp
// Whether `field` is one the rebuild gives an instance of the class `owner`
// ("module.Class") beyond its listed fields: a LightGBM parameter
// LGBMClassifier's constructor was given.
bool booster_wrapper_field(std::string_view owner, std::string_view field);
// The state the rebuild is about to give a booster or its wrapper
// ("module.Class" -> a dict of fields, of their kinds already), where the
// libraries check it only once the model predicts: LightGBM's parameters
// (the wrapper's, _other_params, a Booster's params) within what LightGBM's
// Config accepts, and an XGBClassifier's classes those its booster predicts.
// Refused naming the field.
void check_booster_state(std::string_view cls, const py::object& state, const char* who, const py::object& path);

// ---- releases.cpp
// A library release as "major.minor.patch" (known: it read as one).
struct Release {
    int major = 0, minor = 0, patch = 0;
    bool known = false;
    constexpr bool operator<(const Release& o) const {
        return major != o.major ? major < o.major : minor != o.minor ? minor < o.minor : patch < o.patch;
    }
    constexpr bool operator==(const Release& o) const {
        return major == o.major && minor == o.minor && patch == o.patch;
    }
};
Release parse_release(std::string_view text);
Release running_release(const char* module);
// The scikit-learn release that wrote the file (schema.json parsed): every
// estimator's _sklearn_version, each a release and all the same (one process
// writes every estimator of a file), else refused naming them; unknown when
// the file holds none.
Release file_release(PyObject* schema, const char* who, const py::object& path);
std::string release_text(const Release& v);
// The libraries model files read (scikit-learn, skops, LightGBM, XGBoost)
// imported at a release newer than the newest one tested, each named; empty
// when none is.
std::string untested_releases();
// Why a file written with a newer scikit-learn than the newest tested is
// not read; empty when it is not.
std::string newer_file_release(const Release& file);
// While load_model reads a file, the file's release when it is newer than
// the newest tested: every refusal names it (messages.cpp).
class NewerFileNote {
public:
    NewerFileNote();
    ~NewerFileNote();
    NewerFileNote(const NewerFileNote&) = delete;
    NewerFileNote& operator=(const NewerFileNote&) = delete;
    static void set(const Release& file);
};
// The largest |decision value| a binomial GradientBoostingClassifier can
// give (releases.cpp), or HUGE_VAL where its trees cannot be read.
double decision_value_bound(const py::object& est);
// Whether scikit-learn writes the field of the class in some releases only,
// and whether release `v` holds it.
bool release_field(std::string_view cls, std::string_view field);
bool field_of_release(std::string_view cls, std::string_view field, const Release& v);
// The state of a scikit-learn class (`type`, "module.Class" `cls`), written
// with release `file` (the file's _sklearn_version), as the running release
// reads it: fields of other releases dropped or given where that keeps its
// predictions, refused naming both releases where it does not.
void adapt_state(std::string_view cls, const py::object& type, const py::object& state, const Release& file,
                 const char* who, const py::object& path);

// ---- archive.cpp
// save_model and load_model, and the module constants of their bounds.
void define(py::module_& m);

// "module.qualname" of an object's class.
std::string class_name(py::handle o);
// An attribute from the object's own __dict__ (null when it has none).
py::object own(py::handle o, const char* name);

}  // namespace model_files
