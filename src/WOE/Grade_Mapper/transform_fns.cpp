// woe_transform and woe_transformation: a WOETransformer built from the
// call's own arguments and run once.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/arg_checks.hpp"


namespace grade_mapper {

namespace {

// Offers the WOE transformer as two plain functions, one for a single variable and one for a list.
// Each checks the bin count and the chi-square pair, has build turn the call's arguments into a
// fresh WOETransformer, and returns what that object's transform_single or transform gives. No
// state is kept between calls, as the transformer is dropped once the result is returned.
const char* kWoeTransformDoc = R"doc(对单个变量做WOE转换（构造 WOETransformer 并调用 transform_single）。

参数:
    train_df: 训练数据
    var: 变量名
    dep: 目标列名
    nbins: 分箱个数
    oot_df: 跨时间数据，默认 None
    chi2_config: (初始等频箱数, p值)，非空时启用卡方合并
    tree_binning_seed: 决策树分箱随机种子，None 或 0 表示不用
    precision, min_bin_prop, include_missing, equal_freq, fillna, spec_values: 分箱参数
    ascending: 保留参数，无作用（总是升序分箱）
    drop_bin_info: 是否删除分箱列，默认 True
    ret_woe_table: 是否返回WOE表（位于结果的最后），默认 True
    check_monotonicity: 是否检验训练集WOE单调性，默认 False

返回:
    同 WOETransformer.transform_single

示例:
    >>> df_woe, woe_table = woe_transform(df, 'age', 'target', 10)
)doc";

const char* kWoeTransformationDoc = R"doc(对变量列表做WOE转换（构造 WOETransformer 并调用 transform）。

参数:
    train_df: 训练数据
    varlist: 变量名列表
    dep: 目标列名
    oot_df: 跨时间数据，默认 None
    nbins, chi2_config, tree_binning_seed, precision, min_bin_prop, include_missing,
    equal_freq, fillna, spec_values, drop_bin_info, ret_woe_table: 同 WOETransformer

返回:
    同 WOETransformer.transform

示例:
    >>> res, woe_tables = woe_transformation(df, ['age', 'income'], 'target')
)doc";

// Passes every setting by keyword, so the defaults registered below replace those of the
// WOETransformer constructor. ascending is not passed on, as binning_kwargs always asks for
// ascending bins.
py::object build(vm::Args& a) {
    py::object specials = a.get("spec_values");
    if (vm::is_none(specials)) specials = py::list();
    py::dict kw = a.pick({"nbins", "precision", "min_bin_prop", "include_missing", "equal_freq", "fillna",
                          "chi2_config", "tree_binning_seed"});
    kw["spec_values"] = specials;
    kw["drop_bin_info"] = a.get("drop_bin_info");
    kw["ret_woe_table"] = a.get("ret_woe_table");
    return self_attr("WOETransformer")(**kw);
}

py::object woe_transform(vm::Args& a) {
    // The constructor repeats these checks under its own name; run here first, a bad chi2_config
    // is reported under the function the caller used.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    vm::check_chi2_config(a.get("chi2_config"), "woe_transform");
    py::object t = build(a);
    // Passed by position, so the order must match transform_single's; the last one lands in its
    // check_monotonicity_flag. With the default ret_woe_table the result is (train, table), or
    // (train, oot, table) when oot_df is given.
    return t.attr("transform_single")(a.get("train_df"), a.get("var"), a.get("dep"), a.get("oot_df"),
                                      a.get("check_monotonicity"));
}

py::object woe_transformation(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    vm::check_chi2_config(a.get("chi2_config"), "woe_transformation");
    py::object t = build(a);
    // No monotonicity flag is passed, so transform keeps its default of False and logs no warning.
    return t.attr("transform")(a.get("train_df"), a.get("varlist"), a.get("dep"), a.get("oot_df"));
}

}  // namespace

void register_transform_fns(py::module_& m) {
    // nbins is required and comes fourth here, while in woe_transformation oot_df is fourth and
    // nbins, fifth, defaults to 10. A positional 10 after dep therefore means a bin count only in
    // this function.
    vm::def(m, "woe_transform",
            {vm::req("train_df"), vm::req("var"), vm::req("dep"), vm::req("nbins"), vm::opt("oot_df", py::none()),
             vm::opt("chi2_config", py::none()), vm::opt("tree_binning_seed", py::none()),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("ascending", py::bool_(true)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::none()), vm::opt("drop_bin_info", py::bool_(true)),
             vm::opt("ret_woe_table", py::bool_(true)), vm::opt("check_monotonicity", py::bool_(false))},
            woe_transform, kWoeTransformDoc);
    // These defaults equal those of WOETransformer.__init__; since build always passes them on, a
    // default changed only in the class would not reach this function.
    vm::def(m, "woe_transformation",
            {vm::req("train_df"), vm::req("varlist"), vm::req("dep"), vm::opt("oot_df", py::none()),
             vm::opt("nbins", py::int_(10)), vm::opt("chi2_config", py::none()),
             vm::opt("tree_binning_seed", py::none()), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(false)),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::none()), vm::opt("drop_bin_info", py::bool_(true)),
             vm::opt("ret_woe_table", py::bool_(true))},
            woe_transformation, kWoeTransformationDoc);
}

}  // namespace grade_mapper
