// Checks every native entry makes before it reads a caller's buffers or
// writes a file whose name comes from data, and the interrupt check for
// loops whose length the caller sets.
//
// The rule at the native boundary: a column name selects exactly one column,
// an array is 1-d with the expected length, score and target are different
// columns where both are read, and every check runs before anything the
// caller owns is written.
#pragma once
#include "common/vm.hpp"

namespace vm {

// frame[name] as a Series.  A name that selects no column raises pandas'
// own KeyError; one that selects several (a duplicated column name, a list,
// a level of MultiIndex columns) raises ValueError "<what>: column 'x'
// selects 2 columns (the data frame has a duplicated column name); give each
// column a unique name" (the part in brackets only when the frame has one).
// The column is returned as plain_backing (frame_columns.hpp) gives it.
py::object one_column(py::handle frame, py::handle name, const char* what);

// The float rule of every binning and statistic, in memory and on dask: a
// float column narrower than float64 (float16, float32, pandas' Float32) is
// widened to float64 (Float64) first, which every one of its values converts
// to exactly; rounding, percentiles, cut points and bin statistics are then
// computed in float64.  A bool column (numpy bool, pandas' boolean, pyarrow
// bool) is read as its float 0/1 column (Float64 where it may hold NA), and
// so is an object column of bools and missing values (float64, NaN where
// missing); an object column of numbers (ints, floats, Decimals) is read as
// the float64 column of them.  A category of numbers is read as the plain column of its values
// (int64, float64 with NaN where missing) and a pyarrow decimal as the
// float64 column of its numbers.  Any other Series is returned as it is.
py::object wide_float(py::handle series);

// The columns `names` of a frame (those it has) as a cross table bins and
// aggregates them: numbers however held (objects, a category of numbers, a
// pyarrow decimal or integer, a nullable or a narrow float) as the plain
// column plain_numbers and wide_float read (float64, or int64 of integers
// without a missing value); a true/false column as its plain column (a
// pyarrow one missing no value as numpy's bools), and any column wide_float
// leaves without numbers, as it is (a column named twice is refused in
// `what`'s name).  The frame itself when none converts, else a shallow copy
// with those columns replaced (the caller's frame keeps its own).  One
// reading for a pandas frame and for each partition of a dask one.
py::object wide_value_columns(py::handle frame, py::handle names, const char* what);

// The one column-kind check of a column a call reads as numbers: TypeError
// "<what>: column 'x' must be numeric, got dtype str" for text (object,
// str, string, a category of text), dates and complex numbers; numbers,
// bools and a category of numbers pass (unless `category_ok` is false: a
// pass that reads the column's own numbers).  An empty `what` drops the prefix.
void require_numeric_column(py::handle dtype, py::handle name, const std::string& what, bool category_ok = true);

// What an object column's present values are, as the in-memory reading
// judges them: "numbers" (real numbers of any Python or numpy type, which it
// reads as their float64 column), "bools" (read as 0/1), "" (no present
// value, or not an object column), else "other".  A dask frame's object
// column is judged so partition by partition (numbers held as objects are
// numbers there too, where every partition holds numbers or nothing).
std::string object_values_kind(py::handle series);
// An object column (a dask partition's) read as numbers: numbers held as
// objects as numeric_column reads them, one whose values are all missing
// (no object to judge) as float64; text is refused by numeric_column.
py::object object_numbers(py::handle series, py::handle name);

// Complex numbers have no order to cut, rank or take quantiles of: a column
// of them is refused as require_numeric_column refuses it, for the calls
// that read other kinds (text by its order) as they are.
void refuse_complex(py::handle dtype, py::handle name, const std::string& what);

// A frame or column (or array-like) holding a missing value (NaN, None,
// pd.NA of a nullable or pyarrow column) anywhere: ValueError "<who>: <name>
// holds a missing value in column 'c'; <need> (fill or drop the rows
// first)", the column named where `v` is a frame.
void refuse_missing_cells(const py::object& v, const char* who, const std::string& name, const std::string& need);

// A column a call reads as numbers: wide_float's reading of `series`, with
// text, dates and complex numbers refused by require_numeric_column (a column
// of no rows, such as a dask frame's meta whose categories are not known yet,
// is not judged).
py::object numeric_column(py::handle series, py::handle name, const std::string& what);

// The frame (pandas or dask) with its pyarrow decimal columns (as Parquet
// gives Decimal numbers back) and its float16 columns as the float64 columns
// of their numbers, and with `float32` its float32 columns too (a model is
// fitted in float64 whatever width its features are stored in): those of
// `names`, or every one when `names` is None.  A frame whose column names
// repeat is returned as it is, for the checks that name the duplicate.
py::object wide_number_columns(const py::object& frame, py::handle names, bool float32 = false);

// A bool target is a 0/1 target: a Series of numpy bool (pandas' boolean)
// is returned as int64 (Int64), True as 1; any other Series as it is.
py::object bool_as_int(py::handle series);

// series.round(precision) of a numeric Series, except that a finite value
// whose rounding overflows (one near the largest doubles, which has no digit
// to round at that place) keeps its value instead of becoming infinite.  An
// object Series is refused with pandas 2's TypeError "Expected numeric dtype,
// got object instead." on either pandas line (pandas 3 rounds its values one
// by one, numbers held as objects included).
py::object round_column(py::handle series, py::handle precision);

// ValueError "<what>: <role_a> and <role_b> must be different columns, both
// are 'x'" when the two names are equal.
void distinct_columns(py::handle name_a, py::handle name_b, const char* what, const char* role_a,
                      const char* role_b);

// The one check of a 0/1 target.  A WOE table counts target 1 as bad and 0
// as good: any other value would enter the bin sizes but neither count (or,
// below 0, break the logarithm).  ValueError "<what>: target column 'y' must
// hold 1 (bad) and 0 (good), got 2, -1, ..." (the first three other values)
// when the present values of the Series `target_values` are not all 0 or 1:
// text is refused, '1' and '0' included, and so are ±inf.  Missing targets
// pass unless `missing_ok` is false (a call that hands the target to a
// library that takes no missing label: then they are refused the same way,
// "got nan").  A target of category dtype is taken by its values and one of
// object dtype (Python ints, numbers and None) as the numeric column of its
// values (int64, float64 where a value is missing): the check reads, and the
// call returns, that Series (same index and name); a float target narrower
// than float64 (float16, float32, Float32) is returned as float64 (Float64),
// so its sums and rates are the int64 target's; any other target is
// returned as it is.  Callers read the returned Series, so a category or an
// object column of 0 and 1 counts as the plain column.
py::object require_binary_target(py::handle target_values, py::handle target_name, const char* what,
                                 bool missing_ok = true);

// A target read as numbers by a pass that counts its 1s and 0s itself: a
// Series of numbers or bools is returned as it is (a float narrower than
// float64 as float64, Float64); any other (text, a
// category) goes through require_binary_target, which refuses what is not 0
// or 1 and returns a category's values.
py::object numeric_target(py::handle target_values, py::handle target_name, const char* what);

// The one reading rule of a score (a column or values a call ranks by):
// float16 and numbers held as objects (Python floats and ints, Decimal) are
// read as float64, so they rank and tie as the float column; pandas' nullable
// and pyarrow numbers as plain_numbers gives them, a category of numbers as
// the plain column of its values.  Text (of any dtype, a category of text,
// '600' too), dates, durations and complex numbers are refused: TypeError
// "<what>: <subject> must be numeric, got dtype datetime64[ns]" (an empty
// `what` drops the prefix); a signalling Decimal NaN, which no comparison
// takes, with ValueError "<what>: <subject> holds Decimal('sNaN'), ...".
// A Series in, a Series out (same index and name).
py::object score_numbers(py::handle series, const std::string& subject, const std::string& what);

// A caller's frame or column as every call reads it: its pyarrow
// string_view columns as large_string columns of the same text.  pandas 3
// has no sort, take or filter of a string_view column, so a frame holding one
// could be neither grouped, cut, sorted nor sampled.  A DataFrame holding one
// as a shallow copy with those columns replaced (the caller's frame is left
// as it is); a Series, an Index or a pandas array of string_view as the same
// of large_string.  Anything else, and a frame holding none, as it is.  The
// binding layer reads every frame and every column of values so, before the
// call's body runs (a dask collection: each partition).
py::object readable_text(py::handle obj);

// The columns a call wrote into `copy`, the readable_text copy of the
// caller's frame `caller`, written into the caller's frame once the call has
// returned: the columns it added, those whose values or dtype it changed
// (the text columns read as large_string aside) and, where the names are
// unique, the columns it took out.
void write_back(const py::object& caller, const py::object& copy);

// The one reading of values a caller hands in for a column (a target,
// scores, groups: y_true, y_score, y_group, y): a numpy masked array as its
// values with the masked entries missing (NaN in a float array, a number
// array widened to float64 where one is masked, None in any other); a
// MultiIndex refused (TypeError "<name> must be one column of values, got a
// MultiIndex of 2 levels"); a numpy array of more than one dimension refused
// (ValueError "<name> must be one-dimensional, got an array of shape (48, 1)");
// both prefixed "<what>: " when `what` is given.  Anything else is returned
// as it is.
py::object column_values(py::handle values, const std::string& name, const std::string& what = "");

// score_numbers for values given as a Series, a numpy array, a list or a
// tuple, named `name` ("y_score"), after column_values: a Series as
// score_numbers gives it, and an Index or a pandas array as the Series of its
// values; an array of plain numbers unchanged, a list or tuple of them as
// their numpy array; one of objects, float16, text,
// dates, durations or complex numbers as the float64 array score_numbers
// reads (or its refusal).  Anything else (a dask collection) is returned as it is.
py::object score_values(py::handle values, const std::string& name);

// The one refusal of a target that is not 0/1: ValueError "<what>: <subject>
// must hold 1 (bad) and 0 (good), got 'bad', 'good', ..." with the first
// three distinct values of `odd_values` (a Series or an array).
[[noreturn]] void refuse_target(py::handle odd_values, const std::string& subject, const char* what);

// The refusal of a missing label, for a call that hands its labels to a
// library that takes none (a fit, a stratified split): refuse_target with
// the missing values of `values` (a Series or an array) when it holds any.
void refuse_missing_target(py::handle values, const std::string& subject, const char* what);

// A target that the score tables and curves read as numbers (1 bad, 0 good):
// a numpy array of numbers or bools is returned as it is, one of objects
// that are all numbers or missing as the numeric array of those numbers
// (int64 for Python ints, float64 with NaN where a value is missing); text
// ('1' and '0' too), or any other value, is refused by refuse_target with
// `name` as the subject ("calc_roc: y_true must hold 1 (bad) and 0 (good),
// got 'bad', 'good'"), so an array, a list and a Series of the same values
// are read alike.
py::array require_numeric_target(py::handle values, const char* name, const char* what);

// A 0/1 target given as values (an array, a Series, a list) that a table
// sums: read as require_numeric_target reads it, its present values checked
// as require_binary_target checks a column (refused by refuse_target with
// `name` as the subject; ±inf too), a bool or integer array widened to
// int64, so no count of it wraps round in a narrow type, and a float16 or
// float32 array to float64, so its sums and rates are those of the int64
// target.  Missing values
// pass unless `missing_ok` is false.
py::array binary_target_array(py::handle values, const char* name, const char* what, bool missing_ok = true);

// FileNotFoundError(ENOENT, message, filename) whose filename is the path as
// path_text shows it, so the message ("[Errno 2] <message>: '<path>'")
// quotes a path over kPathShown bytes cut as every other message does.
[[noreturn]] void raise_file_not_found(const std::string& message, py::handle path);

// The values (array, Series or list) as a 1-d numpy array of `dtype`
// (None: as numpy converts them), after checking the dimension and, when
// `expected_len` >= 0, the length.  ValueError "<what>: <name> must be
// one-dimensional, got an array of shape (2, 3)" / "<what>: <name> has 5
// values, expected 4".
py::array as_1d(py::handle values, const char* name, const char* what, py::ssize_t expected_len = -1,
                py::handle dtype = py::none());

// The one way native code reads a caller's values: a 1-d, C-contiguous,
// aligned numpy array of `dtype` in native byte order, checked as as_1d
// checks (dimension and, when `expected_len` >= 0, length).  The input
// itself when it already is such an array, else a copy, so a view
// (`iloc[::-1]`, every other row, a column of a 2-d or Fortran-ordered
// block) reads exactly what its `.copy()` reads.  `dtype` None keeps
// numpy's own conversion (then check dtype() before reading data()).
py::array c_view(py::handle values, const char* name, const char* what, py::ssize_t expected_len = -1,
                 py::handle dtype = py::none());

// The same as a typed array (float64, int64, int32, int8, bool ...).
template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> c_view_of(py::handle values, const char* name,
                                                                    const char* what,
                                                                    py::ssize_t expected_len = -1) {
    py::array a = c_view(values, name, what, expected_len, py::dtype::of<T>());
    return py::reinterpret_borrow<py::array_t<T, py::array::c_style | py::array::forcecast>>(a);
}

// An array of any shape as native code reads it: C-contiguous, aligned, of
// `T` in native byte order (the input itself when it already is, else a
// copy).  For results that come back from dask's workers (merged counts):
// an array unpickled from a worker's bytes may sit at any address.
template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> c_block_of(py::handle values) {
    py::object a = np().attr("require")(values, py::dtype::of<T>(), py::make_tuple("C", "A", "E"));
    return py::reinterpret_borrow<py::array_t<T, py::array::c_style | py::array::forcecast>>(a);
}

// Interrupt check for native loops: call tick() once per iteration; every
// `every` ticks it runs the interpreter's signal handlers (Ctrl-C raises
// KeyboardInterrupt out of the loop).  Needs the GIL.
class InterruptCheck {
public:
    explicit InterruptCheck(uint64_t every = 1u << 16) : every_(every ? every : 1) {}
    void tick() {
        if (++n_ % every_ == 0) check();
    }
    static void check() {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

private:
    uint64_t every_;
    uint64_t n_ = 0;
};

// A file name made from data values (variable names, group values), kept a
// Python str so the caller's exact text names the file: str(name) with path
// separators ("/" and "\\") and NUL replaced by "_", and a leading "_" on a
// name that is empty, "." or ".." after that.
py::str safe_file_name(py::handle name);

// os.path.join(directory, safe_file_name(stem) + suffix) as a str, after
// checking that the resolved path stays inside the resolved directory
// (ValueError "<path> would be written outside <directory>" otherwise).
// `suffix` is ours (".png", "_woe.png"), never data.
py::object file_in_dir(py::handle directory, py::handle stem, const char* suffix = "");

// A caller's path with a data value put before its extension
// ("perf.png" + "2024/01" -> "perf_2024_01.png"), kept inside the path's
// own directory the same way.
py::object path_with_label(py::handle path, py::handle label);

}  // namespace vm
