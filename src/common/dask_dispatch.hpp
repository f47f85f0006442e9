// The one test an entry point makes before it takes its dask road: is the
// input a dask DataFrame / Series?  Answered without importing dask (only a
// program that imported it can hand one over); the road itself goes through
// Velmora.Core.Dask_Bridge.
#pragma once
#include "common/boundary.hpp"
#include "common/vm.hpp"

namespace vm {

inline bool is_dask(py::handle obj) {
    PyObject* mods = PyImport_GetModuleDict();
    if (!PyDict_GetItemString(mods, "dask")) return false;
    return truth(modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

// The empty pandas frame / series that stands for a dask collection's columns
// and dtypes, and a few made-up rows of them: dask's public make_meta and
// meta_nonempty.
inline py::object dask_meta(py::handle obj) { return modattr("dask.dataframe.utils", "make_meta")(obj); }
inline py::object dask_meta_nonempty(py::handle obj) {
    return modattr("dask.dataframe.utils", "meta_nonempty")(dask_meta(obj));
}

// The target column an object keeps with its in-memory frame for its later
// calls, read by the one 0/1 check when the object is given them, so an
// object is never built on a target no call of it could count.  A dask frame
// (checked by the pass that reads it), a frame without that column (its
// call names it) and no target are left alone.
inline void check_held_target(const py::object& frame, const py::object& name, const char* what) {
    if (frame.is_none() || name.is_none() || is_dask(frame) || !py::hasattr(frame, "columns")) return;
    if (!frame.attr("columns").contains(name)) return;
    require_binary_target(one_column(frame, name, what), name, what);
}

// A dask bridge function, looked up at call time.
inline py::object dask_bridge(const char* name) { return modattr("Velmora.Core.Dask_Bridge", name); }

// The dask frame with its listed categorical columns of unknown categories
// (read from Parquet, made by astype("category")) given the categories of
// their partitions, in one pass: an entry point that groups by a column, or
// reads its categories from the meta, calls it first.  Anything else comes
// back as it is.
inline py::object dask_known_categories(const py::object& frame, const py::object& columns) {
    if (!is_dask(frame)) return frame;
    return dask_bridge("known_categories")(frame, columns);
}

// An object every partition's task reads (a fitted binner, a scorecard, a
// mapping's settings), made one key of the task graph: it is pickled once and
// sent once to each worker that runs a task, not once with every task.
inline py::object shared_arg(const py::object& obj) {
    return py::module_::import("dask").attr("delayed")(obj, py::arg("pure") = false, py::arg("traverse") = false);
}

// check_columns' `targets` of one target column: {name: "target column 'name'"},
// so a target of text, dates or complex numbers gets the in-memory 0/1 refusal.
inline py::dict dask_target_named(const py::object& target) {
    py::dict named;
    named[target] = py::str("target column " + py_repr(target));
    return named;
}

// The target column of a dask frame checked as require_binary_target checks
// a pandas one (one pass): each partition's first four distinct values other
// than 0, 1 and missing, taken in partition order, hold the column's first
// four in row order, so the refusal names the values a pandas read of the
// same rows names, in the same order, and ends in "..." where it does.
inline void dask_require_binary_target(const py::object& frame, const py::object& target, const char* who) {
    py::object col = frame[target];
    py::list zo;
    zo.append(0);
    zo.append(1);
    py::object series = pd().attr("Series");
    py::object odd = col[col.attr("isin")(zo).attr("__invert__")() & col.attr("notnull")()];
    py::object firsts = odd.attr("map_partitions")(series.attr("drop_duplicates"))
                            .attr("map_partitions")(series.attr("head"), 4);
    py::tuple got = dask_bridge("compute")(firsts);
    py::object seen = got[0].attr("drop_duplicates")().attr("head")(4);
    if (py::len(seen) > 0) require_binary_target(seen, target, who);
}

// NotImplementedError "<who>: <what> needs the rows in memory and is not run
// on a dask frame; sample to pandas (...)".
[[noreturn]] inline void dask_not_implemented(const std::string& who, const std::string& what) {
    PyErr_SetString(PyExc_NotImplementedError,
                    (who + ": " + what +
                     " needs the rows in memory and is not run on a dask frame; sample to pandas "
                     "(ddf.sample(frac=...).compute()) and run it on the sample")
                        .c_str());
    throw py::error_already_set();
}

// NotImplementedError "<who>: decision-tree binning needs the rows in memory
// and is not run on a dask frame; ...", raised by every dask entry that
// bins before any pass.
[[noreturn]] inline void dask_no_tree(const std::string& who) {
    PyErr_SetString(PyExc_NotImplementedError,
                    (who +
                     ": decision-tree binning needs the rows in memory and is not run on a dask frame; "
                     "sample to pandas (ddf.sample(frac=...).compute()) and bin the sample, or bin without "
                     "tree_binning")
                        .c_str());
    throw py::error_already_set();
}

}  // namespace vm
