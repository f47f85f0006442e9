// Module top level of Velmora.Eval.Verdict_Desk.
#include "Eval/Verdict_Desk/verdict_desk.hpp"

// Makes the three register_ calls on the module, then passes one dict through the add_ calls and
// builds the kClass class from it last.
PYBIND11_MODULE(Verdict_Desk, m) {
    using namespace verdict_desk;
    register_namespace(m);
    register_pipeline(m);
    register_utility(m);

    py::dict ns;
    add_setup(m, ns);
    add_scores(m, ns);
    add_compare(m, ns);
    add_gains(m, ns);
    add_cross_risk(m, ns);
    add_wrappers(m, ns);
    add_cross_perf(m, ns);
    add_var_analysis(m, ns);
    add_pipe(m, ns);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns);
}
