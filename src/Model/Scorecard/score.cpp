// The scoring loop: each variable's column is binned with the lookup of the
// binner the scorecard was built from (the monotone binner's block codes,
// the mapping tables' edge search) and its points are added to the total.
#include "Model/Scorecard/scorecard.hpp"
#include "common/binning_kernels.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/woe_kernels.hpp"

namespace scorecard {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Rows of one pass: the interrupt check runs between passes.
constexpr size_t kChunk = size_t(1) << 16;

double to_d(py::handle v) {
    if (v.is_none()) return kNaN;
    return vm::builtin("float")(v).cast<double>();
}

// Points of local row r of a variable (-1: no row, NaN).
struct PointsOf {
    const double* p;
    size_t first, count;
    double operator()(long long r) const {
        return (r >= 0 && static_cast<size_t>(r) < count) ? p[first + static_cast<size_t>(r)] : kNaN;
    }
};

long long row_of(py::handle v) { return v.is_none() ? -1 : v.cast<long long>(); }

bool numeric_column(const py::object& col) {
    return vm::truth(vm::pd().attr("api").attr("types").attr("is_numeric_dtype")(col));
}

// The column's values as float64, missing as NaN; `is_float` says whether the
// column holds floating-point numbers (the mapping tables round those).
py::array_t<double, py::array::c_style | py::array::forcecast> float_values(const py::object& col,
                                                                           const py::object& var, bool& is_float,
                                                                           const char* what) {
    if (!numeric_column(col)) {
        throw py::type_error(std::string(what) + ": column " + vm::py_repr(var) +
                             " must be numeric (the bins of this variable are intervals), got dtype " +
                             vm::py_str(col.attr("dtype")));
    }
    const std::string kind = vm::py_str(col.attr("dtype").attr("kind"));
    is_float = kind == "f";
    py::object values;
    if (vm::py_str(col.attr("dtype")) == "float64") values = col.attr("to_numpy")();
    else values = col.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = kNaN);
    return vm::c_view_of<double>(values, "column", what, py::len(col));
}

struct CutsLookup {
    std::vector<double> cuts;
    std::vector<double> bin_pts;                   // one per interval code
    std::vector<std::pair<double, double>> sv;     // special value -> points
    double nan_pts = kNaN, unseen_pts = kNaN;
};

// The monotone binner's rule for a numeric feature: missing values take the
// missing bin (or the unseen row), special values their own bin, others the
// interval the cut points give, an interval without a bin the unseen row.
void score_cuts(const CutsLookup& L, const double* x, size_t n, double* out) {
    int32_t buf[vm::kBlock];
    const size_t k = L.cuts.size();
    for (size_t s = 0; s < n; s += vm::kBlock) {
        const size_t m = std::min(vm::kBlock, n - s);
        if (k) vm::block_codes(x + s, m, L.cuts.data(), k, buf);
        else std::fill(buf, buf + m, 0);
        for (size_t i = 0; i < m; ++i) {
            const double v = x[s + i];
            double p;
            if (std::isnan(v)) {
                p = L.nan_pts;
            } else {
                bool hit = false;
                p = 0.0;
                for (const auto& kv : L.sv)
                    if (kv.first == v) {
                        p = kv.second;
                        hit = true;
                        break;
                    }
                if (!hit) p = L.bin_pts[static_cast<size_t>(buf[i])];
            }
            out[s + i] = p;
        }
    }
}

// One variable's points over all rows, written to `out` (n values).
void variable_points(const py::object& data, const py::object& var, const py::dict& lookup, const PointsOf& P,
                     double* out, size_t n, const char* what) {
    const std::string kind = vm::py_str(lookup["kind"]);
    py::object col = vm::one_column(data, var, what);
    if (kind == "categories") {
        // Every distinct value is looked up once: the member itself, then its text.
        py::dict members, texts;
        for (py::handle pr : lookup["members"]) members[pr[py::int_(0)]] = pr[py::int_(1)];
        for (py::handle pr : lookup["texts"]) texts[pr[py::int_(0)]] = pr[py::int_(1)];
        // A missing value without a "[Missing]" bin takes the unseen row, as
        // the binner gives it its missing_woe.
        const double unseen_pts = P(row_of(lookup["unseen_row"]));
        const long long nr = row_of(lookup["nan_row"]);
        const double nan_pts = nr < 0 ? unseen_pts : P(nr);
        py::object codes_obj, uniques;
        if (vm::py_str(col.attr("dtype")) == "category") {
            codes_obj = col.attr("cat").attr("codes").attr("to_numpy")();
            uniques = col.attr("cat").attr("categories");
        } else {
            py::object fz = vm::pd().attr("factorize")(col);
            codes_obj = fz[py::int_(0)];
            uniques = fz[py::int_(1)];
        }
        std::vector<double> up;
        for (py::handle u : vm::builtin("list")(uniques)) {
            if (vm::is_missing_scalar(u)) {
                up.push_back(nan_pts);
                continue;
            }
            PyObject* r = PyDict_GetItemWithError(members.ptr(), u.ptr());
            if (!r && PyErr_Occurred()) {
                // An unhashable value is looked up by its text alone.
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                PyErr_Clear();
            }
            if (!r) r = PyDict_GetItemWithError(texts.ptr(), py::str(u).ptr());
            if (!r && PyErr_Occurred()) throw py::error_already_set();
            up.push_back(r ? P(row_of(r)) : unseen_pts);
        }
        auto codes = vm::c_view_of<int64_t>(codes_obj, "codes", what, static_cast<py::ssize_t>(n));
        const int64_t* c = codes.data();
        for (size_t i = 0; i < n; ++i) out[i] = c[i] < 0 ? nan_pts : up[static_cast<size_t>(c[i])];
        return;
    }
    bool is_float = false;
    auto xs = float_values(col, var, is_float, what);
    const double* x = xs.data();
    vm::InterruptCheck ic(1);
    if (kind == "cuts") {
        CutsLookup L;
        for (py::handle c : lookup["cuts"]) L.cuts.push_back(to_d(c));
        L.unseen_pts = P(row_of(lookup["unseen_row"]));
        for (py::handle r : lookup["bin_rows"]) {
            const long long rr = row_of(r);
            L.bin_pts.push_back(rr < 0 ? L.unseen_pts : P(rr));
        }
        if (L.bin_pts.size() != L.cuts.size() + 1)
            throw py::value_error(std::string(what) + ": the lookup of " + vm::py_repr(var) + " is damaged");
        for (py::handle pr : lookup["sv"]) L.sv.emplace_back(to_d(pr[py::int_(0)]), P(row_of(pr[py::int_(1)])));
        const long long nr = row_of(lookup["nan_row"]);
        L.nan_pts = nr < 0 ? L.unseen_pts : P(nr);
        for (size_t s = 0; s < n; s += kChunk) {
            ic.tick();
            score_cuts(L, x + s, std::min(kChunk, n - s), out + s);
        }
        return;
    }
    if (kind != "edges") throw py::value_error(std::string(what) + ": unknown lookup kind '" + kind + "'");
    vm::EdgeBins b;
    for (py::handle e : lookup["edges"]) b.edges.push_back(to_d(e));
    for (size_t j = 1; j < b.edges.size(); ++j)
        if (!(b.edges[j - 1] < b.edges[j]))
            throw py::value_error(std::string(what) + ": the edges of " + vm::py_repr(var) + " do not increase");
    for (py::handle r : lookup["bin_rows"]) b.woe.push_back(P(row_of(r)));
    if (b.edges.size() < 2 || b.woe.size() != b.edges.size() - 1)
        throw py::value_error(std::string(what) + ": the lookup of " + vm::py_repr(var) + " is damaged");
    b.right = vm::truth(lookup["right"]);
    b.include_lowest = vm::truth(lookup["include_lowest"]);
    const double fill = to_d(lookup["fill"]);
    const double scale = (is_float && vm::truth(lookup["round_floats"])) ? 100000.0 : 0.0;
    // The points of each bin stand where the mapping tables keep its WOE.
    // With a missing-value fill (an upper-case table), a value outside every
    // bin (-inf when the lowest bin is open) is refused, as the mapping
    // refuses it; a lower-case table leaves its points NaN.
    const bool refuse_unbinned = !lookup["fill"].is_none();
    int64_t unbinned = 0;
    for (size_t s = 0; s < n; s += kChunk) {
        ic.tick();
        unbinned += vm::map_to_bins(x + s, std::min(kChunk, n - s), scale, fill, b, out + s, nullptr).unbinned;
    }
    if (refuse_unbinned && unbinned > 0)
        throw py::value_error(std::string(what) + ": " + std::to_string(unbinned) + " row(s) of column " +
                              vm::py_repr(var) + " fall outside the bin edges");
}

}  // namespace

py::object score_frame(const py::object& data, const py::list& variables, const py::list& lookups,
                       const std::vector<double>& points, double base, bool detail, const char* what) {
    py::object pd = vm::pd();
    if (!py::isinstance(data, pd.attr("DataFrame")))
        throw py::type_error(std::string(what) + ": data must be a pandas DataFrame, got " +
                             vm::py_str(py::type::of(data).attr("__name__")));
    const size_t n = py::len(data);
    const size_t nv = py::len(variables);
    // Every column is checked before any work.
    for (py::handle v : variables) vm::one_column(data, v, what);
    py::array_t<double> total(static_cast<py::ssize_t>(n));
    double* t = total.mutable_data();
    std::fill(t, t + n, base);
    // With detail, each variable's points go into a column of one
    // column-major block that becomes the frame's float block as it is.
    py::array_t<double, py::array::f_style> per(
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(detail ? nv : 0)});
    std::vector<double> scratch(detail ? 0 : n);
    for (size_t j = 0; j < nv; ++j) {
        py::dict lookup = lookups[j];
        PointsOf P{points.data(), lookup["first_row"].cast<size_t>(), lookup["n_rows"].cast<size_t>()};
        // Compared so that no sum can wrap around.
        if (P.first > points.size() || P.count > points.size() - P.first)
            throw py::value_error(std::string(what) + ": the lookup of " + vm::py_repr(variables[j]) +
                                  " points past the table");
        double* out;
        if (detail) {
            out = per.mutable_data() + j * n;
        } else {
            out = scratch.data();
        }
        variable_points(data, variables[j], lookup, P, out, n, what);
        for (size_t i = 0; i < n; ++i) t[i] += out[i];
    }
    py::object index = data.attr("index");
    // The arrays are this call's own: the result shares them.
    if (!detail)
        return pd.attr("Series")(total, py::arg("index") = index, py::arg("name") = "score", py::arg("copy") = false);
    py::list names;
    for (size_t j = 0; j < nv; ++j) names.append(variables[j]);
    py::object frame = pd.attr("DataFrame")(per, py::arg("index") = index,
                                            py::arg("columns") = pd.attr("Index")(names, py::arg("dtype") = "object"),
                                            py::arg("copy") = false);
    vm::set_column(frame, py::str("score"), total, index);
    return frame;
}

}  // namespace scorecard
