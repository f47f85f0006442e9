#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/binning_kernels.hpp"
#include "common/frame_ops.hpp"

#include <cerrno>
#include <limits>

namespace vm {

py::object one_column(py::handle frame, py::handle name, const char* what) {
    py::object col = frame[name];
    py::object df_type = pd().attr("DataFrame");
    if (py::isinstance(col, df_type)) {
        py::ssize_t k = py::len(col.attr("columns"));
        const bool duplicated = truth(frame.attr("columns").attr("has_duplicates"));
        throw py::value_error(std::string(what) + ": column " + py_repr(name) + " selects " + std::to_string(k) +
                              (duplicated ? " columns (the data frame has a duplicated column name); give each "
                                            "column a unique name"
                                          : " columns; give the name of one column"));
    }
    return plain_backing(col);
}

namespace {
// A pyarrow string_view column as the large_string column of its text:
// pandas reads no value of a string_view column (nor asks its kind, compares,
// groups or converts it), so it is read as text is.  Any other Series as it is.
py::object text_of_view(const py::object& s) {
    py::object dtype = s.attr("dtype");
    if (!py::isinstance(dtype, pd().attr("ArrowDtype"))) return s;
    py::object pa = py::module_::import("pyarrow");
    py::object types = pa.attr("types");
    if (!py::hasattr(types, "is_string_view") || !truth(types.attr("is_string_view")(dtype.attr("pyarrow_dtype"))))
        return s;
    py::object text = pa.attr("array")(s.attr("array")).attr("cast")(pa.attr("large_string")());
    return pd().attr("Series")(pd().attr("arrays").attr("ArrowExtensionArray")(text), py::arg("index") = s.attr("index"),
                               py::arg("name") = s.attr("name"));
}
}  // namespace

namespace {
bool is_view_dtype(py::handle dtype) {
    if (!py::isinstance(dtype, pd().attr("ArrowDtype"))) return false;
    py::object types = py::module_::import("pyarrow").attr("types");
    return py::hasattr(types, "is_string_view") && truth(types.attr("is_string_view")(dtype.attr("pyarrow_dtype")));
}
}  // namespace

py::object readable_text(py::handle obj) {
    py::object o = py::reinterpret_borrow<py::object>(obj);
    if (py::isinstance(o, pd().attr("DataFrame"))) {
        py::object out;
        py::ssize_t i = 0;
        // Every frame a call is given is scanned: one class test per column.
        const py::object arrow = pd().attr("ArrowDtype");
        for (py::handle dtype : o.attr("dtypes")) {
            if (PyObject_IsInstance(dtype.ptr(), arrow.ptr()) == 1 && is_view_dtype(dtype)) {
                py::object col =
                    o.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(i))];
                if (!out) out = o.attr("copy")(py::arg("deep") = false);
                // A new array in the copy's column: the caller's frame keeps its own.
                out.attr("isetitem")(i, text_of_view(col));
            }
            ++i;
        }
        return out ? out : o;
    }
    if (py::isinstance(o, pd().attr("Series"))) return text_of_view(o);
    const bool index = py::isinstance(o, pd().attr("Index"));
    if ((!index && !py::isinstance(o, pd().attr("api").attr("extensions").attr("ExtensionArray"))) ||
        !is_view_dtype(o.attr("dtype")))
        return o;
    py::object pa = py::module_::import("pyarrow");
    py::object text = pd().attr("arrays").attr("ArrowExtensionArray")(
        pa.attr("array")(index ? o.attr("array") : o).attr("cast")(pa.attr("large_string")()));
    return index ? pd().attr("Index")(text, py::arg("name") = o.attr("name")) : text;
}

void write_back(const py::object& caller, const py::object& copy) {
    py::object mine = caller.attr("columns"), theirs = copy.attr("columns");
    const bool unique = truth(mine.attr("is_unique")) && truth(theirs.attr("is_unique"));
    py::list gone;
    if (unique)
        for (py::handle name : mine)
            if (!truth(theirs.attr("__contains__")(name))) gone.append(name);
    if (!gone.empty()) caller.attr("drop")(py::arg("columns") = gone, py::arg("inplace") = true);
    for (py::handle name : theirs) {
        if (!truth(mine.attr("__contains__")(name))) {
            set_item(caller, name, copy[name]);
            continue;
        }
        if (!unique) continue;
        py::object old = caller[name], now = copy[name];
        // The text column read for the call is the caller's own column.
        if (is_view_dtype(old.attr("dtype"))) continue;
        if (old.attr("dtype").equal(now.attr("dtype")) && truth(old.attr("equals")(now))) continue;
        set_item(caller, name, now);
    }
}

py::object plain_dtype(py::handle dtype_in, bool missing) {
    py::object dtype = py::reinterpret_borrow<py::object>(dtype_in);
    if (!py::isinstance(dtype, pd().attr("ArrowDtype"))) return dtype;
    py::object types = pd().attr("api").attr("types");
    if (truth(types.attr("is_float_dtype")(dtype))) return np().attr("dtype")("float64");
    if (truth(types.attr("is_integer_dtype")(dtype)))
        return missing ? np().attr("dtype")("float64") : py::object(dtype.attr("numpy_dtype"));
    if (truth(types.attr("is_bool_dtype")(dtype))) return missing ? dtype : py::object(dtype.attr("numpy_dtype"));
    return dtype;
}

bool plain_dtype_by_missing(py::handle dtype) { return !plain_dtype(dtype, false).equal(plain_dtype(dtype, true)); }

py::object plain_backing(py::handle series) {
    py::object s = py::reinterpret_borrow<py::object>(series);
    if (!py::isinstance(s, pd().attr("Series"))) return s;
    s = text_of_view(s);
    py::object dtype = s.attr("dtype");
    // A sparse column is read as its dense values (same dtype, every row).
    if (py::isinstance(dtype, pd().attr("SparseDtype"))) return s.attr("sparse").attr("to_dense")();
    // A pyarrow number column as the numpy column a numpy frame holds: float
    // with NaN for missing (an integer column with missing values too), an
    // integer or bool column without them as its own numpy dtype.  So it
    // bins, groups (pyarrow's own grouping tells -0.0 from 0.0) and fits as
    // the numpy frame does.
    if (py::isinstance(dtype, pd().attr("ArrowDtype"))) {
        if (plain_dtype(dtype, false).is(dtype)) return s;  // not a number or a bool
        py::object plain = plain_dtype(dtype, truth(s.attr("isna")().attr("any")()));
        if (plain.is(dtype)) return s;
        py::object values = plain.equal(np().attr("dtype")("float64"))
                                ? s.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np().attr("nan"))
                                : s.attr("to_numpy")(py::arg("dtype") = plain);
        return pd().attr("Series")(values, py::arg("index") = s.attr("index"), py::arg("name") = s.attr("name"));
    }
    // A float16 column as float64, which each of its values converts to
    // exactly: its sums and counts overflow or round in float16, and pandas
    // makes no index of it.
    if (dtype.equal(np().attr("dtype")("float16"))) return s.attr("astype")("float64");
    return s;
}

py::object group_values(py::handle series) {
    py::object s = py::reinterpret_borrow<py::object>(series);
    // A pyarrow Index or array is read as the Series of its values (pandas 2
    // makes no category of a dictionary Index or array, as grouping does).
    const bool index = py::isinstance(s, pd().attr("Index")) && !py::isinstance(s, pd().attr("MultiIndex"));
    if ((index || py::isinstance(s, pd().attr("api").attr("extensions").attr("ExtensionArray"))) &&
        py::isinstance(s.attr("dtype"), pd().attr("ArrowDtype")))
        s = index ? pd().attr("Series")(s.attr("array"), py::arg("name") = s.attr("name")) : pd().attr("Series")(s);
    if (!py::isinstance(s, pd().attr("Series")) || !py::isinstance(s.attr("dtype"), pd().attr("ArrowDtype"))) return s;
    s = text_of_view(s);
    py::object types = py::module_::import("pyarrow").attr("types");
    py::object type = s.attr("dtype").attr("pyarrow_dtype");
    bool text = truth(types.attr("is_dictionary")(type));
    for (const char* is : {"is_string", "is_large_string"}) text = text || truth(types.attr(is)(type));
    // pyarrow numbers as the numpy column of them (float with NaN where one
    // is missing), as every column of numbers is read.
    if (!text) return plain_backing(s);
    py::object values = s.attr("to_numpy")(py::arg("dtype") = "object", py::arg("na_value") = py::none());
    return pd().attr("Series")(values, py::arg("index") = s.attr("index"), py::arg("name") = s.attr("name"),
                               py::arg("dtype") = "object");
}

void require_columns(py::handle frame, py::handle names, const char* param, const char* what) {
    if (names.is_none()) return;
    py::object columns = frame.attr("columns");
    auto check = [&](py::handle name) {
        const int has = PySequence_Contains(columns.ptr(), name.ptr());
        if (has < 0) {
            // Not a label pandas can look up (unhashable): the caller's own check says why.
            PyErr_Clear();
            return;
        }
        if (!has) {
            const std::string text = std::string(what) + ": " + param + " names the column " + py_repr(name) +
                                     ", which the data frame does not have";
            PyErr_SetObject(PyExc_KeyError, py::str(text).ptr());
            throw py::error_already_set();
        }
    };
    const bool many = PyList_Check(names.ptr()) || py::isinstance(names, pd().attr("Index"));
    if (!many) return check(names);
    for (py::handle n : names) check(n);
}

namespace {
// pandas' nullable numbers (Float64, Int64, boolean).
bool masked_number(py::handle dtype) {
    if (py::isinstance(dtype, pd().attr("SparseDtype")) || py::isinstance(dtype, pd().attr("ArrowDtype")) ||
        py::isinstance(dtype, np().attr("dtype")))
        return false;
    return truth(pd().attr("api").attr("types").attr("is_numeric_dtype")(dtype)) && py::hasattr(dtype, "numpy_dtype");
}
}  // namespace

py::object plain_numbers(py::handle series) {
    py::object s = plain_backing(series);
    if (!py::isinstance(s, pd().attr("Series"))) return s;
    py::object dtype = s.attr("dtype");
    if (!masked_number(dtype)) return s;
    // What a numpy frame holds: the numpy dtype, or float64 with NaN where values are missing.
    const bool missing = truth(s.attr("isna")().attr("any")());
    py::object values = missing ? s.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np().attr("nan"))
                                : s.attr("to_numpy")(py::arg("dtype") = dtype.attr("numpy_dtype"));
    // Of the column's own class (a Series subclass a frame subclass gives stays one).
    return py::type::of(s)(values, py::arg("index") = s.attr("index"), py::arg("name") = s.attr("name"));
}

py::object plain_columns(py::handle frame) {
    py::object f = py::reinterpret_borrow<py::object>(frame);
    if (!py::isinstance(f, pd().attr("DataFrame"))) return f;
    py::object out;
    py::ssize_t i = 0;
    for (py::handle dtype : f.attr("dtypes")) {
        if (py::isinstance(dtype, pd().attr("SparseDtype")) || py::isinstance(dtype, pd().attr("ArrowDtype")) ||
            masked_number(dtype)) {
            py::object col = f.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), py::int_(i))];
            py::object plain = plain_numbers(col);
            if (!plain.is(col)) {
                if (!out) out = f.attr("copy")(py::arg("deep") = false);
                // A new array in the copy's column: the caller's frame keeps its own.
                out.attr("isetitem")(i, plain);
            }
        }
        ++i;
    }
    return out ? out : f;
}

namespace {
bool is_object_dtype(py::handle dtype);
bool real_number_kind(py::handle dtype);

// A Series of the same index and name (and class) holding `values`.
py::object same_series(const py::object& s, const py::object& values) {
    return py::type::of(s)(values, py::arg("index") = s.attr("index"), py::arg("name") = s.attr("name"));
}

// A category is read by its values: a category of numbers or bools as the
// plain column of them (int64, bool, float64 with NaN where a value is
// missing), one of objects as the object column of them (for the caller to
// judge value by value).  Any other Series (a category of text, of dates)
// as it is.
py::object category_values(const py::object& s) {
    py::object dtype = s.attr("dtype");
    if (!py::isinstance(dtype, pd().attr("CategoricalDtype"))) return s;
    py::object kind = dtype.attr("categories").attr("dtype");
    if (is_object_dtype(kind))
        return same_series(s, np().attr("asarray")(s, py::arg("dtype") = "object"));
    if (!real_number_kind(kind)) return s;
    py::object values = same_series(s, np().attr("asarray")(s));
    // Bools with a missing value, or categories of a nullable or pyarrow
    // number type, come back as objects.
    if (is_object_dtype(values.attr("dtype"))) values = pd().attr("to_numeric")(values, py::arg("errors") = "coerce");
    return plain_numbers(values);
}


// A float Series narrower than float64 (float16, float32, pandas' Float32)
// as float64 (Float64), which holds each of its values exactly; any other
// Series as it is.
py::object float64_wide(const py::object& s) {
    py::object dtype = s.attr("dtype");
    if (py::isinstance(dtype, pd().attr("CategoricalDtype")) ||
        !truth(pd().attr("api").attr("types").attr("is_float_dtype")(dtype)))
        return s;
    if (py::cast<long long>(dtype.attr("itemsize")) >= 8) return s;
    return s.attr("astype")(py::isinstance(dtype, np().attr("dtype")) ? "float64" : "Float64");
}

// The kind pandas infers for the present values of an object column
// ("boolean", "integer", "floating", "string", ...), or "" for a column of
// another dtype or without a present value: read once per column.
std::string object_kind(const py::object& s) {
    if (!is_object_dtype(s.attr("dtype"))) return "";
    py::object present = s.attr("dropna")();
    if (py::len(present) == 0) return "";
    return py_str(pd().attr("api").attr("types").attr("infer_dtype")(present, py::arg("skipna") = true));
}

// Real numbers held as objects (Python ints, floats, Decimals, numpy
// numbers): what a frame built cell by cell, or read from a source of no
// types, holds.
bool number_kind(const std::string& kind) {
    return kind == "integer" || kind == "floating" || kind == "mixed-integer-float" || kind == "decimal";
}

// A pyarrow decimal column (as a Parquet file gives Decimal numbers back).
bool arrow_decimal(py::handle dtype) {
    return py::isinstance(dtype, pd().attr("ArrowDtype")) &&
           py_str(py::str(dtype.attr("pyarrow_dtype"))).rfind("decimal", 0) == 0;
}

// A numpy dtype of integers or of floats at least 64 bits wide: a column read
// as it is by the float rule, told without a call into pandas.
bool plain_wide_numbers(py::handle dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return false;
    const auto dt = py::reinterpret_borrow<py::dtype>(dtype);
    const char k = dt.kind();
    return k == 'i' || k == 'u' || (k == 'f' && dt.itemsize() >= 8);
}
}  // namespace

py::object wide_float(py::handle series) {
    py::object s = py::reinterpret_borrow<py::object>(series);
    if (plain_wide_numbers(s.attr("dtype"))) return s;
    if (py::isinstance(s.attr("dtype"), pd().attr("SparseDtype"))) s = plain_backing(s);
    s = category_values(s);
    const std::string kind = object_kind(s);
    // A category of objects is binned as given, unless its values are all numbers (a partition's category
    // whose categories were gathered from the other partitions may hold them as objects).
    if (is_object_dtype(s.attr("dtype")) && py::isinstance(series.attr("dtype"), pd().attr("CategoricalDtype")) &&
        !number_kind(kind))
        return py::reinterpret_borrow<py::object>(series);
    if (arrow_decimal(s.attr("dtype")))
        return same_series(s, s.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np().attr("nan")));
    // Bools and numbers held as objects (with None or NaN where missing) as the float64 column of them.
    if (kind == "boolean" || number_kind(kind)) return same_series(s, s.attr("astype")("float64").attr("to_numpy")());
    py::object dtype = s.attr("dtype");
    py::object types = pd().attr("api").attr("types");
    // A bool column (numpy's, pandas' boolean, pyarrow's) as its float 0/1 column.
    if (truth(types.attr("is_bool_dtype")(dtype)) && !py::isinstance(dtype, pd().attr("CategoricalDtype")))
        return s.attr("astype")(py::isinstance(dtype, np().attr("dtype")) ? "float64" : "Float64");
    return float64_wide(s);
}

py::object wide_value_columns(py::handle frame_in, py::handle names, const char* what) {
    py::object frame = py::reinterpret_borrow<py::object>(frame_in);
    py::object types = pd().attr("api").attr("types");
    py::object columns = frame.attr("columns"), dtypes = frame.attr("dtypes");
    py::object copy;
    for (py::handle name : names) {
        if (!truth(columns.attr("__contains__")(name))) continue;
        // one_column's read-back is already plain: the frame's own dtype tells what converts.
        py::object col = one_column(frame, name, what);
        py::object own = dtypes[name];
        // Bools are counted as bools: a pyarrow one as numpy's where it
        // misses no value (its plain column), as its means are then float64.
        py::object wide = truth(types.attr("is_bool_dtype")(own)) ? col : wide_float(plain_numbers(col));
        if (py::object(wide.attr("dtype")).equal(own) || !truth(types.attr("is_numeric_dtype")(wide))) continue;
        if (!copy) copy = frame.attr("copy")(py::arg("deep") = false);
        set_item(copy, name, wide);
    }
    return copy ? copy : frame;
}

std::string object_values_kind(py::handle series) {
    const std::string kind = object_kind(py::reinterpret_borrow<py::object>(series));
    if (kind.empty()) return "";
    if (number_kind(kind)) return "numbers";
    return kind == "boolean" ? "bools" : "other";
}

py::object object_numbers(py::handle series, py::handle name) {
    if (object_values_kind(series).empty()) return py::reinterpret_borrow<py::object>(series).attr("astype")("float64");
    return numeric_column(series, name, "");
}

void require_numeric_column(py::handle dtype, py::handle name, const std::string& what, bool category_ok) {
    if (plain_wide_numbers(dtype)) return;
    py::object types = pd().attr("api").attr("types");
    py::object kind = py::reinterpret_borrow<py::object>(dtype);
    // A category is read by its values: numbers pass, text does not.
    if (py::isinstance(kind, pd().attr("CategoricalDtype")))
        kind = category_ok ? kind.attr("categories").attr("dtype") : py::object(py::dtype("O"));
    // Bools are the 0/1 numbers of every kind (pyarrow's, which pandas
    // counts no number, too).
    if (truth(types.attr("is_bool_dtype")(kind))) return;
    if (truth(types.attr("is_numeric_dtype")(kind)) && !truth(types.attr("is_complex_dtype")(kind))) return;
    throw py::type_error((what.empty() ? std::string() : what + ": ") + "column " + py_repr(name) +
                         " must be numeric, got dtype " + py_str(dtype));
}

void refuse_missing_cells(const py::object& v, const char* who, const std::string& name, const std::string& need) {
    const bool framed = py::hasattr(v, "isna");
    py::object na = framed ? v.attr("isna")() : pd().attr("isna")(np().attr("asarray")(v, py::arg("dtype") = "O"));
    if (!truth(np().attr("any")(na))) return;
    std::string where;
    if (framed && py::hasattr(na, "columns")) {
        py::object cols = na.attr("any")();
        where = " in column " + py_repr(cols.attr("index")[cols.attr("to_numpy")().attr("argmax")()]);
    }
    throw py::value_error(std::string(who) + ": " + name + " holds a missing value" + where + "; " + need +
                          " (fill or drop the rows first)");
}

void refuse_complex(py::handle dtype, py::handle name, const std::string& what) {
    if (plain_wide_numbers(dtype)) return;
    if (truth(pd().attr("api").attr("types").attr("is_complex_dtype")(dtype)))
        require_numeric_column(dtype, name, what);
}

py::object numeric_column(py::handle series, py::handle name, const std::string& what) {
    py::object wide = wide_float(series);
    if (py::len(wide) > 0) {
        require_numeric_column(wide.attr("dtype"), name, what);
    } else if (is_object_dtype(wide.attr("dtype"))) {
        // No row to tell what the objects are (a dask frame's meta, whose
        // partitions hold numbers): the float64 column they are read as.
        wide = wide.attr("astype")("float64");
    }
    return wide;
}

namespace {
// A column wide_number_columns reads as float64: a pyarrow decimal, a numpy
// float16 (each of whose values float64 holds exactly; pandas 2 sums and
// averages it in float16), and with `float32` a float32 one (numpy's,
// pandas' Float32 and pyarrow's).
bool narrow_number(py::handle dtype, bool float32) {
    if (arrow_decimal(dtype)) return true;
    py::object kind = py::reinterpret_borrow<py::object>(dtype);
    if (!py::isinstance<py::dtype>(kind)) {
        if (!float32 || !truth(pd().attr("api").attr("types").attr("is_float_dtype")(kind)) ||
            !py::hasattr(kind, "numpy_dtype"))
            return false;
        kind = kind.attr("numpy_dtype");
    }
    const auto dt = py::reinterpret_borrow<py::dtype>(np().attr("dtype")(kind));
    return dt.kind() == 'f' && (dt.itemsize() == 2 || (float32 && dt.itemsize() == 4));
}
}  // namespace

py::object wide_number_columns(const py::object& frame, py::handle names, bool float32) {
    py::object columns = frame.attr("columns");
    if (truth(columns.attr("has_duplicates"))) return frame;
    py::dict cast;
    auto widen = [&](py::handle name, py::handle dtype) {
        if (narrow_number(dtype, float32)) cast[name] = py::str("float64");
    };
    if (names.is_none()) {
        for (py::handle item : frame.attr("dtypes").attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            widen(kv[0], kv[1]);
        }
    } else {
        for (py::handle v : names)
            if (columns.contains(v)) widen(v, frame[v].attr("dtype"));
    }
    return py::len(cast) == 0 ? frame : frame.attr("astype")(cast);
}

py::object bool_as_int(py::handle series) {
    py::object s = py::reinterpret_borrow<py::object>(series);
    py::object dtype = s.attr("dtype");
    if (!truth(pd().attr("api").attr("types").attr("is_bool_dtype")(dtype))) return s;
    const bool masked = !py::isinstance(dtype, np().attr("dtype"));
    return s.attr("astype")(masked ? "Int64" : "int64");
}

py::object round_column(py::handle series, py::handle precision) {
    py::object s = py::reinterpret_borrow<py::object>(series);
    // Text and object columns are not rounded, on pandas 3 either (its round
    // returns a str column unchanged and rounds an object column cell by
    // cell): pandas 2's refusal on both.
    py::object dtype = s.attr("dtype");
    if (dtype.equal(np().attr("dtype")("O")) || py::isinstance(dtype, pd().attr("StringDtype")))
        throw py::type_error("Expected numeric dtype, got " + py_str(dtype) + " instead.");
    py::object r = s.attr("round")(precision);
    py::object types = pd().attr("api").attr("types");
    if (!truth(types.attr("is_float_dtype")(r.attr("dtype")))) return r;
    py::object npm = np();
    py::object overflowed =
        npm.attr("isinf")(r).attr("__and__")(npm.attr("isfinite")(s)).attr("fillna")(py::bool_(false));
    if (!truth(overflowed.attr("any")())) return r;
    return r.attr("mask")(overflowed, s);
}

void distinct_columns(py::handle name_a, py::handle name_b, const char* what, const char* role_a,
                      const char* role_b) {
    int eq = PyObject_RichCompareBool(name_a.ptr(), name_b.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq)
        throw py::value_error(std::string(what) + ": " + role_a + " and " + role_b +
                              " must be different columns, both are " + py_repr(name_a));
}

namespace {
// True when a plain numpy column of numbers holds only 0, 1 and missing
// values (one native pass); false when it holds another value or is not
// such a column (the general check then reads it).
template <class T>
bool column_zero_one(const py::array& a) {
    // Read through an aligned view in native byte order: a partition
    // unpickled on a dask worker may hold its column at any address.
    auto v = c_block_of<T>(a);
    const T* p = v.data();
    const size_t n = static_cast<size_t>(v.shape(0));
    py::gil_scoped_release nogil;
    return vm::only_zero_one(p, n);
}

bool plain_zero_one(const py::object& values) {
    // A numpy-backed column only: a category, nullable or sparse column's
    // to_numpy() can be the same numbers, but the column is not what the
    // caller gets back to compute on.
    if (!py::isinstance(values, pd().attr("Series")) ||
        !py::isinstance(values.attr("dtype"), np().attr("dtype")))
        return false;
    py::object arr = values.attr("to_numpy")();
    if (!py::isinstance<py::array>(arr)) return false;
    py::array a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() != 1 || !(a.flags() & py::array::c_style)) return false;
    const char k = a.dtype().kind();
    const py::ssize_t size = a.itemsize();
    if (k == 'b') return true;
    if (k == 'f' && size == 8) return column_zero_one<double>(a);
    if (k == 'f' && size == 4) return column_zero_one<float>(a);
    if (k == 'i' && size == 8) return column_zero_one<int64_t>(a);
    if (k == 'i' && size == 4) return column_zero_one<int32_t>(a);
    if (k == 'u' && size == 8) return column_zero_one<uint64_t>(a);
    if (k == 'i' && size == 1) return column_zero_one<int8_t>(a);
    return false;
}
}  // namespace

namespace {
// Text among the values of an object column or array (str, numpy str, bytes):
// a target of '1' and '0' is text, never read as the numbers it spells.
py::object text_mask(const py::object& values) {
    py::list out;
    for (py::handle v : values) out.append(py::bool_(PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())));
    return vm::np().attr("asarray")(out, py::arg("dtype") = "bool");
}

bool is_object_dtype(py::handle dtype) { return dtype.equal(np().attr("dtype")("O")); }
}  // namespace

namespace {
// A dtype whose values are real numbers (or bools): a category by its
// categories; object is judged value by value by the caller.
bool real_number_kind(py::handle dtype) {
    py::object kind = py::reinterpret_borrow<py::object>(dtype);
    if (py::isinstance(kind, pd().attr("CategoricalDtype"))) kind = kind.attr("categories").attr("dtype");
    if (is_object_dtype(kind)) return true;
    py::object types = pd().attr("api").attr("types");
    if (truth(types.attr("is_bool_dtype")(kind))) return true;
    return truth(types.attr("is_numeric_dtype")(kind)) && !truth(types.attr("is_complex_dtype")(kind));
}
}  // namespace

py::object require_binary_target(py::handle target_values, py::handle target_name, const char* what,
                                 bool missing_ok) {
    py::object values = py::reinterpret_borrow<py::object>(target_values);
    const std::string subject = "target column " + py_repr(target_name);
    if (!missing_ok) refuse_missing_target(values, subject, what);
    // The common case natively: a plain column of 0 and 1 (counted in
    // float64 when it is a narrower float, as the int64 target counts).
    if (plain_zero_one(values)) return float64_wide(values);
    // Text of any dtype ('1' and '0' too), dates, durations and complex
    // numbers are no 0/1 target, whatever they spell.
    if (!real_number_kind(values.attr("dtype"))) refuse_target(values.attr("dropna")(), subject, what);
    values = float64_wide(category_values(values));
    py::object present = values.attr("dropna")();
    if (is_object_dtype(values.attr("dtype"))) {
        // Numbers held as objects (Python ints, a column built row by row)
        // are the numeric column they hold; text among them is refused.
        py::object text = text_mask(present);
        if (truth(text.attr("any")())) refuse_target(present[text], subject, what);
        values = pd().attr("to_numeric")(values, py::arg("errors") = "coerce").attr("where")(
            values.attr("notna")());
        present = values.attr("dropna")();
    }
    py::list allowed;
    allowed.append(py::int_(0));
    allowed.append(py::int_(1));
    py::object ok = present.attr("isin")(allowed);
    if (truth(ok.attr("all")())) return values;
    refuse_target(present[ok.attr("__invert__")()], subject, what);
}

namespace {
[[noreturn]] void refuse_score(const std::string& what, const std::string& subject, py::handle dtype) {
    throw py::type_error((what.empty() ? std::string() : what + ": ") + subject + " must be numeric, got dtype " +
                         py_str(dtype));
}
}  // namespace

py::object score_numbers(py::handle series, const std::string& subject, const std::string& what) {
    py::object s = plain_numbers(series);
    if (!py::isinstance(s, pd().attr("Series"))) return s;
    // Refusals name the dtype the caller gave.
    const py::object given = s.attr("dtype");
    // A category by its values: the plain column of its numbers, or the
    // object column of its objects, judged below.
    s = category_values(s);
    py::object dtype = s.attr("dtype");
    if (py::isinstance(dtype, pd().attr("CategoricalDtype"))) refuse_score(what, subject, given);
    // A pyarrow decimal holds Decimal numbers: read as the same numbers held
    // as objects.
    if (arrow_decimal(dtype)) {
        s = s.attr("astype")("object");
        dtype = s.attr("dtype");
    }
    if (is_object_dtype(dtype)) {
        // Numbers held as objects (Python floats and ints, Decimal, numpy
        // scalars) are the float column of them, so they rank and tie as
        // it does; text is no score, whatever it spells.
        py::object present;
        try {
            present = s.attr("dropna")();
        } catch (py::error_already_set& e) {
            // A signalling Decimal NaN raises on every comparison, pandas'
            // own missing check included.
            if (!e.matches(py::module_::import("decimal").attr("InvalidOperation"))) throw;
            throw py::value_error((what.empty() ? std::string() : what + ": ") + subject +
                                  " holds Decimal('sNaN'), a signalling NaN that no comparison takes; give "
                                  "NaN or None for a missing score");
        }
        if (truth(text_mask(present).attr("any")())) refuse_score(what, subject, given);
        py::object numbers = pd().attr("to_numeric")(s.attr("where")(s.attr("notna")()), py::arg("errors") = "coerce");
        if (!real_number_kind(numbers.attr("dtype")) ||
            py::len(numbers.attr("dropna")()) != py::len(present))
            refuse_score(what, subject, given);
        return numbers.attr("astype")("float64");
    }
    if (!real_number_kind(dtype)) refuse_score(what, subject, given);
    return s;
}

py::object column_values(py::handle values, const std::string& name_in, const std::string& what) {
    const std::string name = (what.empty() ? std::string() : what + ": ") + name_in;
    py::object same = readable_text(values);
    if (py::isinstance(same, pd().attr("MultiIndex")))
        throw py::type_error(name + " must be one column of values, got a MultiIndex of " +
                             std::to_string(py::cast<long>(same.attr("nlevels"))) + " levels");
    if (!py::isinstance<py::array>(same)) return same;
    const long ndim = py::cast<long>(same.attr("ndim"));
    if (ndim > 1)
        throw py::value_error(name + " must be one-dimensional, got an array of shape " + py_str(same.attr("shape")));
    py::object ma = np().attr("ma");
    if (!truth(ma.attr("isMaskedArray")(same))) return same;
    // A masked entry is a missing value, never the number that happens to
    // sit under the mask.
    py::object mask = ma.attr("getmaskarray")(same);
    py::array data = py::reinterpret_steal<py::array>(ma.attr("getdata")(same).release());
    if (!truth(mask.attr("any")())) return np().attr("array")(data);
    const char k = data.dtype().kind();
    py::object out;
    if (k == 'f') out = np().attr("array")(data);
    else if (k == 'b' || k == 'i' || k == 'u') out = data.attr("astype")("float64");
    else out = data.attr("astype")("object");
    const bool numbers = k == 'f' || k == 'b' || k == 'i' || k == 'u';
    out[mask] = numbers ? py::object(py::float_(std::numeric_limits<double>::quiet_NaN())) : py::object(py::none());
    return out;
}

py::object score_values(py::handle values_in, const std::string& name) {
    py::object same = column_values(values_in, name);
    py::handle values = same;
    if (py::isinstance(same, pd().attr("Series")))
        return plain_wide_numbers(same.attr("dtype")) ? same : score_numbers(same, name, "");
    // An Index or a pandas array holds a column's values: read as that
    // Series (positionally), so it ranks, ties and is refused as the column.
    if (py::isinstance(same, pd().attr("Index")) ||
        py::isinstance(same, pd().attr("api").attr("extensions").attr("ExtensionArray")))
        return score_numbers(pd().attr("Series")(same, py::arg("copy") = false), name, "");
    const bool listed = PyList_Check(values.ptr()) || PyTuple_Check(values.ptr());
    if (!listed && !py::isinstance<py::array>(same)) return same;
    py::array a = py::reinterpret_steal<py::array>(np().attr("asarray")(same).release());
    if (a.ndim() != 1) return same;
    const char k = a.dtype().kind();
    // A list or tuple is read as its numpy column, as every score call reads it.
    if (k == 'b' || k == 'i' || k == 'u' || (k == 'f' && a.itemsize() >= 4)) return listed ? py::object(a) : same;
    py::object read = score_numbers(pd().attr("Series")(a, py::arg("copy") = false), name, "");
    return read.attr("to_numpy")(py::arg("dtype") = read.attr("dtype"));
}

py::object numeric_target(py::handle target_values, py::handle target_name, const char* what) {
    py::object values = py::reinterpret_borrow<py::object>(target_values);
    py::object dtype = values.attr("dtype");
    if (!py::isinstance(dtype, pd().attr("CategoricalDtype")) && !is_object_dtype(dtype) && real_number_kind(dtype))
        return float64_wide(plain_backing(values));
    return require_binary_target(values, target_name, what);
}

void refuse_target(py::handle odd_values, const std::string& subject, const char* what) {
    py::list odd = pd().attr("unique")(np().attr("asarray")(odd_values, py::arg("dtype") = "object")).attr("tolist")();
    std::string shown;
    const size_t k = std::min<size_t>(odd.size(), 3);
    for (size_t i = 0; i < k; ++i) {
        const std::string r = py_repr(odd[i]);
        shown += (i ? ", " : "") + (r.size() <= 60 ? r : cut_text(r, 40, 12));
    }
    if (odd.size() > k) shown += ", ...";
    throw py::value_error(std::string(what) + ": " + subject + " must hold 1 (bad) and 0 (good), got " + shown);
}

void refuse_missing_target(py::handle values, const std::string& subject, const char* what) {
    py::object v = py::reinterpret_borrow<py::object>(values);
    py::object missing = pd().attr("isna")(v);
    if (truth(np().attr("any")(missing))) refuse_target(v[missing], subject, what);
}

py::array require_numeric_target(py::handle values, const char* name, const char* what) {
    // A Series, a list or an Index as the numpy array of its values.
    py::array a = py::isinstance<py::array>(values) ? py::reinterpret_borrow<py::array>(values)
                                                    : py::array(np().attr("array")(values));
    const char kind = a.dtype().kind();
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') return a;
    py::object s = pd().attr("Series")(a, py::arg("dtype") = "object").attr("dropna")();
    if (kind == 'O') {
        // Numbers held as objects (a list with None, Python ints) are read as
        // the numeric array they hold; text, '1' and '0' included, is not.
        py::object text = text_mask(s);
        py::object as_number = pd().attr("to_numeric")(s.attr("where")(text.attr("__invert__")()),
                                                       py::arg("errors") = "coerce");
        py::object odd = s[text.attr("__or__")(as_number.attr("isna")().attr("to_numpy")())];
        if (py::len(odd) == 0) {
            py::object whole = pd().attr("Series")(a, py::arg("dtype") = "object");
            py::object numbers = pd().attr("to_numeric")(whole, py::arg("errors") = "coerce");
            return py::reinterpret_steal<py::array>(numbers.attr("to_numpy")().release());
        }
        refuse_target(odd, name, what);
    }
    refuse_target(s, name, what);
}

py::array binary_target_array(py::handle values, const char* name, const char* what, bool missing_ok) {
    py::array a = require_numeric_target(values, name, what);
    py::object s = pd().attr("Series")(a, py::arg("copy") = false);
    const char kind = a.dtype().kind();
    // The native pass takes 0, 1 and NaN: only a float column can hold a
    // missing label, so only there does refusing one need the full look.
    if (!plain_zero_one(s) || (!missing_ok && kind == 'f')) {
        py::object present = missing_ok ? s.attr("dropna")() : s;
        py::list allowed;
        allowed.append(py::int_(0));
        allowed.append(py::int_(1));
        py::object ok = present.attr("isin")(allowed);
        if (!truth(ok.attr("all")())) refuse_target(present[ok.attr("__invert__")()], name, what);
    }
    if (kind == 'b' || kind == 'i' || kind == 'u')
        if (!(kind == 'i' && a.itemsize() == 8))
            return py::reinterpret_steal<py::array>(a.attr("astype")("int64").release());
    // Counted in float64, as an integer target is: float16 rounds a sum past
    // 2048 and float32 every rate past its 24th bit.
    if (kind == 'f' && a.itemsize() < 8) return py::reinterpret_steal<py::array>(a.attr("astype")("float64").release());
    return a;
}

void require_binary_classes(py::handle classes, const char* what) {
    py::list got = builtin("list")(classes);
    // Compared as Python values: 0 and 1 of any numeric type (0.0, np.int64,
    // True) pass, a text or a third class does not.
    auto is = [](py::handle v, long k) {
        if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) return false;
        const int eq = PyObject_RichCompareBool(v.ptr(), py::int_(k).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        return eq == 1;
    };
    if (got.size() == 2 && is(got[0], 0) && is(got[1], 1)) return;
    throw py::value_error(std::string(what) + ": the model must be fitted on a target that holds 1 (bad) and 0 (good), "
                          "got classes " + py_repr(got));
}

namespace {
// An object array whose missing values are pandas' NA (a list made from an
// Int64 column, `s.tolist()`) with NaN in their place, as a float64 array
// when every other value is a number; nothing when it holds no NA or
// holds other values (text), which numpy's own conversion then judges.
py::object na_as_nan(const py::object& arr) {
    py::array a = py::reinterpret_borrow<py::array>(arr);
    if (a.dtype().kind() != 'O' || a.ndim() != 1) return py::object();
    py::object c = np().attr("ascontiguousarray")(a);
    py::array ca = py::reinterpret_borrow<py::array>(c);
    PyObject* na = pd().attr("NA").ptr();
    PyObject* const* items = static_cast<PyObject* const*>(ca.data());
    const py::ssize_t n = ca.shape(0);
    bool any = false;
    for (py::ssize_t i = 0; i < n && !any; ++i) any = items[i] == na;
    if (!any) return py::object();
    py::array_t<double> out(n);
    double* w = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (items[i] == na) {
            w[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (!PyNumber_Check(items[i]) || PyUnicode_Check(items[i]) || PyBytes_Check(items[i])) return py::object();
        const double v = PyFloat_AsDouble(items[i]);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return py::object();
        }
        w[i] = v;
    }
    return std::move(out);
}
}  // namespace

py::array as_1d(py::handle values, const char* name, const char* what, py::ssize_t expected_len,
                py::handle dtype) {
    // Missing numbers given as pandas' NA are read as NaN, as an Int64
    // Series of the same values converts: an array, a Series and a list alike.
    py::object arr;
    try {
        arr = dtype.is_none() ? np().attr("asarray")(values) : np().attr("asarray")(values, dtype);
    } catch (py::error_already_set& e) {
        if (dtype.is_none() || !(e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError))) throw;
        py::object plain;
        try {
            plain = na_as_nan(np().attr("asarray")(values));
        } catch (py::error_already_set&) {
        }
        if (!plain) throw;
        arr = np().attr("asarray")(plain, dtype);
    }
    if (dtype.is_none())
        if (py::object plain = na_as_nan(arr)) arr = plain;
    py::array a = py::reinterpret_borrow<py::array>(arr);
    if (a.ndim() != 1) {
        throw py::value_error(std::string(what) + ": " + name + " must be one-dimensional, got an array of shape " +
                              py_str(arr.attr("shape")));
    }
    if (expected_len >= 0 && a.shape(0) != expected_len) {
        throw py::value_error(std::string(what) + ": " + name + " has " + std::to_string(a.shape(0)) +
                              " values, expected " + std::to_string(expected_len));
    }
    return a;
}

py::array c_view(py::handle values, const char* name, const char* what, py::ssize_t expected_len,
                 py::handle dtype) {
    py::array a = as_1d(values, name, what, expected_len, dtype);
    using api = py::detail::npy_api;
    constexpr int kReadable = api::NPY_ARRAY_C_CONTIGUOUS_ | api::NPY_ARRAY_ALIGNED_;
    if ((a.flags() & kReadable) == kReadable && truth(a.dtype().attr("isnative"))) return a;
    // A forced copy: numpy hands back a C-contiguous but unaligned array
    // itself (or a new view of it) when asked only for contiguity.
    py::object target = a.dtype().attr("newbyteorder")("=");
    return py::reinterpret_steal<py::array>(
        np().attr("array")(a, py::arg("dtype") = target, py::arg("order") = "C", py::arg("copy") = true).release());
}

void raise_file_not_found(const std::string& message, py::handle path) {
    py::object err = builtin("FileNotFoundError")(ENOENT, message, path_text(path));
    PyErr_SetObject(PyExc_FileNotFoundError, err.ptr());
    throw py::error_already_set();
}

py::str safe_file_name(py::handle name) {
    py::object out = py::str(name);
    for (const char* sep : {"/", "\\", "\0"}) out = out.attr("replace")(py::str(sep, 1), "_");
    if (py::len(out) == 0 || out.equal(py::str(".")) || out.equal(py::str(".."))) out = py::str("_") + out;
    return py::reinterpret_borrow<py::str>(out);
}

namespace {

py::object checked_join(py::handle directory, py::handle file) {
    py::object osp = py::module_::import("os.path");
    py::object dir = py::module_::import("os").attr("fsdecode")(directory);
    py::object path = osp.attr("join")(dir, file);
    py::object real_dir = osp.attr("realpath")(dir);
    py::object real_path = osp.attr("realpath")(path);
    py::object parent = osp.attr("dirname")(real_path);
    int eq = PyObject_RichCompareBool(parent.ptr(), real_dir.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (!eq) throw py::value_error(path_text(path) + " would be written outside " + path_text(dir));
    return path;
}

}  // namespace

py::object file_in_dir(py::handle directory, py::handle stem, const char* suffix) {
    return checked_join(directory, safe_file_name(stem) + py::str(suffix));
}

py::object path_with_label(py::handle path, py::handle label) {
    py::object osp = py::module_::import("os.path");
    py::object p = py::module_::import("os").attr("fsdecode")(path);
    py::object dir = osp.attr("dirname")(p);
    const bool own_dir = py::len(dir) > 0;
    py::tuple parts = osp.attr("splitext")(osp.attr("basename")(p));
    if (!own_dir) dir = py::str(".");
    py::object name = vm::concat({py::object(parts[0]), "_", safe_file_name(label), py::object(parts[1])});
    py::object joined = checked_join(dir, name);
    // Keep the caller's own spelling of the directory part.
    return own_dir ? joined : osp.attr("basename")(joined);
}

}  // namespace vm
