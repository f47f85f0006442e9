// Velmora.Core.utils: small helpers shared by the package — WOE/IV columns,
// directory creation, model files and feature names of fitted models.
//
// Model files are written with skops (a zip of JSON and numpy arrays) and
// read back only when every type they reference is one skops trusts itself
// or one of an explicit list of classes below; nothing is ever unpickled.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/feature_names.hpp"
#include "common/vm.hpp"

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

const char* kCalcWoeDoc = R"(按行计算 WOE：ln(坏样本占比 / 好样本占比)。

参数:
    data: 每行一个分箱的数据框
    bad_pct: 坏样本占比列名
    good_pct: 好样本占比列名

返回:
    pd.Series，与 data 的行一一对应；占比为 0 时给出 ±inf 或 NaN，原样保留。
)";

const char* kCalcIvDoc = R"(按行计算 IV 项：(坏占比 − 好占比) × ln(坏占比 / 好占比)。

参数:
    data: 每行一个分箱的数据框
    bad_pct: 坏样本占比列名
    good_pct: 好样本占比列名

返回:
    pd.Series，与 data 的行一一对应；无穷值与 NaN 原样保留。
)";

const char* kMkdirDoc = R"(目录不存在时创建（含上级目录），已存在时不做任何事。

参数:
    path: 目录路径

返回:
    None
)";

const char* kSaveDoc = R"(把模型写入文件（skops 格式，不使用 pickle）。

load_model 会拒绝的模型（引用受信任类型之外的类型，或超过大小上限）在写文件之前即被拒绝（ValueError）。

参数:
    model: 已训练的模型（scikit-learn / LightGBM / XGBoost 估计器，或 None）
    path: 文件路径（str 或 os.PathLike；其他类型，如整数文件描述符，抛出 TypeError）

返回:
    None
)";

const char* kLoadDoc = R"(读取 save_model 写出的模型文件。

文件中引用的每个类型都必须是 skops 默认信任的类型，或 TRUSTED_MODEL_TYPES 中列出的类
（scikit-learn / LightGBM / XGBoost 估计器及其校准器保存时所需的类，按完整名称逐个列出，
从不按库信任，也从不信任函数），且列出的类只能以 save_model 为它写出的节点种类出现
（ObjectNode：按保存的状态重建实例，不调用构造函数；OrderedDict 另可为 DictNode / TypeNode），
模块名与类名分别比对；否则抛出 ValueError，不会构建任何对象。
这些名称只从 schema.json 检查，不解压其他成员；zip 声明的解压后总大小超过 MAX_MODEL_BYTES
（1 GiB），或 schema.json 超过 MAX_MODEL_SCHEMA_BYTES（256 MiB）的文件，在读取任何成员之前即被拒绝。
schema.json 在解析之前按字节逐段计数其中的 JSON 值（容器、字符串、键、数字与字面量）：
超过 MAX_MODEL_SCHEMA_VALUES（4,000,000）个值、嵌套超过 200 层或含非 ASCII 字节的文件即被拒绝，
不再解压其余部分。skops 对 __id__ 相同的节点只构建一次，但检查类型时每出现一次都遍历其整棵子树：
把每个共享节点在每处出现都按其最大的一次出现计入，值数超过 MAX_MODEL_SCHEMA_EXPANDED_VALUES
（8,000,000）的文件，或节点（直接或经由其他共享节点）含有与自身 __id__ 相同的节点的文件，在 skops
读取之前即被拒绝。按 .npy 读取的数组成员先只读其头部（至多 16 KiB）：声明的数组大于该成员声明的
解压后大小、为对象数组或头部版本不是 1.0 / 2.0 的文件即被拒绝；稀疏矩阵节点（SparseMatrixNode，
save_model 从不写出）同样被拒绝。
skops 对每个它单独构建的节点都会解压一次该节点所读的成员：同一成员被不属于同一共享节点的多个节点读取的文件即被拒绝；
节点交给内存分配的大小也以 save_model 写出的文件为限：numpy Generator 的种子序列池超过 64 个字、熵与派生键超过
65,536 个 32 位字或不是数字，Generator 所指的比特生成器不是 numpy 的 BitGenerator 类，scikit-learn 决策树的输出数
超出其类别数成员所能容纳，或其节点数组不是一维，按 numpy 标量类重建的数组所含值的种类与该类不符，均被拒绝。其他无法按 save_model 的格式读取的文件（节点结构不符、成员 CRC 校验失败、
路径是目录等）同样抛出 ValueError（“… is not a model file written by save_model (…)”），
指明调用者给出的路径；内存不足、缺少库与 KeyboardInterrupt 原样抛出。

参数:
    path: 文件路径（str 或 os.PathLike；其他类型抛出 TypeError）

返回:
    模型对象
)";

const char* kFeatureNamesDoc = R"(返回已训练模型的输入特征名（按模型中的顺序）。

支持 scikit-learn 估计器（feature_names_in_）、LightGBM、XGBoost，以及校准器、
流水线等包装器（取其内部估计器的特征名）。

参数:
    model: 模型对象

返回:
    特征名列表；无法得到时返回 None。
)";

// One share column of `data` as a contiguous float64 array (missing -> NaN).
py::array_t<double> share_column(const py::object& data, const py::object& col) {
    py::object s = vm::one_column(data, col, "share column");
    py::object arr = s.attr("to_numpy")(py::arg("dtype") = "float64",
                                        py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
    return vm::c_view_of<double>(arr, ("column " + vm::py_repr(col)).c_str(), "share column");
}

template <typename F>
py::object rowwise(vm::Args& a, const char* fname, F f) {
    const py::object& data = a[0];
    if (!py::isinstance(data, vm::pd().attr("DataFrame"))) {
        PyErr_Format(PyExc_TypeError, "%s: data must be a pandas DataFrame, got %s", fname,
                     Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    auto x = share_column(data, a[1]);
    auto y = share_column(data, a[2]);
    const py::ssize_t n = x.shape(0);
    py::array_t<double> out(n);
    const double* px = x.data();
    const double* py_ = y.data();
    double* po = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) po[i] = f(px[i], py_[i]);
    return vm::pd().attr("Series")(out, py::arg("index") = data.attr("index"));
}

// IEEE arithmetic gives the documented values without warnings:
// x/0 -> inf, 0/0 -> NaN, log(0) -> -inf, log(inf) -> inf.
py::object calc_woe(vm::Args& a) {
    return rowwise(a, "calc_woe", [](double x, double y) { return std::log(x / y); });
}

py::object calc_iv(vm::Args& a) {
    return rowwise(a, "calc_iv", [](double x, double y) { return (x - y) * std::log(x / y); });
}

py::object mkdir_if_not_exist(vm::Args& a) {
    py::module_::import("os").attr("makedirs")(a[0], py::arg("exist_ok") = true);
    return py::none();
}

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

// The untrusted types of a stored model split into those on the list and
// the rest.
std::pair<py::list, py::list> split_types(const py::object& untrusted) {
    py::list trusted, refused;
    for (py::handle t : untrusted) {
        (trusted_type(py::cast<std::string>(py::str(t))) ? trusted : refused).append(t);
    }
    return {trusted, refused};
}

// The path of a model file as a str: a str or an os.PathLike object, checked
// before any file is touched.  Anything else (an int would be taken for an
// open file descriptor, and written to and closed) is a TypeError.
py::object model_path(const py::object& path, const char* who) {
    py::module_ os = py::module_::import("os");
    if (!vm::is_path(path)) {
        PyErr_Format(PyExc_TypeError, "%s: path must be a str or an os.PathLike object, got %.200s", who,
                     Py_TYPE(path.ptr())->tp_name);
        throw py::error_already_set();
    }
    return os.attr("fsdecode")(path);
}

std::string refusal(const char* who, const py::object& path, const py::list& refused) {
    return std::string(who) + ": " + vm::path_text(path) + " references untrusted types " + vm::py_repr(refused) +
           "; load_model refuses such a file";
}

std::string not_a_model_text(const char* who, const py::object& path, const std::string& why) {
    return std::string(who) + ": " + vm::path_text(path) + " is not a model file written by save_model (" + why + ")";
}

[[noreturn]] void not_a_model_file(const char* who, const py::object& path, const std::string& why) {
    throw py::value_error(not_a_model_text(who, path, why));
}

// An error as "Type: text" for a message, cut to a readable length; text
// that is not valid Unicode (a lone surrogate of a path) shown escaped.
std::string error_text(const py::error_already_set& e) {
    std::string why = vm::py_str(e.type().attr("__name__"));
    py::bytes raw = py::str(e.value()).attr("encode")("utf-8", "backslashreplace");
    std::string text = raw.cast<std::string>();
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text.empty() ? why : why + ": " + text;
}

// `what` says how large the file (or a part of it) is.
[[noreturn]] void too_large(const char* who, const py::object& path, const std::string& what,
                            unsigned long long limit, const char* unit = "byte") {
    throw py::value_error(std::string(who) + ": " + vm::path_text(path) + " " + what + ", over the " +
                          std::to_string(limit) + "-" + unit + " limit; load_model refuses such a file");
}

std::string bytes_text(unsigned long long n) { return std::to_string(n) + " bytes"; }

// A value of the file named in a message, cut to a readable length.
std::string short_repr(py::handle v) {
    std::string r = vm::py_repr(PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 80
                                    ? py::reinterpret_borrow<py::object>(v)[py::slice(0, 80, 1)]
                                    : py::reinterpret_borrow<py::object>(v));
    return r.size() > 100 ? r.substr(0, 100) + "..." : r;
}

std::string node_text(const std::string& module, const std::string& cls, const std::string& loader) {
    return module + "." + cls + " (" + loader + ", module '" + module + "', class '" + cls + "')";
}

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

    // The next bytes of the text; false once a byte is not ASCII or a bound
    // is passed (the rest need not be read).
    bool feed(const unsigned char* p, std::size_t n, unsigned long long max_values, unsigned long long max_depth) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            if (c == 0 || c > 127) {
                ascii = false;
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
            case ',':
            case ':':
                in_scalar_ = false;
                break;
            default:                   // a number or a literal (true, false, null, NaN, ...)
                if (!in_scalar_) ++values;
                in_scalar_ = true;
            }
            if (values > max_values || depth > max_depth) return false;
        }
        return true;
    }

private:
    unsigned long long open_ = 0;      // containers open here
    bool in_string_ = false;
    bool escaped_ = false;             // the previous byte was a backslash inside a string
    bool in_scalar_ = false;
};

// Sizes that stop at the largest count instead of wrapping around.
constexpr unsigned long long kCountMax = std::numeric_limits<unsigned long long>::max();

unsigned long long sat_add(unsigned long long a, unsigned long long b) { return b > kCountMax - a ? kCountMax : a + b; }

unsigned long long sat_mul(unsigned long long a, unsigned long long b) {
    return a != 0 && b > kCountMax / a ? kCountMax : a * b;
}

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
    unsigned long long total(std::string& fault) {
        const std::uint32_t n_occ = static_cast<std::uint32_t>(local_.size());

        // The ids: occurrences sorted by hash, each run of one hash one id.
        std::vector<std::uint32_t> occ(n_occ - 1);
        for (std::uint32_t o = 1; o < n_occ; ++o) occ[o - 1] = o;
        std::sort(occ.begin(), occ.end(), [&](std::uint32_t a, std::uint32_t b) {
            return key_[a].hash != key_[b].hash ? key_[a].hash < key_[b].hash : a < b;
        });
        // occ_start[i] is where id i's run begins; a tree without ids has none.
        std::vector<std::uint32_t> id_of(n_occ, kNone), occ_start;
        if (!occ.empty()) occ_start.push_back(0);
        for (std::uint32_t p = 0; p < occ.size(); ++p) {
            const Key& k = key_[occ[p]];
            if (p > 0 && k.hash == key_[occ[p - 1]].hash) {
                const Key& first = key_[occ[occ_start.back()]];
                const int eq = k.id == first.id ? 1 : PyObject_RichCompareBool(k.id, first.id, Py_EQ);
                if (eq < 0) PyErr_Clear();
                if (eq != 1) {
                    fault = "the __id__ values " + short_repr(first.id) + " and " + short_repr(k.id) +
                            " differ but hash alike";
                    return 0;
                }
            } else if (p > 0) {
                occ_start.push_back(p);
            }
            id_of[occ[p]] = static_cast<std::uint32_t>(occ_start.size() - 1);
        }
        occ_start.push_back(static_cast<std::uint32_t>(occ.size()));
        const std::uint32_t n_ids = static_cast<std::uint32_t>(occ_start.size() - 1);
        id_of_ = id_of;
        occ_ = occ;
        occ_start_ = occ_start;

        // The ids each occurrence holds, grouped by occurrence.
        std::vector<std::uint32_t> edge_start(n_occ + 1, 0), held(n_occ - 1);
        for (std::uint32_t o = 1; o < n_occ; ++o) ++edge_start[owner_[o] + 1];
        for (std::uint32_t o = 0; o < n_occ; ++o) edge_start[o + 1] += edge_start[o];
        {
            std::vector<std::uint32_t> next(edge_start.begin(), edge_start.end() - 1);
            for (std::uint32_t o = 1; o < n_occ; ++o) held[next[owner_[o]]++] = id_of[o];
        }
        auto occurrence_size = [&](std::uint32_t o, const std::vector<unsigned long long>& size) {
            unsigned long long s = local_[o];
            for (std::uint32_t k = edge_start[o]; k < edge_start[o + 1]; ++k) s = sat_add(s, size[held[k]]);
            return s;
        };

        // Depth first over the ids: an id is sized once every id its
        // occurrences hold is.
        enum : unsigned char { kNew, kOpen, kDone };
        std::vector<unsigned char> state(n_ids, kNew);
        std::vector<unsigned long long> size(n_ids, 0);
        struct Frame {
            std::uint32_t id, pos, edge;          // the occurrence (a place in occ) and the edge next looked at
        };
        auto frame = [&](std::uint32_t id) { return Frame{id, occ_start[id], edge_start[occ[occ_start[id]]]}; };
        std::vector<Frame> stack;
        for (std::uint32_t start = 0; start < n_ids; ++start) {
            if (state[start] != kNew) continue;
            state[start] = kOpen;
            stack.push_back(frame(start));
            while (!stack.empty()) {
                Frame& f = stack.back();
                bool pushed = false;
                while (!pushed && f.pos < occ_start[f.id + 1]) {
                    const std::uint32_t o = occ[f.pos];
                    if (f.edge == edge_start[o + 1]) {
                        if (++f.pos < occ_start[f.id + 1]) f.edge = edge_start[occ[f.pos]];
                        continue;
                    }
                    const std::uint32_t next = held[f.edge++];
                    if (state[next] == kDone) continue;
                    if (state[next] == kOpen) {
                        fault = "the node of __id__ " + short_repr(key_[occ[occ_start[next]]].id) +
                                " holds a node of the same __id__";
                        return 0;
                    }
                    state[next] = kOpen;
                    stack.push_back(frame(next));      // f is not used past this point
                    pushed = true;
                }
                if (pushed) continue;
                const std::uint32_t id = f.id;
                unsigned long long s = 0;
                for (std::uint32_t p = occ_start[id]; p < occ_start[id + 1]; ++p)
                    s = std::max(s, occurrence_size(occ[p], size));
                size[id] = s;
                state[id] = kDone;
                stack.pop_back();
            }
        }
        return occurrence_size(kRoot, size);
    }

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

// What the node tree of schema.json says, read from the JSON alone: the
// nodes that name a listed class other than as save_model writes it, and the
// archive members the nodes read.
struct SchemaScan {
    py::list offending;
    py::list members;
    py::list arrays;              // the members read as .npy files
    py::list scalars;             // (member, module, class) of arrays rebuilt as a scalar of that class
    py::set vectors;              // members whose array must have one dimension (a tree's nodes)
    std::string malformed;        // the first node save_model would not write, reported after the names
    unsigned long long expanded = 0;  // the tree's size as skops walks it (ExpandedSize)
    std::string shared;           // or why its shared nodes cannot be sized
};

// Nodes met by the scan that are checked once the shared nodes are known
// (borrowed from the parsed tree, alive while it is scanned).
struct NodeRefs {
    std::vector<std::pair<PyObject*, PyObject*>> reads;   // (member, node) of each node reading a member
    std::vector<PyObject*> generators;                    // RandomGeneratorNode
    std::vector<PyObject*> trees;                         // TreeNode
};

// A node skops reads as an array from an .npy member of the archive.
bool numpy_array_node(PyObject* node) {
    PyObject* loader = PyDict_GetItemString(node, "__loader__");
    PyObject* type = PyDict_GetItemString(node, "type");
    return loader && PyUnicode_Check(loader) && PyUnicode_CompareWithASCIIString(loader, "NdArrayNode") == 0 && type &&
           PyUnicode_Check(type) && PyUnicode_CompareWithASCIIString(type, "numpy") == 0;
}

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
    }

private:
    // Kinds of place; a place is checked once for its kind, so a node shared
    // by many places (and many occurrences of one id) costs one check.
    enum Place : std::uintptr_t { kSeedSeq, kPool, kBitGenerator, kBitGeneratorName, kTreeArgs, kTreeState, kTreeNodes,
                                  kPlaces };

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

    // The largest whole number the nodes at `place` build (null when one of
    // them is no JsonNode of a whole number), once per place.
    py::object largest_int(PyObject* place) {
        const std::uintptr_t key = shared_.build_key(place);
        if (auto it = largest_.find(key); it != largest_.end()) return it->second;
        py::object most = py::int_(0);
        for (PyObject* n : built_at(place)) {
            py::object v = json_value(n);
            if (!is_int(v)) {
                most = py::object();
                break;
            }
            if (v.attr("__gt__")(most).cast<bool>()) most = v;
        }
        return largest_[key] = most;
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
                             "features, an array member of class counts, a count of outputs)";
        for (PyObject* node : built_at(place)) {
            PyObject* items = loader_is(node, "TupleNode") ? PyDict_GetItemString(node, "content") : nullptr;
            if (!items || !PyList_Check(items) || PyList_GET_SIZE(items) != 3) return fail(unlike);
            PyObject* outputs = PyList_GET_ITEM(items, 2);
            PyObject* classes = PyList_GET_ITEM(items, 1);
            if (!PyDict_Check(outputs) || !PyDict_Check(classes)) continue;           // skops fails on it
            const py::object most = largest_int(outputs);
            const auto [bytes, member] = smallest_array(classes);
            if (!most || !member) return fail(unlike);
            if (most.attr("__gt__")(py::int_(bytes / 8)).cast<bool>())
                return fail("a tree of " + short_repr(most) + " outputs whose class counts (the member " +
                            short_repr(member) + ", " + bytes_text(bytes) + ") cannot hold one count for each");
        }
        return true;
    }
};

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

unsigned long long as_size(py::handle v) { return py::cast<unsigned long long>(v); }

// numpy allocates the whole array a .npy header declares before it reads the
// data, so a header of a few bytes declaring terabytes would fail the load
// with MemoryError, which load_model leaves to the caller as no fault of the
// file.  So the header of every member read as an array is read first, with
// numpy's own reader (at most kNpyHeaderBytes of the member inflated), and
// the array it declares must fit in the bytes the member declares.  An
// object array, which np.load refuses without pickle, is refused here too,
// as is a header version save_model does not write (1.0 and 2.0 only).
// A tree's nodes (`vectors`) must be an array of one dimension.  An array
// skops passes to a scalar class (`scalars`: member, module, class) must be
// of that class's own kind, as save_model writes a numpy
// scalar: numpy.bytes_ or numpy.void given an int allocates that many bytes.
void check_array_headers(const py::object& zf, const py::object& names, const SchemaScan& scan, const char* who,
                         const py::object& path) {
    const py::list& arrays = scan.arrays;
    const py::list& scalars = scan.scalars;
    py::module_ format = py::module_::import("numpy.lib.format");
    py::object bytes_io = py::module_::import("io").attr("BytesIO");
    py::object seen = vm::builtin("set")();
    py::dict dtypes;
    for (py::handle name : arrays) {
        if (!names.contains(name) || seen.contains(name)) continue;
        seen.attr("add")(name);
        const std::string what = "the array member " + short_repr(name);
        py::object info = zf.attr("getinfo")(name);
        const unsigned long long size = as_size(info.attr("file_size"));
        py::object head;
        {
            py::object member = zf.attr("open")(info);
            try {
                head = member.attr("read")(static_cast<long long>(std::min<unsigned long long>(kNpyHeaderBytes, size)));
            } catch (...) {
                member.attr("close")();
                throw;
            }
            member.attr("close")();
        }
        py::object f = bytes_io(head);
        py::object version = format.attr("read_magic")(f);
        const char* reader = nullptr;
        if (version.equal(py::make_tuple(1, 0))) reader = "read_array_header_1_0";
        if (version.equal(py::make_tuple(2, 0))) reader = "read_array_header_2_0";
        if (!reader) not_a_model_file(who, path, what + " has a .npy header of version " + vm::py_str(version));
        py::tuple header = format.attr(reader)(f);
        py::object shape = header[0], dtype = header[2];
        if (vm::truth(dtype.attr("hasobject"))) not_a_model_file(who, path, what + " holds Python objects");
        dtypes[name] = dtype;
        if (py::len(shape) != 1 && scan.vectors.contains(name))
            not_a_model_file(who, path, what + " holds an array of shape " + short_repr(shape) +
                                            " where a tree's nodes (one dimension) stand");
        // The exact byte count, or the largest count when it cannot be held
        // (a negative dimension counts as one).
        bool unbounded = false;
        unsigned long long count = 1;
        for (py::handle d : shape) {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(d.ptr(), &overflow);
            if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow != 0 || n < 0) {
                unbounded = true;
                break;
            }
            count = sat_mul(count, static_cast<unsigned long long>(n));
        }
        std::string type = vm::py_str(dtype);
        if (type.size() > 100) type = type.substr(0, 100) + "...";
        const unsigned long long itemsize = std::max<unsigned long long>(1, as_size(dtype.attr("itemsize")));
        const unsigned long long need = unbounded ? kCountMax : sat_mul(count, itemsize);
        if (need > size)
            not_a_model_file(who, path,
                             what + " declares an array of shape " + short_repr(shape) + " and dtype " + type + " (" +
                                 (need == kCountMax ? std::string("too many bytes to count") : bytes_text(need)) +
                                 "), more than the " + bytes_text(size) + " of the member");
    }
    py::object np = vm::np();
    for (py::handle entry : scalars) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(entry);
        if (!dtypes.contains(t[0])) continue;                 // not in the archive: skops fails on it
        py::object dtype = dtypes[t[0]];
        py::object cls = vm::py_str(t[1]) == "numpy" ? py::getattr(np, t[2], py::none()) : py::none();
        py::object kind;
        try {
            if (!cls.is_none() && PyType_Check(cls.ptr()) &&
                PyObject_IsSubclass(cls.ptr(), np.attr("generic").ptr()) == 1)
                kind = np.attr("dtype")(cls).attr("kind");
        } catch (py::error_already_set&) {
            kind = py::object();                // np.generic and its abstract kinds have no dtype
        }
        PyErr_Clear();
        if (!kind || !kind.equal(dtype.attr("kind")))
            not_a_model_file(who, path,
                             "the array member " + short_repr(t[0]) + " holds " + vm::py_str(dtype) +
                                 " values for the class " + short_repr(py::str(t[1]) + py::str(".") + py::str(t[2])) +
                                 ", which save_model writes with values of its own kind");
    }
}

// The checks a model file passes before skops builds anything from it, on
// the bytes that will be loaded: the sizes its zip declares against the
// bounds (nothing inflated yet), schema.json read with a cap, the names of
// its node tree and its size with shared nodes expanded from the JSON alone,
// then skops's own verdict on that tree, given the schema and empty members,
// so that no member is inflated either, and last the headers of the arrays.
// zipfile never yields more of a member than its declared size (a member
// that inflates further fails its CRC check or comes back cut), so the
// declared total bounds what loading inflates; schema.json is read with a
// cap all the same.  Returns the listed names the file uses, to pass to
// skops as trusted.
py::list checked_archive(const py::bytes& data, const char* who, const py::object& path) {
    // Imported first: skops imports the scikit-learn modules whose losses
    // its LossNode resolves, which the scan expects to find imported.
    py::object sio = py::module_::import("skops.io");
    const unsigned long long file_size = static_cast<unsigned long long>(py::len(data));
    if (file_size > kMaxModelBytes) too_large(who, path, "is " + bytes_text(file_size), kMaxModelBytes);
    py::module_ zipfile = py::module_::import("zipfile");
    py::object bytes_io = py::module_::import("io").attr("BytesIO");
    py::object bad_zip = zipfile.attr("BadZipFile");
    if (file_size == 0) not_a_model_file(who, path, "the file is empty");
    py::object zf;
    try {
        zf = zipfile.attr("ZipFile")(bytes_io(data));
    } catch (py::error_already_set& e) {
        if (!e.matches(bad_zip)) throw;
        not_a_model_file(who, path, "not a zip archive, or a truncated one: " + error_text(e));
    }
    unsigned long long total = 0;
    py::object schema_info;
    py::dict member_sizes;          // what each member declares (zipfile reads the last of one name)
    for (py::handle info : zf.attr("infolist")()) {
        const unsigned long long size = as_size(info.attr("file_size"));
        total = sat_add(total, size);
        member_sizes[info.attr("filename")] = py::int_(size);
        if (vm::py_str(info.attr("filename")) == "schema.json") schema_info = py::reinterpret_borrow<py::object>(info);
    }
    if (!schema_info) not_a_model_file(who, path, "no schema.json");
    const unsigned long long schema_size = as_size(schema_info.attr("file_size"));
    if (schema_size > kMaxSchemaBytes)
        too_large(who, path, "declares a schema.json of " + bytes_text(schema_size), kMaxSchemaBytes);
    if (total > kMaxModelBytes) too_large(who, path, "declares members inflating to " + bytes_text(total), kMaxModelBytes);

    // Read in pieces, each counted as it comes: a file past a bound is
    // refused without inflating the rest.
    constexpr long long kPiece = 1 << 22;
    JsonShape shape;
    py::list pieces;
    unsigned long long read = 0;
    try {
        py::object member = zf.attr("open")(schema_info);
        try {
            for (;;) {
                py::object piece = member.attr("read")(kPiece);
                if (!PyBytes_Check(piece.ptr())) throw py::type_error("schema.json read as " + vm::py_repr(py::type::of(piece)));
                const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(piece.ptr()));
                if (size == 0) break;
                read += size;
                if (read > kMaxSchemaBytes)
                    too_large(who, path, "inflates schema.json to more than " + bytes_text(kMaxSchemaBytes),
                              kMaxSchemaBytes);
                const auto* text = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(piece.ptr()));
                bool more;
                {
                    // The bytes object is immutable and held here: read without the GIL.
                    py::gil_scoped_release nogil;
                    more = shape.feed(text, size, kMaxSchemaValues, kMaxSchemaDepth);
                }
                if (!more) break;
                pieces.append(piece);
            }
        } catch (...) {
            member.attr("close")();
            throw;
        }
        member.attr("close")();
    } catch (py::error_already_set& e) {
        if (!e.matches(bad_zip)) throw;
        not_a_model_file(who, path, "schema.json cannot be read: " + error_text(e));
    }
    if (!shape.ascii) not_a_model_file(who, path, "schema.json is not ASCII text");
    if (shape.values > kMaxSchemaValues)
        too_large(who, path, "holds more than " + std::to_string(kMaxSchemaValues) + " JSON values in schema.json",
                  kMaxSchemaValues, "value");
    if (shape.depth > kMaxSchemaDepth)
        not_a_model_file(who, path, "schema.json nests deeper than " + std::to_string(kMaxSchemaDepth) + " levels");
    py::object raw = py::bytes().attr("join")(pieces);
    pieces = py::list();

    SchemaScan scan;
    {
        // Parsed in a scope of its own: one parse of the tree alive at a time.
        py::object schema;
        try {
            schema = py::module_::import("json").attr("loads")(raw);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            not_a_model_file(who, path, "schema.json is not JSON");
        }
        if (!PyDict_Check(schema.ptr())) not_a_model_file(who, path, "schema.json holds no node");
        scan = scan_schema(schema, who, path, member_sizes);
    }
    if (py::len(scan.offending) > 0) throw py::value_error(refusal(who, path, scan.offending));
    if (!scan.malformed.empty()) not_a_model_file(who, path, scan.malformed);
    if (!scan.shared.empty()) not_a_model_file(who, path, scan.shared);
    if (scan.expanded > kMaxExpandedValues)
        too_large(who, path,
                  "expands to more than " + std::to_string(kMaxExpandedValues) +
                      " JSON values in schema.json, a shared node (a repeated __id__) counted wherever it occurs",
                  kMaxExpandedValues, "value");

    // skops's verdict (the types each node kind trusts by default) on the same
    // tree, with every member it names present but empty.
    py::object names = vm::builtin("set")(zf.attr("namelist")());
    py::object stub = bytes_io();
    {
        py::object out = zipfile.attr("ZipFile")(stub, "w");
        try {
            out.attr("writestr")("schema.json", raw);
            py::object written = vm::builtin("set")();
            for (py::handle m : scan.members) {
                if (names.contains(m) && !written.contains(m)) {
                    out.attr("writestr")(m, py::bytes());
                    written.attr("add")(m);
                }
            }
        } catch (...) {
            out.attr("close")();
            throw;
        }
        out.attr("close")();
    }
    raw = py::object();           // the stub holds the text now: one copy fewer while skops reads it
    py::object stub_bytes = stub.attr("getvalue")();
    stub = py::object();
    py::object untrusted = sio.attr("get_untrusted_types")(py::arg("data") = stub_bytes);
    auto [trusted, refused] = split_types(untrusted);
    if (py::len(refused) > 0) throw py::value_error(refusal(who, path, refused));
    check_array_headers(zf, names, scan, who, path);
    return trusted;
}

// The bytes of a model file, read once (what is checked is what is loaded)
// and only from a regular file no larger than the bound.  The file is opened
// without blocking, so a FIFO (or a device that would wait) is refused
// instead of hanging the call.
py::bytes read_model_file(const py::object& path, const char* who) {
    py::module_ os = py::module_::import("os");
    py::object flags = os.attr("O_RDONLY");
    for (const char* extra : {"O_NONBLOCK", "O_BINARY", "O_CLOEXEC"}) {
        if (py::hasattr(os, extra)) flags = flags.attr("__or__")(os.attr(extra));
    }
    py::object fd = os.attr("open")(path, flags);
    py::object f;
    py::object st;
    try {
        // Checked on the descriptor, before a file object is made of it (a
        // directory opens, and would fail there naming the descriptor).
        st = os.attr("fstat")(fd);
        if (!vm::truth(py::module_::import("stat").attr("S_ISREG")(st.attr("st_mode"))))
            not_a_model_file(who, path, "not a regular file");
        f = os.attr("fdopen")(fd, "rb");
    } catch (...) {
        os.attr("close")(fd);
        throw;
    }
    py::object data;
    try {
        const unsigned long long size = as_size(st.attr("st_size"));
        if (size > kMaxModelBytes) too_large(who, path, "is " + bytes_text(size), kMaxModelBytes);
        data = f.attr("read")(kMaxModelBytes + 1);
    } catch (...) {
        f.attr("close")();
        throw;
    }
    f.attr("close")();
    return py::reinterpret_borrow<py::bytes>(data);
}

// A model load_model would refuse is refused here, before anything is
// written: the model is serialised in memory, checked, then written.
py::object save_model(vm::Args& a) {
    const py::object path = model_path(a[1], "save_model");
    py::object sio = py::module_::import("skops.io");
    py::bytes blob = sio.attr("dumps")(a[0]);
    checked_archive(blob, "save_model", path);
    py::object f = py::module_::import("builtins").attr("open")(path, "wb");
    try {
        f.attr("write")(blob);
    } catch (...) {
        f.attr("close")();
        throw;
    }
    f.attr("close")();
    return py::none();
}

// Whatever reading the file's bytes raises, beyond the checks' own refusals,
// says the file is not one save_model wrote (a node of the wrong shape, a
// member failing its CRC, an array header numpy cannot read, a booster text
// its library refuses), and is reported so, naming the path, with the
// original error as the cause.  Not what is no fault of the file: running
// out of memory, a missing library, a warning the caller turned into an
// error, and what is not an Exception (KeyboardInterrupt, SystemExit).
[[noreturn]] void malformed(py::error_already_set& e, const char* who, const py::object& path) {
    if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError) || e.matches(PyExc_ImportError) ||
        e.matches(PyExc_Warning))
        throw;
    py::raise_from(e, PyExc_ValueError, not_a_model_text(who, path, error_text(e)).c_str());
    throw py::error_already_set();
}

py::object load_model(vm::Args& a) {
    const py::object path = model_path(a[0], "load_model");
    py::object sio = py::module_::import("skops.io");
    py::bytes data = read_model_file(path, "load_model");
    try {
        py::list trusted = checked_archive(data, "load_model", path);
        return sio.attr("loads")(data, py::arg("trusted") = trusted);
    } catch (py::error_already_set& e) {
        malformed(e, "load_model", path);
    }
}

// A list of str from whatever sequence a library keeps its names in.
py::object name_list(const py::object& v) {
    if (vm::is_none(v)) return py::none();
    py::list out;
    for (py::handle x : py::iter(v)) out.append(py::str(x));
    return py::len(out) ? py::object(out) : py::object(py::none());
}

// getattr that treats any failure (unfitted estimator, missing booster) as absent.
py::object probe(const py::object& obj, const char* name, bool call = false) {
    try {
        if (!py::hasattr(obj, name)) return py::object();
        py::object v = obj.attr(name);
        if (call) {
            if (!PyCallable_Check(v.ptr())) return py::object();
            v = v();
        } else if (PyCallable_Check(v.ptr())) {
            return py::object();
        }
        return vm::is_none(v) ? py::object() : v;
    } catch (py::error_already_set&) {
        return py::object();
    }
}

py::object feature_names(const py::object& model, int depth) {
    if (vm::is_none(model) || depth > 8) return py::none();
    // scikit-learn (and the sklearn APIs of the boosters), LightGBM, XGBoost.
    if (py::object v = probe(model, "feature_names_in_")) return name_list(v);
    if (py::object v = probe(model, "feature_name_")) return name_list(v);
    if (py::object v = probe(model, "feature_names")) return name_list(v);       // xgboost.Booster
    if (py::object v = probe(model, "feature_name", true)) return name_list(v);  // lightgbm.Booster
    if (py::object b = probe(model, "get_booster", true)) {
        if (py::object v = probe(b, "feature_names")) return name_list(v);
    }
    // Wrappers: the fitted inner estimator decides.
    if (py::object cc = probe(model, "calibrated_classifiers_")) {
        if (py::len(cc) > 0) {
            py::object inner = probe(cc[py::int_(0)], "estimator");
            if (inner) return feature_names(inner, depth + 1);
        }
    }
    if (py::object steps = probe(model, "steps")) {
        if (py::len(steps) > 0) return feature_names(steps[py::int_(0)][py::int_(1)], depth + 1);
    }
    if (py::object inner = probe(model, "estimator_")) return feature_names(inner, depth + 1);
    return py::none();
}

py::object get_feature_names(vm::Args& a) {
    py::object names = feature_names(a[0], 0);
    // A LightGBM classifier trained by Boost_Desk (or a wrapper around one):
    // the caller's names, not the booster's rewritten ones.
    if (py::object caller = vm::caller_feature_names(a[0], names)) return name_list(caller);
    return names;
}

}  // namespace

PYBIND11_MODULE(utils, m) {
    m.attr("os") = py::module_::import("os");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    py::list types;
    for (const TrustedType& t : kTrustedTypes) types.append(py::str(full_name(t)));
    m.attr("TRUSTED_MODEL_TYPES") = py::tuple(types);
    m.attr("MAX_MODEL_BYTES") = py::int_(kMaxModelBytes);
    m.attr("MAX_MODEL_SCHEMA_BYTES") = py::int_(kMaxSchemaBytes);
    m.attr("MAX_MODEL_SCHEMA_VALUES") = py::int_(kMaxSchemaValues);
    m.attr("MAX_MODEL_SCHEMA_EXPANDED_VALUES") = py::int_(kMaxExpandedValues);

    vm::def(m, "calc_woe", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_woe, kCalcWoeDoc);
    vm::def(m, "calc_iv", {vm::req("data"), vm::req("bad_pct"), vm::req("good_pct")}, calc_iv, kCalcIvDoc);
    vm::def(m, "mkdir_if_not_exist", {vm::req("path")}, mkdir_if_not_exist, kMkdirDoc);
    vm::def(m, "save_model", {vm::req("model"), vm::req("path")}, save_model, kSaveDoc);
    vm::def(m, "load_model", {vm::req("path")}, load_model, kLoadDoc);
    vm::def(m, "get_feature_names", {vm::req("model")}, get_feature_names, kFeatureNamesDoc);
}
