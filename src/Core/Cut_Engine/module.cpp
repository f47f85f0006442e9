// Module top level of Velmora.Core.Cut_Engine.
#include "Core/Cut_Engine/cut_engine.hpp"

// Builds the Python module in three stages: publish logging, pandas, numpy and scipy objects as
// attributes, apply the pandas and logging setup, then let each register function add its part.
PYBIND11_MODULE(Cut_Engine, m) {
    using namespace cut_engine;
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("logger") = logging.attr("getLogger")(kModule);
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    // A failed import throws out of the module body, so importing Cut_Engine fails too.
    py::object stats = py::module_::import("scipy.stats");
    m.attr("chi2_contingency") = stats.attr("chi2_contingency");
    m.attr("chi2") = stats.attr("chi2");

    vm::set_pandas_options();
    vm::basic_logging_config();

    register_max_nbins(m);
    register_tree_edges(m);
    register_num_var_binning(m);
    register_pivot(m);
    register_labels(m);
    register_chi2_auto_binning(m);
    register_quick_binning(m);
    register_binning_class(m);
    register_chi2_binning(m);
    register_run_binning(m);
    register_super_binning(m);
    register_dask_parts(m);
}
