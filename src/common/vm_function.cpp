// The callable type behind every Velmora function and method.
#include "common/vm.hpp"
#include "common/arg_kinds.hpp"
#include "common/boundary.hpp"

#include <optional>
#include <structmember.h>

namespace vm {

namespace {

struct FrameSlot {
    std::string label;
    size_t index;
    std::string attr;
};

struct FuncObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* weakrefs;
    FunctionDef* def;
    int n_positional;   // leading positional-or-keyword parameters
    int varargs_slot;   // -1 when absent
    int varkw_slot;     // -1 when absent
    int n_pos_defaults; // positional parameters that have a default
    int bounds_message; // count errors in the "takes at least/at most N (M given)" form
    // The declared kind of each parameter (arg_kinds.hpp), in signature
    // order, null where the kind needs no check; null when none does.
    std::vector<const ArgRule*>* rules;
    // For a column kind's parameter: the frames its names are checked
    // against, as (label, parameter index, attribute or "").
    std::vector<std::vector<FrameSlot>>* frame_slots;
};

std::string display_name(const FunctionDef& d) { return d.qualname.empty() ? d.name : d.qualname; }

PyObject* type_error(const std::string& msg) {
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return nullptr;
}

std::string join_names(const std::vector<std::string>& names) {
    // 'a'  /  'a' and 'b'  /  'a', 'b', and 'c'  (as the interpreter words it)
    std::string out;
    size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (n == 2) out += " and ";
            else if (i == n - 1) out += ", and ";
            else out += ", ";
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

PyObject* missing_error(const FunctionDef& d, const std::vector<std::string>& names, const char* kind) {
    std::string msg = display_name(d) + "() missing " + std::to_string(names.size()) + " required " +
                      kind + " argument" + (names.size() == 1 ? "" : "s") + ": " + join_names(names);
    return type_error(msg);
}

// "f() takes exactly|at least|at most N positional argument(s) (M given)",
// named by the plain function name.  Too many positionals report the upper
// bound; a missing required argument reports the lower bound with the number
// of arguments bound before it.
PyObject* bounds_error(const FuncObject* f, Py_ssize_t given) {
    const Py_ssize_t most = f->n_positional;
    const Py_ssize_t least = most - f->n_pos_defaults;
    const Py_ssize_t bound = given < least ? least : most;
    const char* how = least == most ? "exactly" : (given < least ? "at least" : "at most");
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 f->def->name.c_str(), how, bound, bound == 1 ? "" : "s", given);
    return nullptr;
}

namespace {
// How many calls of ours this thread is inside, kept in the thread state's
// dict: every module links its own copy of this file, and a call of one
// module's body reaches the others.  A call made by another one's body reads
// the frames that call has already read.
PyObject* depth_key() {
    static PyObject* key = PyUnicode_InternFromString("velmora.call_depth");
    return key;
}
long call_depth() {
    PyObject* d = PyThreadState_GetDict();
    PyObject* v = d ? PyDict_GetItemWithError(d, depth_key()) : nullptr;
    if (!v) {
        PyErr_Clear();
        return 0;
    }
    return PyLong_AsLong(v);
}
struct CallDepth {
    explicit CallDepth(long now) : now_(now) { set(now_ + 1); }
    ~CallDepth() { set(now_); }
    static void set(long n) {
        PyObject* d = PyThreadState_GetDict();
        PyObject* v = PyLong_FromLong(n);
        if (!d || !v || PyDict_SetItem(d, depth_key(), v) < 0) PyErr_Clear();
        Py_XDECREF(v);
    }
    long now_;
};

// A dask frame or Series as readable_text reads each of its partitions
// (lazy); the collection itself where its columns hold no string_view text.
py::object readable_dask(const py::object& v) {
    py::object meta = modattr("dask.dataframe.utils", "make_meta")(v);
    py::object read = readable_text(meta);
    if (read.is(meta)) return v;
    return v.attr("map_partitions")(modattr("Velmora.Core.Dask_Bridge", "_readable_text"), py::arg("meta") = read);
}
// A column of values as every call reads it: a dask Series by readable_dask,
// anything else by readable_text (a Series, Index or pandas array of
// string_view text as large_string).
py::object readable_values(const py::object& v) {
    if (from_dask(v)) return py::hasattr(v, "map_partitions") ? readable_dask(v) : v;
    return readable_text(v);
}

// Data sets ({name: {key: values}}) as every call reads them: each held
// entry (the holds= keys; an entry that is a mapping, such as a dict of
// scores, value by value) by readable_values.  A data set holding no such
// text stays the caller's object; one that does is a shallow copy, so the
// caller's data sets are left as they are.  Anything that is no mapping is
// for the body to refuse.
py::object readable_held(const py::object& datasets, const std::vector<std::string>& keys) {
    py::object mapping = modattr("collections.abc", "Mapping");
    if (!py::isinstance(datasets, mapping)) return datasets;
    auto read_entry = [&](const py::object& v) -> py::object {
        if (!py::isinstance(v, mapping)) return readable_values(v);
        py::dict out;
        bool changed = false;
        for (auto item : py::reinterpret_borrow<py::dict>(py::dict(v))) {
            py::object got = readable_values(py::reinterpret_borrow<py::object>(item.second));
            changed |= !got.is(item.second);
            out[item.first] = got;
        }
        return changed ? py::object(out) : v;
    };
    py::dict out;
    bool changed = false;
    for (auto item : py::dict(datasets)) {
        py::object ds = py::reinterpret_borrow<py::object>(item.second);
        if (py::isinstance(ds, mapping)) {
            py::dict copy = builtin("dict")(ds);  // a new dict: the caller's is not written
            bool mine = false;
            for (const std::string& k : keys) {
                py::str key(k);
                if (!copy.contains(key)) continue;
                py::object v = copy[key];
                py::object got = read_entry(v);
                if (got.is(v)) continue;
                copy[key] = got;
                mine = true;
            }
            if (mine) {
                ds = copy;
                changed = true;
            }
        }
        out[item.first] = ds;
    }
    return changed ? py::object(out) : datasets;
}
}  // namespace

PyObject* call_impl(FuncObject* f, std::vector<py::object>&& vals) {
    // The caller's frames the body reads as readable_text copies, each with
    // its copy: what the body writes into a copy is written into the
    // caller's frame once it returns.
    std::vector<std::pair<py::object, py::object>> copies;
    const long depth = call_depth();
    const bool outermost = depth == 0;
    try {
        // Every argument is checked against its declared kind before the
        // body runs; the body gets the checked value (np.int64(5) as 5, a
        // pathlib.Path as its str).
        if (f->rules) {
            const auto& ps = f->def->params;
            // The call as its refusals name it (a class by its name, not its __init__).
            std::string call;
            auto call_name = [&]() -> const std::string& {
                if (call.empty()) {
                    call = display_name(*f->def);
                    const std::string init = ".__init__";
                    if (call.size() > init.size() && call.compare(call.size() - init.size(), init.size(), init) == 0)
                        call.resize(call.size() - init.size());
                }
                return call;
            };
            for (size_t i = 0; i < vals.size(); ++i) {
                const ArgRule* r = (*f->rules)[i];
                if (!r || !vals[i]) continue;
                if (r->kind == ArgKind::Column || r->kind == ArgKind::Columns) {
                    std::vector<NamedFrame> frames;
                    for (const FrameSlot& s : (*f->frame_slots)[i]) {
                        py::object fr = vals[s.index];
                        if (fr && !s.attr.empty()) {
                            PyObject* got = PyObject_GetAttrString(fr.ptr(), s.attr.c_str());
                            if (!got) PyErr_Clear();
                            fr = py::reinterpret_steal<py::object>(got);
                        }
                        if (fr) frames.emplace_back(s.label, std::move(fr));
                    }
                    vals[i] = check_column_arg(*r, vals[i], ps[i].name, frames);
                } else {
                    // Values given for a column that are no one column (a
                    // 2-d array, a MultiIndex) are refused naming the call.
                    if (r->kind == ArgKind::Scores || (r->kind == ArgKind::Free && !r->role.empty()))
                        vals[i] = column_values(vals[i], ps[i].name, call_name());
                    // A model's 0/1 target in memory, by the one target rule:
                    // the body gets the checked numbers (missing refused).
                    if (r->binary && !vals[i].is_none() && !from_dask(vals[i]))
                        vals[i] = binary_target_array(vals[i], ps[i].name.c_str(), call_name().c_str(), false);
                    vals[i] = check_arg(*r, vals[i], ps[i].name);
                }
            }
            // The frames' shapes once every argument has passed its own
            // check: a column name's own refusal names the name first.
            for (size_t i = 0; i < vals.size(); ++i) {
                const ArgRule* r = (*f->rules)[i];
                if (!r || !vals[i] || r->kind != ArgKind::Frame) continue;
                check_frame_shape(*r, vals[i], ps[i].name, call_name());
            }
            // Frames and columns of values as every call reads them: text
            // held as pyarrow string_view as large_string (values in memory
            // were read so by column_values above), where the caller hands
            // them over (not again in the calls its body makes).
            for (size_t i = 0; outermost && i < vals.size(); ++i) {
                const ArgRule* r = (*f->rules)[i];
                if (!r || !vals[i] || vals[i].is_none()) continue;
                const bool frame = r->kind == ArgKind::Frame;
                if (r->kind == ArgKind::Free && !r->holds.empty()) {
                    vals[i] = readable_held(vals[i], r->held_keys);
                    continue;
                }
                if (!frame && r->kind != ArgKind::Scores && !(r->kind == ArgKind::Free && !r->role.empty())) continue;
                if (from_dask(vals[i])) {
                    if (py::hasattr(vals[i], "map_partitions")) vals[i] = readable_dask(vals[i]);
                    continue;
                }
                if (!frame) continue;
                py::object read = readable_text(vals[i]);
                if (read.is(vals[i])) continue;
                if (py::isinstance(vals[i], pd().attr("DataFrame"))) copies.emplace_back(vals[i], read);
                vals[i] = std::move(read);
            }
            // Values that describe another argument row by row: as many rows.
            for (size_t i = 0; i < vals.size(); ++i) {
                const ArgRule* r = (*f->rules)[i];
                if (!r || !vals[i] || r->rows_of.empty()) continue;
                for (size_t j = 0; j < ps.size(); ++j)
                    if (ps[j].name == r->rows_of && j < vals.size() && vals[j])
                        check_same_rows(vals[i], ps[i].name, vals[j], ps[j].name, call_name());
            }
        }
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (py::builtin_exception& e) {
        e.set_error();
        return nullptr;
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    Args a(std::move(vals), &f->def->params);
    try {
        py::object r;
        {
            // A function that checks no argument (a decorator's wrapper)
            // hands the caller's values on as they are: the call it makes is
            // the one that reads them.
            std::optional<CallDepth> inside;
            if (f->rules) inside.emplace(depth);
            r = f->def->impl(a);
        }
        for (const auto& [caller, copy] : copies) {
            write_back(caller, copy);
            // A call that hands the frame back hands back the caller's.
            if (r && r.is(copy)) r = caller;
        }
        if (!r) return Py_NewRef(Py_None);
        return r.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<FuncObject*>(self);
    const FunctionDef& d = *f->def;
    const auto& ps = d.params;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t npos = f->n_positional;
    std::vector<py::object> vals(ps.size());

    if (nargs > npos && f->varargs_slot < 0) {
        if (f->bounds_message) return bounds_error(f, nargs);
        std::string takes;
        if (f->n_pos_defaults > 0)
            takes = "from " + std::to_string(npos - f->n_pos_defaults) + " to " + std::to_string(npos);
        else
            takes = std::to_string(npos);
        std::string msg = display_name(d) + "() takes " + takes + " positional argument" +
                          ((f->n_pos_defaults == 0 && npos == 1) ? "" : "s") + " but " +
                          std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given";
        return type_error(msg);
    }
    const Py_ssize_t ncopy = std::min(nargs, npos);
    for (Py_ssize_t i = 0; i < ncopy; ++i) vals[i] = py::reinterpret_borrow<py::object>(args[i]);
    if (f->varargs_slot >= 0) {
        Py_ssize_t extra = nargs > npos ? nargs - npos : 0;
        py::tuple t(extra);
        for (Py_ssize_t i = 0; i < extra; ++i) t[i] = py::reinterpret_borrow<py::object>(args[npos + i]);
        vals[f->varargs_slot] = std::move(t);
    }
    py::dict extra_kw;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            PyObject* value = args[nargs + k];
            // A keyword no parameter name can equal (one holding a lone
            // surrogate) goes to **kwargs or is reported like any other.
            std::string kname;
            try {
                kname = py_str(key);
            } catch (py::error_already_set& e) {
                e.restore();
                return nullptr;
            }
            int found = -1;
            for (size_t i = 0; i < ps.size(); ++i) {
                if ((ps[i].kind == Kind::Positional || ps[i].kind == Kind::KeywordOnly) && ps[i].name == kname &&
                    PyUnicode_CompareWithASCIIString(key, ps[i].name.c_str()) == 0) {
                    found = static_cast<int>(i);
                    break;
                }
            }
            if (found >= 0) {
                if (vals[found]) {
                    return type_error(display_name(d) + "() got multiple values for argument '" + kname + "'");
                }
                vals[found] = py::reinterpret_borrow<py::object>(value);
            } else if (f->varkw_slot >= 0) {
                extra_kw[key] = py::reinterpret_borrow<py::object>(value);
            } else {
                return type_error(display_name(d) + "() got an unexpected keyword argument '" + kname +
                                  "'");
            }
        }
    }
    if (f->varkw_slot >= 0) vals[f->varkw_slot] = std::move(extra_kw);

    std::vector<std::string> missing_pos, missing_kw;
    for (size_t i = 0; i < ps.size(); ++i) {
        if (vals[i]) continue;
        if (ps[i].kind == Kind::Positional || ps[i].kind == Kind::KeywordOnly) {
            if (ps[i].default_value) {
                vals[i] = ps[i].default_value;
            } else if (ps[i].kind == Kind::Positional) {
                if (f->bounds_message) return bounds_error(f, static_cast<Py_ssize_t>(i));
                missing_pos.push_back(ps[i].name);
            } else {
                missing_kw.push_back(ps[i].name);
            }
        }
    }
    if (!missing_pos.empty()) return missing_error(d, missing_pos, "positional");
    if (!missing_kw.empty()) return missing_error(d, missing_kw, "keyword-only");
    return call_impl(f, std::move(vals));
}

PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

int fn_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FuncObject*>(self);
    Py_VISIT(f->dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int fn_clear(PyObject* self) {
    auto* f = reinterpret_cast<FuncObject*>(self);
    Py_CLEAR(f->dict);
    return 0;
}

void fn_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FuncObject*>(self);
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    delete f->def;
    f->def = nullptr;
    delete f->rules;
    f->rules = nullptr;
    delete f->frame_slots;
    f->frame_slots = nullptr;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* fn_repr(PyObject* self) {
    PyObject* q = PyObject_GetAttrString(self, "__qualname__");
    if (!q) {
        PyErr_Clear();
        return PyUnicode_FromFormat("<function at %p>", self);
    }
    PyObject* r = PyUnicode_FromFormat("<function %S at %p>", q, self);
    Py_DECREF(q);
    return r;
}

// Pickled (and copied) by reference: pickle looks the qualified name up on
// the function's module.
PyObject* fn_reduce(PyObject* self, PyObject*) { return PyObject_GetAttrString(self, "__qualname__"); }

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef fn_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(FuncObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FuncObject, weakrefs), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FuncObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef fn_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* function_type() {
    static PyTypeObject* tp = nullptr;
    if (tp) return tp;
    static PyType_Slot slots[] = {
        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
        {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
        {Py_tp_traverse, reinterpret_cast<void*>(fn_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(fn_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
        {Py_tp_methods, fn_methods},
        {Py_tp_members, fn_members},
        {Py_tp_getset, fn_getset},
        {0, nullptr},
    };
    static PyType_Spec type_spec = {
        "Velmora.function", sizeof(FuncObject), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
            Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    tp = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    if (!tp) throw py::error_already_set();
    return tp;
}

py::object build_signature(const std::vector<Param>& params) {
    py::object inspect = py::module_::import("inspect");
    py::object Parameter = inspect.attr("Parameter");
    py::object empty = Parameter.attr("empty");
    py::list plist;
    for (const auto& p : params) {
        py::object kind;
        switch (p.kind) {
            case Kind::Positional: kind = Parameter.attr("POSITIONAL_OR_KEYWORD"); break;
            case Kind::VarArgs: kind = Parameter.attr("VAR_POSITIONAL"); break;
            case Kind::KeywordOnly: kind = Parameter.attr("KEYWORD_ONLY"); break;
            case Kind::VarKw: kind = Parameter.attr("VAR_KEYWORD"); break;
        }
        py::dict kw;
        kw["default"] = p.default_value ? p.default_value : empty;
        kw["annotation"] = p.annotation ? p.annotation : empty;
        plist.append(Parameter(py::str(p.name), kind, **kw));
    }
    return inspect.attr("Signature")(plist);
}

}  // namespace

const py::object& Args::get(const char* name) const {
    for (size_t i = 0; i < params_->size(); ++i)
        if ((*params_)[i].name == name) return values_[i];
    throw std::logic_error(std::string("no parameter named ") + name);
}

py::dict Args::as_kwargs() const {
    py::dict d;
    for (size_t i = 0; i < values_.size(); ++i) {
        const auto& p = (*params_)[i];
        if (p.kind == Kind::Positional || p.kind == Kind::KeywordOnly) d[py::str(p.name)] = values_[i];
    }
    return d;
}

Param req(const char* name) { return Param{name, Kind::Positional, py::object(), py::object()}; }
Param opt(const char* name, py::object d) { return Param{name, Kind::Positional, std::move(d), py::object()}; }
Param varargs(const char* name) { return Param{name, Kind::VarArgs, py::object(), py::object()}; }
Param varkw(const char* name) { return Param{name, Kind::VarKw, py::object(), py::object()}; }
Param kwonly(const char* name, py::object d) { return Param{name, Kind::KeywordOnly, std::move(d), py::object()}; }

py::object make_function(FunctionDef def) {
    PyTypeObject* tp = function_type();
    auto* f = PyObject_GC_New(FuncObject, tp);
    if (!f) throw py::error_already_set();
    f->vectorcall = fn_vectorcall;
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->def = nullptr;
    f->n_positional = 0;
    f->varargs_slot = -1;
    f->varkw_slot = -1;
    f->n_pos_defaults = 0;
    f->bounds_message = 0;
    f->rules = nullptr;
    f->frame_slots = nullptr;
    py::object self = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));

    bool seen_default = false;
    for (size_t i = 0; i < def.params.size(); ++i) {
        const auto& p = def.params[i];
        switch (p.kind) {
            case Kind::Positional:
                if (f->varargs_slot >= 0 || f->varkw_slot >= 0)
                    throw std::logic_error(def.name + ": positional parameter after *args");
                if (p.default_value) { seen_default = true; f->n_pos_defaults++; }
                else if (seen_default) throw std::logic_error(def.name + ": required after optional");
                f->n_positional++;
                break;
            case Kind::VarArgs: f->varargs_slot = static_cast<int>(i); break;
            case Kind::VarKw: f->varkw_slot = static_cast<int>(i); break;
            case Kind::KeywordOnly: break;
        }
    }
    if (def.qualname.empty()) def.qualname = def.name;
    py::object sig = build_signature(def.params);
    f->def = new FunctionDef(std::move(def));
    if (const auto* rules = arg_rules(f->def->module, f->def->qualname)) {
        auto checks = std::make_unique<std::vector<const ArgRule*>>(f->def->params.size(), nullptr);
        bool any = false;
        for (size_t i = 0; i < f->def->params.size(); ++i) {
            auto it = rules->find(f->def->params[i].name);
            if (it == rules->end()) continue;
            switch (it->second.kind) {
                case ArgKind::Count: case ArgKind::Number: case ArgKind::Prob: case ArgKind::Seed: case ArgKind::PathIn:
                case ArgKind::PathOut: case ArgKind::Folder: case ArgKind::Frame: case ArgKind::Scores:
                case ArgKind::Column: case ArgKind::Columns:
                    (*checks)[i] = &it->second;
                    any = true;
                    break;
                case ArgKind::Free:
                    // values given for a column (role=...): read by column_values;
                    // data sets holding such values (holds=): their text read
                    if (!it->second.role.empty() || !it->second.rows_of.empty() || !it->second.holds.empty()) {
                        (*checks)[i] = &it->second;
                        any = true;
                    }
                    break;
                default: break;
            }
        }
        if (any) {
            // The frames each column kind's names belong to: those its of=
            // options name, else every frame parameter of the function.
            const auto& ps = f->def->params;
            auto slots = std::make_unique<std::vector<std::vector<FrameSlot>>>(ps.size());
            auto index_of = [&](const std::string& pname) {
                for (size_t j = 0; j < ps.size(); ++j)
                    if (ps[j].name == pname) return j;
                throw std::logic_error("arg kind table: " + f->def->qualname + " has no parameter " + pname);
            };
            for (size_t i = 0; i < ps.size(); ++i) {
                const ArgRule* r = (*checks)[i];
                if (r && !r->rows_of.empty()) index_of(r->rows_of);
                if (!r || (r->kind != ArgKind::Column && r->kind != ArgKind::Columns)) continue;
                if (r->of.empty()) {
                    for (size_t j = 0; j < ps.size(); ++j) {
                        auto fr = rules->find(ps[j].name);
                        if (fr != rules->end() && fr->second.kind == ArgKind::Frame)
                            (*slots)[i].push_back({ps[j].name, j, ""});
                    }
                    continue;
                }
                for (const std::string& of : r->of) {
                    size_t dot = of.find('.');
                    std::string head = of.substr(0, dot);
                    std::string attr = dot == std::string::npos ? "" : of.substr(dot + 1);
                    (*slots)[i].push_back({of, index_of(head), attr});
                }
            }
            f->frame_slots = slots.release();
            f->rules = checks.release();
        }
    }
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));

    const FunctionDef& d = *f->def;
    self.attr("__name__") = py::str(d.name);
    self.attr("__qualname__") = py::str(d.qualname);
    self.attr("__module__") = py::str(d.module);
    self.attr("__doc__") = d.doc.empty() ? py::object(py::none()) : py::object(py::str(d.doc));
    self.attr("__signature__") = sig;
    return self;
}

py::object def(py::module_& m, const char* name, std::vector<Param> params, Impl impl, const char* doc) {
    FunctionDef d;
    d.name = name;
    d.module = py_str(m.attr("__name__"));
    d.doc = doc ? doc : "";
    d.params = std::move(params);
    d.impl = std::move(impl);
    py::object f = make_function(std::move(d));
    m.attr(name) = f;
    return f;
}

py::object method(const py::module_& m, const char* cls, const char* name, std::vector<Param> params, Impl impl,
                  const char* doc) {
    FunctionDef d;
    d.name = name;
    d.qualname = std::string(cls) + "." + name;
    d.module = py_str(m.attr("__name__"));
    d.doc = doc ? doc : "";
    d.params = std::move(params);
    d.impl = std::move(impl);
    return make_function(std::move(d));
}

py::object make_class(const py::module_& m, const char* name, py::tuple bases, py::dict ns, py::object metaclass,
                      const char* doc) {
    if (!metaclass) metaclass = builtin("type");
    if (!ns.contains("__module__")) ns["__module__"] = m.attr("__name__");
    if (!ns.contains("__qualname__")) ns["__qualname__"] = py::str(name);
    if (doc && *doc && !ns.contains("__doc__")) ns["__doc__"] = py::str(doc);
    return metaclass(py::str(name), bases, ns);
}

py::object with_bounds_count_message(py::object f) {
    if (Py_TYPE(f.ptr()) != function_type()) throw std::logic_error("with_bounds_count_message: not a vm function");
    reinterpret_cast<FuncObject*>(f.ptr())->bounds_message = 1;
    return f;
}

py::object with_return_annotation(py::object f, py::object annotation) {
    py::object sig = f.attr("__signature__");
    py::object empty = sig.attr("empty");
    py::dict anns;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::object a = p.attr("annotation");
        if (!a.is(empty)) anns[p.attr("name")] = a;
    }
    if (annotation) {
        anns["return"] = annotation;
        f.attr("__signature__") = sig.attr("replace")(py::arg("return_annotation") = annotation);
    }
    f.attr("__annotations__") = anns;
    return f;
}

py::object staticmethod(py::object f) { return builtin("staticmethod")(f); }
py::object classmethod(py::object f) { return builtin("classmethod")(f); }
py::object property(py::object fget, py::object fset) { return builtin("property")(fget, fset); }

}  // namespace vm
