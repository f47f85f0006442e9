"""Type stubs of Velmora.Feature.Drift_Gauge (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
from typing import overload

class PSICalculator:
    """The PSI settings held for repeated use.

    Parameters
    ----------
    buckets
        count, default 10.
    equal_freq
        bool, default True.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.
    """
    def __init__(self, buckets: int = 10, equal_freq: bool = True, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> None: ...
    def calculate(self, expected_df: pd.DataFrame, current_data: pd.DataFrame, varlist: List[str], group_by: Optional[str] = None, group_name: Optional[str] = None, return_details: bool = False) -> pd.DataFrame:
        """PSI of several columns of a current data set against an expected one, overall or by group.

        Parameters
        ----------
        expected_df
            DataFrame. The benchmark rows.
        current_data
            DataFrame. The rows to compare.
        varlist
            list of column names.
        group_by
            column name, default None. Segments in both data sets.
        group_name
            column name, default None. A column of `current_data` whose groups are each compared with all of `expected_df`.
        return_details
            bool, default False. Return the per-bin tables too.

        Returns
        -------
        DataFrame with the columns `psi` and `var`, one row per column (and per group, the group values then in the frame).
        """

@overload
def calculate_psi(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10, equal_freq: bool = True, group_by: None = None, return_details: Literal[False] = False, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> float:
    """PSI of one column between an expected and an actual data set.

    Parameters
    ----------
    expected
        DataFrame (or Series). The benchmark rows; its values define the bins. A Series is the column itself and must be named `target_col` (else TypeError).
    actual
        DataFrame (or Series). The rows to compare; a Series as for `expected`.
    target_col
        column name. The column to measure (a variable or a score).
    buckets
        count, default 10.
    equal_freq
        bool, default True.
    group_by
        column name or list of them, default None. Measure within each group of these columns.
    return_details
        bool, default False. Also return the per-bin table.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.

    Returns
    -------
    A float; with `return_details`, (float, DataFrame) whose frame has one row per bin (index: the bin label) and the columns expected_count, actual_count, expected_percent, actual_percent, psi_component. With `group_by`: a DataFrame indexed by the group values with a `psi` column (with details: dicts by group).

    Raises
    ------
    ValueError for a column name that selects two columns, or a `group_by` that holds `target_col`.
    """
@overload
def calculate_psi(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10, equal_freq: bool = True, group_by: None = None, *, return_details: Literal[True], min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> tuple[float, pd.DataFrame]: ...
@overload
def calculate_psi(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10, equal_freq: bool = True, group_by: str | Sequence[str] | None = None, return_details: bool = False, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> float | pd.DataFrame | tuple[float, pd.DataFrame] | tuple[dict[Any, Any], dict[Any, Any]]: ...
def calculate_within_psi(data: pd.DataFrame, grp_name: str, target_col: str, benchmark: Optional[Any] = None, equal_freq: bool = True, buckets: int = 10, return_details: bool = False, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5, benchmark_display_name: Optional[str] = None) -> pd.DataFrame:
    """PSI of one column for every group of one data set against a benchmark group.

    Parameters
    ----------
    data
        DataFrame. All rows, the benchmark group's included.
    grp_name
        column name. The grouping column (a month, a segment).
    target_col
        column name. The column to measure.
    benchmark
        a value of `grp_name`, default None. The benchmark group; None compares every group with all rows of `data`.
    equal_freq
        bool, default True.
    buckets
        count, default 10.
    return_details
        bool, default False. Also return each group's per-bin table.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.
    benchmark_display_name
        str, default None. How the benchmark is named in the result.

    Returns
    -------
    DataFrame with one row per group compared: the group column and `psi` (a dict with the per-bin tables when `return_details`).
    """
def calculate_psi_within_dataset(data: pd.DataFrame, grp_name: str, varlist: List[str], benchmark: Optional[Any] = None, equal_freq: bool = True, buckets: int = 10, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> pd.DataFrame:
    """`calculate_within_psi` for several columns at once.

    Parameters
    ----------
    data
        DataFrame. All rows.
    grp_name
        column name. The grouping column.
    varlist
        list of column names. The columns to measure.
    benchmark
        a value of `grp_name`, default None. The benchmark group; None compares with all rows.
    equal_freq
        bool, default True.
    buckets
        count, default 10.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.

    Returns
    -------
    DataFrame with the group column, `psi` and `var` (the column measured), one row per group and column.
    """
def calculate_multivar_psi_two_sets(expected_df: pd.DataFrame, actual_df: pd.DataFrame, varlist: List[str], group_by: Union[str, List[str], None] = None, buckets: int = 10, equal_freq: bool = True, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> pd.DataFrame:
    """PSI of several columns between two data sets, overall or per segment.

    Parameters
    ----------
    expected_df
        DataFrame. The benchmark rows.
    actual_df
        DataFrame. The rows to compare.
    varlist
        list of column names.
    group_by
        column name or list of them, default None. Measure within each segment.
    buckets
        count, default 10.
    equal_freq
        bool, default True.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.

    Returns
    -------
    DataFrame with the columns `psi` and `var`; with `group_by` its index holds the segment values (one row per segment and column).
    """
def calculate_multigroup_psi_two_sets(expected_df: pd.DataFrame, actual_df: pd.DataFrame, varlist: List[str], group_by: Union[str, List[str], None] = None, buckets: int = 10, equal_freq: bool = True, min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5, group_name: Optional[str] = None, return_details: bool = False) -> Union[pd.DataFrame, Dict[str, pd.DataFrame]]:
    """PSI of several columns between two data sets, by group, with optional per-bin details.

    Parameters
    ----------
    expected_df
        DataFrame. The benchmark rows.
    actual_df
        DataFrame. The rows to compare.
    varlist
        list of column names.
    group_by
        column name or list of them, default None.
    buckets
        count, default 10.
    equal_freq
        bool, default True.
    min_bin_prop
        float, default 0.05.
    content
        float, default 1e-06.
    precision
        count, default 5.
    group_name
        str, default None. The name of the group column in the result.
    return_details
        bool, default False. Return the per-bin tables too.

    Returns
    -------
    DataFrame of PSI by group and column; with `return_details` a dict of frames.
    """
