// The binning entries on a dask frame: the edges come from exact passes over
// the partitions (Velmora.Core.Dask_Bridge), the bin columns from the pandas
// path run on each partition with those edges, lazily.  Every number the
// pandas path computes on the whole column (row counts, percentiles, minimum
// and maximum) is computed from merged integer counts or picked values, so
// the edges and labels are the pandas path's.
#include "Core/Cut_Engine/chi2_path.hpp"
#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/equal_width.hpp"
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

[[noreturn]] void no_tree(const char* who) { vm::dask_no_tree(who); }

// What the edge search of one column ended with: the edge list (or the
// given edges), no value to bin (`empty`), or the error the pandas path
// would raise for it (kept, so a later column's error never wins over an
// earlier column's).
struct ColumnEdges {
    py::object edges;
    bool empty = false;
    bool skip = false;  // nothing to search (the caller decided the column)
    std::exception_ptr error;
};

struct EdgeOpts {
    py::object precision, min_bin_prop, fillna, spec_values;
    bool equal_freq = true, include_missing = true, right = true, open_outer = true;
    // The frame binned is `data` without the rows missing the column (the
    // search reads `data` and leaves those rows out by count).
    bool dropped = false;
};

// The settings an entry's own arguments give the edge search (the fill
// value and the outer cuts are the entry's to set).
EdgeOpts edge_opts(vm::Args& a) {
    EdgeOpts o;
    o.precision = a.get("precision");
    o.min_bin_prop = a.get("min_bin_prop");
    o.spec_values = a.get("spec_values");
    o.equal_freq = vm::truth(a.get("equal_freq"));
    o.include_missing = vm::truth(a.get("include_missing"));
    o.right = vm::truth(a.get("right"));
    return o;
}

// Runs `step`; an ordinary Python error (not an interrupt) is kept in `err`.
template <class F>
void keep_error(std::exception_ptr& err, F&& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        err = std::current_exception();
    } catch (std::exception&) {
        err = std::current_exception();
    }
}

// The Python exception a kept error stands for.
py::object exception_object(const std::exception_ptr& err) {
    try {
        std::rethrow_exception(err);
    } catch (py::error_already_set& e) {
        return e.value();
    } catch (py::builtin_exception& e) {
        e.set_error();
        py::error_already_set f;
        return f.value();
    } catch (std::exception& e) {
        return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
    }
}

py::dict stats_of(const py::object& data, const py::list& cols, const py::object& precision, const py::object& fillna,
                  const py::object& exclude) {
    if (cols.empty()) return py::dict();
    return bridge("column_stats")(data, cols, precision, fillna, exclude);
}

// The edge lists the pandas path cuts the columns with, computed over the
// partitions in passes shared by every column: one of the kept values'
// statistics, one of the raw missing counts (when needed and not given in
// `raw`), the percentile passes of all columns together (every column's
// percentages asked at once) or one of the lowest values other than the fill
// value (equal width with missing values binned).  nbins[i] is column i's
// bin count or edge list; out[i] its result.
void dask_edges_many(const py::object& data, const py::list& columns, const std::vector<py::object>& nbins,
                     const EdgeOpts& o, py::object raw, std::vector<ColumnEdges>& out,
                     const py::object& kept = py::none()) {
    py::object np = vm::np();
    const size_t n = py::len(columns);
    std::vector<size_t> live;
    for (size_t i = 0; i < n; ++i) {
        if (out[i].error || out[i].skip) continue;
        if (!vm::is_int_type(nbins[i])) {
            out[i].edges = nbins[i];
            continue;
        }
        live.push_back(i);
    }
    if (live.empty()) return;
    py::object fill = o.include_missing ? o.fillna : py::object(py::none());
    py::list live_cols;
    for (size_t i : live) live_cols.append(columns[i]);
    // The kept values' statistics (given when the caller read them with the raw ones).
    py::dict st = kept.is_none() ? stats_of(data, live_cols, o.precision, fill, o.spec_values) : py::dict(kept);
    if ((o.include_missing || o.dropped) && raw.is_none()) raw = stats_of(data, live_cols, py::none(), py::none(), py::none());
    struct Work {
        long long rows = 0, missing = 0, raw_missing = 0;
        double lo = 0, hi = 0;
        py::object nbins, pcts;
        bool had_missing = false;
    };
    std::vector<Work> w(n);
    std::vector<double> all_pcts;
    for (size_t i : live) {
        keep_error(out[i].error, [&] {
            py::tuple s = st[columns[i]];
            Work& c = w[i];
            c.rows = py::cast<long long>(s[0]);
            c.missing = py::cast<long long>(s[1]);
            c.lo = py::cast<double>(s[2]);
            c.hi = py::cast<double>(s[3]);
            if (!raw.is_none()) c.raw_missing = py::cast<long long>(raw[columns[i]][py::int_(1)]);
            if (o.dropped) {
                c.rows -= c.raw_missing;
                c.missing -= c.raw_missing;
            }
            // The rows kept for the cut points: not missing (unless filled), not special.
            if (c.rows - c.missing == 0) {
                out[i].empty = true;
                return;
            }
            c.nbins = vm::builtin("int")(self_attr("get_max_nbins")(rows_only(c.rows), nbins[i], o.min_bin_prop));
            c.had_missing = o.include_missing && c.raw_missing > 0;
            if (o.equal_freq) {
                c.pcts = equal_freq_pcts(c.nbins);
                for (py::handle p : c.pcts) all_pcts.push_back(py::cast<double>(p));
            }
        });
    }
    auto searched = [&](size_t i) { return !out[i].error && !out[i].empty; };
    py::dict q, lowest_stats;
    if (o.equal_freq) {
        // One search for every column: the union of their percentages.
        std::sort(all_pcts.begin(), all_pcts.end());
        all_pcts.erase(std::unique(all_pcts.begin(), all_pcts.end()), all_pcts.end());
        py::list cols;
        for (size_t i : live)
            if (searched(i) && py::len(w[i].pcts) > 0) cols.append(columns[i]);
        if (!cols.empty()) {
            py::list pl;
            for (double p : all_pcts) pl.append(py::float_(p));
            q = bridge("quantiles")(data, cols, pl, o.precision, fill, o.spec_values);
        }
    } else if (o.include_missing) {
        // lowest: the rounded values other than the fill value (pandas'
        // replace(fillna, nan).min()); highest: the kept values' maximum.
        py::list cols;
        for (size_t i : live)
            if (searched(i)) cols.append(columns[i]);
        py::list ex;
        ex.append(o.fillna);
        lowest_stats = stats_of(data, cols, o.precision, py::none(), ex);
    }
    for (size_t i : live) {
        if (!searched(i)) continue;
        keep_error(out[i].error, [&] {
            const Work& c = w[i];
            const py::object column = columns[i];
            py::object raw_col = data[column];
            py::object cuts;
            if (o.equal_freq) {
                py::list pts;
                if (py::len(c.pcts) > 0) {
                    // This column's percentages picked from the union: numpy
                    // scalars, as the search gives them.
                    std::vector<int64_t> at;
                    for (py::handle p : c.pcts)
                        at.push_back(std::lower_bound(all_pcts.begin(), all_pcts.end(), py::cast<double>(p)) -
                                     all_pcts.begin());
                    py::array_t<int64_t> idx(static_cast<py::ssize_t>(at.size()), at.data());
                    pts = vm::builtin("list")(np.attr("asarray")(q[column])[idx]);
                }
                for (py::handle p : pts)
                    if (std::isnan(py::cast<double>(vm::builtin("float")(p)))) refuse_infinite(raw_col, column, true);
                if (o.open_outer) pts = open_outer_cuts(pts, o.precision, c.lo, c.hi, o.right);
                if (c.had_missing) pts.append(o.fillna);
                cuts = pts + o.spec_values;
            } else {
                py::object lowest = o.include_missing ? py::object(lowest_stats[column][py::int_(2)])
                                                      : py::object(py::float_(c.lo));
                py::object highest = py::float_(c.hi);
                for (const py::object& end : {lowest, highest})
                    if (std::isinf(py::cast<double>(end))) refuse_infinite(raw_col, column, false);
                py::object pts = vm::equal_width_points(lowest, highest, c.nbins)[py::slice(1, -1, 1)];
                if (o.include_missing) pts = np.attr("sort")(np.attr("unique")(np.attr("append")(pts, o.fillna)));
                cuts = vm::builtin("list")(pts) + o.spec_values;
            }
            out[i].edges = edges_of_cuts(cuts, o.precision);
        });
    }
}

// One column's edge search as the single-column entries run it.
py::object dask_edges(const py::object& data, const py::object& column, py::object nbins, const EdgeOpts& o,
                      const py::object& raw, bool& empty) {
    py::list cols;
    cols.append(column);
    std::vector<ColumnEdges> out(1);
    dask_edges_many(data, cols, {nbins}, o, raw, out);
    if (out[0].error) std::rethrow_exception(out[0].error);
    empty = out[0].empty;
    return out[0].edges;
}

// How run_binning bins each column of a dask frame: the edges, and what
// each partition does (the quick binning's keywords and labels, or the one
// bin of an empty / all-missing column).  The statistics every column needs
// come from passes shared by all the columns; each column's error, the one
// the pandas path would raise for it, is kept in column order.
struct RunOpts {
    EdgeOpts e;  // the settings the edge search shares
    py::object nbins, ascending;
    bool include_lowest = false;
};

struct BinPlan {
    py::dict plan;
    std::exception_ptr error;
};

std::vector<BinPlan> run_binning_plans(const py::object& data, const py::list& columns, const py::list& colnames,
                                       const RunOpts& r) {
    const size_t n = py::len(columns);
    EdgeOpts eo = r.e;
    eo.fillna = py::int_(-999999);
    eo.open_outer = true;
    // Without missing values binned, their rows are left out of the bins.
    eo.dropped = !r.e.include_missing;
    // The raw statistics of every column and, when the edges are searched,
    // those of the values the search keeps, in one pass.
    py::dict raw, kept_stats;
    if (vm::is_int_type(r.nbins) && n > 0) {
        py::list sets;
        sets.append(py::make_tuple(columns, py::none(), py::none(), py::none()));
        sets.append(py::make_tuple(columns, eo.precision, eo.include_missing ? eo.fillna : py::object(py::none()),
                                   eo.spec_values));
        py::list both = bridge("_column_stats_sets")(data, sets);
        raw = both[0];
        kept_stats = both[1];
    } else {
        raw = stats_of(data, columns, py::none(), py::none(), py::none());
    }
    std::vector<ColumnEdges> edges(n);
    std::vector<py::object> nb(n, r.nbins);
    std::vector<BinPlan> plans(n);
    std::vector<std::pair<py::object, py::object>> names(n);
    for (size_t i = 0; i < n; ++i) {
        keep_error(plans[i].error, [&] {
            const py::object column = columns[i];
            plans[i].plan["column"] = column;
            py::object stats = raw[column];
            auto [rows, missing] = rows_and_missing(stats);
            plans[i].plan["missing"] = py::bool_(missing > 0);  // the column misses a value
            if (rows == 0 || missing == rows) {
                auto [num_name, rng_name] = vm::unpack2(colnames[i]);
                py::dict assign;
                assign[num_name] = r.e.include_missing ? py::int_(0) : py::int_(1);
                assign[rng_name] = py::str(r.e.include_missing ? "Missing" : "All");
                plans[i].plan["assign"] = assign;
                plans[i].plan["edges"] = py::list();
                edges[i].skip = true;
                return;
            }
            names[i] = bin_column_names(colnames[i], "run_binning");
            if (vm::is_int_type(r.nbins)) {
                if (r.e.right && !r.include_lowest) {
                    const double lo = py::cast<double>(stats[py::int_(2)]);
                    if (lo == -std::numeric_limits<double>::infinity()) {
                        const long long k = dask_rows_equal(data[column], lo);
                        throw py::value_error(
                            "run_binning: column " + vm::py_repr(column) + " holds -inf in " + std::to_string(k) +
                            " row(s), which no bin can hold (the bins cut without given edges are open at "
                            "-inf); replace -inf with a finite value or NaN");
                    }
                }
                nb[i] = vm::builtin("int")(self_attr("get_max_nbins")(rows_only(rows), r.nbins, r.e.min_bin_prop));
            }
        });
        if (plans[i].error) edges[i].skip = true;
    }
    dask_edges_many(data, columns, nb, eo, raw, edges, vm::is_int_type(r.nbins) ? py::object(kept_stats) : py::object(py::none()));
    py::object meta = vm::dask_meta(data);
    // Each column's quick binning keywords and edges, as a partition cuts it.
    std::vector<py::dict> pkws(n);
    std::vector<py::object> bin_edges(n);
    py::list specs;                 // (column, edges) of the columns cut at edges of their own
    std::vector<size_t> spec_of;    // the column of each entry of specs
    for (size_t i = 0; i < n; ++i) {
        if (plans[i].error || plans[i].plan.contains("assign")) continue;
        if (edges[i].error) {
            plans[i].error = edges[i].error;
            continue;
        }
        keep_error(plans[i].error, [&] {
            py::dict pkw;
            pkw["column"] = columns[i];
            pkw["precision"] = r.e.precision;
            pkw["equal_freq"] = py::bool_(r.e.equal_freq);
            pkw["right"] = py::bool_(r.e.right);
            pkw["include_lowest"] = py::bool_(r.include_lowest);
            pkw["ascending"] = r.ascending;
            pkw["include_missing"] = py::bool_(r.e.include_missing);
            pkw["spec_values"] = r.e.spec_values;
            pkw["labels"] = py::none();
            pkw["tree_binning"] = py::bool_(false);
            if (edges[i].empty) {
                pkw["nbins"] = py::list();
                bin_edges[i] = py::list();
            } else {
                pkw["nbins"] = vm::builtin("list")(edges[i].edges);
                py::tuple probe = self_attr("quick_binning")(meta, **pkw);
                bin_edges[i] = probe[1];
                if (vm::is_int_type(r.nbins) && py::len(bin_edges[i]) >= 4) {
                    specs.append(py::make_tuple(columns[i], vm::np().attr("asarray")(bin_edges[i], py::arg("dtype") = "float64")));
                    spec_of.push_back(i);
                }
            }
            pkws[i] = pkw;
        });
    }
    // Edges of our own keep no empty bin inside the column's range (as on
    // pandas): the rows per bin of every such column in one pass.
    if (!spec_of.empty()) {
        py::list cols;
        for (size_t i : spec_of) cols.append(columns[i]);
        py::object fill = r.e.include_missing ? py::object(py::int_(-999999)) : py::object(py::none());
        py::object counted = bridge("map_reduce")(data[cols], bridge("_part_bin_rows"),
                                                  py::make_tuple(specs, py::bool_(r.e.right),
                                                                 py::bool_(r.include_lowest), r.e.precision, fill),
                                                  py::none(), py::str("bin rows"));
        for (size_t s = 0; s < spec_of.size() && !counted.is_none(); ++s) {
            const size_t i = spec_of[s];
            keep_error(plans[i].error, [&] {
                auto rows = vm::c_view_of<int64_t>(py::list(counted)[s], "bin rows", "run_binning",
                                                   py::len(bin_edges[i]));
                auto ne = edges_closing_rows(bin_edges[i], rows.data(), r.e.right, r.e.spec_values, r.e.precision);
                if (!ne) return;
                pkws[i]["nbins"] = *ne;
                pkws[i]["spec_values"] = py::list();   // already among the kept edges
                py::tuple probe = self_attr("quick_binning")(meta, **pkws[i]);
                bin_edges[i] = probe[1];
            });
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (plans[i].error || plans[i].plan.contains("assign")) continue;
        keep_error(plans[i].error, [&] {
            py::dict lkw;
            lkw["edges"] = bin_edges[i];
            lkw["precision"] = r.e.precision;
            lkw["ascending"] = r.ascending;
            lkw["left_sign"] = py::str(r.include_lowest ? "[" : "(");
            lkw["right_sign"] = py::str(r.e.right ? "]" : ")");
            py::list labels = self_attr("get_bin_range")(**lkw);
            py::dict wkw;
            wkw["quick"] = pkws[i];
            wkw["labels"] = labels;
            wkw["start"] = py::int_(r.e.include_missing ? 0 : 1);
            wkw["num_col"] = names[i].first;
            wkw["rng_col"] = names[i].second;
            plans[i].plan["kwargs"] = wkw;
            plans[i].plan["edges"] = bin_edges[i];
            plans[i].plan["dropna"] = py::bool_(!r.e.include_missing);
        });
    }
    return plans;
}

py::list subset_of(const py::dict& plan) {
    py::list subset;
    subset.append(plan["column"]);
    return subset;
}

// A plan applied lazily to a dask frame holding its column.
py::object binned_frame(const py::object& frame, const py::dict& plan) {
    if (plan.contains("assign")) return frame.attr("assign")(**py::dict(plan["assign"]));
    py::object f = frame;
    if (vm::truth(plan["dropna"])) f = f.attr("dropna")(py::arg("subset") = subset_of(plan));
    py::object part = self_attr("_dask_run_binning_part");
    py::object meta = part(vm::dask_meta(f), plan["kwargs"]);
    return f.attr("map_partitions")(part, plan["kwargs"], py::arg("meta") = meta);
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
    EdgeOpts eo = edge_opts(a);
    eo.fillna = a.get("fillna");
    eo.open_outer = OpenOuterScope::on();
    py::object edges = dask_edges(data, column, a.get("nbins"), eo, py::none(), empty);
    if (empty) return py::make_tuple(vm::pd().attr("Series")(), py::list());
    py::dict kw = part_kwargs(a, edges);
    // The pandas path on an empty slice gives the categories and the edges.
    py::object meta = vm::dask_meta(data);
    py::tuple probe = self_attr("quick_binning")(meta, **kw);
    py::object binned = data.attr("map_partitions")(self_attr("_dask_binned_part"), kw,
                                                    py::arg("meta") = probe[0]);
    return py::make_tuple(binned, probe[1]);
}

namespace {

RunOpts run_opts(vm::Args& a) {
    RunOpts r;
    r.e = edge_opts(a);
    r.nbins = a.get("nbins");
    r.ascending = a.get("ascending");
    r.include_lowest = vm::truth(a.get("include_lowest"));
    return r;
}

}  // namespace

py::object dask_run_binning(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& column = a.get("column");
    if (vm::truth(a.get("tree_binning"))) no_tree("run_binning");
    check_input(data, column, "run_binning");
    py::list cols, names;
    cols.append(column);
    names.append(a.get("bin_colnames"));
    std::vector<BinPlan> plans = run_binning_plans(data, cols, names, run_opts(a));
    if (plans[0].error) std::rethrow_exception(plans[0].error);
    return py::make_tuple(binned_frame(data, plans[0].plan), plans[0].plan["edges"]);
}

namespace {

// calc_equi_cutpoints of the column read over the partitions: its distinct
// values when there are no more than `bins`, else the order statistics at
// numpy's "higher" positions (equal frequency) or the equal-width points;
// then the special values and their upper bounds.
py::object dask_equi_cuts(const py::object& data, const DaskChi2Args& o, const py::object& binner,
                          const py::object& meta_col, const py::object& fill, long long n, double lo, double hi) {
    py::object np = vm::np();
    const py::object& bins = o.init_equi_bins;
    py::list cols;
    cols.append(o.column);
    const long long cap = py::cast<long long>(bins) + 1;
    py::tuple merged = bridge("map_reduce")(data[cols], self_attr("_dask_distinct_upto"),
                                            py::make_tuple(o.column, fill, py::int_(cap)),
                                            self_attr("_dask_distinct_merge"), py::str("distinct values"));
    py::object few = merged[1];
    py::object cuts;
    if (py::int_(py::len(few)) <= bins) {
        cuts = np.attr("sort")(few);
    } else if (vm::truth(o.equal_freq)) {
        py::object levels = np.attr("arange")(1, bins) / bins;
        py::object q = np.attr("true_divide")(levels * py::float_(100.0), 100);
        py::object idx = np.attr("ceil")(py::int_(n - 1) * q).attr("astype")(np.attr("intp"));
        py::dict got = bridge("order_stats")(data, cols, vm::builtin("list")(idx), py::none(), fill, py::none());
        cuts = np.attr("array")(got[o.column], py::arg("dtype") = "float64");
    } else {
        cuts = vm::equal_width_steps(py::float_(lo), py::float_(hi), bins)[py::slice(1, std::nullopt, std::nullopt)];
    }
    py::object sv = binner.attr("spec_values");
    if (!vm::is_none(sv) && vm::truth(sv)) {
        sv.attr("sort")();
        py::object is_int = vm::pd().attr("api").attr("types").attr("is_integer_dtype");
        py::object d = vm::truth(is_int(meta_col)) ? py::object(py::int_(1)) : binner.attr("spec_digit");
        PyObject* st = PyNumber_Power(py::float_(0.1).ptr(), d.ptr(), Py_None);
        if (!st) throw py::error_already_set();
        py::object step = py::reinterpret_steal<py::object>(st);
        py::list extra;
        for (py::handle s : sv) extra.append(s);
        for (py::handle s : sv) extra.append(py::reinterpret_borrow<py::object>(s) + step);
        cuts = np.attr("sort")(np.attr("append")(cuts, extra));
    }
    return cuts;
}

}  // namespace

std::pair<py::object, py::object> dask_chi2_binning(const py::object& data, const DaskChi2Args& o) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    py::object np = vm::np();
    const char* who = o.who;
    check_chi2_p(o.chi2_p, "chi2_p");
    vm::distinct_columns(o.column, o.tgt_name, who, "column", "tgt_name");
    {
        py::list cols;
        cols.append(o.column);
        cols.append(o.tgt_name);
        bridge("check_columns")(data, cols, cols, py::str(who), py::arg("targets") = vm::dask_target_named(o.tgt_name));
    }
    auto [num_col, rng_col] = bin_column_names(o.bin_colnames, who);
    const bool include_missing = vm::truth(o.include_missing);
    const bool ascending = vm::truth(o.ascending);
    py::object specials = chi2_specials(include_missing, o.fillna, o.spec_values);
    // The column as the binner reads it: missing values filled, or their rows left out.
    py::object fill = include_missing ? o.fillna : py::object(py::none());
    py::object meta_col = vm::dask_meta(data)[o.column];
    py::list one;
    one.append(o.column);
    py::object stats = stats_of(data, one, py::none(), fill, py::none())[o.column];
    auto [rows, missing] = rows_and_missing(stats);
    const long long n = rows - missing;
    if (n == 0)
        throw py::value_error(std::string(who) + ": column " + vm::py_repr(o.column) + " has no value to bin");
    // A pyarrow integer or bool column is binned as the numpy column the
    // pandas path reads it as, which depends on whether it misses a value.
    const py::object own = meta_col.attr("dtype");
    if (vm::plain_dtype_by_missing(own)) {  // one count of the column
        py::object raw = fill.is_none() ? stats : py::object(stats_of(data, one, py::none(), py::none(), py::none())[o.column]);
        meta_col = meta_col.attr("astype")(vm::plain_dtype(own, rows_and_missing(raw).second > 0));
    }
    const double lo = py::cast<double>(stats[py::int_(2)]), hi = py::cast<double>(stats[py::int_(3)]);

    py::object binner = self_attr("NumVarBinning")(py::arg("var_name") = o.column, py::arg("spec_values") = specials,
                                                   py::arg("spec_digit") = o.precision);
    const bool own_cuts = vm::is_none(o.init_points);
    py::object init_points =
        own_cuts ? dask_equi_cuts(data, o, binner, meta_col, fill, n, lo, hi) : py::object(o.init_points);
    py::object min_cnt = np.attr("floor")(py::int_(n) * o.min_bin_prop);
    // Rows, target 1 and target 0 per bin (row k at 3k..3k+2), read through
    // an aligned copy: a merged result may come unpickled into any buffer.
    auto counts = [&](const std::vector<double>& edges, bool with_target) {
        py::array_t<double> e(static_cast<py::ssize_t>(edges.size()), edges.data());
        py::object c = bridge("bin_counts")(data, o.column, e, with_target ? o.tgt_name : py::object(py::none()),
                                            py::bool_(false), py::bool_(false), py::none(), fill, py::none());
        auto v = vm::c_view_of<int64_t>(c.attr("reshape")(-1), "bin counts", who,
                                        static_cast<py::ssize_t>(3 * edges.size()));
        return std::vector<int64_t>(v.data(), v.data() + v.size());
    };
    // The initial bins: rows per candidate bin, with the target counts kept
    // for the pivot (the bins the binner drops are empty).
    std::vector<double> cand;
    std::vector<int64_t> cand_counts;
    BinCounter first = [&](const std::vector<double>& edges) {
        cand = edges;
        cand_counts = counts(edges, true);
        std::vector<size_t> r(edges.size() - 1);
        for (size_t k = 0; k + 1 < edges.size(); ++k) r[k] = static_cast<size_t>(cand_counts[3 * k]);
        return r;
    };
    const std::vector<double> init_edges = modify_points_counted(binner, meta_col, init_points, true, lo, hi, first);
    const size_t m = init_edges.size();
    std::vector<double> c0(m - 1, 0.0), c1(m - 1, 0.0);
    for (size_t k = 0; k + 1 < cand.size(); ++k) {
        if (cand_counts[3 * k] == 0) continue;
        const size_t b = static_cast<size_t>(std::upper_bound(init_edges.begin(), init_edges.end(), cand[k]) -
                                             init_edges.begin()) - 1;
        c1[b] += static_cast<double>(cand_counts[3 * k + 1]);
        c0[b] += static_cast<double>(cand_counts[3 * k + 2]);
    }
    double any0 = 0.0, any1 = 0.0;
    for (size_t k = 0; k + 1 < m; ++k) {
        any0 += c0[k];
        any1 += c1[k];
    }
    require_both_classes(any0, any1, o.tgt_name, who);

    const std::string var = vm::py_str(o.column);
    vm::root_log_info("\n---------------- [" + var + " : Auto binning] ----------------");
    vm::root_log_info("PARAMS: max_bins=" + vm::py_str(o.nbins) + ", min_cnt_in_bin=" + vm::py_str(min_cnt) +
                      ", criteria=chi2");
    if (own_cuts) {
        vm::root_log_info("-------- [" + var + " : EquiX Binning] --------");
        vm::root_log_info("PARAMS: bins=" + vm::py_str(o.init_equi_bins) +
                          ", equi_method=" + (vm::truth(o.equal_freq) ? "equif" : "equid"));
    }
    auto darr = [](const std::vector<double>& v) {
        return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
    };
    std::vector<double> nn(m - 1), tr(m - 1);
    for (size_t k = 0; k + 1 < m; ++k) {
        nn[k] = c0[k] + c1[k];
        tr[k] = c1[k] / nn[k];
    }
    py::object init_arr = darr(init_edges);
    py::dict pcols;
    pcols[py::int_(0)] = darr(c0);
    pcols[py::int_(1)] = darr(c1);
    pcols[py::str("n")] = darr(nn);
    pcols[py::str("tr")] = darr(tr);
    py::object pvt =
        vm::pd().attr("DataFrame")(pcols, py::arg("index") = init_arr[py::slice(std::nullopt, -1, std::nullopt)]);
    py::object points = merged_points(binner, pvt, init_arr, o.nbins, min_cnt, o.chi2_p, var);
    BinCounter rows_only_counter = [&](const std::vector<double>& edges) {
        const std::vector<int64_t> c = counts(edges, false);
        std::vector<size_t> r(edges.size() - 1);
        for (size_t k = 0; k + 1 < edges.size(); ++k) r[k] = static_cast<size_t>(c[3 * k]);
        return r;
    };
    std::vector<double> bounds = modify_points_counted(binner, meta_col, points, true, lo, hi, rows_only_counter);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    py::list bound_list, edges;
    for (double b : bounds) {
        bound_list.append(py::float_(b));
        if (b == kInf) edges.append(np.attr("inf"));
        else if (b == -kInf) edges.append(-np.attr("inf"));
        else edges.append(py::float_(b));
    }
    py::dict lkw;
    lkw["edges"] = bound_list;
    lkw["precision"] = o.precision;
    lkw["ascending"] = o.ascending;
    lkw["left_sign"] = py::str(ascending ? "[" : "(");
    lkw["right_sign"] = py::str(ascending ? ")" : "]");
    py::list labels = self_attr("get_bin_range")(**lkw);

    // The rows numbered 0..n-1 across the partitions, as the pandas path's
    // reset_index numbers them (the rows a missing value takes out leave
    // gaps).  The numbers are a running count over the frame's own rows, in
    // the same graph as the rows they number: a selection of the frame may
    // be read in other partitions (dask fuses small files when a call reads
    // fewer columns), so no count of another selection is looked up by
    // position, and no pass runs here.
    py::object counted = data.attr("map_partitions")(self_attr("_dask_row_ones"),
                                                     py::arg("meta") = self_attr("_dask_row_ones")(vm::dask_meta(data)));
    py::object renumber = self_attr("_dask_renumbered_part");
    py::object renumbered = data.attr("map_partitions")(renumber, counted.attr("cumsum")(),
                                                        py::arg("meta") = renumber(vm::dask_meta(data), py::none()),
                                                        py::arg("align_dataframes") = false);
    py::object kept = renumbered;
    if (!include_missing) kept = renumbered[renumbered[o.column].attr("isnull")().attr("__invert__")()];
    py::dict w;
    w["column"] = o.column;
    w["fill"] = fill;
    w["edges"] = bound_list;
    w["labels"] = labels;
    w["start"] = py::int_(include_missing ? 0 : 1);
    w["ascending"] = py::bool_(ascending);
    w["num_col"] = num_col;
    w["rng_col"] = rng_col;
    w["who"] = py::str(who);
    py::object meta = self_attr("_dask_chi2_part")(vm::dask_meta(kept), w);
    py::object out = kept.attr("map_partitions")(self_attr("_dask_chi2_part"), w, py::arg("meta") = meta);
    return {out, edges};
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
    // One per row of a partition (int64), on the partition's index: their
    // running sum over the frame numbers the rows.
    vm::def(m, "_dask_row_ones", {vm::req("part")}, [](vm::Args& a) {
        return vm::pd().attr("Series")(py::int_(1), py::arg("index") = a[0].attr("index"), py::arg("dtype") = "int64");
    });
    // A partition with its rows numbered 0.. across the frame (a RangeIndex):
    // `counts`, the running count of the rows to the end of each row of the
    // partition (None: numbered from 0).
    vm::def(m, "_dask_renumbered_part", {vm::req("part"), vm::req("counts")}, [](vm::Args& a) {
        const long long n = static_cast<long long>(py::len(a[0]));
        long long start = 0;
        if (!vm::is_none(a[1]) && n > 0) {
            if (static_cast<long long>(py::len(a[1])) != n)
                throw py::value_error("chi2_binning: a partition's row numbers do not match its rows");
            start = py::cast<long long>(a[1].attr("iloc")[py::int_(0)]) - 1;
        }
        return a[0].attr("set_axis")(vm::pd().attr("RangeIndex")(start, start + n), py::arg("axis") = 0);
    });
    // Up to `cap` smallest distinct values of a partition's column (filled as
    // the binner reads it), in order of first appearance before the sort.
    vm::def(m, "_dask_distinct_upto", {vm::req("part"), vm::req("column"), vm::req("fill"), vm::req("cap")},
            [](vm::Args& a) {
                py::object col = vm::one_column(a[0], a[1], "chi2_binning");
                // Filled as numbers: a nullable bool column as its 0/1 floats.
                if (!vm::is_none(a[2])) col = vm::wide_float(col).attr("fillna")(a[2]);
                py::object u = vm::pd().attr("unique")(col.attr("dropna")().attr("to_numpy")());
                py::object s = vm::np().attr("sort")(u, py::arg("kind") = "stable");
                return py::make_tuple(a[3], s[py::slice(0, py::cast<py::ssize_t>(a[3]), 1)]);
            });
    vm::def(m, "_dask_distinct_merge", {vm::req("a"), vm::req("b")}, [](vm::Args& a) {
        py::object np = vm::np();
        py::tuple x = a[0], y = a[1];
        const py::ssize_t cap = py::cast<py::ssize_t>(x[0]);
        py::object u = vm::pd().attr("unique")(np.attr("concatenate")(py::make_tuple(x[1], y[1])));
        py::object s = np.attr("sort")(u, py::arg("kind") = "stable");
        return py::make_tuple(x[0], s[py::slice(0, cap, 1)]);
    });
    // The chi-square bin columns of one partition: pandas' cut of the column
    // (filled as the binner reads it) at the merged edges, left-closed.
    vm::def(m, "_dask_chi2_part", {vm::req("part"), vm::req("kwargs")}, [](vm::Args& a) {
        py::dict w = a[1];
        py::object frame = a[0].attr("copy")(py::arg("deep") = false);
        py::object col = vm::one_column(frame, w["column"], "chi2_binning");
        if (!vm::is_none(w["fill"])) col = vm::wide_float(col).attr("fillna")(w["fill"]);
        py::object edges = vm::np().attr("array")(w["edges"], py::arg("dtype") = "float64");
        py::object binned = cut_series(col, edges, py::none(), py::bool_(false), py::bool_(false)).first;
        if (!vm::truth(w["ascending"])) {
            py::list cats = vm::builtin("list")(binned.attr("cat").attr("categories"));
            cats.attr("reverse")();
            binned = binned.attr("cat").attr("reorder_categories")(cats, py::arg("ordered") = true);
        }
        const std::string who = vm::py_str(w["who"]);
        write_bin_columns(frame, binned, w["labels"], py::cast<long long>(w["start"]), w["num_col"], w["rng_col"],
                          w["column"], who.c_str());
        return frame;
    });
    // run_binning of several columns of one dask frame (the WOE transformer
    // bins all its variables so): one plan per column, the statistics of all
    // the columns read in shared passes; a column the pandas path would
    // refuse has the exception it would raise in its place (the caller raises
    // it once the columns before it are done).
    vm::def(m, "_dask_binning_plans",
            {vm::req("data"), vm::req("columns"), vm::req("bin_colnames"), vm::req("nbins"), vm::req("precision"),
             vm::req("min_bin_prop"), vm::req("include_missing"), vm::req("equal_freq"), vm::req("ascending"),
             vm::req("right"), vm::req("include_lowest"), vm::req("spec_values")},
            [](vm::Args& a) {
                py::list cols = vm::builtin("list")(a[1]);
                py::list names = vm::builtin("list")(a[2]);
                if (py::len(names) != py::len(cols))
                    throw py::value_error("_dask_binning_plans: one pair of bin column names per column");
                std::vector<BinPlan> plans = run_binning_plans(a[0], cols, names, run_opts(a));
                py::list out;
                for (auto& p : plans) out.append(p.error ? exception_object(p.error) : py::object(p.plan));
                return py::object(out);
            });
    // quick_binning of the non-missing values of several columns of one dask
    // frame (the PSI's expected side of many variables): the statistics and
    // percentiles of every column read in shared passes.  Per column: the
    // error the pandas path would raise for it, or (the bins' meta, the
    // edges), (None, []) for a column without a value.
    vm::def(m, "_dask_quick_edges_many",
            {vm::req("data"), vm::req("columns"), vm::req("nbins"), vm::req("precision"), vm::req("equal_freq"),
             vm::req("min_bin_prop")},
            [](vm::Args& a) {
                const py::object& data = a[0];
                py::list cols = vm::builtin("list")(a[1]);
                const size_t n = py::len(cols);
                EdgeOpts eo;
                eo.precision = a[3];
                eo.min_bin_prop = a[5];
                eo.fillna = py::int_(-999999);
                eo.spec_values = py::list();
                eo.equal_freq = vm::truth(a[4]);
                eo.include_missing = false;
                eo.right = true;
                eo.open_outer = OpenOuterScope::on();
                // Each column binned without its missing rows, as column.dropna() is.
                eo.dropped = true;
                py::list out;
                if (n == 0) return py::object(out);
                py::list sets;
                sets.append(py::make_tuple(cols, py::none(), py::none(), py::none()));
                sets.append(py::make_tuple(cols, eo.precision, py::none(), eo.spec_values));
                py::list both = bridge("_column_stats_sets")(data, sets);
                std::vector<ColumnEdges> edges(n);
                std::vector<py::object> nb(n, a[2]);
                dask_edges_many(data, cols, nb, eo, both[0], edges, both[1]);
                py::object meta = vm::dask_meta(data);
                for (size_t i = 0; i < n; ++i) {
                    std::exception_ptr err = edges[i].error;
                    py::object got;
                    if (!err) {
                        keep_error(err, [&] {
                            if (edges[i].empty) {
                                got = py::make_tuple(py::none(), py::list());
                                return;
                            }
                            py::dict kw;
                            kw["column"] = cols[i];
                            kw["labels"] = py::none();
                            kw["nbins"] = vm::builtin("list")(edges[i].edges);
                            kw["precision"] = eo.precision;
                            kw["equal_freq"] = py::bool_(eo.equal_freq);
                            kw["right"] = py::bool_(true);
                            kw["include_lowest"] = py::bool_(false);
                            kw["min_bin_prop"] = eo.min_bin_prop;
                            kw["tree_binning"] = py::bool_(false);
                            py::tuple probe = self_attr("quick_binning")(meta, **kw);
                            got = py::make_tuple(probe[0], probe[1]);
                        });
                    }
                    out.append(err ? exception_object(err) : got);
                }
                return py::object(out);
            });
    // A plan's binned frame of a dask frame (lazy), and of one pandas partition.
    vm::def(m, "_dask_binned_frame", {vm::req("frame"), vm::req("plan")},
            [](vm::Args& a) { return binned_frame(a[0], a[1]); });
    vm::def(m, "_dask_binned_plan_part", {vm::req("part"), vm::req("plan")}, [](vm::Args& a) {
        py::dict plan = a[1];
        if (plan.contains("assign")) return py::object(a[0].attr("assign")(**py::dict(plan["assign"])));
        py::object part = a[0];
        if (vm::truth(plan["dropna"])) part = part.attr("dropna")(py::arg("subset") = subset_of(plan));
        return py::object(self_attr("_dask_run_binning_part")(part, plan["kwargs"]));
    });
}

}  // namespace cut_engine
