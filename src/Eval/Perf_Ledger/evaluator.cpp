// PerformanceEvaluator: named data sets evaluated together, per OOT group,
// per target, optionally on the bins of a benchmark data set.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/dask_parts.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

const char* kClassDoc = R"(模型表现评估器。

先用 add_dataset 添加任意多个命名数据集（可链式调用），再用 evaluate 一次性评估：
每个数据集一行评估指标、Lift 列、AUC_Shift / KS_Shift 与 Gains 汇总列。可按分组列分组
评估、对多个目标列依次评估（图片文件名在扩展名前加目标名），或以基准数据集的分数
分箱作为所有数据集的箱边界。

参数:
    tgt_name (str | list | tuple): 目标列名，或多个目标列名
    scr_name (str | None): 分数列名；model (object | None): 模型（仅 scr_name 为 None 时使用）
    feature_cols (list | None): 模型特征列表
    dist_bins (int): 分布图箱数，默认 20；pct_bins (int): 百分位箱数，默认 10
    precision, min_bin_prop, include_missing, equal_freq, chi2_method, init_equi_bins, chi2_p,
    tree_binning, random_state: 分箱参数
)";

const char* kAddDoc = R"(添加（或替换）一个命名数据集，返回评估器本身以便链式调用。)";

const char* kEvaluateDoc = R"(评估所有已添加的数据集。

参数:
    oot_grp_name (str | None): 分组列，给出时每个组单独评估
    min_data_size (int): 参与评估的组的最少样本数，默认 100
    grp_colname (str | None): 结果中的组值列名，默认同 oot_grp_name
    fig_save_path (str | None): 图片路径；rpt_save_path (str | None): CSV 报告路径
    to_show (bool): 是否显示图片；display (bool): 是否用 IPython 显示结果
    gains_table (bool): 传给 evaluate_performance，默认 False
    benchmark_dataset (str | pd.DataFrame | None): 基准数据集名称或数据框

返回:
    pd.DataFrame；未添加数据集时为空表；分数来源不足时为 -1 / -2 / -3。

异常:
    ValueError: 基准数据集不在已添加的数据集中、基准分箱不足两个边界，
        或某个数据集不足两行。
)";

const char* const kAttrs[] = {"tgt_name", "scr_name", "model", "feature_cols", "dist_bins", "pct_bins",
                              "precision", "min_bin_prop", "include_missing", "equal_freq", "chi2_method",
                              "init_equi_bins", "chi2_p", "tree_binning", "random_state"};

// Model scores of the frames evaluated in one evaluate call (the outermost one
// when several targets are evaluated), so no frame is scored twice.  The
// frames are held, so their identities stay valid while the cache lives.
struct ScoreCache {
    std::vector<std::pair<py::object, py::object>> entries;   // frame -> score array
};
thread_local ScoreCache* active_cache = nullptr;

class CacheScope {
public:
    CacheScope() : owner_(active_cache == nullptr) {
        if (owner_) active_cache = &cache_;
    }
    ~CacheScope() {
        if (owner_) active_cache = nullptr;
    }
    CacheScope(const CacheScope&) = delete;
    CacheScope& operator=(const CacheScope&) = delete;

private:
    bool owner_;
    ScoreCache cache_;
};

// The evaluation needs two rows of every data set; say which one falls short.
// `rows`, when given, is the data set's row count, already counted.
void require_two_rows(const py::object& name, const py::object& data, const py::object& rows = py::none()) {
    // A dask frame's rows are counted per partition (only the counts come back).
    const size_t n = !rows.is_none()   ? rows.cast<size_t>()
                     : dask_input(data) ? vm::modattr("Velmora.Core.Dask_Bridge", "compute")(data.attr("shape")[py::int_(0)])[py::int_(0)].cast<size_t>()
                                        : py::len(data);
    if (n <= 1) {
        throw py::value_error("data set " + vm::py_repr(name) + " has " + std::to_string(n) +
                              (n == 1 ? " row" : " rows") + "; at least two are needed to evaluate it");
    }
}

// Whether the groups' evaluations may run on threads of their own, one at a
// time: none waits for a pass with its figure open (the gains table inside
// the figure reads the data), none shows a figure, and the figures go to a
// back end that draws off the main thread.
bool groups_may_run_together(const py::object& to_show, const py::object& gains_table) {
    if (vm::truth(gains_table) || vm::truth(to_show)) return false;
    py::object mpl = py::module_::import("matplotlib");
    const std::string backend = vm::py_str(mpl.attr("get_backend")().attr("lower")());
    if (backend == "module://matplotlib_inline.backend_inline") return true;
    py::object backends = py::module_::import("matplotlib.backends");
    py::list quiet = backends.attr("backend_registry").attr("list_builtin")(
        backends.attr("BackendFilter").attr("NON_INTERACTIVE"));
    return vm::truth(quiet.attr("__contains__")(py::str(backend)));
}

struct Evaluator;
std::vector<py::object> grouped_targets(const std::vector<const Evaluator*>& evs, const py::dict& datasets,
                                        const py::object& oot_grp_name, const py::object& min_data_size,
                                        py::object grp_colname);

struct Evaluator {
    py::object self;
    py::object to_show, gains_table, benchmark_dataset;
    py::object edges;   // benchmark edges or None
    py::object tgt;     // the target evaluated

    py::object attr(const char* name) const { return self.attr(name); }
    bool with_model() const { return vm::is_none(attr("scr_name")); }

    // The data set's score: its score column, or the model's probability of class 1.
    py::object get_score(const py::object& data) const {
        if (!with_model()) return vm::one_column(data, attr("scr_name"), "PerformanceEvaluator");
        if (active_cache) {
            for (auto& e : active_cache->entries) {
                if (e.first.is(data)) return e.second;
            }
        }
        // A dask frame's scores stay a lazy column on its partitions.
        py::object s = model_score(data, attr("model"), attr("feature_cols"));
        if (!dask_input(data)) s = vm::np().attr("asarray")(s);
        if (active_cache) active_cache->entries.emplace_back(data, s);
        return s;
    }

    py::object benchmark_edges(const py::dict& datasets) const {
        if (vm::is_none(benchmark_dataset)) return py::none();
        py::object bench = benchmark_dataset;
        if (py::isinstance<py::str>(benchmark_dataset)) {
            if (!datasets.contains(benchmark_dataset)) {
                py::list keys = vm::builtin("list")(datasets);
                throw py::value_error("benchmark_dataset must be one of added datasets: " + vm::py_str(keys));
            }
            bench = datasets[benchmark_dataset];
        }
        py::object frame;
        if (dask_input(bench)) {
            // The benchmark's two columns, lazily: its edges come from the exact dask passes.
            py::list one;
            one.append(tgt);
            py::dict kw;
            kw["_benchmark_score"] = get_score(bench);
            frame = bench[one].attr("assign")(**kw);
        } else {
            py::dict cols;
            cols[tgt] = vm::one_column(bench, tgt, "PerformanceEvaluator");
            cols["_benchmark_score"] = get_score(bench);
            frame = vm::pd().attr("DataFrame")(cols);
        }
        py::dict kw;
        kw["data"] = frame;
        kw["score"] = "_benchmark_score";
        kw["dep"] = tgt;
        kw["nbins"] = attr("pct_bins");
        for (const char* k : {"precision", "min_bin_prop", "include_missing", "equal_freq", "chi2_method",
                              "chi2_p", "init_equi_bins", "tree_binning", "random_state"}) {
            kw[k] = attr(k);
        }
        kw["return_edges"] = true;
        kw["ascending"] = true;
        py::object e = vm::unpack2(self_attr("super_binning")(**kw)).second;
        if (vm::is_none(e) || py::len(e) < 2) {
            throw py::value_error("Cannot generate benchmark bin edges from benchmark_dataset.");
        }
        return vm::builtin("list")(e);
    }

    // One summary of the (name, data, score) triples, in order (`rows`: the
    // one set's row count when already counted).
    py::object evaluate_sets(const std::vector<std::tuple<py::object, py::object, py::object>>& sets,
                             const py::object& save_path, const py::object& rows = py::none()) const {
        py::dict dataset_dict;
        for (auto& [name, data, score] : sets) {
            if (vm::is_none(data)) continue;
            require_two_rows(name, data, rows);
            py::dict entry;
            entry["y_true"] = vm::one_column(data, tgt, "PerformanceEvaluator");
            entry["y_score"] = score;
            dataset_dict[name] = entry;
        }
        if (py::len(dataset_dict) == 0) return vm::pd().attr("DataFrame")();

        py::object summary = evaluation_summary(py::dict(
            py::arg("datasets") = dataset_dict, py::arg("dist_bins") = attr("dist_bins"),
            py::arg("pct_bins") = attr("pct_bins"), py::arg("square_figsize") = 5, py::arg("to_show") = to_show,
            py::arg("save_path") = save_path, py::arg("gains_table") = gains_table,
            py::arg("equal_freq") = attr("equal_freq"), py::arg("pct_bin_edges") = edges),
            with_model() ? py::object(py::str("_mdl_scr")) : attr("scr_name"), "PerformanceEvaluator");
        if (!summary.attr("columns").contains("index")) {
            std::string names;
            for (auto item : dataset_dict) names += (names.empty() ? "" : ", ") + vm::py_repr(item.first);
            throw py::value_error("evaluation of data set(s) " + names +
                                  " returned no metrics: each needs at least two rows with a finite target and score");
        }
        add_lift_and_shift(summary, attr("pct_bins"));

        const bool bench = !vm::is_none(edges);
        py::list gains;
        for (auto& [name, data, score] : sets) {
            py::object part;
            if (vm::is_none(data)) {
                part = gains_placeholder();
            } else {
                py::object score_col = attr("scr_name");
                py::object scored = data;
                if (with_model()) {
                    // The gains table reads the score back from _mdl_scr; a
                    // dask collection gets it on a copy, the caller's left as it is.
                    score_col = py::str("_mdl_scr");
                    if (dask_input(data)) {
                        py::dict kw;
                        kw["_mdl_scr"] = score;
                        scored = data.attr("assign")(**kw);
                    } else {
                        vm::set_values(data, score_col, score);
                    }
                }
                const py::object no = py::bool_(false);
                part = gains_summary_row(scored, tgt, bench ? edges : attr("pct_bins"), score_col, attr("model"),
                                         attr("feature_cols"), bench ? no : attr("chi2_method"),
                                         bench ? no : attr("tree_binning"), [&](const char* k) { return attr(k); });
            }
            vm::set_item(part, py::str("index"), name);
            gains.append(part);
        }
        return merge_gains(summary, gains);
    }

    // The columns a grouped evaluation reads: the group, the target and the
    // score (or the model's features), each once, those of the frame only.
    py::list evaluated_columns(const py::object& data, const py::object& group,
                               const std::vector<const Evaluator*>& evs) const {
        py::list cols;
        py::object have = data.attr("columns");
        auto add = [&](py::handle c) {
            if (!cols.contains(c) && vm::truth(have.attr("__contains__")(c))) cols.append(c);
        };
        add(group);
        for (const Evaluator* e : evs) add(e->tgt);
        if (with_model()) {
            for (py::handle f : attr("feature_cols")) add(f);
        } else {
            add(attr("scr_name"));
        }
        return cols;
    }

    bool batched_figures_safe() const { return groups_may_run_together(to_show, gains_table); }

    py::object grouped(const py::dict& datasets, const py::object& oot_grp_name, const py::object& min_data_size,
                       const py::object& grp_colname) const {
        return grouped_targets({this}, datasets, oot_grp_name, min_data_size, grp_colname)[0];
    }
};

// The evaluation per group of every data set holding the group column, for
// each of `evs` (one per target; the first one's settings hold for all): one
// frame per target, in the order the targets come.  On dask every group and
// target is a chain of small passes; the chains' passes are waited for
// together (see Dask_Bridge.together), and the workers hold the columns every
// target reads once for all of them.
std::vector<py::object> grouped_targets(const std::vector<const Evaluator*>& evs, const py::dict& datasets,
                                        const py::object& oot_grp_name, const py::object& min_data_size,
                                        py::object grp_colname) {
    const Evaluator& first = *evs[0];
    if (vm::is_none(grp_colname)) grp_colname = oot_grp_name;
    const size_t T = evs.size();
    std::vector<py::list> results(T);
    auto add_group = [&](size_t t, py::object res, const py::object& g) {
        if (py::len(res) >= 1) {
            vm::set_item(res, grp_colname, g);
            results[t].append(res);
        }
    };
    bool any_holds = false;
    for (auto item : datasets) {
        py::object name = py::reinterpret_borrow<py::object>(item.first);
        py::object data = py::reinterpret_borrow<py::object>(item.second);
        if (vm::is_none(data) || !data.attr("columns").contains(oot_grp_name)) continue;
        any_holds = true;
        const bool lazy = dask_input(data);
        std::vector<py::object> sizes;
        py::list groups;
        if (lazy) {
            // Every group's passes read the same few columns of the data
            // set: the workers hold them for the call (read once, not once
            // per pass).  One pass counts the rows per group; the small
            // groups are left out there.
            data = vm::dask_bridge("held_columns")(data, first.evaluated_columns(data, oot_grp_name, evs));
            for (const py::object& g : sized_groups(data, oot_grp_name, min_data_size, &sizes)) groups.append(g);
        }
        py::object col = lazy ? py::object(data[oot_grp_name]) : group_column(data, oot_grp_name, "groups");
        if (!lazy) groups = col.attr("sort_values")(py::arg("ascending") = true).attr("unique")().attr("tolist")();
        py::object full_score;   // scored once for all of the data set's groups
        // On dask, each group's rows (with the model's scores of them) are
        // held on the workers once for all its passes and targets: no pass
        // filters the data set, or scores it, again.
        std::vector<std::pair<py::object, py::object>> held;
        if (lazy) {
            py::object score_col = first.attr("scr_name");
            py::list keep;
            for (const Evaluator* e : evs)
                if (!keep.contains(e->tgt)) keep.append(e->tgt);
            if (first.with_model()) {
                score_col = py::str("_mdl_scr");
                py::dict kw;
                kw["_mdl_scr"] = first.get_score(data);
                py::list scored = vm::builtin("list")(keep);
                scored.append(oot_grp_name);
                scored.append(score_col);
                data = vm::dask_bridge("held_columns")(data.attr("assign")(**kw), scored);
                col = data[oot_grp_name];
            }
            if (!keep.contains(score_col)) keep.append(score_col);
            for (py::handle g : groups) {
                py::dict key;
                key[oot_grp_name] = g;
                py::object rows = vm::dask_bridge("held_columns")(vm::dask_bridge("_rows_where")(data, key), keep);
                held.emplace_back(rows, rows[score_col]);
            }
            // The whole data set's columns are let go (the groups' rows are
            // held from them before the workers release them).
            data = col = py::none();
        }
        std::vector<std::pair<size_t, py::object>> kept;   // (target, group) of each call
        std::vector<long long> call_rows;                  // and its rows
        py::list calls;
        for (size_t t = 0; t < T; ++t) {
            const Evaluator* ev = evs[t];
            size_t at = 0;
            for (py::handle g : groups) {
                const size_t gi = at++;
                py::object rows, score, rows_n = py::none();
                if (lazy) {
                    std::tie(rows, score) = held[gi];
                    rows_n = sizes[gi];
                } else {
                    py::object mask = group_mask(col, py::reinterpret_borrow<py::object>(g));
                    py::object n = vm::builtin("int")(mask.attr("sum")());
                    const int ok = PyObject_RichCompareBool(n.ptr(), min_data_size.ptr(), Py_GE);
                    if (ok < 0) throw py::error_already_set();
                    if (!ok) continue;
                    rows = data[mask];
                    if (first.with_model()) {
                        if (!full_score) full_score = first.get_score(data);
                        score = full_score[vm::np().attr("asarray")(mask)];
                    } else {
                        score = rows[first.attr("scr_name")];
                    }
                }
                auto evaluate_group = [ev, name, rows, score, rows_n]() {
                    std::vector<std::tuple<py::object, py::object, py::object>> one_set{{name, rows, score}};
                    return ev->evaluate_sets(one_set, py::none(), rows_n);
                };
                if (lazy) {
                    kept.emplace_back(t, py::reinterpret_borrow<py::object>(g));
                    call_rows.push_back(rows_n.cast<long long>());
                    calls.append(py::cpp_function(evaluate_group));
                } else {
                    add_group(t, evaluate_group(), py::reinterpret_borrow<py::object>(g));
                }
            }
        }
        if (!lazy) continue;
        // On dask each group's evaluation is a chain of small passes: the
        // chains' passes are waited for together, a round trip per step
        // rather than per group, target and step.  Each chain holds its
        // group's counts on the driver (one entry per distinct score) from
        // its first pass to its figure, so the chains run together in waves
        // of at most _evaluator_wave_rows rows (or one group).
        const long long kWaveRows = self_attr("_evaluator_wave_rows").cast<long long>();
        const bool together = first.batched_figures_safe();
        size_t k = 0;
        while (k < kept.size()) {
            if (!together) {
                add_group(kept[k].first, calls[k](), kept[k].second);
                ++k;
                continue;
            }
            py::list wave;
            long long wave_rows = 0;
            size_t end = k;
            while (end < kept.size()) {
                const long long n = call_rows[end];
                if (end > k && wave_rows + n > kWaveRows) break;
                wave_rows += n;
                wave.append(calls[end++]);
            }
            py::list evaluated = vm::dask_bridge("together")(wave, py::str("evaluation by group"));
            for (size_t i = 0; k < end; ++k, ++i) add_group(kept[k].first, evaluated[i], kept[k].second);
        }
    }
    std::vector<py::object> out;
    for (size_t t = 0; t < T; ++t) {
        if (!any_holds) {
            log_warning("PerformanceEvaluator: no data set holds the group column " + vm::py_repr(oot_grp_name) +
                        "; nothing was evaluated");
        }
        out.push_back(py::len(results[t]) == 0 ? vm::pd().attr("DataFrame")()
                                                : vm::pd().attr("concat")(results[t], py::arg("ignore_index") = true));
    }
    return out;
}

py::object init(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}, {"init_equi_bins", vm::kCountOnly}});
    py::object self = a[0];
    for (size_t i = 1; i < a.size(); ++i) py::setattr(self, a.name(i).c_str(), a[i]);
    py::setattr(self, "datasets", py::dict());
    return py::none();
}

py::object add_dataset(vm::Args& a) {
    py::object self = a.get("self");
    const py::object& data = a.get("data");
    // The targets and the score a data set holds are read by the shared rules when it is added, so a data set
    // no evaluation could read is refused before it is kept (a score computed by the model later is read
    // then).  A dask data set by its schema, in the same words: a target of text or dates is refused by its
    // first values (one small pass, only then), a score by its dtype (a category by its categories).
    if (!vm::is_none(data)) {
        const char* what = "PerformanceEvaluator.add_dataset";
        const bool dask = dask_input(data);
        py::object columns = data.attr("columns");
        py::object targets = self.attr("tgt_name");
        py::list names;
        if (py::isinstance<py::str>(targets)) names.append(targets);
        else if (!vm::is_none(targets)) names = vm::builtin("list")(targets);
        if (dask) {
            py::list present;
            py::dict named;
            for (py::handle t : names)
                if (vm::truth(columns.attr("__contains__")(t))) {
                    present.append(t);
                    named[t] = py::str("target column " + vm::py_repr(t));
                }
            if (!present.empty())
                vm::dask_bridge("check_columns")(data, present, present, py::str(what), py::arg("targets") = named);
        } else {
            for (py::handle t : names) vm::check_held_target(data, py::reinterpret_borrow<py::object>(t), what);
        }
        const py::object score = self.attr("scr_name");
        if (!vm::is_none(score) && vm::truth(columns.attr("__contains__")(score))) {
            const std::string subject = "score column " + vm::py_repr(score);
            vm::score_numbers(dask ? vm::dask_parts::column_meta_values(data, score) : vm::one_column(data, score, what),
                              subject, what);
        }
    }
    py::object datasets = self.attr("datasets");
    vm::set_item(datasets, a.get("name"), data);
    return self;
}

// Whether an evaluation of several targets by group runs every target's
// groups in one batch: each data set holding the group column is a dask
// frame, and the groups may be evaluated on threads of their own.
bool targets_together(vm::Args& a, const py::object& self) {
    const py::object& oot_grp_name = a.get("oot_grp_name");
    if (vm::is_none(oot_grp_name)) return false;
    bool any = false;
    py::dict datasets = self.attr("datasets");
    for (auto item : datasets) {
        py::object data = py::reinterpret_borrow<py::object>(item.second);
        if (vm::is_none(data) || !data.attr("columns").contains(oot_grp_name)) continue;
        if (!dask_input(data)) return false;
        any = true;
    }
    return any && groups_may_run_together(a.get("to_show"), a.get("gains_table"));
}

py::object multi_target(vm::Args& a, const py::object& self) {
    py::object labels = vm::builtin("list")(self.attr("tgt_name"));
    py::object kept = self.attr("tgt_name");
    py::list results;
    if (targets_together(a, self)) {
        // Every target's groups in one batch: the chains of all targets and
        // groups wait for their passes together.
        py::dict datasets = self.attr("datasets");
        std::vector<Evaluator> evs;
        for (py::handle lab : labels) {
            evs.push_back(Evaluator{self, a.get("to_show"), a.get("gains_table"), a.get("benchmark_dataset"), py::none(),
                                    py::reinterpret_borrow<py::object>(lab)});
            evs.back().edges = evs.back().benchmark_edges(datasets);
        }
        std::vector<const Evaluator*> ptrs;
        for (const Evaluator& e : evs) ptrs.push_back(&e);
        std::vector<py::object> per = grouped_targets(ptrs, datasets, a.get("oot_grp_name"), a.get("min_data_size"),
                                                      a.get("grp_colname"));
        for (size_t t = 0; t < per.size(); ++t) {
            if (py::len(per[t]) >= 1) {
                per[t].attr("insert")(0, "tgt_name", evs[t].tgt);
                results.append(per[t]);
            }
        }
        labels = py::list();
    }
    try {
        for (py::handle lab : labels) {
            py::setattr(self, "tgt_name", lab);
            py::object res = self.attr("evaluate")(
                py::arg("oot_grp_name") = a.get("oot_grp_name"), py::arg("min_data_size") = a.get("min_data_size"),
                py::arg("grp_colname") = a.get("grp_colname"),
                py::arg("fig_save_path") = suffix_path(a.get("fig_save_path"), py::reinterpret_borrow<py::object>(lab)),
                py::arg("rpt_save_path") = py::none(), py::arg("to_show") = a.get("to_show"),
                py::arg("display") = false, py::arg("gains_table") = a.get("gains_table"),
                py::arg("benchmark_dataset") = a.get("benchmark_dataset"));
            if (py::isinstance(res, vm::pd().attr("DataFrame")) && py::len(res) >= 1) {
                res.attr("insert")(0, "tgt_name", lab);
                results.append(res);
            }
        }
    } catch (...) {
        py::setattr(self, "tgt_name", kept);
        throw;
    }
    py::setattr(self, "tgt_name", kept);
    py::object out = py::len(results) == 0 ? vm::pd().attr("DataFrame")()
                                           : vm::pd().attr("concat")(results, py::arg("ignore_index") = true);
    show_and_write(out, vm::truth(a.get("display")), a.get("rpt_save_path"));
    return out;
}

py::object evaluate(vm::Args& a) {
    py::object self = a.get("self");
    py::dict datasets = self.attr("datasets");
    if (py::len(datasets) == 0) return vm::pd().attr("DataFrame")();
    if (int code = score_input_code(self.attr("scr_name"), self.attr("model"), self.attr("feature_cols"))) {
        return py::int_(code);
    }
    CacheScope scope;
    // The data sets are the caller's frames: a failing evaluation takes the
    // model score and bin columns it wrote out of them again.
    std::vector<py::object> frames;
    for (auto item : datasets) frames.push_back(py::reinterpret_borrow<py::object>(item.second));
    vm::FrameRestore keep(frames, written_columns());
    if (vm::is_list_or_tuple(self.attr("tgt_name"))) return multi_target(a, self);

    const py::object& oot_grp_name = a.get("oot_grp_name");
    if (vm::is_none(oot_grp_name)) {
        // Checked before any scoring, so a short data set is named rather than failing inside the model.
        for (auto item : datasets) {
            if (!vm::is_none(item.second)) {
                require_two_rows(py::reinterpret_borrow<py::object>(item.first),
                                 py::reinterpret_borrow<py::object>(item.second));
            }
        }
    }
    Evaluator ev{self, a.get("to_show"), a.get("gains_table"), a.get("benchmark_dataset"), py::none(),
                 self.attr("tgt_name")};
    ev.edges = ev.benchmark_edges(datasets);
    py::object result;
    if (vm::is_none(oot_grp_name)) {
        std::vector<std::tuple<py::object, py::object, py::object>> sets;
        for (auto item : datasets) {
            py::object data = py::reinterpret_borrow<py::object>(item.second);
            py::object score = vm::is_none(data) ? py::none() : ev.get_score(data);
            sets.emplace_back(py::reinterpret_borrow<py::object>(item.first), data, score);
        }
        result = ev.evaluate_sets(sets, a.get("fig_save_path"));
    } else {
        result = ev.grouped(datasets, oot_grp_name, a.get("min_data_size"), a.get("grp_colname"));
    }
    show_and_write(result, vm::truth(a.get("display")), a.get("rpt_save_path"));
    return result;
}

}  // namespace

void register_evaluator(py::module_& m) {
    const char* cls = "PerformanceEvaluator";
    py::dict ns;
    ns["__doc__"] = py::str(kClassDoc);
    ns["__init__"] = vm::method(
        m, cls, "__init__",
        {vm::req("self"), vm::req("tgt_name"), vm::opt("scr_name", py::none()), vm::opt("model", py::none()),
         vm::opt("feature_cols", py::none()), vm::opt("dist_bins", py::int_(20)), vm::opt("pct_bins", py::int_(10)),
         vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
         vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
         vm::opt("chi2_method", py::bool_(false)), vm::opt("init_equi_bins", py::int_(1000)),
         vm::opt("chi2_p", py::float_(0.9)), vm::opt("tree_binning", py::bool_(false)),
         vm::opt("random_state", py::int_(42))},
        init);
    ns["add_dataset"] =
        vm::method(m, cls, "add_dataset", {vm::req("self"), vm::req("name"), vm::req("data")}, add_dataset, kAddDoc);
    ns["evaluate"] = vm::method(
        m, cls, "evaluate",
        {vm::req("self"), vm::opt("oot_grp_name", py::none()), vm::opt("min_data_size", py::int_(100)),
         vm::opt("grp_colname", py::none()), vm::opt("fig_save_path", py::none()),
         vm::opt("rpt_save_path", py::none()), vm::opt("to_show", py::bool_(false)),
         vm::opt("display", py::bool_(true)), vm::opt("gains_table", py::bool_(false)),
         vm::opt("benchmark_dataset", py::none())},
        evaluate, kEvaluateDoc);
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
    // The most rows whose groups PerformanceEvaluator evaluates together on dask.
    m.attr("_evaluator_wave_rows") = py::int_(4'000'000);
}

}  // namespace perf_ledger
