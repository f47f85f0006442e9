// Module top level of Velmora.Eval.Perf_Ledger.
#include "Eval/Perf_Ledger/perf_ledger.hpp"

// Runs at import and fills the module by passing it to each area's registration function in turn,
// with the imported names bound first.
PYBIND11_MODULE(Perf_Ledger, m) {
    using namespace perf_ledger;
    register_imports(m);
    register_gains_scr(m);
    register_gains_single(m);
    register_perf_summary_single(m);
    register_custom_metrics(m);
    register_gains_table(m);
    register_perf_summary(m);
    register_cross_risk(m);
    register_cust_gains_table(m);
    register_tie_rates(m);
    register_calculator(m);
    register_evaluator(m);
}
