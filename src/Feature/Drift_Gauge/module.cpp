// Module top level of Velmora.Feature.Drift_Gauge: its imports, then the
// class and the functions in the order the module binds them.
#include "Feature/Drift_Gauge/drift_gauge.hpp"
#include "common/module_imports.hpp"

PYBIND11_MODULE(Drift_Gauge, m) {
    using namespace drift_gauge;
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    vm::from_import(m, "tqdm", {"tqdm"});
    vm::from_import(m, "Velmora.Core.Cut_Engine", {"quick_binning"});
    register_calculator(m);
    register_single(m);
    register_two_sets(m);
    register_within(m);
    register_multivar(m);
    register_segments(m);
}
