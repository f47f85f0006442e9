// Target pivot and chi-square merging: cre_pvt, merge_bins, observed_laplace,
// chi2_auto_binning, and the pivot helpers of the chi-square path.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "Core/Cut_Engine/chi2_path.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_columns.hpp"
#include "common/kernels.hpp"

namespace cut_engine {

namespace {

const char* kCrePvtDoc = R"(按分箱列统计每箱的好坏样本数，生成目标透视表。

参数:
    df: 数据框
    var_name: 分箱列名（每个取值为一箱）
    tgt_name: 二分类目标列名（0/1）

返回:
    每箱一行的数据框，列为 0、1、n（样本数）、tr（坏样本率）

示例:
    >>> cre_pvt(df, 'age_bin', 'target')
)";

const char* kMergeBinsDoc = R"(把目标透视表中指定位置的若干行合并为一行。

参数:
    df_pvt: 目标透视表
    ilocs: 需合并的行位置列表（会被原地升序排序）

返回:
    合并后的新透视表；合并行保留最小位置行的标签

示例:
    >>> merge_bins(df_pvt, [3, 4])
)";

const char* kObservedLaplaceDoc = R"(给列联表的每个单元格加上一个很小的常数（0.1 的 digit 次方）。

参数:
    observed: 可转换为数值数组的列联表
    digit: 指数，默认 6

返回:
    加上常数后的数值数组

示例:
    >>> observed_laplace([[10, 20], [30, 40]])
)";

const char* kChi2AutoBinningDoc = R"(卡方（ChiMerge）自底向上合并目标透视表的分箱。

先合并样本过少的首尾箱，再合并直到箱数不超过 max_bins 且每箱样本不少于
min_cnt_in_bin，最后合并卡方统计量不超过阈值 chi2.ppf(p, 1) 的相邻箱。

参数:
    df_pvt: cre_pvt 生成的目标透视表（按分箱顺序）
    max_bins: 最多箱数
    min_cnt_in_bin: 每箱最少样本数
    p: 卡方分位数的概率，取值须在 (0, 1) 之间，默认 0.95

返回:
    合并后的透视表，含 chisq 与 tr_diff 列

示例:
    >>> chi2_auto_binning(df_pvt, max_bins=10, min_cnt_in_bin=50.0)
)";

std::string int_text(long long v) { return std::to_string(v); }

// The pivot from the counts per (bin, target value) as pandas' grouped
// value_counts gives them: one row per bin, a column per target class (a
// class no row holds counts 0 in every bin), then n and tr.  The one last
// step of cre_pvt on pandas and on dask.
py::object pivot_of_counts(const py::object& counts) {
    py::object pvt = counts.attr("unstack")().attr("fillna")(0);
    bool absent = false;
    for (int cls : {0, 1}) {
        if (vm::truth(pvt.attr("columns").attr("__contains__")(py::int_(cls)))) continue;
        vm::set_item(pvt, py::int_(cls), py::int_(0));
        absent = true;
    }
    if (absent) {
        py::list both;
        both.append(0);
        both.append(1);
        pvt = pvt[both];
    }
    vm::set_item(pvt, py::str("n"), pvt[py::int_(0)] + pvt[py::int_(1)]);
    vm::set_item(pvt, py::str("tr"), pvt[py::int_(1)] / pvt[py::str("n")]);
    return pvt;
}

// cre_pvt on a dask frame: the target checked, the bins' values (a
// categorical column's categories, else the distinct values in pandas'
// order), then rows of target 1 and 0 per bin in one pass of the shared
// category-count kernel.  The counts are laid out as pandas' grouped
// value_counts gives them (every bin of a categorical column, only the pairs
// some row holds of any other), so the pivot is the pandas one.
py::object dask_cre_pvt(const py::object& df, const py::object& var_name, const py::object& tgt_name) {
    py::object pd = vm::pd();
    py::list cols;
    cols.append(var_name);
    cols.append(tgt_name);
    vm::dask_bridge("check_columns")(df, cols, py::list(), py::str("cre_pvt"));
    vm::dask_require_binary_target(df, tgt_name, "cre_pvt");
    py::object key_dtype = vm::dask_meta(df)[var_name].attr("dtype");
    const bool categorical = py::isinstance(key_dtype, pd.attr("CategoricalDtype"));
    py::list one;
    one.append(var_name);
    py::object frame = df[cols];
    py::object cats;
    if (categorical) {
        frame = vm::dask_known_categories(frame, one);
        cats = frame[var_name].attr("cat").attr("categories");
    } else {
        py::dict as_cat;
        as_cat[var_name] = py::str("category");
        py::object keys = vm::dask_known_categories(frame[one].attr("astype")(as_cat), one);
        cats = keys[var_name].attr("cat").attr("categories").attr("sort_values")();
    }
    const size_t k = py::len(cats);
    py::array_t<int64_t> cc =
        vm::c_block_of<int64_t>(vm::dask_bridge("code_counts")(frame, var_name, vm::builtin("list")(cats), tgt_name));
    const int64_t* c = cc.data();   // rows, target 1, target 0 per bin; the last row: no bin
    // The target's classes as pandas labels them (a bool target counts as 0/1).
    py::object labels = pd.attr("Index")(vm::builtin("list")(py::make_tuple(0, 1)));
    py::object tmeta = vm::numeric_target(vm::bool_as_int(vm::dask_meta(df)[tgt_name]), tgt_name, "cre_pvt");
    labels = labels.attr("astype")(tmeta.attr("dtype"));
    int64_t total[2] = {0, 0};
    for (size_t i = 0; i < k; ++i) {
        total[0] += c[3 * i + 2];
        total[1] += c[3 * i + 1];
    }
    py::list at, cls, n;
    for (size_t i = 0; i < k; ++i)
        for (int t : {0, 1}) {
            const int64_t v = c[3 * i + (t == 0 ? 2 : 1)];
            if (total[t] == 0 || (!categorical && v == 0)) continue;
            at.append(py::int_(i));
            cls.append(py::int_(t));
            n.append(py::int_(v));
        }
    auto positions = [&](const py::list& v) { return vm::np().attr("array")(v, py::arg("dtype") = "int64"); };
    py::object level0 = categorical ? pd.attr("CategoricalIndex")(pd.attr("Categorical").attr("from_codes")(
                                          positions(at), py::arg("dtype") = frame[var_name].attr("dtype")))
                                    : cats.attr("take")(positions(at));
    py::object index = pd.attr("MultiIndex").attr("from_arrays")(py::make_tuple(level0, labels.attr("take")(positions(cls))),
                                                                  py::arg("names") = cols);
    py::object counts = pd.attr("Series")(positions(n), py::arg("index") = index);
    return pivot_of_counts(counts);
}

py::object cre_pvt(vm::Args& a) {
    const py::object& df = a[0];
    const py::object& var_name = a[1];
    const py::object& tgt_name = a[2];
    vm::distinct_columns(var_name, tgt_name, "cre_pvt", "var_name", "tgt_name");
    if (vm::is_dask(df)) return dask_cre_pvt(df, var_name, tgt_name);
    // Both columns as the kernels read them (a sparse or pyarrow column
    // groups as its numpy values do); a bool target counts True as 1 and
    // False as 0, and any target other than 0/1 is refused (a missing one
    // counts in neither class).  A pyarrow text or dictionary key groups as
    // the object column of its values.
    py::object key = vm::group_values(vm::one_column(df, var_name, "cre_pvt"));
    py::object target =
        vm::require_binary_target(vm::bool_as_int(vm::one_column(df, tgt_name, "cre_pvt")), tgt_name, "cre_pvt");
    py::object grouped = target.attr("groupby")(key, py::arg("observed") = false);
    return pivot_of_counts(grouped.attr("value_counts")());
}

py::object merge_bins(vm::Args& a) {
    const py::object& df_pvt = a[0];
    py::object ilocs = a[1];
    ilocs.attr("sort")();
    const py::ssize_t rows = py::len(df_pvt);
    std::vector<long long> pos;
    for (py::handle p : ilocs) {
        long long v = vm::arg_int_value(p, "ilocs");
        if (v < 0) v += rows;
        if (v < 0 || v >= rows) throw py::index_error("merge_bins: position " + vm::py_repr(p) +
                                                      " is out of bounds for a pivot of " +
                                                      std::to_string(rows) + " rows");
        pos.push_back(v);
    }
    if (pos.empty()) throw py::index_error("merge_bins: no row positions to merge");
    std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());

    vm::ChiMergeTable t = read_pivot(df_pvt);
    py::object columns = df_pvt.attr("columns");
    const bool has_chisq = vm::truth(columns.attr("__contains__")(py::str("chisq")));
    const bool has_diff = vm::truth(columns.attr("__contains__")(py::str("tr_diff")));
    const size_t lo = static_cast<size_t>(pos.front());
    // Sum the merged rows into the first; the others are dropped.
    for (size_t k = 1; k < pos.size(); ++k) {
        const size_t r = static_cast<size_t>(pos[k]);
        t.c0[lo] += t.c0[r];
        t.c1[lo] += t.c1[r];
        t.n[lo] += t.n[r];
    }
    t.tr[lo] = t.c1[lo] / t.n[lo];
    std::vector<size_t> keep;
    for (size_t r = 0, k = 1; r < t.size(); ++r) {
        if (k < pos.size() && static_cast<long long>(r) == pos[k]) {
            ++k;
            continue;
        }
        keep.push_back(r);
    }
    vm::ChiMergeTable out;
    out.offset = t.offset;
    for (size_t r : keep) {
        out.c0.push_back(t.c0[r]);
        out.c1.push_back(t.c1[r]);
        out.n.push_back(t.n[r]);
        out.tr.push_back(t.tr[r]);
        out.origin.push_back(r);
    }
    py::object res = write_pivot(df_pvt, out);
    // The surviving row and the row before it get statistics against their
    // new neighbours; every other row keeps its values.
    const size_t at = static_cast<size_t>(std::find(keep.begin(), keep.end(), lo) - keep.begin());
    if (has_chisq || has_diff) {
        out.chisq.assign(out.size(), 0.0);
        out.tr_diff.assign(out.size(), 0.0);
        py::object iat = res.attr("iat");
        for (size_t row = (at > 0 ? at - 1 : at); row <= at; ++row) {
            out.refresh(row);
            if (has_diff) {
                const py::ssize_t cidx = py::cast<py::ssize_t>(columns.attr("get_loc")(py::str("tr_diff")));
                iat[py::make_tuple(static_cast<py::ssize_t>(row), cidx)] = py::float_(out.tr_diff[row]);
            }
            if (has_chisq) {
                const py::ssize_t cidx = py::cast<py::ssize_t>(columns.attr("get_loc")(py::str("chisq")));
                iat[py::make_tuple(static_cast<py::ssize_t>(row), cidx)] = py::float_(out.chisq[row]);
            }
        }
    }
    return res;
}

py::object observed_laplace(vm::Args& a) {
    PyObject* addend = PyNumber_Power(py::float_(0.1).ptr(), a[1].ptr(), Py_None);
    if (!addend) throw py::error_already_set();
    py::object arr = vm::np().attr("array")(a[0]);
    return arr + py::reinterpret_steal<py::object>(addend);
}

void log_line(const std::string& s) { vm::root_log_info(s); }

py::object chi2_auto_binning(vm::Args& a) {
    py::object df_pvt = a.get("df_pvt");
    const double max_bins = number_value(a.get("max_bins"), "max_bins");
    const double min_cnt = number_value(a.get("min_cnt_in_bin"), "min_cnt_in_bin");
    // A bin size below 0 (or NaN) asks for nothing a bin can hold; refused
    // before the pivot passed in is touched.
    if (!(min_cnt >= 0))
        throw py::value_error("chi2_auto_binning: min_cnt_in_bin must be a number of at least 0, got " +
                              vm::py_repr(a.get("min_cnt_in_bin")));
    const py::object& p = a.get("p");
    check_chi2_p(p, "p");

    vm::ChiMergeTable t = read_pivot(df_pvt);
    if (t.size() == 0) throw py::value_error("chi2_auto_binning: the target pivot has no rows");
    // A missing count merges into a missing bin size and missing statistics:
    // nothing can be decided from it.
    using Counts = std::pair<const char*, const std::vector<double>*>;
    const Counts counts[] = {{"0", &t.c0}, {"1", &t.c1}, {"'n'", &t.n}};
    for (const auto& [col, v] : counts) {
        const size_t missing = static_cast<size_t>(std::count_if(v->begin(), v->end(), [](double x) { return std::isnan(x); }));
        if (missing == 0) continue;
        throw py::value_error("chi2_auto_binning: df_pvt's count column " + std::string(col) + " holds " +
                              (missing == t.size() ? std::string("no counts (every row is missing)")
                                                   : std::to_string(missing) + " missing count" +
                                                         (missing == 1 ? "" : "s")) +
                              "; give the target pivot cre_pvt makes (counts of 0 where a bin has no row)");
    }

    // 1. Too few rows for two bins: everything is one bin.
    double total = 0.0;
    for (double v : t.n) total += v;
    if (total <= min_cnt) {
        py::list all;
        for (size_t i = 0; i < t.size(); ++i) all.append(py::int_(i));
        py::object merged = self_attr("merge_bins")(df_pvt, all);
        log_line("Merge ilocs: all");
        return merged;
    }

    // 2. Head merge: the first bins up to the one reaching min_cnt.
    {
        double run = 0.0;
        size_t h = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            run += t.n[i];
            if (run >= min_cnt) {
                h = i;
                break;
            }
        }
        if (h > 0) {
            const size_t before = t.size();
            t.merge_range(0, h);
            log_line("HeadMerge: ilocs=[0, " + int_text(static_cast<long long>(h + 1)) +
                     "], bins=" + int_text(static_cast<long long>(before)) + " -> " +
                     int_text(static_cast<long long>(t.size())));
        }
    }
    // 3. Tail merge, counted from the last row backwards.
    {
        double run = 0.0;
        size_t tt = 0;
        for (size_t k = 0; k < t.size(); ++k) {
            run += t.n[t.size() - 1 - k];
            if (run >= min_cnt) {
                tt = k;
                break;
            }
        }
        if (tt > 0) {
            const size_t before = t.size();
            t.merge_range(before - tt - 1, before - 1);
            log_line("TailMerge: ilocs=[" + int_text(static_cast<long long>(before - tt - 1)) + ", " +
                     int_text(static_cast<long long>(before)) + "], bins=" +
                     int_text(static_cast<long long>(before)) + " -> " + int_text(static_cast<long long>(t.size())));
        }
    }

    // 4. Pair statistics (on the merge table: the pivot passed in is left as
    // it was).
    t.compute_stats();

    // 5. Bin count and minimum bin size.
    size_t before = t.size();
    size_t rounds = vm::chimerge_size_loop(t, max_bins, min_cnt);
    log_line("LoopMerge: round=" + int_text(static_cast<long long>(rounds)) + ", bins=" +
             int_text(static_cast<long long>(before)) + " -> " + int_text(static_cast<long long>(t.size())));

    // 6. Chi-square merging against the quantile threshold.
    const double threshold =
        self_attr("chi2").attr("ppf")(p, py::int_(1)).cast<double>();
    before = t.size();
    rounds = vm::chimerge_chi2_loop(t, threshold);
    log_line("Chi2Merge: round=" + int_text(static_cast<long long>(rounds)) + ", bins=" +
             int_text(static_cast<long long>(before)) + " -> " + int_text(static_cast<long long>(t.size())));
    return write_pivot(df_pvt, t);
}

std::vector<double> column_values(const py::object& df, py::object key) {
    py::object col = vm::one_column(df, key, "target pivot");
    auto arr = vm::c_view_of<double>(col.attr("to_numpy")(py::arg("dtype") = "float64"),
                                     ("column " + vm::py_repr(key)).c_str(), "target pivot",
                                     static_cast<py::ssize_t>(py::len(df)));
    std::vector<double> out(static_cast<size_t>(arr.size()));
    std::copy(arr.data(), arr.data() + arr.size(), out.begin());
    return out;
}

}  // namespace

vm::ChiMergeTable read_pivot(const py::object& df_pvt) {
    vm::ChiMergeTable t;
    t.c0 = column_values(df_pvt, py::int_(0));
    t.c1 = column_values(df_pvt, py::int_(1));
    t.n = column_values(df_pvt, py::str("n"));
    t.tr = column_values(df_pvt, py::str("tr"));
    t.origin.resize(t.size());
    for (size_t i = 0; i < t.size(); ++i) t.origin[i] = i;
    t.offset = std::pow(0.1, 6.0);
    return t;
}

py::object write_pivot(const py::object& df_pvt, const vm::ChiMergeTable& t) {
    py::object np = vm::np();
    py::object out = df_pvt.attr("iloc")[np.attr("array")(py::cast(t.origin), py::arg("dtype") = "int64")]
                         .attr("copy")();
    auto put = [&](py::object key, const std::vector<double>& v) {
        py::object dtype = df_pvt[key].attr("dtype");
        vm::set_item(out, key, np.attr("array")(py::cast(v), py::arg("dtype") = "float64").attr("astype")(dtype));
    };
    put(py::int_(0), t.c0);
    put(py::int_(1), t.c1);
    put(py::str("n"), t.n);
    put(py::str("tr"), t.tr);
    if (t.has_stats) {
        vm::set_item(out, py::str("chisq"), np.attr("array")(py::cast(t.chisq), py::arg("dtype") = "float64"));
        vm::set_item(out, py::str("tr_diff"), np.attr("array")(py::cast(t.tr_diff), py::arg("dtype") = "float64"));
    }
    return out;
}

double number_value(py::handle v, const char* name) {
    if (!(PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__"))) {
        PyErr_Format(PyExc_TypeError, "%s must be a number, got %.200s", name, Py_TYPE(v.ptr())->tp_name);
        throw py::error_already_set();
    }
    return py::cast<double>(vm::builtin("float")(v));
}

double check_chi2_p(py::handle p, const char* name) {
    const double v = number_value(p, name);
    if (!(v > 0.0 && v < 1.0))
        throw py::value_error(std::string(name) + " must lie strictly between 0 and 1, got " + vm::py_repr(p));
    return v;
}

namespace {
PyObject* g_cre_pvt = nullptr;  // the module's own cre_pvt (kept for the module's life)
}  // namespace

bool own_cre_pvt() { return g_cre_pvt && self_attr("cre_pvt").ptr() == g_cre_pvt; }

py::object native_pivot(const py::object& binned, const py::object& target, const py::object& index) {
    if (!g_cre_pvt || self_attr("cre_pvt").ptr() != g_cre_pvt) return py::object();
    py::object np = vm::np();
    py::array tv = vm::bool_as_int(target).attr("to_numpy")();
    const char kind = tv.dtype().kind();
    if (!(kind == 'i' || kind == 'u' || (kind == 'f' && tv.itemsize() <= 8))) return py::object();
    py::object cat = binned.attr("cat");
    const size_t ncats = static_cast<size_t>(py::len(cat.attr("categories")));
    if (tv.ndim() != 1 || static_cast<size_t>(py::len(index)) != ncats) return py::object();
    py::object code_values = cat.attr("codes").attr("to_numpy")();
    if (static_cast<py::ssize_t>(py::len(code_values)) != tv.shape(0)) return py::object();
    auto codes = vm::c_view_of<int64_t>(code_values, "codes", "target pivot", tv.shape(0));
    auto y = vm::c_view_of<double>(tv, "target", "target pivot", tv.shape(0));
    std::vector<double> c0(ncats, 0.0), c1(ncats, 0.0);
    bool plain = true;
    {
        py::gil_scoped_release nogil;
        const int64_t* c = codes.data();
        const double* t = y.data();
        const py::ssize_t n = codes.shape(0);
        // Counted as integers, exact in double far beyond any row count.
        for (py::ssize_t i = 0; i < n; ++i) {
            const int64_t k = c[i];
            if (k < 0 || static_cast<size_t>(k) >= ncats) continue;   // no bin: groupby drops the row
            const double v = t[i];
            if (v == 0.0) c0[static_cast<size_t>(k)] += 1.0;
            else if (v == 1.0) c1[static_cast<size_t>(k)] += 1.0;
            else if (!std::isnan(v)) { plain = false; break; }  // a third target value: pandas' columns differ
        }
    }
    if (!plain) return py::object();
    double any0 = 0.0, any1 = 0.0;
    for (size_t k = 0; k < ncats; ++k) {
        any0 += c0[k];
        any1 += c1[k];
    }
    // Without one of the classes the pivot has no column for it: pandas' path raises its KeyError.
    if (any0 == 0.0 || any1 == 0.0) return py::object();
    std::vector<double> n(ncats), tr(ncats);
    for (size_t k = 0; k < ncats; ++k) {
        n[k] = c0[k] + c1[k];
        tr[k] = c1[k] / n[k];
    }
    auto arr = [](const std::vector<double>& v) {
        return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
    };
    py::dict cols;
    cols[py::int_(0)] = arr(c0);
    cols[py::int_(1)] = arr(c1);
    cols[py::str("n")] = arr(n);
    cols[py::str("tr")] = arr(tr);
    return vm::pd().attr("DataFrame")(cols, py::arg("index") = index);
}

void register_pivot(py::module_& m) {
    g_cre_pvt =
        vm::def(m, "cre_pvt", {vm::req("df"), vm::req("var_name"), vm::req("tgt_name")}, cre_pvt, kCrePvtDoc)
            .release()
            .ptr();
    vm::def(m, "merge_bins", {vm::req("df_pvt"), vm::req("ilocs")}, merge_bins, kMergeBinsDoc);
    vm::def(m, "observed_laplace", {vm::req("observed"), vm::opt("digit", py::int_(6))}, observed_laplace,
            kObservedLaplaceDoc);
}

void register_chi2_auto_binning(py::module_& m) {
    vm::def(m, "chi2_auto_binning",
            {vm::req("df_pvt"), vm::req("max_bins"), vm::req("min_cnt_in_bin"), vm::opt("p", py::float_(0.95))},
            chi2_auto_binning, kChi2AutoBinningDoc);
}

}  // namespace cut_engine
