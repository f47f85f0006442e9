// cross_risk: an aggregate of one column over every pair of bins of two
// scores, with margins, and the aggregation forms it accepts.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include <optional>
#include <set>

#include "common/arg_checks.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/frame_columns.hpp"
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

// ---- the cross table from mergeable cell statistics --------------------------------
//
// The aggregations count, sum, mean, min and max of a cell (and of a margin,
// the union of its cells) follow from a few statistics per cell that merge by
// addition: the rows with a value, the rows without one, the exact sum
// (ExactSum for floats, an integer for integer columns), the minimum and the
// maximum.  The pandas path and the dask path compute those statistics with
// the same partition kernel (_cross_part, merged by _cross_merge) and hand
// them to pandas' crosstab through a frame of one row per cell, whose
// aggregation merges the statistics of the cells it is given: the table's
// shape, margins and dtypes are crosstab's own, its numbers the exact ones.

const char* const kCellKeys[] = {"_bin_num1", "_bin_range1", "_bin_num2", "_bin_range2"};

py::list cell_keys() {
    py::list k;
    for (const char* c : kCellKeys) k.append(py::str(c));
    return k;
}

bool mergeable_name(const py::handle& f) {
    if (!py::isinstance<py::str>(f)) return false;
    const std::string s = vm::py_str(f);
    return s == "mean" || s == "sum" || s == "count" || s == "min" || s == "max";
}

// True when every function of `func` (one, or a list / tuple of them) is mergeable.
bool mergeable_func(const py::object& func) {
    if (vm::is_list_or_tuple(func)) {
        if (py::len(func) == 0) return false;
        for (py::handle f : func)
            if (!mergeable_name(f)) return false;
        return true;
    }
    return mergeable_name(func);
}

// The value kinds the cell statistics read: 'f' float64, 'i' integers (and
// uint below 64 bits), 'b' bool.  0 for any other dtype.
char value_kind(const py::object& dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return 0;
    py::dtype d = py::reinterpret_borrow<py::dtype>(dtype);
    const char k = d.kind();
    if (k == 'f' && d.itemsize() == 8) return 'f';
    if (k == 'i' || (k == 'u' && d.itemsize() < 8)) return 'i';
    if (k == 'b') return 'b';
    return 0;
}

std::string int128_text(__int128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
    std::string s;
    while (u > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    if (neg) s.push_back('-');
    return std::string(s.rbegin(), s.rend());
}

py::object py_int128(__int128 v) {
    PyObject* r = PyLong_FromString(int128_text(v).c_str(), nullptr, 10);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

__int128 int128_of(py::handle v) {
    // Python ints of any size: split into two 64-bit halves.
    py::object mask = py::int_(static_cast<unsigned long long>(~0ULL));
    py::object lo = v.attr("__and__")(mask);
    py::object hi = v.attr("__rshift__")(py::int_(64));
    const auto l = py::cast<unsigned long long>(lo);
    const auto h = py::cast<long long>(hi);
    return (static_cast<__int128>(h) << 64) | static_cast<__int128>(l);
}

// One cell's statistics of one value column.
struct CellStat {
    long long rows = 0;     // rows with a value
    long long missing = 0;  // rows without one
    vm::ExactSum fsum;      // float columns
    __int128 isum = 0;      // integer and bool columns
    double fmin = 0.0, fmax = 0.0;
    long long imin = 0, imax = 0;

    void add_float(double x) {
        if (std::isnan(x)) {
            ++missing;
            return;
        }
        if (rows == 0 || x < fmin) fmin = x;
        if (rows == 0 || x > fmax) fmax = x;
        ++rows;
        fsum.add(x);
    }
    void add_int(long long x) {
        if (rows == 0 || x < imin) imin = x;
        if (rows == 0 || x > imax) imax = x;
        ++rows;
        isum += x;
    }
    void merge(const CellStat& o, char kind) {
        if (o.rows > 0) {
            if (kind == 'f') {
                if (rows == 0 || o.fmin < fmin) fmin = o.fmin;
                if (rows == 0 || o.fmax > fmax) fmax = o.fmax;
                fsum.merge(o.fsum);
            } else {
                if (rows == 0 || o.imin < imin) imin = o.imin;
                if (rows == 0 || o.imax > imax) imax = o.imax;
                isum += o.isum;
            }
        }
        rows += o.rows;
        missing += o.missing;
    }
};

// As it travels: (rows, missing, sum, min, max); a float sum as an ExactSum
// travels.
py::tuple stat_tuple(const CellStat& c, char kind) {
    if (kind == 'f') return py::make_tuple(c.rows, c.missing, vm::dask_parts::exact_sum_tuple(c.fsum), c.fmin, c.fmax);
    return py::make_tuple(c.rows, c.missing, py_int128(c.isum), c.imin, c.imax);
}

CellStat stat_of(py::handle t, char kind) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    CellStat c;
    c.rows = py::cast<long long>(tup[0]);
    c.missing = py::cast<long long>(tup[1]);
    if (kind == 'f') {
        c.fsum = vm::dask_parts::exact_sum_of(tup[2]);
        c.fmin = py::cast<double>(tup[3]);
        c.fmax = py::cast<double>(tup[4]);
    } else {
        c.isum = int128_of(tup[2]);
        c.imin = py::cast<long long>(tup[3]);
        c.imax = py::cast<long long>(tup[4]);
    }
    return c;
}

std::string kinds_of(const py::object& kinds) { return vm::py_str(kinds); }

// The exact type every non-missing level value shares (int, float or str),
// or null when they mix types or hold another one: pandas would give such a
// level its own dtype, and its cells other key values.
PyTypeObject* plain_level_type(const std::vector<py::object>& level) {
    PyTypeObject* type = nullptr;
    for (const py::object& v : level) {
        if (vm::is_missing_scalar(v)) continue;
        PyTypeObject* t = Py_TYPE(v.ptr());
        if (t != &PyLong_Type && t != &PyFloat_Type && t != &PyUnicode_Type) return nullptr;
        if (type && t != type) return nullptr;
        type = t;
    }
    return type ? type : &PyUnicode_Type;
}

// The cells of the rows as MultiIndex.from_frame(keys[ok]).factorize() gives
// them (codes of the rows with every key present, cells in order of first
// appearance, each the tuple of its four key values), from the group codes of
// the two (bin number, bin range) pairs.  False, nothing set, when a key
// column is not an object, int64 or float64 column of one plain type per
// column (then pandas decides).
bool native_cells(const py::object& frame, py::array_t<int64_t>& codes, py::list& uniques, py::object& ok) {
    py::array cols[4];
    for (int k = 0; k < 4; ++k) {
        py::object col = frame[py::str(kCellKeys[k])];
        // Object, int64 and float64 columns (the latter two as the Python
        // ints and floats their levels hold); any other dtype: pandas.
        py::object dtype = col.attr("dtype");
        if (!py::isinstance<py::dtype>(dtype)) return false;
        const py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
        const bool object = dt.kind() == 'O';
        if (!object && !((dt.kind() == 'i' || dt.kind() == 'f') && dt.itemsize() == 8)) return false;
        cols[k] = py::array::ensure(object ? col.attr("to_numpy")() : col.attr("to_numpy")(py::arg("dtype") = "O"));
        if (!cols[k]) throw py::error_already_set();
    }
    vm::PairCodes p1, p2;
    try {
        p1 = vm::pair_codes(cols[0], cols[1]);
        p2 = vm::pair_codes(cols[2], cols[3]);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_TypeError)) return false;  // keys that do not order: pandas decides
        throw;
    }
    for (const auto* level : {&p1.a, &p1.b, &p2.a, &p2.b})
        if (!plain_level_type(*level)) return false;
    auto missing_groups = [](const vm::PairCodes& p) {
        std::vector<char> m(p.a.size());
        for (size_t g = 0; g < m.size(); ++g) m[g] = vm::is_missing_scalar(p.a[g]) || vm::is_missing_scalar(p.b[g]);
        return m;
    };
    const std::vector<char> m1 = missing_groups(p1), m2 = missing_groups(p2);
    const size_t n = p1.codes.size(), G2 = p2.a.size();
    py::array_t<bool> okv(static_cast<py::ssize_t>(n));
    bool* okp = okv.mutable_data();
    std::vector<int64_t> out;
    out.reserve(n);
    std::vector<std::pair<int64_t, int64_t>> cells;  // (group of pair 1, group of pair 2) per cell
    // The cell of each pair of groups: a table when the pairs are few, else a map.
    const size_t G1 = p1.a.size();
    const bool dense = G2 == 0 || G1 <= (size_t(1) << 22) / G2;
    std::vector<int64_t> table(dense ? G1 * G2 : 0, -1);
    std::unordered_map<uint64_t, int64_t> ids;
    for (size_t i = 0; i < n; ++i) {
        const int64_t c1 = p1.codes[i], c2 = p2.codes[i];
        okp[i] = !m1[static_cast<size_t>(c1)] && !m2[static_cast<size_t>(c2)];
        if (!okp[i]) continue;
        const uint64_t key = static_cast<uint64_t>(c1) * G2 + static_cast<uint64_t>(c2);
        int64_t id;
        if (dense) {
            int64_t& slot = table[key];
            if (slot < 0) {
                slot = static_cast<int64_t>(cells.size());
                cells.emplace_back(c1, c2);
            }
            id = slot;
        } else {
            auto [it, fresh] = ids.emplace(key, static_cast<int64_t>(cells.size()));
            if (fresh) cells.emplace_back(c1, c2);
            id = it->second;
        }
        out.push_back(id);
    }
    codes = py::array_t<int64_t>(static_cast<py::ssize_t>(out.size()));
    std::copy(out.begin(), out.end(), codes.mutable_data());
    for (auto [c1, c2] : cells) {
        const size_t g1 = static_cast<size_t>(c1), g2 = static_cast<size_t>(c2);
        uniques.append(py::make_tuple(p1.a[g1], p1.b[g1], p2.a[g2], p2.b[g2]));
    }
    ok = std::move(okv);
    return true;
}

// _cross_part(part, values, valid): (kinds, {cell key: [stat per value column]})
// of one partition (or a whole pandas frame).  `valid` (numerator,
// denominator) or None: the ratio's rows with both values and a non-zero
// denominator.
py::object cross_part(vm::Args& a) {
    py::object frame = a[0];
    py::list values = vm::builtin("list")(a[1]);
    const py::object& valid = a[2];
    if (!vm::is_none(valid)) {
        py::object num = frame[valid[py::int_(0)]], den = frame[valid[py::int_(1)]];
        py::object mask = num.attr("notna")().attr("__and__")(den.attr("notna")());
        mask = mask.attr("__and__")(den.attr("__ne__")(0));
        frame = frame.attr("loc")[mask];
    }
    py::array_t<int64_t> codes(0);
    py::list uniques;
    py::object ok;
    if (!native_cells(frame, codes, uniques, ok)) {
        py::object keys_df = frame[cell_keys()];
        ok = keys_df.attr("notna")().attr("all")(py::arg("axis") = 1).attr("to_numpy")();
        keys_df = keys_df[ok];
        if (py::len(keys_df) > 0) {
            // An empty partition has no cell (and pandas no MultiIndex of no tuples).
            py::tuple fz = vm::pd().attr("MultiIndex").attr("from_frame")(keys_df).attr("factorize")();
            codes = vm::c_view_of<int64_t>(vm::np().attr("asarray")(fz[0], py::arg("dtype") = "int64"),
                                           "cell codes", "cross_risk");
            uniques = vm::builtin("list")(fz[1]);
        }
    }
    const size_t ncell = py::len(uniques);
    const size_t n = static_cast<size_t>(codes.shape(0));
    std::string kinds;
    std::vector<std::vector<CellStat>> stats(values.size(), std::vector<CellStat>(ncell));
    for (size_t j = 0; j < values.size(); ++j) {
        py::object s = frame[values[j]][ok];
        const char kind = value_kind(s.attr("dtype"));
        if (!kind)
            throw py::type_error("cross_risk: column " + vm::py_repr(values[j]) + " must be numeric, got dtype " +
                                 vm::py_str(s.attr("dtype")));
        kinds.push_back(kind);
        const int64_t* c = codes.data();
        auto& st = stats[j];
        if (kind == 'f') {
            auto v = vm::c_view_of<double>(s.attr("to_numpy")(), "values", "cross_risk", static_cast<py::ssize_t>(n));
            const double* x = v.data();
            py::gil_scoped_release nogil;
            for (size_t i = 0; i < n; ++i) st[static_cast<size_t>(c[i])].add_float(x[i]);
        } else {
            auto v = vm::c_view_of<int64_t>(s.attr("to_numpy")(py::arg("dtype") = "int64"), "values", "cross_risk",
                                            static_cast<py::ssize_t>(n));
            const int64_t* x = v.data();
            py::gil_scoped_release nogil;
            for (size_t i = 0; i < n; ++i) st[static_cast<size_t>(c[i])].add_int(x[i]);
        }
    }
    py::dict out;
    for (size_t k = 0; k < ncell; ++k) {
        py::list per;
        for (size_t j = 0; j < values.size(); ++j) per.append(stat_tuple(stats[j][k], kinds[j]));
        out[uniques[k]] = per;
    }
    return py::make_tuple(py::str(kinds), out);
}

// _cross_merge(a, b): two _cross_part results as one.
py::object cross_merge(vm::Args& a) {
    if (vm::is_none(a[0])) return a[1];
    if (vm::is_none(a[1])) return a[0];
    py::tuple x = a[0], y = a[1];
    const std::string kinds = kinds_of(x[0]);
    if (kinds != kinds_of(y[0]))
        throw py::type_error("cross_risk: the partitions hold the aggregated columns with different dtypes");
    py::dict out = py::dict(x[1]).attr("copy")();
    for (auto kv : py::dict(y[1])) {
        if (!out.contains(kv.first)) {
            out[kv.first] = kv.second;
            continue;
        }
        py::list p = out[kv.first], q = py::reinterpret_borrow<py::list>(kv.second), m;
        for (size_t j = 0; j < kinds.size(); ++j) {
            CellStat c = stat_of(p[j], kinds[j]);
            c.merge(stat_of(q[j], kinds[j]), kinds[j]);
            m.append(stat_tuple(c, kinds[j]));
        }
        out[kv.first] = m;
    }
    return py::make_tuple(x[0], out);
}

// The statistic `func` of the cells whose numbers the series `ids` holds
// (NaN: rows of a cell without a value, which count for nothing).
py::object cell_aggregate(vm::Args& a) {
    const py::object& cells = a[0];  // list of [stat per value column]
    const std::string kinds = vm::py_str(a[1]);
    const size_t j = py::cast<size_t>(a[2]);
    const std::string func = vm::py_str(a[3]);
    const py::object& ids = a[4];
    // Only a whole group is aggregated (pandas first tries the elements one by one).
    if (!py::hasattr(ids, "to_numpy")) throw py::type_error("cross_risk: a cell aggregation takes a series");
    auto iv = vm::c_view_of<double>(ids.attr("to_numpy")(py::arg("dtype") = "float64"), "cell ids", "cross_risk");
    const char kind = kinds[j];
    CellStat c;
    for (py::ssize_t i = 0; i < iv.shape(0); ++i) {
        const double id = iv.data()[i];
        if (std::isnan(id)) continue;
        c.merge(stat_of(py::list(cells[py::int_(static_cast<long long>(id))])[j], kind), kind);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (func == "count") return py::int_(c.rows);
    if (func == "sum") {
        if (kind == 'f') return py::float_(c.rows == 0 ? 0.0 : c.fsum.value());
        return py_int128(c.isum);
    }
    if (func == "mean") {
        if (c.rows == 0) return py::float_(nan);
        const double total = kind == 'f' ? c.fsum.value() : py::cast<double>(vm::builtin("float")(py_int128(c.isum)));
        return py::float_(total / static_cast<double>(c.rows));
    }
    const bool is_min = func == "min";
    if (c.rows == 0) return py::float_(nan);
    if (kind == 'f') return py::float_(is_min ? c.fmin : c.fmax);
    if (kind == 'b') return py::bool_((is_min ? c.imin : c.imax) != 0);
    return py::int_(is_min ? c.imin : c.imax);
}

// The merged cell statistics of `values` over the binned frame: one pass of
// the partition kernel on a dask frame, the kernel itself on a pandas one.
py::tuple cell_stats(const py::object& work, const py::list& values, const py::object& valid) {
    if (vm::is_dask(work)) {
        py::list cols = cell_keys();
        std::set<std::string> seen(kCellKeys, kCellKeys + 4);
        auto add = [&](const py::object& c) {
            if (seen.insert(vm::py_str(py::str(c))).second) cols.append(c);
        };
        for (py::handle v : values) add(py::reinterpret_borrow<py::object>(v));
        if (!vm::is_none(valid)) {
            add(valid[py::int_(0)]);
            add(valid[py::int_(1)]);
        }
        return vm::dask_bridge("map_reduce")(work[cols], self_attr("_cross_part"), py::make_tuple(values, valid),
                                             self_attr("_cross_merge"), py::str("cross table"));
    }
    return self_attr("_cross_part")(work, values, valid);
}

// The table builder of the mergeable aggregations: per value column, the
// frame of one row per cell (its number, and a NaN row for the cell's rows
// without a value) that crosstab aggregates through cell_aggregate.
struct CellTable {
    py::list keys;  // the cell keys, in the order of `cells`
    py::list cells;
    py::str kinds;
    py::dict dtypes;  // the key columns' dtypes in the binned frame
};

CellTable cell_table(const py::object& work, const py::list& values, const py::object& valid) {
    py::tuple st = cell_stats(work, values, valid);
    CellTable t;
    t.kinds = st[0];
    for (auto kv : py::dict(st[1])) {
        t.keys.append(kv.first);
        t.cells.append(kv.second);
    }
    py::object dtypes = vm::is_dask(work) ? vm::dask_meta(work).attr("dtypes") : work.attr("dtypes");
    for (const char* c : kCellKeys) t.dtypes[py::str(c)] = dtypes[py::str(c)];
    return t;
}

py::object cell_frame(const CellTable& t, size_t j) {
    py::list key_rows, ids;
    py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < t.cells.size(); ++i) {
        py::tuple s = py::list(t.cells[i])[j];
        if (py::cast<long long>(s[0]) > 0) {
            key_rows.append(t.keys[i]);
            ids.append(py::float_(static_cast<double>(i)));
        }
        if (py::cast<long long>(s[1]) > 0) {
            key_rows.append(t.keys[i]);
            ids.append(nan);
        }
    }
    py::object pd = vm::pd();
    py::list names = cell_keys();
    py::object frame = py::len(key_rows) > 0 ? pd.attr("DataFrame")(key_rows, py::arg("columns") = names)
                                             : pd.attr("DataFrame")(py::arg("columns") = names);
    frame = frame.attr("astype")(t.dtypes);
    vm::set_values(frame, py::str("id"), vm::np().attr("array")(ids, py::arg("dtype") = "float64"));
    return frame;
}

// crosstab's aggfunc for the function name(s) `func` of value column j.
py::object cell_funcs(const CellTable& t, size_t j, const py::object& func) {
    py::object partial = py::module_::import("functools").attr("partial");
    auto one = [&](const py::object& f) {
        py::object p = partial(self_attr("_cross_aggregate"), t.cells, t.kinds, py::int_(j), f);
        p.attr("__name__") = f;  // crosstab names a function's block by it
        return p;
    };
    if (vm::is_list_or_tuple(func)) {
        py::list fs;
        for (py::handle f : func) fs.append(one(py::reinterpret_borrow<py::object>(f)));
        return std::move(fs);
    }
    return one(func);
}

bool has_extreme(const py::object& func);

// One cell's minimum or maximum of values held as objects, the missing ones
// left out (`func`: "min" or "max").
py::object skip_missing_extreme(vm::Args& a) {
    return py::getattr(a.get("values").attr("dropna")(), a.get("func"))();
}

// `aggfunc` with each "min" and "max" taken by skip_missing_extreme, under the
// same name; None when it asks for neither.
py::object extremes_skipping_missing(const py::object& aggfunc) {
    py::object partial = py::module_::import("functools").attr("partial");
    bool any = false;
    auto one = [&](py::handle f) -> py::object {
        const py::object func = py::reinterpret_borrow<py::object>(f);
        if (!has_extreme(func)) return func;
        any = true;
        py::object p = partial(self_attr("_skip_missing_extreme"), func);
        p.attr("__name__") = func;  // crosstab names a function's block by it
        return p;
    };
    py::object out;
    if (vm::is_list_or_tuple(aggfunc)) {
        py::list fs;
        for (py::handle f : aggfunc) fs.append(one(f));
        out = std::move(fs);
    } else {
        out = one(aggfunc);
    }
    return any ? out : py::object(py::none());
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

// The crosstab of the caller's column `values` under pandas' own aggregation.
// What pandas raises names the column and the aggregation.  pandas 2 takes
// the minimum or maximum of an object column through Python's comparisons,
// which fail on a missing value beside text, where pandas 3 leaves the
// missing values out: a failing one is taken again with them left out, on
// every line, so both give the same table.
py::object pandas_crosstab(const py::object& frame, const py::object& score_list, const py::object& values,
                           const py::object& aggfunc, const py::object& margins_name) {
    return aggregate_named("cross_risk: column", frame, values, agg_label(aggfunc), [&] {
        try {
            return crosstab(frame, score_list, values, aggfunc, margins_name);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            const py::object skipping = extremes_skipping_missing(aggfunc);
            if (!py::object(frame[values].attr("dtype")).equal(vm::np().attr("dtype")("O")) || skipping.is_none())
                throw;
            return crosstab(frame, score_list, values, skipping, margins_name);
        }
    });
}

// The crosstab of value column j of `t` under the function(s) `func`.
py::object cell_crosstab(const CellTable& t, size_t j, const py::object& score_list, const py::object& func,
                         const py::object& margins_name) {
    return crosstab(cell_frame(t, j), score_list, py::str("id"), cell_funcs(t, j, func), margins_name);
}

// True when `func` (one name or a list) asks for a minimum or a maximum.
bool has_extreme(const py::object& func) {
    auto one = [](py::handle f) {
        if (!py::isinstance<py::str>(f)) return false;
        const std::string s = vm::py_str(f);
        return s == "min" || s == "max";
    };
    if (vm::is_list_or_tuple(func)) {
        for (py::handle f : func)
            if (one(f)) return true;
        return false;
    }
    return one(func);
}

// The kind of a value column for the cell statistics, 0 when they do not
// read it.  The extremes of a bool column are left to pandas (its margins
// give them another dtype).
char usable_kind(const py::object& dtype, bool extremes) {
    const char k = value_kind(dtype);
    return (extremes && k == 'b') ? 0 : k;
}

// True when every column of `values` has a dtype the cell statistics read.
bool value_kinds_ok(const py::object& work, const py::list& values, bool extremes) {
    py::object dtypes = vm::is_dask(work) ? vm::dask_meta(work).attr("dtypes") : work.attr("dtypes");
    for (py::handle v : values) {
        py::object d = dtypes[v];
        if (!usable_kind(d, extremes)) return false;
    }
    return true;
}

[[noreturn]] void refuse_dask_agg(const py::object& func) {
    vm::dask_not_implemented("cross_risk", "the aggregation " + vm::py_repr(func) +
                                               " (only count, sum, mean, min and max, and ratios of them, merge "
                                               "exactly across partitions)");
}

[[noreturn]] void refuse_dask_dtype(const py::object& work, const py::list& values, bool extremes) {
    py::object dtypes = vm::dask_meta(work).attr("dtypes");
    for (py::handle v : values) {
        py::object d = dtypes[v];
        if (!usable_kind(d, extremes))
            vm::dask_not_implemented("cross_risk", "aggregating column " + vm::py_repr(v) + " of dtype " +
                                                       vm::py_str(py::str(d)) +
                                                       " (only float64, integer and bool columns merge exactly, "
                                                       "and min / max not of bool columns)");
    }
    vm::dask_not_implemented("cross_risk", "this aggregation");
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
    const bool dask = vm::is_dask(work);
    py::object col = dask ? py::object(work[name]) : vm::one_column(work, name, "cross_risk");
    const bool numeric = vm::truth(is_numeric(dask ? py::object(col.attr("dtype")) : col));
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
    if (dask) {
        // A new lazy frame: the caller's dask frame is left as it is.
        py::dict assign;
        assign[py::str(num_col)] = col;
        assign[py::str(rng_col)] = col;
        return work.attr("assign")(**assign);
    }
    vm::set_item(work, py::str(num_col), col);
    vm::set_item(work, py::str(rng_col), col);
    return work;
}


// A ratio table (numerator over denominator, a zero denominator giving the
// zero-division value) with the count and share blocks when asked for.
template <class CountTable>
py::object ratio_blocks(const py::dict& cfg, const py::object& num_res, const py::object& den_res, bool with_count,
                        bool with_pct, CountTable count_table) {
    py::object res = num_res.attr("__truediv__")(den_res.attr("replace")(0, vm::np().attr("nan")));
    const py::object& zero_division = cfg["zero_division"];
    if (!vm::truth(vm::pd().attr("isna")(zero_division))) res = res.attr("fillna")(zero_division);
    if (!with_count && !with_pct) return res;
    py::object count_res = count_table();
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

    const bool with_count = vm::truth(cfg["return_count"]);
    const bool with_pct = vm::truth(cfg["return_count_pct"]);
    py::object count_col = dict_get(cfg, "count_col");
    if (!count_col) count_col = numerator;
    if (mergeable_func(cfg["numerator_agg"]) && mergeable_func(cfg["denominator_agg"])) {
        py::list values;
        values.append(numerator);
        values.append(denominator);
        if (with_count || with_pct) values.append(count_col);
        const bool extremes = has_extreme(cfg["numerator_agg"]) || has_extreme(cfg["denominator_agg"]);
        if (value_kinds_ok(work, values, extremes)) {
            py::object valid = vm::truth(cfg["valid_only"]) ? py::object(py::make_tuple(numerator, denominator))
                                                             : py::object(py::none());
            CellTable t = cell_table(work, values, valid);
            py::object num_res = cell_crosstab(t, 0, score_list, cfg["numerator_agg"], margin_name);
            py::object den_res = cell_crosstab(t, 1, score_list, cfg["denominator_agg"], margin_name);
            return ratio_blocks(cfg, num_res, den_res, with_count, with_pct, [&]() {
                return cell_crosstab(t, 2, score_list, py::str("count"), margin_name);
            });
        }
        if (vm::is_dask(work)) refuse_dask_dtype(work, values, extremes);
    } else if (vm::is_dask(work)) {
        refuse_dask_agg(mergeable_func(cfg["numerator_agg"]) ? cfg["denominator_agg"] : cfg["numerator_agg"]);
    }

    // Other aggregations: pandas' own on the rows.
    py::object agg_data = work.attr("copy")();
    if (vm::truth(cfg["valid_only"])) {
        py::object den = agg_data[denominator];
        py::object mask = agg_data[numerator].attr("notna")().attr("__and__")(den.attr("notna")());
        mask = mask.attr("__and__")(den.attr("__ne__")(0));
        agg_data = agg_data.attr("loc")[mask].attr("copy")();
    }
    py::object num_res = pandas_crosstab(agg_data, score_list, numerator, cfg["numerator_agg"], margin_name);
    py::object den_res = pandas_crosstab(agg_data, score_list, denominator, cfg["denominator_agg"], margin_name);
    return ratio_blocks(cfg, num_res, den_res, with_count, with_pct, [&]() {
        return pandas_crosstab(agg_data, score_list, count_col, py::str("count"), margin_name);
    });
}

py::object regular_table(const py::object& work, const py::object& score_list, const py::object& agg_col,
                         const py::object& agg_func, const py::object& opts) {
    py::object func = opts ? py::object(opts["func"]) : agg_func;
    py::object margin_name = opts ? py::object(opts["margins_name"]) : py::object(py::str(kMargins));
    std::optional<CellTable> cells;
    py::list values;
    values.append(agg_col);
    if (mergeable_func(func) && value_kinds_ok(work, values, has_extreme(func))) {
        cells = cell_table(work, values, py::none());
    } else if (vm::is_dask(work)) {
        if (mergeable_func(func)) refuse_dask_dtype(work, values, has_extreme(func));
        refuse_dask_agg(func);
    }
    py::object res = cells ? cell_crosstab(*cells, 0, score_list, func, margin_name)
                           : pandas_crosstab(work, score_list, agg_col, func, margin_name);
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
        count_res = cells ? cell_crosstab(*cells, 0, score_list, py::str("count"), margin_name)
                          : pandas_crosstab(work, score_list, agg_col, py::str("count"), margin_name);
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

// The columns a cross table reads as numbers: the binned scores and the
// aggregated values (a ratio's numerator and denominator).
py::list cross_numbers(vm::Args& a, const py::object& ratio_cfg, const py::object& agg_col) {
    py::list numbers;
    const py::object& score_list = a.get("score_list");
    for (int i = 0; i < 2; ++i)
        if (vm::truth(a.get("binning_numeric")[py::int_(i)])) numbers.append(score_list[py::int_(i)]);
    if (ratio_cfg) {
        py::dict cfg = py::reinterpret_borrow<py::dict>(ratio_cfg);
        for (const char* k : {"numerator", "denominator"}) numbers.append(cfg[k]);
    } else {
        numbers.append(agg_col);
    }
    return numbers;
}

// A mean or a sum is of numbers: a value column of none is refused by name
// (`frame`: the frame, or a dask frame's meta, its values read as numbers).
void refuse_text_values(const py::object& frame, const py::object& ratio_cfg, const py::object& func,
                        const py::object& agg_col) {
    if (ratio_cfg || !PyUnicode_Check(func.ptr()) || !vm::truth(frame.attr("columns").attr("__contains__")(agg_col)))
        return;
    const std::string f = vm::py_str(func);
    if (f == "mean" || f == "sum" || f == "median" || f == "std" || f == "var")
        vm::require_numeric_column(vm::one_column(frame, agg_col, "cross_risk").attr("dtype"), agg_col, "cross_risk",
                                   false);
}

py::object cross_risk(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    const py::object& score_list = a.get("score_list");
    // The table crosses two scores, the first by rows and the second by columns.
    if (py::len(score_list) != 2)
        throw py::value_error("cross_risk: score_list must name two score columns (the rows' score, then the "
                              "columns'), got " + std::to_string(py::len(score_list)));
    py::object agg_col = vm::is_none(a.get("agg_col")) ? a.get("dep") : a.get("agg_col");
    const py::object& agg_func = a.get("agg_func");

    py::object ratio_cfg = parse_ratio_agg(agg_col, agg_func);
    py::object regular_cfg = ratio_cfg ? py::object() : parse_regular_agg(agg_func);
    // The aggregation of a regular table.
    const py::object func = regular_cfg ? py::object(regular_cfg["func"]) : agg_func;

    // The binning may write bin columns into the caller's frame (a score that
    // is not binned, or include_missing): both score columns are checked before
    // the first is binned, and a call that fails later takes them out again.
    py::object work = a.get("data");
    std::optional<vm::FrameRestore> keep;
    if (vm::is_dask(work)) {
        // On a dask frame the cells' statistics merge across partitions: the
        // aggregations that do not merge exactly, and missing columns, fail
        // before any pass.
        py::list cols;
        for (int i = 0; i < 2; ++i) cols.append(score_list[py::int_(i)]);
        // The target is numbers (0/1, or amounts): text, dates and complex
        // numbers get the in-memory target refusal, as on pandas.
        py::list dep;
        dep.append(a.get("dep"));
        vm::dask_bridge("check_columns")(work, cols + dep, dep, py::str("cross_risk"),
                                         py::arg("targets") = vm::dask_target_named(a.get("dep")));
        py::list values;
        bool extremes = false;
        if (ratio_cfg) {
            py::dict cfg = py::reinterpret_borrow<py::dict>(ratio_cfg);
            py::list missing_cols;
            for (const char* k : {"numerator", "denominator"})
                if (!vm::truth(work.attr("columns").attr("__contains__")(cfg[k]))) missing_cols.append(cfg[k]);
            if (py::len(missing_cols) > 0)
                throw py::value_error("Columns not found in data for ratio aggregation: " + vm::py_str(missing_cols));
            for (const char* k : {"numerator_agg", "denominator_agg"})
                if (!mergeable_func(cfg[k])) refuse_dask_agg(cfg[k]);
            extremes = has_extreme(cfg["numerator_agg"]) || has_extreme(cfg["denominator_agg"]);
            values.append(cfg["numerator"]);
            values.append(cfg["denominator"]);
            py::object count_col = dict_get(cfg, "count_col");
            if (count_col && (vm::truth(cfg["return_count"]) || vm::truth(cfg["return_count_pct"])))
                values.append(count_col);
        } else {
            if (!mergeable_func(func)) refuse_dask_agg(func);
            extremes = has_extreme(func);
            values.append(agg_col);
        }
        if (!ratio_cfg) vm::dask_bridge("check_columns")(work, values, py::list(), py::str("cross_risk"));
        // Scores and values held as objects: numbers (one small pass tells
        // them from text) are read as the float64 column of them in each
        // partition, as in memory; a score of anything else is crossed by its
        // values, as in memory, and a value of anything else is judged below
        // as a text column is.
        {
            py::object dtypes = vm::dask_meta(work).attr("dtypes");
            const py::object object_dtype = vm::np().attr("dtype")("O");
            py::list objects;
            for (py::handle name : cols + values)
                if (vm::truth(work.attr("columns").attr("__contains__")(name)) &&
                    py::object(dtypes[name]).equal(object_dtype) && !objects.contains(name))
                    objects.append(name);
            py::list held = objects.empty() ? py::list() : py::list(vm::dask_bridge("_object_number_columns")(work, objects));
            if (!held.empty()) {
                py::object meta = vm::dask_meta(work).attr("copy")();
                for (py::handle name : held) vm::set_item(meta, name, meta[name].attr("astype")("float64"));
                work = work.attr("map_partitions")(vm::dask_bridge("_object_numbers_part"), held, py::arg("meta") = meta);
            }
        }
        // Numbers however they are held are read as on pandas, in each
        // partition.
        // Categories are learnt once, for the scores (crossed by their own
        // values or binned) and the values read as numbers.
        const py::list read = cross_numbers(a, ratio_cfg, agg_col);
        // A pyarrow bool score or value as the pandas path reads it: numpy
        // bools where it misses no value, binned and summed as 0/1.
        {
            py::list bools;
            py::object types = vm::pd().attr("api").attr("types");
            py::object meta = vm::dask_meta(work);
            for (py::handle n : cols + read)
                if (vm::truth(meta.attr("columns").attr("__contains__")(n)) &&
                    vm::truth(types.attr("is_bool_dtype")(meta.attr("dtypes")[n])))
                    bools.append(n);
            if (!bools.empty()) work = vm::dask_bridge("_plain_columns")(work, bools);
        }
        py::list learn = vm::builtin("list")(cols);
        for (py::handle name : read)
            if (!vm::truth(learn.attr("__contains__")(name))) learn.append(name);
        work = vm::dask_known_categories(work, learn);
        py::object meta = vm::dask_meta(work);
        py::list numbers;
        // Bool columns are counted as they are (a pyarrow one still pyarrow
        // misses a value, and a partition without one would read otherwise
        // than the meta).
        for (py::handle name : read)
            if (vm::truth(meta.attr("columns").attr("__contains__")(name)) &&
                !py::object(meta.attr("dtypes")[name]).equal(vm::np().attr("dtype")("O")) &&
                !vm::plain_dtype(meta.attr("dtypes")[name], false).equal(vm::np().attr("dtype")("bool")))
                numbers.append(name);
        py::object wide_meta = vm::wide_value_columns(meta, numbers, "cross_risk");
        if (!wide_meta.is(meta))
            work = work.attr("map_partitions")(vm::dask_bridge("_wide_value_columns"), numbers, py::str("cross_risk"),
                                               py::arg("meta") = wide_meta);
        refuse_text_values(wide_meta, ratio_cfg, func, agg_col);
        py::object cols_now = work.attr("columns");
        bool present = true;
        for (py::handle v : values) present = present && vm::truth(cols_now.attr("__contains__")(v));
        if (present && !value_kinds_ok(work, values, extremes)) refuse_dask_dtype(work, values, extremes);
    } else {
        keep.emplace(std::vector<py::object>{work},
                     std::vector<std::string>{"_bin_num1", "_bin_range1", "_bin_num2", "_bin_range2"});
        for (int i = 0; i < 2; ++i) vm::one_column(work, score_list[py::int_(i)], "cross_risk");
        // The target is numbers (0/1, or amounts); text is refused by the target rule.
        vm::numeric_target(vm::one_column(work, a.get("dep"), "cross_risk"), a.get("dep"), "cross_risk");
        work = vm::wide_value_columns(work, cross_numbers(a, ratio_cfg, agg_col), "cross_risk");
        refuse_text_values(work, ratio_cfg, func, agg_col);
    }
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
    // The cell statistics' kernel, merge and aggregation (module level: a
    // dask pass pickles them by reference).
    vm::def(m, "_cross_part", {vm::req("part"), vm::req("values"), vm::req("valid")}, cross_part);
    vm::def(m, "_cross_merge", {vm::req("a"), vm::req("b")}, cross_merge);
    vm::def(m, "_skip_missing_extreme", {vm::req("func"), vm::req("values")}, skip_missing_extreme);
    vm::def(m, "_cross_aggregate",
            {vm::req("cells"), vm::req("kinds"), vm::req("column"), vm::req("func"), vm::req("ids")},
            cell_aggregate);
}

}  // namespace perf_ledger
