// _get_gains_table_scr: the gains table of one numeric score column.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"
#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/frame_ops.hpp"

namespace perf_ledger {

namespace {

// Turns a numeric score and a 0/1 target into a table with one row per score bin, going through
// gains_table_scr. Both routes bin the rows with binned_scores, reduce them to per-bin counts,
// sums and extremes in a vm::BinStats, and let table_from_stats derive the columns, so in-memory
// and dask frames share the same arithmetic. WOE and IV are added afterwards because they are
// computed from the finished percentage columns. The result is then returned as it is, reduced to
// one row by summary_row, or, in memory only, extended by add_columns and with_grand_summary. Bin
// order matters throughout: the cumulative columns, KS and the bump flag depend on it.
const char* kGainsScrDoc = R"(计算单个分数列的 Gains 表。

先用 super_binning 对分数分箱，再按箱统计分数范围、样本数、坏/好样本数与占比、
累计占比、KS、相邻箱坏账率变化（排序倒挂标记）、WOE 与 IV。

参数:
    data (pd.DataFrame): 数据集，每行一个账户
    score (str): 分数列名（分数越高风险越高）
    dep (str): 目标列名，1=坏，0=好
    nbins (int | list): 分箱数或切点列表，默认 10
    precision (int): 边界保留小数位，默认 5
    min_bin_prop (float): 每箱最小样本占比，默认 0.05
    include_missing (bool): 是否保留分数缺失的样本，默认 True
    equal_freq (bool): 是否等频分箱，默认 True
    chi2_method (bool): 是否卡方合并，默认 False
    chi2_p (float): 卡方合并的 p 值，默认 0.95
    init_equi_bins (int): 卡方合并的初始等频箱数，默认 2000
    fillna (float): 卡方合并时的缺失填充值，默认 -999999
    spec_values (list): 特殊值列表，默认 []
    retSummary (bool): True 时只返回一行汇总，默认 False
    tree_binning (bool): 是否决策树分箱，默认 False
    random_state (int): 决策树随机种子，默认 42
    ascending (bool): 箱的顺序，False 时从最高分箱开始，默认 False
    withSummary (bool): 是否追加 "Grand Summary" 合计行，默认 False
    add_func (callable | None): 对每箱样本计算额外列的函数（返回 pd.Series），默认 None

返回:
    pd.DataFrame: Gains 表（索引 (_bin_num, _bin_range)）；retSummary 为 True 时返回
    一行汇总（N_BUMP, MIN_RISK_DEP, MAX_RISK_DEP, KS_IN_GAINS, LIFT_IN_GAINS, IV, N_BINS）。

异常:
    ValueError: 数据没有行，或分数列全部缺失。
)";

// Column order of the one-row summary; summary_row selects its frame with this list, so a name
// added here must also be filled there.
const char* const kSummMetrics[] = {"N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS",
                                    "LIFT_IN_GAINS", "IV", "N_BINS"};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The 21 table columns from the per-bin statistics of the binned frame's
// `n` rows (the finalize step of both the in-memory and the dask path).
py::object table_from_stats(const std::vector<py::object>& bin_nums, const std::vector<py::object>& bin_labels,
                            const vm::BinStats& st, size_t n, bool ascending, bool score_f32) {
    // Works from statistics alone and never sees the rows, so the caller supplies n for the PROP
    // denominator. Entry g of bin_nums, bin_labels and st must describe the same bin, already in
    // display order, with `ascending` telling which direction that order runs.
    py::object pd = vm::pd();
    const size_t G = bin_nums.size();

    // Target mean over all rows of the binned frame (missing skipped).
    vm::CompensatedSum tsum;
    // Counts only rows that have a target, so a bin with 10 rows and 8 known outcomes adds 8 here
    // but 10 to N.
    int64_t tcnt = 0;
    for (size_t g = 0; g < G; ++g) {
        tsum.add(st.target_sum[g]);
        tcnt += st.target_n[g];
    }
    // NaN when no row has a target, which then makes LIFT NaN in every bin instead of dividing by
    // zero here.
    const double target_mean = tcnt > 0 ? tsum.value() / double(tcnt) : kNaN;
    const double nrows = double(n);

    // These values index both `cols` and `names`, so the two lists must keep the same order.
    // NCOLS_F stays last because it serves as the number of float columns; RANK_ORDER_BUMP is left
    // out because it is an integer column.
    enum {
        MIN, MAX, N, PROP, PERF_CNT, AVG_SCORE, UNIQUE_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, LIFT,
        BAD_PCT, GOOD_PCT, N_CUM_BAD, N_CUM_GOOD, CUM_BAD_PCT, CUM_GOOD_PCT, KS, SHIFT, NCOLS_F
    };
    static const char* const names[] = {
        "MIN", "MAX", "N", "PROP", "PERF_CNT", "AVG_SCORE", "UNIQUE_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD",
        "N_GOOD", "LIFT", "BAD_PCT_IN_EACH_BIN", "GOOD_PCT_IN_EACH_BIN", "N_CUM_BAD", "N_CUM_GOOD",
        "CUM_BAD_PCT", "CUM_GOOD_PCT", "KS_PER_BIN", "TRUE_BAD_SHIFT"};
    std::vector<py::array_t<double>> cols;
    // Raw write pointers into the arrays held by `cols`. They stay valid when `cols` grows, since
    // moving an array handle does not move its data buffer.
    std::vector<double*> c;
    for (int k = 0; k < NCOLS_F; ++k) {
        cols.push_back(farr(G));
        c.push_back(cols.back().mutable_data());
    }
    py::array_t<int64_t> bump(static_cast<py::ssize_t>(G));
    int64_t* pb = bump.mutable_data();

    // Totals over the bins have to be complete before the next loop, which divides by them; that
    // is why the work is split into two passes.
    double sum_bad = 0.0, sum_good = 0.0;
    for (size_t g = 0; g < G; ++g) {
        const double perf = double(st.target_n[g]);
        c[MIN][g] = st.score_min[g];
        c[MAX][g] = st.score_max[g];
        c[N][g] = double(st.n[g]);
        c[PROP][g] = double(st.n[g]) / nrows;
        c[PERF_CNT][g] = perf;
        c[AVG_SCORE][g] = vm::mean_score(st, g, score_f32);
        c[UNIQUE_SCORE][g] = double(st.unique[g]);
        // A bin with no known outcome gets a rate of 0 rather than NaN, so both AVG_BAD and
        // AVG_GOOD are 0 there and do not add up to 1.
        c[AVG_BAD][g] = perf > 0 ? double(st.n_one[g]) / perf : 0.0;
        c[AVG_GOOD][g] = perf > 0 ? double(st.n_zero[g]) / perf : 0.0;
        c[N_BAD][g] = double(st.n_one[g]);
        c[N_GOOD][g] = double(st.n_zero[g]);
        // Bin rate relative to the overall rate: 0.15 in a bin against 0.05 overall gives 3. If
        // there are no bad rows at all, this is 0/0 and becomes NaN.
        c[LIFT][g] = c[AVG_BAD][g] / target_mean;
        sum_bad += c[N_BAD][g];
        sum_good += c[N_GOOD][g];
    }
    double cum_bad = 0.0, cum_good = 0.0;
    for (size_t g = 0; g < G; ++g) {
        // With no bad rows in the whole table the divisor is 0 and the share is NaN; the same
        // holds for the good share below.
        c[BAD_PCT][g] = c[N_BAD][g] / sum_bad;
        c[GOOD_PCT][g] = c[N_GOOD][g] / sum_good;
        cum_bad += c[N_BAD][g];
        cum_good += c[N_GOOD][g];
        c[N_CUM_BAD][g] = cum_bad;
        c[N_CUM_GOOD][g] = cum_good;
        c[CUM_BAD_PCT][g] = cum_bad / sum_bad;
        c[CUM_GOOD_PCT][g] = cum_good / sum_good;
        // Gap between the two cumulative shares up to this bin. With bad counts 30, 10 and good
        // counts 20, 40, the first bin gives |0.75 - 0.333| = 0.417 and the last gives |1 - 1| =
        // 0.
        c[KS][g] = std::fabs(c[CUM_BAD_PCT][g] - c[CUM_GOOD_PCT][g]);
        // Bad rate of the higher-score bin over the lower-score one, minus 1.
        if (g == 0) {
            c[SHIFT][g] = kNaN;
        } else {
            // The ratio flips with the direction, so a negative value means the higher-score bin
            // has the lower bad rate either way. Ascending rates 0.10, 0.08 give 0.08/0.10 - 1 =
            // -0.2; the same bins descending are 0.08, 0.10 and again give 0.08/0.10 - 1 = -0.2. A
            // zero divisor gives infinity, or NaN for 0/0.
            const double prev = c[AVG_BAD][g - 1], cur = c[AVG_BAD][g];
            c[SHIFT][g] = ascending ? cur / prev - 1.0 : prev / cur - 1.0;
        }
        // NaN compares false, so the first bin and any 0/0 shift count as no bump.
        pb[g] = c[SHIFT][g] < 0 ? 1 : 0;
    }

    py::object index = bin_index(bin_nums, bin_labels);
    py::dict frame;
    // Insertion order of the dict becomes the column order of the DataFrame.
    for (int k = 0; k < NCOLS_F; ++k) frame[py::str(names[k])] = cols[static_cast<size_t>(k)];
    // A float32 score keeps its dtype in AVG_SCORE (each mean already rounded to it).
    if (score_f32) frame["AVG_SCORE"] = cols[AVG_SCORE].attr("astype")("float32");
    frame["RANK_ORDER_BUMP"] = bump;
    return pd.attr("DataFrame")(frame, py::arg("index") = index);
}

// The 21 table columns from one native pass over the bin codes.
py::object build_table(const py::object& res, const py::object& score, const py::object& dep, bool ascending) {
    // Gives each row the position of its (bin number, bin range) pair; pc.a and pc.b hold the two
    // halves of the pair at that position, which become the index of the table.
    vm::PairCodes pc = vm::pair_codes(res[py::str(kBinNum)], res[py::str(kBinRange)]);
    auto scores = vm::float_column(res[score]);
    vm::TargetColumn targets = vm::target_column(res[dep]);
    const size_t n = static_cast<size_t>(scores.shape(0));
    const size_t G = pc.a.size();
    // bin_stats takes bare pointers and a single length n, so unequal columns have to be rejected
    // before the call.
    if (pc.codes.size() != n || targets.size() != n)
        throw py::value_error("gains table: the binned score, target and bin columns differ in length");
    vm::BinStats st = targets.is_int64
                          ? vm::bin_stats(pc.codes.data(), scores.data(), targets.as_int64.data(), n, G, true)
                          : vm::bin_stats(pc.codes.data(), scores.data(), targets.as_double.data(), n, G, true);
    return table_from_stats(pc.a, pc.b, st, n, ascending, vm::is_float32_column(res[score]));
}

// ---------------------------------------------------------------- dask
//
// On a dask frame the score is binned lazily by super_binning's dask path;
// each partition then reports, per bin, the counts, the score extremes, the
// exact sums (ExactSum digits) and its distinct scores, the partitions'
// reports are merged in partition order on the workers, where the last
// merge (`finish`) keeps only the number of distinct scores of each bin (for
// UNIQUE_SCORE), and the driver finalizes the merged statistics with
// table_from_stats: a few numbers per bin, whatever the data.

bool is_dask(py::handle obj) {
    // Looks in sys.modules instead of importing dask: a dask frame cannot exist unless dask is
    // already loaded, so in-memory users do not pay for the import.
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

py::object bridge(const char* name) { return vm::modattr("Velmora.Core.Dask_Bridge", name); }

// Argument and data checks run first, so unsupported options fail before any binning. Returns the
// table without WOE and IV, which the caller adds.
py::object dask_gains_table(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& score = a.get("score");
    const py::object& dep = a.get("dep");
    py::list cols;
    cols.append(score);
    cols.append(dep);
    bridge("check_columns")(data, cols, py::tuple(), py::str("gains table"));
    check_score_target(data, score, dep, "gains table");
    if (vm::truth(a.get("tree_binning"))) vm::dask_no_tree("gains table");
    if (!vm::is_none(a.get("add_func")) || vm::truth(a.get("withSummary")))
        throw py::type_error(
            "gains table: add_func and withSummary need the rows in memory and are not run on a dask frame; "
            "compute the table without them, or sample to pandas (ddf.sample(frac=...).compute())");
    py::list one;
    one.append(score);
    // The first entry is the row count and the second the missing count. Zero rows is tested first
    // because (0, 0) would also satisfy the all-missing test; (100, 100) means that all 100 scores
    // are missing.
    py::tuple st0 = py::dict(bridge("column_stats")(data, one))[score];
    if (py::cast<long long>(st0[0]) == 0) throw py::value_error("gains table: data has no rows");
    if (py::cast<long long>(st0[0]) == py::cast<long long>(st0[1]))
        throw py::value_error("gains table: score column " + vm::py_repr(score) + " has no non-missing values");

    py::object res = binned_scores(a);
    // The reduction needs just these four columns, so the rest of the frame is left out of it.
    py::list keep;
    keep.append(py::str(kBinNum));
    keep.append(py::str(kBinRange));
    keep.append(score);
    keep.append(dep);
    py::object merged = bridge("map_reduce")(res[keep], bridge("_gains_part_stats"), py::make_tuple(score, dep),
                                             bridge("_gains_merge_stats"), py::str("gains table"),
                                             py::arg("finish") = bridge("_gains_finish_stats"));
    // The bins in the order the in-memory path numbers them.
    py::list nums, labels, recs;
    // A record holds, in order: bin number, bin label, five counts, the (min, max) pair, the score
    // sum digits, the target sum digits and the distinct-score count. The indexes used below
    // depend on that layout, which the _gains_* functions of the bridge have to produce.
    for (auto kv : py::dict(merged)) {
        py::tuple r = py::reinterpret_borrow<py::tuple>(kv.second);
        nums.append(r[0]);
        labels.append(r[1]);
        recs.append(r);
    }
    // Object arrays filled one element at a time keep the bin numbers and labels as the Python
    // objects they are, with no numpy dtype conversion.
    py::object obj = vm::np().attr("empty")(py::len(nums), py::arg("dtype") = "object");
    py::object nums_arr = obj, labels_arr = vm::np().attr("empty")(py::len(nums), py::arg("dtype") = "object");
    for (size_t i = 0; i < py::len(nums); ++i) {
        nums_arr[py::int_(i)] = nums[i];
        labels_arr[py::int_(i)] = labels[i];
    }
    // The merged records come in dict order, not display order. Coding the pairs with the same
    // function as build_table puts the bins in the same sequence as the in-memory table.
    vm::PairCodes pc = vm::pair_codes(nums_arr, labels_arr);
    const size_t G = pc.a.size();
    vm::BinStats st;
    st.n.assign(G, 0);
    st.score_n.assign(G, 0);
    st.target_n.assign(G, 0);
    st.n_one.assign(G, 0);
    st.n_zero.assign(G, 0);
    st.unique.assign(G, 0);
    st.score_min.assign(G, 0.0);
    st.score_max.assign(G, 0.0);
    st.score_sum.assign(G, 0.0);
    st.score_exact.assign(G, vm::ExactSum());
    st.target_sum.assign(G, 0.0);
    size_t nrows = 0;
    // Record i goes to slot pc.codes[i]. Values are assigned, not added, so this relies on the
    // reduction having left one record per bin.
    for (size_t i = 0; i < py::len(recs); ++i) {
        const size_t g = static_cast<size_t>(pc.codes[i]);
        py::tuple r = recs[i];
        py::list c = r[2];
        st.n[g] = c[0].cast<int64_t>();
        st.score_n[g] = c[1].cast<int64_t>();
        st.target_n[g] = c[2].cast<int64_t>();
        st.n_one[g] = c[3].cast<int64_t>();
        st.n_zero[g] = c[4].cast<int64_t>();
        py::tuple e = r[3];
        st.score_min[g] = e[0].cast<double>();
        st.score_max[g] = e[1].cast<double>();
        // The exact sum is kept beside its rounded value, so that both fields of the statistics
        // are filled for the mean calculation.
        st.score_exact[g] = vm::dask_parts::exact_sum_of(r[4]);
        st.score_sum[g] = st.score_exact[g].value();
        st.target_sum[g] = vm::dask_parts::exact_sum_of(r[5]).value();
        st.unique[g] = r[6].cast<int64_t>();
        // The PROP denominator is the number of rows that reached a bin, as in build_table: bins
        // of 30 and 70 rows give 100 and shares of 0.3 and 0.7.
        nrows += static_cast<size_t>(st.n[g]);
    }
    return table_from_stats(pc.a, pc.b, st, nrows, vm::truth(a.get("ascending")), vm::is_float32_column(data[score]));
}

// A Python context manager entered for the lifetime of this object.
class Context {
public:
    // If __enter__ raises, the constructor throws and the destructor does not run, so __exit__ is
    // called only after a successful enter.
    explicit Context(py::object cm) : cm_(std::move(cm)) { cm_.attr("__enter__")(); }
    ~Context() {
        // Leaving only restores warning / floating-point state; it cannot fail.
        PyObject *type, *value, *tb;
        // Sets aside any pending Python error, because __exit__ must not be called with one set;
        // it is put back at the end. The manager receives three None values, so it sees a normal
        // exit even while a C++ exception unwinds.
        PyErr_Fetch(&type, &value, &tb);
        PyObject* r = PyObject_CallMethod(cm_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
        Py_XDECREF(r);
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    py::object cm_;
};

// Totals over bins mix +inf and -inf (WOE of one-sided bins) by design.
py::object quiet_numpy() { return vm::np().attr("errstate")(py::arg("all") = "ignore"); }

// Runs add_func once per bin on the binned rows and joins its results to the table by the
// two-level bin index.
py::object add_columns(py::object table, const py::object& res, const py::object& add_func) {
    py::object warnings = py::module_::import("warnings");
    py::object applied;
    {
        // The bin's frame is handed over with its bin columns, as callers expect.
        Context quiet(warnings.attr("catch_warnings")());
        warnings.attr("filterwarnings")("ignore", py::arg("message") = ".*operated on the grouping columns.*");
        // dropna=False keeps groups whose bin key is missing; pandas would otherwise drop them and
        // add_func would not see those rows.
        py::object gb = res.attr("groupby")(bin_level_names(), py::arg("dropna") = false);
        applied = gb.attr("apply")(add_func);
    }
    // A left join keeps the table's rows and order; a bin without a result gets NaN in the added
    // columns. The block above has closed by now, so the caller's warning filters are already
    // restored.
    return table.attr("merge")(applied, py::arg("right_index") = true, py::arg("left_index") = true,
                               py::arg("how") = "left");
}

// Needs the WOE and IV step to have run, since it reads the IV column. Columns from add_func do
// not reach the result.
py::object summary_row(const py::object& table) {
    py::object np = vm::np();
    Context quiet(quiet_numpy());
    py::dict s;
    s["N_BUMP"] = table["RANK_ORDER_BUMP"].attr("sum")();
    // Rounded before taking the extremes, so the reported values have four decimals. pandas skips
    // the NaN of the first bin; with a single bin nothing is left and both extremes are NaN.
    py::object shift4 = table["TRUE_BAD_SHIFT"].attr("round")(4);
    s["MIN_RISK_DEP"] = shift4.attr("min")();
    s["MAX_RISK_DEP"] = shift4.attr("max")();
    s["KS_IN_GAINS"] = table["KS_PER_BIN"].attr("round")(4).attr("max")();
    s["LIFT_IN_GAINS"] = table["LIFT"].attr("round")(4).attr("max")();
    py::object inf = np.attr("inf");
    py::list infs;
    infs.append(inf);
    infs.append(-inf);
    // Infinite bins count as 0, so IV values 0.02, inf, 0.03 sum to 0.05 instead of infinity.
    s["IV"] = table["IV"].attr("replace")(infs, 0).attr("sum")();
    s["N_BINS"] = table.attr("shape")[py::int_(0)];
    // The dict holds scalars, and pandas needs an explicit index to build a row from them.
    py::list idx;
    idx.append(0);
    py::list cols;
    for (const char* k : kSummMetrics) cols.append(py::str(k));
    return vm::pd().attr("DataFrame")(s, py::arg("index") = idx)[cols];
}

// Takes rates, averages and distinct counts from the rows, because these cannot be recovered by
// adding up bins: a score value average over bins would ignore their sizes. Shares, bump counts,
// WOE and IV come from the table.
py::object with_grand_summary(const py::object& table, const py::object& res, const py::object& score,
                              const py::object& dep) {
    Context quiet(quiet_numpy());
    // The score and target by the shared rules (a category by its values, a
    // pyarrow decimal as its numbers, a narrow float target in float64).
    py::object sc = vm::score_numbers(res[score], "score column " + vm::py_repr(score), "gains table");
    py::object tg = vm::numeric_target(res[dep], dep, "gains table");
    // Counts every binned row, including those with a missing target, whereas PERF_CNT below adds
    // up only the rows with a known outcome.
    py::object nrows = res.attr("shape")[py::int_(0)];
    py::object n_good = (tg.attr("__eq__")(0)).attr("sum")();
    py::object mean_t = tg.attr("mean")();
    py::object one = py::int_(1);
    py::dict g;
    g["MIN"] = sc.attr("min")();
    g["MAX"] = sc.attr("max")();
    g["N"] = nrows;
    g["PROP"] = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(nrows.ptr(), nrows.ptr()));
    g["PERF_CNT"] = table["PERF_CNT"].attr("sum")();
    g["AVG_SCORE"] = sc.attr("mean")();
    g["UNIQUE_SCORE"] = sc.attr("nunique")();
    g["AVG_BAD"] = mean_t;
    py::object avg_good = py::reinterpret_steal<py::object>(PyNumber_Subtract(one.ptr(), mean_t.ptr()));
    // PyNumber_Subtract returns null on failure with the Python error set; this turns it into a
    // C++ exception before the null object is stored.
    if (!avg_good) throw py::error_already_set();
    g["AVG_GOOD"] = avg_good;
    g["N_BAD"] = tg.attr("sum")();
    g["N_GOOD"] = n_good;
    // The overall rate divided by itself, hence the constant 1; the cumulative shares below
    // likewise end at 1.
    g["LIFT"] = one;
    g["BAD_PCT_IN_EACH_BIN"] = table["BAD_PCT_IN_EACH_BIN"].attr("sum")();
    g["GOOD_PCT_IN_EACH_BIN"] = table["GOOD_PCT_IN_EACH_BIN"].attr("sum")();
    g["N_CUM_BAD"] = tg.attr("sum")();
    g["N_CUM_GOOD"] = n_good;
    g["CUM_BAD_PCT"] = one;
    g["CUM_GOOD_PCT"] = one;
    g["KS_PER_BIN"] = table["KS_PER_BIN"].attr("max")();
    g["TRUE_BAD_SHIFT"] = one;
    g["RANK_ORDER_BUMP"] = table["RANK_ORDER_BUMP"].attr("sum")();
    g["WOE"] = table["WOE"].attr("mean")();
    // Infinities are not replaced here, unlike in summary_row, so a single infinite bin makes the
    // total infinite.
    g["IV"] = table["IV"].attr("sum")();
    py::list idx;
    // A two-part key to match the table's (bin number, bin range) index.
    idx.append(py::make_tuple("Grand Summary", ""));
    return append_total_row(table, vm::pd().attr("DataFrame")(g, py::arg("index") = idx));
}

// Entry point: validates, picks the dask or in-memory route, then applies the output options.
// retSummary is tested before withSummary, so it wins when both are set.
py::object gains_table_scr(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& data = a.get("data");
    const py::object& score = a.get("score");
    const py::object& dep = a.get("dep");
    // Must come before the in-memory checks, which work on a pandas frame; the dask route does its
    // own checks and returns from this block.
    if (is_dask(data)) {
        py::object table = dask_gains_table(a);
        py::object woe = self_attr("calc_woe")(py::arg("data") = table, py::arg("bad_pct") = "BAD_PCT_IN_EACH_BIN",
                                               py::arg("good_pct") = "GOOD_PCT_IN_EACH_BIN");
        // Stored under the name that summary_row reads later; the same goes for IV.
        vm::set_item(table, py::str("WOE"), woe);
        py::object iv = self_attr("calc_iv")(py::arg("data") = table, py::arg("bad_pct") = "BAD_PCT_IN_EACH_BIN",
                                             py::arg("good_pct") = "GOOD_PCT_IN_EACH_BIN");
        vm::set_item(table, py::str("IV"), iv);
        if (vm::truth(a.get("retSummary"))) return summary_row(table);
        return table;
    }
    // Declared before binning so that it lives until the function returns, on error paths as well;
    // it covers the caller's frame and the columns named by written_columns().
    vm::FrameRestore keep({data}, written_columns());
    require_rows(data, "gains table");
    check_score_target(data, score, dep, "gains table");
    const py::object score_col = data[score];
    // A plain float64 column is scanned directly in native code; other column types fall back to
    // pandas notna().any().
    const auto plain = vm::plain_float64(score_col);
    const bool has_score = plain ? vm::any_not_missing(plain->data(), static_cast<size_t>(plain->shape(0)))
                                 : vm::truth(score_col.attr("notna")().attr("any")());
    if (!has_score) {
        throw py::value_error("gains table: score column " + vm::py_repr(score) +
                              " has no non-missing values");
    }

    py::object res = binned_scores(a);

    const bool ascending = vm::truth(a.get("ascending"));
    py::object table = build_table(res, score, dep, ascending);

    py::object woe = self_attr("calc_woe")(py::arg("data") = table, py::arg("bad_pct") = "BAD_PCT_IN_EACH_BIN",
                                           py::arg("good_pct") = "GOOD_PCT_IN_EACH_BIN");
    vm::set_item(table, py::str("WOE"), woe);
    py::object iv = self_attr("calc_iv")(py::arg("data") = table, py::arg("bad_pct") = "BAD_PCT_IN_EACH_BIN",
                                         py::arg("good_pct") = "GOOD_PCT_IN_EACH_BIN");
    vm::set_item(table, py::str("IV"), iv);

    const py::object& add_func = a.get("add_func");
    // Runs before the total row is appended, so add_func and the join deal with real bins only.
    if (!vm::is_none(add_func)) table = add_columns(table, res, add_func);

    if (vm::truth(a.get("retSummary"))) return summary_row(table);
    if (vm::truth(a.get("withSummary"))) return with_grand_summary(table, res, score, dep);
    return table;
}

}  // namespace

// The names listed here are the keys the code above looks up through a.get(), such as "ascending"
// or "add_func", so a rename has to be made in both places. The defaults are also repeated in the
// docstring.
void register_gains_scr(py::module_& m) {
    vm::def(m, "_get_gains_table_scr",
            {vm::req("data"), vm::req("score"), vm::req("dep"), vm::opt("nbins", py::int_(10)),
             vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
             vm::opt("include_missing", py::bool_(true)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("chi2_method", py::bool_(false)), vm::opt("chi2_p", py::float_(0.95)),
             vm::opt("init_equi_bins", py::int_(2000)), vm::opt("fillna", py::int_(-999999)),
             vm::opt("spec_values", py::list()), vm::opt("retSummary", py::bool_(false)),
             vm::opt("tree_binning", py::bool_(false)), vm::opt("random_state", py::int_(42)),
             vm::opt("ascending", py::bool_(false)), vm::opt("withSummary", py::bool_(false)),
             vm::opt("add_func", py::none())},
            gains_table_scr, kGainsScrDoc);
}

}  // namespace perf_ledger
