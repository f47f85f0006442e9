// Module top level of Velmora.Feature.Trait_Scout: pandas, the progress-bar
// class, the summary-statistics report of Spread_View, logging and the
// module's own logger (no level or handler set here), then the classes.
#include "Feature/Trait_Scout/trait_scout.hpp"
#include "common/module_imports.hpp"

namespace trait_scout {

bool contains(py::handle seq, py::handle item) {
    int r = PySequence_Contains(seq.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

}  // namespace trait_scout

PYBIND11_MODULE(Trait_Scout, m) {
    using namespace trait_scout;
    m.attr("pd") = vm::pd();
    vm::from_import(m, "tqdm", {"tqdm"});
    vm::from_import(m, "Velmora.Feature.Spread_View", {"proc_means_by_grp"});
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));
    register_insights(m);
    register_corr_filter(m);
}
