// Module top level and the helpers every area of the module shares.
#include "WOE/Grade_Mapper/grade_mapper.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/module_imports.hpp"

namespace grade_mapper {

void log_warning(const std::string& msg) {
    static PyObject* logging = nullptr;
    if (!logging) {
        logging = PyImport_ImportModule("logging");
        if (!logging) throw py::error_already_set();
    }
    py::reinterpret_borrow<py::object>(logging).attr("warning")(py::str(msg));
}

bool assertions_on() {
    py::object flags = py::module_::import("sys").attr("flags");
    return flags.attr("optimize").cast<long>() == 0;
}

std::string text_of(py::handle v) { return vm::py_str(v); }

py::object rows_named(const py::object& table, const char* col, py::handle name) {
    const py::str text(name);
    // A duplicated name column would be read as its rows interleaved.
    py::object values = vm::one_column(table, py::str(col), "WOE mapping table");
    py::array arr = vm::c_view(values.attr("to_numpy")(py::arg("dtype") = "O"), "names", "WOE mapping table", -1,
                               py::dtype("O"));
    const py::ssize_t n = arr.shape(0);
    py::array_t<bool> mask(n);
    bool* out = mask.mutable_data();
    const auto* src = static_cast<PyObject* const*>(arr.data());
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* v = src[i];
        // Compared as Python text, so a name that is not valid UTF-8 matches
        // exactly itself.  A name read back as a number (a CSV column of
        // numeric-looking names) still matches by its text.
        py::object cell = PyUnicode_Check(v) ? py::reinterpret_borrow<py::object>(v) : py::str(v);
        const int cmp = PyUnicode_Compare(cell.ptr(), text.ptr());
        if (cmp == -1 && PyErr_Occurred()) throw py::error_already_set();
        out[i] = cmp == 0;
    }
    return table[py::array(mask)];
}

py::object series_on(const py::object& values, const py::object& index) {
    return vm::pd().attr("Series")(values, py::arg("index") = index);
}

bool FrameAssembler::has(const py::object& name) const {
    if (pending_.contains(name)) return true;
    int r = PySequence_Contains(base_.attr("columns").ptr(), name.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object FrameAssembler::get(const py::object& name) const {
    if (pending_.contains(name)) return series_on(pending_[name], base_.attr("index"));
    return vm::one_column(base_, name, "mapping_woe");
}

void FrameAssembler::set(const py::object& name, const py::object& values) {
    if (pending_.contains(name)) {
        pending_[name] = values;
        return;
    }
    int r = PySequence_Contains(base_.attr("columns").ptr(), name.ptr());
    if (r < 0) throw py::error_already_set();
    if (r == 1) {
        own();
        // An object array (bin numbers, bin labels) stays an object column,
        // as the binning and the dask path give it.
        vm::set_values(base_, name, values);
        return;
    }
    pending_[name] = values;
}

void FrameAssembler::drop(const py::object& name) {
    if (pending_.contains(name)) {
        if (PyDict_DelItem(pending_.ptr(), name.ptr()) < 0) throw py::error_already_set();
        return;
    }
    int r = PySequence_Contains(base_.attr("columns").ptr(), name.ptr());
    if (r < 0) throw py::error_already_set();
    if (r == 1) {
        own();
        if (PyObject_DelItem(base_.ptr(), name.ptr()) < 0) throw py::error_already_set();
    }
}

void FrameAssembler::own() {
    if (owned_) return;
    base_ = base_.attr("copy")();
    owned_ = true;
}

py::object FrameAssembler::finish() {
    if (py::len(pending_) == 0) {
        own();
        return base_;
    }
    py::object pd = vm::pd();
    py::object index = base_.attr("index");
    // The pending columns are put in once, here, so only the columns that
    // stay are made the result's own (a read-only view of the binning frame's
    // column is copied there; bin columns are often dropped before).
    std::vector<std::pair<py::object, py::object>> cols;
    for (auto kv : pending_)
        cols.emplace_back(py::reinterpret_borrow<py::object>(kv.first), py::reinterpret_borrow<py::object>(kv.second));
    if (owned_) {
        // Our own frame (a dask partition's shallow copy, or a copy already
        // made): the new columns join it without a copy (a concat would merge
        // the float columns into one block, a copy of every column).
        py::object out = vm::with_columns(base_, cols);
        if (!out.is_none()) {
            pending_ = py::dict();
            base_ = out;
            return out;
        }
    }
    py::object added = vm::frame_of(cols, index);
    py::list parts;
    parts.append(base_);
    parts.append(added);
    // Joining copies the frame's blocks unless it is already our own copy
    // (pandas 3 copies lazily and deprecates concat's copy).
    py::dict kw;
    kw["axis"] = 1;
    if (vm::pandas_major() < 3) kw["copy"] = py::bool_(!owned_);
    py::object out = pd.attr("concat")(parts, **kw);
    pending_ = py::dict();
    base_ = out;
    owned_ = true;
    return out;
}

void register_setup(py::module_& m) {
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();
    m.attr("logging") = py::module_::import("logging");
    vm::from_import(m, "Velmora.Core.Cut_Engine", {"run_binning", "super_binning", "get_bin_range_list"});
    vm::from_import(m, "Velmora.Core.Trend_Probe", {"calculate_slope_manual"});
    vm::from_import(m, "Velmora.Core.utils", {"calc_iv", "calc_woe"});
}

}  // namespace grade_mapper
