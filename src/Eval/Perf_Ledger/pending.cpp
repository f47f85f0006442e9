// Names of the module that the performance-summary, custom-metric, cross-risk
// and evaluator work fills in.  They are bound now, with their final
// signatures and in the module's order, so that importers resolve them; each
// call raises NotImplementedError until that work replaces this file's
// registration functions.
#include "Eval/Perf_Ledger/perf_ledger.hpp"

namespace perf_ledger {

namespace {


// Gives callables a full signature but a body that only raises. not_yet_impl makes that body from
// a name, and the registration functions pair it with argument lists: two become module functions,
// and three become methods collected in a dict from which a class is made. Importing the module
// and looking the names up therefore works, and the error appears at the call.
vm::Impl not_yet_impl(const char* name) {
    std::string msg = std::string(name) + " is not available in this build yet";
    // The message is captured by value because the returned callable outlives this function and
    // its local string.
    return [msg](vm::Args&) -> py::object {
        // The Python error has to be set before error_already_set is constructed, since that
        // exception picks up the pending error.
        PyErr_SetString(PyExc_NotImplementedError, msg.c_str());
        throw py::error_already_set();
    };
}

}  // namespace

// Some defaults differ from those of the gains table: include_missing is false, init_equi_bins
// 1000 and chi2_p 0.9, against true, 100 and 0.95 there. Keep them apart when copying argument
// lists.
void register_perf_summary_single(py::module_& m) {
    vm::def(m, "_get_perf_summary_single",
            {vm::req("train"), vm::req("validation"), vm::req("oot"), vm::req("tgt_name"),
             vm::opt("scr_name", py::none()), vm::opt("model", py::none()), vm::opt("feature_cols", py::none()),
             vm::opt("fig_save_path", py::none()), vm::opt("rpt_save_path", py::none()),
             vm::opt("to_show", py::bool_(false)), vm::opt("display", py::bool_(true)),
             vm::opt("dist_bins", py::int_(20)), vm::opt("pct_bins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("init_equi_bins", py::int_(1000)),
             vm::opt("chi2_p", py::float_(0.9)), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42)), vm::opt("gains_table", py::bool_(false))},
            not_yet_impl("_get_perf_summary_single"));
}

// Takes the arguments of the single version plus oot_grp_name, min_data_size and grp_colname.
// These stand before tree_binning, so positional calls to the two are not interchangeable from
// there on.
void register_perf_summary(py::module_& m) {
    vm::def(m, "get_perf_summary",
            {vm::req("train"), vm::req("validation"), vm::req("oot"), vm::req("tgt_name"),
             vm::opt("scr_name", py::none()), vm::opt("model", py::none()), vm::opt("feature_cols", py::none()),
             vm::opt("fig_save_path", py::none()), vm::opt("rpt_save_path", py::none()),
             vm::opt("to_show", py::bool_(false)), vm::opt("display", py::bool_(true)),
             vm::opt("dist_bins", py::int_(20)), vm::opt("pct_bins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("init_equi_bins", py::int_(1000)),
             vm::opt("chi2_p", py::float_(0.9)), vm::opt("oot_grp_name", py::none()),
             vm::opt("min_data_size", py::int_(100)), vm::opt("grp_colname", py::none()),
             vm::opt("tree_binning", py::bool_(false)), vm::opt("random_state", py::int_(42)),
             vm::opt("gains_table", py::bool_(false))},
            not_yet_impl("get_perf_summary"));
}

// The class spreads the arguments of get_perf_summary over three calls: target, score source and
// binning settings go to the constructor, data sets to add_dataset, and grouping and output
// options to evaluate.
void register_evaluator(py::module_& m) {
    const char* cls = "PerformanceEvaluator";
    py::dict ns;
    ns["__doc__"] = py::str("模型表现评估器（尚未提供）。");
    // The constructor raises as well, so no instance comes out of a normal construction; its
    // message names the class alone, without a method.
    ns["__init__"] = vm::method(
        m, cls, "__init__",
        {vm::req("self"), vm::req("tgt_name"), vm::opt("scr_name", py::none()), vm::opt("model", py::none()),
         vm::opt("feature_cols", py::none()), vm::opt("dist_bins", py::int_(20)), vm::opt("pct_bins", py::int_(10)),
         vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
         vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
         vm::opt("chi2_method", py::bool_(false)), vm::opt("init_equi_bins", py::int_(1000)),
         vm::opt("chi2_p", py::float_(0.9)), vm::opt("tree_binning", py::bool_(false)),
         vm::opt("random_state", py::int_(42))},
        not_yet_impl("PerformanceEvaluator"));
    ns["add_dataset"] =
        vm::method(m, cls, "add_dataset", {vm::req("self"), vm::req("name"), vm::req("data")},
                   not_yet_impl("PerformanceEvaluator.add_dataset"));
    // benchmark_dataset has no counterpart among the arguments of get_perf_summary.
    ns["evaluate"] = vm::method(
        m, cls, "evaluate",
        {vm::req("self"), vm::opt("oot_grp_name", py::none()), vm::opt("min_data_size", py::int_(100)),
         vm::opt("grp_colname", py::none()), vm::opt("fig_save_path", py::none()),
         vm::opt("rpt_save_path", py::none()), vm::opt("to_show", py::bool_(false)),
         vm::opt("display", py::bool_(true)), vm::opt("gains_table", py::bool_(false)),
         vm::opt("benchmark_dataset", py::none())},
        not_yet_impl("PerformanceEvaluator.evaluate"));
    // Comes last because the class is made from the filled dict; the empty tuple means that no
    // base class is named.
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
}

}  // namespace perf_ledger
