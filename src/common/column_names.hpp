// Column names an object holds, checked where it reads them.
#pragma once
#include "common/vm.hpp"

namespace vm {

// The column kinds' tuple rule (arg_kinds.hpp) for names an object keeps
// and reads later (a list the caller may have changed since the call that
// checked it): TypeError "<param>: the column name ('a', 'b') is a tuple,
// ..." for the first tuple among `names` (an iterable; None or a str for
// none).  Arguments are checked by the binding layer, not here.
void refuse_tuple_names(py::handle names, const char* param);

}  // namespace vm
