// Imports of the module and the mapping-table helpers the class and the
// module functions share.
#include "WOE/Grade_Conductor/grade_conductor.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_ops.hpp"
#include "common/module_imports.hpp"

namespace grade_conductor {

std::pair<py::list, py::dict> load_table(const py::object& source) {
    py::object pd = vm::pd();
    py::object table;
    if (vm::is_path(source)) {
        // WOE values exactly as they were written, and names as the text
        // written: the VAR column is read once more without missing-value
        // detection, so an empty name or a name "NA" stays that text.
        py::dict dtypes;
        dtypes["VAR"] = py::str("str");
        py::dict kw;
        kw["dtype"] = dtypes;
        kw["encoding_errors"] = "surrogateescape";
        vm::exact_float_csv(kw);
        table = pd.attr("read_csv")(source, **kw);
        if (vm::truth(table.attr("columns").attr("__contains__")("VAR"))) {
            py::list var_only;
            var_only.append(py::str("VAR"));
            py::object names = pd.attr("read_csv")(source, py::arg("usecols") = var_only, py::arg("dtype") = dtypes,
                                                   py::arg("keep_default_na") = false,
                                                   py::arg("encoding_errors") = "surrogateescape")[py::str("VAR")];
            vm::set_item(table, py::str("VAR"), names.attr("to_numpy")());
        }
    } else if (py::isinstance(source, pd.attr("DataFrame"))) {
        table = source;
    } else {
        PyErr_SetString(PyExc_AttributeError, "Please give either CSV path or Pandas DataFrame as an input! ");
        throw py::error_already_set();
    }
    py::object var_col = table[py::str("VAR")];
    py::list varlist = vm::builtin("list")(pd.attr("unique")(var_col));
    py::dict tables;
    // Rows of each name by a boolean mask on the values as read: no query
    // text is built from the file's contents.
    // Each table keeps its rows' labels in a plain Index on both pandas lines
    // (pandas 3 turns a run of consecutive rows into a RangeIndex).
    py::object range_index = pd.attr("RangeIndex");
    for (py::handle v : varlist) {
        py::object rows = table[var_col.attr("__eq__")(v)];
        py::object idx = rows.attr("index");
        if (py::isinstance(idx, range_index)) rows.attr("index") = pd.attr("Index")(idx.attr("to_numpy")());
        tables[v] = rows;
    }
    return {varlist, tables};
}

void check_saved_names(const py::object& table, const char* what) {
    if (!vm::truth(table.attr("columns").attr("__contains__")("VAR"))) return;
    for (py::handle v : table[py::str("VAR")].attr("unique")())
        if (!PyUnicode_Check(v.ptr()))
            throw py::value_error(std::string(what) + ": variable " + vm::py_repr(v) + " (" + Py_TYPE(v.ptr())->tp_name +
                                  ") would load back from the CSV as the text " + vm::py_repr(py::str(v)) +
                                  " and no longer name its column; give the column a str name");
}

py::object stack_tables(const py::object& woe_dict) {
    py::list parts;
    for (py::handle kv : woe_dict.attr("items")()) parts.append(kv[py::int_(1)]);
    return vm::pd().attr("concat")(parts);
}

void register_setup(py::module_& m) {
    m.attr("os") = py::module_::import("os");
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    vm::from_import(m, "Velmora.WOE.Bar_Painter", {"get_bivar_graph"});
    vm::from_import(m, "Velmora.WOE.Grade_Mapper", {"mapping_woe", "woe_transform"});
    vm::from_import(m, "Velmora.Core.Cut_Engine", {"run_binning", "get_bin_range_list"});
    vm::from_import(m, "Velmora.Core.utils", {"calc_woe", "calc_iv"});
}

}  // namespace grade_conductor
