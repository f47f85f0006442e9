// Showing a result to the person at the screen.
#pragma once
#include "common/vm.hpp"

namespace vm {

// IPython.display.display(obj).  Outside a notebook that prints str(obj), and
// a stream that takes only UTF-8 refuses a result holding caller text that is
// not valid UTF-8 (a lone surrogate of a column or group name): such a result
// is printed as vm::py_str shows it (\xNN) instead of failing the call.
void display(py::handle obj);

}  // namespace vm
