/*
 * Hands the object to IPython and retries with plain print only on UnicodeEncodeError; other
 * errors propagate.
 */
#include "common/show.hpp"

namespace vm {

void display(py::handle obj) {
    try {
        py::module_::import("IPython.display").attr("display")(obj);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        builtin("print")(py::str(py_str(obj)));
    }
}

}  // namespace vm
