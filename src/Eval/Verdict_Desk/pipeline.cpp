// EvaluationPipeline: chained group and subset steps, one evaluation per
// final slice, results labelled per step and stacked level by level.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Runs a function over nested slices of a data frame and stacks the results. group_by and
// subset_by append step dicts to the Python object's steps list; apply gathers that list, func and
// its keywords into a Run and starts execute at step 0. execute cuts the current frame by one
// step, recurses into each slice that is large enough, and calls leaf once the steps are used up;
// merge joins the results on the way back up. The evaluation object is shared state: leaf points
// its data at the slice and restores it afterwards.
const char* kClassDoc =
    "链式调用的流水线对象，支持 .group_by() 和 .subset_by() 链式添加条件，\n"
    "最后通过 .apply(func) 执行。\n"
    "支持 func 返回 pandas.DataFrame 或 dict（值为 DataFrame）。";

const char* kGroupByDoc = R"(添加分组步骤：group_name 的每个取值（按首次出现顺序）一个切片，
行数不少于 min_size 时评估；标签列名 group_var_name 默认同 group_name。返回流水线本身。)";

const char* kSubsetByDoc = R"(添加子集步骤：condition_dict 的每个 (标签, 查询条件) 一个切片（空条件为全部行），
行数不少于 min_size 时评估；标签写入列 name（默认 "eval_subset"）。返回流水线本身。)";

const char* kApplyDoc = R"(对每个最终切片调用 func（只用关键字参数；评估对象的 data 在调用期间指向该切片，
func 若声明 current_data 参数则同时收到切片），给结果加上各步骤的标签列后逐层拼接。
某个切片上 func 抛出的普通异常记录为一行日志（"Error in group ..."）并以空结果代替。)";

// State of one apply call. The remembered result shape (_expected_columns, _expected_dict_keys) is
// kept on the Python object instead, so it outlasts the Run.
struct Run {
    py::object self;      // the pipeline
    py::object m_eval;
    py::object func;
    py::dict kwargs;
    bool wants_current = false;
    py::list steps;

    py::object expected(const char* name) const { return self.attr(name); }

    // Writes the tags into the frame in place, one column per step. leaf therefore copies a plain
    // frame result first, while frames inside a dict are labelled directly.
    static void label(const py::object& frame, const py::dict& meta) {
        for (auto item : meta) vm::set_item(frame, item.first, item.second);
    }

    py::object empty_result() const {
        py::object cols = expected("_expected_columns");
        if (cols.is_none()) return empty_frame();
        return vm::pd().attr("DataFrame")(py::arg("columns") = cols);
    }

    py::object empty_dict_or_frame(bool shaped_frames) const {
        py::object keys = expected("_expected_dict_keys");
        if (keys.is_none()) return shaped_frames ? empty_result() : empty_frame();
        py::dict d;
        for (py::handle k : keys) d[k] = empty_frame();
        return d;
    }

    // Evaluates func on one final slice. func may read the slice through m_eval.data, so that
    // attribute has to be swapped before the call and put back on success, on a logged error and
    // on a rethrown one.
    py::object leaf(const py::object& current, const py::dict& meta) {
        py::object previous = m_eval.attr("data");
        py::setattr(m_eval, "data", current);
        py::object res;
        try {
            try {
                // A fresh copy for each slice keeps current_data out of the shared kwargs. The
                // copy is shallow, so the argument values themselves are the same objects for each
                // slice.
                py::dict kw = py::reinterpret_steal<py::dict>(PyDict_Copy(kwargs.ptr()));
                if (wants_current) kw["current_data"] = current;
                res = func(**kw);
            } catch (py::error_already_set& e) {
                // KeyboardInterrupt and SystemExit do not derive from Exception, so they are
                // rethrown here, pass through the outer catch that restores data, and stop the
                // whole run.
                if (!e.matches(PyExc_Exception)) throw;
                log_info("Error in group " + vm::py_repr(meta) + ": " + vm::py_str(e.value()));
                res = empty_dict_or_frame(false);
            }
        } catch (...) {
            py::setattr(m_eval, "data", previous);
            throw;
        }
        py::setattr(m_eval, "data", previous);

        if (PyDict_Check(res.ptr())) {
            py::dict d = py::reinterpret_borrow<py::dict>(res);
            if (expected("_expected_dict_keys").is_none() && py::len(d) > 0) {
                // The first dict that has keys fixes the shape used for later slices that fail.
                py::setattr(self, "_expected_dict_keys", vm::builtin("list")(d.attr("keys")()));
            }
            // Iterates over a list of the keys, not the live view, because the loop writes back
            // into d.
            for (py::handle key : vm::builtin("list")(d.attr("keys")())) {
                py::object value = d[key];
                if (!value.is_none() && !is_empty(value)) {
                    label(value, meta);
                } else {
                    py::list one;
                    // A None or empty value becomes one row holding just the tags, so the slice
                    // stays visible under this key: tags {"month": 3} give a single row with month
                    // = 3. With no steps there are no tags, and an empty frame is used.
                    one.append(meta);
                    d[key] = py::len(meta) ? vm::pd().attr("DataFrame")(one) : empty_frame();
                }
            }
            return d;
        }
        const bool has_rows = !res.is_none() && !is_empty(res);
        if (has_rows && expected("_expected_columns").is_none()) {
            py::setattr(self, "_expected_columns", vm::builtin("list")(res.attr("columns")));
        }
        if (!has_rows) return empty_result();
        // Labels go on a copy, so a frame that func keeps or returns again does not gain the tag
        // columns.
        py::object out = copy_of(res);
        label(out, meta);
        return out;
    }

    // Compares through Python, so min_size may be any object that orders against an int; a failed
    // comparison (-1) is raised as the Python error. The bound is inclusive: 100 rows pass a limit
    // of 100.
    static bool at_least(size_t n, const py::object& limit) {
        const int r = PyObject_RichCompareBool(py::int_(n).ptr(), limit.ptr(), Py_GE);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }

    py::object merge(const py::list& results) const {
        // Reached when no slice of the step was large enough, or none gave a result.
        if (py::len(results) == 0) return empty_dict_or_frame(false);
        size_t n_dicts = 0;
        for (py::handle r : results) n_dicts += PyDict_Check(r.ptr()) ? 1 : 0;
        if (n_dicts != 0 && n_dicts != py::len(results)) {
            throw py::type_error(
                "EvaluationPipeline: the slices of one step returned both dicts and data frames; they cannot be combined");
        }
        if (n_dicts == 0) return concat(results, true);
        // The first dict decides the keys of the output. A later dict that lacks one of them
        // raises KeyError, and keys found only in later dicts are not carried over.
        py::dict first = results[0];
        py::dict out;
        for (auto item : first) {
            py::list parts;
            for (py::handle r : results) parts.append(r[item.first]);
            out[item.first] = concat(parts, true);
        }
        return out;
    }

    // Handles step idx on the current slice; meta holds the tags collected so far. With no steps
    // at all, func runs once on the whole frame with empty tags.
    py::object execute(size_t idx, const py::object& current, const py::dict& meta) {
        if (idx >= py::len(steps)) return leaf(current, meta);
        py::object step = steps[idx];
        py::object kind = step["type"];
        py::list collected;
        if (kind.equal(py::str("group"))) {
            py::object col = current[step["group_name"]];
            py::object var = step["group_var_name"];
            py::object min_size = step["min_size"];
            for (py::handle v : col.attr("unique")()) {
                py::object value = py::reinterpret_borrow<py::object>(v);
                py::object slice = current[equal_mask(col, value)];
                // A small slice is dropped before deeper steps see it and leaves no row or log
                // line. With a limit of 100, groups of 120 and 80 rows give one evaluation. Each
                // step applies its own limit to its own slice, so a group of 150 can pass and its
                // subset of 60 still be dropped.
                if (!at_least(nrows(slice), min_size)) continue;
                // Each slice tags its own copy, so the parent's meta is unchanged for the next
                // sibling. If two steps use the same tag name, the inner value replaces the outer
                // one.
                py::dict sub = py::reinterpret_steal<py::dict>(PyDict_Copy(meta.ptr()));
                sub[var] = value;
                py::object r = execute(idx + 1, slice, sub);
                if (!r.is_none()) collected.append(r);
            }
        } else if (kind.equal(py::str("subset"))) {
            py::object conditions = step["condition_dict"];
            py::object var = step["subset_var_name"];
            py::object min_size = step["min_size"];
            for (py::handle item : conditions.attr("items")()) {
                py::object name = item[py::int_(0)];
                py::object query = item[py::int_(1)];
                // The caller's condition text runs as given; an empty one keeps every row.
                py::object slice = query.equal(py::str("")) ? copy_of(current) : current.attr("query")(query);
                if (!at_least(nrows(slice), min_size)) continue;
                py::dict sub = py::reinterpret_steal<py::dict>(PyDict_Copy(meta.ptr()));
                sub[var] = name;
                py::object r = execute(idx + 1, slice, sub);
                if (!r.is_none()) collected.append(r);
            }
        } else {
            // group_by and subset_by store only the two types above, so this is for a steps list
            // changed by other means; the parent level skips the None.
            return py::none();
        }
        return merge(collected);
    }
};

py::object init(vm::Args& a) {
    py::object self = a[0];
    py::object m_eval = a.get("m_eval");
    py::object data = a.get("data");
    refuse_dask_frame(data, "EvaluationPipeline");
    py::setattr(self, "m_eval", m_eval);
    // Without data, the frame that m_eval holds now is kept. Assigning another frame to
    // m_eval.data later does not change what this pipeline slices.
    py::setattr(self, "original_data", data.is_none() ? py::object(m_eval.attr("data")) : data);
    py::setattr(self, "steps", py::list());
    py::setattr(self, "_expected_columns", py::none());
    py::setattr(self, "_expected_dict_keys", py::none());
    return py::none();
}

py::object group_by(vm::Args& a) {
    py::object self = a[0];
    // The keys written here are the ones execute reads back, so both places must change together.
    py::dict step;
    step["type"] = "group";
    step["group_name"] = a.get("group_name");
    step["group_var_name"] = a.get("group_var_name").is_none() ? a.get("group_name") : a.get("group_var_name");
    step["min_size"] = a.get("min_size");
    self.attr("steps").attr("append")(step);
    return self;
}

py::object subset_by(vm::Args& a) {
    py::object self = a[0];
    py::dict step;
    step["type"] = "subset";
    step["condition_dict"] = a.get("condition_dict");
    step["subset_var_name"] = a.get("name");
    step["min_size"] = a.get("min_size");
    self.attr("steps").attr("append")(step);
    return self;
}

py::object apply(vm::Args& a) {
    Run run;
    run.self = a[0];
    run.func = a.get("func");
    run.kwargs = py::reinterpret_borrow<py::dict>(a.get("kwargs"));
    py::object params = py::module_::import("inspect").attr("signature")(run.func).attr("parameters");
    // Looks for a parameter with exactly this name. A func that takes only **kwargs is not given
    // the slice and has to read it from m_eval.data.
    run.wants_current = params.contains("current_data");
    run.m_eval = run.self.attr("m_eval");
    // The steps are read but not cleared, so a second apply runs the same chain again, and steps
    // added in between extend it.
    run.steps = run.self.attr("steps");
    return run.execute(0, run.self.attr("original_data"), py::dict());
}

}  // namespace

void register_pipeline(py::module_& m) {
    const char* cls = "EvaluationPipeline";
    py::dict ns;
    ns["__doc__"] = py::str(kClassDoc);
    ns["__init__"] = vm::method(m, cls, "__init__", {vm::req("self"), vm::req("m_eval"), vm::opt("data", py::none())},
                                init);
    ns["group_by"] = vm::method(m, cls, "group_by",
                                {vm::req("self"), vm::req("group_name"), vm::opt("min_size", py::int_(100)),
                                 vm::opt("group_var_name", py::none())},
                                group_by, kGroupByDoc);
    ns["subset_by"] = vm::method(m, cls, "subset_by",
                                 {vm::req("self"), vm::req("condition_dict"), vm::opt("name", py::str("eval_subset")),
                                  vm::opt("min_size", py::int_(100))},
                                 subset_by, kSubsetByDoc);
    // Extra keywords are collected in kwargs and forwarded to func on each slice.
    ns["apply"] = vm::method(m, cls, "apply", {vm::req("self"), vm::req("func"), vm::varkw("kwargs")}, apply,
                             kApplyDoc);
    m.attr(cls) = vm::make_class(m, cls, py::tuple(), ns);
}

}  // namespace verdict_desk
