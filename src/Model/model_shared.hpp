// Small interpreter helpers the model modules (Logit_Desk, Boost_Desk,
// Prune_Walk) share.  Header-only: each module is its own extension.
#pragma once
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/frame_columns.hpp"
#include "common/vm.hpp"

namespace model_shared {

// `a == text` with the interpreter's comparison (False for other types,
// whatever their __eq__ returns for a str).
inline bool equals_str(py::handle a, const char* text) {
    PyObject* r = PyObject_RichCompare(a.ptr(), py::str(text).ptr(), Py_EQ);
    if (!r) throw py::error_already_set();
    return vm::truth(py::reinterpret_steal<py::object>(r));
}

// `key in container`.
inline bool contains(py::handle container, py::handle key) {
    const int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
inline bool has_key(py::handle mapping, const char* key) { return contains(mapping, py::str(key)); }

// getattr(obj, name) or a null handle when the attribute is missing (other
// errors of the lookup pass through).
inline py::object attr_or_null(py::handle obj, const char* name) {
    PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(v);
}

// proba[:, 1]: the event (class 1) column of a probability array.
inline py::object column1(const py::object& proba) {
    return proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

// The install command of a missing boosting library's hint: the release the
// `boost` extra of pyproject.toml requires, quoted so that a shell does not
// read ">=" as a redirection, and the extra that brings it.
#define VELMORA_LGB_INSTALL "pip install \"lightgbm>=4.7.0\" (or Velmora's [boost] extra)"
#define VELMORA_XGB_INSTALL "pip install \"xgboost-cpu>=3.4.1\" (or Velmora's [boost] extra)"

// Import a library; its ImportError becomes ImportError(hint), raised while
// the original is handled (so it stays attached as the context).
inline py::object import_or_hint(const char* module, const char* hint) {
    try {
        return py::module_::import(module);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        py::raise_from(e, PyExc_ImportError, hint);
        throw py::error_already_set();
    }
}

// scikit-learn's FrozenEstimator when `cv` is 'prefit' and the installed
// release has it (the replacement of the deprecated, later removed,
// cv='prefit'), else a null handle.
inline py::object frozen_estimator_for(py::handle cv) {
    if (!equals_str(cv, "prefit")) return py::object();
    try {
        return py::module_::import("sklearn.frozen").attr("FrozenEstimator");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return py::object();
    }
}

// The interpreter's TypeError for `func(..., key=..., **extra)` when `extra`
// holds `key` too: "<module>.<qualname>() got multiple values for keyword
// argument '<key>'".
[[noreturn]] inline void raise_multiple_values(py::handle func, py::handle key) {
    std::string name;
    py::object qual = attr_or_null(func, "__qualname__");
    py::object mod = attr_or_null(func, "__module__");
    name = qual ? vm::py_str(qual) : vm::py_str(func);
    if (mod && !mod.is_none() && !equals_str(mod, "builtins")) name = vm::py_str(mod) + "." + name;
    throw py::type_error(name + "() got multiple values for keyword argument '" + vm::py_str(key) + "'");
}

// frame[names] (a list of names, or one name), where every name must select
// exactly one column: a duplicated column name raises the boundary's
// ValueError naming it instead of handing more columns on than were asked
// for.  Missing names keep pandas' KeyError.
inline py::object select_columns(const py::object& frame, const py::object& names, const char* what) {
    // Sparse and pyarrow columns as the plain columns they hold: a model fits
    // on their values as on a numpy frame's.
    py::object out = vm::plain_columns(frame[names]);
    if (!py::isinstance(out, vm::pd().attr("DataFrame"))) return vm::plain_backing(out);
    const bool many = !PyUnicode_Check(names.ptr()) && !PyBytes_Check(names.ptr()) && !PyTuple_Check(names.ptr()) &&
                      PyObject_HasAttrString(names.ptr(), "__iter__");
    if (!many) {
        vm::one_column(frame, names, what);   // raises: one name, several columns
        return out;
    }
    if (py::len(out.attr("columns")) != py::len(names)) {
        for (py::handle name : names) vm::one_column(frame, name, what);
    }
    // Names held as a str subclass (numpy's str_, kept as it is in an object
    // column index on pandas 2) become plain str: scikit-learn reads only
    // plain str labels as feature names, and pandas 3 stores them so.
    py::list labels;
    bool renamed = false;
    for (py::handle c : out.attr("columns")) {
        if (PyUnicode_Check(c.ptr()) && !PyUnicode_CheckExact(c.ptr())) {
            labels.append(py::str(c));
            renamed = true;
        } else {
            labels.append(c);
        }
    }
    if (renamed) out = out.attr("set_axis")(labels, py::arg("axis") = 1);
    return out;
}

// The feature columns as a model reads them (select_columns), each a column
// of numbers: text, dates and complex numbers are refused by name before any
// fit or score; pyarrow decimals and float16 columns are read as float64
// (float32 features keep the model's float32 scores).
inline py::object features_of(const py::object& data, const py::object& varlist, const char* what) {
    py::object x = select_columns(data, varlist, what);
    if (vm::is_dask(data) || !py::isinstance(x, vm::pd().attr("DataFrame"))) return x;
    for (py::handle item : x.attr("dtypes").attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        vm::require_numeric_column(kv[1], kv[0], what);
    }
    return vm::wide_number_columns(x, py::none());
}

// The boundary's ValueError when a name of `names` that the frame has selects
// several of its columns; names the frame lacks are left to the caller.
inline void refuse_duplicated(const py::object& frame, const py::object& names, const char* what) {
    py::object cols = frame.attr("columns");
    if (!vm::truth(cols.attr("has_duplicates"))) return;
    for (py::handle name : names)
        if (contains(cols, name)) vm::one_column(frame, name, what);
}


}  // namespace model_shared
