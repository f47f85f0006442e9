// PSICalculator: the binning options kept once, each calculation handed to
// calculate_multigroup_psi_two_sets.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

namespace drift_gauge {

namespace {

const char* kClassDoc = R"(Class for calculating the PSI with configurable parameters.

The five binning options are kept as attributes and read at every
`calculate` call, so changing an attribute takes effect on the next call.

Parameters
----------
buckets : int, default 10
    Number of bins.
equal_freq : bool, default True
    Use equal-frequency binning (False: equal-width).
min_bin_prop : float, default 0.05
    Minimum proportion of the expected sample in each bin.
content : float, default 1e-6
    Small value that keeps empty bins away from division by zero: the
    smallest share a bin enters the PSI with.
precision : int, default 5
    Decimal precision to which values and edges are rounded.

Examples
--------
>>> calc = PSICalculator(buckets=10)
>>> calc.calculate(train, test, ['income', 'age'])
>>> calc.calculate(train, test, ['income'], group_name='month', return_details=True)
)";

const char* kInitDoc = R"(Store the five binning options (converted to int, bool, float, float, int).)";

const char* kCalculateDoc = R"(Calculate the PSI of every variable of `varlist`.

Calls `calculate_multigroup_psi_two_sets` with `current_data` as the actual
data set and the object's binning options.

Parameters
----------
expected_df : pd.DataFrame
    Baseline data set.
current_data : pd.DataFrame
    Comparison data set.
varlist : list of str
    Numeric columns to compare.
group_by : str, optional
    Must stay None when `group_name` or `return_details` is given.
group_name : str, optional
    Segment column of `current_data`: one PSI per segment and variable
    (missing values form the segment "__NULL__").
return_details : bool, default False
    Also return the stacked per-bin detail rows.

Returns
-------
pd.DataFrame or dict
    Without `group_name` and details: the columns "psi" and "var". With
    `group_name`: the columns `group_name`, "var" and "psi". With details:
    {"psi": that frame, "details": the stacked detail rows}.
)";

// Shared by init and calculate: init stores each option under its name here, and calculate passes
// that attribute on as a keyword of the same name. Each entry must therefore match both an
// `__init__` parameter and a keyword of calculate_multigroup_psi_two_sets.
const char* const kOptions[] = {"buckets", "equal_freq", "min_bin_prop", "content", "precision"};

py::object init(vm::Args& a) {
    enforce(a, {{"buckets", Decl::Count},
                {"equal_freq", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int}});
    // Attributes are written only after enforce has returned, so if it throws, none of them is
    // set. `a[0]` is the instance, because "self" comes first in the signature.
    for (const char* k : kOptions) py::setattr(a[0], k, a.get(k));
    // Python raises TypeError when an `__init__` returns anything but None.
    return py::none();
}

// Gathers the call's arguments and the stored options into one keyword dict and returns the called
// function's result unchanged; nothing is written back to the instance.
py::object calculate(vm::Args& a) {
    // Only these three arguments are listed: the two frames, `return_details` and the stored
    // options are passed on without a check in this method.
    enforce(a, {{"varlist", Decl::List}, {"group_by", Decl::OptStr}, {"group_name", Decl::OptStr}});
    py::object self = a[0];
    py::dict kw;
    kw["expected_df"] = a.get("expected_df");
    kw["actual_df"] = a.get("current_data");
    kw["varlist"] = a.get("varlist");
    kw["group_by"] = a.get("group_by");
    // After `calc.buckets = 20` the next call passes 20, whatever the constructor received. A
    // deleted attribute raises AttributeError here, before any calculation starts.
    for (const char* k : kOptions) kw[k] = self.attr(k);
    kw["group_name"] = a.get("group_name");
    kw["return_details"] = a.get("return_details");
    // Everything goes by keyword, so the order in which kw is filled doesn't matter, but its key
    // names must match the callee's parameters.
    return self_attr("calculate_multigroup_psi_two_sets")(**kw);
}

}  // namespace

void register_calculator(py::module_& m) {
    const char* cls = "PSICalculator";
    py::dict ns;
    // Names must equal those init reads with `a.get`, and the order fixes positional use:
    // `PSICalculator(20, False)` means 20 buckets and `equal_freq` False.
    ns["__init__"] = define_method(
        m, cls, "__init__",
        {vm::req("self"), ann(vm::opt("buckets", py::int_(10)), "int"),
         ann(vm::opt("equal_freq", py::bool_(true)), "bool"), ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
         ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int")},
        init, kInitDoc);
    // `group_by` precedes `group_name`, so a fourth positional argument after self lands in
    // `group_by`; segment columns are best given by keyword.
    ns["calculate"] = define_method(
        m, cls, "calculate",
        {vm::req("self"), ann(vm::req("expected_df"), "pd.DataFrame"), ann(vm::req("current_data"), "pd.DataFrame"),
         ann(vm::req("varlist"), "List[str]"), ann(vm::opt("group_by", py::none()), "Optional[str]"),
         ann(vm::opt("group_name", py::none()), "Optional[str]"), vm::opt("return_details", py::bool_(false))},
        calculate, kCalculateDoc, "pd.DataFrame");
    // Comes last because ns must already hold both methods when the class is built from it.
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns, py::object(), kClassDoc);
}

}  // namespace drift_gauge
