// Argument conversion and small interpreter operations shared by all modules.
#include "common/vm.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_columns.hpp"


namespace vm {

namespace {
// The C type name, without quotes or a module prefix for the built-in types.
std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// Returns a borrowed pointer, which callers wrap with reinterpret_borrow; the slot keeps the one
// owned reference. A failed import leaves the slot null, so the next call tries again instead of
// returning a broken module.
PyObject* cached_import(const char* name, PyObject** slot) {
    if (!*slot) {
        PyObject* m = PyImport_ImportModule(name);
        if (!m) throw py::error_already_set();
        *slot = m;  // kept for the life of the process
    }
    return *slot;
}
}  // namespace

// Always throws. The Python error has to be set before error_already_set is built, because its
// constructor takes over whatever error is pending.
void raise_arg_type(const char* name, const char* expected, py::handle got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 expected, Py_TYPE(got.ptr())->tp_name);
    throw py::error_already_set();
}

void raise_return_type(const char* expected, py::handle got) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", expected, Py_TYPE(got.ptr())->tp_name);
    throw py::error_already_set();
}

// The checks run from cheapest to rarest: an allowed None, then the exact type, then a value that
// is not an instance at all. What is left can only be a subclass instance; for a class S(str),
// S("a") fails the pointer comparison but passes PyObject_TypeCheck.
static py::object exact(py::handle v, const char* name, bool allow_none, PyTypeObject* tp, const char* tname) {
    if (allow_none && v.is_none()) return py::reinterpret_borrow<py::object>(v);
    if (Py_TYPE(v.ptr()) == tp) return py::reinterpret_borrow<py::object>(v);
    if (!PyObject_TypeCheck(v.ptr(), tp)) raise_arg_type(name, tname, v);
    // An instance of a subclass: the same refusal, with a note on why, since
    // the message alone reads as if the value had the wrong type altogether.
    try {
        raise_arg_type(name, tname, v);
    } catch (py::error_already_set& e) {
        // The note is attached to the live exception value, so the bare throw below carries it
        // along with the unchanged TypeError.
        e.value().attr("add_note")(std::string("Subclasses of built-in types are refused here; pass a plain ") +
                                   tname + " (for example " + tname + "(value)).");
        throw;
    }
}

py::object arg_str(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyUnicode_Type, "str");
}
py::object arg_list(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyList_Type, "list");
}
py::object arg_dict(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyDict_Type, "dict");
}
py::object arg_tuple(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyTuple_Type, "tuple");
}

// Ints come back untouched, and so do instances of int subclasses: True stays True here. A float
// loses its fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
py::object arg_int(py::handle v, const char* name, bool allow_none) {
    if (allow_none && v.is_none()) return py::reinterpret_borrow<py::object>(v);
    if (PyLong_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    // Other numbers are truncated as int() does; anything else is refused.
    PyNumberMethods* nb = Py_TYPE(v.ptr())->tp_as_number;
    // A str has no nb_int slot, so "5" is refused here although int("5") would parse it. Without
    // this test PyNumber_Long would accept such text.
    if (!nb || (!nb->nb_int && !nb->nb_index && !PyFloat_Check(v.ptr()))) raise_arg_type(name, "int", v);
    PyObject* r = PyNumber_Long(v.ptr());
    // A value of an accepted type can still fail to convert: NaN raises ValueError and infinity
    // raises OverflowError.
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Adds one step to arg_int: an int subclass is copied to a plain int, so True becomes 1. None can
// only get this far when allow_none is set.
py::object arg_exact_int(py::handle v, const char* name, bool allow_none) {
    py::object r = arg_int(v, name, allow_none);
    if (r.is_none() || PyLong_CheckExact(r.ptr())) return r;
    PyObject* i = PyNumber_Long(r.ptr());
    if (!i) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(i);
}

long long arg_int_value(py::handle v, const char* name) {
    py::object i = arg_int(v, name, false);
    long long out = PyLong_AsLongLong(i.ptr());
    // -1 is both the error marker and a legal value, so only a pending error tells them apart. An
    // int outside the long long range ends here as an OverflowError.
    if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
    return out;
}

// A plain float is returned as the same object. Everything else, float subclasses included, is
// converted to a new plain float.
py::object arg_float(py::handle v, const char* name, bool allow_none) {
    if (allow_none && v.is_none()) return py::reinterpret_borrow<py::object>(v);
    (void)name;
    if (PyFloat_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    double d = PyFloat_AsDouble(v.ptr());  // the interpreter's own conversion error
    // As with integers, -1.0 may be a real result, so the pending error decides.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
}

// Takes any value by its Python truth, so the non-empty text "False" counts as true.
bool arg_bool(py::handle v) { return truth(v); }

// Follows the interpreter's own unpacking of a, b = value, with the same messages. The result has
// exactly n items or an exception is thrown, so callers may index it without a length check.
std::vector<py::object> unpack_n(py::handle value, size_t n) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // Only a TypeError is reworded as non-iterable; another exception raised while the
        // iterator is made passes through as it is.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> got;
    // Reads one item more than wanted, which is enough to know there are too many. With n = 2 the
    // loop stops at the third item, so an endless iterator also ends.
    while (got.size() <= n) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            // PyIter_Next returns null both at the end and on failure; the pending error separates
            // the two.
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        got.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (got.size() > n) throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
    if (got.size() < n)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                              std::to_string(got.size()) + ")");
    return got;
}

std::pair<py::object, py::object> unpack2(py::handle value) {
    std::vector<py::object> got = unpack_n(value, 2);
    return {got[0], got[1]};
}

// PyObject_IsTrue gives -1 when the value has no single truth, as for a numpy array of several
// elements; that error is passed on, not read as true.
bool truth(py::handle v) {
    int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool is_none(py::handle v) { return v.is_none(); }
// bool is a subclass of int, so True and False answer yes.
bool is_int_type(py::handle v) { return PyLong_Check(v.ptr()); }
bool is_list_or_tuple(py::handle v) { return PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()); }

// Only the module is cached. The attribute is looked up on each call, so a replaced builtin is
// picked up.
py::object builtin(const char* name) {
    static PyObject* builtins = nullptr;
    return py::reinterpret_borrow<py::module_>(cached_import("builtins", &builtins)).attr(name);
}

py::object py_round(py::handle v, py::handle ndigits) {
    py::object r = builtin("round")(v, ndigits);
    // numpy's round of a value near the largest doubles overflows to an
    // infinity; a finite value stays finite (it has no digit to round there).
    if (PyFloat_Check(r.ptr()) && std::isinf(PyFloat_AS_DOUBLE(r.ptr())) && PyFloat_Check(v.ptr()) &&
        std::isfinite(PyFloat_AS_DOUBLE(v.ptr())))
        return py::reinterpret_borrow<py::object>(v);
    // Reached for int results, for finite results, and for an input that was infinite or NaN from
    // the start. numpy's float64 derives from Python's float, so the PyFloat checks above cover it
    // too.
    return r;
}

// The view points into a buffer owned by the str object, so it is valid only while s is alive. A
// false return means the text holds a lone surrogate; out is then left unchanged and no error is
// pending.
bool exact_utf8(py::handle s, std::string_view& out) {
    Py_ssize_t len = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &len)) {
        out = std::string_view(p, static_cast<size_t>(len));
        return true;
    }
    // Anything but an encoding failure, such as a value that is not a str or a lack of memory, is
    // not something a caller can work around, so it is thrown.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

namespace {
// A str as UTF-8 text (see py_str in vm.hpp).
std::string utf8_text(py::handle s) {
    // The text is copied out of the view before returning, since callers often pass a temporary
    // str whose buffer goes away with it.
    std::string_view exact;
    if (exact_utf8(s, exact)) return std::string(exact);
    // UTF-8 cannot hold a lone surrogate: encode code point by code point.
    const int kind = PyUnicode_KIND(s.ptr());
    const void* data = PyUnicode_DATA(s.ptr());
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Only a first guess: text outside ASCII takes more than one byte per code point and the
    // string grows as needed.
    out.reserve(static_cast<size_t>(n) + 16);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            // The system's byte 0x80..0xFF as os.fsdecode gives it back.
            out += "\\x";
            // U+DCE9 minus 0xDC00 is 0xE9, written as the four characters \xe9. This range lies
            // inside the surrogate range tested next, so it has to be tested first.
            out += hex[(c - 0xDC00) >> 4];
            out += hex[c & 0xF];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else if (c < 0x10000) {
            // Three bytes: U+20AC gives E2 82 AC. Surrogates would fall in this range as well, and
            // have been taken out by the two branches above.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes: U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace

std::string py_repr(py::handle v) { return utf8_text(py::repr(v)); }
// A plain str is used as it stands; an instance of a str subclass goes through str(), so its own
// __str__ is respected.
std::string py_str(py::handle v) {
    return utf8_text(PyUnicode_CheckExact(v.ptr()) ? py::reinterpret_borrow<py::str>(v) : py::str(v));
}

// The result is raw bytes in the file system's encoding and need not be valid UTF-8.
std::string fs_bytes(py::handle path) { return py::bytes(py::module_::import("os").attr("fsencode")(path)); }

// Plain bytes answer no, although os functions accept them as paths.
bool is_path(py::handle v) {
    if (PyUnicode_Check(v.ptr())) return true;
    static PyObject* os = nullptr;
    py::object path_like = py::reinterpret_borrow<py::object>(cached_import("os", &os)).attr("PathLike");
    return py::isinstance(v, path_like);
}

// Checks v and returns the same borrowed handle, not the converted number. With kCountTruncated a
// caller given 10.7 gets 10.7 back and still has to convert it.
py::handle check_count(py::handle v, const char* name, int flags) {
    if ((flags & kCountOrNone) && v.is_none()) return v;
    // A sequence is accepted as bin edges without looking at its items. Text and bytes are
    // sequences too, so they are excluded by name.
    if ((flags & kCountOrEdges) && PySequence_Check(v.ptr()) && !PyUnicode_Check(v.ptr()) && !PyBytes_Check(v.ptr()))
        return v;
    py::object n;
    if (PyIndex_Check(v.ptr())) {
        n = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
        if (!n) throw py::error_already_set();
    } else if ((flags & kCountTruncated) && PyNumber_Check(v.ptr()) && !PyUnicode_Check(v.ptr())) {
        // The test is made on the truncated number: 10.7 is checked as 10, while 0.5 becomes 0 and
        // is refused.
        n = py::reinterpret_steal<py::object>(PyNumber_Long(v.ptr()));
        if (!n) throw py::error_already_set();
    }
    if (n) {
        // Both comparisons are made on Python ints, so a number like 10**30 is compared exactly
        // and cannot overflow a C type.
        const int positive = PyObject_RichCompareBool(n.ptr(), py::int_(0).ptr(), Py_GT);
        if (positive < 0) throw py::error_already_set();
        // Every count has a bound: the largest int the kernels index with.
        const int over = PyObject_RichCompareBool(n.ptr(), py::int_(kCountBound).ptr(), Py_GT);
        if (over < 0) throw py::error_already_set();
        if (over)
            throw py::value_error(std::string(name) + " must be at most " + std::to_string(kCountBound) + ", got " +
                                  py_repr(v));
        if (positive) return v;
    }
    // Zero, negative numbers and values that are no number at all meet here. The wording lists
    // just the alternatives that the flags allow.
    std::string what = std::string(name) + " must be a positive integer";
    if (flags & kCountOrEdges) what += " or a list of bin edges";
    if (flags & kCountOrNone) what += " or None";
    throw py::value_error(what + ", got " + py_repr(v));
}

// Checks run in list order, so the first bad count is the one reported.
void check_counts(const Args& a, std::initializer_list<std::pair<const char*, int>> counts) {
    for (const auto& [name, flags] : counts) check_count(a.get(name), name, flags);
}

void check_chi2_config(py::handle v, const char* what) {
    if (v.is_none()) return;
    bool ok;
    // Only the length is tested, not the two items. An empty list or tuple means off, like None.
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        const Py_ssize_t n = PySequence_Size(v.ptr());
        ok = n == 0 || n == 2;
    } else {
        // Any other value only as "off" (a value with no truth, an array, is not).
        const int t = PyObject_IsTrue(v.ptr());
        // The truth test failed, so its error is cleared and t stays -1, which leaves ok false and
        // leads to the TypeError below.
        if (t < 0) PyErr_Clear();
        ok = t == 0;
    }
    if (!ok)
        throw py::type_error(std::string(what) + ": chi2_config must be a pair (initial equal-frequency bins, "
                             "p-value) such as (100, 0.99), or None, got " + cut_text(py_repr(v), 80, 20));
}


std::string path_text(py::handle path) {
    std::string t = utf8_text(py::module_::import("os").attr("fsdecode")(path));
    if (t.size() <= kPathShown) return t;
    // Over the limit: the file name stays (a name longer than any file
    // system takes keeps its start and its ending, where the suffix is), the
    // folder gives up its end.
    const size_t sep = t.rfind('/');
    std::string name = sep == std::string::npos ? t : t.substr(sep);
    name = cut_text(name, 200, 60);
    // The first test also protects the subtraction below: with an unsigned size, a name longer
    // than the limit would wrap round to a huge head length.
    if (name.size() + 3 >= kPathShown || sep == std::string::npos) return cut_text(name, kPathShown / 2, 200);
    // The name still starts with its slash. The folder gets what the limit leaves after the name
    // and three dots, so the whole text stays within kPathShown bytes.
    return cut_text(t.substr(0, sep), kPathShown - name.size() - 3, 0) + name;
}

// Steps back from byte i to the start of the character it falls in; bytes of the form 10xxxxxx
// continue a character. In the two bytes C3 A9, index 1 moves to 0. An index at or past the end
// gives the length.
std::size_t utf8_start(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Lengths are bytes. With head 80 and tail 20, text up to 103 bytes is returned whole, since
// cutting would save nothing. The head end moves back and the tail start moves forward to
// character borders, so no character is split and the result never exceeds head + tail + 3.
std::string cut_text(std::string_view s, std::size_t head, std::size_t tail) {
    if (s.size() <= head + tail + 3) return std::string(s);
    std::size_t from = s.size() - tail;
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
    return std::string(s.substr(0, utf8_start(s, head))) + "..." + std::string(s.substr(from));
}

std::string py_format(py::handle v, const char* format_spec) {
    PyObject* r = PyObject_Format(v.ptr(), py::str(format_spec).ptr());
    if (!r) throw py::error_already_set();
    return utf8_text(py::reinterpret_steal<py::str>(r));
}

// The join happens on Python str objects, so a lone surrogate in a part is kept and not escaped as
// in utf8_text.
py::str concat(std::initializer_list<TextPart> parts) {
    py::list items;
    for (const TextPart& p : parts) items.append(p.text);
    PyObject* joined = PyUnicode_Join(py::str("").ptr(), items.ptr());
    if (!joined) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(joined);
}

// Other number types go through format() because their repr may carry the type name: newer numpy
// shows np.float64(0.5), while format gives 0.5.
std::string number_text(py::handle v) {
    if (PyUnicode_Check(v.ptr())) return py_str(v);
    if (PyLong_CheckExact(v.ptr()) || PyFloat_CheckExact(v.ptr())) return py_repr(v);
    return py_format(v, "");
}

py::object import(const char* module) { return py::module_::import(module); }

py::object modattr(const char* module, const char* name) { return py::module_::import(module).attr(name); }

py::object pd() {
    static PyObject* m = nullptr;
    return py::reinterpret_borrow<py::object>(cached_import("pandas", &m));
}

py::object np() {
    static PyObject* m = nullptr;
    return py::reinterpret_borrow<py::object>(cached_import("numpy", &m));
}

// Reads the leading digits only, so "2.1.4" gives 2. Zero doubles as the mark for not read yet.
int pandas_major() {
    static int major = 0;
    if (major == 0) {
        const std::string version = py::str(pd().attr("__version__"));
        int v = 0;
        for (char c : version) {
            if (c < '0' || c > '9') break;
            v = v * 10 + (c - '0');
        }
        major = v;
    }
    return major;
}

// Changes process-wide pandas settings, and does nothing from major version 3 on.
void set_pandas_options() {
    if (pandas_major() >= 3) return;
    py::object pandas = pd();
    try {
        pandas.attr("set_option")("future.no_silent_downcasting", true);
    } catch (py::error_already_set& e) {
        // An older pandas without the option answers with a KeyError subclass.
        if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_ValueError)) throw;
    }
    // Turns off the SettingWithCopy warning for all code in the process.
    pandas.attr("options").attr("mode").attr("chained_assignment") = py::none();
}

void basic_logging_config() {
    py::dict kw;
    kw["level"] = py::module_::import("logging").attr("INFO");
    kw["format"] = "%(message)s";
    // basicConfig has no effect when the root logger already has a handler, so an application's
    // own setup is kept.
    py::module_::import("logging").attr("basicConfig")(**kw);
}

// The text is passed without arguments, so logging does not expand it and a percent sign in msg is
// harmless.
void log_info(py::handle logger, const std::string& msg) { logger.attr("info")(py::str(msg)); }

void root_log_info(const std::string& msg) { py::module_::import("logging").attr("info")(py::str(msg)); }

}  // namespace vm
