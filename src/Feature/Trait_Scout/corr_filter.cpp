// The correlation tools: the pair search var_corr_filter, the iterative
// CorrelationFilter (one survivor per group of correlated variables, chosen
// by IV or KS from the variable report) and its VIF report.
#include "Feature/Trait_Scout/trait_scout.hpp"
#include "common/vif_kernels.hpp"
#include "common/arg_checks.hpp"

#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_columns.hpp"

namespace trait_scout {

namespace {

// Finds strongly correlated numeric columns and thins them out group by group, and measures how
// far each column is explained by the others. The constructor stores its arguments as attributes,
// and each round reads them back from the object, takes the pairs from var_corr_filter, has
// VarExtractionInsights report on each group and keeps the top-ranked variable.
// remove_highly_correlated feeds the result of one round into the next until nothing drops out.
// The rounds share correlated_dict: a round writes to it only after all its groups succeeded, and
// the repeating method restores it when a later round fails. The VIF report is static and uses
// none of this state.
constexpr const char* kClass = "CorrelationFilter";

const char* kPairDoc = R"(列出相关系数绝对值大于阈值的变量对。

Parameters
----------
data : pandas.DataFrame
varlist : list
    数值变量名（相关矩阵按此顺序计算）
corr_cutpoint : float, default 0.8
    阈值（严格大于才列出）
method : str, default 'pearson'
    'pearson'、'spearman' 或 'kendall'

Returns
-------
pandas.DataFrame
    列 VAR1（列表中靠前者）、VAR2、CORR（带符号）；按 VAR1、VAR2 在列表中的位置排序。
    没有满足条件的变量对时返回没有列的空数据框。
)";

const char* kClassDoc = R"(相关性筛选：在每组高度相关的变量中按 IV（或 KS）保留最强的一个，
重复筛选直到某一轮不再删除变量。

Parameters
----------
data : pandas.DataFrame
    建模数据（按引用保存，不复制）
dep : str
    目标列名
corr_cutpoint : float, default 0.8
method : str, default 'pearson'
tree_binning : bool, default False
chi2_method : bool, default False
seed : int, default 42
chi2_p : float, default 0.999
init_equi_bins : int, default 1000
missing_rate_ref : float, default -9999999
    变量分析的缺失填充值（注意与 VarExtractionInsights 的默认值 -999999 不同）
spec_values : list, default []
    仅保存，不传给变量分析
base_metric : str, default 'iv'
    'iv' 或 'ks'（不区分大小写）

Attributes
----------
correlated_dict : dict
    每个被评判的基准变量 -> {'corr': 其相关变量对, 'gains': 该组的变量分析报告}，跨轮次与调用累积
filtered_varlist : list
    最近一次 remove_highly_correlated 删除的变量

Examples
--------
>>> cf = CorrelationFilter(df, 'target', corr_cutpoint=0.7)
>>> kept = cf.remove_highly_correlated(['x1', 'x2', 'x3'])
>>> CorrelationFilter.calculate_vif(df[kept])
)";

const char* kInitDoc = "保存参数为同名属性，并创建空的 correlated_dict 与 filtered_varlist。";

const char* kSingleDoc = R"(一轮筛选。

Parameters
----------
varlist : list

Returns
-------
list
    保留的变量：各组的保留者（按选出顺序），再接未参与任何相关对的变量（按列表顺序）。
    没有相关对时原样返回传入的列表对象。
)";

const char* kRepeatDoc = R"(重复筛选，直到某一轮不再删除变量或达到 max_iterations 轮。

Parameters
----------
varlist : list
max_iterations : int, default 10

Returns
-------
list
    最终保留的变量；被删除的变量（按 varlist 顺序）保存在 filtered_varlist。
)";

const char* kVifDoc = R"(方差膨胀因子：各变量对其余全部变量回归（不加常数项），VIF = 1 / (1 - R²)。
其余变量含常数（常数列，或一组加总为常数的虚拟变量）时 R² 中心化，否则不中心化；结果与变量的量纲无关。
含 NaN 或无穷值的列报 ValueError（指明列名）；没有行的数据报 ValueError；
非数值列（日期、时长、文本）报 TypeError（指明列名）。

Parameters
----------
df : pandas.DataFrame
    数值型自变量

Returns
-------
pandas.DataFrame
    列 index（变量名，按列顺序）与 VIF
)";

// The order must match the __init__ parameters after self in register_corr_filter, because init
// pairs the two lists by position. A name added to one list only would shift the values of the
// attributes after it.
const char* const kAttrs[] = {"data", "dep", "corr_cutpoint", "method", "tree_binning", "chi2_method", "seed",
                              "chi2_p", "init_equi_bins", "missing_rate_ref", "spec_values", "base_metric"};

// ---- pair search --------------------------------------------------------------

py::object var_corr_filter(vm::Args& a) {
    const py::object& data = a[0];
    const py::object& varlist = a[1];
    const py::object& cut_obj = a[2];
    py::object corr = data[varlist].attr("corr")(py::arg("method") = a[3]);
    const py::ssize_t k = py::len(varlist);
    py::tuple shape = corr.attr("shape");
    // The loop below addresses the matrix by position among the k names. If a name selected two
    // columns, the matrix would be wider than k and r[i * k + j] would read the correlation of
    // another pair.
    if (shape[0].cast<py::ssize_t>() != k || shape[1].cast<py::ssize_t>() != k) {
        throw py::value_error("var_corr_filter: the " + std::to_string(k) + " names select " +
                              vm::py_str(shape[1]) +
                              " columns (the data frame has a duplicated column name); give each column a unique name");
    }
    const double cut = py::float_(cut_obj).cast<double>();
    // The k x k matrix read row by row.
    py::object flat = vm::np().attr("ravel")(corr.attr("to_numpy")(py::arg("dtype") = "float64"));
    auto m = vm::c_view_of<double>(flat, "correlations", "var_corr_filter", k * k);
    // Row i, column j sits at r[i * k + j]; with k = 3 the pair (1, 2) is r[5].
    const double* r = m.data();
    std::vector<std::pair<py::ssize_t, py::ssize_t>> hits;
    vm::InterruptCheck interrupt;
    for (py::ssize_t i = 0; i < k; ++i) {
        // Starting at i + 1 visits each unordered pair once and skips the diagonal, whose 1.0
        // would pass the default cut. For k = 3 the pairs are (0,1), (0,2), (1,2), which is also
        // the row order of the result.
        for (py::ssize_t j = i + 1; j < k; ++j) {
            interrupt.tick();
            // A NaN correlation, as a constant column gives, compares false and makes no pair. The
            // absolute value lets -0.9 pass a cut of 0.8, while exactly 0.8 does not pass.
            if (std::fabs(r[i * k + j]) > cut) hits.emplace_back(i, j);
        }
    }
    py::object pd = vm::pd();
    // This frame has no VAR1 column, so a caller has to test its length before reading columns, as
    // filter_single_iteration does.
    if (hits.empty()) return pd.attr("DataFrame")();
    py::list names = vm::builtin("list")(varlist);
    py::list v1, v2, c;
    for (auto [i, j] : hits) {
        v1.append(names[i]);
        v2.append(names[j]);
        c.append(py::float_(r[i * k + j]));
    }
    py::dict cols;
    cols["VAR1"] = v1;
    cols["VAR2"] = v2;
    cols["CORR"] = c;
    return pd.attr("DataFrame")(cols);
}

// ---- the filter -----------------------------------------------------------------

py::object init(vm::Args& a) {
    // Both checks run before the first attribute is set, so refused arguments leave the object
    // without partly stored settings.
    vm::check_counts(a, {{"init_equi_bins", vm::kCountOnly}});
    vm::check_held_target(a.get("data"), a.get("dep"), "CorrelationFilter");
    py::object self = a[0];
    for (size_t i = 0; i < std::size(kAttrs); ++i) py::setattr(self, kAttrs[i], a[i + 1]);
    self.attr("correlated_dict") = py::dict();
    self.attr("filtered_varlist") = py::list();
    return py::none();
}

// The stored frame followed by the new one, repeated rows dropped after their first occurrence.
py::object merged(const py::object& old, const py::object& add) {
    py::list parts;
    parts.append(old);
    parts.append(add);
    // The row labels of both frames are kept, so labels can repeat in the result; duplicates are
    // judged by column values alone.
    return vm::pd().attr("concat")(parts).attr("drop_duplicates")();
}

py::object filter_single_iteration(vm::Args& a) {
    py::object self = a[0];
    const py::object& varlist = a[1];
    const std::string metric_name = py::str(self.attr("base_metric").attr("lower")());

    py::object pairs = self_attr("var_corr_filter")(self.attr("data"), varlist, self.attr("corr_cutpoint"),
                                                    self.attr("method"));
    // Handing back the same list lets the repeating method see that nothing was dropped and stop.
    if (py::len(pairs) == 0) return varlist;

    py::object var1 = pairs["VAR1"];
    // Pairs come sorted by list position, so the bases follow the order of varlist, and an earlier
    // variable gets to head its group first.
    py::list bases = var1.attr("drop_duplicates")().attr("tolist")();
    // A variable can end up in both lists. With pairs (a,c) and (b,c), c may beat a and then lose
    // to b: selected is [c, b], removed is [a, c], and both c and b are returned. The next round
    // then compares those two directly.
    py::list selected, removed;
    // Filled on a copy and stored at the end: a call that fails leaves the
    // object's record as it was.
    py::dict record = self.attr("correlated_dict").attr("copy")();
    py::object insights_cls = self_attr("VarExtractionInsights");

    for (py::handle base : self_attr("tqdm")(bases)) {
        // A variable already judged in an earlier group does not head its own. With pairs (a,b)
        // and (b,c), the group of a settles b, so c is not judged in this round and passes through
        // to the next one.
        if (contains(selected, base) || contains(removed, base)) continue;
        // Only rows headed by base are taken, so the group holds base and its partners later in
        // the list; pairs with earlier variables belong to those variables' groups.
        py::object rows = pairs[var1.attr("__eq__")(base)];
        py::list group;
        group.append(base);
        for (py::handle partner : rows["VAR2"].attr("drop_duplicates")().attr("tolist")()) group.append(partner);

        // The bin count, equal_freq, min_bin_prop, precision and include_missing are fixed here,
        // while the chi-square, tree, seed and fill settings come from the object. plot_path can
        // be None because only the report is requested.
        py::dict kw;
        kw["data"] = self.attr("data");
        kw["dep"] = self.attr("dep");
        kw["plot_path"] = py::none();
        kw["nbins"] = 10;
        kw["equal_freq"] = true;
        kw["min_bin_prop"] = 0.05;
        kw["precision"] = 5;
        kw["chi2_method"] = self.attr("chi2_method");
        kw["chi2_p"] = self.attr("chi2_p");
        kw["init_equi_bins"] = self.attr("init_equi_bins");
        kw["tree_binning"] = self.attr("tree_binning");
        kw["include_missing"] = true;
        kw["seed"] = self.attr("seed");
        kw["missing_rate_ref"] = self.attr("missing_rate_ref");
        py::object insights = insights_cls(**kw);
        // A cut of 0 lets weak variables compete too; the default cut of the report, 0.01, could
        // leave out members of the group before they are ranked.
        py::object report = insights.attr("get_var_analysis_report")(
            py::arg("data") = self.attr("data"), py::arg("varlist") = group, py::arg("dep") = self.attr("dep"),
            py::arg("iv_cut") = 0);

        const char* metric = nullptr;
        if (metric_name == "iv") metric = "iv";
        else if (metric_name == "ks") metric = "ks_in_gains";
        else throw py::key_error(metric_name);

        // Largest first, missing last, ties kept in the report's (IV) order.
        py::object ranked = report.attr("sort_values")(metric, py::arg("ascending") = false,
                                                       py::arg("na_position") = "last",
                                                       py::arg("kind") = "mergesort");
        // Taken by position, since sorting keeps the old row labels and label 0 need not be the
        // first row.
        py::object survivor = ranked["var"].attr("iloc")[py::int_(0)];
        if (!contains(selected, survivor)) selected.append(survivor);
        for (py::handle member : group) {
            // The comparison returns 1, 0 or -1, and -1 means that a Python exception is set,
            // which has to be raised before going on.
            const int same = PyObject_RichCompareBool(member.ptr(), survivor.ptr(), Py_EQ);
            if (same < 0) throw py::error_already_set();
            if (same) continue;
            // A member that has no row in the report cannot be the survivor, so it is removed
            // along with the lower-ranked ones.
            if (!contains(removed, member)) removed.append(member);
        }

        // Entries are keyed by the base that was judged, not by the survivor. A new entry dict is
        // built instead of changing the old one: record is a shallow copy, so the old entry still
        // belongs to the object's own dict and must stay intact if a later group fails.
        if (record.contains(base)) {
            py::dict old = record[base];
            py::dict entry;
            entry["corr"] = merged(old["corr"], rows);
            entry["gains"] = merged(old["gains"], report);
            record[base] = entry;
        } else {
            py::dict entry;
            entry["corr"] = rows;
            entry["gains"] = report;
            record[base] = entry;
        }
    }

    // The selected list goes first and wins over removed, so a variable in both is kept. What
    // remains is whatever was in neither list, in the order of varlist.
    py::list out;
    for (py::handle v : selected) out.append(v);
    for (py::handle v : varlist)
        if (!contains(selected, v) && !contains(removed, v)) out.append(v);
    // Back into the object's own dict, so a reference to it sees the record.
    py::object own = self.attr("correlated_dict");
    own.attr("update")(record);
    return std::move(out);
}

py::object remove_highly_correlated(vm::Args& a) {
    py::object self = a[0];
    const py::object& varlist = a[1];
    // Looked up on the object, so a subclass that overrides the single round is respected.
    py::object single = self.attr("filter_single_iteration");
    // Every round adds to the record; a round that fails puts back the record
    // the call started with (in the same dict).
    py::object own = self.attr("correlated_dict");
    // A shallow copy is enough to restore from, because a round replaces entries and does not edit
    // them in place.
    py::object record = own.attr("copy")();
    py::object kept;
    try {
        kept = single(varlist);
        // The first round has already run, so the range starts at 1: max_iterations = 10 allows
        // nine more, and 0 or 1 still means one round.
        for (py::handle it : vm::builtin("range")(1, a[2])) {
            (void)it;
            // The test asks whether a name disappeared and does not compare the lists, because a
            // round may reorder its result without dropping anything. In that case next is
            // discarded and kept retains its earlier order.
            py::object next = single(kept);
            bool dropped = false;
            for (py::handle v : kept)
                if (!contains(next, v)) {
                    dropped = true;
                    break;
                }
            if (!dropped) break;
            kept = next;
        }
    } catch (py::error_already_set&) {
        // An error thrown in C++ inside a round, such as the KeyError for an unknown base_metric,
        // crosses the Python call and is caught here too. Clearing and refilling the same dict
        // keeps outside references valid, and the assignment covers a round that bound the
        // attribute to another dict.
        own.attr("clear")();
        own.attr("update")(record);
        self.attr("correlated_dict") = own;
        throw;
    }
    py::list filtered;
    for (py::handle v : varlist)
        if (!contains(kept, v)) filtered.append(v);
    // Replaced as a whole and only on success, so a failed call leaves the list of the previous
    // call in place.
    self.attr("filtered_varlist") = filtered;
    return kept;
}

py::object calculate_vif(vm::Args& a) {
    // Sparse and pyarrow columns as their plain values (the caller's frame unchanged).
    const py::object df = vm::plain_columns(a[0]);
    vm::require_vif_columns(df, "calculate_vif");
    // pandas' missing values (NaN, None, NA) read as NaN, which is refused by column.
    py::object x = df.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = vm::np().attr("nan"));
    // The column labels go along so that an error can name the column; the names below come from
    // the same frame, which keeps each factor beside its variable.
    py::list factors = vm::variance_inflation(x, df.attr("columns"), "calculate_vif");
    py::list names;
    for (py::handle c : df.attr("columns")) names.append(c);
    py::dict cols;
    cols["index"] = names;
    cols["VIF"] = factors;
    return vm::pd().attr("DataFrame")(cols);
}

}  // namespace

void register_corr_filter(py::module_& m) {
    vm::def(m, "var_corr_filter",
            {vm::req("data"), vm::req("varlist"), vm::opt("corr_cutpoint", py::float_(0.8)),
             vm::opt("method", py::str("pearson"))},
            var_corr_filter, kPairDoc);

    py::dict ns;
    ns["__init__"] = vm::method(
        m, kClass, "__init__",
        {vm::req("self"), vm::req("data"), vm::req("dep"), vm::opt("corr_cutpoint", py::float_(0.8)),
         vm::opt("method", py::str("pearson")), vm::opt("tree_binning", py::bool_(false)),
         vm::opt("chi2_method", py::bool_(false)), vm::opt("seed", py::int_(42)), vm::opt("chi2_p", py::float_(0.999)),
         vm::opt("init_equi_bins", py::int_(1000)), vm::opt("missing_rate_ref", py::int_(-9999999)),
         vm::opt("spec_values", py::list()), vm::opt("base_metric", py::str("iv"))},
        init, kInitDoc);
    ns["filter_single_iteration"] = vm::method(m, kClass, "filter_single_iteration",
                                               {vm::req("self"), vm::req("varlist")}, filter_single_iteration,
                                               kSingleDoc);
    ns["remove_highly_correlated"] = vm::method(
        m, kClass, "remove_highly_correlated",
        {vm::req("self"), vm::req("varlist"), vm::opt("max_iterations", py::int_(10))}, remove_highly_correlated,
        kRepeatDoc);
    // Static, so the frame is argument 0 here, where the other methods have self.
    ns["calculate_vif"] =
        vm::staticmethod(vm::method(m, kClass, "calculate_vif", {vm::req("df")}, calculate_vif, kVifDoc));
    m.attr(kClass) = vm::make_class(m, kClass, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace trait_scout
