// The checks of the declared parameter kinds (arg_kinds.hpp) and the reading
// of the table (arg_kinds_table.cpp).
#include "common/arg_kinds.hpp"

#include <algorithm>
#include "common/frame_columns.hpp"
#include "common/boundary.hpp"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <sstream>

namespace vm {

extern const char* const kArgKindTable;

namespace {

using RuleMap = std::unordered_map<std::string, ArgRule>;
using Table = std::unordered_map<std::string, RuleMap>;

std::string key_of(const std::string& module, const std::string& qualname) { return module + ":" + qualname; }

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// One row: "qualname: name=kind name=kind ...".
void read_row(Table& t, const std::string& module, const std::string& row) {
    size_t colon = row.find(':');
    if (colon == std::string::npos) throw std::logic_error("arg kind table: no ':' in row " + row);
    std::string qual = trim(row.substr(0, colon));
    RuleMap& rules = t[key_of(module, qual)];
    std::istringstream in(row.substr(colon + 1));
    std::string item;
    while (in >> item) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) throw std::logic_error("arg kind table: no kind for " + item + " in " + qual);
        std::string name = item.substr(0, eq);
        if (rules.count(name)) throw std::logic_error("arg kind table: " + qual + "." + name + " listed twice");
        rules.emplace(name, parse_arg_rule(item.substr(eq + 1)));
    }
}

// Sections "[module]", rows "qualname: name=kind ...", a row continued on
// lines that begin with white space, comments from "#".
Table read_table() {
    Table t;
    std::istringstream in(kArgKindTable);
    std::string line, module, row;
    auto flush = [&] {
        if (!trim(row).empty()) read_row(t, module, row);
        row.clear();
    };
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        if (trim(line).empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') {
            row += " " + line;
            continue;
        }
        flush();
        line = trim(line);
        if (line.front() == '[' && line.back() == ']') {
            module = line.substr(1, line.size() - 2);
            continue;
        }
        row = line;
    }
    flush();
    return t;
}

const Table& table() {
    static Table* t = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { t = new Table(read_table()); });
    return *t;
}

py::object os_mod() { return py::module_::import("os"); }
py::object osp() { return py::module_::import("os.path"); }

bool is_bool(py::handle v) {
    if (PyBool_Check(v.ptr())) return true;
    return py::isinstance(v, np().attr("bool_"));
}

// A number of any kind (bools and numpy scalars included); anything else
// given for a number is a TypeError in the interpreter's words.
bool is_number(py::handle v) {
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return false;
    if (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr())) return true;
    return py::isinstance(v, np().attr("number")) || py::isinstance(v, np().attr("bool_"));
}

// An int the value stands for (operator.index), or a null object.
py::object index_of(py::handle v) {
    if (is_bool(v) || !PyIndex_Check(v.ptr())) return py::object();
    PyObject* n = PyNumber_Index(v.ptr());
    if (!n) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(n);
}

// A real number's value, or false.
bool real_of(py::handle v, double& out) {
    if (is_bool(v) || PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return false;
    if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr()) &&
        !py::isinstance(v, np().attr("number")))
        return false;
    if (py::isinstance(v, np().attr("complexfloating"))) return false;
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = d;
    return true;
}

constexpr long long kSeedMax = 4294967295;   // 2**32 - 1: numpy's, pandas' and scikit-learn's seeds
constexpr double kOpenRate = 1e-9;           // the least open rate (prob/open)

bool is_ndarray(py::handle v) { return py::isinstance(v, np().attr("ndarray")); }

// A dask Series, told by its class without importing dask.
bool is_dask_series(py::handle v) {
    return vm::from_dask(v) && py_str(py::type::handle_of(v).attr("__name__")) == "Series";
}

// A sequence of bin edges (list, tuple, array, Series ...): not a text, not
// a 0-d array (one number).
bool is_edge_list(py::handle v) {
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return false;
    if (is_ndarray(v)) return py::cast<long>(v.attr("ndim")) > 0;
    return PySequence_Check(v.ptr()) || py::isinstance(v, pd().attr("Series")) || py::isinstance(v, pd().attr("Index"));
}

bool real_of(py::handle v, double& out);
py::object index_of(py::handle v);
std::string short_text(const std::string& s);

// The edges as a list of Python numbers (an integer as an int, any other
// real number as a float), or the named TypeError.
py::object edge_list(py::handle v, const std::string& name) {
    py::list out;
    for (py::handle e : py::reinterpret_borrow<py::iterable>(v)) {
        if (py::object n = index_of(e)) {
            out.append(n);
            continue;
        }
        double d = 0;
        if (!real_of(e, d))
            throw py::type_error(name + ": a bin edge must be a real number, got " + short_text(py_repr(e)));
        out.append(py::float_(d));
    }
    // Bins lie between neighbouring edges: fewer than two edges make no bin,
    // and every row would fall outside them.
    if (py::len(out) < 2)
        throw py::value_error(name + ": a list of bin edges needs at least two edges, got " +
                              short_text(py_repr(v)));
    // A tuple stays a tuple (a list of counts, one per score, is a list).
    if (PyTuple_Check(v.ptr())) return py::tuple(out);
    return std::move(out);
}

// A value's text in a message: its first 40 and last 12 bytes or so, cut
// only between characters.
std::string short_text(const std::string& s) { return s.size() <= 60 ? s : cut_text(s, 40, 12); }

// A path in a message: whole, or cut keeping its file name (path_text).
std::string quoted_path(py::handle p) { return "'" + path_text(p) + "'"; }

[[noreturn]] void path_error(const std::string& name, const std::string& what) {
    throw py::value_error(name + ": " + what);
}

bool is_path_value(py::handle v) {
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return true;
    return py::isinstance(v, os_mod().attr("PathLike"));
}

// The path as str (os.fsdecode(os.fspath(v))), or the named TypeError.
py::object path_str(py::handle v, const std::string& name) {
    if (!is_path_value(v))
        throw py::type_error(name + " must be a str, bytes or an os.PathLike object, got " +
                             py_str(py::type::handle_of(v).attr("__name__")));
    py::object p = os_mod().attr("fsdecode")(os_mod().attr("fspath")(v));
    if (!PyUnicode_Check(p.ptr()))
        throw py::type_error(name + " must be a str, bytes or an os.PathLike object, got " +
                             py_str(py::type::handle_of(v).attr("__name__")));
    if (py::len(p) && py::str(p).attr("find")(py::str("\0", 1)).cast<long>() >= 0)
        throw py::value_error(name + ": a path must not hold a NUL character");
    // The exact str the body opens (a str subclass's own methods never see it).
    if (!PyUnicode_CheckExact(p.ptr())) p = py::reinterpret_steal<py::object>(PyUnicode_FromObject(p.ptr()));
    if (!p) throw py::error_already_set();
    return p;
}

size_t fs_len(py::handle text) { return fs_bytes(text).size(); }

bool exists(py::handle p) { return truth(osp().attr("exists")(p)); }
bool is_dir(py::handle p) { return truth(osp().attr("isdir")(p)); }

// Each part of `p` below its nearest existing folder fits the file
// system's name limit; returns that folder (refused when it is a file).
py::object check_missing_parts(py::object p, const std::string& name) {
    py::list missing;
    py::object cur = osp().attr("abspath")(p);
    while (!exists(cur)) {
        missing.append(osp().attr("basename")(cur));
        py::object up = osp().attr("dirname")(cur);
        if (up.equal(cur)) break;
        cur = up;
    }
    if (!is_dir(cur)) path_error(name, quoted_path(cur) + " is not a folder");
    const long limit = name_max(cur);
    for (py::handle part : missing) {
        size_t n = fs_len(part);
        if (static_cast<long>(n) > limit)
            path_error(name, "the name " + quoted_path(part) + " is " + std::to_string(n) +
                                 " bytes long, over the file system's limit of " + std::to_string(limit));
    }
    return cur;
}

// What is at `p`, without following a final symbolic link to nothing.
enum class FileType { Missing, Regular, Folder, Dangling, Other };

FileType file_type(py::handle p, std::string& other) {
    py::object stat = import("stat");
    py::object st;
    try {
        st = os_mod().attr("stat")(p);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        if (e.matches(PyExc_FileNotFoundError)) {
            try {
                os_mod().attr("lstat")(p);
            } catch (py::error_already_set& e2) {
                if (!e2.matches(PyExc_OSError)) throw;
                return FileType::Missing;
            }
            return FileType::Dangling;
        }
        // A name too long or a part that is not a folder: nothing there
        // (the checks of the names and the folder say why); a loop of
        // links or the like is no regular file.
        const int err = py::cast<int>(e.value().attr("errno"));
        if (err == ENAMETOOLONG || err == ENOTDIR) return FileType::Missing;
        other = err == ELOOP ? "a loop of symbolic links" : py_str(e.value().attr("strerror"));
        return FileType::Other;
    }
    py::object mode = st.attr("st_mode");
    if (truth(stat.attr("S_ISREG")(mode))) return FileType::Regular;
    if (truth(stat.attr("S_ISDIR")(mode))) return FileType::Folder;
    if (truth(stat.attr("S_ISFIFO")(mode))) other = "a FIFO (named pipe)";
    else if (truth(stat.attr("S_ISSOCK")(mode))) other = "a socket";
    else if (truth(stat.attr("S_ISCHR")(mode)) || truth(stat.attr("S_ISBLK")(mode))) other = "a device";
    else other = "not a regular file";
    return FileType::Other;
}

long path_max() {
    try {
        long v = os_mod().attr("pathconf")("/", "PC_PATH_MAX").cast<long>();
        if (v > 0) return v;
    } catch (py::error_already_set&) {
    }
    return 4096;
}

// The path's own shape: not longer than the system takes, and not ending
// in a separator when a file is meant.
void check_path_shape(py::handle p, const std::string& name) {
    const size_t n = fs_len(p);
    const long limit = path_max();
    if (static_cast<long>(n) >= limit)
        path_error(name, "the path is " + std::to_string(n) + " bytes long, over the system's limit of " +
                             std::to_string(limit - 1));
    py::object sep = os_mod().attr("sep");
    if (truth(py::str(p).attr("endswith")(sep)))
        path_error(name, quoted_path(p) + " ends in a separator, which names a folder, not a file");
}

// A file that is read: a regular file, or nothing there (the reader's
// FileNotFoundError, named); a FIFO, device, socket, folder or a link to
// nothing is refused before anything opens it.
void check_input_file(py::handle p, const std::string& name) {
    check_path_shape(p, name);
    std::string other;
    switch (file_type(p, other)) {
        case FileType::Regular: return;
        case FileType::Missing: raise_file_not_found(name + ": no such file", p);
        case FileType::Folder: path_error(name, quoted_path(p) + " is a folder, not a file");
        case FileType::Dangling: path_error(name, quoted_path(p) + " is a symbolic link to nothing");
        case FileType::Other: path_error(name, quoted_path(p) + " is " + short_text(other) + ", not a regular file");
    }
}

// A file that is written: a regular file (replaced) or nothing there.
void check_output_file(py::handle p, const std::string& name) {
    check_path_shape(p, name);
    std::string other;
    switch (file_type(p, other)) {
        case FileType::Regular:
        case FileType::Missing: return;
        case FileType::Folder: path_error(name, quoted_path(p) + " is a folder, not a file");
        case FileType::Dangling: path_error(name, quoted_path(p) + " is a symbolic link to nothing");
        case FileType::Other: path_error(name, quoted_path(p) + " is " + short_text(other) + ", not a regular file");
    }
}

// The folder takes a new file: the permission bits say so (os.access, which
// also sees a read-only mount), and a file can be made there (root passes
// the bits, but not a file system that makes no files, such as /sys or
// /proc); the probe file is removed at once.
void check_writable(py::handle dir, const std::string& name) {
    py::object os = os_mod();
    if (!truth(os.attr("access")(dir, os.attr("W_OK"))))
        path_error(name, "folder " + quoted_path(dir) + " is not writable");
    const long flags = os.attr("O_WRONLY").cast<long>() | os.attr("O_CREAT").cast<long>() |
                       os.attr("O_EXCL").cast<long>() | os.attr("O_CLOEXEC").cast<long>();
    for (int attempt = 0; attempt < 100; ++attempt) {
        py::object probe = osp().attr("join")(dir, py::str(".vm-") + os.attr("urandom")(6).attr("hex")());
        py::object fd;
        try {
            fd = os.attr("open")(probe, flags, 0600);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_FileExistsError)) continue;
            if (!e.matches(PyExc_OSError)) throw;
            path_error(name, "folder " + quoted_path(dir) + " is not writable (" +
                                 py_str(e.value().attr("strerror")) + ")");
        }
        os.attr("close")(fd);
        os.attr("unlink")(probe);
        return;
    }
}

py::object check_path_out(const ArgRule& r, py::handle v, const std::string& name) {
    py::object p = path_str(v, name);
    if (py::len(p) == 0) {
        // "" where None is allowed: no file, as the function reads it.
        if (r.none_ok && PyUnicode_Check(v.ptr())) return p;
        path_error(name, "the path is empty");
    }
    if (is_dir(p)) path_error(name, quoted_path(p) + " is a folder, not a file");
    py::object parent = osp().attr("dirname")(osp().attr("abspath")(p));
    if (r.mkdir) {
        // A file already there is replaced (its type is checked below); the
        // names still to be made must fit the file system.
        if (!truth(osp().attr("lexists")(p))) check_missing_parts(p, name);
        py::object top = check_missing_parts(parent, name);
        check_writable(top, name);
        check_output_file(p, name);
        return p;
    }
    if (!exists(parent)) path_error(name, "folder " + quoted_path(parent) + " does not exist");
    if (!is_dir(parent)) path_error(name, quoted_path(parent) + " is not a folder");
    py::object base = osp().attr("basename")(p);
    const long limit = name_max(parent);
    size_t n = fs_len(base);
    if (static_cast<long>(n) > limit)
        path_error(name, "the file name " + quoted_path(base) + " is " + std::to_string(n) +
                             " bytes long, over the file system's limit of " + std::to_string(limit));
    check_writable(parent, name);
    check_output_file(p, name);
    return p;
}

py::object check_folder(const ArgRule& r, py::handle v, const std::string& name) {
    py::object p = path_str(v, name);
    if (py::len(p) == 0) {
        if (r.empty_ok) return p;
        path_error(name, "the folder name is empty");
    }
    if (!exists(p) && truth(osp().attr("lexists")(p)))
        path_error(name, quoted_path(p) + " is a symbolic link to nothing");
    if (exists(p)) {
        if (!is_dir(p)) path_error(name, quoted_path(p) + " is not a folder");
        check_writable(p, name);
        return p;
    }
    if (!r.mkdir) path_error(name, "folder " + quoted_path(p) + " does not exist");
    py::object top = check_missing_parts(p, name);
    check_writable(top, name);
    return p;
}

// The column kinds -------------------------------------------------------

// A column name is refused when it is a tuple, or when it labels more than
// one column of a frame the call reads.
void check_one_name(const ArgRule& r, py::handle n, const std::string& name, const std::vector<NamedFrame>& frames) {
    if (PyTuple_Check(n.ptr()))
        throw py::type_error(name + ": the column name " + short_text(py_repr(n)) +
                             " is a tuple, which pandas reads as several labels; give the column one label "
                             "(a str or an int)");
    if (PyObject_Hash(n.ptr()) == -1) {
        // Not a label at all: what the function makes of it is its own to say.
        PyErr_Clear();
        return;
    }
    if (PyFloat_Check(n.ptr()) || py::isinstance(n, np().attr("floating"))) {
        const double d = PyFloat_AsDouble(n.ptr());
        if (d == -1.0 && PyErr_Occurred()) PyErr_Clear();
        else if (std::isnan(d))
            throw py::value_error(name + ": the column name nan selects no column (NaN equals nothing, so "
                                         "pandas finds it only in some places); give the column a real name");
    }
    if (r.text_only && !PyUnicode_Check(n.ptr()))
        throw py::type_error(name + ": the column name " + short_text(py_repr(n)) + " is not a str; this call takes "
                             "str column names only (rename the column, e.g. df.columns = df.columns.astype(str))");
    if (r.dups_ok) return;
    for (const auto& [label, frame] : frames) {
        if (!frame || frame.is_none()) continue;
        PyObject* cols = PyObject_GetAttrString(frame.ptr(), "columns");
        if (!cols) {
            PyErr_Clear();
            continue;
        }
        py::object columns = py::reinterpret_steal<py::object>(cols);
        PyObject* uniq = PyObject_GetAttrString(columns.ptr(), "is_unique");
        if (!uniq) {
            PyErr_Clear();
            continue;
        }
        const int unique = PyObject_IsTrue(uniq);
        Py_DECREF(uniq);
        if (unique != 0) {
            if (unique < 0) PyErr_Clear();
            continue;
        }
        long hits = 0;
        for (py::handle c : columns) {
            int eq = PyObject_RichCompareBool(c.ptr(), n.ptr(), Py_EQ);
            if (eq < 0) PyErr_Clear();
            else if (eq) ++hits;
        }
        if (hits > 1)
            throw py::value_error(name + ": column " + short_text(py_repr(n)) + " selects " + std::to_string(hits) +
                                  " columns of " + label +
                                  " (the frame has a duplicated column name); give each column its own name");
    }
}

}  // namespace

// A label as the body uses it: a str subclass (np.str_) as the plain str.
py::object plain_label(py::handle n) {
    if (PyUnicode_Check(n.ptr()) && !PyUnicode_CheckExact(n.ptr())) {
        PyObject* s = PyUnicode_FromObject(n.ptr());
        if (!s) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(s);
    }
    return py::reinterpret_borrow<py::object>(n);
}

py::object check_column_arg(const ArgRule& r, py::handle v, const std::string& name,
                            const std::vector<NamedFrame>& frames) {
    py::object same = py::reinterpret_borrow<py::object>(v);
    if (v.is_none()) return same;
    if (r.kind == ArgKind::Column) {
        check_one_name(r, v, name, frames);
        return same;
    }
    // A parameter declared exactly a list: anything else is refused in the
    // declared-type words the function itself would use.
    if (r.list_only) {
        arg_list(v, name.c_str(), false);
    } else if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()) || PyLong_Check(v.ptr()) ||
               py::isinstance(v, np().attr("generic"))) {
        // One label (a str, np.str_, an int, a numpy scalar) is a list of
        // that one name: a body never reads a name letter by letter.
        check_one_name(r, v, name, frames);
        py::list one;
        one.append(plain_label(v));
        return std::move(one);
    } else if (PyIter_Check(v.ptr())) {
        // An iterator (a generator, map, iter(...)) is read here, once, and
        // the body gets the list: a body reading it twice would find it empty.
        py::list out;
        while (PyObject* item = PyIter_Next(v.ptr())) {
            py::object n = py::reinterpret_steal<py::object>(item);
            check_one_name(r, n, name, frames);
            out.append(plain_label(n));
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::move(out);
    } else {
        // What reads as an ordered list of names: a list, a pandas Index or
        // Series, a 1-d array, a tuple (no column name is a tuple, so a
        // tuple here is several names).  A set (no order), a dict or a
        // frame is refused by name.
        const bool listlike = PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()) ||
                              (is_ndarray(v) && py::cast<long>(v.attr("ndim")) == 1) ||
                              py::isinstance(v, pd().attr("Index")) || py::isinstance(v, pd().attr("Series"));
        if (!listlike) {
            PyObject* it = PyObject_GetIter(v.ptr());
            if (!it) {
                // Not a collection at all: what the function makes of it is its own to say.
                PyErr_Clear();
                return same;
            }
            Py_DECREF(it);
            throw py::type_error(name + " must be a list of column names (or one name), got " +
                                 py_str(py::type::handle_of(v).attr("__name__")));
        }
    }
    py::object iter = py::reinterpret_steal<py::object>(PyObject_GetIter(v.ptr()));
    if (!iter) throw py::error_already_set();
    // A tuple reaches the body as a list: the body hands names on to pandas,
    // which reads a tuple as one label.
    bool changed = !PyList_CheckExact(v.ptr());
    py::list out;
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        py::object n = py::reinterpret_steal<py::object>(item);
        check_one_name(r, n, name, frames);
        py::object plain = plain_label(n);
        changed = changed || !plain.is(n);
        out.append(plain);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    // A list of plain names reaches the body as given (the caller's own
    // list); numpy names, an Index, an array or a Series as a new list of
    // plain names.
    if (changed) return std::move(out);
    return same;
}

long name_max(py::handle directory) {
    try {
        py::object n = os_mod().attr("pathconf")(directory, "PC_NAME_MAX");
        long v = n.cast<long>();
        if (v > 0) return v;
    } catch (py::error_already_set&) {
    }
    return 255;
}

ArgRule parse_arg_rule(const std::string& text) {
    ArgRule r;
    r.text = text;
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    static const std::unordered_map<std::string, ArgKind> kinds = {
        {"free", ArgKind::Free},       {"count", ArgKind::Count},     {"number", ArgKind::Number},
        {"prob", ArgKind::Prob},       {"seed", ArgKind::Seed},       {"path_in", ArgKind::PathIn},
        {"path_out", ArgKind::PathOut},
        {"folder", ArgKind::Folder},   {"column", ArgKind::Column},   {"columns", ArgKind::Columns},
        {"frame", ArgKind::Frame},     {"flag", ArgKind::Flag},       {"scores", ArgKind::Scores},
    };
    auto k = kinds.find(parts[0]);
    if (k == kinds.end()) throw std::logic_error("arg kind table: unknown kind " + text);
    r.kind = k->second;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& o = parts[i];
        if (o == "none") r.none_ok = true;
        else if (o == "zero") r.zero_ok = true;
        else if (o == "edges") r.edges_ok = true;
        else if (o == "empty") r.empty_ok = true;
        else if (o == "mkdir") r.mkdir = true;
        else if (o == "frame") r.frame_ok = true;
        else if (o == "text") r.text_only = true;
        else if (o == "dups") r.dups_ok = true;
        else if (o == "list" && r.kind == ArgKind::Columns) r.list_only = true;
        else if (o == "open" && r.kind == ArgKind::Prob) r.open = true;
        else if (o == "odds" && r.kind == ArgKind::Prob) r.open = r.odds = true;
        else if (o == "any" && r.kind == ArgKind::Frame) r.any_frame = true;
        else if (o == "own" && r.kind == ArgKind::Frame) r.own_frame = true;
        else if (o == "unique" && r.kind == ArgKind::Frame) r.unique_names = true;
        else if (o == "dask" && (r.kind == ArgKind::Frame || (r.kind == ArgKind::Free && !r.holds.empty())))
            r.dask_road = true;
        else if (o.rfind("holds=", 0) == 0 && o.size() > 6 && r.kind == ArgKind::Free) {
            // KEY:ROLE pairs, comma-separated
            static const char* const roles[] = {"target", "score", "feature", "group", "weight", "value", "key"};
            r.holds = o.substr(6);
            size_t at = 0;
            while (at <= r.holds.size()) {
                const size_t end = std::min(r.holds.find(',', at), r.holds.size());
                const std::string pair = r.holds.substr(at, end - at);
                const size_t colon = pair.find(':');
                if (colon == std::string::npos || colon == 0 ||
                    std::find(std::begin(roles), std::end(roles), pair.substr(colon + 1)) == std::end(roles))
                    throw std::logic_error("arg kind table: bad holds pair " + pair + " in " + text);
                r.held_keys.push_back(pair.substr(0, colon));
                at = end + 1;
            }
        }
        else if (o.rfind("rows=", 0) == 0 && r.kind == ArgKind::Frame) r.min_rows = std::stoll(o.substr(5));
        else if (o == "binary" && r.kind == ArgKind::Free) r.binary = true;
        else if (o.rfind("len=", 0) == 0 && o.size() > 4 && (r.kind == ArgKind::Frame || r.kind == ArgKind::Free))
            r.rows_of = o.substr(4);
        else if (o.rfind("max=", 0) == 0) r.max = std::stoll(o.substr(4));
        else if (o.rfind("role=", 0) == 0 && o.size() > 5 &&
                 (r.kind == ArgKind::Column || r.kind == ArgKind::Columns || r.kind == ArgKind::Scores ||
                  r.kind == ArgKind::Free)) {
            static const char* const roles[] = {"target", "score", "feature", "group", "weight", "value", "key"};
            r.role = o.substr(5);
            if (std::find(std::begin(roles), std::end(roles), r.role) == std::end(roles))
                throw std::logic_error("arg kind table: unknown role " + o + " in " + text);
        }
        else if (o.rfind("of=", 0) == 0 && o.size() > 3 && (r.kind == ArgKind::Column || r.kind == ArgKind::Columns))
            r.of.push_back(o.substr(3));
        else throw std::logic_error("arg kind table: unknown option " + o + " in " + text);
    }
    if (r.binary && r.role != "target") throw std::logic_error("arg kind table: binary without role=target in " + text);
    return r;
}

py::object check_arg(const ArgRule& r, py::handle v, const std::string& name) {
    py::object same = py::reinterpret_borrow<py::object>(v);
    if (r.none_ok && v.is_none()) return same;
    switch (r.kind) {
        case ArgKind::Count: {
            if (r.edges_ok && is_edge_list(v)) return edge_list(v, name);
            if (!is_number(v)) raise_arg_type(name.c_str(), "int", v);
            py::object n = index_of(v);
            const long long low = r.zero_ok ? 0 : 1;
            if (n) {
                int overflow = 0;
                long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
                // Every count has a bound: the declared one, or the largest
                // int the kernels index with.
                const long long most = r.max >= 0 ? r.max : kCountBound;
                if (overflow == 0 && x >= low && x <= most) return n;
                if (overflow > 0 || (overflow == 0 && x > most))
                    throw py::value_error(name + " must be at most " + std::to_string(most) + ", got " +
                                          short_text(py_repr(v)));
            }
            std::string what = name + (r.zero_ok ? " must be a non-negative integer" : " must be a positive integer");
            if (r.edges_ok) what += " or a list of bin edges";
            if (r.none_ok) what += " or None";
            throw py::value_error(what + ", got " + py_repr(v));
        }
        case ArgKind::Number: {
            if (!is_number(v)) raise_arg_type(name.c_str(), "float", v);
            double d = 0;
            if (real_of(v, d) && std::isfinite(d) && (d > 0 || (r.zero_ok && d == 0))) return py::float_(d);
            std::string what = name + (r.zero_ok ? " must be a non-negative number" : " must be a positive number");
            if (r.none_ok) what += " or None";
            throw py::value_error(what + ", got " + py_repr(v));
        }
        case ArgKind::Prob: {
            if (!is_number(v)) raise_arg_type(name.c_str(), "float", v);
            double d = 0;
            // An open rate keeps clear of 0 and 1: the samplers divide by it
            // and by 1 minus it, and a row count made from those odds must
            // stay finite.
            const double low = r.open ? kOpenRate : 0.0, high = r.open ? 1.0 - kOpenRate : 1.0;
            if (real_of(v, d) && ((d >= low && d <= high) || (r.odds && (d == 0.0 || d == 1.0))))
                return py::float_(d);
            std::string what = name + (r.odds   ? " must be 0, 1 or a number from 1e-09 to 1 - 1e-09"
                                       : r.open ? " must be a number from 1e-09 to 1 - 1e-09 (0 and 1 excluded)"
                                                : " must be a number from 0 to 1");
            if (r.none_ok) what += " or None";
            throw py::value_error(what + ", got " + short_text(py_repr(v)));
        }
        case ArgKind::Seed: {
            if (!is_number(v)) raise_arg_type(name.c_str(), "int", v);
            const long long most = r.max >= 0 ? r.max : kSeedMax;
            // An integral number only: 1.5 or True is no seed (int() would
            // silently make 1 of both).
            py::object n = index_of(v);
            if (n) {
                int overflow = 0;
                const long long x = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
                if (overflow == 0 && x >= 0 && x <= most) return n;
            }
            std::string what = name + " must be an integer from 0 to " + std::to_string(most) + " (a random seed)";
            if (r.none_ok) what += " or None";
            throw py::value_error(what + ", got " + short_text(py_repr(v)));
        }
        case ArgKind::PathIn: {
            // What the file holds (a folder, nothing) is for the reader to say.
            // With a frame allowed, what is neither a path nor a frame is
            // left to the function's own refusal.
            if (r.frame_ok && !is_path_value(v)) return same;
            py::object p = path_str(v, name);
            check_input_file(p, name);
            return p;
        }
        case ArgKind::PathOut: return check_path_out(r, v, name);
        case ArgKind::Frame: {
            // A frame: a DataFrame (or a dask one).  A Series, a dict or an
            // array is refused by name, not read as columns it does not have.
            if (r.any_frame || r.own_frame || v.is_none()) return same;
            std::string what;
            if (py::isinstance(v, pd().attr("Series"))) what = "Series";
            else if (PyDict_Check(v.ptr())) what = "dict";
            else if (is_ndarray(v)) what = "numpy array";
            else if (is_dask_series(v)) what = "dask Series";
            if (!what.empty())
                throw py::type_error(name + " must be a pandas DataFrame, got " + what +
                                     (what == "Series" ? " (use .to_frame())" : ""));
            return same;
        }
        case ArgKind::Folder: return check_folder(r, v, name);
        case ArgKind::Scores: return score_values(v, name);
        case ArgKind::Free: return r.role.empty() ? same : column_values(v, name);
        default: return same;
    }
}

void check_frame_shape(const ArgRule& r, py::handle v, const std::string& name, const std::string& call) {
    if (v.is_none()) return;
    const bool pandas_frame = py::isinstance(v, pd().attr("DataFrame"));
    if (!pandas_frame) {
        py::handle t = py::type::handle_of(v);
        const std::string mod = py_str(t.attr("__module__"));
        if (mod.rfind("dask", 0) != 0 || py_str(t.attr("__name__")) != "DataFrame") return;
    }
    if (r.unique_names) {
        py::object columns = v.attr("columns");
        if (!truth(columns.attr("is_unique"))) {
            py::object twice = columns[columns.attr("duplicated")()];
            py::object first = twice[py::int_(0)];
            const long n = py::cast<long>(columns.attr("get_indexer_for")(py::make_tuple(first)).attr("size"));
            throw py::value_error(call + ": column " + short_text(py_repr(first)) + " selects " + std::to_string(n) +
                                  " columns of " + name +
                                  " (the frame has a duplicated column name); give each column its own name");
        }
    }
    if (r.min_rows > 0 && pandas_frame) {
        const long long n = static_cast<long long>(py::len(v));
        if (n < r.min_rows)
            throw py::value_error(call + ": " + name + " has " + (n == 0 ? std::string("no rows") : std::to_string(n) +
                                  (n == 1 ? " row" : " rows")) + "; it needs at least " + std::to_string(r.min_rows));
    }
}

bool from_dask(py::handle v) {
    return py_str(py::type::handle_of(v).attr("__module__")).rfind("dask", 0) == 0;
}

namespace {
// The rows of an in-memory column or table (pandas, numpy, a list or tuple);
// false for anything else (dask collections, scalars, None).
bool rows_in_memory(py::handle v, long long& n) {
    if (v.is_none() || from_dask(v)) return false;
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        n = static_cast<long long>(PyObject_Length(v.ptr()));
        return true;
    }
    if (!py::isinstance(v, pd().attr("DataFrame")) && !py::isinstance(v, pd().attr("Series")) &&
        !py::isinstance(v, pd().attr("Index")) && !is_ndarray(v) &&
        !py::isinstance(v, pd().attr("api").attr("extensions").attr("ExtensionArray")))
        return false;
    py::object shape = v.attr("shape");
    if (py::len(shape) == 0) return false;
    n = py::cast<long long>(shape[py::int_(0)]);
    return true;
}

std::string rows_text(long long n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }
}  // namespace

void check_same_rows(py::handle value, const std::string& name, py::handle other, const std::string& other_name,
                     const std::string& call) {
    long long n = 0, m = 0;
    if (!rows_in_memory(value, n) || !rows_in_memory(other, m) || n == m) return;
    throw py::value_error(call + ": " + name + " has " + rows_text(n) + " and " + other_name + " has " +
                          std::to_string(m) + "; give " + name + " one value per row of " + other_name);
}

const std::unordered_map<std::string, ArgRule>* arg_rules(const std::string& module, const std::string& qualname) {
    const Table& t = table();
    auto it = t.find(key_of(module, qualname));
    return it == t.end() ? nullptr : &it->second;
}

py::dict arg_kind_table() {
    py::dict out;
    for (const auto& [key, rules] : table()) {
        size_t colon = key.find(':');
        py::dict row;
        for (const auto& [name, rule] : rules) row[py::str(name)] = py::str(rule.text);
        out[py::make_tuple(py::str(key.substr(0, colon)), py::str(key.substr(colon + 1)))] = row;
    }
    return out;
}

void check_file_names(py::handle directory, py::handle stems, const char* suffix, const char* what) {
    if (directory.is_none() || !truth(directory)) return;
    py::object dir = os_mod().attr("fsdecode")(os_mod().attr("fspath")(directory));
    py::object probe = dir;
    while (!exists(probe)) {
        py::object up = osp().attr("dirname")(osp().attr("abspath")(probe));
        if (up.equal(osp().attr("abspath")(probe))) break;
        probe = up;
    }
    const long limit = name_max(probe);
    for (py::handle stem : stems) {
        py::object file = safe_file_name(stem) + py::str(suffix);
        size_t n = fs_len(file);
        if (static_cast<long>(n) > limit)
            throw py::value_error(std::string(what) + ": the chart file name for " + quoted_path(py::str(stem)) +
                                  " is " + std::to_string(n) + " bytes long, over the file system's limit of " +
                                  std::to_string(limit) + "; give the variable a shorter name");
    }
}

}  // namespace vm
