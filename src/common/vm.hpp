// The binding layer every Velmora module is written against.
//
// Functions and methods are `vm::Function` objects: callables whose Python
// surface matches a `def` function (inspect.signature, shared default
// objects, __name__/__qualname__/__module__/__doc__, attribute dict, binding
// as a method, pickling by reference).  Arguments are bound with the
// interpreter's own rules and handed to C++ as a `vm::Args` view.
#pragma once
#include "common/pch.hpp"

namespace py = pybind11;

namespace vm {

enum class Kind { Positional, VarArgs, KeywordOnly, VarKw };

// One parameter of a function's signature.
struct Param {
    std::string name;
    Kind kind = Kind::Positional;
    py::object default_value;   // null handle: required
    py::object annotation;      // null handle: none
};

// Shorthands for building parameter lists.
Param req(const char* name);
Param opt(const char* name, py::object default_value);
Param varargs(const char* name = "args");
Param varkw(const char* name = "kwargs");
Param kwonly(const char* name, py::object default_value = py::object());

// The bound arguments of one call, in signature order.  A *args slot holds a
// tuple, a **kwargs slot a dict.
class Args {
public:
    explicit Args(std::vector<py::object> values, const std::vector<Param>* params)
        : values_(std::move(values)), params_(params) {}
    const py::object& operator[](size_t i) const { return values_[i]; }
    py::object& operator[](size_t i) { return values_[i]; }
    // Look up by parameter name (for readability in long signatures).
    const py::object& get(const char* name) const;
    size_t size() const { return values_.size(); }
    const std::string& name(size_t i) const { return (*params_)[i].name; }
    // Keyword dict of the bound arguments (excluding *args/**kwargs slots).
    py::dict as_kwargs() const;
    // Keyword dict of the named arguments, to pass them on unchanged.
    py::dict pick(std::initializer_list<const char*> names) const { return pick_range(names); }
    template <class Names>
    py::dict pick_range(const Names& names) const {
        py::dict d;
        for (const char* n : names) d[py::str(n)] = get(n);
        return d;
    }

private:
    std::vector<py::object> values_;
    const std::vector<Param>* params_;
};

using Impl = std::function<py::object(Args&)>;

struct FunctionDef {
    std::string name;
    std::string qualname;   // defaults to name
    std::string module;     // dotted module name
    std::string doc;
    std::vector<Param> params;
    Impl impl;
};

// Create a callable object from a definition.
py::object make_function(FunctionDef def);

// Define a module-level function and bind it on `m` under its name.
py::object def(py::module_& m, const char* name, std::vector<Param> params, Impl impl,
               const char* doc = "");

// Build a method function for a class (qualname "Class.name").
py::object method(const py::module_& m, const char* cls, const char* name,
                  std::vector<Param> params, Impl impl, const char* doc = "");

// An ordinary Python class: metaclass(name, bases, namespace) with the
// module's name and a qualname.  `metaclass` defaults to `type`.
py::object make_class(const py::module_& m, const char* name, py::tuple bases, py::dict ns,
                      py::object metaclass = py::object(), const char* doc = "");

py::object staticmethod(py::object f);
py::object classmethod(py::object f);
py::object property(py::object fget, py::object fset = py::none());

// ---- argument conversion with the interpreter's rules ----------------------
// TypeError "Argument '<name>' has incorrect type (expected <exp>, got <got>)".
[[noreturn]] void raise_arg_type(const char* name, const char* expected, py::handle got);
// TypeError "Expected <exp>, got <got>" (return-value checks).
[[noreturn]] void raise_return_type(const char* expected, py::handle got);

// Exactly `str` (subclasses refused).  allow_none: None passes through.
py::object arg_str(py::handle v, const char* name, bool allow_none = false);
py::object arg_list(py::handle v, const char* name, bool allow_none = false);
py::object arg_dict(py::handle v, const char* name, bool allow_none = false);
py::object arg_tuple(py::handle v, const char* name, bool allow_none = false);
// int: ints pass (bool included), other numbers truncate as int() does.
py::object arg_int(py::handle v, const char* name, bool allow_none = false);
long long arg_int_value(py::handle v, const char* name);
// The same, returning an exact int: an int subclass is converted as int()
// converts it (True -> 1), for arguments stored or passed on as counts.
py::object arg_exact_int(py::handle v, const char* name, bool allow_none = false);
// float: any real number, converted as float() does.
py::object arg_float(py::handle v, const char* name, bool allow_none = false);
// bool: the truth value of whatever is given.
bool arg_bool(py::handle v);

// ---- the interpreter's own operations ---------------------------------------
// `a, b = value`, with the interpreter's unpacking errors.
std::pair<py::object, py::object> unpack2(py::handle value);
// `a, b, ... = value` for `n` names, with the interpreter's unpacking errors.
std::vector<py::object> unpack_n(py::handle value, size_t n);

bool truth(py::handle v);
bool is_none(py::handle v);
bool is_int_type(py::handle v);          // isinstance(v, int) (bool included)
bool is_list_or_tuple(py::handle v);     // isinstance(v, (list, tuple))
py::object builtin(const char* name);
py::object py_round(py::handle v, py::handle ndigits);
// The one conversion of Python text (caller text above all: paths, column
// names, group values, labels) into C++ text: str(v) as UTF-8.  It never
// fails on text UTF-8 cannot hold: a lone surrogate U+DC80..U+DCFF (what
// os.fsdecode and pandas' surrogateescape make of a byte 0x80..0xFF that is
// not valid UTF-8) is written \xNN, the byte it stands for, any other lone
// surrogate \uNNNN.  The result is for messages, logs and comparisons with
// our own constants; text that goes back to Python (a label, a column or
// file name, a sheet title) stays a Python str, and the file system gets
// fs_bytes.  py_repr, py_format, number_text and path_text go through it.
std::string py_str(py::handle v);
std::string py_repr(py::handle v);
// The UTF-8 of the str `s` itself, without a copy, for fast paths whose
// pieces go back to Python: false (nothing raised) when it holds a lone
// surrogate, which then takes the Python text operations instead.
bool exact_utf8(py::handle s, std::string_view& out);
// A path (str, bytes or os.PathLike) as the operating system's bytes
// (os.fsencode): a name need not be valid text.
std::string fs_bytes(py::handle path);
// A path as text for a message: os.fsdecode(path) through py_str, so bytes
// that are not valid UTF-8 show as \xNN and a name that is not valid text is
// named instead of failing the message.  A path is shown whole up to
// kPathShown bytes; a longer one keeps its file name (itself cut in its
// middle only when longer than a file system allows) and the start of its
// folder, cut between characters (cut_text).
std::string path_text(py::handle path);
std::string py_format(py::handle v, const char* format_spec = "");
// Text for a message cut to its first `head` and last `tail` bytes or so,
// joined by "...", only between characters (never inside a UTF-8 sequence,
// which Python could not decode into the message); unchanged when it is no
// longer than head + tail + 3 bytes.  utf8_start(s, i): the start of the
// character holding byte i (i itself between characters).
std::string cut_text(std::string_view s, std::size_t head, std::size_t tail = 0);
std::size_t utf8_start(std::string_view s, std::size_t i);

// Text built from caller text that goes back to Python (a column name
// "_bin_num_" + var, a label, a file name) is joined as Python text, so it
// holds the caller's exact text: concat({"_bin_num_", var}) is
// "_bin_num_" + str(var).  A part is a Python object (taken as str(part))
// or our own C++ text.
struct TextPart {
    py::object text;
    TextPart(py::handle v) : text(py::str(v)) {}
    TextPart(const py::object& v) : text(py::str(v)) {}
    TextPart(const char* s) : text(py::str(s)) {}
    TextPart(const std::string& s) : text(py::str(s)) {}
};
py::str concat(std::initializer_list<TextPart> parts);
// Text of a number as the interpreter prints it for labels: exact int/float
// by repr, any other object by format(v, "").
std::string number_text(py::handle v);

// Module attribute looked up at call time (a caller that rebinds it is seen).
py::object modattr(const char* module, const char* name);
py::object import(const char* module);

// pandas / numpy / logging entry points, cached per process.
py::object pd();
py::object np();
// The major release of the pandas in use (2, 3, ...), read once per process.
int pandas_major();
// read_csv keywords that read every float exactly as written (the
// round-trip converter; pandas 3's own, which deprecates choosing one).
inline void exact_float_csv(py::dict& kw) {
    if (pandas_major() < 3) kw["float_precision"] = "round_trip";
}

// Import-time settings shared by several modules.  pandas 2 only:
// future.no_silent_downcasting, chained_assignment.  pandas 3 behaves as the
// first asks and has deprecated both options (setting them warns), so there
// the import leaves pandas' options alone.
void set_pandas_options();
void basic_logging_config();        // root logger: INFO, "%(message)s"
void log_info(py::handle logger, const std::string& msg);
void root_log_info(const std::string& msg);

// ---- argument-count errors in the bounds form ------------------------------
// Switch a function made by def/method to the count error
// "name() takes exactly|at least|at most N positional argument(s) (M given)"
// (plain name; "exactly" when nothing is optional).  It is raised for too
// many positional arguments and for a missing required one, M then being the
// number of arguments bound before it.  Returns `f`.
py::object with_bounds_count_message(py::object f);

// ---- declared return type ---------------------------------------------------
// Give a function made by def/method the return annotation a def function
// carries: the signature's return annotation and __annotations__ (the
// annotated parameters in order, then "return").  A null `annotation`
// (not None) sets only the parameters' __annotations__.  Returns `f`.
py::object with_return_annotation(py::object f, py::object annotation);

}  // namespace vm
