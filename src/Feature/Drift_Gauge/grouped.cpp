// calculate_psi by group with a dask side.
//
// The groups are read from the distinct keys of both sides (grouped as the
// pandas path groups its stacked rows, so the keys, their form and their
// order are the same).  A dask side is then read in passes every group
// shares, whatever the number of groups: on the expected side the values
// present and their extremes per group, then the percentiles every group's
// equal-frequency edges need (the exact quantile passes, by group); each
// group's edges are made from those as quick_binning makes them from the
// group's rows; last, one pass per dask side counts the values of every group
// on the group's own bins.  A pandas side is grouped in memory.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/equal_width.hpp"
#include "common/frame_ops.hpp"

namespace drift_gauge {

namespace {

// The distinct group keys of a data set's rows (a small pandas frame, the
// keys in order of first appearance).  On dask each partition's distinct keys
// are merged on the workers: no shuffle, which would need keys of one type.
py::object distinct_keys(const py::object& data, const py::object& keys) {
    if (!is_dask(data)) return data[keys].attr("drop_duplicates")();
    py::object r = vm::dask_bridge("map_reduce")(data[keys], vm::dask_bridge("_psi_part_first_rows"),
                                                 py::make_tuple(keys), vm::dask_bridge("_psi_merge_first_rows"),
                                                 py::str("PSI groups"));
    if (r.is_none()) return vm::dask_meta(data[keys]);
    return r;
}

// One group of the stacked keys: its key as pandas' groupby gives it, its
// first row (the key values, one per grouping column), the position of that
// row in the stacked keys, and whether each side has rows of it.
struct Group {
    py::object key, first;
    py::ssize_t at = 0;
    bool has_exp = false, has_act = false;
};

// What the edge search of one group ended with.
enum class EdgeState { Ready, Empty, Refused };

bool is_float_column(const py::object& data, const py::object& column) {
    return std::string(py::str(data[column].attr("dtype").attr("kind"))) == "f";
}

// The rows of `data` in the group whose key values `first` holds, as a
// Series of target_col: a pandas frame by equality masks, a dask frame by
// its lazy selection.
py::object group_rows(const py::object& data, const py::object& keys, const py::object& first,
                      const py::object& target_col) {
    const size_t nkeys = py::len(keys);
    if (is_dask(data)) {
        py::dict key;
        for (size_t i = 0; i < nkeys; ++i) key[keys[py::int_(i)]] = first[keys[py::int_(i)]];
        return py::object(vm::dask_bridge("_rows_where")(data, key)[target_col]);
    }
    py::object mask;
    for (size_t i = 0; i < nkeys; ++i) {
        py::object k = keys[py::int_(i)];
        py::object m = data[k].attr("__eq__")(first[k]);
        mask = mask ? py::object(mask.attr("__and__")(m)) : m;
    }
    py::object rows = data[mask];
    return py::object(rows[target_col]);
}

// The percentages of k equal-frequency bins: 100 / k * i for i in 1 .. k - 1.
std::vector<double> equal_freq_percentages(long long k) {
    std::vector<double> p;
    for (long long i = 1; i < k; ++i) p.push_back((100.0 / static_cast<double>(k)) * static_cast<double>(i));
    return p;
}

// The edges of every group from a dask expected side, in passes all the
// groups share.  state[g] tells whether group g got its edges, has no value
// (no bins), or needs the one-group road, which raises the pandas path's
// error (its percentiles or its range hold an infinity).
void dask_group_edges(const py::object& expected, const py::object& target_col, const py::list& by,
                      const py::object& gkeys, const Options& o, std::vector<Expected>& exps,
                      std::vector<EdgeState>& state) {
    const size_t ng = exps.size();
    py::object np = vm::np();
    py::list cols;
    cols.append(target_col);
    for (py::handle k : by) cols.append(k);
    const bool round_values = is_float_column(expected, target_col) && o.native_round;
    py::object got = vm::dask_bridge("map_reduce")(
        expected[cols], vm::dask_bridge("_psi_part_slot_stats"),
        py::make_tuple(target_col, by, gkeys, py::bool_(round_values), py::int_(o.decimals)),
        vm::dask_bridge("_psi_merge_slot_stats"), py::str("PSI groups' values"));
    std::vector<int64_t> rows(ng, 0);
    std::vector<double> lo(ng), hi(ng);
    if (!got.is_none()) {
        auto r = vm::c_view_of<int64_t>(got[py::int_(0)], "group counts", "PSI", static_cast<py::ssize_t>(ng));
        auto l = vm::c_view_of<double>(got[py::int_(1)], "group lows", "PSI", static_cast<py::ssize_t>(ng));
        auto h = vm::c_view_of<double>(got[py::int_(2)], "group highs", "PSI", static_cast<py::ssize_t>(ng));
        std::copy(r.data(), r.data() + ng, rows.begin());
        std::copy(l.data(), l.data() + ng, lo.begin());
        std::copy(h.data(), h.data() + ng, hi.begin());
    }
    // The bins of each group as quick_binning caps them for the group's size.
    py::object max_nbins = vm::modattr("Velmora.Core.Cut_Engine", "get_max_nbins");
    py::object sized = py::module_::import("types").attr("SimpleNamespace");
    std::vector<std::vector<double>> pcts(ng);
    std::vector<long long> nbins(ng, 0);
    std::vector<double> all;
    std::vector<py::ssize_t> searched;
    for (size_t g = 0; g < ng; ++g) {
        if (rows[g] == 0) {
            state[g] = EdgeState::Empty;
            continue;
        }
        py::object n = max_nbins(sized(py::arg("shape") = py::make_tuple(py::int_(rows[g]))), o.buckets,
                                 o.min_bin_prop);
        nbins[g] = py::cast<long long>(vm::builtin("int")(n));
        if (!o.equal_freq) continue;
        pcts[g] = equal_freq_percentages(nbins[g]);
        if (pcts[g].empty()) continue;
        all.insert(all.end(), pcts[g].begin(), pcts[g].end());
        searched.push_back(static_cast<py::ssize_t>(g));
    }
    // One search for every group: the union of their percentages.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    py::list found;
    if (!searched.empty()) {
        py::list pl;
        for (double p : all) pl.append(py::float_(p));
        py::array_t<py::ssize_t> take(static_cast<py::ssize_t>(searched.size()), searched.data());
        py::dict kw;
        kw["by"] = by;
        kw["keys"] = gkeys.attr("take")(take);
        py::list one;
        one.append(target_col);
        py::dict q = vm::dask_bridge("quantiles")(expected, one, pl, o.precision, py::none(), py::none(), **kw);
        found = q[target_col];
    }
    const double inf = std::numeric_limits<double>::infinity();
    py::object meta = vm::dask_meta(expected[target_col]);
    size_t s = 0;
    for (size_t g = 0; g < ng; ++g) {
        if (state[g] == EdgeState::Empty) continue;
        py::list cuts;
        if (o.equal_freq) {
            if (!pcts[g].empty()) {
                // This group's percentages picked from the union: numpy
                // scalars, as the search gives them.
                std::vector<py::ssize_t> at;
                for (double p : pcts[g])
                    at.push_back(std::lower_bound(all.begin(), all.end(), p) - all.begin());
                py::array_t<py::ssize_t> idx(static_cast<py::ssize_t>(at.size()), at.data());
                cuts = vm::builtin("list")(np.attr("asarray")(found[s++])[idx]);
            }
            bool nan = false;
            for (py::handle p : cuts) nan = nan || std::isnan(py::cast<double>(vm::builtin("float")(p)));
            if (nan) {
                state[g] = EdgeState::Refused;
                continue;
            }
        } else {
            if (std::isinf(lo[g]) || std::isinf(hi[g])) {
                state[g] = EdgeState::Refused;
                continue;
            }
            py::object pts = vm::equal_width_points(py::float_(lo[g]), py::float_(hi[g]), py::int_(nbins[g]));
            cuts = vm::builtin("list")(pts[py::slice(1, -1, 1)]);
        }
        py::list edges;
        edges.append(py::float_(-inf));
        for (py::handle p : cuts) edges.append(vm::py_round(p, o.precision));
        edges.append(py::float_(inf));
        // The bins as the pandas path labels them: the group's edges cut on
        // the column's (empty) meta.
        auto [binned, made] =
            vm::unpack2(quick_bin(meta, vm::builtin("list")(np.attr("sort")(np.attr("unique")(edges))), o));
        Expected& e = exps[g];
        e.edges_list = vm::builtin("list")(made);
        auto ed = vm::c_view_of<double>(np.attr("asarray")(made, py::arg("dtype") = "float64"), "bin edges", "PSI");
        e.edges.assign(ed.data(), ed.data() + ed.shape(0));
        e.categories = bin_labels(binned.attr("cat").attr("categories"));
        e.counts.assign(e.edges.size() - 1, 0);
        state[g] = EdgeState::Ready;
    }
}

// The values of every group of a dask side per bin of the group's edges,
// in one pass: per group, its counts (empty for a group without bins).
std::vector<std::vector<int64_t>> dask_group_counts(const py::object& data, const py::object& target_col,
                                                    const py::list& by, const py::object& gkeys,
                                                    const std::vector<const Expected*>& exps, const Options& o) {
    const size_t ng = exps.size();
    std::vector<std::vector<int64_t>> out(ng);
    std::vector<double> flat;
    std::vector<int64_t> start{0};
    size_t bins = 0;
    for (size_t g = 0; g < ng; ++g) {
        const Expected* e = exps[g];
        if (e && e->bins() > 0) {
            if (e->edges.size() != e->bins() + 1) throw std::logic_error("PSI: one bin per pair of edges expected");
            flat.insert(flat.end(), e->edges.begin(), e->edges.end());
            out[g].assign(e->bins(), 0);
            bins += e->bins();
        }
        start.push_back(static_cast<int64_t>(flat.size()));
    }
    if (bins == 0) return out;
    py::list cols;
    cols.append(target_col);
    for (py::handle k : by) cols.append(k);
    // Floats rounded as the one-group count rounds them (integers are left as they are).
    const bool round_values = is_float_column(data, target_col) && o.native_round;
    py::array_t<double> edges(static_cast<py::ssize_t>(flat.size()), flat.data());
    py::array_t<int64_t> offsets(static_cast<py::ssize_t>(start.size()), start.data());
    py::object r = vm::dask_bridge("map_reduce")(
        data[cols], vm::dask_bridge("_psi_part_slot_counts"),
        py::make_tuple(target_col, by, gkeys, edges, offsets, py::bool_(round_values), py::int_(o.decimals)),
        py::none(), py::str("PSI counts"));
    if (r.is_none()) return out;
    auto c = vm::c_view_of<int64_t>(vm::np().attr("ascontiguousarray")(r, py::arg("dtype") = "int64"), "group counts",
                                    "PSI", static_cast<py::ssize_t>(bins));
    size_t at = 0;
    for (auto& v : out) {
        std::copy(c.data() + at, c.data() + at + v.size(), v.begin());
        at += v.size();
    }
    return out;
}

}  // namespace

py::object dask_grouped(const py::object& expected_in, const py::object& actual_in, const py::object& target_col,
                        const py::object& keys, const py::object& cols, const Options& o, bool details) {
    const char* who = "calculate_psi";
    py::list bridge_cols = vm::builtin("list")(cols);
    for (const auto* side : {&expected_in, &actual_in})
        if (is_dask(*side)) vm::dask_bridge("check_columns")(*side, bridge_cols, py::tuple(), py::str(who));
    // Grouped by the categories pandas' frames of the same rows have; the
    // columns read held by the workers of a distributed client, so the passes
    // below read the files once.
    auto held = [&](const py::object& side) {
        py::object known = vm::dask_known_categories(side, keys);
        return is_dask(known) ? py::object(vm::dask_bridge("held_columns")(known, bridge_cols)) : known;
    };
    const py::object expected = held(expected_in);
    const py::object actual = held(actual_in);
    const bool exp_dask = is_dask(expected), act_dask = is_dask(actual);
    py::object pd = vm::pd();

    // The distinct keys of both sides, their passes waited for together.
    py::list calls;
    calls.append(py::cpp_function([expected, keys]() { return distinct_keys(expected, keys); }));
    calls.append(py::cpp_function([actual, keys]() { return distinct_keys(actual, keys); }));
    py::list distinct = vm::dask_bridge("together")(calls, py::str("PSI groups"));
    py::object ek = distinct[0], ak = distinct[1];
    py::object marker = py::str("_dataset");
    vm::set_item(ek, marker, py::str("expected"));
    vm::set_item(ak, marker, py::str("actual"));
    py::list parts;
    parts.append(ek);
    parts.append(ak);
    py::object stacked = pd.attr("concat")(parts, py::arg("ignore_index") = true);
    std::vector<Group> groups;
    for (py::handle item : stacked.attr("groupby")(keys, py::arg("observed") = true)) {
        auto [key, rows] = vm::unpack2(item);
        Group g;
        g.key = key;
        g.has_exp = vm::truth(rows[marker].attr("__eq__")(py::str("expected")).attr("any")());
        g.has_act = vm::truth(rows[marker].attr("__eq__")(py::str("actual")).attr("any")());
        g.first = rows.attr("iloc")[py::int_(0)];
        g.at = py::cast<py::ssize_t>(rows.attr("index")[py::int_(0)]);
        groups.push_back(std::move(g));
    }

    // The groups compared (rows on both sides), as an Index (one grouping
    // column) or MultiIndex of their key values: a row's group is its
    // position there.
    std::vector<size_t> two;
    std::vector<py::ssize_t> at;
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].has_exp && groups[i].has_act) {
            two.push_back(i);
            at.push_back(groups[i].at);
        }
    const size_t ng = two.size();
    py::list by = vm::builtin("list")(keys);
    py::object gkeys;
    if (ng > 0) {
        py::array_t<py::ssize_t> take(static_cast<py::ssize_t>(ng), at.data());
        py::object firsts = stacked.attr("iloc")[take][by];
        gkeys = py::len(by) == 1 ? pd.attr("Index")(firsts[by[0]], py::arg("name") = py::none())
                                 : pd.attr("MultiIndex").attr("from_frame")(firsts);
    }

    // The expected side's bins of every group.
    std::vector<Expected> exps(ng);
    std::vector<EdgeState> state(ng, EdgeState::Ready);
    for (auto& e : exps) e.name = target_col;
    if (ng > 0 && exp_dask) {
        dask_group_edges(expected, target_col, by, gkeys, o, exps, state);
    } else {
        for (size_t g = 0; g < ng; ++g) exps[g] = bin_expected(group_rows(expected, keys, groups[two[g]].first, target_col), o);
    }

    // Both sides' counts: one pass per dask side, waited for together.
    std::vector<const Expected*> ready(ng, nullptr);
    for (size_t g = 0; g < ng; ++g)
        if (state[g] == EdgeState::Ready) ready[g] = &exps[g];
    std::vector<std::vector<int64_t>> exp_counts, act_counts;
    if (ng > 0 && (exp_dask || act_dask)) {
        py::list passes;
        auto counting = [&](const py::object& data, std::vector<std::vector<int64_t>>* into) {
            passes.append(py::cpp_function([data, &target_col, &by, &gkeys, &ready, &o, into]() {
                *into = dask_group_counts(data, target_col, by, gkeys, ready, o);
                return py::none();
            }));
        };
        if (exp_dask) counting(expected, &exp_counts);
        if (act_dask) counting(actual, &act_counts);
        vm::dask_bridge("together")(passes, py::str("PSI counts"));
    }
    if (exp_dask) {
        for (size_t g = 0; g < ng; ++g) {
            if (state[g] != EdgeState::Ready) continue;
            exps[g].counts = exp_counts[g];
            exps[g].total = 0;
            for (int64_t c : exps[g].counts) exps[g].total += c;
        }
    }

    py::dict psi, tables;
    py::object one_sided = py::int_(999999);
    size_t g = 0;
    for (const Group& grp : groups) {
        if (!grp.has_exp || !grp.has_act) {
            psi[grp.key] = one_sided;
            continue;
        }
        const size_t k = g++;
        const std::string what = describe(target_col, grp.key);
        py::object r;
        if (state[k] == EdgeState::Refused) {
            // The group's own road, which raises what the pandas path raises for it.
            r = single_psi(group_rows(expected, keys, grp.first, target_col),
                           group_rows(actual, keys, grp.first, target_col), o, details, what);
        } else {
            const Expected& e = exps[k];
            std::vector<int64_t> counts =
                act_dask ? (e.bins() ? act_counts[k] : std::vector<int64_t>())
                         : count_actual(group_rows(actual, keys, grp.first, target_col), e, o);
            Psi p = compute_psi(e, counts, o, what);
            r = details ? py::object(py::make_tuple(p.value, detail_table(e, counts, p))) : p.value;
        }
        if (details) {
            auto [value, table] = vm::unpack2(r);
            psi[grp.key] = value;
            tables[grp.key] = table;
        } else {
            psi[grp.key] = r;
        }
    }
    if (details) return py::make_tuple(psi, tables);
    return psi_frame(psi);
}

}  // namespace drift_gauge
