// The variance inflation factor of each column of a numeric matrix: the
// regression of the column on all the other columns with no constant
// added, VIF = 1 / (1 - R^2) with R^2 = 1 - SSR / sum(x^2) (uncentred, as a
// regression without an intercept defines it).  The least-squares fit is
// the pseudo-inverse of the other columns (singular values below 1e-15 of
// the largest count as zero), so collinear columns give inf and an all-zero
// column NaN.  One column alone has nothing to regress on: VIF 1 (NaN when
// it is all zero).
#pragma once
#include "common/vm.hpp"

namespace vm {

// The factors of the columns of `matrix` (anything numpy turns into a 2-d
// float64 array), in column order, as a list of floats.  ValueError
// "<what>: the data must be two-dimensional, got shape (3,)" otherwise.
py::list variance_inflation(py::handle matrix, const char* what);

}  // namespace vm
