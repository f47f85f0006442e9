// Cutting a numeric column: interval codes and percentile cut points computed
// natively where the result is bit-identical to pandas and numpy.
#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/boundary.hpp"
#include "common/kernels.hpp"

namespace cut_engine {

bool exact_doubles(const py::array& a) {
    const char kind = a.dtype().kind();
    if (kind == 'f') return a.itemsize() <= 8;
    if (kind != 'i' && kind != 'u') return false;
    if (a.itemsize() <= 4 || a.size() == 0) return true;
    // 64-bit integers convert to double exactly below 2**53.
    const double limit = 9007199254740992.0;
    return a.attr("min")().cast<double>() > -limit && a.attr("max")().cast<double>() < limit;
}

// numpy.percentile of a series at the given percentages: one numpy sort and
// a native pick for float64 and integer columns (numpy interpolates those in
// double precision), numpy itself otherwise.
py::object percentiles(const py::object& series, const py::list& pcts) {
    py::object np = vm::np();
    py::array values = series.attr("to_numpy")();
    const bool in_doubles = values.dtype().kind() != 'f' || values.itemsize() == 8;
    if (!in_doubles || !exact_doubles(values) || pcts.empty()) return np.attr("percentile")(series, pcts);
    std::vector<double> p;
    for (py::handle v : pcts) p.push_back(v.cast<double>());
    py::object sorted = np.attr("sort")(values.attr("astype")("float64", py::arg("copy") = false));
    return vm::percentile_sorted(vm::c_view_of<double>(sorted, "sorted column", "percentiles"), p);
}

namespace {

// Whether pandas' categories of a cut are one distinct interval per pair of
// neighbouring edges (or labels of the caller's own, which are left alone).
bool labels_as_cut(const py::object& probe, const py::object& bin_arr) {
    py::object cats = probe.attr("cat").attr("categories");
    if (!py::isinstance(cats, vm::pd().attr("IntervalIndex")) || !py::isinstance<py::array>(bin_arr)) return true;
    return py::len(cats) + 1 == py::len(bin_arr) && vm::truth(cats.attr("left").attr("is_unique")) &&
           vm::truth(cats.attr("right").attr("is_unique"));
}

}  // namespace

py::object cut_dtype(const py::object& probe, const py::object& bin_arr, const py::object& right) {
    if (labels_as_cut(probe, bin_arr)) return probe.attr("dtype");
    // pandas rounds its interval labels to a few digits: edges within a
    // rounding step of each other (near the largest doubles, a label rounds
    // to an infinity) share a label and would share a bin.  The intervals of
    // the exact edges keep one bin per pair of neighbouring edges.
    py::object pd = vm::pd();
    py::object exact = pd.attr("IntervalIndex").attr("from_breaks")(
        bin_arr, py::arg("closed") = py::str(vm::truth(right) ? "right" : "left"));
    return pd.attr("CategoricalDtype")(exact, py::arg("ordered") = true);
}

namespace {

// pandas' own cut of the column (values it cannot compare exactly as
// doubles, edges that are not plain doubles), on the intervals of the exact
// edges when its rounded labels would merge two bins: pandas' codes (one per
// pair of neighbouring edges) on cut_dtype's categories.
std::pair<py::object, py::object> pandas_cut(const py::object& series, const py::dict& kw, const py::object& right) {
    py::object pd = vm::pd();
    py::tuple res = pd.attr("cut")(series, **kw);
    if (labels_as_cut(res[0], res[1])) return {res[0], res[1]};
    py::object dtype = cut_dtype(res[0], res[1], right);
    py::dict by_code = kw.attr("copy")();
    by_code["labels"] = py::bool_(false);
    by_code["retbins"] = py::bool_(false);
    py::object codes = pd.attr("cut")(series, **by_code);
    codes = vm::np().attr("asarray")(codes.attr("fillna")(-1), py::arg("dtype") = "int64");
    py::object cat = pd.attr("Categorical").attr("from_codes")(codes, py::arg("dtype") = dtype,
                                                              py::arg("validate") = false);
    py::object binned = pd.attr("Series")(cat, py::arg("index") = series.attr("index"),
                                          py::arg("name") = series.attr("name"));
    return {binned, res[1]};
}

}  // namespace

// pandas.cut(series, bins=edges, labels, right, include_lowest, retbins=True).
// With no labels on a numeric column the codes come from one native pass;
// pandas, cutting an empty slice of the column, supplies the categories and
// edge array (and checks the edges) exactly as it would for the whole column.
// Without labels there is one category per pair of neighbouring edges
// whatever the edges' size (see cut_dtype).
std::pair<py::object, py::object> cut_series(const py::object& series, const py::object& edges, const py::object& labels,
                                      const py::object& right, const py::object& include_lowest) {
    py::object pd = vm::pd();
    py::dict kw;
    kw["bins"] = edges;
    kw["labels"] = labels;
    kw["right"] = right;
    kw["include_lowest"] = include_lowest;
    kw["retbins"] = true;
    if (!labels.is_none()) {
        py::tuple res = pd.attr("cut")(series, **kw);
        return {res[0], res[1]};
    }
    py::array values = series.attr("to_numpy")();
    if (!exact_doubles(values)) return pandas_cut(series, kw, right);
    py::tuple probe = pd.attr("cut")(series.attr("iloc")[py::slice(0, 0, 1)], **kw);
    py::array bin_arr = probe[1];
    if (!exact_doubles(bin_arr) || bin_arr.ndim() != 1) return pandas_cut(series, kw, right);
    py::object dtype = cut_dtype(probe[0], bin_arr, right);
    py::object codes = vm::cut_codes(vm::c_view_of<double>(values, "column", "cut"),
                                     vm::c_view_of<double>(bin_arr, "edges", "cut"), vm::truth(right),
                                     vm::truth(include_lowest));
    py::object cat = pd.attr("Categorical").attr("from_codes")(codes, py::arg("dtype") = dtype,
                                                              py::arg("validate") = false);
    py::object binned = pd.attr("Series")(cat, py::arg("index") = series.attr("index"),
                                          py::arg("name") = series.attr("name"));
    return {binned, probe[1]};
}

}  // namespace cut_engine
