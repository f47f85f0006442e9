// VarExtractionInsights: the variable-analysis report (gains summary and
// summary statistics per variable, cut by IV) and the bivariate WOE charts
// through the WOE workflow class.
#include "Feature/Trait_Scout/trait_scout.hpp"
#include "common/arg_checks.hpp"

#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"
#include "common/fs_guard.hpp"

namespace trait_scout {

namespace {

// Scores candidate variables one at a time with a gains table, joins the scores with descriptive
// statistics, and draws charts by way of Grade_Conductor. The constructor only checks and stores
// settings; the report and the charts read them at call time, so a changed attribute affects the
// next call. Both work on the frame passed to them, not on the stored one, and put any change into
// a copy. CorrelationFilter builds this class to rank its groups, which makes the column names of
// the report and its descending IV order something other code depends on.
constexpr const char* kClass = "VarExtractionInsights";

const char* kClassDoc = R"(变量分析：按一组分箱设置对候选变量逐一计算 Gains 汇总（KS、Lift、IV、
分箱数、排序反转数），按 IV 阈值筛选并合并描述统计；并可通过 WOE 工作流
（Grade_Conductor）输出每个变量的双变量 WOE 图。

Parameters
----------
data : pandas.DataFrame
    建模数据（仅保存；两个方法都接收自己的 data）
dep : str
    目标列名（1 = bad，0 = good）
plot_path : str or None
    plot_woe 的图表根目录
nbins : int, default 10
equal_freq : bool, default True
min_bin_prop : float, default 0.05
precision : int, default 5
chi2_method : bool, default False
chi2_p : float, default 0.9
init_equi_bins : int, default 5000
tree_binning : bool, default True
include_missing : bool, default True
seed : int, default 3407
    决策树分箱的随机种子
missing_rate_ref : float, default -999999
    缺失值的填充值，也是描述统计中视为缺失的值
spec_values : list or None, default None
    特殊值，None 时为空列表

Examples
--------
>>> vei = VarExtractionInsights(df, 'target', './charts')
>>> vei.get_var_analysis_report(df, ['age', 'income'], iv_cut=0.02)
>>> vei.plot_woe(df, ['age'], plot_group='month')
)";

const char* kInitDoc = "保存全部参数为同名属性（spec_values 为 None 时保存为新的空列表），不做其他事情。";

const char* kRemoveDoc = R"(删除目录 file_path 及其下的全部内容，返回 None。

拒绝删除（记录 warning，不删除任何东西）：空路径、非路径对象、符号链接、文件系统根目录、
用户主目录及其上级目录、当前工作目录及其上级目录。路径不存在时什么也不做。
删除过程中的错误（例如权限不足、路径是文件）记录为 warning，不抛出。
)";

const char* kReportDoc = R"(变量分析报告。

Parameters
----------
data : pandas.DataFrame
    含变量与目标列的数据（不会被修改）
varlist : list
    待分析的变量
dep : str, default None
    目标列，None 时使用对象的 dep
iv_cut : float, default 0.01
    入选报告的最小 IV（按未四舍五入的 IV 比较）

Returns
-------
pandas.DataFrame
    每个入选变量一行，按 IV 降序，列依次为 var, n_all, n, ks_in_gains, lift_in_gains,
    iv, n_bump, missing_rate, min, mean, max, n_bins。取值不超过一个（非缺失）的变量、
    以及 Gains 计算抛出 TypeError 的变量（如字符型变量）不进入报告。
)";

const char* kPlotDoc = R"(用 WOE 工作流为每个变量输出双变量 WOE 图（PNG），返回 None。

Parameters
----------
data : pandas.DataFrame
    含变量、目标列（以及分组列）的数据（不会被修改；缺失值在副本中以 missing_rate_ref 填充）
varlist : list
    待画图的变量
plot_group : str, default None
    分组列名；给出时另画每个变量的分组图
plot_dirname : str, default 'var_analysis_plot'
    plot_path 下的图表目录名，该目录必须已存在
plot_path : str, default None
    图表根目录，None 时使用对象的 plot_path
)";

// Must stay in the order of the __init__ parameters after self in register_insights, since init
// assigns by position.
const char* const kAttrs[] = {"data", "dep", "plot_path", "nbins", "equal_freq", "min_bin_prop", "precision",
                              "chi2_method", "chi2_p", "init_equi_bins", "tree_binning", "include_missing",
                              "seed", "missing_rate_ref", "spec_values"};

// These are the lower-cased names after the merge. n_all, n, missing_rate, min, mean and max come
// from the statistics; the others come from the gains summary, with var added by the loop in
// report. A name missing on both sides makes the final selection raise.
const char* const kReportColumns[] = {"var", "n_all", "n", "ks_in_gains", "lift_in_gains", "iv",
                                      "n_bump", "missing_rate", "min", "mean", "max", "n_bins"};

py::object init(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    vm::check_held_target(a.get("data"), a.get("dep"), "VarExtractionInsights");
    py::object self = a[0];
    for (size_t i = 0; i < std::size(kAttrs); ++i) py::setattr(self, kAttrs[i], a[i + 1]);
    // Has to follow the loop, which would otherwise store None over the new list.
    if (a.get("spec_values").is_none()) self.attr("spec_values") = py::list();
    return py::none();
}

py::object remove_folder(vm::Args& a) {
    // Nothing is checked here: the refusals promised in the docstring rest on vm::guarded_rmtree,
    // so a plain recursive delete must not take its place.
    vm::guarded_rmtree(a[0], self_attr("logger"));
    return py::none();
}

py::object report(vm::Args& a) {
    py::object self = a[0];
    py::object data = a[1];
    const py::object& varlist = a[2];
    // None means the target given at construction; another column passed here applies to this call
    // only and is not stored.
    py::object dep = a[3].is_none() ? py::object(self.attr("dep")) : a[3];
    const py::object& iv_cut = a[4];
    py::object pd = vm::pd();
    // Imported when the report is requested, so registering this class does not need the gains
    // module to be loaded.
    py::object get_gains_table = py::module_::import("Velmora.Eval.Perf_Ledger").attr("get_gains_table");
    // The target through the one 0/1 check before any variable (the tables
    // and the tree binning below read it as numbers; the tree leaves out a
    // missing one): an object column of Python ints is read as its ints.
    if (!vm::is_dask(data)) {
        py::object target = vm::one_column(data, dep, "get_var_analysis_report");
        py::object checked = vm::require_binary_target(target, dep, "get_var_analysis_report");
        // The identity test avoids a copy when the target was usable as it stood. Otherwise a
        // shallow copy receives the converted column, so the caller's frame keeps its own target
        // and the other columns are not duplicated.
        if (!checked.is(target)) {
            py::object copy = data.attr("copy")(py::arg("deep") = false);
            vm::set_item(copy, dep, checked);
            data = copy;
        }
    }

    py::list summaries;
    for (py::handle var : self_attr("tqdm")(varlist)) {
        py::object column = vm::one_column(data, var, "get_var_analysis_report");
        // nunique leaves out missing values, so a column holding only 5 and NaN counts as 1 and is
        // skipped, even though the missing values could have formed a bin of their own.
        if (column.attr("nunique")().cast<py::ssize_t>() <= 1) continue;
        try {
            // The binning adds its bin columns to the frame it is given: hand
            // it the variable and the target only, so the caller's frame
            // stays as it was.
            py::list needed;
            needed.append(var);
            // If the target itself is in varlist, naming it twice would select two columns of the
            // same name, so it is added only when it differs from the variable.
            const int same = PyObject_RichCompareBool(var.ptr(), dep.ptr(), Py_EQ);
            if (same < 0) throw py::error_already_set();
            if (!same) needed.append(dep);
            // Some settings change name on the way: missing_rate_ref is passed as fillna, seed as
            // random_state, and the variable itself as score.
            py::dict kw;
            kw["data"] = data[needed];
            kw["dep"] = dep;
            kw["nbins"] = self.attr("nbins");
            kw["precision"] = self.attr("precision");
            kw["min_bin_prop"] = self.attr("min_bin_prop");
            kw["include_missing"] = self.attr("include_missing");
            kw["score"] = var;
            kw["equal_freq"] = self.attr("equal_freq");
            kw["chi2_method"] = self.attr("chi2_method");
            kw["chi2_p"] = self.attr("chi2_p");
            kw["init_equi_bins"] = self.attr("init_equi_bins");
            kw["fillna"] = self.attr("missing_rate_ref");
            kw["spec_values"] = self.attr("spec_values");
            kw["retSummary"] = true;
            kw["tree_binning"] = self.attr("tree_binning");
            kw["random_state"] = self.attr("seed");
            kw["ascending"] = true;
            py::object summary = get_gains_table(**kw);
            // The tag is what identifies the summary after stacking; it is also the merge key and
            // the source of the names for the statistics.
            vm::set_item(summary, py::str("var"), var);
            summaries.append(summary);
        } catch (py::error_already_set& e) {
            // Only a TypeError skips the variable. Any other error ends the whole report, so a
            // wrong setting is not mistaken for an unsuitable column.
            if (!e.matches(PyExc_TypeError)) throw;
        }
    }

    if (py::len(summaries) == 0) {
        // pandas.concat would say "No objects to concatenate".
        throw py::value_error("get_var_analysis_report: no variable of varlist has a summary (a variable with "
                              "fewer than two distinct values, or whose gains table raises TypeError, such as "
                              "one with a text target, is skipped)");
    }
    py::object stacked = pd.attr("concat")(summaries);
    // The stable sort leaves equal IVs in the order of varlist. Cutting comes before rounding:
    // with a cut of 0.01, an IV of 0.00996 is dropped although it would round to 0.01. A missing
    // IV compares false and is dropped as well.
    stacked = stacked.attr("sort_values")("IV", py::arg("ascending") = false, py::arg("kind") = "mergesort");
    // The cut is a comparison on the column, never query text.
    py::object kept = stacked[stacked["IV"].attr("__ge__")(iv_cut)].attr("round")(4);
    // Statistics are computed only for the variables that passed the cut; the list is empty when
    // none did.
    py::list names = kept["var"].attr("tolist")();

    // A bool variable's extremes and mean are those of its 0/1 numbers, as its gains table read it (the
    // means table would describe it by its counts).
    py::dict as_numbers;
    py::object types = pd.attr("api").attr("types");
    for (py::handle v : names) {
        py::object dtype = data[v].attr("dtype");
        // The categorical test is needed because pandas also counts a categorical with boolean
        // categories as bool, and such a column is to stay as it is. A NumPy bool becomes float64;
        // an extension boolean becomes Float64, which can hold NA.
        if (vm::truth(types.attr("is_bool_dtype")(dtype)) && !py::isinstance(dtype, pd.attr("CategoricalDtype")))
            as_numbers[v] = py::str(py::isinstance(dtype, vm::np().attr("dtype")) ? "float64" : "Float64");
    }
    // The conversion makes a new frame and is skipped when there is no bool variable.
    // missing_rate_ref is passed so that values equal to the fill count as missing in these
    // statistics.
    py::object stats = self_attr("proc_means_by_grp")(py::len(as_numbers) ? data.attr("astype")(as_numbers) : data,
                                                      names, py::arg("spec_missing_value") =
                                                                 self.attr("missing_rate_ref"));
    // An empty selection is not an error: the log records it and the code goes on to return a
    // report with the usual columns and no rows. In this case the statistics carry their name
    // column as index, so it is renamed to the key that the merge expects.
    if (py::len(kept) == 0) {
        vm::log_info(self_attr("logger"), "WARNING: No variable with IV >= " + vm::py_str(iv_cut));
        py::dict ren;
        ren["index"] = "attribute";
        stats = stats.attr("rename")(py::arg("columns") = ren);
        // The empty name column (a range index moved into a column: int64)
        // takes the dtype of the report's names, which pandas 3 needs for
        // the merge (it refuses to merge text keys with integer ones).
        vm::set_item(stats, py::str("attribute"), stats["attribute"].attr("astype")(kept["var"].attr("dtype")));
    }
    py::list stat_cols;
    // The names are still upper case here, as the statistics deliver them. Picking them explicitly
    // keeps further columns, such as quantiles, out of the merge.
    for (const char* c : {"attribute", "N_ALL", "N", "MISSING_RATE", "MIN", "MEAN", "MAX"}) stat_cols.append(c);
    py::list left_on, right_on;
    left_on.append("var");
    right_on.append("attribute");
    // A left merge follows the row order of kept, so the descending IV order survives and no
    // further sort is needed.
    py::object merged = kept.attr("merge")(stats[stat_cols], py::arg("left_on") = left_on,
                                           py::arg("right_on") = right_on, py::arg("how") = "left");
    py::list lower;
    // Done after the merge, because the selections above use the upper-case names; IV becomes iv
    // and N_ALL becomes n_all, matching kReportColumns.
    for (py::handle c : merged.attr("columns")) lower.append(c.attr("lower")());
    merged.attr("columns") = lower;
    py::list out_cols;
    for (const char* c : kReportColumns) out_cols.append(c);
    // Selecting by list fixes the column order and drops the attribute key, which repeats var.
    return merged[out_cols];
}

py::object plot_woe(vm::Args& a) {
    py::object self = a[0];
    const py::object& data = a[1];
    const py::object& varlist = a[2];
    const py::object& plot_group = a[3];
    const py::object& plot_dirname = a[4];
    py::object plot_path = a[5].is_none() ? py::object(self.attr("plot_path")) : a[5];

    // The chart directory is checked before the (long) fitting, not at the first save.
    if (plot_path.is_none())
        throw py::type_error("plot_woe: no chart directory: pass plot_path or give the object a plot_path");
    py::object osp = py::module_::import("os.path");
    // The directory is only tested, not created. Root and directory name travel separately below,
    // the root to the constructor and the name to the plotting call, so this join has to describe
    // the same place.
    py::object chart_dir = osp.attr("join")(plot_path, plot_dirname);
    if (!vm::truth(osp.attr("isdir")(chart_dir))) {
        vm::raise_file_not_found("plot_woe: the chart directory does not exist", chart_dir);
    }

    py::object conductor_cls = py::module_::import("Velmora.WOE.Grade_Conductor").attr("Grade_Conductor");
    // A full copy, since the fill below writes into it. Only the columns of varlist are filled;
    // missing values in the target or the grouping column stay as they are.
    py::object filled = data.attr("copy")();
    vm::set_item(filled, varlist, vm::fillna(filled[varlist], self.attr("missing_rate_ref")));

    py::dict ctor;
    ctor["train_data"] = filled;
    ctor["varlist"] = varlist;
    ctor["dep"] = self.attr("dep");
    ctor["graph_save_dir"] = plot_path;
    py::object conductor = conductor_cls(**ctor);

    py::dict fit;
    fit["nbins"] = self.attr("nbins");
    fit["equal_freq"] = self.attr("equal_freq");
    fit["min_bin_prop"] = self.attr("min_bin_prop");
    fit["precision"] = self.attr("precision");
    // The switch and its two values merge into one argument: with chi2_method on and the default
    // settings it is (5000, 0.9), in that order, and with it off it is None.
    fit["chi2_config"] = vm::truth(self.attr("chi2_method"))
                             ? py::object(py::make_tuple(self.attr("init_equi_bins"), self.attr("chi2_p")))
                             : py::object(py::none());
    // The seed doubles as the switch: 3407 by default, None when tree_binning is off.
    fit["tree_binning_seed"] = vm::truth(self.attr("tree_binning")) ? py::object(self.attr("seed"))
                                                                     : py::object(py::none());
    fit["include_missing"] = self.attr("include_missing");
    fit["spec_values"] = self.attr("spec_values");
    conductor.attr("fit")(**fit);

    // The frame used for fitting is transformed again, so the filled values meet the bins they
    // were fitted with. The plot needs the transformed frame, so the order fit, transform, plot
    // has to stay.
    py::object transformed = conductor.attr("transform")(filled);
    conductor.attr("plot_bivar_graph")(transformed, py::arg("group") = plot_group,
                                       py::arg("dirname") = plot_dirname);
    return py::none();
}

}  // namespace

void register_insights(py::module_& m) {
    py::dict ns;
    // plot_path has no default and must be passed, though None is accepted for report-only use.
    // CorrelationFilter passes all of these except spec_values, so a default changed here affects
    // its rounds only through that one.
    ns["__init__"] = vm::method(
        m, kClass, "__init__",
        {vm::req("self"), vm::req("data"), vm::req("dep"), vm::req("plot_path"), vm::opt("nbins", py::int_(10)),
         vm::opt("equal_freq", py::bool_(true)), vm::opt("min_bin_prop", py::float_(0.05)),
         vm::opt("precision", py::int_(5)), vm::opt("chi2_method", py::bool_(false)),
         vm::opt("chi2_p", py::float_(0.9)), vm::opt("init_equi_bins", py::int_(5000)),
         vm::opt("tree_binning", py::bool_(true)), vm::opt("include_missing", py::bool_(true)),
         vm::opt("seed", py::int_(3407)), vm::opt("missing_rate_ref", py::int_(-999999)),
         vm::opt("spec_values", py::none())},
        init, kInitDoc);
    // Static, so the path is argument 0 and no object is needed to call it.
    ns["remove_folder"] =
        vm::staticmethod(vm::method(m, kClass, "remove_folder", {vm::req("file_path")}, remove_folder, kRemoveDoc));
    ns["get_var_analysis_report"] = vm::method(
        m, kClass, "get_var_analysis_report",
        {vm::req("self"), vm::req("data"), vm::req("varlist"), vm::opt("dep", py::none()),
         vm::opt("iv_cut", py::float_(0.01))},
        report, kReportDoc);
    ns["plot_woe"] = vm::method(m, kClass, "plot_woe",
                                {vm::req("self"), vm::req("data"), vm::req("varlist"),
                                 vm::opt("plot_group", py::none()),
                                 vm::opt("plot_dirname", py::str("var_analysis_plot")),
                                 vm::opt("plot_path", py::none())},
                                plot_woe, kPlotDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace trait_scout
