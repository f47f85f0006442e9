// calculate_multivar_psi_two_sets: the PSI of many variables between two
// data sets, overall or per group.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

#include "common/frame_ops.hpp"

namespace drift_gauge {

namespace {

// Builds one table of PSI values for a list of variables compared between two data sets. Without a
// grouping and with a dask side, the whole list goes to psi_many at once so that the variables
// share passes over the data; otherwise psi_two_sets runs per variable. Both roads make a small
// frame per variable, add the variable's name in the column "var", and concatenate the frames in
// list order.
const char* kMultivarDoc = R"(Calculate the PSI of many variables between two data sets.

Each variable of `varlist` (with a progress bar) is one `calculate_psi` call
without details: overall, or per group of `group_by`.

Parameters
----------
expected_df : pd.DataFrame
    Baseline data set.
actual_df : pd.DataFrame
    Comparison data set.
varlist : list of str
    Numeric columns to compare.
group_by : str or list of str, optional
    Grouping column(s), present in both data sets.
buckets : int, default 10
    Requested number of bins.
equal_freq : bool, default True
    Equal-frequency bins (True) or equal-width bins (False).
min_bin_prop : float, default 0.05
    Smallest share of the expected sample a bin is meant to hold.
content : float, default 1e-6
    Smallest share a bin enters the PSI with.
precision : int, default 5
    Decimals to which values and edges are rounded before binning.

Returns
-------
pd.DataFrame
    Without `group_by`: one row per variable (each labelled 0) with the
    columns "psi" and "var". With `group_by`: per variable the per-group
    table of `calculate_psi` (indexed by the group keys, 999999 for a
    one-sided group) with the column "var" added; the blocks are stacked in
    `varlist` order, so the index repeats.

Examples
--------
>>> calculate_multivar_psi_two_sets(train, test, ['income', 'age'])
>>> calculate_multivar_psi_two_sets(train, test, ['income', 'age'], group_by='region')
)";

py::object calculate_multivar(vm::Args& a) {
    enforce(a, {{"varlist", Decl::List},
                {"buckets", Decl::Count},
                {"equal_freq", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int}});
    const py::object& group_by = a.get("group_by");
    Options o = options_of(a);
    py::object pd = vm::pd();
    py::list frames;
    if (group_by.is_none() && (is_dask(a.get("expected_df")) || is_dask(a.get("actual_df")))) {
        // Every variable's counts in shared passes.
        py::list vars = vm::builtin("list")(a.get("varlist"));
        // The list copy gives the names positions, so that values[i] belongs to vars[i]. psi_many
        // returns a value for each entry, repeats included (['a', 'b', 'a'] gives three), or
        // raises, so no partial table comes out.
        std::vector<py::object> values = psi_many(a.get("expected_df"), a.get("actual_df"), vars, o);
        for (size_t i = 0; i < values.size(); ++i) {
            py::list one;
            // The value is wrapped in a list because pandas refuses a dict of bare scalars without
            // an index.
            one.append(values[i]);
            py::dict cols;
            cols["psi"] = one;
            py::object frame = pd.attr("DataFrame")(cols);
            vm::set_item(frame, py::str("var"), vars[i]);
            frames.append(frame);
        }
        return pd.attr("concat")(frames);
    }
    for (py::handle item : progress(a.get("varlist"))) {
        py::object var = vm::arg_str(item, "target_col");
        py::object r = psi_two_sets(a.get("expected_df"), a.get("actual_df"), var, group_by, o, false);
        py::object frame;
        if (group_by.is_none()) {
            py::list one;
            one.append(r);
            py::dict cols;
            cols["psi"] = one;
            frame = pd.attr("DataFrame")(cols);
        } else {
            frame = r;
        }
        // A grouped table has a row per group, and the single name is spread over all of them.
        vm::set_item(frame, py::str("var"), var);
        frames.append(frame);
    }
    // The frames keep their own row labels here. With an empty list there is nothing to join, and
    // concat raises ValueError.
    return pd.attr("concat")(frames);
}

}  // namespace

void register_multivar(py::module_& m) {
    // calculate_multivar reads its arguments by these names, and calculate_multigroup passes the
    // same names on as keywords, so a renamed parameter must change in all three places.
    define(m, "calculate_multivar_psi_two_sets",
           {ann(vm::req("expected_df"), "pd.DataFrame"), ann(vm::req("actual_df"), "pd.DataFrame"),
            ann(vm::req("varlist"), "List[str]"),
            ann(vm::opt("group_by", py::none()), "Optional[Union[str, List[str]]]"),
            ann(vm::opt("buckets", py::int_(10)), "int"), ann(vm::opt("equal_freq", py::bool_(true)), "bool"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int")},
           calculate_multivar, kMultivarDoc, "pd.DataFrame");
}

}  // namespace drift_gauge
