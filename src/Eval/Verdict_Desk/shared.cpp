// The module's namespace and the frame helpers its methods share.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_ops.hpp"
#include "common/show.hpp"
#include "common/module_imports.hpp"

#include <pybind11/eval.h>

namespace verdict_desk {

namespace {

// The module's namespace, where the declared types are evaluated (the module is
// not importable by name while its top level runs).
PyObject* g_scope = nullptr;

// Fills the module's namespace and supplies the building blocks the evaluation methods share:
// typed signatures, the refusal of dask frames, argument tests, row masks and the stacking of
// labelled tables. register_namespace has to run before typed or a typed_method with a return
// type, because both evaluate their type text in the dictionary it stores in g_scope. A method
// made by typed_method runs behind pandas_only, so its body starts only after the frame check. The
// mask helpers give boolean Series for row selection, while labelled_copy and concat build the
// stacked result tables.
py::object eval_type(const char* expr) {
    return py::eval(expr, py::reinterpret_borrow<py::dict>(g_scope));
}

}  // namespace

void register_namespace(py::module_& m) {
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    m.attr("inspect") = py::module_::import("inspect");
    vm::from_import(m, "typing", {"List", "Dict", "Optional", "Callable", "Any", "Union"});
    vm::from_import(m, "Velmora.Eval.Perf_Ledger",
                    {"get_perf_summary", "get_gains_table", "get_gains_table_by_cust_metrics", "cross_risk"});
    py::object logging = py::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("logger") = logging.attr("getLogger")(kModule);
    // The strong reference keeps the dictionary alive for later eval_type calls. It is the
    // module's live dictionary, not a copy, so a class added to the module afterwards can be named
    // in a type expression too.
    g_scope = Py_NewRef(m.attr("__dict__").ptr());
}

vm::Param typed(vm::Param p, const char* annotation) {
    // The expression is evaluated at registration, so a name that is not yet in the module raises
    // while the class is being built, not when the method is called.
    p.annotation = eval_type(annotation);
    return p;
}

void refuse_dask_frame(const py::object& frame, const std::string& who) {
    if (!vm::is_dask(frame)) return;
    PyErr_SetString(PyExc_NotImplementedError,
                    (who + ": the evaluation desk takes pandas frames only and is not run on a dask frame; "
                           "compute the frame first (ddf.compute(), or a sample: ddf.sample(frac=...).compute()), "
                           "or call get_perf_summary, get_gains_table or PerformanceEvaluator, which run on "
                           "dask, directly")
                        .c_str());
    throw py::error_already_set();
}

vm::Impl pandas_only(const char* method, vm::Impl impl) {
    // The method name is copied into a std::string, so the closure does not depend on how long the
    // caller's pointer stays valid.
    return [impl = std::move(impl), method = std::string(method)](vm::Args& a) {
        // The constructor is reported under the class name alone, another method as class and
        // method, for example "Model_Verdict_Desk.pipe".
        const std::string who = method == "__init__" ? std::string(kClass) : std::string(kClass) + "." + method;
        for (size_t i = 0; i < a.size(); ++i)
            if (a.name(i) == "data") refuse_dask_frame(a[i], who);
        // Checking the object as well catches a dask frame assigned to its data attribute after
        // construction. __init__ is left out because it is the call that sets the object up, and
        // the None default covers an object without the attribute.
        if (method != "__init__" && a.size() > 0 && a.name(0) == "self")
            refuse_dask_frame(py::getattr(a[0], "data", py::none()), who);
        return impl(a);
    };
}

py::object typed_method(const py::module_& m, const char* cls, const char* name, std::vector<vm::Param> params,
                        vm::Impl impl, const char* doc, const char* ret) {
    py::object f = vm::method(m, cls, name, std::move(params), pandas_only(name, std::move(impl)), doc);
    // The annotations are read back from the finished signature, so __annotations__ and
    // inspect.signature agree.
    py::object sig = f.attr("__signature__");
    py::dict ann;
    py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::object a = p.attr("annotation");
        // A parameter declared without typed, such as self, carries the Parameter.empty marker and
        // gets no entry.
        if (!a.is(empty)) ann[p.attr("name")] = a;
    }
    if (ret) {
        py::object r = eval_type(ret);
        py::dict kw;
        kw["return_annotation"] = r;
        // Signature objects are immutable, so the return type goes into a replaced copy that is
        // set on the function.
        f.attr("__signature__") = sig.attr("replace")(**kw);
        ann["return"] = r;
    }
    f.attr("__annotations__") = ann;
    return f;
}

py::object arg_opt_bool(py::handle v, const char* name) {
    // The test is by identity: 1, 0 and numpy's own bool scalars are refused, although they
    // compare equal to True or False.
    if (v.is_none() || v.ptr() == Py_True || v.ptr() == Py_False) return py::reinterpret_borrow<py::object>(v);
    vm::raise_arg_type(name, "bool", v);
}

py::object arg_opt_float(py::handle v, const char* name) {
    if (v.is_none()) return py::reinterpret_borrow<py::object>(v);
    PyNumberMethods* nb = Py_TYPE(v.ptr())->tp_as_number;
    // Looking at the type's slots lets ints and numpy numbers through but stops text: a str such
    // as "0.05" has neither slot, though Python's float() would parse it.
    if (!PyFloat_Check(v.ptr()) && !(nb && (nb->nb_float || nb->nb_index))) vm::raise_arg_type(name, "float", v);
    return vm::arg_float(v, name);
}

py::object copy_of(py::handle frame) { return frame.attr("copy")(); }

py::object empty_frame() { return vm::pd().attr("DataFrame")(); }

py::object concat(const py::list& parts, bool ignore_index) {
    py::dict kw;
    if (ignore_index) kw["ignore_index"] = true;
    return vm::pd().attr("concat")(parts, **kw);
}

py::object labelled_copy(const py::object& frame, const py::object& col, const py::object& value) {
    // The label goes into a copy, so the table passed in does not gain the column.
    py::object out = copy_of(frame);
    vm::set_item(out, col, value);
    return out;
}

py::object stack_by_score(const py::dict& tables) {
    py::list parts;
    for (auto item : tables) {
        parts.append(labelled_copy(py::reinterpret_borrow<py::object>(item.second), py::str("score_name"),
                                   py::reinterpret_borrow<py::object>(item.first)));
    }
    // pandas.concat raises ValueError on an empty list, so the dict needs at least one table. Row
    // labels may repeat afterwards: tables labelled 0, 1 and 0, 2 stack to 0, 1, 0, 2.
    return concat(parts);
}

py::object as_mask(const py::object& compared) {
    // Nullable columns compare to <NA>, which selects no row.
    return compared.attr("fillna")(false).attr("astype")(vm::builtin("bool"));
}

py::object equal_mask(const py::object& column, const py::object& value) {
    return as_mask(column.attr("__eq__")(value));
}

// Score and target names select rows as text names (a base score that is
// still None, or a number, is refused as a type error before any row is read).
void require_text_name(py::handle name) {
    if (PyUnicode_Check(name.ptr())) return;
    PyErr_Format(PyExc_TypeError, "%s: a score or target name must be a string, got %R (%s)", kClass, name.ptr(),
                 Py_TYPE(name.ptr())->tp_name);
    throw py::error_already_set();
}

py::object positive_mask(const py::object& frame, const py::list& names) {
    for (py::handle n : names) require_text_name(n);
    py::object mask;
    for (py::handle n : names) {
        py::object score = vm::score_numbers(vm::one_column(frame, n, kClass), "score column " + vm::py_repr(n), kClass);
        py::object gt = as_mask(score.attr("__gt__")(0));
        // A null mask means no column has been read yet; later columns are ANDed in. Columns [1,
        // 0, 3] and [2, 5, missing] give [T, F, T] and [T, T, F], so only the first row stays.
        mask = mask ? py::object(mask.attr("__and__")(gt)) : gt;
    }
    // With no names there is no condition and every row is selected. Using the frame's own index
    // lets the mask align with it.
    if (!mask) mask = vm::pd().attr("Series")(true, py::arg("index") = frame.attr("index"));
    return mask;
}

py::object positive_rows(const py::object& frame, const py::list& names) {
    return frame[positive_mask(frame, names)];
}

py::object present_mask(const py::object& frame, const py::list& names) {
    for (py::handle n : names) require_text_name(n);
    py::object mask;
    for (py::handle n : names) {
        // Only presence counts here: a score of 0 or -1 passes, whereas positive_mask rejects it.
        py::object ok = vm::one_column(frame, n, kClass).attr("notna")();
        mask = mask ? py::object(mask.attr("__and__")(ok)) : ok;
    }
    if (!mask) mask = vm::pd().attr("Series")(true, py::arg("index") = frame.attr("index"));
    return mask;
}

bool is_empty(const py::object& frame) { return vm::truth(frame.attr("empty")); }

size_t nrows(const py::object& frame) { return py::len(frame); }

void require_base_score(const py::object& self, const char* method) {
    if (!self.attr("base_score").is_none()) return;
    throw py::type_error(std::string(kClass) + "." + method +
                         ": base_score is not set; give base_score=<score column> when making the desk, "
                         "or call get_base_score(model) first");
}

py::list score_list(const py::object& self) {
    py::list out;
    out.append(self.attr("base_score"));
    // Nothing is deduplicated, so a base score that is also listed in comp_scrlist appears twice.
    for (py::handle s : self.attr("comp_scrlist")) out.append(s);
    return out;
}

void show(const py::object& obj) { vm::display(obj); }

void log_info(const std::string& msg) { vm::log_info(self_attr("logger"), msg); }

}  // namespace verdict_desk
