// Declared-argument conversions shared by the Sample modules: a number
// parameter takes any number (ints truncated as int() does, True as 1), an
// optional one also None; an optional truth value takes only None, True or
// False.  Refusals raise "Argument 'x' has incorrect type (expected T, got U)".
#pragma once
#include "common/module_imports.hpp"
#include "common/vm.hpp"

namespace sample_args {

inline bool is_number(py::handle v) {
    PyNumberMethods* nb = Py_TYPE(v.ptr())->tp_as_number;
    return nb && (nb->nb_float || nb->nb_int || nb->nb_index);
}

// int, or None when `optional`.
inline py::object to_int(py::handle v, const char* name, bool optional) {
    if (optional && v.is_none()) return py::none();
    if (PyLong_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    if (!PyLong_Check(v.ptr()) && !PyFloat_Check(v.ptr()) && !is_number(v)) vm::raise_arg_type(name, "int", v);
    PyObject* r = PyNumber_Long(v.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// float; None allowed only when `optional`.  A required float refuses None
// and non-numbers with the interpreter's own conversion error.
inline py::object to_float(py::handle v, const char* name, bool optional) {
    if (optional) {
        if (v.is_none()) return py::none();
        if (!PyFloat_Check(v.ptr()) && !is_number(v)) vm::raise_arg_type(name, "float", v);
    }
    return vm::arg_float(v, name);
}

// None, True or False exactly.
inline py::object to_opt_bool(py::handle v, const char* name) {
    if (v.is_none() || PyBool_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    vm::raise_arg_type(name, "bool", v);
}

// Exactly str (None too when `optional`).
inline py::object to_str(py::handle v, const char* name, bool optional = false) {
    return vm::arg_str(v, name, optional);
}

// Raise ImportError(message) with the import error being handled as its
// context, as `raise ImportError(...)` inside `except ImportError:` does.
[[noreturn]] inline void raise_import_hint(py::error_already_set& e, const char* message) {
    e.restore();
    PyObject* old = PyErr_GetRaisedException();
    PyObject* fresh = PyObject_CallFunction(PyExc_ImportError, "s", message);
    if (!fresh) {
        Py_XDECREF(old);
        throw py::error_already_set();
    }
    PyException_SetContext(fresh, old);  // steals `old`
    PyErr_SetRaisedException(fresh);      // steals `fresh`
    throw py::error_already_set();
}

// `from <module> import <name>`, turning an ImportError into the hint.
inline py::object import_or_hint(const char* module, const char* name, const char* hint) {
    try {
        return vm::import_name(module, name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        raise_import_hint(e, hint);
    }
}

}  // namespace sample_args
