// _get_gains_by_custom_metrics_scr and _get_cust_gains_table_single: per
// score bin a few score and target statistics next to business metrics.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_columns.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

// The aggregation as an error names it: a name in quotes, a callable by its
// __name__ (its repr when it has none).
std::string agg_label(const py::object& agg_func) {
    if (py::isinstance<py::str>(agg_func)) return vm::py_repr(agg_func);
    py::object name = py::getattr(agg_func, "__name__", py::none());
    return py::isinstance<py::str>(name) ? vm::py_str(name) : vm::py_repr(agg_func);
}

// One column's aggregation (`who`: the call and the column's part in it).
// What it raises comes back as the same exception type naming the column,
// its dtype and the aggregation, with the original as its cause (pandas' own message names neither column nor
// callable).  A warning turned into an error, MemoryError and what is not an
// Exception pass unchanged; so does, with the message added as a note, an
// exception type that cannot be built from a message alone.
py::object aggregate_named(const std::string& who, const py::object& frame, py::handle column, const std::string& agg,
                           const std::function<py::object()>& aggregate) {
    try {
        return aggregate();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError) || e.matches(PyExc_Warning)) throw;
        // pandas quotes the joined text of a bin, which can be long; the cause keeps it whole.
        py::str why(e.value());
        if (py::len(why) > 300) why = py::str(why[py::slice(0, 300, 1)]) + py::str("...");
        const std::string msg = who + " " + vm::py_repr(column) + " (dtype " +
                                vm::py_str(frame[column].attr("dtype")) + ") cannot be aggregated with " + agg +
                                ": " + vm::py_str(why);
        py::object type = e.type(), original = e.value();
        py::object named;
        try {
            named = type(msg);
        } catch (py::error_already_set&) {
        }
        if (!named || !py::isinstance(named, type)) {
            original.attr("add_note")(msg);
            throw;
        }
        PyException_SetCause(named.ptr(), original.inc_ref().ptr());
        PyException_SetContext(named.ptr(), original.inc_ref().ptr());
        PyErr_SetObject(type.ptr(), named.ptr());
        throw py::error_already_set();
    }
}

namespace {

const char* kCustScrDoc = R"(按自定义业务指标计算单个分数列的 Gains 表。

用 super_binning 对分数分箱，每箱给出 MIN、MAX、N、AVG_SCORE、AVG_BAD、N_BAD、N_GOOD，
以及 eval_metrics 中每个指标按 metric_agg_func 聚合的值。

参数:
    data (pd.DataFrame): 数据集
    score (str): 分数列名
    dep (str): 目标列名（1=坏，0=好）
    nbins, precision, min_bin_prop, include_missing, equal_freq, chi2_method, chi2_p,
    init_equi_bins (默认 2000), fillna, spec_values, tree_binning, random_state:
        分箱参数，原样传给 super_binning
    eval_metrics (list): 需要按箱聚合的指标列，默认 ["age", "monthly_income", "education"]
    metric_agg_func (str | callable): 指标的聚合方式，默认 "mean"
    ascending (bool): 箱的编号方向，默认 False（从最高分箱开始）
    withSummary (bool): 是否追加 "Grand Summary" 合计行（指标取全体均值），默认 False

返回:
    pd.DataFrame: 索引 (_bin_num, _bin_range) 的自定义指标 Gains 表。
)";

const char* kCustSingleDoc = R"(计算单个数据集的自定义指标 Gains 表（给定分数列，或模型与特征列表）。

未给分数列时用模型的 predict_proba 第二列（坏样本概率）打分，写入 data 的 "_mdl_scr" 列。

参数:
    data (pd.DataFrame): 数据集
    dep (str): 目标列名
    score (str | None): 分数列名；model (object | None): 模型；varlist (list | None): 模型特征
    init_equi_bins (int): 默认 100；ascending (bool): 默认 True
    其余参数同 _get_gains_by_custom_metrics_scr

返回:
    pd.DataFrame；或 -1（分数列、模型、特征列表都未给）、-2（只给特征列表）、-3（只给模型）。
)";

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool integer_dtype(const py::object& series) {
    py::object np = vm::np();
    return vm::truth(np.attr("issubdtype")(series.attr("dtype"), np.attr("integer"))) ||
           vm::truth(np.attr("issubdtype")(series.attr("dtype"), np.attr("bool_")));
}


py::object aggregate_metric(const py::object& frame, py::handle column, const std::string& agg,
                            const std::function<py::object()>& aggregate) {
    return aggregate_named("custom-metric gains table: metric column", frame, column, agg, aggregate);
}

// The target as the table counts it: a category by its values, a pyarrow or
// nullable number column as the numpy column a numpy frame holds (float64
// with NaN where values are missing).  The caller's column is left alone.
py::object counted_target(const py::object& res, const py::object& dep) {
    py::object t = vm::numeric_target(res[dep], dep, "custom-metric gains table");
    py::object plain = vm::plain_columns(t.attr("to_frame")());
    return plain.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(0))];
}

// The seven per-bin statistics and the metric columns, one row per (bin number, label) pair.
// `integer_score`: the caller's score column is read as integers (its
// minima and maxima stay integers).
py::object bin_table(const py::object& res, const py::object& score, const py::object& dep,
                     const py::object& eval_metrics, const py::object& agg_func, bool integer_score) {
    py::object pd = vm::pd();
    py::object np = vm::np();
    vm::PairCodes pc = vm::pair_codes(res[py::str(kBinNum)], res[py::str(kBinRange)]);
    // A nullable score as the numpy column (Int64: int64, with NA: float64 with NaN).
    py::object sc_col = vm::score_numbers(res[score], "score column " + vm::py_repr(score), "custom-metric gains table"),
               tg_col = counted_target(res, dep);
    auto scores = vm::float_column(sc_col);
    auto targets = vm::float_column(tg_col);
    const size_t n = static_cast<size_t>(scores.shape(0));
    const size_t G = pc.a.size();
    if (pc.codes.size() != n || static_cast<size_t>(targets.shape(0)) != n)
        throw py::value_error("custom-metric gains table: the binned score, target and bin columns differ in length");
    vm::BinStats st = vm::bin_stats(pc.codes.data(), scores.data(), targets.data(), n, G, false);
    const bool score_f32 = vm::is_float32_column(sc_col);

    auto mn = farr(G), mx = farr(G), avg_s = farr(G), avg_b = farr(G), n_bad = farr(G);
    py::array_t<int64_t> cnt(static_cast<py::ssize_t>(G)), n_good(static_cast<py::ssize_t>(G));
    for (size_t g = 0; g < G; ++g) {
        mn.mutable_data()[g] = st.score_min[g];
        mx.mutable_data()[g] = st.score_max[g];
        // Rows without a bin number form a group of their own that counts none of them.
        cnt.mutable_data()[g] = vm::is_missing_scalar(pc.a[g]) ? 0 : st.n[g];
        avg_s.mutable_data()[g] = vm::mean_score(st, g, score_f32);
        avg_b.mutable_data()[g] = st.target_n[g] > 0 ? st.target_sum[g] / double(st.target_n[g]) : kNaN;
        n_bad.mutable_data()[g] = st.target_sum[g];
        n_good.mutable_data()[g] = st.n_zero[g];
    }

    py::object index = bin_index(pc.a, pc.b);
    // Integer scores and targets keep integer minima, maxima and bad counts.
    py::object mn_col = mn, mx_col = mx, bad_col = n_bad;
    if (integer_score) {
        mn_col = mn.attr("astype")(sc_col.attr("dtype"));
        mx_col = mx.attr("astype")(sc_col.attr("dtype"));
    }
    if (integer_dtype(tg_col)) bad_col = n_bad.attr("astype")(np.attr("int64"));
    py::dict cols;
    cols["MIN"] = mn_col;
    cols["MAX"] = mx_col;
    cols["N"] = cnt;
    cols["AVG_SCORE"] = score_f32 ? py::object(avg_s.attr("astype")("float32")) : py::object(avg_s);
    cols["AVG_BAD"] = avg_b;
    cols["N_BAD"] = bad_col;
    cols["N_GOOD"] = n_good;
    py::object table = pd.attr("DataFrame")(cols, py::arg("index") = index);

    // Metric columns, keyed by the same group codes: each column aggregated on
    // its own, as agg with a dict of them does, so a failing one is named.
    py::dict mapping;
    for (py::handle m : eval_metrics) mapping[m] = agg_func;
    if (py::len(mapping) == 0) return table;
    py::array_t<int64_t> codes(static_cast<py::ssize_t>(n));
    std::copy(pc.codes.begin(), pc.codes.end(), codes.mutable_data());
    py::object groups = res.attr("groupby")(codes, py::arg("sort") = true);
    const std::string agg = agg_label(agg_func);
    py::list parts;
    for (auto item : mapping) {
        py::dict one;
        one[item.first] = item.second;
        parts.append(aggregate_metric(res, item.first, agg, [&] { return groups.attr("agg")(one); }));
    }
    py::object metrics = pd.attr("concat")(parts, py::arg("axis") = 1);
    metrics = metrics.attr("set_axis")(index, py::arg("axis") = 0);
    return table.attr("join")(metrics, py::arg("how") = "inner");
}

py::object with_total_row(const py::object& table, const py::object& res, const py::object& score,
                          const py::object& dep, const py::object& eval_metrics) {
    py::object sc = vm::score_numbers(res[score], "score column " + vm::py_repr(score), "custom-metric gains table");
    py::object tg = counted_target(res, dep);
    py::dict g;
    g["MIN"] = sc.attr("min")();
    g["MAX"] = sc.attr("max")();
    g["N"] = res.attr("shape")[py::int_(0)];
    g["AVG_SCORE"] = sc.attr("mean")();
    g["AVG_BAD"] = tg.attr("mean")();
    g["N_BAD"] = tg.attr("sum")();
    g["N_GOOD"] = tg.attr("__eq__")(0).attr("sum")();
    for (py::handle m : eval_metrics)
        g[m] = aggregate_metric(res, m, "'mean' for the Grand Summary row", [&] { return res[m].attr("mean")(); });
    py::list idx;
    idx.append(py::make_tuple("Grand Summary", ""));
    return append_total_row(table, vm::pd().attr("DataFrame")(py::list(py::make_tuple(g)), py::arg("index") = idx));
}

// Before binning writes into the caller's frame: every metric names one
// column of `data`.  A column the aggregation then fails on is named by
// aggregate_metric, and the frame guard takes the bin columns back.
}  // namespace

// The metrics' aggregation (any function) does not merge across partitions:
// a dask frame is refused by name before any pass.
void refuse_dask_metrics(const py::object& data) {
    if (vm::is_dask(data))
        vm::dask_not_implemented("custom-metric gains table", "aggregating the metric columns per bin");
}

namespace {

void check_metrics(const py::object& data, const py::object& eval_metrics) {
    for (py::handle m : eval_metrics) vm::one_column(data, m, "custom-metric gains table");
}

py::object cust_scr(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& data = a.get("data");
    refuse_dask_metrics(data);
    const py::object& score = a.get("score");
    const py::object& dep = a.get("dep");
    const py::object& eval_metrics = a.get("eval_metrics");
    vm::FrameRestore keep({data}, written_columns());
    check_score_target(data, score, dep, "custom-metric gains table");
    check_metrics(data, eval_metrics);
    // Read as the numpy column: an Int64 score as int64, one with NA as the
    // float score with NaN (whose minima are floats, whatever rows binning keeps).
    const bool integer_score =
        integer_dtype(vm::score_numbers(vm::one_column(data, score, "custom-metric gains table"),
                                        "score column " + vm::py_repr(score), "custom-metric gains table"));
    // Decimal and float16 metrics are aggregated as their float64 numbers: a
    // decimal's mean would be rounded to its scale, a float16's (pandas 2)
    // summed in float16.
    py::object res = vm::wide_number_columns(binned_scores(a), eval_metrics);

    py::object table = bin_table(res, score, dep, eval_metrics, a.get("metric_agg_func"), integer_score);
    if (!vm::truth(a.get("withSummary"))) return table;
    return with_total_row(table, res, score, dep, eval_metrics);
}

py::object cust_single(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    refuse_dask_metrics(a.get("data"));
    return forward_scored(a, "custom-metric gains table", "_get_gains_by_custom_metrics_scr",
                          {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "equal_freq", "chi2_method",
                           "chi2_p", "init_equi_bins", "fillna", "spec_values", "eval_metrics", "tree_binning",
                           "random_state", "metric_agg_func", "ascending", "withSummary"});
}

}  // namespace

py::list default_metrics() {
    py::list l;
    l.append("age");
    l.append("monthly_income");
    l.append("education");
    return l;
}

void register_custom_metrics(py::module_& m) {
    vm::def(m, "_get_gains_by_custom_metrics_scr",
            {vm::req("data"), vm::req("score"), vm::req("dep"), vm::opt("nbins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(true)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("chi2_p", py::float_(0.95)),
             vm::opt("init_equi_bins", py::int_(2000)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::list()), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42)), vm::opt("eval_metrics", default_metrics()),
             vm::opt("metric_agg_func", py::str("mean")), vm::opt("ascending", py::bool_(false)),
             vm::opt("withSummary", py::bool_(false))},
            cust_scr, kCustScrDoc);
    vm::def(m, "_get_cust_gains_table_single",
            {vm::req("data"), vm::req("dep"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("score", py::none()), vm::opt("model", py::none()), vm::opt("varlist", py::none()),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("chi2_method", py::bool_(false)),
             vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(100)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
             vm::opt("tree_binning", py::bool_(false)), vm::opt("random_state", py::int_(42)),
             vm::opt("ascending", py::bool_(true)), vm::opt("eval_metrics", default_metrics()),
             vm::opt("metric_agg_func", py::str("mean")), vm::opt("withSummary", py::bool_(false))},
            cust_single, kCustSingleDoc);
}

}  // namespace perf_ledger
