// Helpers shared by the module's areas: scoring a data set with a model, the
// binning and bin index of the gains tables, their shared bin edges and total
// row, and the per-group pieces of the grouped tables.
#include "Eval/Perf_Ledger/perf_ledger.hpp"
#include "common/bin_stats.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/frame_ops.hpp"
#include "common/logit_kernels.hpp"

namespace perf_ledger {

bool dask_input(py::handle obj) {
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

py::object model_score(const py::object& data, const py::object& model, const py::object& varlist) {
    if (dask_input(data)) {
        // Scored lazily, partition by partition, on the workers.
        py::list cols = vm::builtin("list")(varlist);
        vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, cols, py::str("gains table"));
        py::object np = vm::np(), pd = vm::pd();
        py::dict meta_cols;
        py::object dt = vm::logistic_proba_dtype(model, data[cols].attr("dtypes"));
        meta_cols[py::int_(0)] = np.attr("empty")(0, py::arg("dtype") = dt);
        meta_cols[py::int_(1)] = np.attr("empty")(0, py::arg("dtype") = dt);
        py::object meta = pd.attr("DataFrame")(meta_cols);
        py::object proba = data[cols].attr("map_partitions")(vm::modattr("Velmora.Core.Dask_Bridge", "_score_part"),
                                                             model, py::str("predict_proba"), py::dict(), meta,
                                                             py::arg("meta") = meta);
        return proba[py::int_(1)];
    }
    py::object all = py::slice(py::none(), py::none(), py::none());
    py::object X = data.attr("loc")[py::make_tuple(all, varlist)];
    // A LogisticRegression's scores row by row, as a dask partition gets them.
    py::object proba = vm::logistic_proba(model, X);
    return proba[py::make_tuple(all, 1)];
}

namespace {

[[noreturn]] void refuse_text_target(const py::object& dep, const py::object& dtype, const char* what) {
    PyErr_Format(PyExc_TypeError, "%s: target column %s must hold numbers (1 bad, 0 good), got %s values", what,
                 vm::py_repr(dep).c_str(), vm::py_str(dtype).c_str());
    throw py::error_already_set();
}

// The rule below read from a dask frame's schema: text of every dtype
// refused from it; a category by its categories (known first when only the
// partitions know them); dates, durations, complex numbers and objects
// read in one pass of a few values, for the values the refusal names.
void check_dask_target(const py::object& data, const py::object& dep, const char* what) {
    py::list cols;
    cols.append(dep);
    vm::dask_bridge("check_columns")(data, cols, py::tuple(), py::str(what));
    py::object frame = vm::dask_known_categories(data, cols);
    py::object dtype = frame[dep].attr("dtype");
    py::object types = vm::pd().attr("api").attr("types");
    py::object kind = py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))
                          ? py::object(dtype.attr("categories").attr("dtype")) : dtype;
    const bool object = kind.equal(vm::np().attr("dtype")("O"));
    if (!object && vm::truth(types.attr("is_string_dtype")(kind))) refuse_text_target(dep, dtype, what);
    if (!object && vm::truth(types.attr("is_bool_dtype")(kind))) return;
    if (!object && vm::truth(types.attr("is_numeric_dtype")(kind)) && !vm::truth(types.attr("is_complex_dtype")(kind)))
        return;
    py::tuple got = vm::dask_parts::dask_label_check(frame, dep);
    py::list odd = got[1];
    if (object) {
        for (py::handle v : odd)
            if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) refuse_text_target(dep, dtype, what);
        if (odd.empty()) return;
    }
    vm::refuse_target(vm::pd().attr("Series")(odd, py::arg("dtype") = "object"), "target column " + vm::py_repr(dep),
                      what);
}

}  // namespace

void check_target(const py::object& data, const py::object& dep, const char* what) {
    if (dask_input(data)) return check_dask_target(data, dep, what);
    py::object tg = vm::one_column(data, dep, what);
    py::object dtype = tg.attr("dtype");
    py::object types = vm::pd().attr("api").attr("types");
    py::object kind = py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))
                          ? py::object(dtype.attr("categories").attr("dtype")) : dtype;
    const bool object = dtype.equal(vm::np().attr("dtype")("O"));
    const bool text = !object && vm::truth(types.attr("is_string_dtype")(kind));
    // Any numbers (amounts too) pass; dates, durations and complex numbers
    // get the shared 0/1 check's refusal, text of every dtype this table's own.
    if (!object && !text) {
        vm::numeric_target(tg, dep, what);
        return;
    }
    try {
        if (text) throw py::type_error("text");
        // Numbers held as objects are numbers; text is not, '1' and '0' included.
        if (object)
            for (py::handle v : tg.attr("dropna")())
                if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) throw py::type_error("text");
        vm::float_column(tg);
    } catch (py::type_error&) {
        refuse_text_target(dep, dtype, what);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        refuse_text_target(dep, dtype, what);
    }
}

void check_score_target(const py::object& data, const py::object& score, const py::object& dep, const char* what) {
    vm::distinct_columns(score, dep, what, "score", "dep");
    py::object column;
    if (dask_input(data)) {
        // The score's dtype, read by the same rule (a category by the
        // categories its partitions hold).
        py::list cols;
        cols.append(score);
        vm::dask_bridge("check_columns")(data, cols, py::tuple(), py::str(what));
        // (Text among a category's categories is no score on either pandas line.)
        column = vm::dask_parts::column_meta_values(data, score);
    } else {
        column = vm::one_column(data, score, what);
    }
    const std::string subject = "score column " + vm::py_repr(score);
    // The table bins the score column's own numbers.
    if (py::object(column.attr("dtype")).equal(vm::np().attr("dtype")("O")))
        throw py::type_error(std::string(what) + ": " + subject + " must be numeric, got dtype object");
    vm::score_numbers(column, subject, what);
    check_target(data, dep, what);
}

py::list shared_edges(const py::object& table) {
    py::object labels = self_attr("get_bin_range_list")(table.attr("reset_index")());
    py::list extra;
    extra.append(py::float_(-std::numeric_limits<double>::infinity()));
    extra.append(py::float_(std::numeric_limits<double>::infinity()));
    py::object all = py::reinterpret_steal<py::object>(PyNumber_Add(labels.ptr(), extra.ptr()));
    if (!all) throw py::error_already_set();
    return vm::builtin("sorted")(vm::builtin("list")(vm::builtin("set")(all)));
}

py::list bin_level_names() {
    py::list l;
    l.append(py::str(kBinNum));
    l.append(py::str(kBinRange));
    return l;
}

py::object binned_scores(vm::Args& a) {
    py::dict kw = a.pick({"data", "score", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                          "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna", "spec_values",
                          "tree_binning", "random_state", "ascending"});
    kw["return_edges"] = true;
    kw["bin_colnames"] = py::make_tuple(kBinNum, kBinRange);
    return vm::unpack2(self_attr("super_binning")(**kw)).first;
}

py::object bin_index(const std::vector<py::object>& nums, const std::vector<py::object>& labels) {
    py::list lvl_a, lvl_b;
    for (const auto& v : nums) lvl_a.append(v);
    for (const auto& v : labels) lvl_b.append(v);
    return vm::pd().attr("MultiIndex").attr("from_arrays")(py::make_tuple(lvl_a, lvl_b),
                                                           py::arg("names") = bin_level_names());
}

py::object append_total_row(const py::object& table, const py::object& total) {
    py::list parts;
    parts.append(table);
    parts.append(total);
    py::object out = vm::pd().attr("concat")(parts);
    out.attr("index").attr("names") = bin_level_names();
    return out;
}

py::object forward_scored(vm::Args& a, const char* what, const char* target, std::initializer_list<const char*> keys) {
    py::object data = a.get("data");
    const py::object& model = a.get("model");
    const py::object& varlist = a.get("varlist");
    py::object score = a.get("score");
    if (int code = score_input_code(score, model, varlist)) return py::int_(code);
    vm::FrameRestore keep({data}, written_columns());
    if (vm::is_none(score)) {
        require_rows(data, what);
        // The target is checked before the model's score goes into the frame.
        check_target(data, a.get("dep"), what);
        vm::set_values(data, py::str("_mdl_scr"), model_score(data, model, varlist));
        score = py::str("_mdl_scr");
    }
    py::dict kw = a.pick(keys);
    kw["data"] = data;
    kw["score"] = score;
    return self_attr(target)(**kw);
}

void check_group_column(const py::object& grp_name, const py::object& score, const py::object& dep, const char* what) {
    if (!vm::is_none(score)) vm::distinct_columns(grp_name, score, what, "grp_name", "score");
    vm::distinct_columns(grp_name, dep, what, "grp_name", "dep");
}

namespace {

bool is_dask_frame(py::handle obj) {
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

// A dask frame's column, checked against its schema (the pandas path's KeyError).
py::object dask_column(const py::object& data, const py::object& col, const char* who) {
    py::list cols;
    cols.append(col);
    vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, py::tuple(), py::str(who));
    return data[col];
}

}  // namespace

py::object group_column(const py::object& data, const py::object& col, const char* what) {
    return vm::group_values(vm::one_column(data, col, what));
}

py::object group_mask(const py::object& column, const py::object& value) {
    py::list one;
    one.append(value);
    return column.attr("isin")(one);
}

py::object group_rows(const py::object& data, const py::object& col, const py::object& value) {
    // On a dask frame the selection stays lazy.
    if (is_dask_frame(data)) {
        dask_column(data, col, "group rows");
        py::dict keys;
        keys[col] = value;
        return vm::dask_bridge("_rows_where")(data, keys);
    }
    return data[group_mask(group_column(data, col, "group rows"), value)];
}

std::vector<py::object> sized_groups(const py::object& data, const py::object& col, const py::object& min_size,
                                     std::vector<py::object>* sizes) {
    // On a dask frame one pass counts the rows per distinct value (missing
    // included) and the groups are read off that small table the same way.
    py::object column, dask_counts;
    if (is_dask_frame(data)) {
        // The groups of a categorical column in the order of pandas' frame of the same rows.
        py::list one_col;
        one_col.append(col);
        py::object values = dask_column(vm::dask_known_categories(data, one_col), col, "groups");
        // Each partition's pyarrow text read as the pandas path reads it: dask
        // counts a dictionary column's values wrongly on pandas 2 (the
        // partitions' dictionaries mixed up).
        py::object meta = vm::dask_meta(values), read = vm::group_values(meta);
        const bool converted = !read.is(meta);
        if (converted) values = values.attr("map_partitions")(vm::dask_bridge("_group_values"), py::arg("meta") = read);
        py::object counted = vm::modattr("Velmora.Core.Dask_Bridge", "compute")(
            values.attr("value_counts")(py::arg("dropna") = false, py::arg("split_out") = 1).attr("to_frame")(),
            py::arg("desc") = "groups")[py::int_(0)];
        dask_counts = counted.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
        column = vm::pd().attr("Series")(dask_counts.attr("index"));
        // dask's counts key the missing rows NaN: None, as the partitions hold
        // them (in an object column: pandas 3 reads the counts' keys as str,
        // whose missing value stays NaN).
        if (converted && py::object(read.attr("dtype")).equal(vm::np().attr("dtype")("O")))
            column = column.attr("astype")("object").attr("where")(column.attr("notna")(), py::none());
    } else {
        column = group_column(data, col, "groups");
    }
    py::list values = column.attr("sort_values")(py::arg("ascending") = true).attr("unique")().attr("tolist")();
    std::vector<py::object> kept;
    for (py::handle v : values) {
        // Counted from the mask: the group's rows are not copied out here.
        py::object mask = group_mask(column, py::reinterpret_borrow<py::object>(v));
        py::object n = dask_counts ? py::int_(dask_counts.attr("to_numpy")().attr("__getitem__")(mask.attr("to_numpy")()).attr("sum")())
                                   : py::int_(mask.attr("sum")());
        const int ok = PyObject_RichCompareBool(n.ptr(), min_size.ptr(), Py_GE);
        if (ok < 0) throw py::error_already_set();
        if (ok) {
            kept.push_back(py::reinterpret_borrow<py::object>(v));
            if (sizes) sizes->push_back(n);
        }
    }
    return kept;
}

py::object empty_bin_table(const py::object& columns) {
    py::object pd = vm::pd();
    py::object index = pd.attr("MultiIndex").attr("from_tuples")(py::list(), py::arg("names") = bin_level_names());
    return pd.attr("DataFrame")(py::list(), py::arg("columns") = columns, py::arg("index") = index);
}

py::object stack_frames(const py::list& parts) {
    if (py::len(parts) == 1) return parts[0];
    return vm::pd().attr("concat")(parts);
}

py::object stack_groups(const py::object& first, const std::vector<py::object>& groups, const py::object& data,
                        const py::object& grp_name, const py::object& grp_colname,
                        const std::function<py::object(const py::object& rows)>& table_of) {
    py::list parts;
    parts.append(first);
    for (size_t i = 1; i < groups.size(); ++i) {
        py::object part = table_of(group_rows(data, grp_name, groups[i]));
        vm::set_item(part, grp_colname, groups[i]);
        parts.append(part);
    }
    return stack_frames(parts);
}

}  // namespace perf_ledger
