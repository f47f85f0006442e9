// Velmora.Core.Dask_Bridge: the one place Velmora talks to dask.
//
// The entry points that accept a dask DataFrame or Series dispatch here on
// the input type; everything statistical stays in the native kernels of
// src/common, run on each partition where the data lives.  A pass maps a
// kernel over the partitions and merges the partition results pairwise on
// the workers (integer counts add; sorted key counts merge); only the merged
// result, never a row, comes back to the driver.
//
// Internal API (for the other modules):
//   is_dask(obj)                 True for a dask DataFrame, Series or Index
//                                (dask is not imported for the answer).
//   current_client()             the distributed.Client in use, else None;
//                                never starts one.
//   check_columns(frame, columns, numeric=(), who="")
//                                the pandas path's errors (KeyError of a
//                                missing column, TypeError of a non-numeric
//                                one) from the frame's schema, before any pass.
//   map_reduce(frame, kernel, args=(), combine=None, desc="", *, part_args=None)
//                                kernel(partition, *args) on every partition
//                                (a pandas frame; part_args[i], a tuple, is
//                                added for partition i), merged by combine(a, b)
//                                (pairwise, partition order kept)
//                                (default add_counts), on the current client
//                                or dask's default scheduler, with a tqdm bar
//                                (TQDM_DISABLE=1 turns it off).  The kernel and
//                                combine are pickled by reference: module
//                                functions of a Velmora module.
//   add_counts(a, b)             elementwise sum of integer arrays and ints in
//                                equal nested lists / tuples / dicts.
//   column_stats(frame, columns, precision=None, fillna=None, exclude=None)
//                                {column: (rows, missing, min, max)} of the
//                                column as the binning reads it (rounded as
//                                numpy.round, missing values filled, then the
//                                values in `exclude` made missing).
//   quantiles(frame, columns, pcts, precision=None, fillna=None, exclude=None)
//                                {column: float64 array} equal bit for bit to
//                                numpy.percentile of the column so read, the
//                                missing (and excluded) values dropped; None
//                                for a column with no value left.  With
//                                by=[grouping columns] and keys=(their Index or
//                                MultiIndex of groups): {column: [array or None
//                                per group of keys]}, in the same passes.
//   order_stats(frame, columns, ranks, precision=None, fillna=None, exclude=None)
//                                {column: float64 array}: the values at those
//                                0-based ranks of the column so read, sorted
//                                (-0.0 read as 0.0); None for an empty column.
//   bin_counts(frame, column, edges, target=None, right=True,
//              include_lowest=False, precision=None, fillna=None, exclude=None)
//                                int64 array (len(edges), 3): rows, target 1,
//                                target 0 per bin as pandas.cut cuts the column
//                                so read, the last row the rows of no bin.
//   code_counts(frame, column, categories, target=None)
//                                the same per category of an object /
//                                categorical column (last row: missing or other).
//   _plain_columns(frame, columns=None)
//                                the frame with its pyarrow number and bool
//                                columns read as the pandas path reads them
//                                (one count where a missing value decides).
//   known_categories(frame, columns)
//                                the frame with its listed categorical columns
//                                of unknown categories made known (one pass).
//   _rows_where(frame, keys)     the rows whose columns hold the values of the
//                                {column: value} dict `keys` (isin of the one
//                                value: a missing value matches missing), each
//                                partition filtered by its own values (lazy); a
//                                pyarrow text or dictionary column read as
//                                vm::group_values reads it.
//   _group_values(part)          a partition's Series as vm::group_values reads it.
//   _wide_value_columns(part, names, who)
//                                a partition with those columns as vm::wide_value_columns
//                                reads them (the cross tables' values and scores).
//   _readable_text(part)         a partition as vm::readable_text reads it (the
//                                binding layer's reading of a dask frame or Series).
//   held_columns(frame, columns)
//                                frame[columns] persisted on the workers of the
//                                distributed client (else the lazy selection).
//   compute(*collections, desc="")
//                                dask.compute on the scheduler above, with the bar.
//   together(calls, desc="passes")
//                                [call() for call in calls], their passes (map_reduce,
//                                compute) waited for together with a distributed
//                                client: one round trip per step of the longest
//                                chain of passes, not per call.
//   last_gathered()              (tasks, bytes) of the last pass's result on the
//                                driver, then (passes, largest bytes) since
//                                reset_gathered(): what the tests count.
//   round_trips()                the driver's waits for passes since
//                                reset_gathered() (passes waited for together: one).
//
// Module top level: each file of the folder binds the names of its concern
// (dask_bridge.hpp lists them); the partition kernels of the evaluation, PSI
// and summary entry points are bound from src/common.
#include "Core/Dask_Bridge/dask_bridge.hpp"
#include "common/dask_parts.hpp"
#include "common/moment_kernels.hpp"

PYBIND11_MODULE(Dask_Bridge, m) {
    using namespace dask_bridge;
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();

    register_inputs(m);
    register_passes(m);
    register_progress(m);
    register_statistics(m);
    register_quantiles(m);
    register_together(m);
    register_counters(m);

    // ---- the partition kernels of the evaluation and PSI entry points
    // (src/common/dask_parts.cpp).
    vm::dask_parts::register_part_kernels(m);
    // ---- and of the summary report (src/common/moment_kernels.cpp).
    vm::moment_parts::register_moment_parts(m);
}
