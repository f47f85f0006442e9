// Pieces of the performance summary shared by get_perf_summary and
// PerformanceEvaluator: lift and shift columns, the gains-summary rows and merge,
// display and report file, per-label file names, warnings.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/atomic_file.hpp"
#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/show.hpp"

namespace perf_ledger {

namespace {

const char* const kGainsCols[] = {"N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS",
                                  "LIFT_IN_GAINS", "IV", "N_BINS"};

// Columns of `frame` whose names start with `prefix`, in column order.
std::vector<py::object> columns_starting(const py::object& frame, const char* prefix) {
    std::vector<py::object> out;
    for (py::handle c : frame.attr("columns")) {
        if (py::isinstance<py::str>(c) && vm::truth(c.attr("startswith")(prefix))) {
            out.push_back(py::reinterpret_borrow<py::object>(c));
        }
    }
    return out;
}

}  // namespace

py::object evaluation_summary(const py::dict& kw, const py::object& score, const char* who) {
    // In memory only: a dask set's scores are read by the evaluation's own pass.
    for (auto item : py::reinterpret_borrow<py::dict>(kw["datasets"])) {
        py::object y_score = item.second[py::str("y_score")];
        if (dask_input(y_score) || py::len(y_score) == 0) continue;
        py::object values = vm::np().attr("asarray")(y_score);
        bool any;
        const py::object dtype = values.attr("dtype");
        if (dtype.equal(vm::np().attr("dtype")("float64"))) {
            auto v = vm::c_view_of<double>(values, "y_score", who, static_cast<py::ssize_t>(py::len(values)));
            any = vm::any_not_missing(v.data(), static_cast<size_t>(v.size()));
        } else {
            any = vm::truth(vm::pd().attr("notna")(values).attr("any")());
        }
        if (!any)
            throw py::value_error(std::string(who) + ": score column " + vm::py_repr(score) +
                                  " has no non-missing values in data set " + vm::py_repr(item.first));
    }
    py::object summary = self_attr("evaluate_performance")(**kw);
    if (!summary.attr("columns").contains("dataset")) return summary;  // no metrics: the empty frame
    py::dict names;
    names["dataset"] = "index";
    return summary.attr("rename")(py::arg("columns") = names);
}

bool add_lift_and_shift(const py::object& summary, const py::object& pct_bins) {
    auto btm = columns_starting(summary, "Btm");
    auto top = columns_starting(summary, "Top");
    if (btm.empty() || top.empty()) return false;
    py::object match = py::module_::import("re").attr("search")(R"(\d+)", btm.front());
    const std::string q = vm::is_none(match) ? vm::py_str(pct_bins)
                                             : vm::py_str(vm::builtin("int")(match.attr("group")(0)));
    py::object avg_true = summary["avgTrue"];
    vm::set_item(summary, py::str("Btm" + q + "%_Lift"), summary[btm.front()].attr("__truediv__")(avg_true));
    vm::set_item(summary, py::str("Top" + q + "%_Lift"), summary[top.front()].attr("__truediv__")(avg_true));
    for (const char* metric : {"AUC", "KS"}) {
        py::object col = summary[metric];
        py::object shift = col.attr("shift")(1).attr("__truediv__")(col).attr("__sub__")(1);
        vm::set_item(summary, py::str(std::string(metric) + "_Shift"), shift);
    }
    return true;
}

py::object gains_summary_row(const py::object& data, const py::object& dep, const py::object& nbins,
                             const py::object& score, const py::object& model, const py::object& varlist,
                             const py::object& chi2_method, const py::object& tree_binning,
                             const std::function<py::object(const char*)>& setting) {
    py::dict kw;
    kw["data"] = data;
    kw["dep"] = dep;
    kw["nbins"] = nbins;
    for (const char* k : {"precision", "min_bin_prop", "include_missing"}) kw[k] = setting(k);
    kw["score"] = score;
    kw["equal_freq"] = setting("equal_freq");
    kw["chi2_method"] = chi2_method;
    kw["model"] = model;
    kw["varlist"] = varlist;
    kw["init_equi_bins"] = setting("init_equi_bins");
    kw["chi2_p"] = setting("chi2_p");
    kw["retSummary"] = true;
    kw["tree_binning"] = tree_binning;
    kw["random_state"] = setting("random_state");
    return self_attr("get_gains_table")(**kw);
}

py::object gains_placeholder() {
    py::list cols;
    for (const char* c : kGainsCols) cols.append(c);
    return vm::pd().attr("DataFrame")(py::arg("columns") = cols);
}

py::object merge_gains(const py::object& summary, const py::list& gains) {
    if (py::len(gains) == 0) return summary;
    // Placeholders of absent data sets hold no row to join; leaving them out of
    // the stack keeps the gains columns' numeric dtypes.
    py::list rows;
    for (py::handle g : gains) {
        if (py::len(g) > 0) rows.append(g);
    }
    if (py::len(rows) == 0) rows.append(gains[0]);
    py::object stacked = vm::pd().attr("concat")(rows);
    py::list on;
    on.append("index");
    return summary.attr("merge")(stacked, py::arg("on") = on, py::arg("how") = "left");
}

void show_and_write(const py::object& result, bool display, const py::object& rpt_save_path) {
    if (display) vm::display(result);
    // Names that are not valid UTF-8 (read with surrogateescape) are written
    // as the bytes they stand for.
    if (vm::truth(rpt_save_path))
        vm::write_atomically(rpt_save_path, [&](const py::object& tmp) {
            result.attr("to_csv")(tmp, py::arg("index") = false, py::arg("errors") = "surrogateescape");
        }, "rpt_save_path");
}

py::object suffix_path(const py::object& path, const py::object& label) {
    if (!vm::truth(path)) return py::none();
    // The label is data (a group value, a target name): path separators in
    // it are replaced and the file stays in the path's own directory.
    return vm::path_with_label(path, vm::builtin("format")(label));
}

py::object label_path(const py::object& path, const py::object& label) {
    return vm::truth(path) ? suffix_path(path, label) : path;
}

void log_warning(const std::string& msg) {
    py::module_::import("logging").attr("getLogger")(kModule).attr("warning")(msg);
}

}  // namespace perf_ledger
