// Module top level of Velmora.WOE.Bar_Painter.  It changes no global setting
// of any library: no logging configuration, back end, rc parameter, warnings
// filter or pandas option of its own.
#include "common/arg_kinds.hpp"
#include "WOE/Bar_Painter/bar_painter.hpp"
#include "common/woe_charts.hpp"

namespace bar_painter {

using namespace pybind11::literals;

py::list str_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* s : items) out.append(py::str(s));
    return out;
}

py::list group_columns(const py::object& grp_name) {
    if (vm::is_list_or_tuple(grp_name)) return vm::builtin("list")(grp_name);
    py::list one;
    one.append(grp_name);
    return one;
}

py::tuple key_values(const py::object& key) {
    if (PyTuple_Check(key.ptr())) return py::reinterpret_borrow<py::tuple>(key);
    return py::make_tuple(key);
}

py::object chart_path(const py::object& save_dir, const py::object& fig_name) {
    if (!vm::truth(save_dir)) return py::none();
    py::object name = py::module_::import("os").attr("fspath")(fig_name);
    // The file name fits the file system before the chart is drawn.
    vm::check_file_names(save_dir, py::make_tuple(name), "", "plot_woe");
    return vm::file_in_dir(save_dir, name);
}

}  // namespace bar_painter

PYBIND11_MODULE(Bar_Painter, m) {
    using namespace bar_painter;
    py::object os = py::module_::import("os");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("logging") = py::module_::import("logging");
    m.attr("os") = os;
    m.attr("FontProperties") = py::module_::import("matplotlib.font_manager").attr("FontProperties");
    // The WOE and IV calculators are the very objects Grade_Mapper imported.
    // Named relative to this module's own package, wherever it is installed.
    std::string package = vm::py_str(m.attr("__package__"));
    py::object mapper = py::module_::import((package + ".Grade_Mapper").c_str());
    m.attr("calc_woe") = mapper.attr("calc_woe");
    m.attr("calc_iv") = mapper.attr("calc_iv");
    m.attr("mapping_woe") = mapper.attr("mapping_woe");
    m.attr("mkdir_if_not_exist") = py::module_::import("Velmora.Core.utils").attr("mkdir_if_not_exist");
    vm::woe_charts::register_font_and_palette(m);

    def_plot_woe(m);
    def_get_woe_table(m);
    def_mapped_summaries(m);
    def_plot_woe_group(m);
    def_align_bin_num(m);
    def_get_bivar_graph(m);
    def_classes(m);
}
