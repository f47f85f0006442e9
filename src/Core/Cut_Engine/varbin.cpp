// NumVarBinning: the variable binner of the chi-square path.
#include <cmath>
#include <functional>
#include <cstring>
#include <iterator>
#include <optional>

#include "Core/Cut_Engine/chi2_path.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/kernels.hpp"
#include "common/chi2_kernels.hpp"
#include "common/binning_kernels.hpp"
#include "common/equal_width.hpp"

namespace cut_engine {

namespace {

const char* kClassDoc = R"(单个数值变量的分箱器（卡方分箱路径）。

每个特殊值单独成箱，箱宽为 0.1 的 spec_digit 次方（整数列为 0.1）；
区间为左闭右开 [a, b)。

参数:
    var_name: 变量名（数据框的列名）
    spec_values: 特殊值列表，默认 None（无特殊值）
    spec_digit: 切点保留的小数位数，默认 3

示例:
    >>> b = NumVarBinning('age', spec_values=[-999999], spec_digit=5)
    >>> binned = b.auto_binning(df, 'target', max_bins=8)
)";

const char* kCalcDoc = R"(计算等频（equif）或等距（equid）切点，并加入特殊值及其上界。

参数:
    df: 数据框
    bins: 分箱个数，默认 10
    equi_method: 'equif' 等频，'equid' 等距

返回:
    升序切点数组（不含 -inf/inf）
)";

const char* kModifyDoc = R"(把切点调整到数据范围内：保留 [最小值, 最大值] 内的切点，加入特殊值上界，
按精度取整去重，去掉空箱，首尾补 -inf/inf。

参数:
    df: 数据框
    points: 切点（任意数值可迭代对象）

返回:
    升序边界数组
)";

const char* kAptDoc = R"(按切点把变量切为左闭右开区间。

参数:
    df: 数据框
    points: 切点
    modify: 是否先用 modify_cutpoints 调整切点，默认 True

返回:
    分箱后的分类序列
)";

const char* kEquiDoc = R"(等频或等距分箱：calc_equi_cutpoints 后接 apt_binning。

参数:
    df: 数据框
    bins: 分箱个数，默认 10
    equi_method: 'equif' 或 'equid'

返回:
    分箱后的分类序列
)";

const char* kApplyDoc = R"(用已保存的切点对新数据分箱。

参数:
    df: 数据框

返回:
    分箱后的分类序列
)";

const char* kAutoDoc = R"(卡方自动分箱：细分初始箱，统计目标透视表，特殊值箱单列，卡方合并后重新分箱。

参数:
    df: 数据框（变量列与目标列均无缺失）
    tgt_name: 目标列名
    max_bins: 最多箱数（含特殊值箱），默认 10
    min_prop_in_bin: 每箱最小样本占比，默认 0.05
    equi_bins: 初始分箱个数，默认 200
    equi_method: 初始分箱方法，'equif' 或 'equid'
    init_points: 初始切点，默认 None
    binning_criteria: 合并准则名称，默认 'chi2'
    chi2_p: 卡方分位数的概率，默认 0.95

返回:
    分箱后的分类序列

示例:
    >>> binned = NumVarBinning('age').auto_binning(df, 'target', max_bins=6)
)";

constexpr double kInf = std::numeric_limits<double>::infinity();

py::object column_of(const py::object& self, const py::object& df) {
    py::object col = vm::one_column(df, self.attr("var_name"), "NumVarBinning");
    vm::refuse_complex(col.attr("dtype"), self.attr("var_name"), "NumVarBinning");
    return col;
}

// The bins are left-closed and the last is [a, inf): a +inf value would fall
// in no bin and silently leave the binning.
[[noreturn]] void refuse_inf(const py::object& self) {
    throw py::value_error("NumVarBinning: column " + vm::py_repr(self.attr("var_name")) +
                          " holds +inf, which falls in no bin (the last bin [a, inf) leaves it out); "
                          "replace or drop it before binning");
}

// Decimals of the cut points: 1 for integer columns, else spec_digit.
py::object cut_digit(const py::object& self, const py::object& col) {
    py::object is_int = vm::pd().attr("api").attr("types").attr("is_integer_dtype");
    if (vm::truth(is_int(col))) return py::int_(1);
    return self.attr("spec_digit");
}

py::object power_of_tenth(const py::object& d) {
    PyObject* r = PyNumber_Power(py::float_(0.1).ptr(), d.ptr(), Py_None);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

bool has_specials(const py::object& self) {
    py::object sv = self.attr("spec_values");
    return !vm::is_none(sv) && vm::truth(sv);
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    self.attr("var_name") = a[1];
    self.attr("spec_values") = a[2];
    self.attr("spec_digit") = a[3];
    self.attr("bins") = py::none();
    self.attr("cut_points") = py::none();
    self.attr("bin_names") = py::none();
    return py::none();
}

}  // namespace

// The cut points calc_equi_cutpoints gives for the column `col`.  When
// `sorted_out` is given it receives the column's sorted values (numeric
// columns only; left empty otherwise).  `no_nan` skips the missing-value
// check for a column the caller knows to hold none.
py::object equi_cuts(const py::object& self, const py::object& col, const py::object& bins,
                     const py::object& equi_method, py::object* sorted_out, bool no_nan, const py::object& presorted,
                     const std::function<py::object()>& full_col) {
    py::object np = vm::np();
    if (!no_nan && vm::truth(col.attr("isnull")().attr("any")()))
        throw py::value_error(vm::py_str(self.attr("var_name")) + "变量取值中出现NaN值");
    py::object d = cut_digit(self, col);
    auto unique_values = [&]() { return (full_col ? full_col() : col).attr("unique")(); };

    // One sort serves both the distinct-value count and the quantiles.
    bool numeric = true;
    py::object sorted = presorted;
    if (!sorted) {
        py::object values = col.attr("to_numpy")();
        numeric = std::string("fiub").find(py::array(values).dtype().kind()) != std::string::npos;
        if (numeric) sorted = np.attr("sort")(values);
    }
    py::object n_distinct;
    if (numeric) {
        const py::ssize_t n = py::len(sorted);
        if (n > 0 && vm::truth(np.attr("isposinf")(sorted[py::int_(n - 1)]))) refuse_inf(self);
        py::array sa = sorted;
        if (sa.dtype().kind() == 'f' && sa.itemsize() == 8 && sa.ndim() == 1) {
            sa = vm::c_view(sa, "sorted values", "calc_equi_cutpoints");
            // No NaN here: the same count as numpy's a[1:] != a[:-1], without
            // the mask.  Only `n_distinct <= bins` is asked: for an integer
            // bins the count may stop past it.
            size_t cap = SIZE_MAX;
            if (PyLong_CheckExact(bins.ptr())) {
                int overflow = 0;
                const long long b = PyLong_AsLongLongAndOverflow(bins.ptr(), &overflow);
                if (!overflow && b >= 0 && b < (1LL << 62)) cap = static_cast<size_t>(b) + 1;
                if (PyErr_Occurred()) PyErr_Clear();
            }
            n_distinct = py::int_(vm::sorted_distinct(static_cast<const double*>(sa.data()), static_cast<size_t>(n), cap));
        } else {
            n_distinct = py::int_(n == 0 ? 0 : 1 + np.attr("count_nonzero")(
                                                       sorted[py::slice(1, n, 1)].attr("__ne__")(sorted[py::slice(0, n - 1, 1)]))
                                                       .cast<py::ssize_t>());
        }
    } else {
        n_distinct = py::int_(py::len(unique_values()));
    }
    py::object cuts;
    if (n_distinct <= bins) {
        cuts = np.attr("sort")(unique_values());
    } else if (equi_method.equal(py::str("equif"))) {
        py::object levels = np.attr("arange")(1, bins) / bins;
        if (numeric) {
            // Series.quantile(levels, interpolation="higher"): pandas hands numpy
            // the levels times 100, numpy divides by 100 and takes the element
            // at ceil((n - 1) * q) of the sorted values.
            py::object q = np.attr("true_divide")(levels * py::float_(100.0), 100);
            py::object idx = np.attr("ceil")(py::int_(py::len(sorted) - 1) * q).attr("astype")(np.attr("intp"));
            cuts = sorted[idx];
        } else {
            cuts = col.attr("quantile")(levels, py::arg("interpolation") = "higher").attr("to_numpy")();
        }
    } else if (equi_method.equal(py::str("equid"))) {
        py::object whole = full_col ? full_col() : col;
        py::object lo = whole.attr("min")();
        py::object hi = whole.attr("max")();
        cuts = vm::equal_width_steps(lo, hi, bins)[py::slice(1, std::nullopt, std::nullopt)];
    } else {
        throw py::value_error("equi_method取值错误.");
    }

    if (has_specials(self)) {
        py::object sv = self.attr("spec_values");
        sv.attr("sort")();
        py::object step = power_of_tenth(d);
        py::list extra;
        for (py::handle s : sv) extra.append(s);
        for (py::handle s : sv) extra.append(py::reinterpret_borrow<py::object>(s) + step);
        cuts = np.attr("sort")(np.attr("append")(cuts, extra));
    }
    self.attr("equi_method") = equi_method;
    if (sorted_out && numeric) *sorted_out = sorted;
    return cuts;
}

// The edges modify_cutpoints gives from the column's range (`any`: it holds
// a value; lo / hi: its extremes) and `count`, the rows per left-closed bin
// [edges[k], edges[k+1]) of the column.  `col` gives the dtype only.
std::vector<double> modify_points_counted(const py::object& self, const py::object& col, const py::object& points,
                                          bool any, double lo, double hi, const BinCounter& count) {
    py::object np = vm::np();
    py::object d = cut_digit(self, col);
    if (hi == kInf) refuse_inf(self);

    py::list pts;
    std::vector<double> special_list;
    const bool special = has_specials(self);
    if (special)
        for (py::handle s : self.attr("spec_values")) special_list.push_back(py::cast<double>(vm::builtin("float")(s)));
    if (any) {
        for (py::handle p : points) {
            const double x = py::cast<double>(vm::builtin("float")(p));
            if (x >= lo && x <= hi) pts.append(py::float_(x));
        }
        for (double s : special_list)
            if (s >= lo) pts.append(py::float_(s));
    }
    if (special) {
        py::object step = power_of_tenth(d);
        for (py::handle s : self.attr("spec_values"))
            pts.append(vm::builtin("float")(py::reinterpret_borrow<py::object>(s) + step));
    }
    auto inner = vm::c_view_of<double>(
        np.attr("unique")(np.attr("round")(np.attr("array")(pts, py::arg("dtype") = "float64"), d)), "cut points",
        "modify_cutpoints");

    std::vector<double> edges;
    edges.push_back(-kInf);
    for (py::ssize_t i = 0; i < inner.size(); ++i) edges.push_back(inner.data()[i]);
    edges.push_back(kInf);
    const std::vector<size_t> counts = count(edges);
    // A special value above the column's range keeps its own bin, empty as it
    // is, as run_binning keeps its edge: the bins the fit chose are the ones
    // an empty bin leaves.
    std::vector<char> fixed(edges.size(), 0);
    if (any && special) {
        py::object step = power_of_tenth(d);
        for (py::handle s : self.attr("spec_values")) {
            py::object v = py::reinterpret_borrow<py::object>(s);
            if (!(py::cast<double>(vm::builtin("float")(v)) > hi)) continue;
            // Its two edges as the cut points above hold them.
            py::list pair;
            pair.append(vm::builtin("float")(v));
            pair.append(vm::builtin("float")(v + step));
            auto both = vm::c_view_of<double>(
                np.attr("round")(np.attr("array")(pair, py::arg("dtype") = "float64"), d), "cut points",
                "modify_cutpoints", 2);
            for (size_t k = 1; k + 1 < edges.size(); ++k)
                if (edges[k] == both.data()[0] || edges[k] == both.data()[1]) fixed[k] = 1;
        }
    }
    std::vector<double> kept;
    for (size_t k = 0; k < counts.size(); ++k)
        if (counts[k] > 0 || fixed[k]) kept.push_back(edges[k]);
    if (kept.empty()) kept.push_back(-kInf);
    const bool keep_first = special && std::find(special_list.begin(), special_list.end(), kept.front()) != special_list.end();
    if (!keep_first) kept.front() = -kInf;
    kept.push_back(kInf);
    return kept;
}

// The edges modify_cutpoints gives for the column `col`.  With `sorted` (the
// column's values ascending as float64, no NaN) the range and the rows per
// bin come from binary searches in it instead of passes over the column.
std::vector<double> modify_points(const py::object& self, const py::object& col, const py::object& points,
                                  const double* sorted, size_t n_sorted) {
    py::object np = vm::np();
    py::array_t<double, py::array::c_style | py::array::forcecast> values;
    const double* v = nullptr;
    py::ssize_t nv = 0;
    double lo = kInf, hi = -kInf;
    bool any = false;
    if (sorted) {
        any = n_sorted > 0;
        if (any) {
            lo = sorted[0];
            hi = sorted[n_sorted - 1];
        }
    } else {
        values = vm::c_view_of<double>(
            col.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan")), "column",
            "modify_cutpoints");
        v = values.data();
        nv = values.size();
        for (py::ssize_t i = 0; i < nv; ++i) {
            if (std::isnan(v[i])) continue;
            any = true;
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
    }
    return modify_points_counted(self, col, points, any, lo, hi, [&](const std::vector<double>& edges) {
        // Rows per left-closed bin [edges[k], edges[k+1]).
        std::vector<size_t> counts(edges.size() - 1, 0);
        if (sorted) {
            vm::sorted_bin_counts(sorted, n_sorted, edges.data(), edges.size(), counts.data());
        } else {
            py::array_t<double> edge_arr(static_cast<py::ssize_t>(edges.size()), edges.data());
            py::array_t<int64_t> codes = vm::cut_codes(values, edge_arr, false, false);
            const int64_t* c = codes.data();
            for (py::ssize_t i = 0; i < nv; ++i)
                if (c[i] >= 0) ++counts[static_cast<size_t>(c[i])];
        }
        return counts;
    });
}

namespace {

py::object calc_equi_cutpoints(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    py::object self = a[0];
    return equi_cuts(self, column_of(self, a[1]), a[2], a[3], nullptr, false, py::object(), nullptr);
}

py::object modify_cutpoints(vm::Args& a) {
    py::object self = a[0];
    std::vector<double> kept = modify_points(self, column_of(self, a[1]), a[2], nullptr, 0);
    return vm::np().attr("array")(py::cast(kept), py::arg("dtype") = "float64");
}

py::object apt_binning(vm::Args& a) {
    py::object self = a[0];
    const py::object& df = a[1];
    py::object points = a[2];
    py::object cut_points;
    if (vm::truth(a[3])) {
        cut_points = self.attr("modify_cutpoints")(df, points);
    } else {
        points.attr("sort")();
        cut_points = points;
    }
    self.attr("cut_points") = cut_points;
    self.attr("bins") = py::int_(py::len(cut_points)) - py::int_(1);
    py::object binned = cut_series(column_of(self, df), cut_points, py::none(), py::bool_(false), py::bool_(false)).first;
    self.attr("bin_names") = binned.attr("cat").attr("categories");
    return binned;
}

py::object equi_binning(vm::Args& a) {
    vm::check_counts(a, {{"bins", vm::kCountOnly}});
    py::object self = a[0];
    const py::object& df = a[1];
    vm::root_log_info("-------- [" + vm::py_str(self.attr("var_name")) + " : EquiX Binning] --------");
    vm::root_log_info("PARAMS: bins=" + vm::py_str(a[2]) + ", equi_method=" + vm::py_str(a[3]));
    py::object cuts = self.attr("calc_equi_cutpoints")(py::arg("df") = df, py::arg("bins") = a[2],
                                                       py::arg("equi_method") = a[3]);
    return self.attr("apt_binning")(py::arg("df") = df, py::arg("points") = cuts, py::arg("modify") = true);
}

py::object apply_binning(vm::Args& a) {
    py::object self = a[0];
    py::object cut_points = self.attr("cut_points");
    if (vm::is_none(cut_points)) throw py::value_error("类self.cut_points变量为None。");
    return self.attr("apt_binning")(a[1], cut_points, false);
}

}  // namespace

// The cut points after merging the initial bins of the pivot `pvt` (one row
// per initial bin, indexed by its lower edge): special-value bins stay out of
// the merging and count against max_bins (those above the column's range,
// which hold no row, do not); the merged bins' lower edges and the special
// values follow.  Without a bin to merge, the initial edges.
py::object merged_points(const py::object& self, const py::object& pvt, const py::object& init_edges, py::object max_bins,
                         const py::object& min_cnt, const py::object& chi2_p, const std::string& var) {
    py::object normal = pvt;
    const bool special = has_specials(self);
    if (special) {
        py::object np = vm::np();
        py::object is_special = pvt.attr("index").attr("isin")(self.attr("spec_values"));
        // A special value above the column's range keeps its bin, empty, and
        // so does the bin from its upper edge to +inf: the rows from the first
        // special bin past the last bin holding rows.  They take no part in
        // the merge and no share of max_bins (the special values' edges come
        // back with the cut points), so the column's own bins are the ones it
        // gets without the special value.
        auto rows = vm::c_view_of<double>(pvt[py::str("n")].attr("to_numpy")(py::arg("dtype") = "float64"),
                                          "bin rows", "auto_binning", static_cast<py::ssize_t>(py::len(pvt)));
        auto flags = vm::c_view_of<bool>(np.attr("asarray")(is_special, py::arg("dtype") = "bool"), "special bins",
                                         "auto_binning", rows.size());
        py::ssize_t held = -1;   // the last bin holding rows
        for (py::ssize_t k = 0; k < rows.size(); ++k)
            if (rows.data()[k] > 0) held = k;
        py::ssize_t end = rows.size();
        for (py::ssize_t k = held + 1; k < rows.size(); ++k)
            if (flags.data()[k]) {
                end = k;
                break;
            }
        py::object used = pvt;
        if (end < rows.size()) {
            used = pvt.attr("iloc")[py::slice(0, end, 1)];
            is_special = is_special[py::slice(0, end, 1)];
        }
        const long long n_special = py::cast<long long>(is_special.attr("sum")());
        normal = used[is_special.attr("__invert__")()];
        max_bins = max_bins - py::int_(n_special);
        // At least one merged bin remains whatever the special bins take.
        if (max_bins < py::int_(1)) max_bins = py::int_(1);
    }
    if (py::len(normal) < 1) return init_edges;
    vm::root_log_info("-------- [" + var + " : Auto binning] --------");
    py::object merged = self_attr("chi2_auto_binning")(py::arg("df_pvt") = normal, py::arg("max_bins") = max_bins,
                                                       py::arg("min_cnt_in_bin") = min_cnt, py::arg("p") = chi2_p);
    py::list cut = vm::builtin("list")(merged.attr("index"));
    if (special)
        for (py::handle s : self.attr("spec_values")) cut.append(s);
    return std::move(cut);
}

namespace {

py::object auto_binning(vm::Args& a) {
    vm::check_counts(a, {{"max_bins", vm::kCountOnly}, {"equi_bins", vm::kCountOnly}});
    py::object self = a[0];
    const py::object& df = a.get("df");
    const py::object& tgt_name = a.get("tgt_name");
    py::object max_bins = a.get("max_bins");
    const py::object& min_prop = a.get("min_prop_in_bin");
    const py::object& init_points = a.get("init_points");
    const std::string var = vm::py_str(self.attr("var_name"));
    py::object np = vm::np();
    // Variable and target are both read: two different single columns.
    vm::distinct_columns(self.attr("var_name"), tgt_name, "NumVarBinning.auto_binning", "var_name", "tgt_name");
    column_of(self, df);
    vm::one_column(df, tgt_name, "NumVarBinning.auto_binning");

    vm::root_log_info("\n---------------- [" + var + " : Auto binning] ----------------");
    py::object min_cnt = np.attr("floor")(py::int_(py::len(df)) * min_prop);
    vm::root_log_info("PARAMS: max_bins=" + vm::py_str(max_bins) + ", min_cnt_in_bin=" + vm::py_str(min_cnt) +
                      ", criteria=" + vm::py_str(a.get("binning_criteria")));

    // Fine initial bins.
    py::object binned;
    if (vm::is_none(init_points)) {
        binned = self.attr("equi_binning")(df, py::arg("bins") = a.get("equi_bins"),
                                           py::arg("equi_method") = a.get("equi_method"));
    } else {
        binned = self.attr("apt_binning")(py::arg("df") = df, py::arg("points") = init_points,
                                          py::arg("modify") = true);
    }
    py::object init_edges = self.attr("cut_points");

    // Target pivot over the initial bins, each row labelled with its lower edge.
    py::object var_name = self.attr("var_name");
    py::object pvt_index = init_edges[py::slice(std::nullopt, -1, std::nullopt)];
    py::object pvt = native_pivot(binned, vm::one_column(df, tgt_name, "NumVarBinning.auto_binning"), pvt_index);
    if (!pvt) {
        py::list cols;
        cols.append(var_name);
        cols.append(tgt_name);
        py::object work = df[cols].attr("copy")();
        vm::set_item(work, var_name, binned);
        pvt = self_attr("cre_pvt")(py::arg("df") = work, py::arg("var_name") = var_name,
                                   py::arg("tgt_name") = tgt_name);
        pvt.attr("index") = pvt_index;
        require_both_classes(py::cast<double>(pvt[py::int_(0)].attr("sum")()),
                             py::cast<double>(pvt[py::int_(1)].attr("sum")()), tgt_name, "NumVarBinning.auto_binning");
    }

    py::object points = merged_points(self, pvt, init_edges, max_bins, min_cnt, a.get("chi2_p"), var);
    return self.attr("apt_binning")(py::arg("df") = df, py::arg("points") = points, py::arg("modify") = true);
}

}  // namespace

// ---- the chi-square path in one sort and one pass --------------------------

namespace {

// The module's own binner class and the methods the chi-square path calls
// through it (kept for the module's life): a rebound class or method takes
// the general path.
PyObject* g_binner_class = nullptr;
const char* const kBinnerMethods[] = {"calc_equi_cutpoints", "modify_cutpoints", "apt_binning", "equi_binning",
                                      "auto_binning"};
PyObject* g_binner_methods[std::size(kBinnerMethods)] = {};

bool own_binner(const py::object& cls) {
    if (!g_binner_class || cls.ptr() != g_binner_class) return false;
    for (size_t k = 0; k < std::size(kBinnerMethods); ++k)
        if (cls.attr(kBinnerMethods[k]).ptr() != g_binner_methods[k]) return false;
    return true;
}

// True when pandas.cut labels the bins of these edges with one distinct
// interval each, without asking pandas: its labels round the finite edges
// to at most 19 decimals (significant digits below 1), which keeps edges
// this far apart distinct and in order.  Other edges are left to pandas.
// The edges end at +inf and start at -inf or at a special value no row lies
// below, so every row has a bin.
bool distinct_interval_labels(const std::vector<double>& e) {
    if (e.size() < 2 || e.back() != kInf) return false;
    for (size_t k = e.front() == -kInf ? 1 : 0; k + 1 < e.size(); ++k) {
        const double x = std::fabs(e[k]);
        if (!(x == 0.0 || (x >= 1e-200 && x <= 1e200))) return false;
        if (k + 2 < e.size()) {
            const double a = e[k], b = e[k + 1];
            if (!(b - a > 1e-12 * std::max(std::fabs(a), std::fabs(b)))) return false;
        }
    }
    return true;
}

py::array_t<double> double_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

}  // namespace

std::optional<FastChi2Bins> fast_chi2_bins(const py::object& col, const py::object& tgt, const FastChi2Args& a) {
    py::object np = vm::np();
    py::object binner, series, min_cnt, sorted, presorted;
    std::function<py::object()> full_col;  // the filled column, built on demand
    double nan_fill = std::numeric_limits<double>::quiet_NaN();  // how the pass reads a missing value
    py::array_t<double> xw, sorted_d;
    py::array_t<int32_t> codes;
    std::vector<double> init_edges, c0, c1;
    size_t n = 0;
    // Everything up to the counted pivot runs before anything is logged: on
    // input it does not take (or an error) it answers nothing and the
    // general path runs, logs and raises as it always has.
    try {
        py::object cls = self_attr("NumVarBinning");
        if (!own_binner(cls) || !own_cre_pvt()) return std::nullopt;
        py::object cdt = col.attr("dtype"), tdt = tgt.attr("dtype");
        if (!py::isinstance<py::dtype>(cdt) || !py::isinstance<py::dtype>(tdt)) return std::nullopt;
        const char ck = py::reinterpret_borrow<py::dtype>(cdt).kind();
        const char tk = py::reinterpret_borrow<py::dtype>(tdt).kind();
        const bool is_float = ck == 'f' && py::reinterpret_borrow<py::dtype>(cdt).itemsize() == 8;
        if (!is_float && ck != 'i' && ck != 'u') return std::nullopt;
        if (!(tk == 'i' || tk == 'u' || (tk == 'f' && py::reinterpret_borrow<py::dtype>(tdt).itemsize() <= 8)))
            return std::nullopt;
        double fill = 0.0;
        if (a.include_missing && is_float) {
            // fillna keeps the column float64 for a plain float or a small int.
            const std::optional<double> f = vm::exact_double(a.fillna);
            if (!f || std::isnan(*f)) return std::nullopt;
            fill = *f;
        }
        py::array values = col.attr("to_numpy")();
        if (!is_float && !exact_doubles(values)) return std::nullopt;
        // A 64-bit integer target is read as it is, any other as float64.
        py::array tv = tgt.attr("to_numpy")();
        const bool y_int64 = (tk == 'i' && tv.itemsize() == 8);
        auto x = vm::c_view_of<double>(values, "column", "chi2_binning");
        py::array y = y_int64 ? py::array(vm::c_view_of<int64_t>(tv, "target", "chi2_binning", x.shape(0)))
                              : py::array(vm::c_view_of<double>(tv, "target", "chi2_binning", x.shape(0)));
        const size_t n_all = static_cast<size_t>(x.shape(0));
        xw = x;  // an integer column holds no missing value
        py::array yw = y;
        n = n_all;
        series = col;
        if (is_float) {
            // The working column: missing values filled, or their rows left out.
            const double* src = x.data();
            // Kept, the missing values are counted at the end of the sorted
            // values (numpy sorts NaN last); left out, by a pass.
            size_t missing = 0;
            py::array_t<double> s_arr;
            if (a.include_missing) {
                s_arr = np.attr("sort")(x);
                const double* sp = s_arr.data();
                while (missing < n_all && std::isnan(sp[n_all - 1 - missing])) ++missing;
                if (missing == 0) presorted = s_arr;
            } else {
                for (size_t i = 0; i < n_all; ++i) missing += std::isnan(src[i]) ? 1 : 0;
            }
            // Kept by the on-demand column beyond this block: holds x itself.
            auto filled_copy = [x, fill]() {
                const double* in = x.data();
                const auto len = x.shape(0);
                py::array_t<double> out(len);
                double* dst = out.mutable_data();
                for (py::ssize_t i = 0; i < len; ++i) dst[i] = std::isnan(in[i]) ? fill : in[i];
                return out;
            };
            if (missing > 0 && a.include_missing) {
                // The pass reads a missing value as the fill value, and the
                // sorted values get the fill values moved into place: the
                // filled column itself is only built if pandas needs it.
                nan_fill = fill;
                double* sp = s_arr.mutable_data();
                const size_t present = n_all - missing;  // numpy sorts NaN last
                const size_t at = static_cast<size_t>(std::lower_bound(sp, sp + present, fill) - sp);
                std::memmove(sp + at + missing, sp + at, (present - at) * sizeof(double));
                std::fill(sp + at, sp + at + missing, fill);
                presorted = s_arr;
                py::object index = a.index, name = col.attr("name");
                full_col = [filled_copy, index, name]() {
                    return vm::pd().attr("Series")(filled_copy(), py::arg("index") = index, py::arg("name") = name,
                                                   py::arg("copy") = false);
                };
            } else if (missing > 0) {
                n = n_all - missing;
                xw = py::array_t<double>(static_cast<py::ssize_t>(n));
                double* dx = xw.mutable_data();
                const auto item = static_cast<size_t>(y.itemsize());
                yw = py::array(y.dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
                auto* dy = static_cast<char*>(yw.mutable_data());
                const auto* sy = static_cast<const char*>(y.data());
                for (size_t i = 0, j = 0; i < n_all; ++i)
                    if (!std::isnan(src[i])) {
                        dx[j] = src[i];
                        std::memcpy(dy + item * j++, sy + item * i, item);
                    }
            }
            if (!presorted)
                series = vm::pd().attr("Series")(xw, py::arg("index") = a.index, py::arg("name") = col.attr("name"),
                                                 py::arg("copy") = false);
        }
        if (n == 0) return std::nullopt;

        binner = cls(py::arg("var_name") = a.var_name, py::arg("spec_values") = a.specials,
                     py::arg("spec_digit") = a.spec_digit);
        min_cnt = np.attr("floor")(py::int_(n) * a.min_prop);
        py::object cuts;
        if (vm::is_none(a.init_points)) {
            cuts = equi_cuts(binner, series, a.equi_bins, a.equi_method, &sorted, true, presorted, full_col);
            if (full_col) {
                // Zeros of either sign are equal to the sort, which may order
                // them otherwise in the filled column than here: a cut at zero
                // takes its sign from numpy's own sort of the filled column.
                bool zero_cut = false;
                for (py::handle c : cuts) zero_cut = zero_cut || py::cast<double>(c) == 0.0;
                if (zero_cut) {
                    presorted = np.attr("sort")(full_col().attr("to_numpy")());
                    cuts = equi_cuts(binner, series, a.equi_bins, a.equi_method, &sorted, true, presorted, full_col);
                }
            }
        } else {
            cuts = a.init_points;
            sorted = presorted ? presorted : np.attr("sort")(series.attr("to_numpy")());
        }
        if (!sorted) return std::nullopt;
        sorted_d = vm::c_view_of<double>(sorted, "sorted values", "chi2_binning");
        if (static_cast<size_t>(sorted_d.size()) != n) return std::nullopt;
        init_edges = modify_points(binner, series, cuts, sorted_d.data(), n);
        if (!distinct_interval_labels(init_edges)) return std::nullopt;

        // Initial bin codes and the target pivot in one pass.
        const size_t m = init_edges.size();
        codes = py::array_t<int32_t>(static_cast<py::ssize_t>(n));
        c0.assign(m - 1, 0.0);
        c1.assign(m - 1, 0.0);
        bool plain;
        {
            py::gil_scoped_release nogil;
            plain = y_int64 ? vm::left_closed_codes_counts(xw.data(), n, init_edges.data(), m, nan_fill,
                                                           static_cast<const int64_t*>(yw.data()), codes.mutable_data(),
                                                           c0.data(), c1.data())
                            : vm::left_closed_codes_counts(xw.data(), n, init_edges.data(), m, nan_fill,
                                                           static_cast<const double*>(yw.data()), codes.mutable_data(),
                                                           c0.data(), c1.data());
        }
        if (!plain) return std::nullopt;  // a third target value: pandas' pivot columns differ
        double any0 = 0.0, any1 = 0.0;
        for (size_t k = 0; k + 1 < m; ++k) {
            any0 += c0[k];
            any1 += c1[k];
        }
        // Without one of the classes pandas' pivot raises its own KeyError.
        if (any0 == 0.0 || any1 == 0.0) return std::nullopt;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_MemoryError)) throw;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }

    // The same log lines, merging and final edges as auto_binning.
    const std::string var = vm::py_str(a.var_name);
    vm::root_log_info("\n---------------- [" + var + " : Auto binning] ----------------");
    vm::root_log_info("PARAMS: max_bins=" + vm::py_str(a.max_bins) + ", min_cnt_in_bin=" + vm::py_str(min_cnt) +
                      ", criteria=chi2");
    if (vm::is_none(a.init_points)) {
        vm::root_log_info("-------- [" + var + " : EquiX Binning] --------");
        vm::root_log_info("PARAMS: bins=" + vm::py_str(a.equi_bins) + ", equi_method=" + vm::py_str(a.equi_method));
    }
    const size_t m = init_edges.size();
    py::object init_arr = double_array(init_edges);
    std::vector<double> nn(m - 1), tr(m - 1);
    for (size_t k = 0; k + 1 < m; ++k) {
        nn[k] = c0[k] + c1[k];
        tr[k] = c1[k] / nn[k];
    }
    py::dict pcols;
    pcols[py::int_(0)] = double_array(c0);
    pcols[py::int_(1)] = double_array(c1);
    pcols[py::str("n")] = double_array(nn);
    pcols[py::str("tr")] = double_array(tr);
    py::object pvt = vm::pd().attr("DataFrame")(
        pcols, py::arg("index") = init_arr[py::slice(std::nullopt, -1, std::nullopt)]);
    py::object points = merged_points(binner, pvt, init_arr, a.max_bins, min_cnt, a.chi2_p, var);

    FastChi2Bins r;
    r.edges = modify_points(binner, series, points, sorted_d.data(), n);
    const std::vector<double>& fe = r.edges;
    if (!distinct_interval_labels(fe)) {
        // Edges pandas may label with fewer intervals than bins: its cut decides.
        r.binned = cut_series(full_col ? full_col() : series, double_array(fe), py::none(), py::bool_(false),
                              py::bool_(false)).first;
        return r;
    }
    // Merged bins are unions of initial ones: when every final edge is an
    // initial edge, a row's final bin is a lookup of its initial bin.
    bool subset = fe.front() <= init_edges.front();
    for (double e : fe)
        if (!std::binary_search(init_edges.begin(), init_edges.end(), e)) subset = false;
    if (subset) {
        r.codes = codes;
        r.final_of.resize(m - 1);
        for (size_t k = 0; k + 1 < m; ++k)
            r.final_of[k] = static_cast<size_t>(std::upper_bound(fe.begin(), fe.end(), init_edges[k]) - fe.begin()) - 1;
    } else {
        py::array_t<int32_t> fc(static_cast<py::ssize_t>(n));
        {
            py::gil_scoped_release nogil;
            vm::left_closed_codes(xw.data(), n, fe.data(), fe.size(), nan_fill, fc.mutable_data());
        }
        r.codes = fc;
        r.final_of.resize(fe.size() - 1);
        for (size_t k = 0; k + 1 < fe.size(); ++k) r.final_of[k] = k;
    }
    return r;
}

void register_num_var_binning(py::module_& m) {
    const char* cls = "NumVarBinning";
    py::dict ns;
    ns["__init__"] = vm::method(m, cls, "__init__",
                                {vm::req("self"), vm::req("var_name"), vm::opt("spec_values", py::none()),
                                 vm::opt("spec_digit", py::int_(3))},
                                init);
    ns["calc_equi_cutpoints"] =
        vm::method(m, cls, "calc_equi_cutpoints",
                   {vm::req("self"), vm::req("df"), vm::opt("bins", py::int_(10)), vm::opt("equi_method", py::str("equif"))},
                   calc_equi_cutpoints, kCalcDoc);
    ns["modify_cutpoints"] =
        vm::method(m, cls, "modify_cutpoints", {vm::req("self"), vm::req("df"), vm::req("points")}, modify_cutpoints,
                   kModifyDoc);
    ns["apt_binning"] = vm::method(m, cls, "apt_binning",
                                   {vm::req("self"), vm::req("df"), vm::req("points"), vm::opt("modify", py::bool_(true))},
                                   apt_binning, kAptDoc);
    ns["equi_binning"] =
        vm::method(m, cls, "equi_binning",
                   {vm::req("self"), vm::req("df"), vm::opt("bins", py::int_(10)), vm::opt("equi_method", py::str("equif"))},
                   equi_binning, kEquiDoc);
    ns["apply_binning"] = vm::method(m, cls, "apply_binning", {vm::req("self"), vm::req("df")}, apply_binning, kApplyDoc);
    ns["auto_binning"] = vm::method(
        m, cls, "auto_binning",
        {vm::req("self"), vm::req("df"), vm::req("tgt_name"), vm::opt("max_bins", py::int_(10)),
         vm::opt("min_prop_in_bin", py::float_(0.05)), vm::opt("equi_bins", py::int_(200)),
         vm::opt("equi_method", py::str("equif")), vm::opt("init_points", py::none()),
         vm::opt("binning_criteria", py::str("chi2")), vm::opt("chi2_p", py::float_(0.95))},
        auto_binning, kAutoDoc);
    py::object klass = vm::make_class(m, cls, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
    m.attr(cls) = klass;
    g_binner_class = klass.ptr();
    for (size_t k = 0; k < std::size(kBinnerMethods); ++k) g_binner_methods[k] = klass.attr(kBinnerMethods[k]).ptr();
}

}  // namespace cut_engine
