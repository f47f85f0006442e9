// Velmora.Sample.Cohort_Divider: train/test splitting stratified by the
// target, split-seed selection, row sampling and re-balancing to a target bad
// rate, and class balancing of feature sets.
#include "Sample/sample_args.hpp"
#include "common/arg_checks.hpp"

#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace {

constexpr const char* kModule = "Velmora.Sample.Cohort_Divider";
using namespace sample_args;

py::object self_attr(const char* name) { return vm::modattr(kModule, name); }


// ---- docs ---------------------------------------------------------------------

const char* kSeedDoc = R"(Evaluate one model (or score column) on the split of every candidate seed.

For each seed of range(seed_range[0], seed_range[1]) (with a progress bar),
the development rows (`oot_split_col` value 1) are split by a stratified
CohortDivider(test_size=1 - ins_prop, random_state=seed) into "ins" and "oos"
rows; the out-of-time rows (value 2) form "oot". The three parts ("train",
"validation", "oot"; an empty part is skipped) are evaluated with
PerformanceEvaluator, and the performance summaries are stacked with the
column "seed". `master_df` is not changed.

Parameters
----------
master_df : pd.DataFrame
    Development and out-of-time rows.
oot_split_col : str
    Marker column: 1 development, 2 out-of-time, anything else unused.
model : str or fitted model
    A score column name, or a model with predict_proba (its input columns
    are found with get_feature_names).
tgt_name : str
    Target column.
seed_range : tuple, default (3000, 3050)
    First seed and end seed (not tried).
ins_prop : float, default 0.7
    In-sample share of the development rows.

Returns
-------
pd.DataFrame
    One performance-summary block per seed, seeds ascending.

Examples
--------
>>> table = select_sample_seed(df, 'dev_oot', 'score', 'target', seed_range=(3000, 3010))
)";

const char* kDividerDoc = R"(Split modelling data into a training and a test sample.

Parameters
----------
test_size : float, default 0.3
    Share of rows in the test sample (ceil(test_size * n) rows).
random_state : int or None, default None
    Seed of every split; None draws anew each time.
stratify : bool, default True
    Stratify by the target.

Examples
--------
>>> train_df, test_df = CohortDivider(random_state=42).split_df(df, 'target')
)";

const char* kSplitDoc = R"(Split X and y: (X_train, X_test, y_train, y_test).

The call's `test_size` and `stratify` (None: the object's) apply to this call
only; a target with a single distinct value is split unstratified.
)";

const char* kSplitDfDoc = R"(Split a data frame: (train_df, test_df).

The feature columns are all columns but `target` and `exclude_cols`; each
part keeps the row labels of `df` and has the target column last. The split
is stratified by the target when the object's `stratify` is true.
)";

const char* kSamplerDoc = R"(Stratified sampling with target balance control.

Parameters
----------
target_rate : float or None, default None
    Desired share of bad rows after balancing; None means as many good rows
    as bad rows (undersample) or as many bad rows as good rows (oversample,
    smote).  SMOTE only adds minority rows: its rate must lie between the
    frame's bad rate and 0.5.
random_state : int or None, default None
    Seed of every row draw.

Examples
--------
>>> StratifiedSampler(target_rate=0.2, random_state=1).balance(df, 'target', 'undersample')
)";

const char* kBalancerDoc = R"(Advanced sample balancing with multiple methods.

Parameters
----------
method : str, default "random"
    "random" (random under-sampling of good rows, seeding numpy's global
    generator), "nearmiss", "tomek" or "enn" (imbalanced-learn).
target_ratio : float or None, default None
    Share of bad rows after random under-sampling; None or 0 keeps as many
    good rows as bad rows.
random_state : int or None, default None
    Seed of the random under-sampling.

Examples
--------
>>> X_res, y_res = SampleBalancer('random', random_state=7).fit_resample(X, y)
)";

const char* kSmoteHint = "imbalanced-learn required for SMOTE. Install with: pip install imbalanced-learn";
const char* kBalancerHint = "imbalanced-learn required. Install with: pip install imbalanced-learn";

// ---- select_sample_seed ------------------------------------------------------------

py::object select_sample_seed(vm::Args& a) {
    py::object tqdm = py::module_::import("tqdm").attr("tqdm");
    const py::object& master_df = a.get("master_df");
    const py::object& split_col = a.get("oot_split_col");
    const py::object& model = a.get("model");
    const py::object& tgt_name = a.get("tgt_name");
    const py::object& seed_range = a.get("seed_range");
    const bool by_score = PyUnicode_Check(model.ptr());
    py::object pd = vm::pd();
    py::object ins_prop = a.get("ins_prop");
    py::object test_size = py::float_(1.0) - ins_prop;

    py::list summaries;
    py::object seeds = vm::builtin("range")(seed_range[py::int_(0)], seed_range[py::int_(1)]);
    py::str ind("sample_ind_fnl");
    // The development and out-of-time rows are the same for every seed:
    // selected at the first seed (an empty seed range reads no column).
    py::object dev, oot;
    for (py::handle s : tqdm(seeds)) {
        py::object seed = py::reinterpret_borrow<py::object>(s);
        if (!dev) {
            py::list one, two;
            one.append(py::int_(1));
            two.append(py::int_(2));
            py::object marker = vm::one_column(master_df, split_col, "select_sample_seed");
            py::list both;
            both.append(py::int_(1));
            both.append(py::int_(2));
            vm::require_binary_target(
                vm::one_column(master_df, tgt_name, "select_sample_seed")[marker.attr("isin")(both)], tgt_name,
                "select_sample_seed");
            dev = master_df[marker.attr("isin")(one)];
            // What the stratified split of the development rows refuses, refused
            // in this call's name: a missing label, a column name given twice.
            vm::refuse_missing_target(vm::one_column(dev, tgt_name, "select_sample_seed"),
                                      "target column " + vm::py_repr(tgt_name), "select_sample_seed");
            if (vm::truth(master_df.attr("columns").attr("has_duplicates")))
                for (py::handle c : master_df.attr("columns")) vm::one_column(master_df, c, "select_sample_seed");
            oot = master_df[marker.attr("isin")(two)].attr("copy")();
            vm::set_item(oot, ind, py::str("oot"));
        }

        py::dict dkw;
        dkw["test_size"] = test_size;
        dkw["random_state"] = seed;
        dkw["stratify"] = true;
        py::object divider = self_attr("CohortDivider")(**dkw);
        auto [ins, oos] = vm::unpack2(divider.attr("split_df")(dev, tgt_name));
        vm::set_item(ins, ind, py::str("ins"));
        vm::set_item(oos, ind, py::str("oos"));
        py::list parts;
        parts.append(ins);
        parts.append(oos);
        parts.append(oot);
        py::object stacked = pd.attr("concat")(parts);
        auto part = [&](const char* label) {
            py::list v;
            v.append(py::str(label));
            return py::object(stacked[stacked[ind].attr("isin")(v)]);
        };

        py::dict ekw;
        ekw["tgt_name"] = tgt_name;
        if (by_score) {
            ekw["scr_name"] = model;
        } else {
            ekw["model"] = model;
            ekw["feature_cols"] = self_attr("get_feature_names")(model);
        }
        py::object evaluator = self_attr("PerformanceEvaluator")(**ekw);
        const std::pair<const char*, const char*> names[] = {{"train", "ins"}, {"validation", "oos"}, {"oot", "oot"}};
        for (const auto& [name, label] : names) {
            py::object p = part(label);
            if (py::len(p) > 0) evaluator = evaluator.attr("add_dataset")(py::str(name), p);
        }
        py::dict vkw;
        vkw["to_show"] = false;
        vkw["display"] = false;
        py::object summary = evaluator.attr("evaluate")(**vkw);
        if (!py::isinstance(summary, pd.attr("DataFrame"))) {
            // The evaluator's status code: a model whose input columns were not found.
            PyErr_Format(PyExc_TypeError,
                         "select_sample_seed: the evaluation returned the code %S instead of a performance "
                         "summary (get_feature_names found no input column names for the model)",
                         summary.ptr());
            throw py::error_already_set();
        }
        vm::set_item(summary, py::str("seed"), seed);
        summaries.append(summary);
    }
    if (py::len(summaries) == 0) return pd.attr("DataFrame")();
    return pd.attr("concat")(summaries);
}

// ---- CohortDivider -------------------------------------------------------------------

py::object divider_init(vm::Args& a) {
    py::object self = a[0];
    py::object test_size = to_float(a.get("test_size"), "test_size", false);
    py::object random_state = to_int(a.get("random_state"), "random_state", true);
    py::object stratify = py::bool_(vm::truth(a.get("stratify")));
    self.attr("test_size") = test_size;
    self.attr("random_state") = random_state;
    self.attr("stratify") = stratify;
    self.attr("train_index_") = py::none();
    self.attr("test_index_") = py::none();
    return py::none();
}

py::object split_call(const py::object& X, const py::object& y, const py::object& test_size,
                      const py::object& random_state, const py::object& stratify) {
    py::dict k;
    k["test_size"] = test_size;
    k["random_state"] = random_state;
    k["stratify"] = stratify;
    return self_attr("train_test_split")(X, y, **k);
}

// scikit-learn takes rows of a pandas Index or array by numpy indexing,
// which one of extension values (nullable, pyarrow, text) refuses: such an
// Index or array is split as the Series of its values and given back as
// the Index or array it was.
bool plain_index(const py::object& v) {
    return py::isinstance(v, vm::pd().attr("Index")) && !py::isinstance(v, vm::pd().attr("MultiIndex"));
}

bool pandas_array(const py::object& v) {
    return py::isinstance(v, vm::pd().attr("api").attr("extensions").attr("ExtensionArray"));
}

py::object split_input(const py::object& v) {
    if (plain_index(v)) return vm::pd().attr("Series")(v.attr("array"), py::arg("name") = v.attr("name"));
    return pandas_array(v) ? vm::pd().attr("Series")(v) : v;
}

py::object as_given(const py::object& given, const py::object& part) {
    if (plain_index(given)) return vm::pd().attr("Index")(part.attr("array"), py::arg("name") = given.attr("name"));
    return pandas_array(given) ? py::object(part.attr("array")) : part;
}

py::object divider_split(vm::Args& a) {
    py::object self = a[0];
    py::object test_size = to_float(a.get("test_size"), "test_size", true);
    py::object stratify = to_opt_bool(a.get("stratify"), "stratify");
    if (test_size.is_none()) test_size = self.attr("test_size");
    const bool flag = vm::truth(stratify.is_none() ? py::object(self.attr("stratify")) : stratify);
    py::object y_arr = vm::np().attr("array")(a.get("y"));
    // scikit-learn stratifies by no missing label: refused before the draw.
    if (flag) vm::refuse_missing_target(y_arr, "y", "CohortDivider.split");
    py::object strat = py::none();
    if (flag && py::len(vm::np().attr("unique")(y_arr)) > 1) strat = y_arr;
    const py::object &X = a.get("X"), &y = a.get("y");
    py::list parts = split_call(split_input(X), split_input(y), test_size, self.attr("random_state"), strat);
    return py::make_tuple(as_given(X, parts[0]), as_given(X, parts[1]), as_given(y, parts[2]), as_given(y, parts[3]));
}

py::object divider_split_df(vm::Args& a) {
    py::object self = a[0];
    const py::object& df = a.get("df");
    py::object target = to_str(a.get("target"), "target");
    py::object exclude = vm::arg_list(a.get("exclude_cols"), "exclude_cols", true);
    py::object test_size = to_float(a.get("test_size"), "test_size", true);
    if (test_size.is_none()) test_size = self.attr("test_size");
    py::list features;
    for (py::handle c : df.attr("columns")) {
        if (py::reinterpret_borrow<py::object>(c).equal(target)) continue;
        if (!exclude.is_none() && PySequence_Contains(exclude.ptr(), c.ptr()) == 1) continue;
        features.append(c);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    // A duplicated feature name would select its columns once per mention:
    // refused as a duplicated target name is.
    if (vm::truth(df.attr("columns").attr("has_duplicates")))
        for (py::handle c : features) vm::one_column(df, c, "CohortDivider.split_df");
    py::object y = vm::one_column(df, target, "CohortDivider.split_df");
    // The target column is a 0/1 target (dates, text and other values are
    // refused); the parts keep it as given.
    vm::require_binary_target(y, target, "CohortDivider.split_df");
    // scikit-learn stratifies by no missing label: refused before the draw.
    const bool stratified = vm::truth(self.attr("stratify"));
    if (stratified) vm::refuse_missing_target(y, "target column " + vm::py_repr(target), "CohortDivider.split_df");
    py::object X = df[features];
    py::object strat = stratified ? y : py::object(py::none());
    py::object parts = split_call(X, y, test_size, self.attr("random_state"), strat);
    py::object train = parts[py::int_(0)].attr("copy")();
    py::object test = parts[py::int_(1)].attr("copy")();
    vm::set_item(train, target, parts[py::int_(2)]);
    vm::set_item(test, target, parts[py::int_(3)]);
    return py::make_tuple(train, test);
}

// ---- StratifiedSampler -----------------------------------------------------------------

py::object sampler_init(vm::Args& a) {
    py::object self = a[0];
    py::object rate = to_float(a.get("target_rate"), "target_rate", true);
    py::object seed = to_int(a.get("random_state"), "random_state", true);
    self.attr("target_rate") = rate;
    self.attr("random_state") = seed;
    self.attr("original_rate_") = py::none();
    return py::none();
}

py::object draw(const py::object& frame, const char* how, const py::object& amount, const py::object& seed,
                bool replace = false) {
    py::dict k;
    k[how] = amount;
    if (replace) k["replace"] = true;
    k["random_state"] = seed;
    return frame.attr("sample")(**k);
}

py::object sampler_sample(vm::Args& a) {
    py::object self = a[0];
    const py::object& df = a.get("df");
    to_str(a.get("target"), "target");
    py::object n = to_int(a.get("n_samples"), "n_samples", true);
    vm::check_count(n, "n_samples", vm::kCountOrNone);
    py::object frac = to_float(a.get("sample_frac"), "sample_frac", true);
    py::object seed = self.attr("random_state");
    if (!frac.is_none()) return draw(df, "frac", frac, seed);
    if (!n.is_none()) {
        // Drawn without replacement: no more rows than the frame holds.
        const py::ssize_t rows = static_cast<py::ssize_t>(py::len(df));
        if (n.cast<py::ssize_t>() > rows)
            throw py::value_error("StratifiedSampler.sample: n_samples " + vm::py_str(n) + " is more than the " +
                                  std::to_string(rows) + " rows of the data frame (rows are drawn without replacement)");
        return draw(df, "n", n, seed);
    }
    return df.attr("copy")();
}

py::object sampler_balance(vm::Args& a) {
    py::object self = a[0];
    const py::object& df = a.get("df");
    py::object target = to_str(a.get("target"), "target");
    py::object method = to_str(a.get("method"), "method");
    py::object t = vm::require_binary_target(vm::one_column(df, target, "StratifiedSampler.balance"), target,
                                             "StratifiedSampler.balance");
    self.attr("original_rate_") = t.attr("mean")();
    const std::string m = vm::py_str(method);
    if (m == "undersample") return self.attr("_undersample")(df, target);
    if (m == "oversample") return self.attr("_oversample")(df, target);
    if (m == "smote") return self.attr("_smote")(df, target);
    throw py::value_error("Unknown method: " + m);
}

// What a re-balancing call works on: the good rows (target 0) and bad rows
// (target 1) in the frame's order, and the sampler's seed and target rate.
struct Classes {
    py::object good, bad, seed, rate;
};

Classes classes_of(vm::Args& a) {
    py::object self = a[0];
    const py::object& df = a.get("df");
    py::object target = to_str(a.get("target"), "target");
    py::object t = vm::require_binary_target(vm::one_column(df, target, "StratifiedSampler"), target, "StratifiedSampler");
    return {df[t.attr("__eq__")(py::int_(0))], df[t.attr("__eq__")(py::int_(1))], self.attr("random_state"),
            self.attr("target_rate")};
}

py::object shuffled(const py::object& first, const py::object& second, const py::object& seed) {
    py::list parts;
    parts.append(first);
    parts.append(second);
    return draw(vm::pd().attr("concat")(parts), "frac", py::int_(1), seed);
}

// The bad rate of a frame of n_bad bad and n_good good rows (NaN without a row).
double bad_rate(long long n_bad, long long n_good) {
    const long long n = n_bad + n_good;
    return n > 0 ? static_cast<double>(n_bad) / static_cast<double>(n) : std::nan("");
}

// The one refusal of a rate a re-balancing method cannot reach: ValueError
// "<name> <rate> cannot be reached by <method>: with a bad rate of <now>
// <range>", the range as rate_range words it.
[[noreturn]] void unreachable_rate(const char* name, const std::string& rate, const char* method, double now,
                                   const std::string& range) {
    throw py::value_error(std::string(name) + " " + rate + " cannot be reached by " + method + ": with a bad rate of " +
                          vm::py_str(py::float_(now)) + " " + range);
}

// "it must lie between <lo> and <hi>", or "it must be <lo>" when the two are equal.
std::string rate_range(double lo, double hi) {
    auto text = [](double v) { return vm::py_str(py::float_(v)); };
    return lo == hi ? "it must be " + text(lo) : "it must lie between " + text(lo) + " and " + text(hi);
}

// Under-sampling only removes good rows, so the bad rate can only rise: a
// rate from the frame's own to 1 is reached (a frame without a bad row only
// at 0).  `shown` is the rate as the caller gave it.
void check_undersample_rate(const char* name, const std::string& shown, double r, long long n_bad, long long n_good,
                            const char* method) {
    const double now = bad_rate(n_bad, n_good);
    if (!std::isfinite(now)) unreachable_rate(name, shown, method, now, "it cannot be reached on a frame without a row");
    const double hi = n_bad > 0 ? 1.0 : 0.0;
    if (!(r >= now && r <= hi)) unreachable_rate(name, shown, method, now, rate_range(now, hi));
}

constexpr const char* kUndersample = "under-sampling, which only removes good rows";

// The whole count from lo to hi whose bad rate rate_of(count) lies nearest
// r, `ideal` being the real count that gives r exactly: the counts on either
// side of it are compared by their rates, so a count the division leaves a
// hair below a whole number (90 bad rows at 0.9: 9.999999999999998 good
// rows) still takes that number.  A tie goes to the lower bad rate.
template <class RateOf>
long long nearest_count(double ideal, long long lo, long long hi, double r, RateOf rate_of) {
    const double below = std::floor(ideal);
    long long a = below < static_cast<double>(lo) ? lo : below > static_cast<double>(hi) ? hi : static_cast<long long>(below);
    long long b = std::min(hi, std::max(lo, a + 1));
    const double da = std::fabs(rate_of(a) - r), db = std::fabs(rate_of(b) - r);
    if (da != db) return da < db ? a : b;
    return rate_of(a) <= rate_of(b) ? a : b;
}

// The good rows under-sampling keeps for the bad rate r (checked reachable):
// of 0 to n_good, the count whose rate n_bad / (n_bad + k) lies nearest r,
// a tie to the lower rate (the more good rows).  A rate of 0 (a frame
// without a bad row) keeps every good row.  A rate below 1 whose nearest
// count is no good row would leave a frame of one class: refused, naming
// the parameter and the rate of one good row kept.
long long undersample_goods(const char* name, const std::string& shown, double r, long long n_bad, long long n_good,
                            const char* method) {
    if (n_bad == 0 || n_good == 0) return n_good;
    const double bad = static_cast<double>(n_bad);
    const long long k = nearest_count(bad * (1.0 - r) / r, 0, n_good, r,
                                      [&](long long c) { return bad / (bad + static_cast<double>(c)); });
    if (k == 0 && r < 1.0)
        throw py::value_error(std::string(name) + " " + shown + " would leave no good row: " + method +
                              ", comes nearest to it by keeping none of the " + std::to_string(n_good) +
                              " good rows beside the " + std::to_string(n_bad) + " bad rows (a bad rate of 1.0); a " +
                              "rate of " + vm::py_str(py::float_(bad / (bad + 1.0))) +
                              " keeps one good row, and 1.0 asks for none");
    return k;
}

py::object sampler_undersample(vm::Args& a) {
    auto [good, bad, seed, rate] = classes_of(a);
    py::object b = py::int_(py::len(bad));
    const long long n_bad = static_cast<long long>(py::len(bad)), n_good = static_cast<long long>(py::len(good));
    py::object picked;
    if (!rate.is_none()) {
        check_undersample_rate("target_rate", vm::py_str(rate), rate.cast<double>(), n_bad, n_good, kUndersample);
        const long long keep =
            undersample_goods("target_rate", vm::py_str(rate), rate.cast<double>(), n_bad, n_good, kUndersample);
        picked = draw(good, "n", py::int_(keep), seed);
    } else {
        // As many good rows as bad rows: a bad rate of 0.5, out of reach
        // when the bad rows outnumber the good ones, or without a bad row
        // (every good row would go).
        if (n_bad > n_good || (n_bad == 0 && n_good > 0))
            check_undersample_rate("target_rate", "None (a bad rate of 0.5)", 0.5, n_bad, n_good, kUndersample);
        picked = draw(good, "n", b, seed);
    }
    return shuffled(picked, bad, seed);
}

// The most rows over-sampling draws: 100 times the frame's rows, and at
// least a million.  A rate close to 1 asks for rows without end (0.999999999
// on 300 rows: 1.5e11), which is refused before anything is drawn.
constexpr long long kDrawPerRow = 100, kDrawFloor = 1000000;

void check_draw_size(const py::object& n, long long rows, const py::object& rate) {
    const long long cap = std::max(kDrawFloor, kDrawPerRow * rows);
    if (n.cast<double>() <= static_cast<double>(cap)) return;
    throw py::value_error("target_rate " + vm::py_str(rate) + " would take " + vm::py_str(n) +
                          " bad rows by over-sampling, more than the " + std::to_string(cap) +
                          " it may draw (100 times the frame's " + std::to_string(rows) +
                          " rows, and at least 1000000)");
}

py::object sampler_oversample(vm::Args& a) {
    auto [good, bad, seed, rate] = classes_of(a);
    py::object g = py::int_(py::len(good));
    const long long n_bad = static_cast<long long>(py::len(bad)), n_good = static_cast<long long>(py::len(good));
    constexpr const char* how = "over-sampling, which only draws more bad rows";
    const double now = bad_rate(n_bad, n_good);
    if (rate.is_none()) {
        // As many bad rows as good rows: a bad rate of 0.5, out of reach
        // without a bad row, and above it when bad rows outnumber the good
        // ones (drawing more bad rows only raises the rate).  A frame
        // without a row comes back as it is.
        if ((n_bad == 0 && n_good > 0) || n_bad > n_good) {
            const std::string range = n_bad == 0 || n_good == 0
                                          ? rate_range(now, now)
                                          : "it must lie from " + vm::py_str(py::float_(now)) +
                                                " up to, but not including, 1.0";
            unreachable_rate("target_rate", "None (a bad rate of 0.5)", how, now, range);
        }
        if (n_bad < n_good) bad = draw(bad, "n", g, seed, true);
        return shuffled(good, bad, seed);
    }
    // The bad rate can only rise, and never to 1 while a good row remains;
    // without a bad row there is none to draw.
    const double r = rate.cast<double>();
    if (!std::isfinite(now)) unreachable_rate("target_rate", vm::py_str(rate), how, now, "it cannot be reached on a frame without a row");
    if (n_bad == 0 || n_good == 0) {
        if (r != now) unreachable_rate("target_rate", vm::py_str(rate), how, now, rate_range(now, now));
    } else if (!(r >= now && r < 1.0)) {
        unreachable_rate("target_rate", vm::py_str(rate), how, now,
                         "it must lie from " + vm::py_str(py::float_(now)) + " up to, but not including, 1.0");
    }
    if (n_good > 0 && n_bad > 0) {
        // The bad rows to draw: of n_bad upwards, the count whose rate
        // m / (m + n_good) lies nearest r (a tie to the lower rate).
        const double goods = static_cast<double>(n_good);
        const double ideal = goods * r / (1.0 - r);
        check_draw_size(vm::builtin("int")(py::float_(std::floor(ideal))), n_bad + n_good, rate);
        const long long top = std::max(n_bad, static_cast<long long>(ideal) + 1);
        const long long m = nearest_count(ideal, n_bad, top, r, [&](long long c) {
            return static_cast<double>(c) / (static_cast<double>(c) + goods);
        });
        check_draw_size(py::int_(m), n_bad + n_good, rate);
        if (n_bad < n_good || m > n_bad) bad = draw(bad, "n", py::int_(m), seed, true);
    }
    return shuffled(good, bad, seed);
}

// The SMOTE sampler's sampling_strategy for a wanted bad rate: the
// minority's row count after over-sampling, the one whose bad rate lies
// nearest the rate (a tie to the lower rate), as {class: count} (None: the
// sampler's own default, as many minority rows as majority rows).
// Over-sampling only adds minority rows, so a rate is refused unless it lies
// between the frame's bad rate and 0.5, on the minority's side; the message
// gives the frame's rate as it stands, so a rate it names is one that is
// taken.  A rate whose nearest count is the minority's own adds no row, and
// the frame's rows come back as they are.
py::object smote_strategy(const py::object& rate, long long n_bad, long long n_good) {
    if (rate.is_none()) return py::none();
    const double r = rate.cast<double>();
    const bool bad_minority = n_bad <= n_good;
    const long long n = n_bad + n_good;
    const double now = n > 0 ? static_cast<double>(n_bad) / static_cast<double>(n) : std::nan("");
    const bool reachable = std::isfinite(r) && r > 0 && r < 1 && std::isfinite(now) &&
                           (bad_minority ? (r >= now && r <= 0.5) : (r <= now && r >= 0.5));
    if (!reachable)
        unreachable_rate("target_rate", vm::py_str(rate), "SMOTE over-sampling, which only adds minority rows", now,
                         rate_range(bad_minority ? now : 0.5, bad_minority ? 0.5 : now));
    const long long n_min = bad_minority ? n_bad : n_good;
    const double maj = static_cast<double>(bad_minority ? n_good : n_bad);
    const double ideal = bad_minority ? maj * r / (1 - r) : maj * (1 - r) / r;
    const long long top = std::max(n_min, static_cast<long long>(ideal) + 1);
    const long long m = nearest_count(ideal, n_min, top, r, [&](long long c) {
        const double cd = static_cast<double>(c);
        return bad_minority ? cd / (cd + maj) : maj / (maj + cd);
    });
    py::dict counts;
    counts[py::int_(bad_minority ? 1 : 0)] = py::int_(m);
    return std::move(counts);
}

py::object sampler_smote(vm::Args& a) {
    py::object target = to_str(a.get("target"), "target");
    py::object SMOTE = import_or_hint("imblearn.over_sampling", "SMOTE", kSmoteHint);
    py::object self = a[0];
    const py::object& df = a.get("df");
    // SMOTE learns from the checked 0/1 numbers (an object column of Python
    // ints as its ints); it takes no missing label, refused the same way.
    py::object t = vm::require_binary_target(vm::one_column(df, target, "StratifiedSampler._smote"), target,
                                             "StratifiedSampler._smote", false);
    py::object n_bad = t.attr("__eq__")(py::int_(1)).attr("sum")();
    py::object rate = self.attr("target_rate");
    py::object strategy =
        smote_strategy(rate, n_bad.cast<long long>(), t.attr("__eq__")(py::int_(0)).attr("sum")().cast<long long>());
    if (n_bad < py::int_(6)) return self.attr("_oversample")(df, target);
    py::list features;
    for (py::handle c : df.attr("columns"))
        if (!py::reinterpret_borrow<py::object>(c).equal(target)) features.append(c);
    py::object X = df[features].attr("values");
    py::object y = t.attr("to_numpy")();
    py::dict k;
    k["random_state"] = self.attr("random_state");
    if (!strategy.is_none()) k["sampling_strategy"] = strategy;
    auto [X_res, y_res] = vm::unpack2(SMOTE(**k).attr("fit_resample")(X, y));
    // The resampled arrays are the sampler's new ones: the frame takes them
    // as they are (a read-only one, the caller's values handed back, is copied).
    py::object out = vm::pd().attr("DataFrame")(vm::ownable(X_res), py::arg("columns") = features,
                                                py::arg("copy") = false);
    vm::set_values(out, target, y_res);
    return out;
}

// ---- SampleBalancer ------------------------------------------------------------------------

py::object balancer_init(vm::Args& a) {
    py::object self = a[0];
    py::object method = to_str(a.get("method"), "method");
    py::object ratio = to_float(a.get("target_ratio"), "target_ratio", true);
    py::object seed = to_int(a.get("random_state"), "random_state", true);
    self.attr("method") = method;
    self.attr("target_ratio") = ratio;
    self.attr("random_state") = seed;
    return py::none();
}

// The balancer's target as the one 0/1 check reads it, a missing label refused.
py::array checked_labels(const py::object& y) {
    return vm::binary_target_array(vm::as_1d(y, "y", "SampleBalancer.fit_resample"), "y",
                                   "SampleBalancer.fit_resample", /*missing_ok=*/false);
}

py::object balancer_fit_resample(vm::Args& a) {
    py::object self = a[0];
    py::object method = self.attr("method");
    const char* names[][2] = {{"random", "_random_undersample"},
                              {"nearmiss", "_nearmiss"},
                              {"tomek", "_tomek_links"},
                              {"enn", "_edited_nn"}};
    for (const auto& n : names) {
        if (method.equal(py::str(n[0]))) {
            // Every method keeps the good (0) rows apart from the bad (1) ones:
            // the target goes through the one 0/1 check first, and a missing
            // label, in neither class, is refused by every method (the random
            // draw would drop its row; the neighbour samplers, imbalanced-learn,
            // take none).  The random draw makes that check itself, first (it
            // takes rows of the caller's y, so it is given y as it came); the
            // neighbour samplers learn from the checked numbers (an object
            // column of Python ints as ints).
            py::object y = a.get("y");
            if (n[0][0] != 'r') {
                py::array labels = checked_labels(y);
                if (py::isinstance(y, vm::pd().attr("Series")))
                    y = vm::pd().attr("Series")(labels, py::arg("index") = y.attr("index"),
                                                py::arg("name") = y.attr("name"));
                else
                    y = labels;
            }
            py::object r = self.attr(n[1])(a.get("X"), y);
            if (!r.is_none() && !PyTuple_CheckExact(r.ptr())) vm::raise_return_type("tuple", r);
            return r;
        }
    }
    throw py::value_error("Unknown method: " + vm::py_str(method));
}

py::object balancer_random(vm::Args& a) {
    py::object self = a[0];
    const py::object& X = a.get("X");
    const py::object& y = a.get("y");
    // The classes as the one 0/1 check reads them (an object column's ints);
    // a missing label, in neither class, is refused.
    py::object labels = checked_labels(y);
    // The positions drawn from y select rows of X: one label per row.
    vm::as_1d(y, "y", "SampleBalancer", py::len(X));
    py::object np = vm::np();
    py::object good_mask = labels.attr("__eq__")(py::int_(0));
    py::object bad_mask = labels.attr("__eq__")(py::int_(1));
    py::object b = bad_mask.attr("sum")();
    py::object ratio = self.attr("target_ratio");
    py::object n_good = b;
    {
        const long long n_bad = py::cast<long long>(b), n_all_good = py::cast<long long>(good_mask.attr("sum")());
        constexpr const char* how = "random under-sampling, which only removes good rows";
        if (vm::truth(ratio)) {
            check_undersample_rate("target_ratio", vm::py_str(ratio), ratio.cast<double>(), n_bad, n_all_good, how);
            n_good = py::int_(
                undersample_goods("target_ratio", vm::py_str(ratio), ratio.cast<double>(), n_bad, n_all_good, how));
        } else if (n_bad > n_all_good || (n_bad == 0 && n_all_good > 0)) {
            check_undersample_rate("target_ratio", vm::py_repr(ratio) + " (a bad rate of 0.5)", 0.5, n_bad, n_all_good, how);
        }
    }
    py::object good_pos = np.attr("where")(good_mask)[py::int_(0)];
    py::object bad_pos = np.attr("where")(bad_mask)[py::int_(0)];
    py::object rnd = np.attr("random");
    rnd.attr("seed")(self.attr("random_state"));
    py::object chosen = rnd.attr("choice")(good_pos, py::arg("size") = n_good, py::arg("replace") = false);
    py::list both;
    both.append(chosen);
    both.append(bad_pos);
    py::object sel = np.attr("concatenate")(both);
    rnd.attr("shuffle")(sel);
    // `sel` holds positions: a frame or series is taken by position (its
    // labels, shuffled or sliced, are no positions) into new data of its own,
    // which pandas 2 does not flag as a view of the caller's frame (`take`:
    // one copy, where the positional indexer and a copy made two), an array
    // by plain indexing.
    py::object pd = vm::pd();
    py::object pandas_kinds = py::make_tuple(pd.attr("DataFrame"), pd.attr("Series"));
    auto take = [&](const py::object& v) -> py::object {
        if (py::isinstance(v, pandas_kinds)) return v.attr("take")(sel);
        return v[sel];
    };
    return py::make_tuple(take(X), take(y));
}

py::object neighbour_sampler(const char* cls, py::dict options, vm::Args& a) {
    py::object Sampler = import_or_hint("imblearn.under_sampling", cls, kBalancerHint);
    // These samplers are deterministic and take no random_state.
    return Sampler(**options).attr("fit_resample")(a.get("X"), a.get("y"));
}

py::object balancer_nearmiss(vm::Args& a) {
    py::dict o;
    o["version"] = 1;
    return neighbour_sampler("NearMiss", o, a);
}
py::object balancer_tomek(vm::Args& a) { return neighbour_sampler("TomekLinks", py::dict(), a); }
py::object balancer_enn(vm::Args& a) { return neighbour_sampler("EditedNearestNeighbours", py::dict(), a); }

// ---- registration ------------------------------------------------------------------------

void register_classes(py::module_& m) {
    {
        const char* cls = "CohortDivider";
        py::dict ns;
        ns["__init__"] = vm::method(m, cls, "__init__",
                                    {vm::req("self"), vm::opt("test_size", py::float_(0.3)),
                                     vm::opt("random_state", py::none()), vm::opt("stratify", py::bool_(true))},
                                    divider_init, "Store the split options.");
        ns["split"] = vm::method(m, cls, "split",
                                 {vm::req("self"), vm::req("X"), vm::req("y"), vm::opt("test_size", py::none()),
                                  vm::opt("stratify", py::none())},
                                 divider_split, kSplitDoc);
        ns["split_df"] = vm::method(m, cls, "split_df",
                                    {vm::req("self"), vm::req("df"), vm::req("target"),
                                     vm::opt("exclude_cols", py::none()), vm::opt("test_size", py::none())},
                                    divider_split_df, kSplitDfDoc);
        m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns, py::object(), kDividerDoc);
    }
    {
        const char* cls = "StratifiedSampler";
        py::dict ns;
        ns["__init__"] = vm::method(m, cls, "__init__",
                                    {vm::req("self"), vm::opt("target_rate", py::none()),
                                     vm::opt("random_state", py::none())},
                                    sampler_init, "Initialize StratifiedSampler.");
        ns["sample"] = vm::method(m, cls, "sample",
                                  {vm::req("self"), vm::req("df"), vm::req("target"), vm::opt("n_samples", py::none()),
                                   vm::opt("sample_frac", py::none())},
                                  sampler_sample,
                                  "Perform stratified sampling.\n\nA draw of `sample_frac` of the rows, else of "
                                  "`n_samples` rows (without replacement, seeded by random_state), else a copy.");
        ns["balance"] = vm::method(m, cls, "balance",
                                   {vm::req("self"), vm::req("df"), vm::req("target"),
                                    vm::opt("method", py::str("undersample"))},
                                   sampler_balance,
                                   "Balance sample by adjusting target distribution.\n\n`method` is "
                                   "\"undersample\", \"oversample\" or \"smote\" (case-sensitive).");
        ns["_undersample"] = vm::method(m, cls, "_undersample", {vm::req("self"), vm::req("df"), vm::req("target")},
                                        sampler_undersample, "Undersample majority class.");
        ns["_oversample"] = vm::method(m, cls, "_oversample", {vm::req("self"), vm::req("df"), vm::req("target")},
                                       sampler_oversample, "Oversample minority class.");
        ns["_smote"] = vm::method(m, cls, "_smote", {vm::req("self"), vm::req("df"), vm::req("target")},
                                  sampler_smote, "SMOTE oversampling (requires imbalanced-learn).");
        m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns, py::object(), kSamplerDoc);
    }
    {
        const char* cls = "SampleBalancer";
        py::dict ns;
        ns["__init__"] = vm::method(m, cls, "__init__",
                                    {vm::req("self"), vm::opt("method", py::str("random")),
                                     vm::opt("target_ratio", py::none()), vm::opt("random_state", py::none())},
                                    balancer_init, "Initialize SampleBalancer.");
        ns["fit_resample"] = vm::method(m, cls, "fit_resample", {vm::req("self"), vm::req("X"), vm::req("y")},
                                        balancer_fit_resample, "Resample data to balance classes.");
        ns["_random_undersample"] = vm::method(m, cls, "_random_undersample",
                                               {vm::req("self"), vm::req("X"), vm::req("y")}, balancer_random,
                                               "Random undersampling.");
        ns["_nearmiss"] = vm::method(m, cls, "_nearmiss", {vm::req("self"), vm::req("X"), vm::req("y")},
                                     balancer_nearmiss, "NearMiss undersampling.");
        ns["_tomek_links"] = vm::method(m, cls, "_tomek_links", {vm::req("self"), vm::req("X"), vm::req("y")},
                                        balancer_tomek, "Tomek links cleaning.");
        ns["_edited_nn"] = vm::method(m, cls, "_edited_nn", {vm::req("self"), vm::req("X"), vm::req("y")},
                                      balancer_enn, "Edited Nearest Neighbors cleaning.");
        m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns, py::object(), kBalancerDoc);
    }
}

}  // namespace

PYBIND11_MODULE(Cohort_Divider, m) {
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    vm::from_import(m, "typing", {"Union", "Optional", "List", "Dict", "Any", "Tuple"});
    vm::from_import(m, "sklearn.model_selection", {"train_test_split"});
    vm::from_import(m, "Velmora.Eval.Perf_Ledger", {"PerformanceEvaluator"});
    vm::from_import(m, "Velmora.Core.utils", {"get_feature_names"});
    vm::def(m, "select_sample_seed",
            {vm::req("master_df"), vm::req("oot_split_col"), vm::req("model"), vm::req("tgt_name"),
             vm::opt("seed_range", py::make_tuple(3000, 3050)), vm::opt("ins_prop", py::float_(0.7))},
            select_sample_seed, kSeedDoc);
    register_classes(m);
}
