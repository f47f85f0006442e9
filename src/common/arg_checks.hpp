// Argument checks that several modules make on entry: file paths and the
// counts a caller sets (bins, buckets, iterations ...).
#pragma once
#include "common/vm.hpp"

namespace vm {

// A file path as the file readers take it: a str or an os.PathLike object
// (pathlib.Path and the like).
bool is_path(py::handle v);

// What a count argument may be besides a positive integer.
enum CountFlags : int {
    kCountOnly = 0,
    kCountOrNone = 1,     // None: the function's own default rule
    kCountOrEdges = 2,    // a sequence of bin edges (list, tuple, array ...)
    kCountTruncated = 4,  // another real number counts as int() of it
};

// ValueError "<name> must be a positive integer, got <repr>" unless `v` is
// an integer of at least 1 (int, bool or any object with __index__) or one
// of the other forms `flags` allows; "<name> must be at most 2147483647,
// got <repr>" over the bound.  Returns `v` unchanged.
py::handle check_count(py::handle v, const char* name, int flags = kCountOnly);

// check_count of each named argument of a call, in the order given; called
// first thing in a function's body, before any work.
void check_counts(const Args& a, std::initializer_list<std::pair<const char*, int>> counts);

// The chi-square merge's setting of the WOE calls: off (None, or any value
// that is false: an empty list, 0) or a list or tuple of two values, the
// initial equal-frequency bins and the p-value.  Anything else (a dict, a
// number, text, an array, one or three values) is refused before any work,
// TypeError "<what>: chi2_config must be a pair (initial equal-frequency
// bins, p-value) such as (100, 0.99), or None, got {'bins': 10}".
void check_chi2_config(py::handle v, const char* what);

}  // namespace vm
