// `from <module> import <name>, ...` for a module's top level.
#pragma once
#include "common/vm.hpp"

#include <initializer_list>

namespace vm {

// `name` of the imported module `src` (named `module`); a missing name raises
// the interpreter's ImportError "cannot import name 'x' from 'module'".
inline py::object imported_name(const py::module_& src, const char* module, const char* name) {
    if (!py::hasattr(src, name)) {
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
        throw py::error_already_set();
    }
    return src.attr(name);
}

// `from module import name` as a value.
inline py::object import_name(const char* module, const char* name) {
    return imported_name(py::module_::import(module), module, name);
}

// Binds each name of `module` in `m`, in the order given.
inline void from_import(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ src = py::module_::import(module);
    for (const char* name : names) m.attr(name) = imported_name(src, module, name);
}

}  // namespace vm
