// The .npy headers of the archive's array members, read before any array is.
#include <algorithm>

#include "Core/model_files/model_files.hpp"

namespace model_files {

// numpy allocates the whole array a .npy header declares before it reads the
// data, so a header of a few bytes declaring terabytes would fail the load
// with MemoryError, which load_model leaves to the caller as no fault of the
// file.  So the header of every member read as an array is read first, with
// numpy's own reader (at most kNpyHeaderBytes of the member inflated), and
// the array it declares must fit in the bytes the member declares.  An
// object array, which np.load refuses without pickle, is refused here too,
// as is a header version save_model does not write (1.0 and 2.0 only).
// A tree's nodes (`vectors`) must be an array of one dimension, and are
// read whole (a tree's nodes take 64 bytes each) and checked as
// sklearn_trees.cpp says; an array whose place needs a shape and a kind of
// values (`shapes`: a bit generator's key) must declare them.  An array
// skops passes to a scalar class (`scalars`: member, module, class) must be
// of that class's own kind, as save_model writes a numpy
// scalar: numpy.bytes_ or numpy.void given an int allocates that many bytes.
namespace {

// scikit-learn's node struct, read from its NODE_DTYPE (once: the module is
// never reloaded).
NodeLayout node_layout(const py::object& node_dtype) {
    static const NodeLayout layout = [&] {
        py::object fields = node_dtype.attr("fields");
        auto offset = [&](const char* name) { return fields[py::str(name)][py::int_(1)].cast<std::size_t>(); };
        return NodeLayout{node_dtype.attr("itemsize").cast<std::size_t>(),
                          fields[py::str("left_child")][py::int_(0)].attr("itemsize").cast<std::size_t>(),
                          offset("left_child"), offset("right_child"), offset("feature"),
                          offset("missing_go_to_left")};
    }();
    return layout;
}

// The header numpy writes for a tree's nodes: the descr of NODE_DTYPE as
// text, and the dtype numpy's reader makes of it (held for the process's
// life, never freed: it outlives no interpreter it needs).
struct NodeDescr {
    std::string text;
    py::object dtype;
};

const NodeDescr& node_descr() {
    static const NodeDescr* known = [] {
        py::object format = py::module_::import("numpy.lib.format");
        py::object descr = format.attr("dtype_to_descr")(py::module_::import("sklearn.tree._tree").attr("NODE_DTYPE"));
        return new NodeDescr{vm::py_repr(descr), format.attr("descr_to_dtype")(descr)};
    }();
    return *known;
}

}  // namespace

// A fault of a tree's nodes, raised as Python's ValueError (which the
// callers catch as such, with the other errors numpy raises on them).
[[noreturn]] static void nodes_fault(const std::string& why) {
    PyErr_SetString(PyExc_ValueError, why.c_str());
    throw py::error_already_set();
}

// A tree's nodes as the running release's NODE_DTYPE holds them, by field
// name: scikit-learn 1.10 added a split's kind (-1 at a leaf, 0 a split on a
// number's threshold, 1 on categories) and its categories' bit set to the
// fields of earlier releases.  Nodes of an earlier release are given
// numeric splits; nodes of 1.10 read by an earlier release must hold no
// categorical split.  Raises ValueError for nodes of neither form.
py::object tree_nodes_as_running(const py::object& raw, const py::object& node_dtype) {
    py::object np = vm::np();
    py::object have = raw.attr("dtype").attr("names"), want = node_dtype.attr("names");
    if (have.is_none()) nodes_fault("the nodes are not a structured array");
    py::set have_set(have), want_set(want);
    const bool kinds_here = want_set.contains("split_kind"), kinds_there = have_set.contains("split_kind");
    py::object left = raw[py::str("left_child")];
    py::object leaf = left.attr("__eq__")(py::int_(-1));
    py::object numeric = np.attr("where")(leaf, py::int_(-1), py::int_(0));
    if (kinds_there) {
        // A node with one child and not the other has no kind to agree
        // with: the node checks name it as such.
        py::object paired = leaf.attr("__eq__")(raw[py::str("right_child")].attr("__eq__")(py::int_(-1)));
        py::object kinds = raw[py::str("split_kind")];
        if (vm::truth(kinds.attr("__eq__")(py::int_(1)).attr("any")()))
            nodes_fault("a split on categories, which save_model's trees never hold");
        if (!vm::truth(np.attr("array_equal")(kinds[paired], numeric[paired])))
            nodes_fault("a node whose split_kind its children contradict (-1 at a leaf, 0 at a split)");
    }
    if (have_set.equal(want_set)) return raw;
    for (py::handle n : want_set) {
        const std::string name = py::str(n);
        if (!have_set.contains(n) && name != "split_kind" && name != "left_cat_bitset")
            nodes_fault("no field " + name);
    }
    for (py::handle n : have_set) {
        const std::string name = py::str(n);
        if (!want_set.contains(n) && name != "split_kind" && name != "left_cat_bitset")
            nodes_fault("a field " + name + " scikit-learn does not read");
    }
    py::object out = np.attr("zeros")(py::len(raw), py::arg("dtype") = node_dtype);
    for (py::handle n : want) {
        if (have_set.contains(n)) out[n] = raw[n];
    }
    if (kinds_here && !kinds_there) out[py::str("split_kind")] = numeric;
    return out;
}

namespace {

// How a node array's record type differs from the one scikit-learn reads,
// field by field, as a sentence ("whose field 'threshold' is float32, where
// scikit-learn reads float64").
std::string node_fields_differ(const py::object& nodes, const py::object& node_dtype) {
    py::object have = nodes.attr("dtype");
    py::object want_fields = node_dtype.attr("fields");
    std::string out;
    if (!have.attr("names").is_none()) {
        py::object have_fields = have.attr("fields");
        for (py::handle n : node_dtype.attr("names")) {
            py::object h = have_fields.attr("get")(n);
            if (h.is_none()) continue;
            py::object w = want_fields[n].attr("__getitem__")(0);
            py::object got = h.attr("__getitem__")(0);
            if (got.equal(w)) continue;
            out += (out.empty() ? "whose field '" : ", field '") + vm::py_str(n) + "' is " + vm::py_str(py::str(got)) +
                   " where scikit-learn reads " + vm::py_str(py::str(w));
        }
    }
    return out.empty() ? std::string("whose records are not laid out as scikit-learn reads them") : out;
}

// The node array of a tree: its bytes after the header, as scikit-learn's
// __setstate__ takes them: as they are when of its own dtype (read in
// place), else converted as it converts them (a node array of the other
// integer width or byte order, by position).  Then checked against each
// tree it stands in (`uses`).
void check_tree_node_array(const py::object& data, long long offset, long long n, const py::object& dtype,
                           const py::list& uses, const std::string& what, const char* who,
                           const py::object& path) {
    py::object tree = py::module_::import("sklearn.tree._tree");
    py::object node_dtype = tree.attr("NODE_DTYPE");
    const NodeLayout layout = node_layout(node_dtype);
    const std::string first = vm::py_str(py::reinterpret_borrow<py::tuple>(uses[0])[3]);
    py::object nodes = data;                  // holds the bytes read below
    const unsigned char* base = nullptr;
    const auto have = static_cast<unsigned long long>(PyBytes_GET_SIZE(data.ptr()));
    if (dtype.equal(node_dtype) && have >= sat_add(static_cast<unsigned long long>(offset),
                                                   sat_mul(static_cast<unsigned long long>(n), layout.itemsize))) {
        base = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(data.ptr())) + offset;
    } else {
        py::object np = vm::np();
        py::object running;
        try {
            py::object raw = np.attr("frombuffer")(data, py::arg("dtype") = dtype, py::arg("count") = n,
                                                   py::arg("offset") = offset);
            running = tree_nodes_as_running(raw, node_dtype);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_KeyError)) throw;
            not_a_model_file(who, path,
                             first + ": " + what + " holds no nodes scikit-learn reads (" + error_text(e) + ")");
        }
        try {
            nodes = np.attr("ascontiguousarray")(
                tree.attr("_check_node_ndarray")(running, py::arg("expected_dtype") = node_dtype));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError) && !e.matches(PyExc_KeyError)) throw;
            // scikit-learn's text is a dump of both record types: the
            // fields that differ are named instead.
            not_a_model_file(who, path, first + ": " + what + " holds nodes " + node_fields_differ(running, node_dtype));
        }
        py::object converted = nodes.attr("dtype");
        if (!converted.equal(node_dtype)) not_a_model_file(who, path, first + ": " + what + " holds no nodes");
        base = static_cast<const unsigned char*>(py::array(nodes).data());
    }
    if (vm::truth(node_dtype.attr("fields").attr("__contains__")("split_kind"))) {
        // The release's own nodes (read in place above): numeric splits only.
        try {
            tree_nodes_as_running(vm::np().attr("frombuffer")(nodes, py::arg("dtype") = node_dtype, py::arg("count") = n,
                                                              py::arg("offset") = nodes.is(data) ? offset : 0),
                                  node_dtype);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            not_a_model_file(who, path, first + ": " + what + " holds " + vm::py_str(py::str(e.value())));
        }
    }
    for (py::handle s : uses) {
        py::tuple use = py::reinterpret_borrow<py::tuple>(s);
        const std::string fault = check_tree_nodes(base, layout, n, use[0].cast<long long>(),
                                                   use[1].cast<long long>(), use[2].cast<long long>());
        if (!fault.empty()) not_a_model_file(who, path, vm::py_str(use[3]) + ": " + fault);
    }
}

// The shape and kind of values a place needs (`needs`: shape, dtype name or
// None, the place), against what the header declares.
void check_shape(const py::object& shape, const py::object& dtype, const py::list& needs, const std::string& what,
                 const char* who, const py::object& path) {
    for (py::handle s : needs) {
        py::tuple need = py::reinterpret_borrow<py::tuple>(s);
        bool fits = shape.equal(need[0]) && dtype.attr("names").is_none();
        if (fits && !need[1].is_none()) {
            py::object want = vm::np().attr("dtype")(need[1]);
            fits = dtype.attr("kind").equal(want.attr("kind")) && dtype.attr("itemsize").equal(want.attr("itemsize"));
        }
        if (!fits)
            not_a_model_file(who, path,
                             vm::py_str(need[2]) + " is " + what + ", an array of shape " + short_repr(shape) +
                                 " and dtype " + short_repr(py::str(dtype)) + " (save_model writes " +
                                 short_repr(py::str(need[0])) +
                                 (need[1].is_none() ? std::string() : " of " + vm::py_str(need[1])) + ")");
    }
}

// The rest of a header after "'shape': (": the dimensions, ")", "}" and the
// padding to its newline.
bool dims_of(std::string_view t, py::object& shape) {
    auto eat = [&](std::string_view lit) {
        if (t.substr(0, lit.size()) != lit) return false;
        t.remove_prefix(lit.size());
        return true;
    };
    py::list dims;
    while (!t.empty() && t.front() != ')') {
        long long n = 0;
        std::size_t digits = 0;
        while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9' && digits < 18) n = n * 10 + (t[digits++] - '0');
        if (digits == 0 || digits >= 18) return false;
        dims.append(py::int_(n));
        t.remove_prefix(digits);
        if (!eat(",")) break;
        eat(" ");
    }
    if (!eat("), }")) return false;
    for (const char c : t.substr(0, t.size() - 1)) {
        if (c != ' ') return false;
    }
    shape = py::tuple(dims);
    return true;
}

// A header as numpy writes one for a plain dtype: the magic, version 1.0 or
// 2.0, its length, then "{'descr': '<f8', 'fortran_order': False, 'shape':
// (3, 2), }" padded with spaces to a newline.  Read here without numpy's
// reader (which evaluates the text as a Python literal, a third of the time
// of a model file's checks for a forest), and so is a tree's nodes as numpy
// writes them; anything else, another structured dtype say, is left to
// numpy's reader (false).  The dtypes are made once per
// descr (`dtypes`).
bool plain_header(const py::bytes& head, py::dict& dtypes, py::object& shape, py::object& dtype, long long& offset,
                  bool& fortran) {
    const std::string_view h(PyBytes_AS_STRING(head.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(head.ptr())));
    if (h.size() < 12 || h.substr(0, 6) != "\x93NUMPY" || h[7] != 0 || (h[6] != 1 && h[6] != 2)) return false;
    std::size_t at = h[6] == 1 ? 10 : 12;
    if (h.size() < at) return false;
    const auto b = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(h[i])); };
    const std::size_t len = h[6] == 1 ? b(8) | b(9) << 8 : b(8) | b(9) << 8 | b(10) << 16 | b(11) << 24;
    if (len > h.size() - at || len == 0 || h[at + len - 1] != '\n') return false;
    std::string_view t = h.substr(at, len);
    auto eat = [&](std::string_view lit) {
        if (t.substr(0, lit.size()) != lit) return false;
        t.remove_prefix(lit.size());
        return true;
    };
    if (!eat("{'descr': ")) return false;
    if (!t.empty() && t.front() == '[') {
        // A structured dtype: only a tree's nodes as save_model writes them.
        const NodeDescr& nodes = node_descr();
        if (!eat(nodes.text) || !eat(", 'fortran_order': ")) return false;
        fortran = eat("True");
        if (!(fortran || eat("False")) || !eat(", 'shape': (")) return false;
        if (!dims_of(t, shape)) return false;
        dtype = nodes.dtype;
        offset = static_cast<long long>(at + len);
        return true;
    }
    if (!eat("'")) return false;
    const std::size_t q = t.find('\'');
    if (q == std::string_view::npos || q == 0 || q > 16) return false;
    const std::string descr(t.substr(0, q));
    for (const char c : descr) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<' || c == '>' ||
              c == '|' || c == '='))
            return false;
    }
    t.remove_prefix(q);
    if (!eat("', 'fortran_order': ")) return false;
    fortran = eat("True");
    if (!(fortran || eat("False")) || !eat(", 'shape': (") || !dims_of(t, shape)) return false;
    py::str key(descr);
    PyObject* known = PyDict_GetItemWithError(dtypes.ptr(), key.ptr());
    if (!known && PyErr_Occurred()) throw py::error_already_set();
    if (!known) {
        try {
            dtypes[key] = vm::np().attr("dtype")(key);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            return false;                       // numpy's reader says what is wrong with it
        }
        known = PyDict_GetItemWithError(dtypes.ptr(), key.ptr());
    }
    dtype = py::reinterpret_borrow<py::object>(known);
    offset = static_cast<long long>(at + len);
    return true;
}

}  // namespace

void check_array_headers(const py::object& zf, const py::object& names, const SchemaScan& scan, const char* who,
                         const py::object& path, py::dict* built) {
    const py::list& arrays = scan.arrays;
    const py::list& scalars = scan.scalars;
    py::module_ format = py::module_::import("numpy.lib.format");
    py::object bytes_io = py::module_::import("io").attr("BytesIO");
    py::object seen = vm::builtin("set")();
    py::dict dtypes, descr_dtypes;
    for (py::handle name : arrays) {
        if (!names.contains(name) || seen.contains(name)) continue;
        seen.attr("add")(name);
        const std::string what = "the array member " + short_repr(name);
        py::object info = zf.attr("getinfo")(name);
        const unsigned long long size = as_size(info.attr("file_size"));
        py::object head;
        const bool tree_nodes = scan.tree_nodes.contains(name);
        const bool mt_key = scan.mt_keys.contains(name);
        {
            py::object member = zf.attr("open")(info);
            try {
                head = member.attr("read")(static_cast<long long>(
                    tree_nodes || mt_key || built ? size : std::min<unsigned long long>(kNpyHeaderBytes, size)));
            } catch (...) {
                member.attr("close")();
                throw;
            }
            member.attr("close")();
        }
        py::object shape, dtype;
        long long offset = 0;
        bool fortran = false;
        if (!PyBytes_Check(head.ptr()) ||
            !plain_header(py::reinterpret_borrow<py::bytes>(head), descr_dtypes, shape, dtype, offset, fortran)) {
            py::object f = bytes_io(head);
            py::object version = format.attr("read_magic")(f);
            const char* reader = nullptr;
            if (version.equal(py::make_tuple(1, 0))) reader = "read_array_header_1_0";
            if (version.equal(py::make_tuple(2, 0))) reader = "read_array_header_2_0";
            if (!reader) not_a_model_file(who, path, what + " has a .npy header of version " + vm::py_str(version));
            py::tuple header = format.attr(reader)(f);
            offset = f.attr("tell")().cast<long long>();
            shape = header[0];
            fortran = vm::truth(header[1]);
            dtype = header[2];
        }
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
        type = vm::cut_text(type, 100);
        const unsigned long long itemsize = std::max<unsigned long long>(1, as_size(dtype.attr("itemsize")));
        const unsigned long long need = unbounded ? kCountMax : sat_mul(count, itemsize);
        if (need > size)
            not_a_model_file(who, path,
                             what + " declares an array of shape " + short_repr(shape) + " and dtype " + type + " (" +
                                 (need == kCountMax ? std::string("too many bytes to count") : bytes_text(need)) +
                                 "), more than the " + bytes_text(size) + " of the member");
        if (scan.shapes.contains(name))
            check_shape(shape, dtype, scan.shapes[name], what, who, path);
        // MT19937 never leaves the state whose bits are all zero (the first
        // word's top bit and the other 623 words): every draw is 0, and
        // numpy's normal draws then loop for ever.
        if (mt_key) {
            py::object key = vm::np().attr("frombuffer")(head, py::arg("dtype") = dtype, py::arg("count") = count,
                                                        py::arg("offset") = offset);
            const bool high = vm::truth(key[py::int_(0)].attr("__and__")(py::int_(0x80000000u)));
            if (!high && !vm::truth(key[py::slice(1, static_cast<py::ssize_t>(count), 1)].attr("any")()))
                not_a_model_file(who, path,
                                 what + " holds an MT19937 key whose state is all zero, which never changes (every "
                                        "draw would be 0)");
        }
        if (tree_nodes)
            check_tree_node_array(head, offset, static_cast<long long>(count), dtype, scan.tree_nodes[name], what, who,
                                  path);
        // The array itself, as np.load gives it: its own (writable) copy of the data.
        if (built) {
            if (static_cast<unsigned long long>(PyBytes_GET_SIZE(head.ptr())) < sat_add(static_cast<unsigned long long>(offset), need))
                not_a_model_file(who, path, what + " holds fewer bytes than its header declares");
            py::object np = vm::np();
            const char* order = fortran ? "F" : "C";
            if (count == 0 || as_size(dtype.attr("itemsize")) == 0) {
                // No data (no element, or elements of no bytes): numpy's reader makes it so too.
                (*built)[name] = np.attr("empty")(shape, py::arg("dtype") = dtype, py::arg("order") = order);
            } else {
                py::object flat = np.attr("frombuffer")(head, py::arg("dtype") = dtype, py::arg("count") = count,
                                                       py::arg("offset") = offset);
                (*built)[name] = flat.attr("reshape")(shape, py::arg("order") = order).attr("copy")(
                    py::arg("order") = "K");
            }
        }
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

}  // namespace model_files
