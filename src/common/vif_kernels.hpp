// The variance inflation factor of each column of a numeric matrix: the
// least-squares regression of the column on all the other columns, with no
// constant added, VIF = 1 / (1 - R^2).  R^2 is centred (1 - SSR / the sum of
// squares about the column's mean) when the other columns hold a constant,
// a column of one non-zero value or columns whose combination is one (a full
// set of dummies); otherwise it is uncentred (1 - SSR / sum(x^2)), as a
// regression without an intercept defines it.  This is the figure of the
// textbook and of statsmodels 0.14's variance_inflation_factor.
//
// The figure does not depend on units: every column is scaled to unit length
// before the solve (and centred when R^2 is), and the solve is an SVD whose
// singular values below max(n, k) * eps of the largest count as zero, so
// collinear columns give inf, an all-zero column NaN (a constant one, NaN
// when another column is constant too).  One column alone has nothing to
// regress on: VIF 1 (NaN when it is all zero).
#pragma once
#include "common/vm.hpp"

namespace vm {

// The factors of the columns of `matrix` (anything numpy turns into a 2-d
// float64 array; pandas' missing values read as NaN), in column order, as a
// list of floats; `names` labels the columns in messages.  ValueError
// "<what>: the data must be two-dimensional, got shape (3,)" otherwise, and
// "<what>: column 'x2' holds NaN in 3 row(s); the VIF needs finite values
// (fill or drop them first)" for a NaN or an infinity (the first such column
// named, each kind with its row count).  With no rows there is nothing to
// regress: ValueError "<what>: the data has no rows; the VIF needs at least
// one".
py::list variance_inflation(py::handle matrix, py::handle names, const char* what);

// The columns of a frame the VIF reads as numbers, checked before any pass:
// a column of numbers or bools, of Python objects that are all numbers
// (converted by numpy) or a category of such values passes; any other
// (dates, durations, periods, complex numbers, text of any dtype, object
// text included) is refused, TypeError "<what>: column 'd' holds
// datetime64[ns] values; the VIF needs numbers", the first such column named.
// `needs` names what reads them ("the VIF"; the correlation screen: "the
// correlation").  With `text_ok` (a reader that takes text and categories
// itself, as the boosters do) text of any dtype, object columns and
// categories pass, and only dates, durations, periods and complex numbers
// are refused.
void require_vif_columns(py::handle frame, const char* what, const char* needs = "the VIF", bool text_ok = false);

}  // namespace vm
