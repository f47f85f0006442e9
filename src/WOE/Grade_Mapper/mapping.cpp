// Applying upper-case WOE mapping tables: _mapping_woe_single_var and
// mapping_woe.  A numeric column is binned and mapped in one native pass over
// its buffer; other columns go through the binning service itself.
#include <memory>
#include <optional>

#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"
#include "common/kernels.hpp"
#include "common/woe_kernels.hpp"

namespace grade_mapper {

namespace {

constexpr const char* kBinNum = "_BIN_NUM_";
constexpr const char* kBinRange = "_BIN_RANGE_";
constexpr double kMissingFill = -999999.0;

// Set while one partition of a dask frame is mapped: the whole column's
// checks and warnings are made once on the driver from merged counts, and a
// partition holding only missing values takes the native road the whole
// column takes.
thread_local bool t_partition = false;
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* kSingleDoc = R"doc(用WOE映射表（大写格式）把单个变量映射为WOE。

从映射表中取出 VAR 等于该变量名的行，按 BIN_RANGE 标签解析出分箱边界
（首尾补 -inf/inf）与区间开闭方式，用 run_binning 对数据重新分箱，
再按标签映射到 WOE，写入列 变量名 + suffix。

注意：本函数直接在传入的数据框上工作（写入 _BIN_NUM_、_BIN_RANGE_ 与 WOE 列）；
不希望修改原数据时请传入副本（mapping_woe 即如此）。

参数:
    data: 数据框
    var: 变量名
    woe_mapping_table: WOE映射表，需含 VAR、BIN_NUM、BIN_RANGE、WOE、N 列
    suffix: WOE列名后缀，默认 "_woe"
    drop_bin_info: 是否删除 _BIN_NUM_、_BIN_RANGE_ 两列，默认 True

返回:
    映射后的数据框（drop_bin_info 为 True 时为不含分箱列的新数据框）

说明:
    缺失值按 -999999 分箱；标签在映射表中找不到的行WOE为缺失，并记录警告
    "WARNING: Failed to Map WOE values for N Records!"；按分箱编号顺序检验
    各箱平均WOE的单调性，不单调时记录警告。
)doc";

const char* kMappingDoc = R"doc(用WOE映射表（大写格式）把多个变量映射为WOE。

在数据的副本上依次对 varlist 中每个变量做 _mapping_woe_single_var，
每个变量新增一列 变量名 + suffix；原数据框不被修改。
数值列在一次原生扫描中完成取整、缺失填充、按边界查找分箱与WOE映射。

参数:
    data: 数据框
    varlist: 变量名列表（任意可迭代对象）
    woe_mapping_table: WOE映射表，需含 VAR、BIN_NUM、BIN_RANGE、WOE、N 列
    suffix: WOE列名后缀，默认 "_woe"
    drop_bin_info: 是否删除分箱列 _BIN_NUM_、_BIN_RANGE_，默认 True
        （为 False 时两列描述最后一个变量的分箱）

返回:
    新的数据框

示例:
    >>> df_woe = mapping_woe(df_new, ['age', 'income'], woe_table)
)doc";

struct StoredBins {
    vm::EdgeBins bins;
    py::object edge_array;   // float64 array of the edges
    py::list edge_list;      // the edges as floats (the binning service's nbins)
    py::list labels;         // the label the binning service writes for each bin
    py::dict woe_by_label;   // label -> WOE, later rows win
    bool woe_numeric = true; // every stored WOE converts to a float
    bool edges_clean = true; // no NaN edge
    py::object include_lowest, right;
};

StoredBins stored_bins(const py::object& var, const py::object& table) {
    StoredBins s;
    const std::string name = text_of(var);
    py::object rows = rows_named(table, "VAR", var);
    py::object ranges = vm::one_column(rows, py::str("BIN_RANGE"), "WOE mapping table");
    if (py::len(rows) == 0) {
        PyErr_Format(PyExc_IndexError, "WOE mapping table: variable '%s' has no rows in the WOE mapping table",
                     name.c_str());
        throw py::error_already_set();
    }
    // Labels and WOE values are read from the columns' buffers: each name must
    // select one column.
    for (const char* c : {"BIN_NUM", "WOE", "N"}) vm::one_column(rows, py::str(c), "WOE mapping table");
    // Brackets of the variable's first label give the closedness.
    py::object first = ranges.attr("iloc")[py::int_(0)];
    bool lowest = true, right = true;
    if (PyUnicode_Check(first.ptr())) {
        const std::string t = vm::py_str(first);
        if (!t.empty()) {
            lowest = t.front() != '(';
            right = t.back() != ')';
        }
    }
    s.include_lowest = py::bool_(lowest);
    s.right = py::bool_(right);
    s.bins.include_lowest = lowest;
    s.bins.right = right;

    py::list cols;
    for (const char* c : {"BIN_NUM", "BIN_RANGE", "WOE", "N"}) cols.append(py::str(c));
    py::object sub = rows[cols];
    py::list parsed = self_attr("get_bin_range_list")(sub, py::arg("col") = "BIN_RANGE");

    std::vector<double> e;
    e.push_back(-kInf);
    for (py::handle v : parsed) e.push_back(v.cast<double>());
    e.push_back(kInf);
    for (double v : e)
        if (std::isnan(v)) s.edges_clean = false;
    if (s.edges_clean) {
        std::sort(e.begin(), e.end());
        e.erase(std::unique(e.begin(), e.end()), e.end());
    }
    s.bins.edges = e;
    for (double v : e) s.edge_list.append(py::float_(v));
    s.edge_array = vm::np().attr("array")(s.edge_list, py::arg("dtype") = "float64");

    auto object_column = [&](const char* c, py::ssize_t expected_len) {
        return vm::c_view(sub[py::str(c)].attr("to_numpy")(py::arg("dtype") = "O"), c, "WOE mapping table",
                          expected_len, py::dtype("O"));
    };
    py::array labs = object_column("BIN_RANGE", -1);
    py::array woes = object_column("WOE", labs.shape(0));
    const auto* lab_items = static_cast<PyObject* const*>(labs.data());
    const auto* woe_items = static_cast<PyObject* const*>(woes.data());
    for (py::ssize_t i = 0; i < labs.shape(0); ++i) s.woe_by_label[py::handle(lab_items[i])] = py::handle(woe_items[i]);

    if (s.edges_clean) {
        py::dict kw;
        kw["edges"] = s.edge_array;
        kw["precision"] = py::int_(5);
        kw["ascending"] = py::bool_(true);
        kw["left_sign"] = py::str(lowest ? "[" : "(");
        kw["right_sign"] = py::str(right ? "]" : ")");
        s.labels = vm::modattr("Velmora.Core.Cut_Engine", "get_bin_range")(**kw);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (py::handle lab : s.labels) {
            PyObject* w = PyDict_GetItemWithError(s.woe_by_label.ptr(), lab.ptr());
            if (!w) {
                if (PyErr_Occurred()) throw py::error_already_set();
                s.bins.woe.push_back(nan);
                continue;
            }
            PyObject* f = PyNumber_Float(w);
            if (!f) {
                PyErr_Clear();
                s.woe_numeric = false;
                s.bins.woe.push_back(nan);
                continue;
            }
            s.bins.woe.push_back(PyFloat_AS_DOUBLE(f));
            Py_DECREF(f);
        }
    }
    return s;
}

// The stored bins of a dask call's mapping table, parsed once per process
// and reused by every partition the process maps (the table travels to a
// worker once, as one key of the graph, and each of its partitions would
// otherwise parse the same rows again).  Only the private copy the call made
// of the caller's table is read this way, so nothing can change it between
// partitions; an entry is found by the table's identity and dropped once the
// table is gone.  Made once, never released at exit (the interpreter may be
// gone by then); read and written with the GIL held.
struct TableBins {
    py::object ref;  // weak reference to the table
    std::vector<std::shared_ptr<const std::pair<py::object, StoredBins>>> vars;
};
std::vector<std::shared_ptr<TableBins>>* g_table_bins = nullptr;
constexpr size_t kTableBinsKept = 8;

std::optional<StoredBins> kept_bins(const py::object& var, const py::object& table) {
    // A copy of the table's entries first: comparing labels may run Python
    // code, and so another thread that changes the list.
    std::vector<std::shared_ptr<const std::pair<py::object, StoredBins>>> vars;
    for (const auto& t : *g_table_bins)
        if (t->ref().ptr() == table.ptr()) {
            vars = t->vars;
            break;
        }
    for (const auto& v : vars)
        if (v->first.ptr() == var.ptr() || v->first.equal(var)) return v->second;
    return std::nullopt;
}

StoredBins partition_bins(const py::object& var, const py::object& table) {
    if (!g_table_bins) g_table_bins = new std::vector<std::shared_ptr<TableBins>>();
    if (auto hit = kept_bins(var, table)) return *hit;
    StoredBins s = stored_bins(var, table);
    // Another thread may have parsed the same variable meanwhile (the parse
    // calls into pandas): the entry is looked up again before it is added.
    if (auto hit = kept_bins(var, table)) return *hit;
    py::object ref = py::module_::import("weakref").attr("ref")(table);
    auto item = std::make_shared<const std::pair<py::object, StoredBins>>(var, s);
    // The list changes in one step, without a call into Python code.
    auto& all = *g_table_bins;
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& t) { return t->ref().is_none(); }), all.end());
    std::shared_ptr<TableBins> entry;
    for (const auto& t : all)
        if (t->ref().ptr() == table.ptr()) entry = t;
    if (!entry) {
        if (all.size() >= kTableBinsKept) all.erase(all.begin());
        entry = std::make_shared<TableBins>(TableBins{ref, {}});
        all.push_back(entry);
    }
    entry->vars.push_back(item);
    return s;
}

// The column's values as float64 when they can be binned natively exactly as
// the binning service would: float64, or integers that convert exactly.
// `scale` is the rounding factor (0 for integers, which rounding leaves).
bool native_values(const py::object& column, py::array& out, double& scale) {
    py::object dtype = column.attr("dtype");
    py::array values;
    if (!py::isinstance(dtype, vm::np().attr("dtype"))) {
        // A nullable integer column: its values as float64, a missing value NaN.
        const std::string kind = vm::py_str(dtype.attr("kind"));
        if (kind != "i" && kind != "u") return false;
        values = column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = vm::np().attr("nan"));
        py::array_t<double> view = vm::c_view_of<double>(values, "column", "mapping_woe");
        // Beyond 2**53 the conversion may have rounded: left to the binning service.
        const vm::RawScan r = vm::raw_scan(view.data(), static_cast<size_t>(view.size()));
        const double limit = 9007199254740992.0;
        if (r.lo <= -limit || r.hi >= limit) return false;
        scale = 0.0;
        out = view;
        return true;
    }
    // A narrower float column is read widened to float64, as the binning reads it.
    values = vm::wide_float(column).attr("to_numpy")();
    const char kind = values.dtype().kind();
    if (kind == 'f' && values.itemsize() == 8) {
        scale = 100000.0;
    } else if (kind == 'i' || kind == 'u') {
        if (values.size() > 0) {
            const double limit = 9007199254740992.0;
            if (values.attr("min")().cast<double>() <= -limit || values.attr("max")().cast<double>() >= limit)
                return false;
        }
        scale = 0.0;
    } else {
        return false;
    }
    out = vm::c_view_of<double>(values, "column", "mapping_woe");
    return true;
}

// Per-bin check rows, ascending bin number: rows, range of the variable and
// the bin's WOE range and mean.
struct CheckRow {
    int64_t n;
    double vmin, vmax, wmin, wmax, wmean;
};

void check_and_warn(const std::vector<CheckRow>& rows, const py::object& var, const py::object& woe_name,
                    const std::string& suffix_text, int64_t n_rows, int64_t n_data, int64_t n_no_woe) {
    // Bins with a missing aggregate (no value of the variable, no WOE) are
    // left out of the checks.
    std::vector<const CheckRow*> kept;
    for (const CheckRow& r : rows)
        if (!std::isnan(r.vmin) && !std::isnan(r.vmax) && !std::isnan(r.wmin) && !std::isnan(r.wmax) &&
            !std::isnan(r.wmean))
            kept.push_back(&r);
    if (assertions_on()) {
        for (const CheckRow* r : kept)
            if (r->wmin != r->wmax) {
                PyErr_SetString(PyExc_AssertionError,
                                ("Error occurred when mapping var: " + text_of(var) + suffix_text).c_str());
                throw py::error_already_set();
            }
        if (n_rows != n_data) {
            PyErr_SetNone(PyExc_AssertionError);
            throw py::error_already_set();
        }
    }
    if (n_no_woe > 0)
        log_warning("WARNING: Failed to Map WOE values for " + std::to_string(n_no_woe) + " Records!");

    // Mean WOE of the bins that hold more than one value, in bin order.
    py::list means;
    for (const CheckRow* r : kept)
        if (r->vmin != r->vmax) means.append(py::float_(r->wmean));
    py::dict col;
    col[woe_name] = means;
    py::object frame = vm::pd().attr("DataFrame")(col, py::arg("dtype") = "float64");
    py::object res = self_attr("is_monotonic")(frame, woe_name);
    if (!vm::truth(res[py::int_(0)]))
        log_warning("WARNING: " + text_of(var) + " WOE values are NOT monotonic in the given Dataset!");
}

// The generic road: the binning service on a one-column frame, labels mapped
// through the stored dictionary, the checks computed by pandas.
Mapped map_generic(const py::object& column, const py::object& var, const StoredBins& s,
                   const py::object& woe_name, const std::string& suffix_text, bool want_bins) {
    py::object pd = vm::pd();
    py::object frame = column.attr("to_frame")(py::arg("name") = var);
    py::dict kw;
    kw["data"] = frame;
    kw["column"] = var;
    kw["nbins"] = s.edge_list;
    kw["include_missing"] = py::bool_(true);
    kw["equal_freq"] = py::bool_(true);
    kw["bin_colnames"] = py::make_tuple(kBinNum, kBinRange);
    kw["ascending"] = py::bool_(true);
    kw["include_lowest"] = s.include_lowest;
    kw["right"] = s.right;
    auto [binned, edges] = vm::unpack2(self_attr("run_binning")(**kw));
    (void)edges;
    Mapped out;
    out.copied = !binned.is(frame);
    py::object labels = binned[py::str(kBinRange)];
    out.woe = vm::map_to_float(labels, s.woe_by_label);
    if (want_bins) {
        out.bin_num = binned[py::str(kBinNum)].attr("to_numpy")(py::arg("dtype") = "O");
        out.bin_range = labels.attr("to_numpy")(py::arg("dtype") = "O");
    }
    // Check table by bin number.
    py::dict parts;
    parts["num"] = binned[py::str(kBinNum)].attr("to_numpy")();
    parts["v"] = binned[var].attr("to_numpy")();
    parts["w"] = out.woe;
    py::object work = pd.attr("DataFrame")(parts);
    py::object g = work.attr("groupby")("num");
    py::object st = g.attr("agg")(py::arg("n") = py::make_tuple("num", "count"), py::arg("vmin") = py::make_tuple("v", "min"),
                                  py::arg("vmax") = py::make_tuple("v", "max"), py::arg("wmin") = py::make_tuple("w", "min"),
                                  py::arg("wmax") = py::make_tuple("w", "max"),
                                  py::arg("wmean") = py::make_tuple("w", "mean"));
    std::vector<CheckRow> rows;
    auto num_col = [&](const char* c) {
        py::object values = st[py::str(c)].attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = NAN);
        return vm::c_view_of<double>(values, c, "WOE mapping check", py::len(st));
    };
    // Values that do not order (text) leave the variable range unknown.
    py::array_t<double> vmin, vmax;
    try {
        vmin = num_col("vmin");
        vmax = num_col("vmax");
    } catch (py::error_already_set&) {
        vmin = py::array_t<double>(py::len(st));
        vmax = py::array_t<double>(py::len(st));
        std::fill(vmin.mutable_data(), vmin.mutable_data() + vmin.size(), NAN);
        std::fill(vmax.mutable_data(), vmax.mutable_data() + vmax.size(), NAN);
    }
    auto n = num_col("n"), wmin = num_col("wmin"), wmax = num_col("wmax"), wmean = num_col("wmean");
    for (py::ssize_t i = 0; i < n.size(); ++i)
        rows.push_back({static_cast<int64_t>(n.data()[i]), vmin.data()[i], vmax.data()[i], wmin.data()[i],
                        wmax.data()[i], wmean.data()[i]});
    const int64_t no_woe = py::cast<int64_t>(vm::np().attr("isnan")(out.woe).attr("sum")());
    if (!t_partition) check_and_warn(rows, var, woe_name, suffix_text, py::len(binned), py::len(column), no_woe);
    return out;
}

}  // namespace

Mapped map_column(const py::object& column, const py::object& var, const py::object& table,
                  const py::object& woe_name, bool want_bins) {
    const std::string woe_text = text_of(woe_name);
    const std::string var_text = text_of(var);
    const std::string suffix_text =
        woe_text.size() >= var_text.size() ? woe_text.substr(var_text.size()) : std::string();
    StoredBins s = t_partition ? partition_bins(var, table) : stored_bins(var, table);

    py::array values;
    double scale = 0.0;
    const py::ssize_t n = py::len(column);
    bool native = s.edges_clean && s.woe_numeric && n > 0 && native_values(column, values, scale);
    if (native) {
        // An entirely missing column is one "Missing" bin: the binning service's road.
        const double* x = static_cast<const double*>(values.data());
        py::ssize_t i = 0;
        while (i < n && std::isnan(x[i])) ++i;
        native = i < n || t_partition;
    }
    if (!native) return map_generic(column, var, s, woe_name, suffix_text, want_bins);

    py::array_t<double> woe(n);
    py::array_t<int64_t> codes;
    if (want_bins) codes = py::array_t<int64_t>(n);
    vm::EdgeMapStats st = vm::map_to_bins(static_cast<const double*>(values.data()), static_cast<size_t>(n), scale,
                                          kMissingFill, s.bins, woe.mutable_data(),
                                          want_bins ? codes.mutable_data() : nullptr);
    if (st.unbinned > 0) {
        throw py::value_error("run_binning: " + std::to_string(st.unbinned) + " row(s) of column " +
                              vm::py_repr(var) + " fall outside the bin edges");
    }
    Mapped out;
    out.woe = woe;
    if (want_bins) {
        std::vector<py::object> nums, labs;
        for (size_t k = 0; k + 1 < s.bins.edges.size(); ++k) {
            nums.push_back(py::int_(static_cast<long long>(k)));
            labs.push_back(s.labels[k]);
        }
        py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
        out.bin_num = vm::take_objects(codes, nums, nan, nullptr);
        out.bin_range = vm::take_objects(codes, labs, nan, nullptr);
    }
    if (t_partition) return out;
    std::vector<CheckRow> rows;
    for (size_t k = 0; k < st.n.size(); ++k) {
        if (st.n[k] == 0) continue;
        const double w = s.bins.woe[k];
        rows.push_back({st.n[k], st.vmin[k], st.vmax[k], w, w, w});
    }
    check_and_warn(rows, var, woe_name, suffix_text, n, n, st.no_woe);
    return out;
}

namespace {

// ---- mapping a dask frame ------------------------------------------------------
// One partition's counts for the whole column's checks: rows, smallest and
// largest value per bin, rows outside every bin, rows without a WOE, present
// values, and whether the native road could read the partition.
py::tuple var_map_stats(const py::object& part, const py::object& var, const py::object& table) {
    py::object column = vm::one_column(part, var, "mapping_woe");
    StoredBins s = partition_bins(var, table);
    py::array values;
    double scale = 0.0;
    const py::ssize_t n = py::len(column);
    const bool native = s.edges_clean && s.woe_numeric && native_values(column, values, scale);
    const size_t nb = s.bins.edges.size() > 0 ? s.bins.edges.size() - 1 : 0;
    py::array_t<int64_t> cnt(static_cast<py::ssize_t>(nb));
    py::array_t<double> lo(static_cast<py::ssize_t>(nb)), hi(static_cast<py::ssize_t>(nb));
    std::fill(cnt.mutable_data(), cnt.mutable_data() + nb, 0);
    std::fill(lo.mutable_data(), lo.mutable_data() + nb, std::numeric_limits<double>::quiet_NaN());
    std::fill(hi.mutable_data(), hi.mutable_data() + nb, std::numeric_limits<double>::quiet_NaN());
    int64_t present = 0, unbinned = 0, no_woe = 0;
    if (native && n > 0) {
        const double* x = static_cast<const double*>(values.data());
        for (py::ssize_t i = 0; i < n; ++i) present += !std::isnan(x[i]);
        // Only the counts: no row's WOE is kept.
        vm::EdgeMapStats st = vm::map_to_bins(x, static_cast<size_t>(n), scale, kMissingFill, s.bins, nullptr, nullptr);
        for (size_t k = 0; k < nb && k < st.n.size(); ++k) {
            cnt.mutable_data()[k] = st.n[k];
            if (st.n[k] > 0) {
                lo.mutable_data()[k] = st.vmin[k];
                hi.mutable_data()[k] = st.vmax[k];
            }
        }
        unbinned = st.unbinned;
        no_woe = st.no_woe;
    }
    return py::make_tuple(cnt, lo, hi, py::int_(present), py::int_(unbinned), py::int_(no_woe), py::int_(n),
                          py::bool_(native || n == 0));
}

// The checks' counts of every variable of the list, in one pass: a list of
// one tuple per variable.
py::object part_map_stats(vm::Args& a) {
    py::list out;
    for (py::handle v : a[1]) out.append(var_map_stats(a[0], py::reinterpret_borrow<py::object>(v), a[2]));
    return out;
}

py::tuple merge_var_stats(const py::tuple& x, const py::tuple& y) {
    py::object np = vm::np();
    py::object lo = np.attr("fmin")(x[1], y[1]), hi = np.attr("fmax")(x[2], y[2]);  // picks, no sums
    return py::make_tuple(x[0].attr("__add__")(y[0]), lo, hi, x[3] + y[3], x[4] + y[4], x[5] + y[5], x[6] + y[6],
                          py::bool_(vm::truth(x[7]) && vm::truth(y[7])));
}

py::object merge_map_stats(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::list x = a[0], y = a[1], out;
    for (size_t i = 0; i < x.size(); ++i) out.append(merge_var_stats(x[i], y[i]));
    return out;
}

py::object part_mapping(vm::Args& a) {
    struct Mode {
        Mode() { t_partition = true; }
        ~Mode() { t_partition = false; }
    } mode;
    py::dict kw = a[1];
    return self_attr("mapping_woe")(a[0], **kw);
}

}  // namespace

// The whole columns' checks of a dask frame's variables, before any row is
// mapped: every column looked up first, then one pass counts every
// variable's bins; the unbinned rows refused and the warnings made once,
// variable by variable in the list's order.
void dask_map_checks(const py::object& data, const py::object& varlist, const py::object& table,
                     const py::object& suffix) {
    py::list vars, cols;
    for (py::handle h : varlist) {
        py::object var = py::reinterpret_borrow<py::object>(h);
        vars.append(var);
        py::list one;
        one.append(var);
        vm::dask_bridge("check_columns")(data, one, one, py::str("mapping_woe"));
        bool seen = false;
        for (py::handle c : cols) seen = seen || c.equal(var);
        if (!seen) cols.append(var);
    }
    if (vars.empty()) return;
    const std::string desc = vars.size() == 1 ? "mapping " + text_of(vars[0])
                                              : "mapping " + std::to_string(vars.size()) + " variables";
    // The table is one key of the graph: sent once to each worker.
    py::list stats = vm::dask_bridge("map_reduce")(data[cols], self_attr("_dask_map_stats"),
                                                    py::make_tuple(vars, vm::shared_arg(table)),
                                                    self_attr("_dask_merge_map_stats"), py::str(desc));
    for (size_t i = 0; i < vars.size(); ++i) {
        py::object var = vars[i];
        py::tuple r = stats[i];
        py::object woe_name = woe_column_name(var, suffix);
        if (!vm::truth(r[7]))
            vm::dask_not_implemented("mapping_woe", "mapping variable " + vm::py_repr(var) +
                                                        " (its values or WOE are not plain numbers)");
        if (py::cast<int64_t>(r[3]) == 0)
            vm::dask_not_implemented("mapping_woe",
                                     "mapping variable " + vm::py_repr(var) + " (every value is missing)");
        const int64_t unbinned = py::cast<int64_t>(r[4]);
        if (unbinned > 0)
            throw py::value_error("run_binning: " + std::to_string(unbinned) + " row(s) of column " +
                                  vm::py_repr(var) + " fall outside the bin edges");
        StoredBins s = stored_bins(var, table);
        auto n = vm::c_view_of<int64_t>(r[0], "n", "mapping_woe");
        auto lo = vm::c_view_of<double>(r[1], "vmin", "mapping_woe");
        auto hi = vm::c_view_of<double>(r[2], "vmax", "mapping_woe");
        std::vector<CheckRow> rows;
        for (py::ssize_t k = 0; k < n.shape(0); ++k) {
            if (n.data()[k] == 0) continue;
            const double w = s.bins.woe[static_cast<size_t>(k)];
            rows.push_back({n.data()[k], lo.data()[k], hi.data()[k], w, w, w});
        }
        const std::string woe_text = text_of(woe_name), var_text = text_of(var);
        const std::string suffix_text = woe_text.size() >= var_text.size() ? woe_text.substr(var_text.size()) : "";
        const int64_t total = py::cast<int64_t>(r[6]);
        check_and_warn(rows, var, woe_name, suffix_text, total, total, py::cast<int64_t>(r[5]));
    }
}

py::object dask_mapping(const py::object& data, const py::object& checked, const py::object& varlist,
                        const py::object& table, const py::object& suffix, const py::object& drop_bin_info) {
    // The checks over the whole columns first, then the mapping lazily,
    // partition by partition, by the pandas road of mapping_woe.  Both read a
    // copy of the table of their own, which the partitions parse once per
    // process; a later change to the caller's table does not reach them.
    py::object own = table.attr("copy")();
    dask_map_checks(checked, varlist, own, suffix);
    py::dict kw;
    kw["varlist"] = varlist;
    kw["woe_mapping_table"] = own;
    kw["suffix"] = suffix;
    kw["drop_bin_info"] = drop_bin_info;
    py::object part = self_attr("_dask_mapping_part");
    py::object meta = part(vm::dask_meta(data), kw);
    return data.attr("map_partitions")(part, vm::shared_arg(kw), py::arg("meta") = meta);
}

py::object woe_column_name(const py::object& var, const py::object& suffix) {
    // No suffix: the WOE goes in place, under the variable's own label (an
    // int label stays the int, not its text).
    if (PyUnicode_Check(suffix.ptr()) && PyUnicode_GET_LENGTH(suffix.ptr()) == 0) return var;
    PyObject* r = PyNumber_Add(py::str(var).ptr(), suffix.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

namespace {

py::object mapping_single(vm::Args& a) {
    py::object data = a.get("data");
    const py::object& var = a.get("var");
    const py::object& table = a.get("woe_mapping_table");
    const bool drop = vm::truth(a.get("drop_bin_info"));
    py::object woe_name = woe_column_name(var, a.get("suffix"));
    py::object column = vm::one_column(data, var, "_mapping_woe_single_var");
    Mapped m = map_column(column, var, table, woe_name, true);
    py::object target = m.copied ? data.attr("copy")() : data;
    vm::set_values(target, py::str(kBinNum), m.bin_num);
    vm::set_values(target, py::str(kBinRange), m.bin_range);
    vm::set_values(target, woe_name, m.woe);
    if (!drop) return target;
    py::list cols;
    cols.append(py::str(kBinNum));
    cols.append(py::str(kBinRange));
    return target.attr("drop")(py::arg("columns") = cols);
}

py::object mapping_woe(vm::Args& a) {
    const py::object& data = a.get("data");
    const py::object& table = a.get("woe_mapping_table");
    const py::object& suffix = a.get("suffix");
    const bool drop = vm::truth(a.get("drop_bin_info"));
    if (vm::is_dask(data)) return dask_mapping(data, data, a.get("varlist"), table, suffix, a.get("drop_bin_info"));
    // A dask partition's result shares the partition's own columns (a shallow
    // copy, as dask's assign makes): set and dropped columns change the copy only.
    FrameAssembler frame = t_partition ? FrameAssembler(data.attr("copy")(py::arg("deep") = false), true)
                                       : FrameAssembler(data);
    const py::str num(kBinNum), rng(kBinRange);
    py::list vars = vm::builtin("list")(a.get("varlist"));
    // The bin columns describe the last variable: the earlier variables'
    // bin columns only hold their place (no column of them is built), unless
    // a variable is itself named like a bin column and reads it.
    bool reads_bins = false;
    for (py::handle v : vars) reads_bins = reads_bins || v.equal(num) || v.equal(rng);
    for (size_t i = 0; i < vars.size(); ++i) {
        py::object var = vars[i];
        py::object woe_name = woe_column_name(var, suffix);
        py::object column = frame.get(var);
        const bool bins = !drop && (reads_bins || i + 1 == vars.size());
        Mapped m = map_column(column, var, table, woe_name, bins);
        if (drop) {
            frame.set(woe_name, m.woe);
            frame.drop(num);
            frame.drop(rng);
        } else {
            frame.set(num, bins ? m.bin_num : py::none());
            frame.set(rng, bins ? m.bin_range : py::none());
            frame.set(woe_name, m.woe);
        }
    }
    return frame.finish();
}

}  // namespace

void register_mapping(py::module_& m) {
    vm::def(m, "_mapping_woe_single_var",
            {vm::req("data"), vm::req("var"), vm::req("woe_mapping_table"), vm::opt("suffix", py::str("_woe")),
             vm::opt("drop_bin_info", py::bool_(true))},
            mapping_single, kSingleDoc);
    vm::def(m, "mapping_woe",
            {vm::req("data"), vm::req("varlist"), vm::req("woe_mapping_table"), vm::opt("suffix", py::str("_woe")),
             vm::opt("drop_bin_info", py::bool_(true))},
            mapping_woe, kMappingDoc);
    // The partition work of a dask frame (pickled by reference).
    vm::def(m, "_dask_map_stats", {vm::req("part"), vm::req("varlist"), vm::req("table")}, part_map_stats);
    vm::def(m, "_dask_merge_map_stats", {vm::req("a"), vm::req("b")}, merge_map_stats);
    vm::def(m, "_dask_mapping_part", {vm::req("part"), vm::req("kwargs")}, part_mapping);
}

}  // namespace grade_mapper
