// Fitting: the greedy monotone fit of a numeric feature, categorical
// features, the fit driver with its serial and process-pool paths, and the
// module-level fit worker.
#include <array>
#include <map>
#include <numeric>

#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/kernels.hpp"

namespace stair {

namespace {

const char* kFitDoc = R"(拟合全部特征（feature_cols 后接 cate_feats，各取一次）。

Parameters
----------
df : pd.DataFrame
    含全部特征列与目标列的数据
chi2_binning : bool, default False
    贪心合并后是否再做卡方合并
chi2_p : float, default 0.99
    卡方合并的置信水平
chi2_init_size : int, default 1000
    卡方检验的分层抽样行数上限
n_jobs : int, default 1
    1 为串行；正数为进程数；负数为全部核心；0 不允许

Returns
-------
MonotoneWOEBinner
    分箱器本身
)";

// ---- percentiles by selection ---------------------------------------------------

// Put the elements of the given sorted positions in place, as a full sort would.
void multi_select(std::vector<double>& v, size_t lo, size_t hi, const size_t* idx, size_t n_idx) {
    if (n_idx == 0 || lo >= hi) return;
    const size_t mid_k = n_idx / 2;
    const size_t pos = idx[mid_k];
    std::nth_element(v.begin() + lo, v.begin() + pos, v.begin() + hi);
    multi_select(v, lo, pos, idx, mid_k);
    multi_select(v, pos + 1, hi, idx + mid_k + 1, n_idx - mid_k - 1);
}

// numpy.nanpercentile(values, pcts) with the linear method, from order
// statistics found by selection (values hold no NaN).
std::vector<double> percentiles(std::vector<double> v, const std::vector<double>& pcts) {
    const size_t n = v.size();
    const double last = static_cast<double>(n - 1);
    struct P {
        size_t lo, hi;
        double gamma;
    };
    std::vector<P> ps;
    std::vector<size_t> need;
    for (double pct : pcts) {
        const double q = pct / 100.0;
        const double vi = last * q;
        double prev = std::floor(vi);
        size_t lo = static_cast<size_t>(prev), hi = lo + 1;
        if (vi >= last) {
            lo = hi = n - 1;
            prev = -1.0;
        }
        if (vi < 0) {
            lo = hi = 0;
            prev = 0.0;
        }
        ps.push_back({lo, hi, vi - prev});
        need.push_back(lo);
        need.push_back(hi);
    }
    std::sort(need.begin(), need.end());
    need.erase(std::unique(need.begin(), need.end()), need.end());
    multi_select(v, 0, n, need.data(), need.size());
    std::vector<double> out;
    for (const P& p : ps) {
        const double a = v[p.lo], b = v[p.hi];
        const double diff = b - a;
        double r = a + diff * p.gamma;
        if (p.gamma >= 0.5) r = b - diff * (1.0 - p.gamma);
        out.push_back(r);
    }
    return out;
}

// A sorted copy of values, sorted in place by numpy's own sort in a buffer
// that the thread keeps for the next feature (no fresh pages per feature).
py::array_t<double> sorted_copy(const double* v, size_t n, int slot) {
    thread_local std::vector<double> bufs[2];
    std::vector<double>& buf = bufs[slot];
    if (buf.size() < n) buf.resize(n);
    if (n) std::copy(v, v + n, buf.data());
    // No rows (a target without bad rows): an empty array, whatever the buffer holds.
    py::array_t<double> arr = vm::array_over(buf.data(), n);
    arr.attr("sort")();
    return arr;
}

// Rows of each bin of right-closed intervals over cut points, counted on
// sorted values by bisection (-inf lies in the first bin, +inf in the last).
std::vector<int64_t> sorted_bin_counts(const double* s, size_t n, const std::vector<double>& cuts) {
    std::vector<int64_t> out(cuts.size() + 1);
    size_t prev = 0;
    for (size_t j = 0; j < cuts.size(); ++j) {
        const size_t at = std::upper_bound(s, s + n, cuts[j]) - s;
        out[j] = static_cast<int64_t>(at - prev);
        prev = at;
    }
    out[cuts.size()] = static_cast<int64_t>(n - prev);
    return out;
}

// Per-bin counts of the initial cut points.  When every target is 0, 1 or
// missing, the counts come from sorted values (all rows, bad rows, rows
// without a target) instead of a pass over the rows; the numbers are the same.
Counts initial_counts(const Rows& rows, const py::array_t<double>& sorted_all, const std::vector<double>& cuts) {
    std::vector<double> one, nan;
    for (size_t i = 0; i < rows.t.size(); ++i) {
        const double v = rows.t[i];
        if (v == 1.0) one.push_back(rows.x[i]);
        else if (std::isnan(v)) nan.push_back(rows.x[i]);
        else if (v != 0.0) return count_cuts(rows.x, rows.t, cuts);
    }
    Counts c;
    c.n = sorted_bin_counts(sorted_all.data(), static_cast<size_t>(sorted_all.shape(0)), cuts);
    py::array_t<double> so = sorted_copy(one.data(), one.size(), 1);
    c.one = sorted_bin_counts(so.data(), one.size(), cuts);
    std::sort(nan.begin(), nan.end());
    std::vector<int64_t> na = sorted_bin_counts(nan.data(), nan.size(), cuts);
    c.zero.resize(c.n.size());
    c.bad.resize(c.n.size());
    for (size_t b = 0; b < c.n.size(); ++b) {
        c.zero[b] = c.n[b] - c.one[b] - na[b];
        c.bad[b] = static_cast<double>(c.one[b]);
    }
    return c;
}

// The inner percentages numpy.linspace(0, 100, n_init_bins + 1)[1:-1].
std::vector<double> inner_pcts(long long n_init_bins) {
    const long long num = n_init_bins + 1;
    if (num < 0) throw py::value_error("Number of samples, " + std::to_string(num) + ", must be non-negative.");
    std::vector<double> out;
    if (num < 3) return out;
    const double step = 100.0 / static_cast<double>(num - 1);
    vm::InterruptCheck ic;
    for (long long i = 1; i < num - 1; ++i) {
        ic.tick();
        out.push_back(static_cast<double>(i) * step + 0.0);
    }
    return out;
}

// Initial cut points at or above the largest normal value `hi` go: a
// percentile lands on the maximum whenever that value holds the top share of
// the rows, and the bin above such a cut would stay empty, closing the
// feature's last occupied bin at the maximum.  Without it the last bin
// reaches +inf, so a larger value met later falls in it.
void drop_cuts_at_max(std::vector<double>& cuts, double hi) {
    while (!cuts.empty() && cuts.back() >= hi) cuts.pop_back();
}

py::list float_list(const std::vector<double>& v) {
    py::list l;
    for (double d : v) l.append(d);
    return l;
}

py::object round6(double v) { return vm::py_round(py::float_(v), py::int_(6)); }

py::dict numeric_entry(const py::list& edges, py::object wt, py::object svt, double iv, bool mono, long long n_bins) {
    py::dict e;
    e["edges"] = edges;
    e["woe_table"] = wt;
    e["sv_table"] = svt;
    e["iv"] = round6(iv);
    e["is_monotonic"] = py::bool_(mono);
    e["n_bins"] = py::int_(n_bins);
    return e;
}

// The greedy merge of the initial bins (counts over K cut points): the
// positions of the cut points kept.  Counts only: the pandas and the dask
// fits share it.
std::vector<size_t> greedy_kept(const Opts& o, const Counts& full, size_t K, const std::pair<double, double>& tot) {
    std::vector<size_t> kept(K);
    std::iota(kept.begin(), kept.end(), 0);
    for (int pass = 0; pass < 100; ++pass) {
        // A pass is linear in the number of cut points, which n_init_bins sets.
        vm::InterruptCheck::check();
        WoeSeq s = woe_seq(merge_counts(full, kept), tot.first, tot.second, o.eps);
        if (is_monotone(s.woe)) break;
        if (static_cast<long long>(kept.size()) < o.min_n_bins - 1) break;
        std::vector<std::pair<size_t, double>> rise, fall;
        for (size_t i = 0; i + 1 < s.woe.size(); ++i) {
            const double d = std::fabs(s.woe[i + 1] - s.woe[i]);
            if (s.woe[i] >= s.woe[i + 1]) rise.emplace_back(i, d);
            if (s.woe[i] <= s.woe[i + 1]) fall.emplace_back(i, d);
        }
        const auto& chosen = rise.size() <= fall.size() ? rise : fall;
        if (chosen.empty()) break;
        size_t best = 0;
        for (size_t k = 1; k < chosen.size(); ++k)
            if (chosen[k].second < chosen[best].second) best = k;
        const size_t i = chosen[best].first;
        // Join the two chosen bins: drop every cut between them (an empty
        // interval lying between them goes with them).
        const size_t b0 = s.bins[i], b1 = s.bins[i + 1];
        kept.erase(kept.begin() + b0, kept.begin() + b1);
    }
    return kept;
}

// The positions of the cut points kept once no bin holds fewer than
// `min_rows` rows (counts over the cut points).  The smallest bin under the
// count (the first of equal ones) joins the neighbour whose bad rate is
// closer to its own (the smaller neighbour on a tie, then the left one);
// joining neighbours never breaks a monotone trend, since the joined bin's
// WOE lies between theirs.  Bins are the occupied ones, as in the WOE table:
// an empty interval between two joined bins goes with them.
std::vector<size_t> min_size_kept(const Counts& c, int64_t min_rows) {
    std::vector<size_t> kept(c.size() - 1);
    std::iota(kept.begin(), kept.end(), 0);
    for (;;) {
        const Counts m = merge_counts(c, kept);
        std::vector<size_t> occ;
        for (size_t b = 0; b < m.size(); ++b)
            if (m.n[b] > 0) occ.push_back(b);
        if (occ.size() < 2) break;
        size_t s = occ.size();
        for (size_t i = 0; i < occ.size(); ++i)
            if (m.n[occ[i]] < min_rows && (s == occ.size() || m.n[occ[i]] < m.n[occ[s]])) s = i;
        if (s == occ.size()) break;
        auto rate = [&](size_t i) { return m.bad[occ[i]] / static_cast<double>(m.n[occ[i]]); };
        size_t nb;
        if (s == 0) {
            nb = 1;
        } else if (s + 1 == occ.size()) {
            nb = s - 1;
        } else {
            const double dl = std::fabs(rate(s) - rate(s - 1)), dr = std::fabs(rate(s + 1) - rate(s));
            const bool left = dl < dr || (dl == dr && m.n[occ[s - 1]] <= m.n[occ[s + 1]]);
            nb = left ? s - 1 : s + 1;
        }
        const size_t b0 = occ[std::min(s, nb)], b1 = occ[std::max(s, nb)];
        kept.erase(kept.begin() + b0, kept.begin() + b1);
    }
    return kept;
}

// The last step of a numeric fit, shared by the pandas and the dask fits:
// empty bins inside the rows' range joined to a neighbour, bins under the
// binner's minimum size joined to a neighbour, then the entry.  `fin` holds the normal rows' counts over the cut points `work`.
// The minimum is max(5, int(n * min_bin_size)) rows, n the non-missing
// normal values; a min_bin_size of 0 (or less) enforces nothing.
py::dict numeric_final(const Opts& o, Counts fin, std::vector<double> work, const std::pair<double, double>& tot,
                       const py::object& svt, double sv_iv) {
    join_inner_empty(fin, work);
    if (o.min_bin_size > 0 && fin.size() > 1) {
        int64_t n = 0;
        for (int64_t v : fin.n) n += v;
        const double share = static_cast<double>(n) * o.min_bin_size;
        const int64_t min_rows = std::max<int64_t>(5, share >= static_cast<double>(n) ? n : static_cast<int64_t>(share));
        std::vector<size_t> kept = min_size_kept(fin, min_rows);
        if (kept.size() != work.size()) {
            std::vector<double> w;
            for (size_t k : kept) w.push_back(work[k]);
            fin = merge_counts(fin, kept);
            work = std::move(w);
        }
    }
    WoeSeq fs = woe_seq(fin, tot.first, tot.second, o.eps);
    auto wt = woe_table_frame(fin, tot.first, tot.second, o.eps);
    return numeric_entry(float_list(work), wt.first, svt, wt.second + sv_iv, is_monotone(fs.woe),
                         static_cast<long long>(py::len(wt.first)));
}

// ---- greedy fit -------------------------------------------------------------------

py::object greedy_fit_one(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    const bool use_chi2 = vm::truth(a[3]);
    const double chi2_p = vm::arg_float(a[4], "chi2_p").cast<double>();
    const long long chi2_size = vm::arg_int_value(a[5], "chi2_init_size");

    if (self.attr("_cate_feats_set").contains(feat)) {
        py::object r = self.attr("_categorical_fit_one")(df, feat);
        if (!r.is_none() && !PyDict_Check(r.ptr())) vm::raise_return_type("dict", r);
        return r;
    }
    Opts o = Opts::of(self);
    NumSplit sp = split_numeric(o, df, feat);
    const Rows& rows = sp.normal;
    const size_t n = rows.x.size();
    const std::pair<double, double> tot{sp.normal_bad, sp.normal_good};
    py::object svt = sv_table_frame(sp.keys, sp.group_t, sp.total_bad, sp.total_good, o.eps);
    const double sv_iv = sv_iv_of(svt);

    auto single = [&](bool floor_one) {
        Counts c = count_bins(std::vector<int64_t>(n, 0), rows.t, 1);
        auto wt = woe_table_frame(c, tot.first, tot.second, o.eps);
        long long rows_n = static_cast<long long>(py::len(wt.first));
        return numeric_entry(py::list(), wt.first, svt, wt.second + sv_iv, true,
                             floor_one ? std::max<long long>(rows_n, 1) : rows_n);
    };
    if (n < 10) return single(true);
    // The percentiles of the initial cut points need numbers.
    refuse_text(sp, feat);

    std::vector<double> pcts = inner_pcts(o.n_init_bins);
    std::vector<double> cuts;
    py::array_t<double> sorted_x;
    if (!pcts.empty()) {
        sorted_x = sorted_copy(rows.x.data(), n, 0);
        py::array_t<double, py::array::c_style | py::array::forcecast> p(vm::percentile_sorted(sorted_x, pcts));
        // Inner cut points are finite: a percentile that falls among infinite
        // values (inf, or NaN between -inf and a number) is no cut point; the
        // infinite rows fall in the outer bins, -inf in the first, +inf in the last.
        // A zero cut point is 0.0: numpy's sort leaves -0.0 and 0.0 in either
        // order, so the sign of a zero percentile is the sort's accident (the
        // exact percentiles of a dask frame give 0.0 too).
        for (py::ssize_t i = 0; i < p.shape(0); ++i)
            if (std::isfinite(p.data()[i])) cuts.push_back(p.data()[i] == 0.0 ? 0.0 : p.data()[i]);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        drop_cuts_at_max(cuts, sorted_x.data()[n - 1]);
    }
    if (cuts.empty()) return single(false);
    check_increasing(cuts);

    Counts full = initial_counts(rows, sorted_x, cuts);
    std::vector<size_t> kept = greedy_kept(o, full, cuts.size(), tot);
    std::vector<double> work;
    for (size_t k : kept) work.push_back(cuts[k]);
    Counts fin = merge_counts(full, kept);
    if (use_chi2 && !work.empty()) {
        work = chi2_merge(o, rows, work, chi2_p, chi2_size);
        fin = work.empty() ? count_bins(std::vector<int64_t>(n, 0), rows.t, 1)
                           : count_cuts(rows.x, rows.t, work);
    }
    return numeric_final(o, std::move(fin), std::move(work), tot, svt, sv_iv);
}

// ---- categorical features -------------------------------------------------------------

py::object sort_categories(vm::Args& a) {
    py::list cats = vm::arg_list(a[0], "cats");
    py::object sorted = vm::builtin("sorted");
    try {
        return sorted(cats);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    py::dict kw;
    kw["key"] = vm::builtin("str");
    return sorted(cats, **kw);
}

const char* const kCatCols[] = {"bin", "cat_value", "bin_label", "n",        "bad", "good",
                                "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

// The fitted entry of a categorical feature from its counts: rows, bads and
// goods of each category (in `cats` order) and of the missing rows.  The
// pandas and the dask fit count their own way and share this.
py::object categorical_entry(const py::list& cats, const Counts& c, const GroupCount& miss,
                             double eps) {
    py::object pd = vm::pd();
    const size_t k = py::len(cats);
    double nb = 0, ng = 0;
    for (size_t i = 0; i < k; ++i) {
        nb += c.bad[i];
        ng += static_cast<double>(c.zero[i]);
    }
    const double full_bad = nb + miss.bad, full_good = ng + static_cast<double>(miss.good);
    py::list records;
    std::vector<double> ivs, woes;
    for (size_t i = 0; i < k; ++i) {
        Record r = make_record(c.n[i], c.bad[i], c.zero[i], nb, ng, eps);
        py::dict d;
        d["bin"] = py::int_(i);
        d["cat_value"] = cats[i];
        d["bin_label"] = py::str(cats[i]);
        py::dict rd = record_dict(r);
        for (auto item : rd) d[item.first] = item.second;
        records.append(d);
        ivs.push_back(r.iv);
        woes.push_back(r.woe);
    }
    py::list cols;
    for (const char* cname : kCatCols) cols.append(cname);
    py::object wt = k ? pd.attr("DataFrame")(records, py::arg("columns") = cols)
                      : pd.attr("DataFrame")(py::arg("columns") = cols);
    std::vector<py::object> keys;
    std::vector<GroupCount> groups;
    if (miss.n > 0) {
        keys.push_back(nan_obj());
        groups.push_back(miss);
    }
    py::object svt = sv_table_counts(keys, groups, full_bad, full_good, eps);
    py::dict e;
    e["edges"] = py::list();
    e["woe_table"] = wt;
    e["sv_table"] = svt;
    e["iv"] = round6(np_sum(ivs) + sv_iv_of(svt));
    e["is_monotonic"] = py::bool_(is_monotone(woes));
    e["n_bins"] = py::int_(k);
    e["is_categorical"] = py::bool_(true);
    e["categories"] = vm::builtin("list")(cats);
    return std::move(e);
}

py::object categorical_fit_one(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object feat = vm::arg_str(a[2], "feat");
    py::object pd = vm::pd();
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::object col = df[feat];
    std::vector<double> t = float_values(df[self.attr("target_col")]);
    const size_t n = t.size();

    py::object fz = pd.attr("factorize")(col);
    auto codes = vm::c_view_of<int64_t>(fz[py::int_(0)], "codes", "categorical_fit_one", static_cast<py::ssize_t>(n));
    py::list uniques = vm::builtin("list")(fz[py::int_(1)]);
    py::list cats = self.attr("_sort_categories")(uniques);
    std::map<PyObject*, size_t> pos_of;
    for (size_t i = 0; i < py::len(cats); ++i) pos_of[cats[i].ptr()] = i;
    std::vector<int64_t> remap(py::len(uniques));
    for (size_t j = 0; j < remap.size(); ++j) remap[j] = static_cast<int64_t>(pos_of.at(uniques[j].ptr()));

    std::vector<int64_t> bins(n);
    std::vector<double> t_norm, t_miss;
    const int64_t* cd = codes.data();
    for (size_t i = 0; i < n; ++i) {
        if (cd[i] < 0) {
            bins[i] = -1;
            t_miss.push_back(t[i]);
        } else {
            bins[i] = remap[cd[i]];
            t_norm.push_back(t[i]);
        }
    }
    const auto miss = target_totals(t_miss);
    return categorical_entry(cats, count_bins(bins, t, py::len(cats)),
                             {static_cast<int64_t>(t_miss.size()), miss.first, static_cast<int64_t>(miss.second)},
                             eps);
}

// ---- the fit on a dask frame ------------------------------------------------------------
// The same fit from counts merged over the partitions: the special-value
// groups, the missing and the normal rows of a feature by target class; the
// initial cut points as exact percentiles of the normal values; the rows of
// each initial bin by target class.  The greedy merge and the tables then
// run on those counts as on the pandas path's.

// The numeric special values of the binner, in key order: the group key
// index of each (equal values share the first one's group, as split_numeric
// groups them), the keys themselves after the NaN key when there is one.
struct SvKeys {
    std::vector<py::object> keys;     // as split_numeric makes them
    std::vector<double> values;       // numeric special values
    std::vector<size_t> key_of;       // their key index
};

SvKeys sv_keys(const Opts& o) {
    SvKeys k;
    if (o.sv_has_nan) k.keys.push_back(nan_obj());
    for (py::handle sv : o.sv_numeric) {
        int32_t at = -1;
        for (size_t j = o.sv_has_nan ? 1 : 0; j < k.keys.size(); ++j) {
            int eq = PyObject_RichCompareBool(k.keys[j].ptr(), sv.ptr(), Py_EQ);
            if (eq < 0) throw py::error_already_set();
            if (eq) {
                at = static_cast<int32_t>(j);
                break;
            }
        }
        if (at < 0) {
            at = static_cast<int32_t>(k.keys.size());
            k.keys.push_back(py::reinterpret_borrow<py::object>(sv));
        }
        const bool is_num = PyLong_Check(sv.ptr()) || PyFloat_Check(sv.ptr()) ||
                            (PyNumber_Check(sv.ptr()) && !PyUnicode_Check(sv.ptr()) && !PyBytes_Check(sv.ptr()) &&
                             !PyComplex_Check(sv.ptr()));
        if (!is_num) continue;
        const double v = PyFloat_AsDouble(sv.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            continue;
        }
        k.values.push_back(v);
        k.key_of.push_back(static_cast<size_t>(at));
    }
    return k;
}

// One partition: rows, target 1 and target 0 of each special-value key, the
// missing values (row nkeys) and the normal values (row nkeys + 1).
// Special values are matched in order, the last match winning, as
// split_numeric assigns them.
py::object part_split_counts(vm::Args& a) {
    py::object part = a[0];
    const size_t nkeys = py::cast<size_t>(a[3]);
    auto sv = vm::c_view_of<double>(a[4], "special values", "fit");
    auto key_of = vm::c_view_of<int64_t>(a[5], "special keys", "fit");
    FloatView xv = float_view(vm::one_column(part, a[1], "fit"));
    FloatView tv = float_view(vm::one_column(part, a[2], "fit"));
    py::array_t<int64_t> out({static_cast<py::ssize_t>(nkeys + 2), py::ssize_t(3)});
    int64_t* o = out.mutable_data();
    std::fill(o, o + out.size(), 0);
    const size_t nsv = static_cast<size_t>(sv.shape(0));
    const double* s = sv.data();
    const int64_t* ko = key_of.data();
    {
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < xv.n; ++i) {
            const double x = xv.p[i];
            size_t slot = nkeys + 1;
            if (std::isnan(x)) {
                slot = nkeys;
            } else {
                for (size_t j = 0; j < nsv; ++j)
                    if (x == s[j]) slot = static_cast<size_t>(ko[j]);
            }
            int64_t* r = o + 3 * slot;
            const double t = tv.p[i];
            r[0] += 1;
            r[1] += t == 1.0;
            r[2] += t == 0.0;
        }
    }
    return std::move(out);
}

// One partition, the numeric features of a fit at once: per feature the
// rows of its split (as part_split_counts counts them), then the normal rows
// of each bin of its cut points, right-closed, -inf in the first bin and
// +inf in the last (as bin_counts counts them with the special values left
// out).  The target is read once for all features.
py::object part_fit_counts(vm::Args& a) {
    py::object part = a[0];
    py::list feats = a[1];
    const size_t nkeys = py::cast<size_t>(a[3]);
    auto sv = vm::c_view_of<double>(a[4], "special values", "fit");
    auto key_of = vm::c_view_of<int64_t>(a[5], "special keys", "fit");
    py::list cuts_list = a[6];
    if (py::len(cuts_list) != py::len(feats)) throw py::value_error("fit: one list of cut points per feature");
    FloatView tv = float_view(vm::one_column(part, a[2], "fit"));
    const size_t nsv = static_cast<size_t>(sv.shape(0));
    const double* s = sv.data();
    const int64_t* ko = key_of.data();
    py::list out;
    for (size_t j = 0; j < py::len(feats); ++j) {
        FloatView xv = float_view(vm::one_column(part, feats[j], "fit"));
        if (xv.n != tv.n) throw py::value_error("fit: the feature and the target differ in length");
        auto cv = vm::c_view_of<double>(cuts_list[j], "cuts", "fit");
        const size_t K = static_cast<size_t>(cv.shape(0));
        const double* cuts = cv.data();
        py::array_t<int64_t> arr({static_cast<py::ssize_t>(nkeys + 2 + K + 1), py::ssize_t(3)});
        int64_t* o = arr.mutable_data();
        std::fill(o, o + arr.size(), 0);
        int64_t* bins = o + 3 * (nkeys + 2);
        {
            py::gil_scoped_release nogil;
            // Bin codes a block at a time (NaN: -1); a normal row counts in
            // its bin only, the normal slot is the bins' sum.
            constexpr size_t Bk = 2048;
            int32_t codes[Bk];
            for (size_t s0 = 0; s0 < xv.n; s0 += Bk) {
                const size_t m = std::min(Bk, xv.n - s0);
                const double* x = xv.p + s0;
                const double* t = tv.p + s0;
                block_codes(x, m, cuts, K, codes);
                for (size_t i = 0; i < m; ++i) {
                    const int64_t one = t[i] == 1.0, zero = t[i] == 0.0;
                    size_t slot = nkeys + 1;
                    if (codes[i] < 0) {
                        slot = nkeys;
                    } else {
                        for (size_t k = 0; k < nsv; ++k)
                            if (x[i] == s[k]) slot = static_cast<size_t>(ko[k]);
                    }
                    int64_t* r = slot == nkeys + 1 ? bins + 3 * static_cast<size_t>(codes[i]) : o + 3 * slot;
                    r[0] += 1;
                    r[1] += one;
                    r[2] += zero;
                }
            }
            int64_t* normal = o + 3 * (nkeys + 1);
            for (size_t b = 0; b <= K; ++b)
                for (int c = 0; c < 3; ++c) normal[c] += bins[3 * b + c];
        }
        out.append(arr);
    }
    return std::move(out);
}

// Rows, target 1, target 0 and missing targets of one partition.
py::object part_target_counts(vm::Args& a) {
    FloatView tv = float_view(vm::one_column(a[0], a[1], "fit"));
    py::array_t<int64_t> out(4);
    int64_t* o = out.mutable_data();
    std::fill(o, o + 4, 0);
    for (size_t i = 0; i < tv.n; ++i) {
        const double t = tv.p[i];
        o[0] += 1;
        o[1] += t == 1.0;
        o[2] += t == 0.0;
        o[3] += std::isnan(t);
    }
    return std::move(out);
}

// The distinct non-missing values of two partitions' lists, first seen first.
py::object union_values(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::object np = vm::np();
    py::object both = np.attr("concatenate")(py::make_tuple(np.attr("asarray")(a[0], py::arg("dtype") = "O"),
                                                            np.attr("asarray")(a[1], py::arg("dtype") = "O")));
    return vm::pd().attr("unique")(both);
}

py::object part_distinct(vm::Args& a) {
    py::object s = vm::one_column(a[0], a[1], "fit");
    return vm::np().attr("asarray")(s.attr("dropna")().attr("unique")(), py::arg("dtype") = "O");
}

Counts counts_of_rows(const py::array_t<int64_t>& c, size_t first, size_t k) {
    Counts out;
    out.resize(k);
    const int64_t* p = c.data();
    for (size_t b = 0; b < k; ++b) {
        out.n[b] = p[3 * (first + b)];
        out.one[b] = p[3 * (first + b) + 1];
        out.zero[b] = p[3 * (first + b) + 2];
        out.bad[b] = static_cast<double>(out.one[b]);  // a binary target's sum
    }
    return out;
}

}  // namespace

namespace {

// The special-value groups, the missing and the normal rows of a feature
// from its split counts (rows nkeys + 2 of `p`: one per special-value key,
// the missing values, the normal values).
DaskSplit split_of(const Opts& o, const SvKeys& k, const int64_t* p) {
    const size_t nkeys = k.keys.size();
    DaskSplit d;
    d.keys = k.keys;
    for (size_t r = 0; r < nkeys + 2; ++r) {
        d.total_bad += static_cast<double>(p[3 * r + 1]);
        d.total_good += static_cast<double>(p[3 * r + 2]);
    }
    for (size_t r = 0; r < nkeys; ++r) d.groups.push_back({p[3 * r], static_cast<double>(p[3 * r + 1]), p[3 * r + 2]});
    // The NaN key (first) holds the missing rows.
    if (o.sv_has_nan) d.groups[0] = {p[3 * nkeys], static_cast<double>(p[3 * nkeys + 1]), p[3 * nkeys + 2]};
    d.normal.resize(1);
    d.normal.n[0] = p[3 * (nkeys + 1)];
    d.normal.one[0] = p[3 * (nkeys + 1) + 1];
    d.normal.zero[0] = p[3 * (nkeys + 1) + 2];
    d.normal.bad[0] = static_cast<double>(d.normal.one[0]);
    for (double v : k.values) d.exclude.append(v);
    return d;
}

// The special values as the partition kernels take them.
std::pair<py::array_t<double>, py::array_t<int64_t>> sv_arrays(const SvKeys& k) {
    py::array_t<double> svv(static_cast<py::ssize_t>(k.values.size()));
    py::array_t<int64_t> kov(static_cast<py::ssize_t>(k.key_of.size()));
    for (size_t i = 0; i < k.values.size(); ++i) {
        svv.mutable_data()[i] = k.values[i];
        kov.mutable_data()[i] = static_cast<int64_t>(k.key_of[i]);
    }
    return {svv, kov};
}

}  // namespace

DaskSplit dask_split(const Opts& o, const py::object& ddf, const py::object& feat) {
    const py::object target = o.target_col;
    py::list cols;
    cols.append(feat);
    vm::dask_bridge("check_columns")(ddf, cols, cols, py::str("fit"));
    SvKeys k = sv_keys(o);
    const size_t nkeys = k.keys.size();
    auto sva = sv_arrays(k);
    py::list both;
    both.append(feat);
    both.append(target);
    py::array_t<int64_t> sc = vm::c_block_of<int64_t>(dask_pass("map_reduce", 
        ddf[both], self_attr("_dask_split_counts"), py::make_tuple(feat, target, nkeys, sva.first, sva.second),
        py::none(), py::str(vm::py_str(feat))));
    return split_of(o, k, sc.data());
}

Counts dask_counts_over(const Opts& o, const py::object& ddf, const py::object& feat, const std::vector<double>& cuts,
                        const py::list& exclude) {
    py::list edges;
    edges.append(-std::numeric_limits<double>::infinity());
    for (double c : cuts) edges.append(c);
    edges.append(std::numeric_limits<double>::infinity());
    py::array_t<int64_t> bc = vm::c_block_of<int64_t>(dask_pass("bin_counts", 
        ddf, feat, edges, py::arg("target") = o.target_col, py::arg("right") = true,
        py::arg("include_lowest") = true, py::arg("exclude") = exclude));
    return counts_of_rows(bc, 0, cuts.size() + 1);
}

namespace {

// The normal rows of each partition by target class: (missing target, 0, 1,
// the class of the first row with a target or -1), one row per partition.
py::object part_chi2_layout(vm::Args& a) {
    FloatView xv = float_view(vm::one_column(a[0], a[1], "refine_chi2"));
    FloatView tv = float_view(vm::one_column(a[0], a[2], "refine_chi2"));
    auto sv = vm::c_view_of<double>(a[3], "special values", "refine_chi2");
    int64_t c[3] = {0, 0, 0}, first = -1;
    for (size_t i = 0; i < xv.n; ++i) {
        const double x = xv.p[i];
        if (std::isnan(x)) continue;
        bool special = false;
        for (py::ssize_t j = 0; j < sv.shape(0); ++j) special |= (x == sv.data()[j]);
        if (special) continue;
        const double t = tv.p[i];
        if (std::isnan(t)) {
            ++c[0];
            continue;
        }
        const int64_t cls = t == 1.0 ? 1 : 0;
        ++c[1 + cls];
        if (first < 0) first = cls;
    }
    py::array_t<int64_t> out({py::ssize_t(1), py::ssize_t(4)});
    int64_t* o = out.mutable_data();
    o[0] = c[0];
    o[1] = c[1];
    o[2] = c[2];
    o[3] = first;
    return std::move(out);
}

py::object stack_rows(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    return vm::np().attr("concatenate")(py::make_tuple(a[0], a[1]));
}

// The normal rows of one partition named by the sample: `want` holds, per
// class, the sorted class ranks drawn that fall in this partition, rebased
// to it; `extra` the sorted positions among its normal rows of the top-up
// draw.  `mode` 0 returns the sampled rows' positions among the partition's
// normal rows (offset by `base`); mode 1 counts the sampled rows over the
// cut points, as bin_counts does.
py::object part_chi2_sample(vm::Args& a) {
    FloatView xv = float_view(vm::one_column(a[0], a[1], "refine_chi2"));
    FloatView tv = float_view(vm::one_column(a[0], a[2], "refine_chi2"));
    auto sv = vm::c_view_of<double>(a[3], "special values", "refine_chi2");
    py::tuple plan = a[4];
    const int mode = py::cast<int>(plan[0]);
    const int64_t base = py::cast<int64_t>(plan[1]);
    auto w0 = vm::c_view_of<int64_t>(plan[2], "ranks", "refine_chi2");
    auto w1 = vm::c_view_of<int64_t>(plan[3], "ranks", "refine_chi2");
    auto ex = vm::c_view_of<int64_t>(plan[4], "positions", "refine_chi2");
    auto cuts = vm::c_view_of<double>(plan[5], "cuts", "refine_chi2");
    const size_t K = static_cast<size_t>(cuts.shape(0));
    std::vector<int64_t> pos;
    py::array_t<int64_t> counts({static_cast<py::ssize_t>(K + 1), py::ssize_t(3)});
    std::fill(counts.mutable_data(), counts.mutable_data() + counts.size(), 0);
    int64_t rank[2] = {0, 0}, normal = 0;
    size_t i0 = 0, i1 = 0, ie = 0;
    for (size_t i = 0; i < xv.n; ++i) {
        const double x = xv.p[i];
        if (std::isnan(x)) continue;
        bool special = false;
        for (py::ssize_t j = 0; j < sv.shape(0); ++j) special |= (x == sv.data()[j]);
        if (special) continue;
        const double t = tv.p[i];
        bool take = false;
        if (!std::isnan(t)) {
            const int cls = t == 1.0 ? 1 : 0;
            const auto& w = cls ? w1 : w0;
            size_t& at = cls ? i1 : i0;
            if (at < static_cast<size_t>(w.shape(0)) && w.data()[at] == rank[cls]) {
                take = true;
                ++at;
            }
            ++rank[cls];
        }
        if (ie < static_cast<size_t>(ex.shape(0)) && ex.data()[ie] == normal) {
            take = true;
            ++ie;
        }
        if (take) {
            if (mode == 0) {
                pos.push_back(base + normal);
            } else {
                const size_t b = static_cast<size_t>(std::lower_bound(cuts.data(), cuts.data() + K, x) - cuts.data());
                int64_t* r = counts.mutable_data() + 3 * b;
                r[0] += 1;
                r[1] += t == 1.0;
                r[2] += t == 0.0;
            }
        }
        ++normal;
    }
    if (mode == 1) return std::move(counts);
    py::array_t<int64_t> out(static_cast<py::ssize_t>(pos.size()));
    std::copy(pos.begin(), pos.end(), out.mutable_data());
    return std::move(out);
}

}  // namespace

Counts dask_chi2_sample_counts(const Opts& o, const py::object& ddf, const py::object& feat,
                               const std::vector<double>& cuts, const py::list& exclude, long long size) {
    py::object np = vm::np();
    py::list both;
    both.append(feat);
    both.append(o.target_col);
    py::object sub = ddf[both];
    py::array_t<double> svv = np.attr("asarray")(exclude, py::arg("dtype") = "float64");
    // The partitions' normal rows by class, in partition order.
    py::array_t<int64_t> lay = vm::c_block_of<int64_t>(dask_pass("map_reduce", sub, self_attr("_dask_chi2_layout"),
                                                             py::make_tuple(feat, o.target_col, svv),
                                                             self_attr("_dask_stack"), py::str("chi2 sample")));
    const size_t P = static_cast<size_t>(lay.shape(0));
    const int64_t* L = lay.data();
    int64_t n_full = 0, n_cls[2] = {0, 0};
    int first_cls = -1;
    for (size_t q = 0; q < P; ++q) {
        n_full += L[4 * q] + L[4 * q + 1] + L[4 * q + 2];
        n_cls[0] += L[4 * q + 1];
        n_cls[1] += L[4 * q + 2];
        if (first_cls < 0 && L[4 * q + 3] >= 0) first_cls = static_cast<int>(L[4 * q + 3]);
    }
    // The draws chi2_merge makes: per class in order of first appearance a
    // share of `size` (at least one), then a top-up from the rest.
    py::object RandomState = np.attr("random").attr("RandomState");
    auto draw = [&](int64_t pop, int64_t k) {
        auto idx = vm::c_view_of<int64_t>(RandomState(42).attr("choice")(pop, k, py::arg("replace") = false),
                                          "sample", "WOE binning");
        return std::vector<int64_t>(idx.data(), idx.data() + idx.shape(0));
    };
    std::vector<int64_t> ranks[2];
    int64_t n_sampled = 0;
    for (int g : {first_cls, 1 - first_cls}) {
        if (first_cls < 0 || n_cls[g] == 0) continue;
        const double share = static_cast<double>(size * n_cls[g]) / static_cast<double>(n_full);
        long long take = static_cast<long long>(std::nearbyint(share));
        take = std::max<long long>(take, 1);
        take = std::min<long long>(take, n_cls[g]);
        ranks[g] = draw(n_cls[g], take);
        std::sort(ranks[g].begin(), ranks[g].end());
        n_sampled += take;
    }
    py::list plans;
    auto arr = [](const std::vector<int64_t>& v) {
        py::array_t<int64_t> a(static_cast<py::ssize_t>(v.size()));
        std::copy(v.begin(), v.end(), a.mutable_data());
        return a;
    };
    py::array_t<double> cut_arr(static_cast<py::ssize_t>(cuts.size()));
    std::copy(cuts.begin(), cuts.end(), cut_arr.mutable_data());
    // Per partition: its slice of each class's ranks and of the top-up positions.
    auto plan_for = [&](int mode, const std::vector<int64_t>& extra) {
        py::list out;
        int64_t off_cls[2] = {0, 0}, off = 0;
        size_t a0 = 0, a1 = 0, ae = 0;
        for (size_t q = 0; q < P; ++q) {
            const int64_t c0 = L[4 * q + 1], c1 = L[4 * q + 2], nq = L[4 * q] + c0 + c1;
            std::vector<int64_t> w0, w1, ex;
            while (a0 < ranks[0].size() && ranks[0][a0] < off_cls[0] + c0) w0.push_back(ranks[0][a0++] - off_cls[0]);
            while (a1 < ranks[1].size() && ranks[1][a1] < off_cls[1] + c1) w1.push_back(ranks[1][a1++] - off_cls[1]);
            while (ae < extra.size() && extra[ae] < off + nq) ex.push_back(extra[ae++] - off);
            out.append(py::make_tuple(py::make_tuple(mode, off, arr(w0), arr(w1), arr(ex), cut_arr)));
            off_cls[0] += c0;
            off_cls[1] += c1;
            off += nq;
        }
        return out;
    };
    std::vector<int64_t> extra;
    if (n_sampled < size) {
        // The class draws' positions among all normal rows, then the top-up
        // drawn from the positions left, in order.
        py::array_t<int64_t> got = vm::c_block_of<int64_t>(dask_pass("map_reduce", 
            sub, self_attr("_dask_chi2_sample"), py::make_tuple(feat, o.target_col, svv), self_attr("_dask_stack"),
            py::str("chi2 sample"), py::arg("part_args") = plan_for(0, {})));
        std::vector<int64_t> taken(got.data(), got.data() + got.shape(0));
        std::sort(taken.begin(), taken.end());
        const int64_t n_extra = std::min<int64_t>(size - static_cast<int64_t>(taken.size()),
                                                  n_full - static_cast<int64_t>(taken.size()));
        if (n_extra > 0) {
            std::vector<int64_t> js = draw(n_full - static_cast<int64_t>(taken.size()), n_extra);
            // remain[j]: the j-th position not taken.
            std::vector<int64_t> order = js;
            std::sort(order.begin(), order.end());
            size_t t = 0;
            for (int64_t j : order) {
                int64_t p = j + static_cast<int64_t>(t);
                while (t < taken.size() && taken[t] <= p) {
                    ++t;
                    p = j + static_cast<int64_t>(t);
                }
                extra.push_back(p);
            }
        }
    }
    py::array_t<int64_t> sc = vm::c_block_of<int64_t>(dask_pass("map_reduce", 
        sub, self_attr("_dask_chi2_sample"), py::make_tuple(feat, o.target_col, svv), py::none(),
        py::str("chi2 sample"), py::arg("part_args") = plan_for(1, extra)));
    return counts_of_rows(sc, 0, cuts.size() + 1);
}

namespace {

// The inner cut points from a feature's percentiles: the finite ones,
// sorted, each once.
std::vector<double> cuts_of(py::handle pcts) {
    std::vector<double> cuts;
    auto arr = vm::c_view_of<double>(pcts, "percentiles", "fit");
    for (py::ssize_t i = 0; i < arr.shape(0); ++i)
        if (std::isfinite(arr.data()[i])) cuts.push_back(arr.data()[i]);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// A numeric feature's fit from its split and the counts of its initial
// bins (over `cuts`); the chi-square merge makes passes of its own.
py::object dask_numeric_entry(const Opts& o, const py::object& ddf, const py::object& feat, const DaskSplit& d,
                              const std::vector<double>& cuts, const Counts& full, bool use_chi2, double chi2_p,
                              long long chi2_size) {
    py::object svt = sv_table_counts(d.keys, d.groups, d.total_bad, d.total_good, o.eps);
    const double sv_iv = sv_iv_of(svt);
    const Counts& normal = d.normal;
    const size_t n = static_cast<size_t>(normal.n[0]);
    const std::pair<double, double> tot{normal.bad[0], static_cast<double>(normal.zero[0])};

    auto single = [&](bool floor_one) {
        auto wt = woe_table_frame(normal, tot.first, tot.second, o.eps);
        long long rows_n = static_cast<long long>(py::len(wt.first));
        return numeric_entry(py::list(), wt.first, svt, wt.second + sv_iv, true,
                             floor_one ? std::max<long long>(rows_n, 1) : rows_n);
    };
    if (n < 10) return single(true);
    if (cuts.empty()) return single(false);
    std::vector<size_t> kept = greedy_kept(o, full, cuts.size(), tot);
    std::vector<double> work;
    for (size_t i : kept) work.push_back(cuts[i]);
    Counts fin = merge_counts(full, kept);
    if (use_chi2 && !work.empty()) {
        // chi2_merge on counts: every normal row and the stratified sample.
        if (!(static_cast<long long>(work.size()) + 1 <= o.min_n_bins)) {
            check_increasing(work);
            const Counts fc = dask_counts_over(o, ddf, feat, work, d.exclude);
            const Counts sc = static_cast<long long>(n) <= chi2_size
                                  ? fc
                                  : dask_chi2_sample_counts(o, ddf, feat, work, d.exclude, chi2_size);
            work = chi2_merge_counts(o, fc, sc, tot, work, chi2_p);
        }
        fin = work.empty() ? normal : dask_counts_over(o, ddf, feat, work, d.exclude);
    }
    return numeric_final(o, std::move(fin), std::move(work), tot, svt, sv_iv);
}

// What the fit of one feature gave: its entry, or the (exception, traceback)
// of its failure.
struct Outcome {
    py::object entry = py::none();
    py::object error = py::none();
};

// One partition of an object feature read as numbers, as the pandas fit
// reads an object column's values (a missing value as NaN); a text value
// fails the pass with the pandas fit's error.
py::object part_numbers(vm::Args& a) {
    py::object col = a[0];
    NumSplit text_seen;
    for (py::handle v : col.attr("dropna")().attr("to_numpy")())
        if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) {
            text_seen.text = true;
            break;
        }
    refuse_text(text_seen, a[1]);
    std::vector<double> x = float_values(col.attr("astype")("object"));
    py::array_t<double> out(static_cast<py::ssize_t>(x.size()));
    if (!x.empty()) std::copy(x.begin(), x.end(), out.mutable_data());
    return vm::pd().attr("Series")(out, py::arg("index") = col.attr("index"), py::arg("name") = col.attr("name"),
                                   py::arg("copy") = false);
}

}  // namespace

// The dask frame with each object feature read as numbers on its partitions
// (lazily), so it fits as the pandas fit fits an object column of numbers.
py::object object_features_as_numbers(const py::object& ddf, const py::list& feats) {
    py::object dtypes = ddf.attr("dtypes");
    py::object out = ddf;
    for (py::handle f : feats) {
        if (!vm::truth(ddf.attr("columns").attr("__contains__")(f))) continue;
        if (vm::py_str(dtypes[f].attr("kind")) != "O") continue;
        if (out.is(ddf)) out = ddf.attr("copy")();
        py::object conv = ddf[f].attr("map_partitions")(self_attr("_dask_numbers"), f,
                                                        py::arg("meta") = py::make_tuple(f, "float64"));
        out.attr("__setitem__")(f, conv);
    }
    return out;
}

namespace {

// The numeric features of a fit on a dask frame, in shared passes: the exact
// percentiles of every feature in the same selection passes, then the split
// and the initial bins' counts of every feature in one pass.  A feature's
// failure is its own, as in the feature-by-feature fit: an error that the
// pandas path would meet only with 10 normal rows or more (the percentiles,
// the cut points) counts only then.
std::vector<Outcome> dask_numeric_fits(const py::object& self, const py::object& frame, const py::list& feats,
                                       bool use_chi2, double chi2_p, long long chi2_size) {
    const py::object ddf = object_features_as_numbers(frame, feats);
    const size_t F = py::len(feats);
    std::vector<Outcome> res(F);
    auto fail = [&](size_t j, py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        res[j].error = caught_error(e);
    };
    auto fail_all = [&](const std::vector<size_t>& which, py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        py::tuple err = caught_error(e);
        for (size_t j : which) res[j].error = err;
    };
    std::vector<size_t> all(F);
    std::iota(all.begin(), all.end(), 0);
    Opts o;
    SvKeys k;
    try {
        o = Opts::of(self);
        k = sv_keys(o);
    } catch (py::error_already_set& e) {
        fail_all(all, e);
        return res;
    }
    // The schema first, of the columns as given (an object column by its
    // values: text fails its feature here, as in memory, not inside a pass):
    // a missing or non-numeric column fails its feature only.  All at once,
    // feature by feature only when one fails.
    std::vector<size_t> live;
    py::list live_feats;
    bool all_ok = true;
    try {
        vm::dask_bridge("check_columns")(frame, feats, feats, py::str("fit"));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        all_ok = false;
    }
    for (size_t j = 0; j < F; ++j) {
        try {
            py::list cols;
            cols.append(feats[j]);
            if (!all_ok) vm::dask_bridge("check_columns")(frame, cols, cols, py::str("fit"));
            live.push_back(j);
            live_feats.append(feats[j]);
        } catch (py::error_already_set& e) {
            fail(j, e);
        }
    }
    if (live.empty()) return res;
    auto sva = sv_arrays(k);
    py::list exclude;
    for (double v : k.values) exclude.append(v);

    // The initial cut points of every feature, from the same passes.
    std::vector<std::vector<double>> cuts(F);
    std::vector<py::object> later(F, py::none());   // an error that counts with 10 normal rows or more
    try {
        std::vector<double> pcts = inner_pcts(o.n_init_bins);
        if (!pcts.empty()) {
            py::list pl;
            for (double v : pcts) pl.append(v);
            pl.append(100.0);   // the largest normal value, last
            py::dict q = dask_pass("quantiles", ddf, live_feats, pl, py::none(), py::none(), exclude);
            const py::ssize_t np_ = static_cast<py::ssize_t>(pcts.size());
            for (size_t j : live) {
                try {
                    py::object qj = q[feats[j]];
                    if (!qj.is_none()) {
                        auto all = vm::c_view_of<double>(qj, "percentiles", "fit", np_ + 1);
                        cuts[j] = cuts_of(qj[py::slice(0, np_, 1)]);
                        drop_cuts_at_max(cuts[j], all.data()[np_]);
                    }
                    if (!cuts[j].empty()) check_increasing(cuts[j]);
                } catch (py::error_already_set& e) {
                    if (!is_ordinary(e)) throw;
                    later[j] = caught_error(e);
                    cuts[j].clear();
                }
            }
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        py::tuple err = caught_error(e);
        for (size_t j : live) {
            later[j] = err;
            cuts[j].clear();
        }
    }

    // The split and the initial bins of every feature, in one pass.
    py::list cols = vm::builtin("list")(live_feats);   // a copy
    cols.append(o.target_col);
    py::list cut_arrays;
    for (size_t j : live) {
        py::array_t<double> c(static_cast<py::ssize_t>(cuts[j].size()));
        if (!cuts[j].empty()) std::copy(cuts[j].begin(), cuts[j].end(), c.mutable_data());
        cut_arrays.append(c);
    }
    const size_t nkeys = k.keys.size();
    py::object got;
    try {
        got = dask_pass("map_reduce", 
            ddf[cols], self_attr("_dask_fit_counts"),
            py::make_tuple(live_feats, o.target_col, nkeys, sva.first, sva.second, cut_arrays), py::none(),
            py::str("fit"));
    } catch (py::error_already_set& e) {
        fail_all(live, e);
        return res;
    }
    for (size_t i = 0; i < live.size(); ++i) {
        const size_t j = live[i];
        const py::object feat = feats[j];
        try {
            const size_t K = cuts[j].size();
            py::array_t<int64_t> c;
            if (got.is_none()) {
                // No partition: every count is zero.
                c = py::array_t<int64_t>({static_cast<py::ssize_t>(nkeys + 2 + K + 1), py::ssize_t(3)});
                std::fill(c.mutable_data(), c.mutable_data() + c.size(), 0);
            } else {
                c = vm::c_block_of<int64_t>(got[py::int_(i)]);
            }
            const DaskSplit d = split_of(o, k, c.data());
            if (d.normal.n[0] >= 10 && !later[j].is_none()) {
                res[j].error = later[j];
                continue;
            }
            const Counts full = counts_of_rows(c, nkeys + 2, K + 1);
            res[j].entry = dask_numeric_entry(o, ddf, feat, d, cuts[j], full, use_chi2, chi2_p, chi2_size);
        } catch (py::error_already_set& e) {
            fail(j, e);
        }
    }
    return res;
}

py::object dask_categorical_fit(const py::object& self, const py::object& ddf, const py::object& feat) {
    py::object pd = vm::pd();
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::object target = self.attr("target_col");
    py::list cols;
    cols.append(feat);
    py::object uniques = dask_pass("map_reduce", ddf[cols], self_attr("_dask_distinct"),
                                                       py::make_tuple(feat), self_attr("_dask_union"),
                                                       py::str("fit " + vm::py_str(feat)));
    py::list u = uniques.is_none() ? py::list() : py::list(vm::builtin("list")(uniques));
    py::list cats = self.attr("_sort_categories")(u);
    const size_t k = py::len(cats);
    py::array_t<int64_t> cc = vm::c_block_of<int64_t>(dask_pass("code_counts", ddf, feat, cats, target));
    const Counts miss = counts_of_rows(cc, k, 1);
    return categorical_entry(cats, counts_of_rows(cc, 0, k), {miss.n[0], miss.bad[0], miss.zero[0]}, eps);
}


}  // namespace

// The target of a dask frame, checked as require_binary_target checks a
// pandas one: (rows, target 1, target 0).
std::array<int64_t, 3> dask_target(const py::object& ddf, const py::object& target) {
    py::list cols;
    cols.append(target);
    // Text, dates and complex numbers get the shared 0/1 refusal, as in memory.
    vm::dask_bridge("check_columns")(ddf, cols, cols, py::str(kClass), py::arg("targets") = vm::dask_target_named(target));
    py::array_t<int64_t> c = vm::c_block_of<int64_t>(dask_pass("map_reduce", ddf[cols], self_attr("_dask_target_counts"),
                                                           py::make_tuple(target), py::none(),
                                                           py::str("target")));
    const int64_t* p = c.data();
    // Rows other than 0, 1 and missing: the shared dask check (its pass only
    // then) refuses them by their first few values, as on pandas.
    if (p[0] - p[1] - p[2] - p[3] > 0) vm::dask_require_binary_target(ddf, target, kClass);
    return {p[0], p[1], p[2]};
}

namespace {

// ---- fit driver ---------------------------------------------------------------------

void log_feat(const py::object& feat, const py::dict& res) {
    std::string line = "  ✓ " + vm::py_format(feat, "40s") + " | n_bins=" + vm::py_str(res["n_bins"]);
    py::object svt = res["sv_table"];
    if (py::len(svt) > 0) line += " | sv_bins=" + std::to_string(py::len(svt));
    if (vm::truth(res.attr("get")("is_categorical"))) line += " | CATE";
    line += " | IV=" + vm::py_format(res["iv"], ".4f") + " | mono=" + vm::py_str(res["is_monotonic"]);
    log(line);
}

void log_fail(const py::object& feat, const char* words, py::handle exc, py::handle tb) {
    log("  ✗ " + vm::py_str(feat) + words + vm::py_str(exc));
    print(tb);
}

py::object fit(vm::Args& a) {
    py::object self = a[0], df = a[1];
    const bool use_chi2 = vm::truth(a[2]);
    py::object chi2_p = vm::arg_float(a[3], "chi2_p");
    py::object chi2_size = count_arg(a[4], "chi2_init_size");
    // The binner's own counts, also when set on the object after it was made.
    count_arg(self.attr("n_init_bins"), "n_init_bins");
    count_arg(self.attr("min_n_bins"), "min_n_bins");
    const long long n_jobs = vm::arg_int_value(a[5], "n_jobs");

    py::list all;
    {
        py::dict seen;
        for (const char* attr : {"feature_cols", "cate_feats"})
            for (py::handle f : self.attr(attr))
                if (!seen.contains(f)) {
                    seen[f] = py::none();
                    all.append(f);
                }
    }
    check_feature_names(self.attr("feature_cols"), "feature_cols");
    check_feature_names(self.attr("cate_feats"), "cate_feats");
    py::object columns = df.attr("columns");
    py::list missing;
    for (py::handle f : all)
        if (!columns.contains(f)) missing.append(f);
    if (py::len(missing) > 0) throw py::value_error("以下特征列不在 DataFrame 中: " + vm::py_str(missing));
    py::object target = self.attr("target_col");
    if (!columns.contains(target)) throw py::value_error("目标列 '" + vm::py_str(target) + "' 不在 DataFrame 中");
    const bool on_dask = vm::is_dask(df);
    std::array<int64_t, 3> dask_counts{};
    py::object target_values;
    if (on_dask) {
        dask_counts = dask_target(df, target);
    } else {
        check_columns(df, target, all, "fit");
        // The target by its values (a category column of 0 and 1 as the plain one).
        target_values = vm::require_binary_target(df[target], target, kClass);
    }
    if (use_chi2) {
        try {
            py::module_::import("scipy.stats").attr("chi2");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
            raise_while_handling(e, PyExc_ImportError, "chi2_binning=True 需要 scipy，请先安装: pip install scipy");
        }
    }
    // n_jobs is checked before anything of the binner changes.
    if (n_jobs == 0) throw py::value_error(kNJobsZero);
    // A target of one class (or none) fits, with a warning before any work.
    if (on_dask)
        warn_one_class(target, one_class_kind(static_cast<double>(dask_counts[2]), static_cast<double>(dask_counts[1])),
                       "fit", dask_counts[0]);
    else {
        warn_one_class_target(target_values, target, "fit");
        warn_all_missing(df, all, "fit");
    }

    // The call's state is built apart from the binner and put in place only
    // when the fit completes: a fit that stops part-way (an interrupt, a pool
    // worker that dies, a logging handler that raises) leaves the binner
    // exactly as it was.  A feature whose fit fails is reported and left out;
    // that fit still completes.
    py::object train_n, bad_rate;
    if (on_dask) {
        train_n = py::int_(dask_counts[0]);
        // pandas' mean: the float64 sum over the count of present values.
        const int64_t present = dask_counts[1] + dask_counts[2];
        bad_rate = py::float_(present ? static_cast<double>(dask_counts[1]) / static_cast<double>(present)
                                      : std::numeric_limits<double>::quiet_NaN());
    } else {
        train_n = py::int_(py::len(df));
        // float() of the mean: numpy's float64 subclass would pass py::float_ unchanged.
        bad_rate = vm::builtin("float")(target_values.attr("mean")());
    }

    std::string sv_hint, cate_hint, chi2_hint;
    py::list sv = self.attr("special_values");
    if (py::len(sv) > 0) sv_hint = "， special_values=" + vm::py_str(sv);
    py::list cate = self.attr("cate_feats");
    if (py::len(cate) > 0) cate_hint = "， cate_feats=" + std::to_string(py::len(cate)) + "个";
    if (use_chi2)
        chi2_hint = "， chi2_binning=True (p=" + vm::py_str(chi2_p) + ", sample=" + vm::py_str(chi2_size) + ")";
    log("[MonotoneWOEBinner] 开始拟合 " + std::to_string(py::len(all)) + " 个特征" + sv_hint + cate_hint + chi2_hint +
        " ...");

    py::dict results = self.attr("_results");
    py::dict fitted;   // feature -> new entry, in feature-set order
    // The features this call could not fit, named again in the summary line.
    std::vector<std::string> failed;
    auto fit_failed = [&](const py::object& feat, py::handle exc, py::handle tb) {
        log_fail(feat, ": 拟合失败 — ", exc, tb);
        failed.push_back(vm::py_str(feat));
    };
    if (on_dask) {
      try {
        // On a dask frame the passes run on the cluster: the categorical
        // features one after another, the numeric ones together (see
        // dask_numeric_fits).
        const size_t F = py::len(all);
        std::vector<Outcome> outcomes(F);
        py::list nums;
        std::vector<size_t> num_at;
        for (size_t i = 0; i < F; ++i) {
            py::object feat = all[i];
            if (!self.attr("_cate_feats_set").contains(feat)) {
                nums.append(feat);
                num_at.push_back(i);
                continue;
            }
            try {
                outcomes[i].entry = dask_categorical_fit(self, df, feat);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;
                outcomes[i].error = caught_error(e);
            }
        }
        std::vector<Outcome> nf =
            dask_numeric_fits(self, df, nums, use_chi2, chi2_p.cast<double>(), chi2_size.cast<long long>());
        for (size_t k = 0; k < num_at.size(); ++k) outcomes[num_at[k]] = nf[k];
        for (size_t i = 0; i < F; ++i) {
            py::object feat = all[i];
            if (!outcomes[i].error.is_none()) {
                fit_failed(feat, outcomes[i].error[py::int_(0)], outcomes[i].error[py::int_(1)]);
                continue;
            }
            fitted[feat] = outcomes[i].entry;
            log_feat(feat, outcomes[i].entry);
        }
      } catch (PassFailed& p) {
        throw p.error;
      }
    } else if (n_jobs == 1) {
        TargetScope scope;
        py::object greedy = self.attr("_greedy_fit_one");
        for (py::handle f : all) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            py::object res;
            try {
                res = greedy(df, feat, py::arg("chi2_binning") = py::bool_(use_chi2), py::arg("chi2_p") = chi2_p,
                             py::arg("chi2_init_size") = chi2_size);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;
                py::tuple err = caught_error(e);
                fit_failed(feat, err[0], err[1]);
                continue;
            }
            fitted[feat] = res;
            log_feat(feat, res);
        }
    } else {
        PoolPlan plan = pool_plan(n_jobs, py::len(all));
        // The workers' copy carries the settings of this call and no entries.
        py::object lite = py::module_::import("copy").attr("copy")(self);
        lite.attr("_train_n") = train_n;
        lite.attr("_bad_rate") = bad_rate;
        lite.attr("_chi2_binning") = py::bool_(use_chi2);
        lite.attr("_chi2_p") = chi2_p;
        lite.attr("_chi2_init_size") = chi2_size;
        lite.attr("_results") = py::dict();
        lite.attr("_is_fitted") = py::bool_(false);
        py::dict feat_ok, feat_err;
        PoolFrame frame(df, target);
        std::vector<py::object> tasks;
        for (const py::list& chunk : chunks_of(all, plan.chunk_size))
            tasks.push_back(
                py::make_tuple(lite, frame.task_arg(chunk), chunk, py::bool_(use_chi2), chi2_p, chi2_size));
        for (auto& r : frame.run(plan.max_workers, self_attr("_chunk_fit_worker"), tasks)) {
            auto oe = vm::unpack2(r);
            feat_ok.attr("update")(oe.first);
            feat_err.attr("update")(oe.second);
        }
        for (py::handle f : all) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            if (feat_ok.contains(feat)) {
                py::dict res = feat_ok[feat];
                fitted[feat] = res;
                log_feat(feat, res);
            } else if (feat_err.contains(feat)) {
                py::object err = feat_err[feat];
                fit_failed(feat, err[py::int_(0)], err[py::int_(1)]);
            }
        }
    }
    // The summary counts the entries as they will stand: the earlier ones
    // with this call's entries in their places.
    py::dict after = results.attr("copy")();
    if (PyDict_Update(after.ptr(), fitted.ptr()) < 0) throw py::error_already_set();
    size_t n_mono = 0;
    for (auto item : after)
        if (vm::truth(item.second[py::str("is_monotonic")])) ++n_mono;
    std::string left_out;
    if (!failed.empty()) {
        left_out = "；" + std::to_string(failed.size()) + " 个特征未拟合: ";
        for (size_t i = 0; i < failed.size(); ++i) left_out += (i ? ", " : "") + failed[i];
    }
    log(std::string("[MonotoneWOEBinner] 拟合完成 (") + (use_chi2 ? "greedy+chi2" : "greedy") +
        "): " + std::to_string(n_mono) + "/" + std::to_string(py::len(after)) + " 个特征单调" + left_out);

    // Put the new state in place: the entries into the binner's own dict (a
    // refitted feature keeps its position, new ones come last), then the
    // settings of the call.
    if (PyDict_Update(results.ptr(), fitted.ptr()) < 0) throw py::error_already_set();
    self.attr("_train_n") = train_n;
    self.attr("_bad_rate") = bad_rate;
    self.attr("_chi2_binning") = py::bool_(use_chi2);
    self.attr("_chi2_p") = chi2_p;
    self.attr("_chi2_init_size") = chi2_size;
    self.attr("_is_fitted") = py::bool_(true);
    return self;
}

py::object chunk_fit_worker(vm::Args& a) {
    auto v = vm::unpack_n(a[0], 6);
    py::object lite = v[0], df = task_df(v[1]);
    py::dict ok, err;
    TargetScope scope;
    py::object greedy = lite.attr("_greedy_fit_one");
    for (py::handle f : v[2]) {
        try {
            ok[f] = greedy(df, f, v[3], v[4], v[5]);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            py::tuple info = caught_error(e);
            err[f] = py::make_tuple(picklable_exception(info[0]), info[1]);
        }
    }
    return py::make_tuple(ok, err);
}

// A pool worker's start: its share of the native threads.
py::object pool_worker_threads(vm::Args& a) {
    py::module_::import("os").attr("environ")["VELMORA_NUM_THREADS"] = py::str(a[0]);
    return py::none();
}

}  // namespace

void register_fit(py::module_& m, py::dict& ns) {
    // The partition kernels of the fit on a dask frame (pickled by reference).
    vm::def(m, "_dask_split_counts",
            {vm::req("part"), vm::req("feat"), vm::req("target"), vm::req("nkeys"), vm::req("sv"), vm::req("key_of")},
            part_split_counts);
    vm::def(m, "_dask_fit_counts",
            {vm::req("part"), vm::req("feats"), vm::req("target"), vm::req("nkeys"), vm::req("sv"), vm::req("key_of"),
             vm::req("cuts")},
            part_fit_counts);
    vm::def(m, "_dask_target_counts", {vm::req("part"), vm::req("target")}, part_target_counts);
    vm::def(m, "_dask_distinct", {vm::req("part"), vm::req("feat")}, part_distinct);
    vm::def(m, "_dask_numbers", {vm::req("col"), vm::req("feat")}, part_numbers);
    vm::def(m, "_dask_union", {vm::req("a"), vm::req("b")}, union_values);
    vm::def(m, "_dask_chi2_layout", {vm::req("part"), vm::req("feat"), vm::req("target"), vm::req("sv")},
            part_chi2_layout);
    vm::def(m, "_dask_chi2_sample",
            {vm::req("part"), vm::req("feat"), vm::req("target"), vm::req("sv"), vm::req("plan")}, part_chi2_sample);
    vm::def(m, "_dask_stack", {vm::req("a"), vm::req("b")}, stack_rows);
    using vm::opt;
    using vm::req;
    vm::def(m, "_pool_worker_threads", {req("count")}, pool_worker_threads,
            "进程池工作进程的初始化：本进程原生循环可用的线程数。");
    vm::def(m, "_chunk_fit_worker", {req("args")}, chunk_fit_worker,
            "进程池任务：在分箱器副本上拟合一块特征，返回 (ok, err)。");
    ns["_greedy_fit_one"] = meth(m, "_greedy_fit_one",
                                 {req("self"), req("df"), req("feat"), opt("chi2_binning", py::bool_(false)),
                                  opt("chi2_p", py::float_(0.99)), opt("chi2_init_size", py::int_(1000))},
                                 greedy_fit_one, "单个数值特征的贪心单调拟合，返回结果条目。");
    ns["_sort_categories"] =
        vm::staticmethod(meth(m, "_sort_categories", {req("cats")}, sort_categories, "类别排序（不可比较时按文本）。"));
    ns["_categorical_fit_one"] = meth(m, "_categorical_fit_one", {req("self"), req("df"), req("feat")},
                                      categorical_fit_one, "类别特征：每个类别一箱，缺失值单独成箱。");
    auto ann = [](vm::Param p, py::object a) {
        p.annotation = std::move(a);
        return p;
    };
    ns["fit"] = vm::with_return_annotation(meth(m, "fit",
                     {req("self"), ann(req("df"), vm::pd().attr("DataFrame")),
                      ann(opt("chi2_binning", py::bool_(false)), vm::builtin("bool")),
                      ann(opt("chi2_p", py::float_(0.99)), vm::builtin("float")),
                      ann(opt("chi2_init_size", py::int_(1000)), vm::builtin("int")),
                      ann(opt("n_jobs", py::int_(1)), vm::builtin("int"))},
                     fit, kFitDoc), py::str(kClass));
}

}  // namespace stair
