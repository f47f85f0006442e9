// Helpers shared by the chi-square path files of Cut_Engine.
#pragma once
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/chi2_kernels.hpp"
#include "common/frame_ops.hpp"

namespace cut_engine {

// The four count columns of a target pivot read into a merge table, and the
// table written back as a new pivot frame.
vm::ChiMergeTable read_pivot(const py::object& df_pvt);
// A new pivot: the input rows at t.origin (labels and any other columns kept)
// with the count columns from t, and chisq / tr_diff when t has them.
py::object write_pivot(const py::object& df_pvt, const vm::ChiMergeTable& t);

// The target pivot cre_pvt gives for a binned categorical series and its
// target column (counts of target 0 and 1 per category, n and tr), counted in
// one native pass and indexed by `index`.  A null object when the module's
// cre_pvt has been rebound or the target needs pandas' general path (a value
// other than 0, 1 and missing, a class absent, a non-numeric dtype).
py::object native_pivot(const py::object& binned, const py::object& target, const py::object& index);

// A column with no value to merge as the chi-square pass reads it (no row,
// or, with missing values left out, none but missing ones): a ValueError
// "<who>: column <c> has no value to bin", on pandas as on dask.
void refuse_no_value(const py::object& data, const py::object& column, bool include_missing, const char* who);

// The chi-square merge compares the bad rates of neighbouring bins: a target
// with one class among the rows binned has none to compare.  ValueError
// "<who>: target column 'y' holds only 0 (good) in the rows to bin; the
// chi-square merge needs both 1 (bad) and 0 (good)", on pandas as on dask.
void require_both_classes(double n_good, double n_bad, const py::object& tgt_name, const char* who);

// True while the module's cre_pvt is its own (not rebound).
bool own_cre_pvt();

// The inputs of NumVarBinning.auto_binning as chi2_binning calls it.
struct FastChi2Args {
    py::object var_name, specials, spec_digit, fillna, max_bins, min_prop, equi_bins, equi_method, chi2_p,
        init_points;
    bool include_missing = true;
    py::object index;  // the result frame's index (the rows kept, in order)
};

// The final bins of the chi-square path: either the row codes of `codes`
// (int32, one per kept row) with final_of[code] the final bin, or, for edges
// only pandas can label, pandas' binned categorical in `binned`.
struct FastChi2Bins {
    std::vector<double> edges;  // final edges, ascending
    py::object codes;
    std::vector<size_t> final_of;
    py::object binned;
};

// chi2_binning's auto_binning in one sort of the column and one pass over
// it (initial bin codes and the target pivot together); the final bins come
// from the initial codes.  Bit-identical to NumVarBinning.auto_binning, with
// the same log lines.  No answer (and nothing logged) when the column, the
// target or a rebound class or function needs the general path.
std::optional<FastChi2Bins> fast_chi2_bins(const py::object& col, const py::object& tgt, const FastChi2Args& a);

// Cut points and edges of the binner (NumVarBinning's calc_equi_cutpoints
// and modify_cutpoints on a column; see varbin.cpp).
// equi_cuts may be handed the column's values already sorted (`presorted`)
// and the whole column on demand (`full_col`, for pandas' unique, min and
// max) when `col` only gives the dtype.
py::object equi_cuts(const py::object& self, const py::object& col, const py::object& bins,
                     const py::object& equi_method, py::object* sorted_out, bool no_nan, const py::object& presorted,
                     const std::function<py::object()>& full_col);
std::vector<double> modify_points(const py::object& self, const py::object& col, const py::object& points,
                                  const double* sorted, size_t n_sorted);
// modify_points from the column's range and a counter of its rows per
// left-closed bin (the dask path counts over the partitions); `col` gives the
// dtype only.
using BinCounter = std::function<std::vector<size_t>(const std::vector<double>& edges)>;
std::vector<double> modify_points_counted(const py::object& self, const py::object& col, const py::object& points,
                                          bool any, double lo, double hi, const BinCounter& count);
// The cut points after chi-square merging of the initial bins' target pivot
// (auto_binning's merging step; `pvt` indexed by each bin's lower edge).
py::object merged_points(const py::object& self, const py::object& pvt, const py::object& init_edges,
                         py::object max_bins, const py::object& min_cnt, const py::object& chi2_p,
                         const std::string& var);

// The chi-square quantile level must lie strictly between 0 and 1.
double check_chi2_p(py::handle p, const char* name);
// A bin-count bound given as a real number.
double number_value(py::handle v, const char* name);

}  // namespace cut_engine
