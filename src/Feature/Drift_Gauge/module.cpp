// Module top level of Velmora.Feature.Drift_Gauge: its imports, then the
// class and the functions in the order the module binds them.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

PYBIND11_MODULE(Drift_Gauge, m) {
    using namespace drift_gauge;
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("tqdm") = py::module_::import("tqdm").attr("tqdm");
    py::module_ cut_engine = py::module_::import("Velmora.Core.Cut_Engine");
    if (!py::hasattr(cut_engine, "quick_binning")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'quick_binning' from 'Velmora.Core.Cut_Engine'");
        throw py::error_already_set();
    }
    m.attr("quick_binning") = cut_engine.attr("quick_binning");
    register_calculator(m);
    register_single(m);
    register_two_sets(m);
    register_within(m);
    register_multivar(m);
    register_segments(m);
}
