// get_woe_table: a variable's WOE table through the gains table, with the
// trend of its bad rate, or per-group tables, summary and pivot.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/bin_stats.hpp"
#include "common/binning_kernels.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"


namespace grade_mapper {

namespace {

const char* kDoc = R"doc(通过增益表（gains table）计算变量的WOE表及坏账率趋势。

把变量当作分数用 get_gains_table 分箱（升序），保留 BIN_NUM、BIN_RANGE、MIN、MAX、N、
RANK_ORDER_BUMP、WOE、IV、AVG_BAD 列。

参数:
    data: 数据框
    var: 变量名
    dep: 目标列名（1 为坏）
    grp_name: 分组列名，默认 None
    nbins, precision, min_bin_prop, include_missing, equal_freq, fillna: 分箱参数
    chi2_config: (初始等频箱数, p值)，非空时启用卡方合并，默认 None
    tree_binning_seed: 决策树分箱随机种子，None 或 0 表示不用，默认 None
    spec_values: 特殊值列表，默认 None

返回:
    grp_name 为 None: (WOE表, 坏账率是否单调, 方向 1/-1/0, 斜率)
        include_missing 为 True 且数据含缺失值（或等于 fillna 的值）时，第一箱（缺失箱）
        不参与单调性检验；斜率按全部箱计算。
    给出 grp_name: (含分组列的WOE表, 分组汇总 N/IV/KS/BTM_LIFT/TOP_LIFT/SLOPE/direction,
        WOE 与 AVG_BAD 按分箱×分组的透视表)；样本少于 100 行的分组不参与。

示例:
    >>> woe, mono, direction, slope = get_woe_table(df, 'age', 'target')
)doc";

int sign_of(const py::object& slope) {
    const double s = py::cast<double>(vm::builtin("float")(slope));
    return s > 0 ? 1 : (s < 0 ? -1 : 0);
}

py::object get_woe_table(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    const py::object& data = a.get("data");
    const py::object& var = a.get("var");
    const py::object& dep = a.get("dep");
    const py::object& grp = a.get("grp_name");
    py::object specials = a.get("spec_values");
    if (vm::is_none(specials)) specials = py::list();
    py::object chi2_config = a.get("chi2_config");
    vm::check_chi2_config(chi2_config, "get_woe_table");
    const bool chi2_on = vm::truth(chi2_config);
    auto [init_bins, chi2_p] = chi2_pair(chi2_config);
    py::object seed = a.get("tree_binning_seed");

    // The gains table writes its bin columns into the caller's frame before it
    // fails on a group column that is the variable: refuse that pair first.
    if (!vm::is_none(grp)) vm::distinct_columns(grp, var, "get_woe_table", "grp_name", "var");
    vm::require_columns(data, var, "var", "get_woe_table");
    vm::require_columns(data, dep, "dep", "get_woe_table");
    vm::require_columns(data, grp, "grp_name", "get_woe_table");
    // A dask frame: every column named is checked before any pass (the
    // gains table's dask path then counts on the workers).
    const bool dask = vm::is_dask(data);
    if (dask) {
        py::list cols, numeric;
        for (const py::object& c : {var, dep}) {
            cols.append(c);
            numeric.append(c);
        }
        if (!vm::is_none(grp)) cols.append(grp);
        vm::dask_bridge("check_columns")(data, cols, numeric, py::str("get_woe_table"),
                                         py::arg("targets") = vm::dask_target_named(dep));
        // Refused before the target's pass, as the gains table would refuse it.
        if (vm::truth(seed)) vm::dask_no_tree("get_woe_table");
        // WOE counts target 1 as bad and 0 as good (a gains table also takes
        // amounts; a WOE table does not).
        require_dask_binary_target(data, dep, "get_woe_table");
    } else {
        // The variable refused in this call's name (as on dask), then the target.
        vm::numeric_column(vm::one_column(data, var, "get_woe_table"), var, "get_woe_table");
        vm::require_binary_target(vm::one_column(data, dep, "get_woe_table"), dep, "get_woe_table");
    }
    py::object gains_fn = vm::modattr("Velmora.Eval.Perf_Ledger", "get_gains_table");
    py::dict kw;
    kw["data"] = data;
    kw["score"] = var;
    kw["dep"] = dep;
    for (const char* n : {"nbins", "precision", "min_bin_prop", "include_missing", "equal_freq"}) kw[n] = a.get(n);
    kw["chi2_method"] = py::bool_(chi2_on);
    kw["chi2_p"] = chi2_p;
    kw["tree_binning"] = py::bool_(vm::truth(seed));
    kw["init_equi_bins"] = init_bins;
    kw["fillna"] = a.get("fillna");
    kw["spec_values"] = specials;
    kw["sync_range"] = py::bool_(true);
    kw["grp_name"] = grp;
    kw["retSummary"] = py::bool_(false);
    kw["random_state"] = seed;
    kw["ascending"] = py::bool_(true);
    kw["withSummary"] = py::bool_(false);
    py::object gains = gains_fn(**kw);
    // The gains table leaves out groups under its minimum size (100 rows):
    // with none left there is nothing to summarise or pivot.
    if (!vm::is_none(grp) && py::len(gains) == 0)
        throw py::value_error("get_woe_table: no group of " + vm::py_repr(grp) +
                              " has the 100 rows the gains table needs per group; nothing to tabulate");
    // Rows without a group value are tabulated as the gains table gives them,
    // but summarised and pivoted in no group: with no group value at all there
    // is no group to summarise.
    if (!vm::is_none(grp) && !vm::truth(gains[grp].attr("notna")().attr("any")()))
        throw py::value_error("get_woe_table: grp_name " + vm::py_repr(grp) +
                              " holds no group value (every value is missing); nothing to tabulate by group");

    py::dict ren;
    ren["_bin_num"] = "BIN_NUM";
    ren["_bin_range"] = "BIN_RANGE";
    gains = gains.attr("reset_index")(py::arg("drop") = false).attr("rename")(py::arg("columns") = ren);
    py::list cols;
    for (const char* c : {"BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "RANK_ORDER_BUMP", "WOE", "IV", "AVG_BAD"})
        cols.append(py::str(c));
    if (!vm::is_none(grp)) cols.append(grp);
    py::object table = gains[cols];
    py::object slope_fn = self_attr("calculate_slope_manual");

    if (vm::is_none(grp)) {
        // The first bin is the missing-value bin only when missing values
        // (or values already at the fill value) were binned.
        bool first_is_missing = false;
        if (vm::truth(a.get("include_missing"))) {
            if (dask) {
                // Missing values and values at the fill value, counted in one pass.
                py::list cols, fill;
                cols.append(var);
                fill.append(a.get("fillna"));
                py::tuple st = py::dict(vm::dask_bridge("column_stats")(data, cols, py::none(), py::none(), fill))[var];
                first_is_missing = py::cast<long long>(st[1]) > 0;
            } else {
                py::object col = data[var];
                const py::object& fill = a.get("fillna");
                // A float64 column and a fill value it holds exactly: one native pass.
                const std::optional<double> fill_d = vm::exact_double(fill);
                const auto plain = fill_d ? vm::plain_float64(col) : std::nullopt;
                if (plain)
                    first_is_missing = vm::any_missing_or_equal(plain->data(), static_cast<size_t>(plain->shape(0)), *fill_d);
                else
                    first_is_missing = vm::truth(col.attr("isna")().attr("any")()) ||
                                       vm::truth(col.attr("__eq__")(fill).attr("any")());
            }
        }
        py::object tested = first_is_missing ? py::object(table.attr("iloc")[py::slice(1, std::nullopt, std::nullopt)])
                                             : table;
        py::object mono = self_attr("is_monotonic")(tested, "AVG_BAD");
        py::object slope = slope_fn(table, "AVG_BAD");
        return py::make_tuple(table, mono[py::int_(0)], sign_of(slope), slope);
    }

    py::list keys;
    keys.append(grp);
    py::cpp_function per_group([slope_fn](py::object g) { return slope_fn(g, "AVG_BAD"); });
    // observed: only groups with rows, whatever the group column's dtype.
    py::object slopes = gains.attr("groupby")(keys, py::arg("observed") = true)
                            .attr("apply")(per_group, py::arg("include_groups") = false);
    py::object slope_frame = slopes.attr("to_frame")(py::arg("name") = "SLOPE");
    py::dict agg;
    agg["N"] = py::make_tuple("N", "sum");
    agg["IV"] = py::make_tuple("IV", vm::exact_group_sum());
    agg["KS"] = py::make_tuple("KS_PER_BIN", "max");
    agg["BTM_LIFT"] = py::make_tuple("LIFT", "min");
    agg["TOP_LIFT"] = py::make_tuple("LIFT", "max");
    py::object summary = gains.attr("groupby")(keys, py::arg("observed") = true).attr("agg")(**agg);
    summary = summary.attr("merge")(slope_frame, py::arg("left_index") = true, py::arg("right_index") = true);
    py::list dirs;
    for (py::handle s : summary[py::str("SLOPE")].attr("tolist")()) {
        const double v = py::cast<double>(vm::builtin("float")(s));
        dirs.append(py::int_(v > 0 ? 1 : (v < 0 ? -1 : 0)));
    }
    vm::set_item(summary, py::str("direction"), vm::pd().attr("Series")(dirs, py::arg("index") = summary.attr("index"), py::arg("dtype") = "int64"));
    py::list idx;
    idx.append(py::str("BIN_NUM"));
    idx.append(py::str("BIN_RANGE"));
    py::list vals;
    vals.append(py::str("WOE"));
    vals.append(py::str("AVG_BAD"));
    py::object pivot = gains.attr("pivot_table")(py::arg("index") = idx, py::arg("columns") = keys,
                                                 py::arg("values") = vals, py::arg("observed") = true);
    return py::make_tuple(table, summary, pivot);
}

}  // namespace

void register_gains_woe(py::module_& m) {
    vm::def(m, "get_woe_table",
            {vm::req("data"), vm::req("var"), vm::req("dep"), vm::opt("grp_name", py::none()),
             vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("chi2_config", py::none()), vm::opt("tree_binning_seed", py::none()),
             vm::opt("spec_values", py::none())},
            get_woe_table, kDoc);
}

}  // namespace grade_mapper
