// Import-time bindings of the module and the small input checks shared by
// the gains-table entries.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/module_imports.hpp"

namespace perf_ledger {

int score_input_code(py::handle score, py::handle model, py::handle varlist) {
    const bool no_score = vm::is_none(score), no_model = vm::is_none(model), no_vars = vm::is_none(varlist);
    if (no_score && no_model && no_vars) return -1;
    if (no_score && no_model) return -2;
    if (no_score && no_vars) return -3;
    return 0;
}

void require_rows(py::handle data, const char* what) {
    // A dask frame's rows are counted by the gains table's own first pass.
    if (dask_input(data)) return;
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
    vm::from_import(m, "Velmora.Core.Cut_Engine", {"get_bin_range_list", "super_binning"});
    vm::from_import(m, "Velmora.Core.utils", {"load_model", "calc_iv", "calc_woe"});
    vm::from_import(m, "Velmora.Eval.score_lens", {"evaluate_performance"});
}

}  // namespace perf_ledger
