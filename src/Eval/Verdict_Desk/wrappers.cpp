// The subset, target-label and group wrappers and the multi-dimensional
// evaluation built from them: one evaluation per slice of the object's data,
// the results stacked with a column naming the slice.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Repeats an evaluation function over slices of the object's data and stacks the resulting tables
// with a column naming the slice. The function is not handed a frame: run_on points self.data at
// the slice, and self.dep at the target where needed, calls the function and sets the attributes
// back. Because of that the wrappers nest: multi_dim_eval runs multi_subset_wrapper for each group
// column, which calls multi_ylabel_wrapper, which calls the actual evaluation. The object is the
// shared state during a run, so two evaluations on the same object must not overlap.
const char* kSubsetDoc = R"(按命名子集重复评估。

condition_dict 的每个 (标签, 查询条件)：空条件取全部行，否则用 DataFrame.query 取行；
行数大于 min_subset_size 时，把对象的 data 指向该子集，以关键字参数调用 func，
结果加 subset_var_name 列（子集标签）后纵向拼接。None 或空结果被丢弃；
一个结果都没有时返回只有一行、一列（最后一个子集标签）的表。

参数:
    condition_dict (dict | None): 默认对象的 subset_condition_dict
    subset_var_name (str): 标签列名，默认 "eval_subset"
    func (callable | None): 评估函数，默认对象的 model_perf_compare
    min_subset_size (int): 默认 10
    **kwargs: 传给 func
)";

const char* kYlabelDoc = R"(按目标标签重复评估。

对 ylabels 的每个目标列，取该列不缺失的行，把对象的 data 指向这些行、dep 指向该标签，
以关键字参数调用 eval_func，结果加 ylabel_var_name 列后纵向拼接；结束后恢复 data 和 dep。

参数:
    ylabels (list | None): 默认对象的 eval_ylabels
    ylabel_var_name (str): 标签列名，默认 "eval_ylabel"
    eval_func (callable | None): 默认对象的 model_perf_compare
    **kwargs: 传给 eval_func
)";

const char* kGroupDoc = R"(按分组列的取值重复评估。

group_name 的每个取值（按首次出现的顺序；缺失值不成组）：按值取行，行数大于
min_subset_size 时把对象的 data 指向该组，以关键字参数调用 group_eval_func，
结果加 group_var_name 列（组值）后纵向拼接。
group_name 为 None 时：给了 group_eval_func 则在当前数据上调用一次并原样返回，否则返回空表。

参数:
    group_name (str | None): 分组列
    group_var_name (str): 组值列名，默认 "group_name"
    group_eval_func (callable | None): 默认对象的 model_perf_compare（仅 group_name 给出时）
    min_subset_size (int): 默认 10
    **kwargs: 传给 group_eval_func
)";

const char* kDimDoc = R"(多维评估：分组列 × 子集 × 目标标签。

对 grp_namelist 的每个分组列，用 multi_subset_wrapper 嵌套 multi_ylabel_wrapper 评估
每个子集的每个目标标签；评估函数有 grp_name 参数时按该分组列分组评估，
最后把各分组列合并成 value_name 一列（组值），var_name 列说明来自哪个分组列。

参数:
    condition_dict (dict | None): 默认对象的 subset_condition_dict
    eval_ylabels (list | None): 默认对象的 eval_ylabels
    grp_namelist (list | None): 默认对象的 grp_namelist
    eval_func (callable | None): 默认对象的 model_perf_compare
    subset_var_name, ylabel_var_name, var_name, value_name: 四个标签列名
    **kwargs: 传给 multi_subset_wrapper（可含 min_subset_size），其余传给评估函数
)";

// Runs `call` with the object's data (and dep) pointed at a slice, and sets
// them back afterwards, also when the call raises.
py::object run_on(const py::object& self, const py::object& rows, const py::object& entry, const py::object* dep,
                  const py::object* old_dep, const std::function<py::object()>& call) {
    // The evaluation finds its rows through the object, so the slice has to be in place before the
    // call. Callers give dep and old_dep together, or null for both to leave the object's target
    // alone.
    py::setattr(self, "data", rows);
    if (dep) py::setattr(self, "dep", *dep);
    py::object res;
    try {
        res = call();
    } catch (...) {
        // pybind11's exception object has already taken over the pending Python error, so
        // attributes can be set here before it is rethrown.
        py::setattr(self, "data", entry);
        if (old_dep) py::setattr(self, "dep", *old_dep);
        throw;
    }
    // entry is the copy the wrapper made at its start, so after a run self.data is a frame with
    // the same content but a different object from the one set before.
    py::setattr(self, "data", entry);
    if (old_dep) py::setattr(self, "dep", *old_dep);
    return res;
}

// The copy is shallow: each call gets its own dictionary, but a list or frame inside it is the
// same object for every slice.
py::dict fresh(const py::object& kwargs) { return py::reinterpret_steal<py::dict>(PyDict_Copy(kwargs.ptr())); }

bool more_than(size_t n, const py::object& limit) {
    // Python does the comparison, so the limit may be a float as well as an int, and one that
    // cannot be compared with an int raises. It is strict: with a limit of 10, a slice of 10 rows
    // is skipped and one of 11 is evaluated.
    const int r = PyObject_RichCompareBool(py::int_(n).ptr(), limit.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object multi_subset_wrapper(vm::Args& a) {
    py::object self = a[0];
    // Slices are cut from this copy and not from self.data, which changes during the loop. Each
    // condition therefore applies to the full entry data, not to the previous subset.
    py::object entry = copy_of(self.attr("data"));
    py::object conditions = a.get("condition_dict");
    py::object label_col = a.get("subset_var_name");
    py::object func = a.get("func");
    py::object min_size = a.get("min_subset_size");
    py::object kwargs = a.get("kwargs");
    if (conditions.is_none()) conditions = self.attr("subset_condition_dict");
    if (func.is_none()) func = self.attr("model_perf_compare");
    // Neither the argument nor the object supplies conditions, so nothing is evaluated, not even
    // the whole frame.
    if (conditions.is_none()) return empty_frame();

    py::list results;
    py::object last_label;
    for (py::handle item : conditions.attr("items")()) {
        py::object label = item[py::int_(0)];
        py::object query = item[py::int_(1)];
        // Recorded before the size test, so that a skipped subset can still provide the label for
        // the fallback table at the end.
        last_label = label;
        log_info("INFO:: Multi_Subset_Eval: Running Subset " + vm::py_str(label));
        // The caller's own condition text is run as given: that is the feature.
        py::object rows = (PyUnicode_Check(query.ptr()) && py::len(query) == 0) ? copy_of(entry)
                                                                                 : copy_of(entry.attr("query")(query));
        if (!more_than(nrows(rows), min_size)) continue;
        py::object res = run_on(self, rows, entry, nullptr, nullptr, [&] { return func(**fresh(kwargs)); });
        // The function must return None or something with an "empty" attribute, such as a
        // DataFrame. Dropping empty tables here also removes a subset for which
        // multi_ylabel_wrapper produced nothing.
        if (res.is_none() || is_empty(res)) continue;
        results.append(labelled_copy(res, label_col, label));
    }
    if (py::len(results)) return concat(results);
    // A null label means the dictionary had no entries. With entries but no results, the table
    // below has one row: conditions "new" and "old" that are both too small give a single
    // eval_subset value, "old".
    if (!last_label) return empty_frame();
    py::dict cols;
    py::list one;
    one.append(last_label);
    cols[label_col] = one;
    return vm::pd().attr("DataFrame")(cols);
}

py::object multi_ylabel_wrapper(vm::Args& a) {
    py::object self = a[0];
    py::object entry = copy_of(self.attr("data"));
    // Read before the loop, because run_on overwrites dep for each label and needs the earlier
    // value to set it back.
    py::object old_dep = self.attr("dep");
    py::object labels = a.get("ylabels");
    py::object label_col = a.get("ylabel_var_name");
    py::object func = a.get("eval_func");
    py::object kwargs = a.get("kwargs");
    if (labels.is_none()) labels = self.attr("eval_ylabels");
    if (func.is_none()) func = self.attr("model_perf_compare");

    py::list results;
    for (py::handle l : labels) {
        py::object label = py::reinterpret_borrow<py::object>(l);
        log_info("INFO:: Multi_yLabel_Eval: Running Label " + vm::py_str(label));
        // Rows without an outcome for this target are left out: values [1, missing, 0] keep the
        // first and third row. Each label starts again from entry, so a gap in one target does not
        // remove rows for another.
        py::object rows = copy_of(entry[vm::one_column(entry, label, kClass).attr("notna")()]);
        // There is no minimum size here; a label is skipped only when no row has a value for it.
        if (nrows(rows) == 0) continue;
        py::object res = run_on(self, rows, entry, &label, &old_dep, [&] { return func(**fresh(kwargs)); });
        // Only None is dropped. An empty table stays in the list, unlike in multi_subset_wrapper.
        if (res.is_none()) continue;
        results.append(labelled_copy(res, label_col, label));
    }
    return py::len(results) ? concat(results) : empty_frame();
}

py::object multi_group_wrapper(vm::Args& a) {
    py::object self = a[0];
    py::object group = a.get("group_name");
    py::object label_col = a.get("group_var_name");
    py::object func = a.get("group_eval_func");
    py::object min_size = a.get("min_subset_size");
    py::object kwargs = a.get("kwargs");
    // Without a group column there is no slicing: a given function runs once on the object's data
    // as it stands, and its result gets no label column.
    if (group.is_none()) {
        if (func.is_none()) return empty_frame();
        return func(**fresh(kwargs));
    }
    py::object entry = copy_of(self.attr("data"));
    if (func.is_none()) func = self.attr("model_perf_compare");

    // Groups by value, in order of first appearance; missing values form none.
    py::object column = vm::one_column(entry, group, kClass);
    py::object values = column.attr("drop_duplicates")();
    // Column values [2, 1, missing, 2] leave 2 and 1, in that order. tolist then turns numpy
    // numbers into plain Python ones, which become the labels.
    values = values[values.attr("notna")()];
    py::list results;
    for (py::handle v : values.attr("tolist")()) {
        py::object value = py::reinterpret_borrow<py::object>(v);
        log_info("INFO:: Multi_Group_Eval: Running Group " + vm::py_str(value));
        // The mask is built from entry's own column, so its index matches entry whatever frame
        // self.data pointed at in between.
        py::object rows = copy_of(entry[equal_mask(column, value)]);
        if (!more_than(nrows(rows), min_size)) continue;
        py::object res = run_on(self, rows, entry, nullptr, nullptr, [&] { return func(**fresh(kwargs)); });
        if (res.is_none()) continue;
        results.append(labelled_copy(res, label_col, value));
    }
    return py::len(results) ? concat(results) : empty_frame();
}

py::object multi_dim_eval(vm::Args& a) {
    py::object self = a[0];
    py::object conditions = a.get("condition_dict");
    py::object labels = a.get("eval_ylabels");
    py::object groups = a.get("grp_namelist");
    py::object func = a.get("eval_func");
    py::object kwargs = a.get("kwargs");
    if (conditions.is_none()) conditions = self.attr("subset_condition_dict");
    if (labels.is_none()) labels = self.attr("eval_ylabels");
    if (groups.is_none()) groups = self.attr("grp_namelist");
    if (func.is_none()) func = self.attr("model_perf_compare");
    if (groups.is_none() || py::len(groups) == 0) {
        throw py::value_error("multi_dim_eval: grp_namelist is empty; there is nothing to evaluate");
    }
    py::object params = py::module_::import("inspect").attr("signature")(func).attr("parameters");
    // Only a parameter actually named grp_name counts; a function that merely accepts **kwargs
    // does not. Without it the evaluation still runs once per group column with the same
    // arguments, and only the var_name label differs.
    const bool with_group = params.contains("grp_name");

    py::list parts;
    for (py::handle g : groups) {
        py::object name = py::reinterpret_borrow<py::object>(g);
        log_info("INFO:: Multi_Dim_Eval: Running Group " + vm::py_str(name));
        py::dict kw;
        kw["condition_dict"] = conditions;
        kw["subset_var_name"] = a.get("subset_var_name");
        kw["func"] = self.attr("multi_ylabel_wrapper");
        // multi_subset_wrapper has no parameter for ylabels, ylabel_var_name, eval_func or
        // grp_name, so they travel through its **kwargs to multi_ylabel_wrapper. That one takes
        // the first three and forwards grp_name to the evaluation function.
        kw["ylabels"] = labels;
        kw["ylabel_var_name"] = a.get("ylabel_var_name");
        kw["eval_func"] = func;
        if (with_group) kw["grp_name"] = name;
        for (auto item : py::reinterpret_borrow<py::dict>(kwargs)) {
            // Plain assignment would silently replace a value set above, so a clash raises the
            // error Python gives for a repeated keyword. For example, func is not a parameter of
            // multi_dim_eval, so passing it lands in kwargs and collides here, while
            // min_subset_size goes through.
            if (kw.contains(item.first)) {
                PyErr_Format(PyExc_TypeError,
                             "Model_Verdict_Desk.multi_subset_wrapper() got multiple values for keyword argument '%U'",
                             item.first.ptr());
                throw py::error_already_set();
            }
            kw[item.first] = item.second;
        }
        py::object res = self.attr("multi_subset_wrapper")(**kw);
        parts.append(labelled_copy(res, a.get("var_name"), name));
    }
    py::object out = concat(parts);
    if (!with_group) return out;

    py::object columns = out.attr("columns");
    for (py::handle g : groups) {
        // The group columns are merged only if every one of them is in the stacked table. If one
        // is absent, for instance because its run gave only the one-row fallback table, the result
        // is returned with its group columns unmerged.
        if (!columns.contains(g)) return out;
    }
    // The first present value among the group columns, in list order.
    py::object value;
    py::list drop;
    for (py::handle g : groups) {
        py::object col = out[g];
        // Selecting a name that occurs more than once in the columns yields a DataFrame; the first
        // of those columns is used.
        if (vm::truth(vm::builtin("isinstance")(col, vm::pd().attr("DataFrame")))) {
            col = col.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
        }
        // Object arrays let text from one group column and numbers from another share the merged
        // result.
        py::object vals = col.attr("to_numpy")(py::arg("dtype") = "object");
        if (!value) {
            // The copy keeps the gap filling below from writing into the data of the table itself.
            value = vals.attr("copy")();
        } else {
            py::object gap = vm::pd().attr("isna")(value);
            // Only rows still missing take the next column's value. For groups city and age, city
            // [A, B, missing, missing] and age [missing, missing, 30, 40] merge to [A, B, 30, 40].
            value.attr("__setitem__")(gap, vals[gap]);
        }
        // A group listed twice in grp_namelist is entered once in the drop list.
        if (!drop.contains(g)) drop.append(g);
    }
    // Stacking can repeat row labels, so the Series takes the table's own index and the values
    // stay in row order.
    py::object series = vm::pd().attr("Series")(value, py::arg("index") = out.attr("index"),
                                                py::arg("dtype") = "object");
    // infer_objects gives an all-number result a numeric type again; a mix of text and numbers
    // stays object.
    vm::set_item(out, a.get("value_name"), series.attr("infer_objects")());
    return out.attr("drop")(py::arg("columns") = drop);
}

}  // namespace

void add_wrappers(const py::module_& m, py::dict& ns) {
    // These methods are built with vm::method directly and so declare no types. None of them has a
    // data parameter, which leaves the pandas_only check to look at the object's data.
    ns["multi_subset_wrapper"] = vm::method(
        m, kClass, "multi_subset_wrapper",
        {vm::req("self"), vm::opt("condition_dict", py::none()), vm::opt("subset_var_name", py::str("eval_subset")),
         vm::opt("func", py::none()), vm::opt("min_subset_size", py::int_(10)), vm::varkw("kwargs")},
        pandas_only("multi_subset_wrapper", multi_subset_wrapper), kSubsetDoc);
    ns["multi_ylabel_wrapper"] = vm::method(
        m, kClass, "multi_ylabel_wrapper",
        {vm::req("self"), vm::opt("ylabels", py::none()), vm::opt("ylabel_var_name", py::str("eval_ylabel")),
         vm::opt("eval_func", py::none()), vm::varkw("kwargs")},
        pandas_only("multi_ylabel_wrapper", multi_ylabel_wrapper), kYlabelDoc);
    ns["multi_group_wrapper"] = vm::method(
        m, kClass, "multi_group_wrapper",
        {vm::req("self"), vm::opt("group_name", py::none()), vm::opt("group_var_name", py::str("group_name")),
         vm::opt("group_eval_func", py::none()), vm::opt("min_subset_size", py::int_(10)), vm::varkw("kwargs")},
        pandas_only("multi_group_wrapper", multi_group_wrapper), kGroupDoc);
    // min_subset_size is not declared here: a given value passes through kwargs to
    // multi_subset_wrapper, and otherwise that method's default of 10 applies.
    ns["multi_dim_eval"] = vm::method(
        m, kClass, "multi_dim_eval",
        {vm::req("self"), vm::opt("condition_dict", py::none()), vm::opt("eval_ylabels", py::none()),
         vm::opt("grp_namelist", py::none()), vm::opt("eval_func", py::none()),
         vm::opt("subset_var_name", py::str("eval_subset")), vm::opt("ylabel_var_name", py::str("eval_ylabel")),
         vm::opt("var_name", py::str("group_name")), vm::opt("value_name", py::str("group_value")),
         vm::varkw("kwargs")},
        pandas_only("multi_dim_eval", multi_dim_eval), kDimDoc);
}

}  // namespace verdict_desk
