// Partition kernels of the entry points' dask passes, registered in
// Velmora.Core.Dask_Bridge, and the conversions the drivers share with them.
#pragma once
#include "common/bin_stats.hpp"
#include "common/roc_curve_kernels.hpp"
#include "common/vm.hpp"

#include <limits>
#include <string>
#include <utility>

namespace vm::dask_parts {

// Defines _score_part, _score_part_counts, _score_merge_counts, _score_counts_cap,
// _score_counts_per_pass (the most distinct scores one pass brings back), _psi_part_first_values,
// _psi_merge_first_values, _psi_part_group_counts, _psi_part_slot_stats, _psi_merge_slot_stats,
// _psi_part_slot_counts, _gains_part_stats and _gains_merge_stats in `m`.
void register_part_kernels(py::module_& m);

// The group of each row of a partition: its position in `keys` (an Index of
// the values of by[0], or a MultiIndex of those of the columns `by`), -1 for
// a row of no group (a missing value, a value of no key).
// `who` names the caller in the error of a malformed lookup.
std::vector<int64_t> group_slots(const py::object& part, const py::list& by, const py::object& keys,
                                 const char* who);

// A data set's target and score as evaluate_performance reads them: every
// target through the one 0/1 check (text, 2 and ±inf refused by name), the
// score by the one score rule (a category by its values, decimals and numbers
// held as objects as float64), each a numpy array of one column.  A dask data
// set's partitions are read by the same (Dask_Bridge._pair_dtypes_part and
// _finite_pairs_part).
std::pair<py::object, py::object> evaluation_pair(const py::object& y_true, const py::object& y_score);
// The mask of the pairs with a target and a finite score.
py::object finite_pairs(const py::object& y_true, const py::object& y_score);

// A 0/1 target given as values: its rows and its mean as numpy's mean of
// the in-memory target gives it (missing if a label is missing or there are
// no rows), every value read by the one 0/1 check in `who`'s name; a dask
// Series in one pass of partition counts (Dask_Bridge._target_sum_part).
// `values`: the target so read (a numpy array), the dask Series as it is.
struct TargetRows {
    int64_t rows = 0;
    double mean = 0.0;
    py::object values;
};
TargetRows target_rows(const py::object& y_true, const char* who);

// How many finite scores a dask Series holds, read by the one score rule,
// in one pass of partition counts (Dask_Bridge._finite_count_part).
int64_t dask_finite_scores(const py::object& y_score);

// Positives and negatives per distinct score of the pairs whose label and
// score are both finite (-0.0 counted as 0.0); a missing label is left out,
// any other (±inf included) gets the one target refusal, "<who>: y_true must
// hold 1 (bad) and 0 (good), got 2".  With `unlabelled` the rows missing a
// label are counted per score too (ScoreCounts::none).
ScoreCounts count_label_scores(const py::object& y_true, const py::object& y_score, const char* who,
                               double lo = -std::numeric_limits<double>::infinity(),
                               double hi = std::numeric_limits<double>::infinity(), bool unlabelled = false);
// The rows of a dask frame (y_true, y_score) and its counts per distinct
// finite score (as count_label_scores counts them), brought back with no pass
// result over Dask_Bridge._score_counts_per_pass distinct scores: when there
// are more, the scores are cut into ranges by exact order statistics and each
// range comes back in a pass of its own.  With `unlabelled` the rows with a
// finite score and no label are counted per score too (32 bytes a score).
std::pair<int64_t, ScoreCounts> gather_score_counts(const py::object& frame, const char* who, const char* desc,
                                                    bool unlabelled = false);
// The counts per group (of `groups`, an array of the group values) and
// distinct finite score of a dask frame (y_true, y_score, y_group), the rows
// without a label counted too (ScoreCounts::none), in passes of the same
// bound in keys (40 bytes a key).  A row without a group is in no table.
std::vector<ScoreCounts> gather_group_score_counts(const py::object& frame, const py::object& groups, const char* who,
                                                   const char* desc);
// Runs of neighbouring distinct scores that lie in one bin of a table,
// brought back as one entry each: the entry's value (ScoreCounts::values) is
// its highest score, `lo` its lowest, `sum` the exact sum of its rows'
// scores.  An entry of one score has lo equal to its value.
struct ScoreBlocks {
    std::vector<double> lo;
    std::vector<ExactSum> sum;
};
// The counts of a dask frame (y_true, y_score) as a table of few bins needs
// them, in one pass: the merged counts are joined on the workers into one
// entry per run of distinct scores that one bin holds whole, so what comes
// back is a few entries per bin, not the distinct scores.  A score a bin
// boundary may cut keeps an entry of its own (its ties are shared between
// bins), and so do the lowest and the highest score.  `binning` is
// ("rank", bins, ascending): the equal-frequency bins of calc_equid_pct; or
// ("edges", [edges ascending]): bins between given edges, a score equal to
// an edge kept alone.
std::pair<ScoreCounts, ScoreBlocks> gather_binned_counts(const py::object& frame, const char* who, const char* desc,
                                                         bool unlabelled, const py::tuple& binning);
// The counts per group as gather_group_score_counts counts them, joined as
// gather_binned_counts joins them, the bins cut over all the groups' rows.
std::pair<std::vector<ScoreCounts>, std::vector<ScoreBlocks>> gather_group_binned_counts(
    const py::object& frame, const py::object& groups, const char* who, const char* desc, const py::tuple& binning);
// The labels y_true of a dask frame through the one 0/1 check, in one pass
// of a few values: each partition reads its labels as the in-memory road
// reads the whole column (numpy's values of it) and keeps its first distinct
// refused values in row order (those that are no number apart from numbers
// other than 0 and 1, as the in-memory check names the former first), so
// the refusal names the values pandas names, in pandas' order, whatever
// the partitioning or the order the tasks ran in.  With `need_missing` the
// pass also tells whether a label is missing (its answer); without, the
// pass runs only for a target whose dtype holds no plain numbers (text,
// objects, dates, complex numbers), which the counting pass would refuse
// one partition at a time.
bool check_dask_labels(const py::object& frame, const char* who, bool need_missing);
// `count()`, a pass counting the labels y_true of `frame` that refuses a
// partition's labels other than 0 and 1 where it meets them: such a refusal
// is made again as the in-memory road names the values (the first ones in
// row order, from one pass of the labels), not as the partition whose task
// ended first named its own.
template <class Count>
auto counted_in_label_order(const py::object& frame, const char* who, Count&& count) {
    try {
        return count();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) ||
            std::string(py::str(e.value())).find("must hold 1 (bad) and 0 (good)") == std::string::npos)
            throw;
        check_dask_labels(frame, who, /*need_missing=*/true);
        throw;
    }
}
// The pass behind it for any column: (a label missing, the first values that
// are no number, the first numbers other than 0 and 1), in row order.
py::tuple dask_label_check(const py::object& frame, const py::object& column);
// A dask Series named `name`, its categories learnt where only its partitions
// know them (one pass of the distinct categories; anything else as it is).
// Before dask aligns collections cut otherwise: it joins partitions whose
// categories differ, which pandas then reads as their values.
py::object known_column(const py::object& series, const char* name);
// The frame (y_true, y_score) a score table, curve or evaluation counts on
// dask: two dask Series aligned by dask on the index (their categories learnt
// first where only the partitions know them); a dask Series beside values held
// in memory (a pandas Series, an array, a list) paired by position, as the
// in-memory road pairs them, the values cut where the dask partitions are
// (their lengths, one small pass) and sent with each partition's task, so
// nothing of the dask column reaches the driver.  Lengths that differ get the
// in-memory road's "<who>: y_true has 5 values, expected 4".
py::object dask_pair_frame(const py::object& y_true, const py::object& y_score, const char* who);
// The score of that frame read by the one score rule, from its dtype (an
// object column is read in its partitions; a category by its categories,
// learnt first where only the partitions know them): TypeError "y_score must
// be numeric, got dtype str", as the in-memory road says it.
void check_dask_score(const py::object& frame);

// A dask column's meta as a check of its values reads it: the meta holds no
// row, so a category stands for the values its categories name.
py::object meta_values(const py::object& meta);
// The meta_values of a dask frame's column, its categories learnt first
// where only the partitions know them (one pass of the distinct categories).
py::object column_meta_values(const py::object& frame, const py::object& name);
// A merged (scores, positives, negatives) triple as ScoreCounts.
ScoreCounts score_counts_of(py::handle t);
// An ExactSum as it travels: ([sign, place, digits of the magnitude...] as
// int64, nan, +inf, -inf).
py::tuple exact_sum_tuple(const ExactSum& e);
ExactSum exact_sum_of(py::handle t);

}  // namespace vm::dask_parts
