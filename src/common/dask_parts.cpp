// Partition kernels of the entry points' dask passes (the evaluation and
// PSI entry points), registered in Velmora.Core.Dask_Bridge so the workers
// find them by module and name.  Each one reads one pandas partition and
// returns integer counts (and exact sums as their digits, or sorted distinct values)
// that the matching merge combines; the merges are associative and keep
// partition order, so any split of the rows gives the same merged result.
#include "common/dask_parts.hpp"
#include "common/parallel.hpp"

#include <array>
#include <iterator>

#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/logit_kernels.hpp"
#include "common/psi_kernels.hpp"
#include "common/roc_curve_kernels.hpp"

namespace vm::dask_parts {

// ---------------------------------------------------------------- ROC

py::tuple score_counts_tuple(const vm::ScoreCounts& c) {
    const auto m = static_cast<py::ssize_t>(c.values.size());
    return py::make_tuple(py::array_t<double>(m, c.values.data()), py::array_t<int64_t>(m, c.pos.data()),
                          py::array_t<int64_t>(m, c.neg.data()));
}

vm::ScoreCounts score_counts_of(py::handle t) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    auto v = vm::c_view_of<double>(tup[0], "values", "calc_roc");
    auto p = vm::c_view_of<int64_t>(tup[1], "pos", "calc_roc", v.shape(0));
    auto q = vm::c_view_of<int64_t>(tup[2], "neg", "calc_roc", v.shape(0));
    vm::ScoreCounts c;
    const auto m = static_cast<size_t>(v.shape(0));
    c.values.assign(v.data(), v.data() + m);
    c.pos.assign(p.data(), p.data() + m);
    c.neg.assign(q.data(), q.data() + m);
    return c;
}

namespace {

// The labels hold a value other than 0, 1 or missing: the one target check
// refuses it, naming the values as it names them on an in-memory target.
[[noreturn]] void refuse_labels(const py::object& y_true, const char* who) {
    vm::binary_target_array(vm::np().attr("asarray")(y_true), "y_true", who);
    py::object present = vm::pd().attr("Series")(vm::np().attr("asarray")(y_true)).attr("dropna")();
    py::list allowed;
    allowed.append(py::int_(0));
    allowed.append(py::int_(1));
    vm::refuse_target(present[present.attr("isin")(allowed).attr("__invert__")()], "y_true", who);
}

}  // namespace

ScoreCounts count_label_scores(const py::object& y_true, const py::object& y_score, const char* who,
                               double lo, double hi) {
    py::object np = vm::np();
    py::array labels = vm::as_1d(np.attr("asarray")(y_true), "y_true", who);
    py::array scores = vm::as_1d(np.attr("asarray")(y_score), "y_score", who, labels.shape(0));
    // Labels and scores that are no plain numbers (text, objects, dates) are
    // read by the shared rules before numpy's cast could read '1' as 1.
    auto plain_kind = [](const py::array& a) {
        const char k = a.dtype().kind();
        return k == 'b' || k == 'i' || k == 'u' || (k == 'f' && a.itemsize() >= 4);
    };
    if (!plain_kind(labels)) labels = vm::binary_target_array(labels, "y_true", who);
    if (!plain_kind(scores)) scores = py::reinterpret_steal<py::array>(vm::score_values(scores, "y_score").release());
    const py::ssize_t n = scores.shape(0);
    auto s = vm::c_view_of<double>(scores, "y_score", who, n);
    auto l = vm::c_view_of<double>(labels, "y_true", who, n);
    std::vector<double> pos, neg;
    bool plain = true;
    vm::ScoreCounts c;
    vm::prepare_sort();  // numpy's sort, for the sort of the scores without the GIL
    {
        py::gil_scoped_release nogil;
        const double* ps = s.data();
        const double* pl = l.data();
        for (py::ssize_t i = 0; i < n; ++i) {
            const double v = ps[i] + 0.0, y = pl[i];  // + 0.0: -0.0 counts as 0.0
            if (std::isnan(y)) continue;
            if (y != 1.0 && y != 0.0) {  // ±inf too: the target check refuses it
                plain = false;
                break;
            }
            if (!std::isfinite(v)) continue;
            if (!(v > lo && v <= hi)) continue;
            (y == 1.0 ? pos : neg).push_back(v);
        }
        if (plain) {
            c = vm::score_counts_of(pos, neg);
        }
    }
    if (!plain) refuse_labels(y_true, who);
    return c;
}

namespace {

// One partition (a frame of y_true then y_score) -> (rows, (scores desc,
// positives, negatives)) of the finite pairs whose score lies in (lo, hi];
// the rows are all the partition's rows (the size checks count them before
// the finite filter).
py::object score_part_counts(vm::Args& a) {
    const py::object& part = a[0];
    const std::string who = vm::py_str(a[1]);
    py::object iloc = part.attr("iloc");
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object labels = iloc[py::make_tuple(all, 0)];
    py::object scores = iloc[py::make_tuple(all, 1)];
    const int64_t rows = static_cast<int64_t>(py::len(part));
    vm::ScoreCounts c = count_label_scores(labels, scores, who.c_str(), a[2].cast<double>(), a[3].cast<double>());
    return py::make_tuple(py::int_(rows), score_counts_tuple(c));
}

// Merge of two partitions' rows and count tables.
py::object score_merge_counts(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    vm::ScoreCounts x = score_counts_of(a[0][py::int_(1)]), y = score_counts_of(a[1][py::int_(1)]), c;
    const int64_t rows = a[0][py::int_(0)].cast<int64_t>() + a[1][py::int_(0)].cast<int64_t>();
    {
        py::gil_scoped_release nogil;
        c = vm::merge_score_counts(x, y);
    }
    return py::make_tuple(py::int_(rows), score_counts_tuple(c));
}

// Run where the merges ran: the merged counts when they hold at most `limit`
// distinct scores, else (rows, None, finite pairs, distinct scores), so the
// driver learns how to split the scores into ranges instead of receiving them
// all.
py::object score_counts_cap(vm::Args& a) {
    const int64_t limit = a[0].cast<int64_t>();
    const py::object& merged = a[1];
    if (merged.is_none()) return merged;
    py::tuple counts = merged[py::int_(1)];
    if (static_cast<int64_t>(py::len(counts[0])) <= limit) return merged;
    vm::ScoreCounts c = score_counts_of(counts);
    int64_t pairs = 0;
    for (size_t k = 0; k < c.values.size(); ++k) pairs += c.pos[k] + c.neg[k];
    return py::make_tuple(merged[py::int_(0)], py::none(), py::int_(pairs),
                          py::int_(static_cast<int64_t>(c.values.size())));
}

}  // namespace

std::pair<int64_t, ScoreCounts> gather_score_counts(const py::object& frame, const char* who, const char* desc) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    const int64_t limit = std::max<int64_t>(1, bridge.attr("_score_counts_per_pass").cast<int64_t>());
    const double inf = std::numeric_limits<double>::infinity();
    py::object map_reduce = bridge.attr("map_reduce");
    py::object kernel = bridge.attr("_score_part_counts");
    py::object merge = bridge.attr("_score_merge_counts");
    py::object cap = py::module_::import("functools").attr("partial")(bridge.attr("_score_counts_cap"), py::int_(limit));
    py::object merged = map_reduce(frame, kernel, py::make_tuple(py::str(who), -inf, inf), merge, py::str(desc),
                                   py::arg("finish") = cap);
    if (merged.is_none()) return {0, ScoreCounts{}};
    const int64_t rows = merged[py::int_(0)].cast<int64_t>();
    if (!merged[py::int_(1)].is_none()) return {rows, score_counts_of(merged[py::int_(1)])};

    // Too many distinct scores for one pass result: the finite pairs' scores
    // are cut by exact order statistics every `limit` ranks, so a range
    // (c[k-1], c[k]] holds at most `limit` distinct scores, and the ranges
    // come back one pass each, from the highest down (the counts' order).
    const int64_t pairs = merged[py::int_(2)].cast<int64_t>();
    py::object np = vm::np();
    py::object t = frame[py::str("y_true")].attr("astype")("float64");
    py::object s = frame[py::str("y_score")].attr("astype")("float64");
    py::object keep = np.attr("isfinite")(t).attr("__and__")(np.attr("isfinite")(s));
    py::list ranks;
    for (int64_t r = limit - 1; r < pairs - 1; r += limit) ranks.append(py::int_(r));
    py::list cols;
    cols.append(py::str("y_score"));
    py::object stats = bridge.attr("order_stats")(frame[keep], cols, ranks)[py::str("y_score")];
    std::vector<double> cuts{-inf};
    for (py::handle v : stats) {
        const double x = v.cast<double>();
        if (x > cuts.back()) cuts.push_back(x);
    }
    cuts.push_back(inf);
    ScoreCounts out;
    const auto distinct = merged[py::int_(3)].cast<size_t>();
    out.values.reserve(distinct);
    out.pos.reserve(distinct);
    out.neg.reserve(distinct);
    for (size_t k = cuts.size() - 1; k > 0; --k) {
        py::object got = map_reduce(frame, kernel, py::make_tuple(py::str(who), cuts[k - 1], cuts[k]), merge,
                                    py::str(desc));
        if (got.is_none()) continue;
        ScoreCounts c = score_counts_of(got[py::int_(1)]);
        out.values.insert(out.values.end(), c.values.begin(), c.values.end());
        out.pos.insert(out.pos.end(), c.pos.begin(), c.pos.end());
        out.neg.insert(out.neg.end(), c.neg.begin(), c.neg.end());
    }
    return {rows, std::move(out)};
}


// ---------------------------------------------------------------- PSI

namespace {

// pd.unique of one partition's column (first appearance, missing included).
py::object part_first_values(vm::Args& a) {
    return vm::pd().attr("unique")(a[0][a[1]].attr("to_numpy")());
}

py::object merge_first_values(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    return vm::pd().attr("unique")(vm::np().attr("concatenate")(py::make_tuple(a[0], a[1])));
}

// A partition's distinct rows of the key columns, first appearance kept (a
// small pandas frame; no shuffle, so keys of any mix of Python types pass).
py::object part_first_rows(vm::Args& a) { return a[0][a[1]].attr("drop_duplicates")(); }

py::object merge_first_rows(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    return vm::pd().attr("concat")(py::make_tuple(a[0], a[1])).attr("drop_duplicates")();
}

// One partition's counts per (slot, bin), flat and slot-major.
py::object part_group_counts(vm::Args& a) {
    const py::object& part = a[0];
    py::object pd = vm::pd(), np = vm::np();
    py::object groups = part[a[2]];
    const py::object& null_fill = a[7];
    if (!null_fill.is_none())
        groups = groups.attr("astype")("object").attr("where")(groups.attr("notna")(), null_fill);
    py::object slots_obj = np.attr("ascontiguousarray")(
        pd.attr("Index")(a[3]).attr("get_indexer")(groups), py::arg("dtype") = "int64");
    auto slots = vm::c_view_of<int64_t>(slots_obj, "group slots", "PSI");
    auto values = vm::c_view_of<double>(part[a[1]].attr("to_numpy")(py::arg("dtype") = np.attr("float64")),
                                        "values", "PSI", slots.shape(0));
    auto edges = vm::c_view_of<double>(a[4], "bin edges", "PSI");
    const int64_t n_slots = static_cast<int64_t>(py::len(a[3]));
    const size_t m = static_cast<size_t>(edges.shape(0));
    py::array_t<int64_t> out(static_cast<py::ssize_t>(n_slots * static_cast<int64_t>(m > 0 ? m - 1 : 0)));
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    const bool round_values = vm::truth(a[5]);
    const int decimals = a[6].cast<int>();
    // The kernel checks for interrupts between blocks of rows: it runs with the GIL.
    vm::slot_bin_counts(values.data(), slots.data(), static_cast<size_t>(values.shape(0)), n_slots, edges.data(), m,
                        round_values, decimals, out.mutable_data());
    return std::move(out);
}

}  // namespace

// ---------------------------------------------------------------- gains table

// A bin's report: (bin number, bin label, [n, score_n, target_n, n_one,
// n_zero], (score min, score max), score ExactSum, target ExactSum, distinct
// scores ascending).  An ExactSum travels as (digits, nan, +inf, -inf).
py::tuple exact_sum_tuple(const vm::ExactSum& e) {
    // The magnitude's digits between its lowest and highest non-zero one:
    // [sign, first digit's place, digits...] (a few digits for most sums).
    constexpr int nd = vm::ExactSum::kDigits;
    int64_t t[nd];
    std::memcpy(t, e.d, sizeof t);
    vm::fixed_normalise(t, nd);
    int64_t sign = 1;
    if (t[nd - 1] < 0) {
        sign = -1;
        for (auto& v : t) v = -v;
        vm::fixed_normalise(t, nd);
    }
    int lo = 0, hi = nd;
    while (lo < nd && t[lo] == 0) ++lo;
    while (hi > lo && t[hi - 1] == 0) --hi;
    py::array_t<int64_t> out(2 + (hi - lo));
    int64_t* o = out.mutable_data();
    o[0] = sign;
    o[1] = lo;
    for (int k = lo; k < hi; ++k) o[2 + k - lo] = t[k];
    return py::make_tuple(out, e.nan, e.pos_inf, e.neg_inf);
}

vm::ExactSum exact_sum_of(py::handle t) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    vm::ExactSum e;
    auto p = vm::c_view_of<int64_t>(tup[0], "exact sum", "exact sum");
    const int64_t* v = p.data();
    const py::ssize_t len = p.shape(0);
    if (len < 2 || (v[0] != 1 && v[0] != -1) || v[1] < 0 || v[1] + (len - 2) > vm::ExactSum::kDigits)
        throw py::value_error("exact sum: malformed digits");
    for (py::ssize_t k = 2; k < len; ++k) {
        if (v[k] < 0 || v[k] > 0xffffffff) throw py::value_error("exact sum: malformed digits");
        e.d[v[1] + k - 2] = v[0] * v[k];
    }
    e.since_normalise = 1;
    e.nan = tup[1].cast<bool>();
    e.pos_inf = tup[2].cast<bool>();
    e.neg_inf = tup[3].cast<bool>();
    return e;
}

// The dict key of a bin: its two values, a missing value as None.
py::object bin_key(const py::object& a, const py::object& b) {
    return py::make_tuple(vm::is_missing_scalar(a) ? py::object(py::none()) : a,
                          vm::is_missing_scalar(b) ? py::object(py::none()) : b);
}

// The bin columns are `bin_num` and `bin_range`; without `distinct` the
// distinct scores are left out (empty arrays), so a report stays the size of
// the bin list whatever the data.
py::object gains_part_stats(vm::Args& a) {
    const py::object& part = a[0];
    vm::PairCodes pc = vm::pair_codes(part[a[3]], part[a[4]]);
    const bool want_distinct = vm::truth(a[5]);
    auto scores = vm::float_column(part[a[1]]);
    auto targets = vm::float_column(part[a[2]]);
    const size_t n = static_cast<size_t>(scores.shape(0));
    const size_t G = pc.a.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::array<int64_t, 5>> cnt(G, {0, 0, 0, 0, 0});
    std::vector<double> smin(G, nan), smax(G, nan);
    std::vector<vm::ExactSum> ssum(G), tsum(G);
    std::vector<std::vector<double>> distinct(G);
    {
        const double* sc = scores.data();
        const double* tg = targets.data();
        for (size_t i = 0; i < n; ++i) {
            const size_t g = static_cast<size_t>(pc.codes[i]);
            auto& c = cnt[g];
            ++c[0];
            const double v = sc[i];
            if (!std::isnan(v)) {
                if (c[1]++ == 0) {
                    smin[g] = smax[g] = v;
                } else {
                    if (v < smin[g]) smin[g] = v;
                    if (v > smax[g]) smax[g] = v;
                }
                ssum[g].add(v);
                if (want_distinct) distinct[g].push_back(v + 0.0);  // -0.0 counts as 0.0
            }
            const double t = tg[i];
            if (!std::isnan(t)) {
                ++c[2];
                if (t == 1.0) ++c[3];
                else if (t == 0.0) ++c[4];
                tsum[g].add(t);
            }
        }
        for (auto& d : distinct) {
            std::sort(d.begin(), d.end());
            d.erase(std::unique(d.begin(), d.end()), d.end());
        }
    }
    py::dict out;
    for (size_t g = 0; g < G; ++g) {
        py::list c;
        for (int64_t x : cnt[g]) c.append(x);
        out[bin_key(pc.a[g], pc.b[g])] = py::make_tuple(
            pc.a[g], pc.b[g], c, py::make_tuple(smin[g], smax[g]), exact_sum_tuple(ssum[g]), exact_sum_tuple(tsum[g]),
            py::array_t<double>(static_cast<py::ssize_t>(distinct[g].size()), distinct[g].data()));
    }
    return std::move(out);
}

// Two consecutive parts' reports merged (the earlier part's objects and,
// among equal extremes, its extreme kept, as one pass in row order keeps them).
py::object gains_merge_stats(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::dict x = py::reinterpret_borrow<py::dict>(a[0]), y = py::reinterpret_borrow<py::dict>(a[1]);
    py::dict out;
    for (auto kv : x) out[kv.first] = kv.second;
    for (auto kv : y) {
        if (!out.contains(kv.first)) {
            out[kv.first] = kv.second;
            continue;
        }
        py::tuple p = out[kv.first], q = py::reinterpret_borrow<py::tuple>(kv.second);
        py::list pc = p[2], qc = q[2], c;
        for (size_t i = 0; i < 5; ++i) c.append(pc[i].cast<int64_t>() + qc[i].cast<int64_t>());
        const int64_t pn = pc[1].cast<int64_t>(), qn = qc[1].cast<int64_t>();
        py::tuple pe = p[3], qe = q[3];
        double mn = pe[0].cast<double>(), mx = pe[1].cast<double>();
        if (qn > 0) {
            const double qmn = qe[0].cast<double>(), qmx = qe[1].cast<double>();
            if (pn == 0) {
                mn = qmn;
                mx = qmx;
            } else {
                if (qmn < mn) mn = qmn;
                if (qmx > mx) mx = qmx;
            }
        }
        vm::ExactSum ss = exact_sum_of(p[4]), ts = exact_sum_of(p[5]);
        ss.merge(exact_sum_of(q[4]));
        ts.merge(exact_sum_of(q[5]));
        auto da = vm::c_view_of<double>(p[6], "distinct scores", "gains table");
        auto db = vm::c_view_of<double>(q[6], "distinct scores", "gains table");
        std::vector<double> d;
        d.reserve(static_cast<size_t>(da.shape(0) + db.shape(0)));
        std::set_union(da.data(), da.data() + da.shape(0), db.data(), db.data() + db.shape(0), std::back_inserter(d));
        out[kv.first] = py::make_tuple(p[0], p[1], c, py::make_tuple(mn, mx), exact_sum_tuple(ss), exact_sum_tuple(ts),
                                       py::array_t<double>(static_cast<py::ssize_t>(d.size()), d.data()));
    }
    return std::move(out);
}

// The merged per-bin statistics with each bin's distinct scores replaced by
// their number: run where the merges ran, so what comes back to the driver
// is a few numbers per bin, however many distinct scores there are.
py::object gains_finish_stats(vm::Args& a) {
    if (a[0].is_none()) return a[0];
    py::dict out;
    for (auto kv : py::reinterpret_borrow<py::dict>(a[0])) {
        py::tuple r = py::reinterpret_borrow<py::tuple>(kv.second);
        out[kv.first] = py::make_tuple(r[0], r[1], r[2], r[3], r[4], r[5], py::int_(py::len(r[6])));
    }
    return std::move(out);
}

// ---------------------------------------------------------------- scoring

// model.<method>(part, **kw) of one partition, on the partition's index: a
// 2-d result as a frame of columns 0, 1, ...; a 1-d one as a Series.
py::object score_part(vm::Args& a) {
    const py::object& part = a[0];
    if (py::len(part) == 0) {
        // A model refuses zero rows: an empty partition gives the empty result.
        py::object out = a[4].attr("copy")();
        out.attr("index") = part.attr("index");
        return out;
    }
    py::dict kw = py::reinterpret_borrow<py::dict>(a[3]);
    // The model's answer is taken as it is; a read-only array (the
    // partition's own values handed back) is copied.
    py::object out = vm::ownable(vm::np().attr("asarray")(a[1].attr(a[2])(part, **kw)));
    // A LogisticRegression's scores row by row, as the whole frame gets them.
    if (vm::py_str(a[2]) == "predict_proba") out = vm::rescore_logistic(a[1], part, out);
    py::object pd = vm::pd();
    if (out.attr("ndim").cast<int>() == 2)
        return pd.attr("DataFrame")(out, py::arg("index") = part.attr("index"), py::arg("copy") = false);
    return pd.attr("Series")(out, py::arg("index") = part.attr("index"), py::arg("copy") = false);
}

void register_part_kernels(py::module_& m) {
    vm::def(m, "_score_part",
            {vm::req("part"), vm::req("model"), vm::req("method"), vm::req("kwargs"), vm::req("empty")}, score_part,
            "model.<method>(part, **kwargs) on one partition, indexed as the partition (`empty` for no rows).");
    vm::def(m, "_score_part_counts", {vm::req("part"), vm::req("who"), vm::req("lo"), vm::req("hi")},
            score_part_counts,
            "A partition (y_true, y_score): its rows, and positives and negatives per distinct score in (lo, hi], "
            "descending.");
    vm::def(m, "_score_merge_counts", {vm::req("a"), vm::req("b")}, score_merge_counts,
            "Two partitions' rows and per-score counts merged.");
    vm::def(m, "_score_counts_cap", {vm::req("limit"), vm::req("merged")}, score_counts_cap,
            "The merged counts if they hold at most `limit` distinct scores, else (rows, None, finite pairs).");
    m.attr("_score_counts_per_pass") = py::int_(1 << 20);
    vm::def(m, "_psi_part_first_values", {vm::req("part"), vm::req("column")}, part_first_values,
            "A partition's distinct values of a column, in order of first appearance.");
    vm::def(m, "_psi_merge_first_values", {vm::req("a"), vm::req("b")}, merge_first_values,
            "The distinct values of two consecutive parts, in order of first appearance.");
    vm::def(m, "_psi_part_first_rows", {vm::req("part"), vm::req("columns")}, part_first_rows,
            "A partition's distinct rows of the key columns, in order of first appearance.");
    vm::def(m, "_psi_merge_first_rows", {vm::req("a"), vm::req("b")}, merge_first_rows,
            "The distinct key rows of two consecutive parts, in order of first appearance.");
    vm::def(m, "_psi_part_group_counts",
            {vm::req("part"), vm::req("value_col"), vm::req("group_col"), vm::req("values"), vm::req("edges"),
             vm::req("round_values"), vm::req("decimals"), vm::req("null_fill")},
            part_group_counts, "A partition's counts per (group slot, bin).");
    vm::def(m, "_gains_part_stats",
            {vm::req("part"), vm::req("score"), vm::req("dep"), vm::opt("bin_num", py::str("_bin_num")),
             vm::opt("bin_range", py::str("_bin_range")), vm::opt("distinct", py::bool_(true))},
            gains_part_stats,
            "A partition's per-bin statistics of a binned score (the dask gains table and WOE tables).");
    vm::def(m, "_gains_merge_stats", {vm::req("a"), vm::req("b")}, gains_merge_stats,
            "Two consecutive partitions' per-bin statistics merged.");
    vm::def(m, "_gains_finish_stats", {vm::req("merged")}, gains_finish_stats,
            "The merged per-bin statistics with the distinct scores counted.");
}

}  // namespace vm::dask_parts
