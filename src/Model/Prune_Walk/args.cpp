// Argument declarations of the module: exact built-in types, int and float
// conversions, annotations.
#include "Model/Prune_Walk/prune_walk.hpp"

namespace prune_walk {

namespace {

py::object exact(py::handle v, const char* name, bool allow_none, PyTypeObject* tp, const char* tname) {
    if (allow_none && v.is_none()) return py::reinterpret_borrow<py::object>(v);
    if (Py_TYPE(v.ptr()) == tp) return py::reinterpret_borrow<py::object>(v);
    const bool subclass = PyObject_TypeCheck(v.ptr(), tp);
    try {
        vm::raise_arg_type(name, tname, v);
    } catch (py::error_already_set& e) {
        if (subclass) {
            e.value().attr("add_note")("subclasses of built-in types are refused: pass a plain " +
                                       std::string(tname) + " for '" + name + "'");
        }
        throw;
    }
    return py::object();
}

}  // namespace

py::object exact_list(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyList_Type, "list");
}
py::object exact_str(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyUnicode_Type, "str");
}
py::object exact_dict(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyDict_Type, "dict");
}
py::object exact_tuple(py::handle v, const char* name, bool allow_none) {
    return exact(v, name, allow_none, &PyTuple_Type, "tuple");
}

py::object int_arg(py::handle v, const char* name) { return vm::arg_int(v, name, false); }

py::object opt_float_arg(py::handle v, const char* name) {
    if (v.is_none() || PyFloat_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    PyNumberMethods* nb = Py_TYPE(v.ptr())->tp_as_number;
    if (!nb || (!nb->nb_float && !nb->nb_index && !nb->nb_int)) vm::raise_arg_type(name, "float", v);
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
}

vm::Param ann(vm::Param p, const char* annotation) {
    p.annotation = py::str(annotation);
    return p;
}

void set_return_annotation(const py::object& fn, const char* annotation) {
    py::object sig = fn.attr("__signature__");
    fn.attr("__signature__") = sig.attr("replace")(py::arg("return_annotation") = py::str(annotation));
    py::dict anns;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::object a = p.attr("annotation");
        if (!a.is(p.attr("empty"))) anns[p.attr("name")] = a;
    }
    anns["return"] = py::str(annotation);
    fn.attr("__annotations__") = anns;
}

}  // namespace prune_walk
