// get_gains_table: the public gains table, whole or per group.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_columns.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

// Builds one bin table for the whole frame, or one per group and stacks them. The binning settings
// travel in a single dict that is handed on as keywords for each table. In grouped mode the first
// group's table comes first; with sync_range the edges taken from it, or from a separate full
// table, then replace nbins in that dict, and stack_groups calls back for the later groups. The
// order matters: the dict may take the edges only after the first table is built and before the
// stacking starts.
const char* kGainsTableDoc = R"(计算 Gains 表（整体或按组）。

不给 grp_name 时返回整个数据集的 Gains 表（或汇总行 / 代码 -1、-2、-3）；给 grp_name 时
对样本数不少于 min_data_size 的每个组分别计算并纵向拼接，结果末尾加一列组值。

参数:
    data (pd.DataFrame): 数据集
    dep (str): 目标列名（1=坏，0=好）
    nbins (int | list): 分箱数或切点列表，默认 10
    precision (int): 默认 5；min_bin_prop (float): 默认 0.05；include_missing (bool): 默认 True
    score (str | None): 分数列名；model (object | None): 模型；varlist (list | None): 模型特征
    equal_freq (bool): 默认 True；chi2_method (bool): 默认 False
    grp_name (str | None): 分组列名，默认 None
    min_data_size (int): 组的最少样本数，默认 100
    grp_colname (str | None): 结果中组值列的名称，默认同 grp_name
    sync_range (bool): True 时第一组之后的组都使用同一组切点，默认 True
    chi2_p (float): 默认 0.95；init_equi_bins (int): 默认 100；fillna (float): 默认 -999999
    spec_values (list): 默认 []；retSummary (bool): 只返回汇总行，默认 False
    tree_binning (bool): 默认 False；random_state (int): 默认 42；ascending (bool): 默认 False
    withSummary (bool): 追加 "Grand Summary" 行（仅不分组时），默认 False
    wholeGroup (bool): sync_range 与 retSummary 都为 True 时，切点取自全体数据，默认 False
    add_func (callable | None): 每箱额外列的函数，默认 None

返回:
    pd.DataFrame，或分数来源不足时的代码 -1 / -2 / -3（分组与否都一样）。
)";

// Each name here has to exist in both signatures, since it is picked from this call's arguments
// and passed on as a keyword. data is left out because it changes from table to table, and the
// grouping arguments because the single-table entry does not take them.
const char* const kSingleKeys[] = {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "score",
                                   "model", "varlist", "equal_freq", "chi2_method", "chi2_p", "init_equi_bins",
                                   "fillna", "spec_values", "retSummary", "tree_binning", "random_state",
                                   "ascending", "withSummary", "add_func"};

// Makes a new keyword dict per call, so the caller may change settings between two tables. The
// result can be an int code instead of a frame when the score inputs are incomplete.
py::object single(const py::object& data, const py::dict& settings) {
    py::dict kw;
    kw["data"] = data;
    for (const char* k : kSingleKeys) kw[k] = settings[k];
    return self_attr("_get_gains_table_single")(**kw);
}

py::object gains_table(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& data = a.get("data");
    py::object grp_name = a.get("grp_name");
    py::dict settings = a.pick_range(kSingleKeys);
    for (const char* p : {"dep", "score"}) vm::require_columns(data, a.get(p), p, "get_gains_table");
    // Set up before the first table and alive until the return, so a failure in a later group is
    // covered as well as one in the first.
    vm::FrameRestore keep({data}, written_columns());
    // The caller's own frame goes in here, not a copy, so the columns written by a successful
    // ungrouped call stay in it. withSummary still counts on this path.
    if (vm::is_none(grp_name)) return single(data, settings);

    // Incomplete score inputs get the ungrouped answer, before any grouping.
    if (int code = score_input_code(a.get("score"), a.get("model"), a.get("varlist"))) return py::int_(code);
    // Checked only now, so that incomplete score inputs yield their code even when the group
    // column is wrong too.
    vm::require_columns(data, grp_name, "grp_name", "get_gains_table");
    check_group_column(grp_name, a.get("score"), a.get("dep"), "gains table");

    py::object grp_colname = vm::is_none(a.get("grp_colname")) ? grp_name : a.get("grp_colname");
    const py::object& min_data_size = a.get("min_data_size");
    const bool sync_range = vm::truth(a.get("sync_range"));
    const bool ret_summary = vm::truth(a.get("retSummary"));
    const bool whole_group = vm::truth(a.get("wholeGroup"));
    // A total row per group would end up between the groups of the stacked table, and among the
    // rows whose labels give the shared edges.
    settings["withSummary"] = false;

    std::vector<py::object> valid = sized_groups(data, grp_name, min_data_size);
    // With groups of 60 and 80 rows and min_data_size 100 no group is left. The whole-data table
    // is then computed just for its column names, with the group column added, and an empty frame
    // with those columns is returned.
    if (valid.empty()) {
        py::object whole = single(unwritten(data), settings);
        vm::set_item(whole, grp_colname, vm::np().attr("nan"));
        return empty_bin_table(whole.attr("columns"));
    }

    // Groups come in ascending order of value: with A 150, B 40 and C 300 rows and a minimum of
    // 100, A is first, B is dropped and C follows A's edges.
    const py::object& first_grp = valid.front();
    py::object data_grp = group_rows(data, grp_name, first_grp);
    // Starts as a null object, not None; the test for it below tells whether the summary branch
    // has already supplied the edges.
    py::object edges;   // the later groups' bin edges, when they share the range
    if (sync_range && ret_summary) {
        // Summary rows hold no bins: the edges come from a full table of the
        // first group, or of all data with wholeGroup.
        py::dict full_settings = settings.attr("copy")();
        // Changed in a copy, so that the group tables built from settings still return summary
        // rows.
        full_settings["retSummary"] = false;
        edges = shared_edges(single(whole_group ? unwritten(data) : data_grp, full_settings));
    }
    // Runs before settings receives the edges, so the first group is binned with the caller's own
    // nbins.
    py::object fnl_df = single(data_grp, settings);
    vm::set_item(fnl_df, grp_colname, first_grp);
    if (sync_range) {
        if (!edges) edges = shared_edges(fnl_df);
        // From here on nbins is a list, for example -inf, 0.2, 0.5, inf for three bins in place of
        // a count of 10. Fixed edges leave no cuts for equal_freq or chi2_method to choose, hence
        // both are turned off.
        settings["nbins"] = edges;
        settings["equal_freq"] = false;
        settings["chi2_method"] = false;
    }

    // The lambda holds settings by reference and so sees the edges set above; without sync_range
    // each later group finds its own.
    return stack_groups(fnl_df, valid, data, grp_name, grp_colname,
                        [&](const py::object& rows) { return single(rows, settings); });
}

}  // namespace

void register_gains_table(py::module_& m) {
    // The grouping arguments sit in the middle, so positions after chi2_method differ from those
    // of _get_gains_table_single.
    vm::def(m, "get_gains_table",
            {vm::req("data"), vm::req("dep"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("score", py::none()), vm::opt("model", py::none()), vm::opt("varlist", py::none()),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("chi2_method", py::bool_(false)),
             vm::opt("grp_name", py::none()), vm::opt("min_data_size", py::int_(100)),
             vm::opt("grp_colname", py::none()), vm::opt("sync_range", py::bool_(true)),
             vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(100)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
             vm::opt("retSummary", py::bool_(false)), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42)), vm::opt("ascending", py::bool_(false)),
             vm::opt("withSummary", py::bool_(false)), vm::opt("wholeGroup", py::bool_(false)),
             vm::opt("add_func", py::none())},
            gains_table, kGainsTableDoc);
}

}  // namespace perf_ledger
