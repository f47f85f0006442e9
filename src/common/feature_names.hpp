// The caller's feature names of a fitted LightGBM classifier.
//
// LightGBM rewrites feature names inside the booster ("monthly income" comes
// back as "monthly_income"), and the classifier's feature_name_ /
// feature_names_in_ (and those a calibration wrapper copies from it) give
// the rewritten names, which may name no column of the caller's data.  Our
// training functions record, on the classifier they return, the caller's
// column names next to the booster's (under kCallerNamesAttr; the record
// travels with the classifier into model files).  Every place that hands
// such names back to the caller maps them to the caller's by position when
// they are the booster's names recorded (a classifier refitted on other
// columns keeps what the booster says).
#pragma once
#include "common/vm.hpp"

namespace vm {

inline constexpr const char* kCallerNamesAttr = "_velmora_feature_names";

// Record the caller's names (the columns of the training features, when
// they are a frame) on a fitted LightGBM classifier.
inline void record_feature_names(py::handle estimator, py::handle x) {
    if (!py::hasattr(x, "columns")) return;
    py::dict rec;
    rec["caller"] = builtin("list")(x.attr("columns"));
    rec["booster"] = builtin("list")(estimator.attr("booster_").attr("feature_name")());
    py::setattr(estimator, kCallerNamesAttr, rec);
}

namespace detail {

// getattr(obj, name), or a null handle when it is missing or fails.
inline py::object attr_quiet(py::handle obj, const char* name) {
    PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
    if (!v) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(v);
}

// The record on `model`, or on the classifier a calibration wrapper (or a
// meta-estimator's `estimator_`) holds.
inline py::object find_record(py::handle model, int depth = 0) {
    if (depth > 8 || model.is_none()) return py::object();
    if (py::object rec = attr_quiet(model, kCallerNamesAttr)) return PyDict_Check(rec.ptr()) ? rec : py::object();
    if (py::object cc = attr_quiet(model, "calibrated_classifiers_")) {
        py::object first;
        try {
            if (py::len(cc) > 0) first = cc[py::int_(0)];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
        if (first) {
            if (py::object inner = attr_quiet(first, "estimator")) return find_record(inner, depth + 1);
        }
    }
    if (py::object inner = attr_quiet(model, "estimator_")) return find_record(inner, depth + 1);
    return py::object();
}

}  // namespace detail

// `names` (read from `model` or its booster) as the caller's names, a list,
// when they are the booster's names recorded for it; else a null handle.
inline py::object caller_feature_names(py::handle model, py::handle names) {
    if (names.is_none()) return py::object();
    py::object rec = detail::find_record(model);
    if (!rec) return py::object();
    PyObject* caller = PyDict_GetItemString(rec.ptr(), "caller");
    PyObject* booster = PyDict_GetItemString(rec.ptr(), "booster");
    if (!caller || !booster || !PyList_Check(caller)) return py::object();
    py::object given = builtin("list")(names);
    py::list as_text;
    for (py::handle n : given) as_text.append(py::str(n));
    if (!as_text.equal(py::handle(booster))) return py::object();
    return builtin("list")(py::handle(caller));
}

}  // namespace vm
