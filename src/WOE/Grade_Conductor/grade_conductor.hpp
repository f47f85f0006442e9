// Velmora.WOE.Grade_Conductor: the WOE workflow class, its mapping-table
// functions and the WOE tables of new data on stored bins.
#pragma once
#include "common/vm.hpp"

namespace grade_conductor {

inline constexpr const char* kModule = "Velmora.WOE.Grade_Conductor";

inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// The mapping table of a CSV path (str or os.PathLike) or a data frame, as the pair
// (variable list, dict of per-variable tables); AttributeError otherwise.
std::pair<py::list, py::dict> load_table(const py::object& source);
// ValueError naming the first variable of the table's VAR column that is no
// str: a CSV holds text, and load_table reads every name back as text.
void check_saved_names(const py::object& table, const char* what);
// The kept tables stacked in insertion order (pandas concat).
py::object stack_tables(const py::object& woe_dict);

void register_setup(py::module_& m);
void register_woe_tables(py::module_& m);   // get_overall_woe_table, get_group_woe_table
void register_class(py::module_& m);        // Grade_Conductor
void register_functions(py::module_& m);    // load_mapping_table ... plot_bivar_graph_func

}  // namespace grade_conductor
