// Quick binning: bin-count cap, decision-tree cut points, quick_binning.
#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/binning_kernels.hpp"
#include "common/equal_width.hpp"
#include "common/frame_ops.hpp"
#include "common/kernels.hpp"

#include <cmath>
#include <limits>
#include <optional>

namespace cut_engine {

namespace {

// The most bins quick_binning cuts where the min_bin_prop cap leaves a count
// above the frame's row count.
constexpr long long kMaxCutBins = 1LL << 20;

const char* kMaxNbinsDoc = R"(按最小分箱占比限制分箱个数。

参数:
    data: 数据框（取其行数）
    nbins: 期望的分箱个数
    min_bin_prop: 每箱最小样本占比，默认 0.05

返回:
    限制后的分箱个数（不低于 5，也不高于 nbins）

示例:
    >>> get_max_nbins(df, 50, 0.05)
    20
)";

const char* kTreeEdgesDoc = R"(用单变量决策树的分裂阈值作为分箱切点。

参数:
    feature: 特征取值（Series 或一维数组）
    target: 二分类目标
    max_leaf_nodes: 最大叶子数，默认 5
    min_samples_leaf: 叶子最小样本（占比或个数），默认 0.05
    random_state: 随机种子，默认 42
    missing_ref_value: 代表缺失的取值，不参与拟合并作为切点加入
    spec_values: 不参与拟合的特殊值列表

返回:
    升序去重的切点列表

示例:
    >>> get_decision_tree_binning_edges(df['x'], df['y'], max_leaf_nodes=6)
)";

const char* kQuickBinningDoc = R"(快速分箱：等频、等距、决策树或自定义边界。

参数:
    data: 数据框
    column: 待分箱的列名
    labels: 传给 pandas.cut 的标签
    nbins: 分箱个数（int）或边界列表（list/tuple）
    precision: 取值与切点保留的小数位数
    equal_freq: True 等频，False 等距
    right / include_lowest: 传给 pandas.cut
    min_bin_prop: 每箱最小样本占比
    ascending: 分箱顺序
    include_missing: True 时用 fillna 填充缺失并参与分箱，False 时剔除缺失
    tree_binning: 是否使用决策树切点
    target: 目标列名（决策树分箱需要）
    random_state: 决策树随机种子
    fillna: 缺失填充值
    spec_values: 特殊值列表，各自成为边界

返回:
    (分箱后的分类序列, 边界数组)

示例:
    >>> binned, edges = quick_binning(df, 'age', nbins=5)
)";

py::object get_max_nbins(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOnly}});
    const py::object& data = a[0];
    const py::object& nbins = a[1];
    const py::object& min_bin_prop = a[2];
    py::object n = data.attr("shape")[py::int_(0)];
    if (n.equal(py::int_(0))) return nbins;
    py::object size = min_bin_prop * n;
    if (size.equal(py::int_(0))) return (n < nbins) ? n : nbins;
    PyObject* q = PyNumber_FloorDivide(n.ptr(), size.ptr());
    if (!q) throw py::error_already_set();
    py::object quot = py::reinterpret_steal<py::object>(q);
    py::object five = py::int_(5);
    py::object mm = (quot > five) ? quot : five;
    return (mm < nbins) ? mm : nbins;
}

py::object tree_edges(vm::Args& a) {
    py::object feature = a[0];
    const py::object& target = a[1];
    const py::object& missing_ref = a[5];
    const py::object& spec_values = a[6];
    py::object np = vm::np();
    py::object pd = vm::pd();
    py::object Tree = py::module_::import("sklearn.tree").attr("DecisionTreeClassifier");

    const bool use_missing_ref = vm::truth(missing_ref);
    if (use_missing_ref)
        feature = np.attr("where")(feature.attr("__eq__")(missing_ref), np.attr("nan"), feature);

    py::dict cols;
    cols["feature"] = feature;
    cols["target"] = target;
    py::object df = pd.attr("DataFrame")(cols).attr("dropna")();
    if (vm::truth(py::bool_(py::len(spec_values) > 0)))
        df = df[df[py::str("feature")].attr("isin")(spec_values).attr("__invert__")()];
    // The feature as numbers by the float rule of every binning (pyarrow and nullable numbers, bools,
    // categories of numbers, decimals); text, dates and complex numbers have no thresholds.
    py::object x = vm::numeric_column(df[py::str("feature")], py::str("feature"), "get_decision_tree_binning_edges");
    py::object y = df[py::str("target")];

    if (x.attr("nunique")().cast<long long>() <= 1) {
        vm::log_info(self_attr("logger"), "警告: 特征方差为0，无法分箱");
        py::list out;
        out.append(x.attr("min")());
        out.append(x.attr("max")());
        return std::move(out);
    }

    py::dict kw;
    kw["max_leaf_nodes"] = a[2];
    kw["min_samples_leaf"] = a[3];
    kw["random_state"] = a[4];
    py::object clf = Tree(**kw);
    clf.attr("fit")(x.attr("to_numpy")(py::arg("dtype") = "float64").attr("reshape")(-1, 1), y.attr("values"));
    py::object th = clf.attr("tree_").attr("threshold");
    py::object kept = th[th.attr("__ne__")(-2)];
    py::object sorted = vm::builtin("sorted");
    py::object set = vm::builtin("set");
    py::object list = vm::builtin("list");
    py::object cuts = sorted(list(set(sorted(kept))));
    if (use_missing_ref) {
        cuts.attr("append")(missing_ref);
        cuts = sorted(set(cuts));
    }
    return cuts;
}

// The equal-frequency cut of a float64 column without labels, special values
// or decision tree reads the column as the binning sees it (rounded, missing
// values filled) straight from its buffer: one sorted copy for the
// percentiles and one pass for the codes, no rounded or filled copy of the
// column.  Anything else, or a percentile that lands on a zero, takes the
// general path below.
struct FastColumn {
    py::array values;   // keeps the buffer alive
    vm::QuickColumn col;
    size_t n_missing = 0;
    // The column's extremes as the binning reads it, from the pass that
    // counted the missing values (the open outer bins need them).
    std::optional<std::pair<double, double>> extremes;
};

std::optional<FastColumn> fast_column(const py::object& column, const py::object& labels, const py::object& nbins,
                                      bool equal_freq, bool tree_binning, const py::object& spec_values,
                                      bool include_missing, const py::object& precision, const py::object& fillna) {
    if (!labels.is_none() || !equal_freq || tree_binning || !vm::is_int_type(nbins) || py::len(spec_values) != 0)
        return std::nullopt;
    if (!PyLong_Check(precision.ptr())) return std::nullopt;
    int overflow = 0;
    const long long d = PyLong_AsLongLongAndOverflow(precision.ptr(), &overflow);
    if (overflow || d < -15 || d > 15) {
        PyErr_Clear();
        return std::nullopt;
    }
    FastColumn f;
    f.col.round = vm::np_round_for(d);
    if (include_missing) {
        const std::optional<double> fv = vm::exact_double(fillna);
        if (!fv) return std::nullopt;
        f.col.fill_value = *fv;
        // A zero fill value ties with rounded zeros of either sign.
        if (std::isnan(f.col.fill_value) || f.col.fill_value == 0.0) return std::nullopt;
        f.col.fill = true;
    }
    py::object arr = column.attr("to_numpy")();
    if (!py::isinstance<py::array>(arr)) return std::nullopt;
    {
        py::array raw_values = py::reinterpret_borrow<py::array>(arr);
        if (raw_values.ndim() != 1 || raw_values.dtype().kind() != 'f' || raw_values.itemsize() != 8 ||
            raw_values.shape(0) == 0)
            return std::nullopt;
    }
    f.values = vm::c_view_of<double>(arr, "column", "quick_binning");
    const auto& v = f.values;
    f.col.x = static_cast<const double*>(v.data());
    f.col.n = static_cast<size_t>(v.shape(0));
    if (OpenOuterScope::on())
        f.extremes = vm::quick_extremes(f.col, &f.n_missing, OpenOuterScope::known());
    else
        f.n_missing = vm::count_nan(f.col.x, f.col.n);
    f.col.n_missing_hint = f.n_missing;
    // Without a fill the general path drops the missing rows.
    if (!include_missing && f.n_missing > 0) return std::nullopt;
    return f;
}

// pandas.cut of the fast column: pandas cuts an empty slice of it for the
// categories and edge array, the codes come from the raw buffer.  With
// `descending` the categories come in reverse order, ordered, as
// cat.reorder_categories(reversed, ordered=True) makes them.  Null objects
// when the edges are not plain doubles.
std::pair<py::object, py::object> fast_cut(const FastColumn& f, const py::object& raw, const py::object& edges,
                                           const py::object& right, const py::object& include_lowest,
                                           bool descending) {
    py::object pd = vm::pd();
    py::dict kw;
    kw["bins"] = edges;
    kw["labels"] = py::none();
    kw["right"] = right;
    kw["include_lowest"] = include_lowest;
    kw["retbins"] = true;
    py::tuple probe = pd.attr("cut")(raw.attr("iloc")[py::slice(0, 0, 1)], **kw);
    py::array bin_arr = probe[1];
    if (!exact_doubles(bin_arr) || bin_arr.ndim() != 1) return {};
    // One category per pair of neighbouring edges (cut_dtype).
    const py::ssize_t ncats = bin_arr.shape(0) - 1;
    auto e = vm::c_view_of<double>(bin_arr, "edges", "quick_binning");
    py::array codes = vm::quick_cut_codes(f.col, e.data(), static_cast<size_t>(e.shape(0)), vm::truth(right),
                                          vm::truth(include_lowest), ncats < 127, descending);
    py::object dtype = cut_dtype(probe[0], bin_arr, right);
    if (descending) {
        py::list cats = vm::builtin("list")(dtype.attr("categories"));
        cats.attr("reverse")();
        dtype = pd.attr("CategoricalDtype")(cats, py::arg("ordered") = true);
    }
    py::object cat = pd.attr("Categorical").attr("from_codes")(codes, py::arg("dtype") = dtype,
                                                              py::arg("validate") = false);
    py::object binned = pd.attr("Series")(cat, py::arg("index") = raw.attr("index"), py::arg("name") = raw.attr("name"));
    return {binned, probe[1]};
}

}  // namespace

py::list equal_freq_pcts(const py::object& nbins) {
    // A count of 1 or less has no inner percentage, however far below.
    int overflow = 0;
    long long k = PyLong_AsLongLongAndOverflow(nbins.ptr(), &overflow);
    if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0) k = 1;
    if (overflow > 0)
        throw py::value_error("quick_binning: nbins=" + vm::py_repr(nbins) +
                              " asks for more bins than can be cut; give a bin count below 2**63");
    py::list pcts;
    vm::InterruptCheck interrupt;
    for (long long i = 1; i < k; ++i) {
        interrupt.tick();
        pcts.append(py::float_((100.0 / static_cast<double>(k)) * i));
    }
    return pcts;
}

// Cut points computed from a column holding +inf or -inf: a percentile
// between two infinities (or an infinity and a finite value, on numpy's
// other interpolation branch) is NaN, and an equal-width step over an
// infinite range is no width at all.  Refused with the infinities named.
[[noreturn]] void refuse_infinite_cuts(const py::object& column, bool equal_freq, long long n_pos,
                                      long long n_neg) {
    std::string held;
    for (auto [n, sign] : {std::pair<long long, const char*>{n_pos, "+inf"}, {n_neg, "-inf"}}) {
        if (n == 0) continue;
        held += std::string(held.empty() ? "" : " and ") + sign + " in " + std::to_string(n) + " row(s)";
    }
    if (held.empty()) held = "infinite values";
    throw py::value_error("quick_binning: column " + vm::py_repr(column) + " holds " + held +
                          (equal_freq ? ", so its equal-frequency cut points fall on an infinity and no bins can be cut"
                                      : ", so its equal-width bins would be infinitely wide") +
                          "; replace the infinite values with finite values or NaN");
}

namespace {

[[noreturn]] void refuse_infinite_cuts(const py::object& raw, const py::object& column, bool equal_freq) {
    const double inf = std::numeric_limits<double>::infinity();
    cut_engine::refuse_infinite_cuts(column, equal_freq, rows_equal(raw, inf), rows_equal(raw, -inf));
}

bool any_nan(const py::handle& pts) {
    for (py::handle p : pts)
        if (std::isnan(py::cast<double>(vm::builtin("float")(p)))) return true;
    return false;
}

}  // namespace

namespace {
thread_local bool t_open_outer = false;
thread_local const vm::RawScan* t_known = nullptr;
}  // namespace

OpenOuterScope::OpenOuterScope(const vm::RawScan* known) : was_(t_open_outer), known_was_(t_known) {
    t_open_outer = true;
    t_known = known;
}
OpenOuterScope::~OpenOuterScope() {
    t_open_outer = was_;
    t_known = known_was_;
}
bool OpenOuterScope::on() { return t_open_outer; }
const vm::RawScan* OpenOuterScope::known() { return t_known; }

namespace {
thread_local OuterCutsKept* t_kept = nullptr;
}  // namespace

OuterCutsKept::OuterCutsKept() : was_(t_kept) { t_kept = this; }
OuterCutsKept::~OuterCutsKept() { t_kept = was_; }

py::list open_outer_cuts(const py::list& pts, const py::object& precision, double lo, double hi, bool right) {
    py::list out;
    for (py::handle p : pts) {
        py::object edge = vm::py_round(p, precision);
        const double r = py::cast<double>(vm::builtin("float")(edge));
        if (right ? r >= hi : r <= lo) {
            if (t_kept) t_kept->keep(edge);
            continue;
        }
        out.append(p);
    }
    return out;
}

py::object edges_of_cuts(const py::object& cuts, const py::object& precision) {
    py::list all;
    all.append(py::float_(-std::numeric_limits<double>::infinity()));
    for (py::handle p : cuts) {
        py::object e = vm::py_round(p, precision);
        // A zero edge is 0.0, whatever sign a percentile or the rounding of a
        // small negative value gave it.
        if (PyFloat_Check(e.ptr()) && PyFloat_AS_DOUBLE(e.ptr()) == 0.0) e = py::float_(0.0);
        all.append(e);
    }
    all.append(py::float_(std::numeric_limits<double>::infinity()));
    return vm::np().attr("sort")(vm::np().attr("unique")(all));
}

namespace {

py::object quick_binning(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    if (is_dask(a.get("data"))) return dask_quick_binning(a);
    const py::object& data = a.get("data");
    const py::object& column = a.get("column");
    const py::object& labels = a.get("labels");
    py::object nbins = a.get("nbins");
    const py::object& precision = a.get("precision");
    const bool equal_freq = vm::truth(a.get("equal_freq"));
    const py::object& right = a.get("right");
    const py::object& include_lowest = a.get("include_lowest");
    const py::object& min_bin_prop = a.get("min_bin_prop");
    const bool ascending = vm::truth(a.get("ascending"));
    const bool include_missing = vm::truth(a.get("include_missing"));
    const bool tree_binning = vm::truth(a.get("tree_binning"));
    const py::object& target = a.get("target");
    const py::object& random_state = a.get("random_state");
    const py::object& fillna = a.get("fillna");
    const py::object& spec_values = a.get("spec_values");

    py::object np = vm::np();
    py::object pd = vm::pd();
    // Text, dates and complex numbers have no cut points.
    py::object raw = vm::numeric_column(vm::one_column(data, column, "quick_binning"), column, "quick_binning");
    std::optional<FastColumn> fast = fast_column(raw, labels, nbins, equal_freq, tree_binning, spec_values,
                                                 include_missing, precision, fillna);
    py::object series;
    auto rounded_filled = [&]() {
        py::object s = vm::round_column(raw, precision);
        return include_missing ? vm::fillna(s, fillna) : s.attr("dropna")();
    };
    bool had_missing;
    if (fast) {
        had_missing = include_missing && fast->n_missing > 0;
    } else {
        series = vm::round_column(raw, precision);
        had_missing = include_missing && vm::truth(series.attr("isna")().attr("any")());
        series = include_missing ? vm::fillna(series, fillna) : series.attr("dropna")();
    }

    py::object edges;
    if (vm::is_int_type(nbins)) {
        py::object kept;
        if (!fast) {
            kept = py::len(spec_values) == 0 ? series
                                             : py::object(series[series.attr("isin")(spec_values).attr("__invert__")()]);
            if (py::len(kept) == 0) return py::make_tuple(pd.attr("Series")(), py::list());
        }

        py::object get_max = self_attr("get_max_nbins");
        const py::object asked = nbins;
        nbins = vm::builtin("int")(get_max(data, nbins, min_bin_prop));
        // The cap lowers a count to the row count (min_bin_prop 0) or to about
        // 1 / min_bin_prop; a count it leaves above both the row count and
        // kMaxCutBins (a min_bin_prop too small to cap anything) asks for more
        // cut points than can be held, and is refused before any is computed.
        const py::object rows = data.attr("shape")[py::int_(0)];
        if (nbins > py::int_(kMaxCutBins) && nbins > rows)
            throw py::value_error("quick_binning: nbins=" + vm::py_repr(asked) + " asks for more bins than can be cut (" +
                                  vm::py_repr(nbins) + " after the min_bin_prop cap, above both the " +
                                  vm::py_repr(rows) + " rows and " + std::to_string(kMaxCutBins) +
                                  "); give a smaller nbins or a larger min_bin_prop");
        py::object cuts;
        if (equal_freq) {
            py::list pcts = equal_freq_pcts(nbins);
            py::list pts;
            std::vector<double> p, got;
            const bool open_outer = OpenOuterScope::on();
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;   // the kept values' extremes
            if (fast) {
                for (py::handle v : pcts) p.push_back(v.cast<double>());
            }
            if (fast && !p.empty() && vm::quick_percentiles(fast->col, p, got)) {
                if (open_outer) std::tie(lo, hi) = fast->extremes ? *fast->extremes : vm::quick_extremes(fast->col);
                // numpy scalars, as a numpy percentile gives them: they round as numpy does below.
                py::array_t<double> arr(static_cast<py::ssize_t>(got.size()));
                std::copy(got.begin(), got.end(), arr.mutable_data());
                pts = vm::builtin("list")(arr);
            } else {
                if (fast) {
                    // No value but the fill values: numpy's percentiles of the filled column.
                    series = rounded_filled();
                    kept = series;
                    fast.reset();
                }
                pts = vm::builtin("list")(percentiles(kept, pcts));
                if (open_outer && py::len(pts) > 0) {
                    lo = py::cast<double>(vm::builtin("float")(kept.attr("min")()));
                    hi = py::cast<double>(vm::builtin("float")(kept.attr("max")()));
                }
            }
            // Missing values, when kept and present, get an edge of their own
            // at the fill value so they never share a bin with real values.
            if (any_nan(pts)) refuse_infinite_cuts(raw, column, true);
            if (open_outer) pts = open_outer_cuts(pts, precision, lo, hi, vm::truth(right));
            if (had_missing) pts.append(fillna);
            cuts = pts + spec_values;
        } else {
            py::object lowest = include_missing ? series.attr("replace")(fillna, np.attr("nan")).attr("min")()
                                                : kept.attr("min")();
            py::object highest = kept.attr("max")();
            for (const py::object& end : {lowest, highest}) {
                const double v = PyFloat_Check(end.ptr()) ? PyFloat_AS_DOUBLE(end.ptr()) : 0.0;
                if (std::isinf(v)) refuse_infinite_cuts(raw, column, false);
            }
            py::object pts = vm::equal_width_points(lowest, highest, nbins)[py::slice(1, -1, 1)];
            if (include_missing)
                pts = np.attr("sort")(np.attr("unique")(np.attr("append")(pts, fillna)));
            cuts = vm::builtin("list")(pts) + spec_values;
        }
        if (tree_binning) {
            vm::distinct_columns(column, target, "quick_binning", "column", "target");
            py::object target_col = vm::one_column(data, target, "quick_binning");
            py::dict kw;
            kw["max_leaf_nodes"] = nbins;
            kw["min_samples_leaf"] = min_bin_prop;
            kw["random_state"] = random_state;
            kw["missing_ref_value"] = include_missing ? fillna : py::object(py::none());
            kw["spec_values"] = spec_values;
            cuts = self_attr("get_decision_tree_binning_edges")(series, target_col, **kw);
        }
        edges = edges_of_cuts(cuts, precision);
    } else if (vm::is_list_or_tuple(nbins)) {
        edges = nbins;
    } else {
        PyErr_Format(PyExc_TypeError, "nbins must be an int bin count or a list or tuple of edges, got %.200s",
                     Py_TYPE(nbins.ptr())->tp_name);
        throw py::error_already_set();
    }

    if (py::len(spec_values) > 0) {
        py::object merged = vm::builtin("list")(edges) + spec_values;
        edges = vm::builtin("sorted")(vm::builtin("set")(merged));
    }

    py::object binned, bin_edges;
    if (fast) std::tie(binned, bin_edges) = fast_cut(*fast, raw, edges, right, include_lowest, !ascending);
    if (binned) return py::make_tuple(binned, bin_edges);
    if (!series) series = rounded_filled();
    std::tie(binned, bin_edges) = cut_series(series, edges, labels, right, include_lowest);
    // One index on both pandas lines: the input's own when no row was
    // dropped (as the fast path gives it), a plain Index of the kept labels
    // when missing rows were (pandas 3 would otherwise keep a RangeIndex
    // whenever the kept labels happen to form a range).
    if (py::len(binned) == py::len(raw)) {
        binned.attr("index") = raw.attr("index");
    } else if (py::isinstance(binned.attr("index"), pd.attr("RangeIndex"))) {
        binned.attr("index") = pd.attr("Index")(binned.attr("index").attr("to_numpy")());
    }
    if (ascending) return py::make_tuple(binned, bin_edges);
    py::list cats = vm::builtin("list")(binned.attr("cat").attr("categories"));
    cats.attr("reverse")();
    binned = binned.attr("cat").attr("reorder_categories")(cats, py::arg("ordered") = true);
    return py::make_tuple(binned, bin_edges);
}

}  // namespace

void register_max_nbins(py::module_& m) {
    vm::def(m, "get_max_nbins", {vm::req("data"), vm::req("nbins"), vm::opt("min_bin_prop", py::float_(0.05))},
            get_max_nbins, kMaxNbinsDoc);
}

void register_tree_edges(py::module_& m) {
    vm::def(m, "get_decision_tree_binning_edges",
            {vm::req("feature"), vm::req("target"), vm::opt("max_leaf_nodes", py::int_(5)),
             vm::opt("min_samples_leaf", py::float_(0.05)), vm::opt("random_state", py::int_(42)),
             vm::opt("missing_ref_value", py::none()), vm::opt("spec_values", py::list())},
            tree_edges, kTreeEdgesDoc);
}

void register_quick_binning(py::module_& m) {
    vm::def(m, "quick_binning",
            {vm::req("data"), vm::req("column"), vm::opt("labels", py::none()), vm::opt("nbins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("right", py::bool_(true)), vm::opt("include_lowest", py::bool_(false)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("ascending", py::bool_(true)),
             vm::opt("include_missing", py::bool_(false)), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("target", py::none()), vm::opt("random_state", py::int_(42)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list())},
            quick_binning, kQuickBinningDoc);
}

}  // namespace cut_engine
