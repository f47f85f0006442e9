// Import-time bindings of the module and the small input checks shared by
// the gains-table entries.
#include "Eval/Perf_Ledger/perf_ledger.hpp"

namespace perf_ledger {

namespace {

// `from <module> import <name>`: ImportError when the name is missing.
void from_import(py::module_& m, const char* module, const char* name) {
    py::module_ src = py::module_::import(module);
    if (!py::hasattr(src, name)) {
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
        throw py::error_already_set();
    }
    m.attr(name) = src.attr(name);
}

}  // namespace

int score_input_code(py::handle score, py::handle model, py::handle varlist) {
    const bool no_score = vm::is_none(score), no_model = vm::is_none(model), no_vars = vm::is_none(varlist);
    if (no_score && no_model && no_vars) return -1;
    if (no_score && no_model) return -2;
    if (no_score && no_vars) return -3;
    return 0;
}

void require_rows(py::handle data, const char* what) {
    if (!py::isinstance(data, vm::pd().attr("DataFrame"))) {
        PyErr_Format(PyExc_TypeError, "%s: data must be a pandas DataFrame, got %s", what,
                     Py_TYPE(data.ptr())->tp_name);
        throw py::error_already_set();
    }
    if (py::len(data) == 0) {
        throw py::value_error(std::string(what) + ": the data frame has no rows");
    }
}

void register_imports(py::module_& m) {
    m.attr("logging") = py::module_::import("logging");
    m.attr("os") = py::module_::import("os");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    from_import(m, "Velmora.Core.Cut_Engine", "get_bin_range_list");
    from_import(m, "Velmora.Core.Cut_Engine", "super_binning");
    from_import(m, "Velmora.Core.utils", "load_model");
    from_import(m, "Velmora.Core.utils", "calc_iv");
    from_import(m, "Velmora.Core.utils", "calc_woe");
    from_import(m, "Velmora.Eval.score_lens", "evaluate_performance");
}

}  // namespace perf_ledger
