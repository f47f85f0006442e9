// Argument declarations of the module: exact built-in types, int and float
// conversions, annotations.
#include "Model/Prune_Walk/prune_walk.hpp"
#include "common/arg_checks.hpp"

namespace prune_walk {

namespace {

using Check = py::object (*)(py::handle, const char*, bool);

// The binding layer's exact-type check; a refused subclass gets a note.
py::object exact(Check check, py::handle v, const char* name, bool allow_none, PyTypeObject* tp,
                 const char* tname) {
    try {
        return check(v, name, allow_none);
    } catch (py::error_already_set& e) {
        // Only an instance of the wanted type or of a subclass gets the note: an OrderedDict
        // refused for a dict does, a list refused for a dict keeps the plain error. The note is
        // added to the exception object in flight, and the bare throw passes that same error on.
        if (e.matches(PyExc_TypeError) && PyObject_TypeCheck(v.ptr(), tp)) {
            e.value().attr("add_note")("subclasses of built-in types are refused: pass a plain " +
                                       std::string(tname) + " for '" + name + "'");
        }
        throw;
    }
}

}  // namespace

py::object exact_list(py::handle v, const char* name, bool allow_none) {
    return exact(vm::arg_list, v, name, allow_none, &PyList_Type, "list");
}
py::object exact_str(py::handle v, const char* name, bool allow_none) {
    return exact(vm::arg_str, v, name, allow_none, &PyUnicode_Type, "str");
}
py::object exact_dict(py::handle v, const char* name, bool allow_none) {
    return exact(vm::arg_dict, v, name, allow_none, &PyDict_Type, "dict");
}
py::object exact_tuple(py::handle v, const char* name, bool allow_none) {
    return exact(vm::arg_tuple, v, name, allow_none, &PyTuple_Type, "tuple");
}

py::object int_arg(py::handle v, const char* name) { return vm::arg_int(v, name, false); }

py::object opt_float_arg(py::handle v, const char* name) {
    if (v.is_none() || PyFloat_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    PyNumberMethods* nb = Py_TYPE(v.ptr())->tp_as_number;
    // A str also has a number table, for its % operator, so a null test on the table alone would
    // let it through; the three conversion slots are what tell numbers apart. 3 becomes 3.0, while
    // "3" raises TypeError.
    if (!nb || (!nb->nb_float && !nb->nb_index && !nb->nb_int)) vm::raise_arg_type(name, "float", v);
    const double d = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a valid result and the error signal of PyFloat_AsDouble, so only a pending
    // exception marks a failure.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
}

RoundNumbers round_numbers(const vm::Args& a) {
    RoundNumbers r;
    r.seed = int_arg(a.get("seed"), "seed");
    r.num_boost_round = int_arg(a.get("num_boost_round"), "num_boost_round");
    r.early_stopping_rounds = int_arg(a.get("early_stopping_rounds"), "early_stopping_rounds");
    r.threshold = vm::arg_float(a.get("cum_importance_threshold"), "cum_importance_threshold");
    r.min_vars = int_arg(a.get("min_vars"), "min_vars");
    r.ret_perf = vm::truth(a.get("ret_perf"));
    r.nbins = int_arg(a.get("nbins"), "nbins");
    // Counts are checked after every conversion, so a wrong type in nbins is reported before a bad
    // value in num_boost_round. seed and min_vars get no count check.
    vm::check_count(r.num_boost_round, "num_boost_round");
    vm::check_count(r.early_stopping_rounds, "early_stopping_rounds");
    vm::check_count(r.nbins, "nbins");
    return r;
}

vm::Param ann(vm::Param p, const char* annotation) {
    p.annotation = py::str(annotation);
    return p;
}

void set_return_annotation(const py::object& fn, const char* annotation) {
    py::object sig = fn.attr("__signature__");
    // Signature objects are immutable, so a changed copy replaces the old one. The function must
    // already carry a `__signature__`.
    fn.attr("__signature__") = sig.attr("replace")(py::arg("return_annotation") = py::str(annotation));
    py::dict anns;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
        py::object a = p.attr("annotation");
        // A parameter without an annotation, such as self, holds the `empty` marker and is left
        // out, as Python does for ordinary functions.
        if (!a.is(p.attr("empty"))) anns[p.attr("name")] = a;
    }
    anns["return"] = py::str(annotation);
    fn.attr("__annotations__") = anns;
}

}  // namespace prune_walk
