// Frame operations made from C++ the way Python code makes them.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/vm.hpp"

namespace vm {

// frame[key] = value.  Python code holds one more reference to the frame
// during `frame[key] = value` (the evaluation stack) than a C call does, and
// pandas reads the reference count to spot chained assignment; the extra
// reference held here keeps an ordinary assignment from being reported as one.
inline void set_item(py::handle frame, py::handle key, py::handle value) {
    py::object stack_ref = py::reinterpret_borrow<py::object>(frame);
    if (PyObject_SetItem(stack_ref.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// frame[name] = values for a column the call made itself: `values` is a
// numpy array no one else holds (not a view of the caller's data), on
// `index` (the frame's index, or one frame[name] = Series aligns to).  It
// goes in as a Series of its own dtype sharing the buffer: pandas 3 copies a
// bare array set as a column and reads an object array of text as its `str`
// dtype, where a Series of an explicit dtype is taken without a copy and
// kept as it is (object labels stay object, as on pandas 2).  A read-only
// array (a view of a frame's column) or a strided view is copied, keeping
// its dtype.
void set_column(py::handle frame, py::handle name, const py::array& values, py::handle index);

// set_column for a value of any kind, on the frame's own index: a
// one-dimensional numpy array the call made goes in through set_column, a
// pandas ExtensionArray the call made as a Series sharing it; anything else
// (a scalar, a Series, a list) is set as frame[name] = value sets it.
void set_values(py::handle frame, py::handle name, const py::object& values);

// What a result (a column, or a frame of a model's 2-d output) may hold of
// `values` without a copy: an array the call made, as it is.  A read-only
// array (a view of another frame's column, as pandas 3 hands them out) is
// copied, since a column on it refuses every later write; so is a strided
// view (a column of a model's 2-d output), which would keep the whole array
// it views alive.  Anything else is returned as it is.
py::object ownable(const py::object& values);

// pd.DataFrame of the columns `cols` (name, values) in that order on `index`,
// for arrays the call made itself: each writable contiguous numpy array
// becomes a column sharing its buffer (pandas copies a dict of arrays into one block per dtype), an
// object array stays object (see as_given), and a Series or ExtensionArray
// is taken as it is.  The column labels are the Index pandas makes of the
// names (as pd.DataFrame(dict) labels them); a name given twice keeps its
// first place and takes the later values, as frame[name] = values does.
py::object frame_of(const std::vector<std::pair<py::object, py::object>>& cols, const py::object& index);

// frame[name] = a new column of `n` values of `dtype` on the frame's own
// index, written by `fill` into a contiguous array of that length (an object
// array comes to it with every element None, so fill replaces elements).
// Where pandas allocates a column that is then written in place (pandas 2
// without copy-on-write makes an object column of None for frame[name] =
// None and hands back its own buffer), fill writes that column and nothing is
// copied; elsewhere fill writes a new array that set_column hands over.  When
// fill raises, the frame may hold the column (every element None): a call
// that must leave the frame as it was keeps a FrameRestore.
void set_new_column(py::handle frame, py::handle name, py::ssize_t n, const py::dtype& dtype,
                    const std::function<void(py::array&)>& fill);

// `frame` with the columns `cols` (name, values: an array or Series of the
// frame's length) set as frame[name] = values one after the other sets them
// (a name the frame holds keeps its place and takes the new values, a new name
// goes last), as a new frame that shares the frame's other columns and the
// given values without a copy: a column set on a frame is copied by pandas,
// and a concat merges same-dtype columns into one copied block.  The frame
// itself is left as it was.  None when the frame has more columns than
// `cols` sets (each would become a block of its own, slower to work on than
// the copies saved), or column labels that are a MultiIndex or not unique:
// the caller sets the columns itself.
py::object with_columns(const py::object& frame, const std::vector<std::pair<py::object, py::object>>& cols);

// series.astype(str) as pandas 2 writes it: every cell text, a missing one
// included.  pandas 3 keeps a missing value missing (its str dtype); that
// cell becomes the text str() gives it ("nan", "NaT", "<NA>"), as pandas 2
// writes it.  The column's dtype is the one astype gives (object on pandas
// 2, str on pandas 3).  A DataFrame (a duplicated label) is left to astype.
py::object as_text(py::handle series);

// obj.fillna(value) of a Series or DataFrame, the same on pandas 2 and 3:
// a column of pandas' string dtype filled with a value that is not text
// becomes an object column holding both, as pandas does (pandas 3 warns
// that it will refuse instead, so the column is made an object column
// first).  Any other value (text, a dict, a Series) is handed to fillna as
// it is.
py::object fillna(py::handle obj, py::handle value);

// `values` (an array of the length of `index`) ready to become a column of
// the dtype it has: a numpy array of objects as an object Series on `index`
// sharing its buffer, which pandas keeps object.  pandas 3 infers its `str`
// dtype for an object array holding text (a bare array or an
// ExtensionArray wrapping it alike) and keeps object for one without
// (every label missing), so the same column would come out in two dtypes
// (a dask partition of missing labels beside one of labels).  Anything
// else is returned as is.
py::object as_given(const py::object& values, const py::object& index);

// labels.map(mapping).to_numpy(dtype="float64") for a dict `mapping` of
// labels to numbers (a WOE per bin label): a label the dict does not hold
// gives NaN.  `labels` (a Series or array of any dtype) is read as an object
// Index and looked up in the dict's keys as one: Series.map reads an object
// array of text as pandas 3's `str` dtype first, a copy of every label
// slower than the lookup itself.  Any other mapping (a Series, a callable, a
// dict holding a value that is not a number, or keys pandas would not hold
// as unique) goes to Series.map as it is.
py::object map_to_float(const py::object& labels, const py::object& mapping);

// The dtype pandas gives a column of text: `str` on pandas 3 (and on 2.3
// with future.infer_string set), object otherwise.  For a column built
// without any value, which pandas would make object on either line.
py::object text_dtype();

// A table's group column in the dtype of the caller's grouping column.  When
// `source` (the caller's column, a Series) is of category dtype, out[name]
// becomes a category column with the caller's categories in the caller's
// order and its ordered flag; a value of out[name] those categories do not
// hold (a label the call made, such as "__NULL__") becomes a category after
// them, in order of first appearance, so no value turns into a missing one.
// Any other `source`, or an `out` without that column (a table of no rows
// made without columns), leaves `out` as it is.
void keep_category_dtype(py::handle out, py::handle name, py::handle source);

// Leaves the caller's frames as they were when a call fails.  On entry it
// notes each frame's columns and keeps the current values of those of the
// `watched` columns the frame already holds (the columns the call may write);
// when the scope is left by an exception it drops the columns added since and
// puts the kept values back.  A call that returns keeps what it wrote.
// Anything but a pandas DataFrame (None, a frame-like the call will refuse) is
// passed over.  The restore never raises: the call's own error is the one the
// caller sees.
class FrameRestore {
public:
    FrameRestore(const std::vector<py::object>& frames, const std::vector<std::string>& watched);
    ~FrameRestore();
    FrameRestore(const FrameRestore&) = delete;
    FrameRestore& operator=(const FrameRestore&) = delete;

private:
    struct Kept {
        py::object frame;
        py::object columns;                                   // the column index on entry
        std::vector<std::pair<py::object, py::object>> values;  // watched name -> its series on entry
    };
    void restore(Kept& k) noexcept;
    std::vector<Kept> kept_;
    int uncaught_;
};

// The sum a groupby().agg gives a float column, as a callable for agg: the
// correctly rounded total of each group's non-missing values (0.0 when there
// are none).  pandas' own group sums add in an order that differs between
// its versions, so the last bit would depend on the installed pandas.
py::object exact_group_sum();

}  // namespace vm
