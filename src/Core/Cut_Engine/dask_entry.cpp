// The binning entries on a dask frame: the edges come from exact passes over
// the partitions (Velmora.Core.Dask_Bridge), the bin columns from the pandas
// path run on each partition with those edges, lazily.  Every number the
// pandas path computes on the whole column (row counts, percentiles, minimum
// and maximum) is computed from merged integer counts or picked values, so
// the edges and labels are the pandas path's.
#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace cut_engine {

namespace {

constexpr const char* kBridge = "Velmora.Core.Dask_Bridge";

py::object bridge(const char* name) { return vm::modattr(kBridge, name); }

// An object whose shape[0] is n, for get_max_nbins.
py::object rows_only(long long n) {
    py::object ns = py::module_::import("types").attr("SimpleNamespace");
    return ns(py::arg("shape") = py::make_tuple(py::int_(n)));
}

std::pair<long long, long long> rows_and_missing(const py::object& stats) {
    return {py::cast<long long>(stats[py::int_(0)]), py::cast<long long>(stats[py::int_(1)])};
}

py::object first_stats(const py::object& data, const py::object& column, const py::object& precision,
                       const py::object& fillna, const py::object& exclude) {
    py::list cols;
    cols.append(column);
    py::dict r = bridge("column_stats")(data, cols, precision, fillna, exclude);
    return r[column];
}

// Rows of the dask column equal to v (for the refusals' messages only).
long long dask_rows_equal(const py::object& col, double v) {
    py::tuple r = bridge("compute")(col.attr("eq")(v).attr("sum")());
    return py::cast<long long>(vm::builtin("int")(r[0]));
}

[[noreturn]] void refuse_infinite(const py::object& raw, const py::object& column, bool equal_freq) {
    const double inf = std::numeric_limits<double>::infinity();
    refuse_infinite_cuts(column, equal_freq, dask_rows_equal(raw, inf), dask_rows_equal(raw, -inf));
}

void check_input(const py::object& data, const py::object& column, const char* who) {
    py::list cols;
    cols.append(column);
    bridge("check_columns")(data, cols, cols, py::str(who));
}

[[noreturn]] void no_tree(const char* who) {
    PyErr_SetString(PyExc_NotImplementedError,
                    (std::string(who) +
                     ": decision-tree binning needs the rows in memory and is not run on a dask frame; "
                     "sample to pandas (ddf.sample(frac=...).compute()) and bin the sample, or bin without "
                     "tree_binning")
                        .c_str());
    throw py::error_already_set();
}

// The edge list the pandas path cuts with, computed over the partitions.
// Null object when the pandas path returns early (no value to bin).
py::object dask_edges(const py::object& data, const py::object& column, py::object nbins, const py::object& precision,
                      bool equal_freq, const py::object& min_bin_prop, bool include_missing, const py::object& fillna,
                      const py::object& spec_values, bool& empty) {
    py::object np = vm::np();
    empty = false;
    if (!vm::is_int_type(nbins)) return nbins;
    py::object fill = include_missing ? fillna : py::object(py::none());
    py::object stats = first_stats(data, column, precision, fill, spec_values);
    auto [rows, missing] = rows_and_missing(stats);
    // The rows kept for the cut points: not missing (unless filled), not special.
    if (rows - missing == 0) {
        empty = true;
        return py::none();
    }
    nbins = vm::builtin("int")(self_attr("get_max_nbins")(rows_only(rows), nbins, min_bin_prop));
    const bool had_missing = include_missing && py::cast<long long>(first_stats(data, column, precision, py::none(),
                                                                                 py::none())[py::int_(1)]) > 0;
    py::object raw = data[column];
    py::object cuts;
    if (equal_freq) {
        py::list pcts = equal_freq_pcts(nbins);
        py::list pts;
        if (py::len(pcts) > 0) {
            py::list cols;
            cols.append(column);
            py::dict q = bridge("quantiles")(data, cols, pcts, precision, fill, spec_values);
            pts = vm::builtin("list")(q[column]);
        }
        for (py::handle p : pts)
            if (std::isnan(py::cast<double>(vm::builtin("float")(p)))) refuse_infinite(raw, column, true);
        if (had_missing) pts.append(fillna);
        cuts = pts + spec_values;
    } else {
        // lowest: the rounded values other than the fill value (pandas'
        // replace(fillna, nan).min()); highest: the kept values' maximum.
        py::object lowest, highest = stats[py::int_(3)];
        if (include_missing) {
            py::list ex;
            ex.append(fillna);
            lowest = first_stats(data, column, precision, py::none(), ex)[py::int_(2)];
        } else {
            lowest = stats[py::int_(2)];
        }
        for (const py::object& end : {lowest, highest})
            if (std::isinf(py::cast<double>(end))) refuse_infinite(raw, column, false);
        py::object pts = np.attr("linspace")(lowest, highest, nbins + py::int_(1))[py::slice(1, -1, 1)];
        if (include_missing) pts = np.attr("sort")(np.attr("unique")(np.attr("append")(pts, fillna)));
        cuts = vm::builtin("list")(pts) + spec_values;
    }
    py::list all;
    all.append(py::float_(-std::numeric_limits<double>::infinity()));
    for (py::handle p : cuts) all.append(vm::py_round(p, precision));
    all.append(py::float_(std::numeric_limits<double>::infinity()));
    return np.attr("sort")(np.attr("unique")(all));
}

// quick_binning's keyword arguments for a partition: the edges as a list.
py::dict part_kwargs(vm::Args& a, const py::object& edges) {
    py::dict kw = a.pick({"column", "labels", "precision", "equal_freq", "right", "include_lowest", "min_bin_prop",
                          "ascending", "include_missing", "fillna", "spec_values"});
    kw["nbins"] = vm::builtin("list")(edges);
    kw["tree_binning"] = py::bool_(false);
    return kw;
}

}  // namespace

bool is_dask(py::handle obj) { return vm::is_dask(obj); }

py::object dask_quick_binning(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& column = a.get("column");
    if (vm::truth(a.get("tree_binning"))) no_tree("quick_binning");
    check_input(data, column, "quick_binning");
    bool empty = false;
    py::object edges = dask_edges(data, column, a.get("nbins"), a.get("precision"), vm::truth(a.get("equal_freq")),
                                  a.get("min_bin_prop"), vm::truth(a.get("include_missing")), a.get("fillna"),
                                  a.get("spec_values"), empty);
    if (empty) return py::make_tuple(vm::pd().attr("Series")(), py::list());
    py::dict kw = part_kwargs(a, edges);
    // The pandas path on an empty slice gives the categories and the edges.
    py::object meta = data.attr("_meta");
    py::tuple probe = self_attr("quick_binning")(meta, **kw);
    py::object binned = data.attr("map_partitions")(self_attr("_dask_binned_part"), kw,
                                                    py::arg("meta") = probe[0]);
    return py::make_tuple(binned, probe[1]);
}

py::object dask_run_binning(vm::Args& a) {
    py::object data = a.get("data");
    const py::object& column = a.get("column");
    py::object nbins = a.get("nbins");
    const bool include_missing = vm::truth(a.get("include_missing"));
    const bool right = vm::truth(a.get("right"));
    const bool include_lowest = vm::truth(a.get("include_lowest"));
    if (vm::truth(a.get("tree_binning"))) no_tree("run_binning");
    check_input(data, column, "run_binning");
    py::object stats = first_stats(data, column, py::none(), py::none(), py::none());
    auto [rows, missing] = rows_and_missing(stats);
    if (rows == 0 || missing == rows) {
        auto [num_name, rng_name] = vm::unpack2(a.get("bin_colnames"));
        py::dict assign;
        assign[num_name] = include_missing ? py::int_(0) : py::int_(1);
        assign[rng_name] = py::str(include_missing ? "Missing" : "All");
        return py::make_tuple(data.attr("assign")(**assign), py::list());
    }
    auto [num_col, rng_col] = bin_column_names(a.get("bin_colnames"), "run_binning");
    if (vm::is_int_type(nbins)) {
        if (right && !include_lowest) {
            const double lo = py::cast<double>(stats[py::int_(2)]);
            if (lo == -std::numeric_limits<double>::infinity()) {
                const long long n = dask_rows_equal(data[column], lo);
                throw py::value_error("run_binning: column " + vm::py_repr(column) + " holds -inf in " +
                                      std::to_string(n) +
                                      " row(s), which no bin can hold (the bins cut without given edges are open at "
                                      "-inf); replace -inf with a finite value or NaN");
            }
        }
        nbins = vm::builtin("int")(self_attr("get_max_nbins")(rows_only(rows), nbins, a.get("min_bin_prop")));
    }
    if (!include_missing) {
        py::list subset;
        subset.append(column);
        data = data.attr("dropna")(py::arg("subset") = subset);
    }
    py::dict qkw = a.pick({"column", "precision", "equal_freq", "right", "include_lowest", "tree_binning", "target",
                           "ascending", "include_missing", "random_state", "spec_values"});
    qkw["data"] = data;
    qkw["nbins"] = nbins;
    qkw["labels"] = py::none();
    // The edges only: the binned column itself is cut per partition below.
    bool empty = false;
    py::object edges = dask_edges(data, column, nbins, a.get("precision"), vm::truth(a.get("equal_freq")),
                                  a.get("min_bin_prop"), include_missing, py::int_(-999999), a.get("spec_values"),
                                  empty);
    py::object bin_edges;
    py::dict pkw = a.pick({"column", "precision", "equal_freq", "right", "include_lowest", "ascending",
                           "include_missing", "spec_values"});
    pkw["labels"] = py::none();
    pkw["tree_binning"] = py::bool_(false);
    if (empty) {
        pkw["nbins"] = py::list();
        bin_edges = py::list();
    } else {
        pkw["nbins"] = vm::builtin("list")(edges);
        py::tuple probe = self_attr("quick_binning")(data.attr("_meta"), **pkw);
        bin_edges = probe[1];
    }
    py::dict lkw;
    lkw["edges"] = bin_edges;
    lkw["precision"] = a.get("precision");
    lkw["ascending"] = a.get("ascending");
    lkw["left_sign"] = py::str(include_lowest ? "[" : "(");
    lkw["right_sign"] = py::str(right ? "]" : ")");
    py::list labels = self_attr("get_bin_range")(**lkw);
    py::dict wkw;
    wkw["quick"] = pkw;
    wkw["labels"] = labels;
    wkw["start"] = py::int_(include_missing ? 0 : 1);
    wkw["num_col"] = num_col;
    wkw["rng_col"] = rng_col;
    py::object meta = self_attr("_dask_run_binning_part")(data.attr("_meta"), wkw);
    py::object out = data.attr("map_partitions")(self_attr("_dask_run_binning_part"), wkw, py::arg("meta") = meta);
    return py::make_tuple(out, bin_edges);
}

void register_dask_parts(py::module_& m) {
    // The per-partition work of the dask entries (pickled by reference).
    vm::def(m, "_dask_binned_part", {vm::req("part"), vm::req("kwargs")}, [](vm::Args& a) {
        py::dict kw = a[1];
        py::tuple r = self_attr("quick_binning")(a[0], **kw);
        return py::object(r[0]);
    });
    vm::def(m, "_dask_run_binning_part", {vm::req("part"), vm::req("kwargs")}, [](vm::Args& a) {
        py::dict w = a[1];
        py::dict qkw = w["quick"];
        py::object frame = a[0].attr("copy")(py::arg("deep") = false);
        py::tuple r = self_attr("quick_binning")(frame, **qkw);
        write_bin_columns(frame, r[0], w["labels"], py::cast<long long>(w["start"]), w["num_col"], w["rng_col"],
                          qkw["column"], "run_binning");
        return frame;
    });
}

}  // namespace cut_engine
