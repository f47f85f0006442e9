// LRMaster.stepwise_selection: greedy forward / backward / both selection by
// AIC or BIC, then a refit on the selected features.
#include "Model/Logit_Desk/logit_desk.hpp"

#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"

namespace logit_desk {

namespace {

constexpr const char* kClass = "LRMaster";

const char* kStepwiseDoc = R"(Perform stepwise variable selection.

Iteratively adds or removes features based on AIC/BIC improvement.

Parameters
----------
data : DataFrame
    Training frame with every candidate column and the target.
varlist : list of str
    Candidate features (the list itself is not changed).
tgt_name : str
    Target column.
criterion : {'aic', 'bic'}, default 'aic'
    Compared without regard to case; anything but 'aic' selects BIC.
direction : {'forward', 'backward', 'both'}, default 'both'
    'forward' starts from no feature; 'backward' and 'both' start from all
    of them ('both' can add back a feature it removed).
max_iter : int, default 100
verbose : bool, default True
    Log each step (INFO, module logger) and show a progress bar over the
    candidates of each step.

Returns
-------
list
    The selected features (also stored as `varlist`); the model is refitted
    on them and a calibrated model of an earlier fit is dropped.
)";

struct Search {
    py::object score_fn, work, target, params, lr_model, tqdm;
    bool verbose;

    // Criterion of the model on `vars`; null when fitting or scoring raised
    // an ordinary exception (interrupts and exits pass through).
    py::object score(const py::list& vars) const {
        try {
            py::object x = work[vars];
            py::object model = lr_model(x, target, py::none(), py::none(), params);
            return score_fn(model, x, target);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return py::object();
        }
    }

    // Candidate bar of one step (disabled unless verbose).
    py::object bar(const py::list& items, const char* desc) const {
        return tqdm(items, py::arg("desc") = desc, py::arg("leave") = false, py::arg("disable") = !verbose);
    }
};

// A new list of the items (py::list of a list would share it).
py::list copy_list(py::handle items) { return py::list(vm::builtin("list")(items)); }

bool less_than(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Index of the smallest score (the first on a tie), -1 when none.
long best_index(const std::vector<py::object>& scores) {
    long best = -1;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (!scores[i]) continue;
        if (best < 0 || less_than(scores[i], scores[best])) best = static_cast<long>(i);
    }
    return best;
}

void remove_first(py::list& lst, py::handle item) { lst.attr("remove")(item); }

std::string step_line(long iteration, const char* what, py::handle var, const std::string& crit,
                      py::handle score) {
    return "[Step " + std::to_string(iteration + 1) + "] " + what + " '" + vm::py_str(var) + "', " + crit + "=" +
           vm::py_format(score, ".4f");
}

py::object stepwise(vm::Args& a) {
    py::object self = a[0];
    // Sparse and pyarrow columns read as their plain values (the caller's
    // frame unchanged): every candidate model fits on what a numpy frame gives.
    const py::object data = vm::plain_columns(a.get("data"));
    const py::object& varlist = a.get("varlist");
    const py::object& tgt_name = a.get("tgt_name");
    const py::object& criterion = a.get("criterion");
    const py::object& direction = a.get("direction");
    // The bound of range(max_iter): an integer (the interpreter's TypeError
    // "'float' object cannot be interpreted as an integer" otherwise).
    PyObject* bound = PyNumber_Index(a.get("max_iter").ptr());
    if (!bound) throw py::error_already_set();
    int overflow = 0;
    long long max_iter = PyLong_AsLongLongAndOverflow(py::reinterpret_steal<py::object>(bound).ptr(), &overflow);
    if (overflow) max_iter = overflow > 0 ? std::numeric_limits<long long>::max() : 0;
    const bool verbose = vm::truth(a.get("verbose"));

    // 'AIC', 'Aic' and 'aic' all mean AIC.
    bool use_aic = false;
    if (PyUnicode_Check(criterion.ptr())) use_aic = equals_str(criterion.attr("lower")(), "aic");
    const std::string crit_label =
        PyUnicode_Check(criterion.ptr()) ? vm::py_str(criterion.attr("upper")()) : vm::py_str(criterion);

    Search s;
    s.score_fn = self_attr(use_aic ? "compute_aic" : "compute_bic");
    s.lr_model = self_attr("lr_model");
    s.params = self.attr("params");
    // The target and every candidate select one column each (checked once:
    // the candidate models select subsets of these columns).  A candidate
    // the frame lacks is only skipped by the search, as any failing one.
    s.target = select_columns(data, tgt_name, "stepwise_selection");
    // The target fit takes: 0/1 (a category by its values), checked once
    // before any candidate model.
    if (!vm::is_dask(data))
        s.target = vm::require_binary_target(s.target, tgt_name, "LRMaster.stepwise_selection", false);
    model_shared::refuse_duplicated(data, varlist, "stepwise_selection");
    s.verbose = verbose;
    s.tqdm = py::module_::import("tqdm.auto").attr("tqdm");
    if (vm::truth(self.attr("standardize"))) {
        py::object interim = self.attr("_make_scaler")();
        py::object candidates_x = data[varlist];
        interim.attr("fit")(candidates_x);
        s.work = vm::pd().attr("DataFrame")(interim.attr("transform")(candidates_x),
                                            py::arg("columns") = copy_list(varlist),
                                            py::arg("index") = data.attr("index"));
    } else {
        s.work = data;
    }

    const bool forward = equals_str(direction, "forward");
    const bool backward = equals_str(direction, "backward");
    const bool both = equals_str(direction, "both");
    py::list current = forward ? py::list() : copy_list(varlist);
    py::list remaining = forward ? copy_list(varlist) : py::list();

    py::object best_score = py::float_(std::numeric_limits<double>::infinity());
    if (py::len(current) > 0) {
        py::object x = s.work[current];
        py::object model = s.lr_model(x, s.target, py::none(), py::none(), s.params);
        best_score = s.score_fn(model, x, s.target);
    }

    for (long long iteration = 0; iteration < max_iter; ++iteration) {
        bool improved = false;
        if ((forward || both) && py::len(remaining) > 0) {
            py::list candidates = copy_list(remaining);
            std::vector<py::object> scores;
            for (py::handle var : s.bar(candidates, "stepwise: add")) {
                vm::InterruptCheck::check();
                py::list trial = copy_list(current);
                trial.append(var);
                scores.push_back(s.score(trial));
            }
            const long bi = best_index(scores);
            if (bi >= 0 && less_than(scores[bi], best_score)) {
                py::object var = candidates[bi];
                current.append(var);
                remove_first(remaining, var);
                best_score = scores[bi];
                improved = true;
                if (verbose) log_info(step_line(static_cast<long>(iteration), "ADD", var, crit_label, best_score));
            }
        }
        if ((backward || both) && py::len(current) > 1) {
            py::list candidates = copy_list(current);
            std::vector<py::object> scores;
            for (py::handle var : s.bar(candidates, "stepwise: remove")) {
                vm::InterruptCheck::check();
                py::list trial;
                for (py::handle v : candidates) {
                    int ne = PyObject_RichCompareBool(v.ptr(), var.ptr(), Py_NE);
                    if (ne < 0) throw py::error_already_set();
                    if (ne) trial.append(v);
                }
                scores.push_back(s.score(trial));
            }
            const long wi = best_index(scores);
            if (wi >= 0 && less_than(scores[wi], best_score)) {
                py::object var = candidates[wi];
                remove_first(current, var);
                if (both) remaining.append(var);
                best_score = scores[wi];
                improved = true;
                if (verbose) log_info(step_line(static_cast<long>(iteration), "REMOVE", var, crit_label, best_score));
            }
        }
        if (!improved) break;
    }
    if (verbose)
        log_info("Stepwise selection complete. Selected " + std::to_string(py::len(current)) + " features.");

    self.attr("varlist") = current;
    self.attr("tgt_name") = tgt_name;
    self.attr("_data") = a.get("data");
    py::object final_x;
    if (vm::truth(self.attr("standardize"))) {
        py::object scaler = self.attr("_make_scaler")();
        scaler.attr("fit")(data[current]);
        self.attr("standardizer") = scaler;
        final_x = self.attr("_apply_standardizer")(data[current]);
    } else {
        self.attr("standardizer") = py::none();
        final_x = data[current];
    }
    self.attr("model") = s.lr_model(final_x, s.target, py::none(), py::none(), self.attr("params"));
    // The selection changed the model's features: an earlier calibrator no longer fits it.
    self.attr("calibrated_model") = py::none();
    return std::move(current);
}

}  // namespace

void add_stepwise_method(py::module_& m, py::dict& ns) {
    ns["stepwise_selection"] = vm::method(
        m, kClass, "stepwise_selection",
        {vm::req("self"), vm::req("data"), vm::req("varlist"), vm::req("tgt_name"),
         vm::opt("criterion", py::str("aic")), vm::opt("direction", py::str("both")),
         vm::opt("max_iter", py::int_(100)), vm::opt("verbose", py::bool_(true))},
        stepwise, kStepwiseDoc);
}

}  // namespace logit_desk
