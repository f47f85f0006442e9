/*
 * Passes names other than None or a single string to the shared "columns" argument rule.
 */
#include "common/column_names.hpp"
#include "common/arg_kinds.hpp"

namespace vm {

void refuse_tuple_names(py::handle names, const char* param) {
    if (names.is_none() || PyUnicode_Check(names.ptr())) return;
    static const ArgRule rule = parse_arg_rule("columns");
    check_column_arg(rule, names, param, {});
}

}  // namespace vm
