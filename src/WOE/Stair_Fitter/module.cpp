// Module top level of Velmora.WOE.Stair_Fitter.
#include "WOE/Stair_Fitter/stair_fitter.hpp"

namespace {

// Runs when Python imports the extension and puts the binner class together. It first sets module
// attributes: standard libraries, numpy, pandas, matplotlib, a logger and two string constants.
// Six register functions then put the methods into one shared dict, and they also receive the
// module itself so that they can add module-level functions. The methods are copied into the class
// namespace in a fixed order, and the class is created last, because it needs the finished
// namespace.
const char* kModuleDoc = R"(Stair_Fitter.py

贪心单调 WOE 分箱器 — 可复用独立类

用法示例:
    binner = MonotoneWOEBinner(
        feature_cols=['score', 'income', 'tenure'],
        target_col='is_bad',
        n_init_bins=20,
        min_bin_size=0.03,
        special_values=[-1, -100],
        cate_feats=['city_grade', 'channel'],
    )
    binner.fit(df)                                   # 贪心单调分箱
    binner.fit(df, chi2_binning=True)                # 贪心 + 卡方后合并
    binner.refine_cate(max_bins=3)                   # 类别聚类
    bins = binner.get_final_bins()
    edges = binner.get_bin_edges()

    binner2 = MonotoneWOEBinner(feature_cols=[], target_col='is_bad')
    binner2.load_woe_bins(bins)
    df_woe = binner2.apply_woe(df)

    binner.export_woe_report('/path/to/report.xlsx')
    binner.plot_woe_graph('/path/to/charts/')
    binner.plot_woe_graph('/path/to/charts/', group_name='month', _df_for_group=df)

依赖: pandas, numpy, matplotlib, xlsxwriter, pillow
Excel 报告通过外部工作簿写入器 Sheetwright 写出（Sheetwright 本身依赖 xlsxwriter 与 pillow）。
)";

const char* kClassDoc = R"(贪心合并单调 WOE 分箱器（支持特殊值单独分箱 + 可选卡方后合并）。

Parameters
----------
feature_cols : List[str]
    数值特征列（必填）
target_col : str
    目标列，1 = 坏，0 = 好（必填）
n_init_bins : int, default 20
    初始等频分箱数
min_bin_size : float, default 0.03
    最小箱占比：拟合后少于 max(5, int(n × min_bin_size)) 行（n 为非缺失的
    正常值个数）的数值箱并入坏率更接近的相邻箱；0 表示不限制
min_n_bins : int, default 2
    合并停止时的最少箱数（不含特殊值箱）
eps : float, default 1e-06
    WOE / IV 公式的平滑常数
missing_woe : float, default 0.0
    应用时缺失值（无缺失箱）、未见类别的 WOE
special_values : Optional[List], default None
    单独分箱的特殊值；含 None 或 NaN 时缺失值单独成箱
cate_feats : Optional[List[str]], default None
    类别特征列：每个类别一箱
bin_label_decimals : Optional[int], default None
    区间标签的小数位数；None 为 8 位有效数字

fit() 参数（传入 fit() 方法，不在 __init__ 中设置）
----------------------------------------------------
chi2_binning : bool, default False
    贪心合并后是否做卡方合并
chi2_p : float, default 0.99
    卡方合并的置信水平
chi2_init_size : int, default 1000
    卡方检验的分层抽样行数上限
)";

// Order in which methods enter the class namespace. A registered method whose name is absent here
// is left out of that namespace, and a name listed here without a registered method is skipped
// silently, so a new or renamed method needs a matching change in this list.
const char* const kOrder[] = {
    "__init__",          "_split_special",      "_cat_to_bin_map",     "_split_special_for_plot",
    "_assign_normal_bins", "_compute_woe_single_bin", "_compute_woe_table", "_compute_sv_table",
    "_is_monotone",      "_chi2_merge_one",     "_greedy_fit_one",     "_sort_categories",
    "_categorical_fit_one", "fit",              "_check_fitted",       "refine_chi2",
    "_dtree_edges",      "_monotone_merge_edges", "refine_dtree",      "_cluster_cate_one",
    "refine_cate",       "_bin_label",          "get_final_bins",      "get_bin_edges",
    "load_woe_bins",     "_make_bin_labels",    "_reconstruct_edges",  "_looks_like_interval",
    "_infer_cat_value",  "apply_woe",           "export_woe_report",   "_render_woe_chart",
    "plot_woe_graph",    "_plot_feat_small_multiples", "iv_summary",   "__repr__",
};

}  // namespace

PYBIND11_MODULE(Stair_Fitter, m) {
    using namespace stair;
    m.attr("__doc__") = kModuleDoc;
    for (const char* name : {"logging", "io", "os", "math", "warnings", "textwrap", "tempfile"})
        m.attr(name) = py::module_::import(name);
    py::object typing = py::module_::import("typing");
    for (const char* name : {"List", "Optional", "Dict", "Any", "Union"}) m.attr(name) = typing.attr(name);
    m.attr("copy") = py::module_::import("copy");
    py::object futures = py::module_::import("concurrent.futures");
    m.attr("ProcessPoolExecutor") = futures.attr("ProcessPoolExecutor");
    m.attr("as_completed") = futures.attr("as_completed");
    // Needs the logging attribute set by the loop above; the logger carries the module's own name,
    // so callers can configure it separately.
    m.attr("logger") = m.attr("logging").attr("getLogger")(m.attr("__name__"));
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    py::object mpl = py::module_::import("matplotlib");
    m.attr("matplotlib") = mpl;
    m.attr("plt") = py::module_::import("matplotlib.pyplot");
    m.attr("mticker") = py::module_::import("matplotlib.ticker");
    // Agg draws into memory and files and needs no display, so charts also work on servers. The
    // choice holds for the whole process, as does the font set on the next line.
    mpl.attr("use")("Agg");
    mpl.attr("rcParams")["font.family"] = "DejaVu Sans";
    // filterwarnings puts a new filter in front of the older ones, so this blanket ignore has to
    // come before the filter for the binner's messages; in the reverse order it would hide them.
    m.attr("warnings").attr("filterwarnings")("ignore");
    // Importing the module silences warnings process-wide; the binner's own
    // warnings about the data (a target of one class) still show, at every
    // call (a loop over segments warns for each one-class segment).  A filter
    // the caller adds later (such as "error") comes first and wins.
    m.attr("warnings").attr("filterwarnings")("always", py::arg("message") = "MonotoneWOEBinner\\.",
                                              py::arg("category") = py::reinterpret_borrow<py::object>(PyExc_UserWarning));
    m.attr("_SPECIAL_BIN_PREFIX") = "__special__";
    m.attr("_CATE_GROUP_SEP") = kCateSep;

    // Plain dict shared by the register calls; a later registration under the same name would
    // replace the earlier one.
    py::dict all;
    register_stats(m, all);
    register_fit(m, all);
    register_refine(m, all);
    register_labels(m, all);
    register_apply(m, all);
    register_report(m, all);

    py::dict ns;
    // Python dicts keep insertion order, so this loop fixes the order of the methods in the
    // namespace.
    for (const char* name : kOrder)
        if (all.contains(name)) ns[name] = all[name];
    // The class comes after the register calls, so code that runs during registration cannot refer
    // to the class object yet.
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(), ns, py::object(), kClassDoc);
}
