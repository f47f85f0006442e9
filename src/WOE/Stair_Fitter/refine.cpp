// Refinements of fitted bins: chi-square re-merge, decision-tree cut points
// with a monotone edge merge, and bad-rate clustering of categories.
#include "common/dask_dispatch.hpp"
#include <numeric>

#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/boundary.hpp"
#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"

namespace stair {

namespace {

// Refines bins that were fitted earlier, by merging numeric bins with a chi-square test, by
// cutting numeric features anew with a decision tree, or by clustering categories on bad rate. The
// three public methods check their arguments, choose the features, compute one update dict per
// feature and collect these in a Staged object, which writes to the binner's stored results near
// the end of the call. An ordinary error in one feature is logged and the others go on. The
// numeric methods can run serially or in a process pool, where workers return updates and the
// parent stages them. Special-value bins keep their stored table, and their IV is added to the new
// total.
const char* kRefineChi2Doc = R"(对已拟合的数值特征做卡方后合并（从已存切点出发，不重跑贪心）。

与 fit(chi2_binning=True) 的区别：不跑贪心阶段；只处理指定特征（默认全部已拟合特征）；
跳过类别特征；特殊值箱保持拟合时的表与 IV，仅其 IV 计入新的总 IV。

Parameters
----------
df : pd.DataFrame
    训练数据（需含目标列与特征列）
features : list or None
    要合并的特征；None 为全部已拟合特征
chi2_p : float, default 0.99
    卡方合并的置信水平
chi2_init_size : int, default 1000
    卡方检验的分层抽样行数
n_jobs : int, default 1
    1 串行；正数为进程数；负数为全部核心；0 不允许

Returns
-------
MonotoneWOEBinner
    分箱器本身（可链式调用）

Examples
--------
>>> binner.fit(df).refine_chi2(df, chi2_p=0.95, n_jobs=8)
>>> binner.refine_chi2(df, features=['score'], chi2_p=0.9)
)";

const char* kRefineDtreeDoc = R"(用决策树重新切分已拟合的数值特征（可选单调合并）。

对每个特征的正常行拟合一棵以目标为因变量的分类树，取内部节点阈值为切点；monotone 为真时
逐个去掉 WOE 方向反转处的切点直到单调。与 refine_chi2 不同，它不从已存切点出发，
箱数可增可减。类别特征跳过，特殊值箱保持不变。

Parameters
----------
df : pd.DataFrame
    训练数据
features : list or None
    要处理的特征；None 为全部已拟合特征
max_bins : int, default 6
    树的最大叶子数
min_samples_leaf : float or int, default 0.05
    叶子最小样本（小数为占比，整数为行数）
monotone : bool, default True
    是否合并到 WOE 单调
n_jobs : int, default 1
    1 串行；正数为进程数；负数为全部核心；0 不允许

Returns
-------
MonotoneWOEBinner

Examples
--------
>>> binner.fit(df).refine_dtree(df, max_bins=5).refine_chi2(df)
)";

const char* kRefineCateDoc = R"(按坏率对已拟合类别特征的类别做聚类合并（只用已存计数）。

Parameters
----------
features : list or None
    要聚类的特征；None 为全部类别特征
max_bins : int, default 5
    合并到的最大箱数
min_bin_size : float, default 0.0
    最小箱占比；0 关闭小箱合并
badrate_tol : float or None
    可合并的最大坏率差；None 不限制

Returns
-------
MonotoneWOEBinner
)";

// Goes through Python's round and returns a Python object that can be stored in an entry as it is.
py::object round6(double v) { return vm::py_round(py::float_(v), py::int_(6)); }

// The bad-rate tolerance is an optional float: None passes, a number is
// converted, anything else is refused with a TypeError naming the argument.
py::object arg_tol(py::handle v) {
    // None stays None so that the clustering can tell "no limit" from a tolerance of 0.0, which
    // still lets neighbours with equal bad rates merge.
    if (v.is_none()) return py::none();
    try {
        return vm::arg_float(v, "badrate_tol");
    } catch (py::error_already_set& e) {
        // TypeError is the one kind that gets reworded; other conversion errors reach the caller
        // unchanged.
        if (!e.matches(PyExc_TypeError)) throw;
        vm::raise_arg_type("badrate_tol", "float", v);
    }
}

// Each element passes through Python's float(), so ints and numpy scalars are accepted as well,
// and a value that cannot be converted raises the usual Python error.
std::vector<double> doubles(py::handle l) {
    std::vector<double> out;
    for (py::handle e : l) out.push_back(vm::builtin("float")(e).cast<double>());
    return out;
}

// Gives plain Python floats, which suits both stored edges and the columns of a temporary
// DataFrame.
py::list float_list(const std::vector<double>& v) {
    py::list l;
    for (double d : v) l.append(d);
    return l;
}

// WOE table and IV of rows over cut points; also the WOE sequence.
struct Table {
    py::object frame;
    double iv = 0;
    // Kept beside the frame because the monotonic flag of the update is worked out from this
    // sequence.
    std::vector<double> woe;
};

// The table of a refinement's cut points, which lose any empty bin inside
// the rows' range first (join_inner_empty).
Table table_over(const Rows& r, std::vector<double>& cuts, double eps) {
    // Totals come from the rows, not from the bins, so joining bins below cannot change the base
    // of the percentages.
    auto tot = target_totals(r.t);
    Counts c = counts_over(r, cuts);
    // May shorten cuts in the caller's vector, so the caller must store that same vector
    // afterwards; edges copied before this call could disagree with the table. Without rows the
    // join is skipped and the cuts stay as given.
    if (!r.x.empty()) join_inner_empty(c, cuts);
    Table t;
    auto w = woe_table_frame(c, tot.first, tot.second, eps);
    t.frame = w.first;
    t.iv = w.second;
    t.woe = woe_seq(c, tot.first, tot.second, eps).woe;
    return t;
}

// Builds the keys that a numeric refinement replaces in an entry. The IV covers normal and special
// bins together, for example 0.25 + 0.03 = 0.28, while n_bins counts just the rows of the normal
// table. sv_table is not among the keys, so the stored one survives.
py::dict update_record(const std::vector<double>& edges, const Table& t, double sv_iv) {
    py::dict u;
    u["edges"] = float_list(edges);
    u["woe_table"] = t.frame;
    u["iv"] = round6(t.iv + sv_iv);
    u["is_monotonic"] = py::bool_(is_monotone(t.woe));
    u["n_bins"] = py::int_(py::len(t.frame));
    return u;
}

double entry_sv_iv(const py::dict& vr) {
    py::object svt = vr.attr("get")("sv_table");
    // An entry whose sv_table is absent or None is handled as if it had an empty table.
    if (svt.is_none()) svt = empty_frame();
    return sv_iv_of(svt);
}

// Pads names to 40 characters so that the log columns line up; a longer name is not cut.
std::string pad40(const py::object& feat) { return vm::py_format(feat, "40s"); }

void log_refined(const py::object& feat, py::handle old_nb, const py::dict& u) {
    log("  ✓ " + pad40(feat) + " | bins: " + vm::py_str(old_nb) + " → " + vm::py_str(u["n_bins"]) +
        " | IV=" + vm::py_format(u["iv"], ".4f") + " | mono=" + vm::py_str(u["is_monotonic"]));
}

// err is a pair: the exception, whose text goes into the log line, and the traceback, which is
// printed after it.
void log_failed(const py::object& feat, const char* words, py::handle err) {
    log("  ✗ " + vm::py_str(feat) + words + vm::py_str(err[py::int_(0)]));
    print(err[py::int_(1)]);
}

py::tuple error_pair(py::error_already_set& e, bool for_pool) {
    py::tuple info = caught_error(e);
    // A pool result has to be pickled on its way to the parent, so the exception is swapped for a
    // form that can make the trip. In the serial path the original pair is returned.
    if (for_pool) return py::make_tuple(picklable_exception(info[0]), info[1]);
    return info;
}

// Tries the import before work starts, so a missing library ends the call at once with an install
// hint instead of surfacing later inside a feature. Errors other than ImportError pass through.
void require_scipy(const char* msg) {
    try {
        py::module_::import("scipy.stats").attr("chi2");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        raise_while_handling(e, PyExc_ImportError, msg);
    }
}

// The entry updates of one refinement call, kept apart from the binner until
// the call completes: a call that stops part-way (an interrupt, a pool worker
// that dies, a logging handler that raises) leaves every entry as it was.
class Staged {
public:
    explicit Staged(py::dict results) : results_(std::move(results)) {}
    // The entry as this call sees it: the stored one with the call's updates
    // (a name listed twice is refined again from its first result).
    py::dict entry(py::handle feat) const {
        py::dict vr = results_[feat];
        // Without pending changes this is the stored entry itself, not a copy, so callers must
        // treat the returned dict as read-only.
        if (!pending_.contains(feat)) return vr;
        // The copy is shallow: updating its keys leaves the stored entry alone, but the frames
        // inside are still shared with it.
        py::dict view = vr.attr("copy")();
        if (PyDict_Update(view.ptr(), pending_[feat].ptr()) < 0) throw py::error_already_set();
        return view;
    }
    void put(py::handle feat, const py::dict& u) {
        // Updates for one feature are merged key by key and the later value wins, so a second
        // refinement replaces the edges of the first.
        if (!pending_.contains(feat)) pending_[feat] = py::dict();
        if (PyDict_Update(pending_[feat].ptr(), u.ptr()) < 0) throw py::error_already_set();
    }
    // Update each stored entry in place (a caller holding an entry sees it).
    void commit() const {
        for (auto it : pending_) {
            py::object vr = results_[it.first];
            // Keys that the update lacks, such as sv_table, keep their stored value.
            if (PyDict_Update(vr.ptr(), it.second.ptr()) < 0) throw py::error_already_set();
        }
    }

private:
    // results_ refers to the dict passed in, so commit writes straight into the binner; pending_
    // maps a feature to its collected update and starts empty.
    py::dict results_, pending_;
};

// ---- chi-square refinement ---------------------------------------------------------

py::dict chi2_update(const Opts& o, const py::object& df, const py::object& feat, const std::vector<double>& edges,
                     double chi2_p, long long size, double sv_iv) {
    // Only the normal rows go on from here; the special values are represented by the sv_iv handed
    // in, so their bins are not computed again.
    NumSplit sp = split_numeric(o, df, feat);
    // Comes before the merge because cut points cannot place text values.
    refuse_text(sp, feat);
    std::vector<double> ne = chi2_merge(o, sp.normal, edges, chi2_p, size);
    // The table counts the full set of normal rows, even where the merge based its tests on a
    // sample bounded by size. ne may lose cuts here, which is why the update is built afterwards.
    Table t = table_over(sp.normal, ne, o.eps);
    return update_record(ne, t, sv_iv);
}

// The same on a dask frame, from counts merged over the partitions (and the
// stratified sample drawn by position over them when the normal rows
// outnumber `size`).
py::dict chi2_update_dask(const Opts& o, const py::object& frame, const py::object& feat,
                          const std::vector<double>& edges, double chi2_p, long long size, double sv_iv) {
    py::list one;
    // Conversion is limited to the one feature being refined.
    one.append(feat);
    const py::object df = object_features_as_numbers(frame, one);
    DaskSplit d = dask_split(o, df, feat);
    // The split holds the normal rows as a single bin, so index 0 gives the totals for the
    // feature.
    const int64_t n = d.normal.n[0];
    const std::pair<double, double> tot{d.normal.bad[0], static_cast<double>(d.normal.zero[0])};
    std::vector<double> ne = edges;
    // Edges + 1 is the number of bins. With min_n_bins = 2 and one edge, 1 + 1 <= 2 holds, so
    // nothing may be merged and the passes over the frame are saved.
    if (!(edges.empty() || static_cast<long long>(edges.size()) + 1 <= o.min_n_bins)) {
        check_increasing(edges);
        Counts fc = dask_counts_over(o, df, feat, edges, d.exclude);
        // With size = 1000, a feature of 800 normal rows uses its full counts for the test too,
        // while one of 5000 rows needs a further pass to draw the sample.
        Counts sc = n <= size ? fc : dask_chi2_sample_counts(o, df, feat, edges, d.exclude, size);
        ne = chi2_merge_counts(o, fc, sc, tot, edges, chi2_p);
    }
    // If no cuts are left, the single-bin counts from the split are already the result and no
    // further pass is needed.
    Counts c = (n == 0 || ne.empty()) ? d.normal : dask_counts_over(o, df, feat, ne, d.exclude);
    if (n > 0 && !ne.empty()) {
        check_increasing(ne);
        // Does what table_over does for in-memory rows: ne is shortened together with the counts,
        // so edges and table stay in step.
        join_inner_empty(c, ne);
    }
    Table t;
    auto w = woe_table_frame(c, tot.first, tot.second, o.eps);
    t.frame = w.first;
    t.iv = w.second;
    t.woe = woe_seq(c, tot.first, tot.second, o.eps).woe;
    return update_record(ne, t, sv_iv);
}

py::object refine_chi2(vm::Args& a) {
    py::object self = a[0], df = a[1];
    py::object features = vm::arg_list(a[2], "features", true);
    py::object chi2_p = vm::arg_float(a[3], "chi2_p");
    py::object size_o = count_arg(a[4], "chi2_init_size");
    const long long n_jobs = vm::arg_int_value(a[5], "n_jobs");
    check_fitted(self);
    require_scipy("refine_chi2() 需要 scipy，请先安装: pip install scipy");
    // Zero is neither a worker count nor the "use the full machine" setting that negative values
    // stand for, so it is refused.
    if (n_jobs == 0) throw py::value_error(kNJobsZero);
    py::dict results = self.attr("_results");
    // Takes a list of its own, so the feature lists built below do not alter the caller's
    // argument.
    py::list target_feats = features.is_none() ? py::list(vm::builtin("list")(results)) : py::list(features);
    py::list cate_in, others;
    for (py::handle f : target_feats) {
        // A name that was not fitted gets an empty dict here, counts as not categorical, and so
        // reaches the check for missing names below instead of raising a KeyError.
        py::object vr = results.contains(f) ? py::object(results[f]) : py::object(py::dict());
        if (vm::truth(vr.attr("get")("is_categorical"))) cate_in.append(f);
        else others.append(f);
    }
    if (py::len(cate_in) > 0)
        log("[refine_chi2] 跳过 " + std::to_string(py::len(cate_in)) + " 个类别特征（不适用卡方合并）");
    target_feats = others;
    py::list missing;
    for (py::handle f : target_feats)
        if (!results.contains(f)) missing.append(f);
    // The names are collected first so that one error lists them together, and it is raised before
    // a feature is processed.
    if (py::len(missing) > 0) throw py::value_error("以下特征尚未拟合，无法做 chi2 合并: " + vm::py_str(missing));
    py::object target = self.attr("target_col");
    if (!df.attr("columns").contains(target))
        throw py::value_error("目标列 '" + vm::py_str(target) + "' 不在 DataFrame 中");
    // Decides both how the target is checked and where the work runs; on either path a target of
    // one class gives a warning and the call goes on.
    const bool on_dask = vm::is_dask(df);
    if (on_dask) {
        const std::array<int64_t, 3> c = dask_target(df, target);
        warn_one_class(target, one_class_kind(static_cast<double>(c[2]), static_cast<double>(c[1])), "refine_chi2");
    } else {
        check_columns(df, target, target_feats, "refine_chi2");
        warn_one_class_target(vm::require_binary_target(df[target], target, kClass), target, "refine_chi2");
    }
    log("[refine_chi2] 对 " + std::to_string(py::len(target_feats)) + " 个特征做卡方后合并 (chi2_p=" +
        vm::py_str(chi2_p) + ", sample=" + vm::py_str(size_o) + ", n_jobs=" + std::to_string(n_jobs) + ") ...");
    // Native values for the computation; the Python objects are kept as well, because they are
    // what the binner stores as its settings at the end.
    const double p = chi2_p.cast<double>();
    const long long size = size_o.cast<long long>();

    auto skipped_line = [](const py::object& feat) { log("  - " + pad40(feat) + " | 仅 1 箱，跳过卡方合并"); };
    Staged staged(results);
    // On a dask frame each feature's passes run on the cluster, one feature
    // after another.
    if (n_jobs == 1 || on_dask) {
        TargetScope scope;
        Opts o = Opts::of(self);
        try {
        for (py::handle f : target_feats) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            // Read through staged, so a name listed twice continues from its first result although
            // nothing has been written to the binner yet.
            py::dict vr = staged.entry(feat);
            std::vector<double> edges = doubles(vr["edges"]);
            // No edges means a single bin, so there is nothing to merge and the entry stays as it
            // is.
            if (edges.empty()) {
                skipped_line(feat);
                continue;
            }
            py::object old_nb;
            py::dict u;
            try {
                u = on_dask ? chi2_update_dask(o, df, feat, edges, p, size, entry_sv_iv(vr))
                            : chi2_update(o, df, feat, edges, p, size, entry_sv_iv(vr));
                old_nb = vr["n_bins"];
            } catch (py::error_already_set& e) {
                // Errors that are not ordinary, such as an interrupt, leave the loop and end the
                // call; ordinary ones cost just this feature, which keeps its earlier bins.
                if (!is_ordinary(e)) throw;
                log_failed(feat, ": chi2 合并失败 — ", error_pair(e, false));
                continue;
            }
            // Reached after the whole update was computed, so a failure above leaves no half-built
            // update behind.
            staged.put(feat, u);
            log_refined(feat, old_nb, u);
        }
        } catch (PassFailed& p) {
            // A failed pass over the dask frame fails the call, not the feature.
            throw p.error;
        }
    } else {
        PoolPlan plan = pool_plan(n_jobs, py::len(target_feats));
        // A shallow copy carries the settings to the workers. Its _results and _is_fitted are then
        // rebound on the copy, which leaves self untouched and keeps the stored tables out of the
        // pickled task.
        py::object lite = py::module_::import("copy").attr("copy")(self);
        lite.attr("_results") = py::dict();
        lite.attr("_is_fitted") = py::bool_(false);
        py::dict edges_map, sv_iv_map, old_nb_map, feat_ok, feat_err;
        py::set feat_skip;
        // Takes from the entries the few values the workers and the log lines need, since the copy
        // sent to the pool has no entries.
        for (py::handle f : target_feats) {
            py::dict vr = results[f];
            edges_map[f] = vm::builtin("list")(vr["edges"]);
            sv_iv_map[f] = py::float_(entry_sv_iv(vr));
            old_nb_map[f] = vr["n_bins"];
        }
        PoolFrame frame(df, target);
        // The tuple has seven parts in the order in which _chunk_chi2_worker unpacks them; a
        // change on one side needs the same change on the other.
        std::vector<py::object> tasks;
        for (const py::list& chunk : chunks_of(target_feats, plan.chunk_size))
            tasks.push_back(py::make_tuple(lite, frame.task_arg(chunk), chunk, edges_map, sv_iv_map, py::float_(p),
                                           py::int_(size)));
        for (auto& r : frame.run(plan.max_workers, self_attr("_chunk_chi2_worker"), tasks)) {
            auto oe = vm::unpack2(r);
            for (auto it : py::dict(oe.first)) {
                // A worker returns None for a feature without edges, which is kept apart from a
                // failure so that it is logged as skipped.
                if (it.second.is_none()) feat_skip.add(it.first);
                else feat_ok[it.first] = it.second;
            }
            feat_err.attr("update")(oe.second);
        }
        // Logging and staging follow the requested feature order, whatever order the results came
        // back in.
        for (py::handle f : target_feats) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            if (feat_skip.contains(feat)) {
                skipped_line(feat);
            } else if (feat_err.contains(feat)) {
                log_failed(feat, ": chi2 合并失败 — ", feat_err[feat]);
            } else if (feat_ok.contains(feat)) {
                py::dict u = feat_ok[feat];
                staged.put(feat, u);
                log_refined(feat, old_nb_map[feat], u);
            }
        }
    }
    // Counts by the edges a feature has after this call, staged updates included. If 2 of 10
    // features end without edges, the log shows 8/10.
    size_t n_skipped = 0;
    for (py::handle f : target_feats)
        if (py::len(staged.entry(f)["edges"]) == 0) ++n_skipped;
    const size_t n_all = py::len(target_feats);
    log("[refine_chi2] 完成，" + std::to_string(n_all - n_skipped) + "/" + std::to_string(n_all) + " 个特征参与合并");
    // The call has completed: its updates and settings go in place.
    staged.commit();
    self.attr("_chi2_binning") = py::bool_(true);
    self.attr("_chi2_p") = chi2_p;
    self.attr("_chi2_init_size") = size_o;
    return self;
}

// Runs in a pool process on one chunk of features and returns two dicts, updates and errors. It
// changes no binner; the parent stages what comes back.
py::object chunk_chi2_worker(vm::Args& a) {
    auto v = vm::unpack_n(a[0], 7);
    py::object lite = v[0], df = task_df(v[1]);
    py::dict edges_map = v[3], sv_iv_map = v[4];
    const double p = v[5].cast<double>();
    const long long size = v[6].cast<long long>();
    py::dict ok, err;
    TargetScope scope;
    Opts o = Opts::of(lite);
    for (py::handle f : v[2]) {
        py::object feat = py::reinterpret_borrow<py::object>(f);
        // A feature missing from the map is handled like one without edges, and both are reported
        // to the parent as None.
        std::vector<double> edges = edges_map.contains(feat) ? doubles(edges_map[feat]) : std::vector<double>();
        if (edges.empty()) {
            ok[feat] = py::none();
            continue;
        }
        try {
            double sv_iv = sv_iv_map.contains(feat) ? py::float_(sv_iv_map[feat]).cast<double>() : 0.0;
            ok[feat] = chi2_update(o, df, feat, edges, p, size, sv_iv);
        } catch (py::error_already_set& e) {
            // An error that is not ordinary leaves the worker, so the task fails as a whole
            // instead of recording it against one feature.
            if (!is_ordinary(e)) throw;
            err[feat] = error_pair(e, true);
        }
    }
    return py::make_tuple(ok, err);
}

// ---- decision-tree cut points ---------------------------------------------------------

py::object dtree_edges(vm::Args& a) {
    // Returns the sorted thresholds of a tree trained on this one feature. The rows are filtered
    // first for missing features, then missing targets, then infinities, and these filters act on
    // a derived frame, so df keeps its rows.
    py::object df = a[0];
    py::object feat = vm::arg_str(a[1], "feat");
    py::object target = vm::arg_str(a[2], "target_col");
    py::object max_bins = int_arg(a[3], "max_bins");
    py::object msl = a[4];
    py::object Tree = py::module_::import("sklearn.tree").attr("DecisionTreeClassifier");
    py::list cols;
    cols.append(feat);
    cols.append(target);
    py::list subset;
    subset.append(feat);
    py::object sub = df[cols].attr("dropna")(py::arg("subset") = subset);
    // Rows without a target cannot train the tree; they still count in the WOE tables.
    py::list tsub;
    tsub.append(target);
    sub = sub.attr("dropna")(py::arg("subset") = tsub);
    // Nor can infinite values: the tree learns its cut points from the finite
    // ones, and the infinite rows fall in the outer bins (-inf first, +inf last).
    py::list infs;
    infs.append(std::numeric_limits<double>::infinity());
    infs.append(-std::numeric_limits<double>::infinity());
    sub = sub[sub[feat].attr("isin")(infs).attr("__invert__")()];
    // Fewer than four usable rows give no cuts, which the caller turns into a single bin.
    if (py::len(sub) < 4) return py::list();
    py::list fcol;
    fcol.append(feat);
    py::object X = sub[fcol].attr("values");
    py::object y = sub[target].attr("values");
    // max_leaf_nodes limits the bins: 6 leaves mean at most 5 inner nodes, so at most 5 cuts. The
    // fixed random_state makes repeated runs on the same data give the same tree.
    py::object tree = Tree(py::arg("max_leaf_nodes") = max_bins, py::arg("min_samples_leaf") = msl,
                           py::arg("random_state") = 42);
    // A target of one class leaves the root unsplit, so the list of cuts comes out empty.
    tree.attr("fit")(X, y);
    py::object t = tree.attr("tree_");
    auto thr = vm::c_view_of<double>(t.attr("threshold"), "tree thresholds", "WOE binning");
    auto ft = vm::c_view_of<int64_t>(t.attr("feature"), "tree features", "WOE binning", thr.shape(0));
    std::vector<double> out;
    // scikit-learn marks a leaf with feature index -2, and its threshold is a placeholder; taking
    // it would add a false cut point.
    for (py::ssize_t i = 0; i < thr.shape(0); ++i)
        if (ft.data()[i] != -2) out.push_back(thr.data()[i]);
    // Nodes are stored in tree order, not by value: thresholds 5.5, 2.0, 8.0 become 2.0, 5.5, 8.0.
    // Removing duplicates as well makes the list strictly increasing, as cut points need to be.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return float_list(out);
}

// NaN falls through the comparisons and is returned as it is. It compares unequal to 0 and to
// either direction, so the caller treats such a step as a reversal.
double sign(double d) { return d > 0 ? 1.0 : (d < 0 ? -1.0 : (d == 0 ? 0.0 : d)); }

py::object monotone_merge_edges(vm::Args& a) {
    py::object df = a[0];
    py::object feat = vm::arg_str(a[1], "feat");
    py::object target = vm::arg_str(a[2], "target_col");
    py::list edges_l = vm::arg_list(a[3], "edges");
    const double eps = vm::arg_float(a[4], "eps").cast<double>();
    Rows r = rows_of(df, feat, target, "_monotone_merge_edges");
    std::vector<double> edges = doubles(edges_l);
    // Without cuts or without rows there is no WOE direction to repair, so the edges go back
    // unchanged.
    if (edges.empty() || r.x.empty()) return float_list(edges);
    check_increasing(edges);
    auto tot = target_totals(r.t);
    // The rows are counted once over the full set of cuts. Later passes add up these counts for
    // the cuts that remain, so their cost depends on the number of bins, not of rows.
    Counts full = count_cuts(r.x, r.t, edges);
    // Holds indices into edges, ascending and starting as 0, 1, 2 and so on; dropping an index
    // joins the two bins beside that cut.
    std::vector<size_t> kept(edges.size());
    std::iota(kept.begin(), kept.end(), 0);
    // A pass repairs one reversal and the next recomputes the WOE values. The limit bounds the
    // work at 200 repairs.
    for (int pass = 0; pass < 200; ++pass) {
        vm::InterruptCheck::check();
        if (kept.empty()) break;
        WoeSeq s = woe_seq(merge_counts(full, kept), tot.first, tot.second, eps);
        // Fewer than two WOE values have no direction that could be broken.
        if (s.woe.size() < 2 || is_monotone(s.woe)) break;
        // The first step sets the direction to keep. If it is flat, the first later step that is
        // not flat sets it instead.
        double main = sign(s.woe[1] - s.woe[0]);
        bool removed = false;
        for (size_t i = 0; i + 1 < s.woe.size(); ++i) {
            const double d = sign(s.woe[i + 1] - s.woe[i]);
            if (main == 0) main = d;
            // With WOE 0.1, 0.4, 0.2, 0.6 the steps are +, -, +, so the direction is up and the
            // step from bin 1 to bin 2 breaks it. kept loses the cut at position 1, and those two
            // bins become one.
            if (main != 0 && d != 0 && d != main) {
                // Join the two bins of this step: drop the cuts between them.
                kept.erase(kept.begin() + s.bins[i], kept.begin() + s.bins[i + 1]);
                removed = true;
                // The merge makes the other WOE values of this pass stale, so the scan starts over
                // with fresh ones.
                break;
            }
        }
        // Nothing was removed, so another pass would see the same counts; stopping here avoids
        // repeating it.
        if (!removed) break;
    }
    std::vector<double> out;
    for (size_t k : kept) out.push_back(edges[k]);
    return float_list(out);
}

// One feature's tree refinement: (feat, (old n_bins, update), None) or (feat, None, (exc, traceback)).
// `vr` is the feature's entry as the call sees it.
py::tuple dtree_one(const py::object& self, const py::dict& vr, const py::object& df, const py::object& feat,
                    const py::object& max_bins, const py::object& msl, bool monotone, double eps, bool for_pool) {
    // Settings, split and table are computed inside the try, so an ordinary error in one of these
    // steps becomes the third element of the result instead of ending the call.
    try {
        Opts o = Opts::of(self);
        NumSplit sp = split_numeric(o, df, feat);
        py::dict cols;
        // The tree sees a temporary frame with just the normal values and their target, under the
        // real column names because the helpers look the columns up by name.
        cols[feat] = float_list(sp.normal.x);
        cols[o.target_col] = float_list(sp.normal.t);
        py::object normal = vm::pd().attr("DataFrame")(cols);
        // Called through self rather than directly, so a Python subclass that overrides the helper
        // takes effect.
        py::object edges = self.attr("_dtree_edges")(normal, feat, o.target_col, max_bins, msl);
        if (monotone && py::len(edges) > 0)
            edges = self.attr("_monotone_merge_edges")(normal, feat, o.target_col, edges, eps);
        std::vector<double> e = doubles(edges);
        // Text cannot be binned by cut points (one bin without cuts takes every value).
        if (!e.empty()) refuse_text(sp, feat);
        // Counts the normal rows again over the new cuts. e may be shortened here, so
        // update_record has to come after it.
        Table t = table_over(sp.normal, e, eps);
        py::dict u = update_record(e, t, entry_sv_iv(vr));
        // The old bin count travels with the update because it is needed for the log line and the
        // update itself holds the new count.
        return py::make_tuple(feat, py::make_tuple(vr["n_bins"], u), py::none());
    } catch (py::error_already_set& err) {
        if (!is_ordinary(err)) throw;
        return py::make_tuple(feat, py::none(), error_pair(err, for_pool));
    }
}

// The binner copy in the task holds the entry of this one feature, which v[2] names. The other
// parts are the frame argument, max_bins, leaf size, the monotone flag and eps, in the order
// refine_dtree packs them.
py::object chunk_dtree_worker(vm::Args& a) {
    auto v = vm::unpack_n(a[0], 7);
    py::dict vr = py::dict(v[0].attr("_results"))[v[2]];
    return dtree_one(v[0], vr, task_df(v[1]), v[2], v[3], v[4], vm::truth(v[5]), v[6].cast<double>(), true);
}

py::object refine_dtree(vm::Args& a) {
    // Refused before the other arguments are checked, since the tree is trained on rows held in
    // memory.
    if (vm::is_dask(a[1])) vm::dask_not_implemented("refine_dtree", "decision-tree binning");
    py::object self = a[0], df = a[1];
    py::object features = vm::arg_list(a[2], "features", true);
    py::object max_bins = int_arg(a[3], "max_bins");
    // An integer leaf size is a row count for the tree; keep it an integer.
    py::object msl = a[4];
    // Python's bool is a kind of int, so it is excluded by name. The integer 5 means at least 5
    // rows per leaf, while 0.05 means 5% of the rows; turning 5 into 5.0 would lose that meaning.
    if (!(PyLong_Check(msl.ptr()) && !PyBool_Check(msl.ptr()))) msl = vm::arg_float(msl, "min_samples_leaf");
    const bool monotone = vm::truth(a[5]);
    const long long n_jobs = vm::arg_int_value(a[6], "n_jobs");
    check_fitted(self);
    try {
        py::module_::import("sklearn.tree").attr("DecisionTreeClassifier");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        raise_while_handling(e, PyExc_ImportError, "refine_dtree() 需要 scikit-learn，请先安装: pip install scikit-learn");
    }
    if (n_jobs == 0) throw py::value_error(kNJobsZero);
    py::dict results = self.attr("_results");
    py::list feats = features.is_none() ? py::list(vm::builtin("list")(results)) : py::list(features);
    py::list cate, target_feats, missing;
    for (py::handle f : feats) {
        // contains is tested first because reading an unknown name would raise; unknown names pass
        // on to the missing list below.
        const bool is_cat = results.contains(f) && vm::truth(py::dict(results[f]).attr("get")("is_categorical"));
        if (is_cat) cate.append(f);
        else target_feats.append(f);
    }
    if (py::len(cate) > 0)
        log("[refine_dtree] 跳过 " + std::to_string(py::len(cate)) + " 个类别特征（不适用决策树重分箱）");
    for (py::handle f : target_feats)
        if (!results.contains(f)) missing.append(f);
    if (py::len(missing) > 0) throw py::value_error("以下特征尚未拟合，无法做 dtree 重分箱: " + vm::py_str(missing));
    py::object target = self.attr("target_col");
    if (!df.attr("columns").contains(target))
        throw py::value_error("目标列 '" + vm::py_str(target) + "' 不在 DataFrame 中");
    check_columns(df, target, target_feats, "refine_dtree");
    warn_one_class_target(vm::require_binary_target(df[target], target, kClass), target, "refine_dtree");
    log("[refine_dtree] 对 " + std::to_string(py::len(target_feats)) + " 个特征做决策树重分箱 (max_bins=" +
        vm::py_str(max_bins) + ", min_samples_leaf=" + vm::py_str(msl) + ", monotone=" + (monotone ? "True" : "False") +
        ", n_jobs=" + std::to_string(n_jobs) + ") ...");
    const double eps = py::float_(self.attr("eps")).cast<double>();

    Staged staged(results);
    // Shared end step for the serial and the pool path: a failure is logged and stages nothing, a
    // success is staged and then logged. old_nb may be None, in which case the count inside the
    // result is used.
    auto apply = [&](const py::object& feat, py::handle ok, py::handle err, py::handle old_nb) {
        if (!err.is_none()) {
            log_failed(feat, ": dtree 重分箱失败 — ", err);
            return;
        }
        py::dict u = ok[py::int_(1)];
        staged.put(feat, u);
        log_refined(feat, old_nb.is_none() ? py::object(ok[py::int_(0)]) : py::reinterpret_borrow<py::object>(old_nb),
                    u);
    };
    if (n_jobs == 1) {
        for (py::handle f : target_feats) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            // Uses the staged view, so a repeated name is compared with its own first result.
            py::tuple r = dtree_one(self, staged.entry(feat), df, feat, max_bins, msl, monotone, eps, false);
            apply(feat, r[1], r[2], py::none());
        }
    } else {
        // Here a task is a single feature, unlike the chunks of refine_chi2, because the task
        // carries that feature's stored entry.
        PoolPlan plan = pool_plan(n_jobs, py::len(target_feats));
        py::dict old_nb_map, feat_ok, feat_err;
        PoolFrame frame(df, target);
        std::vector<py::object> tasks;
        py::object copy = py::module_::import("copy").attr("copy");
        for (py::handle f : target_feats) {
            old_nb_map[f] = py::dict(results[f])["n_bins"];
            // Each task carries a binner copy with only its own feature's entry.
            py::object lite = copy(self);
            py::dict one;
            one[f] = results[f];
            // Rebinds the attribute on the copy, so the binner's own results stay complete.
            lite.attr("_results") = one;
            py::list fl;
            fl.append(f);
            tasks.push_back(py::make_tuple(lite, frame.task_arg(fl), f, max_bins, msl, py::bool_(monotone),
                                           py::float_(eps)));
        }
        for (auto& r : frame.run(plan.max_workers, self_attr("_chunk_dtree_worker"), tasks)) {
            py::tuple t = r;
            // Keyed by the feature name in the result, so the loop below can log in the requested
            // order. A third element other than None marks a failure.
            if (!t[2].is_none()) feat_err[t[0]] = t[2];
            else feat_ok[t[0]] = t[1];
        }
        for (py::handle f : target_feats) {
            py::object feat = py::reinterpret_borrow<py::object>(f);
            if (feat_err.contains(feat)) apply(feat, py::none(), feat_err[feat], old_nb_map[feat]);
            else if (feat_ok.contains(feat)) apply(feat, feat_ok[feat], py::none(), old_nb_map[feat]);
        }
    }
    log("[refine_dtree] 完成，" + std::to_string(py::len(target_feats)) + " 个特征处理完毕");
    // Comes after the last log line, so a logging handler that raises there still leaves the
    // stored entries unchanged.
    staged.commit();
    return self;
}

// ---- category clustering ---------------------------------------------------------------

struct Group {
    // Original categories of the group; it grows with merges while the label is joined as text
    // alongside it.
    py::list members;
    std::string label;
    // Kept as doubles for the rate arithmetic and turned back into integers when the table is
    // written.
    double n = 0, bad = 0, good = 0;
};

// Clusters the bins of one categorical entry using its stored counts alone, and returns an update
// dict, or None when no merge took place. The entry passed in is read and not modified.
py::object cluster_cate_one(vm::Args& a) {
    py::object self = a[0];
    py::dict vr = vm::arg_dict(a[1], "vr");
    const long long max_bins = vm::arg_int_value(a[2], "max_bins");
    const double min_bin_size = vm::arg_float(a[3], "min_bin_size").cast<double>();
    py::object tol_o = arg_tol(a[4]);
    const bool has_tol = !tol_o.is_none();
    // The 0.0 is a filler that is not consulted unless has_tol is set.
    const double tol = has_tol ? tol_o.cast<double>() : 0.0;
    py::object wt = vr["woe_table"];
    const double eps = py::float_(self.attr("eps")).cast<double>();
    // One bin or none leaves nothing to merge.
    if (py::len(wt) <= 1) return py::none();
    auto col_sum = [&](const char* c) { return py::float_(wt[c].attr("sum")()).cast<double>(); };
    // Merging just adds groups together, so these totals stay valid for the percentages computed
    // after the loop.
    const double total_bad = col_sum("bad"), total_good = col_sum("good"), total_n = col_sum("n");
    py::object cols = wt.attr("columns");
    const bool has_members = cols.contains("cat_members"), has_value = cols.contains("cat_value");
    py::list labels = wt["bin_label"].attr("tolist")();
    py::list members = has_members ? py::list(wt["cat_members"].attr("tolist")()) : py::list();
    py::list values = has_value ? py::list(wt["cat_value"].attr("tolist")()) : py::list();
    std::vector<double> ns = float_values(wt["n"]), bads = float_values(wt["bad"]), goods = float_values(wt["good"]);
    std::vector<Group> gs;
    for (size_t i = 0; i < py::len(labels); ++i) {
        Group g;
        // A row that came from an earlier clustering lists several members, and reading them first
        // keeps the original categories through repeated calls. Otherwise the single value is
        // taken, and the label if that is missing too.
        if (has_members && vm::is_list_or_tuple(members[i])) {
            for (py::handle x : members[i]) g.members.append(x);
        } else if (has_value && !vm::is_missing_scalar(values[i])) {
            g.members.append(values[i]);
        } else {
            g.members.append(labels[i]);
        }
        g.label = vm::py_str(labels[i]);
        g.n = ns[i];
        g.bad = bads[i];
        g.good = goods[i];
        gs.push_back(std::move(g));
    }
    // Rate over bad + good, not over n. eps in the divisor gives a group without counted rows the
    // rate 0; with eps = 0 the same group raises a division error instead of producing NaN, which
    // would upset the sort.
    auto br = [&](const Group& g) {
        const double d = g.bad + g.good + eps;
        if (d == 0) {
            PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
            throw py::error_already_set();
        }
        return g.bad / d;
    };
    auto by_br = [&]() {
        std::vector<double> key;
        for (auto& g : gs) key.push_back(br(g));
        std::vector<size_t> idx(gs.size());
        std::iota(idx.begin(), idx.end(), 0);
        // Stable, so groups with equal rates keep their table order and the result is repeatable.
        std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return key[x] < key[y]; });
        std::vector<Group> out;
        for (size_t i : idx) out.push_back(gs[i]);
        gs = std::move(out);
    };
    // Joins group i with its right neighbour, so i + 1 must exist; callers pass the left index of
    // the pair.
    auto merge = [&](size_t i) {
        // Starts with a fresh list because copying a Group copies just the reference to its member
        // list; appending to the old one would change it for other copies as well.
        Group g;
        for (py::handle x : gs[i].members) g.members.append(x);
        for (py::handle x : gs[i + 1].members) g.members.append(x);
        g.label = gs[i].label + kCateSep + gs[i + 1].label;
        g.n = gs[i].n + gs[i + 1].n;
        g.bad = gs[i].bad + gs[i + 1].bad;
        g.good = gs[i].good + gs[i + 1].good;
        gs[i] = std::move(g);
        gs.erase(gs.begin() + i + 1);
    };
    // Sorting first puts groups of similar rate side by side, which is what lets the loop look at
    // neighbours alone.
    by_br();
    bool changed = false;
    while (gs.size() >= 2) {
        long long mi = -1;
        // Looks for the smallest group below the minimum share. With 1000 rows and 0.05, groups of
        // 30 and 20 rows both qualify and the one with 20 is taken; on a tie the first wins. A
        // minimum of 0 turns the search off.
        if (min_bin_size > 0) {
            for (size_t i = 0; i < gs.size(); ++i)
                if (gs[i].n / (total_n + eps) < min_bin_size && (mi < 0 || gs[i].n < gs[mi].n))
                    mi = static_cast<long long>(i);
        }
        if (mi >= 0) {
            const size_t m = static_cast<size_t>(mi);
            // The first and last groups have one neighbour and join it. A group in between joins
            // the side whose bad rate is closer, and the left side on a tie.
            if (m == 0) merge(0);
            else if (m == gs.size() - 1) merge(m - 1);
            else {
                const double dl = std::fabs(br(gs[m]) - br(gs[m - 1]));
                const double dr = std::fabs(br(gs[m + 1]) - br(gs[m]));
                if (dl <= dr) merge(m - 1);
                else merge(m);
            }
            changed = true;
            // Small groups are dealt with before max_bins and badrate_tol are looked at, so such
            // merges can take the count below max_bins and may cross a gap wider than the
            // tolerance.
            continue;
        }
        if (static_cast<long long>(gs.size()) <= max_bins) break;
        // Finds the neighbours with the smallest rate gap, the first on a tie. Rates 0.02, 0.05,
        // 0.10, 0.20 have gaps 0.03, 0.05, 0.10, so with max_bins = 3 the first two merge and the
        // loop ends.
        size_t best = 0;
        double best_gap = 0;
        for (size_t i = 0; i + 1 < gs.size(); ++i) {
            const double gap = std::fabs(br(gs[i + 1]) - br(gs[i]));
            if (i == 0 || gap < best_gap) {
                best = i;
                best_gap = gap;
            }
        }
        // If the smallest gap is too wide, so are the others, and the loop ends. The result can
        // then hold more than max_bins groups.
        if (has_tol && best_gap > tol) break;
        merge(best);
        changed = true;
    }
    // None tells refine_cate to leave the entry alone.
    if (!changed) return py::none();
    by_br();
    py::list records, categories;
    std::vector<double> ivs, woes;
    for (size_t i = 0; i < gs.size(); ++i) {
        const Group& g = gs[i];
        py::dict d;
        d["bin"] = py::int_(i);
        // A merged group has no single value, so cat_value is NaN and cat_members is the column
        // that identifies its categories.
        d["cat_value"] = py::len(g.members) == 1 ? py::object(g.members[0]) : nan_obj();
        d["cat_members"] = py::list(g.members);
        d["bin_label"] = py::str(g.label);
        d["n"] = py::int_(static_cast<long long>(g.n));
        d["bad"] = py::int_(static_cast<long long>(g.bad));
        d["good"] = py::int_(static_cast<long long>(g.good));
        const double bg = g.bad + g.good;
        // Shares of the totals. With 100 bad and 900 good overall, a group of 20 bad and 90 good
        // gives 0.2 and 0.1, so WOE is ln 2, about 0.693, and its IV part is 0.1 × 0.693, about
        // 0.069 (eps ignored).
        const double pb = g.bad / (total_bad + eps), pg = g.good / (total_good + eps);
        // Can occur when eps is 0 and a class is absent. C++ would carry on with infinity or NaN,
        // so a Python error is raised, and refine_cate logs it for this feature.
        if (total_bad + eps == 0 || total_good + eps == 0 || pg + eps == 0) {
            PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
            throw py::error_already_set();
        }
        const double ratio = (pb + eps) / (pg + eps);
        // Written as a negated test so that NaN is refused as well as zero and negative values,
        // for which the logarithm has no finite real result.
        if (!(ratio > 0)) throw py::value_error("math domain error");
        const double woe = std::log(ratio);
        // The reported rate has no eps, unlike the one used for sorting; a group without counted
        // rows shows 0.
        d["bad_rate"] = py::float_(bg > 0 ? g.bad / bg : 0.0);
        d["pct_bad"] = py::float_(pb);
        d["pct_good"] = py::float_(pg);
        d["woe"] = py::float_(woe);
        d["iv"] = py::float_((pb - pg) * woe);
        ivs.push_back((pb - pg) * woe);
        woes.push_back(woe);
        records.append(d);
        // Flat list of the categories in bin order, stored beside the table.
        for (py::handle x : g.members) categories.append(x);
    }
    py::list cnames;
    for (const char* c : {"bin", "cat_value", "cat_members", "bin_label", "n", "bad", "good", "bad_rate", "pct_bad",
                          "pct_good", "woe", "iv"})
        cnames.append(c);
    // Naming the columns fixes their order in the stored table.
    py::object table = vm::pd().attr("DataFrame")(records, py::arg("columns") = cnames);
    py::dict u;
    u["woe_table"] = table;
    u["iv"] = round6(np_sum(ivs) + entry_sv_iv(vr));
    u["is_monotonic"] = py::bool_(is_monotone(woes));
    u["n_bins"] = py::int_(gs.size());
    u["categories"] = categories;
    return std::move(u);
}

// What the target held, as the stored tables of the features count it (bad:
// ones, good: zeros): the kind of the first feature whose counted rows hold
// one class or none; nullptr when each holds both.  Tables without rows or
// counts (bins loaded from a mapping) say nothing.
const char* stored_one_class_kind(const py::dict& results, const py::list& feats) {
    auto total = [](const py::object& tab, const char* col) {
        double s = 0;
        // The test v > 0 also drops NaN, so a missing count cannot spoil the sum.
        for (double v : float_values(tab[col]))
            if (v > 0) s += v;
        return s;
    };
    for (py::handle f : feats) {
        py::dict vr = results[f];
        double n = 0, bad = 0, good = 0;
        // Both tables are added up, because a class missing from the normal bins may still occur
        // among the special values.
        for (const char* name : {"woe_table", "sv_table"}) {
            py::object tab = vr.attr("get")(name);
            if (tab.is_none() || py::len(tab) == 0) continue;
            py::object cols = tab.attr("columns");
            if (!cols.contains("n") || !cols.contains("bad") || !cols.contains("good")) continue;
            n += total(tab, "n");
            bad += total(tab, "bad");
            good += total(tab, "good");
        }
        // No counted rows means there is nothing to judge by, so the next feature is looked at.
        if (n <= 0) continue;
        if (const char* kind = one_class_kind(good, bad)) return kind;
    }
    return nullptr;
}

py::object refine_cate(vm::Args& a) {
    py::object self = a[0];
    py::object features = vm::arg_list(a[1], "features", true);
    py::object max_bins = int_arg(a[2], "max_bins");
    py::object mbs = vm::arg_float(a[3], "min_bin_size");
    py::object tol = arg_tol(a[4]);
    check_fitted(self);
    // Compared as Python integers, so a very large value is handled here without overflow. 1 is
    // allowed and may merge a feature into a single bin.
    if (max_bins < py::int_(1)) throw py::value_error("max_bins 必须 ≥ 1，收到: " + vm::py_str(max_bins));
    vm::check_count(max_bins, "max_bins");
    py::dict results = self.attr("_results");
    auto is_cat = [&](py::handle f) { return vm::truth(py::dict(results[f]).attr("get")("is_categorical")); };
    py::list targets;
    // By default just the categorical entries are picked. With an explicit list, numeric features
    // are counted and skipped, while unknown names are gathered into one error.
    if (features.is_none()) {
        for (auto it : results)
            if (is_cat(it.first)) targets.append(it.first);
    } else {
        size_t n_num = 0;
        py::list missing;
        for (py::handle f : features) {
            if (!results.contains(f)) {
                missing.append(f);
                continue;
            }
            if (is_cat(f)) targets.append(f);
            else ++n_num;
        }
        if (n_num > 0) log("[refine_cate] 跳过 " + std::to_string(n_num) + " 个非类别特征（仅适用类别特征）");
        if (py::len(missing) > 0)
            throw py::value_error("以下特征尚未拟合，无法做类别聚类: " + vm::py_str(missing));
    }
    // Nothing to cluster is not an error: the binner is returned unchanged, before the class
    // warning is considered.
    if (py::len(targets) == 0) {
        log("[refine_cate] 无类别特征可聚类（需先 fit 含 cate_feats 的特征）");
        return self;
    }
    // This method receives no data frame, so the warning about a target of one class has to rest
    // on the stored counts.
    warn_one_class(self.attr("target_col"), stored_one_class_kind(results, targets), "refine_cate");
    log("[refine_cate] 对 " + std::to_string(py::len(targets)) + " 个类别特征按坏率聚类 (max_bins=" +
        vm::py_str(max_bins) + ", min_bin_size=" + vm::py_str(mbs) + ", badrate_tol=" + vm::py_str(tol) + ") ...");
    py::object cluster = self.attr("_cluster_cate_one");
    Staged staged(results);
    for (py::handle f : targets) {
        py::object feat = py::reinterpret_borrow<py::object>(f);
        py::dict vr = staged.entry(feat);
        py::object old_nb = vr["n_bins"];
        py::object u;
        try {
            // Works on the staged view, so a repeated name is clustered further from its first
            // result.
            u = cluster(vr, max_bins, mbs, tol);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            log_failed(feat, ": 类别聚类失败 — ", caught_error(e));
            continue;
        }
        // No merge happened, so nothing is staged and the entry keeps its table and flags.
        if (u.is_none()) {
            log("  - " + pad40(feat) + " | " + vm::py_str(old_nb) + " 箱无需聚类");
            continue;
        }
        staged.put(feat, u);
        log_refined(feat, old_nb, u);
    }
    log("[refine_cate] 完成，" + std::to_string(py::len(targets)) + " 个类别特征处理完毕");
    staged.commit();
    return self;
}

}  // namespace

// Adds the pool workers to the module and the methods to the dict that becomes the class
// namespace. The parameter lists here fix the positions the functions read as a[0], a[1] and so
// on, so adding or moving a parameter means changing both places.
void register_refine(py::module_& m, py::dict& ns) {
    using vm::opt;
    using vm::req;
    // Attaches a type annotation to a parameter description and returns it, so it can be used
    // inside the lists below.
    auto ann = [](vm::Param p, py::object a) {
        p.annotation = std::move(a);
        return p;
    };
    py::object typing = py::module_::import("typing");
    py::object opt_float = typing.attr("Optional")[vm::builtin("float")];
    py::object opt_str_list = typing.attr("Optional")[typing.attr("List")[vm::builtin("str")]];
    // The workers are module functions, not methods, because pickle finds a function by its module
    // and name when a task is sent to another process.
    vm::def(m, "_chunk_chi2_worker", {req("args")}, chunk_chi2_worker,
            "进程池任务：对一块特征做卡方后合并，返回 (ok, err)。");
    vm::def(m, "_chunk_dtree_worker", {req("args")}, chunk_dtree_worker,
            "进程池任务：对一个特征做决策树重分箱，返回 (feat, ok, err)。");
    ns["refine_chi2"] = meth(m, "refine_chi2",
                             {req("self"), req("df"), ann(opt("features", py::none()), opt_str_list),
                              ann(opt("chi2_p", py::float_(0.99)), vm::builtin("float")),
                              ann(opt("chi2_init_size", py::int_(1000)), vm::builtin("int")),
                              ann(opt("n_jobs", py::int_(1)), vm::builtin("int"))},
                             refine_chi2, kRefineChi2Doc);
    // As a static method it gets no self, so a[0] is the frame. Calls through self still work and
    // pass the same five arguments.
    ns["_dtree_edges"] = vm::staticmethod(
        meth(m, "_dtree_edges", {req("df_normal"), req("feat"), req("target_col"), req("max_bins"), req("min_samples_leaf")},
             dtree_edges, "决策树内部节点阈值作为切点。"));
    ns["_monotone_merge_edges"] = vm::staticmethod(
        meth(m, "_monotone_merge_edges", {req("df_normal"), req("feat"), req("target_col"), req("edges"), req("eps")},
             monotone_merge_edges, "逐个去掉 WOE 方向反转处的切点直到单调。"));
    ns["refine_dtree"] = meth(m, "refine_dtree",
                              {req("self"), req("df"), ann(opt("features", py::none()), opt_str_list),
                               ann(opt("max_bins", py::int_(6)), vm::builtin("int")),
                               ann(opt("min_samples_leaf", py::float_(0.05)), vm::builtin("float")),
                               ann(opt("monotone", py::bool_(true)), vm::builtin("bool")),
                               ann(opt("n_jobs", py::int_(1)), vm::builtin("int"))},
                              refine_dtree, kRefineDtreeDoc);
    // The Optional return type reflects that None is a regular result here, meaning that no bins
    // were merged.
    ns["_cluster_cate_one"] = vm::with_return_annotation(
        meth(m, "_cluster_cate_one",
             {req("self"), ann(req("vr"), typing.attr("Dict")), ann(req("max_bins"), vm::builtin("int")),
              ann(req("min_bin_size"), vm::builtin("float")), ann(req("badrate_tol"), opt_float)},
             cluster_cate_one, "按坏率聚类一个类别特征的箱；无合并时返回 None。"),
        typing.attr("Optional")[typing.attr("Dict")[py::make_tuple(vm::builtin("str"), typing.attr("Any"))]]);
    // The return annotation is the class name as a string because the class object is created
    // after registration.
    ns["refine_cate"] = vm::with_return_annotation(
        meth(m, "refine_cate",
             {req("self"), ann(opt("features", py::none()), opt_str_list),
              ann(opt("max_bins", py::int_(5)), vm::builtin("int")),
              ann(opt("min_bin_size", py::float_(0.0)), vm::builtin("float")),
              ann(opt("badrate_tol", py::none()), opt_float)},
             refine_cate, kRefineCateDoc),
        py::str(kClass));
}

}  // namespace stair
