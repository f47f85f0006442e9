// Velmora.Core.Cipher_Veil: the TextEncryptor class.
//
// Encrypted text = URL-safe Base64 ("=" padded) of
//     [2-byte big-endian byte count n][n bytes: UTF-8(text) XOR key bytes]
// where the key's UTF-8 bytes are repeated end to end.  The format is fixed:
// texts written by earlier releases must keep decrypting byte for byte.
//
// Repeating-key XOR hides text from a casual reader; it is obfuscation, not
// encryption.  The key is never logged, printed or shown in a repr.
#include "common/boundary.hpp"
#include "common/codec_kernels.hpp"
#include "common/frame_ops.hpp"
#include "common/kernels.hpp"
#include "common/vm.hpp"

namespace {

constexpr const char* kClass = "TextEncryptor";
constexpr const char* kFailed = "Decrypt Failed! Data Might be Destroyed or Incorrect Key!";
constexpr size_t kMaxTextBytes = 65535;

// The class's own encrypt/decrypt functions; a frame call runs the native
// loop only while the object still uses them (a subclass or an instance
// attribute that replaces them is called cell by cell instead).
PyObject* g_encrypt_fn = nullptr;
PyObject* g_decrypt_fn = nullptr;

// ---- docstrings -------------------------------------------------------------

const char* kClassDoc = R"(文本加密器：对字符串及整个数据框逐单元格做可逆的文本混淆。

注意：重复密钥异或（repeating-key XOR）只是混淆，不是加密。
Repeating-key XOR is obfuscation, not encryption: anyone holding a few
encrypted texts of known content can recover the key.  Use it only to keep
values out of casual view (e.g. in shared extracts), never to protect
secrets; use a real cipher for that.

加密文本格式：URL 安全 Base64（带 = 填充），内容为 2 字节无符号大端长度头
（文本 UTF-8 字节数，0 ~ 65535），后接文本 UTF-8 字节与密钥 UTF-8 字节
（首尾循环重复）逐字节异或的结果。没有版本号、校验值或随机成分，
同一文本在同一密钥下总是得到相同的加密文本。

参数:
    key: 密钥，非空字符串。没有内置密钥：未给出密钥（None）或密钥不是字符串时，创建对象即抛出 TypeError。
    suffix: encrypt_dataframe 追加到每个列名之后、decrypt_dataframe 从列名末尾去掉的后缀，默认 "_encrypted"

属性:
    key: 密钥（每次调用时读取，可随时替换）
    suffix: 列名后缀

示例:
    >>> enc = TextEncryptor(key="my-key")
    >>> token = enc.encrypt("张三")
    >>> enc.decrypt(token)
    '张三'
    >>> masked = enc.encrypt_dataframe(df[["name", "phone"]])
    >>> list(masked.columns)
    ['name_encrypted', 'phone_encrypted']
)";

const char* kInitDoc = R"(创建文本加密器。

参数:
    key: 密钥（非空字符串）；None、数字、bytes 等非字符串在此即抛出 TypeError，空字符串抛出 ValueError
    suffix: 列名后缀，默认 "_encrypted"
)";

const char* kEncryptDoc = R"(加密一个字符串。

参数:
    text: 待加密字符串（UTF-8 编码后不超过 65535 字节）

返回:
    加密文本（仅含 ASCII 字符的字符串）

异常:
    TypeError: text 不是字符串；key 为 None 或不是字符串（例如构造后被替换）
    ValueError: key 为空（例如构造后把 key 改为空字符串）
    UnicodeEncodeError: text 或 key 含无法编码为 UTF-8 的字符
    OverflowError: text 的 UTF-8 字节数超过 65535

示例:
    >>> TextEncryptor(key="k").encrypt("hi")
    'AAIDAg=='
)";

const char* kDecryptDoc = R"(解密一个加密文本。

参数:
    encrypted_text: encrypt 返回的加密文本

返回:
    原字符串

异常:
    ValueError: "Decrypt Failed! Data Might be Destroyed or Incorrect Key!"，
        当输入不是字符串、Base64 或填充无效、密钥缺失或为空、长度头不符、
        异或结果不是合法 UTF-8 时；原始异常作为上下文（__context__）保留。
        键盘中断、SystemExit、MemoryError 等非数据错误原样抛出。
    注意：密钥错误不一定能被发现，可能返回一个不同的字符串。

示例:
    >>> TextEncryptor(key="k").decrypt('AAIDAg==')
    'hi'
)";

const char* kEncryptFrameDoc = R"(加密数据框的每个单元格，并在每个列名后追加 suffix。

每列先转换为字符串（astype(str)，缺失值变为 'nan' 等文本），再逐单元格加密。
原数据框不变，返回新的数据框；行索引、行序和列序保持不变。

参数:
    data: pandas.DataFrame，列名须为互不相同的字符串

返回:
    加密后的新数据框

异常:
    第一个失败单元格的异常（见 encrypt）原样抛出；列名不是字符串时 TypeError。

示例:
    >>> enc = TextEncryptor(key="my-key")
    >>> masked = enc.encrypt_dataframe(pd.DataFrame({"id": ["a1", "b2"]}))
    >>> list(masked.columns)
    ['id_encrypted']
)";

const char* kDecryptFrameDoc = R"(解密数据框的每个单元格，并去掉列名末尾的 suffix。

只去掉列名末尾的后缀，列名中间出现的相同文本保持不变；没有后缀的列名不变。
所有单元格均以字符串返回（加密前的数值、缺失值返回其文本形式）。

参数:
    data: encrypt_dataframe 返回的数据框

返回:
    解密后的新数据框

异常:
    ValueError: 第一个无法解密的单元格（见 decrypt）；列名不是字符串时 AttributeError。

示例:
    >>> enc.decrypt_dataframe(masked)["id"].tolist()
    ['a1', 'b2']
)";

// ---- raising with the interpreter's messages ---------------------------------

[[noreturn]] void raise(PyObject* type, const char* msg) {
    PyErr_SetString(type, msg);
    throw py::error_already_set();
}

// The key must be text with at least one character: its length divides the
// repeat count of the key stream.
[[noreturn]] void raise_empty_key(py::handle key) {
    raise(PyExc_ValueError, ("key must be a non-empty string, got " + vm::py_repr(key)).c_str());
}

// The key a call reads: text (a str or a str subclass) of at least one
// character.  None (no key given), a number or bytes is a TypeError naming
// the key, never a failure deep in the key stream.
void check_key(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) {
        PyErr_Format(PyExc_TypeError, "key must be a non-empty string, got %s", Py_TYPE(key.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (PyUnicode_GET_LENGTH(key.ptr()) == 0) raise_empty_key(key);
}

[[noreturn]] void raise_binascii(const char* msg) {
    py::object err = py::module_::import("binascii").attr("Error");
    raise(err.ptr(), msg);
}

// ---- bytes of the text and of the key ---------------------------------------

// UTF-8 bytes of `text` as text.encode("utf-8") gives them; `holder` keeps
// any temporary alive.  The text is the data encrypted, so text UTF-8 cannot
// hold (a lone surrogate) is refused with the UnicodeEncodeError encode()
// raises rather than shown escaped.
std::string_view utf8_of(py::handle text, py::object& holder) {
    std::string_view exact;
    if (PyUnicode_CheckExact(text.ptr()) && vm::exact_utf8(text, exact)) return exact;
    holder = text.attr("encode")("utf-8");
    char* p = nullptr;
    Py_ssize_t len = 0;
    if (!PyBytes_Check(holder.ptr())) vm::raise_return_type("bytes from encode()", holder);
    if (PyBytes_AsStringAndSize(holder.ptr(), &p, &len) < 0) throw py::error_already_set();
    return {p, static_cast<size_t>(len)};
}

// The key's bytes for n text bytes: the key repeated len(key) // n + 1 times,
// encoded in UTF-8 and cut to n bytes.  For a str key that is its UTF-8 form
// cycled; `cyclic` tells the caller to cycle `bytes`, else `bytes` is the
// whole (possibly shorter) stream.
struct KeyStream {
    std::string_view bytes;
    bool cyclic = false;
    py::object holder;
};

KeyStream key_stream(py::handle key, size_t n) {
    KeyStream ks;
    if (PyUnicode_CheckExact(key.ptr())) {
        if (PyUnicode_GET_LENGTH(key.ptr()) == 0) raise_empty_key(key);
        py::object unused;
        ks.bytes = utf8_of(key, unused);
        ks.cyclic = true;
        return ks;
    }
    // Any other key goes through the interpreter's own operations, so it
    // fails (or works) exactly as the plain expression would.
    const Py_ssize_t c = PyObject_Length(key.ptr());
    if (c < 0) throw py::error_already_set();
    if (c == 0) raise_empty_key(key);
    PyObject* rep = PyNumber_Multiply(key.ptr(), py::int_(n / static_cast<size_t>(c) + 1).ptr());
    if (!rep) throw py::error_already_set();
    py::object repeated = py::reinterpret_steal<py::object>(rep);
    ks.holder = repeated.attr("encode")("utf-8");
    char* p = nullptr;
    Py_ssize_t len = 0;
    if (!PyBytes_Check(ks.holder.ptr())) vm::raise_return_type("bytes from encode()", ks.holder);
    if (PyBytes_AsStringAndSize(ks.holder.ptr(), &p, &len) < 0) throw py::error_already_set();
    ks.bytes = {p, std::min(static_cast<size_t>(len), n)};
    return ks;
}

// dst = src XOR key stream; returns the number of bytes written (the shorter
// of the two, as zip() pairs them).
size_t apply_key(const KeyStream& ks, const unsigned char* src, size_t n, unsigned char* dst) {
    if (ks.cyclic) {
        vm::xor_cycle(dst, src, n, reinterpret_cast<const unsigned char*>(ks.bytes.data()), ks.bytes.size());
        return n;
    }
    const size_t m = std::min(n, ks.bytes.size());
    for (size_t i = 0; i < m; ++i) dst[i] = src[i] ^ static_cast<unsigned char>(ks.bytes[i]);
    return m;
}

py::str ascii_str(const std::string& s) {
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (!out) throw py::error_already_set();
    std::memcpy(PyUnicode_DATA(out), s.data(), s.size());
    return py::reinterpret_steal<py::str>(out);
}

// ---- one text -----------------------------------------------------------------

// Header + cipher bytes, Base64-encoded into `out` (cleared first).
void encrypt_bytes(std::string_view text, const KeyStream& ks, std::string& scratch, std::string& out) {
    const size_t n = text.size();
    scratch.resize(2 + n);
    auto* buf = reinterpret_cast<unsigned char*>(&scratch[0]);
    const size_t m = apply_key(ks, reinterpret_cast<const unsigned char*>(text.data()), n, buf + 2);
    if (n > kMaxTextBytes) {
        const std::string msg = "text is " + std::to_string(n) + " bytes long in UTF-8; at most " +
                                std::to_string(kMaxTextBytes) + " bytes fit the length header";
        raise(PyExc_OverflowError, msg.c_str());
    }
    buf[0] = static_cast<unsigned char>(n >> 8);
    buf[1] = static_cast<unsigned char>(n & 0xFF);
    out.clear();
    vm::b64_urlsafe_encode(buf, 2 + m, out);
}

py::object encrypt_one(py::handle key, py::handle text) {
    check_key(key);
    if (!PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "text must be a string, got %s", Py_TYPE(text.ptr())->tp_name);
        throw py::error_already_set();
    }
    py::object text_holder;
    std::string_view t = utf8_of(text, text_holder);
    KeyStream ks = key_stream(key, t.size());
    std::string scratch, out;
    encrypt_bytes(t, ks, scratch, out);
    return ascii_str(out);
}

enum class DecodeFail { None, NonAscii, Base64OneExtra, Base64Padding, Length, Utf8 };

// Decrypt `input` into a new str; on a data failure returns a null object
// and sets `why` (a Python error is left set for Utf8 only).
py::object decrypt_bytes(std::string_view input, const KeyStream* fixed_ks, py::handle key, std::string& decoded,
                         DecodeFail& why) {
    decoded.clear();
    // A token is Base64 text: anything outside ASCII is refused before
    // decoding (the lenient decoder would drop it and could leave a valid
    // empty token behind).
    for (char c : input) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            why = DecodeFail::NonAscii;
            return py::object();
        }
    }
    vm::B64Status st =
        vm::b64_decode_lenient(reinterpret_cast<const unsigned char*>(input.data()), input.size(), decoded);
    if (st != vm::B64Status::Ok) {
        why = st == vm::B64Status::OneExtraChar ? DecodeFail::Base64OneExtra : DecodeFail::Base64Padding;
        return py::object();
    }
    size_t header = 0;
    if (decoded.size() >= 2)
        header = (static_cast<unsigned char>(decoded[0]) << 8) | static_cast<unsigned char>(decoded[1]);
    else if (decoded.size() == 1)
        header = static_cast<unsigned char>(decoded[0]);
    const size_t m = decoded.size() > 2 ? decoded.size() - 2 : 0;
    KeyStream local;
    if (!fixed_ks) local = key_stream(key, m);
    const KeyStream& ks = fixed_ks ? *fixed_ks : local;
    auto* cipher = reinterpret_cast<unsigned char*>(decoded.data()) + (decoded.size() >= 2 ? 2 : decoded.size());
    const size_t got = m ? apply_key(ks, cipher, m, cipher) : 0;
    if (got != header) {
        why = DecodeFail::Length;
        return py::object();
    }
    PyObject* s = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(cipher), static_cast<Py_ssize_t>(got), "strict");
    if (!s) {  // the codec's UnicodeDecodeError stays set for the caller
        why = DecodeFail::Utf8;
        return py::object();
    }
    why = DecodeFail::None;
    return py::reinterpret_steal<py::object>(s);
}

// The steps that may fail, raising the exception that names the fault.
py::object decrypt_raw(py::handle key, py::handle encrypted) {
    py::object holder;
    std::string_view input = utf8_of(encrypted, holder);
    std::string decoded;
    DecodeFail why = DecodeFail::None;
    py::object out = decrypt_bytes(input, nullptr, key, decoded, why);
    switch (why) {
        case DecodeFail::None: return out;
        case DecodeFail::NonAscii: raise(PyExc_ValueError, "string argument should contain only ASCII characters");
        case DecodeFail::Base64OneExtra: {
            // binascii words the count as the decoded data read back in characters
            const size_t chars = decoded.size() / 3 * 4 + 1;
            const std::string msg = "Invalid base64-encoded string: number of data characters (" +
                                    std::to_string(chars) + ") cannot be 1 more than a multiple of 4";
            raise_binascii(msg.c_str());
        }
        case DecodeFail::Base64Padding: raise_binascii("Incorrect padding");
        case DecodeFail::Length: raise(PyExc_ValueError, "Text Length Does Not Match!");
        case DecodeFail::Utf8: throw py::error_already_set();
    }
    return out;
}

// Ordinary errors (Exception, except MemoryError) become the one decryption
// error, with the original attached as its context; interrupts, SystemExit
// and MemoryError pass through unchanged.
py::object decrypt_one(py::handle key, py::handle encrypted) {
    try {
        return decrypt_raw(key, encrypted);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError)) throw;
        py::object original = e.value();
        py::object err = py::reinterpret_steal<py::object>(
            PyObject_CallOneArg(PyExc_ValueError, py::str(kFailed).ptr()));
        if (!err) throw py::error_already_set();
        PyException_SetContext(err.ptr(), original.release().ptr());
        PyErr_SetObject(PyExc_ValueError, err.ptr());
        throw py::error_already_set();
    }
}

// ---- whole columns --------------------------------------------------------------

// True while obj.<name> is still the class's own function bound to obj.
bool uses_own(py::handle obj, const char* name, PyObject* own) {
    py::object bound = obj.attr(name);
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == own &&
           PyMethod_GET_SELF(bound.ptr()) == obj.ptr();
}

bool usable_key(py::handle key) { return PyUnicode_CheckExact(key.ptr()) && PyUnicode_GET_LENGTH(key.ptr()) > 0; }

struct ObjectColumn {
    py::array values;  // contiguous object array
    py::ssize_t n = 0;
    PyObject* at(py::ssize_t i) const { return static_cast<PyObject* const*>(values.data())[i]; }
};

ObjectColumn object_values(py::handle series) {
    ObjectColumn c;
    py::dict kw;
    kw["dtype"] = vm::builtin("object");
    c.values = vm::c_view(series.attr("to_numpy")(**kw), "column", "TextEncryptor", -1, py::dtype("O"));
    c.n = c.values.shape(0);
    return c;
}

void put(PyObject** dst, py::ssize_t i, py::object v) {
    PyObject* old = dst[i];
    dst[i] = v.release().ptr();
    Py_XDECREF(old);
}

// Encrypt every cell of one column; a cell the fast path cannot take (not an
// exact str) goes through encrypt_one, which raises what encrypt raises.
py::array encrypt_column(const ObjectColumn& col, py::handle key) {
    py::array out = vm::object_array(col.n);
    auto** dst = reinterpret_cast<PyObject**>(out.mutable_data());
    KeyStream ks = key_stream(key, 0);  // str key: cycled for any length
    std::string scratch, enc;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        PyObject* cell = col.at(i);
        if (PyUnicode_CheckExact(cell)) {
            py::object unused;
            encrypt_bytes(utf8_of(cell, unused), ks, scratch, enc);
            put(dst, i, ascii_str(enc));
        } else {
            put(dst, i, encrypt_one(key, cell));
        }
    }
    return out;
}

py::array decrypt_column(const ObjectColumn& col, py::handle key) {
    py::array out = vm::object_array(col.n);
    auto** dst = reinterpret_cast<PyObject**>(out.mutable_data());
    KeyStream ks = key_stream(key, 0);
    std::string decoded;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        PyObject* cell = col.at(i);
        py::object v;
        if (PyUnicode_CheckExact(cell)) {
            std::string_view token;
            if (vm::exact_utf8(cell, token)) {
                DecodeFail why = DecodeFail::None;
                v = decrypt_bytes(token, &ks, key, decoded, why);
                if (!v) PyErr_Clear();
            }
        }
        // Anything the fast path did not settle raises through decrypt.
        if (!v) v = decrypt_one(key, cell);
        put(dst, i, std::move(v));
    }
    return out;
}

bool is_series(py::handle v) {
    return PyObject_IsInstance(v.ptr(), vm::pd().attr("Series").ptr()) == 1;
}

// Cell-by-cell call of the object's own method, as pandas' apply makes it.
py::object apply_method(py::handle col, py::handle self, const char* name) {
    py::object bound = self.attr(name);
    return col.attr("apply")(py::cpp_function([bound](py::object x) { return bound(x); }));
}

// ---- methods ------------------------------------------------------------------

py::object init(vm::Args& a) {
    // There is no built-in key: a missing (None), empty or non-text key is
    // refused here rather than at the first encrypt.
    check_key(a[1]);
    a[0].attr("key") = a[1];
    a[0].attr("suffix") = a[2];
    return py::none();
}

py::object encrypt(vm::Args& a) { return encrypt_one(a[0].attr("key"), a[1]); }

py::object decrypt(vm::Args& a) { return decrypt_one(a[0].attr("key"), a[1]); }

py::object encrypt_dataframe(vm::Args& a) {
    py::object self = a[0];
    py::object data = a[1];
    py::object out = data.attr("copy")();
    py::list labels = data.attr("columns").attr("tolist")();
    for (py::handle label : labels) {
        py::object col = vm::as_text(out[label]);
        if (is_series(col) && uses_own(self, "encrypt", g_encrypt_fn)) {
            py::object key = self.attr("key");
            if (usable_key(key) && py::len(col) > 0) {
                vm::set_item(out, label, encrypt_column(object_values(col), key));
                continue;
            }
        }
        vm::set_item(out, label, col);
        vm::set_item(out, label, apply_method(out[label], self, "encrypt"));
    }
    py::object suffix = self.attr("suffix");
    py::list renamed;
    for (py::handle label : out.attr("columns")) {
        PyObject* r = PyNumber_Add(label.ptr(), suffix.ptr());
        if (!r) throw py::error_already_set();
        renamed.append(py::reinterpret_steal<py::object>(r));
    }
    out.attr("columns") = renamed;
    return out;
}

py::object decrypt_dataframe(vm::Args& a) {
    py::object self = a[0];
    py::object data = a[1];
    py::object out = data.attr("copy")();
    py::list labels = data.attr("columns").attr("tolist")();
    for (py::handle label : labels) {
        py::object col = out[label];
        if (is_series(col) && uses_own(self, "decrypt", g_decrypt_fn)) {
            py::object key = self.attr("key");
            if (usable_key(key) && py::len(col) > 0) {
                vm::set_item(out, label, decrypt_column(object_values(col), key));
                continue;
            }
        }
        vm::set_item(out, label, apply_method(col, self, "decrypt"));
    }
    // Only a trailing suffix is removed: "x_encrypted_total" keeps its name.
    py::object suffix = self.attr("suffix");
    py::list renamed;
    for (py::handle label : out.attr("columns")) renamed.append(label.attr("removesuffix")(suffix));
    out.attr("columns") = renamed;
    return out;
}

}  // namespace

PYBIND11_MODULE(Cipher_Veil, m) {
    m.attr("base64") = py::module_::import("base64");

    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::opt("key", py::none()), vm::opt("suffix", py::str("_encrypted"))},
                                init, kInitDoc);
    py::object enc = vm::method(m, kClass, "encrypt", {vm::req("self"), vm::req("text")}, encrypt, kEncryptDoc);
    py::object dec =
        vm::method(m, kClass, "decrypt", {vm::req("self"), vm::req("encrypted_text")}, decrypt, kDecryptDoc);
    ns["encrypt"] = enc;
    ns["decrypt"] = dec;
    ns["encrypt_dataframe"] = vm::method(m, kClass, "encrypt_dataframe", {vm::req("self"), vm::req("data")},
                                         encrypt_dataframe, kEncryptFrameDoc);
    ns["decrypt_dataframe"] = vm::method(m, kClass, "decrypt_dataframe", {vm::req("self"), vm::req("data")},
                                         decrypt_dataframe, kDecryptFrameDoc);
    g_encrypt_fn = enc.inc_ref().ptr();  // held for the life of the process
    g_decrypt_fn = dec.inc_ref().ptr();
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(), ns, py::object(), kClassDoc);
}
