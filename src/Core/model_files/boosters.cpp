// XGBoost boosters' serialised models, read from the archive and checked
// before skops builds anything (and so before XGBoost's reader sees them).
#include <string_view>

#include "Core/model_files/model_files.hpp"
#include "Core/model_files/xgboost.hpp"

namespace model_files {

// Each member once, whole: zipfile yields no more of it than its declared
// size, which the archive's bounds hold.  The check runs without the GIL on
// the bytes object held here.
void check_booster_members(const py::object& zf, const py::object& names, const SchemaScan& scan, const char* who,
                           const py::object& path) {
    py::object seen = vm::builtin("set")();
    for (py::handle name : scan.boosters) {
        if (!names.contains(name) || seen.contains(name)) continue;       // not in the archive: skops fails on it
        seen.attr("add")(name);
        py::object bytes = zf.attr("read")(name);
        if (!PyBytes_Check(bytes.ptr())) throw py::type_error("a member read as " + vm::py_repr(py::type::of(bytes)));
        const std::string_view view(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
        std::string fault;
        {
            py::gil_scoped_release nogil;
            fault = xgboost_booster_fault(view);
        }
        if (!fault.empty())
            not_a_model_file(who, path, "the XGBoost booster in the member " + short_repr(name) + ": " + fault);
    }
}

}  // namespace model_files
