// FeatureSelectionAnalyzer: chi-square screening, VIF and a correlation
// filter for candidate features.
#include "Model/Logit_Desk/logit_desk.hpp"
#include "common/boundary.hpp"
#include "common/vif_kernels.hpp"

namespace logit_desk {

namespace {

// Screens candidate features before a model is fitted, by one significance test, one collinearity
// measure and one correlation rule. The free functions take their Python arguments through
// vm::Args, and register_screening wraps them as methods of a Python class built when the module
// is imported. The screens do not feed one another and can be called in any order. Only
// chi2_selection leaves results on the instance, replacing those of its previous call; the other
// two just return theirs.
constexpr const char* kClass = "FeatureSelectionAnalyzer";

const char* kClassDoc = R"(Feature selection analyzer using statistical tests.

Analyzes feature relevance using chi-squared tests, correlation analysis,
and variance inflation factor (VIF) for multicollinearity detection.

Parameters
----------
significance_level : float, default 0.05
    Features whose chi-square p-value is strictly below it are selected.

Attributes
----------
chi2_results_ : DataFrame or None
    The last result of chi2_selection.
selected_features_ : list or None
    The features it selected, in descending chi-square order.
)";

const char* kChi2Doc = R"(Chi-square test of each feature against the target.

Missing feature values count as 0; features are min-max scaled onto [0, 1]
first (chi2 needs non-negative values).

Parameters
----------
data : DataFrame
feature_cols : list of str
target_col : str

Returns
-------
DataFrame
    Columns `feature`, `chi2`, `p_value`, `selected`, sorted by `chi2`
    descending; also stored as `chi2_results_`, and the selected names as
    `selected_features_`.
)";

const char* kVifDoc = R"(Variance inflation factor of every column of `data` (missing values
count as 0; no intercept column is added): 1 / (1 - R^2) of its regression on
the other columns, R^2 centred when they hold a constant (a constant column, or
dummies summing to one) and uncentred otherwise; the figure does not depend on
units.  An infinite value is refused with a ValueError naming its column, a
frame without rows with a ValueError, and a column that does not hold numbers
(dates, durations, text) with a TypeError naming it.

Returns
-------
DataFrame
    Columns `feature` and `VIF`, sorted by `VIF` descending.
)";

const char* kCorrDoc = R"(Drop every column whose absolute Pearson correlation with an earlier
column is strictly above `threshold` (pairwise complete rows).

Parameters
----------
data : DataFrame
    Numeric feature columns only (numbers, bools, numbers held as objects
    or in a category); a column of text, dates or complex numbers is
    refused, TypeError "correlation_filter: column 'city' holds str values;
    the correlation needs numbers".
threshold : float, default 0.8

Returns
-------
list
    The names of the columns kept, in their order.
)";

// Both result attributes start as None, so reading them before the first chi2_selection gives None
// rather than an AttributeError.
py::object init(vm::Args& a) {
    py::object self = a[0];
    self.attr("significance_level") = a[1];
    self.attr("selected_features_") = py::none();
    self.attr("chi2_results_") = py::none();
    return py::none();
}

py::object chi2_selection(vm::Args& a) {
    py::object self = a[0];
    py::object chi2 = py::module_::import("sklearn.feature_selection").attr("chi2");
    py::object MinMaxScaler = py::module_::import("sklearn.preprocessing").attr("MinMaxScaler");
    const py::object& data = a.get("data");
    const py::object& feature_cols = a.get("feature_cols");
    // Features of numbers only, scaled and tested in float64 whatever type holds them.
    py::object x = features_of(data, feature_cols, "chi2_selection").attr("astype")("float64").attr("fillna")(0);
    // The target through the one 0/1 check (scikit-learn takes no missing label).
    py::object y = vm::require_binary_target(select_columns(data, a.get("target_col"), "chi2_selection"),
                                             a.get("target_col"), "chi2_selection", false);
    // The scaler is fitted after missing cells became 0, so that 0 takes part in the range: 10, 20
    // and a missing cell become 10, 20, 0 and scale to 0.5, 1, 0. A constant column scales to all
    // zeros, for which chi2 gives NaN.
    py::object x_scaled = MinMaxScaler().attr("fit_transform")(x);
    auto [stat, pval] = vm::unpack2(chi2(x_scaled, y));
    py::dict cols;
    // The table pairs names and figures by position: chi2 answers in the column order of x, so
    // feature_cols must list the features in that same order.
    cols["feature"] = feature_cols;
    cols["chi2"] = stat;
    cols["p_value"] = pval;
    // Elementwise comparison of the p-value array with the level, giving one bool per feature. At
    // 0.05 a p-value of 0.049 is selected and 0.05 is not; NaN compares false, so it is not
    // selected either. The result is a new reference, hence the steal below.
    PyObject* sel = PyObject_RichCompare(pval.ptr(), self.attr("significance_level").ptr(), Py_LT);
    if (!sel) throw py::error_already_set();
    cols["selected"] = py::reinterpret_steal<py::object>(sel);
    py::object result = vm::pd().attr("DataFrame")(cols)
                            .attr("sort_values")("chi2", py::arg("ascending") = false)
                            .attr("reset_index")(py::arg("drop") = true);
    self.attr("chi2_results_") = result;
    // The mask comes from the already sorted table, so names and flags line up and the list keeps
    // the descending order. It is empty, not None, when nothing passes.
    self.attr("selected_features_") = result[py::str("feature")][result[py::str("selected")]].attr("tolist")();
    return result;
}

py::object compute_vif(vm::Args& a) {
    // Sparse and pyarrow columns as their plain values (the caller's frame unchanged).
    const py::object data = vm::plain_columns(a.get("data"));
    // Runs before the conversion to float64, which would otherwise be the step that fails on a
    // text column.
    vm::require_vif_columns(data, "compute_vif");
    py::object x = data.attr("fillna")(0).attr("to_numpy")(py::arg("dtype") = "float64",
                                                            py::arg("na_value") = vm::np().attr("nan"));
    // The values come back in column order and are paired with data.columns by position, so
    // sorting has to wait until both are in the table. An R^2 of 0.9 gives 1 / (1 - 0.9) = 10.
    py::list values = vm::variance_inflation(x, data.attr("columns"), "compute_vif");
    py::dict cols;
    cols["feature"] = data.attr("columns");
    cols["VIF"] = values;
    return vm::pd().attr("DataFrame")(cols)
        .attr("sort_values")("VIF", py::arg("ascending") = false)
        .attr("reset_index")(py::arg("drop") = true);
}

// A column is compared with every earlier one, including those that are themselves dropped. With
// A-B 0.9, B-C 0.9, A-C 0.7 and a threshold of 0.8, B goes because of A and C goes because of B,
// leaving only A.
py::object correlation_filter(vm::Args& a) {
    py::object np = vm::np();
    const py::object& data = a.get("data");
    // Each column name must name one column (a duplicated name would make
    // its correlations a frame rather than one column of them).
    select_columns(data, vm::builtin("list")(data.attr("columns")), "correlation_filter");
    // Text, dates and complex numbers have no correlation: refused by name, as the VIF refuses them.
    vm::require_vif_columns(data, "correlation_filter", "the correlation");
    py::object corr = data.attr("corr")().attr("abs")();
    // True strictly above the diagonal: for three columns the cells (0,1), (0,2) and (1,2). With k
    // = 0 each column's correlation of 1 with itself would count and drop it at the default
    // threshold.
    py::object mask = np.attr("triu")(np.attr("ones")(corr.attr("shape")), py::arg("k") = 1).attr("astype")(
        vm::builtin("bool"));
    // Cells outside the mask become NaN, and NaN > threshold is false, so they cannot drop a
    // column. A constant column, whose correlations are NaN, is kept for the same reason.
    py::object upper = corr.attr("where")(mask);
    const py::object& threshold = a.get("threshold");
    py::list to_drop;
    for (py::handle col : upper.attr("columns")) {
        PyObject* cmp = PyObject_RichCompare(py::object(upper[col]).ptr(), threshold.ptr(), Py_GT);
        if (!cmp) throw py::error_already_set();
        py::object above = py::reinterpret_steal<py::object>(cmp);
        if (vm::truth(above.attr("any")())) to_drop.append(col);
    }
    // Walking the frame's own columns keeps their order. The first column has no earlier one to be
    // compared with, so it stays.
    py::list keep;
    for (py::handle col : data.attr("columns")) {
        if (PySequence_Contains(to_drop.ptr(), col.ptr()) != 1) keep.append(col);
    }
    return std::move(keep);
}

}  // namespace

// The parameter names here must match the strings given to a.get in the functions above, and their
// order must match the positions init reads as a[0] and a[1].
void register_screening(py::module_& m) {
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__", {vm::req("self"), vm::opt("significance_level", py::float_(0.05))},
                                init);
    ns["chi2_selection"] = vm::method(m, kClass, "chi2_selection",
                                      {vm::req("self"), vm::req("data"), vm::req("feature_cols"), vm::req("target_col")},
                                      chi2_selection, kChi2Doc);
    ns["compute_vif"] = vm::method(m, kClass, "compute_vif", {vm::req("self"), vm::req("data")}, compute_vif, kVifDoc);
    ns["correlation_filter"] = vm::method(m, kClass, "correlation_filter",
                                          {vm::req("self"), vm::req("data"), vm::opt("threshold", py::float_(0.8))},
                                          correlation_filter, kCorrDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace logit_desk
