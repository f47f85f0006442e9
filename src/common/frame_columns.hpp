// How native code reads a caller's columns and the classes of a fitted
// model: the checks that every column named exists and that a model's
// classes are 0 and 1, the reading of sparse and pyarrow columns as their
// plain values, and the cutting of message text between characters.
#pragma once
#include "common/vm.hpp"

namespace vm {

// Every name the parameter `param` gives (one label, or a list of them;
// None gives none) is a column of `frame` (pandas or dask): else KeyError
// "<what>: <param> names the column 'x', which the data frame does not have"
// for the first name that is missing.  Called before any work, so a call
// that reads a column it was not given ends with the names it needs.
void require_columns(py::handle frame, py::handle names, const char* param, const char* what);

// A pandas Series as the kernels read it: a sparse column as its dense
// values, a pyarrow number column as the numpy column a numpy frame holds
// (float64 with NaN where values are missing), a pyarrow string_view column
// (whose values and kind pandas cannot read) as the large_string column of
// its text; any other value as it is.  Always a new Series where it converts: the caller's frame is never
// changed.
py::object plain_backing(py::handle series);

// The dtype plain_backing reads a column of `dtype` as, by whether the
// column misses a value: a pyarrow float column as float64, a pyarrow
// integer column as its numpy dtype (float64 where it misses a value), a
// pyarrow bool column as numpy's bool (itself where it misses a value); any
// other dtype as it is.  For a dask frame, which knows its column's dtype
// from its meta and whether it misses a value from a count.
py::object plain_dtype(py::handle dtype, bool missing);
// Whether plain_dtype of `dtype` depends on a missing value (a pyarrow
// integer or bool column): a dask frame then counts the column's missing
// values to tell.
bool plain_dtype_by_missing(py::handle dtype);

// A column of numbers as plain_backing gives it, and a column of pandas'
// nullable numbers (Int64, Float64, boolean) as the numpy column a numpy
// frame holds: its numpy dtype, or float64 with NaN where values are
// missing (pd.NA).  So an Int64 score with NA is read as the float score
// with NaN.  A new Series where it converts; anything else as it is.
py::object plain_numbers(py::handle series);

// The one reading of a grouping column's values: a pyarrow Series of text,
// or a dictionary-encoded one (as a Parquet read with pyarrow types gives a
// categorical column), as the object Series of its values with None where a
// value is missing, so it sorts, matches its missing rows and labels a
// table as the object column of the same values does (pyarrow sorts no
// dictionary and matches no text to an untyped missing value); a string_view
// one as its text too; a pyarrow Series of numbers as plain_backing reads it
// (float with NaN where one is missing); a pyarrow Index or pandas array as
// the Series of its values, read so.  A new Series where it converts
// (same index and name); anything else as it is.
py::object group_values(py::handle series);

// A pandas DataFrame whose columns are read as plain_numbers gives them,
// for calls that hand the whole frame to a model or a statistic: the frame itself when none converts, else a new frame with those
// columns converted (the caller's frame unchanged).  Anything else as it is.
py::object plain_columns(py::handle frame);

// The classes of a fitted classifier (its classes_) are exactly 0 and 1, in
// that order, so that class 1 is the bad outcome: else ValueError "<what>:
// the model must be fitted on a target that holds 1 (bad) and 0 (good), got
// classes ['bad', 'good']".
void require_binary_classes(py::handle classes, const char* what);

// Paths in messages are shown whole up to this many bytes (path_text).
constexpr size_t kPathShown = 1024;

// The largest count a caller may set (2**31 - 1), as the count kind of the
// argument table bounds it (check_count, arg_checks.hpp).
constexpr long long kCountBound = 2147483647;

}  // namespace vm
