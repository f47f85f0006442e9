// Module top level of Velmora.Model.Logit_Desk.
#include "Model/Logit_Desk/logit_desk.hpp"

PYBIND11_MODULE(Logit_Desk, m) {
    using namespace logit_desk;
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("LogisticRegression") = py::module_::import("sklearn.linear_model").attr("LogisticRegression");
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    // Named after the module; no level or handler is set here, so INFO lines
    // show only where the caller's logging configuration lets them through.
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));
    register_fitting(m);
    register_stats(m);
    register_screening(m);
    register_master(m);
}
