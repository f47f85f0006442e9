// Module top level of Velmora.Model.Boost_Desk.
#include "Model/Boost_Desk/boost_desk.hpp"

namespace {

// `from <module> import <name>`: ImportError when the name is missing.
void from_import(py::module_& m, const char* module, const char* name) {
    py::module_ src = py::module_::import(module);
    // Without this test a missing name would surface as AttributeError from the read below.
    if (!py::hasattr(src, name)) {
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
        // Takes over the Python error just set, so PyErr_Format must run first.
        throw py::error_already_set();
    }
    // Binds the current object; later rebinding in the source module is not seen here.
    m.attr(name) = src.attr(name);
}

}  // namespace

PYBIND11_MODULE(Boost_Desk, m) {
    using namespace boost_desk;
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    // twin_load and twin_save ask self_attr for these two by name.
    from_import(m, "Velmora.Core.utils", "load_model");
    from_import(m, "Velmora.Core.utils", "save_model");
    from_import(m, "sklearn.calibration", "CalibratedClassifierCV");
    from_import(m, "sklearn.calibration", "calibration_curve");
    from_import(m, "sklearn.metrics", "brier_score_loss");
    from_import(m, "sklearn.metrics", "roc_auc_score");
    register_functions(m);
    register_twins(m);
    register_facade(m);
}
