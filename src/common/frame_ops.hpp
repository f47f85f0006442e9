// Frame operations made from C++ the way Python code makes them.
#pragma once
#include "common/vm.hpp"

namespace vm {

// frame[key] = value.  Python code holds one more reference to the frame
// during `frame[key] = value` (the evaluation stack) than a C call does, and
// pandas reads the reference count to spot chained assignment; the extra
// reference held here keeps an ordinary assignment from being reported as one.
inline void set_item(py::handle frame, py::handle key, py::handle value) {
    py::object stack_ref = py::reinterpret_borrow<py::object>(frame);
    if (PyObject_SetItem(stack_ref.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

}  // namespace vm
