// Reading and writing model files: the file and its zip against the bounds,
// the checks in their order, then skops.
#include <algorithm>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/model_files/json_scan.hpp"
#include "Core/model_files/lightgbm.hpp"
#include "common/atomic_file.hpp"
#include "common/boundary.hpp"
#include "common/arg_checks.hpp"
#include "Core/model_files/model_files.hpp"

namespace model_files {
namespace {

const char* kSaveDoc = R"(把模型写入文件（skops 格式，不使用 pickle）。

load_model 会拒绝的模型（含 TRUSTED_MODEL_TYPES 之外的类、线程数超出 ±1,024 等，或超过大小上限）在写文件之前即被拒绝
（ValueError，说明模型含有什么而无法保存，不写任何文件）。

参数:
    model: 已训练的模型（scikit-learn / LightGBM / XGBoost 估计器，或 None）
    path: 文件路径（str 或 os.PathLike；其他类型，如整数文件描述符，抛出 TypeError）

返回:
    None
)";

const char* kLoadDoc = R"(读取 save_model 写出的模型文件。

文件中引用的每个类型都必须是 TRUSTED_MODEL_TYPES 中列出的类（逻辑回归、决策树、随机森林、
梯度提升、LightGBM、XGBoost 及包裹它们的 CalibratedClassifierCV 保存时所需的类与其中的数值、容器，
按完整名称逐个列出，从不按库信任，不用 skops 的默认信任集合，也从不信任函数；SVC、KNeighborsClassifier
等其他类在任何位置出现均被拒绝并指明类名），且列出的类只能以 save_model 为它写出的节点种类出现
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
超出其类别数成员所能容纳，或其节点数组不是一维，按 numpy 标量类重建的数组所含值的种类与该类不符，均被拒绝。
save_model 从不写出的节点种类（MaskedArrayNode、DTypeNode、BytesNode、SetNode、SliceNode、函数、方法、构造调用等）
无论出现在何处均被拒绝，各处的值也只能由 save_model 在该处写出的节点种类构建。scikit-learn 决策树（单独、在森林、
梯度提升或校准模型中）的节点数组在 skops 构建之前读取并检查：节点数与 node_count 不符、子节点越界或不在父节点之后、
叶子之外出现 -1 或叶子只有一侧为 -1、节点未被恰好到达一次、特征越出该树及把 X 交给它的估计器的 n_features_in_、
深度与 max_depth 不符、missing_go_to_left 不是 0 / 1，或梯度提升模型每阶段不是一棵树（二项损失）的文件均被拒绝；
RandomState 与 MT19937 的 key 必须恰为 624 个 uint32、位置在 0–624，Philox 的计数器、密钥与缓冲区须为 4 / 2 / 4 个
uint64、buffer_pos 在 0–4；PCG64 / PCG64DXSM 的 state 与 inc 须为 0 至 2^128 − 1 的整数（不接受浮点数或布尔值），
且 inc 为奇数（numpy 播种时总是如此；偶数增量可使生成器停在不动点，每次抽样结果相同）。bytearray 成员按其大小的 5 倍计入 MAX_MODEL_BYTES（skops 经由整数列表构建它，
峰值约为其大小的 10 倍）。
XGBoost Booster 的模型（其状态中 handle 所指的 bytearray 成员，XGBoost 的 UBJSON 快照）在 XGBoost 读取之前逐项检查：
每个类型标记、长度与计数在读取之前核对（嵌套至多 32 层、至多 4,000,000 个值、字节须恰好读完），树的各数组长度与
节点数一致，子节点在节点数之内、位于父节点之后（右子节点紧随左子节点）、每个节点恰为一个节点的子节点且 parents
与之相符，叶节点左右均为 -1，深度至多 1,000 层，分裂特征小于特征数，特征数须使 输出数 ×（num_feature + 1）²
不超过 2^32 − 1（XGBoost 以 32 位无符号整数计算 SHAP 交互值的行长；二分类至多 65,534 个特征），字符串与键须为有效的
UTF-8，gblinear 的权重须恰为 (num_feature + 1) × 输出数 个，类别分裂的表自洽
（类别在 0..16,777,215 之内），tree_info 与 iteration_indptr 与树数及类别数相符，dart 的权重数为 0 或树数，
类别编码表自洽；每棵树的 num_feature 等于模型的 num_feature，base_score 在 XGBoost 所存的 32 位浮点数中有限，
配置（Config）与模型共有的每个值（学习器参数、目标函数及其参数、booster 名称与树数）与模型相同；
不符（以及多目标树、已删除节点，或 handle 不是 bytearray 成员）的文件即被拒绝。XGBClassifier 的 objective 与
n_classes_ 须为其 booster 的；校准模型每一折的 classes 须为其 classes_，且含该折估计器预测的每个类别，
其 n_features_in_ 须为该估计器的。
LightGBM Booster 的模型文本（其状态中的 _handle / handle）在 LightGBM 读取之前按 LightGBM 4.7 写出的格式逐行检查：
tree_sizes 与每棵树的字节数一致，每个数组的值数与 num_leaves / num_cat / num_features 相符且每个值按 LightGBM 的方式可解析，
子节点在父节点之后且在节点范围内，每个节点与叶子恰为一个节点的子节点，特征下标在 max_feature_idx 之内，decision_type
为 LightGBM 写出的取值，类别划分表自 0 递增且不超出 cat_threshold，树深至多 1,000 层（dump_model 与 pred_contrib
逐层递归），且只接受分类模型（二分类 num_class=1，或多分类 num_class = num_tree_per_iteration = K，目标函数写明 K 个类别，
树数为 K 的整数倍）；不符的文件同样被拒绝
并给出原因（否则 LightGBM 会在读取时终止解释器，或 predict_proba 永不返回、越界读取）。
模型在全部检查通过后由 load_model 自行构建，不经 skops 的加载器：每个估计器由其类的 __new__
创建，只取 MODEL_FILE_FIELDS 所列字段（其他字段被拒绝并指明字段名）经其 __setstate__ 设置；决策树由 Tree 的构造函数
（特征数、一个类别数、一个输出）与其四个状态字段构建，values 的形状须为（node_count, 1, 类别数）；LightGBM 与
XGBoost 的 booster 由检查通过且与重新写出的字节逐字节相同的模型文本或快照构建。save_model 对将写出的字节做同样的构建，拒绝其拒绝的模型。
其他无法按 save_model 的格式读取的文件（节点结构不符、成员 CRC 校验失败、
路径是目录等）同样抛出 ValueError（“… is not a model file written by save_model (…)”），
指明调用者给出的路径；内存不足、缺少库与 KeyboardInterrupt 原样抛出。

参数:
    path: 文件路径（str 或 os.PathLike；其他类型抛出 TypeError）

返回:
    模型对象
)";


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


// The checks a model file passes before skops builds anything from it, on
// the bytes that will be loaded: the sizes its zip declares against the
// bounds (nothing inflated yet), schema.json read with a cap, the names of
// its node tree and its size with shared nodes expanded from the JSON alone,
// then skops's own verdict on that tree, given the schema and empty members,
// so that no member is inflated either, and last the headers of the arrays.
// The libraries' own data (the LightGBM model texts the scan found, the
// XGBoost booster members, read before skops's verdict) is checked on
// threads meanwhile, and its faults reported after that verdict: LightGBM's
// before the nodes save_model never writes, XGBoost's after the arrays.
// zipfile never yields more of a member than its declared size (a member
// that inflates further fails its CRC check or comes back cut), so the
// declared total bounds what loading inflates; schema.json is read with a
// cap all the same.  Returns the listed names the file uses, to pass to
// skops as trusted.
// What a file that passed the checks is rebuilt from (rebuild.cpp): its
// parsed schema.json and its arrays, when load_model builds the model itself.
struct Checked {
    py::object schema;
    py::dict arrays;
    py::object zf;
};

py::list checked_archive(const py::bytes& data, const char* who, const py::object& path, Checked* built = nullptr) {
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
    // The LightGBM texts as schema.json's bytes hold them are checked from
    // the moment those bytes are read, on a thread, while the tree is counted,
    // parsed and scanned; the texts the scan reads are checked again unless
    // they are those.
    LibraryCheck early_texts;
    bool early = false;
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
                if (read == size && size < static_cast<std::size_t>(kPiece)) {
                    early_texts.start_inline_texts(py::reinterpret_borrow<py::bytes>(piece));    // the whole of it
                    early = true;
                }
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
    if (shape.padding)
        not_a_model_file(who, path, "schema.json holds a run of more than " + std::to_string(shape.padding - 1) +
                                        " whitespace bytes at nesting depth " + std::to_string(shape.padding_depth) +
                                        ", more than indentation takes there");
    if (shape.too_much_whitespace)
        not_a_model_file(who, path, "schema.json holds more whitespace than indentation takes: " +
                                        std::to_string(shape.whitespace) + " bytes in its first " +
                                        std::to_string(shape.bytes) + ", by its " + std::to_string(shape.values) +
                                        " values (at most " + std::to_string(JsonShape::kWhitespaceFloor >> 20) +
                                        " MiB and " + std::to_string(JsonShape::kWhitespacePerValue) +
                                        " bytes a value)");
    if (shape.values > kMaxSchemaValues)
        too_large(who, path, "holds more than " + std::to_string(kMaxSchemaValues) + " JSON values in schema.json",
                  kMaxSchemaValues, "value");
    if (shape.depth > kMaxSchemaDepth)
        not_a_model_file(who, path, "schema.json nests deeper than " + std::to_string(kMaxSchemaDepth) + " levels");
    py::object raw = py::bytes().attr("join")(pieces);
    pieces = py::list();

    SchemaScan scan;
    py::object protocol;            // the top node's, which skops reads first
    // The libraries' checks of their own data (LightGBM's model texts,
    // XGBoost's booster bytes) run on threads of their own while skops gives
    // its verdict; joined before anything is built, whichever way this ends.
    LibraryCheck lightgbm_texts, xgboost_boosters;
    if (!early) early_texts.start_inline_texts(py::reinterpret_borrow<py::bytes>(raw));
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
        if (std::string_view(who) == "load_model") NewerFileNote::set(file_release(schema.ptr(), who, path));
        if (PyObject* p = PyDict_GetItemString(schema.ptr(), "protocol")) protocol = py::reinterpret_borrow<py::object>(p);
        scan = scan_schema(schema, who, path, member_sizes);
        // Kept to rebuild the model from: skops never parses it again.
        if (built) {
            built->schema = schema;
            built->zf = zf;
        }
    }
    if (py::len(scan.offending) > 0) throw py::value_error(refusal(who, path, scan.offending));
    if (!scan.malformed.empty()) not_a_model_file(who, path, scan.malformed);
    if (!scan.shared.empty()) not_a_model_file(who, path, scan.shared);
    LibraryCheck* texts_check = &early_texts;
    early_texts.result();
    if (early_texts.texts() != scan.lightgbm_texts) {
        lightgbm_texts.start(lightgbm_text_fault, std::move(scan.lightgbm_texts));
        texts_check = &lightgbm_texts;
    }
    // What loading the members costs, not only what they inflate to: skops
    // builds a bytearray through a list of its bytes as ints
    // (bytearray(list(data))), some ten bytes per byte at its peak, where an
    // array member costs about two (the bytes read and the array).  So a
    // bytearray member counts kBytearrayWeight times its size against the
    // bound (the members of a file count once for each node reading them,
    // and save_model writes one), which keeps the peak of the largest file
    // admitted where the bound on arrays puts it.
    {
        unsigned long long cost = total;
        py::object counted = vm::builtin("set")();
        for (py::handle m : scan.bytearrays) {
            if (counted.contains(m) || !member_sizes.contains(m)) continue;
            counted.attr("add")(m);
            cost = sat_add(cost, sat_mul(kBytearrayWeight - 1, as_size(member_sizes[m])));
        }
        if (cost > kMaxModelBytes)
            too_large(who, path,
                      "declares members costing " + bytes_text(cost) + " to load (a bytearray member counts " +
                          std::to_string(kBytearrayWeight) + " times its size)",
                      kMaxModelBytes);
    }
    if (scan.expanded > kMaxExpandedValues)
        too_large(who, path,
                  "expands to more than " + std::to_string(kMaxExpandedValues) +
                      " JSON values in schema.json, a shared node (a repeated __id__) counted wherever it occurs",
                  kMaxExpandedValues, "value");

    // skops's verdict (the types each node kind trusts by default) on the same
    // tree, with every member it names present but empty; the booster members'
    // check running meanwhile.  A tree whose every node is of a kind
    // save_model writes, naming a listed class, needs no verdict of skops's:
    // the names the scan met are all it could name (each still checked to
    // be a class), and the rebuild makes nothing but those node kinds and
    // classes.  Only a tree holding other kinds of node goes to skops, which
    // names what they would build, and is refused.
    py::object names = vm::builtin("set")(zf.attr("namelist")());
    start_booster_checks(data, zf, names, scan, xgboost_boosters);
    if (scan.unwritten.empty()) {
        raw = py::object();
        auto [trusted, refused] = split_types(scan.listed);
        if (py::len(refused) > 0) throw py::value_error(refusal(who, path, refused));
        if (const LibraryCheck::Found f = texts_check->result(); f.index >= 0)
            not_a_model_file(who, path, "a LightGBM model text LightGBM cannot read safely: " + f.why);
        check_array_headers(zf, names, scan, who, path, built ? &built->arrays : nullptr);
        check_booster_members(zf, names, scan, xgboost_boosters, who, path);
        return trusted;
    }
    // skops reads the top node's protocol before any node.
    if (!protocol) not_a_model_file(who, path, "its top node has no 'protocol'");
    if (!PyLong_Check(protocol.ptr()) || PyBool_Check(protocol.ptr()))
        not_a_model_file(who, path, "its top node's 'protocol' is " + short_repr(protocol) + ", not a whole number");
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
    if (const LibraryCheck::Found f = texts_check->result(); f.index >= 0)
        not_a_model_file(who, path, "a LightGBM model text LightGBM cannot read safely: " + f.why);
    if (!scan.unwritten.empty()) not_a_model_file(who, path, scan.unwritten);
    check_array_headers(zf, names, scan, who, path);
    check_booster_members(zf, names, scan, xgboost_boosters, who, path);
    return trusted;
}

// Reads up to n bytes of the file object f into p, as many as it holds;
// returns how many were read.
unsigned long long read_into(const py::object& f, char* p, unsigned long long n) {
    unsigned long long got = 0;
    while (got < n) {
        vm::InterruptCheck::check();
        py::object view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(p + got, static_cast<Py_ssize_t>(n - got), PyBUF_WRITE));
        if (!view) throw py::error_already_set();
        const py::object r = f.attr("readinto")(view);
        view.attr("release")();
        const unsigned long long k = r.is_none() ? 0 : py::cast<unsigned long long>(r);
        if (k == 0) break;
        got += k;
    }
    return got;
}

// The bytes left in the file object f, counted up to `limit` (a count
// past the limit is the limit), each piece dropped as it is read.
unsigned long long bytes_to_end(const py::object& f, unsigned long long limit) {
    unsigned long long n = 0;
    while (n < limit) {
        vm::InterruptCheck::check();
        const py::object piece = f.attr("read")(std::min<unsigned long long>(1ULL << 20, limit - n));
        const auto k = PyBytes_Check(piece.ptr()) ? static_cast<unsigned long long>(PyBytes_GET_SIZE(piece.ptr())) : 0;
        if (k == 0) break;
        n += k;
    }
    return n;
}

// How often a file whose size changes while it is read is read again.
constexpr std::size_t kReadAttempts = 3;

// The buffer a file is first read into, doubled as it fills.
constexpr unsigned long long kFirstReadBytes = 1ULL << 20;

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
        // Read into one buffer that grows as it fills, never past the size
        // the file was found to have (nor the bound), then to its end to see
        // whether it changed since: a file that grew or shrank is read again
        // whole into one buffer of the size it reached (the first dropped
        // before the next is made), never joined from pieces, which held a
        // second copy of the whole file at once.  The buffer is not made at
        // the size first read: a file that shrank since (saved over by
        // another process) was given a buffer of its stale size, up to
        // 1 GiB, and failed bare where address space is limited.
        unsigned long long size = as_size(st.attr("st_size"));
        std::vector<unsigned long long> sizes{size};
        for (;;) {
            if (size > kMaxModelBytes) too_large(who, path, "is " + bytes_text(size), kMaxModelBytes);
            unsigned long long room = std::min<unsigned long long>(size, kFirstReadBytes);
            data = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
            if (!data) throw py::error_already_set();
            unsigned long long got = 0;
            for (;;) {
                got += read_into(f, PyBytes_AS_STRING(data.ptr()) + got, room - got);
                if (got < room || room == size) break;
                room = std::min(size, 2 * room);
                // Grown in place: the bytes object is still this function's alone.
                PyObject* grown = data.release().ptr();
                if (_PyBytes_Resize(&grown, static_cast<Py_ssize_t>(room)) != 0) throw py::error_already_set();
                data = py::reinterpret_steal<py::object>(grown);
            }
            const unsigned long long now = got + bytes_to_end(f, kMaxModelBytes + 1 - got);
            if (got == size && now == size) break;
            data = py::object();
            sizes.push_back(now);
            if (sizes.size() > kReadAttempts) {
                std::string seen;
                for (const unsigned long long n : sizes) seen += (seen.empty() ? "" : ", then ") + bytes_text(n);
                not_a_model_file(who, path, "its size kept changing while it was read: " + seen);
            }
            size = now;
            f.attr("seek")(0);
        }
    } catch (...) {
        f.attr("close")();
        throw;
    }
    f.attr("close")();
    return py::reinterpret_borrow<py::bytes>(data);
}

// What a library raised while reading a file that passed the checks, said
// as what is wrong in the file: the place (the node skops was reading, the
// member, the booster parameter) and the fault, from the error and the
// frames it passed through.  Where nothing more is known, the library and
// the kind of its error.

struct Frame {
    std::string file, function;
    py::object locals;
};

std::vector<Frame> frames_of(const py::error_already_set& e) {
    std::vector<Frame> out;
    for (py::object tb = e.trace(); tb && !tb.is_none(); tb = tb.attr("tb_next")) {
        py::object frame = tb.attr("tb_frame");
        py::object code = frame.attr("f_code");
        // A Cython frame names its module in the function, not the file.
        std::string file = vm::py_str(code.attr("co_filename"));
        const std::string function = vm::py_str(code.attr("co_name"));
        if (file.find('/') == std::string::npos && function.find('.') != std::string::npos)
            file = function.substr(0, function.find('.')) + "/" + file;
        out.push_back({file, function, frame.attr("f_locals")});
    }
    return out;
}

// The library a frame's code belongs to: its top package, or the standard
// module's name.
std::string library_of(const std::string& file) {
    for (const char* lib : {"skops", "numpy", "sklearn", "xgboost", "lightgbm", "scipy"}) {
        if (file.find(std::string("/") + lib + "/") != std::string::npos ||
            file.rfind(std::string(lib) + "/", 0) == 0)
            return lib;
    }
    for (const char* std_module : {"zipfile", "json"}) {
        if (file.find(std::string("/") + std_module) != std::string::npos) return std_module;
    }
    return "";
}

std::string library_name(const std::string& lib) {
    if (lib == "sklearn") return "scikit-learn";
    if (lib == "xgboost") return "XGBoost";
    if (lib == "lightgbm") return "LightGBM";
    return lib;
}

// A node of the tree as a message names it: its loader, its class and its __id__.
std::string node_place(py::handle node) {
    PyObject* loader = PyDict_GetItemString(node.ptr(), "__loader__");
    PyObject* module = PyDict_GetItemString(node.ptr(), "__module__");
    PyObject* cls = PyDict_GetItemString(node.ptr(), "__class__");
    PyObject* id = PyDict_GetItemString(node.ptr(), "__id__");
    std::string out = loader && PyUnicode_Check(loader) ? "its node " + short_repr(loader) : "its node";
    if (module && cls && PyUnicode_Check(module) && PyUnicode_Check(cls))
        out += " of " + vm::cut_text(vm::py_str(module) + "." + vm::py_str(cls), 100);
    if (id) out += " (__id__ " + vm::cut_text(short_repr(id), 40) + ")";
    if (!loader) out += ", a value where skops reads a node,";
    return out;
}

// The innermost node skops was reading: the state its loaders and get_tree take.
py::object skops_node(const std::vector<Frame>& frames) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (library_of(it->file) != "skops" || !PyDict_Check(it->locals.ptr())) continue;
        for (const char* name : {"state", "schema"}) {
            PyObject* v = PyDict_GetItemString(it->locals.ptr(), name);
            if (v && PyDict_Check(v)) return py::reinterpret_borrow<py::object>(v);
        }
    }
    return py::object();
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // XGBoost starts its messages with "[time] source:line: ".
    if (!line.empty() && line[0] == '[') {
        const auto cut = line.find(": ", line.find(']'));
        if (cut != std::string::npos) {
            const auto next = line.find(": ", cut + 2);
            line = line.substr(next != std::string::npos && line.find(".cc:") < next ? next + 2 : cut + 2);
        }
    }
    return vm::cut_text(line, 160);
}

// XGBoost's refusals of a parameter of the booster's configuration.
std::string xgboost_fault(const std::string& text) {
    const std::string line = first_line(text);
    std::smatch m;
    static const std::regex below(R"(value (\S+) for Parameter (\w+) should be greater equal to (\S+))");
    static const std::regex above(R"(value (\S+) for Parameter (\w+) should be less than or equal to (\S+))");
    static const std::regex bound(R"(value (\S+) for Parameter (\w+) exceed bound \[([^,\]]+),([^\]]+)\])");
    static const std::regex format(R"(Invalid Parameter format for (\w+) expect (\w+) but value='([^']*)')");
    static const std::regex range(R"(Out of range value for (\w+), value='([^']*)')");
    static const std::regex metric(R"(Unknown metric function (.+))");
    const std::string booster = "its XGBoost booster's parameter ";
    if (std::regex_search(line, m, below))
        return booster + "'" + m[2].str() + "' is " + m[1].str() + ", below its least value " + m[3].str();
    if (std::regex_search(line, m, above))
        return booster + "'" + m[2].str() + "' is " + m[1].str() + ", above its greatest value " + m[3].str();
    if (std::regex_search(line, m, bound))
        return booster + "'" + m[2].str() + "' is " + m[1].str() + ", outside [" + m[3].str() + ", " + m[4].str() + "]";
    if (std::regex_search(line, m, format))
        return booster + "'" + m[1].str() + "' is '" + m[3].str() + "', not " +
               (m[2].str() == "int" ? "an int" : "a " + m[2].str());
    if (std::regex_search(line, m, range))
        return booster + "'" + m[1].str() + "' is " + m[2].str() + ", out of the range XGBoost reads";
    if (line.find("Invalid argument for `device`") != std::string::npos)
        return booster + "'device' names no device XGBoost knows";
    if (std::regex_search(line, m, metric))
        return "its XGBoost booster's evaluation metric '" + vm::cut_text(m[1].str(), 60) + "' is none XGBoost knows";
    return "its XGBoost booster holds what XGBoost refuses: " + line;
}

std::string what_is_wrong(const py::error_already_set& e) {
    const std::vector<Frame> frames = frames_of(e);
    const std::string kind = vm::py_str(e.type().attr("__name__"));
    std::string text = exception_text(e);
    std::string lib;
    for (auto it = frames.rbegin(); it != frames.rend() && lib.empty(); ++it) lib = library_of(it->file);
    if (kind == "XGBoostError") return xgboost_fault(text);
    if (kind == "LightGBMError") return "its LightGBM model text holds what LightGBM refuses: " + first_line(text);
    std::smatch m;
    static const std::regex no_member(R"(There is no item named '([^']*)' in the archive)");
    if (std::regex_search(text, m, no_member)) {
        py::object node = skops_node(frames);
        return (node ? node_place(node) + " reads" : "a node reads") + " the member '" +
               vm::cut_text(m[1].str(), 100) + "', which the file does not hold";
    }
    if (lib == "zipfile" && text.find("unhashable") != std::string::npos) {
        py::object node = skops_node(frames);
        return (node ? node_place(node) : std::string("a node")) + " names its member by a value that is not a str";
    }
    if (kind == "BadZipFile") {
        if (text.find("Bad CRC-32") != std::string::npos) return "a member fails its CRC check";
        if (text.find("differ") != std::string::npos)
            return "a member whose names in the zip's directory and in its own header differ (zipfile: " +
                   first_line(text) + ")";
        return "a member zipfile cannot read (" + first_line(text) + ")";
    }
    if (lib == "skops") {
        py::object node = skops_node(frames);
        const std::string place = node ? node_place(node) : "a node";
        if (e.matches(PyExc_KeyError)) {
            py::object key = e.value().attr("args");
            const std::string name = py::len(key) == 1 ? short_repr(key[py::int_(0)]) : short_repr(e.value());
            if (node && name == "'protocol'" && !PyDict_GetItemString(node.ptr(), "__loader__"))
                return "its top node has no 'protocol'";
            if (node && name == "'protocol'") return "its top node " + place.substr(9) + " has no 'protocol'";
            return place + " has no " + name;
        }
        if (kind == "ValueError" && text.find("protocol") != std::string::npos)
            return "its top node's 'protocol' is one this skops does not read";
        static const std::regex loader(R"(Can't find loader (\S+) for type (\S+))");
        if (std::regex_search(text, m, loader))
            return place + " names the loader '" + vm::cut_text(m[1].str(), 60) + "', which skops does not know";
        if (text.find("unhashable") != std::string::npos)
            return place + " holds a list or a dict where skops reads an __id__ or a name";
        if (kind == "TypeError" || kind == "AttributeError")
            return place + " holds a field of a kind skops does not read there";
        return place + " is one skops cannot read (skops raised " + kind + ")";
    }
    if (kind == "JSONDecodeError") return "a JsonNode whose content is not JSON";
    if (lib == "numpy") {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            const std::string& f = it->file;
            if (f.find("numpy/lib/format") != std::string::npos || f.find("numpy/lib/_format") != std::string::npos)
                return "an array member whose .npy header numpy cannot read";
            if (f.find("numpy/random/") != std::string::npos) {
                const auto slash = f.rfind('/');
                std::string gen = f.substr(slash + 1);
                gen = gen.substr(0, gen.find('.'));
                static const std::unordered_map<std::string, std::string> names = {
                    {"_mt19937", "MT19937"}, {"_pcg64", "PCG64"}, {"_philox", "Philox"}, {"_sfc64", "SFC64"},
                    {"mtrand", "RandomState"}, {"bit_generator", "seed sequence or bit generator"}};
                auto n = names.find(gen);
                return "the state of its numpy " + (n != names.end() ? n->second : std::string("random state")) +
                       " holds values numpy refuses for it (numpy raised " + kind + ")";
            }
        }
    }
    if (lib == "sklearn" && kind == "AttributeError")
        return "a scikit-learn tree whose node array is not of the record type scikit-learn writes";
    if (lib.empty() && text.find("unhashable") != std::string::npos)
        return "a node holds a list or a dict where an __id__ or a name is read";
    if (!lib.empty()) return "something in it " + library_name(lib) + " cannot read (" + library_name(lib) + " raised " + kind + ")";
    return "something in it that cannot be read (reading it raised " + kind + ")";
}

// Whatever reading the file's bytes raises, beyond the checks' own refusals,
// says the file is not one save_model wrote (a node of the wrong shape, a
// member failing its CRC, an array header numpy cannot read, a booster text
// its library refuses), and is reported so, naming the path and what is
// wrong (what_is_wrong), with the original error as the cause.  Not what is
// no fault of the file: running out of memory, a missing library, a warning
// the caller turned into an error, and what is not an Exception
// (KeyboardInterrupt, SystemExit).
[[noreturn]] void malformed(py::error_already_set& e, const char* who, const py::object& path) {
    if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError) || e.matches(PyExc_ImportError) ||
        e.matches(PyExc_Warning))
        throw;
    std::string why;
    try {
        why = what_is_wrong(e);
    } catch (py::error_already_set&) {
        why = "something in it that cannot be read (reading it raised " + vm::py_str(e.type().attr("__name__")) + ")";
    }
    const std::string text =
        std::string_view(who) == "save_model"
            ? std::string(who) + ": the model cannot be saved to " + vm::path_text(path) + ": as skops writes it, " +
                  why + ", which load_model refuses; nothing is written"
            : not_a_model_text(who, path, why);
    py::raise_from(e, PyExc_ValueError, text.c_str());
    throw py::error_already_set();
}

// A model load_model would refuse is refused here, before anything is
// written: the model is serialised in memory, checked, then written.
py::object save_model(vm::Args& a) {
    const py::object path = model_path(a[1], "save_model");
    py::object sio = py::module_::import("skops.io");
    py::bytes blob = sio.attr("dumps")(a[0]);
    // The model as load_model would build it from these bytes, checked as it would be.
    Checked built;
    checked_archive(blob, "save_model", path, &built);
    try {
        check_built_model(rebuild_model(built.schema, built.arrays, built.zf, "save_model", path), "save_model", path);
    } catch (py::error_already_set& e) {
        malformed(e, "save_model", path);
    }
    vm::write_bytes_atomically(path, blob, "save_model");
    return py::none();
}

py::object load_model(vm::Args& a) {
    const py::object path = model_path(a[0], "load_model");
    py::bytes data = read_model_file(path, "load_model");
    NewerFileNote newer_file;
    try {
        Checked built;
        checked_archive(data, "load_model", path, &built);
        // Rebuilt from the checked description, never by skops's loader.
        py::object model = rebuild_model(built.schema, built.arrays, built.zf, "load_model", path);
        built = Checked();
        check_built_model(model, "load_model", path);
        use_own_threads(model);
        return model;
    } catch (py::error_already_set& e) {
        malformed(e, "load_model", path);
    }
}


}  // namespace

void define(py::module_& m) {
    m.attr("TRUSTED_MODEL_TYPES") = trusted_type_names();
    // What the checks read, shown: a copy, the checks keep their own table.
    m.attr("MODEL_FILE_FIELDS") = model_file_fields();
    m.attr("MODEL_FILE_KINDS") = model_file_kinds();
    m.attr("MODEL_FILE_BOUNDS") = model_file_bounds();
    m.attr("MODEL_FILE_OPTIONAL_FIELDS") = model_file_optional_fields();
    m.attr("MAX_MODEL_BYTES") = py::int_(kMaxModelBytes);
    m.attr("MAX_MODEL_SCHEMA_BYTES") = py::int_(kMaxSchemaBytes);
    m.attr("MAX_MODEL_SCHEMA_VALUES") = py::int_(kMaxSchemaValues);
    m.attr("MAX_MODEL_SCHEMA_EXPANDED_VALUES") = py::int_(kMaxExpandedValues);
    vm::def(m, "save_model", {vm::req("model"), vm::req("path")}, save_model, kSaveDoc);
    vm::def(m, "load_model", {vm::req("path")}, load_model, kLoadDoc);
    // The bound the calibration check puts on a boosting model's decision values (for the tests).
    vm::def(m, "_boosting_decision_bound", {vm::req("model")},
            [](vm::Args& a) -> py::object { return py::float_(decision_value_bound(a[0])); });
}

}  // namespace model_files
