// run_binning: the quick path entry that writes the bin columns.
#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/bin_stats.hpp"
#include "common/binning_kernels.hpp"
#include "common/kernels.hpp"

#include <optional>

namespace cut_engine {

void write_bin_columns(const py::object& frame, const py::object& binned, const py::list& labels,
                       long long start, const py::object& num_col, const py::object& rng_col,
                       const py::object& column, const char* who) {
    std::vector<py::object> numbers, texts;
    const size_t nlab = labels.size();
    for (size_t i = 0; i < nlab; ++i) {
        numbers.push_back(py::int_(start + static_cast<long long>(i)));
        texts.push_back(labels[i]);
    }
    py::object cat = binned.attr("cat");  // the empty all-special result has none, as in pandas
    const py::ssize_t ncats = py::len(cat.attr("categories"));
    if (ncats < 0 || static_cast<size_t>(ncats) != nlab) {
        throw py::value_error(std::string(who) + ": " + std::to_string(ncats) + " bins but " +
                              std::to_string(nlab) + " labels for column " + vm::py_repr(column));
    }
    // One native take over the categorical codes for each column, one column
    // at a time so only one transient object array is alive.
    py::object codes = cat.attr("codes").attr("to_numpy")();
    // Every row must have a bin before either column is written: a failing
    // call leaves the caller's frame as it was.
    {
        vm::refuse_rows_outside_edges(vm::codes_outside(codes, nlab), who, column);
    }
    py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    py::object index = binned.attr("index");
    // When the frame's rows are the binned rows the take writes the column
    // itself; else the taken labels are set on the binned rows (pandas
    // aligns them).
    const bool same_rows = vm::truth(frame.attr("index").attr("equals")(index));
    const py::dtype object_dtype("O");
    auto write = [&](const py::object& name, const std::vector<py::object>& table, size_t* unmatched) {
        auto take = [&](py::array& arr) {
            vm::take_objects_into(codes, table, nan, arr, unmatched);
            if (unmatched) vm::refuse_rows_outside_edges(*unmatched, who, column);
        };
        if (same_rows) {
            vm::set_new_column(frame, name, static_cast<py::ssize_t>(py::len(codes)), object_dtype, take);
        } else {
            py::array arr = vm::object_array(static_cast<py::ssize_t>(py::len(codes)));
            take(arr);
            vm::set_column(frame, name, arr, index);
        }
    };
    // The two columns stay in the caller's frame: fresh memory, written once.
    size_t unmatched = 0;
    write(num_col, numbers, &unmatched);
    write(rng_col, texts, nullptr);
}

namespace {
// The rows of each of the m - 1 bins of a binned categorical (its categories
// in the bins' order: from the top when not `ascending`).
template <class T>
void count_codes(const py::object& codes, size_t nb, std::vector<int64_t>& rows) {
    auto v = vm::c_view_of<T>(codes, "bin codes", "run_binning");
    const T* c = v.data();
    const size_t n = static_cast<size_t>(v.shape(0));
    py::gil_scoped_release nogil;
    vm::code_rows(c, n, nb, rows.data());
}

std::vector<int64_t> bin_rows(const py::object& binned, py::ssize_t m, bool ascending) {
    const size_t nb = static_cast<size_t>(std::max<py::ssize_t>(m - 1, 0));
    std::vector<int64_t> rows(nb, 0);
    if (nb == 0) return rows;
    // The codes in their own width (pandas keeps few bins' codes in int8):
    // read as they are, without a widened copy.
    py::object codes = binned.attr("cat").attr("codes").attr("to_numpy")();
    py::handle a = codes;
    if (py::array_t<int8_t>::check_(a)) count_codes<int8_t>(codes, nb, rows);
    else if (py::array_t<int16_t>::check_(a)) count_codes<int16_t>(codes, nb, rows);
    else if (py::array_t<int32_t>::check_(a)) count_codes<int32_t>(codes, nb, rows);
    else count_codes<int64_t>(codes, nb, rows);
    if (!ascending) std::reverse(rows.begin(), rows.end());
    return rows;
}

// One native pass over a plain float64 column: its raw extremes and its
// missing values, for the all-missing test and the -inf test alike (and the
// quick path's open outer bins, on the same buffer).
std::optional<vm::RawScan> plain_scan(const py::object& col) {
    auto v = vm::plain_float64(col);
    if (!v) return std::nullopt;
    return vm::raw_scan(v->data(), static_cast<size_t>(v->shape(0)));
}

// True when every value of the column is missing (pandas' isnull), natively
// for a plain float64 column.
bool all_missing(const py::object& col, const std::optional<vm::RawScan>& scan) {
    if (scan) return scan->n_missing == scan->n;
    return vm::truth(col.attr("isnull")().attr("all")());
}
}  // namespace

namespace {
// The special values as the edges hold them: each as given and rounded to
// `precision` (the cut points are rounded, the merged special values not).
std::vector<double> special_edges(const py::object& spec_values, const py::object& precision) {
    std::vector<double> out;
    if (spec_values.is_none()) return out;
    for (py::handle v : spec_values) {
        py::object rounded;
        try {
            rounded = vm::py_round(v, precision);
        } catch (py::error_already_set&) {
            rounded = py::reinterpret_borrow<py::object>(v);   // nothing to round: compared as given
        }
        for (const py::object& e : {py::reinterpret_borrow<py::object>(v), rounded}) {
            PyObject* f = PyNumber_Float(e.ptr());
            if (!f) {
                PyErr_Clear();   // not a number: no edge of its own to keep
                continue;
            }
            out.push_back(PyFloat_AS_DOUBLE(f));
            Py_DECREF(f);
        }
    }
    return out;
}
}  // namespace

std::optional<py::list> edges_closing_rows(const py::object& bin_edges, const int64_t* rows, bool right,
                                           const py::object& spec_values, const py::object& precision) {
    const py::ssize_t m = py::len(bin_edges);
    if (m < 4) return std::nullopt;   // no inner bin
    const size_t inner_cuts = static_cast<size_t>(m - 2);
    std::vector<char> fixed;
    if (const std::vector<double> specials = special_edges(spec_values, precision); !specials.empty()) {
        auto inner = vm::c_view_of<double>(vm::np().attr("asarray")(bin_edges, py::arg("dtype") = "float64"), "bin edges",
                                           "run_binning", m);
        fixed.assign(inner_cuts, 0);
        for (size_t i = 0; i < inner_cuts; ++i)
            fixed[i] = std::find(specials.begin(), specials.end(), inner.data()[i + 1]) != specials.end();
    }
    std::vector<size_t> kept = vm::cuts_closing_rows(rows, inner_cuts, right, fixed.empty() ? nullptr : &fixed);
    if (kept.size() == inner_cuts) return std::nullopt;
    py::list out;
    out.append(bin_edges[py::int_(0)]);
    for (size_t k : kept) out.append(bin_edges[py::int_(k + 1)]);
    out.append(bin_edges[py::int_(m - 1)]);
    return out;
}

long long rows_equal(const py::object& col, double v) {
    return py::cast<long long>(vm::builtin("int")(col.attr("eq")(v).attr("sum")()));
}

void refuse_open_minus_inf(const py::object& col, const py::object& column, const char* who,
                           const double* lowest_known) {
    const double ninf = -std::numeric_limits<double>::infinity();
    if (lowest_known) {
        if (*lowest_known != ninf) return;
    } else if (!vm::truth(vm::pd().attr("api").attr("types").attr("is_float_dtype")(col.attr("dtype")))) {
        return;  // only a float column can hold -inf
    } else if (auto scan = plain_scan(col)) {
        if (scan->lo != ninf) return;
    } else {
        py::object lowest = col.attr("min")();
        if (vm::truth(vm::pd().attr("isna")(lowest)) || py::cast<double>(vm::builtin("float")(lowest)) != ninf) return;
    }
    const long long n = rows_equal(col, ninf);
    throw py::value_error(std::string(who) + ": column " + vm::py_repr(column) + " holds -inf in " +
                          std::to_string(n) +
                          " row(s), which no bin can hold (the bins cut without given edges are open at -inf); "
                          "replace -inf with a finite value or NaN");
}

std::pair<py::object, py::object> bin_column_names(const py::object& bin_colnames, const char* who) {
    const py::ssize_t k = PySequence_Check(bin_colnames.ptr()) && !PyUnicode_Check(bin_colnames.ptr())
                              ? PySequence_Size(bin_colnames.ptr())
                              : -1;
    if (k < 0) PyErr_Clear();
    if (k < 2)
        throw py::index_error(std::string(who) + ": bin_colnames must hold two column names (bin number, bin range), got " +
                              vm::py_repr(bin_colnames));
    return {bin_colnames[py::int_(0)], bin_colnames[py::int_(1)]};
}

namespace {

const char* kRunBinningDoc = R"(对数据框的一列做快速分箱，并写入分箱编号列与区间标签列。

参数:
    data: 数据框
    column: 待分箱的列名
    nbins: 分箱个数（int，按 min_bin_prop 限制）或边界列表
    precision: 边界保留的小数位数
    min_bin_prop: 每箱最小样本占比
    include_missing: True 时缺失值填充为 -999999 并从 0 开始编号；False 时剔除缺失并从 1 开始编号
    equal_freq: True 等频，False 等距
    bin_colnames: (编号列名, 区间列名)
    ascending: 分箱顺序，默认 False（从最高区间开始编号）
    right / include_lowest: 区间闭合方式
    tree_binning: 是否使用决策树切点
    target: 目标列名（决策树分箱需要）
    random_state: 决策树随机种子
    spec_values: 特殊值列表

返回:
    (带分箱列的数据框, 边界数组)

示例:
    >>> df, edges = run_binning(df, 'score', nbins=10)
)";

py::object run_binning(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    if (is_dask(a.get("data"))) return dask_run_binning(a);
    py::object data = a.get("data");
    const py::object& column = a.get("column");
    py::object nbins = a.get("nbins");
    const py::object& precision = a.get("precision");
    const py::object& min_bin_prop = a.get("min_bin_prop");
    const py::object& include_missing_obj = a.get("include_missing");
    const bool include_missing = vm::truth(include_missing_obj);
    const py::object& bin_colnames = a.get("bin_colnames");
    const py::object& ascending = a.get("ascending");
    const bool right = vm::truth(a.get("right"));
    const bool include_lowest = vm::truth(a.get("include_lowest"));

    // Empty frame or all-missing column: one bin for every row.
    py::object col = vm::one_column(data, column, "run_binning");
    const std::optional<vm::RawScan> scan = plain_scan(col);
    if (vm::truth(data.attr("empty")) || all_missing(col, scan)) {
        auto [num_name, rng_name] = vm::unpack2(bin_colnames);
        py::object out = data.attr("copy")();
        vm::set_item(out, num_name, include_missing ? py::int_(0) : py::int_(1));
        vm::set_item(out, rng_name, py::str(include_missing ? "Missing" : "All"));
        return py::make_tuple(out, py::list());
    }
    auto [num_col, rng_col] = bin_column_names(bin_colnames, "run_binning");
    // Text, dates and complex numbers refused in this call's name, as on dask.
    vm::numeric_column(col, column, "run_binning");

    if (vm::is_int_type(nbins)) {
        // Edges of our own: -inf would fall below the lowest bin.
        if (right && !include_lowest) refuse_open_minus_inf(col, column, "run_binning", scan ? &scan->lo : nullptr);
        py::dict kw;
        kw["data"] = data;
        kw["nbins"] = nbins;
        kw["min_bin_prop"] = min_bin_prop;
        nbins = vm::builtin("int")(self_attr("get_max_nbins")(**kw));
    }
    if (!include_missing) {
        py::list subset;
        subset.append(column);
        data = data.attr("dropna")(py::arg("subset") = subset);
    }

    py::dict kw = a.pick({"column", "precision", "equal_freq", "right", "include_lowest", "tree_binning", "target",
                          "ascending", "include_missing", "random_state", "spec_values"});
    kw["data"] = data;
    kw["nbins"] = nbins;
    kw["labels"] = py::none();
    const bool fitted = vm::is_int_type(nbins);
    py::tuple res;
    {
        OpenOuterScope open_outer(scan ? &*scan : nullptr);
        res = self_attr("quick_binning")(**kw);
    }
    py::object binned = res[0];
    py::object bin_edges = res[1];
    if (fitted) {
        // Edges of our own keep no empty bin inside the column's range (an
        // interpolated percentile between two neighbouring values, an equal
        // width over a gap): the data are cut again without it.
        if (auto kept = edges_closing_rows(bin_edges, bin_rows(binned, py::len(bin_edges), vm::truth(ascending)).data(),
                                           right, a.get("spec_values"), precision)) {
            kw["nbins"] = *kept;
            kw["spec_values"] = py::list();   // already among the kept edges
            res = self_attr("quick_binning")(**kw);
            binned = res[0];
            bin_edges = res[1];
        }
    }

    py::dict lkw;
    lkw["edges"] = bin_edges;
    lkw["precision"] = precision;
    lkw["ascending"] = ascending;
    lkw["left_sign"] = py::str(include_lowest ? "[" : "(");
    lkw["right_sign"] = py::str(right ? "]" : ")");
    py::list labels = self_attr("get_bin_range")(**lkw);

    write_bin_columns(data, binned, labels, include_missing ? 0 : 1, num_col, rng_col, column, "run_binning");
    return py::make_tuple(data, bin_edges);
}

}  // namespace

void register_run_binning(py::module_& m) {
    vm::def(m, "run_binning",
            {vm::req("data"), vm::req("column"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("include_missing", py::bool_(true)),
             vm::opt("equal_freq", py::bool_(true)), vm::opt("bin_colnames", py::make_tuple("bin_num", "bin_range")),
             vm::opt("ascending", py::bool_(false)), vm::opt("right", py::bool_(true)),
             vm::opt("include_lowest", py::bool_(false)), vm::opt("tree_binning", py::bool_(false)),
             vm::opt("target", py::none()), vm::opt("random_state", py::int_(42)),
             vm::opt("spec_values", py::list())},
            run_binning, kRunBinningDoc);
}

}  // namespace cut_engine
