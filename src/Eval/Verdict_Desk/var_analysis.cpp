// run_variable_analysis_summary: the variable-analysis report of the object's
// data with the object's target and binning settings.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Completes the omitted settings from the desk object, hands them to VarExtractionInsights and
// returns its variable report; a second method opens an EvaluationPipeline on the object.
// Arguments are type-checked first, then those left as None are read from the object, then
// everything is passed on by keyword. The analyser is constructed with the data as it stands,
// while the report runs on a copy whose missing values in the varlist columns are replaced by a
// marker. Both methods are registered with evaluated type annotations, so the names in those types
// must already be in the module.
const char* kVarDoc = R"(变量分析汇总：用对象的数据、目标和分箱设置运行 VarExtractionInsights 的变量分析报告。

各参数为 None 时取对象的同名属性（seed 取对象的 seed；data 取对象 data 的副本）；
spec_values 默认空列表，不取对象的属性。在数据副本中把 varlist 各列的缺失值
填为 missing_rate_ref 后，以 IV 阈值 0 生成报告。

返回:
    pd.DataFrame：var、n_all、n、ks_in_gains、lift_in_gains、iv、n_bump、missing_rate、
    min、mean、max、n_bins，按 IV 从高到低。
)";

py::object run_variable_analysis_summary(vm::Args& a) {
    py::object self = a[0];
    py::object varlist = vm::arg_list(a.get("varlist"), "varlist");
    py::object dep = vm::arg_str(a.get("dep"), "dep", true);
    py::object nbins = vm::arg_exact_int(a.get("nbins"), "nbins", true);
    // The count checks look at the argument as passed, with None allowed, before the object's
    // value takes its place.
    vm::check_count(nbins, "nbins", vm::kCountOrNone);
    py::object equal_freq = arg_opt_bool(a.get("equal_freq"), "equal_freq");
    py::object min_bin_prop = arg_opt_float(a.get("min_bin_prop"), "min_bin_prop");
    py::object precision = vm::arg_exact_int(a.get("precision"), "precision", true);
    py::object chi2_method = arg_opt_bool(a.get("chi2_method"), "chi2_method");
    py::object chi2_p = arg_opt_float(a.get("chi2_p"), "chi2_p");
    py::object init_equi_bins = vm::arg_exact_int(a.get("init_equi_bins"), "init_equi_bins", true);
    vm::check_count(init_equi_bins, "init_equi_bins", vm::kCountOrNone);
    py::object tree_binning = arg_opt_bool(a.get("tree_binning"), "tree_binning");
    py::object include_missing = arg_opt_bool(a.get("include_missing"), "include_missing");
    py::object missing_rate_ref = a.get("missing_rate_ref");
    py::object seed = vm::arg_exact_int(a.get("seed"), "seed", true);
    py::object spec_values = a.get("spec_values");

    // Only None falls back to the object. A given False or 0.0 is kept, so chi2_method=False wins
    // over an object that holds True. The attribute is read only when it is needed.
    auto or_attr = [&](py::object v, const char* name) { return v.is_none() ? py::object(self.attr(name)) : v; };
    py::object data = a.get("data");
    // The object's own frame is copied before it is handed on; a frame given by the caller is
    // passed to the analyser as it is. typed_method has already refused a dask frame in either
    // place.
    if (data.is_none()) data = copy_of(self.attr("data"));
    // dep and missing_rate_ref are settled before the keywords are built because each is used
    // twice: dep in the constructor and the report call, missing_rate_ref in the constructor and
    // the fill below.
    dep = or_attr(dep, "dep");
    missing_rate_ref = or_attr(missing_rate_ref, "missing_rate_ref");

    py::dict kw;
    kw["data"] = data;
    kw["dep"] = dep;
    kw["plot_path"] = py::none();
    kw["nbins"] = or_attr(nbins, "nbins");
    kw["equal_freq"] = or_attr(equal_freq, "equal_freq");
    kw["min_bin_prop"] = or_attr(min_bin_prop, "min_bin_prop");
    kw["precision"] = or_attr(precision, "precision");
    kw["chi2_method"] = or_attr(chi2_method, "chi2_method");
    kw["chi2_p"] = or_attr(chi2_p, "chi2_p");
    kw["init_equi_bins"] = or_attr(init_equi_bins, "init_equi_bins");
    kw["tree_binning"] = or_attr(tree_binning, "tree_binning");
    kw["include_missing"] = or_attr(include_missing, "include_missing");
    kw["seed"] = or_attr(seed, "seed");
    kw["missing_rate_ref"] = missing_rate_ref;
    kw["spec_values"] = spec_values;
    // The class is looked up at call time, so registering this method does not need the feature
    // module.
    py::object insights = vm::modattr("Velmora.Feature.Trait_Scout", "VarExtractionInsights")(**kw);

    // The marker takes the place of missing values in a copy; the caller's
    // frame and the object's data keep theirs.
    py::object filled = copy_of(data);
    // With a marker of -1, a column [3, missing, 5] becomes [3, -1, 5]. Columns outside varlist
    // keep their gaps, and a name the frame lacks raises here. A name listed twice does no harm,
    // as the second pass finds nothing left to fill.
    for (py::handle v : varlist) vm::set_item(filled, v, vm::fillna(filled[v], missing_rate_ref));
    // The filled frame is passed explicitly because the analyser was constructed with the unfilled
    // one.
    return insights.attr("get_var_analysis_report")(py::arg("data") = filled, py::arg("varlist") = varlist,
                                                    py::arg("dep") = dep, py::arg("iv_cut") = 0);
}

const char* kPipeDoc = R"(返回一个 EvaluationPipeline 对象，用于链式分组和子集评估。

Parameters
----------
data : pd.DataFrame, optional
    指定数据，默认使用 self.data

Returns
-------
EvaluationPipeline
)";

// An omitted data argument is passed on as None, which leaves the choice of frame to the pipeline
// class. The class is looked up in the module at each call.
py::object pipe(vm::Args& a) { return self_attr("EvaluationPipeline")(a[0], a.get("data")); }

}  // namespace

void add_var_analysis(const py::module_& m, py::dict& ns) {
    // The parameter names here must match the texts the method passes to a.get, which finds
    // arguments by name. A None default stands for "take the object's value".
    ns["run_variable_analysis_summary"] = typed_method(
        m, kClass, "run_variable_analysis_summary",
        {vm::req("self"), typed(vm::req("varlist"), "List[str]"),
         typed(vm::opt("data", py::none()), "Optional[pd.DataFrame]"), typed(vm::opt("dep", py::none()), "Optional[str]"),
         typed(vm::opt("nbins", py::none()), "Optional[int]"), typed(vm::opt("equal_freq", py::none()), "Optional[bool]"),
         typed(vm::opt("min_bin_prop", py::none()), "Optional[float]"),
         typed(vm::opt("precision", py::none()), "Optional[int]"),
         typed(vm::opt("chi2_method", py::none()), "Optional[bool]"),
         typed(vm::opt("chi2_p", py::none()), "Optional[float]"),
         typed(vm::opt("init_equi_bins", py::none()), "Optional[int]"),
         typed(vm::opt("tree_binning", py::none()), "Optional[bool]"),
         typed(vm::opt("include_missing", py::none()), "Optional[bool]"),
         typed(vm::opt("missing_rate_ref", py::none()), "Optional[Union[int, float]]"),
         typed(vm::opt("seed", py::none()), "Optional[int]"), typed(vm::opt("spec_values", py::list()), "Optional[list]")},
        run_variable_analysis_summary, kVarDoc, "pd.DataFrame");
}

void add_pipe(const py::module_& m, py::dict& ns) {
    // The return type "EvaluationPipeline" is evaluated during this call, so register_pipeline has
    // to put the class in the module before add_pipe runs.
    ns["pipe"] = typed_method(m, kClass, "pipe",
                              {vm::req("self"), typed(vm::opt("data", py::none()), "Optional[pd.DataFrame]")}, pipe,
                              kPipeDoc, "EvaluationPipeline");
}

}  // namespace verdict_desk
