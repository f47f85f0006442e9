// A model rebuilt from its checked description, without skops.
//
// Once a file has passed every check (archive.cpp), load_model builds the
// model itself from the parsed schema.json and the array members read with
// their headers (arrays.cpp), instead of handing the file to skops's loader:
//   - an estimator of a listed class is made with its class's __new__ and
//     given a state holding exactly the fields load_model reads
//     (canonical.cpp; any other is refused by name, here as before the
//     build), through its own __setstate__ as pickle would;
//   - a scikit-learn Tree is made with its public constructor from a count
//     of features, one class count and one output, then given exactly its
//     four state fields (max_depth, node_count, nodes, values), its values of
//     the shape its nodes and class count imply;
//   - the binomial loss's native half is made with its constructor, of no
//     arguments and no state;
//   - numpy's random states and generators, containers and JSON values as
//     skops would build them, each id once (a later node of the same id is
//     the same object).
// So nothing but the listed fields, checked, reaches an estimator, and no
// generic object machinery runs.  The LightGBM and XGBoost classes are built
// the same way, their boosters from the texts and bytes their own checks
// passed (rebuild_boosters.cpp).
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Core/model_files/model_files.hpp"
#include "Core/model_files/places.hpp"

namespace model_files {
namespace {

class Rebuild {
public:
    Rebuild(const py::dict& arrays, const py::object& zf, const char* who, const py::object& path, Release file)
        : arrays_(arrays), zf_(zf), who_(who), path_(path), np_(vm::np()),
          json_loads_(py::module_::import("json").attr("loads")), file_(file) {}

    py::object build(PyObject* node) {
        if (!node || !PyDict_Check(node)) refuse("a value that is not a node");
        PyObject* id = PyDict_GetItemString(node, "__id__");
        if (id && PyObject_IsTrue(id) == 1) {
            PyObject* made = PyDict_GetItemWithError(memo_.ptr(), id);
            if (made) {
                if (!template_ && unfitted_.contains(py::handle(id)))
                    refuse("the node of __id__ " + short_repr(id) +
                           ", an unfitted template, referred to where load_model reads a fitted model");
                return py::reinterpret_borrow<py::object>(made);
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        unfitted_state_ = false;
        py::object out = make(node);
        if (id && PyObject_IsTrue(id) == 1) {
            memo_[py::handle(id)] = out;
            if (unfitted_state_) unfitted_.add(py::handle(id));
        }
        unfitted_state_ = false;
        return out;
    }

private:
    const py::dict& arrays_;
    const py::object& zf_;
    const char* who_;
    const py::object& path_;
    py::object np_, json_loads_;
    Release file_;                                            // the scikit-learn release that wrote the file
    py::dict memo_;                                           // __id__ -> what its first node built
    py::dict json_;                                           // a JsonNode's text -> its value (never a container)
    std::unordered_map<std::string, py::object> types_;
    std::unordered_map<std::string, std::unordered_set<std::string>> fields_;

    std::string tree_label_ = "a tree";
    // Building a place that may hold an unfitted model: the file's own model
    // (save_model writes an unfitted one as it is) and the templates a
    // calibration's or a forest's estimator and a boosting model's init
    // hold; and the ids of the models built unfitted: such an object is no
    // fitted model, wherever else its id is referred to.
    bool template_ = true;
    py::set unfitted_;
    bool unfitted_state_ = false;                             // the object just built holds an unfitted state

    [[noreturn]] void refuse(const std::string& why) { not_a_model_file(who_, path_, why); }

    std::string tree_label(std::string_view owner, const std::string& field) const {
        if (field == "estimators_" && owner == "sklearn.ensemble._gb.GradientBoostingClassifier")
            return "a GradientBoostingClassifier stage tree";
        if (field == "estimators_" && owner == "sklearn.ensemble._forest.RandomForestClassifier")
            return "a RandomForestClassifier's tree";
        if (field == "tree_" && tree_label_ == "a tree") return "a " + std::string(owner.substr(owner.rfind('.') + 1));
        return tree_label_;
    }

    static std::string text(PyObject* node, const char* key) {
        PyObject* v = PyDict_GetItemString(node, key);
        if (!v || !PyUnicode_Check(v)) return std::string();
        return vm::py_str(py::handle(v));
    }

    // The class a node names (the scan admitted only listed ones, in their kinds).
    py::object type_of(PyObject* node) {
        const std::string module = text(node, "__module__"), cls = text(node, "__class__");
        const std::string key = module + "." + cls;
        auto it = types_.find(key);
        if (it != types_.end()) return it->second;
        // The binomial loss's native half moved from the module _loss to
        // sklearn._loss._loss (scikit-learn 1.9): either name is the running release's class.
        py::object t = (module == "_loss" || module == "sklearn._loss._loss") && cls == "CyHalfBinomialLoss"
                           ? py::module_::import("sklearn._loss._loss").attr("CyHalfBinomialLoss")
                           : py::module_::import(module.c_str()).attr(cls.c_str());
        if (!PyType_Check(t.ptr())) refuse(short_repr(py::str(key)) + " is not a class");
        types_.emplace(key, t);
        return t;
    }

    PyObject* child(PyObject* node, const char* key) {
        PyObject* c = PyDict_GetItemString(node, key);
        if (!c) refuse("a " + text(node, "__loader__") + " node without its " + key);
        return c;
    }

    py::object make(PyObject* node) {
        const std::string loader = text(node, "__loader__");
        if (loader.empty()) refuse("a node without a loader name");
        if (loader == "JsonNode") return json(node);
        if (loader == "ObjectNode") return object(node);
        if (loader == "NdArrayNode") return array(node);
        if (loader == "DictNode") return dict(node, nullptr);
        if (loader == "ListNode" || loader == "TupleNode") {
            PyObject* items = child(node, "content");
            if (!PyList_Check(items)) refuse("a " + loader + " whose content is not a list");
            py::list out;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) out.append(build(PyList_GET_ITEM(items, i)));
            // The class list admits these nodes only as builtins.list and builtins.tuple.
            if (loader == "ListNode") return std::move(out);
            return py::tuple(out);
        }
        if (loader == "TypeNode") return type_of(node);
        if (loader == "TreeNode") return tree(node);
        if (loader == "LossNode") return loss(node);
        if (loader == "RandomStateNode") {
            py::object state = build(child(node, "content"));
            py::object rs = type_of(node)(0);
            rs.attr("set_state")(state);
            return rs;
        }
        if (loader == "RandomGeneratorNode") {
            PyObject* content = child(node, "content");
            if (!PyDict_Check(content)) refuse("a RandomGeneratorNode whose content is not a dict");
            py::object state = build(child(content, "bit_generator"));
            py::object seed = build(child(content, "seed_seq"));
            py::object random = py::module_::import("numpy.random");
            py::object seq = random.attr("SeedSequence")(**py::dict(seed));
            py::object bits = random.attr(py::str(state["bit_generator"]))(seq);
            bits.attr("state") = state;
            return type_of(node)(py::arg("bit_generator") = bits);
        }
        if (loader == "DefaultDictNode") {
            PyObject* content = child(node, "content");
            if (!PyDict_Check(content)) refuse("a DefaultDictNode whose content is not a dict");
            py::object main = build(child(content, "main"));
            py::object factory = build(child(content, "default_factory"));
            py::object out = py::module_::import("collections").attr("defaultdict")(**py::dict(main));
            out.attr("default_factory") = factory;
            return out;
        }
        if (loader == "BytearrayNode") {
            py::object raw = zf_.attr("read")(py::handle(child(node, "file")));
            return vm::builtin("bytearray")(raw);
        }
        refuse("a " + loader + " node, which load_model does not build");
    }

    py::object json(PyObject* node) {
        PyObject* content = child(node, "content");
        PyObject* known = PyDict_GetItemWithError(json_.ptr(), content);
        if (known) return py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object v = json_loads_(py::handle(content));
        if (PyList_Check(v.ptr()) || PyDict_Check(v.ptr())) refuse("a JsonNode holding a list or dict");
        json_[py::handle(content)] = v;
        return v;
    }

    // A dict of str keys (key_types all str) when `owner` is set: the
    // fields of that estimator.
    py::object dict(PyObject* node, const char* owner) {
        PyObject* content = child(node, "content");
        PyObject* key_types = child(node, "key_types");
        if (!PyDict_Check(content)) refuse("a DictNode whose content is not a dict");
        py::object types = build(key_types);
        if (!PyList_Check(types.ptr())) refuse("a DictNode whose key types are not a list");
        py::object out = owner ? py::dict() : type_of(node)();
        py::object str = py::type::of(py::str());
        PyObject *key, *value;
        Py_ssize_t pos = 0, i = 0;
        const Py_ssize_t n_types = PyList_GET_SIZE(types.ptr());
        while (PyDict_Next(content, &pos, &key, &value)) {
            if (i >= n_types) break;                       // as skops: the entries its key types cover
            py::handle kt = PyList_GET_ITEM(types.ptr(), i++);
            if (owner && !kt.is(str)) refuse(std::string(owner) + " holds a field whose key is not a str");
            py::object k = kt.is(str) ? py::reinterpret_borrow<py::object>(key) : kt(py::handle(key));
            if (owner) field(owner, k);
            // The trees below are named by where they stand, for messages.
            const std::string saved = tree_label_;
            const bool saved_template = template_;
            if (owner && PyUnicode_Check(k.ptr())) {
                const std::string f = vm::py_str(k);
                tree_label_ = tree_label(owner, f);
                template_ = template_place(owner, f);
            }
            py::object v = build(value);
            tree_label_ = saved;
            template_ = saved_template;
            if (PyObject_SetItem(out.ptr(), k.ptr(), v.ptr()) != 0) throw py::error_already_set();
        }
        return out;
    }

    static bool template_place(std::string_view owner, std::string_view field) {
        return (owner == "sklearn.calibration.CalibratedClassifierCV" && field == "estimator") ||
               (owner == "sklearn.ensemble._forest.RandomForestClassifier" &&
                (field == "estimator" || field == "estimator_")) ||
               (owner == "sklearn.ensemble._gb.GradientBoostingClassifier" && field == "init");
    }

    // A field of a listed class: one load_model reads, or refused by name.
    void field(const char* owner, const py::object& key) {
        auto it = fields_.find(owner);
        if (it == fields_.end()) {
            std::unordered_set<std::string> names;
            for (const std::string& f : listed_fields(owner)) names.insert(f);
            it = fields_.emplace(owner, std::move(names)).first;
        }
        const std::string k = vm::py_str(key);
        if (!it->second.count(k) && !booster_wrapper_field(owner, k)) {
            const std::string name = std::string(owner).substr(std::string(owner).rfind('.') + 1);
            const Release run = running_release("sklearn");
            if (std::string_view(owner).rfind("sklearn.", 0) == 0 && run.known)
                refuse("load_model does not read its field " + short_repr(key) + " (" + name + ", scikit-learn " +
                       release_text(run) +
                       (file_.known && !(file_ == run) ? "; the file was written with scikit-learn " +
                                                             release_text(file_)
                                                       : std::string()) +
                       ")");
            refuse(name + " holds field " + short_repr(key) + ", which load_model does not read");
        }
    }

    py::object object(PyObject* node) {
        py::object cls = type_of(node);
        const std::string name = text(node, "__module__") + "." + text(node, "__class__");
        py::object instance = cls.attr("__new__")(cls);
        PyObject* content = PyDict_GetItemString(node, "content");
        py::object state = py::dict();
        if (content && content != Py_None) {
            if (Places::loader_is(content, "DictNode")) {
                state = build_fields(content, name);
            } else if (!build(content).is_none()) {
                refuse(name + " whose state is not a dict of fields");
            }
        }
        // As the running scikit-learn release holds it (fields of other releases).
        if (name.rfind("sklearn.", 0) == 0) adapt_state(name, cls, state, file_, who_, path_);
        // Every listed field present (an estimator without a state has none).
        const bool fitted = check_field_kinds(name, state, who_, path_, template_);
        check_booster_state(name, state, who_, path_);
        unfitted_state_ = !fitted;
        if (PyDict_Size(state.ptr()) == 0) return instance;
        if (py::hasattr(cls, "__setstate__")) {
            instance.attr("__setstate__")(state);
        } else {
            instance.attr("__dict__").attr("update")(state);
        }
        return instance;
    }

    py::object build_fields(PyObject* content, const std::string& owner) {
        PyObject* id = PyDict_GetItemString(content, "__id__");
        if (id && PyObject_IsTrue(id) == 1) {
            if (PyObject* made = PyDict_GetItemWithError(memo_.ptr(), id)) {
                // A state shared with another estimator: a copy, as its __setstate__ takes it over.
                return py::reinterpret_borrow<py::object>(made).attr("copy")();
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        py::object state = dict(content, owner.c_str());
        if (id && PyObject_IsTrue(id) == 1) memo_[py::handle(id)] = state;
        return state.attr("copy")();
    }

    py::object array(PyObject* node) {
        PyObject* type = PyDict_GetItemString(node, "type");
        if (type && PyUnicode_Check(type) && PyUnicode_CompareWithASCIIString(type, "json") == 0) {
            PyObject* items = child(node, "content");
            if (!PyList_Check(items)) refuse("an object array whose content is not a list");
            py::list values;
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) values.append(build(PyList_GET_ITEM(items, i)));
            py::object shape = build(child(node, "shape"));
            if (py::len(shape) == 1) {
                py::object out = np_.attr("empty")(py::len(values), py::arg("dtype") = "O");
                for (std::size_t i = 0; i < py::len(values); ++i) out[py::int_(i)] = values[i];
                return out;
            }
            return np_.attr("array")(values, py::arg("dtype") = "O");
        }
        PyObject* member = PyDict_GetItemString(node, "file");
        PyObject* made = member ? PyDict_GetItemWithError(arrays_.ptr(), member) : nullptr;
        if (!made) {
            if (PyErr_Occurred()) throw py::error_already_set();
            refuse("an array node whose member " + (member ? short_repr(member) : std::string("(none)")) +
                   " is not in the archive");
        }
        py::object a = py::reinterpret_borrow<py::object>(made);
        if (Places::class_is(node, "numpy", "ndarray")) return a;
        return type_of(node)(a);
    }

    // sklearn's Tree from its public constructor and its four state fields.
    py::object tree(PyObject* node) {
        if (!Places::class_is(node, "sklearn.tree._tree", "Tree")) refuse("a TreeNode of another class");
        PyObject* reduce = child(node, "__reduce__");
        if (!PyDict_Check(reduce)) refuse("a TreeNode without its constructor arguments");
        PyObject* content = child(node, "content");
        if (!Places::loader_is(content, "DictNode")) refuse(tree_label_ + " whose state is not a dict");
        py::object state = build_fields(content, "sklearn.tree._tree.Tree");
        py::object args = build(child(reduce, "args"));
        // scikit-learn 1.10 added the categories of each feature (-1: none).
        if (!PyTuple_Check(args.ptr()) || (py::len(args) != 3 && py::len(args) != 4))
            refuse("a tree whose constructor arguments are not three or four");
        py::tuple a = py::reinterpret_borrow<py::tuple>(args);
        if (!Places::is_int(a[0]) || !Places::is_int(a[2]))
            refuse("a tree whose feature and output counts are not whole numbers");
        if (a[2].cast<long long>() != 1) refuse(tree_label_ + " of " + vm::py_repr(a[2]) + " outputs (save_model's models have one)");
        py::object counts = a[1];
        if (!py::isinstance(counts, np_.attr("ndarray")) || py::len(counts.attr("shape")) != 1 || py::len(counts) != 1 ||
            std::string(py::str(counts.attr("dtype").attr("kind"))) != "i")
            refuse("a tree whose class counts (n_classes) are not one whole number per output");
        const long long k = counts[py::int_(0)].cast<long long>();
        if (k < 1) refuse(tree_label_ + " of " + std::to_string(k) + " classes (n_classes)");
        for (const std::string& f : listed_fields("sklearn.tree._tree.Tree")) {
            if (!PyDict_GetItemString(state.ptr(), f.c_str())) refuse(tree_label_ + " without its " + f);
        }
        py::object values = state["values"];
        py::object node_count = state["node_count"];
        if (!py::isinstance(values, np_.attr("ndarray")) || !Places::is_int(node_count))
            refuse("a tree whose values are not an array");
        py::tuple shape = values.attr("shape");
        if (py::len(shape) != 3 || !py::object(shape[0]).equal(node_count) || shape[1].cast<long long>() != 1 ||
            shape[2].cast<long long>() != k)
            refuse(tree_label_ + " whose values have the shape " + vm::py_repr(shape) + ", not (" + vm::py_repr(node_count) +
                   ", 1, " + std::to_string(k) + ") (its nodes, outputs and classes)");
        if (std::string(py::str(values.attr("dtype").attr("kind"))) != "f")
            refuse("a tree whose values are not numbers");
        check_field_kinds("sklearn.tree._tree.Tree", state, who_, path_);
        const long long n_features = a[0].cast<long long>();
        if (py::len(a) == 4) {
            py::object cats = a[3];
            if (!py::isinstance(cats, np_.attr("ndarray")) || py::len(cats.attr("shape")) != 1 ||
                static_cast<long long>(py::len(cats)) != n_features ||
                std::string(py::str(cats.attr("dtype").attr("kind"))) != "i" ||
                !vm::truth(cats.attr("__eq__")(py::int_(-1)).attr("all")()))
                refuse(tree_label_ + " of categorical features, which save_model's trees never hold");
        }
        py::object tree_module = py::module_::import("sklearn.tree._tree");
        py::object node_dtype = tree_module.attr("NODE_DTYPE");
        try {
            state["nodes"] = tree_nodes_as_running(state["nodes"], node_dtype);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            refuse(tree_label_ + " whose nodes scikit-learn " + release_text(running_release("sklearn")) +
                   " does not read (" + vm::py_str(py::str(e.value())) + ")");
        }
        const bool four = vm::truth(node_dtype.attr("fields").attr("__contains__")("split_kind"));
        py::object t = four ? type_of(node)(a[0], counts, a[2], np_.attr("full")(n_features, -1, py::arg("dtype") = np_.attr("intp")))
                            : type_of(node)(a[0], counts, a[2]);
        t.attr("__setstate__")(state);
        return t;
    }

    // The binomial loss's native half: no arguments, no state.
    py::object loss(PyObject* node) {
        PyObject* reduce = child(node, "__reduce__");
        if (!PyDict_Check(reduce)) refuse("a LossNode without its constructor arguments");
        py::object state = build(child(node, "content"));
        py::object args = build(child(reduce, "args"));
        if (py::len(args) != 0 || !PyDict_Check(state.ptr()) || py::len(state) != 0)
            refuse("a loss with arguments or a state (save_model writes neither)");
        py::object cls = type_of(node);
        if (!cls.is(py::module_::import("sklearn._loss._loss").attr("CyHalfBinomialLoss")))
            refuse("a loss of another class than the binomial one");
        return cls();
    }
};

}  // namespace

// A file of a release newer than the newest tested is read only as far as
// its fields are those known here; its refusals name that release
// (NewerFileNote, set when load_model parses schema.json).
py::object rebuild_model(const py::object& schema, const py::dict& arrays, const py::object& zf, const char* who,
                         const py::object& path) {
    return Rebuild(arrays, zf, who, path, file_release(schema.ptr(), who, path)).build(schema.ptr());
}

}  // namespace model_files
