// calculate_multigroup_psi_two_sets: the PSI of many variables against the
// whole expected data set, overall or per segment of the actual data set,
// with the stacked detail rows on request.
#include "Feature/Drift_Gauge/drift_gauge.hpp"
#include "common/dask_dispatch.hpp"

#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace drift_gauge {

namespace {

py::object records_frame(const py::list& records) { return vm::pd().attr("DataFrame")(records); }

py::object calculate_multigroup(vm::Args& a) {
    const char* who = "calculate_multigroup_psi_two_sets";
    enforce(a, {{"varlist", Decl::List},
                {"buckets", Decl::Count},
                {"equal_freq", Decl::Bool},
                {"min_bin_prop", Decl::Float},
                {"content", Decl::Float},
                {"precision", Decl::Int},
                {"group_name", Decl::OptStr},
                {"return_details", Decl::Bool}});
    const py::object& expected_df = a.get("expected_df");
    py::object actual_df = a.get("actual_df");
    const py::object& varlist = a.get("varlist");
    const py::object& group_by = a.get("group_by");
    const py::object& group_name = a.get("group_name");
    const bool details = vm::truth(a.get("return_details"));

    if (group_name.is_none() && !details) {
        // Overall PSI per variable; a grouping is not handed on.
        py::dict kw = a.pick({"expected_df", "actual_df", "varlist"});
        kw["group_by"] = py::none();
        for (const char* k : {"buckets", "equal_freq", "min_bin_prop", "content", "precision"}) kw[k] = a.get(k);
        return self_attr("calculate_multivar_psi_two_sets")(**kw);
    }
    if (!group_by.is_none()) {
        throw py::value_error(std::string(who) +
                              ": group_by cannot be combined with group_name or return_details (each "
                              "variable then gets one PSI per group); use calculate_psi or "
                              "calculate_multivar_psi_two_sets for a grouped PSI");
    }
    Options o = options_of(a);
    py::list records;

    if (group_name.is_none()) {
        std::vector<py::object> names{py::str("var")};
        DetailRows rows(names);
        for (py::handle item : progress(varlist, "Calculating PSI with details")) {
            py::object var = vm::arg_str(item, "target_col");
            Expected e = bin_expected(column_of(expected_df, var, who), o);
            auto counts = count_actual(column_of(actual_df, var, who), e, o);
            Psi p = compute_psi(e, counts, o, describe(var));
            py::dict rec;
            rec["var"] = var;
            rec["psi"] = p.value;
            records.append(rec);
            rows.add(e, counts, p, {var});
        }
        return with_details(records_frame(records), rows.frame());
    }

    // Segments: the values of group_name in the actual data set, missing
    // values as the segment "__NULL__" (on a copy; the caller's frame is kept).
    if (is_dask(actual_df)) {
        // A category segment column of unknown categories gets those of
        // pandas' frame of the same rows.
        py::list one;
        one.append(group_name);
        actual_df = vm::dask_known_categories(actual_df, one);
    }
    py::object seg_col = column_of(actual_df, group_name, who);
    const bool dask = is_dask(actual_df);
    py::object dask_col;  // dask data: the segment column as the caller has it
    if (dask) {
        // The distinct segment values stand in for the column below: the
        // same missing-value segment, the same sorted numbering; the rows
        // are assigned to the segments on the workers.
        dask_col = seg_col;
        seg_col = vm::pd().attr("Series")(dask_first_values(actual_df, group_name),
                                          py::arg("dtype") = seg_col.attr("dtype"), py::arg("name") = group_name);
    }
    bool null_segment_added = false;
    if (seg_col.attr("isna")().attr("sum")() > py::int_(0)) {
        null_segment_added = true;
        actual_df = actual_df.attr("copy")();
        py::object null_segment = py::str("__NULL__");
        // A category column takes the missing segment as a category of its own
        // (the last), or fillna refuses the new value.
        if (py::isinstance(seg_col.attr("dtype"), vm::pd().attr("CategoricalDtype")) &&
            !vm::truth(seg_col.attr("cat").attr("categories").attr("__contains__")(null_segment)))
            seg_col = seg_col.attr("cat").attr("add_categories")(null_segment);
        py::object filled = seg_col.attr("fillna")(null_segment);
        if (dask) {
            seg_col = filled;
        } else {
            vm::set_item(actual_df, group_name, filled);
            seg_col = vm::one_column(actual_df, group_name, who);
        }
    }
    auto [codes_obj, uniques] = vm::unpack2(seg_col.attr("factorize")(py::arg("sort") = true));
    auto codes = vm::c_view_of<int64_t>(codes_obj, "segment codes", who);
    std::vector<py::object> segments;
    for (py::handle u : uniques) segments.push_back(py::reinterpret_borrow<py::object>(u));
    std::vector<int64_t> slots(codes.data(), codes.data() + codes.shape(0));
    const int64_t n_seg = static_cast<int64_t>(segments.size());

    // One progress bar per segment over the variables.  Each variable's
    // expected side is binned once, during the first segment's bar, and
    // every segment counted in the same pass over the actual rows.
    std::vector<py::object> vars;
    std::vector<Expected> exps;
    std::vector<std::vector<std::vector<int64_t>>> counts;  // [var][segment][bin]
    std::vector<py::object> names{group_name, py::str("var")};
    DetailRows rows(names);
    for (int64_t s = 0; s < n_seg; ++s) {
        const py::object& seg = segments[static_cast<size_t>(s)];
        const std::string desc = "Processing group " + vm::py_str(seg);
        size_t v = 0;
        for (py::handle item : progress(varlist, desc.c_str())) {
            if (s == 0) {
                py::object var = vm::arg_str(item, "target_col");
                vars.push_back(var);
                exps.push_back(bin_expected(column_of(expected_df, var, who), o));
                if (dask) {
                    py::object uniq = vm::np().attr("array")(vm::builtin("list")(uniques), py::arg("dtype") = "object");
                    counts.push_back(dask_count_by_group(actual_df, var, group_name, uniq, exps.back(), o,
                                                         null_segment_added ? py::object(py::str("__NULL__"))
                                                                            : py::object(py::none())));
                } else {
                    counts.push_back(
                        count_by_slot(vm::one_column(actual_df, var, who), slots, n_seg, exps.back(), o));
                }
            }
            if (v >= vars.size()) break;  // the list grew after the first segment
            const auto& c = counts[v][static_cast<size_t>(s)];
            Psi p = compute_psi(exps[v], c, o, describe(vars[v], seg));
            py::dict rec;
            rec[group_name] = seg;
            rec["var"] = vars[v];
            rec["psi"] = p.value;
            records.append(rec);
            if (details) rows.add(exps[v], c, p, {seg, vars[v]});
            ++v;
        }
    }
    // The segment column in the category dtype of the caller's column (with
    // "__NULL__" last when it was added above).
    py::object psi = records_frame(records);
    vm::keep_category_dtype(psi, group_name, seg_col);
    if (!details) return psi;
    py::object detail = rows.frame();
    vm::keep_category_dtype(detail, group_name, seg_col);
    return with_details(psi, detail);
}

}  // namespace

void register_segments(py::module_& m) {
    define(m, "calculate_multigroup_psi_two_sets",
           {ann(vm::req("expected_df"), "pd.DataFrame"), ann(vm::req("actual_df"), "pd.DataFrame"),
            ann(vm::req("varlist"), "List[str]"),
            ann(vm::opt("group_by", py::none()), "Optional[Union[str, List[str]]]"),
            ann(vm::opt("buckets", py::int_(10)), "int"), ann(vm::opt("equal_freq", py::bool_(true)), "bool"),
            ann(vm::opt("min_bin_prop", py::float_(0.05)), "float"),
            ann(vm::opt("content", py::float_(1e-6)), "float"), ann(vm::opt("precision", py::int_(5)), "int"),
            ann(vm::opt("group_name", py::none()), "Optional[str]"),
            ann(vm::opt("return_details", py::bool_(false)), "bool")},
           calculate_multigroup, "", "Union[pd.DataFrame, Dict[str, pd.DataFrame]]");
}

}  // namespace drift_gauge
