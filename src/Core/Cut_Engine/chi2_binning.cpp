// chi2_binning and the Binning class: the chi-square path entries.
#include <cmath>

#include "Core/Cut_Engine/chi2_path.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/kernels.hpp"

namespace cut_engine {

// Puts a numeric column into chi-square merged bins, either through the free function chi2_binning
// or through the stateful Binning object. Both hand a Chi2Options and a re-indexed frame to
// chi2_core, which tries the native fast_chi2_bins first and falls back to the module's
// NumVarBinning, then writes a bin number and a bin label column and returns the frame with its
// ascending edges. Dask input leaves chi2_binning early for dask_chi2_binning. Binning keeps its
// options, working data, result and edges as Python attributes, and its run can feed the quick
// pass's edges to the chi-square pass as starting cut points. The register functions at the end
// expose both to Python.
void refuse_no_value(const py::object& data, const py::object& column, bool include_missing, const char* who) {
    py::object col = vm::one_column(data, column, who);
    // len counts every row while count() skips missing ones: a column of two NaN gives 2 when
    // missing values are kept and 0 when they are not, so only the second case is refused. A
    // column with no rows gives 0 either way.
    const py::ssize_t n = include_missing ? static_cast<py::ssize_t>(py::len(col))
                                          : py::cast<py::ssize_t>(col.attr("count")());
    if (n == 0) throw py::value_error(std::string(who) + ": column " + vm::py_repr(column) + " has no value to bin");
}

void require_both_classes(double n_good, double n_bad, const py::object& tgt_name, const char* who) {
    if (n_good > 0 && n_bad > 0) return;
    // Reached only when at least one count is not positive. With 40 good and 0 bad the text is
    // "only 0 (good)"; with both at 0, for instance when every target is missing, it is "neither 1
    // nor 0".
    const std::string held = n_good > 0 ? "only 0 (good)" : n_bad > 0 ? "only 1 (bad)" : "neither 1 nor 0";
    throw py::value_error(std::string(who) + ": target column " + vm::py_repr(tgt_name) + " holds " + held +
                          " in the rows to bin; the chi-square merge needs both 1 (bad) and 0 (good)");
}

namespace {

// Shown to Python users as the function's docstring. The defaults quoted in it are set separately
// in register_chi2_binning, so a changed default has to be edited in both places.
const char* kChi2BinningDoc = R"doc(卡方（ChiMerge）分箱：对数据框的一列按目标做卡方合并分箱，写入分箱编号列与区间标签列。

缺失值（include_missing=True 时）用 fillna 填充并单独成箱；特殊值各自成箱；
区间左闭右开，升序标签为 "[a, b)"，降序标签为 "(b, a]"。不修改传入的数据框。

参数:
    data: 数据框
    column: 待分箱的列名
    nbins: 合并后最多箱数（含有样本的特殊值箱），默认 10
    precision: 边界保留的小数位数，默认 5
    min_bin_prop: 每箱最小样本占比，默认 0.05
    tgt_name: 目标列名（必填）
    include_missing: 是否保留缺失值（单独成箱），默认 True
    equal_freq: 初始分箱等频（True）或等距（False）
    bin_colnames: (编号列名, 区间列名)
    ascending: 分箱顺序，默认升序
    chi2_p: 卡方分位数的概率，取值须在 (0, 1) 之间，默认 0.95
    init_equi_bins: 初始分箱个数（未给 init_points 时使用），默认 100
    fillna: 缺失值填充值，默认 -999999
    spec_values: 特殊值列表
    init_points: 初始切点列表，默认 None

返回:
    (重建索引后的带分箱列数据框, 升序边界列表)

示例:
    >>> df_bin, edges = chi2_binning(df, 'age', tgt_name='target', nbins=6)
)doc";

const char* kBinningDoc = R"doc(分箱对象：保存参数、分箱结果与边界，可做快速分箱或快速分箱后卡方合并。

参数:
    data: 数据框（构造时复制两份，不修改调用方的数据框）
    column: 待分箱的列名
    tgt_name: 目标列名
    nbins, precision, min_bin_prop, include_missing, equal_freq, bin_colnames,
    ascending, right, include_lowest, tree_binning, chi2_method, chi2_p,
    init_equi_bins, fillna, spec_values, random_state: 分箱参数

示例:
    >>> df_bin, edges = Binning(df, 'age', tgt_name='target', chi2_method=True).run().get_result()
)doc";

constexpr double kInf = std::numeric_limits<double>::infinity();

// Filled by position in chi2_binning and run_chi2_binning. Every field is a py::object, so a
// reordered or inserted field still compiles there while the values land in the wrong options;
// change the struct and both initialisers together.
struct Chi2Options {
    py::object column, tgt_name, nbins, precision, min_bin_prop, include_missing, equal_freq, bin_colnames,
        ascending, chi2_p, init_equi_bins, fillna, spec_values, init_points;
};

// The two bin columns of the native chi-square path: row codes looked up
// through final_of, numbered from `start` in the label order (reversed when
// descending).  Every row has a bin; the columns are filled in place where
// pandas hands back its own new object column.
void write_code_columns(const py::object& frame, const FastChi2Bins& b, const py::list& labels, long long start,
                        bool ascending, const py::object& num_col, const py::object& rng_col,
                        const py::object& column) {
    // Neighbouring edges bound one bin, so 4 edges make 3 bins.
    const size_t nbins = b.edges.size() - 1;
    // The labels are indexed by bin position below, so a count that differs from the bins must
    // stop here, before any column is written.
    if (labels.size() != nbins)
        throw py::value_error("chi2_binning: " + std::to_string(nbins) + " bins but " + std::to_string(labels.size()) +
                              " labels for column " + vm::py_repr(column));
    std::vector<py::object> numbers, texts;
    // One table entry per initial code, so rows with the same code share one number object and one
    // text object. With 3 bins, start 1 and descending order, final bin 0 gets position 2: number
    // 3 and the last label, which is the lowest interval because the labels are listed from the
    // top down.
    for (size_t f : b.final_of) {
        const size_t pos = ascending ? f : nbins - 1 - f;
        numbers.push_back(py::int_(start + static_cast<long long>(pos)));
        texts.push_back(labels[pos]);
    }
    const py::ssize_t n = py::len(b.codes);
    py::array_t<int32_t> codes = b.codes;
    // Rows per code, for one reference count update per table entry.
    std::vector<Py_ssize_t> uses(b.final_of.size(), 0);
    {
        const int32_t* c = codes.data();
        // Codes index the tables without a bounds check, here and in the write loop, so each one
        // must lie in 0 to final_of.size() - 1.
        for (py::ssize_t i = 0; i < n; ++i) ++uses[static_cast<size_t>(c[i])];
    }
    auto write = [&](const py::object& name, const std::vector<py::object>& table) {
        // The new references are stored plainly and each entry's count
        // raised once (the column comes with every element None).
        vm::set_new_column(frame, name, n, py::dtype("O"), [&](py::array& arr) {
            auto** dst = reinterpret_cast<PyObject**>(arr.mutable_data());
            const int32_t* c = codes.data();
            for (py::ssize_t i = 0; i < n; ++i) {
                // The slot's previous object is released only after the slot has been overwritten,
                // so the array never holds a pointer whose reference was already given up.
                PyObject* old = dst[i];
                dst[i] = table[static_cast<size_t>(c[i])].ptr();
                Py_XDECREF(old);
            }
            // Settles the references stored above: a code used by 3 rows adds 3 to its object's
            // count. Until then the table's own reference keeps the object alive. Skipping this
            // step would let the column's objects be freed while rows still point at them.
            for (size_t k = 0; k < table.size(); ++k)
                if (uses[k] > 0) Py_SET_REFCNT(table[k].ptr(), Py_REFCNT(table[k].ptr()) + uses[k]);
        });
    };
    write(num_col, numbers);
    write(rng_col, texts);
}

// Chi-square binning of `frame` (already re-indexed 0..n-1).  Returns the
// result frame (rows with a missing value dropped when they are not kept)
// and the ascending edge list.
std::pair<py::object, py::object> chi2_core(py::object frame, const Chi2Options& o) {
    // The level is checked before any column is read, so a bad one fails without work being done.
    check_chi2_p(o.chi2_p, "chi2_p");
    // Both columns are read: each name must select one column, and two
    // different ones.
    vm::distinct_columns(o.column, o.tgt_name, "chi2_binning", "column", "tgt_name");
    py::object col = vm::numeric_column(vm::one_column(frame, o.column, "chi2_binning"), o.column, "chi2_binning");
    // A target other than 0/1 (text, or a number such as 2) is refused by
    // name before any binning, as cre_pvt refuses it: its pivot would have
    // no column 1, or rows that count in neither class.
    py::object tgt = vm::require_binary_target(vm::bool_as_int(vm::one_column(frame, o.tgt_name, "chi2_binning")),
                                        o.tgt_name, "chi2_binning");
    bin_column_names(o.bin_colnames, "chi2_binning");
    py::object method = py::str(vm::truth(o.equal_freq) ? "equif" : "equid");
    const bool include_missing = vm::truth(o.include_missing);
    py::object specials = chi2_specials(include_missing, o.fillna, o.spec_values);
    // Only a missing value in the binned column takes a row out.
    if (!include_missing) frame = frame[frame[o.column].attr("isnull")().attr("__invert__")()];
    auto [num_col, rng_col] = bin_column_names(o.bin_colnames, "chi2_binning");
    const bool ascending = vm::truth(o.ascending);
    // Three bins are numbered 0 to 2 when missing values are kept and 1 to 3 when they are
    // dropped.
    const long long start = include_missing ? 0 : 1;

    FastChi2Args fa;
    fa.var_name = o.column;
    fa.specials = specials;
    fa.spec_digit = o.precision;
    fa.fillna = o.fillna;
    fa.max_bins = o.nbins;
    fa.min_prop = o.min_bin_prop;
    fa.equi_bins = o.init_equi_bins;
    fa.equi_method = method;
    fa.chi2_p = o.chi2_p;
    fa.init_points = o.init_points;
    fa.include_missing = include_missing;
    fa.index = frame.attr("index");
    // Three outcomes follow. No value sends the work to NumVarBinning below; a value with a null
    // binned carries row codes for write_code_columns; a value with binned set carries a pandas
    // categorical for write_bin_columns.
    std::optional<FastChi2Bins> fast = fast_chi2_bins(col, tgt, fa);

    py::object binned;
    std::vector<double> bounds;
    if (fast) {
        bounds = fast->edges;
        binned = fast->binned;
    } else {
        // The working frame holds the two columns the binner reads, the
        // binned column filled when missing values are kept; it shares the
        // target's data with `frame` (nothing writes into it).
        py::dict work_cols;
        // Kept missing values become the fillna number, which chi2_specials has put among the
        // special values. Otherwise they stay missing and their rows are removed just below.
        work_cols[o.column] = include_missing ? vm::fillna(col, o.fillna) : col;
        work_cols[o.tgt_name] = tgt;
        py::object work = vm::pd().attr("DataFrame")(work_cols, py::arg("copy") = false);
        // The same rows leave the working frame as the result frame.
        if (!include_missing) work = work[work[o.column].attr("notna")()];
        {
            // (The fast pass declines a target of one class: refused here by name.)
            py::object t = work[o.tgt_name];
            // A missing target compares unequal to both 0 and 1, so it counts in neither class.
            // The counts are taken after the missing rows have gone, since dropping them can
            // remove the last row of a class.
            require_both_classes(py::cast<double>(t.attr("__eq__")(0).attr("sum")()),
                                 py::cast<double>(t.attr("__eq__")(1).attr("sum")()), o.tgt_name, "chi2_binning");
        }

        // The class is looked up on the module at call time, so a rebound NumVarBinning is the one
        // used here.
        py::object binner = self_attr("NumVarBinning")(py::arg("var_name") = o.column, py::arg("spec_values") = specials,
                                                       py::arg("spec_digit") = o.precision);
        py::dict kw;
        kw["df"] = work;
        kw["tgt_name"] = o.tgt_name;
        kw["max_bins"] = o.nbins;
        kw["min_prop_in_bin"] = o.min_bin_prop;
        kw["equi_method"] = method;
        kw["equi_bins"] = o.init_equi_bins;
        kw["binning_criteria"] = py::str("chi2");
        kw["chi2_p"] = o.chi2_p;
        kw["init_points"] = o.init_points;
        binned = binner.attr("auto_binning")(**kw);
        // Bounds come from the binner's exact cut points (the interval
        // categories carry pandas' display-rounded bounds).
        for (py::handle e : binner.attr("cut_points")) bounds.push_back(py::cast<double>(vm::builtin("float")(e)));
    }
    // Both paths meet here. Labels are made from neighbouring edges, so the edges must be
    // ascending and distinct: 18, 30, 30, inf becomes 18, 30, inf and gives two bins, not an empty
    // third one.
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    py::list bound_list;
    for (double b : bounds) bound_list.append(py::float_(b));

    py::dict lkw;
    lkw["edges"] = bound_list;
    lkw["precision"] = o.precision;
    lkw["ascending"] = o.ascending;
    // Both forms describe the same left-closed bin. The bin from 18 up to but not including 30
    // reads "[18, 30)" in ascending order and "(30, 18]" in descending order, with the square
    // bracket staying beside 18.
    lkw["left_sign"] = py::str(ascending ? "[" : "(");
    lkw["right_sign"] = py::str(ascending ? ")" : "]");
    py::list labels = self_attr("get_bin_range")(**lkw);

    // binned is a null object, not Python None, when the fast pass answered with codes; the test
    // is for that null handle.
    if (fast && !binned) {
        write_code_columns(frame, *fast, labels, start, ascending, num_col, rng_col, o.column);
    } else {
        // The labels already run from the highest bin down, so the categories are reversed to pair
        // up with them by position. write_code_columns does its own reversal, which is why this
        // belongs to the pandas branch only.
        if (!ascending) {
            py::list cats = vm::builtin("list")(binned.attr("cat").attr("categories"));
            cats.attr("reverse")();
            binned = binned.attr("cat").attr("reorder_categories")(cats, py::arg("ordered") = true);
        }
        write_bin_columns(frame, binned, labels, start, num_col, rng_col, o.column, "chi2_binning");
    }

    // The returned edges stay ascending even when the bins are numbered and labelled in descending
    // order.
    py::list edges;
    py::object np = vm::np();
    for (double b : bounds) {
        if (b == kInf) edges.append(np.attr("inf"));
        else if (b == -kInf) edges.append(-np.attr("inf"));
        else edges.append(py::float_(b));
    }
    return {frame, edges};
}

py::object chi2_binning(vm::Args& a) {
    // Runs before the dask test, so both kinds of frame get the same count checks.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    Chi2Options o{a.get("column"),       a.get("tgt_name"),  a.get("nbins"),         a.get("precision"),
                  a.get("min_bin_prop"), a.get("include_missing"), a.get("equal_freq"), a.get("bin_colnames"),
                  a.get("ascending"),    a.get("chi2_p"),    a.get("init_equi_bins"), a.get("fillna"),
                  a.get("spec_values"),  a.get("init_points")};
    // Returns before any pandas step, so the empty-column check and the re-indexing below apply to
    // pandas frames only.
    if (is_dask(a.get("data"))) {
        DaskChi2Args d{o.column,  o.tgt_name, o.nbins,  o.precision,  o.min_bin_prop, o.include_missing,
                       o.bin_colnames, o.ascending, o.chi2_p, o.fillna, o.spec_values, o.init_points};
        d.equal_freq = o.equal_freq;
        d.init_equi_bins = o.init_equi_bins;
        auto [res, edges] = dask_chi2_binning(a.get("data"), d);
        return py::make_tuple(res, edges);
    }
    // (Names missing or shared keep the errors the merge itself gives them.)
    py::object columns = a.get("data").attr("columns");
    // The empty-column check runs only when both names exist and differ. In the other cases it
    // would hide the error about the names themselves, which chi2_core raises.
    if (!o.column.equal(o.tgt_name) && columns.contains(o.column) && columns.contains(o.tgt_name))
        refuse_no_value(a.get("data"), o.column, vm::truth(o.include_missing), "chi2_binning");
    // reset_index returns a new frame, so the bin columns are not added to the caller's one. It
    // also gives the 0..n-1 index that chi2_core expects, and the old index is discarded, not
    // turned into a column.
    py::object frame = a.get("data").attr("reset_index")(py::arg("drop") = true);
    auto [res, edges] = chi2_core(frame, o);
    return py::make_tuple(res, edges);
}

// ---- Binning ---------------------------------------------------------------

const char* kAttrs[] = {"nbins",        "precision", "min_bin_prop", "include_missing", "equal_freq",
                        "bin_colnames", "ascending", "right",        "include_lowest",  "tree_binning",
                        "chi2_method",  "chi2_p",    "init_equi_bins", "fillna",        "spec_values",
                        "random_state"};

// Takes two copies of the input because the passes treat them differently: data is replaced and
// extended by each pass, while original_data stays as given so that run_chi2_binning can start
// again from it.
py::object binning_init(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}, {"init_equi_bins", vm::kCountOnly}});
    py::object self = a[0];
    self.attr("data") = a.get("data").attr("copy")();
    self.attr("original_data") = a.get("data").attr("copy")();
    self.attr("column") = a.get("column");
    self.attr("tgt_name") = a.get("tgt_name");
    // Each name in kAttrs is both a constructor argument and the attribute the passes read later.
    // A new option therefore has to be added to kAttrs and to the __init__ list in
    // register_binning_class.
    for (const char* name : kAttrs) self.attr(name) = a.get(name);
    // Both stay None until a pass has run, so get_result called before that returns None values
    // and does not raise.
    self.attr("result") = py::none();
    self.attr("bin_edges") = py::none();
    return py::none();
}

// Bins self.data with the module's quick_binning, labels the edges it returns and stores the
// outcome on the object. Returning self allows chained calls such as run().get_result().
py::object run_quick_binning(vm::Args& a) {
    py::object self = a[0];
    py::object column = self.attr("column");
    const bool include_missing = vm::truth(self.attr("include_missing"));
    const bool right = vm::truth(self.attr("right"));
    const bool include_lowest = vm::truth(self.attr("include_lowest"));
    // Only a bin count is adjusted here; an explicit edge list in nbins goes on to quick_binning
    // unchanged.
    if (vm::is_int_type(self.attr("nbins"))) {
        // Edges of our own: -inf would fall below the lowest bin.
        if (right && !include_lowest) {
            refuse_open_minus_inf(vm::one_column(self.attr("data"), column, "Binning"), column, "Binning");
        }
        py::dict kw;
        kw["data"] = self.attr("data");
        kw["nbins"] = self.attr("nbins");
        kw["min_bin_prop"] = self.attr("min_bin_prop");
        // Overwrites the option on the object, so a later pass, including the chi-square one
        // started by run, works with this count and not the one given to the constructor.
        self.attr("nbins") = vm::builtin("int")(self_attr("get_max_nbins")(**kw));
    }
    if (!include_missing) {
        py::list subset;
        subset.append(column);
        // dropna returns a new frame, so the rows leave data only; original_data keeps them. The
        // remaining rows keep their old index labels.
        self.attr("data") = self.attr("data").attr("dropna")(py::arg("subset") = subset);
    }
    py::object data = self.attr("data");
    py::dict kw;
    kw["data"] = data;
    kw["column"] = column;
    kw["nbins"] = self.attr("nbins");
    kw["precision"] = self.attr("precision");
    kw["equal_freq"] = self.attr("equal_freq");
    kw["labels"] = py::none();
    kw["right"] = self.attr("right");
    kw["include_lowest"] = self.attr("include_lowest");
    kw["tree_binning"] = self.attr("tree_binning");
    kw["target"] = self.attr("tgt_name");
    kw["ascending"] = self.attr("ascending");
    kw["include_missing"] = self.attr("include_missing");
    kw["random_state"] = self.attr("random_state");
    kw["spec_values"] = self.attr("spec_values");
    auto [binned, edges] = vm::unpack2(self_attr("quick_binning")(**kw));

    py::dict lkw;
    lkw["edges"] = edges;
    lkw["precision"] = self.attr("precision");
    lkw["ascending"] = self.attr("ascending");
    lkw["left_sign"] = py::str(include_lowest ? "[" : "(");
    lkw["right_sign"] = py::str(right ? "]" : ")");
    py::list labels = self_attr("get_bin_range")(**lkw);
    auto [num_col, rng_col] = bin_column_names(self.attr("bin_colnames"), "Binning");
    // data is the same object as self.data, so the new columns appear there as well as in result.
    write_bin_columns(data, binned, labels, include_missing ? 0 : 1, num_col, rng_col, column, "Binning");
    self.attr("bin_edges") = edges;
    self.attr("result") = data;
    return self;
}

// Starts over from original_data, so bin columns written and rows dropped by an earlier quick pass
// do not carry over. The options are read from the attributes as they stand now, including any
// change made since construction.
py::object run_chi2_binning(vm::Args& a) {
    py::object self = a[0];
    self.attr("data") = self.attr("original_data").attr("copy")();
    self.attr("data") = self.attr("data").attr("reset_index")(py::arg("drop") = true);
    // Positional, in the order of the Chi2Options fields. init_points is the one value taken from
    // the call and not from the object.
    Chi2Options o{self.attr("column"),       self.attr("tgt_name"),   self.attr("nbins"),
                  self.attr("precision"),    self.attr("min_bin_prop"), self.attr("include_missing"),
                  self.attr("equal_freq"),   self.attr("bin_colnames"), self.attr("ascending"),
                  self.attr("chi2_p"),       self.attr("init_equi_bins"), self.attr("fillna"),
                  self.attr("spec_values"),  a.get("init_points")};
    // The two names are checked inside chi2_core, and result and bin_edges are assigned only after
    // it returns, so a refused run leaves the earlier ones in place.
    auto [res, edges] = chi2_core(self.attr("data"), o);
    self.attr("data") = res;
    self.attr("bin_edges") = edges;
    self.attr("result") = res;
    return self;
}

// The passes are called through Python attributes, so a subclass that overrides one of them is
// respected.
py::object run(vm::Args& a) {
    py::object self = a[0];
    if (vm::truth(self.attr("chi2_method"))) {
        // Fail on a bad level before the quick pass does any work.
        check_chi2_p(self.attr("chi2_p"), "chi2_p");
        vm::distinct_columns(self.attr("column"), self.attr("tgt_name"), "Binning", "column", "tgt_name");
        self.attr("run_quick_binning")();
        // The quick pass's edges are the only part of its binning handed on, as starting cut
        // points to be merged. The copy keeps them separate from the list held in bin_edges.
        py::object start = self.attr("bin_edges").attr("copy")();
        self.attr("run_chi2_binning")(py::arg("init_points") = start);
    } else {
        self.attr("run_quick_binning")();
    }
    return self;
}

// a[1] is return_edges, found by its place in the parameter list given at registration.
py::object get_result(vm::Args& a) {
    py::object self = a[0];
    if (vm::truth(a[1])) return py::make_tuple(self.attr("result"), self.attr("bin_edges"));
    return self.attr("result");
}

}  // namespace

// Builds the list of values that get bins of their own. With fillna -999999 and special values
// [-1], keeping missing values gives [-999999, -1].
py::object chi2_specials(bool include_missing, const py::object& fillna, const py::object& spec_values) {
    if (include_missing) {
        py::list sv;
        sv.append(fillna);
        // Python's list addition, which builds a new list and leaves the caller's unchanged. It
        // needs spec_values to be a list; a tuple or None raises TypeError here.
        return sv + py::reinterpret_borrow<py::object>(spec_values);
    }
    // None is passed on as it is, and any other iterable is copied into a list.
    return vm::is_none(spec_values) ? spec_values : py::object(vm::builtin("list")(spec_values));
}

void register_binning_class(py::module_& m) {
    const char* cls = "Binning";
    py::dict ns;
    // Parameter names must match what binning_init reads. The default of 200 initial bins differs
    // from the 100 of chi2_binning, so the two entries can start their merge from different cut
    // points when neither is given any.
    ns["__init__"] = vm::method(
        m, cls, "__init__",
        {vm::req("self"), vm::req("data"), vm::req("column"), vm::opt("tgt_name", py::none()),
         vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)), vm::opt("min_bin_prop", py::float_(0.05)),
         vm::opt("include_missing", py::bool_(true)), vm::opt("equal_freq", py::bool_(true)),
         vm::opt("bin_colnames", py::make_tuple("_bin_num", "_bin_range")), vm::opt("ascending", py::bool_(true)),
         vm::opt("right", py::bool_(true)), vm::opt("include_lowest", py::bool_(false)),
         vm::opt("tree_binning", py::bool_(false)), vm::opt("chi2_method", py::bool_(false)),
         vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(200)),
         vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
         vm::opt("random_state", py::int_(42))},
        binning_init);
    ns["run_quick_binning"] = vm::method(m, cls, "run_quick_binning", {vm::req("self")}, run_quick_binning,
                                         "快速分箱（与 run_binning 相同），结果写入 data/result/bin_edges，返回对象本身。");
    ns["run_chi2_binning"] =
        vm::method(m, cls, "run_chi2_binning", {vm::req("self"), vm::opt("init_points", py::none())}, run_chi2_binning,
                   "从原始数据重新做卡方分箱（与 chi2_binning 相同），返回对象本身。");
    ns["run"] = vm::method(m, cls, "run", {vm::req("self")}, run,
                           "chi2_method 为 True 时先快速分箱再以其边界做卡方合并，否则只做快速分箱；返回对象本身。");
    // The order matters: get_result reads self and return_edges by position.
    ns["get_result"] = vm::method(m, cls, "get_result", {vm::req("self"), vm::opt("return_edges", py::bool_(true))},
                                  get_result, "返回 (result, bin_edges)，return_edges 为 False 时只返回 result。");
    m.attr(cls) = vm::make_class(m, cls, py::make_tuple(vm::builtin("object")), ns, py::object(), kBinningDoc);
}

void register_chi2_binning(py::module_& m) {
    // The parameter names are the keys chi2_binning reads through a.get, so renaming one here
    // means renaming it there. tgt_name comes after parameters with defaults and so has one too,
    // although binning cannot work without a target.
    vm::def(m, "chi2_binning",
            {vm::req("data"), vm::req("column"), vm::opt("nbins", py::int_(10)), vm::opt("precision", py::int_(5)),
             vm::opt("min_bin_prop", py::float_(0.05)), vm::opt("tgt_name", py::none()),
             vm::opt("include_missing", py::bool_(true)), vm::opt("equal_freq", py::bool_(true)),
             vm::opt("bin_colnames", py::make_tuple("_bin_num", "_bin_range")), vm::opt("ascending", py::bool_(true)),
             vm::opt("chi2_p", py::float_(0.95)), vm::opt("init_equi_bins", py::int_(100)),
             vm::opt("fillna", py::int_(-999999)), vm::opt("spec_values", py::list()),
             vm::opt("init_points", py::none())},
            chi2_binning, kChi2BinningDoc);
}

}  // namespace cut_engine
