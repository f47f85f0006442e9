// `from <module> import <name>, ...` for a module's top level.
#pragma once
#include "common/vm.hpp"

#include <initializer_list>

namespace vm {

// Binds each name of `module` in `m`; a missing name raises the interpreter's
// ImportError "cannot import name 'x' from 'module'".
inline void from_import(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ src = py::module_::import(module);
    for (const char* name : names) {
        if (!py::hasattr(src, name)) {
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
            throw py::error_already_set();
        }
        m.attr(name) = src.attr(name);
    }
}

}  // namespace vm
