// Score tables: per-bin aggregation, equal-width, equal-frequency and
// fixed-edge tables, and the percentile summary.
#include "Eval/score_lens/score_lens.hpp"
#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/equal_width.hpp"
#include "common/kernels.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>

namespace score_lens {

using namespace pybind11::literals;

namespace {

// Sum of the target values in row order starting from 0, as the built-in
// sum gives it: one missing value makes it NaN.
py::object plain_sum(const py::object& column) {
    py::object values = column.attr("to_numpy")();
    const char kind = py::array(values).dtype().kind();
    if (kind == 'f') {
        auto arr = vm::c_view_of<double>(values, "y_true", "__agg");
        const double* v = arr.data();
        const py::ssize_t n = arr.shape(0);
        double s = 0.0;
        for (py::ssize_t i = 0; i < n; ++i) s += v[i];
        if (n == 0) return py::int_(0);
        return py::float_(s);
    }
    return vm::builtin("sum")(values, py::int_(0));
}

// A float score's sum and mean per table row from exact sums: the same
// whatever the rows' order (pandas' float sums follow it in the last bit).
// The mean is the exact mean rounded once, in the score's own dtype.
bool float_scores(const py::object& df) {
    return py::array(df[S("y_score")].attr("to_numpy")()).dtype().kind() == 'f';
}

// The table row of every observation: its label's position among the
// table's labels.  Natively for the one-key tables: a categorical label's
// code (the table holds every category, in order) or a float64 label found
// among the table's ascending labels; else pandas' indexer.
py::object table_rows(const py::object& t, const py::object& df, const py::list& keys) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    if (py::len(keys) == 1) {
        py::object labels = df[keys[0]];
        if (py::isinstance(labels.attr("dtype"), pd.attr("CategoricalDtype"))) {
            if (py::len(labels.attr("cat").attr("categories")) == py::len(t))
                return labels.attr("cat").attr("codes").attr("to_numpy")("dtype"_a = "int64");
        } else if (py::array(labels.attr("to_numpy")()).dtype().is(py::dtype::of<double>())) {
            auto have = vm::c_view_of<double>(t[keys[0]].attr("to_numpy")("dtype"_a = "float64"), "labels", "__agg");
            auto at = vm::c_view_of<double>(labels.attr("to_numpy")(), "labels", "__agg");
            const double* h = have.data();
            const py::ssize_t k = have.shape(0), n = at.shape(0);
            bool ascending = true;
            for (py::ssize_t i = 1; i < k && ascending; ++i) ascending = h[i - 1] < h[i];
            if (ascending) {
                py::array_t<int64_t> rows(n);
                int64_t* out = rows.mutable_data();
                const double* v = at.data();
                {
                    py::gil_scoped_release nogil;
                    for (py::ssize_t i = 0; i < n; ++i) {
                        const double* it = std::lower_bound(h, h + k, v[i]);
                        out[i] = it != h + k && *it == v[i] ? static_cast<int64_t>(it - h) : -1;
                    }
                }
                return std::move(rows);
            }
        }
        return pd.attr("Index")(t[keys[0]]).attr("get_indexer")(labels);
    }
    return pd.attr("MultiIndex").attr("from_frame")(t[keys]).attr("get_indexer")(
        pd.attr("MultiIndex").attr("from_frame")(df[keys]));
}

// `dtypes` (a Series, column name -> dtype): the score columns' dtypes as
// pandas' sum and mean give them.
void exact_score_sums(py::object& t, const py::object& df, const py::list& keys, const py::object& dtypes) {
    py::object np = vm::np();
    py::object scores = df[S("y_score")];
    const bool float32 = vm::is_float32_column(scores);
    py::object at = table_rows(t, df, keys);
    auto codes = vm::c_view_of<int64_t>(np.attr("asarray")(at, "dtype"_a = "int64"), "table rows", "__agg");
    py::array_t<double> sv = vm::float_column(scores);
    const size_t n = static_cast<size_t>(codes.shape(0)), rows = static_cast<size_t>(py::len(t));
    std::vector<double> no_target(n, 0.0);
    const vm::BinStats st = vm::bin_stats(codes.data(), sv.data(), no_target.data(), n, rows, false);
    py::array_t<double> sums(static_cast<py::ssize_t>(rows)), means(static_cast<py::ssize_t>(rows));
    for (size_t r = 0; r < rows; ++r) {
        sums.mutable_data()[r] = st.score_sum[r];
        means.mutable_data()[r] = vm::mean_score(st, r, float32);
    }
    vm::set_values(t, S("sum_score"), py::array(sums).attr("astype")(dtypes[S("sum_score")]));
    vm::set_values(t, S("avg_score"), py::array(means).attr("astype")(dtypes[S("avg_score")]));
}

py::object agg(vm::Args& a) {
    const py::object& df = a[0];
    py::object pd = vm::pd();
    py::object np = vm::np();
    py::object named = pd.attr("NamedAgg");
    const py::ssize_t N = static_cast<py::ssize_t>(py::len(df[S("y_true")]));
    py::object N1 = plain_sum(df[S("y_true")]);

    const bool grouped = vm::truth(df.attr("columns").attr("__contains__")(S("y_group")));
    py::list keys;
    if (grouped) keys.append(S("y_group"));
    keys.append(S("thresholds"));

    py::dict aggs;
    aggs["min_score"] = named("y_score", "min");
    aggs["max_score"] = named("y_score", "max");
    aggs["n"] = named("y_true", "count");
    aggs["sum_true"] = named("y_true", "sum");
    aggs["avg_true"] = named("y_true", "mean");
    py::dict score_aggs;
    score_aggs["avg_score"] = named("y_score", "mean");
    score_aggs["sum_score"] = named("y_score", "sum");
    // Float scores are summed exactly below: pandas' sum and mean of them
    // are taken on the first row only, for the columns' dtypes.
    const bool exact = float_scores(df);
    if (!exact)
        for (auto item : score_aggs) aggs[item.first] = item.second;
    py::object t = df.attr("groupby")(keys, "observed"_a = false).attr("agg")(**aggs).attr("reset_index")();

    // A bool score's extremes with an empty bin: float64, as pandas 3 gives
    // them (pandas 2 gives objects, bools and NaN).
    for (const char* c : {"min_score", "max_score"})
        if (vm::py_str(t[S(c)].attr("dtype").attr("kind")) == "O" &&
            vm::py_str(df[S("y_score")].attr("dtype").attr("kind")) == "b")
            vm::set_item(t, S(c), t[S(c)].attr("astype")("float64"));
    py::list filled;
    for (const char* c : {"n", "sum_true"}) filled.append(S(c));
    if (!exact) filled.append(S("sum_score"));
    vm::set_item(t, filled, t[filled].attr("fillna")(0));
    if (exact) {
        py::object head = df.attr("iloc")[py::slice(0, 1, 1)];
        py::object dtypes = head.attr("groupby")(keys, "observed"_a = true).attr("agg")(**score_aggs).attr("dtypes");
        exact_score_sums(t, df, keys, dtypes);
    }

    const py::ssize_t rows = static_cast<py::ssize_t>(py::len(t));
    if (N == 0 && rows > 0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
        throw py::error_already_set();
    }
    vm::set_item(t, S("proportion"), div(t[S("n")], py::int_(N)));
    // The plain sum is NaN with one missing target, and NaN > 0 is false.
    if (N1 > py::int_(0)) vm::set_item(t, S("capture_rate"), div(t[S("sum_true")], N1));
    else vm::set_item(t, S("capture_rate"), np.attr("nan"));

    const char* sums[][2] = {{"cumsum_n", "n"}, {"cumsum_true", "sum_true"}, {"cumsum_score", "sum_score"}};
    if (grouped) {
        py::list src;
        for (auto& p : sums) src.append(S(p[1]));
        py::object run = t.attr("groupby")(S("y_group"), "sort"_a = false, "observed"_a = true)[src].attr("cumsum")();
        for (auto& p : sums) vm::set_item(t, S(p[0]), run[S(p[1])].attr("astype")("float64"));
    } else {
        for (auto& p : sums) vm::set_item(t, S(p[0]), t[S(p[1])].attr("cumsum")());
    }
    // The cumulative share from the cumulative count, divided once: all the
    // rows make exactly 1 (a running sum of the shares drifts in the last bits).
    vm::set_item(t, S("cumsum_proportion"), div(t[S("cumsum_n")], py::int_(N)));
    py::object positive = t[S("cumsum_n")].attr("__gt__")(0);
    py::object cn = t[S("cumsum_n")].attr("where")(positive);
    vm::set_item(t, S("cumavg_true"), div(t[S("cumsum_true")], cn).attr("where")(positive, np.attr("nan")));
    vm::set_item(t, S("cumavg_score"), div(t[S("cumsum_score")], cn).attr("where")(positive, np.attr("nan")));

    py::list order = keys;
    for (const char* c : {"min_score", "max_score", "n", "proportion", "sum_true", "sum_score", "avg_true",
                          "avg_score", "capture_rate", "cumsum_n", "cumsum_proportion", "cumsum_true",
                          "cumsum_score", "cumavg_true", "cumavg_score"})
        order.append(S(c));
    return t[order];
}

// 10 to the power ceil(log10(value)), at least `value` (value > 0): log10
// rounds, so a value just above a power of ten (10.000000000000002) may take
// that power's exponent; it then takes the next power.  Past the largest
// double the power is inf, as numpy's power gives it.
py::object power_at_least(const py::object& value) {
    py::object np = vm::np();
    py::object k = np.attr("ceil")(np.attr("log10")(value));
    py::object p = power(py::int_(10), k);
    return p < value ? power(py::int_(10), k + py::int_(1)) : p;
}

py::object calc_digit_max(vm::Args& a) {
    const py::object& value = a[0];
    if (!(value > py::int_(0))) return py::int_(0);
    return power_at_least(value);
}

py::object calc_digit_min(vm::Args& a) {
    const py::object& value = a[0];
    if (value >= py::int_(0)) return py::int_(0);
    return neg(power_at_least(vm::np().attr("abs")(value)));
}

// Frame handed to __agg: targets, scores, (groups,) labels.
py::object obs_frame(const py::object& y_true, const py::object& y_score, const py::object& y_group,
                     const py::object& thresholds, bool group_before_labels) {
    py::dict cols;
    cols["y_true"] = y_true;
    cols["y_score"] = y_score;
    if (group_before_labels && !y_group.is_none()) cols["y_group"] = y_group;
    cols["thresholds"] = thresholds;
    if (!group_before_labels && !y_group.is_none()) cols["y_group"] = y_group;
    py::object frame = vm::pd().attr("DataFrame")(cols);
    // Every bin is a row of each group, but only groups that have rows are
    // groups: a category group column drops its unused categories, so it
    // gives the table (and charts) its text column gives.
    if (!y_group.is_none()) {
        py::object g = frame[S("y_group")];
        if (py::isinstance(g.attr("dtype"), vm::pd().attr("CategoricalDtype")))
            vm::set_item(frame, S("y_group"), g.attr("cat").attr("remove_unused_categories")());
    }
    return frame;
}

// The rows of a score table: targets, scores and groups (None without).
struct ScoreRows {
    py::object y_true, y_score, y_group;
};

// The rows `keep` (a boolean array) of a group sequence, its kind kept: a
// Series by position, an array (numpy, pandas) by mask, any other sequence
// as the Series pandas makes of it, so its values take the dtype the table
// would give them.
py::object group_rows(const py::object& y_group, const py::object& keep) {
    py::object pd = vm::pd();
    if (py::isinstance(y_group, pd.attr("Series"))) return y_group.attr("iloc")[keep];
    if (py::isinstance(y_group, vm::np().attr("ndarray")) || py::isinstance(y_group, pd.attr("Index")) ||
        py::isinstance(y_group, pd.attr("api").attr("extensions").attr("ExtensionArray")))
        return y_group[keep];
    return pd.attr("Series")(y_group).attr("iloc")[keep].attr("reset_index")("drop"_a = true);
}

// Scores, targets (and groups) as 1-d arrays of one length; the scores and
// targets are copies, as np.array makes them.  The targets must be 0/1 (or
// missing); integer and bool targets come back as int64.  A row without a
// finite score (missing, NaN or infinite), and with groups a row without a
// group value, is in no row of the table: it is left out here, with its
// target and group, so every share of the table (and the lift's mean
// target) is over the rows the table holds, as the evaluation drivers and
// calc_roc count them.
ScoreRows score_inputs(const vm::Args& a, const char* what) {
    py::object np = vm::np();
    py::array y_score = vm::as_1d(np.attr("array")(vm::score_values(a[1], "y_score")), "y_score", what);
    py::array y_true = vm::binary_target_array(vm::as_1d(np.attr("array")(a[0]), "y_true", what, y_score.shape(0)),
                                               "y_true", what);
    py::object y_group = a[2];
    if (!y_group.is_none()) vm::as_1d(y_group, "y_group", what, y_score.shape(0));
    y_group = vm::group_values(y_group);
    const char kind = y_score.dtype().kind();
    py::object keep;
    if (kind == 'f') keep = np.attr("isfinite")(y_score);
    else if (kind == 'O') keep = vm::pd().attr("notna")(y_score).attr("__and__")(
                              np.attr("isin")(y_score, py::make_tuple(np.attr("inf"), -np.attr("inf")), "invert"_a = true));
    if (!y_group.is_none()) {
        py::object named = np.attr("asarray")(vm::pd().attr("notna")(y_group), "dtype"_a = "bool");
        keep = keep ? keep.attr("__and__")(named) : named;
    }
    if (keep && !vm::truth(keep.attr("all")())) {
        y_score = y_score[keep];
        y_true = y_true[keep];
        if (!y_group.is_none()) y_group = group_rows(y_group, keep);
    }
    return {y_true, y_score, y_group};
}

// A run of tied scores that a bin boundary cuts: its first and one-past-last
// positions in score order.  Only the rows around a boundary are read: a run
// is cut where the scores on both sides of a boundary are equal.
std::vector<std::pair<long long, long long>> cut_runs(const double* sv, const int64_t* order, long long size,
                                                      long long bins, long long binsize) {
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    std::vector<std::pair<long long, long long>> cuts;
    const long long last = std::min(bins - 1, size / binsize);
    for (long long b = 1; b <= last; ++b) {
        const long long p = b * binsize;
        if (p >= size || p <= 0 || !same(sv[order[p - 1]], sv[order[p]])) continue;
        if (!cuts.empty() && cuts.back().second > p) continue;   // the run already found
        long long lo = p - 1, hi = p + 1;
        while (lo > 0 && same(sv[order[lo - 1]], sv[order[p]])) --lo;
        while (hi < size && same(sv[order[hi]], sv[order[p]])) ++hi;
        cuts.emplace_back(lo, hi);
    }
    return cuts;
}

bool plain_kind(const py::object& arr) {
    const char k = py::array(arr).dtype().kind();
    return k == 'b' || k == 'i' || k == 'u' || k == 'f';
}

// The capture rate's denominator: the targets' plain sum in row order.
double plain_total(const py::object& y_true) {
    if (py::array(y_true).dtype().kind() == 'f') {
        auto all = vm::c_view_of<double>(y_true, "y_true", "calc_equid_pct");
        double total = 0.0;
        for (py::ssize_t i = 0; i < all.shape(0); ++i) total += all.data()[i];
        return total;
    }
    return py::float_(vm::np().attr("sum")(y_true)).cast<double>();
}

// A cut run of tied scores in score order, [s, e), and its totals (rows,
// targets, ... as the caller counts them).
template <size_t K>
struct RunTotalsOf {
    long long s, e;
    std::array<double, K> total;
};
using RunTotals = RunTotalsOf<2>;

// The cumulative columns of a table whose cut runs are split pro rata,
// walked bin by bin in score order.  Up to a bin's end they hold the values
// outside the cut runs (exact sums), every run that ends by then in full,
// and the share of the one run the end cuts, rounded once: at every
// boundary that cuts no run, and at the end, the cumulative counts are the
// counts themselves, whatever the runs' shares add up to in floating point.
template <size_t K>
class RunningShares {
public:
    explicit RunningShares(const std::vector<RunTotalsOf<K>>& runs) : runs_(runs) {}
    void add(const std::array<double, K>& outside) {
        for (size_t i = 0; i < K; ++i) sum_[i].add(outside[i]);
    }
    // The cumulative values at the position `end` (one past a bin's last row).
    std::array<double, K> at(long long end) {
        for (; next_ < runs_.size() && runs_[next_].e <= end; ++next_)
            for (size_t i = 0; i < K; ++i) sum_[i].add(runs_[next_].total[i]);
        std::array<double, K> out;
        const bool cut = next_ < runs_.size() && runs_[next_].s < end;
        for (size_t i = 0; i < K; ++i) {
            if (!cut) {
                out[i] = sum_[i].value();
                continue;
            }
            const RunTotalsOf<K>& run = runs_[next_];
            vm::ExactSum with = sum_[i];
            with.add(static_cast<double>(end - run.s) * run.total[i] / static_cast<double>(run.e - run.s));
            out[i] = with.value();
        }
        return out;
    }

private:
    const std::vector<RunTotalsOf<K>>& runs_;
    size_t next_ = 0;
    std::array<vm::ExactSum, K> sum_;
};

// The bin number a table row's label 100 * (b + 1) / bins stands for; -1
// for a label no bin gives.
long long bin_at(double label, long long bins) {
    const long long b = std::llround(label * static_cast<double>(bins) / 100.0) - 1;
    return b >= 0 && b < bins && 100.0 * static_cast<double>(b + 1) / static_cast<double>(bins) == label ? b : -1;
}

// Tied scores split pro rata.  A run of tied scores that a bin boundary cuts
// gives each bin its share of the run's rows and, in the same proportion,
// of the run's targets (their count and their sum): the expected table of a
// random order of the ties, the same whatever the rows' order.  `order` is
// the score order the bins were cut in.  Bad counts of such bins may be
// fractional (the column is then float64).
void split_tied_runs(py::object& t, const py::object& y_true, const py::object& y_score, const int64_t* order,
                     long long size, long long bins, long long binsize) {
    py::object np = vm::np();
    if (!plain_kind(y_true) || !plain_kind(y_score)) return;
    auto sv_arr = vm::c_view_of<double>(np.attr("asarray")(y_score, "dtype"_a = "float64"), "y_score", "calc_equid_pct");
    const double* sv = sv_arr.data();
    auto bin_of = [&](long long j) { return std::min(j / binsize, bins - 1); };
    auto bin_end = [&](long long b) { return b == bins - 1 ? size : (b + 1) * binsize; };
    const auto cuts = cut_runs(sv, order, size, bins, binsize);
    if (cuts.empty()) return;

    // The targets of the cut runs' rows, gathered in score order.
    long long run_rows = 0;
    for (auto [s, e] : cuts) run_rows += e - s;
    py::array_t<int64_t> at_rows(static_cast<py::ssize_t>(run_rows));
    {
        int64_t* w = at_rows.mutable_data();
        for (auto [s, e] : cuts)
            for (long long j = s; j < e; ++j) *w++ = order[j];
    }
    auto tv_arr = vm::c_view_of<double>(np.attr("take")(y_true, at_rows).attr("astype")("float64"), "y_true",
                                        "calc_equid_pct", static_cast<py::ssize_t>(run_rows));
    const double* tv = tv_arr.data();
    // Per bin: the targets the cut runs placed there, and the pro-rata shares.
    py::array_t<double> th_col = np.attr("asarray")(t[S("thresholds")], "dtype"_a = "float64");
    const py::ssize_t rows = th_col.shape(0);
    std::vector<double> placed_n(rows, 0.0), placed_sum(rows, 0.0), share_n(rows, 0.0), share_sum(rows, 0.0);
    std::vector<char> touched(rows, 0);
    bool n_moves = false;
    auto row_of = [&](long long b) -> py::ssize_t {
        const double label = 100.0 * static_cast<double>(b + 1) / static_cast<double>(bins);
        const double* th = th_col.data();
        const double* it = std::lower_bound(th, th + rows, label);
        return it != th + rows && *it == label ? static_cast<py::ssize_t>(it - th) : -1;
    };
    long long base = 0;   // the run's first row in tv
    std::vector<RunTotals> totals;
    for (auto [s, e] : cuts) {
        double run_n = 0, run_sum = 0;
        for (long long j = s; j < e; ++j) {
            const double v = tv[base + j - s];
            if (!std::isnan(v)) ++run_n, run_sum += v;
        }
        totals.push_back({s, e, {run_n, run_sum}});
        const double R = static_cast<double>(e - s);
        if (run_n != R) n_moves = true;
        for (long long b = bin_of(s); b <= bin_of(e - 1); ++b) {
            const long long lo = std::max(s, b * binsize), hi = std::min(e, bin_end(b));
            const py::ssize_t r = row_of(b);
            if (r < 0 || hi <= lo) continue;
            for (long long j = lo; j < hi; ++j) {
                const double v = tv[base + j - s];
                if (!std::isnan(v)) placed_n[r] += 1, placed_sum[r] += v;
            }
            const double k = static_cast<double>(hi - lo);
            share_n[r] += k * run_n / R;
            share_sum[r] += k * run_sum / R;
            touched[r] = 1;
        }
        base += e - s;
    }
    auto column = [&](const char* name) -> py::array_t<double> {
        return np.attr("array")(t[S(name)], "dtype"_a = "float64");
    };
    py::array_t<double> sum_true = column("sum_true"), n_col = column("n"), avg_true = column("avg_true"),
                        cap = column("capture_rate"), cum_n = column("cumsum_n");
    double* st = sum_true.mutable_data();
    double* nn = n_col.mutable_data();
    double* at = avg_true.mutable_data();
    double* cr = cap.mutable_data();
    const double total = plain_total(y_true);
    // The rows and targets outside the cut runs, per bin: the whole part of
    // the cumulative columns.
    std::vector<std::array<double, 2>> outside(rows);
    for (py::ssize_t r = 0; r < rows; ++r) outside[r] = {nn[r] - placed_n[r], st[r] - placed_sum[r]};
    for (py::ssize_t r = 0; r < rows; ++r) {
        if (!touched[r]) continue;
        st[r] = (st[r] - placed_sum[r]) + share_sum[r];
        if (n_moves) nn[r] = (nn[r] - placed_n[r]) + share_n[r];
        at[r] = nn[r] > 0 ? st[r] / nn[r] : std::numeric_limits<double>::quiet_NaN();
        if (total > 0) cr[r] = st[r] / total;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::array_t<double> cum_true(rows), cum_avg(rows), prop(rows), cum_prop(rows), cum_avg_score(rows);
    py::array_t<double> cum_score = column("cumsum_score");
    double* cn = cum_n.mutable_data();
    RunningShares<2> running(totals);
    for (py::ssize_t r = 0; r < rows; ++r) {
        const long long b = bin_at(th_col.data()[r], bins);
        running.add(outside[r]);
        const auto cum = running.at(b < 0 ? size : bin_end(b));
        if (n_moves) {
            prop.mutable_data()[r] = nn[r] / static_cast<double>(size);
            cn[r] = cum[0];
            cum_prop.mutable_data()[r] = cn[r] / static_cast<double>(size);
            cum_avg_score.mutable_data()[r] = cn[r] > 0 ? cum_score.data()[r] / cn[r] : nan;
        }
        cum_true.mutable_data()[r] = cum[1];
        cum_avg.mutable_data()[r] = cn[r] > 0 ? cum[1] / cn[r] : nan;
    }
    vm::set_values(t, S("sum_true"), sum_true);
    vm::set_values(t, S("avg_true"), avg_true);
    vm::set_values(t, S("capture_rate"), cap);
    vm::set_values(t, S("cumsum_true"), cum_true);
    vm::set_values(t, S("cumavg_true"), cum_avg);
    if (n_moves) {
        vm::set_values(t, S("n"), n_col);
        vm::set_values(t, S("proportion"), prop);
        vm::set_values(t, S("cumsum_n"), cum_n);
        vm::set_values(t, S("cumsum_proportion"), cum_prop);
        vm::set_values(t, S("cumavg_score"), cum_avg_score);
    }
}

// The same split with groups.  The bins are cut over all rows; inside a cut
// run each group holds its own rows, bads and goods, and a random order of
// the ties gives each bin, for each group, the bin's share of the run times
// the group's rows, targets and bads in the run.  A group's row count `n` in
// such a bin may then be fractional too, and a group the sort left out of a
// bin of the run gets a row there.
void split_tied_runs_grouped(py::object& t, const py::object& frame, const py::object& y_true,
                             const py::object& y_score, const int64_t* order, long long size, long long bins,
                             long long binsize) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    if (!plain_kind(y_true) || !plain_kind(y_score)) return;
    auto sv_arr = vm::c_view_of<double>(np.attr("asarray")(y_score, "dtype"_a = "float64"), "y_score", "calc_equid_pct");
    const double* sv = sv_arr.data();
    const auto cuts = cut_runs(sv, order, size, bins, binsize);
    if (cuts.empty()) return;
    auto bin_of = [&](long long j) { return std::min(j / binsize, bins - 1); };
    auto bin_end = [&](long long b) { return b == bins - 1 ? size : (b + 1) * binsize; };
    auto tv_arr = vm::c_view_of<double>(np.attr("asarray")(y_true, "dtype"_a = "float64"), "y_true", "calc_equid_pct");
    const double* tv = tv_arr.data();
    py::tuple fac = pd.attr("factorize")(frame[S("y_group")]);
    py::object uniques = fac[1];
    auto codes_arr = vm::c_view_of<int64_t>(fac[0].attr("astype")("int64"), "y_group", "calc_equid_pct");
    const int64_t* gc = codes_arr.data();
    const long long G = static_cast<long long>(py::len(uniques));

    // Per (group, bin) of a cut run: the rows, targets and bad sum the sort
    // placed there, their pro-rata shares, and the score the run brings.
    struct Delta {
        double placed_n = 0, placed_sum = 0, n = 0, sum = 0;
        // Rows with a score, and their score sum (a bin may hold two runs).
        double placed_rows = 0, placed_score = 0, rows = 0, score = 0;
        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    };
    std::map<std::pair<long long, long long>, Delta> delta;
    // Each group's totals of each cut run (targets, bad sum, score sum).
    std::vector<std::vector<RunTotalsOf<3>>> group_runs(static_cast<size_t>(G));
    for (auto [s, e] : cuts) {
        const double v = sv[order[s]];
        const double R = static_cast<double>(e - s);
        std::vector<double> g_rows(G, 0.0), g_n(G, 0.0), g_sum(G, 0.0);
        for (long long j = s; j < e; ++j) {
            const int64_t g = gc[order[j]];
            if (g < 0) continue;
            g_rows[g] += 1;
            const double y = tv[order[j]];
            if (!std::isnan(y)) g_n[g] += 1, g_sum[g] += y;
        }
        for (long long g = 0; g < G; ++g)
            if (g_rows[g] > 0) group_runs[g].push_back({s, e, {g_n[g], g_sum[g], std::isnan(v) ? 0.0 : g_rows[g] * v}});
        for (long long b = bin_of(s); b <= bin_of(e - 1); ++b) {
            const long long lo = std::max(s, b * binsize), hi = std::min(e, bin_end(b));
            if (hi <= lo) continue;
            const double k = static_cast<double>(hi - lo);
            for (long long g = 0; g < G; ++g) {
                if (g_rows[g] == 0) continue;
                Delta& d = delta[{g, b}];
                d.n += k * g_n[g] / R;
                d.sum += k * g_sum[g] / R;
                if (std::isnan(v)) continue;
                d.rows += k * g_rows[g] / R;
                d.score += k * g_rows[g] / R * v;
                d.lo = std::min(d.lo, v);
                d.hi = std::max(d.hi, v);
            }
            for (long long j = lo; j < hi; ++j) {
                const int64_t g = gc[order[j]];
                if (g < 0) continue;
                Delta& d = delta[{g, b}];
                if (!std::isnan(v)) d.placed_rows += 1, d.placed_score += v;
                const double y = tv[order[j]];
                if (!std::isnan(y)) d.placed_n += 1, d.placed_sum += y;
            }
        }
    }
    // The scores each touched (group, bin) holds before the split: the count
    // of its scores the mean is taken over.
    std::map<std::pair<long long, long long>, double> score_count;
    // The exact score sum of its rows outside the cut runs: the same
    // whatever rows of a run the sort placed in the bin.
    std::map<std::pair<long long, long long>, vm::ExactSum> outside_score;
    for (auto& [key, d] : delta) score_count[key] = 0, outside_score[key];
    {
        std::set<long long> touched_bins;
        for (auto& [key, d] : delta) touched_bins.insert(key.second);
        auto in_cut_run = [&](long long j) {
            auto it = std::upper_bound(cuts.begin(), cuts.end(), j,
                                       [](long long x, const std::pair<long long, long long>& c) { return x < c.first; });
            return it != cuts.begin() && j < std::prev(it)->second;
        };
        for (const long long b : touched_bins) {
            for (long long j = b * binsize; j < bin_end(b); ++j) {
                const int64_t g = gc[order[j]];
                if (g < 0 || std::isnan(sv[order[j]])) continue;
                auto it = score_count.find({g, b});
                if (it == score_count.end()) continue;
                it->second += 1;
                if (!in_cut_run(j)) outside_score[{g, b}].add(sv[order[j]]);
            }
        }
    }
    // (group, bin) of each table row; rows a group lacks are added.
    auto label_of = [&](long long b) { return 100.0 * static_cast<double>(b + 1) / static_cast<double>(bins); };
    auto keys_of = [&](const py::object& tab, std::vector<long long>& g_of, std::vector<long long>& b_of) {
        py::object gi = pd.attr("Index")(uniques).attr("get_indexer")(tab[S("y_group")]);
        auto gv = vm::c_view_of<int64_t>(np.attr("asarray")(gi, "dtype"_a = "int64"), "y_group", "calc_equid_pct");
        auto th = vm::c_view_of<double>(np.attr("asarray")(tab[S("thresholds")], "dtype"_a = "float64"), "thresholds",
                                        "calc_equid_pct");
        const py::ssize_t rows = gv.shape(0);
        g_of.assign(rows, -1);
        b_of.assign(rows, -1);
        for (py::ssize_t r = 0; r < rows; ++r) {
            g_of[r] = gv.data()[r];
            const long long b = std::llround(th.data()[r] * static_cast<double>(bins) / 100.0) - 1;
            if (b >= 0 && b < bins && label_of(b) == th.data()[r]) b_of[r] = b;
        }
    };
    std::vector<long long> g_of, b_of;
    keys_of(t, g_of, b_of);
    {
        std::set<std::pair<long long, long long>> have;
        for (size_t r = 0; r < g_of.size(); ++r) have.insert({g_of[r], b_of[r]});
        std::vector<int64_t> add_g;
        std::vector<double> add_th;
        for (auto& [key, d] : delta)
            if (!have.count(key)) add_g.push_back(key.first), add_th.push_back(label_of(key.second));
        if (!add_g.empty()) {
            py::dict cols;
            py::array_t<int64_t> ga(static_cast<py::ssize_t>(add_g.size()));
            std::copy(add_g.begin(), add_g.end(), ga.mutable_data());
            cols["y_group"] = uniques.attr("take")(ga);
            cols["thresholds"] = py::array_t<double>(static_cast<py::ssize_t>(add_th.size()), add_th.data());
            py::object extra = pd.attr("DataFrame")(cols);
            for (py::handle c : t.attr("columns")) {
                const std::string name = vm::py_str(c);
                if (name == "y_group" || name == "thresholds") continue;
                const bool zero = name == "n" || name == "sum_true" || name == "sum_score";
                vm::set_item(extra, c, zero ? py::object(py::int_(0)) : np.attr("nan"));
            }
            extra = extra[t.attr("columns")].attr("astype")(t.attr("dtypes").attr("to_dict")());
            py::list keys;
            keys.append(S("y_group"));
            keys.append(S("thresholds"));
            t = pd.attr("concat")(py::make_tuple(t, extra), "ignore_index"_a = true)
                    .attr("sort_values")(keys, "kind"_a = "mergesort")
                    .attr("reset_index")("drop"_a = true);
            keys_of(t, g_of, b_of);
        }
    }
    const py::ssize_t rows = static_cast<py::ssize_t>(g_of.size());
    auto column = [&](const char* name) -> py::array_t<double> {
        return np.attr("array")(t[S(name)], "dtype"_a = "float64");
    };
    py::array_t<double> n_col = column("n"), sum_true = column("sum_true"), sum_score = column("sum_score"),
                        avg_score = column("avg_score"), min_s = column("min_score"), max_s = column("max_score");
    double* nn = n_col.mutable_data();
    double* st = sum_true.mutable_data();
    double* ss = sum_score.mutable_data();
    double* as = avg_score.mutable_data();
    double* mn = min_s.mutable_data();
    double* mx = max_s.mutable_data();
    // Each row's rows, bads and score sum outside the cut runs.
    std::vector<std::array<double, 3>> outside(static_cast<size_t>(rows));
    for (py::ssize_t r = 0; r < rows; ++r) {
        outside[r] = {nn[r], st[r], ss[r]};
        auto it = delta.find({g_of[r], b_of[r]});
        if (it == delta.end()) continue;
        const Delta& d = it->second;
        outside[r][0] = nn[r] - d.placed_n;
        outside[r][1] = st[r] - d.placed_sum;
        nn[r] = (nn[r] - d.placed_n) + d.n;
        st[r] = (st[r] - d.placed_sum) + d.sum;
        if (d.rows == 0) continue;
        const vm::ExactSum& whole = outside_score.at(it->first);
        outside[r][2] = whole.value();
        const double cnt = (score_count[it->first] - d.placed_rows) + d.rows;
        vm::ExactSum with = whole;
        with.add(d.score);
        ss[r] = with.value();
        as[r] = cnt > 0 ? ss[r] / cnt : std::numeric_limits<double>::quiet_NaN();
        mn[r] = std::isnan(mn[r]) ? d.lo : std::min(mn[r], d.lo);
        mx[r] = std::isnan(mx[r]) ? d.hi : std::max(mx[r], d.hi);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double total = plain_total(y_true);
    py::array_t<double> avg_true(rows), prop(rows), cap(rows), cum_n(rows), cum_prop(rows), cum_true(rows),
        cum_score(rows), cum_avg(rows), cum_avg_score(rows);
    const std::vector<RunTotalsOf<3>> no_runs;
    std::optional<RunningShares<3>> running;
    for (py::ssize_t r = 0; r < rows; ++r) {
        if (r == 0 || g_of[r] != g_of[r - 1]) {
            const long long g = g_of[r];
            running.emplace(g >= 0 && g < G ? group_runs[g] : no_runs);
        }
        avg_true.mutable_data()[r] = nn[r] > 0 ? st[r] / nn[r] : nan;
        prop.mutable_data()[r] = nn[r] / static_cast<double>(size);
        cap.mutable_data()[r] = total > 0 ? st[r] / total : nan;
        running->add(outside[r]);
        const auto cum = running->at(b_of[r] < 0 ? size : bin_end(b_of[r]));
        const double c_n = cum[0], c_t = cum[1], c_s = cum[2];
        cum_n.mutable_data()[r] = c_n;
        cum_prop.mutable_data()[r] = c_n / static_cast<double>(size);
        cum_true.mutable_data()[r] = c_t;
        cum_score.mutable_data()[r] = c_s;
        cum_avg.mutable_data()[r] = c_n > 0 ? c_t / c_n : nan;
        cum_avg_score.mutable_data()[r] = c_n > 0 ? c_s / c_n : nan;
    }
    bool whole = true;
    for (py::ssize_t r = 0; r < rows && whole; ++r) whole = nn[r] == std::floor(nn[r]);
    // The score columns keep the scores' own dtype.
    auto as_score = [&](const char* name, py::array_t<double>& v) {
        vm::set_values(t, S(name), py::array(v).attr("astype")(t[S(name)].attr("dtype")));
    };
    if (whole) vm::set_values(t, S("n"), py::array(n_col).attr("astype")(t[S("n")].attr("dtype")));
    else vm::set_values(t, S("n"), n_col);
    vm::set_values(t, S("sum_true"), sum_true);
    as_score("min_score", min_s);
    as_score("max_score", max_s);
    as_score("sum_score", sum_score);
    as_score("avg_score", avg_score);
    vm::set_values(t, S("proportion"), prop);
    vm::set_values(t, S("avg_true"), avg_true);
    vm::set_values(t, S("capture_rate"), cap);
    vm::set_values(t, S("cumsum_n"), cum_n);
    vm::set_values(t, S("cumsum_proportion"), cum_prop);
    vm::set_values(t, S("cumsum_true"), cum_true);
    vm::set_values(t, S("cumsum_score"), cum_score);
    vm::set_values(t, S("cumavg_true"), cum_avg);
    vm::set_values(t, S("cumavg_score"), cum_avg_score);
}

// The labelled targets: their number and their sum (a missing label is
// held in the table's rows but counts in neither).
std::pair<double, double> labelled_targets(const py::object& y_true) {
    if (py::array(y_true).dtype().kind() == 'f') {
        auto all = vm::c_view_of<double>(y_true, "y_true", "calc_equid_pct");
        double count = 0.0, sum = 0.0;
        for (py::ssize_t i = 0; i < all.shape(0); ++i)
            if (!std::isnan(all.data()[i])) count += 1.0, sum += all.data()[i];
        return {count, sum};
    }
    return {static_cast<double>(py::len(y_true)), plain_total(y_true)};
}

void add_lift_gain(py::object& pct_df, const py::object& y_true) {
    py::object np = vm::np();
    // The lift divides by the mean target of the labelled rows (NaN with no
    // labelled row held), the gain by their targets' sum.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto [labelled, bads] = plain_kind(y_true) ? labelled_targets(y_true) : std::pair<double, double>(0.0, nan);
    py::object mean = py::float_(labelled > 0 ? bads / labelled : nan);
    if (!plain_kind(y_true) && py::len(y_true) > 0) mean = np.attr("mean")(y_true);
    vm::set_item(pct_df, S("lift"), div(pct_df[S("cumavg_true")], mean));
    // The gain: the targets captured up to each row over all the targets,
    // divided once. The count captured is the table's own cumulative count
    // (cumsum_true, exact at every run of tied scores a bin does not cut),
    // carried over the groups of a grouped table (whose rows come group by
    // group), so the whole table captures exactly 1: a running sum of the
    // bins' shares of a cut run drifts in the last bits.
    const double total = bads;
    if (!(total > 0)) {
        vm::set_item(pct_df, S("gain"), np.attr("cumsum")(pct_df[S("capture_rate")]));
        return;
    }
    auto ct = vm::c_view_of<double>(np.attr("asarray")(pct_df[S("cumsum_true")], "dtype"_a = "float64"),
                                    "cumsum_true", "gain");
    const py::ssize_t rows = ct.shape(0);
    std::vector<char> starts(static_cast<size_t>(rows), 0);
    if (vm::truth(pct_df.attr("columns").attr("__contains__")(S("y_group")))) {
        // A group's rows start where the group code changes: codes, not
        // value comparisons, so a nullable text column (whose comparison with
        // the first row's missing predecessor is NA) reads as any other.
        py::tuple fac = vm::pd().attr("factorize")(pct_df[S("y_group")]);
        auto codes = vm::c_view_of<int64_t>(np.attr("asarray")(fac[0], "dtype"_a = "int64"), "y_group", "gain", rows);
        for (py::ssize_t r = 0; r < rows; ++r)
            starts[static_cast<size_t>(r)] = r == 0 || codes.data()[r] != codes.data()[r - 1];
    }
    py::array_t<double> gain(rows);
    vm::ExactSum done;
    for (py::ssize_t r = 0; r < rows; ++r) {
        if (r > 0 && starts[static_cast<size_t>(r)]) done.add(ct.data()[r - 1]);
        vm::ExactSum run = done;
        run.add(ct.data()[r]);
        gain.mutable_data()[r] = run.value() / total;
    }
    vm::set_values(pct_df, S("gain"), gain);
}

// A float32 score keeps its dtype in the bins' mean score (`avg_score`), as
// every other score column of the table does, on every pandas line (a
// grouped mean of float32 is float64 from pandas 3 on).
py::object keep_float32_mean(py::object t, const py::object& y_score) {
    if (!vm::is_float32_column(y_score)) return t;
    if (!vm::truth(t.attr("columns").attr("__contains__")(S("avg_score")))) return t;
    vm::set_item(t, S("avg_score"), t[S("avg_score")].attr("astype")("float32"));
    return t;
}

// The cumulative mean score of a table whose cumulative score sum left the
// double range (scores near the largest double: the sum is +-inf, or NaN
// where both ends overflow) while the mean itself is a finite number: those
// rows take the running mean of the rows' own means weighted by their
// counts, kept at half scale so no step overflows.  Every other row, and
// every table without such a row, is left as it is.  The rows of a grouped
// table accumulate group by group.
py::object finite_cumulative_means(py::object t) {
    py::object np = vm::np();
    py::object cols = t.attr("columns");
    if (!vm::truth(cols.attr("__contains__")(S("cumavg_score"))) || py::len(t) == 0) return t;
    py::object cum = t[S("cumavg_score")];
    auto f64 = [&](const char* name) {
        return vm::c_view_of<double>(np.attr("asarray")(t[S(name)], "dtype"_a = "float64"), name, "score table");
    };
    auto cavg = f64("cumavg_score"), cn = f64("cumsum_n"), n = f64("n"), avg = f64("avg_score");
    const py::ssize_t rows = cavg.shape(0);
    bool overflowed = false;
    for (py::ssize_t r = 0; r < rows && !overflowed; ++r)
        overflowed = cn.data()[r] > 0 && !std::isfinite(cavg.data()[r]);
    if (!overflowed) return t;
    std::vector<char> starts(static_cast<size_t>(rows), 0);
    starts[0] = 1;
    if (vm::truth(cols.attr("__contains__")(S("y_group")))) {
        py::tuple fac = vm::pd().attr("factorize")(t[S("y_group")]);
        auto codes = vm::c_view_of<int64_t>(np.attr("asarray")(fac[0], "dtype"_a = "int64"), "y_group", "score table", rows);
        for (py::ssize_t r = 1; r < rows; ++r) starts[r] = codes.data()[r] != codes.data()[r - 1];
    }
    py::array_t<double> out = np.attr("array")(cum, "dtype"_a = "float64");
    double* o = out.mutable_data();
    const double top = std::numeric_limits<double>::max();
    double half = 0.0, seen = 0.0;   // half the running mean, over `seen` rows
    for (py::ssize_t r = 0; r < rows; ++r) {
        if (starts[r]) half = 0.0, seen = 0.0;
        const double k = n.data()[r], m = avg.data()[r];
        if (k > 0 && std::isfinite(m)) {
            seen += k;
            half += (k / seen) * (m / 2.0 - half);
        }
        if (cn.data()[r] > 0 && !std::isfinite(o[r]) && seen > 0) o[r] = std::clamp(2.0 * half, -top, top);
    }
    vm::set_values(t, S("cumavg_score"), py::array(out).attr("astype")(cum.attr("dtype")));
    return t;
}

// ---------------------------------------------------------------- dask
//
// On dask the score tables are finalized from the class counts per distinct
// finite score, counted on the workers in passes of a bounded size (those of
// calc_roc), with the rows missing a label counted per score too (such a
// row takes a place in the bins without being counted): the rows never
// reach the driver.  A grouped table (its ties are shared per group) takes
// the in-memory road, which computes the columns on the driver.

// Whether the in-memory road reads the target as integers (its counts then
// int64): numpy's values of a column of integers or bools, a category by its
// categories; a nullable column with a missing label is read as floats.
bool int_target(const py::object& target, bool missing) {
    // Values held in memory beside a dask score (a list, an array) as numpy reads them.
    py::object dtype = py::hasattr(target, "dtype") ? target.attr("dtype") : vm::np().attr("asarray")(target).attr("dtype");
    if (py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))) dtype = dtype.attr("categories").attr("dtype");
    const std::string kind = vm::py_str(dtype.attr("kind"));
    return (kind == "i" || kind == "u" || kind == "b") && !missing;
}

// A dask score of numpy float32: its table's means are rounded to float32.
bool f32_dtype(const py::object& dtype) {
    return py::isinstance(dtype, vm::np().attr("dtype")) && vm::py_str(dtype.attr("name")) == "float32";
}

// The dtype the in-memory road reads a dask score column as: a numpy dtype
// as it is; any other as the one reading rule of a score reads a column of
// that dtype (score_values: a pandas nullable or pyarrow integer is float64
// where a score is missing).  Where that turns on a missing score, the pass
// that checks labels tells whether the column holds one.
py::object read_score_dtype(const py::object& frame) {
    py::object np = vm::np(), pd = vm::pd();
    py::object dtype = frame[S("y_score")].attr("dtype");
    if (py::isinstance(dtype, np.attr("dtype"))) return dtype;
    // A category is read as its values: a category of text stays itself
    // (the score check refuses it).
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")) &&
        !vm::truth(pd.attr("api").attr("types").attr("is_numeric_dtype")(dtype.attr("categories").attr("dtype"))))
        return dtype;
    auto read = [&](const py::list& values) -> py::object {
        return vm::score_values(pd.attr("Series")(values, "dtype"_a = dtype), "y_score").attr("dtype");
    };
    py::list none;
    none.append(py::none());
    py::object full = read(py::list()), holed = read(none);
    if (full.equal(holed)) return full;
    return vm::truth(vm::dask_parts::dask_label_check(frame, S("y_score"))[0]) ? holed : full;
}

// The counts of an ungrouped dask table, gathered by its bins: one entry per
// run of distinct scores that one bin holds whole, a score a boundary may cut
// on its own (see gather_binned_counts).  `binning` gives the bins from the
// frame: the equal-width bins need the scores' extremes first.
// `target` is the dask target column counted, `score_dtype` the score's
// dtype as counted (values held in memory beside a dask Series read as a
// column), `missing` whether a label is missing.
struct DaskTableCounts {
    vm::ScoreCounts c;
    vm::dask_parts::ScoreBlocks blocks;
    py::object target;
    py::object score_dtype;
    bool missing;
};
std::optional<DaskTableCounts> dask_table_counts(const vm::Args& a, const char* who,
                                                 const std::function<py::tuple(const py::object&, bool)>& binning) {
    if (!(vm::is_dask(a[0]) || vm::is_dask(a[1])) || !a[2].is_none()) return std::nullopt;
    bool missing = false;
    py::object target;
    py::object frame = dask_label_score_frame(a[0], a[1], who, /*refuse_missing=*/false, &missing, &target);
    auto [c, blocks] = vm::dask_parts::gather_binned_counts(frame, who, "score counts", missing, binning(frame, missing));
    return DaskTableCounts{std::move(c), std::move(blocks), target, read_score_dtype(frame), missing};
}

py::tuple rank_bins(const py::object& bins, bool ascending) {
    return py::make_tuple(S("rank"), vm::arg_int(bins, "bins"), py::bool_(ascending));
}

// Given edges as numbers, ascending (edges that are no numbers fail here, as
// they fail pandas.cut).
py::tuple edge_bins(const py::list& edges) {
    py::list at;
    for (py::handle e : edges) at.append(vm::builtin("float")(e));
    return py::make_tuple(S("edges"), at);
}

}  // namespace

void put_score_columns(py::dict& d, std::initializer_list<py::object> cols) {
    static const char* const kNames[] = {"min_score",    "max_score",         "n",           "proportion",
                                         "sum_true",     "sum_score",         "avg_true",    "avg_score",
                                         "capture_rate", "cumsum_n",          "cumsum_proportion",
                                         "cumsum_true",  "cumsum_score",      "cumavg_true", "cumavg_score"};
    if (cols.size() != std::size(kNames)) throw std::logic_error("put_score_columns: a column short");
    size_t i = 0;
    for (const py::object& c : cols) d[kNames[i++]] = c;
}

void counted_score_types(py::object& t, const py::object& score_dtype, bool grouped, bool split) {
    py::object np = vm::np();
    if (!py::isinstance(score_dtype, np.attr("dtype"))) return;
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(score_dtype);
    const char k = dt.kind();
    // float64 is the counts' own type; a float16 score is read as float64 on
    // both roads.
    if (!(k == 'b' || k == 'i' || k == 'u' || (k == 'f' && dt.itemsize() == 4))) return;
    const bool f32 = k == 'f';
    auto to = [&](const char* c, const py::object& type) { vm::set_item(t, S(c), t[S(c)].attr("astype")(type)); };
    for (const char* c : {"min_score", "max_score"})
        if (f32 || !vm::truth(t[S(c)].attr("isna")().attr("any")())) to(c, score_dtype);
    // pandas' grouped sum of integers: in the integers' own type where every
    // sum fits it, else in 64 bits; of bools in int64.
    py::object sum_type = score_dtype;
    if (k == 'b') {
        sum_type = py::str("int64");
    } else if (k == 'i' || k == 'u') {
        py::object info = np.attr("iinfo")(dt);
        py::object sums = t[S("sum_score")];
        const bool fits = py::len(sums) == 0 ||
                          (vm::truth(sums.attr("min")().attr("__ge__")(info.attr("min"))) &&
                           vm::truth(sums.attr("max")().attr("__le__")(info.attr("max"))));
        if (!fits) sum_type = py::str(k == 'i' ? "int64" : "uint64");
    }
    to("sum_score", sum_type);
    if (f32) to("avg_score", score_dtype);
    if (grouped && split) return;   // the running columns are the shares'
    // The running sum as pandas runs it down the column of sums.
    py::object sums = t[S("sum_score")];
    vm::set_item(t, S("cumsum_score"),
                 grouped ? sums.attr("groupby")(t[S("y_group")], "sort"_a = false, "observed"_a = true)
                               .attr("cumsum")().attr("astype")("float64")
                         : sums.attr("cumsum")());
    py::object positive = t[S("cumsum_n")].attr("__gt__")(0);
    vm::set_item(t, S("cumavg_score"),
                 div(t[S("cumsum_score")], t[S("cumsum_n")].attr("where")(positive)).attr("where")(positive, np.attr("nan")));
}

py::object equal_width_cut(const py::object& scores, const py::object& bins, py::list* edges) {
    py::object np = vm::np();
    // No finite score (every one missing, or none at all): no range to bin.
    if (py::len(scores) == 0)
        throw py::value_error("calc_equid_dist: y_score holds no finite score, so there is no range to bin");
    py::object lo = np.attr("min")(scores), hi = np.attr("max")(scores);
    // The range's ends in float64: numpy's log10 of a small integer, a bool or
    // a narrow float is a narrow float (of an int8, a float16), whose rounded
    // bounds and steps would bin the scores elsewhere than the same scores
    // held as int64 or float64.
    const py::dtype dt = py::array(np.attr("asarray")(scores)).dtype();
    const char k = dt.kind();
    if ((k == 'b' || k == 'i' || k == 'u' || k == 'f') && !dt.is(py::dtype::of<double>())) {
        lo = np.attr("float64")(lo);
        hi = np.attr("float64")(hi);
    }
    py::object min_score = self_attr("__calc_digit_min")(lo);
    py::object max_score = self_attr("__calc_digit_max")(hi);
    // Past 1e308 the range's power of ten is beyond the largest double: its
    // bins would end at infinity.
    for (const py::object& end : {min_score, max_score})
        if (!std::isfinite(end.cast<double>()))
            throw py::value_error("calc_equid_dist: y_score holds " +
                                  vm::py_format(end.is(min_score) ? lo : hi, ".2g") +
                                  ", beyond the range whose bins it draws (at most 1e+308 in magnitude): "
                                  "rescale the score");
    // Every score zero: no power of ten lies above them; the unit from 0 is
    // cut, as a constant 5 cuts the range from 0 to 10.
    if (min_score.equal(max_score)) max_score = py::int_(1);
    // The edges are arange's points from min_score (at or below every score)
    // up to max_score; a point its rounded count adds at max_score or past
    // it would give two bins one label.  A range too narrow for the bins
    // (the subnormals) gives a step of 0 or points that do not rise.
    const double lo_end = min_score.cast<double>(), hi_end = max_score.cast<double>();
    // arange's step, as equal_width_steps takes it (at half scale where the
    // width overflows).
    const double nb = bins.cast<double>();
    const double step = std::isfinite(hi_end - lo_end) ? (hi_end - lo_end) / nb : (hi_end / 2.0 - lo_end / 2.0) / nb;
    auto too_narrow = [&] {
        return py::value_error("calc_equid_dist: y_score spans " + vm::py_repr(py::float_(lo.cast<double>())) + " to " +
                               vm::py_repr(py::float_(hi.cast<double>())) + ", too narrow a range to cut " +
                               vm::py_repr(bins) + " bins of equal width from " + vm::py_repr(py::float_(lo_end)) +
                               " to " + vm::py_repr(py::float_(hi_end)) + ": rescale the score");
    };
    if (!(step > 0.0)) throw too_narrow();
    py::list points = vm::builtin("list")(vm::equal_width_steps(min_score, max_score, bins));
    py::list binvalues;
    double prev = -std::numeric_limits<double>::infinity();
    for (py::handle p : points) {
        const double v = p.cast<double>();
        if (py::len(binvalues) > 0 && v >= hi_end) break;
        if (!(v > prev)) throw too_narrow();
        prev = v;
        binvalues.append(p);
    }
    py::list labels = binvalues[py::slice(1, static_cast<py::ssize_t>(py::len(binvalues)), 1)];
    labels.append(max_score);
    binvalues.append(np.attr("inf"));
    if (edges) *edges = binvalues;
    return vm::pd().attr("cut")("x"_a = scores, "bins"_a = binvalues, "right"_a = false, "labels"_a = labels);
}

py::list fixed_edges(const py::object& bin_edges) {
    py::object np = vm::np();
    py::list edges;
    for (py::handle e : bin_edges) {
        const std::string txt = vm::py_str(py::str(e).attr("lower")());
        if (txt == "inf") edges.append(np.attr("inf"));
        else if (txt == "-inf") edges.append(-np.attr("inf"));
        else edges.append(e);
    }
    edges.attr("sort")();
    return edges;
}

namespace {

// ---------------------------------------------------------------- grouped tables of counts
//
// A grouped table of the counts per (group, distinct score), with the
// arithmetic of the in-memory road: the equal-frequency bins cut over all
// the groups' rows in score order, each group's part of a run of tied
// scores that a bin boundary cuts shared pro rata; the table's rows (and
// their key columns' dtypes) are those pandas' groupby gives the keys that
// hold rows.

enum class TableKind { Pct, Fixed, Dist };

// A (group, bin)'s rows outside the cut runs, and its shares of them.
struct GroupBin : BinRows {
    bool touched = false;
    double dn = 0, dsum = 0, drows = 0, dscore = 0;
    double dlo = std::numeric_limits<double>::infinity(), dhi = -std::numeric_limits<double>::infinity();
    void add(double v, int64_t k, int64_t k_lab, int64_t k_pos) {
        if (rows == 0) lo = hi = v;
        else lo = std::min(lo, v), hi = std::max(hi, v);
        rows += k;
        lab += k_lab;
        pos += k_pos;
        sum.add_times(v, static_cast<uint64_t>(k));
    }
};

py::object grouped_table_of_counts(const std::vector<vm::ScoreCounts>& per, const py::object& groups, TableKind kind,
                                   const py::object& arg, bool ascending, bool int_target, const char* who,
                                   const py::object& score_dtype,
                                   const std::vector<vm::dask_parts::ScoreBlocks>* blocks = nullptr) {
    const bool f32 = py::isinstance(score_dtype, vm::np().attr("dtype")) && vm::py_str(score_dtype.attr("name")) == "float32";
    py::object np = vm::np(), pd = vm::pd();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Entry {
        double v;
        int64_t g, rows, lab, pos;
        double lo;                  // below v: an entry joining the scores lo ... v of one bin
        const vm::ExactSum* sum;    // their exact sum
        void into(GroupBin& b) const {
            if (lo != v) b.add_block(lo, v, *sum, rows, lab, pos);
            else b.add(v, rows, lab, pos);
        }
    };
    std::vector<Entry> entries;
    int64_t size = 0, nlab = 0, npos = 0;
    for (size_t g = 0; g < per.size(); ++g)
        for (size_t k = 0; k < per[g].values.size(); ++k) {
            const int64_t lab = per[g].pos[k] + per[g].neg[k], rows = lab + per[g].none_at(k);
            const bool joined = blocks && !(*blocks)[g].lo.empty();
            entries.push_back({per[g].values[k], static_cast<int64_t>(g), rows, lab, per[g].pos[k],
                               joined ? (*blocks)[g].lo[k] : per[g].values[k], joined ? &(*blocks)[g].sum[k] : nullptr});
            size += rows, nlab += lab, npos += per[g].pos[k];
        }
    const bool labelled = size == nlab;
    const double total = labelled ? static_cast<double>(npos) : nan;   // the targets' plain sum
    // The lift's base and the gain's total: the labelled rows'.
    const double mean_true = nlab > 0 ? static_cast<double>(npos) / static_cast<double>(nlab) : nan;
    const double bads = static_cast<double>(npos);
    // Scores descending, a group's entries of one score together.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.v > y.v; });

    std::map<std::pair<int64_t, int64_t>, GroupBin> acc;
    std::vector<std::vector<RunTotalsOf<3>>> group_runs(per.size());
    std::vector<double> labels;   // Pct: the label of bin b is 100 (b + 1) / bins
    long long bins = 0, binsize = 0;
    py::object cut_dtype;
    bool split = false;
    auto bin_end = [&](long long b) { return b == bins - 1 ? size : (b + 1) * binsize; };
    if (kind == TableKind::Pct) {
        py::object bins_obj = vm::arg_int(arg, "bins");
        int overflow = 0;
        bins = PyLong_AsLongLongAndOverflow(bins_obj.ptr(), &overflow);
        if (bins == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0) bins = std::numeric_limits<long long>::max();
        binsize = size / bins;
        if (ascending) std::reverse(entries.begin(), entries.end());
        // Keep each score's entries in group order whatever the direction.
        auto bin_of = [&](long long r) { return binsize == 0 ? bins - 1 : std::min(r / binsize, bins - 1); };
        long long r = 0;
        vm::InterruptCheck interrupt;
        for (size_t i = 0; i < entries.size();) {
            interrupt.tick();
            size_t j = i;
            int64_t R = 0;
            while (j < entries.size() && entries[j].v == entries[i].v) R += entries[j++].rows;
            const double v = entries[i].v;
            const long long b0 = bin_of(r);
            if (R <= bin_end(b0) - r) {
                for (size_t q = i; q < j; ++q) entries[q].into(acc[{entries[q].g, b0}]);
            } else {
                // Joined entries lie inside a bin: a boundary never cuts them.
                for (size_t q = i; q < j; ++q)
                    if (entries[q].lo != v) throw std::logic_error("score counts: a joined entry crosses a bin boundary");
                split = true;
                const long long s0 = r, e0 = r + R;
                const double Rd = static_cast<double>(R);
                for (size_t q = i; q < j; ++q) {
                    const Entry& en = entries[q];
                    group_runs[static_cast<size_t>(en.g)].push_back(
                        {s0, e0, {static_cast<double>(en.lab), static_cast<double>(en.pos), static_cast<double>(en.rows) * v}});
                }
                for (long long b = bin_of(s0); b <= bin_of(e0 - 1); ++b) {
                    const long long lo = std::max(s0, b * binsize), hi = std::min(e0, bin_end(b));
                    if (hi <= lo) continue;
                    const double k = static_cast<double>(hi - lo);
                    for (size_t q = i; q < j; ++q) {
                        const Entry& en = entries[q];
                        GroupBin& d = acc[{en.g, b}];
                        d.touched = true;
                        d.dn += k * static_cast<double>(en.lab) / Rd;
                        d.dsum += k * static_cast<double>(en.pos) / Rd;
                        d.drows += k * static_cast<double>(en.rows) / Rd;
                        d.dscore += k * static_cast<double>(en.rows) / Rd * v;
                        d.dlo = std::min(d.dlo, v);
                        d.dhi = std::max(d.dhi, v);
                    }
                }
            }
            r += R;
            i = j;
        }
    } else {
        // pandas.cut decides each distinct score's bin, as it does each row's.
        std::vector<double> vals;
        for (const Entry& en : entries)
            if (vals.empty() || vals.back() != en.v) vals.push_back(en.v);
        std::reverse(vals.begin(), vals.end());   // ascending
        py::array_t<double> va(static_cast<py::ssize_t>(vals.size()), vals.data());
        py::object cut;
        if (kind == TableKind::Dist) {
            cut = equal_width_cut(va, arg);
        } else {
            py::list edges = fixed_edges(arg);
            const py::ssize_t nb = static_cast<py::ssize_t>(py::len(edges)) - 1;
            py::list lab;
            for (py::ssize_t i = 0; i < nb; ++i)
                lab.append(py::float_(100.0 * static_cast<double>(i + 1) / static_cast<double>(nb)));
            if (!ascending) lab.attr("reverse")();
            cut = pd.attr("cut")("x"_a = va, "bins"_a = edges, "right"_a = true, "include_lowest"_a = false,
                                 "labels"_a = lab);
        }
        cut_dtype = cut.attr("dtype");
        auto codes = vm::c_view_of<int64_t>(np.attr("asarray")(cut.attr("codes"), "dtype"_a = "int64"), "bin codes", who,
                                            static_cast<py::ssize_t>(vals.size()));
        size_t outside = 0;
        for (const Entry& en : entries) {
            const size_t at = static_cast<size_t>(std::lower_bound(vals.begin(), vals.end(), en.v) - vals.begin());
            const int64_t code = codes.data()[at];
            if (code < 0) {
                outside += static_cast<size_t>(en.rows);
                continue;
            }
            en.into(acc[{en.g, code}]);
        }
        if (kind == TableKind::Fixed) vm::refuse_rows_outside_edges(outside, who, S("y_score"));
    }

    // The table's keys: pandas' groupby of one row per key holding rows.
    std::vector<int64_t> kg, kb;
    for (auto& [key, b] : acc) kg.push_back(key.first), kb.push_back(key.second);
    const auto nk = static_cast<py::ssize_t>(kg.size());
    py::array_t<int64_t> kga(nk, kg.data()), kba(nk, kb.data());
    py::object gcol = groups.attr("take")(kga).attr("reset_index")("drop"_a = true);
    if (py::isinstance(gcol.attr("dtype"), pd.attr("CategoricalDtype")))
        gcol = gcol.attr("cat").attr("remove_unused_categories")();
    py::object tcol;
    if (kind == TableKind::Pct) {
        py::array_t<double> th(nk);
        for (py::ssize_t i = 0; i < nk; ++i)
            th.mutable_data()[i] = 100.0 * static_cast<double>(kb[i] + 1) / static_cast<double>(bins);
        tcol = th;
    } else if (size == 0) {
        // No row held: no row of the table, its labels float64 as on pandas.
        tcol = py::array_t<double>(0);
    } else {
        tcol = pd.attr("Categorical").attr("from_codes")(kba, "dtype"_a = cut_dtype);
    }
    py::dict sk;
    sk["y_group"] = gcol;
    sk["thresholds"] = tcol;
    py::list keys;
    keys.append(S("y_group"));
    keys.append(S("thresholds"));
    py::object t = pd.attr("DataFrame")(sk).attr("groupby")(keys, "observed"_a = false).attr("size")()
                       .attr("reset_index")().attr("drop")("columns"_a = py::int_(0));
    const py::ssize_t rows = static_cast<py::ssize_t>(py::len(t));
    auto gi = vm::c_view_of<int64_t>(
        np.attr("asarray")(pd.attr("Index")(groups).attr("get_indexer")(t[S("y_group")]), "dtype"_a = "int64"),
        "y_group", who, rows);
    std::vector<int64_t> g_of(gi.data(), gi.data() + rows), b_of(static_cast<size_t>(rows));
    if (kind == TableKind::Pct) {
        auto th = vm::c_view_of<double>(np.attr("asarray")(t[S("thresholds")], "dtype"_a = "float64"), "thresholds", who, rows);
        for (py::ssize_t r = 0; r < rows; ++r)
            b_of[r] = std::llround(th.data()[r] * static_cast<double>(bins) / 100.0) - 1;
    } else if (rows > 0) {
        auto tc = vm::c_view_of<int64_t>(np.attr("asarray")(t[S("thresholds")].attr("cat").attr("codes"), "dtype"_a = "int64"),
                                         "thresholds", who, rows);
        std::copy(tc.data(), tc.data() + rows, b_of.begin());
    }

    const double N = static_cast<double>(size);
    std::vector<double> mn(rows), mx(rows), nn(rows), prop(rows), st(rows), ss(rows), at(rows), as(rows), cap(rows),
        cn(rows), cp(rows), ct(rows), cs(rows), cat(rows), cas(rows);
    std::vector<std::array<double, 3>> outside(static_cast<size_t>(rows));
    const GroupBin none;
    for (py::ssize_t r = 0; r < rows; ++r) {
        auto it = acc.find({g_of[r], b_of[r]});
        const GroupBin& b = it == acc.end() ? none : it->second;
        const double whole_score = b.rows > 0 ? b.sum.value() : 0.0;
        mn[r] = b.lo, mx[r] = b.hi;
        nn[r] = static_cast<double>(b.lab);
        st[r] = static_cast<double>(b.pos);
        ss[r] = whole_score;
        as[r] = b.rows > 0 ? b.sum.quotient(static_cast<uint64_t>(b.rows), f32) : nan;
        outside[r] = {nn[r], st[r], whole_score};
        if (b.touched) {
            nn[r] = static_cast<double>(b.lab) + b.dn;
            st[r] = static_cast<double>(b.pos) + b.dsum;
            vm::ExactSum with = b.sum;
            with.add(b.dscore);
            ss[r] = with.value();
            const double cnt = static_cast<double>(b.rows) + b.drows;
            as[r] = cnt > 0 ? ss[r] / cnt : nan;
            mn[r] = std::isnan(mn[r]) ? b.dlo : std::min(mn[r], b.dlo);
            mx[r] = std::isnan(mx[r]) ? b.dhi : std::max(mx[r], b.dhi);
        }
        prop[r] = nn[r] / N;
        at[r] = nn[r] > 0 ? st[r] / nn[r] : nan;
        cap[r] = total > 0 ? st[r] / total : nan;
    }
    const std::vector<RunTotalsOf<3>> no_runs;
    std::optional<RunningShares<3>> running;
    // pandas' running sums within each group: compensated (Kahan) sums.
    struct Kahan {
        double sum = 0, comp = 0;
        double add(double v) {
            const double y = v - comp;
            const double t = sum + y;
            comp = t - sum - y;
            sum = t;
            return t;
        }
    };
    Kahan run_n, run_t, run_s;
    for (py::ssize_t r = 0; r < rows; ++r) {
        const bool first = r == 0 || g_of[r] != g_of[r - 1];
        if (split) {
            if (first) running.emplace(group_runs[static_cast<size_t>(g_of[r])]);
            running->add(outside[r]);
            const auto cum = running->at(bin_end(b_of[r]));
            cn[r] = cum[0], ct[r] = cum[1], cs[r] = cum[2];
        } else {
            if (first) run_n = run_t = run_s = Kahan{};
            cn[r] = run_n.add(nn[r]), ct[r] = run_t.add(st[r]), cs[r] = run_s.add(ss[r]);
        }
        cp[r] = cn[r] / N;
        cat[r] = cn[r] > 0 ? ct[r] / cn[r] : nan;
        cas[r] = cn[r] > 0 ? cs[r] / cn[r] : nan;
    }
    auto col = [](const std::vector<double>& v) { return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data()); };
    bool whole = true;
    for (py::ssize_t r = 0; r < rows && whole; ++r) whole = nn[r] == std::floor(nn[r]);
    py::dict d;
    d["y_group"] = t[S("y_group")];
    d["thresholds"] = t[S("thresholds")];
    put_score_columns(d, {col(mn), col(mx),
                          whole ? py::object(col(nn).attr("astype")("int64")) : py::object(col(nn)), col(prop),
                          int_target && !split ? py::object(col(st).attr("astype")("int64")) : py::object(col(st)),
                          col(ss), col(at), col(as), col(cap), col(cn), col(cp), col(ct), col(cs), col(cat), col(cas)});
    if (kind != TableKind::Dist) {
        std::vector<double> lift(rows), gain(rows);
        vm::ExactSum done;
        for (py::ssize_t r = 0; r < rows; ++r) {
            lift[r] = cat[r] / mean_true;
            if (r > 0 && g_of[r] != g_of[r - 1]) done.add(ct[r - 1]);
            vm::ExactSum run = done;
            run.add(ct[r]);
            gain[r] = bads > 0 ? run.value() / bads : nan;
        }
        d["lift"] = col(lift);
        d["gain"] = col(gain);
    }
    py::object table = pd.attr("DataFrame")(d);
    counted_score_types(table, score_dtype, true, split);
    return table;
}

// The counts per (group, distinct score) of a dask frame, joined on the
// workers by the table's bins (see gather_binned_counts); the equal-width
// bins take the scores' extremes first.
std::pair<std::vector<vm::ScoreCounts>, std::vector<vm::dask_parts::ScoreBlocks>> grouped_counts_by_bins(
    const py::object& frame, const py::object& groups, TableKind kind, const py::object& arg, bool ascending,
    const char* who) {
    using vm::dask_parts::gather_group_binned_counts;
    if (kind == TableKind::Pct) return gather_group_binned_counts(frame, groups, who, "score counts", rank_bins(arg, ascending));
    if (kind == TableKind::Fixed)
        return gather_group_binned_counts(frame, groups, who, "score counts", edge_bins(fixed_edges(arg)));
    const auto ends = gather_group_binned_counts(frame, groups, who, "score range", edge_bins(py::list())).first;
    std::vector<double> vals;
    for (const auto& c : ends) vals.insert(vals.end(), c.values.begin(), c.values.end());
    if (vals.empty()) return {ends, std::vector<vm::dask_parts::ScoreBlocks>(ends.size())};   // refused by the finalize
    py::list edges;
    equal_width_cut(py::array_t<double>(static_cast<py::ssize_t>(vals.size()), vals.data()), arg, &edges);
    return gather_group_binned_counts(frame, groups, who, "score counts", edge_bins(edges));
}

// The grouped table of a dask (y_true, y_score, y_group): the group values
// from one pass (those with a value, in order of first appearance), then the
// counts per (group, distinct score).
py::object dask_grouped_table(const vm::Args& a, TableKind kind, const py::object& arg, bool ascending, const char* who) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    if (!vm::truth(bridge.attr("is_dask")(a[2])))
        throw py::type_error(std::string(who) + ": y_group must be a dask Series too when the other one is");
    // A category column whose categories only the partitions know (read from
    // Parquet, made by astype on the dask frame): its categories from its
    // partitions (one pass of the distinct categories), in the order pandas'
    // concatenation of the partitions gives them.
    py::object frame =
        known_pair_categories(vm::dask_parts::dask_pair_frame(a[0], a[1], who)
                                  .attr("assign")("y_group"_a = vm::dask_parts::known_column(a[2], "y_group")));
    vm::dask_parts::check_dask_score(frame);
    // Whether a label is missing decides how a nullable target of integers
    // is read (asked only of such a target: the pass runs anyway for text and
    // objects; a numpy column holds no missing value).
    py::object target = frame[S("y_true")];
    // A numpy bool meta may stand for object partitions holding None (bools
    // with a missing value read back from Parquet): asked too.
    const py::object target_dtype = target.attr("dtype");
    const bool nullable = !py::isinstance<py::dtype>(target_dtype) ||
                          py::reinterpret_borrow<py::dtype>(target_dtype).kind() == 'b';
    const bool missing =
        vm::dask_parts::check_dask_labels(frame, who, /*need_missing=*/nullable && int_target(target, false));
    py::object firsts = bridge.attr("map_reduce")(frame, bridge.attr("_psi_part_first_values"),
                                                  py::make_tuple(S("y_group")), bridge.attr("_psi_merge_first_values"),
                                                  S("group values"));
    py::object pd = vm::pd();
    py::object groups = pd.attr("Series")(firsts.is_none() ? py::object(py::list()) : firsts,
                                          "dtype"_a = frame[S("y_group")].attr("dtype"));
    groups = groups.attr("dropna")().attr("reset_index")("drop"_a = true);
    const auto [per, blocks] = vm::dask_parts::counted_in_label_order(
        frame, who, [&] { return grouped_counts_by_bins(frame, groups.attr("array"), kind, arg, ascending, who); });
    // The table's group column as the in-memory road reads a group (pyarrow
    // text or dictionary values as the object column of those values).
    return grouped_table_of_counts(per, vm::group_values(groups), kind, arg, ascending, int_target(target, missing), who,
                                   read_score_dtype(frame), &blocks);
}

py::object calc_equid_dist(vm::Args& a) {
    vm::check_count(a[3], "bins");
    auto equal_width = [&](const py::object& frame, bool missing) {
        // The extremes first: every score of the range joined into one entry
        // between the lowest and the highest.
        auto ends = vm::dask_parts::gather_binned_counts(frame, "calc_equid_dist", "score range", missing,
                                                         edge_bins(py::list())).first;
        if (ends.values.empty()) return edge_bins(py::list());   // refused by the finalize
        py::list edges;
        equal_width_cut(py::array_t<double>(static_cast<py::ssize_t>(ends.values.size()), ends.values.data()), a[3],
                        &edges);
        return edge_bins(edges);
    };
    if (auto c = dask_table_counts(a, "calc_equid_dist", equal_width)) {
        py::object t = dist_table_of_counts(c->c, a[3], int_target(c->target, c->missing), f32_dtype(c->score_dtype), &c->blocks);
        counted_score_types(t, c->score_dtype, false, false);
        return t;
    }
    if (vm::is_dask(a[0]) || vm::is_dask(a[1])) return dask_grouped_table(a, TableKind::Dist, a[3], true, "calc_equid_dist");
    auto [y_true, y_score, y_group] = score_inputs(a, "calc_equid_dist");
    // The scores held are finite (score_inputs): the range is theirs.
    py::object thresholds = equal_width_cut(y_score, a[3]);
    return keep_float32_mean(self_attr("__agg")(obs_frame(y_true, y_score, y_group, thresholds, false)), y_score);
}

// The ungrouped percentile table natively, as __agg gives it, for the
// common inputs: float64 scores (no -0.0, whose place among tied zeros
// pandas' min and max take by row order) and an int64 target of 0 and 1,
// so every count and target sum is a whole number below 2**53 and every
// column is the same number pandas' groupby gives.  A null object for any
// other input (the caller takes __agg).
py::object native_pct_table(const py::object& y_true, const py::object& y_score, const int64_t* order,
                            long long size, long long bins, long long binsize) {
    py::array ta = py::reinterpret_borrow<py::array>(y_true), sa = py::reinterpret_borrow<py::array>(y_score);
    if (size == 0 || !py::array_t<int64_t>::check_(ta) || !py::array_t<double>::check_(sa)) return py::object();
    auto tv = vm::c_view_of<int64_t>(ta, "y_true", "calc_equid_pct", size);
    auto sv = vm::c_view_of<double>(sa, "y_score", "calc_equid_pct", size);
    const int64_t* t = tv.data();
    const double* sc = sv.data();
    // Each row's bin, from its place in score order.
    const long long nb = binsize == 0 ? 1 : bins;
    std::vector<int64_t> codes(static_cast<size_t>(size));
    bool plain = true;
    {
        py::gil_scoped_release nogil;
        for (long long j = 0; j < size; ++j)
            codes[order[j]] = binsize == 0 ? 0 : std::min(j / binsize, bins - 1);
        for (long long i = 0; i < size; ++i) {
            plain &= (t[i] == 0) | (t[i] == 1);
            plain &= !(sc[i] == 0.0 && std::signbit(sc[i]));
        }
    }
    if (!plain) return py::object();
    const vm::BinStats st = vm::bin_stats(codes.data(), sc, t, static_cast<size_t>(size), static_cast<size_t>(nb), false);
    std::vector<int64_t> rows_of;   // the bins that hold rows, in order
    for (long long b = 0; b < nb; ++b)
        if (st.n[b] > 0) rows_of.push_back(b);
    const py::ssize_t R = static_cast<py::ssize_t>(rows_of.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::array_t<double> th(R), mn(R), mx(R), prop(R), ssum(R), avg_t(R), avg_s(R), cap(R), cprop(R), cscore(R),
        cavg_t(R), cavg_s(R);
    py::array_t<int64_t> n(R), strue(R), cn(R), ctrue(R);
    int64_t total = 0;
    for (long long b = 0; b < nb; ++b) total += st.n_one[b];
    int64_t run_n = 0, run_t = 0;
    double run_s = 0.0;
    for (py::ssize_t r = 0; r < R; ++r) {
        const size_t b = static_cast<size_t>(rows_of[r]);
        const long long bin = binsize == 0 ? bins - 1 : static_cast<long long>(b);
        th.mutable_data()[r] = 100.0 * static_cast<double>(bin + 1) / static_cast<double>(bins);
        mn.mutable_data()[r] = st.score_min[b];
        mx.mutable_data()[r] = st.score_max[b];
        const int64_t k = st.target_n[b], ones = st.n_one[b];
        n.mutable_data()[r] = k;
        strue.mutable_data()[r] = ones;
        prop.mutable_data()[r] = static_cast<double>(k) / static_cast<double>(size);
        ssum.mutable_data()[r] = st.score_sum[b];
        avg_t.mutable_data()[r] = k > 0 ? static_cast<double>(ones) / static_cast<double>(k) : nan;
        avg_s.mutable_data()[r] = vm::mean_score(st, b, false);
        cap.mutable_data()[r] = total > 0 ? static_cast<double>(ones) / static_cast<double>(total) : nan;
        run_n += k, run_t += ones, run_s += st.score_sum[b];
        cn.mutable_data()[r] = run_n;
        ctrue.mutable_data()[r] = run_t;
        cprop.mutable_data()[r] = static_cast<double>(run_n) / static_cast<double>(size);
        cscore.mutable_data()[r] = run_s;
        cavg_t.mutable_data()[r] = run_n > 0 ? static_cast<double>(run_t) / static_cast<double>(run_n) : nan;
        cavg_s.mutable_data()[r] = run_n > 0 ? run_s / static_cast<double>(run_n) : nan;
    }
    py::dict cols;
    cols["thresholds"] = th;
    cols["min_score"] = mn;
    cols["max_score"] = mx;
    cols["n"] = n;
    cols["proportion"] = prop;
    cols["sum_true"] = strue;
    cols["sum_score"] = ssum;
    cols["avg_true"] = avg_t;
    cols["avg_score"] = avg_s;
    cols["capture_rate"] = total > 0 ? py::object(cap) : py::object(vm::np().attr("full")(R, nan));
    cols["cumsum_n"] = cn;
    cols["cumsum_proportion"] = cprop;
    cols["cumsum_true"] = ctrue;
    cols["cumsum_score"] = cscore;
    cols["cumavg_true"] = cavg_t;
    cols["cumavg_score"] = cavg_s;
    return vm::pd().attr("DataFrame")(cols);
}

py::object calc_equid_pct(vm::Args& a) {
    vm::check_count(a[3], "bins");
    if (auto c = dask_table_counts(a, "calc_equid_pct",
                                   [&](const py::object&, bool) { return rank_bins(a[3], vm::truth(a[4])); }))
    {
        py::object t = pct_table_of_counts(c->c, a[3], py::none(), vm::truth(a[4]), int_target(c->target, c->missing), "calc_equid_pct",
                                           f32_dtype(c->score_dtype), &c->blocks);
        counted_score_types(t, c->score_dtype, false, false);
        return t;
    }
    if (vm::is_dask(a[0]) || vm::is_dask(a[1]))
        return dask_grouped_table(a, TableKind::Pct, a[3], vm::truth(a[4]), "calc_equid_pct");
    py::object np = vm::np();
    auto [y_true, y_score, y_group] = score_inputs(a, "calc_equid_pct");
    py::object bins_obj = vm::arg_int(a[3], "bins");
    const bool ascending = vm::truth(a[4]);
    const long long size = static_cast<long long>(py::len(y_true));
    // A count beyond 64 bits behaves as any count above the row count: every
    // row lands in the last bin.
    int overflow = 0;
    long long bins = PyLong_AsLongLongAndOverflow(bins_obj.ptr(), &overflow);
    if (bins == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) bins = std::numeric_limits<long long>::max();
    const long long binsize = size / bins;

    // Score order.  The order the sort gives tied scores does not matter:
    // a run of tied scores that a bin boundary cuts is split pro rata below.
    py::object idx_obj = np.attr("argsort")(y_score);
    if (!ascending) idx_obj = idx_obj[py::slice(py::none(), py::none(), py::int_(-1))];
    auto idx = vm::c_view_of<int64_t>(idx_obj, "score order", "calc_equid_pct");
    const int64_t* iv = idx.data();
    if (idx.shape(0) != size)
        throw py::value_error("y_true and y_score must have the same length (" + std::to_string(size) + " vs " +
                              std::to_string(idx.shape(0)) + ")");

    py::object pct_df = y_group.is_none() ? native_pct_table(y_true, y_score, iv, size, bins, binsize) : py::object();
    py::object frame;
    if (!pct_df) {
        // Each bin keeps its exact cumulative percentage as a float label, so
        // bin counts that do not divide 100 still give one row per bin.
        py::array_t<double> thresholds(size);
        double* th = thresholds.mutable_data();
        std::fill(th, th + size, 0.0);
        // Bins past the rows hold nothing: with more bins than rows (binsize 0)
        // only the last bin takes rows, so the loop is bounded by the data.
        vm::InterruptCheck interrupt;
        auto fill = [&](long long i) {
            const double label = 100.0 * static_cast<double>(i + 1) / static_cast<double>(bins);
            const long long s = i * binsize;
            const long long e = (i == bins - 1) ? size : (i + 1) * binsize;
            for (long long j = s; j < e && j < size; ++j) th[iv[j]] = label;
        };
        if (binsize == 0) {
            fill(bins - 1);
        } else {
            for (long long i = 0; i < bins; ++i) {
                interrupt.tick();
                fill(i);
            }
        }
        frame = obs_frame(y_true, y_score, y_group, thresholds, true);
        pct_df = self_attr("__agg")(frame);
    }
    if (binsize > 0 && y_group.is_none()) split_tied_runs(pct_df, y_true, y_score, iv, size, bins, binsize);
    else if (binsize > 0) split_tied_runs_grouped(pct_df, frame, y_true, y_score, iv, size, bins, binsize);
    add_lift_gain(pct_df, y_true);
    return keep_float32_mean(pct_df, y_score);
}

py::object calc_fixed_pct(vm::Args& a) {
    const py::object& bin_edges = a[3];
    if (bin_edges.is_none()) throw py::value_error("bin_edges cannot be None when using fixed pct bins.");
    if (auto c = dask_table_counts(a, "calc_fixed_pct",
                                   [&](const py::object&, bool) { return edge_bins(fixed_edges(bin_edges)); }))
    {
        py::object t = pct_table_of_counts(c->c, py::none(), bin_edges, vm::truth(a[4]), int_target(c->target, c->missing), "calc_fixed_pct",
                                           f32_dtype(c->score_dtype), &c->blocks);
        counted_score_types(t, c->score_dtype, false, false);
        return t;
    }
    if (vm::is_dask(a[0]) || vm::is_dask(a[1]))
        return dask_grouped_table(a, TableKind::Fixed, bin_edges, vm::truth(a[4]), "calc_fixed_pct");
    py::object np = vm::np();
    auto [y_true, y_score, y_group] = score_inputs(a, "calc_fixed_pct");
    const bool ascending = vm::truth(a[4]);
    py::list edges = fixed_edges(bin_edges);
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(edges)) - 1;
    py::list labels;
    for (py::ssize_t i = 0; i < n; ++i) labels.append(py::float_(100.0 * static_cast<double>(i + 1) / static_cast<double>(n)));
    if (!ascending) labels.attr("reverse")();
    py::object thresholds = vm::pd().attr("cut")("x"_a = y_score, "bins"_a = edges, "right"_a = true,
                                                 "include_lowest"_a = false, "labels"_a = labels);
    // Every scored row must lie in a bin: edges that leave one out would
    // make the table's shares end short of 1.
    vm::refuse_rows_outside_edges(
        vm::codes_outside(vm::np().attr("asarray")(thresholds.attr("codes")), static_cast<size_t>(py::len(labels))),
        "calc_fixed_pct", S("y_score"));
    // No row held (every score missing): no row of the table, as calc_equid_pct
    // gives it (its empty bins would be shares of no rows).
    if (py::len(y_score) == 0) thresholds = np.attr("asarray")(thresholds, "dtype"_a = "float64");
    py::object pct_df = self_attr("__agg")(obs_frame(y_true, y_score, y_group, thresholds, true));
    add_lift_gain(pct_df, y_true);
    return keep_float32_mean(pct_df, y_score);
}

py::object summarize_pct(vm::Args& a) {
    const py::object& pct_df = a[0];
    const bool ascending = vm::truth(a[1]);
    py::dict out;
    if (vm::truth(pct_df.attr("empty"))) {
        py::object nan = vm::np().attr("nan");
        out["pct_bins"] = nan;
        out["pct_interval"] = nan;
        out["pct_top_avgTrue"] = nan;
        out["pct_btm_avgTrue"] = nan;
        return std::move(out);
    }
    const py::ssize_t bins = static_cast<py::ssize_t>(py::len(pct_df));
    out["pct_bins"] = py::int_(bins);
    out["pct_interval"] = py::float_(100.0 / static_cast<double>(bins));
    const char* col = ascending ? "avg_true" : "capture_rate";
    py::object iloc = pct_df[S(col)].attr("iloc");
    out[ascending ? "pct_top_avgTrue" : "pct_top_captureRate"] = iloc[py::int_(bins - 1)];
    out[ascending ? "pct_btm_avgTrue" : "pct_btm_captureRate"] = iloc[py::int_(0)];
    return std::move(out);
}

const char* kAggDoc = R"(按分箱标签汇总目标与分数，生成分数表（含累计列）。)";
const char* kEquidDistDoc = R"(等距分箱分数表。

参数:
    y_true: 0/1 目标
    y_score: 分数
    y_group: 分组序列，None 表示不分组
    bins: 等距区间个数，默认 10

返回:
    分数表（thresholds 为各区间上界）
)";
const char* kEquidPctDoc = R"(等频（百分位）分数表。

参数:
    y_true: 0/1 目标
    y_score: 分数
    y_group: 分组序列，None 表示不分组
    bins: 等频分箱个数，默认 10
    ascending: True 时首箱为最低分

返回:
    分数表，thresholds 为累计人数百分比 100*(k+1)/bins，附 lift 与 gain
)";
const char* kFixedPctDoc = R"(按给定分数边界的百分位分数表。

参数:
    y_true: 0/1 目标
    y_score: 分数
    y_group: 分组序列，None 表示不分组
    bin_edges: 分数边界（可含 "inf"/"-inf" 文本），必填
    ascending: 百分比标签是否随分数上升

返回:
    分数表，附 lift 与 gain
)";
const char* kSummarizePctDoc = R"(百分位分数表摘要：箱数、箱宽及首末箱的目标率（或捕获率）。)";

}  // namespace

void register_tables(py::module_& m) {
    def_plain(m, "__agg", {vm::req("df")}, agg, kAggDoc);
    def_plain(m, "__calc_digit_max", {vm::req("value")}, calc_digit_max, "向上取到 10 的整数次幂（非正数为 0）。");
    def_plain(m, "__calc_digit_min", {vm::req("value")}, calc_digit_min, "负数向下取到 -10 的整数次幂（非负数为 0）。");
    // Each score table, on either road, with a finite cumulative mean score.
    auto finite_means = [](py::object (*table)(vm::Args&)) -> vm::Impl {
        return [table](vm::Args& a) { return finite_cumulative_means(table(a)); };
    };
    def_timed(m, "calc_equid_dist",
              {vm::req("y_true"), vm::req("y_score"), vm::opt("y_group", py::none()), vm::opt("bins", py::int_(10))},
              finite_means(calc_equid_dist), kEquidDistDoc);
    def_timed(m, "calc_equid_pct",
              {vm::req("y_true"), vm::req("y_score"), vm::opt("y_group", py::none()), vm::opt("bins", py::int_(10)),
               vm::opt("ascending", py::bool_(true))},
              finite_means(calc_equid_pct), kEquidPctDoc);
    def_timed(m, "calc_fixed_pct",
              {vm::req("y_true"), vm::req("y_score"), vm::opt("y_group", py::none()),
               vm::opt("bin_edges", py::none()), vm::opt("ascending", py::bool_(true))},
              finite_means(calc_fixed_pct), kFixedPctDoc);
    def_timed(m, "summarize_pct", {vm::req("pct_df"), vm::opt("ascending", py::bool_(true))}, summarize_pct,
              kSummarizePctDoc);
}

}  // namespace score_lens
