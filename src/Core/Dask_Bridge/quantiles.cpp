// The exact quantiles (quantiles, equal bit for bit to numpy.percentile) and
// order statistics (order_stats) of dask columns: a few passes narrow each
// wanted rank down 16 bits of the value's sortable key at a time, the
// partitions' key histograms merged on the workers and the rank located
// there, until few enough rows are left to collect their keys; grouped, every
// (column, group) is searched in the same passes.
#include <algorithm>
#include <cstring>
#include <map>

#include "Core/Dask_Bridge/dask_bridge.hpp"
#include "common/boundary.hpp"
#include "common/dask_parts.hpp"
#include "common/kernels.hpp"

namespace dask_bridge {

namespace {

// Packs one column's result into the (keys, counts, missing) triple that merge_keys and locate
// read. The arrays are fresh copies, so the caller's vectors may go out of scope. The copy is
// skipped for n == 0, when an empty vector's data() may be null.
py::tuple key_counts_tuple(const uint64_t* k, const int64_t* c, size_t n, long long missing) {
    py::array_t<uint64_t> ka(static_cast<py::ssize_t>(n));
    py::array_t<int64_t> ca(static_cast<py::ssize_t>(n));
    if (n) {
        std::memcpy(ka.mutable_data(), k, n * sizeof(uint64_t));
        std::memcpy(ca.mutable_data(), c, n * sizeof(int64_t));
    }
    return py::make_tuple(ka, ca, py::int_(missing));
}

// Merges two partial results column by column: entry i of a belongs to the same search as entry i
// of b, so both lists must come from the same searches. None stands for "nothing yet" and yields
// the other side unchanged.
py::object merge_keys_impl(py::handle a, py::handle b) {
    if (a.is_none()) return py::reinterpret_borrow<py::object>(b);
    if (b.is_none()) return py::reinterpret_borrow<py::object>(a);
    py::list out;
    const size_t n = py::len(a);
    for (size_t i = 0; i < n; ++i) {
        py::tuple x = a[py::int_(i)], y = b[py::int_(i)];
        auto xk = vm::c_view_of<uint64_t>(x[0], "keys", "merge_keys");
        auto xc = vm::c_view_of<int64_t>(x[1], "counts", "merge_keys");
        auto yk = vm::c_view_of<uint64_t>(y[0], "keys", "merge_keys");
        auto yc = vm::c_view_of<int64_t>(y[1], "counts", "merge_keys");
        const size_t nx = static_cast<size_t>(xk.shape(0)), ny = static_cast<size_t>(yk.shape(0));
        std::vector<uint64_t> k;
        std::vector<int64_t> c;
        k.reserve(nx + ny);
        c.reserve(nx + ny);
        const uint64_t *pk = xk.data(), *qk = yk.data();
        const int64_t *pc = xc.data(), *qc = yc.data();
        size_t i1 = 0, j1 = 0;
        // A two-pointer merge that needs each side's keys in ascending order and keeps the output
        // so. Equal keys become one entry with the counts added: keys [3, 7] with counts [1, 2]
        // and keys [7, 9] with counts [4, 1] give keys [3, 7, 9] with counts [1, 6, 1].
        while (i1 < nx || j1 < ny) {
            if (j1 == ny || (i1 < nx && pk[i1] < qk[j1])) {
                k.push_back(pk[i1]);
                c.push_back(pc[i1++]);
            } else if (i1 == nx || qk[j1] < pk[i1]) {
                k.push_back(qk[j1]);
                c.push_back(qc[j1++]);
            } else {
                k.push_back(pk[i1]);
                c.push_back(pc[i1++] + qc[j1++]);
            }
        }
        const long long missing = py::cast<long long>(x[2]) + py::cast<long long>(y[2]);
        out.append(key_counts_tuple(k.data(), c.data(), k.size(), missing));
    }
    return std::move(out);
}

// The rows of each group, by slot: a partition's column regrouped so each
// slot's values are contiguous (row order kept inside a slot).
struct SlotColumns {
    // Its column descriptor is copied for each slot's view, with the data pointer and length then
    // replaced.
    PartColumn whole;
    std::vector<double> values;
    std::vector<size_t> start;   // slot s: values[start[s], start[s + 1])
};

// searches: one (column, precision, fillna, mode, depth, prefixes, exclude
// [, slot]) per column searched; mode "hist" or "collect".  With groups (by,
// keys), a search's slot picks the rows of group keys[slot].  Returns one (keys, counts,
// missing) per requested column.
py::object part_select(vm::Args& a) {
    py::object part = a[0];
    py::list searches = a[1];
    py::list out;
    const bool grouped = !a[2].is_none();
    // One slot number per row of the partition; a negative one marks a row in none of the wanted
    // groups, which the regrouping below leaves out.
    std::vector<int64_t> slots;
    size_t nslots = 0;
    std::map<std::string, SlotColumns> regrouped;
    if (grouped) {
        py::tuple g = a[2];
        slots = vm::dask_parts::group_slots(part, g[0], g[1], "Dask_Bridge");
        nslots = static_cast<size_t>(py::len(g[1]));
    }
    for (py::handle sp : searches) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(sp);
        PartColumn pc;
        if (grouped) {
            // Each column regrouped once per partition, whatever its searches.
            const std::string name = vm::py_repr(t[0]);
            // The cache is keyed by the column's repr alone, so 1 and '1' stay apart, but
            // precision, fillna and exclude are taken from the first search of the column.
            // Searches sent in one call must therefore agree on them, as those built by
            // select_impl do.
            auto it = regrouped.find(name);
            if (it == regrouped.end()) {
                SlotColumns sc;
                sc.whole = part_column(part, t[0], t[1], t[2], t[6]);
                // A counting sort by slot. Each slot's rows are counted one place to the right, so
                // the running sum turns counts into start offsets. Slots [1, 0, -1, 1] with two
                // groups count to [0, 1, 2] and sum to [0, 1, 3]: slot 0 owns values[0, 1) and
                // slot 1 owns values[1, 3).
                sc.start.assign(nslots + 1, 0);
                const size_t n = sc.whole.col.n;
                for (size_t i = 0; i < n; ++i)
                    if (slots[i] >= 0) ++sc.start[static_cast<size_t>(slots[i]) + 1];
                for (size_t s = 0; s < nslots; ++s) sc.start[s + 1] += sc.start[s];
                sc.values.resize(sc.start[nslots]);
                // The next free position of each slot, kept apart from start because it moves as
                // rows are written while start must survive for the lookups below. The last entry
                // of start is an end, not a slot, and is dropped.
                std::vector<size_t> at(sc.start.begin(), sc.start.end() - 1);
                for (size_t i = 0; i < n; ++i)
                    if (slots[i] >= 0) sc.values[at[static_cast<size_t>(slots[i])]++] = sc.whole.col.x[i];
                it = regrouped.emplace(name, std::move(sc)).first;
            }
            const size_t slot = py::cast<size_t>(t[7]);
            if (slot >= nslots) throw py::value_error("Dask_Bridge: a group slot out of range");
            // A view of this slot's rows, not a copy: x points into the values held by regrouped.
            // That stays valid while later columns are added, because a std::map does not move its
            // elements on insertion.
            pc.col = it->second.whole.col;
            pc.col.x = it->second.values.data() + it->second.start[slot];
            pc.col.n = it->second.start[slot + 1] - it->second.start[slot];
            // The copied descriptor was made for the whole column, so its hint does not describe
            // this slot's rows.
            pc.col.n_missing_hint = 0;
        } else {
            pc = part_column(part, t[0], t[1], t[2], t[6]);
        }
        const std::string mode = vm::py_str(t[3]);
        const int depth = py::cast<int>(t[4]);
        auto pv = vm::c_view_of<uint64_t>(t[5], "prefixes", "Dask_Bridge");
        std::vector<uint64_t> prefixes(pv.data(), pv.data() + pv.shape(0));
        if (mode == "hist") {
            // At depth 0 no key bits are fixed yet, so there is a single histogram whatever
            // prefixes holds. Deeper passes use one block of 65536 counters per prefix, 512 KiB
            // each, which is why select_impl sends distinct prefixes only.
            const size_t np_ = depth == 0 ? 1 : prefixes.size();
            std::vector<int64_t> h(np_ * 65536, 0);
            const size_t missing = vm::key_histogram(pc.col, depth, prefixes, h.data());
            std::vector<uint64_t> k;
            std::vector<int64_t> c;
            // The position in h becomes the key: prefix index * 65536 + digit, so digit 5 under
            // prefix index 2 is 131077. Walking h upwards gives the ascending order merge_keys
            // needs, and dropping zero counts keeps the triples small. locate takes the two parts
            // apart again with >> 16 and & 0xffff.
            for (size_t i = 0; i < h.size(); ++i)
                if (h[i]) {
                    k.push_back(i);
                    c.push_back(h[i]);
                }
            out.append(key_counts_tuple(k.data(), c.data(), k.size(), static_cast<long long>(missing)));
        } else {
            // Here the keys are whole 64-bit sortable keys rather than histogram positions, so
            // locate compares their top bits with the prefix. Missing is reported as 0 because
            // locate reads that field only for the first pass.
            std::vector<uint64_t> k;
            std::vector<int64_t> c;
            vm::key_collect(pc.col, depth, prefixes, k, c);
            out.append(key_counts_tuple(k.data(), c.data(), k.size(), 0));
        }
    }
    return std::move(out);
}

// The rank positions numpy's linear method reads for each percentage.
std::vector<size_t> needed_ranks(size_t n, const std::vector<double>& pcts) {
    // Runs percentile_with with a reader that notes each position asked for and returns a dummy
    // 0.0; the computed result is thrown away. This keeps the ranks in step with the final call in
    // select_impl. For n = 4 and 50 percent the position is 1.5, so ranks 1 and 2 are read, and
    // the last rank 3 is added. n must be above 0, or n - 1 wraps around.
    std::vector<size_t> r;
    vm::percentile_with(n, pcts, [&](size_t k) {
        r.push_back(k);
        return 0.0;
    });
    r.push_back(n - 1);  // the NaN check of percentile_with reads the last
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

// One wanted rank on its way down the key. Each histogram pass appends 16 bits to prefix and makes
// rank relative to the narrower bucket, so rank stays below bucket.
struct Pending {
    size_t rank;         // rank still to find within the current prefix
    uint64_t prefix;     // key bits fixed so far (depth bits)
    int64_t bucket = 0;  // rows under the prefix
    bool done = false;
    double value = 0.0;
    // The rank in the whole sorted column, unchanged by the narrowing; the finished value is
    // looked up by it.
    size_t full_rank;
};

// The state of one column, or of one (column, group) pair. All its pending ranks share one depth,
// so they move down together and are either all histogrammed or all collected in a pass.
struct ColumnSearch {
    py::object column;
    size_t slot = 0;  // the group, when grouped
    int depth = 0;
    std::vector<Pending> pend;
    size_t n = 0;
    bool empty = false;
};

// Largest bucket whose keys are collected instead of histogrammed. At this size the collected keys
// are no more numerous than the 65536 counters one more histogram would need for the prefix.
constexpr int64_t kCollectRows = int64_t(1) << 16;

// Where the ranks fall in the merged counts of one pass, worked out on the
// worker that holds them, so only a few numbers per rank reach the driver.
// plan[j] for requested column j:
//   ("first", pcts)             -> (rows, missing, [(rank, digit, rank in digit, rows in digit)])
//   ("hist", [(prefix index, rank)])     -> [(digit, rank in digit, rows in digit)]
//   ("collect", depth, [(prefix, rank)]) -> [key]
py::object locate(vm::Args& a) {
    py::list merged = a[0];
    py::list plan = a[1];
    py::list out;
    for (size_t j = 0; j < plan.size(); ++j) {
        py::tuple r = merged[j];
        py::tuple p = plan[j];
        auto kv = vm::c_view_of<uint64_t>(r[0], "keys", "quantiles");
        auto cv = vm::c_view_of<int64_t>(r[1], "counts", "quantiles");
        const uint64_t* keys = kv.data();
        const int64_t* counts = cv.data();
        const size_t nk = static_cast<size_t>(kv.shape(0));
        const std::string mode = vm::py_str(p[0]);
        // The entry holding `rank` among those whose key >> shift is `group`.
        auto find = [&](int shift, uint64_t group, int64_t rank, size_t& at, int64_t& before) {
            int64_t cum = 0;
            for (size_t k = 0; k < nk; ++k) {
                if ((keys[k] >> shift) != group) continue;
                // cum counts the group's rows before entry k, so the entry covers ranks cum up to
                // cum + counts[k] - 1. With counts [3, 4], rank 5 passes the first entry, lands in
                // the second with before = 3, and is rank 2 inside it. The keys must be ascending
                // for this to be the sorted order.
                if (rank < cum + counts[k]) {
                    at = k;
                    before = cum;
                    return true;
                }
                cum += counts[k];
            }
            return false;
        };
        // Ranks after the first pass come from counts of an earlier pass over the same data. If a
        // prefix now holds too few rows for its rank, the data differs and the search stops with
        // an error instead of returning some other value.
        auto lost = []() { return std::runtime_error("quantiles: the partitions changed between passes"); };
        // "ranks" is the order_stats form of "first": p[1] holds 0-based ranks instead of
        // percentages, and the reply has the same shape.
        if (mode == "first" || mode == "ranks") {
            std::vector<double> pcts;
            std::vector<size_t> given;
            for (py::handle v : p[1]) {
                if (mode == "first") pcts.push_back(py::cast<double>(v));
                else given.push_back(py::cast<size_t>(v));
            }
            // Only rows that entered the histogram count towards n; the missing ones travel
            // separately in r[2]. The percentages are therefore resolved against n here, where the
            // total over all partitions is first known.
            int64_t n = 0;
            for (size_t k = 0; k < nk; ++k) n += counts[k];
            py::list found;
            if (n > 0) {
                std::vector<size_t> ranks;
                if (mode == "first") {
                    ranks = needed_ranks(static_cast<size_t>(n), pcts);
                } else {
                    // Order statistics asked for by rank (those past the end are left out).
                    for (size_t rk : given)
                        if (rk < static_cast<size_t>(n)) ranks.push_back(rk);
                    std::sort(ranks.begin(), ranks.end());
                    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
                }
                for (size_t rk : ranks) {
                    size_t at = 0;
                    int64_t before = 0;
                    // First-pass keys are bare digits below 65536, so shifting by 16 gives 0 for
                    // each entry and the search runs over the whole column.
                    if (!find(16, 0, static_cast<int64_t>(rk), at, before)) throw lost();
                    found.append(py::make_tuple(rk, keys[at] & 0xffff, static_cast<int64_t>(rk) - before, counts[at]));
                }
            }
            out.append(py::make_tuple(n, r[2], found));
        } else if (mode == "hist") {
            py::list found;
            for (py::handle t : p[1]) {
                // The index of the prefix in the sorted list sent to the kernel, not the prefix
                // itself, since histogram keys are numbered by that index.
                const uint64_t pi = py::cast<uint64_t>(t[py::int_(0)]);
                const int64_t rank = py::cast<int64_t>(t[py::int_(1)]);
                size_t at = 0;
                int64_t before = 0;
                if (!find(16, pi, rank, at, before)) throw lost();
                found.append(py::make_tuple(keys[at] & 0xffff, rank - before, counts[at]));
            }
            out.append(found);
        } else {
            // Leaves just the fixed bits of a full key: at depth 32 the shift is 32. A collect
            // pass comes only after the first histogram pass, so depth is at least 16 and the
            // shift stays below the 64 that would be undefined.
            const int shift = 64 - py::cast<int>(p[1]);
            py::list found;
            for (py::handle t : p[2]) {
                const uint64_t prefix = py::cast<uint64_t>(t[py::int_(0)]);
                const int64_t rank = py::cast<int64_t>(t[py::int_(1)]);
                size_t at = 0;
                int64_t before = 0;
                if (!find(shift, prefix, rank, at, before)) throw lost();
                found.append(py::int_(keys[at]));
            }
            out.append(found);
        }
    }
    return std::move(out);
}

// The exact passes of quantiles (by_rank false: a[2] the percentages) and of
// order_stats (by_rank true: a[2] the 0-based ranks).
py::object select_impl(vm::Args& a, bool by_rank) {
    py::object frame = a[0];
    py::list columns = vm::builtin("list")(a[1]);
    std::vector<double> pcts;
    std::vector<size_t> ranks;
    py::list rank_list;
    if (by_rank) {
        for (py::handle p : a[2]) {
            // Negative ranks are refused before the cast to size_t, which would turn them into
            // huge positive ones. Ranks past the end can only be detected once the column's length
            // is known, when the results are built.
            const long long r = vm::arg_int_value(p, "ranks");
            if (r < 0) throw py::value_error("order_stats: ranks must be >= 0, got " + std::to_string(r));
            ranks.push_back(static_cast<size_t>(r));
            rank_list.append(py::int_(r));
        }
    } else {
        for (py::handle p : a[2]) pcts.push_back(py::cast<double>(vm::builtin("float")(p)));
    }
    const py::object& precision = a[3];
    const py::object& fillna = a[4];
    const py::object& exclude = a[5];
    // Grouped: every (column, group) searched apart, all in the same passes.
    // (order_stats takes no groups.)
    const bool grouped = !by_rank && !a[6].is_none();
    py::list by;
    py::object keys = grouped ? py::object(a[7]) : py::object(py::none());
    size_t nslots = 1;
    if (grouped) {
        by = vm::builtin("list")(a[6]);
        nslots = static_cast<size_t>(py::len(keys));
    }
    py::object groups = grouped ? py::object(py::make_tuple(by, keys)) : py::object(py::none());
    py::object kernel = self_attr("_part_select");
    py::object merge = self_attr("merge_keys");
    py::object finish = self_attr("_locate");
    py::object desc = py::str("exact quantiles");
    py::list pct_list;
    for (double v : pcts) pct_list.append(v);

    // Laid out column by column with the groups in order inside each: with three groups, entry 4
    // is column 1, slot 1. The result lists at the end depend on this order.
    std::vector<ColumnSearch> cs(columns.size() * nslots);
    for (size_t i = 0; i < cs.size(); ++i) {
        cs[i].column = columns[i / nslots];
        cs[i].slot = i % nslots;
    }
    bool first = true;
    // At most four passes do work: histograms at depths 0, 16 and 32, then a collect at depth 48
    // at the latest. The fifth round finds nothing active and leaves the loop.
    for (int round = 0; round < 5; ++round) {
        py::list searches, plan;
        std::vector<size_t> active;
        std::vector<bool> collect;
        for (size_t i = 0; i < cs.size(); ++i) {
            auto& c = cs[i];
            if (!first && (c.empty || std::all_of(c.pend.begin(), c.pend.end(), [](const Pending& p) { return p.done; })))
                continue;
            std::vector<uint64_t> ps;
            int64_t biggest = 0;
            if (first) {
                // A placeholder, as nothing is fixed at depth 0.
                ps.push_back(0);
            } else {
                // Ranks under the same prefix share one histogram or one collected set, so each
                // prefix is sent once. The largest bucket decides the mode for the whole column.
                for (auto& p : c.pend)
                    if (!p.done) {
                        ps.push_back(p.prefix);
                        biggest = std::max(biggest, p.bucket);
                    }
                std::sort(ps.begin(), ps.end());
                ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
            }
            // Collecting at depth 48 is forced even for a huge bucket, such as a column of one
            // repeated value. Only 16 bits remain there, so a prefix spans at most 65536 distinct
            // keys, and merge_keys adds up the equal ones.
            const bool col_collect = !first && (biggest <= kCollectRows || c.depth >= 48);
            py::array_t<uint64_t> pa(static_cast<py::ssize_t>(ps.size()));
            if (!ps.empty()) std::memcpy(pa.mutable_data(), ps.data(), ps.size() * sizeof(uint64_t));
            if (grouped)
                searches.append(py::make_tuple(c.column, precision, fillna, py::str(col_collect ? "collect" : "hist"),
                                            py::int_(c.depth), pa, exclude, py::int_(c.slot)));
            else
                searches.append(py::make_tuple(c.column, precision, fillna, py::str(col_collect ? "collect" : "hist"),
                                            py::int_(c.depth), pa, exclude));
            // Follows the order of the unfinished entries of pend; the replies carry no rank
            // identity and are matched back by that order alone.
            py::list targets;
            for (auto& p : c.pend) {
                if (p.done) continue;
                if (col_collect) {
                    targets.append(py::make_tuple(py::int_(p.prefix), py::int_(p.rank)));
                } else {
                    // ps is sorted and distinct and is the very list sent to the kernel, so the
                    // position found is the histogram's block number: with ps [7, 12], prefix 12
                    // gives 1.
                    const size_t pi = static_cast<size_t>(std::lower_bound(ps.begin(), ps.end(), p.prefix) - ps.begin());
                    targets.append(py::make_tuple(py::int_(pi), py::int_(p.rank)));
                }
            }
            if (first)
                plan.append(by_rank ? py::make_tuple(py::str("ranks"), rank_list)
                                    : py::make_tuple(py::str("first"), pct_list));
            else if (col_collect)
                plan.append(py::make_tuple(py::str("collect"), py::int_(c.depth), targets));
            else
                plan.append(py::make_tuple(py::str("hist"), targets));
            // Finished searches are skipped, so reply j belongs to cs[active[j]], not cs[j]. The
            // mode is remembered too, because it decides how that reply is read.
            active.push_back(i);
            collect.push_back(col_collect);
        }
        if (active.empty()) break;
        // Only the columns still searched are read (with the grouping columns).
        py::list read;
        // A column searched for several groups, or also used for grouping, goes in once; repeating
        // it would select duplicate columns from the frame.
        for (size_t i : active)
            if (!vm::truth(read.attr("__contains__")(cs[i].column))) read.append(cs[i].column);
        for (py::handle g : by)
            if (!vm::truth(read.attr("__contains__")(g))) read.append(g);
        // _part_select runs on the partitions, merge_keys joins their results and _locate reduces
        // the merged counts by plan. searches and plan are built side by side, so got[j] answers
        // both entry j of searches and entry j of plan.
        py::object got = run_map_reduce(frame[read], kernel, py::make_tuple(searches, groups), merge, desc, py::none(), finish,
                                        py::make_tuple(plan));
        for (size_t j = 0; j < active.size(); ++j) {
            auto& c = cs[active[j]];
            if (first) {
                py::tuple r = got[py::int_(j)];
                c.n = static_cast<size_t>(py::cast<int64_t>(r[0]));
                // No usable rows: pend stays empty, later rounds skip the search, and its result
                // is None.
                if (c.n == 0) {
                    c.empty = true;
                    continue;
                }
                // The first digit found becomes the top 16 key bits. For order_stats, ranks beyond
                // the column's end have no entry here.
                for (py::handle t : r[2]) {
                    Pending p;
                    p.full_rank = py::cast<size_t>(t[py::int_(0)]);
                    p.prefix = py::cast<uint64_t>(t[py::int_(1)]);
                    p.rank = static_cast<size_t>(py::cast<int64_t>(t[py::int_(2)]));
                    p.bucket = py::cast<int64_t>(t[py::int_(3)]);
                    c.pend.push_back(p);
                }
                c.depth = 16;
                continue;
            }
            py::list found = got[py::int_(j)];
            size_t q = 0;
            // Must skip finished entries exactly as the building of targets did, or q would pair a
            // reply with the wrong rank.
            for (auto& p : c.pend) {
                if (p.done) continue;
                py::handle t = found[q++];
                if (collect[j]) {
                    p.value = vm::from_ascending_key(py::cast<uint64_t>(t));
                    p.done = true;
                } else {
                    // Appends the digit below the bits already fixed: prefix 0x4008 with digit
                    // 0x0001 becomes 0x40080001. The new rank counts from the start of that
                    // narrower bucket.
                    p.prefix = (p.prefix << 16) | py::cast<uint64_t>(t[py::int_(0)]);
                    p.rank = static_cast<size_t>(py::cast<int64_t>(t[py::int_(1)]));
                    p.bucket = py::cast<int64_t>(t[py::int_(2)]);
                }
            }
            // Raised once per column after all its ranks have moved, so depth keeps matching the
            // length of the prefixes. After a collect there is nothing left to narrow.
            if (!collect[j]) c.depth += 16;
        }
        first = false;
    }
    py::dict out;
    for (auto& c : cs) {
        py::object value = py::none();
        if (!c.empty) {
            std::map<size_t, double> at;
            for (auto& p : c.pend) at[p.full_rank] = p.value;
            std::vector<double> r;
            if (by_rank) {
                // Answers in the caller's order, repeats included, although the search itself used
                // sorted distinct ranks. The bound is checked first because locate left out ranks
                // past the end, so at has no value for them.
                for (size_t k : ranks) {
                    if (k >= c.n)
                        throw py::index_error("order_stats: rank " + std::to_string(k) + " of a column of " +
                                              std::to_string(c.n) + " values");
                    r.push_back(at.at(k));
                }
            } else {
                // The same routine that listed the ranks in needed_ranks, now reading real values.
                // With the same n and percentages it asks for the same positions, so at.at finds
                // each one.
                r = vm::percentile_with(c.n, pcts, [&](size_t k) { return at.at(k); });
            }
            py::array_t<double> arr(static_cast<py::ssize_t>(r.size()));
            if (!r.empty()) std::memcpy(arr.mutable_data(), r.data(), r.size() * sizeof(double));
            value = arr;
        }
        if (!grouped) {
            out[c.column] = value;
            continue;
        }
        // Grouped results are gathered in one list per column, in the order of keys. Wrapping an
        // existing list in py::list shares it rather than copying, so the append reaches the list
        // stored in out.
        if (!out.contains(c.column)) out[c.column] = py::list();
        py::list(out[c.column]).append(value);
    }
    return std::move(out);
}

py::object quantiles_impl(vm::Args& a) { return select_impl(a, false); }
// order_stats is registered with six arguments, so select_impl has to test by_rank before it looks
// at a[6] and a[7].
py::object order_stats_impl(vm::Args& a) { return select_impl(a, true); }

}  // namespace

// select_impl fetches _part_select, merge_keys and _locate by these names, so a rename has to be
// made in both places. Argument order matters too, since the implementations read their arguments
// by position.
void register_quantiles(py::module_& m) {
    vm::def(m, "merge_keys", {vm::req("a"), vm::req("b")},
            [](vm::Args& a) { return merge_keys_impl(a[0], a[1]); },
            "Merge lists of sorted (keys, counts, missing) triples.");
    vm::def(m, "_part_select", {vm::req("part"), vm::req("searches"), vm::opt("groups", py::none())}, part_select);
    vm::def(m, "_locate", {vm::req("merged"), vm::req("plan")}, locate);
    vm::def(m, "quantiles",
            {vm::req("frame"), vm::req("columns"), vm::req("pcts"), vm::opt("precision", py::none()),
             vm::opt("fillna", py::none()), vm::opt("exclude", py::none()), vm::kwonly("by", py::none()),
             vm::kwonly("keys", py::none())},
            quantiles_impl,
            "Exact numpy.percentile of each column (missing values dropped unless filled); with `by` (grouping "
            "columns) and `keys` (their Index / MultiIndex of groups): {column: [per group]}, all groups in the "
            "same passes.");
    vm::def(m, "order_stats",
            {vm::req("frame"), vm::req("columns"), vm::req("ranks"), vm::opt("precision", py::none()),
             vm::opt("fillna", py::none()), vm::opt("exclude", py::none())},
            order_stats_impl, "The values at the given 0-based ranks of each column sorted (as quantiles reads it).");
}

}  // namespace dask_bridge
