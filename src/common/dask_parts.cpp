// Partition kernels of the entry points' dask passes (the evaluation and
// PSI entry points), registered in Velmora.Core.Dask_Bridge so the workers
// find them by module and name.  Each one reads one pandas partition and
// returns integer counts (and exact sums as their digits, or sorted distinct values)
// that the matching merge combines; the merges are associative and keep
// partition order, so any split of the rows gives the same merged result.
#include "common/dask_parts.hpp"
#include "common/parallel.hpp"

#include <array>
#include <functional>
#include <iterator>

#include "common/bin_stats.hpp"
#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"
#include "common/logit_kernels.hpp"
#include "common/psi_kernels.hpp"
#include "common/roc_curve_kernels.hpp"

namespace vm::dask_parts {

using namespace pybind11::literals;

// ---------------------------------------------------------------- ROC

py::tuple score_counts_tuple(const vm::ScoreCounts& c) {
    const auto m = static_cast<py::ssize_t>(c.values.size());
    if (c.unlabelled)
        return py::make_tuple(py::array_t<double>(m, c.values.data()), py::array_t<int64_t>(m, c.pos.data()),
                              py::array_t<int64_t>(m, c.neg.data()), py::array_t<int64_t>(m, c.none.data()));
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
    if (py::len(tup) > 3) {
        auto u = vm::c_view_of<int64_t>(tup[3], "none", "calc_roc", v.shape(0));
        c.unlabelled = true;
        c.none.assign(u.data(), u.data() + m);
    }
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
                               double lo, double hi, bool unlabelled) {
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
    std::vector<double> pos, neg, none;
    bool plain = true;
    vm::ScoreCounts c;
    vm::prepare_sort();  // numpy's sort, for the sort of the scores without the GIL
    {
        py::gil_scoped_release nogil;
        const double* ps = s.data();
        const double* pl = l.data();
        for (py::ssize_t i = 0; i < n; ++i) {
            const double v = ps[i] + 0.0, y = pl[i];  // + 0.0: -0.0 counts as 0.0
            if (std::isnan(y)) {
                if (unlabelled && std::isfinite(v) && v > lo && v <= hi) none.push_back(v);
                continue;
            }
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
            if (unlabelled) {
                // The unlabelled rows' scores as a count table of their own
                // (their counts in `none`), merged into the labelled one.
                std::vector<double> no_neg;
                vm::ScoreCounts u = vm::score_counts_of(none, no_neg);
                u.unlabelled = true;
                u.none.swap(u.pos);
                u.pos.assign(u.none.size(), 0);
                c.unlabelled = true;
                c.none.assign(c.values.size(), 0);
                c = vm::merge_score_counts(c, u);
            }
        }
    }
    if (!plain) refuse_labels(y_true, who);
    return c;
}

namespace {

// As many refused values as a refusal names, and one more to tell it there are more.
constexpr py::ssize_t kShownLabels = 4;

py::list first_distinct(const py::object& values) {
    py::object np = vm::np();
    py::object u = vm::pd().attr("unique")(np.attr("asarray")(values, "dtype"_a = "object"));
    return u[py::slice(0, kShownLabels, 1)].attr("tolist")();
}

bool text_value(py::handle v) { return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()); }

// part, column: (a label missing, the first refused values that are no
// number, the first numbers other than 0 and 1), read as binary_target_array
// reads an in-memory target.
py::object label_check_part(vm::Args& a) {
    py::object np = vm::np(), pd = vm::pd();
    py::object s = a[0][a[1]];
    const bool missing = vm::truth(s.attr("isna")().attr("any")());
    py::array arr = np.attr("asarray")(s);
    const char k = arr.dtype().kind();
    py::object present = pd.attr("Series")(arr, "dtype"_a = "object").attr("dropna")();
    py::list allowed;
    allowed.append(py::int_(0));
    allowed.append(py::int_(1));
    py::object not_number = py::list(), numbers = py::none();
    if (k == 'b' || k == 'i' || k == 'u' || k == 'f') {
        numbers = pd.attr("Series")(arr).attr("dropna")();
    } else if (k == 'O') {
        py::list text;
        for (py::handle v : present) text.append(py::bool_(text_value(v)));
        py::object is_text = np.attr("asarray")(text, "dtype"_a = "bool");
        py::object as_number = pd.attr("to_numeric")(present.attr("where")(is_text.attr("__invert__")()),
                                                     "errors"_a = "coerce");
        py::object odd = present[is_text.attr("__or__")(as_number.attr("isna")().attr("to_numpy")())];
        if (py::len(odd) > 0) not_number = odd;
        else numbers = pd.attr("to_numeric")(present, "errors"_a = "coerce");
    } else {
        not_number = present;
    }
    py::list odd_numbers;
    if (!numbers.is_none()) odd_numbers = first_distinct(numbers[numbers.attr("isin")(allowed).attr("__invert__")()]);
    return py::make_tuple(py::bool_(missing), first_distinct(not_number), odd_numbers);
}

py::list joined_first(py::handle x, py::handle y) {
    py::list both = py::reinterpret_borrow<py::list>(x);
    both = py::list(both);
    for (py::handle v : py::reinterpret_borrow<py::list>(y)) both.append(v);
    return first_distinct(both);
}

// Two consecutive parts' label checks, the earlier part's values first.
py::object label_check_merge(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::tuple x = a[0], y = a[1];
    return py::make_tuple(py::bool_(vm::truth(x[0]) || vm::truth(y[0])), joined_first(x[1], y[1]),
                          joined_first(x[2], y[2]));
}

bool plain_number_dtype(const py::object& dtype) {
    py::object kind = dtype;
    if (py::isinstance(kind, vm::pd().attr("CategoricalDtype"))) kind = kind.attr("categories").attr("dtype");
    if (kind.equal(vm::np().attr("dtype")("O"))) return false;
    py::object types = vm::pd().attr("api").attr("types");
    if (vm::truth(types.attr("is_bool_dtype")(kind))) return true;
    return vm::truth(types.attr("is_numeric_dtype")(kind)) && !vm::truth(types.attr("is_complex_dtype")(kind));
}

}  // namespace

py::tuple dask_label_check(const py::object& frame, const py::object& column) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    py::list one;
    one.append(column);
    py::object got = bridge.attr("map_reduce")(frame[one], bridge.attr("_label_check_part"), py::make_tuple(column),
                                               bridge.attr("_label_check_merge"), py::str("labels"));
    if (got.is_none()) return py::make_tuple(py::bool_(false), py::list(), py::list());
    return got;
}

bool check_dask_labels(const py::object& frame, const char* who, bool need_missing) {
    py::object col = frame[py::str("y_true")];
    if (!need_missing && plain_number_dtype(col.attr("dtype"))) return false;
    py::tuple got = dask_label_check(frame, py::str("y_true"));
    for (int i : {1, 2})
        if (py::len(got[i]) > 0)
            vm::refuse_target(vm::pd().attr("Series")(got[i], "dtype"_a = "object"), "y_true", who);
    return vm::truth(got[0]);
}

namespace {

// part, values (the in-memory side's rows of this partition), which:
// the frame (y_true, y_score) on the partition's index, the dask side in
// the column `which` names.
py::object paired_part(vm::Args& a) {
    const py::object& part = a[0];
    py::object values = a[1].attr("set_axis")(part.attr("index"));
    py::dict cols;
    const bool dask_true = vm::py_str(a[2]) == "y_true";
    cols["y_true"] = dask_true ? part : values;
    cols["y_score"] = dask_true ? values : part;
    return vm::pd().attr("DataFrame")(cols);
}

}  // namespace

py::object known_column(const py::object& series, const char* name) {
    // (nothing to learn, nothing built, unless a category's categories are
    // unknown)
    py::object dtype = series.attr("dtype");
    if (!py::isinstance(dtype, vm::pd().attr("CategoricalDtype")) ||
        vm::truth(series.attr("cat").attr("known")))
        return series.attr("rename")(name);
    py::list col;
    col.append(py::str(name));
    return vm::dask_known_categories(series.attr("to_frame")(name), col)[py::str(name)];
}

py::object dask_pair_frame(const py::object& y_true, const py::object& y_score, const char* who) {
    const bool dt = vm::is_dask(y_true), ds = vm::is_dask(y_score);
    if (dt && ds)
        return known_column(y_true, "y_true").attr("to_frame")().attr("assign")("y_score"_a = known_column(y_score, "y_score"));
    py::object pd = vm::pd();
    py::object lazy = dt ? y_true : y_score;
    // Values held in memory are one column of values (a masked entry
    // missing); a dask collection that is no Series (a dask Array) has no
    // partitions to pair with: refused by name.
    const char* held_name = dt ? "y_score" : "y_true";
    py::object held = vm::column_values(dt ? y_score : y_true, held_name, who);
    {
        const std::string mod = vm::py_str(py::type::handle_of(held).attr("__module__"));
        if (mod.rfind("dask", 0) == 0)
            throw py::type_error(std::string(who) + ": " + held_name + " must be a dask Series too when the other one "
                                 "is, got " + vm::py_str(py::type::handle_of(held).attr("__name__")) +
                                 " (dask.dataframe.from_dask_array makes one)");
    }
    py::object own = py::isinstance(held, pd.attr("Series")) ? held : pd.attr("Series")(held);
    own = own.attr("reset_index")("drop"_a = true);
    py::object dask = py::module_::import("dask");
    py::object delayed = dask.attr("delayed");
    py::list parts = lazy.attr("to_delayed")();
    py::list lens;
    for (py::handle p : parts) lens.append(delayed(vm::builtin("len"), "pure"_a = true)(p));
    py::tuple got = vm::dask_bridge("compute")(*lens, "desc"_a = "partition lengths");
    long long total = 0;
    for (py::handle n : got) total += n.cast<long long>();
    const long long n_held = static_cast<long long>(py::len(own));
    const long long n_true = dt ? total : n_held, n_score = dt ? n_held : total;
    if (n_true != n_score)
        throw py::value_error(std::string(who) + ": y_true has " + std::to_string(n_true) + " values, expected " +
                              std::to_string(n_score));
    py::object pair = delayed(vm::dask_bridge("_paired_part"), "pure"_a = true);
    py::str which(dt ? "y_true" : "y_score");
    py::list out;
    long long at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const long long n = got[i].cast<long long>();
        out.append(pair(parts[i], own.attr("iloc")[py::slice(at, at + n, 1)], which));
        at += n;
    }
    py::object meta = vm::dask_bridge("_paired_part")(vm::dask_meta(lazy), own.attr("iloc")[py::slice(0, 0, 1)], which);
    return py::module_::import("dask.dataframe").attr("from_delayed")(out, "meta"_a = meta, "verify_meta"_a = false);
}

py::object meta_values(const py::object& meta) {
    py::object dtype = meta.attr("dtype");
    if (!py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))) return meta;
    return vm::pd().attr("Series")(vm::pd().attr("Categorical")(dtype.attr("categories"), py::arg("dtype") = dtype),
                                   py::arg("name") = meta.attr("name"));
}

py::object column_meta_values(const py::object& frame, const py::object& name) {
    py::list one;
    one.append(name);
    return meta_values(vm::dask_meta(vm::dask_known_categories(frame, one)[name]));
}

void check_dask_score(const py::object& frame) {
    py::object meta = column_meta_values(frame, py::str("y_score"));
    if (py::object(meta.attr("dtype")).equal(vm::np().attr("dtype")("O"))) return;
    vm::score_numbers(meta, "y_score", "");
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
    vm::ScoreCounts c = count_label_scores(labels, scores, who.c_str(), a[2].cast<double>(), a[3].cast<double>(),
                                           vm::truth(a[4]));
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
    for (size_t k = 0; k < c.values.size(); ++k) pairs += c.pos[k] + c.neg[k] + c.none_at(k);
    return py::make_tuple(merged[py::int_(0)], py::none(), py::int_(pairs),
                          py::int_(static_cast<int64_t>(c.values.size())));
}

// The bin of each distinct score (`values` descending, `rows` of each) under
// `binning` (see gather_binned_counts), and whether it must keep an entry of
// its own: a boundary may cut its run, or it is the lowest or the highest.
// False for a bin count the finalize refuses.
bool bin_keys(const py::tuple& binning, const std::vector<double>& values, const std::vector<int64_t>& rows,
              std::vector<long long>& key, std::vector<char>& alone) {
    const size_t m = values.size();
    key.assign(m, 0);
    alone.assign(m, 0);
    if (vm::py_str(binning[0]) == "rank") {
        int overflow = 0;
        long long bins = PyLong_AsLongLongAndOverflow(binning[1].ptr(), &overflow);
        if (bins == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0) bins = std::numeric_limits<long long>::max();
        if (bins <= 0) return false;
        const bool ascending = vm::truth(binning[2]);
        long long size = 0;
        for (size_t k = 0; k < m; ++k) size += rows[k];
        const long long binsize = size / bins;
        auto bin_of = [&](long long r) { return binsize == 0 ? bins - 1 : std::min(r / binsize, bins - 1); };
        long long above = 0;   // rows of higher scores
        for (size_t k = 0; k < m; ++k) {
            const long long R = rows[k];
            const long long start = ascending ? size - above - R : above;
            key[k] = bin_of(start);
            alone[k] = R == 0 || key[k] != bin_of(start + R - 1);
            above += R;
        }
    } else {
        std::vector<double> edges;
        for (py::handle e : binning[1]) edges.push_back(e.cast<double>());
        for (size_t k = 0; k < m; ++k) {
            const auto it = std::lower_bound(edges.begin(), edges.end(), values[k]);
            key[k] = it - edges.begin();
            alone[k] = it != edges.end() && *it == values[k];
        }
    }
    if (m > 0) alone[0] = alone[m - 1] = 1;
    return true;
}

// Entries joined from a run of count entries (one group's, scores descending).
struct Joined {
    std::vector<int64_t> code, pos, neg, none;
    std::vector<double> hi, lo;
    py::list sums;
    vm::ExactSum sum;
    void start(int64_t g, double v) {
        if (!hi.empty()) sums.append(exact_sum_tuple(sum));
        sum = vm::ExactSum();
        code.push_back(g), hi.push_back(v), lo.push_back(v);
        pos.push_back(0), neg.push_back(0), none.push_back(0);
    }
    void add(double v, int64_t p, int64_t q, int64_t u) {
        lo.back() = v;
        pos.back() += p, neg.back() += q, none.back() += u;
        sum.add_times(v, static_cast<uint64_t>(p + q + u));
    }
    void finish() {
        if (!hi.empty()) sums.append(exact_sum_tuple(sum));
    }
    py::ssize_t size() const { return static_cast<py::ssize_t>(hi.size()); }
    // The entries as they travel: (highest scores, positives, negatives, rows
    // without a label, lowest scores, exact score sums), led by the group
    // codes where `grouped`.
    py::tuple columns(bool grouped) const {
        const py::ssize_t n = size();
        py::list out;
        if (grouped) out.append(py::array_t<int64_t>(n, code.data()));
        out.append(py::array_t<double>(n, hi.data()));
        out.append(py::array_t<int64_t>(n, pos.data()));
        out.append(py::array_t<int64_t>(n, neg.data()));
        out.append(py::array_t<int64_t>(n, none.data()));
        out.append(py::array_t<double>(n, lo.data()));
        out.append(sums);
        return py::tuple(out);
    }
};

// Run where the merges ran: the merged counts joined into one entry per run
// of neighbouring distinct scores that one bin of `binning` holds whole (see
// gather_binned_counts), as (rows, (highest scores, positives, negatives,
// rows without a label, lowest scores, exact score sums)).  Where that
// would not leave at most a quarter of the entries, or of `limit` (bins
// about as many as the distinct scores), the merged counts as they are, or
// past `limit` distinct scores (rows, None, counted rows, distinct scores)
// as score_counts_cap gives them.
py::object score_counts_binned(vm::Args& a) {
    const py::object& merged = a[2];
    if (merged.is_none()) return merged;
    const int64_t limit = a[1].cast<int64_t>();
    const ScoreCounts c = score_counts_of(merged[py::int_(1)]);
    const size_t m = c.values.size();
    std::vector<int64_t> rows(m);
    for (size_t k = 0; k < m; ++k) rows[k] = c.pos[k] + c.neg[k] + c.none_at(k);
    auto plain = [&]() -> py::object {
        if (static_cast<int64_t>(m) <= limit) return merged;
        int64_t pairs = 0;
        for (size_t k = 0; k < m; ++k) pairs += rows[k];
        return py::make_tuple(merged[py::int_(0)], py::none(), py::int_(pairs), py::int_(static_cast<int64_t>(m)));
    };
    std::vector<long long> key;
    std::vector<char> alone;
    if (!bin_keys(a[0], c.values, rows, key, alone)) return plain();   // refused by the finalize
    size_t entries = 0;
    for (size_t k = 0; k < m; ++k) entries += k == 0 || alone[k] || alone[k - 1] || key[k] != key[k - 1];
    // A joined entry travels in about four times a score's 24 bytes.
    if (entries * 4 > std::min<size_t>(m, static_cast<size_t>(limit))) return plain();
    Joined j;
    for (size_t k = 0; k < m; ++k) {
        if (k == 0 || alone[k] || alone[k - 1] || key[k] != key[k - 1]) j.start(0, c.values[k]);
        j.add(c.values[k], c.pos[k], c.neg[k], c.none_at(k));
    }
    j.finish();
    return py::make_tuple(merged[py::int_(0)], j.columns(false));
}

}  // namespace

std::pair<ScoreCounts, ScoreBlocks> gather_binned_counts(const py::object& frame, const char* who, const char* desc,
                                                         bool unlabelled, const py::tuple& binning) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    const double inf = std::numeric_limits<double>::infinity();
    const int64_t limit = std::max<int64_t>(1, bridge.attr("_score_counts_per_pass").cast<int64_t>());
    py::object finish = py::module_::import("functools").attr("partial")(bridge.attr("_score_counts_binned"), binning,
                                                                         py::int_(limit));
    py::object merged = bridge.attr("map_reduce")(frame, bridge.attr("_score_part_counts"),
                                                  py::make_tuple(py::str(who), -inf, inf, py::bool_(unlabelled)),
                                                  bridge.attr("_score_merge_counts"), py::str(desc),
                                                  py::arg("finish") = finish);
    std::pair<ScoreCounts, ScoreBlocks> out;
    if (merged.is_none()) return out;
    // As many bins as distinct scores, past one pass's bound: the counts in
    // score ranges, a pass each.
    if (merged[py::int_(1)].is_none()) {
        out.first = gather_score_counts(frame, who, desc, unlabelled).second;
        return out;
    }
    py::tuple t = merged[py::int_(1)];
    out.first = score_counts_of(t);
    if (py::len(t) < 6) return out;   // a count the finalize refuses: the counts as they are
    auto lo = vm::c_view_of<double>(t[4], "lowest scores", who, static_cast<py::ssize_t>(out.first.values.size()));
    out.second.lo.assign(lo.data(), lo.data() + lo.shape(0));
    for (py::handle e : t[5]) out.second.sum.push_back(exact_sum_of(e));
    if (out.second.sum.size() != out.second.lo.size()) throw py::value_error("score counts: malformed binned counts");
    return out;
}

namespace {

// The score ranges (c[k-1], c[k]] of the counted rows `kept` (a frame with
// y_score) cut by exact order statistics every `limit` ranks of `pairs`
// rows: a range holds at most `limit` distinct scores.
std::vector<double> score_range_cuts(const py::object& kept, int64_t pairs, int64_t limit) {
    const double inf = std::numeric_limits<double>::infinity();
    py::list ranks;
    for (int64_t r = limit - 1; r < pairs - 1; r += limit) ranks.append(py::int_(r));
    py::list cols;
    cols.append(py::str("y_score"));
    py::object stats = vm::import("Velmora.Core.Dask_Bridge").attr("order_stats")(kept, cols, ranks)[py::str("y_score")];
    std::vector<double> cuts{-inf};
    for (py::handle v : stats) {
        const double x = v.cast<double>();
        if (x > cuts.back()) cuts.push_back(x);
    }
    cuts.push_back(inf);
    return cuts;
}

}  // namespace

std::pair<int64_t, ScoreCounts> gather_score_counts(const py::object& frame, const char* who, const char* desc,
                                                    bool unlabelled) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    const int64_t limit = std::max<int64_t>(1, bridge.attr("_score_counts_per_pass").cast<int64_t>());
    const double inf = std::numeric_limits<double>::infinity();
    py::object map_reduce = bridge.attr("map_reduce");
    py::object kernel = bridge.attr("_score_part_counts");
    py::object merge = bridge.attr("_score_merge_counts");
    py::object cap = py::module_::import("functools").attr("partial")(bridge.attr("_score_counts_cap"), py::int_(limit));
    py::object merged = map_reduce(frame, kernel, py::make_tuple(py::str(who), -inf, inf, py::bool_(unlabelled)), merge, py::str(desc),
                                   py::arg("finish") = cap);
    if (merged.is_none()) return {0, ScoreCounts{}};
    const int64_t rows = merged[py::int_(0)].cast<int64_t>();
    if (!merged[py::int_(1)].is_none()) return {rows, score_counts_of(merged[py::int_(1)])};

    // Too many distinct scores for one pass result: the finite pairs' scores
    // are cut by exact order statistics every `limit` ranks, so a range
    // (c[k-1], c[k]] holds at most `limit` distinct scores, and the ranges
    // come back one pass each, from the highest down (the counts' order).
    py::object np = vm::np();
    py::object t = frame[py::str("y_true")].attr("astype")("float64");
    py::object s = frame[py::str("y_score")].attr("astype")("float64");
    // The rows counted: the finite pairs, and with `unlabelled` every row
    // with a finite score (a label is 0, 1 or missing by now).
    py::object keep = unlabelled ? np.attr("isfinite")(s)
                                 : np.attr("isfinite")(t).attr("__and__")(np.attr("isfinite")(s));
    const std::vector<double> cuts = score_range_cuts(frame[keep], merged[py::int_(2)].cast<int64_t>(), limit);
    ScoreCounts out;
    out.unlabelled = unlabelled;
    const auto distinct = merged[py::int_(3)].cast<size_t>();
    out.values.reserve(distinct);
    out.pos.reserve(distinct);
    out.neg.reserve(distinct);
    for (size_t k = cuts.size() - 1; k > 0; --k) {
        py::object got = map_reduce(frame, kernel, py::make_tuple(py::str(who), cuts[k - 1], cuts[k], py::bool_(unlabelled)), merge,
                                    py::str(desc));
        if (got.is_none()) continue;
        ScoreCounts c = score_counts_of(got[py::int_(1)]);
        out.values.insert(out.values.end(), c.values.begin(), c.values.end());
        out.pos.insert(out.pos.end(), c.pos.begin(), c.pos.end());
        out.neg.insert(out.neg.end(), c.neg.begin(), c.neg.end());
        if (unlabelled) out.none.insert(out.none.end(), c.none.begin(), c.none.end());
    }
    return {rows, std::move(out)};
}


// ---------------------------------------------------------------- counts per group

namespace {

// Per-group count tables travel flat: (group codes, scores, positives,
// negatives, rows without a label), by group then score descending, so a
// key costs 40 bytes.
py::tuple group_counts_tuple(const std::vector<ScoreCounts>& per) {
    size_t keys = 0;
    for (const auto& c : per) keys += c.values.size();
    const auto m = static_cast<py::ssize_t>(keys);
    py::array_t<int64_t> codes(m), pos(m), neg(m), none(m);
    py::array_t<double> values(m);
    size_t at = 0;
    for (size_t g = 0; g < per.size(); ++g)
        for (size_t k = 0; k < per[g].values.size(); ++k, ++at) {
            codes.mutable_data()[at] = static_cast<int64_t>(g);
            values.mutable_data()[at] = per[g].values[k];
            pos.mutable_data()[at] = per[g].pos[k];
            neg.mutable_data()[at] = per[g].neg[k];
            none.mutable_data()[at] = per[g].none_at(k);
        }
    return py::make_tuple(codes, values, pos, neg, none);
}

std::vector<ScoreCounts> group_counts_of(py::handle t, size_t groups) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    auto codes = vm::c_view_of<int64_t>(tup[0], "groups", "score counts");
    const py::ssize_t m = codes.shape(0);
    auto v = vm::c_view_of<double>(tup[1], "values", "score counts", m);
    auto p = vm::c_view_of<int64_t>(tup[2], "pos", "score counts", m);
    auto q = vm::c_view_of<int64_t>(tup[3], "neg", "score counts", m);
    auto u = vm::c_view_of<int64_t>(tup[4], "none", "score counts", m);
    std::vector<ScoreCounts> per(groups);
    for (auto& c : per) c.unlabelled = true;
    for (py::ssize_t k = 0; k < m; ++k) {
        const int64_t g = codes.data()[k];
        if (g < 0 || static_cast<size_t>(g) >= groups) throw py::value_error("score counts: malformed group codes");
        ScoreCounts& c = per[static_cast<size_t>(g)];
        c.values.push_back(v.data()[k]);
        c.pos.push_back(p.data()[k]);
        c.neg.push_back(q.data()[k]);
        c.none.push_back(u.data()[k]);
    }
    return per;
}

// One partition (y_true, y_score, y_group) -> (rows, flat counts per group
// of `groups`) of the rows with a group and a finite score in (lo, hi], the
// rows without a label counted apart.
py::object score_group_part_counts(vm::Args& a) {
    const py::object& part = a[0];
    const std::string who = vm::py_str(a[1]);
    const size_t groups = static_cast<size_t>(py::len(a[2]));
    py::object np = vm::np(), pd = vm::pd();
    py::object iloc = part.attr("iloc");
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object codes_obj = np.attr("asarray")(pd.attr("Index")(a[2]).attr("get_indexer")(iloc[py::make_tuple(all, 2)]),
                                              "dtype"_a = "int64");
    // The rows group by group (a stable sort of the codes), each group's
    // slice counted as the ungrouped counts are.
    py::object order = np.attr("argsort")(codes_obj, "kind"_a = "stable");
    py::object labels = np.attr("asarray")(iloc[py::make_tuple(all, 0)]).attr("take")(order);
    py::object scores = np.attr("asarray")(iloc[py::make_tuple(all, 1)]).attr("take")(order);
    auto codes = vm::c_view_of<int64_t>(codes_obj.attr("take")(order), "groups", who.c_str());
    const py::ssize_t n = codes.shape(0);
    std::vector<ScoreCounts> per(groups);
    py::ssize_t i = 0;
    while (i < n && codes.data()[i] < 0) ++i;  // no group: in no table
    while (i < n) {
        py::ssize_t j = i;
        while (j < n && codes.data()[j] == codes.data()[i]) ++j;
        py::object part_rows = py::slice(i, j, 1);
        per[static_cast<size_t>(codes.data()[i])] =
            count_label_scores(labels[part_rows], scores[part_rows], who.c_str(), a[3].cast<double>(),
                               a[4].cast<double>(), true);
        i = j;
    }
    return py::make_tuple(py::int_(static_cast<int64_t>(py::len(part))), group_counts_tuple(per));
}

py::object score_group_merge_counts(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    const size_t groups = static_cast<size_t>(py::len(a[2]));
    std::vector<ScoreCounts> x = group_counts_of(a[0][py::int_(1)], groups), y = group_counts_of(a[1][py::int_(1)], groups);
    {
        py::gil_scoped_release nogil;
        for (size_t g = 0; g < groups; ++g) x[g] = vm::merge_score_counts(x[g], y[g]);
    }
    const int64_t rows = a[0][py::int_(0)].cast<int64_t>() + a[1][py::int_(0)].cast<int64_t>();
    return py::make_tuple(py::int_(rows), group_counts_tuple(x));
}

// The merged counts when they hold at most `limit` keys, else (rows, None,
// counted rows, keys).
py::object score_group_counts_cap(vm::Args& a) {
    const int64_t limit = a[0].cast<int64_t>();
    const py::object& merged = a[1];
    if (merged.is_none()) return merged;
    py::tuple counts = merged[py::int_(1)];
    const auto keys = static_cast<int64_t>(py::len(counts[0]));
    if (keys <= limit) return merged;
    int64_t rows = 0;
    for (size_t k = 2; k < 5; ++k)
        rows += py::int_(vm::np().attr("sum")(counts[k], "dtype"_a = "int64")).cast<int64_t>();
    return py::make_tuple(merged[py::int_(0)], py::none(), py::int_(rows), py::int_(keys));
}

// The merged per-group counts joined as score_counts_binned joins the
// ungrouped ones, the bins cut over all the groups' rows in score order:
// (rows, (group codes, highest scores, positives, negatives, rows without a
// label, lowest scores, exact score sums)), each group's entries together.
py::object score_group_counts_binned(vm::Args& a) {
    const py::object& merged = a[2];
    if (merged.is_none()) return merged;
    const int64_t limit = a[1].cast<int64_t>();
    py::tuple counts = merged[py::int_(1)];
    const auto keys = static_cast<size_t>(py::len(counts[0]));
    const py::object top = vm::np().attr("max")(counts[0], "initial"_a = -1);
    const std::vector<ScoreCounts> per = group_counts_of(counts, static_cast<size_t>(top.cast<int64_t>() + 1));
    std::vector<std::pair<double, int64_t>> all;
    all.reserve(keys);
    int64_t pairs = 0;
    for (const ScoreCounts& c : per)
        for (size_t k = 0; k < c.values.size(); ++k) {
            all.emplace_back(c.values[k], c.pos[k] + c.neg[k] + c.none_at(k));
            pairs += all.back().second;
        }
    auto plain = [&]() -> py::object {
        if (static_cast<int64_t>(keys) <= limit) return merged;
        return py::make_tuple(merged[py::int_(0)], py::none(), py::int_(pairs), py::int_(static_cast<int64_t>(keys)));
    };
    // The distinct scores of all the groups, descending, and their rows.
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<double> dv;
    std::vector<int64_t> drows;
    for (const auto& [x, r] : all) {
        if (dv.empty() || dv.back() != x) dv.push_back(x), drows.push_back(0);
        drows.back() += r;
    }
    std::vector<long long> key;
    std::vector<char> alone;
    if (!bin_keys(a[0], dv, drows, key, alone)) return plain();
    auto at = [&](double x) {
        return static_cast<size_t>(std::lower_bound(dv.begin(), dv.end(), x, std::greater<double>()) - dv.begin());
    };
    // A group's entry k starts a joined entry: a group's first, a score kept
    // alone, or the bin changes.
    auto fresh = [&](const ScoreCounts& c, size_t k) {
        if (k == 0) return true;
        const size_t d = at(c.values[k]), e = at(c.values[k - 1]);
        return alone[d] || alone[e] || key[d] != key[e];
    };
    size_t entries = 0;
    for (const ScoreCounts& c : per)
        for (size_t k = 0; k < c.values.size(); ++k) entries += fresh(c, k);
    if (entries * 4 > std::min<size_t>(keys, static_cast<size_t>(limit))) return plain();
    Joined j;
    for (size_t g = 0; g < per.size(); ++g)
        for (size_t k = 0; k < per[g].values.size(); ++k) {
            const ScoreCounts& c = per[g];
            if (fresh(c, k)) j.start(static_cast<int64_t>(g), c.values[k]);
            j.add(c.values[k], c.pos[k], c.neg[k], c.none_at(k));
        }
    j.finish();
    return py::make_tuple(merged[py::int_(0)], j.columns(true));
}

}  // namespace

std::pair<std::vector<ScoreCounts>, std::vector<ScoreBlocks>> gather_group_binned_counts(
    const py::object& frame, const py::object& groups, const char* who, const char* desc, const py::tuple& binning) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    const int64_t limit = std::max<int64_t>(1, bridge.attr("_score_counts_per_pass").cast<int64_t>());
    const double inf = std::numeric_limits<double>::infinity();
    const size_t G = static_cast<size_t>(py::len(groups));
    py::object partial = py::module_::import("functools").attr("partial");
    py::object merged = bridge.attr("map_reduce")(
        frame, bridge.attr("_score_group_part_counts"), py::make_tuple(py::str(who), groups, -inf, inf),
        partial(bridge.attr("_score_group_merge_counts"), "groups"_a = groups), py::str(desc),
        py::arg("finish") = partial(bridge.attr("_score_group_counts_binned"), binning, py::int_(limit)));
    std::pair<std::vector<ScoreCounts>, std::vector<ScoreBlocks>> out;
    out.second.resize(G);
    if (merged.is_none()) {
        out.first.resize(G);
        return out;
    }
    // As many bins as distinct scores, past one pass's bound: the counts in
    // score ranges, a pass each.
    if (merged[py::int_(1)].is_none()) {
        out.first = gather_group_score_counts(frame, groups, who, desc);
        return out;
    }
    py::tuple t = merged[py::int_(1)];
    out.first = group_counts_of(t, G);
    if (py::len(t) < 7) return out;
    auto codes = vm::c_view_of<int64_t>(t[0], "groups", who);
    auto lo = vm::c_view_of<double>(t[5], "lowest scores", who, codes.shape(0));
    py::list sums = t[6];
    if (static_cast<py::ssize_t>(py::len(sums)) != codes.shape(0)) throw py::value_error("score counts: malformed binned counts");
    for (py::ssize_t k = 0; k < codes.shape(0); ++k) {
        ScoreBlocks& b = out.second[static_cast<size_t>(codes.data()[k])];
        b.lo.push_back(lo.data()[k]);
        b.sum.push_back(exact_sum_of(sums[static_cast<size_t>(k)]));
    }
    return out;
}

std::vector<ScoreCounts> gather_group_score_counts(const py::object& frame, const py::object& groups, const char* who,
                                                   const char* desc) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    const int64_t limit = std::max<int64_t>(1, bridge.attr("_score_counts_per_pass").cast<int64_t>());
    const double inf = std::numeric_limits<double>::infinity();
    const size_t G = static_cast<size_t>(py::len(groups));
    py::object map_reduce = bridge.attr("map_reduce");
    py::object kernel = bridge.attr("_score_group_part_counts");
    py::object partial = py::module_::import("functools").attr("partial");
    py::object merge = partial(bridge.attr("_score_group_merge_counts"), "groups"_a = groups);
    py::object cap = partial(bridge.attr("_score_group_counts_cap"), py::int_(limit));
    py::object merged = map_reduce(frame, kernel, py::make_tuple(py::str(who), groups, -inf, inf), merge,
                                   py::str(desc), py::arg("finish") = cap);
    if (merged.is_none()) return std::vector<ScoreCounts>(G);
    if (!merged[py::int_(1)].is_none()) return group_counts_of(merged[py::int_(1)], G);
    // Too many keys for one pass result: cut by the scores' order statistics
    // as the ungrouped counts are (a range then holds at most `limit` rows
    // strictly inside it, and at its top score one key per group).
    py::object np = vm::np();
    py::object keep = np.attr("isfinite")(frame[py::str("y_score")].attr("astype")("float64"))
                          .attr("__and__")(frame[py::str("y_group")].attr("isna")().attr("__invert__")());
    const std::vector<double> cuts = score_range_cuts(frame[keep], merged[py::int_(2)].cast<int64_t>(), limit);
    std::vector<ScoreCounts> out(G);
    for (auto& c : out) c.unlabelled = true;
    for (size_t k = cuts.size() - 1; k > 0; --k) {
        py::object got = map_reduce(frame, kernel, py::make_tuple(py::str(who), groups, cuts[k - 1], cuts[k]), merge,
                                    py::str(desc));
        if (got.is_none()) continue;
        std::vector<ScoreCounts> part = group_counts_of(got[py::int_(1)], G);
        for (size_t g = 0; g < G; ++g) {
            ScoreCounts& o = out[g];
            const ScoreCounts& c = part[g];
            o.values.insert(o.values.end(), c.values.begin(), c.values.end());
            o.pos.insert(o.pos.end(), c.pos.begin(), c.pos.end());
            o.neg.insert(o.neg.end(), c.neg.begin(), c.neg.end());
            o.none.insert(o.none.end(), c.none.begin(), c.none.end());
        }
    }
    return out;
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

std::vector<int64_t> group_slots(const py::object& part, const py::list& by, const py::object& keys,
                                 const char* who) {
    // A copy of its own: the partitions of a threaded pass share the keys,
    // and pandas builds an index's lookup table lazily, unguarded.
    py::object own = keys.attr("copy")(py::arg("deep") = true);
    py::object found;
    if (by.size() == 1)
        found = own.attr("get_indexer")(part[by[0]]);
    else
        found = own.attr("get_indexer")(vm::pd().attr("MultiIndex").attr("from_frame")(part[by]));
    auto v = vm::c_view_of<int64_t>(vm::np().attr("ascontiguousarray")(found, py::arg("dtype") = "int64"),
                                    "group slots", who, static_cast<py::ssize_t>(py::len(part)));
    return std::vector<int64_t>(v.data(), v.data() + v.shape(0));
}

namespace {

// The values of part[column] as the binning reads them: float64, missing as
// NaN; `round_values`: rounded to `decimals` (a float column).
struct SlotValues {
    py::array_t<double> values;
    std::vector<int64_t> slots;
};

SlotValues slot_values(const py::object& part, const py::object& column, const py::object& by,
                       const py::object& keys) {
    SlotValues sv;
    sv.slots = group_slots(part, py::list(by), keys, "PSI");
    sv.values = vm::c_view_of<double>(vm::float_column(vm::one_column(part, column, "PSI")), "values", "PSI",
                                      static_cast<py::ssize_t>(sv.slots.size()));
    return sv;
}

// part, column, by, keys, round_values, decimals: per group of `keys`, the
// values present (rounded when asked) and their smallest and largest (NaN
// for none): (int64 counts, float64 lows, float64 highs).
py::object part_slot_stats(vm::Args& a) {
    SlotValues sv = slot_values(a[0], a[1], a[2], a[3]);
    const size_t ns = static_cast<size_t>(py::len(a[3]));
    const vm::NpRound round = vm::np_round_for(a[5].cast<long long>());
    const bool round_values = vm::truth(a[4]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(ns));
    py::array_t<double> lo(static_cast<py::ssize_t>(ns)), hi(static_cast<py::ssize_t>(ns));
    int64_t* r = rows.mutable_data();
    double* l = lo.mutable_data();
    double* h = hi.mutable_data();
    std::fill(r, r + ns, 0);
    std::fill(l, l + ns, nan);
    std::fill(h, h + ns, nan);
    const double* x = sv.values.data();
    for (size_t i = 0; i < sv.slots.size(); ++i) {
        const int64_t s = sv.slots[i];
        if (s < 0 || static_cast<size_t>(s) >= ns) continue;
        double v = x[i];
        if (std::isnan(v)) continue;
        if (round_values) v = round(v);
        if (r[s]++ == 0) {
            l[s] = h[s] = v;
            continue;
        }
        if (v < l[s]) l[s] = v;
        if (v > h[s]) h[s] = v;
    }
    return py::make_tuple(rows, lo, hi);
}

py::object merge_slot_stats(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::tuple x = a[0], y = a[1];
    auto xr = vm::c_view_of<int64_t>(x[0], "counts", "PSI");
    const py::ssize_t ns = xr.shape(0);
    auto xl = vm::c_view_of<double>(x[1], "lows", "PSI", ns), xh = vm::c_view_of<double>(x[2], "highs", "PSI", ns);
    auto yr = vm::c_view_of<int64_t>(y[0], "counts", "PSI", ns);
    auto yl = vm::c_view_of<double>(y[1], "lows", "PSI", ns), yh = vm::c_view_of<double>(y[2], "highs", "PSI", ns);
    py::array_t<int64_t> rows(ns);
    py::array_t<double> lo(ns), hi(ns);
    for (py::ssize_t s = 0; s < ns; ++s) {
        rows.mutable_data()[s] = xr.data()[s] + yr.data()[s];
        // min / max pick a value: nothing is summed.
        const double a0 = xl.data()[s], b0 = yl.data()[s], a1 = xh.data()[s], b1 = yh.data()[s];
        lo.mutable_data()[s] = std::isnan(a0) ? b0 : (std::isnan(b0) ? a0 : std::min(a0, b0));
        hi.mutable_data()[s] = std::isnan(a1) ? b1 : (std::isnan(b1) ? a1 : std::max(a1, b1));
    }
    return py::make_tuple(rows, lo, hi);
}

// part, column, by, keys, edges, edge_start, round_values, decimals: the
// values per (group, bin), each group of `keys` cut on its own edges
// (slot_edges_bin_counts), flat.
py::object part_slot_counts(vm::Args& a) {
    SlotValues sv = slot_values(a[0], a[1], a[2], a[3]);
    const int64_t ns = static_cast<int64_t>(py::len(a[3]));
    auto edges = vm::c_view_of<double>(a[4], "bin edges", "PSI");
    auto start = vm::c_view_of<int64_t>(a[5], "edge offsets", "PSI", static_cast<py::ssize_t>(ns + 1));
    if (start.data()[0] < 0 || start.data()[ns] > edges.shape(0))
        throw py::value_error("PSI: edge offsets outside the edges");
    py::array_t<int64_t> out(static_cast<py::ssize_t>(vm::slot_edges_bins(start.data(), ns)));
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    vm::slot_edges_bin_counts(sv.values.data(), sv.slots.data(), sv.slots.size(), ns, edges.data(), start.data(),
                              vm::truth(a[6]), a[7].cast<int>(), out.mutable_data());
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
    // A LogisticRegression's scores row by row, as the whole frame gets them.
    const bool proba = kw.empty() && vm::py_str(a[2]) == "predict_proba";
    py::object out =
        vm::ownable(vm::np().attr("asarray")(proba ? vm::logistic_proba(a[1], part) : a[1].attr(a[2])(part, **kw)));
    py::object pd = vm::pd();
    if (out.attr("ndim").cast<int>() == 2)
        return pd.attr("DataFrame")(out, py::arg("index") = part.attr("index"), py::arg("copy") = false);
    return pd.attr("Series")(out, py::arg("index") = part.attr("index"), py::arg("copy") = false);
}

namespace {
// A target given as values, read by the one 0/1 check.
py::array read_target(const py::object& values, const char* who) {
    return vm::binary_target_array(vm::as_1d(vm::column_values(values, "y_true", who), "y_true", who), "y_true", who);
}

// (rows, ones, missing) of a target so read.
py::tuple target_sums(const py::array& y) {
    py::object np = vm::np();
    const auto ones = np.attr("count_nonzero")(y.attr("__eq__")(1)).cast<int64_t>();
    const auto missing = y.dtype().kind() == 'f' ? np.attr("count_nonzero")(np.attr("isnan")(y)).cast<int64_t>() : 0;
    return py::make_tuple(static_cast<int64_t>(y.shape(0)), ones, missing);
}

py::object finite_count_part(vm::Args& a) {
    py::object np = vm::np();
    py::object v = vm::score_values(vm::column_values(a[0][py::str("y_score")], "y_score"), "y_score");
    return py::int_(np.attr("count_nonzero")(np.attr("isfinite")(np.attr("asarray")(v))).cast<int64_t>());
}

py::object target_sum_part(vm::Args& a) {
    const std::string who = vm::py_str(a[1]);
    return target_sums(read_target(a[0][py::str("y_true")], who.c_str()));
}
}  // namespace

std::pair<py::object, py::object> evaluation_pair(const py::object& y_true_in, const py::object& y_score_in) {
    const char* who = "evaluate_performance";
    py::object y_true = read_target(y_true_in, who);
    py::object y_score = vm::as_1d(vm::score_values(vm::column_values(y_score_in, "y_score", who), "y_score"),
                                   "y_score", who, py::len(y_true));
    return {y_true, y_score};
}

int64_t dask_finite_scores(const py::object& y_score) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    py::object got = bridge.attr("map_reduce")(y_score.attr("to_frame")("y_score"), bridge.attr("_finite_count_part"),
                                               py::tuple(), py::none(), py::str("finite scores"));
    return got.is_none() ? 0 : got.cast<int64_t>();
}

TargetRows target_rows(const py::object& y_true, const char* who) {
    TargetRows t;
    py::tuple sums;
    if (vm::is_dask(y_true)) {
        py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
        py::object got = bridge.attr("map_reduce")(y_true.attr("to_frame")("y_true"), bridge.attr("_target_sum_part"),
                                                   py::make_tuple(who), py::none(), py::str("target rows"));
        sums = got.is_none() ? py::make_tuple(0, 0, 0) : py::tuple(got);
        t.values = y_true;
    } else {
        py::array y = read_target(y_true, who);
        sums = target_sums(y);
        t.values = y;
    }
    const auto ones = sums[1].cast<int64_t>(), missing = sums[2].cast<int64_t>();
    t.rows = sums[0].cast<int64_t>();
    t.mean = (missing > 0 || t.rows == 0) ? std::numeric_limits<double>::quiet_NaN()
                                          : static_cast<double>(ones) / static_cast<double>(t.rows);
    return t;
}

py::object finite_pairs(const py::object& y_true, const py::object& y_score) {
    py::object np = vm::np();
    return np.attr("isfinite")(y_true).attr("__and__")(np.attr("isfinite")(y_score));
}

namespace {

// The dtypes a partition of a dask data set (y_true, y_score) reads as in
// memory: {"y_true": {dtype}, "y_score": {dtype}}, nothing for no rows.
py::object pair_dtypes_part(vm::Args& a) {
    const py::object& part = a[0];
    py::set t, s;
    if (py::len(part) > 0) {
        auto [y_true, y_score] = evaluation_pair(part[py::str("y_true")], part[py::str("y_score")]);
        t.add(py::str(y_true.attr("dtype")));
        s.add(py::str(y_score.attr("dtype")));
    }
    py::dict out;
    out["y_true"] = t;
    out["y_score"] = s;
    return py::object(out);
}

// A partition of a dask data set as the frame get_gains_table reads: its
// finite pairs read as in memory, both in `dtype`, on the partition's index.
py::object finite_pairs_part(vm::Args& a) {
    const py::object& part = a[0];
    auto [y_true, y_score] = evaluation_pair(part[py::str("y_true")], part[py::str("y_score")]);
    py::object finite = finite_pairs(y_true, y_score);
    py::object np = vm::np();
    py::dict cols;
    cols["y_true"] = np.attr("asarray")(y_true[finite]).attr("astype")(a[1], py::arg("copy") = false);
    cols["y_score"] = np.attr("asarray")(y_score[finite]).attr("astype")(a[1], py::arg("copy") = false);
    return vm::pd().attr("DataFrame")(cols, py::arg("index") = part.attr("index")[finite]);
}

}  // namespace

void register_part_kernels(py::module_& m) {
    vm::def(m, "_finite_count_part", {vm::req("part")}, finite_count_part,
            "How many finite scores a partition's y_score holds, read by the one score rule.");
    vm::def(m, "_target_sum_part", {vm::req("part"), vm::req("who")}, target_sum_part,
            "A partition's 0/1 target (the column y_true) read as values: (rows, ones, missing).");
    vm::def(m, "_pair_dtypes_part", {vm::req("part")}, pair_dtypes_part,
            "The dtypes a partition (y_true, y_score) reads as in evaluate_performance: {column: {dtype}}.");
    vm::def(m, "_finite_pairs_part", {vm::req("part"), vm::req("dtype")}, finite_pairs_part,
            "A partition (y_true, y_score) read as evaluate_performance reads its rows: the finite pairs, both "
            "columns in `dtype`.");
    vm::def(m, "_score_part",
            {vm::req("part"), vm::req("model"), vm::req("method"), vm::req("kwargs"), vm::req("empty")}, score_part,
            "model.<method>(part, **kwargs) on one partition, indexed as the partition (`empty` for no rows).");
    vm::def(m, "_score_part_counts",
            {vm::req("part"), vm::req("who"), vm::req("lo"), vm::req("hi"), vm::opt("unlabelled", py::bool_(false))},
            score_part_counts,
            "A partition (y_true, y_score): its rows, and positives and negatives (and with `unlabelled` the rows "
            "without a label) per distinct score in (lo, hi], descending.");
    vm::def(m, "_paired_part", {vm::req("part"), vm::req("values"), vm::req("which")}, paired_part,
            "A dask partition and the in-memory values of its rows as the frame (y_true, y_score), the partition in "
            "the column `which`.");
    vm::def(m, "_label_check_part", {vm::req("part"), vm::req("column")}, label_check_part,
            "A partition's labels through the one 0/1 check: (a label missing, the first values that are no number, "
            "the first numbers other than 0 and 1).");
    vm::def(m, "_label_check_merge", {vm::req("a"), vm::req("b")}, label_check_merge,
            "Two consecutive partitions' label checks merged, the earlier part's values first.");
    vm::def(m, "_score_merge_counts", {vm::req("a"), vm::req("b")}, score_merge_counts,
            "Two partitions' rows and per-score counts merged.");
    vm::def(m, "_score_counts_cap", {vm::req("limit"), vm::req("merged")}, score_counts_cap,
            "The merged counts if they hold at most `limit` distinct scores, else (rows, None, finite pairs).");
    m.attr("_score_counts_per_pass") = py::int_(1 << 20);
    vm::def(m, "_score_counts_binned", {vm::req("binning"), vm::req("limit"), vm::req("merged")}, score_counts_binned,
            "The merged counts joined into one entry per run of distinct scores one bin of `binning` holds whole.");
    vm::def(m, "_score_group_part_counts",
            {vm::req("part"), vm::req("who"), vm::req("groups"), vm::req("lo"), vm::req("hi")},
            score_group_part_counts,
            "A partition (y_true, y_score, y_group): its rows, and per group of `groups` and distinct score in "
            "(lo, hi] its positives, negatives and rows without a label.");
    vm::def(m, "_score_group_merge_counts", {vm::req("a"), vm::req("b"), vm::kwonly("groups", py::none())},
            score_group_merge_counts, "Two partitions' rows and per-group score counts merged.");
    vm::def(m, "_score_group_counts_binned", {vm::req("binning"), vm::req("limit"), vm::req("merged")},
            score_group_counts_binned,
            "The merged per-group counts joined into one entry per run of scores one bin of `binning` holds whole.");
    vm::def(m, "_score_group_counts_cap", {vm::req("limit"), vm::req("merged")}, score_group_counts_cap,
            "The merged per-group counts if they hold at most `limit` keys, else (rows, None, counted rows, keys).");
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
    vm::def(m, "_psi_part_slot_stats",
            {vm::req("part"), vm::req("column"), vm::req("by"), vm::req("keys"), vm::req("round_values"),
             vm::req("decimals")},
            part_slot_stats, "A partition's values present, lowest and highest per group of `keys`.");
    vm::def(m, "_psi_merge_slot_stats", {vm::req("a"), vm::req("b")}, merge_slot_stats,
            "Two parts' per-group values present, lowest and highest merged.");
    vm::def(m, "_psi_part_slot_counts",
            {vm::req("part"), vm::req("column"), vm::req("by"), vm::req("keys"), vm::req("edges"),
             vm::req("edge_start"), vm::req("round_values"), vm::req("decimals")},
            part_slot_counts, "A partition's counts per (group of `keys`, bin of the group's own edges).");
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
