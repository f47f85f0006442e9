// get_gains_table_by_cust_metrics: the public custom-metric gains table,
// whole or per group on shared bin edges.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

// Builds a gains table of business metrics per score bin, either for a whole data set or for each
// large enough group. cust_gains_table picks the binning settings out of the arguments once, and
// single hands them by keyword to _get_cust_gains_table_single for each table. In a grouped run
// the first group goes first, because its bin edges may overwrite the shared settings before the
// later groups are binned and stacked beneath it.
const char* kCustGainsDoc = R"(按自定义业务指标计算 Gains 表（整体或按组）。

不给 grp_name 时返回整个数据集的表（或代码 -1、-2、-3）；给 grp_name 时对样本数不少于
min_data_size 的每个组分别计算并纵向拼接，末尾加一列组值；sync_range 为 True 时，
第一组之后的组都按第一组的箱边界（两端补 -inf 与 inf）分箱。

参数:
    data (pd.DataFrame): 数据集
    dep (str): 目标列名（1=坏，0=好）
    nbins, precision, min_bin_prop, include_missing, equal_freq, chi2_method, chi2_p,
    init_equi_bins, fillna, spec_values, tree_binning, random_state, ascending: 分箱参数
    score (str | None): 分数列名；model (object | None): 模型；varlist (list | None): 模型特征
    grp_name (str | None): 分组列名，默认 None
    min_data_size (int): 组的最少样本数，默认 100
    grp_colname (str | None): 结果中组值列的名称，默认同 grp_name
    sync_range (bool): 是否让后续组使用第一组的箱边界，默认 True
    eval_metrics (list): 指标列，默认 ["age", "monthly_income", "education"]
    metric_agg_func (str | callable): 指标的聚合方式，默认 "mean"
    withSummary (bool): 每张表是否追加 "Grand Summary" 合计行，默认 False

返回:
    pd.DataFrame，或分数来源不足时的代码 -1 / -2 / -3。
)";

// Each name must be a keyword of _get_cust_gains_table_single, since single passes them all on.
// The grouping arguments stay out because that function does not take them.
const char* const kSingleKeys[] = {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "score",
                                   "model", "varlist", "equal_freq", "chi2_method", "chi2_p", "init_equi_bins",
                                   "fillna", "spec_values", "eval_metrics", "tree_binning", "random_state",
                                   "metric_agg_func", "ascending", "withSummary"};

// Returns a table, or the integer code -1, -2 or -3 when the score inputs are incomplete. Grouped
// callers rule the codes out first, as they go on to use the result as a frame.
py::object single(const py::object& data, const py::dict& settings) {
    py::dict kw;
    kw["data"] = data;
    for (const char* k : kSingleKeys) kw[k] = settings[k];
    return self_attr("_get_cust_gains_table_single")(**kw);
}

// The bin rows of a table, without its "Grand Summary" total row.
py::object bin_rows(const py::object& table) {
    py::object first_level = table.attr("index").attr("get_level_values")(0);
    // Index levels 1, 2, "Grand Summary" give the mask true, true, false. The total row has an
    // empty range label, so it has no edges to offer. Without a total row the mask keeps
    // everything.
    py::object keep = vm::np().attr("asarray")(first_level.attr("__ne__")(py::str("Grand Summary")));
    return table[keep];
}

py::object cust_gains_table(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& data = a.get("data");
    refuse_dask_metrics(data);
    py::object grp_name = a.get("grp_name");
    py::dict settings = a.pick_range(kSingleKeys);
    vm::FrameRestore keep({data}, written_columns());
    if (vm::is_none(grp_name)) return single(data, settings);

    // Incomplete score inputs get the ungrouped answer, before any grouping.
    if (int code = score_input_code(a.get("score"), a.get("model"), a.get("varlist"))) return py::int_(code);
    check_group_column(grp_name, a.get("score"), a.get("dep"), "custom-metric gains table");

    py::object grp_colname = vm::is_none(a.get("grp_colname")) ? grp_name : a.get("grp_colname");
    std::vector<py::object> valid = sized_groups(data, grp_name, a.get("min_data_size"));
    if (valid.empty()) {
        // With no group large enough, the whole data set is binned just to learn the column names,
        // so an empty result has the same columns as a filled one.
        py::list columns = single(unwritten(data), settings).attr("columns").attr("tolist")();
        columns.append(grp_colname);
        return empty_bin_table(columns);
    }

    py::object result = single(group_rows(data, grp_name, valid.front()), settings);
    if (vm::truth(a.get("sync_range"))) {
        // Edges come from the first group's bin rows; -inf and inf keep a later
        // group's scores beyond that range inside the outer bins.
        settings["nbins"] = shared_edges(bin_rows(result));
        // nbins now holds explicit edges, so the searches for cut points are turned off. This must
        // follow the first group's table, which needs the caller's own settings.
        settings["equal_freq"] = false;
        settings["chi2_method"] = false;
    }
    vm::set_item(result, grp_colname, valid.front());
    // The lambda refers to settings rather than copying it, so it sees the shared edges when
    // sync_range is on and the original bin count otherwise.
    return stack_groups(result, valid, data, grp_name, grp_colname,
                        [&](const py::object& rows) { return single(rows, settings); });
}

}  // namespace

void register_cust_gains_table(py::module_& m) {
    // These defaults reach the binning because every setting is forwarded explicitly:
    // init_equi_bins is 100 and ascending true here, not the 2000 and false of
    // _get_gains_by_custom_metrics_scr.
    vm::def(m, "get_gains_table_by_cust_metrics",
            {vm::req("data"), vm::req("dep"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("score", py::none()), vm::opt("model", py::none()), vm::opt("varlist", py::none()),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("chi2_method", py::bool_(false)),
             vm::opt("grp_name", py::none()), vm::opt("min_data_size", py::int_(100)),
             vm::opt("grp_colname", py::none()), vm::opt("sync_range", py::bool_(true)),
             vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(100)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
             vm::opt("tree_binning", py::bool_(false)), vm::opt("random_state", py::int_(42)),
             vm::opt("ascending", py::bool_(true)), vm::opt("eval_metrics", default_metrics()),
             vm::opt("metric_agg_func", py::str("mean")), vm::opt("withSummary", py::bool_(false))},
            cust_gains_table, kCustGainsDoc);
}

}  // namespace perf_ledger
