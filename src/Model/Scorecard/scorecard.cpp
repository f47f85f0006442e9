// The Scorecard class: points per bin from a WOE logistic model, the scaling,
// rounding, scoring and the plain-file round trip.
#include "Model/Scorecard/scorecard.hpp"
#include "Model/model_shared.hpp"
#include "common/atomic_file.hpp"
#include "common/arg_checks.hpp"
#include "common/dask_dispatch.hpp"
#include "common/binning_kernels.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace scorecard {

namespace {

// NaN stands for a figure that does not exist: an unreadable cell, the WOE of the base row, the
// points of a bin without a WOE. The rounding and summary steps below test isfinite before they
// use a value, so NaN passes through them unchanged.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity closes the outer bins of a mapping table and also serves as the start value of the
// running minimum and maximum searches, where a result that is still infinite means no usable row
// was met.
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
    their order, and the base (or, spread, whole variables) moves by the
    integer that gives the smallest ``rounding_error``.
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
    The lowest and highest total a row can get (rows no value reaches, such
    as an "[Unseen]" row behind a "[Missing]" bin, count for nothing).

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
score is NaN, as ``woe_transform_trelvo`` leaves its WOE missing.  Values beyond the
5-decimal rounding's range (below about -1.8e303) take the outer bins.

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
ValueError
    A card from an upper-case mapping table meets a value outside every bin
    (-inf below an open lowest bin), as the mapping refuses it.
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

The file is standard JSON: the scaling, the coefficients, the points table
and each variable's bin lookup (NaN and infinite numbers as the strings
"NaN", "Infinity" and "-Infinity").  It is written to a new file next to
`path` and renamed into place, so a failed save leaves an existing file as
it was.  A new file follows the umask, an existing one keeps its mode; a
symbolic link is written through (the file it names is replaced, the link
stays).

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
ValueError
    `path` is a folder, a FIFO, a device or a socket.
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
    The file is not a saved scorecard: not JSON, cut short, nested too
    deeply, a key missing or unknown, a value of the wrong type, or parts
    that do not fit together (the message names the part).  A file that
    loads scores exactly as it says; rounding_error, min_score and
    max_score are recomputed from its table.
)doc";

const char* kExcelDoc = R"doc(用 Sheetwright 把分数表写入 Excel（单个工作表：分数表在左，表头冻结，刻度参数在右）。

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

// Python's bool is a subclass of int and so counts as a numbers.Real; without the first test,
// odds=True would be read as 1. Text such as "20" is not a Real either, although float() could
// parse it.
bool is_real(py::handle v) {
    return !PyBool_Check(v.ptr()) &&
           py::isinstance(v, py::module_::import("numbers").attr("Real"));
}

// A positive, finite number.
double positive_number(py::handle v, const char* name) {
    // The type test comes first, so float() is not tried on arbitrary objects. Writing the range
    // test as !(x > 0) also turns away NaN, for which every comparison is false; infinity passes
    // that test and is caught by isfinite.
    if (!is_real(v) || !(vm::builtin("float")(v).cast<double>() > 0) ||
        !std::isfinite(vm::builtin("float")(v).cast<double>()))
        throw py::value_error(std::string("Scorecard: ") + name + " must be a positive number, got " + vm::py_repr(v));
    return vm::builtin("float")(v).cast<double>();
}

// Unlike positive_number this accepts zero and negative values: base_points is just an anchor on
// the score scale, while pdo and odds go into a division or a logarithm.
double finite_number(py::handle v, const char* name) {
    if (!is_real(v) || !std::isfinite(vm::builtin("float")(v).cast<double>()))
        throw py::value_error(std::string("Scorecard: ") + name + " must be a finite number, got " + vm::py_repr(v));
    return vm::builtin("float")(v).cast<double>();
}

// The result is either None or a freshly made plain string, so later code can compare it with
// "nearest" and "rank" directly. The match is case-sensitive, and a value of another type falls
// through to the error.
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
    // The argument is handed back as it came, not converted to text, so a bytes path keeps its
    // exact bytes until the file is opened or written.
    if (vm::is_path(v) || PyBytes_Check(v.ptr()))
        return py::reinterpret_borrow<py::object>(v);
    throw py::type_error(std::string(what) + ": path must be a str, bytes or os.PathLike object, got " + type_name(v));
}

// ---- the model ---------------------------------------------------------------------

struct Linear {
    // features[i] and coef[i] describe the same model column, and linear_of refuses a model whose
    // counts differ. Both coef and intercept are on the scale of the WOE itself, with any
    // standardisation already folded in.
    py::list features;
    std::vector<double> coef;
    double intercept = 0.0;
};

// ravel flattens the input, so a coefficient matrix of shape (1, k) and a plain list of k numbers
// give the same k values. They are copied into the vector, which therefore does not depend on the
// numpy array staying alive.
std::vector<double> doubles(py::handle values) {
    py::array_t<double> a = vm::np().attr("asarray")(values, py::arg("dtype") = "float64").attr("ravel")();
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Reads the coefficients in three stages: find the estimator, its feature names and an optional
// scaler; check that it is a fitted binary model with one coefficient per name; then undo the
// scaler. Each failed check throws, so the caller receives a complete, finite Linear or nothing.
Linear linear_of(const py::object& model) {
    using model_shared::attr_or_null;
    // The classes are looked up when a card is built and not when the module loads, so scoring a
    // saved card does not go through this import.
    py::object sk_lr = py::module_::import("sklearn.linear_model").attr("LogisticRegression");
    py::object lr_master = vm::modattr("Velmora.Model.Logit_Desk", "LRMaster");
    py::object est = model;
    py::object names;
    py::object scaler = py::none();
    const bool master = py::isinstance(model, lr_master);
    // An LRMaster is a wrapper: the estimator, the feature list and the scaler are separate
    // attributes of it. They are unpacked here so that the checks below can treat both kinds of
    // model alike.
    if (master) {
        est = model.attr("model");
        names = model.attr("varlist");
        scaler = model.attr("standardizer");
        if (est.is_none())
            throw py::value_error("Scorecard: the LRMaster is not fitted (call fit or stepwise_selection first)");
    }
    // The test is made on the inner estimator, so an LRMaster holding some other kind of model is
    // refused too, and the message then names the inner type. Subclasses of LogisticRegression
    // pass.
    if (!py::isinstance(est, sk_lr)) {
        throw py::type_error("Scorecard: model must be a logistic regression (scikit-learn LogisticRegression or "
                             "LRMaster), got " + type_name(master ? est : model));
    }
    // scikit-learn creates coef_ and intercept_ during fit, so a missing attribute is the sign of
    // an unfitted model and not an error in itself.
    py::object coef = attr_or_null(est, "coef_");
    py::object icpt = attr_or_null(est, "intercept_");
    if (!coef || !icpt) throw py::value_error("Scorecard: the LogisticRegression is not fitted");
    // A binary fit has coefficients of shape (1, k). A fit on three classes usually has (3, k),
    // which would flatten into three numbers per feature and could not give one coefficient per
    // variable.
    if (py::len(coef.attr("shape")) != 2 || coef.attr("shape")[py::int_(0)].cast<long long>() != 1)
        throw py::value_error("Scorecard: model must be a binary logistic regression (one row of coefficients), got "
                              "coefficients of shape " + vm::py_str(coef.attr("shape")));
    py::object classes = attr_or_null(est, "classes_");
    if (classes) vm::require_binary_classes(classes, "Scorecard");
    Linear L;
    L.coef = doubles(coef);
    // ravel makes a bare number and a one-element array look the same here. at(0) is
    // bounds-checked, so an empty intercept raises instead of reading past the vector.
    L.intercept = doubles(icpt).at(0);
    if (!master) {
        // scikit-learn records feature_names_in_ when it is fitted on a frame whose column names
        // are strings. Without the names there is nothing to tie a coefficient to a variable,
        // since the position alone does not say which bins it belongs to.
        names = attr_or_null(est, "feature_names_in_");
        if (!names)
            throw py::value_error("Scorecard: the LogisticRegression was fitted without feature names; fit it on a "
                                  "DataFrame of <variable><suffix> WOE columns");
    }
    if (vm::is_none(names)) throw py::value_error("Scorecard: the LRMaster has no feature list (varlist)");
    // Iterating a string yields its characters, so a feature list given as the single text
    // "age_woe" would turn into seven one-letter features. Wrapping it in a list keeps it as one
    // name.
    if (PyUnicode_Check(names.ptr())) {
        py::list one;
        one.append(names);
        names = one;
    }
    for (py::handle f : names) L.features.append(f);
    // From here on names and coefficients are paired by position. For an LRMaster the two come
    // from different objects, so their lengths have to be compared before that pairing can be
    // relied on.
    if (py::len(L.features) != L.coef.size())
        throw py::value_error("Scorecard: the model has " + std::to_string(L.coef.size()) + " coefficients for " +
                              std::to_string(py::len(L.features)) + " features");
    if (!scaler.is_none()) {
        // z = (x - mean) / scale: the coefficients of the WOE itself.
        py::object mean = attr_or_null(scaler, "mean_"), scale = attr_or_null(scaler, "scale_");
        // The two attributes are what the folding needs. A scaler that has neither gives no way to
        // express its coefficients per unit of WOE, so it is refused instead of being ignored.
        if (!mean && !scale)
            throw py::value_error("Scorecard: the LRMaster's standardizer " + type_name(scaler) +
                                  " is not a StandardScaler; its coefficients cannot be read on the WOE scale");
        // An attribute that is absent or None is replaced by neutral values, a shift of 0 or a
        // scale of 1 for each coefficient, so the loop below needs no special cases.
        std::vector<double> mu = (mean && !mean.is_none()) ? doubles(mean) : std::vector<double>(L.coef.size(), 0.0);
        std::vector<double> sd = (scale && !scale.is_none()) ? doubles(scale) : std::vector<double>(L.coef.size(), 1.0);
        if (mu.size() != L.coef.size() || sd.size() != L.coef.size())
            throw py::value_error("Scorecard: the LRMaster's standardizer does not match its features");
        for (size_t i = 0; i < L.coef.size(); ++i) {
            L.coef[i] /= sd[i];
            // The coefficient used here is the one already divided by the scale, so the two
            // statements must stay in this order. With coefficient 0.6, mean 0.2 and scale 0.5 the
            // new coefficient is 1.2 and the intercept falls by 1.2 * 0.2 = 0.24.
            L.intercept -= L.coef[i] * mu[i];
        }
    }
    // The test stands after the folding on purpose: a scale of 0 divides to infinity or NaN, and
    // this catches it along with a coefficient that was not finite in the model.
    for (double c : L.coef)
        if (!std::isfinite(c)) throw py::value_error("Scorecard: the model has a coefficient that is not finite");
    if (!std::isfinite(L.intercept)) throw py::value_error("Scorecard: the model's intercept is not finite");
    return L;
}

// ---- the bins ----------------------------------------------------------------------

struct VarBins {
    // The bins of one variable. labels, woe, n and bad_rate run in parallel, and the row numbers
    // inside lookup index them from 0 within this variable; init adds the offset into the whole
    // table later. n and bad_rate are filled with NaN where the bins carry no such column, and the
    // two flags record that.
    py::object name;
    std::vector<py::object> labels;
    std::vector<double> woe, n, bad_rate;
    bool has_n = false, has_bad_rate = false;
    py::dict lookup;
};

// A lenient reader for table cells: a missing value, or an object Python cannot turn into a float,
// becomes NaN and the pending Python error is cleared. Text such as "12.5" is parsed. Callers that
// must reject bad input therefore need a test of their own.
double to_d(py::handle v) {
    if (vm::is_missing_scalar(v)) return kNaN;
    PyObject* f = PyNumber_Float(v.ptr());
    if (!f) {
        // The error indicator has to be cleared before returning normally, otherwise the next
        // Python call would find an exception that has nothing to do with it.
        PyErr_Clear();
        return kNaN;
    }
    const double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return d;
}

// Series.tolist gives ordinary Python objects in row order and leaves the index behind. The loops
// below can therefore count rows by position, even in a frame filtered out of a larger table.
py::list tolist(const py::object& frame, const char* col) { return frame[py::str(col)].attr("tolist")(); }
bool has_col(const py::object& frame, const char* col) { return vm::truth(frame.attr("columns").attr("__contains__")(col)); }

// Appends to the four parallel vectors in one step so they cannot get out of line. The label is
// turned into text here; the mapping-table readers keep theirs as the table holds them.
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
    // The binner's own check runs before its internal results are read, so an unfitted binner is
    // reported by the binner itself.
    binner.attr("_check_fitted")();
    py::dict results = binner.attr("_results");
    py::dict finals = binner.attr("get_final_bins")();
    // re.match ties a pattern to the start of the text, so together with the closing $ used below
    // a label has to be a special-value label as a whole, not just contain one.
    py::object re_match = py::module_::import("re").attr("match");
    std::vector<VarBins> out;
    for (auto it : results) {
        VarBins vb;
        vb.name = py::reinterpret_borrow<py::object>(it.first);
        py::dict vr = py::reinterpret_borrow<py::dict>(it.second);
        py::object fb = finals[it.first];
        py::object wt = vr["woe_table"];
        py::object svt = vr.attr("get")("sv_table");
        // A special-value table counts when it exists, has rows and carries labels. In other cases
        // n_sv is 0, and the loops over special values do nothing.
        const bool sv_rows = !svt.is_none() && py::len(svt) > 0 && has_col(svt, "bin_label");
        const size_t n_norm = py::len(wt), n_sv = sv_rows ? py::len(svt) : 0;
        // Labels and counts are taken from the final bins, but WOE from the ordinary table
        // followed by the special-value table, all by position. With 5 ordinary and 2 special rows
        // the final bins must have 7, or a label would be given the WOE of another bin.
        if (py::len(fb) != n_norm + n_sv)
            throw py::value_error("Scorecard: the final bins of " + vm::py_repr(vb.name) +
                                  " do not match the binner's tables");
        py::list labels = tolist(fb, "bin_label");
        py::list fn = has_col(fb, "n") ? tolist(fb, "n") : py::list();
        py::list fbr = has_col(fb, "bad_rate") ? tolist(fb, "bad_rate") : py::list();
        // An empty list can mean a missing column or a variable without rows. The second part of
        // the test lets a variable without rows count as having the column, since it has no figure
        // to lack.
        vb.has_n = py::len(fn) > 0 || n_norm + n_sv == 0;
        vb.has_bad_rate = py::len(fbr) > 0 || n_norm + n_sv == 0;
        py::list wn = tolist(wt, "woe");
        py::list sw = sv_rows ? tolist(svt, "woe") : py::list();
        for (size_t i = 0; i < n_norm + n_sv; ++i) {
            const double w = i < n_norm ? to_d(wn[i]) : to_d(sw[i - n_norm]);
            add_row(vb, labels[i], w, vb.has_n ? to_d(fn[i]) : kNaN, vb.has_bad_rate ? to_d(fbr[i]) : kNaN);
        }
        // A value of missing_woe stored with the variable's result takes precedence over the one
        // set on the binner as a whole.
        py::object miss_obj = vr.contains("missing_woe") ? py::object(vr["missing_woe"]) : py::object(binner.attr("missing_woe"));
        const long long unseen = static_cast<long long>(n_norm + n_sv);
        // The extra row goes after the others, so its number is the count of rows before it: with
        // 5 ordinary and 2 special rows it is row 7. It has a count of 0 and no bad rate, as no
        // fitted bin stands behind it.
        add_row(vb, py::str(kUnseenLabel), to_d(miss_obj), 0.0, kNaN);

        // -1 means no "[Missing]" bin was found. It is stored as None in the lookup, and both
        // scoring and reachable_rows then send missing values to the unseen row.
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
            // A label "[sv=-999]" yields the text "-999" and then the key -999.0. A label of
            // another form keeps its row in the points table but adds no numeric special value to
            // the lookup.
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
            // The comparison is made on the parsed numbers, so "[sv=-1]" and "[sv=-1.0]" are the
            // same key and the second is dropped.
            if (!seen) sv_pairs.append(py::make_tuple(key, row));
        }
        py::dict lookup;
        if (vm::truth(vr.attr("get")("is_categorical"))) {
            // The kind decides which other keys the dictionary has. Scoring, reachable_rows and
            // the file checks each branch on it, so a new kind or key has to be added in all of
            // these places.
            lookup["kind"] = "categories";
            // members is keyed by the category itself and texts by its string form. Scoring tries
            // the first and then the second, so a bin built from the number 1 also matches a
            // column that holds the text "1".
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
                // A bin of merged categories lists them in cat_members; where that is not a list,
                // the single cat_value is used. A bin with neither can still be reached through
                // its label text below.
                if (has_members && vm::is_list_or_tuple(mem_col[i])) {
                    for (py::handle x : mem_col[i]) mem.append(x);
                } else if (has_value && !vm::is_missing_scalar(val_col[i])) {
                    mem.append(val_col[i]);
                }
                py::int_ row(static_cast<long long>(i));
                for (py::handle x : mem) {
                    // Missing members are left out because missing values are routed by nan_row.
                    // NaN would also be a poor dictionary key, as it does not compare equal to
                    // itself.
                    if (vm::is_missing_scalar(x)) continue;
                    members[x] = row;
                    texts[py::str(x)] = row;
                }
                if (has_label) {
                    py::str lab = py::str(lab_col[i]);
                    // Label texts fill gaps, while the assignment from real members above
                    // overwrites. A true member therefore wins over a label piece whichever row
                    // comes first. A label "A | B" adds the whole text and then "A" and "B" on
                    // their own.
                    if (!texts.contains(lab)) texts[lab] = row;
                    for (py::handle piece : lab.attr("split")(" | "))
                        if (!texts.contains(piece)) texts[piece] = row;
                }
            }
            // The dictionaries are flattened to (key, row) pairs because JSON object keys are
            // strings: a category 1 used as a key would come back from a saved file as "1".
            py::list mp, tp;
            for (auto kv : members) mp.append(py::make_tuple(kv.first, kv.second));
            for (auto kv : texts) tp.append(py::make_tuple(kv.first, kv.second));
            lookup["members"] = mp;
            lookup["texts"] = tp;
        } else {
            lookup["kind"] = "cuts";
            py::list cuts;
            for (py::handle e : vr["edges"]) cuts.append(py::float_(to_d(e)));
            // One more interval than there are cut points: cuts 10 and 20 give the three codes 0,
            // 1 and 2. Here k counts the intervals, and bin_rows must have this length for scoring
            // and for loading.
            const size_t k = py::len(cuts) + 1;
            std::vector<long long> rows(k, -1);
            py::list bins = tolist(wt, "bin");
            for (size_t i = 0; i < n_norm; ++i) {
                const double b = to_d(bins[i]);
                // The bin column holds interval codes, not row positions, and a code may be absent
                // from the table. NaN, negative, fractional and too large values fail the test
                // before the cast, so the index stays inside rows.
                if (b >= 0 && b < static_cast<double>(k) && b == std::floor(b)) rows[static_cast<size_t>(b)] = static_cast<long long>(i);
            }
            py::list bin_rows;
            // An interval no row claimed is stored as None, which scoring replaces with the points
            // of the unseen row.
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
    // The columns returned are dropped; the calls are made for their checks, so a table with a
    // missing column is reported before its bins are parsed.
    for (const char* c : {"VAR", "BIN_NUM", "BIN_RANGE", "WOE", "N"}) vm::one_column(table, py::str(c), "Scorecard");
    // The library's own parser and label maker are used here, so the edges read from the table and
    // the labels rebuilt from them follow the same text format.
    py::object range_list = vm::modattr("Velmora.Core.Cut_Engine", "get_bin_range_list");
    py::object get_bin_range = vm::modattr("Velmora.Core.Cut_Engine", "get_bin_range");
    py::object var_text = vm::as_text(table["VAR"]);
    const bool has_br = has_col(table, "AVG_BAD");
    std::vector<VarBins> out;
    for (py::handle var : ordered_unique(table["VAR"])) {
        VarBins vb;
        vb.name = py::reinterpret_borrow<py::object>(var);
        // The variable is compared as text on both sides, so a name that is not a string still
        // selects its rows. The rows keep the order of the table.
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
        // Which side of an interval is closed is read from the first label and applied to the
        // whole variable. For "(-inf, 10.0]" the result is lowest = false and right = true; for a
        // label like "[10.0, 20.0)" it is the reverse.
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
        // The two infinities are added around whatever edges the labels name, and repeats are
        // removed after sorting. Parsed values 10, 20, 10 end up as -inf, 10, 20, inf, which makes
        // three bins.
        std::vector<double> e{-kInf};
        for (py::handle v : parsed) e.push_back(v.cast<double>());
        e.push_back(kInf);
        // This has to come before the sort: NaN breaks the ordering std::sort relies on, and its
        // behaviour would then be undefined.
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
        // The labels are written again from the sorted edges, one per bin, so that a bin can be
        // tied to its table row by label instead of by row order. This works because the brackets
        // and the precision are passed along.
        py::list bin_labels = get_bin_range(**kw);
        // Label -> row, later rows win (as the mapping's label dictionary).
        py::dict by_label;
        for (size_t i = 0; i < py::len(labs); ++i) by_label[labs[i]] = py::int_(static_cast<long long>(i));
        py::list bin_rows;
        for (py::handle lab : bin_labels) {
            // The call returns a borrowed reference, and null both for an absent key and for a
            // failure. Checking PyErr_Occurred tells the two apart, so an error is not taken for a
            // bin without a row.
            PyObject* r = PyDict_GetItemWithError(by_label.ptr(), lab.ptr());
            if (!r && PyErr_Occurred()) throw py::error_already_set();
            // A rebuilt label with no row in the table leaves None, and the points of that bin are
            // then NaN.
            bin_rows.append(r ? py::reinterpret_borrow<py::object>(r) : py::object(py::none()));
        }
        py::dict lookup;
        lookup["kind"] = "edges";
        lookup["edges"] = edges;
        lookup["right"] = py::bool_(right);
        lookup["include_lowest"] = py::bool_(lowest);
        // Apart from replacing missing values, a fill that is not None also switches on the
        // refusal of values outside the bins in variable_points.
        lookup["fill"] = py::float_(-999999.0);
        // Scoring rounds floating-point columns to five decimals before the edge search, the same
        // precision the labels were rebuilt with above.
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
    // The column names are lowered on a copy, so the caller's frame keeps its own spelling.
    py::object table = table_in.attr("copy")();
    py::list lower;
    for (py::handle c : table.attr("columns")) lower.append(c.attr("lower")());
    table.attr("columns") = lower;
    for (const char* c : {"var_name", "bin_no", "bin_value", "woe", "n"}) vm::one_column(table, py::str(c), "Scorecard");
    const bool has_br = has_col(table, "bad_rate");
    py::object name_text = vm::as_text(table["var_name"]);
    std::vector<VarBins> out;
    for (py::handle vn : ordered_unique(table["var_name"])) {
        const std::string t = vm::py_str(vn);
        // A name has to be longer than the ending itself, otherwise nothing would be left for the
        // variable: "age_woe" becomes "age", while "_woe" alone is refused.
        if (t.size() <= 4 || t.compare(t.size() - 4, 4, "_woe") != 0)
            throw py::value_error("Scorecard: var_name " + vm::py_repr(vn) +
                                  " of the lower-case mapping table does not end with '_woe'");
        VarBins vb;
        py::object s = py::str(vn);
        // The slice is taken on the Python string and so counts characters, which keeps names with
        // non-ASCII letters whole.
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
            // The brackets are stripped and the rest is split at the comma: "[-inf,10.0)" and
            // "[10.0,inf)" give -inf, 10, 10 and inf. The shared edge is stored once, so two rows
            // make three edges.
            py::object inner = py::str(vals[i]).attr("replace")("[", "").attr("replace")(")", "");
            for (py::handle piece : inner.attr("split")(",")) {
                py::object st = piece.attr("strip")();
                double e;
                if (vm::py_str(st) == "inf") {
                    e = kInf;
                } else {
                    PyObject* f = PyFloat_FromString(st.ptr());
                    // Here an unreadable bound raises Python's own error. Falling back to NaN as
                    // to_d does would hide a broken interval.
                    if (!f) throw py::error_already_set();
                    e = PyFloat_AS_DOUBLE(f);
                    Py_DECREF(f);
                }
                if (std::find(edges.begin(), edges.end(), e) == edges.end()) edges.push_back(e);
            }
        }
        // The edges stay in the order of the rows and are not sorted, so a table whose intervals
        // are out of order is refused: rows "[10,20)" and "[-inf,10)" give 10, 20, -inf. The bin
        // numbers used below count intervals from the lowest.
        for (size_t j = 1; j < edges.size(); ++j)
            if (!(edges[j - 1] < edges[j]))
                throw py::value_error("Scorecard: the bins of " + vm::py_repr(vb.name) +
                                      " in the lower-case mapping table are not in increasing order");
        // bin k of the intervals takes the WOE of the row numbered k (later rows win).
        py::list bin_rows;
        // Writing the limit as k + 1 < size avoids size - 1, which would wrap around to a huge
        // number when there are no edges.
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
        // Each interval includes its left end and excludes its right one, so a value of exactly 10
        // belongs to "[10,20)".
        lookup["right"] = py::bool_(false);
        lookup["include_lowest"] = py::bool_(false);
        // Without a fill a missing value stays outside the bins and gets NaN points, which then
        // make the total of its row NaN. It also means that unbinned values are not refused.
        lookup["fill"] = py::none();
        lookup["round_floats"] = py::bool_(false);
        lookup["bin_rows"] = bin_rows;
        vb.lookup = lookup;
        out.push_back(std::move(vb));
    }
    return out;
}

// Turns the accepted kinds of bins into one common form, so that init need not know where they
// came from. The order of the tests matters for frames: a VAR column selects the upper-case reader
// before the names are compared in lower case.
std::vector<VarBins> bins_of(const py::object& bins) {
    py::object binner = vm::modattr("Velmora.WOE.Stair_Fitter", "MonotoneWOEBinner");
    py::object conductor = vm::modattr("Velmora.WOE.Grade_Conductor", "Grade_Conductor");
    if (py::isinstance(bins, binner)) return stair_bins(bins);
    if (py::isinstance(bins, conductor)) {
        // A conductor is read through the table it exports, so it takes the same path as a saved
        // upper-case table and gives the same lookups.
        py::object table = bins.attr("get_mapping_table")();
        if (py::len(table) == 0) throw py::value_error("Scorecard: the Grade_Conductor has no bins (fit it first)");
        return upper_bins(table);
    }
    if (py::isinstance(bins, vm::pd().attr("DataFrame"))) {
        py::object cols = bins.attr("columns");
        if (vm::truth(cols.attr("__contains__")("VAR"))) return upper_bins(bins);
        py::list lower;
        // Lowering is done here just to recognise the table, which lets mixed spellings such as
        // "Var_Name" through; the reader lowers the names again on its own copy. Column names that
        // are not strings are skipped.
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
    // The search works on the sorted distinct finite values; equal points share one entry and so
    // get the same integer. For 10.2, 10.4 and 10.6 plain rounding gives 10, 10, 11 and merges two
    // bins. Here the result is 9, 10, 11, with a largest error of 1.2; 10, 11, 12 would reach 1.4.
    std::vector<double> vals;
    for (double v : p)
        if (std::isfinite(v)) vals.push_back(v);
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    std::vector<double> r(vals.size());
    // Tests whether an error t is enough. Taking the lowest allowed integer for each value leaves
    // the most room for the next, so a failure means no placement fits within t. A failed attempt
    // leaves r partly overwritten.
    auto place = [&](double t) {
        double prev = -kInf;
        for (size_t i = 0; i < vals.size(); ++i) {
            double x = std::ceil(vals[i] - t);
            // A value whose own lowest integer is already taken moves to the next one up, which
            // keeps the order strict; the next line rejects it when that is further than t above
            // the exact value.
            if (x <= prev) x = prev + 1.0;
            if (x > vals[i] + t) return false;
            r[i] = x;
            prev = x;
        }
        return true;
    };
    // The upper start is an error that fits: with m values, the walk raises an integer by at most
    // m - 1 above a starting point that already lies about m + 1 below its value.
    double lo = 0.0, hi = static_cast<double>(vals.size()) + 1.0;
    // Each step halves the range and keeps hi as an error known to fit. With three values it
    // starts at 4 and needs 32 steps to get below 1e-9; the limit of 64 stops the loop in any
    // case.
    for (int it = 0; it < 64 && hi - lo > 1e-9; ++it) {
        const double mid = (lo + hi) / 2.0;
        if (place(mid)) hi = mid;
        else lo = mid;
    }
    // The last trial of the loop may have been a failed one, so the placement is repeated for the
    // accepted error to leave a complete set of integers in r.
    place(hi);
    std::vector<double> out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        if (!std::isfinite(p[i])) {
            out[i] = p[i];
            continue;
        }
        // p[i] is one of the entries of vals, so lower_bound finds its exact position. Adding 0.0
        // turns a negative zero, as ceil gives for -0.3, into a plain zero.
        out[i] = r[static_cast<size_t>(std::lower_bound(vals.begin(), vals.end(), p[i]) - vals.begin())] + 0.0;
    }
    return out;
}

// ---- the summary figures -------------------------------------------------------------

// The exact points of a bin: -factor * coefficient * WOE, plus the variable's
// share of the base points when they are spread.
double exact_points(double factor, double beta, double woe, double share) { return -factor * beta * woe + share; }

// The rows of one variable some value reaches through its lookup (a row no
// value can reach, such as the "[Unseen]" row of a numeric variable whose
// missing values have their own bin, counts for nothing).
std::vector<bool> reachable_rows(const py::dict& lookup, size_t n) {
    // Follows the same routes as scoring, but over the lookup instead of over data, and flags the
    // rows a value could end in. The summary figures skip the other rows, so they are not widened
    // by points no row of data can get.
    std::vector<bool> r(n, false);
    auto mark = [&](py::handle v) {
        // mark reports whether the reference named a usable row, which lets the callers fall back
        // to the unseen row. A bool is excluded by hand because Python treats it as an integer,
        // and a number outside 0 to n - 1 counts as no row.
        if (v.is_none() || PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) return false;
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow || k < 0 || static_cast<unsigned long long>(k) >= n) return false;
        r[static_cast<size_t>(k)] = true;
        return true;
    };
    const std::string kind = vm::py_str(lookup["kind"]);
    py::object unseen = lookup.contains("unseen_row") ? py::object(lookup["unseen_row"]) : py::object(py::none());
    // A lookup of edges has no missing or unseen row: its values either fall in a bin or get none,
    // so the bins alone decide.
    if (kind == "edges") {
        for (py::handle b : lookup["bin_rows"]) mark(b);
        return r;
    }
    // A missing value goes to its own bin if there is one and otherwise to the unseen row. So for
    // a numeric variable with a missing bin and a row for each interval, the unseen row stays
    // unmarked.
    if (!mark(lookup["nan_row"])) mark(unseen);
    if (kind == "cuts") {
        // An interval without a row makes the unseen row reachable, as scoring gives it those
        // points.
        for (py::handle b : lookup["bin_rows"])
            if (!mark(b)) mark(unseen);
        for (py::handle pr : lookup["sv"]) mark(pr[py::int_(1)]);
    } else {
        // A category never seen takes the unseen row.
        mark(unseen);
        for (py::handle pr : lookup["members"]) mark(pr[py::int_(1)]);
        for (py::handle pr : lookup["texts"]) mark(pr[py::int_(1)]);
    }
    return r;
}

// Per variable, the largest and smallest (rounded - exact) over its
// reachable rows of finite points; their sums over the variables.
struct Spread {
    // hi and lo are sums over the variables, not extremes of a single one. finite[j] tells whether
    // variable j has a reachable row with finite points; the spread variant of rank rounding moves
    // those variables alone.
    double hi = 0.0, lo = 0.0;
    std::vector<bool> finite;
};

Spread error_spread(const std::vector<std::vector<double>>& exact, const std::vector<std::vector<double>>& pts,
                    const std::vector<std::vector<bool>>& reach) {
    Spread s;
    for (size_t j = 0; j < pts.size(); ++j) {
        double vhi = -kInf, vlo = kInf;
        for (size_t i = 0; i < pts[j].size(); ++i) {
            // Unreachable rows and rows with NaN or infinite points are passed over, so one bin
            // without a WOE does not spoil the figures of the whole card.
            if (!reach[j][i] || !std::isfinite(pts[j][i]) || !std::isfinite(exact[j][i])) continue;
            vhi = std::max(vhi, pts[j][i] - exact[j][i]);
            vlo = std::min(vlo, pts[j][i] - exact[j][i]);
        }
        // vhi still holds its infinite start value when no row qualified. Such a variable is
        // flagged and left out of the sums, which an infinity would otherwise destroy.
        s.finite.push_back(std::isfinite(vhi));
        if (std::isfinite(vhi)) {
            s.hi += vhi;
            s.lo += vlo;
        }
    }
    return s;
}

// Figures derived from the table and the lookups. They describe the card and are not used when
// data is scored.
struct Summary {
    double rounding_error = 0.0, min_score = 0.0, max_score = 0.0;
};

// rounding_error (the largest |rounded - exact| total over every combination
// of reachable bins; 0 without rounding), min_score and max_score (the
// lowest and highest total over the reachable rows of finite points).
Summary summarise(const std::vector<std::vector<double>>& exact, const std::vector<std::vector<double>>& pts,
                  const std::vector<std::vector<bool>>& reach, double base_exact, double base, bool rounded) {
    Summary s;
    const Spread e = error_spread(exact, pts, reach);
    // The error made on the base shifts both ends of the range by the same amount. With a spread
    // of -0.5 to 0.5 and a base of 600 standing for 600.3, the ends become -0.8 and 0.2, so the
    // rounding error is 0.8.
    if (rounded)
        s.rounding_error = std::max(std::fabs(e.hi + base - base_exact), std::fabs(e.lo + base - base_exact));
    // The same reasoning gives the score range: variables vary independently, so the lowest total
    // is the base plus the lowest points of each variable, and likewise for the highest.
    double lo = 0.0, hi = 0.0;
    for (size_t j = 0; j < pts.size(); ++j) {
        double plo = kInf, phi = -kInf;
        for (size_t i = 0; i < pts[j].size(); ++i) {
            if (!reach[j][i] || !std::isfinite(pts[j][i])) continue;
            plo = std::min(plo, pts[j][i]);
            phi = std::max(phi, pts[j][i]);
        }
        if (std::isfinite(phi)) {
            lo += plo;
            hi += phi;
        }
    }
    s.min_score = base + lo;
    s.max_score = base + hi;
    return s;
}

// Everything a card holds, set on the object by the constructor and by load.
struct Card {
    // Filled by position in init and in card_of, so the order of the fields matters: swapping two
    // of the doubles here would still compile and exchange their values. variables, coefficients
    // and lookups run in parallel, and base is 0 when the base points are spread.
    double pdo, odds, base_points;
    py::object rounding;
    bool spread;
    py::object suffix;
    double factor, offset, intercept;
    py::list variables, coefficients;
    double base;
    Summary summary;
    py::object table;
    py::list lookups;
};

// The single place where a card becomes attributes of the Python object, shared by the constructor
// and by load so that both yield the same set. Scoring and saving read these names back, so
// renaming one means changing them as well.
void set_card(const py::object& self, const Card& c) {
    self.attr("pdo") = py::float_(c.pdo);
    self.attr("odds") = py::float_(c.odds);
    self.attr("base_points") = py::float_(c.base_points);
    self.attr("rounding") = c.rounding;
    self.attr("base_points_per_variable") = py::bool_(c.spread);
    self.attr("suffix") = c.suffix;
    self.attr("factor") = py::float_(c.factor);
    self.attr("offset") = py::float_(c.offset);
    self.attr("intercept") = py::float_(c.intercept);
    self.attr("variables") = c.variables;
    self.attr("coefficients") = c.coefficients;
    self.attr("base_score") = py::float_(c.base);
    self.attr("rounding_error") = py::float_(c.summary.rounding_error);
    self.attr("min_score") = py::float_(c.summary.min_score);
    self.attr("max_score") = py::float_(c.summary.max_score);
    self.attr("table") = c.table;
    // The lookups hold row numbers into the table stored above; the two belong together and have
    // to be replaced together.
    self.attr("_lookups") = c.lookups;
}

// ---- construction ---------------------------------------------------------------------

py::object init(vm::Args& a) {
    // The steps run from cheap to costly: check the parameters, read the model, match its features
    // to the bins, then compute points, rounding, summary and table. The object is first written
    // to at the very end, so a failed construction sets none of the card's attributes.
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
    // An empty suffix would match each feature, and the slice below would become [:-0], which is
    // [:0] in Python and cuts every name down to nothing.
    if (py::len(suffix) == 0) throw py::value_error("Scorecard: suffix must not be empty");

    Linear L = linear_of(model);
    // Model features -> variables.
    py::list no_suffix;
    py::list variables;
    // The length is taken with Python's len and so counts characters, matching the character-based
    // slice that removes the suffix.
    const size_t sl = py::len(suffix);
    for (py::handle f : L.features) {
        // A feature that consists of the suffix alone is refused as well, as no variable name
        // would remain. Offending features are collected first, so that one message can name them
        // together.
        if (!PyUnicode_Check(f.ptr()) || !vm::truth(f.attr("endswith")(suffix)) || py::len(f) <= sl) {
            no_suffix.append(f);
            continue;
        }
        // With the suffix "_woe", "age_woe" becomes "age". No feature may have been skipped by the
        // time the coefficients are used, since variables[j] is paired with L.coef[j]; the check
        // after the loop guarantees that.
        variables.append(f[py::slice(py::none(), py::int_(-static_cast<long long>(sl)), py::none())]);
    }
    if (py::len(no_suffix) > 0)
        throw py::value_error("Scorecard: model features without the suffix " + vm::py_repr(suffix) + ": " +
                              vm::py_repr(no_suffix) + " (the features must be WOE columns <variable>" +
                              vm::py_str(suffix) + ")");
    std::vector<VarBins> all = bins_of(bins);
    py::dict where;   // variable -> position in `all`
    // If two sets of bins have the same name, the first one is used.
    for (size_t i = 0; i < all.size(); ++i)
        if (!where.contains(all[i].name)) where[all[i].name] = py::int_(static_cast<long long>(i));
    py::list no_bins;
    for (py::handle v : variables)
        if (!where.contains(v)) no_bins.append(v);
    // Past this point each model variable has an entry in where, so the later lookups of
    // all[where[...]] cannot miss.
    if (py::len(no_bins) > 0)
        throw py::value_error("Scorecard: model features without bins: " + vm::py_repr(no_bins));
    py::set used;
    for (py::handle v : variables) used.add(v);
    py::list no_coef;
    if (only.is_none()) {
        // Without an explicit list the match has to hold both ways: bins the model does not use
        // are reported instead of being dropped silently.
        for (const VarBins& vb : all)
            if (!used.contains(vb.name)) no_coef.append(vb.name);
        if (py::len(no_coef) > 0)
            throw py::value_error("Scorecard: bins without a coefficient in the model: " + vm::py_repr(no_coef) +
                                  " (pass variables=[...] to use only some of the binned variables)");
    } else {
        // The argument is copied into a list because it is gone through several times, and a
        // generator would be empty after the first pass.
        py::list wanted;
        for (py::handle v : only) wanted.append(v);
        for (py::handle v : wanted)
            if (!where.contains(v)) no_bins.append(v);
        if (py::len(no_bins) > 0) throw py::value_error("Scorecard: variables without bins: " + vm::py_repr(no_bins));
        for (py::handle v : wanted)
            if (!used.contains(v)) no_coef.append(v);
        // no_bins is empty again here, as the check above would have thrown otherwise, and is
        // reused to collect model variables the caller did not list. In effect the option allows
        // extra bins but cannot remove a feature from the model; the order of the card stays that
        // of the model.
        for (py::handle v : variables)
            if (!wanted.contains(v)) no_bins.append(v);
        if (py::len(no_coef) > 0)
            throw py::value_error("Scorecard: bins without a coefficient in the model: " + vm::py_repr(no_coef));
        if (py::len(no_bins) > 0)
            throw py::value_error("Scorecard: model features whose variables are not in variables: " +
                                  vm::py_repr(no_bins));
    }

    // With the defaults, factor is 20 / ln 2 = 28.854 and offset is 600 - 28.854 * ln 50 = 487.12.
    // An intercept of -3 then gives an exact base of 487.12 + 86.56 = 573.68.
    const double factor = pdo / std::log(2.0);
    const double offset = base_points - factor * std::log(odds);
    const double base_exact = offset - factor * L.intercept;
    const size_t nv = py::len(variables);
    // Spread over four variables, a base of 573.68 adds 143.42 to each bin, so a row still
    // collects it in full through its four bins. The test on nv avoids a division by zero.
    const double share = (spread && nv > 0) ? base_exact / static_cast<double>(nv) : 0.0;
    const std::string mode = rounding.is_none() ? "" : vm::py_str(rounding);

    // Table columns.
    py::list c_var, c_label, c_woe, c_coef, c_pts, c_n, c_br;
    // The count and bad-rate columns appear in the table when at least one variable in use has
    // them; the other variables show NaN there.
    bool any_n = false, any_br = false;
    for (size_t j = 0; j < nv; ++j) {
        const VarBins& vb = all[where[variables[j]].cast<size_t>()];
        any_n = any_n || vb.has_n;
        any_br = any_br || vb.has_bad_rate;
    }
    py::list lookups;
    std::vector<std::vector<double>> exact_all(nv), pts_all(nv);
    std::vector<std::vector<bool>> reach_all(nv);
    size_t first = 0;
    for (size_t j = 0; j < nv; ++j) {
        const VarBins& vb = all[where[variables[j]].cast<size_t>()];
        const double beta = L.coef[j];
        std::vector<double>& exact = exact_all[j];
        std::vector<double>& pts = pts_all[j];
        exact.resize(vb.woe.size());
        // The exact points are kept next to the rounded ones because the rounding error and the
        // centring step below are measured against them. A bin with coefficient 0.5 and WOE 0.4
        // gets -28.854 * 0.5 * 0.4 = -5.77 points, plus the share.
        for (size_t i = 0; i < exact.size(); ++i) exact[i] = exact_points(factor, beta, vb.woe[i], share);
        if (mode == "nearest") {
            pts = exact;
            for (double& x : pts)
                if (std::isfinite(x)) x = vm::rint_even(x) + 0.0;   // no -0
        } else if (mode == "rank") {
            pts = rank_round(exact);
        } else {
            pts = exact;
        }
        reach_all[j] = reachable_rows(vb.lookup, vb.labels.size());
        // The copy keeps the offsets of this card out of the dictionary held by the bins.
        py::dict lookup = vb.lookup.attr("copy")();
        // Row numbers in a lookup count from the variable's own first bin, and first_row moves
        // them to their place in the whole table. Two variables with 5 and 8 bins start at rows 0
        // and 5, and the base row then follows at 13.
        lookup["first_row"] = py::int_(first);
        lookup["n_rows"] = py::int_(vb.labels.size());
        lookups.append(lookup);
        first += vb.labels.size();
    }
    double base = spread ? 0.0 : base_exact;
    if (!spread && mode == "nearest") base = vm::rint_even(base_exact) + 0.0;
    if (mode == "rank") {
        // The base (or, with the base spread, whole variables) moves by the
        // integer that centres the rounding errors of every combination of
        // bins around zero: rounding the base on its own can add up to half a
        // point to the largest error.
        const Spread e = error_spread(exact_all, pts_all, reach_all);
        if (!spread) {
            // Suppose the bins' errors run from -0.2 to 0.9 and the exact base is 573.68. The
            // midpoint 0.35 is taken off, giving 573.33 and a base of 573 with a largest error of
            // 0.88; rounding to 574 would have given 1.22.
            base = vm::rint_even(base_exact - (e.hi + e.lo) / 2.0) + 0.0;
        } else {
            // With the base spread there is no base row to move, so the same correction is handed
            // out in whole points to variables. Moving a variable by a constant keeps the order
            // and the distances of its bins.
            double shift = vm::rint_even(-(e.hi + e.lo) / 2.0);
            std::vector<size_t> movable;
            for (size_t j = 0; j < nv; ++j)
                if (e.finite[j]) movable.push_back(j);
            // One point per turn, round and round: a shift of -3 over two movable variables takes
            // 2 points from the first and 1 from the second. rint_even makes the shift a whole
            // number, so the countdown reaches exactly zero.
            for (size_t k = 0; shift != 0.0 && !movable.empty(); k = (k + 1) % movable.size()) {
                const double step = shift > 0 ? 1.0 : -1.0;
                for (double& x : pts_all[movable[k]])
                    if (std::isfinite(x)) x += step;
                shift -= step;
            }
        }
    }
    // This has to follow the shift above, or the figures would describe points the table no longer
    // holds. When the base is spread, its exact value is passed as 0 because the exact points
    // already include each variable's share.
    const Summary sm = summarise(exact_all, pts_all, reach_all, spread ? 0.0 : base_exact, base, !mode.empty());
    // Rows are appended in the same order in which first_row was counted; any other order would
    // make the lookups point at the wrong bins.
    for (size_t j = 0; j < nv; ++j) {
        const VarBins& vb = all[where[variables[j]].cast<size_t>()];
        for (size_t i = 0; i < vb.labels.size(); ++i) {
            c_var.append(variables[j]);
            c_label.append(vb.labels[i]);
            c_woe.append(vb.woe[i]);
            c_coef.append(L.coef[j]);
            c_pts.append(pts_all[j][i]);
            c_n.append(vb.has_n ? vb.n[i] : kNaN);
            c_br.append(vb.has_bad_rate ? vb.bad_rate[i] : kNaN);
        }
    }
    // In the base row the coefficient column holds the intercept and the other figures except the
    // points are NaN. Loading compares this row cell by cell, so a change here needs the same
    // change in card_of.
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
    // The dtype is given explicitly so that names and labels keep their Python types, and so that
    // a column consisting of nothing but NaN is still float64.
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
    set_card(self, Card{pdo, odds, base_points, rounding, spread, suffix, factor, offset, L.intercept, variables, coefs,
                        base, sm, table, lookups});
    return py::none();
}

// ---- scoring ------------------------------------------------------------------------------

std::vector<double> table_points(const py::object& self) {
    // The points are read from the table on each call to score. The base row comes along at the
    // end but no lookup refers to it; the scoring starts from base_score instead.
    py::object pts = self.attr("table")["points"].attr("to_numpy")(py::arg("dtype") = "float64");
    auto v = vm::c_view_of<double>(pts, "points", "Scorecard.score");
    return std::vector<double>(v.data(), v.data() + v.size());
}

bool is_dask(py::handle data) {
    // The type is recognised by the name of its module, so dask need not be imported or even
    // installed. rfind with position 0 is a test for a prefix: "dask.dataframe" passes and a
    // module called "daskish" does not.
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
    // The attributes set by set_card are passed on as they are; score_frame checks the frame's
    // columns before it computes anything, and fills a new array so that data stays unchanged.
    return score_frame(data, self.attr("variables"), self.attr("_lookups"), table_points(self),
                       self.attr("base_score").cast<double>(), detail, "Scorecard.score");
}

// A dask frame: the scores are computed lazily, partition by partition, by
// the pandas path (the scorecard travels to the workers pickled).
py::object score_dask(vm::Args& a) {
    py::object self = a[0], data = a[1];
    py::object detail = py::bool_(vm::truth(a.get("detail")));
    py::object part_fn = vm::modattr("Velmora.Model.Scorecard", "_score_part");
    // Running the partition function on the empty sample tells dask the names and types of the
    // result, without computing a partition. It also means that a missing column already fails
    // here and not in a worker.
    py::object meta = part_fn(vm::dask_meta(data), self, detail);
    return data.attr("map_partitions")(part_fn, vm::shared_arg(self), detail, py::arg("meta") = meta);
}

py::object probability(vm::Args& a) {
    py::object self = a[0];
    const py::object& scores = a.get("scores");
    py::object np = vm::np();
    const double factor = self.attr("factor").cast<double>(), offset = self.attr("offset").cast<double>();
    // Numbers, lists, arrays and Series all become a float64 array here, so one formula serves
    // them. The original argument is still needed afterwards to choose the form of the result.
    py::object arr = np.attr("asarray")(scores, py::arg("dtype") = "float64");
    py::object z = (arr - py::float_(offset)) / py::float_(factor);
    // With the default scaling, a score of 600 gives z = ln 50 and a probability of 1 / 51 =
    // 0.0196. Twenty points more double the odds, so 620 gives 1 / 101 = 0.0099.
    py::object p = py::float_(1.0) / (py::float_(1.0) + np.attr("exp")(z));
    // The conversion to an array dropped the index, so it is put back from the input.
    if (py::isinstance(scores, vm::pd().attr("Series")))
        return vm::pd().attr("Series")(p, py::arg("index") = scores.attr("index"), py::arg("name") = "probability");
    // A single number has no dimensions left after the arithmetic and is returned as a Python
    // float instead of a numpy scalar.
    if (vm::truth(np.attr("ndim")(p).attr("__eq__")(0))) return vm::builtin("float")(p);
    return p;
}

// ---- files -------------------------------------------------------------------------------

// Standard JSON has no NaN or infinite numbers: a saved card writes them as
// the strings "NaN", "Infinity" and "-Infinity" wherever a number stands.
constexpr long long kVersion = 2;
// plain writes these three spellings and FileCheck::number reads them back. Changing one makes
// files saved earlier unreadable.
constexpr const char* kNanText = "NaN";
constexpr const char* kInfText = "Infinity";
constexpr const char* kNegInfText = "-Infinity";

// Walks the state recursively. Tuples become lists, and float subclasses such as numpy's float64
// become plain floats; integers, bools, strings and None pass unchanged. Dictionary keys are left
// alone, which is why categories are stored as pairs.
py::object plain(py::handle v) {
    if (PyFloat_Check(v.ptr())) {
        const double x = PyFloat_AS_DOUBLE(v.ptr());
        if (std::isnan(x)) return py::str(kNanText);
        if (std::isinf(x)) return py::str(x > 0 ? kInfText : kNegInfText);
        return py::float_(x);
    }
    if (PyDict_Check(v.ptr())) {
        py::dict out;
        for (auto kv : py::reinterpret_borrow<py::dict>(v)) out[kv.first] = plain(kv.second);
        return out;
    }
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        py::list out;
        for (py::handle x : v) out.append(plain(x));
        return out;
    }
    return py::reinterpret_borrow<py::object>(v);
}

// The keys written here have to match kTopKeys and kScalingKeys exactly, as loading refuses a
// missing key as well as an unknown one. A new field therefore goes into both places.
py::dict state_of(const py::object& self) {
    py::dict scaling;
    for (const char* k : {"pdo", "odds", "base_points", "rounding", "base_points_per_variable", "suffix", "factor",
                          "offset"})
        scaling[k] = self.attr(k);
    py::object table = self.attr("table");
    py::dict d;
    d["format"] = kFormat;
    d["version"] = kVersion;
    d["scaling"] = scaling;
    d["intercept"] = self.attr("intercept");
    d["variables"] = vm::builtin("list")(self.attr("variables"));
    d["coefficients"] = vm::builtin("list")(self.attr("coefficients"));
    for (const char* k : {"base_score", "rounding_error", "min_score", "max_score"}) d[k] = self.attr(k);
    d["columns"] = vm::builtin("list")(table.attr("columns"));
    // The table is stored row by row. Converting to object first lets a row hold text next to
    // numbers, and plain then replaces the NaN cells.
    d["table"] = table.attr("astype")("object").attr("values").attr("tolist")();
    d["lookups"] = self.attr("_lookups");
    return plain(d);
}

py::object save(vm::Args& a) {
    py::object self = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.save");
    // The text is complete before a file is touched. allow_nan=False makes dumps raise if a NaN
    // got past plain instead of writing something that is not standard JSON. By default dumps
    // escapes non-ASCII characters, so the text itself is plain ASCII.
    py::object text = py::module_::import("json").attr("dumps")(state_of(self), py::arg("indent") = 1,
                                                                py::arg("allow_nan") = false);
    vm::write_bytes_atomically(path, text.attr("encode")("utf-8", "surrogateescape"), "Scorecard.save");
    return py::none();
}

// ---- reading a file: every part checked, so a card loads only when it
// scores exactly as the file says ----

const char* const kScalingKeys[] = {"pdo", "odds", "base_points", "rounding", "base_points_per_variable", "suffix",
                                    "factor", "offset"};
// Used for the missing-key test and for the unknown-key test, so these lists define the file
// layout in full.
const char* const kTopKeys[] = {"format", "version", "scaling", "intercept", "variables", "coefficients",
                                "base_score", "rounding_error", "min_score", "max_score", "columns", "table",
                                "lookups"};

// A short description of a value from the file (never its whole text).
std::string shown(py::handle v) {
    if (v.is_none()) return "null";
    // Tested before the integer case, because True and False would also pass as integers.
    if (PyBool_Check(v.ptr())) return v.ptr() == Py_True ? "true" : "false";
    if (PyDict_Check(v.ptr())) return "an object";
    if (PyList_Check(v.ptr())) return "a list of " + std::to_string(py::len(v));
    if (PyLong_Check(v.ptr())) {
        // A very long integer is described by its length so that a broken file cannot flood the
        // error message; other values are cut for the same reason.
        std::string t = vm::py_str(v);
        return t.size() <= 40 ? t : "an integer of " + std::to_string(t.size()) + " digits";
    }
    std::string t = vm::py_repr(v);
    return t.size() <= 60 ? t : vm::cut_text(t, 57);
}

// Typed readers for values from the file. Each takes a value with its place, written like
// "lookups[2].bin_rows[0]", and returns it checked or throws a message naming that place, so
// card_of can use the results without testing them again.
struct FileCheck {
    std::string file;

    // Marked noreturn so that number can end with a call to it without a return statement after
    // it.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw py::value_error("Scorecard.load: " + file + " is not a saved scorecard: " + where + " " + what);
    }

    py::dict object(py::handle v, const std::string& where, const char* const* keys, size_t nkeys) const {
        if (!PyDict_Check(v.ptr())) fail(where, "is " + shown(v) + ", not an object");
        py::dict d = py::reinterpret_borrow<py::dict>(v);
        // Missing keys are looked for first, so code that has passed this check can index the
        // dictionary directly.
        for (size_t i = 0; i < nkeys; ++i)
            if (!d.contains(keys[i])) fail(where, "lacks the key '" + std::string(keys[i]) + "'");
        for (auto kv : d) {
            bool known = false;
            for (size_t i = 0; i < nkeys; ++i)
                if (PyUnicode_Check(kv.first.ptr()) && vm::py_str(kv.first) == keys[i]) known = true;
            if (!known) fail(where, "has the unknown key " + shown(kv.first));
        }
        return d;
    }

    py::list list(py::handle v, const std::string& where) const {
        if (!PyList_Check(v.ptr())) fail(where, "is " + shown(v) + ", not a list");
        return py::reinterpret_borrow<py::list>(v);
    }

    // A number, NaN and infinities written as text too.
    double number(py::handle v, const std::string& where) const {
        // A floating-point NaN or infinity is accepted as it is, because version 1 files hold them
        // as bare JSON extensions.
        if (PyFloat_Check(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
        if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) {
            const double x = PyLong_AsDouble(v.ptr());
            // PyLong_AsDouble signals failure by returning -1.0, which is also a legal value, so
            // the error indicator decides. An integer of 400 digits is an example that does not
            // fit a double.
            if (x == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                fail(where, "is " + shown(v) + ", too large for a number");
            }
            return x;
        }
        // Text is a number in just these three spellings; a quoted "12" is refused.
        if (PyUnicode_Check(v.ptr())) {
            const std::string t = vm::py_str(v);
            if (t == kNanText) return kNaN;
            if (t == kInfText) return kInf;
            if (t == kNegInfText) return -kInf;
        }
        fail(where, "is " + shown(v) + ", not a number");
    }

    double finite(py::handle v, const std::string& where) const {
        const double x = number(v, where);
        if (!std::isfinite(x)) fail(where, "is " + shown(v) + ", not a finite number");
        return x;
    }

    long long integer(py::handle v, const std::string& where) const {
        // A whole number written as 3.0 is a float in JSON and is refused too, since row numbers
        // and counts are written as integers.
        if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) fail(where, "is " + shown(v) + ", not an integer");
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow) fail(where, "is " + shown(v) + ", out of range");
        return k;
    }

    // A row number of a variable: 0 <= row < n.
    long long row(py::handle v, const std::string& where, size_t n) const {
        const long long k = integer(v, where);
        // The sign is tested before the cast, as a negative number would turn into a huge unsigned
        // one. The n - 1 in the message does not wrap, because card_of refuses a variable without
        // rows before it reads the lookups.
        if (k < 0 || static_cast<unsigned long long>(k) >= n)
            fail(where, "is " + shown(v) + ", not a row of the variable (0 to " + std::to_string(n - 1) + ")");
        return k;
    }

    // null is a legal answer here and means that no row exists, for example an interval that got
    // no bin.
    py::object row_or_null(py::handle v, const std::string& where, size_t n) const {
        if (v.is_none()) return py::none();
        return py::int_(row(v, where, n));
    }

    bool flag(py::handle v, const std::string& where) const {
        // 0 and 1 are not taken for false and true.
        if (!PyBool_Check(v.ptr())) fail(where, "is " + shown(v) + ", not true or false");
        return v.ptr() == Py_True;
    }

    py::str text(py::handle v, const std::string& where) const {
        if (!PyUnicode_Check(v.ptr())) fail(where, "is " + shown(v) + ", not a string");
        return py::reinterpret_borrow<py::str>(v);
    }

    // Cut points or edges: numbers in increasing order (no NaN).
    py::list increasing(py::handle v, const std::string& where, std::vector<double>* out = nullptr) const {
        py::list in = list(v, where), res;
        double prev = -kInf;
        size_t i = 0;
        for (py::handle x : in) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            const double e = number(x, at);
            if (std::isnan(e)) fail(at, "is NaN");
            // The first item is exempt because prev starts at -infinity, and a list of edges may
            // well begin with -infinity itself. Equal neighbours are refused: the binning needs
            // strictly increasing edges.
            if (i > 0 && !(prev < e)) fail(where, "does not increase at item " + std::to_string(i));
            prev = e;
            res.append(py::float_(e));
            if (out) out->push_back(e);
            ++i;
        }
        return res;
    }

    // [value, row] pairs (special values, category members, texts).
    py::list pairs(py::handle v, const std::string& where, size_t n, int key_kind) const {
        // key_kind selects the test for the key: 0 for a number, 1 for text, anything else for a
        // category.
        py::list in = list(v, where), out;
        size_t i = 0;
        for (py::handle pr : in) {
            const std::string at = where + "[" + std::to_string(i++) + "]";
            py::list p = list(pr, at);
            if (py::len(p) != 2) fail(at, "is " + shown(p) + ", not a [value, row] pair");
            py::object key;
            if (key_kind == 0) {
                key = py::float_(number(p[0], at + "[0]"));
            } else if (key_kind == 1) {
                key = text(p[0], at + "[0]");
            } else {
                py::handle k = p[0];
                if (!(PyUnicode_Check(k.ptr()) || PyLong_Check(k.ptr()) || PyFloat_Check(k.ptr())))
                    fail(at + "[0]", "is " + shown(k) + ", not a category");
                // A category keeps the type it has in the file, so the number 1 and the text "1"
                // remain different members, as they were in the saved card.
                key = py::reinterpret_borrow<py::object>(k);
            }
            out.append(py::make_tuple(key, py::int_(row(p[1], at + "[1]", n))));
        }
        return out;
    }
};

// Each kind has its own set of keys. Edges have no missing or unseen row, and instead carry the
// closed side, the fill and the rounding flag.
const char* const kCutsKeys[] = {"kind", "cuts", "bin_rows", "sv", "nan_row", "unseen_row", "first_row", "n_rows"};
const char* const kCategoryKeys[] = {"kind", "members", "texts", "nan_row", "unseen_row", "first_row", "n_rows"};
const char* const kEdgesKeys[] = {"kind", "edges", "right", "include_lowest", "fill", "round_floats", "bin_rows",
                                  "first_row", "n_rows"};

// One variable's lookup, checked against its rows of the table and rebuilt
// from the checked values.
py::dict checked_lookup(const FileCheck& c, py::handle v, const std::string& where, size_t first, size_t n,
                        const py::object& var) {
    // The kind is read before the full key check, as it determines which keys are allowed. A kind
    // that is not text matches none of the three and is refused.
    if (!PyDict_Check(v.ptr())) c.fail(where, "is " + shown(v) + ", not an object");
    py::dict raw = py::reinterpret_borrow<py::dict>(v);
    if (!raw.contains("kind")) c.fail(where, "lacks the key 'kind'");
    py::object kind_obj = raw["kind"];
    const std::string kind = PyUnicode_Check(kind_obj.ptr()) ? vm::py_str(kind_obj) : std::string();
    py::dict d;
    if (kind == "cuts") d = c.object(v, where, kCutsKeys, std::size(kCutsKeys));
    else if (kind == "categories") d = c.object(v, where, kCategoryKeys, std::size(kCategoryKeys));
    else if (kind == "edges") d = c.object(v, where, kEdgesKeys, std::size(kEdgesKeys));
    else c.fail(where + ".kind", "is " + shown(kind_obj) + ", not 'cuts', 'categories' or 'edges'");
    const long long fr = c.integer(d["first_row"], where + ".first_row");
    // The stored offset has to equal the position found by walking the table. Otherwise the lookup
    // would score with the bins of a neighbouring variable without any error.
    if (fr < 0 || static_cast<unsigned long long>(fr) != first)
        c.fail(where + ".first_row", "is " + shown(d["first_row"]) + ", but the table's rows of " + vm::py_repr(var) +
                                         " begin at row " + std::to_string(first));
    const long long nr = c.integer(d["n_rows"], where + ".n_rows");
    if (nr < 0 || static_cast<unsigned long long>(nr) != n)
        c.fail(where + ".n_rows", "is " + shown(d["n_rows"]) + ", but the table holds " + std::to_string(n) +
                                      " rows of " + vm::py_repr(var));
    py::dict out;
    out["kind"] = py::str(kind);
    if (kind == "edges") {
        std::vector<double> e;
        out["edges"] = c.increasing(d["edges"], where + ".edges", &e);
        // This also protects the subtraction in the next check, which would wrap around for an
        // empty list. Two edges make one bin, so fewer than two make none.
        if (e.size() < 2) c.fail(where + ".edges", "holds fewer than two edges");
        py::list rows = c.list(d["bin_rows"], where + ".bin_rows"), br;
        if (py::len(rows) != e.size() - 1)
            c.fail(where + ".bin_rows", "holds " + std::to_string(py::len(rows)) + " rows for " +
                                            std::to_string(e.size() - 1) + " bins");
        for (size_t i = 0; i < py::len(rows); ++i)
            br.append(c.row_or_null(rows[i], where + ".bin_rows[" + std::to_string(i) + "]", n));
        out["right"] = py::bool_(c.flag(d["right"], where + ".right"));
        out["include_lowest"] = py::bool_(c.flag(d["include_lowest"], where + ".include_lowest"));
        out["fill"] = d["fill"].is_none() ? py::object(py::none())
                                          : py::object(py::float_(c.number(d["fill"], where + ".fill")));
        out["round_floats"] = py::bool_(c.flag(d["round_floats"], where + ".round_floats"));
        out["bin_rows"] = br;
    } else {
        if (kind == "cuts") {
            std::vector<double> cuts;
            out["cuts"] = c.increasing(d["cuts"], where + ".cuts", &cuts);
            py::list rows = c.list(d["bin_rows"], where + ".bin_rows"), br;
            // Scoring indexes the bin points with the interval code, which runs from 0 to the
            // number of cuts, so there has to be exactly one entry more than there are cuts.
            if (py::len(rows) != cuts.size() + 1)
                c.fail(where + ".bin_rows", "holds " + std::to_string(py::len(rows)) + " rows for " +
                                                std::to_string(cuts.size() + 1) + " intervals");
            for (size_t i = 0; i < py::len(rows); ++i)
                br.append(c.row_or_null(rows[i], where + ".bin_rows[" + std::to_string(i) + "]", n));
            out["bin_rows"] = br;
            out["sv"] = c.pairs(d["sv"], where + ".sv", n, 0);
        } else {
            out["members"] = c.pairs(d["members"], where + ".members", n, 2);
            out["texts"] = c.pairs(d["texts"], where + ".texts", n, 1);
        }
        out["nan_row"] = c.row_or_null(d["nan_row"], where + ".nan_row", n);
        // The missing row may be null but the unseen row may not: it is the last resort when
        // neither a bin nor a missing row applies.
        out["unseen_row"] = py::int_(c.row(d["unseen_row"], where + ".unseen_row", n));
    }
    out["first_row"] = py::int_(first);
    out["n_rows"] = py::int_(n);
    return out;
}

// Rebuilds a card from the parsed file, from the outside in: scaling, variables, coefficients,
// table and then lookups. The order is needed because each lookup is checked against the rows its
// variable occupies in the table.
py::object card_of(const py::object& cls, const py::object& top, const FileCheck& c) {
    py::dict d = c.object(top, "the file", kTopKeys, std::size(kTopKeys));
    py::dict sc = c.object(d["scaling"], "scaling", kScalingKeys, std::size(kScalingKeys));
    const double pdo = c.finite(sc["pdo"], "scaling.pdo"), odds = c.finite(sc["odds"], "scaling.odds");
    if (!(pdo > 0)) c.fail("scaling.pdo", "is " + shown(sc["pdo"]) + ", not positive");
    if (!(odds > 0)) c.fail("scaling.odds", "is " + shown(sc["odds"]) + ", not positive");
    const double base_points = c.finite(sc["base_points"], "scaling.base_points");
    py::object rounding = sc["rounding"];
    if (!rounding.is_none()) {
        const std::string r = vm::py_str(c.text(rounding, "scaling.rounding"));
        if (r != "nearest" && r != "rank") c.fail("scaling.rounding", "is " + shown(rounding) + ", not null, 'nearest' or 'rank'");
    }
    const bool spread = c.flag(sc["base_points_per_variable"], "scaling.base_points_per_variable");
    py::str suffix = c.text(sc["suffix"], "scaling.suffix");
    if (py::len(suffix) == 0) c.fail("scaling.suffix", "is empty");
    const double factor = c.finite(sc["factor"], "scaling.factor"), offset = c.finite(sc["offset"], "scaling.offset");
    // The comparison is exact, which works because JSON numbers are written with enough digits to
    // read back the same double and because init uses the same expression. Rearranging either
    // formula could change the last bit and make saved cards unloadable.
    if (factor != pdo / std::log(2.0)) c.fail("scaling.factor", "is " + shown(sc["factor"]) + ", not pdo / ln 2");
    if (offset != base_points - factor * std::log(odds))
        c.fail("scaling.offset", "is " + shown(sc["offset"]) + ", not base_points - factor * ln(odds)");
    const double intercept = c.finite(d["intercept"], "intercept");

    py::list vars_in = c.list(d["variables"], "variables"), variables;
    if (py::len(vars_in) == 0) c.fail("variables", "is empty");
    py::set seen;
    for (size_t j = 0; j < py::len(vars_in); ++j) {
        py::str v = c.text(vars_in[j], "variables[" + std::to_string(j) + "]");
        // A name that occurs twice would make it unclear which table rows belong to which entry,
        // and the base row's name would clash with the row that ends the table.
        if (seen.contains(v) || vm::py_str(v) == kBaseLabel)
            c.fail("variables[" + std::to_string(j) + "]", "is " + shown(v) + " a second time or the base row's name");
        seen.add(v);
        variables.append(v);
    }
    const size_t nv = py::len(variables);
    py::list coef_in = c.list(d["coefficients"], "coefficients"), coefs;
    if (py::len(coef_in) != nv)
        c.fail("coefficients", "holds " + std::to_string(py::len(coef_in)) + " numbers for " + std::to_string(nv) +
                                   " variables");
    std::vector<double> coef;
    for (size_t j = 0; j < nv; ++j) {
        coef.push_back(c.finite(coef_in[j], "coefficients[" + std::to_string(j) + "]"));
        coefs.append(py::float_(coef.back()));
    }
    const double base = c.finite(d["base_score"], "base_score");
    // In this case the base is already inside the points of the bins, and a second one would be
    // added to each score.
    if (spread && base != 0.0) c.fail("base_score", "is " + shown(d["base_score"]) + ", not 0 with the base points spread");
    // These three are only checked to be numbers; their values are dropped, as summarise computes
    // them afresh below.
    for (const char* k : {"rounding_error", "min_score", "max_score"}) c.number(d[k], k);

    // The table: its columns, then the rows of each variable in order and the base row.
    py::list columns = c.list(d["columns"], "columns");
    std::vector<std::string> cols;
    for (size_t i = 0; i < py::len(columns); ++i)
        cols.push_back(vm::py_str(c.text(columns[i], "columns[" + std::to_string(i) + "]")));
    std::vector<std::string> want{"variable", "bin_label", "woe", "coefficient", "points"};
    // The size is tested first so that std::equal does not read past the end of a short list. The
    // five names have to come first and in this order, as the cells are addressed by column number
    // from here on.
    bool ok_cols = cols.size() >= want.size() && std::equal(want.begin(), want.end(), cols.begin());
    if (ok_cols) {
        std::vector<std::string> rest(cols.begin() + 5, cols.end());
        ok_cols = rest.empty() || rest == std::vector<std::string>{"n"} || rest == std::vector<std::string>{"bad_rate"} ||
                  rest == std::vector<std::string>{"n", "bad_rate"};
    }
    if (!ok_cols) c.fail("columns", "are not variable, bin_label, woe, coefficient, points (then n and/or bad_rate)");
    const size_t ncol = cols.size();
    py::list rows_in = c.list(d["table"], "table");
    const size_t nrows = py::len(rows_in);
    std::vector<py::list> rows;
    for (size_t i = 0; i < nrows; ++i) {
        py::list r = c.list(rows_in[i], "table[" + std::to_string(i) + "]");
        // With this established, the cells of a row can be read by index without further tests.
        if (py::len(r) != ncol)
            c.fail("table[" + std::to_string(i) + "]", "holds " + std::to_string(py::len(r)) + " cells for " +
                                                          std::to_string(ncol) + " columns");
        rows.push_back(r);
    }
    // Stored by column, then row: num[2] is the WOE, num[3] the coefficient and num[4] the points.
    // The first two columns hold text and keep their NaN.
    std::vector<std::vector<double>> num(ncol, std::vector<double>(nrows, kNaN));
    py::list c_var, c_label;
    for (size_t i = 0; i < nrows; ++i) {
        const std::string at = "table[" + std::to_string(i) + "]";
        py::handle lab = rows[i][1];
        if (!(lab.is_none() || PyUnicode_Check(lab.ptr()) || PyLong_Check(lab.ptr()) || PyFloat_Check(lab.ptr())))
            c.fail(at + "[1]", "is " + shown(lab) + ", not a bin label");
        c_var.append(rows[i][0]);
        c_label.append(lab);
        for (size_t k = 2; k < ncol; ++k) num[k][i] = c.number(rows[i][k], at + "[" + std::to_string(k) + "]");
    }
    // Each variable owns one unbroken run of rows. With variables a and b and the rows a, a, b,
    // base, start is 0 and 2, count is 2 and 1, and pos stops at 3, where the base row is
    // expected.
    std::vector<size_t> start(nv), count(nv);
    size_t pos = 0;
    for (size_t j = 0; j < nv; ++j) {
        start[j] = pos;
        while (pos < nrows && PyUnicode_Check(rows[pos][0].ptr()) && rows[pos][0].equal(variables[j])) {
            // Each row repeats its variable's coefficient, and it has to agree exactly with the
            // list read before.
            if (num[3][pos] != coef[j])
                c.fail("table[" + std::to_string(pos) + "][3]", "is " + shown(rows[pos][3]) + ", not the coefficient of " +
                                                                    vm::py_repr(variables[j]));
            ++pos;
        }
        count[j] = pos - start[j];
        // A variable with no rows at its place means that the rows are missing or in another
        // order; both would shift the offsets of what follows.
        if (count[j] == 0)
            c.fail("table[" + std::to_string(pos) + "]", "is not a row of " + vm::py_repr(variables[j]) +
                                                           " (the table holds each variable's rows in the order of variables)");
    }
    if (!spread) {
        // The first comparison also covers a table that ended too early: when pos equals nrows it
        // is true, and the row is not read.
        if (pos + 1 != nrows || !PyUnicode_Check(rows[pos][0].ptr()) || vm::py_str(rows[pos][0]) != kBaseLabel)
            c.fail("table", "does not end with one '(base)' row after the variables' rows");
        // The same cells that init writes for the base row, so the table shown to the user agrees
        // with the intercept and the base used for scoring.
        bool ok = PyUnicode_Check(rows[pos][1].ptr()) && vm::py_str(rows[pos][1]).empty() && std::isnan(num[2][pos]) &&
                  num[3][pos] == intercept && num[4][pos] == base;
        for (size_t k = 5; k < ncol; ++k) ok = ok && std::isnan(num[k][pos]);
        if (!ok) c.fail("table[" + std::to_string(pos) + "]", "is not the base row of the intercept and base_score");
    } else if (pos != nrows) {
        c.fail("table[" + std::to_string(pos) + "]", "is a row of no variable");
    }

    py::list lk_in = c.list(d["lookups"], "lookups"), lookups;
    if (py::len(lk_in) != nv)
        c.fail("lookups", "holds " + std::to_string(py::len(lk_in)) + " lookups for " + std::to_string(nv) + " variables");
    for (size_t j = 0; j < nv; ++j)
        lookups.append(checked_lookup(c, lk_in[j], "lookups[" + std::to_string(j) + "]", start[j], count[j], variables[j]));

    // The summary figures follow from the table and the lookups.
    const double base_exact = offset - factor * intercept;
    // No guard against zero is needed here, as an empty list of variables was refused above.
    const double share = spread ? base_exact / static_cast<double>(nv) : 0.0;
    std::vector<std::vector<double>> exact(nv), pts(nv);
    std::vector<std::vector<bool>> reach(nv);
    for (size_t j = 0; j < nv; ++j) {
        for (size_t i = start[j]; i < start[j] + count[j]; ++i) {
            // The exact points are worked out from the WOE again and serve the rounding error; the
            // points used for scoring are the ones in the file.
            exact[j].push_back(exact_points(factor, coef[j], num[2][i], share));
            pts[j].push_back(num[4][i]);
        }
        // The row numbers in a lookup are local to its variable, so the flags have one entry for
        // each of its rows and not for the whole table.
        reach[j] = reachable_rows(lookups[j], count[j]);
    }
    const Summary sm = summarise(exact, pts, reach, spread ? 0.0 : base_exact, base, !rounding.is_none());

    py::dict tcols;
    tcols["variable"] = vm::pd().attr("Series")(c_var, py::arg("dtype") = "object");
    tcols["bin_label"] = vm::pd().attr("Series")(c_label, py::arg("dtype") = "object");
    for (size_t k = 2; k < ncol; ++k) {
        py::array_t<double> colv(static_cast<py::ssize_t>(nrows));
        std::copy(num[k].begin(), num[k].end(), colv.mutable_data());
        tcols[py::str(cols[k])] = vm::pd().attr("Series")(colv, py::arg("dtype") = "float64");
    }
    // The object is made without running __init__, which would ask for bins and a model. Using cls
    // keeps the type when load is called on a subclass.
    py::object self = cls.attr("__new__")(cls);
    set_card(self, Card{pdo, odds, base_points, rounding, spread, suffix, factor, offset, intercept, variables, coefs,
                        base, sm, vm::pd().attr("DataFrame")(tcols), lookups});
    return self;
}

py::object load(vm::Args& a) {
    py::object cls = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.load");
    const std::string file = vm::path_text(path);
    py::object raw = py::module_::import("builtins").attr("open")(path, "rb");
    py::object bytes;
    // The file is closed on both paths: here when reading fails, and just after the block when it
    // succeeds. Parsing then works on the bytes in memory.
    try {
        bytes = raw.attr("read")();
    } catch (py::error_already_set&) {
        raw.attr("close")();
        throw;
    }
    raw.attr("close")();
    py::object d;
    try {
        // With surrogateescape, bytes that are not valid UTF-8 do not stop the decoding, so
        // whether the content is usable is decided by the JSON parser and the checks that follow.
        d = py::module_::import("json").attr("loads")(bytes.attr("decode")("utf-8", "surrogateescape"));
    } catch (py::error_already_set& e) {
        // Deep nesting exhausts the parser's recursion and is reported separately. Malformed JSON
        // raises a subclass of ValueError, while any other exception, such as one for lack of
        // memory, is passed on.
        if (e.matches(PyExc_RecursionError))
            throw py::value_error("Scorecard.load: " + file + " is not a saved scorecard (nested too deeply)");
        if (!e.matches(PyExc_ValueError)) throw;
        throw py::value_error("Scorecard.load: " + file + " is not a saved scorecard (not JSON)");
    }
    // The marker is checked before the rest, so a JSON file of another kind gets one short message
    // instead of a list of missing keys.
    if (!PyDict_Check(d.ptr()) || !py::reinterpret_borrow<py::dict>(d).contains("format") ||
        !PyUnicode_Check(d[py::str("format")].ptr()) || vm::py_str(d[py::str("format")]) != kFormat)
        throw py::value_error("Scorecard.load: " + file + " is not a saved scorecard");
    py::dict dd = py::reinterpret_borrow<py::dict>(d);
    // Version 1 wrote NaN and infinities as JSON's NaN / Infinity extensions;
    // version 2 as text.  Both read.
    py::object version = dd.contains("version") ? py::object(dd["version"]) : py::object(py::none());
    // A bool is ruled out because True equals 1 in Python and would pass as version 1.
    if (version.is_none() || !PyLong_Check(version.ptr()) || PyBool_Check(version.ptr()) ||
        !(vm::truth(version.attr("__eq__")(py::int_(1))) || vm::truth(version.attr("__eq__")(py::int_(kVersion)))))
        throw py::value_error("Scorecard.load: unknown scorecard file version " + shown(version) + " in " + file);
    return card_of(cls, d, FileCheck{file});
}

// Number formats of the workbook's cells: points as whole numbers when they
// are rounded (two places when not), rates as percentages, WOE, coefficients
// and the scaling's factor and offset to four places, counts with thousands
// separators.
const char* points_format(const py::object& self) {
    return self.attr("rounding").is_none() ? "0.00" : "0";
}

py::object to_excel(vm::Args& a) {
    py::object self = a[0];
    py::object path = path_arg(a.get("path"), "Scorecard.to_excel");
    py::object os = py::module_::import("os");
    py::object target = os.attr("fsdecode")(path);
    // The workbook library is imported on this call, so a card can be built, scored and saved
    // without it.
    py::object Sheetwright = py::module_::import("Sheetwright.Sheetwright").attr("Sheetwright");
    const char* pts_fmt = points_format(self);
    py::list names, values, formats;
    // Appends to three lists that stay in step, since the cell formats are applied later by
    // position. None is written as the text "None" so that the cell does not look empty, and a
    // null format leaves the cell as it is.
    auto param = [&](const char* n, py::object v, const char* fmt) {
        names.append(py::str(n));
        values.append(v.is_none() ? py::object(py::str("None")) : v);
        formats.append(fmt ? py::object(py::str(fmt)) : py::object(py::none()));
    };
    param("pdo", self.attr("pdo"), nullptr);
    param("odds", self.attr("odds"), nullptr);
    param("base_points", self.attr("base_points"), nullptr);
    param("factor", self.attr("factor"), "0.0000");
    param("offset", self.attr("offset"), "0.0000");
    param("rounding", self.attr("rounding"), nullptr);
    param("base_points_per_variable", py::bool_(vm::truth(self.attr("base_points_per_variable"))), nullptr);
    // The rounding error is a fraction of a point whatever the points' rounding.
    param("rounding_error", self.attr("rounding_error"), "0.00");
    param("min_score", self.attr("min_score"), pts_fmt);
    param("max_score", self.attr("max_score"), pts_fmt);
    py::dict sc;
    sc["parameter"] = names;
    // The object type lets numbers, a bool and text share the column without being converted to a
    // common type.
    sc["value"] = vm::pd().attr("Series")(values, py::arg("dtype") = "object");
    py::object scaling = vm::pd().attr("DataFrame")(sc);
    // The names are turned into text on a copy, because the card's own table may hold names of
    // other types and has to keep them.
    py::object table = self.attr("table").attr("copy")();
    vm::set_item(table, py::str("variable"), table["variable"].attr("map")(vm::builtin("str")));
    py::dict column_formats;
    column_formats["woe"] = "0.0000";
    column_formats["coefficient"] = "0.0000";
    column_formats["points"] = pts_fmt;
    column_formats["n"] = "#,##0";
    column_formats["bad_rate"] = "0.00%";
    // The workbook is built under the temporary name passed to the callback and takes the place of
    // target when that has succeeded, so an error while writing does not spoil a file already
    // there.
    vm::write_atomically(
        target,
        [&](const py::object& tmp) {
            py::object em = Sheetwright(tmp, py::arg("verbose") = false);
            py::object ws = em.attr("add_worksheet")("Scorecard");
            // The points table first, its title and header rows frozen, the
            // scaling beside it.
            py::list pts = em.attr("write_dataframe")(ws, table, py::arg("title") = "Points",
                                                      py::arg("retCellRange") = "value", py::arg("skipby") = "col");
            // The returned range begins at the title, so the data starts two rows further down: a
            // range whose top row is 0 has its first bin in row 2.
            const long first = py::cast<long>(pts[0]) + 2;  // below the title and header rows
            const long last = py::cast<long>(pts[2]);
            const long c0 = py::cast<long>(pts[1]);
            long j = 0;
            for (py::handle col : table.attr("columns")) {
                py::str name(col);
                // Formats for columns this card does not have are simply not used, and the row
                // test avoids formatting a range that ends above its start.
                if (column_formats.contains(name) && last >= first) {
                    py::dict props;
                    props["num_format"] = column_formats[name];
                    em.attr("set_cell_format")(ws, py::make_tuple(first, c0 + j, last, c0 + j), props);
                }
                // Counted for unformatted columns too, as j is the column's offset from the left
                // edge of the table.
                ++j;
            }
            py::list sc_rng = em.attr("write_dataframe")(ws, scaling, py::arg("title") = "Scaling",
                                                         py::arg("retCellRange") = "value");
            const long s_first = py::cast<long>(sc_rng[0]) + 2;
            // One column to the right of the range's start, because the names stand in the first
            // column and the values in the second.
            const long s_col = py::cast<long>(sc_rng[1]) + 1;
            for (size_t i = 0; i < py::len(formats); ++i) {
                if (formats[i].is_none()) continue;
                py::dict props;
                props["num_format"] = formats[i];
                const long r = s_first + static_cast<long>(i);
                em.attr("set_cell_format")(ws, py::make_tuple(r, s_col, r, s_col), props);
            }
            // Freezing at the first data row keeps the title and header above it in view; no
            // columns are frozen.
            ws.attr("freeze_panes")(first, 0);
            // Closing inside the callback finishes the file, so it is complete by the time
            // write_atomically puts it in place.
            em.attr("close_workbook")();
        },
        "Scorecard.to_excel");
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

// Builds the Python class: a dictionary of methods with their argument lists and defaults is
// passed to make_class. The implementations fetch arguments by these names, so a rename here has
// to be repeated in the matching a.get call, and the defaults also appear in the class text.
void register_class(py::module_& m) {
    using vm::opt;
    using vm::req;
    // One partition of a dask frame (module level: pickled by reference).
    vm::def(m, "_score_part", {req("part"), req("card"), req("detail")}, [](vm::Args& a) {
        // The partition arrives as a pandas frame, so this call takes the ordinary path in score
        // and not the dask one again.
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
    // Wrapped as a class method, so the first argument is the class itself, which card_of uses to
    // create the object.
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
