// The WOE transformer: WOETransformer (its WOE table, transform_single and
// transform) and the module functions woe_transform / woe_transformation.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/frame_ops.hpp"


namespace grade_mapper {

namespace {

constexpr const char* kClass = "WOETransformer";

const char* kClassDoc = R"doc(WOE转换器：对训练数据的变量分箱、计算WOE表并生成WOE列，可同时把WOE表应用到跨时间（OOT）数据。

参数:
    nbins: 分箱个数，默认 10
    precision: 边界保留的小数位数，默认 5
    min_bin_prop: 每箱最小样本占比，默认 0.05
    include_missing: 缺失值是否单独成箱，默认 False（False 时缺失行不参与分箱）
    equal_freq: 等频（True）或等距（False），默认 True
    fillna: 缺失值填充值，默认 -999999
    chi2_config: (初始等频箱数, p值)，非空时启用卡方合并，默认 None
    tree_binning_seed: 决策树分箱的随机种子，None 或 0 表示不用决策树，默认 None
    spec_values: 特殊值列表，默认 None（空列表）
    drop_bin_info: 是否从结果中删除分箱列，默认 True
    ret_woe_table: 是否返回WOE表，默认 True

说明:
    转换在数据副本上进行，不修改调用方的训练与OOT数据框。

示例:
    >>> t = WOETransformer(nbins=5)
    >>> df_woe, woe_table = t.transform_single(df, 'age', 'target')
)doc";

const char* kGetWoeTableDoc = R"doc(由已分箱的数据计算单个变量的WOE表。

参数:
    binning_res: 含变量、目标与分箱列 "_bin_num_"+var、"_bin_range_"+var 的数据框
    var: 变量名
    dep: 目标列名（1 为坏）

返回:
    (WOE表, {分箱区间标签: WOE})
    WOE表列依次为：分箱编号、分箱区间、MIN、MAX、N、AVG_SCORE、AVG_BAD、AVG_GOOD、
    N_BAD、N_GOOD、BAD_PCT_PER_BIN、GOOD_PCT_PER_BIN、LIFT、WOE、IV。
    LIFT 以各箱坏账率的简单平均为基准。
)doc";

const char* kSingleDoc = R"doc(对单个变量分箱并做WOE转换。

参数:
    train_df: 训练数据
    var: 变量名
    dep: 目标列名
    oot_df: 跨时间数据，默认 None
    check_monotonicity_flag: 是否检验训练集WOE的单调性（不单调时记录警告），默认 False

返回:
    ret_woe_table 为 True: (训练结果, WOE表) 或 (训练结果, OOT结果, WOE表)
    ret_woe_table 为 False: 训练结果 或 (训练结果, OOT结果)
    训练结果新增列 var + "_woe"；include_missing 为 False 时不含该变量缺失的行。
)doc";

const char* kTransformDoc = R"doc(对变量列表逐个做WOE转换。

每个变量都在原始的全部行上分箱，WOE列按行对齐合并到训练数据的副本中
（include_missing 为 False 时，某变量缺失的行在该变量的WOE列为缺失，行不会丢失）。

参数:
    train_df: 训练数据
    varlist: 变量名列表
    dep: 目标列名
    oot_df: 跨时间数据，默认 None
    check_monotonicity_flag: 是否检验训练集WOE的单调性，默认 False

返回:
    ret_woe_table 为 True: ({"TRAIN": ..., "OOT": ...}, 堆叠的WOE表)
    ret_woe_table 为 False: {"TRAIN": ..., "OOT": ...}
    堆叠的WOE表列为 BIN_NUM、BIN_RANGE、MIN、MAX、N、AVG_SCORE、AVG_BAD、AVG_GOOD、N_BAD、
    N_GOOD、BAD_PCT_PER_BIN、GOOD_PCT_PER_BIN、LIFT、WOE、IV、VAR；变量列表为空时为同列的空表。
)doc";

const char* const kAttrs[] = {"nbins",       "precision",         "min_bin_prop", "include_missing",
                              "equal_freq",  "fillna",            "chi2_config",  "tree_binning_seed",
                              "spec_values", "drop_bin_info",     "ret_woe_table"};

const char* const kStackedCols[] = {"BIN_NUM",  "BIN_RANGE", "MIN",    "MAX",   "N",
                                    "AVG_SCORE", "AVG_BAD",  "AVG_GOOD", "N_BAD", "N_GOOD",
                                    "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV", "VAR"};

py::object init(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    vm::check_chi2_config(a.get("chi2_config"), "WOETransformer");
    py::object self = a[0];
    for (const char* name : kAttrs) {
        py::object v = a.get(name);
        if (std::string(name) == "spec_values" && vm::is_none(v)) v = py::list();
        self.attr(name) = v;
    }
    return py::none();
}

// Share of the non-missing values equal to `target` (NaN without any).
py::object share_of(py::object s, int target) {
    const long long nn = py::cast<long long>(s.attr("count")());
    py::object hits = s.attr("__eq__")(target).attr("sum")();
    if (nn == 0) return py::float_(std::numeric_limits<double>::quiet_NaN());
    return py::float_(py::cast<double>(hits) / static_cast<double>(nn));
}

// Mean of the non-missing values: the exact mean rounded once (to float32
// for a float32 column), the same number however the rows are split
// (pandas' compensated mean may differ from it in the last bit).
py::object exact_mean(const py::object& s) {
    const bool f32 = vm::is_float32_column(s);
    auto v = vm::float_column(s);
    vm::ExactSum sum;
    int64_t k = 0;
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        const double x = v.data()[i];
        if (std::isnan(x)) continue;
        sum.add(x);
        ++k;
    }
    return py::float_(k > 0 ? sum.quotient(static_cast<uint64_t>(k), f32) : std::numeric_limits<double>::quiet_NaN());
}

// The dtypes of the WOE table's extremes and bad counts, one rule for a
// frame in memory and a dask frame (which knows only its meta).
//
// MIN and MAX are in the dtype of the variable as the binning reads it: an
// integer variable keeps its integers (numpy ones their dtype, nullable ones
// theirs), a numpy bool its bools, a nullable one nullable bools; every other
// variable (floats of any kind, decimals, categories, numbers held as
// objects) is read as float64.  A pyarrow integer or bool column is read as
// the numpy column a numpy frame holds: float64 for integers missing a value
// anywhere in the column (`missing`), nullable bools for bools missing one
// among the rows binned; the in-memory path gets the column so read.
py::object extremes_dtype(const py::object& given, bool missing) {
    py::object pd = vm::pd(), np = vm::np();
    py::object types = pd.attr("api").attr("types");
    if (py::isinstance(given, pd.attr("CategoricalDtype"))) return py::str("float64");
    const py::object dtype = vm::plain_dtype(given, missing);
    if (vm::truth(types.attr("is_bool_dtype")(dtype)))
        return py::str(py::isinstance(dtype, np.attr("dtype")) ? "bool" : "boolean");
    if (vm::truth(types.attr("is_integer_dtype")(dtype))) return dtype;
    return py::str("float64");
}

// The `missing` of extremes_dtype on a dask frame: whether the column misses
// a value (`column_missing`), for bools whether the rows binned do (missing
// values are binned with include_missing).
bool dask_extremes_missing(const py::object& self, const py::object& dtype, bool column_missing) {
    if (!column_missing) return false;
    return !vm::truth(vm::pd().attr("api").attr("types").attr("is_bool_dtype")(dtype)) ||
           vm::truth(self.attr("include_missing"));
}

// N_BAD: the count of bads, int64, but for a float target (numpy, nullable
// or pyarrow floats, decimals, numbers held as objects), whose sum stays a
// float64; N_GOOD is int64 for every target.
py::object bad_count_dtype(const py::object& dtype) {
    py::object pd = vm::pd();
    py::object types = pd.attr("api").attr("types");
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")) || vm::truth(types.attr("is_bool_dtype")(dtype)) ||
        vm::truth(types.attr("is_integer_dtype")(dtype)))
        return py::str("int64");
    return py::str("float64");
}

// The extremes' and counts' dtypes above, set on a table of either path.
void set_table_dtypes(const py::object& t, const py::object& var_dtype, const py::object& dep_dtype,
                      bool var_missing) {
    const py::object ext = extremes_dtype(var_dtype, var_missing);
    for (const char* c : {"MIN", "MAX"}) vm::set_item(t, py::str(c), t[py::str(c)].attr("astype")(ext));
    vm::set_item(t, py::str("N_BAD"), t[py::str("N_BAD")].attr("astype")(bad_count_dtype(dep_dtype)));
    vm::set_item(t, py::str("N_GOOD"), t[py::str("N_GOOD")].attr("astype")("int64"));
}

// The WOE table from its per-bin aggregates (indexed by the two bin columns;
// MIN, MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD): the shares,
// LIFT, WOE and IV, and the label -> WOE map.  The finalize step of both the
// in-memory and the dask path.
py::tuple finish_woe_table(py::object t, const py::object& rng) {
    auto col = [&](const char* c) { return py::object(t[py::str(c)]); };
    vm::set_item(t, py::str("BAD_PCT_PER_BIN"), col("N_BAD") / col("N_BAD").attr("sum")());
    vm::set_item(t, py::str("GOOD_PCT_PER_BIN"), col("N_GOOD") / col("N_GOOD").attr("sum")());
    vm::set_item(t, py::str("LIFT"), col("AVG_BAD") / col("AVG_BAD").attr("mean")());
    vm::set_item(t, py::str("WOE"), self_attr("calc_woe")(py::arg("data") = t, py::arg("bad_pct") = "BAD_PCT_PER_BIN",
                                     py::arg("good_pct") = "GOOD_PCT_PER_BIN"));
    vm::set_item(t, py::str("IV"), self_attr("calc_iv")(py::arg("data") = t, py::arg("bad_pct") = "BAD_PCT_PER_BIN",
                                   py::arg("good_pct") = "GOOD_PCT_PER_BIN"));
    t = t.attr("reset_index")(py::arg("drop") = false);
    if (py::len(t) == 0) {
        // No bin (an empty frame): the columns keep the kinds they have with
        // bins (integer bin numbers, shares as floats), whichever path
        // counted them.
        vm::set_item(t, t.attr("columns")[py::int_(0)], t.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), 0)].attr("astype")("int64"));
        for (const char* c : {"AVG_BAD", "AVG_GOOD"}) vm::set_item(t, py::str(c), col(c).attr("astype")("float64"));
    }
    py::dict mapping;
    py::list labels = t[rng].attr("tolist")();
    py::list woes = t[py::str("WOE")].attr("tolist")();
    for (size_t i = 0; i < labels.size(); ++i) mapping[labels[i]] = woes[i];
    return py::make_tuple(t, mapping);
}

py::object get_woe_table(vm::Args& a) {
    py::object res = a.get("binning_res");
    const py::object& var = a.get("var");
    const py::object& dep = a.get("dep");
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    vm::distinct_columns(var, dep, "_get_woe_table", "var", "dep");
    for (const py::object& c : {var, dep, py::object(num), py::object(rng)}) vm::one_column(res, c, "_get_woe_table");
    // An object column of bools or numbers, a category of numbers and a pyarrow decimal are counted as the
    // float column the binning read (their extremes and mean as numbers); the caller's frame keeps its own
    // column.  Floats and bools are counted in their own type.
    const py::object given = res[var];
    py::object types = vm::pd().attr("api").attr("types");
    if (!vm::truth(types.attr("is_float_dtype")(given.attr("dtype"))) &&
        !vm::truth(types.attr("is_bool_dtype")(given.attr("dtype")))) {
        py::object wide = vm::wide_float(given);
        if (!wide.is(given)) {
            res = res.attr("copy")(py::arg("deep") = false);
            vm::set_item(res, var, wide);
        }
    }
    py::list keys;
    keys.append(num);
    keys.append(rng);
    // observed: a categorical bin-range column (what pd.cut gives) groups
    // by its bins, not by every pairing of bin number and category.
    py::object g = res.attr("groupby")(keys, py::arg("dropna") = false, py::arg("observed") = true);
    py::cpp_function avg_score([](py::object s) { return exact_mean(s); });
    py::cpp_function avg_bad([](py::object s) { return share_of(s, 1); });
    py::cpp_function avg_good([](py::object s) { return share_of(s, 0); });
    py::cpp_function n_good([](py::object s) { return s.attr("__eq__")(0).attr("sum")(); });
    py::dict kw;
    kw["MIN"] = py::make_tuple(var, "min");
    kw["MAX"] = py::make_tuple(var, "max");
    kw["N"] = py::make_tuple(num, "count");
    kw["AVG_SCORE"] = py::make_tuple(var, avg_score);
    kw["AVG_BAD"] = py::make_tuple(dep, avg_bad);
    kw["AVG_GOOD"] = py::make_tuple(dep, avg_good);
    kw["N_BAD"] = py::make_tuple(dep, "sum");
    kw["N_GOOD"] = py::make_tuple(dep, n_good);
    py::object t = g.attr("agg")(**kw);
    // The means are plain floats whatever the columns' dtypes: pandas 3 casts
    // a callable's results back to a nullable column's family (Float64 from
    // Int64), as the dask path does not.  A float32 variable keeps its dtype
    // in AVG_SCORE (each mean already rounded to it); its extremes are its
    // values widened to float64, as the binning reads them (and as the dask
    // path gives them).
    const bool var_f32 = vm::is_float32_column(res[var]);
    vm::set_item(t, py::str("AVG_SCORE"), t[py::str("AVG_SCORE")].attr("astype")(var_f32 ? "float32" : "float64"));
    for (const char* c : {"AVG_BAD", "AVG_GOOD"}) vm::set_item(t, py::str(c), t[py::str(c)].attr("astype")("float64"));
    // A pyarrow column reaches here only as bools missing a value (the others
    // are read as their numpy columns).
    set_table_dtypes(t, given.attr("dtype"), res[dep].attr("dtype"),
                     vm::plain_dtype_by_missing(given.attr("dtype")) && vm::truth(given.attr("isna")().attr("any")()));
    return finish_woe_table(t, rng);
}

// ---- the dask path ------------------------------------------------------------------
//
// On a dask frame the variable is binned lazily by super_binning's dask path;
// each partition then reports per bin its rows, the variable's extremes and
// exact sum, and its targets by class (the gains table's partition kernel),
// the reports are merged on the workers, and the driver builds the per-bin
// aggregates the in-memory groupby gives and finalizes them as above.

// The WOE table of a lazily binned dask frame from its merged per-bin
// statistics (the gains table's partition reports; None without a partition).
// `var_missing`: extremes_dtype's `missing` for the variable.
py::tuple woe_table_of(const py::object& merged, const py::object& binned, const py::object& var, const py::object& dep,
                       const py::str& rng, bool var_missing, const py::object& dep_dtype) {
    py::object np = vm::np(), pd = vm::pd();
    const py::str num = vm::concat({"_bin_num_", var});
    py::dict md = merged.is_none() ? py::dict() : py::dict(merged);
    const size_t G = py::len(md);
    py::object nums = np.attr("empty")(G, py::arg("dtype") = "object");
    py::object labels = np.attr("empty")(G, py::arg("dtype") = "object");
    std::vector<py::tuple> recs;
    for (auto kv : md) {
        py::tuple r = py::reinterpret_borrow<py::tuple>(kv.second);
        nums[py::int_(recs.size())] = r[0];
        labels[py::int_(recs.size())] = r[1];
        recs.push_back(r);
    }
    // The bins in the order groupby(sort=True, dropna=False) gives them.
    vm::PairCodes pc = vm::pair_codes(nums, labels);
    const bool var_f32 = vm::is_float32_column(binned[var]);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::array_t<double> mn(G), mx(G), avg(G), bad(G), good(G), n_bad(G);
    py::array_t<int64_t> n(G), n_good(G);
    for (size_t i = 0; i < recs.size(); ++i) {
        const size_t g = static_cast<size_t>(pc.codes[i]);
        const py::tuple& r = recs[i];
        py::list c = r[2];
        const int64_t rows = c[0].cast<int64_t>(), score_n = c[1].cast<int64_t>(), target_n = c[2].cast<int64_t>();
        const int64_t one = c[3].cast<int64_t>(), zero = c[4].cast<int64_t>();
        py::tuple e = r[3];
        mn.mutable_data()[g] = e[0].cast<double>();
        mx.mutable_data()[g] = e[1].cast<double>();
        // count() of the bin-number column: a missing bin number counts no row.
        n.mutable_data()[g] = vm::is_missing_scalar(pc.a[g]) ? 0 : rows;
        avg.mutable_data()[g] =
            score_n > 0 ? vm::dask_parts::exact_sum_of(r[4]).quotient(static_cast<uint64_t>(score_n), var_f32) : nan;
        bad.mutable_data()[g] = target_n > 0 ? static_cast<double>(one) / static_cast<double>(target_n) : nan;
        good.mutable_data()[g] = target_n > 0 ? static_cast<double>(zero) / static_cast<double>(target_n) : nan;
        n_bad.mutable_data()[g] = static_cast<double>(one);  // a 0/1 target's sum
        n_good.mutable_data()[g] = zero;
    }
    py::list lvl_a, lvl_b;
    for (const auto& v : pc.a) lvl_a.append(v);
    for (const auto& v : pc.b) lvl_b.append(v);
    py::list names;
    names.append(num);
    names.append(rng);
    // The labels are text also when there is none (an empty frame), as the
    // in-memory groupby gives them from the binned label column.
    py::object labels_of = pd.attr("Index")(lvl_b, py::arg("dtype") = vm::text_dtype());
    py::object index = pd.attr("MultiIndex").attr("from_arrays")(py::make_tuple(lvl_a, labels_of), py::arg("names") = names);
    py::object meta = vm::dask_meta(binned);
    py::dict cols;
    // The extremes as nullable floats until their dtype is set: a bin
    // without a value is <NA> in a nullable integer or bool column.
    cols["MIN"] = pd.attr("array")(mn);
    cols["MAX"] = pd.attr("array")(mx);
    cols["N"] = n;
    cols["AVG_SCORE"] = var_f32 ? py::object(avg.attr("astype")("float32")) : py::object(avg);
    cols["AVG_BAD"] = bad;
    cols["AVG_GOOD"] = good;
    cols["N_BAD"] = n_bad;
    cols["N_GOOD"] = n_good;
    py::object t = pd.attr("DataFrame")(cols, py::arg("index") = index);
    set_table_dtypes(t, meta[var].attr("dtype"), dep_dtype, var_missing);
    return finish_woe_table(t, rng);
}

// The WOE table of a lazily binned dask frame: one pass.
py::tuple dask_woe_table(const py::object& binned, const py::object& var, const py::object& dep, const py::str& num,
                         const py::str& rng, bool var_missing, const py::object& dep_dtype) {
    py::list keep;
    for (const py::object& c : {py::object(num), py::object(rng), var, dep}) keep.append(c);
    py::object merged = vm::dask_bridge("map_reduce")(
        binned[keep], vm::dask_bridge("_gains_part_stats"), py::make_tuple(var, dep, num, rng, false),
        vm::dask_bridge("_gains_merge_stats"), py::str("WOE table"));
    return woe_table_of(merged, binned, var, dep, rng, var_missing, dep_dtype);
}

// One partition's per-bin statistics of every planned variable: each
// variable binned as its plan says (on the variable's column and the
// target), then reported per bin as the single-variable pass reports it.
py::object woe_stats_part(vm::Args& a) {
    const py::object& part = a[0];
    py::list plans = a[1];
    const py::object& dep = a[2];
    py::object bin = vm::modattr("Velmora.Core.Cut_Engine", "_dask_binned_plan_part");
    py::object stats = vm::dask_bridge("_gains_part_stats");
    py::list out;
    for (py::handle h : plans) {
        py::dict plan = py::reinterpret_borrow<py::dict>(h);
        py::object var = plan["column"];
        py::list cols;
        cols.append(var);
        cols.append(dep);
        py::object binned = bin(part[cols], plan);
        out.append(stats(binned, var, dep, vm::concat({"_bin_num_", var}), vm::concat({"_bin_range_", var}), false));
    }
    return std::move(out);
}

// Two consecutive parts' reports of every variable merged.
py::object woe_stats_merge(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::object merge = vm::dask_bridge("_gains_merge_stats");
    py::list x = a[0], y = a[1], out;
    if (x.size() != y.size()) throw py::value_error("WOE tables: parts of different lengths");
    for (size_t i = 0; i < x.size(); ++i) out.append(merge(x[i], y[i]));
    return std::move(out);
}

// The target of a dask frame checked as require_binary_target checks a pandas
// one: the pandas check on its first few values other than 0 and 1 gives the
// message.  No-op when there is none.
void refuse_dask_target(const py::object& data, const py::object& dep, const char* what) {
    py::object col = data[dep];
    py::list zo;
    zo.append(0);
    zo.append(1);
    py::object odd = col[col.attr("isin")(zo).attr("__invert__")() & col.attr("notnull")()];
    py::tuple got = vm::dask_bridge("compute")(
        odd.attr("drop_duplicates")().attr("head")(3, py::arg("npartitions") = -1, py::arg("compute") = false));
    vm::require_binary_target(got[0], dep, what);
}

// Every non-missing target of the dask frame is 0 or 1: one pass over the
// target column (the monotone binner's partition kernel: rows, ones, zeros
// and missing targets).
void check_dask_target(const py::object& data, const py::object& dep, const char* what = kClass) {
    py::list cols;
    cols.append(dep);
    // Read through the checked contiguous view: an array a worker process
    // sent back may sit at any address.
    auto c = vm::c_view_of<int64_t>(
        vm::dask_bridge("map_reduce")(data[cols], vm::modattr("Velmora.WOE.Stair_Fitter", "_dask_target_counts"),
                                      py::make_tuple(dep), py::none(), py::str("target")),
        "target counts", kClass, 4);
    const int64_t* p = c.data();
    if (p[0] != p[1] + p[2] + p[3]) refuse_dask_target(data, dep, what);
}

// A WOE column of a lazily binned dask frame: its labels mapped to their WOE.
py::object dask_woe_column(const py::object& binned, const py::str& rng, const py::object& mapping,
                           const py::object& woe_name) {
    return binned[rng].attr("map")(mapping, py::arg("meta") = py::make_tuple(woe_name, "float64"));
}

bool is_zero(py::handle v) {
    int r = PyObject_RichCompareBool(v.ptr(), py::int_(0).ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Whether the transformer bins by decision tree (a seed neither None nor 0).
bool uses_tree(const py::object& self) {
    py::object seed = self.attr("tree_binning_seed");
    return !vm::is_none(seed) && !is_zero(seed);
}

// super_binning's keyword arguments for one variable of `data`: the
// transformer's settings, the chi-square pair and decision-tree switch
// decided per call, ascending bins named "_bin_num_"/"_bin_range_" + var.
py::dict binning_kwargs(const py::object& self, const py::object& data, const py::object& var,
                        const py::object& dep) {
    py::object chi2_config = self.attr("chi2_config");
    const bool chi2_on = vm::truth(chi2_config);
    auto [init_bins, chi2_p] = chi2_pair(chi2_config);
    py::object seed = self.attr("tree_binning_seed");
    const bool tree = uses_tree(self);
    py::dict kw;
    kw["data"] = data;
    kw["score"] = var;
    kw["dep"] = dep;
    for (const char* n : {"nbins", "precision", "min_bin_prop", "include_missing", "equal_freq"})
        kw[n] = self.attr(n);
    kw["chi2_method"] = py::bool_(chi2_on);
    kw["chi2_p"] = chi2_p;
    kw["init_equi_bins"] = init_bins;
    kw["fillna"] = self.attr("fillna");
    kw["spec_values"] = self.attr("spec_values");
    kw["tree_binning"] = py::bool_(tree);
    kw["random_state"] = seed;
    kw["return_edges"] = py::bool_(true);
    kw["bin_colnames"] = py::make_tuple(vm::concat({"_bin_num_", var}), vm::concat({"_bin_range_", var}));
    kw["ascending"] = py::bool_(true);
    return kw;
}

void warn_unless_monotonic(const py::object& t, const py::object& var) {
    py::object varied = t[py::str("MIN")].attr("__ne__")(t[py::str("MAX")]);
    py::object res = self_attr("is_monotonic")(t[varied], "WOE");
    if (!vm::truth(res[py::int_(0)]))
        log_warning("WARNING: " + text_of(var) + " WOE values are NOT monotonic in Train Dataset!");
}

// One variable of a dask frame binned lazily and its WOE table counted in
// one pass over the binned partitions.
struct DaskBinned {
    py::object binned;   // the frame with the two bin columns (lazy)
    py::object table;    // WOE table
    py::object mapping;  // label -> WOE
};

// The target's dtype as the in-memory path counts it: its own, or for
// numbers held as objects the dtype of the whole column read as numbers
// (one pass over the target column).
py::object dask_target_dtype(const py::object& data, const py::object& dep) {
    py::object dtype = vm::dask_meta(data)[dep].attr("dtype");
    if (!dtype.equal(vm::np().attr("dtype")("O"))) return dtype;
    py::list one;
    one.append(dep);
    py::object read = py::dict(vm::dask_bridge("_target_dtypes")(data, one))[dep];
    return read.is_none() ? dtype : read;
}

// `dep_dtype`: dask_target_dtype's, when the caller has it already.
DaskBinned dask_bin_variable(const py::object& self, const py::object& data, const py::object& var,
                             const py::object& dep, bool check_flag, bool check_target = true,
                             py::object dep_dtype = py::object()) {
    py::list cols;
    cols.append(var);
    cols.append(dep);
    vm::dask_bridge("check_columns")(data, cols, cols, py::str(kClass), py::arg("targets") = vm::dask_target_named(dep));
    if (uses_tree(self)) vm::dask_no_tree(kClass);
    if (check_target) check_dask_target(data, dep);
    auto [binned, edges] = vm::unpack2(self_attr("super_binning")(**binning_kwargs(self, data, var, dep)));
    (void)edges;
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    // A pyarrow integer or bool variable: whether its column misses a value
    // (one count of the column).
    const py::object dtype = vm::dask_meta(data)[var].attr("dtype");
    bool var_missing = false;
    if (vm::plain_dtype_by_missing(dtype)) {
        py::list one;
        one.append(var);
        py::object stats = vm::dask_bridge("column_stats")(data, one, py::none(), py::none(), py::none());
        var_missing = dask_extremes_missing(self, dtype, py::cast<long long>(stats[var][py::int_(1)]) > 0);
    }
    if (!dep_dtype) dep_dtype = dask_target_dtype(data, dep);
    py::tuple tw = dask_woe_table(binned, var, dep, num, rng, var_missing, dep_dtype);
    DaskBinned out;
    out.binned = binned;
    out.table = tw[0];
    out.mapping = tw[1];
    if (check_flag) warn_unless_monotonic(out.table, var);
    return out;
}

// Every variable of a dask frame binned lazily (each on its own column and
// the target) and their WOE tables counted: without chi-square merging, the
// edges of all the variables come from passes they share and the tables
// from one pass, so the passes do not grow with the number of variables;
// with it, each variable is merged in passes of its own.  A variable listed
// twice is binned once.  The columns and the target are checked by the caller.
std::vector<DaskBinned> dask_bin_variables(const py::object& self, const py::object& data, const py::list& vars,
                                           const py::object& dep, bool check_flag) {
    std::vector<DaskBinned> out;
    auto narrow = [&](const py::object& var) {
        py::list cols;
        cols.append(var);
        cols.append(dep);
        return py::object(data[cols]);
    };
    if (vm::truth(self.attr("chi2_config"))) {
        // The target's dtype read once for all the variables.
        const py::object dep_dtype = dask_target_dtype(data, dep);
        for (py::handle h : vars) {
            py::object var = py::reinterpret_borrow<py::object>(h);
            out.push_back(dask_bin_variable(self, narrow(var), var, dep, check_flag, false, dep_dtype));
        }
        return out;
    }
    py::list unique, names;
    std::vector<size_t> slot;
    for (py::handle h : vars) {
        size_t k = 0;
        while (k < unique.size() && !py::object(unique[k]).equal(h)) ++k;
        if (k == unique.size()) {
            unique.append(h);
            py::object var = py::reinterpret_borrow<py::object>(h);
            names.append(py::make_tuple(vm::concat({"_bin_num_", var}), vm::concat({"_bin_range_", var})));
        }
        slot.push_back(k);
    }
    std::vector<DaskBinned> binned(unique.size());
    py::object refusal = py::none();
    py::list plans;
    if (!unique.empty()) {
        py::list got = vm::modattr("Velmora.Core.Cut_Engine", "_dask_binning_plans")(
            data, unique, names, self.attr("nbins"), self.attr("precision"), self.attr("min_bin_prop"),
            self.attr("include_missing"), self.attr("equal_freq"), py::bool_(true), py::bool_(true), py::bool_(false),
            self.attr("spec_values"));
        // A variable the binning refuses: the variables before it are
        // counted first (their errors come first, as on pandas), then its
        // error is raised.
        for (py::handle p : got) {
            if (PyExceptionInstance_Check(p.ptr())) {
                refusal = py::reinterpret_borrow<py::object>(p);
                break;
            }
            plans.append(p);
        }
        while (unique.size() > plans.size()) unique.attr("pop")();
        binned.resize(unique.size());
    }
    if (!unique.empty()) {
        const py::object dep_dtype = dask_target_dtype(data, dep);
        py::list cols = unique + py::list();
        cols.append(dep);
        py::object merged = vm::dask_bridge("map_reduce")(data[cols], self_attr("_dask_woe_stats_part"),
                                                          py::make_tuple(vm::shared_arg(plans), dep),
                                                          self_attr("_dask_woe_stats_merge"), py::str("WOE tables"));
        py::object frame_of = vm::modattr("Velmora.Core.Cut_Engine", "_dask_binned_frame");
        for (size_t k = 0; k < unique.size(); ++k) {
            py::object var = unique[k];
            DaskBinned& b = binned[k];
            b.binned = frame_of(narrow(var), plans[k]);
            py::dict plan = plans[k];
            const bool missing = dask_extremes_missing(self, vm::dask_meta(data)[var].attr("dtype"),
                                                       vm::truth(plan["missing"]));
            py::tuple tw = woe_table_of(merged.is_none() ? merged : py::object(merged[py::int_(k)]), b.binned, var, dep,
                                        vm::concat({"_bin_range_", var}), missing, dep_dtype);
            b.table = tw[0];
            b.mapping = tw[1];
        }
    }
    std::vector<bool> given(unique.size(), false);
    for (size_t i = 0; i < slot.size(); ++i) {
        if (slot[i] >= unique.size()) {
            // The refused variable's first place in the list.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(refusal.ptr())), refusal.ptr());
            throw py::error_already_set();
        }
        DaskBinned b = binned[slot[i]];
        // A repeat of an earlier variable: a table of its own.
        if (given[slot[i]]) b.table = b.table.attr("copy")();
        given[slot[i]] = true;
        if (check_flag) warn_unless_monotonic(b.table, vars[i]);
        out.push_back(b);
    }
    return out;
}

// One variable binned on a narrow frame of its own column and the target,
// numbered by row position, so the caller's frame is never written.
struct Binned {
    py::object positions;  // int array: the rows (positions) the binning kept
    py::object woe;        // WOE of the kept rows, as the dictionary maps their labels
    py::object bin_num;    // bin columns of the kept rows
    py::object bin_range;
    py::object table;      // WOE table
};

Binned bin_variable(const py::object& self, const py::object& var_values, const py::object& dep_column,
                    const py::object& var, const py::object& dep, bool check_flag) {
    // The target by its values (a category column of 0 and 1 bins as the plain one).
    py::object dep_values = vm::require_binary_target(dep_column, dep, kClass);
    // The variable refused by this call's name, as on dask, before the binning reads it.
    vm::numeric_column(var_values, var, kClass);
    py::dict cols;
    cols[var] = var_values.attr("reset_index")(py::arg("drop") = true);
    if (!cols.contains(dep)) cols[dep] = dep_values.attr("reset_index")(py::arg("drop") = true);
    py::object narrow = vm::pd().attr("DataFrame")(cols);

    auto [binned, edges] = vm::unpack2(self_attr("super_binning")(**binning_kwargs(self, narrow, var, dep)));
    (void)edges;

    py::tuple tw = self.attr("_get_woe_table")(binned, var, dep);
    Binned out;
    out.table = tw[0];
    py::object mapping = tw[1];
    if (check_flag) warn_unless_monotonic(out.table, var);
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    out.positions = binned.attr("index").attr("to_numpy")();
    py::object labels = binned[rng];
    // As floats: pandas 3 maps an empty `str` column to an empty `str` one.
    out.woe = vm::map_to_float(labels, mapping);
    out.bin_num = binned[num].attr("to_numpy")();
    out.bin_range = labels.attr("to_numpy")();
    return out;
}

// One partition of the training frame with a variable's bin and WOE columns
// spread over its rows: `binned` is the binned partition of every row
// (include_missing) or of the rows that have the variable (in order; the
// others get missing bins and WOE, as transform gives them on pandas).
py::object spread_part(vm::Args& a) {
    const py::object& part = a[0];
    const py::object& binned = a[1];
    py::dict kw = a[2];
    py::object var = kw["var"];
    py::object np = vm::np();
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    py::object woe_name = vm::concat({var, "_woe"});
    const py::ssize_t n = py::len(part);
    py::object lab = binned[rng];
    py::object nums, labels, woe;
    // include_missing, or a variable without any value (binned as one bin
    // of every row, as on pandas): every row binned, in order.
    if (vm::truth(kw["all_rows"]) || static_cast<py::ssize_t>(py::len(binned)) == n) {
        if (static_cast<py::ssize_t>(py::len(binned)) != n)
            throw py::value_error("transform: a binned partition does not match its rows");
        nums = binned[num].attr("to_numpy")();
        labels = lab.attr("to_numpy")();
        woe = vm::map_to_float(lab, kw["mapping"]);
    } else {
        py::object keep = part[var].attr("notna")().attr("to_numpy")();
        if (py::cast<py::ssize_t>(keep.attr("sum")()) != static_cast<py::ssize_t>(py::len(binned)))
            throw py::value_error("transform: a binned partition does not match its rows");
        py::object nan = np.attr("nan");
        nums = np.attr("full")(n, nan, py::arg("dtype") = "O");
        labels = np.attr("full")(n, nan, py::arg("dtype") = "O");
        woe = np.attr("full")(n, nan, py::arg("dtype") = "float64");
        nums[keep] = binned[num].attr("to_numpy")();
        labels[keep] = lab.attr("to_numpy")();
        woe[keep] = vm::map_to_float(lab, kw["mapping"]);
    }
    // The result shares the partition's own columns (a shallow copy, as
    // dask's assign makes): set and dropped columns change the copy only.
    FrameAssembler out(part.attr("copy")(py::arg("deep") = false), true);
    out.set(num, nums);
    out.set(rng, labels);
    out.set(woe_name, woe);
    if (vm::truth(kw["drop"])) {
        out.drop(num);
        out.drop(rng);
    }
    return out.finish();
}

// The out-of-time mapping table of one variable.
// A variable with no value in the training data has no bin with edges (its
// table has no row, or the one bin "All" of every row): nothing places an
// out-of-time value, whose WOE is missing as the training rows' is.
bool no_learned_bins(const py::object& table, const py::object& var) {
    if (py::len(table) == 0) return true;
    py::object labels = table[vm::concat({"_bin_range_", var})];
    return vm::truth(labels.attr("eq")(py::str("All")).attr("all")());
}

py::object oot_table(const py::object& table, const py::object& var) {
    py::object t = table.attr("copy")();
    vm::set_item(t, py::str("BIN_RANGE"), t[vm::concat({"_bin_range_", var})]);
    vm::set_item(t, py::str("BIN_NUM"), t[vm::concat({"_bin_num_", var})]);
    vm::set_item(t, py::str("VAR"), var);
    return t;
}

// A dask out-of-time frame with the variable's WOE column, lazily: the
// stored bins applied by mapping_woe's dask path.  The whole column's checks
// read `checked`: the out-of-time frame as the caller gave it when the
// variable's column there is the one in `oot` (a pass over that one column,
// not over the earlier variables' lazy mappings).
py::object dask_oot(const py::object& oot, const py::object& checked, const py::object& var,
                    const py::object& table) {
    if (no_learned_bins(table, var)) {
        vm::one_column(vm::dask_meta(checked), var, "mapping_woe");
        py::object out = oot.attr("copy")();
        vm::set_item(out, vm::concat({var, "_woe"}), py::float_(std::numeric_limits<double>::quiet_NaN()));
        return out;
    }
    py::list vars;
    vars.append(var);
    return dask_mapping(oot, checked, vars, oot_table(table, var), py::str("_woe"), py::bool_(true));
}

// The next variable's WOE column on a dask out-of-time frame: `written`
// holds the columns the earlier variables wrote or dropped; a variable named
// like one of them reads the frame as they left it.
py::object next_dask_oot(const py::object& chained, const py::object& given, py::set& written, const py::object& var,
                         const py::object& table) {
    py::object out = dask_oot(chained, written.contains(var) ? chained : given, var, table);
    written.add(vm::concat({var, "_woe"}));
    return out;
}

py::set oot_written() {
    py::set s;
    s.add(py::str("_BIN_NUM_"));
    s.add(py::str("_BIN_RANGE_"));
    return s;
}

// The lazily binned frame with its WOE column (bin columns dropped when asked).
py::object dask_with_woe(const DaskBinned& b, const py::object& var, bool drop) {
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    py::object woe_name = vm::concat({var, "_woe"});
    py::object out = b.binned.attr("copy")();
    vm::set_item(out, woe_name, dask_woe_column(b.binned, rng, b.mapping, woe_name));
    if (drop) {
        py::list gone;
        gone.append(num);
        gone.append(rng);
        out = out.attr("drop")(py::arg("columns") = gone);
    }
    return out;
}

// The out-of-time frame's WOE column set into `frame` (bin columns removed).
void apply_oot(FrameAssembler& frame, const py::object& var, const py::object& table) {
    py::object woe_name = vm::concat({var, "_woe"});
    if (no_learned_bins(table, var)) {
        frame.set(woe_name, vm::np().attr("full")(py::len(frame.get(var)), vm::np().attr("nan")));
        return;
    }
    Mapped m = map_column(frame.get(var), var, oot_table(table, var), woe_name, false);
    frame.set(woe_name, m.woe);
    frame.drop(py::str("_BIN_NUM_"));
    frame.drop(py::str("_BIN_RANGE_"));
}

bool all_rows_in_order(const py::object& positions, py::ssize_t n) {
    if (static_cast<py::ssize_t>(py::len(positions)) != n) return false;
    return vm::truth(vm::np().attr("array_equal")(positions, vm::np().attr("arange")(n)));
}


// transform_single's result: the transformed training data, with the
// out-of-time data mapped on the training WOE table (lazily when it is a
// dask frame) and the table when asked for.
py::object with_oot(py::object train_out, const py::object& oot, const py::object& var, const py::object& table,
                    bool ret_table) {
    py::object oot_out;
    if (!vm::is_none(oot)) {
        if (vm::is_dask(oot)) {
            oot_out = dask_oot(oot, oot, var, table);
        } else {
            FrameAssembler of(oot);
            apply_oot(of, var, table);
            oot_out = of.finish();
        }
    }
    if (ret_table) {
        if (vm::is_none(oot)) return py::make_tuple(train_out, table);
        return py::make_tuple(train_out, oot_out, table);
    }
    if (vm::is_none(oot)) return train_out;
    return py::make_tuple(train_out, oot_out);
}

py::object transform_single(vm::Args& a) {
    py::object self = a[0];
    const py::object& train = a.get("train_df");
    const py::object& var = a.get("var");
    const py::object& dep = a.get("dep");
    const py::object& oot = a.get("oot_df");
    const bool flag = vm::truth(a.get("check_monotonicity_flag"));
    const bool drop = vm::truth(self.attr("drop_bin_info"));
    const bool ret_table = vm::truth(self.attr("ret_woe_table"));

    vm::distinct_columns(var, dep, "transform_single", "var", "dep");
    if (vm::is_dask(train)) {
        DaskBinned b = dask_bin_variable(self, train, var, dep, flag);
        return with_oot(dask_with_woe(b, var, drop), oot, var, b.table, ret_table);
    }
    Binned b = bin_variable(self, vm::one_column(train, var, "transform_single"),
                            vm::one_column(train, dep, "transform_single"), var, dep, flag);
    const bool all_rows = all_rows_in_order(b.positions, py::len(train));
    FrameAssembler frame(all_rows ? train : train.attr("take")(b.positions), !all_rows);
    const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
    frame.set(num, b.bin_num);
    frame.set(rng, b.bin_range);
    frame.set(vm::concat({var, "_woe"}), b.woe);
    if (drop) {
        frame.drop(num);
        frame.drop(rng);
    }
    return with_oot(frame.finish(), oot, var, b.table, ret_table);
}

py::object full_length(const py::object& values, const py::object& positions, py::ssize_t n, bool objects) {
    py::object np = vm::np();
    py::object full = objects ? np.attr("full")(n, np.attr("nan"), py::arg("dtype") = "O")
                              : np.attr("full")(n, np.attr("nan"), py::arg("dtype") = values.attr("dtype"));
    full[positions] = values;
    return full;
}

py::object empty_stacked() {
    py::list cols;
    for (const char* c : kStackedCols) cols.append(py::str(c));
    return vm::pd().attr("DataFrame")(py::arg("columns") = cols);
}

// The stacked table's part of one variable: VAR added, bin columns renamed.
py::object stacked_part(py::object t, const py::object& var) {
    vm::set_item(t, py::str("VAR"), var);
    py::dict ren;
    ren[vm::concat({"_bin_num_", var})] = py::str("BIN_NUM");
    ren[vm::concat({"_bin_range_", var})] = py::str("BIN_RANGE");
    return t.attr("rename")(py::arg("columns") = ren);
}

// The checks of a dask fit before any pass: every column named, no tree
// binning, each variable other than the target (`who` names the call, and
// `distinct_first` keeps its order of refusals), a target of two classes.
void check_dask_vars(const py::object& self, const py::object& train, const py::list& vars, const py::object& dep,
                     const char* who, bool distinct_first) {
    auto distinct = [&] {
        for (py::handle h : vars) vm::distinct_columns(py::reinterpret_borrow<py::object>(h), dep, who, "var", "dep");
    };
    if (distinct_first) distinct();
    py::list cols = vars + py::list();
    cols.append(dep);
    vm::dask_bridge("check_columns")(train, cols, cols, py::str(kClass), py::arg("targets") = vm::dask_target_named(dep));
    if (uses_tree(self)) vm::dask_no_tree(kClass);
    if (!distinct_first) distinct();
    check_dask_target(train, dep);
}

// transform of a dask training frame: each variable binned lazily and its
// table counted on the workers; the WOE columns join the frame lazily (rows
// the binning leaves out, missing values without include_missing, get
// missing bins and WOE, as on pandas).
py::object dask_transform(vm::Args& a) {
    py::object self = a[0];
    const py::object& train = a.get("train_df");
    const py::object& dep = a.get("dep");
    const py::object& oot = a.get("oot_df");
    const bool flag = vm::truth(a.get("check_monotonicity_flag"));
    const bool drop = vm::truth(self.attr("drop_bin_info"));
    const bool ret_table = vm::truth(self.attr("ret_woe_table"));
    const bool all_rows = vm::truth(self.attr("include_missing"));
    py::list vars = vm::builtin("list")(a.get("varlist"));
    check_dask_vars(self, train, vars, dep, "_get_woe_table", false);
    py::object frame = train;
    std::unique_ptr<FrameAssembler> oot_frame;
    py::object oot_dask;
    if (!vm::is_none(oot)) {
        if (vm::is_dask(oot)) oot_dask = oot;
        else oot_frame = std::make_unique<FrameAssembler>(oot);
    }
    py::list tables;
    py::set written = oot_written();
    // Each variable is binned on its own column and the target (the edges
    // and tables of all of them in shared passes), never on the earlier
    // variables' columns; its columns join the frame partition by
    // partition, by position.
    std::vector<DaskBinned> all = dask_bin_variables(self, train, vars, dep, flag);
    for (size_t i = 0; i < all.size(); ++i) {
        py::object var = vars[i];
        const DaskBinned& b = all[i];
        py::dict kw;
        kw["var"] = var;
        kw["mapping"] = b.mapping;
        kw["drop"] = py::bool_(drop);
        kw["all_rows"] = py::bool_(all_rows);
        py::object meta = self_attr("_dask_spread_part")(vm::dask_meta(frame), vm::dask_meta(b.binned), kw);
        frame = frame.attr("map_partitions")(self_attr("_dask_spread_part"), b.binned, kw, py::arg("meta") = meta,
                                             py::arg("align_dataframes") = false);
        if (oot_dask) oot_dask = next_dask_oot(oot_dask, oot, written, var, b.table);
        if (oot_frame) apply_oot(*oot_frame, var, b.table);
        if (ret_table) tables.append(stacked_part(b.table, var));
    }
    py::dict result;
    result["TRAIN"] = frame;
    if (oot_dask) result["OOT"] = oot_dask;
    if (oot_frame) result["OOT"] = oot_frame->finish();
    if (!ret_table) return std::move(result);
    py::object stacked = tables.empty() ? empty_stacked() : vm::pd().attr("concat")(tables);
    return py::make_tuple(result, stacked);
}

// The WOE tables of the variables of a dask training frame, as
// transform_single gives each (Grade_Conductor.fit's dask road): the same
// checks before any pass, the variables binned together.
py::object dask_tables(vm::Args& a) {
    py::object self = a[0];
    const py::object& train = a.get("train_df");
    const py::object& dep = a.get("dep");
    py::list vars = vm::builtin("list")(a.get("varlist"));
    check_dask_vars(self, train, vars, dep, "transform_single", true);
    py::list tables;
    for (const DaskBinned& b : dask_bin_variables(self, train, vars, dep, false)) tables.append(b.table);
    return std::move(tables);
}

py::object transform(vm::Args& a) {
    py::object self = a[0];
    const py::object& train = a.get("train_df");
    const py::object& dep = a.get("dep");
    const py::object& oot = a.get("oot_df");
    if (vm::is_dask(train)) return dask_transform(a);
    const bool flag = vm::truth(a.get("check_monotonicity_flag"));
    const bool drop = vm::truth(self.attr("drop_bin_info"));
    const bool ret_table = vm::truth(self.attr("ret_woe_table"));
    const bool has_oot = !vm::is_none(oot);

    FrameAssembler frame(train);
    std::unique_ptr<FrameAssembler> oot_frame;
    py::object oot_dask;
    if (has_oot) {
        if (vm::is_dask(oot)) oot_dask = oot;
        else oot_frame = std::make_unique<FrameAssembler>(oot);
    }
    const py::ssize_t n = py::len(train);
    py::list tables;
    py::set written = oot_written();
    for (py::handle h : a.get("varlist")) {
        py::object var = py::reinterpret_borrow<py::object>(h);
        // Every variable is binned on all rows of the training data; its
        // columns join the result by row position.
        Binned b = bin_variable(self, frame.get(var), frame.get(dep), var, dep, flag);
        const bool all_rows = all_rows_in_order(b.positions, n);
        auto spread = [&](const py::object& values, bool objects) {
            if (all_rows) return values;
            return full_length(values, b.positions, n, objects);
        };
        const py::str num = vm::concat({"_bin_num_", var}), rng = vm::concat({"_bin_range_", var});
        frame.set(num, spread(b.bin_num, true));
        frame.set(rng, spread(b.bin_range, true));
        py::object woe = b.woe;
        if (!all_rows) woe = full_length(woe.attr("astype")("float64"), b.positions, n, false);
        frame.set(vm::concat({var, "_woe"}), woe);
        if (drop) {
            frame.drop(num);
            frame.drop(rng);
        }
        if (oot_dask) oot_dask = next_dask_oot(oot_dask, oot, written, var, b.table);
        if (oot_frame) apply_oot(*oot_frame, var, b.table);
        if (ret_table) tables.append(stacked_part(b.table, var));
    }
    py::dict result;
    result["TRAIN"] = frame.finish();
    if (oot_dask) result["OOT"] = oot_dask;
    if (oot_frame) result["OOT"] = oot_frame->finish();
    if (!ret_table) return std::move(result);
    py::object stacked = tables.empty() ? empty_stacked() : vm::pd().attr("concat")(tables);
    return py::make_tuple(result, stacked);
}

}  // namespace

void require_dask_binary_target(const py::object& data, const py::object& dep, const char* what) {
    check_dask_target(data, dep, what);
}

void register_transformer(py::module_& m) {
    // The partition work of transform on a dask frame (pickled by reference).
    vm::def(m, "_dask_spread_part", {vm::req("part"), vm::req("binned"), vm::req("kwargs")}, spread_part);
    vm::def(m, "_dask_woe_stats_part", {vm::req("part"), vm::req("plans"), vm::req("dep")}, woe_stats_part);
    vm::def(m, "_dask_woe_stats_merge", {vm::req("a"), vm::req("b")}, woe_stats_merge);
    py::dict ns;
    ns["__init__"] = vm::method(
        m, kClass, "__init__",
        {vm::req("self"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
         vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(false)),
         vm::opt("equal_freq", py::bool_(true)), vm::opt("fillna", py::int_(-999999)),
         vm::opt("chi2_config", py::none()), vm::opt("tree_binning_seed", py::none()),
         vm::opt("spec_values", py::none()), vm::opt("drop_bin_info", py::bool_(true)),
         vm::opt("ret_woe_table", py::bool_(true))},
        init);
    ns["_get_woe_table"] = vm::method(m, kClass, "_get_woe_table",
                                      {vm::req("self"), vm::req("binning_res"), vm::req("var"), vm::req("dep")},
                                      get_woe_table, kGetWoeTableDoc);
    ns["transform_single"] = vm::method(m, kClass, "transform_single",
                                        {vm::req("self"), vm::req("train_df"), vm::req("var"), vm::req("dep"),
                                         vm::opt("oot_df", py::none()),
                                         vm::opt("check_monotonicity_flag", py::bool_(false))},
                                        transform_single, kSingleDoc);
    ns["_dask_tables"] = vm::method(m, kClass, "_dask_tables",
                                    {vm::req("self"), vm::req("train_df"), vm::req("varlist"), vm::req("dep")},
                                    dask_tables);
    ns["transform"] = vm::method(m, kClass, "transform",
                                 {vm::req("self"), vm::req("train_df"), vm::req("varlist"), vm::req("dep"),
                                  vm::opt("oot_df", py::none()), vm::opt("check_monotonicity_flag", py::bool_(false))},
                                 transform, kTransformDoc);
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
}

}  // namespace grade_mapper
