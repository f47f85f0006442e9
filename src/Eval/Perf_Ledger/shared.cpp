// Helpers shared by the module's areas: scoring a data set with a model and
// the shared bin edges of a gains table.
#include "Eval/Perf_Ledger/perf_ledger.hpp"

namespace perf_ledger {

py::object model_score(const py::object& data, const py::object& model, const py::object& varlist) {
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object X = data.attr("loc")[py::make_tuple(all, varlist)];
    py::object proba = model.attr("predict_proba")(X);
    return proba[py::make_tuple(all, 1)];
}

py::list shared_edges(const py::object& table) {
    py::object labels = self_attr("get_bin_range_list")(table.attr("reset_index")());
    py::list extra;
    extra.append(py::float_(-std::numeric_limits<double>::infinity()));
    extra.append(py::float_(std::numeric_limits<double>::infinity()));
    py::object all = py::reinterpret_steal<py::object>(PyNumber_Add(labels.ptr(), extra.ptr()));
    if (!all) throw py::error_already_set();
    return vm::builtin("sorted")(vm::builtin("list")(vm::builtin("set")(all)));
}

}  // namespace perf_ledger
