// An XGBoost booster's serialised bytes checked before XGBoost reads them.
//
// Booster.__setstate__ hands the bytes to XGBoosterUnserializeFromBuffer:
// a UBJSON object {"Config": ..., "Model": ...} with no header before it
// (LearnerIO::Load looks at its first two bytes, '{' and a letter, and
// parses the rest).  XGBoost's UBJSON reader trusts every length and count
// it reads (it copies a string of the length it is told from wherever that
// lands, sizes an array before reading it, loops for ever on an array
// without a count that runs off the end), and its tree loader and predictor
// trust the model's arrays (children, parents, features, categorical
// tables, tree groups and layers are used as indices unchecked).  So the
// bytes are read here first, twice over:
//   1. as the UBJSON subset XGBoost writes, every marker, length and count
//      checked before it is used, the nesting and the count of values
//      bounded, the keys of each object in XGBoost's order (each once), and
//      the whole buffer consumed;
//   2. as a model, against what the loader and the predictor trust: see
//      check_tree and check_model below.
// Anything XGBoost itself refuses with an error (a wrong type where it reads
// a value, an unknown objective) is left to it: that is an exception, not a
// crash.  What save_model's models never hold (multi-target trees, deleted
// nodes) is refused outright.
#include "Core/model_files/xgboost.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace model_files {
namespace {

enum class Kind : std::uint8_t { kNull, kBool, kInt, kFloat, kStr, kObj, kArr, kTyped };

// The booster attribute "scikit_learn" as XGBClassifier.save_model writes
// it (json.dumps of the estimator's type).
constexpr std::string_view kClassifierNote = R"({"_estimator_type": "classifier"})";

const char* kind_name(Kind k) {
    switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kInt: return "an integer";
    case Kind::kFloat: return "a number";
    case Kind::kStr: return "a string";
    case Kind::kObj: return "an object";
    case Kind::kArr: return "an array";
    case Kind::kTyped: return "a typed array";
    }
    return "?";
}

struct Value {
    Kind kind = Kind::kNull;
    char elem = 0;                       // a typed array's element marker; a number's marker
    std::uint32_t first = 0;             // an object's or array's first entry
    std::uint64_t count = 0;             // entries; a typed array's elements; a string's bytes
    std::int64_t i = 0;                  // an integer (a boolean: 0 or 1)
    double f = 0;                        // a number
    const unsigned char* p = nullptr;    // a string's or typed array's bytes
};

struct Entry {
    std::string_view key;                // empty in an array
    std::uint32_t value;
};

// The bytes of one element of each typed array XGBoost reads (0: none).
std::size_t elem_size(unsigned char m) {
    switch (m) {
    case 'i': case 'U': return 1;
    case 'I': return 2;
    case 'l': case 'd': return 4;
    case 'L': case 'D': return 8;
    default: return 0;
    }
}

std::uint64_t big_endian(const unsigned char* p, std::size_t n) {
    if (n == 8) {                        // every length and count
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}

// An integer of marker m ('U' unsigned, the others signed) at p.
std::int64_t int_at(unsigned char m, const unsigned char* p) {
    const std::size_t n = elem_size(m);
    const std::uint64_t v = big_endian(p, n);
    if (m == 'U' || n == 8) return static_cast<std::int64_t>(v);
    const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
    return static_cast<std::int64_t>((v ^ sign) - sign);
}

double float_at(unsigned char m, const unsigned char* p) {
    if (m == 'd') {
        const auto bits = static_cast<std::uint32_t>(big_endian(p, 4));
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    const std::uint64_t bits = big_endian(p, 8);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

std::string marker_text(unsigned char m) {
    if (m >= 0x21 && m < 0x7f) return std::string("'") + static_cast<char>(m) + "'";
    static const char* hex = "0123456789abcdef";
    return std::string("0x") + hex[m >> 4] + hex[m & 15];
}

// A key or string value shown in a message: printable ASCII, cut short.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return s.size() > 40 ? out + "..." : out;
}

// Whether `s` is UTF-8 as Python decodes it strictly (no overlong forms,
// no surrogates, nothing past U+10FFFF): XGBoost's Python package decodes
// the strings it reads back (feature names and types, attributes) so, and
// raises UnicodeDecodeError at prediction on anything else.
bool valid_utf8(const unsigned char* p, std::size_t n) {
    if (n < 16) {                        // most keys and values: ASCII, told at once
        unsigned char any = 0;
        for (std::size_t k = 0; k < n; ++k) any |= p[k];
        if (any < 0x80) return true;
    }
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p + i, 8);
            if ((x & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;              // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// ---- 1. The UBJSON subset XGBoost writes (UBJWriter): objects of keys
// with an 8-byte length ('L'), arrays with a count ("#L") or typed ("$t#L"),
// strings ('S' 'L'), integers i U I l L, numbers d D, null and booleans.
class Ubj {
public:
    explicit Ubj(std::string_view bytes)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(bytes.size()) {}

    std::vector<Value> values;
    std::vector<Entry> entries;
    std::string fault;

    // The root object, or false with `fault` said.
    bool document() {
        if (n_ == 0 || p_[0] != '{') return fail("the bytes do not begin with a UBJSON object");
        // About one value in 40 bytes in XGBoost's snapshots (its trees' arrays
        // hold most of the bytes): room for them at once.
        const std::size_t guess = std::min<std::size_t>(n_ / 40 + 64, kXgbMaxValues);
        values.reserve(guess);
        entries.reserve(guess);
        std::uint32_t root = 0;
        if (!value(0, root)) return false;
        if (pos_ != n_) return fail(std::to_string(n_ - pos_) + " bytes follow the snapshot's end");
        return true;
    }

private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::vector<Entry> open_;            // entries of the containers being read

    bool fail(const std::string& why) {
        fault = "byte " + std::to_string(pos_) + ": " + why;
        return false;
    }

    std::size_t left() const { return n_ - pos_; }

    // An 8-byte length ('L' and the count) of `what`, whose items take at
    // least `unit` bytes each, checked against the bytes left.
    bool length(std::uint64_t& out, std::size_t unit, const char* what) {
        if (left() < 1 || p_[pos_] != 'L')
            return fail(std::string(what) + " without the 8-byte length XGBoost writes ('L')");
        ++pos_;
        if (left() < 8) return fail(std::string(what) + "'s length cut short");
        const auto n = static_cast<std::int64_t>(big_endian(p_ + pos_, 8));
        pos_ += 8;
        if (n < 0) return fail(std::string(what) + " of length " + std::to_string(n));
        if (static_cast<std::uint64_t>(n) > (unit == 1 ? left() : left() / unit))
            return fail(std::string(what) + " of length " + std::to_string(n) + " past the end of the bytes (" +
                        std::to_string(left()) + " left)");
        out = static_cast<std::uint64_t>(n);
        return true;
    }

    bool push(const Value& v, std::uint32_t& out) {
        if (values.size() >= kXgbMaxValues)
            return fail("more than " + std::to_string(kXgbMaxValues) + " values");
        out = static_cast<std::uint32_t>(values.size());
        values.push_back(v);
        return true;
    }

    // The container at `index` takes the entries read since `mark`.
    void close(std::uint32_t index, std::size_t mark) {
        values[index].first = static_cast<std::uint32_t>(entries.size());
        values[index].count = open_.size() - mark;
        entries.insert(entries.end(), open_.begin() + static_cast<std::ptrdiff_t>(mark), open_.end());
        open_.resize(mark);
    }

    bool value(int depth, std::uint32_t& out) {
        if (left() < 1) return fail("cut short where a value begins");
        const unsigned char m = p_[pos_++];
        Value v;
        switch (m) {
        case 'Z':
            break;
        case 'T':
        case 'F':
            v.kind = Kind::kBool;
            v.i = m == 'T';
            break;
        case 'i':
        case 'U':
        case 'I':
        case 'l':
        case 'L':
            if (left() < elem_size(m)) return fail("an integer cut short");
            v.kind = Kind::kInt;
            v.elem = static_cast<char>(m);
            v.i = int_at(m, p_ + pos_);
            pos_ += elem_size(m);
            break;
        case 'd':
        case 'D':
            if (left() < elem_size(m)) return fail("a number cut short");
            v.kind = Kind::kFloat;
            v.elem = static_cast<char>(m);
            v.f = float_at(m, p_ + pos_);
            pos_ += elem_size(m);
            break;
        case 'S': {
            std::uint64_t len = 0;
            if (!length(len, 1, "a string")) return false;
            if (!valid_utf8(p_ + pos_, len)) return fail("a string that is not valid UTF-8");
            v.kind = Kind::kStr;
            v.p = p_ + pos_;
            v.count = len;
            pos_ += len;
            break;
        }
        case '{':
            return object(depth + 1, out);
        case '[':
            return array(depth + 1, out);
        default:
            --pos_;
            return fail("the type marker " + marker_text(m) + ", which XGBoost does not write");
        }
        return push(v, out);
    }

    bool object(int depth, std::uint32_t& out) {
        if (depth > kXgbMaxNesting) return fail("containers nested deeper than " + std::to_string(kXgbMaxNesting));
        Value v;
        v.kind = Kind::kObj;
        std::uint32_t index = 0;
        if (!push(v, index)) return false;
        const std::size_t mark = open_.size();
        for (bool first = true;; first = false) {
            if (left() < 1) return fail("an object cut short");
            if (p_[pos_] == '}') {
                ++pos_;
                break;
            }
            std::uint64_t len = 0;
            if (!length(len, 1, "a key")) return false;
            if (!valid_utf8(p_ + pos_, len)) return fail("a key that is not valid UTF-8");
            const std::string_view key(reinterpret_cast<const char*>(p_ + pos_), len);
            pos_ += len;
            // XGBoost keeps an object's keys in a std::map and writes them in
            // its order; its reader keeps the first of a repeated key.
            if (!first && !(open_.back().key < key))
                return fail("the key \"" + shown(key) + "\" repeated or out of order");
            std::uint32_t child = 0;
            if (!value(depth, child)) return false;
            open_.push_back({key, child});
        }
        close(index, mark);
        out = index;
        return true;
    }

    bool array(int depth, std::uint32_t& out) {
        if (depth > kXgbMaxNesting) return fail("containers nested deeper than " + std::to_string(kXgbMaxNesting));
        if (left() < 1) return fail("an array cut short");
        if (p_[pos_] == '$') {
            ++pos_;
            if (left() < 1) return fail("a typed array cut short");
            const unsigned char t = p_[pos_];
            const std::size_t size = elem_size(t);
            if (size == 0) return fail("a typed array of type marker " + marker_text(t) + ", which XGBoost does not read");
            ++pos_;
            if (left() < 1 || p_[pos_] != '#') return fail("a typed array without its count ('#')");
            ++pos_;
            std::uint64_t n = 0;
            if (!length(n, size, "a typed array")) return false;
            Value v;
            v.kind = Kind::kTyped;
            v.elem = static_cast<char>(t);
            v.count = n;
            v.p = p_ + pos_;
            pos_ += n * size;
            return push(v, out);
        }
        // XGBoost reads an array without a count up to a ']' it may never
        // find (past the end it reads nulls for ever); it writes a count.
        if (p_[pos_] != '#') return fail("an array without its count ('#'), which XGBoost does not write");
        ++pos_;
        std::uint64_t n = 0;
        if (!length(n, 1, "an array")) return false;
        Value v;
        v.kind = Kind::kArr;
        std::uint32_t index = 0;
        if (!push(v, index)) return false;
        const std::size_t mark = open_.size();
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint32_t child = 0;
            if (!value(depth, child)) return false;
            open_.push_back({std::string_view(), child});
        }
        close(index, mark);
        out = index;
        return true;
    }
};

// ---- 2. The model, against what XGBoost's loader and predictor trust.
class Model {
public:
    explicit Model(const Ubj& doc) : values_(doc.values), entries_(doc.entries) {}

    std::string fault;

    bool check() {
        const Value& root = values_[0];
        const Value* model = field(root, "Model", Kind::kObj, "the snapshot");
        const Value* config = model ? field(root, "Config", Kind::kObj, "the snapshot") : nullptr;
        if (!model || !config || !thread_counts(*config)) return false;
        const Value* learner = field(*model, "learner", Kind::kObj, "Model");
        if (!learner) return false;
        const std::string lw = "Model.learner";

        // learner_model_param: the features each row holds (the predictor
        // reads a split's feature from a row of this many) and the outputs
        // (a tree's group indexes them).
        const Value* lmp = field(*learner, "learner_model_param", Kind::kObj, lw);
        if (!lmp) return false;
        const std::string pw = lw + ".learner_model_param";
        if (!decimal(*lmp, "num_feature", 1, kXgbMaxFeatures, pw, num_feature_) ||
            !decimal(*lmp, "num_class", 0, kXgbMaxClasses, pw, num_class_) ||
            !field(*lmp, "base_score", Kind::kStr, pw))
            return false;
        if (find(*lmp, "num_target")) {
            std::int64_t targets = 0;
            if (!decimal(*lmp, "num_target", 1, std::numeric_limits<std::int32_t>::max(), pw, targets)) return false;
            if (targets != 1)
                return fail(pw + ".num_target is " + std::to_string(targets) +
                            ": a multi-target model, which save_model's models never are");
        }
        groups_ = std::max<std::int64_t>(num_class_, 1);
        // SHAP interactions (pred_interactions) size a row of outputs as
        // groups x (num_feature + 1)^2 in 32-bit unsigned arithmetic
        // (ShapInteractionValues' row_chunk): past that the row wraps round
        // and the predictor writes outside what it allocated.
        {
            const auto width = static_cast<std::uint64_t>(num_feature_) + 1;
            if (static_cast<std::uint64_t>(groups_) * width * width > kXgbMaxInteractionRow)
                return fail(pw + ".num_feature is " + std::to_string(num_feature_) + " with " +
                            std::to_string(groups_) + (groups_ == 1 ? " output" : " outputs") +
                            ": a row of SHAP interactions (outputs x (num_feature + 1)^2) passes " +
                            std::to_string(kXgbMaxInteractionRow) + " values");
        }

        for (const char* key : {"feature_names", "feature_types"}) {
            const Value* names = find(*learner, key);
            if (!names) continue;
            if (names->kind != Kind::kArr) return fail(lw + "." + key + " is " + kind_name(names->kind) + ", not an array");
            if (names->count != 0 && names->count != static_cast<std::uint64_t>(num_feature_))
                return fail(lw + "." + key + " holds " + std::to_string(names->count) + " names for " +
                            std::to_string(num_feature_) + " features");
            for (std::uint64_t k = 0; k < names->count; ++k)
                if (item(*names, k).kind != Kind::kStr) return fail(lw + "." + key + " holds a value that is not a string");
        }
        const Value* attributes = field(*learner, "attributes", Kind::kObj, lw);
        if (!attributes) return false;
        for (std::uint64_t k = 0; k < attributes->count; ++k)
            if (item(*attributes, k).kind != Kind::kStr)
                return fail(lw + ".attributes holds a value that is not a string");
        for (std::uint64_t k = 0; k < attributes->count; ++k) {
            const std::string_view key = entries_[attributes->first + k].key;
            if (key != "best_iteration" && key != "best_score" && key != "scikit_learn")
                return fail(lw + ".attributes holds field \"" + shown(key) +
                            "\", which load_model does not read (it reads best_iteration, best_score and "
                            "scikit_learn)");
        }
        const Value* objective = field(*learner, "objective", Kind::kObj, lw);
        const Value* objective_name = objective ? field(*objective, "name", Kind::kStr, lw + ".objective") : nullptr;
        if (!objective_name) return false;
        // The intercept, in the model and in the configuration beside it.
        const std::string_view obj = text(*objective_name);
        if (!classifier_objective(*objective, obj, lw + ".objective", pw)) return false;
        if (!base_score(*find(*lmp, "base_score"), pw, obj)) return false;
        if (const Value* cl = find(*config, "learner"); cl && cl->kind == Kind::kObj) {
            const Value* clmp = find(*cl, "learner_model_param");
            const Value* cbs = clmp && clmp->kind == Kind::kObj ? find(*clmp, "base_score") : nullptr;
            if (cbs && !base_score(*cbs, "Config.learner.learner_model_param", obj)) return false;
        }

        // The booster: gbtree, or dart (gbtree's model one level down).
        const Value* gb = field(*learner, "gradient_booster", Kind::kObj, lw);
        if (!gb) return false;
        const std::string gw = lw + ".gradient_booster";
        const Value* name = field(*gb, "name", Kind::kStr, gw);
        if (!name) return false;
        const std::string_view booster = text(*name);
        const Value* trees_at = gb;
        std::string tw = gw;
        if (booster == "dart") {
            trees_at = field(*gb, "gbtree", Kind::kObj, gw);
            tw = gw + ".gbtree";
            if (!trees_at) return false;
        } else if (booster == "gblinear") {
            return check_linear(*gb, gw) && check_attributes(*attributes, lw + ".attributes") &&
                   config_agrees(*config, *learner, obj);
        } else if (booster != "gbtree") {
            return fail(gw + " is \"" + shown(booster) + "\", none of gbtree, dart and gblinear");
        }
        const Value* model_obj = field(*trees_at, "model", Kind::kObj, tw);
        if (!model_obj) return false;
        if (!check_model(*model_obj, tw + ".model")) return false;
        // Dart's tree weights, beside the trees (read after them, replacing them).
        return weight_drop(*gb, gw) && check_attributes(*attributes, lw + ".attributes") &&
               config_agrees(*config, *learner, obj);
    }

private:
    const std::vector<Value>& values_;
    const std::vector<Entry>& entries_;
    std::int64_t num_feature_ = 0, num_class_ = 0, groups_ = 1, num_trees_ = 0, rounds_ = 0;
    std::uint64_t category_words_ = 0;
    std::vector<std::int32_t> depth_;    // per node of the tree being checked
    struct Hint {
        const char* key = nullptr;
        std::uint64_t at = 0;
    };
    mutable std::array<Hint, 64> hints_{};

    bool fail(const std::string& why) {
        if (fault.empty()) fault = why;
        return false;
    }

    const Value& item(const Value& container, std::uint64_t k) const {
        return values_[entries_[container.first + k].value];
    }

    // Each of XGBoost's trees holds the same keys, so a key is looked for
    // first where it stood in the last object it was found in (remembered
    // by the address of the key's text, a literal here).
    const Value* find(const Value& obj, std::string_view key) const {
        Hint& hint = hints_[(reinterpret_cast<std::uintptr_t>(key.data()) >> 3) % hints_.size()];
        if (hint.key == key.data() && hint.at < obj.count && entries_[obj.first + hint.at].key == key)
            return &values_[entries_[obj.first + hint.at].value];
        const auto begin = entries_.begin() + obj.first;
        const auto end = begin + static_cast<std::ptrdiff_t>(obj.count);
        const auto it = std::lower_bound(begin, end, key, [](const Entry& e, std::string_view k) { return e.key < k; });
        if (it == end || it->key != key) return nullptr;
        hint = {key.data(), static_cast<std::uint64_t>(it - begin)};
        return &values_[it->value];
    }

    static std::string_view text(const Value& s) { return {reinterpret_cast<const char*>(s.p), s.count}; }

    const Value* field(const Value& obj, std::string_view key, Kind kind, const std::string& where) {
        const Value* v = find(obj, key);
        if (!v) {
            fail(where + " has no \"" + std::string(key) + "\"");
            return nullptr;
        }
        if (v->kind != kind) {
            fail(where + "." + std::string(key) + " is " + kind_name(v->kind) + ", not " + kind_name(kind));
            return nullptr;
        }
        return v;
    }

    // The thread counts of the configuration the booster is loaded with
    // (Config.learner.generic_param nthread and n_jobs, decimal strings,
    // perhaps negative), which XGBoost hands to OpenMP when it predicts: within
    // the 1,024 threads either way load_model accepts (estimator_params.cpp).
    bool thread_counts(const Value& config) {
        const Value* learner = find(config, "learner");
        const Value* generic = learner && learner->kind == Kind::kObj ? find(*learner, "generic_param") : nullptr;
        if (!generic || generic->kind != Kind::kObj) return true;
        for (const char* key : {"nthread", "n_jobs"}) {
            const Value* v = find(*generic, key);
            if (!v) continue;
            const std::string name = std::string("Config.learner.generic_param.") + key;
            if (v->kind != Kind::kStr) return fail(name + " is " + kind_name(v->kind) + ", not a str");
            std::string_view t = text(*v);
            const bool negative = !t.empty() && t[0] == '-';
            if (negative) t.remove_prefix(1);
            if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return fail(name + " is \"" + shown(text(*v)) + "\", not a whole number");
            std::int64_t n = 0;
            for (char c : t) n = n * 10 + (c - '0');
            if (n > 1024)
                return fail(name + " is " + (negative ? "-" : "") + std::to_string(n) +
                            ", past the 1024 threads either way load_model accepts");
        }
        return true;
    }

    // The objective of a classifier of the model's outputs, as XGBoost's
    // classifier writes it: binary:logistic for two classes (num_class 0),
    // multi:softprob or multi:softmax of the model's num_class for more.
    // Any other turns the trees' sums into something else than the
    // probabilities they were fitted for (binary:logitraw a raw margin,
    // binary:hinge 0 or 1, reg:squarederror the margin itself), and a
    // softmax of another class count than the trees' outputs mixes rows.
    bool classifier_objective(const Value& objective, std::string_view obj, const std::string& where,
                              const std::string& param_where) {
        // binary:logistic predicts one output: a num_class of two or more is
        // the fault, not the objective.
        if (num_class_ > 1 && obj == "binary:logistic")
            return fail(param_where + ".num_class is " + std::to_string(num_class_) +
                        ": the objective binary:logistic predicts one output, a classifier of two classes "
                        "(num_class 0)");
        if (num_class_ <= 1) {
            if (obj == "binary:logistic") return true;
            return fail(where + ".name is \"" + shown(obj) + "\": a classifier of two classes (num_class " +
                        std::to_string(num_class_) + ") predicts with binary:logistic");
        }
        if (obj != "multi:softprob" && obj != "multi:softmax")
            return fail(where + ".name is \"" + shown(obj) + "\": a classifier of " + std::to_string(num_class_) +
                        " classes predicts with multi:softprob or multi:softmax");
        return softmax_classes(objective, where);
    }

    bool softmax_classes(const Value& objective, const std::string& where) {
        const Value* p = field(objective, "softmax_multiclass_param", Kind::kObj, where);
        std::int64_t k = 0;
        if (!p || !decimal(*p, "num_class", 0, kXgbMaxClasses, where + ".softmax_multiclass_param", k)) return false;
        if (k != num_class_)
            return fail(where + ".softmax_multiclass_param.num_class is " + std::to_string(k) + ", where the model's is " +
                        std::to_string(num_class_));
        return true;
    }

    // The configuration is what XGBoost writes beside the model, from the
    // same learner.  XGBoost loads it after the model and keeps its
    // learner_train_param (the objective it would train on); what else the
    // two share (the learner's parameters, the objective's, the booster's
    // name and its tree counts) it predicts with from the model and writes
    // again from the model at the next save.  So a configuration that says
    // otherwise is of no model XGBoost writes: each such value is held to
    // the model's, field by field.
    bool config_agrees(const Value& config, const Value& learner, std::string_view obj) {
        const std::string cw = "Config.learner";
        const Value* cl = field(config, "learner", Kind::kObj, "Config");
        const Value* train = cl ? field(*cl, "learner_train_param", Kind::kObj, cw) : nullptr;
        if (!train) return false;
        if (const Value* o = find(*train, "objective"); !o || !(o->kind == Kind::kStr && text(*o) == obj))
            return fail(cw + ".learner_train_param.objective is " + (o ? shown_value(*o) : "missing") +
                        ", where the model's is \"" + shown(obj) + "\"");
        const Value* co = field(*cl, "objective", Kind::kObj, cw);
        if (!co) return false;
        if (num_class_ > 1 && !softmax_classes(*co, cw + ".objective")) return false;
        if (!same(*co, *find(learner, "objective"), cw + ".objective")) return false;
        const Value* clmp = field(*cl, "learner_model_param", Kind::kObj, cw);
        if (!clmp || !same(*clmp, *find(learner, "learner_model_param"), cw + ".learner_model_param")) return false;

        // The booster: its name, and a tree booster's counts (dart's one level down).
        const Value* gb = find(learner, "gradient_booster");
        const Value* cgb = field(*cl, "gradient_booster", Kind::kObj, cw);
        if (!cgb) return false;
        const std::string gw = cw + ".gradient_booster";
        const Value* name = find(*gb, "name");
        const std::string_view booster = text(*name);
        for (const auto& [where, v] : {std::pair{gw + ".name", find(*cgb, "name")},
                                       std::pair{cw + ".learner_train_param.booster", find(*train, "booster")}}) {
            if (!v || !(v->kind == Kind::kStr && text(*v) == booster))
                return fail(where + " is " + (v ? shown_value(*v) : "missing") + ", where the model's booster is \"" +
                            shown(booster) + "\"");
        }
        if (booster == "gblinear") return true;
        const bool dart = booster == "dart";
        const Value* ctrees = dart ? find(*cgb, "gbtree") : cgb;
        const Value* cparam = ctrees && ctrees->kind == Kind::kObj ? find(*ctrees, "gbtree_model_param") : nullptr;
        const Value* model = find(dart ? *find(*gb, "gbtree") : *gb, "model");
        const std::string pw = gw + (dart ? ".gbtree" : "") + ".gbtree_model_param";
        const Value* mparam = model ? find(*model, "gbtree_model_param") : nullptr;
        if (!cparam) return fail(pw + " is missing, where XGBoost writes the model's");
        return !mparam || same(*cparam, *mparam, pw);
    }

    // Whether `c` (of the configuration, at `where`) is the model's `m`, value
    // for value; if not, the first place they differ is the fault.
    bool same(const Value& c, const Value& m, const std::string& where) {
        const auto differ = [&](const std::string& at, const std::string& cv, const std::string& mv) {
            return fail(at + " is " + cv + ", where the model's is " + mv);
        };
        if (c.kind != m.kind) return differ(where, kind_name(c.kind), kind_name(m.kind));
        switch (c.kind) {
        case Kind::kStr:
            return text(c) == text(m) || differ(where, shown_value(c), shown_value(m));
        case Kind::kBool:
        case Kind::kInt:
            return c.i == m.i || differ(where, std::to_string(c.i), std::to_string(m.i));
        case Kind::kFloat:
            return std::memcmp(&c.f, &m.f, sizeof c.f) == 0 || differ(where, std::to_string(c.f), std::to_string(m.f));
        case Kind::kNull:
            return true;
        case Kind::kTyped:
            return (c.elem == m.elem && c.count == m.count &&
                    std::memcmp(c.p, m.p, c.count * elem_size(static_cast<unsigned char>(c.elem))) == 0) ||
                   fail(where + " holds other values than the model's");
        case Kind::kArr:
            if (c.count != m.count)
                return differ(where, "an array of " + std::to_string(c.count), "of " + std::to_string(m.count));
            for (std::uint64_t k = 0; k < c.count; ++k)
                if (!same(item(c, k), item(m, k), where + "[" + std::to_string(k) + "]")) return false;
            return true;
        case Kind::kObj:
            // Keys in XGBoost's order, each once (the reader holds both to it).
            for (std::uint64_t k = 0, j = 0; k < c.count || j < m.count;) {
                const std::string_view ck = k < c.count ? entries_[c.first + k].key : std::string_view();
                const std::string_view mk = j < m.count ? entries_[m.first + j].key : std::string_view();
                if (k < c.count && j < m.count && ck == mk) {
                    if (!same(item(c, k), item(m, j), where + "." + std::string(ck))) return false;
                    ++k, ++j;
                } else if (j == m.count || (k < c.count && ck < mk)) {
                    return differ(where + "." + shown(ck), "present", "missing");
                } else {
                    return differ(where + "." + shown(mk), "missing", shown_value(item(m, j)));
                }
            }
            return true;
        }
        return true;
    }

    std::string shown_value(const Value& v) const {
        if (v.kind == Kind::kStr) return "\"" + shown(text(v)) + "\"";
        return kind_name(v.kind);
    }

    // base_score as XGBoost writes it: "[v]" or one value per output
    // ("[v1,v2,v3]"), or a bare number (earlier releases), each finite; with
    // a logistic objective a probability, in (0, 1).  XGBoost reads anything
    // else (an empty list, a count of neither, 2 with binary:logistic) and
    // then fails every prediction with its own "Check failed".
    bool base_score(const Value& v, const std::string& where, std::string_view objective) {
        const std::string name = where + ".base_score";
        if (v.kind != Kind::kStr) return fail(name + " is " + kind_name(v.kind) + ", not a str");
        std::string_view t = text(v);
        const std::string quoted = "\"" + shown(t) + "\"";
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
        const bool logistic = objective == "binary:logistic" || objective == "reg:logistic";
        std::int64_t count = 0;
        while (true) {
            const std::size_t comma = std::min(t.find(','), t.size());
            std::string one(t.substr(0, comma));
            char* end = nullptr;
            errno = 0;
            const double x = one.empty() ? 0.0 : std::strtod(one.c_str(), &end);
            if (one.empty() || one.size() > 40 || *end != '\0' || !std::isfinite(x) ||
                !std::all_of(one.begin(), one.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'; }))
                return fail(name + " is " + quoted + ", not a list of finite numbers");
            // XGBoost holds it as a float: a value past the float's range is
            // infinite there (every probability NaN, or a class's exactly 0),
            // one that is 0 or 1 as a float makes every probability exactly 0 or 1.
            const float held = static_cast<float>(x);
            if (!std::isfinite(held))
                return fail(name + " is " + quoted + ": " + shown(one) +
                            " is past the float XGBoost holds it in (at most 3.4028235E38 either way)");
            if (logistic && !(held > 0.0f && held < 1.0f))
                return fail(name + " is " + quoted + ": with the objective " + std::string(objective) +
                            " each value is a probability, in (0, 1) as the float XGBoost holds it in");
            ++count;
            if (comma == t.size()) break;
            t = t.substr(comma + 1);
        }
        if (count != 1 && count != groups_)
            return fail(name + " is " + quoted + ": " + std::to_string(count) + " values for " +
                        std::to_string(groups_) + (groups_ == 1 ? " output" : " outputs"));
        return true;
    }

    // A parameter XGBoost keeps as a string of decimal digits, in [lo, hi].
    bool decimal(const Value& obj, std::string_view key, std::int64_t lo, std::int64_t hi, const std::string& where,
                 std::int64_t& out) {
        const Value* s = field(obj, key, Kind::kStr, where);
        if (!s) return false;
        const std::string_view t = text(*s);
        const auto name = [&] { return where + "." + std::string(key); };
        if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(name() + " is \"" + shown(t) + "\", not a whole number");
        std::int64_t v = 0;
        for (char c : t) v = v * 10 + (c - '0');
        if (v < lo || v > hi)
            return fail(name() + " is " + std::to_string(v) + ", outside " + std::to_string(lo) + ".." + std::to_string(hi));
        out = v;
        return true;
    }

    // A typed array of element marker `elem` (or `alt`) and, unless n < 0,
    // of n elements.
    const Value* typed(const Value& obj, std::string_view key, char elem, std::int64_t n, const std::string& where,
                       char alt = 0) {
        const Value* v = field(obj, key, Kind::kTyped, where);
        if (!v) return nullptr;
        if (v->elem != elem && (alt == 0 || v->elem != alt)) {
            fail(where + "." + std::string(key) + " is a typed array of " + marker_text(v->elem) + ", not of " +
                 marker_text(elem) + " as XGBoost writes it");
            return nullptr;
        }
        if (n >= 0 && v->count != static_cast<std::uint64_t>(n)) {
            fail(where + "." + std::string(key) + " holds " + std::to_string(v->count) + " values for " +
                 std::to_string(n) + " nodes");
            return nullptr;
        }
        return v;
    }

    static std::int64_t be32(const unsigned char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<std::int32_t>(__builtin_bswap32(v));
    }
    static std::int64_t be64(const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return static_cast<std::int64_t>(__builtin_bswap64(v));
    }

    // Element k of an integer typed array (read for every node: no loop over bytes).
    static std::int64_t at(const Value& a, std::uint64_t k) {
        switch (a.elem) {
        case 'l': {
            std::uint32_t v;
            std::memcpy(&v, a.p + 4 * k, 4);
            return static_cast<std::int32_t>(__builtin_bswap32(v));
        }
        case 'L': {
            std::uint64_t v;
            std::memcpy(&v, a.p + 8 * k, 8);
            return static_cast<std::int64_t>(__builtin_bswap64(v));
        }
        case 'U':
            return a.p[k];
        default:
            return int_at(static_cast<unsigned char>(a.elem), a.p + k * elem_size(static_cast<unsigned char>(a.elem)));
        }
    }

    // gblinear's model: one weight per feature and output, then one bias per
    // output ((num_feature + 1) x outputs values).  GBLinearModel::LoadModel
    // takes the weights as they come, and prediction, contributions and the
    // dump read weight[feature * outputs + output] and the biases after the
    // features' weights without a bound.
    bool check_linear(const Value& gb, const std::string& gw) {
        const Value* m = field(gb, "model", Kind::kObj, gw);
        if (!m) return false;
        const std::string mw = gw + ".model";
        const auto want = static_cast<std::uint64_t>(num_feature_ + 1) * static_cast<std::uint64_t>(groups_);
        const Value* w = find(*m, "weights");
        if (!w) return fail(mw + " has no \"weights\"");
        if (w->kind != Kind::kTyped || w->elem != 'd')
            return fail(mw + ".weights is " + kind_name(w->kind) + ", not the typed array of 32-bit numbers XGBoost writes");
        if (w->count != want)
            return fail(mw + ".weights holds " + std::to_string(w->count) + " values, not (num_feature + 1) x outputs = " +
                        std::to_string(want) + " (" + std::to_string(num_feature_) + " features, " +
                        std::to_string(groups_) + (groups_ == 1 ? " output)" : " outputs)"));
        // XGBoost reads the count into a 32-bit int (GBLinearModel's
        // num_boosted_rounds): 2**32 is 0 rounds there, so a count past 32
        // bits would pass the best-iteration check below on a value XGBoost
        // never holds.
        const Value* rounds = find(*m, "boosted_rounds");
        if (rounds && (rounds->kind != Kind::kInt || rounds->i < 0))
            return fail(mw + ".boosted_rounds is not a count");
        if (rounds && rounds->i > std::numeric_limits<std::int32_t>::max())
            return fail(mw + ".boosted_rounds is " + std::to_string(rounds->i) + ", outside 0.." +
                        std::to_string(std::numeric_limits<std::int32_t>::max()) +
                        " (XGBoost holds it in 32 bits)");
        rounds_ = rounds ? rounds->i : 0;
        return true;
    }

    // The booster's attributes, the two XGBoost's training keeps:
    // best_iteration, which the scikit-learn wrapper turns into the range of
    // boosting rounds it predicts with (XGBoost's predictor takes the trees
    // of rounds 0..best_iteration unchecked: 2**31 - 1 ended the process in
    // LayerToTree), so a whole number below the model's rounds; best_score
    // a number.  And the note XGBClassifier.save_model puts in the file it
    // writes, which a booster trained on from that file (fit(...,
    // xgb_model="m.json")) keeps: XGBoost's own load_model reads it to tell a
    // classifier's file from a regressor's, predict never; held to the text
    // a classifier writes there.  save_model writes no other.
    bool check_attributes(const Value& attributes, const std::string& aw) {
        for (std::uint64_t k = 0; k < attributes.count; ++k) {
            const std::string_view key = entries_[attributes.first + k].key;
            const std::string_view t = text(item(attributes, k));
            if (key == "best_iteration") {
                std::int64_t v = -1;
                const bool digits = !t.empty() && t.size() <= 10 &&
                                    std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (digits) {
                    v = 0;
                    for (char c : t) v = v * 10 + (c - '0');
                }
                if (!digits || v >= rounds_)
                    return fail(aw + ".best_iteration is \"" + shown(t) + "\", not a round of the model's " +
                                std::to_string(rounds_) + " (0.." + std::to_string(rounds_ - 1) + ")");
            } else if (key == "scikit_learn") {
                if (t != kClassifierNote)
                    return fail(aw + ".scikit_learn is \"" + shown(t) + "\", where XGBClassifier.save_model writes " +
                                std::string(kClassifierNote));
            } else if (key == "best_score") {
                const std::string s(t);
                char* end = nullptr;
                errno = 0;
                std::strtod(s.c_str(), &end);
                if (s.empty() || end != s.c_str() + s.size() || std::isspace(static_cast<unsigned char>(s[0])))
                    return fail(aw + ".best_score is \"" + shown(t) + "\", not a number");
            }
        }
        return true;
    }

    // gbtree's model: its trees, the output group of each, the trees of
    // each boosting round, the category encoding.
    bool check_model(const Value& m, const std::string& mw) {
        const Value* param = field(m, "gbtree_model_param", Kind::kObj, mw);
        if (!param) return false;
        std::int64_t parallel = 0;
        if (!decimal(*param, "num_trees", 0, std::numeric_limits<std::int32_t>::max(), mw + ".gbtree_model_param",
                     num_trees_) ||
            !decimal(*param, "num_parallel_tree", 1, std::numeric_limits<std::int32_t>::max(),
                     mw + ".gbtree_model_param", parallel))
            return false;
        const auto n_trees = static_cast<std::uint64_t>(num_trees_);

        const Value* trees = field(m, "trees", Kind::kArr, mw);
        if (!trees) return false;
        if (trees->count != n_trees)
            return fail(mw + " holds " + std::to_string(trees->count) + " trees, its num_trees says " +
                        std::to_string(num_trees_));
        for (std::uint64_t t = 0; t < n_trees; ++t) {
            const Value& tree = item(*trees, t);
            if (tree.kind != Kind::kObj) return fail("tree " + std::to_string(t) + " is " + kind_name(tree.kind));
            if (!check_tree(tree, static_cast<std::int64_t>(t))) return false;
        }

        // The predictor adds a tree's leaf to the output its group names.
        const Value* info = field(m, "tree_info", Kind::kArr, mw);
        if (!info) return false;
        if (info->count != n_trees)
            return fail(mw + ".tree_info holds " + std::to_string(info->count) + " groups for " +
                        std::to_string(num_trees_) + " trees");
        for (std::uint64_t t = 0; t < n_trees; ++t) {
            const Value& g = item(*info, t);
            if (g.kind != Kind::kInt || g.i < 0 || g.i >= groups_)
                return fail("tree " + std::to_string(t) + "'s output group (tree_info) is " +
                            (g.kind == Kind::kInt ? std::to_string(g.i) : std::string(kind_name(g.kind))) +
                            ", not one of the model's " + std::to_string(groups_) + " outputs");
        }

        // The trees of round r are indptr[r] .. indptr[r + 1], taken as
        // indices into the trees unchecked.
        const Value* indptr = field(m, "iteration_indptr", Kind::kArr, mw);
        if (!indptr) return false;
        if (indptr->count == 0) return fail(mw + ".iteration_indptr is empty");
        std::int64_t previous = 0;
        for (std::uint64_t r = 0; r < indptr->count; ++r) {
            const Value& v = item(*indptr, r);
            if (v.kind != Kind::kInt) return fail(mw + ".iteration_indptr holds " + kind_name(v.kind));
            if ((r == 0 && v.i != 0) || v.i < previous || v.i > num_trees_)
                return fail(mw + ".iteration_indptr[" + std::to_string(r) + "] is " + std::to_string(v.i) +
                            (r == 0 ? ", not 0" : ", not between the round before (" + std::to_string(previous) +
                                                      ") and the " + std::to_string(num_trees_) + " trees"));
            previous = v.i;
        }
        if (previous != num_trees_)
            return fail(mw + ".iteration_indptr ends at " + std::to_string(previous) + ", not at the " +
                        std::to_string(num_trees_) + " trees");
        rounds_ = static_cast<std::int64_t>(indptr->count) - 1;
        // Each round boosts num_parallel_tree trees for each output, in the
        // outputs' order: a round of other trees is a model of other outputs.
        for (std::int64_t r = 0; r < rounds_; ++r) {
            const std::int64_t begin = item(*indptr, static_cast<std::uint64_t>(r)).i;
            const std::int64_t end = item(*indptr, static_cast<std::uint64_t>(r) + 1).i;
            if (end - begin != groups_ * parallel)
                return fail(mw + ": round " + std::to_string(r) + " holds " + std::to_string(end - begin) +
                            " trees, not num_parallel_tree x outputs = " + std::to_string(groups_ * parallel));
            for (std::int64_t t = begin; t < end; ++t)
                if (item(*info, static_cast<std::uint64_t>(t)).i != (t - begin) / parallel)
                    return fail("tree " + std::to_string(t) + "'s output group (tree_info) is " +
                                std::to_string(item(*info, static_cast<std::uint64_t>(t)).i) + ", not " +
                                std::to_string((t - begin) / parallel) + ", its place in round " + std::to_string(r));
        }

        if (!weight_drop(m, mw)) return false;
        const Value* cats = find(m, "cats");
        return !cats || check_cats(*cats, mw + ".cats");
    }

    // Dart's weight of each tree: none, or one per tree (the predictor reads
    // the weight of every tree once there are any).
    bool weight_drop(const Value& obj, const std::string& where) {
        const Value* w = find(obj, "weight_drop");
        if (!w) return true;
        if (w->kind != Kind::kArr) return fail(where + ".weight_drop is " + kind_name(w->kind) + ", not an array");
        if (w->count != 0 && w->count != static_cast<std::uint64_t>(num_trees_))
            return fail(where + ".weight_drop holds " + std::to_string(w->count) + " weights for " +
                        std::to_string(num_trees_) + " trees");
        for (std::uint64_t k = 0; k < w->count; ++k)
            if (item(*w, k).kind != Kind::kFloat) return fail(where + ".weight_drop holds a value that is not a number");
        return true;
    }

    // One tree, as RegTree::LoadModel reads it and the predictor walks it:
    //   - each array holds one value per node (tree_param.num_nodes);
    //   - node 0 is the root; an internal node's children come after it,
    //     right = left + 1 (the predictor takes left + 1 for "not left",
    //     and the array layout reads both), within the nodes, each node the
    //     child of one node and naming it as its parent: every node is
    //     reached once, and no walk cycles; a leaf has -1 for both;
    //   - the depth within kXgbMaxTreeDepth (walked recursively);
    //   - every split feature below the learner's and the tree's num_feature
    //     (a row holds that many; the top bit is the default direction);
    //   - categorical splits: split_type 1 on exactly the nodes
    //     categories_nodes names (increasing, internal), each node's run of
    //     categories (segments and sizes) within categories and in order,
    //     the categories within kXgbMaxCategory (the loader sizes a bit set
    //     by the largest), their bit sets together within kXgbMaxCategoryWords;
    //   - no deleted nodes, and one value per leaf (size_leaf_vector 1): a
    //     multi-target tree is read by other code, and save_model's models
    //     hold neither.
    bool check_tree(const Value& tree, std::int64_t index) {
        const std::string tw = "tree " + std::to_string(index);
        const Value* id = field(tree, "id", Kind::kInt, tw);
        if (!id) return false;
        if (id->i != index) return fail(tw + " has the id " + std::to_string(id->i));
        const Value* param = field(tree, "tree_param", Kind::kObj, tw);
        if (!param) return false;
        std::int64_t n = 0, deleted = 0, features = 0, leaf_vector = 0;
        const std::string pw = tw + ".tree_param";
        if (!decimal(*param, "num_nodes", 1, std::numeric_limits<std::int32_t>::max() - 1, pw, n) ||
            !decimal(*param, "num_deleted", 0, std::numeric_limits<std::int32_t>::max(), pw, deleted) ||
            !decimal(*param, "num_feature", 0, kXgbMaxFeatures, pw, features) ||
            !decimal(*param, "size_leaf_vector", 0, std::numeric_limits<std::int32_t>::max(), pw, leaf_vector))
            return false;
        if (deleted != 0) return fail(tw + " has " + std::to_string(deleted) + " deleted nodes");
        // XGBoost makes every tree as wide as the learner (num_feature) and
        // refuses, at every prediction, rows of another width: a tree of
        // more features is of another model, and a learner wider than its
        // trees was widened after them (every prediction on the model's own
        // rows then fails with XGBoost's "Feature shape mismatch").
        if (features != num_feature_)
            return fail(pw + ".num_feature is " + std::to_string(features) +
                        (features > num_feature_ ? ", above" : ", below") + " the model's " +
                        std::to_string(num_feature_) + " (learner_model_param.num_feature)");
        if (leaf_vector != 1)
            return fail(tw + " has leaves of " + std::to_string(leaf_vector) + " values (size_leaf_vector), not 1");

        for (const char* key : {"loss_changes", "sum_hessian", "base_weights", "split_conditions"})
            if (!typed(tree, key, 'd', n, tw)) return false;
        const Value* left = typed(tree, "left_children", 'l', n, tw);
        const Value* right = left ? typed(tree, "right_children", 'l', n, tw) : nullptr;
        const Value* parents = right ? typed(tree, "parents", 'l', n, tw) : nullptr;
        const Value* split = parents ? typed(tree, "split_indices", 'l', n, tw, 'L') : nullptr;
        const Value* default_left = split ? typed(tree, "default_left", 'U', n, tw) : nullptr;
        const Value* split_type = default_left ? typed(tree, "split_type", 'U', n, tw) : nullptr;
        const Value* cat_nodes = split_type ? typed(tree, "categories_nodes", 'l', -1, tw) : nullptr;
        const Value* cat_segments = cat_nodes ? typed(tree, "categories_segments", 'L', -1, tw) : nullptr;
        const Value* cat_sizes = cat_segments ? typed(tree, "categories_sizes", 'L', -1, tw) : nullptr;
        const Value* categories = cat_sizes ? typed(tree, "categories", 'l', -1, tw) : nullptr;
        if (!categories) return false;

        const std::int64_t feature_bound = std::min(num_feature_, features);
        const auto parent_of_root = at(*parents, 0);
        if (parent_of_root != std::numeric_limits<std::int32_t>::max() && parent_of_root != -1)
            return fail(tw + ": the root's parent is " + std::to_string(parent_of_root) + ", not none");
        depth_.assign(static_cast<std::size_t>(n), -1);
        depth_[0] = 0;
        // The arrays read directly (their element types are fixed above): a
        // 500-tree model has some 60,000 nodes.
        const unsigned char* const lp = left->p;
        const unsigned char* const rp = right->p;
        const unsigned char* const pp = parents->p;
        const bool split64 = split->elem == 'L';
        for (std::int64_t i = 0; i < n; ++i) {
            const auto node = [i] { return "node " + std::to_string(i); };
            if (depth_[i] < 0) return fail(tw + ": " + node() + " is no node's child");
            const std::int64_t s = split64 ? be64(split->p + 8 * i) : be32(split->p + 4 * i);
            if (s < 0 || s >= feature_bound)
                return fail(tw + ": " + node() + " splits on feature " + std::to_string(s) + ", past the " +
                            std::to_string(feature_bound) + " features of the model");
            const std::int64_t d = default_left->p[i];
            if (d != 0 && d != 1) return fail(tw + ": " + node() + "'s default direction is " + std::to_string(d));
            const std::int64_t l = be32(lp + 4 * i), r = be32(rp + 4 * i);
            if (l == -1) {
                if (r != -1) return fail(tw + ": leaf " + std::to_string(i) + " has the right child " + std::to_string(r));
                continue;
            }
            if (l >= n || r >= n)
                return fail(tw + ": child " + std::to_string(l >= n ? l : r) + " of " + node() + " past its " +
                            std::to_string(n) + " nodes");
            if (l <= i)
                return fail(tw + ": child " + std::to_string(l) + " of " + node() + " does not come after it");
            if (r != l + 1)
                return fail(tw + ": " + node() + "'s right child is " + std::to_string(r) + ", not the node after its left child " +
                            std::to_string(l));
            for (const std::int64_t c : {l, r}) {
                if (depth_[c] >= 0) return fail(tw + ": node " + std::to_string(c) + " is the child of two nodes");
                if (be32(pp + 4 * c) != i)
                    return fail(tw + ": node " + std::to_string(c) + " names " + std::to_string(be32(pp + 4 * c)) +
                                " as its parent, not " + std::to_string(i));
                depth_[c] = depth_[i] + 1;
            }
            if (depth_[i] + 1 > kXgbMaxTreeDepth)
                return fail(tw + " is deeper than " + std::to_string(kXgbMaxTreeDepth) + " levels");
        }

        // Categorical splits.
        const std::uint64_t k = cat_nodes->count;
        if (cat_segments->count != k || cat_sizes->count != k)
            return fail(tw + " has " + std::to_string(k) + " categorical nodes but " +
                        std::to_string(cat_segments->count) + " category segments and " +
                        std::to_string(cat_sizes->count) + " segment sizes");
        std::uint64_t next = 0;                // where the next node's categories begin
        std::uint64_t j = 0;                   // the next categorical node in categories_nodes
        // Without categorical nodes every split type is 0: the nodes from the
        // first that is not are read below, for the message.
        std::int64_t from = 0;
        if (k == 0) {
            const unsigned char* st = split_type->p;
            while (from < n && st[from] == 0) ++from;
        }
        for (std::int64_t i = from; i < n; ++i) {
            const std::int64_t st = at(*split_type, i);
            const bool named = j < k && at(*cat_nodes, j) == i;
            if (j < k && !named && at(*cat_nodes, j) < i)
                return fail(tw + ": categories_nodes is not in increasing order of nodes");
            if (st != 0 && st != 1) return fail(tw + ": node " + std::to_string(i) + "'s split type is " + std::to_string(st));
            if ((st == 1) != named)
                return fail(tw + ": node " + std::to_string(i) + (named ? " is named a categorical split, but its split type is numerical"
                                                                        : " has a categorical split type but no categories"));
            if (!named) continue;
            if (at(*left, i) == -1) return fail(tw + ": leaf " + std::to_string(i) + " is a categorical split");
            const std::int64_t begin = at(*cat_segments, j), size = at(*cat_sizes, j);
            if (begin < 0 || static_cast<std::uint64_t>(begin) != next)
                return fail(tw + ": the categories of node " + std::to_string(i) + " begin at " + std::to_string(begin) +
                            ", not at " + std::to_string(next));
            if (size < 1 || static_cast<std::uint64_t>(size) > categories->count - next)
                return fail(tw + ": node " + std::to_string(i) + " has " + std::to_string(size) +
                            " categories from " + std::to_string(begin) + ", past the " +
                            std::to_string(categories->count) + " categories");
            std::int64_t most = 0;
            for (std::uint64_t c = next; c < next + static_cast<std::uint64_t>(size); ++c) {
                const std::int64_t cat = at(*categories, c);
                if (cat < 0 || cat > kXgbMaxCategory)
                    return fail(tw + ": node " + std::to_string(i) + " names the category " + std::to_string(cat) +
                                ", outside 0.." + std::to_string(kXgbMaxCategory));
                most = std::max(most, cat);
            }
            category_words_ += static_cast<std::uint64_t>(most) / 32 + 1;
            if (category_words_ > kXgbMaxCategoryWords)
                return fail(tw + ": the categorical splits' bit sets pass " + std::to_string(kXgbMaxCategoryWords) +
                            " words");
            next += static_cast<std::uint64_t>(size);
            ++j;
        }
        if (j != k) return fail(tw + ": categories_nodes names a node outside its " + std::to_string(n) + " nodes, or out of order");
        if (next != categories->count)
            return fail(tw + " holds " + std::to_string(categories->count) + " categories, its nodes name " +
                        std::to_string(next));
        return true;
    }

    // The category encoding of the training data's categorical columns
    // (CatContainer), used to recode a frame's categories at prediction:
    // each column's names (string offsets into bytes, or values of an
    // integer type), feature_segments their running count per column, and
    // sorted_idx each column's names in sorted order (indices within it).
    bool check_cats(const Value& cats, const std::string& cw) {
        if (cats.kind != Kind::kObj) return fail(cw + " is " + kind_name(cats.kind) + ", not an object");
        const Value* enc = field(cats, "enc", Kind::kArr, cw);
        const Value* segments = enc ? typed(cats, "feature_segments", 'l', -1, cw) : nullptr;
        const Value* sorted = segments ? typed(cats, "sorted_idx", 'l', -1, cw) : nullptr;
        if (!sorted) return false;
        const std::uint64_t columns = enc->count;
        if (columns == 0) {
            if (segments->count > 1 || (segments->count == 1 && at(*segments, 0) != 0) || sorted->count != 0)
                return fail(cw + " has no columns but holds categories");
            return true;
        }
        if (segments->count != columns + 1)
            return fail(cw + ".feature_segments holds " + std::to_string(segments->count) + " values for " +
                        std::to_string(columns) + " columns");
        if (at(*segments, 0) != 0) return fail(cw + ".feature_segments does not begin at 0");
        std::vector<unsigned char> seen;
        for (std::uint64_t f = 0; f < columns; ++f) {
            const std::string fw = cw + ".enc[" + std::to_string(f) + "]";
            const Value& col = item(*enc, f);
            if (col.kind != Kind::kObj) return fail(fw + " is " + kind_name(col.kind) + ", not an object");
            std::uint64_t n_cats = 0;
            if (find(col, "offsets")) {
                const Value* offsets = typed(col, "offsets", 'l', -1, fw);
                const Value* bytes = offsets ? typed(col, "values", 'i', -1, fw) : nullptr;
                if (!bytes) return false;
                if (offsets->count > 0) {
                    std::int64_t previous = 0;
                    for (std::uint64_t c = 0; c < offsets->count; ++c) {
                        const std::int64_t o = at(*offsets, c);
                        if ((c == 0 && o != 0) || o < previous)
                            return fail(fw + ".offsets is not increasing from 0");
                        previous = o;
                    }
                    if (static_cast<std::uint64_t>(previous) != bytes->count)
                        return fail(fw + ".offsets ends at " + std::to_string(previous) + ", not at its " +
                                    std::to_string(bytes->count) + " bytes of names");
                    n_cats = offsets->count - 1;
                } else if (bytes->count != 0) {
                    return fail(fw + " holds names but no offsets");
                }
            } else {
                const Value* type = field(col, "type", Kind::kInt, fw);
                if (!type) return false;
                // CatIndexType: i8 9, u8 10, i16 11, u16 12, i32 13, u32 14,
                // i64 15, u64 16; unsigned wider than a byte stored signed.
                static const char kStored[] = {'i', 'U', 'I', 'I', 'l', 'l', 'L', 'L'};
                if (type->i < 9 || type->i > 16)
                    return fail(fw + " has the category type " + std::to_string(type->i) + ", not an integer type");
                const Value* vals = typed(col, "values", kStored[type->i - 9], -1, fw);
                if (!vals) return false;
                n_cats = vals->count;
            }
            const std::int64_t begin = at(*segments, f), end = at(*segments, f + 1);
            if (end < begin || static_cast<std::uint64_t>(end - begin) != n_cats)
                return fail(cw + ".feature_segments gives column " + std::to_string(f) + " " +
                            std::to_string(end - begin) + " categories, it holds " + std::to_string(n_cats));
            // Within the column, sorted_idx is a permutation of its names.
            if (static_cast<std::uint64_t>(end) > sorted->count)
                return fail(cw + ".sorted_idx holds " + std::to_string(sorted->count) + " values for " +
                            std::to_string(end) + " categories or more");
            seen.assign(n_cats, 0);
            for (std::int64_t c = begin; c < end; ++c) {
                const std::int64_t v = at(*sorted, static_cast<std::uint64_t>(c));
                if (v < 0 || static_cast<std::uint64_t>(v) >= n_cats || seen[static_cast<std::size_t>(v)])
                    return fail(cw + ".sorted_idx is not an order of column " + std::to_string(f) + "'s " +
                                std::to_string(n_cats) + " categories");
                seen[static_cast<std::size_t>(v)] = 1;
            }
        }
        const std::int64_t total = at(*segments, columns);
        if (static_cast<std::uint64_t>(total) != sorted->count)
            return fail(cw + ".sorted_idx holds " + std::to_string(sorted->count) + " values for " +
                        std::to_string(total) + " categories");
        return true;
    }
};

}  // namespace

namespace {

// ---- 3. The snapshot written again from the checked document: every
// object holding only the keys of an explicit list for its place (what
// XGBoost writes there for the boosters save_model keeps: gbtree, dart and
// gblinear classifiers), each value from what was read of it (strings,
// numbers in the width they were written in, typed arrays' elements).  The
// bytes XGBoost reads must be that snapshot, byte for byte; a key the list
// leaves out is refused by name.
struct Place {
    const char* path;                    // the keys from the root, "[]" for an array's items
    std::vector<std::string_view> keys;  // in XGBoost's (sorted) order
};

const std::vector<Place>& places() {
    static const std::vector<Place> table = {
        {"", {"Config", "Model"}},
        {".Config", {"learner", "version"}},
        {".Config.learner",
         {"generic_param", "gradient_booster", "learner_model_param", "learner_train_param", "metrics", "objective"}},
        {".Config.learner.generic_param",
         {"device", "fail_on_invalid_gpu_id", "n_jobs", "nthread", "random_state", "rng_state", "seed",
          "seed_per_iteration", "validate_parameters"}},
        {".Config.learner.gradient_booster",
         {"dart_train_param", "gblinear_train_param", "gbtree", "gbtree_model_param", "gbtree_train_param", "name",
          "specified_updater", "tree_train_param", "updater"}},
        {".Config.learner.gradient_booster.gbtree",
         {"gbtree_model_param", "gbtree_train_param", "name", "specified_updater", "tree_train_param", "updater"}},
        {".Config.learner.gradient_booster.dart_train_param",
         {"normalize_type", "one_drop", "rate_drop", "sample_type", "skip_drop"}},
        {".Config.learner.gradient_booster.gblinear_train_param", {"max_row_perbatch", "tolerance", "updater"}},
        {".Config.learner.gradient_booster.gbtree_model_param", {"num_parallel_tree", "num_trees"}},
        {".Config.learner.gradient_booster.gbtree.gbtree_model_param", {"num_parallel_tree", "num_trees"}},
        {".Config.learner.gradient_booster.gbtree_train_param", {"process_type", "tree_method", "updater", "updater_seq"}},
        {".Config.learner.gradient_booster.gbtree.gbtree_train_param",
         {"process_type", "tree_method", "updater", "updater_seq"}},
        {".Config.learner.gradient_booster.tree_train_param",
         {"alpha", "colsample_bylevel", "colsample_bynode", "colsample_bytree", "eta", "gamma", "grow_policy",
          "interaction_constraints", "lambda", "learning_rate", "max_bin", "max_cat_threshold", "max_cat_to_onehot",
          "max_delta_step", "max_depth", "max_leaves", "min_child_weight", "min_split_loss", "monotone_constraints",
          "refresh_leaf", "reg_alpha", "reg_lambda", "sampling_method", "sparse_threshold", "subsample"}},
        {".Config.learner.gradient_booster.gbtree.tree_train_param",
         {"alpha", "colsample_bylevel", "colsample_bynode", "colsample_bytree", "eta", "gamma", "grow_policy",
          "interaction_constraints", "lambda", "learning_rate", "max_bin", "max_cat_threshold", "max_cat_to_onehot",
          "max_delta_step", "max_depth", "max_leaves", "min_child_weight", "min_split_loss", "monotone_constraints",
          "refresh_leaf", "reg_alpha", "reg_lambda", "sampling_method", "sparse_threshold", "subsample"}},
        {".Config.learner.gradient_booster.updater", {"linear_train_param"}},
        {".Config.learner.gradient_booster.updater.linear_train_param",
         {"alpha", "eta", "feature_selector", "lambda", "learning_rate", "reg_alpha", "reg_lambda"}},
        {".Config.learner.gradient_booster.updater[]", {"colmaker_train_param", "hist_train_param", "name"}},
        {".Config.learner.gradient_booster.gbtree.updater[]", {"colmaker_train_param", "hist_train_param", "name"}},
        {".Config.learner.gradient_booster.updater[].colmaker_train_param", {"default_direction", "opt_dense_col"}},
        {".Config.learner.gradient_booster.gbtree.updater[].colmaker_train_param",
         {"default_direction", "opt_dense_col"}},
        {".Config.learner.gradient_booster.updater[].hist_train_param", {"debug_synchronize", "max_cached_hist_node"}},
        {".Config.learner.gradient_booster.gbtree.updater[].hist_train_param",
         {"debug_synchronize", "max_cached_hist_node"}},
        {".Config.learner.learner_model_param",
         {"base_score", "boost_from_average", "num_class", "num_feature", "num_target"}},
        {".Config.learner.learner_train_param", {"booster", "disable_default_eval_metric", "multi_strategy", "objective"}},
        {".Config.learner.metrics[]", {"name"}},
        {".Config.learner.objective", {"name", "reg_loss_param", "softmax_multiclass_param"}},
        {".Config.learner.objective.reg_loss_param", {"scale_pos_weight"}},
        {".Config.learner.objective.softmax_multiclass_param", {"num_class"}},
        {".Model", {"learner", "version"}},
        {".Model.learner",
         {"attributes", "feature_names", "feature_types", "gradient_booster", "learner_model_param", "objective"}},
        {".Model.learner.attributes", {"best_iteration", "best_score", "scikit_learn"}},
        {".Model.learner.gradient_booster", {"gbtree", "model", "name", "weight_drop"}},
        {".Model.learner.gradient_booster.gbtree", {"model", "name"}},
        {".Model.learner.gradient_booster.model",
         {"boosted_rounds", "cats", "gbtree_model_param", "iteration_indptr", "tree_info", "trees", "weight_drop",
          "weights"}},
        {".Model.learner.gradient_booster.gbtree.model",
         {"boosted_rounds", "cats", "gbtree_model_param", "iteration_indptr", "tree_info", "trees", "weight_drop",
          "weights"}},
        {".Model.learner.gradient_booster.model.cats", {"enc", "feature_segments", "sorted_idx"}},
        {".Model.learner.gradient_booster.gbtree.model.cats", {"enc", "feature_segments", "sorted_idx"}},
        {".Model.learner.gradient_booster.model.cats.enc[]", {"offsets", "type", "values"}},
        {".Model.learner.gradient_booster.gbtree.model.cats.enc[]", {"offsets", "type", "values"}},
        {".Model.learner.gradient_booster.model.gbtree_model_param", {"num_parallel_tree", "num_trees"}},
        {".Model.learner.gradient_booster.gbtree.model.gbtree_model_param", {"num_parallel_tree", "num_trees"}},
        {".Model.learner.gradient_booster.model.trees[]",
         {"base_weights", "categories", "categories_nodes", "categories_segments", "categories_sizes", "default_left",
          "id", "left_children", "loss_changes", "parents", "right_children", "split_conditions", "split_indices",
          "split_type", "sum_hessian", "tree_param"}},
        {".Model.learner.gradient_booster.gbtree.model.trees[]",
         {"base_weights", "categories", "categories_nodes", "categories_segments", "categories_sizes", "default_left",
          "id", "left_children", "loss_changes", "parents", "right_children", "split_conditions", "split_indices",
          "split_type", "sum_hessian", "tree_param"}},
        {".Model.learner.gradient_booster.model.trees[].tree_param",
         {"num_deleted", "num_feature", "num_nodes", "size_leaf_vector"}},
        {".Model.learner.gradient_booster.gbtree.model.trees[].tree_param",
         {"num_deleted", "num_feature", "num_nodes", "size_leaf_vector"}},
        {".Model.learner.learner_model_param",
         {"base_score", "boost_from_average", "num_class", "num_feature", "num_target"}},
        {".Model.learner.objective", {"name", "reg_loss_param", "softmax_multiclass_param"}},
        {".Model.learner.objective.reg_loss_param", {"scale_pos_weight"}},
        {".Model.learner.objective.softmax_multiclass_param", {"num_class"}},
    };
    return table;
}

class Writer {
public:
    Writer(const Ubj& doc, std::size_t size) : values_(doc.values), entries_(doc.entries) { out.reserve(size); }

    std::string out;
    std::string fault;

    bool write(std::uint32_t index, std::string& path, int depth) {
        const Value& v = values_[index];
        switch (v.kind) {
        case Kind::kNull: out += 'Z'; return true;
        case Kind::kBool: out += v.i ? 'T' : 'F'; return true;
        case Kind::kInt: {
            out += v.elem;
            put(static_cast<std::uint64_t>(v.i), elem_size(static_cast<unsigned char>(v.elem)));
            return true;
        }
        case Kind::kFloat: {
            out += v.elem;
            if (v.elem == 'd') {
                const float f = static_cast<float>(v.f);
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                put(bits, 4);
            } else {
                std::uint64_t bits;
                std::memcpy(&bits, &v.f, 8);
                put(bits, 8);
            }
            return true;
        }
        case Kind::kStr:
            out += 'S';
            length(v.count);
            out.append(reinterpret_cast<const char*>(v.p), v.count);
            return true;
        case Kind::kTyped:
            out += "[$";
            out += v.elem;
            out += '#';
            length(v.count);
            out.append(reinterpret_cast<const char*>(v.p), v.count * elem_size(static_cast<unsigned char>(v.elem)));
            return true;
        case Kind::kArr: {
            out += "[#";
            length(v.count);
            const std::size_t mark = path.size();
            path += "[]";
            for (std::uint64_t k = 0; k < v.count; ++k)
                if (!write(entries_[v.first + k].value, path, depth + 1)) return false;
            path.resize(mark);
            return true;
        }
        case Kind::kObj: {
            const Place* place = nullptr;
            for (const Place& p : places())
                if (path == p.path) place = &p;
            out += '{';
            const std::size_t mark = path.size();
            for (std::uint64_t k = 0; k < v.count; ++k) {
                const Entry& e = entries_[v.first + k];
                if (!place || std::find(place->keys.begin(), place->keys.end(), e.key) == place->keys.end()) {
                    fault = (path.empty() ? std::string("the snapshot") : path.substr(1)) + " holds field \"" +
                            shown(e.key) + "\", which load_model does not read";
                    return false;
                }
                length(e.key.size());
                out += e.key;
                path += '.';
                path += e.key;
                if (!write(e.value, path, depth + 1)) return false;
                path.resize(mark);
            }
            out += '}';
            return true;
        }
        }
        return false;
    }

private:
    const std::vector<Value>& values_;
    const std::vector<Entry>& entries_;

    void put(std::uint64_t v, std::size_t n) {
        for (std::size_t k = n; k-- > 0;) out += static_cast<char>((v >> (8 * k)) & 0xff);
    }
    void length(std::uint64_t n) {
        out += 'L';
        put(n, 8);
    }
};

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> xgboost_snapshot_keys() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const Place& p : places()) out.emplace_back(p.path, std::vector<std::string>(p.keys.begin(), p.keys.end()));
    return out;
}

std::string xgboost_booster_fault(std::string_view bytes) {
    Ubj doc(bytes);
    if (!doc.document()) return doc.fault;
    Model model(doc);
    if (!model.check()) return model.fault;
    // XGBoost reads the snapshot load_model writes again from what it
    // checked: the file's bytes must be those.
    Writer writer(doc, bytes.size());
    std::string path;
    if (!writer.write(0, path, 0)) return writer.fault;
    if (writer.out != bytes) {
        std::size_t i = 0;
        const std::size_t n = std::min(writer.out.size(), bytes.size());
        while (i < n && writer.out[i] == bytes[i]) ++i;
        return "byte " + std::to_string(i) + " is not what load_model writes there from the snapshot it read " +
               "(the snapshot is not as XGBoost writes it)";
    }
    return std::string();
}

}  // namespace model_files
