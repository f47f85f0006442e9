// Utility_Functions, the constructor of Model_Verdict_Desk with its default
// tables, and the private workbook-writer constructor.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/arg_checks.hpp"
#include "common/atomic_file.hpp"
#include "common/boundary.hpp"

namespace verdict_desk {

namespace {

// Builds the helper class, the constructor of the evaluation class and its workbook writer. The
// constructor checks its arguments first, then stores them, then builds the default tables that
// reports can be driven by. Among these, cross_agg_dict holds functions that refer back to the
// object and call the helper class through its udf attribute. The helper class must therefore be
// registered before an object is created, as the module's start-up order ensures. The workbook
// writer is made on request, from a Sheetwright subclass that is cached between calls.
const char* kUtilityDoc = "Utility functions for data processing and calculations.";

const char* kValidAverageDoc = R"(Mean of the strictly positive entries of `x`, rounded to 2 decimals; 0 when there are none.)";

const char* kClassDoc = R"(模型评估台：在一个已打分的数据集上比较基准分数与若干对比分数。

提供基准分数与分数相关性、模型表现对比、Gains 汇总、自定义指标汇总、交叉风险汇总、
多目标交叉评估，以及按子集 / 目标标签 / 分组的重复评估、多维评估和链式评估流水线（pipe）。
各评估方法在未给出 data 时读取对象的 data 属性。

参数:
    data (pd.DataFrame): 已打分的数据集（不复制）
    dep (str): 目标列名（1 = 坏，0 = 好）
    comp_scrlist (List[str]): 对比分数列名（不复制）
    model (Any): 计算基准分数用的已训练模型，默认 None
    base_score (Optional[str]): 基准分数列名，默认 None
    min_data_size (int): 最小数据量，默认 500
    equal_freq, precision, chi2_method, chi2_p, init_equi_bins, tree_binning, nbins,
    min_bin_prop, include_missing: 分箱参数
    random_seed (int): 随机种子（存为 seed），默认 3407
    missing_rate_ref (int | float): 缺失率参照值，默认 -99999999
    excel_path (Optional[str]): 工作簿路径，默认 None
    fillna: 分箱前的缺失填充值，默认 -999999；spec_values: 特殊值，默认 []
)";

const char* kInitDoc = "Store the data, target, scores, model and binning settings, and build the default tables.";

const char* kSheetwrightDoc = "A new Sheetwright workbook writer on the object's excel_path (progress messages off).";

// Approval-version codes of the default subsets: the second carries a version
// suffix that its labels leave out.
const char* kFirstCode = "AV10";
const char* kSecondCode = "AV20_b";
const char* kSecondShort = "AV20";

// The comparison gives a boolean mask: its sum is the count, and indexing with it keeps the
// positive entries. NaN compares false and is left out. For [0, -1, 3, 4] the count is 2, the
// total 7 and the result 3.5.
py::object valid_average(vm::Args& a) {
    py::object x = a[0];
    py::object marked = x.attr("__gt__")(0);
    py::object count = marked.attr("sum")();
    py::object total = x[marked].attr("sum")();
    // Guards the division: with no positive entry the count is 0 and the integer 0 is returned
    // instead.
    if (vm::truth(count.attr("__gt__")(0))) {
        py::object mean = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(total.ptr(), count.ptr()));
        if (!mean) throw py::error_already_set();
        return vm::np().attr("round")(mean, 2);
    }
    return py::int_(0);
}

// A one-argument function named "<lambda>", the label pandas files its
// aggregation results under.
py::object lambda(const py::module_& m, const char* owner, vm::Impl impl) {
    vm::FunctionDef d;
    d.name = "<lambda>";
    // Follows the form Python itself gives a lambda defined inside the owner function.
    d.qualname = std::string(owner) + ".<locals>.<lambda>";
    d.module = vm::py_str(m.attr("__name__"));
    d.params = {vm::req("x")};
    d.impl = std::move(impl);
    return vm::make_function(std::move(d));
}

// Sum over the count of present values, rounded to 4 decimals (NaN without any).
py::object rate(vm::Args& a) {
    py::object x = a[0];
    py::object total = x.attr("sum")();
    py::object n = x.attr("count")();
    // count skips missing values, so an all-missing or empty group arrives here with 0 and must
    // not be divided.
    if (!vm::truth(n)) return py::float_(std::numeric_limits<double>::quiet_NaN());
    // For a 0/1 flag this is the share of ones among known values: 1, 0, 0 and a missing value
    // give 1 / 3, rounded to 0.3333.
    py::object r = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(total.ptr(), n.ptr()));
    if (!r) throw py::error_already_set();
    return vm::np().attr("round")(r, 4);
}

// Keeps only a reference to the module, so a Setup must not outlive it; init uses one as a local
// while it builds the tables.
struct Setup {
    const py::module_& m;

    py::list strings(std::initializer_list<const char*> items) const {
        py::list l;
        for (const char* s : items) l.append(py::str(s));
        return l;
    }

    py::dict cross_agg_dict(const py::object& self) const {
        // The positive averages reach valid_average through the object's udf when
        // they run.  Each holds the object in its own __dict__ (under "_owner"),
        // which the cycle collector sees, so the function keeps the object alive
        // as long as it is held and the object/dict/function cycle is collectable.
        auto positive_average = [this, &self]() {
            // The function body needs the function object, which does not exist until lambda
            // returns, so the body captures this slot and the slot is filled afterwards. The
            // pointer is borrowed on purpose: a counted reference held in C++ would form a cycle
            // the collector cannot see.
            auto slot = std::make_shared<PyObject*>(nullptr);
            py::object fn = lambda(m, "Model_Verdict_Desk.__init__", [slot](vm::Args& a) -> py::object {
                py::object owner = py::handle(*slot).attr("_owner");
                return owner.attr("udf").attr("valid_average")(a[0]);
            });
            *slot = fn.ptr();  // the function owns this impl, so it outlives every call
            fn.attr("_owner") = self;
            return fn;
        };
        py::dict d;
        // Each column maps to a two-item list, "count" and one function, a form that pandas agg
        // accepts.
        auto pair = [](py::object second) {
            py::list l;
            l.append(py::str("count"));
            l.append(std::move(second));
            return l;
        };
        // The flag column uses rate, where zeros count in the denominator. The other three use the
        // positive average, where zeros and negative placeholders are ignored.
        d["is_dpd7"] = pair(lambda(m, "Model_Verdict_Desk.__init__", rate));
        d["credit_limit"] = pair(positive_average());
        d["monthlyincome"] = pair(positive_average());
        d["education"] = pair(positive_average());
        return d;
    }

    // Maps labels to query texts, in the form subset_by takes as condition_dict; insertion order
    // is the order the pipeline evaluates them in. Labels use the short code and queries the full
    // one: "NON_AV20" maps to "aprvvrsn_2 not in ('AV20_b')".
    static py::dict subset_condition_dict() {
        const std::string first = kFirstCode, second = kSecondCode, shorts = kSecondShort;
        const std::string not_first = "aprvvrsn_2 not in ('" + first + "')";
        const std::string not_second = "aprvvrsn_2 not in ('" + second + "')";
        py::dict d;
        // The empty text is the pipeline's mark for keeping all rows.
        d["Overall"] = "";
        d[py::str(first)] = "aprvvrsn_2 in ('" + first + "')";
        d[py::str("NON_" + first)] = not_first;
        d[py::str(shorts)] = "aprvvrsn_2 in ('" + second + "')";
        d[py::str("NON_" + shorts)] = not_second;
        // Excludes both versions at once, under the label "NON_AV20_AV10".
        d[py::str("NON_" + shorts + "_" + first)] = not_second + " and " + not_first;
        return d;
    }
};

// Attribute order of the constructor: the twenty arguments, `random_seed`
// stored as `seed`.
py::object init(const py::module_& m, vm::Args& a) {
    py::object self = a[0];
    // Every declared type is tested before any attribute is set.
    py::object dep = vm::arg_str(a.get("dep"), "dep");
    py::object comp = vm::arg_list(a.get("comp_scrlist"), "comp_scrlist");
    // The trailing true lets None through; excel_path is read the same way, and both default to
    // None.
    py::object base = vm::arg_str(a.get("base_score"), "base_score", true);
    py::object min_data_size = vm::arg_exact_int(a.get("min_data_size"), "min_data_size");
    py::bool_ equal_freq(vm::arg_bool(a.get("equal_freq")));
    py::object precision = vm::arg_exact_int(a.get("precision"), "precision");
    py::bool_ chi2_method(vm::arg_bool(a.get("chi2_method")));
    py::object chi2_p = vm::arg_float(a.get("chi2_p"), "chi2_p");
    py::object init_equi_bins = vm::arg_exact_int(a.get("init_equi_bins"), "init_equi_bins");
    vm::check_count(init_equi_bins, "init_equi_bins");
    py::bool_ tree_binning(vm::arg_bool(a.get("tree_binning")));
    py::object seed = vm::arg_exact_int(a.get("random_seed"), "random_seed");
    py::object nbins = vm::arg_exact_int(a.get("nbins"), "nbins");
    vm::check_count(nbins, "nbins");
    py::object min_bin_prop = vm::arg_float(a.get("min_bin_prop"), "min_bin_prop");
    py::bool_ include_missing(vm::arg_bool(a.get("include_missing")));
    py::object excel_path = vm::arg_str(a.get("excel_path"), "excel_path", true);
    // Every report reads the target as 1 bad, 0 good: another target is
    // refused here, by name, before any report is built.
    const py::object& data = a.get("data");
    // Applies only when data is a DataFrame that contains the dep column. Other input skips the
    // check and is stored as given, so code that needs the target cannot assume it was checked
    // here.
    if (py::isinstance(data, vm::pd().attr("DataFrame")) && vm::truth(data.attr("columns").attr("__contains__")(dep)))
        vm::require_binary_target(vm::one_column(data, dep, "Model_Verdict_Desk"), dep, "Model_Verdict_Desk");

    // From here on the arguments have passed their tests, so a rejected argument leaves the object
    // with none of these attributes set. data is stored as the same object, and changes the caller
    // makes to that frame in place show up here.
    py::setattr(self, "data", a.get("data"));
    py::setattr(self, "dep", dep);
    py::setattr(self, "model", a.get("model"));
    py::setattr(self, "comp_scrlist", comp);
    py::setattr(self, "base_score", base);
    py::setattr(self, "min_data_size", min_data_size);
    py::setattr(self, "equal_freq", equal_freq);
    py::setattr(self, "precision", precision);
    py::setattr(self, "nbins", nbins);
    py::setattr(self, "min_bin_prop", min_bin_prop);
    py::setattr(self, "include_missing", include_missing);
    py::setattr(self, "tree_binning", tree_binning);
    py::setattr(self, "seed", seed);
    py::setattr(self, "excel_path", excel_path);
    // This value, fillna and spec_values are stored just as they came in, with no type test in
    // this constructor.
    py::setattr(self, "missing_rate_ref", a.get("missing_rate_ref"));
    py::setattr(self, "fillna", a.get("fillna"));
    py::setattr(self, "spec_values", a.get("spec_values"));
    py::setattr(self, "chi2_method", chi2_method);
    py::setattr(self, "chi2_p", chi2_p);
    py::setattr(self, "init_equi_bins", init_equi_bins);

    Setup s{m};
    py::setattr(self, "eval_metrics", s.strings({"age", "monthlyincome", "education", "credit_limit"}));
    // The averages in cross_agg_dict look up udf on each call, so replacing this attribute changes
    // what they compute, and removing it makes them fail.
    py::setattr(self, "udf", self_attr("Utility_Functions")());
    // The tables are built anew for each object, so editing one object's table does not affect
    // another's.
    py::setattr(self, "cross_agg_dict", s.cross_agg_dict(self));
    py::setattr(self, "subset_condition_dict", Setup::subset_condition_dict());
    py::setattr(self, "eval_ylabels", s.strings({"is_dpd7"}));
    py::setattr(self, "grp_namelist", s.strings({"sample_ind_fnl", "aprvvrsn_2", "week_start_date"}));
    py::setattr(self, "gains_display_metric_list",
                s.strings({"MIN", "MAX", "N", "PROP", "AVG_SCORE", "AVG_BAD", "CUM_BAD_PCT", "KS_PER_BIN", "LIFT",
                           "RANK_ORDER_BUMP"}));
    return py::none();
}

// The workbook writer handed out on excel_path: a Sheetwright whose
// close_workbook saves the file whole or not at all (close_workbook_atomically).
py::object atomic_sheetwright(const py::module_& m) {
    py::object base = vm::modattr("Sheetwright.Sheetwright", "Sheetwright");
    // The subclass is built once and reused while the base class is the same object; a reloaded
    // Sheetwright module brings a new base and triggers a rebuild. Holding the class through a
    // plain pointer means no static destructor releases a Python reference after the interpreter
    // has shut down.
    static py::object* cls = nullptr;
    static PyObject* made_from = nullptr;
    if (!cls || made_from != base.ptr()) {
        py::dict ns;
        // Only close_workbook is overridden; the remaining behaviour is inherited from the base
        // class.
        ns["close_workbook"] = vm::method(
            m, "Sheetwright", "close_workbook", {vm::req("self")},
            [](vm::Args& a) {
                vm::close_workbook_atomically(a[0], "Model_Verdict_Desk workbook");
                return py::object(py::none());
            },
            "Write every sheet and save the workbook to filepath: written whole into a temporary file next to "
            "it and renamed into place, so a failed save leaves the old file as it was.");
        cls = new py::object(vm::make_class(m, "Sheetwright", py::make_tuple(base), ns, py::object(),
                                            "A Sheetwright workbook writer whose file is saved atomically."));
        // A bare address is enough for the comparison: the cached class keeps its base alive, so
        // the address cannot be reused by another class.
        made_from = base.ptr();
    }
    return *cls;
}

py::object init_sheetwright(vm::Args& a) {
    // The implementation receives only the call's arguments, so the module that the class is
    // attached to is fetched by name.
    py::module_ m = py::module_::import("Velmora.Eval.Verdict_Desk");
    // excel_path is read at call time, so a path assigned after construction is the one used.
    return atomic_sheetwright(m)(py::arg("filepath") = a[0].attr("excel_path"), py::arg("verbose") = false);
}

}  // namespace

void register_utility(py::module_& m) {
    const char* cls = "Utility_Functions";
    py::dict ns;
    ns["__doc__"] = py::str(kUtilityDoc);
    // As a static method it gets no self, so a[0] in valid_average is x even when called through
    // the udf instance.
    ns["valid_average"] = vm::staticmethod(
        vm::method(m, cls, "valid_average", {vm::req("x")}, valid_average, kValidAverageDoc));
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
}

void add_setup(const py::module_& m, py::dict& ns) {
    ns["__doc__"] = py::str(kClassDoc);
    // The constructor lambda outlives this function, so it captures its own counted module
    // reference by value instead of the parameter m.
    py::module_ mod = py::reinterpret_borrow<py::module_>(m);
    ns["__init__"] = typed_method(
        m, kClass, "__init__",
        {vm::req("self"), typed(vm::req("data"), "pd.DataFrame"), typed(vm::req("dep"), "str"),
         typed(vm::req("comp_scrlist"), "List[str]"), typed(vm::opt("model", py::none()), "Any"),
         typed(vm::opt("base_score", py::none()), "Optional[str]"),
         typed(vm::opt("min_data_size", py::int_(500)), "int"), typed(vm::opt("equal_freq", py::bool_(true)), "bool"),
         typed(vm::opt("precision", py::int_(5)), "int"), typed(vm::opt("chi2_method", py::bool_(false)), "bool"),
         typed(vm::opt("chi2_p", py::float_(0.999)), "float"), typed(vm::opt("init_equi_bins", py::int_(500)), "int"),
         typed(vm::opt("tree_binning", py::bool_(false)), "bool"),
         typed(vm::opt("random_seed", py::int_(3407)), "int"), typed(vm::opt("nbins", py::int_(10)), "int"),
         typed(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
         typed(vm::opt("include_missing", py::bool_(true)), "bool"),
         typed(vm::opt("missing_rate_ref", py::int_(-99999999)), "Union[int, float]"),
         typed(vm::opt("excel_path", py::none()), "Optional[str]"), vm::opt("fillna", py::int_(-999999)),
         vm::opt("spec_values", py::list())},
        [mod](vm::Args& a) { return init(mod, a); }, kInitDoc);
    // Python rewrites a double-underscore name used inside the body of a class called
    // Model_Verdict_Desk to this form. The dict is filled from C++, where no such rewriting
    // happens, so the key is spelled out in full.
    ns["_Model_Verdict_Desk__init_sheetwright"] =
        vm::method(m, kClass, "__init_sheetwright", {vm::req("self")}, init_sheetwright, kSheetwrightDoc);
}

}  // namespace verdict_desk
