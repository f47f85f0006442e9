// A LightGBM booster's model text against what LightGBM 4.7 writes and
// what its reader (GBDT::LoadModelFromString, Tree::Tree(const char*,
// size_t*)) and predictor (Tree::GetLeaf, the decision functions) take on
// trust.  The text is read once, line by line, in the order LightGBM writes
// it:
//
//   tree / version=v4 / num_class / num_tree_per_iteration / label_index /
//   max_feature_idx / [objective] / [average_output] / feature_names /
//   [monotone_constraints] / feature_infos / tree_sizes / (blank)
//   per tree: Tree=i and its fields, then two blank lines
//   end of trees / (blank) / feature_importances: and its lines /
//   [(blank) parameters: ... (blank) end of parameters] /
//   [(blank) pandas_categorical:...]
//
// What LightGBM relies on without checking, and so what is checked here:
//   - the header: LightGBM divides by num_tree_per_iteration and sizes its
//     output rows by num_class; an empty objective name is read past the end
//     of an empty list.  Only classifiers are accepted: binary (num_class and
//     num_tree_per_iteration 1, objective binary with a positive sigmoid,
//     cross_entropy, cross_entropy_lambda, or none for a custom objective)
//     and multiclass (num_class = num_tree_per_iteration = K > 1, objective
//     multiclass or multiclassova naming K, or none), the trees whole rounds
//     of K, and K x (max_feature_idx + 2) within an int.
//   - tree_sizes: tree i is read at the text's start plus the sizes before
//     it, unbounded, so each size must be exactly its tree's bytes.
//   - a tree's lines are read as key=value up to a blank line, the key
//     ending at the next '=' however far (past the text's end on a line
//     without one); every field must stand in LightGBM's order, once.
//   - arrays: most are read as many values as num_leaves (or num_cat, or
//     num_features) says, whatever the line holds; each must hold exactly
//     that many, each value parsed as LightGBM parses it (whole numbers
//     within an int, numbers in {fmt}'s forms, no gaps).
//   - prediction walks from node 0 while the child index is >= 0 and reads
//     the leaf ~index: children must lie past their parent (no cycle, so
//     every walk ends) and within the nodes, leaves within the leaves, each
//     node and each leaf the child of one node (so every one is reached).
//   - split_feature and a linear leaf's features index the row of
//     max_feature_idx + 1 values: they must lie within it.
//   - decision_type: only the bit patterns LightGBM writes (numerical: the
//     default-left bit and a missing type 0-2; categorical: a missing type).
//   - a categorical node reads table (int)threshold of cat_boundaries and
//     the words of cat_threshold between two boundaries: the table index
//     must be a whole number below num_cat (LightGBM numbers them in node
//     order), the boundaries rise from 0, and the last is cat_threshold's
//     length.
//   - linear trees (is_linear=1): leaf_const per leaf, num_features per
//     leaf, and leaf_features and leaf_coeff laid out per leaf as LightGBM
//     writes them.
//   - num_leaves from 1 to 131,072 (LightGBM's bound); num_cat below it.
//   - the text itself: no NUL (the Booster hands LightGBM a C string, cut at
//     the first) and no carriage return; parameter lines as [name: value],
//     which a Booster built from the text again (copy.deepcopy does) splits
//     at ':' and reads the second part of unchecked.
#include "Core/model_files/lightgbm.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace model_files {
namespace {

constexpr long long kIntMax = 2147483647;
constexpr long long kIntMin = -kIntMax - 1;

struct Refusal {
    std::string why;
};

[[noreturn]] void refuse(std::string why) { throw Refusal{std::move(why)}; }

std::string num(long long v) { return std::to_string(v); }

// Bytes of the text shown in a message: printable ASCII as is, anything
// else as \xNN, cut to `most` bytes.
std::string quoted(std::string_view s, std::size_t most = 40) {
    std::string out = "'";
    for (std::size_t i = 0; i < s.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > most) out += "...";
    return out + "'";
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A whole number as LightGBM writes one (an optional minus, digits without
// a leading zero) within [lo, hi].
bool whole(std::string_view t, long long lo, long long hi, long long& out) {
    std::size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) ++i;
    const std::size_t digits = t.size() - i;
    if (digits == 0 || digits > 18 || (t[i] == '0' && digits > 1)) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!digit(t[i])) return false;
        v = v * 10 + (t[i] - '0');
    }
    if (negative) {
        if (v == 0) return false;
        v = -v;
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Past the run of decimal digits at `p` (up to `e`), eight bytes at a time
// while they are all digits: a byte is one when its high nibble is 3, and
// still 3 with 6 added (0x30-0x39).
// The first byte that is not one is found in the word: the bytes that fail
// either test are the non-zero bytes of `t` (a carry out of a byte of 0xFA
// or more reaches only the bytes after it), the first of them (in memory
// order, the lowest on a little-endian machine) at its trailing zeros.
const char* skip_digits(const char* p, const char* e) {
    while (e - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t t = ((x & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                                (((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        if (t != 0) break;                      // the bytes one at a time below
#else
        if (t != 0) return p + (__builtin_ctzll(t) >> 3);
#endif
        p += 8;
    }
    while (p != e && digit(*p)) ++p;
    return p;
}

// The end of the finite number LightGBM writes ({fmt}'s shortest or %.17g
// form: [-]digits[.digits][e[+-]digits], within a double) that starts at
// `p`, or null when none does; it reads no further than `e`.
const char* number_end(const char* p, const char* e) {
    const char* const start = p;
    if (p != e && *p == '-') ++p;
    const char* const int_start = p;
    p = skip_digits(p, e);
    const auto int_digits = p - int_start;
    if (int_digits == 0 || int_digits > 40 || (int_digits > 1 && *int_start == '0')) return nullptr;
    if (p != e && *p == '.') {
        const char* const frac_start = ++p;
        p = skip_digits(p, e);
        if (p == frac_start || p - frac_start > 40) return nullptr;
    }
    long long exponent = 0;
    if (p != e && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != e && *p == '-';
        if (p != e && (*p == '-' || *p == '+')) ++p;
        const char* const exp_start = p;
        while (p != e && digit(*p) && p - exp_start < 4) exponent = exponent * 10 + (*p++ - '0');
        if (p == exp_start || p - exp_start > 3) return nullptr;
        if (negative) exponent = -exponent;
    }
    // Only a number this large can pass the largest double.
    if (int_digits + exponent > 300) {
        double v = 0;
        const auto r = std::from_chars(start, p, v);
        if (r.ec != std::errc() || r.ptr != p || !std::isfinite(v)) return nullptr;
    }
    return p;
}

bool finite_number(std::string_view t) { return number_end(t.data(), t.data() + t.size()) == t.data() + t.size(); }

// A number as LightGBM writes one: finite, or nan, -nan, inf, -inf, which
// {fmt} writes for a model degenerate on extreme data (leaf_const -nan of a
// linear tree on values near 1e200) and which LightGBM reads back with strtod.
bool written_number(std::string_view t) {
    return finite_number(t) || t == "nan" || t == "-nan" || t == "inf" || t == "-inf";
}

// The values of a line, separated by single spaces as LightGBM joins them.
class Values {
public:
    explicit Values(std::string_view v) : v_(v) {}

    bool next(std::string_view& token) {
        if (pos_ > v_.size() || (pos_ == 0 && v_.empty())) return false;
        std::size_t end = v_.find(' ', pos_);
        if (end == std::string_view::npos) end = v_.size();
        token = v_.substr(pos_, end - pos_);
        if (token.empty()) gap_ = true;
        pos_ = end + 1;
        return true;
    }
    bool gap() const { return gap_; }

private:
    std::string_view v_;
    std::size_t pos_ = 0;
    bool gap_ = false;
};

// The text as lines, each ended by '\n'.
class Lines {
public:
    explicit Lines(std::string_view t, std::size_t pos = 0) : t_(t), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ == t_.size(); }

    // The next line without its newline; `ctx` and `what` (and `after`)
    // say where the text stands and what LightGBM writes there, for a
    // message.
    std::string_view next(const std::string& ctx, std::string_view what, std::string_view after = {}) {
        const std::size_t nl = pos_ == t_.size() ? std::string_view::npos : t_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            const std::string writes = " where LightGBM writes " + std::string(what) + std::string(after);
            if (pos_ == t_.size()) refuse(ctx + "the text ends" + writes);
            refuse(ctx + "the text ends inside the line " + quoted(t_.substr(pos_)) + writes);
        }
        std::string_view line = t_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return line;
    }

    std::string_view peek() const {
        const std::size_t nl = t_.find('\n', pos_);
        return nl == std::string_view::npos ? t_.substr(pos_) : t_.substr(pos_, nl - pos_);
    }

    // The value of the next line, which must be `key=value`.
    std::string_view field(const std::string& ctx, std::string_view key) {
        std::string_view line = next(ctx, key, "=");
        const std::size_t k = key.size();
        if (line.size() <= k || line.compare(0, k, key) != 0 || line[k] != '=')
            refuse(ctx + quoted(line) + " where LightGBM writes " + std::string(key) + "=");
        return line.substr(k + 1);
    }

    void exactly(const std::string& ctx, std::string_view want, std::string_view what) {
        std::string_view line = next(ctx, what);
        if (line != want) refuse(ctx + quoted(line) + " where LightGBM writes " + std::string(what));
    }

private:
    std::string_view t_;
    std::size_t pos_ = 0;
};

std::string count_text(std::size_t n) { return num(static_cast<long long>(n)); }

// The values of a line, each handed to `each(index, token)`; how many.
template <class Each>
std::size_t each_value(std::string_view value, const std::string& ctx, const char* key, Each&& each) {
    Values values(value);
    std::string_view token;
    std::size_t n = 0;
    while (values.next(token)) {
        if (values.gap()) refuse(ctx + key + " has an empty value (two spaces, or a space at an end)");
        each(n++, token);
    }
    return n;
}

void want_count(std::size_t n, std::size_t want, const std::string& ctx, const char* key, const char* counted) {
    if (n != want)
        refuse(ctx + key + " has " + count_text(n) + (n == 1 ? " value" : " values") + ", not " + count_text(want) +
               " (" + counted + ")");
}

long long whole_value(std::string_view token, long long lo, long long hi, const std::string& ctx, const char* key,
                      std::size_t index) {
    long long v = 0;
    if (!whole(token, lo, hi, v))
        refuse(ctx + key + " value " + count_text(index) + " " + quoted(token) + " is not a whole number from " +
               num(lo) + " to " + num(hi));
    return v;
}

void number_value(std::string_view token, const std::string& ctx, const char* key, std::size_t index) {
    if (!written_number(token))
        refuse(ctx + key + " value " + count_text(index) + " " + quoted(token) + " is not a number as LightGBM writes one");
}

// A line of numbers; how many.
// (The line read in one pass, the most of a text's bytes; a value that is
// not a finite number is looked at again as a token.)
std::size_t numbers(Lines& lines, const std::string& ctx, const char* key, std::string_view* line = nullptr) {
    const std::string_view v = lines.field(ctx, key);
    if (line) *line = v;
    if (v.empty()) return 0;
    const char* p = v.data();
    const char* const e = p + v.size();
    for (std::size_t n = 0;; ++n) {
        const char* end = number_end(p, e);
        if (!end || (end != e && *end != ' ')) {
            end = std::find(p, e, ' ');
            if (end == p) refuse(ctx + key + " has an empty value (two spaces, or a space at an end)");
            number_value(std::string_view(p, static_cast<std::size_t>(end - p)), ctx, key, n);
        }
        if (end == e) return n + 1;
        p = end + 1;
        if (p == e) refuse(ctx + key + " has an empty value (two spaces, or a space at an end)");
    }
}

// A line of whole numbers within [lo, hi], kept in `out`.
// (Read in one pass as `whole` reads each; a value it refuses is looked at
// again as a token, for the message.)
void wholes(Lines& lines, long long lo, long long hi, const std::string& ctx, const char* key,
            std::vector<long long>& out) {
    out.clear();
    const std::string_view v = lines.field(ctx, key);
    if (v.empty()) return;
    const char* p = v.data();
    const char* const e = p + v.size();
    for (std::size_t n = 0;; ++n) {
        const char* const start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        const char* const digits = p;
        long long x = 0;
        while (p != e && static_cast<unsigned>(*p - '0') < 10 && p - digits < 19) x = x * 10 + (*p++ - '0');
        const auto count = p - digits;
        const bool read = count > 0 && count <= 18 && !(count > 1 && *digits == '0') && (p == e || *p == ' ') &&
                          !(negative && x == 0);
        if (negative) x = -x;
        if (!read || x < lo || x > hi) {
            const char* const end = std::find(start, e, ' ');
            if (end == start) refuse(ctx + key + " has an empty value (two spaces, or a space at an end)");
            whole_value(std::string_view(start, static_cast<std::size_t>(end - start)), lo, hi, ctx, key, n);
            refuse(ctx + key + " value " + count_text(n) + " is not a whole number");      // not reached
        }
        out.push_back(x);
        if (p == e) return;
        if (++p == e) refuse(ctx + key + " has an empty value (two spaces, or a space at an end)");
    }
}

long long single_whole(Lines& lines, const std::string& ctx, const char* key, long long lo, long long hi) {
    std::string_view v = lines.field(ctx, key);
    long long out = 0;
    if (!whole(v, lo, hi, out))
        refuse(ctx + key + " " + quoted(v) + " is not a whole number from " + num(lo) + " to " + num(hi));
    return out;
}

// ---- The text written again from what was read.  LightGBM reads the text
// load_model writes from the parsed model: whole numbers from their values,
// numbers as the checked tokens of LightGBM's own forms, the trees' sizes
// counted again, the parameters from their typed values; the file's text
// must be that text byte for byte (lightgbm_text_fault compares the two).

void put_whole(std::string& o, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    o.append(buf, r.ptr);
}

// (Written in place: a line of whole numbers is most of a tree's bytes.)
void put_wholes(std::string& o, const char* key, const std::vector<long long>& v) {
    const std::size_t key_size = std::strlen(key), start = o.size();
    o.resize(start + key_size + 2 + v.size() * 21);
    char* p = o.data() + start;
    std::memcpy(p, key, key_size);
    p += key_size;
    *p++ = '=';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) *p++ = ' ';
        p = std::to_chars(p, p + 20, v[i]).ptr;
    }
    *p++ = '\n';
    o.resize(static_cast<std::size_t>(p - o.data()));
}

void put_whole_field(std::string& o, const char* key, long long v) {
    o += key;
    o += '=';
    put_whole(o, v);
    o += '\n';
}

void put_tokens(std::string& o, const char* key, const std::vector<std::string_view>& v) {
    o += key;
    o += '=';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) o += ' ';
        o += v[i];
    }
    o += '\n';
}

// A line of numbers, each checked by numbers() (its tokens, one space apart).
void put_numbers(std::string& o, const char* key, std::string_view checked) {
    o += key;
    o += '=';
    o += checked;
    o += '\n';
}

// Per leaf, its values each followed by a space and then one more space
// (Tree::ToString's leaf_features and leaf_coeff); `each(leaf, token)`
// sees every value.
template <class Each>
void per_leaf(std::string_view value, const std::vector<long long>& counts, const std::string& ctx, const char* key,
              Each&& each) {
    std::size_t p = 0;
    for (std::size_t leaf = 0; leaf < counts.size(); ++leaf) {
        for (long long k = 0; k < counts[leaf]; ++k) {
            const std::size_t end = value.find(' ', p);
            if (end == std::string_view::npos || end == p)
                refuse(ctx + key + " does not hold the " + num(counts[leaf]) + " values num_features gives leaf " +
                       count_text(leaf));
            each(leaf, value.substr(p, end - p));
            p = end + 1;
        }
        if (p >= value.size() || value[p] != ' ')
            refuse(ctx + key + " holds more values for leaf " + count_text(leaf) + " than num_features gives it (" +
                   num(counts[leaf]) + ")");
        ++p;
    }
    if (p != value.size()) refuse(ctx + key + " holds more values than num_features gives its leaves");
}

// decision_type: bit 0 categorical, bit 1 default left, bits 2-3 the
// missing type (none, zero, NaN); a categorical split has no default side.
bool decision_written(long long d) {
    if (d < 0 || d > 11 || ((d >> 2) & 3) == 3) return false;
    return !((d & 1) && (d & 2));
}

// Buffers reused from tree to tree.
struct TreeBuffers {
    std::vector<long long> split_feature, decision, left, right, counts, leaf_counts, cat_bounds, num_features;
    std::vector<long long> cat_words, leaf_features;
    std::vector<std::string_view> threshold, leaf_coeff;
    std::vector<unsigned char> node_reached, leaf_reached;
    std::vector<int> depth;                  // of each node
};

// The children of every node: past their parent and within the nodes, the
// leaves (~child) within the leaves, each node but the root and each leaf
// the child of exactly one node.  With num_leaves - 1 nodes there are as
// many children as nodes and leaves to reach, so each is reached once.
// And no leaf deeper than kLightGbmMaxDepth: LightGBM walks a tree
// recursively, a frame per level, in Tree::NodeToJSON (dump_model),
// Tree::TreeSHAP (pred_contrib) and Tree::RecomputeLeafDepths (before it).
void check_children(const std::string& ctx, std::size_t nodes, TreeBuffers& b) {
    const std::size_t leaves = nodes + 1;
    b.node_reached.assign(nodes, 0);
    b.leaf_reached.assign(leaves, 0);
    b.depth.assign(nodes, 0);
    for (std::size_t node = 0; node < nodes; ++node) {
        const int below = b.depth[node] + 1;               // the children's depth
        if (below > kLightGbmMaxDepth)
            refuse(ctx + "deeper than " + num(kLightGbmMaxDepth) + " levels (node " + count_text(node) +
                   "'s children are at level " + num(below) + ")");
        for (const long long child : {b.left[node], b.right[node]}) {
            const auto of = [node] { return " of node " + count_text(node); };
            if (child >= 0) {
                const auto c = static_cast<std::size_t>(child);
                if (c >= nodes) refuse(ctx + "child " + num(child) + of() + " past its " + count_text(nodes) + " nodes");
                if (c <= node)
                    refuse(ctx + "child " + num(child) + of() + " does not come after it (a walk would loop)");
                if (b.node_reached[c]++) refuse(ctx + "node " + num(child) + " is the child of two nodes");
                b.depth[c] = below;
            } else {
                const auto leaf = static_cast<std::size_t>(~child);
                if (leaf >= leaves)
                    refuse(ctx + "leaf " + count_text(leaf) + of() + " (child " + num(child) + ") past its " +
                           count_text(leaves) + " leaves");
                if (b.leaf_reached[leaf]++) refuse(ctx + "leaf " + count_text(leaf) + " is the child of two nodes");
            }
        }
    }
}

// Categorical splits: node k's table is (int)threshold[k]; LightGBM numbers
// the tables in node order, so the j-th categorical node has table j, and
// there are num_cat of them.  Table j is cat_threshold's words from
// cat_boundaries[j] to cat_boundaries[j + 1].
// The words a categorical split on feature f may hold: LightGBM writes a
// bitset of one bit per category up to the largest it splits off, and those
// are the feature's categories as feature_infos lists them (max_category,
// -1 for a feature that is not categorical).  Without this bound a tree's
// tables were any size its text gave (67,108,865 words from a file of
// 136 KB, and dump_model overflowed counting them).
long long category_words(long long feature, const std::vector<long long>& max_category) {
    const long long most = max_category[static_cast<std::size_t>(feature)];
    return most < 0 ? 0 : most / 32 + 1;
}

void check_categorical(const std::string& ctx, long long num_cat, std::size_t cat_words, TreeBuffers& b,
                       const std::vector<long long>& max_category) {
    long long table = 0;
    for (std::size_t node = 0; node < b.decision.size(); ++node) {
        if (!(b.decision[node] & 1)) continue;
        long long t = -1;
        if (!whole(b.threshold[node], 0, kIntMax, t) || t >= num_cat)
            refuse(ctx + "categorical node " + count_text(node) + " names table " + quoted(b.threshold[node]) +
                   ", not one of its " + num(num_cat) + " (num_cat)");
        if (t != table)
            refuse(ctx + "categorical node " + count_text(node) + " names table " + num(t) + " where LightGBM numbers it " +
                   num(table));
        if (category_words(b.split_feature[node], max_category) == 0)
            refuse(ctx + "categorical node " + count_text(node) + " splits feature " + num(b.split_feature[node]) +
                   ", which feature_infos gives no categories");
        ++table;
    }
    if (table != num_cat)
        refuse(ctx + "num_cat is " + num(num_cat) + " but " + num(table) + " nodes split on categories");
    if (num_cat == 0) return;
    if (b.cat_bounds[0] != 0) refuse(ctx + "cat_boundaries starts at " + num(b.cat_bounds[0]) + ", not 0");
    for (std::size_t j = 1; j < b.cat_bounds.size(); ++j) {
        if (b.cat_bounds[j] <= b.cat_bounds[j - 1])
            refuse(ctx + "cat_boundaries does not rise at " + count_text(j) + " (" + num(b.cat_bounds[j]) + " after " +
                   num(b.cat_bounds[j - 1]) + ")");
    }
    if (static_cast<long long>(cat_words) != b.cat_bounds.back())
        refuse(ctx + "cat_threshold has " + count_text(cat_words) + " values, not " + num(b.cat_bounds.back()) +
               " (the last of cat_boundaries)");
    table = 0;
    for (std::size_t node = 0; node < b.decision.size(); ++node) {
        if (!(b.decision[node] & 1)) continue;
        const long long words = b.cat_bounds[static_cast<std::size_t>(table) + 1] - b.cat_bounds[static_cast<std::size_t>(table)];
        const long long most = category_words(b.split_feature[node], max_category);
        if (words > most)
            refuse(ctx + "categorical node " + count_text(node) + "'s table holds " + num(words) + " words, past the " +
                   num(most) + " feature " + num(b.split_feature[node]) + "'s categories (feature_infos) fill");
        ++table;
    }
}

// One tree, from its Tree= line through the two blank lines after it.
// Written again onto `out`.
void read_tree(Lines& lines, long long index, long long features, const std::vector<long long>& max_category,
               TreeBuffers& b, std::string& out) {
    const std::string ctx = "tree " + num(index) + ": ";
    const std::string head = "Tree=" + num(index);
    lines.exactly(ctx, head, head);
    const long long leaves = single_whole(lines, ctx, "num_leaves", 1, kLightGbmMaxLeaves);
    const long long num_cat = single_whole(lines, ctx, "num_cat", 0, leaves - 1);
    const auto nodes = static_cast<std::size_t>(leaves - 1);
    const auto n_leaves = static_cast<std::size_t>(leaves);
    const char* per_node = "num_leaves - 1";
    const char* per_leaf_count = "num_leaves";

    wholes(lines, kIntMin, kIntMax, ctx, "split_feature", b.split_feature);
    want_count(b.split_feature.size(), nodes, ctx, "split_feature", per_node);
    for (std::size_t i = 0; i < nodes; ++i) {
        const long long f = b.split_feature[i];
        if (f < 0 || f >= features)
            refuse(ctx + "split_feature " + num(f) + " of node " + count_text(i) + " outside the features 0.." +
                   num(features - 1) + " (max_feature_idx)");
    }
    std::string_view split_gain, leaf_value, leaf_weight, internal_value, internal_weight, leaf_const, shrinkage;
    want_count(numbers(lines, ctx, "split_gain", &split_gain), nodes, ctx, "split_gain", per_node);
    b.threshold.clear();
    each_value(lines.field(ctx, "threshold"), ctx, "threshold", [&](std::size_t i, std::string_view t) {
        number_value(t, ctx, "threshold", i);
        b.threshold.push_back(t);
    });
    want_count(b.threshold.size(), nodes, ctx, "threshold", per_node);
    b.decision.clear();
    each_value(lines.field(ctx, "decision_type"), ctx, "decision_type", [&](std::size_t i, std::string_view t) {
        long long d = -1;
        if (!whole(t, 0, 127, d) || !decision_written(d))
            refuse(ctx + "decision_type " + quoted(t) + " of node " + count_text(i) + " is none LightGBM writes");
        b.decision.push_back(d);
    });
    want_count(b.decision.size(), nodes, ctx, "decision_type", per_node);
    wholes(lines, kIntMin, kIntMax, ctx, "left_child", b.left);
    want_count(b.left.size(), nodes, ctx, "left_child", per_node);
    wholes(lines, kIntMin, kIntMax, ctx, "right_child", b.right);
    want_count(b.right.size(), nodes, ctx, "right_child", per_node);
    want_count(numbers(lines, ctx, "leaf_value", &leaf_value), n_leaves, ctx, "leaf_value", per_leaf_count);
    // A tree of one leaf is read only up to its leaf_value (and shrinkage)
    // unless it is linear; LightGBM writes its leaf_weight empty.
    const std::size_t weights = numbers(lines, ctx, "leaf_weight", &leaf_weight);
    wholes(lines, 0, kIntMax, ctx, "leaf_count", b.leaf_counts);
    const std::size_t leaf_counts = b.leaf_counts.size();
    want_count(numbers(lines, ctx, "internal_value", &internal_value), nodes, ctx, "internal_value", per_node);
    want_count(numbers(lines, ctx, "internal_weight", &internal_weight), nodes, ctx, "internal_weight", per_node);
    wholes(lines, 0, kIntMax, ctx, "internal_count", b.counts);
    want_count(b.counts.size(), nodes, ctx, "internal_count", per_node);
    std::size_t cat_words = 0;
    b.cat_words.clear();
    if (num_cat > 0) {
        wholes(lines, 0, kIntMax, ctx, "cat_boundaries", b.cat_bounds);
        want_count(b.cat_bounds.size(), static_cast<std::size_t>(num_cat) + 1, ctx, "cat_boundaries", "num_cat + 1");
        // The tables' total against what the tree's categorical splits can
        // hold, before cat_threshold's values are read (each table is held
        // to its own feature once the nodes are known to number them): a
        // line of as many values as cat_boundaries says, past that room, is
        // refused on a count of its separators.
        const std::string_view cat_line = lines.field(ctx, "cat_threshold");
        long long room = 0, cat_nodes = 0;
        for (std::size_t node = 0; node < b.decision.size(); ++node) {
            if (b.decision[node] & 1) {
                room += category_words(b.split_feature[node], max_category);
                ++cat_nodes;
            }
        }
        if (cat_nodes == num_cat && b.cat_bounds.back() > room &&
            static_cast<long long>(cat_line.empty() ? 0 : std::count(cat_line.begin(), cat_line.end(), ' ') + 1) ==
                b.cat_bounds.back())
            refuse(ctx + "cat_boundaries ends at " + num(b.cat_bounds.back()) + " words, past the " + num(room) +
                   " its categorical splits' features (feature_infos) fill");
        cat_words = each_value(cat_line, ctx, "cat_threshold",
                               [&](std::size_t i, std::string_view t) {
                                   b.cat_words.push_back(whole_value(t, 0, 4294967295LL, ctx, "cat_threshold", i));
                               });
    }
    const bool linear = single_whole(lines, ctx, "is_linear", 0, 1) == 1;
    const bool unread = leaves == 1 && !linear;          // leaf_weight and leaf_count: empty or one value
    if (!unread || weights > 1) want_count(weights, n_leaves, ctx, "leaf_weight", per_leaf_count);
    if (!unread || leaf_counts > 1) want_count(leaf_counts, n_leaves, ctx, "leaf_count", per_leaf_count);
    b.leaf_features.clear();
    b.leaf_coeff.clear();
    if (linear) {
        want_count(numbers(lines, ctx, "leaf_const", &leaf_const), n_leaves, ctx, "leaf_const", per_leaf_count);
        wholes(lines, 0, features, ctx, "num_features", b.num_features);
        want_count(b.num_features.size(), n_leaves, ctx, "num_features", per_leaf_count);
        per_leaf(lines.field(ctx, "leaf_features"), b.num_features, ctx, "leaf_features",
                 [&](std::size_t leaf, std::string_view t) {
                     long long f = -1;
                     if (!whole(t, 0, kIntMax, f) || f >= features)
                         refuse(ctx + "leaf_features value " + quoted(t) + " of leaf " + count_text(leaf) +
                                " outside the features 0.." + num(features - 1) + " (max_feature_idx)");
                     b.leaf_features.push_back(f);
                 });
        per_leaf(lines.field(ctx, "leaf_coeff"), b.num_features, ctx, "leaf_coeff",
                 [&](std::size_t, std::string_view t) {
                     if (!written_number(t))
                         refuse(ctx + "leaf_coeff value " + quoted(t) + " is not a number as LightGBM writes one");
                     b.leaf_coeff.push_back(t);
                 });
    }
    {
        shrinkage = lines.field(ctx, "shrinkage");
        if (!written_number(shrinkage))
            refuse(ctx + "shrinkage " + quoted(shrinkage) + " is not a number as LightGBM writes one");
    }
    lines.exactly(ctx, "", "a blank line after shrinkage");
    lines.exactly(ctx, "", "a second blank line after the tree");
    if (nodes > 0) check_children(ctx, nodes, b);
    check_categorical(ctx, num_cat, cat_words, b, max_category);

    // Written again, in LightGBM's order (Tree::ToString).
    out += head;
    out += '\n';
    put_whole_field(out, "num_leaves", leaves);
    put_whole_field(out, "num_cat", num_cat);
    put_wholes(out, "split_feature", b.split_feature);
    put_numbers(out, "split_gain", split_gain);
    put_tokens(out, "threshold", b.threshold);
    put_wholes(out, "decision_type", b.decision);
    put_wholes(out, "left_child", b.left);
    put_wholes(out, "right_child", b.right);
    put_numbers(out, "leaf_value", leaf_value);
    put_numbers(out, "leaf_weight", leaf_weight);
    put_wholes(out, "leaf_count", b.leaf_counts);
    put_numbers(out, "internal_value", internal_value);
    put_numbers(out, "internal_weight", internal_weight);
    put_wholes(out, "internal_count", b.counts);
    if (num_cat > 0) {
        put_wholes(out, "cat_boundaries", b.cat_bounds);
        put_wholes(out, "cat_threshold", b.cat_words);
    }
    put_whole_field(out, "is_linear", linear ? 1 : 0);
    if (linear) {
        put_numbers(out, "leaf_const", leaf_const);
        put_wholes(out, "num_features", b.num_features);
        std::size_t k = 0;
        for (const char* key : {"leaf_features", "leaf_coeff"}) {
            out += key;
            out += '=';
            k = 0;
            for (const long long count : b.num_features) {
                for (long long j = 0; j < count; ++j, ++k) {
                    if (key[5] == 'f') put_whole(out, b.leaf_features[k]);
                    else out += b.leaf_coeff[k];
                    out += ' ';
                }
                out += ' ';
            }
            out += '\n';
        }
    }
    out += "shrinkage=";
    out += shrinkage;
    out += "\n\n\n";
}

// The header, up to the blank line before the first tree: the features'
// count (max_feature_idx + 1) and the trees' sizes.
struct Header {
    long long classes = 1;
    long long features = 0;
    std::vector<long long> tree_sizes;
    std::vector<long long> max_category;    // per feature: its largest category, -1 when not categorical
    std::vector<std::string_view> names;     // the features' names
    std::string_view objective;              // the objective line's value; empty without one (a custom objective)
    std::string head;                        // written again, up to tree_sizes
};

bool feature_name_char(unsigned char c) {
    // LightGBM refuses names with JSON's structural characters, and joins
    // names with spaces.
    return !(c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}');
}

// One feature's entry of feature_infos: "none", [min:max], or the
// categories seen, whole numbers joined by ':' (the largest into `most`,
// which stays -1 for the other two).
bool feature_info(std::string_view t, long long& most) {
    most = -1;
    if (t == "none") return true;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        const std::string_view inner = t.substr(1, t.size() - 2);
        const std::size_t colon = inner.find(':');
        if (colon == std::string_view::npos) return false;
        return written_number(inner.substr(0, colon)) && written_number(inner.substr(colon + 1));
    }
    std::size_t p = 0;
    most = 0;
    while (true) {
        const std::size_t end = std::min(t.find(':', p), t.size());
        long long v = 0;
        if (!whole(t.substr(p, end - p), kIntMin, kIntMax, v)) return false;
        most = std::max(most, v);
        if (end == t.size()) return true;
        p = end + 1;
    }
}

// A positive finite number as LightGBM writes a sigmoid parameter.
bool positive_number(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return finite_number(s) && r.ec == std::errc() && r.ptr == s.data() + s.size() && v > 0;
}

// The objective line: LightGBM builds its objective from it and converts a
// row's raw scores with it, writing as many outputs as the objective's own
// num_class says into a row sized by the header's num_class; so a multiclass
// objective must name the model's classes.
void check_objective(std::string_view o, long long classes) {
    static const std::string_view sigmoid = "binary sigmoid:";
    if (classes == 1) {
        if (o == "cross_entropy" || o == "cross_entropy_lambda") return;
        if (o.size() > sigmoid.size() && o.compare(0, sigmoid.size(), sigmoid) == 0) {
            if (positive_number(o.substr(sigmoid.size()))) return;
            refuse("the objective's sigmoid " + quoted(o.substr(sigmoid.size())) + " is not a positive finite number");
        }
        refuse("the objective " + quoted(o) +
               " is none of a binary classifier's (binary sigmoid:..., cross_entropy, cross_entropy_lambda)");
    }
    const std::string softmax = "multiclass num_class:" + num(classes);
    const std::string ova = "multiclassova num_class:" + num(classes) + " sigmoid:";
    if (o == softmax) return;
    if (o.size() > ova.size() && o.compare(0, ova.size(), ova) == 0) {
        if (positive_number(o.substr(ova.size()))) return;
        refuse("the objective's sigmoid " + quoted(o.substr(ova.size())) + " is not a positive finite number");
    }
    refuse("the objective " + quoted(o) + " is none of a classifier's of " + num(classes) + " classes (" + softmax +
           ", " + ova + "...)");
}

Header read_header(Lines& lines, std::size_t text_size) {
    const std::string ctx = "the header: ";
    Header h;
    lines.exactly(ctx, "tree", "tree");
    lines.exactly(ctx, "version=v4", "version=v4");
    std::string& o = h.head;
    o = "tree\nversion=v4\n";
    // A row of outputs holds num_class values (num_class x (features + 1)
    // with pred_contrib, counted in an int by GBDT::NumPredictOneRow); each
    // boosting round adds num_tree_per_iteration trees, one per class.
    h.classes = single_whole(lines, ctx, "num_class", kIntMin, kIntMax);
    if (h.classes < 1) refuse("num_class is " + num(h.classes) + ", not a count of classes");
    const long long per_iteration = single_whole(lines, ctx, "num_tree_per_iteration", kIntMin, kIntMax);
    if (per_iteration != h.classes)
        refuse("num_tree_per_iteration is " + num(per_iteration) + ", not num_class (" + num(h.classes) + ")");
    const long long label_index = single_whole(lines, ctx, "label_index", 0, kIntMax);
    h.features = single_whole(lines, ctx, "max_feature_idx", 0, kIntMax - 1) + 1;
    put_whole_field(o, "num_class", h.classes);
    put_whole_field(o, "num_tree_per_iteration", h.classes);
    put_whole_field(o, "label_index", label_index);
    put_whole_field(o, "max_feature_idx", h.features - 1);
    if (h.classes > kIntMax / (h.features + 1))
        refuse("num_class " + num(h.classes) + " with " + num(h.features) + " features: a row of contributions (" +
               "num_class x (max_feature_idx + 2)) past " + num(kIntMax) + " values");
    if (lines.peek().substr(0, 10) == "objective=") {
        const std::string_view objective = lines.field(ctx, "objective");
        check_objective(objective, h.classes);
        h.objective = objective;
        o += "objective=";
        o += objective;
        o += '\n';
    }
    if (lines.peek() == "average_output") {
        lines.next(ctx, "average_output");
        o += "average_output\n";
    }
    const auto features = static_cast<std::size_t>(h.features);
    const std::size_t names = each_value(lines.field(ctx, "feature_names"), ctx, "feature_names",
                                         [&](std::size_t i, std::string_view t) {
                                             for (const char c : t) {
                                                 if (!feature_name_char(static_cast<unsigned char>(c)))
                                                     refuse("feature name " + count_text(i) + " " + quoted(t) +
                                                            " holds a character LightGBM refuses in names");
                                             }
                                             h.names.push_back(t);
                                         });
    want_count(names, features, ctx, "feature_names", "max_feature_idx + 1");
    put_tokens(o, "feature_names", h.names);
    if (lines.peek().substr(0, 21) == "monotone_constraints=") {
        std::vector<long long> constraints;
        wholes(lines, -1, 1, ctx, "monotone_constraints", constraints);
        want_count(constraints.size(), features, ctx, "monotone_constraints", "max_feature_idx + 1");
        put_wholes(o, "monotone_constraints", constraints);
    }
    std::vector<std::string_view> infos_read;
    const std::size_t infos = each_value(lines.field(ctx, "feature_infos"), ctx, "feature_infos",
                                         [&](std::size_t i, std::string_view t) {
                                             long long most = -1;
                                             const bool ok = feature_info(t, most);
                                             h.max_category.push_back(most);
                                             infos_read.push_back(t);
                                             if (!ok)
                                                 refuse("feature_infos value " + count_text(i) + " " + quoted(t) +
                                                        " is none LightGBM writes");
                                         });
    want_count(infos, features, ctx, "feature_infos", "max_feature_idx + 1");
    put_tokens(o, "feature_infos", infos_read);
    wholes(lines, 1, static_cast<long long>(text_size), ctx, "tree_sizes", h.tree_sizes);
    if (h.tree_sizes.empty()) refuse("tree_sizes lists no tree");
    if (h.tree_sizes.size() % static_cast<std::size_t>(h.classes) != 0)
        refuse("tree_sizes lists " + count_text(h.tree_sizes.size()) + " trees, not whole rounds of " + num(h.classes) +
               " (num_tree_per_iteration)");
    lines.exactly(ctx, "", "a blank line after tree_sizes");
    return h;
}

// A parameter's line, [name: value]: LightGBM's Booster splits it at ':'
// and reads the second part unchecked (when a Booster is built from the
// text, as copy.deepcopy does), so the name and the ": " must be there.
bool parameter_line(std::string_view line) {
    if (line.size() < 5 || line.front() != '[' || line.back() != ']') return false;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon < 2) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = line[i];
        if (!(digit(c) || (c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

// A parameter's value, typed by the list of parameters load_model reads
// (lightgbm_parameter_kind), written again from what it holds: a whole
// number within 32 bits, a number (a whole one as such, any other as
// LightGBM writes a double there, %g), 0 or 1, a token, or tokens joined by
// ','; empty only where LightGBM writes an unset list or file name.
void put_parameter(std::string& o, std::string_view name, std::string_view value, long long classes,
                   const std::string& ctx) {
    static const std::string_view kEmpty[] = {
        "data", "valid", "forcedsplits_filename", "cegb_penalty_feature_lazy", "cegb_penalty_feature_coupled",
        "interaction_constraints", "forcedbins_filename", "parser_config_file", "machine_list_filename",
        "machines", "gpu_device_id_list", "monotone_constraints", "feature_contri", "max_bin_by_feature"};
    const char kind = lightgbm_parameter_kind(name);
    const bool empty_kind = std::find(std::begin(kEmpty), std::end(kEmpty), name) != std::end(kEmpty);
    if (!kind && !(empty_kind && value.empty()))
        refuse(ctx + "the parameter " + quoted(name) + ", which load_model does not read");
    if (value.find_first_of(" \t=\"'") != std::string_view::npos)
        refuse(ctx + "the parameter " + quoted(name) + " holds " + quoted(value) + ", which carries a separator");
    const auto wrong = [&](const char* what) {
        refuse(ctx + "the parameter " + quoted(name) + " holds " + quoted(value) + ", not " + what);
    };
    o += '[';
    o += name;
    o += ": ";
    if (value.empty() && (empty_kind || kind == 't' || kind == 'l')) {
        // nothing: an unset list, file name or token
    } else if (kind == 'i') {
        long long v = 0;
        if (!whole(value, kIntMin, kIntMax, v)) wrong("a whole number within 32 bits");
        if ((name == "num_class" || name == "num_classes") && v != classes)
            refuse(ctx + "the parameter " + quoted(name) + " is " + num(v) + ", where the model's num_class is " +
                   num(classes));
        put_whole(o, v);
    } else if (kind == 'b') {
        if (value != "0" && value != "1") wrong("0 or 1");
        o += value[0];
    } else if (kind == 'n') {
        long long w = 0;
        double v = 0;
        if (whole(value, kIntMin, kIntMax, w)) {
            put_whole(o, w);
        } else {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), v);
            if (!finite_number(value) || r.ec != std::errc() || r.ptr != value.data() + value.size() || !std::isfinite(v))
                wrong("a number");
            char buf[32];
            const int n = std::snprintf(buf, sizeof buf, "%g", v);
            o.append(buf, static_cast<std::size_t>(n));
        }
    } else if (kind == 't' || kind == 'l') {
        std::size_t p = 0;
        for (bool first = true;; first = false) {
            const std::size_t end = kind == 'l' ? std::min(value.find(',', p), value.size()) : value.size();
            const std::string_view t = value.substr(p, end - p);
            if (t.empty()) wrong(kind == 'l' ? "tokens joined by ','" : "a token");
            for (const char c : t) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '_' ||
                                c == '.' || c == ':' || c == '+' || c == '-' || (kind == 't' && c == ',');
                if (!ok) wrong(kind == 'l' ? "tokens (letters, digits and _ . : + -) joined by ','"
                                           : "a token (letters, digits and _ . , : + -)");
            }
            if (kind == 't')
                if (const char* values = lightgbm_choice_fault(name, t))
                    refuse(ctx + "the parameter " + quoted(name) + " holds " + quoted(value) +
                           ", none of the values LightGBM takes there (" + values + ")");
            if (!first) o += ',';
            o += t;
            if (end == value.size()) break;
            p = end + 1;
        }
    } else {
        wrong("an empty value");
    }
    o += "]\n";
}

// The categories of pandas columns, as the Python package writes them
// (json.dumps of a list of lists of categories, or null): checked as that
// JSON and written again; LightGBM's reader stops before it.
class PandasJson {
public:
    explicit PandasJson(std::string_view t) : t_(t) {}

    bool read(std::string& o) {
        if (t_ == "null") {
            o += t_;
            return true;
        }
        if (!list(0, o)) return false;
        return p_ == t_.size();
    }

private:
    std::string_view t_;
    std::size_t p_ = 0;

    bool at(char c) const { return p_ < t_.size() && t_[p_] == c; }

    bool list(int depth, std::string& o) {
        if (!at('[')) return false;
        ++p_;
        o += '[';
        if (at(']')) {
            ++p_;
            o += ']';
            return true;
        }
        for (bool first = true;; first = false) {
            if (!first) {
                if (t_.substr(p_, 2) != ", ") return false;
                p_ += 2;
                o += ", ";
            }
            if (!(depth == 0 ? list(1, o) : scalar(o))) return false;
            if (at(']')) {
                ++p_;
                o += ']';
                return true;
            }
        }
    }

    bool scalar(std::string& o) {
        const std::size_t start = p_;
        if (at('"')) {
            ++p_;
            while (p_ < t_.size() && t_[p_] != '"') {
                const auto c = static_cast<unsigned char>(t_[p_]);
                if (c < 0x20 || c >= 0x7f) return false;          // json.dumps writes ASCII
                if (c == '\\') {
                    if (++p_ >= t_.size()) return false;
                    const char e = t_[p_];
                    if (e == 'u') {
                        if (p_ + 4 >= t_.size()) return false;
                        for (int k = 1; k <= 4; ++k) {
                            const char h = t_[p_ + k];
                            if (!(digit(h) || (h >= 'a' && h <= 'f'))) return false;
                        }
                        p_ += 4;
                    } else if (std::string_view("\"\\nrtbf").find(e) == std::string_view::npos) {
                        return false;
                    }
                }
                ++p_;
            }
            if (!at('"')) return false;
            ++p_;
        } else {
            const std::size_t end = std::min(t_.find_first_of(",]", p_), t_.size());
            const std::string_view v = t_.substr(p_, end - p_);
            if (!(finite_number(v) || v == "true" || v == "false" || v == "null" || v == "NaN" || v == "Infinity" ||
                  v == "-Infinity"))
                return false;
            p_ = end;
        }
        o += t_.substr(start, p_ - start);
        return true;
    }
};

// The header's objective and the parameters' [objective: ...] and
// [sigmoid: ...], which LightGBM writes from one config: LightGBM converts
// the raw scores with the header's, so one edited apart from the others
// changes every probability (a softmax model's header made one-vs-rest gave
// rows summing to 0.7; a sigmoid of 2 for 1 moved p by 0.15).
void same_objective(const Header& h, bool has_objective, std::string_view objective, bool has_sigmoid,
                    std::string_view sigmoid) {
    const std::string ctx = "after the trees: ";
    const std::string_view header = h.objective;
    const std::string_view name = header.empty() ? std::string_view("custom") : header.substr(0, header.find(' '));
    const std::string said =
        header.empty() ? std::string("no objective line (a custom objective)") : "the objective " + quoted(header);
    if (!has_objective)
        refuse(ctx + "no parameter 'objective', where the header gives " + said);
    if (objective != name)
        refuse(ctx + "the parameter 'objective' is " + quoted(objective) + ", where the header gives " + said);
    const std::size_t at = header.find(" sigmoid:");
    if (at == std::string_view::npos) return;
    const std::string_view own = header.substr(at + 9);
    double a = 0, b = 0;
    const bool read = has_sigmoid && std::from_chars(sigmoid.data(), sigmoid.data() + sigmoid.size(), b).ec == std::errc();
    std::from_chars(own.data(), own.data() + own.size(), a);
    if (!read || a != b)
        refuse(ctx + (has_sigmoid ? "the parameter 'sigmoid' is " + quoted(sigmoid) : std::string("no parameter 'sigmoid'")) +
               ", where the header gives " + said);
}

// After the trees: the feature importances, the parameters and the
// categories of pandas columns (which the Python package appends), as
// LightGBM and its Python package write them, written again onto `o`.
// LightGBM itself only keeps the parameters' lines as text (and hands them
// back as a Booster's params when one is built from the text again).
void read_trailer(Lines& lines, const Header& h, std::string& o) {
    const std::string ctx = "after the trees: ";
    lines.exactly(ctx, "end of trees", "end of trees");
    lines.exactly(ctx, "", "a blank line after end of trees");
    lines.exactly(ctx, "feature_importances:", "feature_importances:");
    o += "end of trees\n\nfeature_importances:\n";
    // name=count per feature used, as LightGBM counts its splits.
    std::vector<unsigned char> named(h.names.size(), 0);
    while (!lines.at_end() && !lines.peek().empty()) {
        std::string_view line = lines.next(ctx, "a feature's importance");
        const std::size_t eq = line.rfind('=');
        long long count = 0;
        const auto it = eq == std::string_view::npos ? h.names.end()
                                                     : std::find(h.names.begin(), h.names.end(), line.substr(0, eq));
        if (it == h.names.end() || !whole(line.substr(eq + 1), 1, 999999999999999999LL, count))
            refuse(ctx + quoted(line) + " where LightGBM writes a feature's importance (a feature's name=count)");
        if (named[static_cast<std::size_t>(it - h.names.begin())]++)
            refuse(ctx + "the importance of " + quoted(*it) + " given twice");
        o += *it;
        o += '=';
        put_whole(o, count);
        o += '\n';
    }
    if (lines.at_end()) return;
    lines.next(ctx, "a blank line");
    o += '\n';
    if (lines.peek() == "parameters:") {
        lines.next(ctx, "parameters:");
        o += "parameters:\n";
        // LightGBM writes each parameter once; a Booster built from the text
        // again (copy.deepcopy) takes the last of two.
        std::vector<std::string_view> seen;
        std::string_view objective, sigmoid;
        bool has_objective = false, has_sigmoid = false;
        while (!lines.peek().empty()) {
            std::string_view line = lines.next(ctx, "end of parameters");
            if (!parameter_line(line))
                refuse(ctx + quoted(line) + " where LightGBM writes a parameter ([name: value])");
            const std::size_t colon = line.find(": ");
            const std::string_view name = line.substr(1, colon - 1), value = line.substr(colon + 2, line.size() - colon - 3);
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                refuse(ctx + "the parameter " + quoted(name) + " is given twice (LightGBM writes each once)");
            seen.push_back(name);
            put_parameter(o, name, value, h.classes, ctx);
            if (name == "objective") objective = value, has_objective = true;
            if (name == "sigmoid") sigmoid = value, has_sigmoid = true;
        }
        same_objective(h, has_objective, objective, has_sigmoid, sigmoid);
        lines.next(ctx, "a blank line before end of parameters");
        lines.exactly(ctx, "end of parameters", "end of parameters");
        o += "\nend of parameters\n";
        if (lines.at_end()) return;
        lines.exactly(ctx, "", "a blank line before pandas_categorical");
        o += '\n';
    }
    std::string_view last = lines.next(ctx, "pandas_categorical:");
    if (last.substr(0, 19) != "pandas_categorical:")
        refuse(ctx + quoted(last) + " where the Python package writes pandas_categorical:");
    o += "pandas_categorical:";
    if (!PandasJson(last.substr(19)).read(o))
        refuse(ctx + "pandas_categorical:" + quoted(last.substr(19)) +
               " is not the list of categories the Python package writes");
    o += '\n';
    if (!lines.at_end()) refuse(ctx + "lines follow pandas_categorical, the last one written");
}

// The text from byte `at` against `canon`, what load_model writes there
// from what it read; refused at the first line that differs, both ways.
void same_text(std::string_view text, std::size_t at, std::string_view canon, bool to_end) {
    const std::string_view piece = text.substr(at, to_end ? std::string_view::npos : canon.size());
    if (piece == canon) return;
    std::size_t i = 0;
    const std::size_t n = std::min(piece.size(), canon.size());
    while (i < n && piece[i] == canon[i]) ++i;
    const std::size_t nl = i == 0 ? std::string_view::npos : piece.rfind('\n', i - 1);
    const std::size_t from = nl == std::string_view::npos ? 0 : nl + 1;
    const long long line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at + from), '\n');
    const auto line_at = [from](std::string_view t) {
        if (from >= t.size()) return std::string_view();
        const std::size_t end = t.find('\n', from);
        return t.substr(from, end == std::string_view::npos ? t.size() - from : end - from);
    };
    refuse("line " + num(line) + " reads " + quoted(line_at(piece), 60) + " where load_model writes " +
           quoted(line_at(canon), 60) + " from the model it read (the text is not as LightGBM writes it)");
}

// Trees [first, last), the first at byte `at`: each read, written again and
// held to its bytes and to its size in tree_sizes.  The byte after the last.
std::size_t read_trees(std::string_view text, std::size_t at, const Header& h, std::size_t first, std::size_t last) {
    Lines lines(text, at);
    TreeBuffers buffers;
    std::string canon;
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t start = lines.pos();
        canon.clear();
        read_tree(lines, static_cast<long long>(i), h.features, h.max_category, buffers, canon);
        const std::size_t size = lines.pos() - start;
        if (static_cast<long long>(size) != h.tree_sizes[i])
            refuse("tree_sizes gives tree " + count_text(i) + " " + num(h.tree_sizes[i]) + " bytes; it has " +
                   count_text(size));
        same_text(text, start, canon, false);
    }
    return lines.pos();
}

// A model of this many trees or more is read in two halves at once (the
// second half from where tree_sizes puts it, which the first half then
// confirms); the first fault in the text's order is the one reported.
constexpr std::size_t kSplitTrees = 64;

}  // namespace

std::string lightgbm_objective_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> kAliases[] = {
        {"binary", "binary"},
        {"multiclass", "multiclass"},
        {"softmax", "multiclass"},
        {"multiclassova", "multiclassova"},
        {"multiclass_ova", "multiclassova"},
        {"ova", "multiclassova"},
        {"ovr", "multiclassova"},
        {"cross_entropy", "cross_entropy"},
        {"xentropy", "cross_entropy"},
        {"cross_entropy_lambda", "cross_entropy_lambda"},
        {"xentlambda", "cross_entropy_lambda"},
    };
    for (const auto& [alias, objective] : kAliases) {
        if (lower == alias) return std::string(objective);
    }
    return {};
}

std::string lightgbm_text_fault(std::string_view text) {
    try {
        if (const void* nul = std::memchr(text.data(), '\0', text.size()))
            refuse("a NUL byte at byte " + count_text(static_cast<const char*>(nul) - text.data()) +
                   " (LightGBM would read the text only up to it)");
        if (const void* cr = std::memchr(text.data(), '\r', text.size()))
            refuse("a carriage return at byte " + count_text(static_cast<const char*>(cr) - text.data()) +
                   ", which LightGBM does not write");
        Lines lines(text);
        Header h = read_header(lines, text.size());
        put_wholes(h.head, "tree_sizes", h.tree_sizes);
        h.head += '\n';
        same_text(text, 0, h.head, false);
        const std::size_t trees = h.tree_sizes.size();
        std::size_t at = lines.pos(), end = 0;
        std::size_t half = trees >= kSplitTrees ? trees / 2 : trees;
        // Where the second half starts by tree_sizes (each size at most the
        // text's, so the sum cannot wrap).
        std::size_t second = at;
        for (std::size_t i = 0; i < half; ++i) second += static_cast<std::size_t>(h.tree_sizes[i]);
        if (second >= text.size()) half = trees;
        std::exception_ptr later;                // the second half's fault, or error
        std::size_t later_end = 0;
        std::thread other;
        if (half < trees) {
            try {
                other = std::thread([&] {
                    try {
                        later_end = read_trees(text, second, h, half, trees);
                    } catch (...) {
                        later = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                half = trees;                    // no thread to be had: all here
            }
        }
        try {
            end = read_trees(text, at, h, 0, half);
        } catch (...) {
            if (other.joinable()) other.join();
            throw;
        }
        if (other.joinable()) {
            other.join();
            if (later) std::rethrow_exception(later);
            end = later_end;
        }
        std::string tail;
        Lines rest(text, end);
        read_trailer(rest, h, tail);
        same_text(text, end, tail, true);
    } catch (Refusal& r) {
        return r.why;
    }
    return {};
}

}  // namespace model_files
