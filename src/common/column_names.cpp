#include "common/column_names.hpp"

namespace vm {

void refuse_tuple_names(py::handle names, const char* what, const char* param) {
    if (names.is_none() || PyUnicode_Check(names.ptr())) return;
    for (py::handle n : names)
        if (PyTuple_Check(n.ptr()))
            throw py::value_error(std::string(what) + ": column name " + py_repr(n) + " in " + param +
                                  " is a tuple, which this call cannot take as one column name; give the "
                                  "column a str name");
}

}  // namespace vm
