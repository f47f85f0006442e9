// Column names as the calls that take a list of them check it on entry.
#pragma once
#include "common/vm.hpp"

namespace vm {

// ValueError "<what>: column name ('a', 'b') in <param> is a tuple, ..." for
// the first tuple among the names (an iterable, or None for none): pandas
// reads a tuple as a row of several values where a frame's name column is
// set, so a tuple-labelled column is refused where it is named rather than
// failing part-way with pandas' length error.
void refuse_tuple_names(py::handle names, const char* what, const char* param);

}  // namespace vm
