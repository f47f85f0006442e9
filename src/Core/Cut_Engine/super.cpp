// super_binning: the binning entry the gains tables and WOE modules call.
#include <cmath>

#include "Core/Cut_Engine/chi2_path.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"

namespace cut_engine {

namespace {

const char* kSuperBinningDoc = R"(综合分箱入口：先做快速分箱，需要时再以快速分箱的内部边界为起点做卡方合并。

参数:
    data: 数据框
    score: 待分箱的列名
    dep: 目标列名（0/1）
    nbins: 分箱个数上限或边界列表，默认 10
    precision: 边界保留的小数位数，默认 5
    min_bin_prop: 每箱最小样本占比，默认 0.05
    include_missing: 是否把缺失值单独成箱，默认 True
    equal_freq: 等频（True）或等距（False）
    chi2_method: 是否做卡方合并，默认 False
    chi2_p: 卡方检验的概率阈值，默认 0.95
    init_equi_bins: 卡方合并的初始分箱数，默认 2000
    fillna: 卡方分箱时缺失值的填充值，默认 -999999
    spec_values: 特殊值列表
    tree_binning: 快速分箱是否使用决策树切点
    random_state: 决策树随机种子，默认 42
    return_edges: 是否同时返回边界
    ascending: 分箱顺序，默认升序
    bin_colnames: (编号列名, 区间列名)，默认 ("_bin_num", "_bin_range")

返回:
    带分箱列的数据框；return_edges 为 True 时返回 (数据框, 边界)

示例:
    >>> df_bin = super_binning(df, 'score', 'target', nbins=10, chi2_method=True)
)";


// The quick pass's edges without the infinite ends, with the cuts its
// right-closed bins left out at the maximum (`kept`): the points the
// chi-square merging starts from, ascending.
py::list inner_points(const py::object& edges, const py::list& kept) {
    py::object inf = py::float_(std::numeric_limits<double>::infinity());
    py::object ninf = py::float_(-std::numeric_limits<double>::infinity());
    py::list points;
    for (py::handle e : edges) {
        py::object v = py::reinterpret_borrow<py::object>(e);
        if (v.not_equal(ninf) && v.not_equal(inf)) points.append(v);
    }
    if (kept.empty()) return points;
    return vm::builtin("sorted")(vm::builtin("set")(points + kept));
}

// The quick pass of the chi-square mode: run_binning's frame and edges, and
// the merging's start points.
struct QuickPass {
    py::object frame, edges;
    py::list points;
};
QuickPass quick_pass(const py::dict& kw) {
    OuterCutsKept kept;
    QuickPass q;
    std::tie(q.frame, q.edges) = vm::unpack2(self_attr("run_binning")(**kw));
    q.points = inner_points(q.edges, kept.cuts());
    return q;
}

py::object super_binning(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& data = a.get("data");
    const py::object& score = a.get("score");
    const py::object& dep = a.get("dep");
    const bool chi2_method = vm::truth(a.get("chi2_method"));
    if (chi2_method && is_dask(data)) {
        // The quick pass's edges start the merging, as below; no frame is
        // written (the result is a new lazy frame).
        check_chi2_p(a.get("chi2_p"), "chi2_p");
        vm::distinct_columns(score, dep, "super_binning", "score", "dep");
        py::list cols;
        cols.append(score);
        cols.append(dep);
        vm::dask_bridge("check_columns")(data, cols, cols, py::str("super_binning"));
        bin_column_names(a.get("bin_colnames"), "super_binning");
        py::dict kw = a.pick({"data", "nbins", "precision", "min_bin_prop", "include_missing", "equal_freq",
                              "bin_colnames", "ascending", "tree_binning", "random_state", "spec_values"});
        kw["column"] = score;
        kw["target"] = dep;
        py::list points = quick_pass(kw).points;
        DaskChi2Args d{score,          dep,             a.get("nbins"),     a.get("precision"),
                       a.get("min_bin_prop"), a.get("include_missing"), a.get("bin_colnames"), a.get("ascending"),
                       a.get("chi2_p"), a.get("fillna"), a.get("spec_values"), points, "super_binning"};
        auto [cframe, cedges] = dask_chi2_binning(data, d);
        if (vm::truth(a.get("return_edges"))) return py::make_tuple(cframe, cedges);
        return cframe;
    }
    // A bad level fails before the quick pass writes into the caller's frame.
    if (chi2_method) {
        check_chi2_p(a.get("chi2_p"), "chi2_p");
        // The chi-square pass reads score and target: check both names
        // before the quick pass writes into the caller's frame.
        vm::distinct_columns(score, dep, "super_binning", "score", "dep");
        vm::one_column(data, score, "super_binning");
        vm::one_column(data, dep, "super_binning");
        refuse_no_value(data, score, vm::truth(a.get("include_missing")), "super_binning");
    }

    py::dict kw = a.pick({"data", "nbins", "precision", "min_bin_prop", "include_missing", "equal_freq",
                          "bin_colnames", "ascending", "tree_binning", "random_state", "spec_values"});
    kw["column"] = score;
    kw["target"] = dep;
    // With the chi-square pass to follow, the quick pass works on a shallow
    // copy: its bin columns reach the caller's frame only once both passes
    // have succeeded, so a failing chi-square pass leaves the frame as it was.
    py::object quick_frame = chi2_method ? data.attr("copy")(py::arg("deep") = false) : data;
    kw["data"] = quick_frame;
    py::object result, edges;
    py::list points;
    if (chi2_method) {
        QuickPass q = quick_pass(kw);
        result = q.frame, edges = q.edges, points = q.points;
    } else {
        std::tie(result, edges) = vm::unpack2(self_attr("run_binning")(**kw));
    }
    const bool wrote_quick_frame = chi2_method && result.is(quick_frame);

    if (chi2_method) {
        // Start the merging from the quick pass's inner edges.
        py::dict ckw = a.pick({"data", "nbins", "precision", "min_bin_prop", "include_missing", "equal_freq",
                               "bin_colnames", "ascending", "chi2_p", "init_equi_bins", "fillna", "spec_values"});
        ckw["column"] = score;
        ckw["tgt_name"] = dep;
        ckw["init_points"] = points;
        auto [cframe, cedges] = vm::unpack2(self_attr("chi2_binning")(**ckw));
        if (wrote_quick_frame) {
            // The quick pass's columns, where it would have written them.
            auto [num_col, rng_col] = bin_column_names(a.get("bin_colnames"), "super_binning");
            vm::set_item(data, num_col, result[num_col]);
            vm::set_item(data, rng_col, result[rng_col]);
        }
        result = cframe;
        edges = cedges;
    }
    if (vm::truth(a.get("return_edges"))) return py::make_tuple(result, edges);
    return result;
}

}  // namespace

void register_super_binning(py::module_& m) {
    vm::def(m, "super_binning",
            {vm::req("data"), vm::req("score"), vm::req("dep"), vm::opt("nbins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(true)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("chi2_p", py::float_(0.95)),
             vm::opt("init_equi_bins", py::int_(2000)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::list()), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42)), vm::opt("return_edges", py::bool_(false)),
             vm::opt("ascending", py::bool_(true)),
             vm::opt("bin_colnames", py::make_tuple("_bin_num", "_bin_range"))},
            super_binning, kSuperBinningDoc);
}

}  // namespace cut_engine
