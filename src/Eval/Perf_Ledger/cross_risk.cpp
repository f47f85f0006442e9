// cross_risk: an aggregate of one column over every pair of bins of two
// scores, with margins, and the aggregation forms it accepts.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

const char* kCrossRiskDoc = R"(两个分数的交叉风险表。

对 score_list 中的两个分数分别分箱（数值型且 binning_numeric 对应为 True 时调用
super_binning，否则直接用原值），再按两者的箱组合对 agg_col 聚合，行列都带
"Total_Avg_Risk" 合计。

参数:
    data (pd.DataFrame): 数据集
    score_list (list): 两个列名，第一个为行，第二个为列
    dep (str): 目标列名；agg_col 为 None 时即聚合列
    nbins (int | list): 分箱数；列表时第 0 项给第一个分数，第 1 项给第二个分数
    agg_col (str | list | None): 聚合列；agg_func='ratio' 时为 (分子列, 分母列)
    precision, min_bin_prop: 同 nbins，可按分数给列表
    include_missing, equal_freq, chi2_method, chi2_p, init_equi_bins, fillna,
    spec_values, tree_binning, random_state: 分箱参数，原样传给两次分箱
    binning_numeric (list): 每个分数是否对数值型分箱，默认 [True, True]
    agg_func: 聚合方式：pandas crosstab 接受的函数名、函数或其列表；
        'ratio'、('ratio', 分子列, 分母列[, return_count])；或字典
        {'func': 'ratio', 'numerator': ..., 'denominator': ..., ...} /
        {'func': 'mean', 'return_count_pct': True, ...}

返回:
    pd.DataFrame: 交叉表（比率聚合时为分子 / 分母，可附计数与计数占比块）。

异常:
    ValueError: 比率聚合缺少分子或分母列。
)";

const char* kMargins = "Total_Avg_Risk";

py::object dict_get(const py::dict& d, const char* key) {
    return d.contains(key) ? py::reinterpret_borrow<py::object>(d[key]) : py::object();
}

// Text of the aggregation a dict names: `func`, else `type`, else `agg_func`.
std::string agg_name(const py::dict& d) {
    for (const char* k : {"func", "type", "agg_func"}) {
        if (d.contains(k)) return vm::py_str(py::str(d[k]).attr("lower")());
    }
    return "";
}

bool is_ratio_name(const std::string& s) { return s == "ratio" || s == "rate" || s == "divide"; }

void set_default(py::dict& d, const char* key, py::object value) {
    if (!d.contains(key)) d[key] = std::move(value);
}

// Ratio options from agg_col / agg_func, or a null handle when no ratio is asked for.
py::object parse_ratio_agg(const py::object& agg_col, const py::object& agg_func) {
    py::dict cfg;
    if (py::isinstance<py::str>(agg_func) && vm::py_str(agg_func.attr("lower")()) == "ratio") {
        if (!vm::is_list_or_tuple(agg_col) || py::len(agg_col) != 2) {
            throw py::value_error(
                "When agg_func='ratio', `agg_col` must be a two-element list/tuple: (numerator_col, "
                "denominator_col).");
        }
        cfg["numerator"] = agg_col[py::int_(0)];
        cfg["denominator"] = agg_col[py::int_(1)];
    } else if (vm::is_list_or_tuple(agg_func) && py::len(agg_func) >= 3 &&
               vm::py_str(py::str(agg_func[py::int_(0)]).attr("lower")()) == "ratio") {
        cfg["numerator"] = agg_func[py::int_(1)];
        cfg["denominator"] = agg_func[py::int_(2)];
        if (py::len(agg_func) > 3) cfg["return_count"] = py::bool_(vm::truth(agg_func[py::int_(3)]));
    } else if (py::isinstance<py::dict>(agg_func) && is_ratio_name(agg_name(agg_func))) {
        cfg = agg_func.attr("copy")();
        auto first_of = [&](std::initializer_list<const char*> keys) -> py::object {
            for (const char* k : keys) {
                if (cfg.contains(k)) return cfg[k];
            }
            return py::none();
        };
        cfg["numerator"] = first_of({"numerator", "num", "numerator_col"});
        cfg["denominator"] = first_of({"denominator", "denom", "denominator_col"});
    } else {
        return py::object();
    }
    if (vm::is_none(cfg["numerator"]) || vm::is_none(cfg["denominator"])) {
        throw py::value_error(
            "Ratio aggregation requires both numerator and denominator columns. Use agg_func={'func': 'ratio', "
            "'numerator': ..., 'denominator': ...}.");
    }
    set_default(cfg, "numerator_agg", py::str("sum"));
    set_default(cfg, "denominator_agg", py::str("sum"));
    set_default(cfg, "return_count", py::bool_(false));
    set_default(cfg, "return_count_pct", py::bool_(false));
    set_default(cfg, "count_name", py::str("N"));
    set_default(cfg, "count_pct_name", py::str("N_Pct"));
    set_default(cfg, "ratio_name", py::str(vm::py_str(cfg["numerator"]) + "/" + vm::py_str(cfg["denominator"])));
    set_default(cfg, "valid_only", py::bool_(true));
    set_default(cfg, "zero_division", vm::np().attr("nan"));
    return std::move(cfg);
}

// Regular options of a dict aggregation with options, or a null handle.
py::object parse_regular_agg(const py::object& agg_func) {
    if (!py::isinstance<py::dict>(agg_func)) return py::object();
    py::dict src = py::reinterpret_borrow<py::dict>(agg_func);
    if (is_ratio_name(agg_name(src))) return py::object();
    if (!src.contains("func") && !src.contains("agg_func")) return py::object();
    py::dict cfg = src.attr("copy")();
    cfg["func"] = src.contains("func") ? src["func"] : src["agg_func"];
    set_default(cfg, "return_count_pct", py::bool_(false));
    set_default(cfg, "count_func_name", py::str("count"));
    set_default(cfg, "count_pct_name", py::str("N_Pct"));
    set_default(cfg, "margins_name", py::str(kMargins));
    return std::move(cfg);
}

// Entry `i` of a per-score option when it is a list, else the value itself.
py::object per_score(const py::object& v, int i) {
    return py::isinstance<py::list>(v) ? py::object(v[py::int_(i)]) : v;
}

py::object crosstab(const py::object& frame, const py::object& score_list, const py::object& values,
                    const py::object& aggfunc, const py::object& margins_name) {
    py::object first = score_list[py::int_(0)], second = score_list[py::int_(1)];
    py::list rows, cols;
    rows.append(frame["_bin_num1"]);
    rows.append(frame["_bin_range1"]);
    cols.append(frame["_bin_num2"]);
    cols.append(frame["_bin_range2"]);
    return vm::pd().attr("crosstab")(rows, cols, py::arg("rownames") = py::make_tuple(first, first),
                                     py::arg("colnames") = py::make_tuple(second, second),
                                     py::arg("values") = frame[values], py::arg("aggfunc") = aggfunc,
                                     py::arg("margins") = true, py::arg("margins_name") = margins_name);
}

// Shares of all counted rows; every cell missing when there is nothing to divide by.
py::object share_table(const py::object& count_res) {
    py::object shape = count_res.attr("shape");
    py::object total = py::int_(0);
    if (shape[py::int_(0)].cast<py::ssize_t>() > 0 && shape[py::int_(1)].cast<py::ssize_t>() > 0) {
        total = count_res.attr("iloc")[py::make_tuple(-1, -1)];
    }
    const bool missing = vm::truth(vm::pd().attr("isna")(total));
    if (missing || vm::truth(total.attr("__eq__")(0))) {
        return count_res.attr("__mul__")(vm::np().attr("nan"));
    }
    return count_res.attr("__truediv__")(total);
}

// Blocks side by side under a top column level of block labels.
py::object join_blocks(const py::list& blocks, const py::list& labels) {
    return vm::pd().attr("concat")(blocks, py::arg("axis") = 1, py::arg("keys") = labels);
}

// Bin the `i`-th score into the working frame's columns _bin_num{i+1} / _bin_range{i+1}.
py::object bin_score(py::object work, vm::Args& a, int i) {
    const py::object& score_list = a.get("score_list");
    py::object name = score_list[py::int_(i)];
    const std::string num_col = "_bin_num" + std::to_string(i + 1);
    const std::string rng_col = "_bin_range" + std::to_string(i + 1);
    py::object is_numeric = py::module_::import("pandas.api.types").attr("is_numeric_dtype");
    py::object col = vm::one_column(work, name, "cross_risk");
    const bool numeric = vm::truth(is_numeric(col));
    if (numeric && vm::truth(a.get("binning_numeric")[py::int_(i)])) {
        py::dict kw;
        kw["data"] = work;
        kw["score"] = name;
        kw["dep"] = a.get("dep");
        kw["nbins"] = per_score(a.get("nbins"), i);
        kw["precision"] = per_score(a.get("precision"), i);
        kw["min_bin_prop"] = per_score(a.get("min_bin_prop"), i);
        for (const char* k : {"include_missing", "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna",
                              "spec_values", "tree_binning", "random_state"}) {
            kw[k] = a.get(k);
        }
        kw["return_edges"] = true;
        kw["bin_colnames"] = py::make_tuple(num_col, rng_col);
        kw["ascending"] = true;
        return vm::unpack2(self_attr("super_binning")(**kw)).first;
    }
    vm::set_item(work, py::str(num_col), col);
    vm::set_item(work, py::str(rng_col), col);
    return work;
}

py::object ratio_table(const py::object& work, const py::object& score_list, const py::dict& cfg) {
    py::object pd = vm::pd();
    py::object numerator = cfg["numerator"], denominator = cfg["denominator"];
    py::object margin_name = dict_get(cfg, "margins_name");
    if (!margin_name) margin_name = py::str(kMargins);

    py::list missing_cols;
    py::object columns = work.attr("columns");
    for (const py::object& c : {numerator, denominator}) {
        if (!columns.contains(c)) missing_cols.append(c);
    }
    if (py::len(missing_cols) > 0) {
        throw py::value_error("Columns not found in data for ratio aggregation: " + vm::py_str(missing_cols));
    }

    py::object agg_data = work.attr("copy")();
    if (vm::truth(cfg["valid_only"])) {
        py::object den = agg_data[denominator];
        py::object mask = agg_data[numerator].attr("notna")().attr("__and__")(den.attr("notna")());
        mask = mask.attr("__and__")(den.attr("__ne__")(0));
        agg_data = agg_data.attr("loc")[mask].attr("copy")();
    }
    py::object num_res = crosstab(agg_data, score_list, numerator, cfg["numerator_agg"], margin_name);
    py::object den_res = crosstab(agg_data, score_list, denominator, cfg["denominator_agg"], margin_name);
    py::object res = num_res.attr("__truediv__")(den_res.attr("replace")(0, vm::np().attr("nan")));
    const py::object& zero_division = cfg["zero_division"];
    if (!vm::truth(pd.attr("isna")(zero_division))) res = res.attr("fillna")(zero_division);

    const bool with_count = vm::truth(cfg["return_count"]);
    const bool with_pct = vm::truth(cfg["return_count_pct"]);
    if (!with_count && !with_pct) return res;

    py::object count_col = dict_get(cfg, "count_col");
    if (!count_col) count_col = numerator;
    py::object count_res = crosstab(agg_data, score_list, count_col, py::str("count"), margin_name);
    py::list blocks, labels;
    blocks.append(res);
    labels.append(cfg["ratio_name"]);
    if (with_count) {
        blocks.append(count_res);
        labels.append(cfg["count_name"]);
    }
    if (with_pct) {
        blocks.append(share_table(count_res));
        labels.append(cfg["count_pct_name"]);
    }
    return join_blocks(blocks, labels);
}

py::object regular_table(const py::object& work, const py::object& score_list, const py::object& agg_col,
                         const py::object& agg_func, const py::object& opts) {
    py::object func = opts ? py::object(opts["func"]) : agg_func;
    py::object margin_name = opts ? py::object(opts["margins_name"]) : py::object(py::str(kMargins));
    py::object res = crosstab(work, score_list, agg_col, func, margin_name);
    if (!opts || !vm::truth(opts["return_count_pct"])) return res;

    py::dict cfg = py::reinterpret_borrow<py::dict>(opts);
    py::object count_func_name = dict_get(cfg, "count_func_name");
    if (!count_func_name) count_func_name = py::str("count");
    py::object count_pct_name = dict_get(cfg, "count_pct_name");
    if (!count_pct_name) count_pct_name = py::str("N_Pct");

    // With a list of functions the columns carry a function-name level above the two score levels.
    py::object columns = res.attr("columns");
    const bool by_function = columns.attr("nlevels").cast<int>() > 2;
    py::object count_res;
    if (by_function && columns.attr("get_level_values")(0).contains(count_func_name)) {
        count_res = res[count_func_name];
    } else {
        count_res = crosstab(work, score_list, agg_col, py::str("count"), margin_name);
    }
    py::object share = share_table(count_res);
    if (by_function) {
        py::list one, one_label;
        one.append(share);
        one_label.append(count_pct_name);
        py::list parts;
        parts.append(res);
        parts.append(join_blocks(one, one_label));
        return vm::pd().attr("concat")(parts, py::arg("axis") = 1);
    }
    py::object label = dict_get(cfg, "func_name");
    if (!label) label = py::str(func);
    py::list blocks, labels;
    blocks.append(res);
    blocks.append(share);
    labels.append(label);
    labels.append(count_pct_name);
    return join_blocks(blocks, labels);
}

py::object cross_risk(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    // Its aggregations are any pandas crosstab function of the cell's rows.
    {
        py::dict mods = py::module_::import("sys").attr("modules");
        if (mods.contains("dask") && vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(a.get("data")))) {
            PyErr_SetString(PyExc_NotImplementedError, "cross_risk: its aggregations run on each cell's rows in memory and are not run on a "
                            "dask frame; sample to pandas (ddf.sample(frac=...).compute()), or bin the scores on the "
                            "dask frame (super_binning) and aggregate the bin columns with dask");
            throw py::error_already_set();
        }
    }
    const py::object& score_list = a.get("score_list");
    py::object agg_col = vm::is_none(a.get("agg_col")) ? a.get("dep") : a.get("agg_col");
    const py::object& agg_func = a.get("agg_func");

    py::object ratio_cfg = parse_ratio_agg(agg_col, agg_func);
    py::object regular_cfg = ratio_cfg ? py::object() : parse_regular_agg(agg_func);

    // The binning may write bin columns into the caller's frame (a score that
    // is not binned, or include_missing): both score columns are checked before
    // the first is binned, and a call that fails later takes them out again.
    py::object work = a.get("data");
    vm::FrameRestore keep({work}, {"_bin_num1", "_bin_range1", "_bin_num2", "_bin_range2"});
    for (int i = 0; i < 2; ++i) vm::one_column(work, score_list[py::int_(i)], "cross_risk");
    work = bin_score(work, a, 0);
    work = bin_score(work, a, 1);

    if (ratio_cfg) return ratio_table(work, score_list, py::reinterpret_borrow<py::dict>(ratio_cfg));
    return regular_table(work, score_list, agg_col, agg_func, regular_cfg);
}

}  // namespace

void register_cross_risk(py::module_& m) {
    py::list flags;
    flags.append(true);
    flags.append(true);
    vm::def(m, "cross_risk",
            {vm::req("data"), vm::req("score_list"), vm::req("dep"), vm::req("nbins"), vm::opt("agg_col", py::none()),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(false)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("binning_numeric", flags), vm::opt("agg_func", py::str("mean")),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("chi2_p", py::float_(0.95)),
             vm::opt("init_equi_bins", py::int_(100)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::list()), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("random_state", py::int_(42))},
            cross_risk, kCrossRiskDoc);
}

}  // namespace perf_ledger
