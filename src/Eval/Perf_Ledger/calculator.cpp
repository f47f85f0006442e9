// GainsTableCalculator: a holder of gains-table settings for one data set.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"

namespace perf_ledger {

namespace {

// Stored as the class's __doc__ in register_calculator, so this text is what help() shows at run
// time.
const char* kClassDoc = R"(Gains 表计算器：保存一个数据集的目标、分数（或模型与特征）及分箱设置，
按需计算整体或分组的 Gains 表（调用 get_gains_table）。

示例:
    >>> calc = GainsTableCalculator(df, 'target', score='score')
    >>> calc.calculate()
    >>> calc.calculate(grp_name='region')
)";

// The defaults quoted here are typed by hand; the ones that take effect are the vm::opt values in
// register_calculator, so change both together.
const char* kInitDoc = R"(保存设置，不做检查、不复制数据。

参数:
    data (pd.DataFrame): 数据集
    dep (str): 目标列名
    nbins (int | list): 默认 10；precision (int): 默认 5；min_bin_prop (float): 默认 0.05
    include_missing (bool): 默认 True
    score (str | None), model (object | None), varlist (list | None): 分数来源，默认 None
    equal_freq (bool): 默认 True；chi2_method (bool): 默认 False；chi2_p (float): 默认 0.95
    init_equi_bins (int): 默认 100；fillna (float): 默认 -999999；spec_values (list): 默认 []
    tree_binning (bool): 默认 False；random_state (int): 默认 42；ascending (bool): 默认 False
)";

const char* kCalculateDoc = R"(按保存的设置计算 Gains 表。

参数:
    grp_name (str | None): 分组列名，默认 None（不分组）
    min_data_size (int): 分组最少样本数，默认 100
    grp_colname (str | None): 结果中分组列的名称，默认同 grp_name
    sync_range (bool): 各组是否共用切点，默认 True
    retSummary (bool): 是否只返回汇总行，默认 False
    withSummary (bool): 是否追加 "Grand Summary" 行（仅不分组时），默认 False
    wholeGroup (bool): 共用切点是否取自全体数据，默认 False
    add_func (callable | None): 每箱额外列的函数，默认 None

返回:
    pd.DataFrame 或 int（分数来源不足时的代码 -1/-2/-3）
)";

// Each name serves three times: as a constructor parameter, as an attribute of the object, and as
// a keyword of get_gains_table. The order must follow the __init__ parameter list after self,
// because init pairs the two by position alone; a swapped entry would store values under the wrong
// names without an error.
const char* const kAttrs[] = {"data", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                              "score", "model", "varlist", "equal_freq", "chi2_method", "chi2_p",
                              "init_equi_bins", "fillna", "spec_values", "tree_binning", "random_state",
                              "ascending"};

py::object init(vm::Args& a) {
    // Runs before the first setattr, so a call rejected here leaves no settings on the object.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    py::object self = a[0];
    // The + 1 skips self: i = 0 stores a[1] as data, and i = 17 stores a[18] as ascending.
    for (size_t i = 0; i < std::size(kAttrs); ++i) py::setattr(self, kAttrs[i], a[i + 1]);
    return py::none();
}

// Settings are read from the object at call time, so an attribute reassigned after construction
// takes effect on the next call. The result is returned without being kept on the object.
py::object calculate(vm::Args& a) {
    py::object self = a[0];
    // The object's settings plus this call's grouping and output options.
    py::dict kw = a.pick({"grp_name", "min_data_size", "grp_colname", "sync_range", "retSummary", "withSummary",
                          "wholeGroup", "add_func"});
    // These names and the picked ones do not overlap, so neither set overwrites the other. A
    // deleted attribute raises AttributeError here.
    for (const char* k : kAttrs) kw[k] = self.attr(k);
    return self_attr("get_gains_table")(**kw);
}

}  // namespace

void register_calculator(py::module_& m) {
    const char* cls = "GainsTableCalculator";
    py::dict ns;
    ns["__doc__"] = py::str(kClassDoc);
    ns["__init__"] = vm::method(
        m, cls, "__init__",
        {vm::req("self"), vm::req("data"), vm::req("dep"), vm::opt("nbins", py::int_(10)),
         vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
         vm::opt("include_missing", py::bool_(true)), vm::opt("score", py::none()), vm::opt("model", py::none()),
         vm::opt("varlist", py::none()), vm::opt("equal_freq", py::bool_(true)),
         vm::opt("chi2_method", py::bool_(false)), vm::opt("chi2_p", py::float_(0.95)),
         vm::opt("init_equi_bins", py::int_(100)), vm::opt("fillna", py::int_(-999999)),
         vm::opt("spec_values", py::list()), vm::opt("tree_binning", py::bool_(false)),
         vm::opt("random_state", py::int_(42)), vm::opt("ascending", py::bool_(false))},
        init, kInitDoc);
    // The option names must match the strings that calculate passes to a.pick.
    ns["calculate"] = vm::method(
        m, cls, "calculate",
        {vm::req("self"), vm::opt("grp_name", py::none()), vm::opt("min_data_size", py::int_(100)),
         vm::opt("grp_colname", py::none()), vm::opt("sync_range", py::bool_(true)),
         vm::opt("retSummary", py::bool_(false)), vm::opt("withSummary", py::bool_(false)),
         vm::opt("wholeGroup", py::bool_(false)), vm::opt("add_func", py::none())},
        calculate, kCalculateDoc);
    // Comes last because the class is built from ns, which must already hold the docstring and
    // both methods.
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
}

}  // namespace perf_ledger
