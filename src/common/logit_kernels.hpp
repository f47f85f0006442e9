// Kernels of the logistic-regression statistics: the information matrix
// X'WX of a design with a leading intercept column, formed from row weights
// without the n x n diagonal matrix W.
#pragma once
#include "common/vm.hpp"

namespace vm {

// Adds, for rows [r0, r1) of the n x p matrix at `x` (element (i, j) at byte
// offset i * row_stride + j * col_stride), sum_i w[i] * d_i d_i' to the
// (p + 1) x (p + 1) row-major matrix `info`, where d_i is row i of x with a
// 1 put in front (the intercept).  Only the upper triangle (k >= j) is
// accumulated; call symmetrize_upper once all rows are in.  Pure C++, no
// interpreter calls: the caller may release the GIL and check for
// interrupts between row ranges.
void accumulate_weighted_gram(const char* x, py::ssize_t row_stride, py::ssize_t col_stride, py::ssize_t p,
                              const double* w, py::ssize_t r0, py::ssize_t r1, double* info);

// Copies the upper triangle of the m x m row-major matrix onto the lower one.
void symmetrize_upper(double* a, py::ssize_t m);

// X'WX of a 2-d float64 array `x` (n x p, any strides) and the n weights
// `w`, as a new (p + 1) x (p + 1) float64 array, intercept first.  Checks
// the shapes before reading, works in row blocks with the GIL released and
// checks for interrupts between blocks.
py::array_t<double> weighted_information(const py::array_t<double>& x, const py::array_t<double>& w);

// The probabilities of `model` for the rows of `x`, as its predict_proba
// gives them.  A plain binary scikit-learn LogisticRegression (its
// one-vs-rest road: 1 / (1 + exp(-(x.w + b)))) is scored here in one pass:
// the rows go through the model's own input checks (scikit-learn's
// validate_data: feature count and names, finite numbers, with its errors
// and warnings), then each row's dot product is summed alone, feature by
// feature in column order, in float64.  The library's matrix product rounds
// a row by the block it is scored in (a row alone and the same row among
// others may differ in the last bit, which splits a tie), so a dask
// partition and the whole frame gave a repeated row different scores; these
// depend on the row only.  The result is a new (n, 2) array of 1 - p and p
// of the dtype the model's own would have (float32 for float32 features and
// a float32 model, rounded once from the float64 score; else float64).  Any
// other model (a subclass, a calibrated or multinomial one, sparse rows...)
// answers with its own predict_proba.
py::object logistic_proba(const py::object& model, const py::object& x);

// The dtype of those probabilities for rows of the column dtypes `dtypes`
// (a lazy frame's meta): float32 for a plain binary LogisticRegression
// fitted on float32 features and rows all float32, else float64.
py::object logistic_proba_dtype(const py::object& model, const py::object& dtypes);

}  // namespace vm
