#include "common/frame_ops.hpp"

#include <cmath>

#include "common/bin_stats.hpp"
#include "common/boundary.hpp"

#include <exception>
#include <limits>

namespace vm {

py::object ownable(const py::object& values) {
    if (!py::isinstance<py::array>(values)) return values;
    const py::array arr = py::reinterpret_borrow<py::array>(values);
    const bool contiguous = arr.flags() & (py::array::c_style | py::array::f_style);
    return arr.writeable() && contiguous ? values : values.attr("copy")();
}

py::object with_columns(const py::object& frame, const std::vector<std::pair<py::object, py::object>>& cols) {
    py::object pd = vm::pd();
    py::object names = frame.attr("columns");
    // Each of the frame's columns becomes a block of its own: past as many
    // columns as are set, that costs more than the copies it saves (a sum over
    // 300 one-column blocks took 5x one over a 300-column block).
    if (static_cast<size_t>(py::len(names)) > cols.size()) return py::none();
    if (!truth(names.attr("is_unique")) || py::isinstance(names, pd.attr("MultiIndex"))) return py::none();
    // The frame's own columns go in as its Series (on the same index, so
    // nothing is aligned): pandas shares them and, on pandas 3, copies one
    // only when it is written.  Their numpy buffers are read-only views there,
    // and a frame built on those refused every later write.  A Series given
    // in `cols` is taken by position: a numpy column's own buffer (an
    // ExtensionArray wrapper would be checked for missing values on the way
    // in), any other column's array; an object column stays object.
    py::object np_dtype = vm::np().attr("dtype");
    py::object index = frame.attr("index");
    auto values_of = [&](const py::object& s) -> py::object {
        return py::isinstance(s.attr("dtype"), np_dtype) ? as_given(s.attr("to_numpy")(), index) : s.attr("array");
    };
    py::dict all;
    for (py::handle c : names) all[c] = frame[c];
    py::list added;
    for (const auto& [name, values] : cols) {
        if (!all.contains(name)) added.append(name);
        all[name] = py::isinstance(values, pd.attr("Series")) ? values_of(values) : as_given(ownable(values), index);
    }
    py::object order = names;
    if (py::len(added)) order = names.attr("append")(pd.attr("Index")(added)).attr("rename")(names.attr("name"));
    return pd.attr("DataFrame")(all, py::arg("index") = index, py::arg("columns") = order,
                                py::arg("copy") = false);
}

py::object as_text(py::handle series) {
    py::object col = py::reinterpret_borrow<py::object>(series);
    py::object str_type = vm::builtin("str");
    py::object text = col.attr("astype")(str_type);
    if (!py::isinstance(text, vm::pd().attr("Series"))) return text;
    py::object missing = text.attr("isna")();
    if (!vm::truth(missing.attr("any")())) return text;
    py::object cells = col.attr("astype")(vm::builtin("object")).attr("map")(str_type);
    return text.attr("where")(missing.attr("__invert__")(), cells);
}

py::object fillna(py::handle obj, py::handle value) {
    py::object o = py::reinterpret_borrow<py::object>(obj);
    py::object pd = vm::pd();
    if (PyUnicode_Check(value.ptr()) || PyDict_Check(value.ptr()) || py::isinstance(value, pd.attr("Series")) ||
        py::isinstance(value, pd.attr("DataFrame")))
        return o.attr("fillna")(value);
    py::object string_dtype = pd.attr("StringDtype");
    py::object object = vm::builtin("object");
    // A category column takes a fill value it does not list as a category of
    // its own, where it has a value to fill (pandas 2 refuses the value even
    // where none is missing).
    auto with_fill_category = [&](const py::object& col) -> py::object {
        py::object cats = col.attr("cat").attr("categories");
        if (truth(cats.attr("__contains__")(value)) || !truth(col.attr("isna")().attr("any")())) return py::none();
        py::list one;
        one.append(value);
        return col.attr("cat").attr("add_categories")(one);
    };
    py::object category_dtype = pd.attr("CategoricalDtype");
    if (py::isinstance(o, pd.attr("Series"))) {
        if (py::isinstance(o.attr("dtype"), string_dtype)) o = o.attr("astype")(object);
        if (py::isinstance(o.attr("dtype"), category_dtype)) {
            py::object widened = with_fill_category(o);
            if (widened.is_none()) return o.attr("copy")();
            o = widened;
        }
    } else if (py::isinstance(o, pd.attr("DataFrame")) && !vm::truth(o.attr("columns").attr("has_duplicates"))) {
        py::dict text, widened;
        for (py::handle item : o.attr("dtypes").attr("items")()) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            if (py::isinstance(pair[1], string_dtype)) text[pair[0]] = object;
            if (!py::isinstance(pair[1], category_dtype)) continue;
            py::object col = with_fill_category(o[pair[0]]);
            if (!col.is_none()) widened[pair[0]] = col;
        }
        if (py::len(text) > 0) o = o.attr("astype")(text);
        if (py::len(widened) > 0) {
            o = o.attr("copy")();
            for (auto kv : widened) set_item(o, kv.first, kv.second);
        }
    }
    return o.attr("fillna")(value);
}

void set_column(py::handle frame, py::handle name, const py::array& values, py::handle index) {
    py::object col = pd().attr("Series")(ownable(values), py::arg("index") = index, py::arg("dtype") = values.dtype(),
                                         py::arg("copy") = false);
    set_item(frame, name, col);
}

void set_values(py::handle frame, py::handle name, const py::object& values) {
    if (py::isinstance<py::array>(values) && py::reinterpret_borrow<py::array>(values).ndim() == 1) {
        set_column(frame, name, py::reinterpret_borrow<py::array>(values), frame.attr("index"));
        return;
    }
    py::object pandas = pd();
    if (py::isinstance(values, pandas.attr("api").attr("extensions").attr("ExtensionArray"))) {
        set_item(frame, name,
                 pandas.attr("Series")(values, py::arg("index") = frame.attr("index"), py::arg("copy") = false));
        return;
    }
    set_item(frame, name, values);
}

py::object frame_of(const std::vector<std::pair<py::object, py::object>>& cols, const py::object& index) {
    py::object pandas = pd();
    py::dict all;
    py::list names;
    for (const auto& [name, values] : cols) {
        if (!all.contains(name)) names.append(name);
        all[name] = as_given(ownable(values), index);
    }
    py::object order = pandas.attr("Index")(names);
    return pandas.attr("DataFrame")(all, py::arg("index") = index, py::arg("columns") = order,
                                    py::arg("copy") = false);
}

namespace {
// pandas hands back a column's own writable buffer (no copy-on-write): pandas
// 2 unless its copy_on_write option is on.
bool columns_written_in_place() {
    if (pandas_major() >= 3) return false;
    py::object on = pd().attr("get_option")("mode.copy_on_write");
    return !(py::isinstance<py::bool_>(on) && on.cast<bool>());
}
}  // namespace

void set_new_column(py::handle frame, py::handle name, py::ssize_t n, const py::dtype& dtype,
                    const std::function<void(py::array&)>& fill) {
    if (dtype.kind() == 'O' && columns_written_in_place()) {
        set_item(frame, name, py::none());
        py::array arr = py::array::ensure(py::reinterpret_borrow<py::object>(frame)[name].attr("to_numpy")());
        if (arr && arr.ndim() == 1 && arr.dtype().kind() == 'O' && arr.writeable() && arr.shape(0) == n &&
            (n == 0 || arr.strides(0) == static_cast<py::ssize_t>(sizeof(PyObject*)))) {
            fill(arr);
            return;
        }
    }
    py::array arr(dtype, std::vector<py::ssize_t>{n});
    fill(arr);
    set_column(frame, name, arr, frame.attr("index"));
}

py::object map_to_float(const py::object& labels, const py::object& mapping) {
    py::object np = vm::np(), pandas = pd();
    auto by_map = [&]() {
        py::object s = py::isinstance(labels, pandas.attr("Series")) ? labels : pandas.attr("Series")(labels);
        return s.attr("map")(mapping).attr("to_numpy")(py::arg("dtype") = "float64");
    };
    if (!PyDict_CheckExact(mapping.ptr()) || PyDict_Size(mapping.ptr()) == 0) return by_map();
    py::list keys;
    std::vector<double> values;
    for (auto item : py::reinterpret_borrow<py::dict>(mapping)) {
        PyObject* v = item.second.ptr();
        if (PyBool_Check(v) || !(PyFloat_CheckExact(v) || PyLong_CheckExact(v))) return by_map();
        const double d = PyFloat_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return by_map();
        }
        keys.append(item.first);
        values.push_back(d);
    }
    py::object object = builtin("object");
    py::object index = pandas.attr("Index")(keys, py::arg("dtype") = object);
    if (!truth(index.attr("is_unique"))) return by_map();
    py::object target = pandas.attr("Index")(labels, py::arg("dtype") = object, py::arg("copy") = false);
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> codes =
        np.attr("asarray")(index.attr("get_indexer")(target), py::arg("dtype") = "int64");
    const py::ssize_t n = codes.shape(0);
    py::array_t<double> out(n);
    const int64_t* c = codes.data();
    double* o = out.mutable_data();
    const int64_t nk = static_cast<int64_t>(values.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (py::ssize_t i = 0; i < n; ++i) o[i] = (c[i] >= 0 && c[i] < nk) ? values[static_cast<size_t>(c[i])] : nan;
    return std::move(out);
}

py::object as_given(const py::object& values, const py::object& index) {
    if (!py::isinstance(values, vm::np().attr("ndarray")) || py_str(values.attr("dtype").attr("kind")) != "O")
        return values;
    return pd().attr("Series")(values, py::arg("index") = index, py::arg("dtype") = values.attr("dtype"),
                               py::arg("copy") = false);
}

py::object text_dtype() {
    py::list one;
    one.append(py::str("a"));
    return pd().attr("Index")(one).attr("dtype");
}

void keep_category_dtype(py::handle out, py::handle name, py::handle source) {
    py::object dtype = source.attr("dtype");
    py::object category_dtype = pd().attr("CategoricalDtype");
    if (!py::isinstance(dtype, category_dtype) || !out.attr("columns").contains(name)) return;
    py::object column = py::reinterpret_borrow<py::object>(out)[name];
    py::object categories = dtype.attr("categories");
    py::object outside = column[column.attr("isin")(categories).attr("__invert__")() & column.attr("notna")()];
    if (py::len(outside)) {
        py::object all = categories.attr("append")(pd().attr("Index")(outside.attr("unique")()));
        dtype = category_dtype(all, py::arg("ordered") = dtype.attr("ordered"));
    }
    // The values as a Categorical: the frame's index (repeated labels of
    // stacked tables included) is not aligned against.
    set_item(out, name, column.attr("astype")(dtype).attr("array"));
}

FrameRestore::FrameRestore(const std::vector<py::object>& frames, const std::vector<std::string>& watched)
    : uncaught_(std::uncaught_exceptions()) {
    py::object df_type = pd().attr("DataFrame");
    for (const py::object& f : frames) {
        if (!f || !py::isinstance(f, df_type)) continue;
        bool seen = false;
        for (const Kept& k : kept_) seen = seen || k.frame.is(f);
        if (seen) continue;
        Kept k{f, f.attr("columns"), {}};
        for (const std::string& name : watched) {
            py::str key(name);
            if (!k.columns.contains(key)) continue;
            py::object current = f[key];
            // A duplicated name selects a frame; the call refuses such a column anyway.
            if (py::isinstance(current, df_type)) continue;
            k.values.emplace_back(key, current);
        }
        kept_.push_back(std::move(k));
    }
}

FrameRestore::~FrameRestore() {
    if (std::uncaught_exceptions() <= uncaught_) return;  // the call returned: its columns stay
    for (Kept& k : kept_) restore(k);
}

void FrameRestore::restore(Kept& k) noexcept {
    // Whatever the restore itself raises is dropped, and a Python error that is
    // pending on the way out is handed back untouched.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    try {
        py::list added;
        for (py::handle c : k.frame.attr("columns")) {
            if (!k.columns.contains(c)) added.append(c);
        }
        // Deleted one by one (pandas 3 deprecates drop's inplace).
        for (py::handle c : added)
            if (PyObject_DelItem(k.frame.ptr(), c.ptr()) < 0) throw py::error_already_set();
    } catch (...) {
    }
    for (auto& [name, series] : k.values) {
        try {
            py::object now = k.frame[name];
            if (!now.is(series)) set_item(k.frame, name, series);
        } catch (...) {
        }
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
}

py::object exact_group_sum() {
    return py::cpp_function([](const py::object& values) {
        py::object arr = values.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = vm::np().attr("nan"));
        auto v = vm::c_view_of<double>(arr, "values", "group sum");
        ExactSum sum;
        for (py::ssize_t i = 0; i < v.shape(0); ++i)
            if (!std::isnan(v.data()[i])) sum.add(v.data()[i]);
        return sum.value();
    }, py::name("sum"));
}

}  // namespace vm
