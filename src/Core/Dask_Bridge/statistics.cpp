// The column statistics: each partition's column read as the binning reads
// it (rounded, filled, special values left out), then per column its rows,
// missing values, min and max (column_stats), the rows and target counts
// per bin (bin_counts) or per category (code_counts), and the partition
// kernels behind them.  The exact quantiles live in quantiles.cpp.
#include <cmath>
#include <limits>

#include "Core/Dask_Bridge/dask_bridge.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/kernels.hpp"

namespace dask_bridge {

// ---- a partition's column as the binning reads it -------------------------------

PartColumn part_column(const py::object& part, const py::object& column, const py::object& precision,
                       const py::object& fillna, const py::object& exclude) {
    PartColumn p;
    py::object s = vm::one_column(part, column, "Dask_Bridge");
    py::object dtype = s.attr("dtype");
    py::object types = vm::pd().attr("api").attr("types");
    // Numbers held as objects are read as the float64 column of them, as in
    // memory (text among them is refused there).
    if (dtype.equal(vm::np().attr("dtype")("O"))) {
        s = vm::object_numbers(s, column);
        dtype = s.attr("dtype");
    }
    vm::require_numeric_column(dtype, column, "", true);
    // A category of numbers is read as the column of its values (each
    // partition's own categories hold the same numbers).
    if (py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))) {
        s = vm::pd().attr("Series")(vm::np().attr("asarray")(s), py::arg("index") = s.attr("index"),
                                    py::arg("name") = s.attr("name"));
        dtype = s.attr("dtype");
    }
    const bool is_float = vm::truth(types.attr("is_float_dtype")(dtype));
    if (!exclude.is_none() && py::len(exclude) > 0) {
        // Values left out (special values): the column rounded and filled by
        // pandas, as the binning reads it, the left-out values then made
        // missing (the rows stay, so a target column stays aligned).
        if (is_float && !precision.is_none()) s = vm::round_column(vm::wide_float(s), precision);
        if (!fillna.is_none()) s = s.attr("fillna")(fillna);
        s = s.attr("mask")(s.attr("isin")(exclude));
        p.values = vm::float_column(s);
        p.col.x = static_cast<const double*>(p.values.data());
        p.col.n = static_cast<size_t>(p.values.shape(0));
        p.col.round.identity = true;
        return p;
    }
    p.values = vm::float_column(s);
    p.col.x = static_cast<const double*>(p.values.data());
    p.col.n = static_cast<size_t>(p.values.shape(0));
    if (is_float && !precision.is_none()) {
        p.col.round = vm::np_round_for(vm::arg_int_value(precision, "precision"));
    } else {
        p.col.round.identity = true;
    }
    if (!fillna.is_none()) {
        p.col.fill = true;
        p.col.fill_value = py::cast<double>(vm::builtin("float")(fillna));
    }
    return p;
}

namespace {

// (rows, missing, min, max) of each column; min/max NaN when none.
py::object part_stats(vm::Args& a) {
    py::object part = a[0];
    py::list columns = a[1];
    py::list out;
    for (py::handle c : columns) {
        PartColumn pc = part_column(part, py::reinterpret_borrow<py::object>(c), a[2], a[3], a[4]);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        long long missing = 0;
        bool any = false;
        {
            py::gil_scoped_release nogil;
            for (size_t i = 0; i < pc.col.n; ++i) {
                const double v = pc.col.at(i);
                if (std::isnan(v)) {
                    ++missing;
                    continue;
                }
                any = true;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        }
        const double nan = std::numeric_limits<double>::quiet_NaN();
        out.append(py::make_tuple(py::int_(static_cast<long long>(pc.col.n)), py::int_(missing),
                                  py::float_(any ? lo : nan), py::float_(any ? hi : nan)));
    }
    return std::move(out);
}

// part_stats for each (columns, precision, fillna, exclude) of a[1].
py::object part_stats_sets(vm::Args& a) {
    py::list out;
    py::object kernel = self_attr("_part_stats");
    for (py::handle set : a[1]) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(set);
        out.append(kernel(a[0], t[0], t[1], t[2], t[3]));
    }
    return std::move(out);
}

py::object merge_stats_sets(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::list out;
    py::object merge = self_attr("merge_stats");
    for (size_t i = 0; i < py::len(a[0]); ++i) out.append(merge(a[0][py::int_(i)], a[1][py::int_(i)]));
    return std::move(out);
}

py::object merge_stats(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::list out;
    const size_t n = py::len(a[0]);
    for (size_t i = 0; i < n; ++i) {
        py::tuple x = a[0][py::int_(i)], y = a[1][py::int_(i)];
        const double xl = py::cast<double>(x[2]), yl = py::cast<double>(y[2]);
        const double xh = py::cast<double>(x[3]), yh = py::cast<double>(y[3]);
        // min / max pick a value: nothing is summed.
        const double lo = std::isnan(xl) ? yl : (std::isnan(yl) ? xl : std::min(xl, yl));
        const double hi = std::isnan(xh) ? yh : (std::isnan(yh) ? xh : std::max(xh, yh));
        out.append(py::make_tuple(x[0] + y[0], x[1] + y[1], py::float_(lo), py::float_(hi)));
    }
    return std::move(out);
}

// column_stats for each (columns, precision, fillna, exclude) of `sets`, all
// in one pass over the columns they read: [{column: (rows, missing, min, max)}].
py::list stats_sets(const py::object& frame, const py::list& sets) {
    py::list read;
    for (py::handle set : sets)
        for (py::handle c : set[py::int_(0)])
            if (!read.contains(c)) read.append(c);
    py::object r = run_map_reduce(frame[read], self_attr("_part_stats_sets"), py::make_tuple(sets),
                                  self_attr("_merge_stats_sets"), py::str("column statistics"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list out;
    for (size_t k = 0; k < sets.size(); ++k) {
        py::dict d;
        py::list cols = vm::builtin("list")(sets[k][py::int_(0)]);
        for (size_t i = 0; i < cols.size(); ++i)
            d[cols[i]] = r.is_none() ? py::object(py::make_tuple(0, 0, nan, nan)) : py::object(r[py::int_(k)][py::int_(i)]);
        out.append(d);
    }
    return out;
}

struct TargetView {
    py::array keep;
    const int64_t* ti = nullptr;
    const double* tf = nullptr;
};

// The partition's target through the one 0/1 check ('bad' / 'good' or 2
// refused by name, in `what`'s name), then read as numbers.
TargetView target_view(const py::object& part, const py::object& target, const char* what) {
    TargetView t;
    if (target.is_none()) return t;
    vm::TargetColumn tc = vm::target_column(vm::require_binary_target(vm::one_column(part, target, what), target, what));
    if (tc.is_int64) {
        t.keep = tc.as_int64;
        t.ti = tc.as_int64.data();
    } else {
        t.keep = tc.as_double;
        t.tf = tc.as_double.data();
    }
    return t;
}

// part, column, edges, target, right, include_lowest, precision, fillna, exclude
py::object part_bin_counts(vm::Args& a) {
    py::object part = a[0];
    PartColumn pc = part_column(part, a[1], a[6], a[7], a[8]);
    auto e = vm::c_view_of<double>(a[2], "edges", "bin_counts");
    const size_t m = static_cast<size_t>(e.shape(0));
    TargetView t = target_view(part, a[3], "bin_counts");
    py::array_t<int64_t> out({static_cast<py::ssize_t>(std::max<size_t>(m, 1)), py::ssize_t(3)});
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    vm::quick_bin_counts(pc.col, e.data(), m, vm::truth(a[4]), vm::truth(a[5]), t.ti, t.tf, out.mutable_data());
    return std::move(out);
}

// part, specs, right, include_lowest, precision, fillna: for each (column,
// edges) of specs the rows per bin as bin_counts counts them (the last
// entry: the rows of no bin), several columns in one pass.
py::object part_bin_rows(vm::Args& a) {
    py::object part = a[0];
    py::list out;
    for (py::handle item : py::list(a[1])) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        PartColumn pc = part_column(part, t[0], a[4], a[5]);
        auto e = vm::c_view_of<double>(t[1], "edges", "bin rows");
        const size_t m = static_cast<size_t>(e.shape(0));
        std::vector<int64_t> c(3 * std::max<size_t>(m, 1), 0);
        vm::quick_bin_counts(pc.col, e.data(), m, vm::truth(a[2]), vm::truth(a[3]), nullptr, nullptr, c.data());
        py::array_t<int64_t> rows(static_cast<py::ssize_t>(std::max<size_t>(m, 1)));
        for (size_t b = 0; b < std::max<size_t>(m, 1); ++b) rows.mutable_data()[b] = c[3 * b];
        out.append(std::move(rows));
    }
    return std::move(out);
}

// part, column, categories, target: rows per category (by pandas' equality
// of the values with the categories), the last row missing or other values.
py::object part_code_counts(vm::Args& a) {
    py::object part = a[0];
    py::object s = vm::one_column(part, a[1], "Dask_Bridge");
    py::object cats = a[2];
    const size_t ncodes = py::len(cats);
    // The codes a Categorical of these categories would hold (-1 for a missing value or one outside them), by
    // the lookup it makes: building the Categorical warns of a value outside them on pandas 3, and a later
    // pandas refuses it.
    py::object categories = vm::pd().attr("CategoricalDtype")(cats).attr("categories");
    py::object codes = categories.attr("get_indexer_for")(s).attr("astype")("int64");
    auto cv = vm::c_view_of<int64_t>(codes, "codes", "code_counts");
    TargetView t = target_view(part, a[3], "code_counts");
    py::array_t<int64_t> out({static_cast<py::ssize_t>(ncodes + 1), py::ssize_t(3)});
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    vm::code_target_counts(cv.data(), static_cast<size_t>(cv.shape(0)), ncodes, t.ti, t.tf, out.mutable_data());
    return std::move(out);
}

// The distinct non-missing values of a column in a partition, sorted as
// pandas sorts them (an object column's values as they are).
py::object part_distinct(vm::Args& a) {
    py::object s = vm::one_column(a[0], a[1], "Dask_Bridge");
    return s.attr("dropna")().attr("unique")();
}

}  // namespace

void register_statistics(py::module_& m) {
    vm::def(m, "merge_stats", {vm::req("a"), vm::req("b")}, merge_stats, "Merge column_stats parts.");
    vm::def(m, "_part_stats",
            {vm::req("part"), vm::req("columns"), vm::req("precision"), vm::req("fillna"), vm::req("exclude")},
            part_stats);
    vm::def(m, "_part_stats_sets", {vm::req("part"), vm::req("sets")}, part_stats_sets);
    vm::def(m, "_merge_stats_sets", {vm::req("a"), vm::req("b")}, merge_stats_sets);
    vm::def(m, "_column_stats_sets", {vm::req("frame"), vm::req("sets")},
            [](vm::Args& a) { return py::object(stats_sets(a[0], vm::builtin("list")(a[1]))); });
    vm::def(m, "_part_bin_counts",
            {vm::req("part"), vm::req("column"), vm::req("edges"), vm::req("target"), vm::req("right"),
             vm::req("include_lowest"), vm::req("precision"), vm::req("fillna"), vm::req("exclude")},
            part_bin_counts);
    vm::def(m, "_part_bin_rows",
            {vm::req("part"), vm::req("specs"), vm::req("right"), vm::req("include_lowest"), vm::req("precision"),
             vm::req("fillna")},
            part_bin_rows);
    vm::def(m, "_part_code_counts", {vm::req("part"), vm::req("column"), vm::req("categories"), vm::req("target")},
            part_code_counts);
    vm::def(m, "_part_distinct", {vm::req("part"), vm::req("column")}, part_distinct);
    vm::def(m, "column_stats",
            {vm::req("frame"), vm::req("columns"), vm::opt("precision", py::none()), vm::opt("fillna", py::none()),
             vm::opt("exclude", py::none())},
            [](vm::Args& a) {
                py::list sets;
                sets.append(py::make_tuple(vm::builtin("list")(a[1]), a[2], a[3], a[4]));
                return py::object(stats_sets(a[0], sets)[0]);
            },
            "{column: (rows, missing, min, max)} of each column as the binning reads it.");
    vm::def(m, "bin_counts",
            {vm::req("frame"), vm::req("column"), vm::req("edges"), vm::opt("target", py::none()),
             vm::opt("right", py::bool_(true)), vm::opt("include_lowest", py::bool_(false)),
             vm::opt("precision", py::none()), vm::opt("fillna", py::none()), vm::opt("exclude", py::none())},
            [](vm::Args& a) {
                py::list cols;
                cols.append(a[1]);
                if (!a[3].is_none()) cols.append(a[3]);
                py::array edges = vm::c_view_of<double>(vm::np().attr("asarray")(a[2], py::arg("dtype") = "float64"),
                                                        "edges", "bin_counts");
                py::object r = run_map_reduce(a[0][cols], self_attr("_part_bin_counts"),
                                              py::make_tuple(a[1], edges, a[3], a[4], a[5], a[6], a[7], a[8]), py::none(),
                                              py::str("bin counts"));
                if (r.is_none()) {
                    py::array_t<int64_t> z({static_cast<py::ssize_t>(std::max<py::ssize_t>(edges.shape(0), 1)), py::ssize_t(3)});
                    std::fill(z.mutable_data(), z.mutable_data() + z.size(), 0);
                    return py::object(z);
                }
                return r;
            },
            "Rows, target 1 and target 0 per bin of pandas.cut(column, edges); last row: no bin.");
    vm::def(m, "code_counts",
            {vm::req("frame"), vm::req("column"), vm::req("categories"), vm::opt("target", py::none())},
            [](vm::Args& a) {
                py::list cols;
                cols.append(a[1]);
                if (!a[3].is_none()) cols.append(a[3]);
                py::object r = run_map_reduce(a[0][cols], self_attr("_part_code_counts"),
                                              py::make_tuple(a[1], a[2], a[3]), py::none(), py::str("category counts"));
                if (r.is_none()) {
                    py::array_t<int64_t> z({static_cast<py::ssize_t>(py::len(a[2]) + 1), py::ssize_t(3)});
                    std::fill(z.mutable_data(), z.mutable_data() + z.size(), 0);
                    return py::object(z);
                }
                return r;
            },
            "Rows, target 1 and target 0 per category of a column; last row: missing or other.");
}

}  // namespace dask_bridge
