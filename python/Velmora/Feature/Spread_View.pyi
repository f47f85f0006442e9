"""Type stubs of Velmora.Feature.Spread_View (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

class proc_means:
    """Summary statistics of numeric variables by group: rows, non-missing values, mean, std, min, quantiles, max, missing rate.

    Parameters
    ----------
    data
        DataFrame or dask DataFrame. The rows.
    varlist
        list of column names. The numeric variables.
    groupby
        list of column names. Grouping columns (may be empty; a list, not None).
    spec_missing_value
        number or list, default None. Values counted as missing.

    Raises
    ------
    ValueError for a grouping column that is also a variable, or a column name that selects two columns.
    """
    def __init__(self, data: Any, varlist: Sequence[str], groupby: Sequence[str], spec_missing_value: Any = None) -> None: ...
    def treat_spec_missing(self) -> Any:
        """Replace `spec_missing_value` by NaN in every cell.

        Returns
        -------
        The new frame (also stored as the object's data); the caller's frame is unchanged.
        """
    def group_means(self, q: Sequence[float] | None = None) -> pd.DataFrame:
        """The describe table by group.

        Parameters
        ----------
        q
            list of floats, default None ([0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]). Quantiles.

        Returns
        -------
        DataFrame indexed by (grouping columns..., attribute): count, mean, std, min, one column per quantile (pandas' percent label), max.
        """
    def group_sum(self) -> pd.DataFrame:
        """Rows per group and variable.

        Returns
        -------
        DataFrame indexed by (grouping columns..., attribute) with sum_all (rows with the variable missing included).
        """
    def __call__(self, q: Any = None) -> Any: ...

def proc_means_by_grp(data: Any, varlist: Sequence[str], groupby: Sequence[str] | None = None, spec_missing_value: Any = None, q: Sequence[float] | None = None) -> Any:
    """The summary-statistics report with the index moved into columns.

    Parameters
    ----------
    data
        DataFrame or dask DataFrame. The rows.
    varlist
        list of column names. The numeric variables.
    groupby
        list of column names, default None (no grouping).
    spec_missing_value
        number or list, default None. Values counted as missing.
    q
        list of floats, default None ([0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]). Quantiles.

    Returns
    -------
    DataFrame, one row per group and variable: the grouping columns, attribute, counts, mean, std, min, quantiles, max, missing rate; the mean and std are the correctly rounded exact values (the same on pandas and dask).

    Raises
    ------
    ValueError for a grouping column that is also a variable.
    """

class DistributionShiftAnalyzer:
    """Distribution shift between the groups of one data set: each group's share of high values against the benchmark group's threshold.

    Parameters
    ----------
    data
        DataFrame. All groups' rows.
    grp_name
        column name. The grouping column.
    benchmark_value
        a value of `grp_name`. The benchmark group.
    """
    def __init__(self, data: pd.DataFrame, grp_name: str, benchmark_value: Any) -> None: ...
    def analyze_single_var(self, var: str, outlier_value: float = 0.99) -> Any:
        """Shares of one variable.

        Parameters
        ----------
        var
            column name. The variable.
        outlier_value
            float, default 0.99. The benchmark's quantile taken as the threshold.

        Returns
        -------
        dict {group value: share} in sorted group order; NaN shares when the benchmark has no value. Each group's share of rows strictly above the benchmark group's `outlier_value` quantile (missing values count in the divisor only), rounded to 4 decimals.
        """
    def analyze(self, varlist: Sequence[str], outlier_value: float = 0.99) -> pd.DataFrame:
        """Shares of several variables.

        Parameters
        ----------
        varlist
            list of column names. The numeric variables.
        outlier_value
            float, default 0.99. The benchmark's quantile taken as the threshold.

        Returns
        -------
        DataFrame, one row per variable (list order), one column per group value. Each group's share of rows strictly above the benchmark group's `outlier_value` quantile (missing values count in the divisor only), rounded to 4 decimals.
        """

def get_distribution_shift_single_var(data: pd.DataFrame, var: str, grp_name: str, benchmark_value: Any, outlier_value: float = 0.99) -> dict[str, Any]:
    """`DistributionShiftAnalyzer(...).analyze_single_var(var, outlier_value)`.

    Parameters
    ----------
    data
        DataFrame. The rows.
    var
        column name. The variable.
    grp_name
        column name. The grouping column.
    benchmark_value
        a value of `grp_name`. The benchmark group.
    outlier_value
        float, default 0.99. The benchmark's quantile taken as the threshold.

    Returns
    -------
    dict as `analyze_single_var`.
    """
def get_distribution_shift(data: pd.DataFrame, varlist: Sequence[str], grp_name: str, benchmark_value: Any, outlier_value: float = 0.99) -> pd.DataFrame:
    """`DistributionShiftAnalyzer(data, grp_name, benchmark_value).analyze(varlist, outlier_value)`.

    Parameters
    ----------
    data
        DataFrame. The rows.
    varlist
        list of column names. The numeric variables.
    grp_name
        column name. The grouping column.
    benchmark_value
        a value of `grp_name`. The benchmark group.
    outlier_value
        float, default 0.99. The benchmark's quantile taken as the threshold.

    Returns
    -------
    DataFrame as `DistributionShiftAnalyzer.analyze`.
    """

class DistributionPlotter:
    """Distribution plots of one numeric column; each method opens a new figure and leaves it open.

    Parameters
    ----------
    data
        DataFrame. The rows.
    score
        column name. The column drawn (read once, at construction).
    """
    def __init__(self, data: pd.DataFrame, score: str) -> None: ...
    def plot_rugplot(self, figsize: Any = ..., title: str = 'Distribution Plot') -> Any:
        """Density curve with a rug of the observations.

        Parameters
        ----------
        figsize
            tuple (width, height), default (15, 15).
        title
            str, default 'Distribution Plot'.

        Returns
        -------
        None; the figure stays open (the caller shows, saves or closes it).
        """
    def plot_kdeplot(self, figsize: Any = ..., title: str = 'Distribution Plot') -> Any:
        """Filled density curve.

        Parameters
        ----------
        figsize
            tuple (width, height), default (15, 15).
        title
            str, default 'Distribution Plot'.

        Returns
        -------
        None; the figure stays open (the caller shows, saves or closes it).
        """
    def plot_displot(self, figsize: Any = ..., title: str = 'Distribution Plot', nbins: int = 10) -> Any:
        """Histogram with a density curve (seaborn displot, which opens a figure of its own too).

        Parameters
        ----------
        figsize
            tuple (width, height), default (15, 15).
        title
            str, default 'Distribution Plot'.
        nbins
            count, default 10. Histogram bins ('displot' only).

        Returns
        -------
        None; the figure stays open (the caller shows, saves or closes it).
        """
    def plot(self, method: str = 'displot', title: str = 'Distribution Plot', figsize: Any = ..., nbins: int = 10) -> Any:
        """Draw with the named method.

        Parameters
        ----------
        method
            str, default 'displot'. 'rugplot', 'kdeplot' or 'displot' (exact spelling).
        title
            str, default 'Distribution Plot'.
        figsize
            tuple (width, height), default (15, 15).
        nbins
            count, default 10. Histogram bins ('displot' only).

        Returns
        -------
        None; the figure stays open (the caller shows, saves or closes it).

        Raises
        ------
        ValueError for another method name, before anything is drawn.
        """

def plot_distribution(data: pd.DataFrame, score: str, method: str = 'displot', title: str = 'Distribution Plot', figsize: Any = ..., nbins: int = 10) -> Any:
    """`DistributionPlotter(data, score).plot(method, title, figsize, nbins)`.

    Parameters
    ----------
    data
        DataFrame. The rows.
    score
        column name. The column drawn (read once, at construction).
    method
        str, default 'displot'. 'rugplot', 'kdeplot' or 'displot' (exact spelling).
    title
        str, default 'Distribution Plot'.
    figsize
        tuple (width, height), default (15, 15).
    nbins
        count, default 10. Histogram bins ('displot' only).

    Returns
    -------
    None; the figure stays open (the caller shows, saves or closes it).
    """
