// _get_gains_table_single: the gains table of one data set from a score
// column, or from a model and its feature list.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"

namespace perf_ledger {

namespace {

// Binds a forwarding entry: the handler checks the two bin-count arguments and leaves the rest to
// forward_scored, which settles the score column and calls _get_gains_table_scr. No binning
// happens here. get_gains_table comes through this entry too, by keyword, for a whole frame or for
// one group's rows, so the argument names must stay the same in both.
const char* kGainsSingleDoc = R"(计算单个数据集的 Gains 表（给定分数列，或模型与特征列表）。

未给分数列时用模型的 predict_proba 第二列（坏样本概率）打分，写入 data 的 "_mdl_scr" 列。

参数:
    data (pd.DataFrame): 数据集
    dep (str): 目标列名
    nbins, precision, min_bin_prop, include_missing, equal_freq, chi2_method, chi2_p,
    init_equi_bins (默认 100), fillna, spec_values, tree_binning, random_state, ascending:
        分箱参数，原样传给 _get_gains_table_scr
    score (str | None): 分数列名，默认 None
    model (object | None): 已训练的二分类模型，默认 None
    varlist (list | None): 模型特征列表（按模型顺序），默认 None
    retSummary (bool): 是否只返回一行汇总，默认 False
    withSummary (bool): 是否追加 "Grand Summary" 行，默认 False
    add_func (callable | None): 每箱额外列的函数，默认 None

返回:
    pd.DataFrame: Gains 表或汇总行；
    int: -1（分数列、模型、特征列表都未给）、-2（只给特征列表）、-3（只给模型）。
)";

py::object gains_table_single(vm::Args& a) {
    // nbins must also accept a list of edges, because get_gains_table sends the shared edges of
    // later groups back in through it; init_equi_bins is only ever a number of bins.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    // The list leaves out data, score, model and varlist, which serve to settle the score column.
    // A setting newly added to the signature reaches the target only when it is listed here as
    // well.
    return forward_scored(a, "gains table", "_get_gains_table_scr",
                          {"dep", "nbins", "precision", "min_bin_prop", "include_missing", "equal_freq", "chi2_method",
                           "chi2_p", "init_equi_bins", "fillna", "spec_values", "retSummary", "tree_binning",
                           "random_state", "ascending", "withSummary", "add_func"});
}

}  // namespace

// The defaults matter to direct callers only: get_gains_table passes each of these arguments
// explicitly.
void register_gains_single(py::module_& m) {
    vm::def(m, "_get_gains_table_single",
            {vm::req("data"), vm::req("dep"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("score", py::none()), vm::opt("model", py::none()), vm::opt("varlist", py::none()),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("chi2_method", py::bool_(false)),
             vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(100)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
             vm::opt("retSummary", py::bool_(false)), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42)), vm::opt("ascending", py::bool_(false)),
             vm::opt("withSummary", py::bool_(false)), vm::opt("add_func", py::none())},
            gains_table_single, kGainsSingleDoc);
}

}  // namespace perf_ledger
