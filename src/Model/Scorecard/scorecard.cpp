// The Scorecard class: points per bin from a WOE logistic model, the scaling,
// rounding, scoring and the plain-file round trip.
#include "Model/Scorecard/scorecard.hpp"
#include "Model/model_shared.hpp"
#include "common/arg_checks.hpp"
#include "common/binning_kernels.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace scorecard {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kNew = "Scorecard";

const char* kClassDoc = R"doc(评分卡：把 WOE 逻辑回归模型换算为每个分箱的分数。

Turns a fitted logistic regression on WOE features into the points table of
a scorecard and scores raw data with it.  The scaling is the one the field
uses: `odds` is the good:bad odds at `base_points`, every `pdo` points double
the good:bad odds, and a higher score is a lower risk.  With
factor = pdo / ln 2 and offset = base_points - factor * ln(odds), the total
score of a row is offset - factor * (intercept + sum(coefficient * WOE)),
exactly when `rounding` is None.

Parameters
----------
bins : MonotoneWOEBinner, Grade_Conductor or pandas.DataFrame
    Fitted bins: a fitted ``MonotoneWOEBinner`` (Velmora.WOE.Stair_Fitter),
    a fitted ``Grade_Conductor`` (Velmora.WOE.Grade_Conductor), or a WOE
    mapping table, either the upper-case frame Grade_Conductor saves (VAR,
    BIN_NUM, BIN_RANGE, WOE, N) or the lower-case one of
    ``woe_transform_trelvo`` (var_name, bin_no, bin_value, woe, n).
model : LogisticRegression or LRMaster
    A fitted scikit-learn ``LogisticRegression`` (fitted on a frame, so it
    knows its feature names) or an ``LRMaster`` (Velmora.Model.Logit_Desk),
    whose features are the WOE columns ``<variable><suffix>`` and whose
    class 1 is the bad outcome.  A standardised LRMaster has its scaler
    folded into the coefficients.
pdo : float, default 20.0
    Points that double the good:bad odds (positive).
odds : float, default 50.0
    Good:bad odds at `base_points` (positive).
base_points : float, default 600.0
    Score at which the good:bad odds are `odds`.
rounding : {None, "nearest", "rank"}, default None
    None keeps exact points.  "nearest" rounds the points of every bin (and
    the base points) to the nearest integer.  "rank" rounds too, but never
    merges or swaps two bins of one variable whose exact points differ
    (bins of equal points stay equal); rows that differ in one variable keep
    their order.  See ``rounding_error``.
base_points_per_variable : bool, default False
    Spread the base points (offset - factor * intercept) evenly over the
    variables instead of a separate "(base)" row.
suffix : str, default "_woe"
    Suffix of the model's feature names after the variable name.
variables : list, optional (keyword only)
    The variables of the bins the scorecard uses.  By default every variable
    of `bins` must have a coefficient in the model.

Attributes
----------
table : pandas.DataFrame
    One row per variable and bin in the binners' order (special, missing and
    unseen-value rows included) with ``variable``, ``bin_label``, ``woe``,
    ``coefficient``, ``points`` and, where the bins carry them, ``n`` and
    ``bad_rate``; then the base row (``variable`` "(base)") unless the base
    points are spread.
factor, offset : float
    The scaling.
rounding_error : float
    The largest difference between a row's rounded and exact total over
    every combination of bins (0.0 without rounding).
min_score, max_score : float
    The lowest and highest total a row can get.

Raises
------
TypeError
    `model` is not a logistic regression, `bins` is not one of the kinds
    above, `suffix` is not a str.
ValueError
    Non-positive or non-finite `pdo` or `odds`, a `rounding` other than
    None, "nearest" or "rank", an unfitted model, a model feature without
    `suffix`, a model feature without bins, bins without a coefficient.
)doc";

const char* kScoreDoc = R"doc(对原始数据打分（总分，或每个变量的分数明细）。

The scorecard bins each variable itself (the caller's frame is not
changed), with the lookup of the binner it was built from.  A value the
bins have never seen gets the points of the bin that binner gives it: for a
``MonotoneWOEBinner``, a missing value takes its "[Missing]" bin when it has
one, and a missing value without that bin, a category never seen or a value
in an interval without a bin take the "[Unseen]" row (the binner's
``missing_woe``); for an upper-case mapping table a missing value is binned
as -999999 (values are always inside the outer bins); for a lower-case table
a missing value or a value outside every interval has no bin, and its row's
score is NaN, as ``woe_transform_trelvo`` leaves its WOE missing.

Parameters
----------
data : pandas.DataFrame
    Raw data holding every variable of the scorecard.
detail : bool, default False
    Also return the points of each variable.

Returns
-------
pandas.Series or pandas.DataFrame
    The total points of each row, a Series named ``score`` on the index of
    `data`; with `detail`, a frame of one column of points per variable
    (named after the variable) and the total ``score``.

Raises
------
TypeError
    `data` is not a DataFrame, or a column of interval bins is not numeric.
KeyError
    A variable is missing from `data`.
)doc";

const char* kProbDoc = R"doc(分数对应的坏账概率（评分刻度的反函数）。

Parameters
----------
scores : float, array-like or pandas.Series
    Scores on this scorecard's scale.

Returns
-------
float, numpy.ndarray or pandas.Series
    1 / (1 + exp((score - offset) / factor)), in the form of `scores` (a
    Series keeps its index and is named ``probability``).
)doc";

const char* kSaveDoc = R"doc(把评分卡保存为 JSON 文本文件（分数表与刻度参数）。

The file is plain JSON: the scaling, the coefficients, the points table and
each variable's bin lookup (NaN and infinite numbers as JSON's usual
NaN / Infinity extensions).  It is written to a temporary file next to
`path` and moved into place, so a failed save leaves an existing file as it
was.

Parameters
----------
path : str, bytes or os.PathLike
    File to write.

Returns
-------
None

Raises
------
TypeError
    `path` is not a str, bytes or os.PathLike.
)doc";

const char* kLoadDoc = R"doc(读取 save() 保存的评分卡。

Parameters
----------
path : str, bytes or os.PathLike
    File written by ``Scorecard.save``.

Returns
-------
Scorecard
    A scorecard that scores exactly as the saved one.

Raises
------
TypeError
    `path` is not a str, bytes or os.PathLike.
ValueError
    The file is not a saved scorecard.
)doc";

const char* kExcelDoc = R"doc(用 Sheetwright 把分数表写入 Excel（单个工作表，刻度参数在表上方）。

Parameters
----------
path : str, bytes or os.PathLike
    The .xlsx file to write.

Returns
-------
None

Raises
------
TypeError
    `path` is not a str, bytes or os.PathLike.
)doc";

// ---- checks ------------------------------------------------------------------------

std::string type_name(py::handle v) { return vm::py_str(py::type::of(v).attr("__name__")); }

bool is_real(py::handle v) {
    return !PyBool_Check(v.ptr()) &&
           py::isinstance(v, py::module_::import("numbers").attr("Real"));
}

// A positive, finite number.
double positive_number(py::handle v, const char* name) {
    if (!is_real(v) || !(vm::builtin("float")(v).cast<double>() > 0) ||
        !std::isfinite(vm::builtin("float")(v).cast<double>()))
        throw py::value_error(std::string("Scorecard: ") + name + " must be a positive number, got " + vm::py_repr(v));
    return vm::builtin("float")(v).cast<double>();
}

double finite_number(py::handle v, const char* name) {
    if (!is_real(v) || !std::isfinite(vm::builtin("float")(v).cast<double>()))
        throw py::value_error(std::string("Scorecard: ") + name + " must be a finite number, got " + vm::py_repr(v));
    return vm::builtin("float")(v).cast<double>();
}

py::object rounding_arg(py::handle v) {
    if (v.is_none()) return py::none();
    if (PyUnicode_Check(v.ptr())) {
        const std::string s = vm::py_str(v);
        if (s == "nearest" || s == "rank") return py::str(s);
    }
    throw py::value_error("Scorecard: rounding must be None, 'nearest' or 'rank', got " + vm::py_repr(v));
}

// A path argument: str, bytes or os.PathLike, checked before any work.
py::object path_arg(py::handle v, const char* what) {
    if (vm::is_path(v) || PyBytes_Check(v.ptr()))
        return py::reinterpret_borrow<py::object>(v);
    throw py::type_error(std::string(what) + ": path must be a str, bytes or os.PathLike object, got " + type_name(v));
}

// ---- the model ---------------------------------------------------------------------

struct Linear {
    py::list features;
    std::vector<double> coef;
    double intercept = 0.0;
};

std::vector<double> doubles(py::handle values) {
    py::array_t<double> a = vm::np().attr("asarray")(values, py::arg("dtype") = "float64").attr("ravel")();
    return std::vector<double>(a.data(), a.data() + a.size());
}

Linear linear_of(const py::object& model) {
    using model_shared::attr_or_null;
    py::object sk_lr = py::module_::import("sklearn.linear_model").attr("LogisticRegression");
    py::object lr_master = vm::modattr("Velmora.Model.Logit_Desk", "LRMaster");
    py::object est = model;
    py::object names;
    py::object scaler = py::none();
    const bool master = py::isinstance(model, lr_master);
    if (master) {
        est = model.attr("model");
        names = model.attr("varlist");
        scaler = model.attr("standardizer");
        if (est.is_none())
            throw py::value_error("Scorecard: the LRMaster is not fitted (call fit or stepwise_selection first)");
    }
    if (!py::isinstance(est, sk_lr)) {
        throw py::type_error("Scorecard: model must be a logistic regression (scikit-learn LogisticRegression or "
                             "LRMaster), got " + type_name(master ? est : model));
    }
    py::object coef = attr_or_null(est, "coef_");
    py::object icpt = attr_or_null(est, "intercept_");
    if (!coef || !icpt) throw py::value_error("Scorecard: the LogisticRegression is not fitted");
    if (py::len(coef.attr("shape")) != 2 || coef.attr("shape")[py::int_(0)].cast<long long>() != 1)
        throw py::value_error("Scorecard: model must be a binary logistic regression (one row of coefficients), got "
                              "coefficients of shape " + vm::py_str(coef.attr("shape")));
    py::object classes = attr_or_null(est, "classes_");
    if (classes && (py::len(classes) != 2 || !vm::truth(classes[py::int_(1)].attr("__eq__")(py::int_(1)))))
        throw py::value_error("Scorecard: model must be fitted on a 0/1 target with 1 the bad outcome, got classes " +
                              vm::py_repr(vm::builtin("list")(classes)));
    Linear L;
    L.coef = doubles(coef);
    L.intercept = doubles(icpt).at(0);
    if (!master) {
        names = attr_or_null(est, "feature_names_in_");
        if (!names)
            throw py::value_error("Scorecard: the LogisticRegression was fitted without feature names; fit it on a "
                                  "DataFrame of <variable><suffix> WOE columns");
    }
    if (vm::is_none(names)) throw py::value_error("Scorecard: the LRMaster has no feature list (varlist)");
    if (PyUnicode_Check(names.ptr())) {
        py::list one;
        one.append(names);
        names = one;
    }
    for (py::handle f : names) L.features.append(f);
    if (py::len(L.features) != L.coef.size())
        throw py::value_error("Scorecard: the model has " + std::to_string(L.coef.size()) + " coefficients for " +
                              std::to_string(py::len(L.features)) + " features");
    if (!scaler.is_none()) {
        // z = (x - mean) / scale: the coefficients of the WOE itself.
        py::object mean = attr_or_null(scaler, "mean_"), scale = attr_or_null(scaler, "scale_");
        if (!mean && !scale)
            throw py::value_error("Scorecard: the LRMaster's standardizer " + type_name(scaler) +
                                  " is not a StandardScaler; its coefficients cannot be read on the WOE scale");
        std::vector<double> mu = (mean && !mean.is_none()) ? doubles(mean) : std::vector<double>(L.coef.size(), 0.0);
        std::vector<double> sd = (scale && !scale.is_none()) ? doubles(scale) : std::vector<double>(L.coef.size(), 1.0);
        if (mu.size() != L.coef.size() || sd.size() != L.coef.size())
            throw py::value_error("Scorecard: the LRMaster's standardizer does not match its features");
        for (size_t i = 0; i < L.coef.size(); ++i) {
            L.coef[i] /= sd[i];
            L.intercept -= L.coef[i] * mu[i];
        }
    }
    for (double c : L.coef)
        if (!std::isfinite(c)) throw py::value_error("Scorecard: the model has a coefficient that is not finite");
    if (!std::isfinite(L.intercept)) throw py::value_error("Scorecard: the model's intercept is not finite");
    return L;
}

// ---- the bins ----------------------------------------------------------------------

struct VarBins {
    py::object name;
    std::vector<py::object> labels;
    std::vector<double> woe, n, bad_rate;
    bool has_n = false, has_bad_rate = false;
    py::dict lookup;
};

double to_d(py::handle v) {
    if (vm::is_missing_scalar(v)) return kNaN;
    PyObject* f = PyNumber_Float(v.ptr());
    if (!f) {
        PyErr_Clear();
        return kNaN;
    }
    const double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return d;
}

py::list tolist(const py::object& frame, const char* col) { return frame[py::str(col)].attr("tolist")(); }
bool has_col(const py::object& frame, const char* col) { return vm::truth(frame.attr("columns").attr("__contains__")(col)); }

void add_row(VarBins& vb, py::handle label, double woe, double n, double bad_rate) {
    vb.labels.push_back(py::str(label));
    vb.woe.push_back(woe);
    vb.n.push_back(n);
    vb.bad_rate.push_back(bad_rate);
}

// A fitted MonotoneWOEBinner: rows of get_final_bins() (intervals or
// categories, then special values), then the "[Unseen]" row of values the
// binner maps to its missing_woe.
std::vector<VarBins> stair_bins(const py::object& binner) {
    binner.attr("_check_fitted")();
    py::dict results = binner.attr("_results");
    py::dict finals = binner.attr("get_final_bins")();
    py::object re_match = py::module_::import("re").attr("match");
    std::vector<VarBins> out;
    for (auto it : results) {
        VarBins vb;
        vb.name = py::reinterpret_borrow<py::object>(it.first);
        py::dict vr = py::reinterpret_borrow<py::dict>(it.second);
        py::object fb = finals[it.first];
        py::object wt = vr["woe_table"];
        py::object svt = vr.attr("get")("sv_table");
        const bool sv_rows = !svt.is_none() && py::len(svt) > 0 && has_col(svt, "bin_label");
        const size_t n_norm = py::len(wt), n_sv = sv_rows ? py::len(svt) : 0;
        if (py::len(fb) != n_norm + n_sv)
            throw py::value_error("Scorecard: the final bins of " + vm::py_repr(vb.name) +
                                  " do not match the binner's tables");
        py::list labels = tolist(fb, "bin_label");
        py::list fn = has_col(fb, "n") ? tolist(fb, "n") : py::list();
        py::list fbr = has_col(fb, "bad_rate") ? tolist(fb, "bad_rate") : py::list();
        vb.has_n = py::len(fn) > 0 || n_norm + n_sv == 0;
        vb.has_bad_rate = py::len(fbr) > 0 || n_norm + n_sv == 0;
        py::list wn = tolist(wt, "woe");
        py::list sw = sv_rows ? tolist(svt, "woe") : py::list();
        for (size_t i = 0; i < n_norm + n_sv; ++i) {
            const double w = i < n_norm ? to_d(wn[i]) : to_d(sw[i - n_norm]);
            add_row(vb, labels[i], w, vb.has_n ? to_d(fn[i]) : kNaN, vb.has_bad_rate ? to_d(fbr[i]) : kNaN);
        }
        py::object miss_obj = vr.contains("missing_woe") ? py::object(vr["missing_woe"]) : py::object(binner.attr("missing_woe"));
        const long long unseen = static_cast<long long>(n_norm + n_sv);
        add_row(vb, py::str(kUnseenLabel), to_d(miss_obj), 0.0, kNaN);

        long long nan_row = -1;
        py::list sv_pairs;
        py::list sv_labels = sv_rows ? tolist(svt, "bin_label") : py::list();
        for (size_t j = 0; j < n_sv; ++j) {
            py::object lab = sv_labels[j];
            const long long row = static_cast<long long>(n_norm + j);
            if (vm::truth(lab.attr("__eq__")("[Missing]"))) {
                nan_row = row;
                continue;
            }
            py::object m = re_match(R"(\[sv=(.*)\]$)", lab);
            if (m.is_none()) continue;
            py::object text = m.attr("group")(1);
            PyObject* f = PyFloat_FromString(text.ptr());
            if (!f) {
                PyErr_Clear();   // a text special value: no numeric column holds it
                continue;
            }
            py::object key = py::reinterpret_steal<py::object>(f);
            // The first row of a value wins, as the binner's own lookup finds it.
            bool seen = false;
            for (py::handle pr : sv_pairs)
                if (to_d(pr[py::int_(0)]) == key.cast<double>()) seen = true;
            if (!seen) sv_pairs.append(py::make_tuple(key, row));
        }
        py::dict lookup;
        if (vm::truth(vr.attr("get")("is_categorical"))) {
            lookup["kind"] = "categories";
            py::dict members, texts;
            py::object cols = wt.attr("columns");
            const bool has_members = vm::truth(cols.attr("__contains__")("cat_members"));
            const bool has_value = vm::truth(cols.attr("__contains__")("cat_value"));
            const bool has_label = vm::truth(cols.attr("__contains__")("bin_label"));
            py::list mem_col = has_members ? tolist(wt, "cat_members") : py::list();
            py::list val_col = has_value ? tolist(wt, "cat_value") : py::list();
            py::list lab_col = has_label ? tolist(wt, "bin_label") : py::list();
            for (size_t i = 0; i < n_norm; ++i) {
                py::list mem;
                if (has_members && vm::is_list_or_tuple(mem_col[i])) {
                    for (py::handle x : mem_col[i]) mem.append(x);
                } else if (has_value && !vm::is_missing_scalar(val_col[i])) {
                    mem.append(val_col[i]);
                }
                py::int_ row(static_cast<long long>(i));
                for (py::handle x : mem) {
                    if (vm::is_missing_scalar(x)) continue;
                    members[x] = row;
                    texts[py::str(x)] = row;
                }
                if (has_label) {
                    py::str lab = py::str(lab_col[i]);
                    if (!texts.contains(lab)) texts[lab] = row;
                    for (py::handle piece : lab.attr("split")(" | "))
                        if (!texts.contains(piece)) texts[piece] = row;
                }
            }
            py::list mp, tp;
            for (auto kv : members) mp.append(py::make_tuple(kv.first, kv.second));
            for (auto kv : texts) tp.append(py::make_tuple(kv.first, kv.second));
            lookup["members"] = mp;
            lookup["texts"] = tp;
        } else {
            lookup["kind"] = "cuts";
            py::list cuts;
            for (py::handle e : vr["edges"]) cuts.append(py::float_(to_d(e)));
            const size_t k = py::len(cuts) + 1;
            std::vector<long long> rows(k, -1);
            py::list bins = tolist(wt, "bin");
            for (size_t i = 0; i < n_norm; ++i) {
                const double b = to_d(bins[i]);
                if (b >= 0 && b < static_cast<double>(k) && b == std::floor(b)) rows[static_cast<size_t>(b)] = static_cast<long long>(i);
            }
            py::list bin_rows;
            for (long long r : rows) bin_rows.append(r < 0 ? py::object(py::none()) : py::object(py::int_(r)));
            lookup["cuts"] = cuts;
            lookup["bin_rows"] = bin_rows;
            lookup["sv"] = sv_pairs;
        }
        lookup["nan_row"] = nan_row < 0 ? py::object(py::none()) : py::object(py::int_(nan_row));
        lookup["unseen_row"] = py::int_(unseen);
        vb.lookup = lookup;
        out.push_back(std::move(vb));
    }
    return out;
}

// The distinct values of a column in order of first appearance.
py::list ordered_unique(const py::object& col) {
    py::list out;
    for (py::handle v : vm::pd().attr("unique")(col)) out.append(v);
    return out;
}

// An upper-case mapping table (VAR, BIN_NUM, BIN_RANGE, WOE, N): the bins of
// each variable as mapping_woe reads them.
std::vector<VarBins> upper_bins(const py::object& table) {
    for (const char* c : {"VAR", "BIN_NUM", "BIN_RANGE", "WOE", "N"}) vm::one_column(table, py::str(c), "Scorecard");
    py::object range_list = vm::modattr("Velmora.Core.Cut_Engine", "get_bin_range_list");
    py::object get_bin_range = vm::modattr("Velmora.Core.Cut_Engine", "get_bin_range");
    py::object var_text = table["VAR"].attr("astype")("str");
    const bool has_br = has_col(table, "AVG_BAD");
    std::vector<VarBins> out;
    for (py::handle var : ordered_unique(table["VAR"])) {
        VarBins vb;
        vb.name = py::reinterpret_borrow<py::object>(var);
        py::object rows = table[var_text.attr("__eq__")(py::str(var))];
        py::list labs = tolist(rows, "BIN_RANGE"), woes = tolist(rows, "WOE"), ns = tolist(rows, "N");
        py::list brs = has_br ? tolist(rows, "AVG_BAD") : py::list();
        vb.has_n = true;
        vb.has_bad_rate = has_br;
        for (size_t i = 0; i < py::len(labs); ++i) {
            vb.labels.push_back(labs[i]);
            vb.woe.push_back(to_d(woes[i]));
            vb.n.push_back(to_d(ns[i]));
            vb.bad_rate.push_back(has_br ? to_d(brs[i]) : kNaN);
        }
        bool lowest = true, right = true;
        if (!labs.empty() && PyUnicode_Check(labs[0].ptr())) {
            const std::string t = vm::py_str(labs[0]);
            if (!t.empty()) {
                lowest = t.front() != '(';
                right = t.back() != ')';
            }
        }
        py::list cols;
        for (const char* c : {"BIN_NUM", "BIN_RANGE", "WOE", "N"}) cols.append(py::str(c));
        py::list parsed = range_list(rows[cols], py::arg("col") = "BIN_RANGE");
        std::vector<double> e{-kInf};
        for (py::handle v : parsed) e.push_back(v.cast<double>());
        e.push_back(kInf);
        for (double v : e)
            if (std::isnan(v)) throw py::value_error("Scorecard: the bins of " + vm::py_repr(var) + " have a NaN edge");
        std::sort(e.begin(), e.end());
        e.erase(std::unique(e.begin(), e.end()), e.end());
        py::list edges;
        for (double v : e) edges.append(py::float_(v));
        py::dict kw;
        kw["edges"] = vm::np().attr("array")(edges, py::arg("dtype") = "float64");
        kw["precision"] = py::int_(5);
        kw["ascending"] = py::bool_(true);
        kw["left_sign"] = py::str(lowest ? "[" : "(");
        kw["right_sign"] = py::str(right ? "]" : ")");
        py::list bin_labels = get_bin_range(**kw);
        // Label -> row, later rows win (as the mapping's label dictionary).
        py::dict by_label;
        for (size_t i = 0; i < py::len(labs); ++i) by_label[labs[i]] = py::int_(static_cast<long long>(i));
        py::list bin_rows;
        for (py::handle lab : bin_labels) {
            PyObject* r = PyDict_GetItemWithError(by_label.ptr(), lab.ptr());
            if (!r && PyErr_Occurred()) throw py::error_already_set();
            bin_rows.append(r ? py::reinterpret_borrow<py::object>(r) : py::object(py::none()));
        }
        py::dict lookup;
        lookup["kind"] = "edges";
        lookup["edges"] = edges;
        lookup["right"] = py::bool_(right);
        lookup["include_lowest"] = py::bool_(lowest);
        lookup["fill"] = py::float_(-999999.0);
        lookup["round_floats"] = py::bool_(true);
        lookup["bin_rows"] = bin_rows;
        vb.lookup = lookup;
        out.push_back(std::move(vb));
    }
    return out;
}

// A lower-case mapping table (var_name = variable + "_woe", bin_no,
// bin_value "[a,b)", woe, n): the bins of each variable as
// woe_transform_trelvo reads them (left-closed intervals, no missing fill).
std::vector<VarBins> lower_bins(const py::object& table_in) {
    py::object table = table_in.attr("copy")();
    py::list lower;
    for (py::handle c : table.attr("columns")) lower.append(c.attr("lower")());
    table.attr("columns") = lower;
    for (const char* c : {"var_name", "bin_no", "bin_value", "woe", "n"}) vm::one_column(table, py::str(c), "Scorecard");
    const bool has_br = has_col(table, "bad_rate");
    py::object name_text = table["var_name"].attr("astype")("str");
    std::vector<VarBins> out;
    for (py::handle vn : ordered_unique(table["var_name"])) {
        const std::string t = vm::py_str(vn);
        if (t.size() <= 4 || t.compare(t.size() - 4, 4, "_woe") != 0)
            throw py::value_error("Scorecard: var_name " + vm::py_repr(vn) +
                                  " of the lower-case mapping table does not end with '_woe'");
        VarBins vb;
        py::object s = py::str(vn);
        vb.name = s[py::slice(py::none(), py::int_(-4), py::none())];
        py::object rows = table[name_text.attr("__eq__")(s)];
        py::list nos = tolist(rows, "bin_no"), vals = tolist(rows, "bin_value"), woes = tolist(rows, "woe"),
                 ns = tolist(rows, "n");
        py::list brs = has_br ? tolist(rows, "bad_rate") : py::list();
        vb.has_n = true;
        vb.has_bad_rate = has_br;
        std::vector<double> edges;
        for (size_t i = 0; i < py::len(vals); ++i) {
            vb.labels.push_back(vals[i]);
            vb.woe.push_back(to_d(woes[i]));
            vb.n.push_back(to_d(ns[i]));
            vb.bad_rate.push_back(has_br ? to_d(brs[i]) : kNaN);
            py::object inner = py::str(vals[i]).attr("replace")("[", "").attr("replace")(")", "");
            for (py::handle piece : inner.attr("split")(",")) {
                py::object st = piece.attr("strip")();
                double e;
                if (vm::py_str(st) == "inf") {
                    e = kInf;
                } else {
                    PyObject* f = PyFloat_FromString(st.ptr());
                    if (!f) throw py::error_already_set();
                    e = PyFloat_AS_DOUBLE(f);
                    Py_DECREF(f);
                }
                if (std::find(edges.begin(), edges.end(), e) == edges.end()) edges.push_back(e);
            }
        }
        for (size_t j = 1; j < edges.size(); ++j)
            if (!(edges[j - 1] < edges[j]))
                throw py::value_error("Scorecard: the bins of " + vm::py_repr(vb.name) +
                                      " in the lower-case mapping table are not in increasing order");
        // bin k of the intervals takes the WOE of the row numbered k (later rows win).
        py::list bin_rows;
        for (size_t k = 0; k + 1 < edges.size(); ++k) {
            long long row = -1;
            for (size_t i = 0; i < py::len(nos); ++i)
                if (to_d(nos[i]) == static_cast<double>(k)) row = static_cast<long long>(i);
            bin_rows.append(row < 0 ? py::object(py::none()) : py::object(py::int_(row)));
        }
        py::list el;
        for (double e : edges) el.append(py::float_(e));
        py::dict lookup;
        lookup["kind"] = "edges";
        lookup["edges"] = el;
        lookup["right"] = py::bool_(false);
        lookup["include_lowest"] = py::bool_(false);
        lookup["fill"] = py::none();
        lookup["round_floats"] = py::bool_(false);
        lookup["bin_rows"] = bin_rows;
        vb.lookup = lookup;
        out.push_back(std::move(vb));
    }
    return out;
}

std::vector<VarBins> bins_of(const py::object& bins) {
    py::object binner = vm::modattr("Velmora.WOE.Stair_Fitter", "MonotoneWOEBinner");
    py::object conductor = vm::modattr("Velmora.WOE.Grade_Conductor", "Grade_Conductor");
    if (py::isinstance(bins, binner)) return stair_bins(bins);
    if (py::isinstance(bins, conductor)) {
        py::object table = bins.attr("get_mapping_table")();
        if (py::len(table) == 0) throw py::value_error("Scorecard: the Grade_Conductor has no bins (fit it first)");
        return upper_bins(table);
    }
    if (py::isinstance(bins, vm::pd().attr("DataFrame"))) {
        py::object cols = bins.attr("columns");
        if (vm::truth(cols.attr("__contains__")("VAR"))) return upper_bins(bins);
        py::list lower;
        for (py::handle c : cols)
            if (PyUnicode_Check(c.ptr())) lower.append(c.attr("lower")());
        if (lower.contains(py::str("var_name"))) return lower_bins(bins);
        throw py::value_error("Scorecard: the bins frame is not a WOE mapping table (upper-case VAR, BIN_NUM, "
                              "BIN_RANGE, WOE, N or lower-case var_name, bin_no, bin_value, woe, n)");
    }
    throw py::type_error("Scorecard: bins must be a fitted MonotoneWOEBinner, a fitted Grade_Conductor or a WOE "
                         "mapping table (DataFrame), got " + type_name(bins));
}

// ---- rounding ------------------------------------------------------------------------

// Integer points of one variable that keep every strict order of its exact
// points (distinct points stay distinct, in order; equal points stay equal),
// with the smallest largest rounding error: a bisection on that error, each
// step placing every point, from the lowest, on the lowest integer within the
// error that lies above the point below it.
std::vector<double> rank_round(const std::vector<double>& p) {
    std::vector<double> vals;
    for (double v : p)
        if (std::isfinite(v)) vals.push_back(v);
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    std::vector<double> r(vals.size());
    auto place = [&](double t) {
        double prev = -kInf;
        for (size_t i = 0; i < vals.size(); ++i) {
            double x = std::ceil(vals[i] - t);
            if (x <= prev) x = prev + 1.0;
            if (x > vals[i] + t) return false;
            r[i] = x;
            prev = x;
        }
        return true;
    };
    double lo = 0.0, hi = static_cast<double>(vals.size()) + 1.0;
    for (int it = 0; it < 64 && hi - lo > 1e-9; ++it) {
        const double mid = (lo + hi) / 2.0;
        if (place(mid)) hi = mid;
        else lo = mid;
    }
    place(hi);
    std::vector<double> out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        if (!std::isfinite(p[i])) {
            out[i] = p[i];
            continue;
        }
        out[i] = r[static_cast<size_t>(std::lower_bound(vals.begin(), vals.end(), p[i]) - vals.begin())] + 0.0;
    }
    return out;
}

// ---- construction ---------------------------------------------------------------------

py::object init(vm::Args& a) {
    py::object self = a[0];
    const py::object& bins = a.get("bins");
    const py::object& model = a.get("model");
    // Parameters first, before any work.
    const double pdo = positive_number(a.get("pdo"), "pdo");
    const double odds = positive_number(a.get("odds"), "odds");
    const double base_points = finite_number(a.get("base_points"), "base_points");
    py::object rounding = rounding_arg(a.get("rounding"));
    const bool spread = vm::truth(a.get("base_points_per_variable"));
    py::object suffix = vm::arg_str(a.get("suffix"), "suffix");
    const py::object& only = a.get("variables");
    if (py::len(suffix) == 0) throw py::value_error("Scorecard: suffix must not be empty");

    Linear L = linear_of(model);
    // Model features -> variables.
    py::list no_suffix;
    py::list variables;
    const size_t sl = py::len(suffix);
    for (py::handle f : L.features) {
        if (!PyUnicode_Check(f.ptr()) || !vm::truth(f.attr("endswith")(suffix)) || py::len(f) <= sl) {
            no_suffix.append(f);
            continue;
        }
        variables.append(f[py::slice(py::none(), py::int_(-static_cast<long long>(sl)), py::none())]);
    }
    if (py::len(no_suffix) > 0)
        throw py::value_error("Scorecard: model features without the suffix " + vm::py_repr(suffix) + ": " +
                              vm::py_repr(no_suffix) + " (the features must be WOE columns <variable>" +
                              vm::py_str(suffix) + ")");
    std::vector<VarBins> all = bins_of(bins);
    py::dict where;   // variable -> position in `all`
    for (size_t i = 0; i < all.size(); ++i)
        if (!where.contains(all[i].name)) where[all[i].name] = py::int_(static_cast<long long>(i));
    py::list no_bins;
    for (py::handle v : variables)
        if (!where.contains(v)) no_bins.append(v);
    if (py::len(no_bins) > 0)
        throw py::value_error("Scorecard: model features without bins: " + vm::py_repr(no_bins));
    py::set used;
    for (py::handle v : variables) used.add(v);
    py::list no_coef;
    if (only.is_none()) {
        for (const VarBins& vb : all)
            if (!used.contains(vb.name)) no_coef.append(vb.name);
        if (py::len(no_coef) > 0)
            throw py::value_error("Scorecard: bins without a coefficient in the model: " + vm::py_repr(no_coef) +
                                  " (pass variables=[...] to use only some of the binned variables)");
    } else {
        py::list wanted;
        for (py::handle v : only) wanted.append(v);
        for (py::handle v : wanted)
            if (!where.contains(v)) no_bins.append(v);
        if (py::len(no_bins) > 0) throw py::value_error("Scorecard: variables without bins: " + vm::py_repr(no_bins));
        for (py::handle v : wanted)
            if (!used.contains(v)) no_coef.append(v);
        for (py::handle v : variables)
            if (!wanted.contains(v)) no_bins.append(v);
        if (py::len(no_coef) > 0)
            throw py::value_error("Scorecard: bins without a coefficient in the model: " + vm::py_repr(no_coef));
        if (py::len(no_bins) > 0)
            throw py::value_error("Scorecard: model features whose variables are not in variables: " +
                                  vm::py_repr(no_bins));
    }

    const double factor = pdo / std::log(2.0);
    const double offset = base_points - factor * std::log(odds);
    const double base_exact = offset - factor * L.intercept;
    const size_t nv = py::len(variables);
    const double share = (spread && nv > 0) ? base_exact / static_cast<double>(nv) : 0.0;
    const std::string mode = rounding.is_none() ? "" : vm::py_str(rounding);

    // Table columns.
    py::list c_var, c_label, c_woe, c_coef, c_pts, c_n, c_br;
    bool any_n = false, any_br = false;
    for (size_t j = 0; j < nv; ++j) {
        const VarBins& vb = all[where[variables[j]].cast<size_t>()];
        any_n = any_n || vb.has_n;
        any_br = any_br || vb.has_bad_rate;
    }
    py::list lookups;
    double err_hi = 0.0, err_lo = 0.0, min_total = 0.0, max_total = 0.0;
    size_t first = 0;
    for (size_t j = 0; j < nv; ++j) {
        const VarBins& vb = all[where[variables[j]].cast<size_t>()];
        const double beta = L.coef[j];
        std::vector<double> exact(vb.woe.size()), pts;
        for (size_t i = 0; i < exact.size(); ++i) exact[i] = -factor * beta * vb.woe[i] + share;
        if (mode == "nearest") {
            pts = exact;
            for (double& x : pts)
                if (std::isfinite(x)) x = vm::rint_even(x) + 0.0;   // no -0
        } else if (mode == "rank") {
            pts = rank_round(exact);
        } else {
            pts = exact;
        }
        double vhi = -kInf, vlo = kInf, phi = -kInf, plo = kInf;
        for (size_t i = 0; i < pts.size(); ++i) {
            if (!std::isfinite(pts[i])) continue;
            vhi = std::max(vhi, pts[i] - exact[i]);
            vlo = std::min(vlo, pts[i] - exact[i]);
            phi = std::max(phi, pts[i]);
            plo = std::min(plo, pts[i]);
        }
        if (std::isfinite(vhi)) {
            err_hi += vhi;
            err_lo += vlo;
            max_total += phi;
            min_total += plo;
        }
        for (size_t i = 0; i < vb.labels.size(); ++i) {
            c_var.append(variables[j]);
            c_label.append(vb.labels[i]);
            c_woe.append(vb.woe[i]);
            c_coef.append(beta);
            c_pts.append(pts[i]);
            c_n.append(vb.has_n ? vb.n[i] : kNaN);
            c_br.append(vb.has_bad_rate ? vb.bad_rate[i] : kNaN);
        }
        py::dict lookup = vb.lookup.attr("copy")();
        lookup["first_row"] = py::int_(first);
        lookup["n_rows"] = py::int_(vb.labels.size());
        lookups.append(lookup);
        first += vb.labels.size();
    }
    double base = spread ? 0.0 : base_exact;
    if (!spread && !mode.empty()) {
        base = vm::rint_even(base_exact) + 0.0;
        err_hi += base - base_exact;
        err_lo += base - base_exact;
    }
    if (!spread) {
        c_var.append(py::str(kBaseLabel));
        c_label.append(py::str(""));
        c_woe.append(kNaN);
        c_coef.append(L.intercept);
        c_pts.append(base);
        c_n.append(kNaN);
        c_br.append(kNaN);
    }
    py::dict cols;
    cols["variable"] = vm::pd().attr("Series")(c_var, py::arg("dtype") = "object");
    cols["bin_label"] = vm::pd().attr("Series")(c_label, py::arg("dtype") = "object");
    cols["woe"] = vm::pd().attr("Series")(c_woe, py::arg("dtype") = "float64");
    cols["coefficient"] = vm::pd().attr("Series")(c_coef, py::arg("dtype") = "float64");
    cols["points"] = vm::pd().attr("Series")(c_pts, py::arg("dtype") = "float64");
    if (any_n) cols["n"] = vm::pd().attr("Series")(c_n, py::arg("dtype") = "float64");
    if (any_br) cols["bad_rate"] = vm::pd().attr("Series")(c_br, py::arg("dtype") = "float64");
    py::object table = vm::pd().attr("DataFrame")(cols);

    py::list coefs;
    for (double c : L.coef) coefs.append(c);
    self.attr("pdo") = py::float_(pdo);
    self.attr("odds") = py::float_(odds);
    self.attr("base_points") = py::float_(base_points);
    self.attr("rounding") = rounding;
    self.attr("base_points_per_variable") = py::bool_(spread);
    self.attr("suffix") = suffix;
    self.attr("factor") = py::float_(factor);
    self.attr("offset") = py::float_(offset);
    self.attr("intercept") = py::float_(L.intercept);
    self.attr("variables") = variables;
    self.attr("coefficients") = coefs;
    self.attr("base_score") = py::float_(base);
    self.attr("rounding_error") = py::float_(mode.empty() ? 0.0 : std::max(std::fabs(err_hi), std::fabs(err_lo)));
    self.attr("min_score") = py::float_(base + min_total);
    self.attr("max_score") = py::float_(base + max_total);
    self.attr("table") = table;
    self.attr("_lookups") = lookups;
    return py::none();
}

// ---- scoring ------------------------------------------------------------------------------

std::vector<double> table_points(const py::object& self) {
    py::object pts = self.attr("table")["points"].attr("to_numpy")(py::arg("dtype") = "float64");
    auto v = vm::c_view_of<double>(pts, "points", "Scorecard.score");
    return std::vector<double>(v.data(), v.data() + v.size());
}

bool is_dask(py::handle data) {
    const std::string mod = vm::py_str(py::type::of(data).attr("__module__"));
    return mod == "dask" || mod.rfind("dask.", 0) == 0 || mod.rfind("dask_", 0) == 0;
}

py::object score(vm::Args& a) {
    py::object self = a[0];
    const py::object& data = a.get("data");
    const bool detail = vm::truth(a.get("detail"));
    // A dask frame takes its own, lazy path (one map_partitions of this
    // scoring), kept in _score_dask.
    if (is_dask(data)) return self.attr("_score_dask")(data, py::arg("detail") = py::bool_(detail));
    return score_frame(data, self.attr("variables"), self.attr("_lookups"), table_points(self),
                       self.attr("base_score").cast<double>(), detail, "Scorecard.score");
}

// A dask frame: the scores are computed lazily, partition by partition, by
// the pandas path (the scorecard travels to the workers pickled).
py::object score_dask(vm::Args& a) {
    py::object self = a[0], data = a[1];
    py::object detail = py::bool_(vm::truth(a.get("detail")));
    py::object part_fn = vm::modattr("Velmora.Model.Scorecard", "_score_part");
    py::object meta = part_fn(data.attr("_meta"), self, detail);
    return data.attr("map_partitions")(part_fn, vm::shared_arg(self), detail, py::arg("meta") = meta);
}

py::object probability(vm::Args& a) {
    py::object self = a[0];
    const py::object& scores = a.get("scores");
    py::object np = vm::np();
    const double factor = self.attr("factor").cast<double>(), offset = self.attr("offset").cast<double>();
    py::object arr = np.attr("asarray")(scores, py::arg("dtype") = "float64");
    py::object z = (arr - py::float_(offset)) / py::float_(factor);
    py::object p = py::float_(1.0) / (py::float_(1.0) + np.attr("exp")(z));
    if (py::isinstance(scores, vm::pd().attr("Series")))
        return vm::pd().attr("Series")(p, py::arg("index") = scores.attr("index"), py::arg("name") = "probability");
    if (vm::truth(np.attr("ndim")(p).attr("__eq__")(0))) return vm::builtin("float")(p);
    return p;
}

// ---- files -------------------------------------------------------------------------------

py::dict state_of(const py::object& self) {
    py::dict scaling;
    for (const char* k : {"pdo", "odds", "base_points", "rounding", "base_points_per_variable", "suffix", "factor",
                          "offset"})
        scaling[k] = self.attr(k);
    py::object table = self.attr("table");
    py::dict d;
    d["format"] = kFormat;
    d["version"] = 1;
    d["scaling"] = scaling;
    d["intercept"] = self.attr("intercept");
    d["variables"] = vm::builtin("list")(self.attr("variables"));
    d["coefficients"] = vm::builtin("list")(self.attr("coefficients"));
    for (const char* k : {"base_score", "rounding_error", "min_score", "max_score"}) d[k] = self.attr(k);
    d["columns"] = vm::builtin("list")(table.attr("columns"));
    d["table"] = table.attr("astype")("object").attr("values").attr("tolist")();
    d["lookups"] = self.attr("_lookups");
    return d;
}

py::object save(vm::Args& a) {
    py::object self = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.save");
    py::object os = py::module_::import("os");
    py::object text = py::module_::import("json").attr("dumps")(state_of(self), py::arg("indent") = 1);
    py::bytes data = text.attr("encode")("utf-8", "surrogateescape");
    // Written next to the target and moved into place.
    py::object target = os.attr("fsencode")(path);
    py::object dir = os.attr("path").attr("dirname")(target);
    if (!vm::truth(dir)) dir = py::bytes(".");
    py::tuple made = py::module_::import("tempfile").attr("mkstemp")(py::arg("dir") = dir,
                                                                     py::arg("prefix") = py::bytes(".scorecard-"),
                                                                     py::arg("suffix") = py::bytes(".tmp"));
    py::object fd = made[0], tmp = made[1];
    try {
        py::object f = os.attr("fdopen")(fd, "wb");
        try {
            f.attr("write")(data);
        } catch (py::error_already_set&) {
            f.attr("close")();
            throw;
        }
        f.attr("close")();
        os.attr("replace")(tmp, target);
    } catch (py::error_already_set&) {
        try {
            os.attr("unlink")(tmp);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    return py::none();
}

py::object load(vm::Args& a) {
    py::object cls = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.load");
    py::object raw = py::module_::import("builtins").attr("open")(path, "rb");
    py::object bytes;
    try {
        bytes = raw.attr("read")();
    } catch (py::error_already_set&) {
        raw.attr("close")();
        throw;
    }
    raw.attr("close")();
    py::dict d;
    try {
        d = py::module_::import("json").attr("loads")(bytes.attr("decode")("utf-8", "surrogateescape"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        throw py::value_error("Scorecard.load: " + vm::path_text(path) + " is not a saved scorecard (not JSON)");
    }
    if (!py::isinstance<py::dict>(d) || !d.contains("format") || vm::py_str(d["format"]) != kFormat)
        throw py::value_error("Scorecard.load: " + vm::path_text(path) + " is not a saved scorecard");
    if (d["version"].cast<long long>() != 1)
        throw py::value_error("Scorecard.load: unknown scorecard file version " + vm::py_repr(d["version"]));
    py::object self = cls.attr("__new__")(cls);
    py::dict scaling = d["scaling"];
    for (auto kv : scaling) self.attr(py::str(kv.first)) = kv.second;
    for (const char* k : {"intercept", "variables", "coefficients", "base_score", "rounding_error", "min_score",
                          "max_score"})
        self.attr(k) = d[k];
    py::object table = vm::pd().attr("DataFrame")(d["table"], py::arg("columns") = d["columns"]);
    for (py::handle c : d["columns"]) {
        const std::string name = vm::py_str(c);
        if (name != "variable" && name != "bin_label")
            vm::set_item(table, c, table[c].attr("astype")("float64"));
    }
    self.attr("table") = table;
    self.attr("_lookups") = d["lookups"];
    // Every lookup must point inside the table.
    const size_t rows = py::len(table);
    for (py::handle s : d["lookups"])
        if (s["first_row"].cast<size_t>() + s["n_rows"].cast<size_t>() > rows)
            throw py::value_error("Scorecard.load: " + vm::path_text(path) + " is damaged (lookup past the table)");
    return self;
}

py::object to_excel(vm::Args& a) {
    py::object self = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.to_excel");
    py::object os = py::module_::import("os");
    py::object target = os.attr("fsdecode")(path);
    py::object Sheetwright = py::module_::import("Sheetwright.Sheetwright").attr("Sheetwright");
    py::list names, values;
    auto param = [&](const char* n, py::object v) {
        names.append(py::str(n));
        values.append(v.is_none() ? py::object(py::str("None")) : v);
    };
    param("pdo", self.attr("pdo"));
    param("odds", self.attr("odds"));
    param("base_points", self.attr("base_points"));
    param("factor", self.attr("factor"));
    param("offset", self.attr("offset"));
    param("rounding", self.attr("rounding"));
    param("base_points_per_variable", py::str(self.attr("base_points_per_variable")));
    param("rounding_error", self.attr("rounding_error"));
    param("min_score", self.attr("min_score"));
    param("max_score", self.attr("max_score"));
    py::dict sc;
    sc["parameter"] = names;
    sc["value"] = vm::pd().attr("Series")(values, py::arg("dtype") = "object");
    py::object scaling = vm::pd().attr("DataFrame")(sc);
    py::object em = Sheetwright(target, py::arg("verbose") = false);
    py::object ws = em.attr("add_worksheet")("Scorecard");
    em.attr("write_dataframe")(ws, scaling, py::arg("title") = "Scaling");
    py::object table = self.attr("table").attr("copy")();
    vm::set_item(table, py::str("variable"), table["variable"].attr("map")(vm::builtin("str")));
    em.attr("write_dataframe")(ws, table, py::arg("title") = "Points");
    em.attr("close_workbook")();
    return py::none();
}

py::object repr(vm::Args& a) {
    py::object self = a[0];
    return py::str("Scorecard(" + std::to_string(py::len(self.attr("variables"))) + " variables, pdo=" +
                   vm::number_text(self.attr("pdo")) + ", odds=" + vm::number_text(self.attr("odds")) +
                   ", base_points=" + vm::number_text(self.attr("base_points")) + ", rounding=" +
                   vm::py_repr(self.attr("rounding")) + ")");
}

}  // namespace

void register_class(py::module_& m) {
    using vm::opt;
    using vm::req;
    // One partition of a dask frame (module level: pickled by reference).
    vm::def(m, "_score_part", {req("part"), req("card"), req("detail")}, [](vm::Args& a) {
        return a[1].attr("score")(a[0], py::arg("detail") = a[2]);
    });
    py::dict ns;
    py::object none = py::none();
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {req("self"), req("bins"), req("model"), opt("pdo", py::float_(20.0)),
                                 opt("odds", py::float_(50.0)), opt("base_points", py::float_(600.0)),
                                 opt("rounding", none), opt("base_points_per_variable", py::bool_(false)),
                                 opt("suffix", py::str("_woe")), vm::kwonly("variables", none)},
                                init);
    ns["score"] = vm::method(m, kClass, "score", {req("self"), req("data"), opt("detail", py::bool_(false))}, score,
                             kScoreDoc);
    ns["_score_dask"] = vm::method(m, kClass, "_score_dask", {req("self"), req("data"), opt("detail", py::bool_(false))},
                                   score_dask, "Lazy scoring of a dask frame, partition by partition.");
    ns["probability"] = vm::method(m, kClass, "probability", {req("self"), req("scores")}, probability, kProbDoc);
    ns["save"] = vm::method(m, kClass, "save", {req("self"), req("path")}, save, kSaveDoc);
    ns["load"] = vm::classmethod(vm::method(m, kClass, "load", {req("cls"), req("path")}, load, kLoadDoc));
    ns["to_excel"] = vm::method(m, kClass, "to_excel", {req("self"), req("path")}, to_excel, kExcelDoc);
    ns["__repr__"] = vm::method(m, kClass, "__repr__", {req("self")}, repr);
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
    (void)kNew;
}

}  // namespace scorecard

PYBIND11_MODULE(Scorecard, m) {
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    scorecard::register_class(m);
}
