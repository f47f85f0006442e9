// Module top level of Velmora.Feature.Spread_View.  It imports its libraries
// and nothing from the package, and sets no back end, style, option or
// logging configuration.
#include "Feature/Spread_View/spread_view.hpp"

PYBIND11_MODULE(Spread_View, m) {
    using namespace spread_view;
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("sns") = py::module_::import("seaborn");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    register_proc_means(m);
    register_shift(m);
    register_plotter(m);
}
