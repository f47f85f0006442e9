// Helpers shared by the chi-square path files of Cut_Engine.
#pragma once
#include <utility>

#include "Core/Cut_Engine/cut_engine.hpp"

namespace cut_engine {

// `a, b = obj` with the interpreter's unpacking errors.
inline std::pair<py::object, py::object> unpack2(py::handle obj) {
    py::list items = vm::builtin("list")(obj);
    if (items.size() != 2) {
        PyErr_Format(PyExc_ValueError, "%s unpack (expected 2, got %zd)",
                     items.size() > 2 ? "too many values to" : "not enough values to",
                     static_cast<Py_ssize_t>(items.size()));
        throw py::error_already_set();
    }
    return {items[0], items[1]};
}

}  // namespace cut_engine
