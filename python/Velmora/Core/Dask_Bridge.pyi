"""Type stubs of Velmora.Core.Dask_Bridge (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def is_dask(obj: Any) -> bool:
    """Whether an object is a dask DataFrame, Series or Index (dask is not imported for the answer).

    Parameters
    ----------
    obj
        any object.

    Returns
    -------
    bool.
    """
def current_client() -> Any:
    """The `distributed.Client` in use, if any; never starts one.

    Returns
    -------
    Client or None (then dask's default scheduler runs the passes).
    """
def check_columns(frame: Any, columns: Any, numeric: Any = ..., who: str = '', *, targets: dict[Any, Any] | None = None) -> None:
    """The pandas path's errors for a dask frame, from its schema alone, before any pass.

    Parameters
    ----------
    frame
        dask DataFrame.
    columns
        list of column names that must be present.
    numeric
        list of column names, default (). Those that must be numeric.
    who
        str, default "". The caller's name for the messages.
    targets
        dict or None, keyword only, default None. {column: its name in the message} of the columns of `numeric` that hold a 0/1 target.

    Returns
    -------
    None.

    Raises
    ------
    KeyError: a column is missing. TypeError: a column of `numeric` is not numeric. ValueError: a column of `targets` holds text, dates or complex numbers (one small pass finds its first values, named as the in-memory target check names them).
    """
def held_columns(frame: Any, columns: Any) -> Any:
    """Holds a frame's listed columns in the workers' memory for a call whose passes read them many times (persisted in two partitions per worker) when a distributed client is in use.

    Parameters
    ----------
    frame
        dask DataFrame.
    columns
        list of column names of the frame.

    Returns
    -------
    The persisted selection, released when the caller lets go of it; without a distributed client the lazy selection.
    """
def known_categories(frame: Any, columns: Sequence[str]) -> Any:
    """Gives each listed categorical column whose categories the dask frame does not know (read from Parquet, or made by astype("category")) the categories of its partitions, in one pass, in the order pandas' concatenation of the partitions gives them.

    Parameters
    ----------
    frame
        dask DataFrame (anything else comes back as it is).
    columns
        list of column names; those not in the frame, not categorical or of known categories are left alone.

    Returns
    -------
    The frame with those columns' categories known (a new lazy frame), or the frame itself when there is none.
    """
def add_counts(a: Any, b: Any) -> Any:
    """Adds two partition results: elementwise sums of integer arrays and ints in equal nested lists, tuples and dicts.

    Parameters
    ----------
    a
        a partition result.
    b
        a partition result of the same shape.

    Returns
    -------
    Their sum, of the same shape.

    Raises
    ------
    TypeError: a float (floats are never summed across partitions) or shapes that differ.
    """
def map_reduce(frame: Any, kernel: Any, args: Any = ..., combine: Any = None, desc: str = '', *, part_args: Any = None, finish: Any = None) -> Any:
    """Runs `kernel(partition, *args)` on every partition (a pandas frame) and merges the results pairwise with `combine`, keeping partition order, on the current client or dask's default scheduler, with a progress bar (`TQDM_DISABLE=1` turns it off).

    Parameters
    ----------
    frame
        dask DataFrame or Series.
    kernel
        a module function of a Velmora module (pickled by reference).
    args
        tuple, default (). Extra arguments of every call.
    combine
        function of two results, default `add_counts`.
    desc
        str, default "". The progress bar's label.
    part_args
        list of tuples, keyword only, default None. Extra arguments of the call on partition i.
    finish
        function of one result, keyword only, default None. Applied to the merged result where the merges ran (on a worker under a client), so only what it returns comes back to the driver.

    Returns
    -------
    The merged result (passed through `finish` when given).
    """
def compute(*collections: Any, desc: str = '') -> Any:
    """`dask.compute` on the scheduler `current_client` names (or dask's default), with the progress bar.

    Parameters
    ----------
    collections
        dask collections (positional).
    desc
        str, default "". The progress bar's label.

    Returns
    -------
    tuple of the computed results.
    """
def merge_stats(a: Any, b: Any) -> Any:
    """Merges two `column_stats` results.

    Parameters
    ----------
    a
        {column: (rows, missing, min, max)}.
    b
        the same.

    Returns
    -------
    {column: (rows, missing, min, max)} of both.
    """
def column_stats(frame: Any, columns: Sequence[str], precision: int | None = None, fillna: float | None = None, exclude: list[Any] | None = None) -> Any:
    """Rows, missing values, minimum and maximum of columns as the binning reads them (rounded as numpy.round, missing values filled, then the values in `exclude` made missing).

    Parameters
    ----------
    frame
        dask DataFrame.
    columns
        list of column names (numeric).
    precision
        int or None, default None. Decimals to round to.
    fillna
        number or None, default None. The value of missing values.
    exclude
        list or None, default None. Values read as missing (special values).

    Returns
    -------
    {column: (rows, missing, min, max)}.
    """
def bin_counts(frame: Any, column: Any, edges: Any, target: str | None = None, right: bool = True, include_lowest: bool = False, precision: int | None = None, fillna: float | None = None, exclude: list[Any] | None = None) -> Any:
    """Rows, rows whose target is 1 and rows whose target is 0 per bin, cut as `pandas.cut` cuts the column.

    Parameters
    ----------
    frame
        dask DataFrame.
    column
        column name (numeric).
    edges
        sorted distinct bin edges.
    target
        column name or None, default None. The 0/1 target.
    right
        flag, default True. Right-closed bins.
    include_lowest
        flag, default False. The first bin holds its left edge.
    precision
        int or None, default None. Decimals to round to first.
    fillna
        number or None, default None. The value of missing values.
    exclude
        list or None, default None. Values left out as missing.

    Returns
    -------
    int64 array of shape (len(edges), 3): rows, target 1, target 0 per bin; the last row counts the rows of no bin.
    """
def code_counts(frame: Any, column: str, categories: Any, target: str | None = None) -> Any:
    """The same counts per category of an object or categorical column.

    Parameters
    ----------
    frame
        dask DataFrame.
    column
        column name.
    categories
        list of the categories, in order.
    target
        column name or None, default None. The 0/1 target.

    Returns
    -------
    int64 array of shape (len(categories) + 1, 3); the last row counts missing values and other categories.
    """
def merge_keys(a: Any, b: Any) -> Any:
    """Merges two sorted (keys, counts) pairs of distinct order-preserving keys, adding the counts of equal keys.

    Parameters
    ----------
    a
        (keys uint64 array, counts int64 array).
    b
        the same.

    Returns
    -------
    (keys, counts) of both, sorted.
    """
def quantiles(frame: Any, columns: Sequence[str], pcts: Any, precision: int | None = None, fillna: float | None = None, exclude: list[Any] | None = None, *, by: list[Any] | None = None, keys: Any = None) -> Any:
    """Exact percentiles of columns, equal bit for bit to `numpy.percentile` of the whole column, by radix selection over order-preserving 64-bit keys in a few mergeable passes.

    Parameters
    ----------
    frame
        dask DataFrame.
    columns
        list of column names (numeric).
    pcts
        list of percentiles from 0 to 100.
    precision
        int or None, default None. Decimals to round to first.
    fillna
        number or None, default None. The value of missing values.
    exclude
        list or None, default None. Values left out as missing.
    by
        list or None, keyword-only, default None. Grouping columns; each group's values are selected apart, all groups in the same passes.
    keys
        pandas Index or MultiIndex, keyword-only, default None. The groups of `by` (rows of other groups or with a missing group value are left out).

    Returns
    -------
    {column: float64 array of the percentiles}, None for a column with no value left; with `by`: {column: [array or None per group of `keys`]}.
    """
def order_stats(frame: Any, columns: Sequence[str], ranks: Any, precision: int | None = None, fillna: float | None = None, exclude: list[Any] | None = None) -> Any:
    """Exact order statistics of columns (the values at given 0-based ranks of the sorted column), by the same radix selection as `quantiles`.

    Parameters
    ----------
    frame
        dask DataFrame.
    columns
        list of column names (numeric).
    ranks
        list of 0-based ranks, each below the number of values left.
    precision
        int or None, default None. Decimals to round to first.
    fillna
        number or None, default None. The value of missing values.
    exclude
        list or None, default None. Values left out as missing.

    Returns
    -------
    {column: float64 array of the values at the ranks}, None for a column with no value left.
    """
def together(calls: Any, desc: str = 'passes') -> Any:
    """Calls each of `calls` and returns their results in order. With a distributed client each call runs on a thread of its own, one running at a time, and the passes the calls reach (`map_reduce`, `compute`) go to the scheduler together and are waited for at once, so calls that each make a chain of passes cost one round trip per step of the longest chain, not per call and step. Without a client, inside another `together` call or for fewer than two calls, the calls run one after another.

    Parameters
    ----------
    calls
        list of callables of no argument; each must do nothing that cannot run off the main thread (show a figure, say).
    desc
        str, default "passes". The progress bar's label.

    Returns
    -------
    list of the calls' results. The first failing call's error (in order) is raised once every call has ended; a failure of the driver's own wait ends every call at its pass.
    """
def last_gathered() -> Any:
    """What the passes sent to the driver: (tasks, bytes) of the last pass's result, then (passes, largest bytes) since `reset_gathered`.

    Returns
    -------
    tuple of four ints.
    """
def round_trips() -> int:
    """The times the driver waited for passes since `reset_gathered` (passes of `together`'s calls waited for at once count once).

    Returns
    -------
    int.
    """
def reset_gathered() -> None:
    """Starts the counts `last_gathered` reports again.

    Returns
    -------
    None.
    """
