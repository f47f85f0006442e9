// Module top level of Velmora.Feature.Trait_Scout: pandas, the progress-bar
// class, the summary-statistics report of Spread_View, logging and the
// module's own logger (no level or handler set here), then the classes.
#include "Feature/Trait_Scout/trait_scout.hpp"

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
    m.attr("tqdm") = py::module_::import("tqdm").attr("tqdm");
    py::module_ spread = py::module_::import("Velmora.Feature.Spread_View");
    if (!py::hasattr(spread, "proc_means_by_grp")) {
        PyErr_SetString(PyExc_ImportError,
                        "cannot import name 'proc_means_by_grp' from 'Velmora.Feature.Spread_View'");
        throw py::error_already_set();
    }
    m.attr("proc_means_by_grp") = spread.attr("proc_means_by_grp");
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));
    register_insights(m);
    register_corr_filter(m);
}
