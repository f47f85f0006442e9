// Module top level of Velmora.Model.Prune_Walk.
#include "Model/Prune_Walk/prune_walk.hpp"

PYBIND11_MODULE(Prune_Walk, m) {
    using namespace prune_walk;
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("matplotlib") = py::module_::import("matplotlib");
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("mticker") = py::module_::import("matplotlib.ticker");
    m.attr("OrderedDict") = py::module_::import("collections").attr("OrderedDict");
    m.attr("logging") = py::module_::import("logging");
    m.attr("copy") = py::module_::import("copy");
    py::object warnings = py::module_::import("warnings");
    m.attr("warnings") = warnings;
    // The module's documented setting: every warning of the process is silenced.
    warnings.attr("filterwarnings")("ignore");
    register_rounds(m);
    register_eliminator(m);
    register_analyzer(m);
}
