"""Type stubs of Velmora.Core.Cut_Engine (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import logging

logger: logging.Logger
def get_max_nbins(data: Any, nbins: int, min_bin_prop: float = 0.05) -> int:
    """The bin count allowed by the smallest share of rows per bin.

    Parameters
    ----------
    data
        DataFrame (its row count).
    nbins
        count. The wanted bins.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).

    Returns
    -------
    int: at least 5 and at most `nbins`.
    """
def get_decision_tree_binning_edges(feature: pd.Series | ArrayLike, target: Any, max_leaf_nodes: int = 5, min_samples_leaf: float = 0.05, random_state: int = 42, missing_ref_value: float | None = None, spec_values: Any = ...) -> Any:
    """Cut points from the splits of a one-variable decision tree.

    Parameters
    ----------
    feature
        Series or 1-d array. The values.
    target
        array-like of 0/1.
    max_leaf_nodes
        count, default 5.
    min_samples_leaf
        float (share) or int (rows), default 0.05.
    random_state
        int, default 42. Seed of the decision tree.
    missing_ref_value
        number, default None. The value standing for missing: left out of the fit, added as a cut point.
    spec_values
        list, default []. Values left out of the fit.

    Returns
    -------
    ascending list of distinct cut points.
    """

class NumVarBinning:
    """The chi-square binner of one numeric variable; each special value gets a bin [s, s + 0.1^spec_digit).

    Parameters
    ----------
    var_name
        column name. The variable.
    spec_values
        list, default None. Special values.
    spec_digit
        count, default 3. Decimals of the cut points.
    """
    def __init__(self, var_name: str, spec_values: list[Any] | None = None, spec_digit: int = 3) -> None: ...
    def calc_equi_cutpoints(self, df: pd.DataFrame, bins: int = 10, equi_method: str = 'equif') -> Any:
        """Equal-frequency or equal-width cut points with the special values and their upper bounds.

        Parameters
        ----------
        df
            DataFrame. The rows (the variable's column, and the target where one is named).
        bins
            count, default 10.
        equi_method
            'equif' (default) or 'equid'.

        Returns
        -------
        ascending array of cut points (without ±inf).
        """
    def modify_cutpoints(self, df: pd.DataFrame, points: Sequence[float]) -> Any:
        """Fit cut points to the data: keep the points and special values within the column's [min, max], add each special value's upper bound (the value plus 10^-`spec_digit`; 0.1 for an integer column), round to that many decimals, drop duplicates and every edge whose bin [edge, next edge) holds no row; the first edge then becomes -inf unless it is a special value (a special value at the column's minimum starts the edges), and +inf closes the last bin.

        Parameters
        ----------
        df
            DataFrame. The rows (the variable's column, and the target where one is named).
        points
            iterable of numbers. The cut points.

        Returns
        -------
        ascending array of edges.
        """
    def apt_binning(self, df: pd.DataFrame, points: Sequence[float], modify: bool = True) -> pd.Series:
        """Cut the variable at given points into intervals closed on the left.

        Parameters
        ----------
        df
            DataFrame. The rows (the variable's column, and the target where one is named).
        points
            list of numbers. The cut points.
        modify
            bool, default True. Adjust the points with `modify_cutpoints` first.

        Returns
        -------
        categorical Series of the bins.
        """
    def equi_binning(self, df: pd.DataFrame, bins: int = 10, equi_method: str = 'equif') -> pd.Series:
        """Equal-frequency or equal-width binning (`calc_equi_cutpoints` then `apt_binning`).

        Parameters
        ----------
        df
            DataFrame. The rows (the variable's column, and the target where one is named).
        bins
            count, default 10.
        equi_method
            'equif' (default) or 'equid'.

        Returns
        -------
        categorical Series of the bins.
        """
    def apply_binning(self, df: pd.DataFrame) -> pd.Series:
        """Bin new data on the stored cut points.

        Parameters
        ----------
        df
            DataFrame. The rows (the variable's column, and the target where one is named).

        Returns
        -------
        categorical Series of the bins.
        """
    def auto_binning(self, df: pd.DataFrame, tgt_name: str, max_bins: int = 10, min_prop_in_bin: float = 0.05, equi_bins: int = 200, equi_method: str = 'equif', init_points: list[Any] | None = None, binning_criteria: str = 'chi2', chi2_p: float = 0.95) -> pd.Series:
        """Chi-square automatic binning: fine initial bins, target pivot, special-value bins apart, merging, re-binning.

        Parameters
        ----------
        df
            DataFrame. Variable and target without missing values.
        tgt_name
            column name. The 0/1 target.
        max_bins
            count, default 10. Most bins, special ones included.
        min_prop_in_bin
            float, default 0.05. Smallest share of rows per bin.
        equi_bins
            count, default 200. Initial bins.
        equi_method
            'equif' (equal frequency, default) or 'equid' (equal width).
        init_points
            list, default None. Initial cut points.
        binning_criteria
            str, default 'chi2'. The merging criterion.
        chi2_p
            float, default 0.95.

        Returns
        -------
        categorical Series of the bins.

        Raises
        ------
        ValueError for +inf in the variable.
        """

def cre_pvt(df: pd.DataFrame, var_name: str, tgt_name: str) -> Any:
    """The target pivot of a binned column: goods and bads per bin.

    Parameters
    ----------
    df
        DataFrame. The rows (the variable's column, and the target where one is named).
    var_name
        column name. The binned column (each value one bin).
    tgt_name
        column name. The 0/1 target.

    Returns
    -------
    DataFrame, one row per bin, with the columns 0, 1, n (rows) and tr (bad rate); a class no row holds is a column of zeros.

    Raises
    ------
    ValueError for a text target (it must hold 1 (bad) and 0 (good)).
    """
def merge_bins(df_pvt: pd.DataFrame, ilocs: Any) -> Any:
    """Merge the rows at the given positions of a target pivot into one.

    Parameters
    ----------
    df_pvt
        DataFrame. A target pivot.
    ilocs
        list of row positions (sorted in place).

    Returns
    -------
    A new pivot; the merged row keeps the label of its lowest position.

    Writes
    ------
    Sorts `ilocs` in place.
    """
def observed_laplace(observed: ArrayLike, digit: int = 6) -> Any:
    """Add 0.1^digit to every cell of a contingency table.

    Parameters
    ----------
    observed
        array-like of numbers.
    digit
        count, default 6.

    Returns
    -------
    numpy array.
    """
def cat_2_list(bin_series: Any) -> Any:
    """Every interval end of a categorical Series of intervals.

    Parameters
    ----------
    bin_series
        Series from `pandas.cut`.

    Returns
    -------
    list of the distinct ends (in no fixed order).
    """
def get_bin_range(edges: Sequence[float], precision: int = 5, ascending: bool = False, left_sign: str = '(', right_sign: str = ']') -> Any:
    """Interval labels from bin edges.

    Parameters
    ----------
    edges
        iterable of numbers. The edges.
    precision
        count, default 5. Decimals of the bin labels.
    ascending
        bool, default False. Label order.
    left_sign
        str, default '('.
    right_sign
        str, default ']'.

    Returns
    -------
    list of labels, one fewer than the edges (e.g. '(-inf, 1.5]').
    """
def get_bin_range_list(data: pd.DataFrame, col: str = '_bin_range') -> list[float]:
    """Parse interval labels back into sorted edges.

    Parameters
    ----------
    data
        DataFrame holding the label column.
    col
        column name, default '_bin_range'. The labels.

    Returns
    -------
    ascending list of distinct float edges, ±inf included.

    Writes
    ------
    A helper column `bin_value_list` into `data`.
    """
def chi2_auto_binning(df_pvt: Any, max_bins: int, min_cnt_in_bin: float, p: float = 0.95) -> pd.DataFrame:
    """ChiMerge of a target pivot table, bottom-up: small end bins first, then down to `max_bins` bins of at least `min_cnt_in_bin` rows, then pairs under chi2.ppf(p, 1).

    Parameters
    ----------
    df_pvt
        DataFrame from `cre_pvt`, in bin order.
    max_bins
        count. Most bins.
    min_cnt_in_bin
        number. Fewest rows per bin.
    p
        float, default 0.95, strictly between 0 and 1.

    Returns
    -------
    DataFrame: the merged pivot table with the chisq and tr_diff columns.
    """
def quick_binning(data: pd.DataFrame, column: str, labels: Any = None, nbins: int | Sequence[float] = 10, precision: int = 5, equal_freq: bool = True, right: bool = True, include_lowest: bool = False, min_bin_prop: float = 0.05, ascending: bool = True, include_missing: bool = False, tree_binning: bool = False, target: str | None = None, random_state: int = 42, fillna: float = -999999, spec_values: Any = ...) -> Any:
    """Bin one column and return the binned values and the edges (no frame).

    Parameters
    ----------
    data
        DataFrame. The rows.
    column
        column name. The numeric column to bin.
    labels
        labels passed to `pandas.cut`, default None.
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    right
        bool, default True. Intervals closed on the right, "(a, b]".
    include_lowest
        bool, default False. Close the first interval on the left too.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    ascending
        bool, default True.
    include_missing
        bool, default False. True fills missing values with `fillna` and bins them; False leaves them out.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    target
        column name, default None. The target the decision tree is fitted on (needed with `tree_binning`).
    random_state
        int, default 42. Seed of the decision tree.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.

    Returns
    -------
    tuple (categorical Series of the bins, array of the edges).

    Raises
    ------
    ValueError naming `nbins` for a count above what can be cut.
    """

class Binning:
    """A binning object holding its settings, result and edges: quick binning, optionally followed by chi-square merging.

    Parameters
    ----------
    data
        DataFrame. Copied when the object is made; yours is not changed.
    column
        column name. The numeric column to bin.
    tgt_name
        column name, default None. The 0/1 target.
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    bin_colnames
        tuple, default ('_bin_num', '_bin_range').
    ascending
        bool, default True.
    right
        bool, default True. Intervals closed on the right, "(a, b]".
    include_lowest
        bool, default False. Close the first interval on the left too.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 200.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    random_state
        int, default 42. Seed of the decision tree.
    """
    def __init__(self, data: pd.DataFrame, column: str, tgt_name: str | None = None, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, bin_colnames: Any = ..., ascending: bool = True, right: bool = True, include_lowest: bool = False, tree_binning: bool = False, chi2_method: bool = False, chi2_p: float = 0.95, init_equi_bins: int = 200, fillna: float = -999999, spec_values: Any = ..., random_state: int = 42) -> None: ...
    def run_quick_binning(self) -> Binning:
        """Quick binning (as `run_binning`); the result and edges are kept on the object.

        Returns
        -------
        The object itself.
        """
    def run_chi2_binning(self, init_points: Sequence[float] | None = None) -> Binning:
        """Chi-square binning from the raw data (as `chi2_binning`).

        Parameters
        ----------
        init_points
            list of numbers, default None. Initial cut points.

        Returns
        -------
        The object itself.
        """
    def run(self) -> Binning:
        """Quick binning, then chi-square merging from its edges when `chi2_method`.

        Returns
        -------
        The object itself.
        """
    def get_result(self, return_edges: bool = True) -> Any:
        """The binned frame and its edges.

        Parameters
        ----------
        return_edges
            bool, default True. Return the edges too.

        Returns
        -------
        (DataFrame, edges), or the DataFrame alone.
        """

def chi2_binning(data: pd.DataFrame, column: str, nbins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, tgt_name: str | None = None, include_missing: bool = True, equal_freq: bool = True, bin_colnames: Any = ..., ascending: bool = True, chi2_p: float = 0.95, init_equi_bins: int = 100, fillna: float = -999999, spec_values: Any = ..., init_points: Sequence[float] | None = None) -> Any:
    """Chi-square (ChiMerge) binning of one column against the target; intervals closed on the left, "[a, b)".

    Parameters
    ----------
    data
        DataFrame. The rows.
    column
        column name. The numeric column to bin.
    nbins
        count, default 10. Most bins after merging (special-value bins with rows included).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    tgt_name
        column name. The 0/1 target (required).
    include_missing
        bool, default True.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    bin_colnames
        tuple, default ('_bin_num', '_bin_range').
    ascending
        bool, default True. Ascending labels "[a, b)", descending "(b, a]".
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 100. Initial bins when `init_points` is None.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    init_points
        list of numbers, default None. Initial cut points.

    Returns
    -------
    tuple (DataFrame with the bin columns and a fresh index, ascending list of edges).

    Raises
    ------
    ValueError for +inf in the column, `chi2_p` outside (0, 1), a text target (it must hold 1 (bad) and 0 (good)) or a target of one class among the rows to bin (the chi-square merge needs both classes).

    Writes
    ------
    Nothing in `data`.
    """
def run_binning(data: pd.DataFrame, column: str, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, bin_colnames: Any = ..., ascending: bool = False, right: bool = True, include_lowest: bool = False, tree_binning: bool = False, target: str | None = None, random_state: int = 42, spec_values: Any = ...) -> tuple[pd.DataFrame, list[float]]:
    """Bin one column (equal frequency, equal width, decision tree or your edges) and add the bin number and label columns.

    Parameters
    ----------
    data
        DataFrame. The rows.
    column
        column name. The numeric column to bin.
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True. Missing values are filled with -999999 and binned from number 0; False drops them from the binning (numbers from 1).
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    bin_colnames
        tuple, default ('bin_num', 'bin_range'). Names of the number and label columns.
    ascending
        bool, default False. False numbers the bins from the highest interval.
    right
        bool, default True. Intervals closed on the right, "(a, b]".
    include_lowest
        bool, default False. Close the first interval on the left too.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    target
        column name, default None. The target the decision tree is fitted on (needed with `tree_binning`).
    random_state
        int, default 42. Seed of the decision tree.
    spec_values
        list, default []. Special values that get bins of their own.

    Returns
    -------
    tuple (DataFrame: `data` itself, with the bin number and bin label columns (`bin_colnames`) added or replaced, list of the edges, ascending).

    Raises
    ------
    ValueError for a count that is not a positive integer, a value outside the edges you give (naming the column and the row count), -inf binned on edges of its own, or a column name that selects two columns.

    Writes
    ------
    The two `bin_colnames` columns into `data` (pass `data.copy()` to keep the frame as it was). Every row is checked to have a bin before anything is written, so a failing call leaves `data` unchanged.
    """
def super_binning(data: pd.DataFrame, score: str, dep: str, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, chi2_method: bool = False, chi2_p: float = 0.95, init_equi_bins: int = 2000, fillna: float = -999999, spec_values: Any = ..., tree_binning: bool = False, random_state: int = 42, return_edges: bool = False, ascending: bool = True, bin_colnames: Any = ...) -> pd.DataFrame:
    """Equal-frequency (or tree) binning, then, with `chi2_method`, chi-square merging starting from those bins.

    Parameters
    ----------
    data
        DataFrame. The rows.
    score
        column name. The column to bin.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 2000.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    return_edges
        bool, default False. Return the edges too.
    ascending
        bool, default True.
    bin_colnames
        tuple, default ('_bin_num', '_bin_range').

    Returns
    -------
    DataFrame: `data` with the two bin columns; with `return_edges` (DataFrame, edges).

    Raises
    ------
    ValueError for +inf in a chi-square binned column, a `chi2_p` outside (0, 1), or a count that is not a positive integer; pandas KeyError for an empty frame or a one-class target with `chi2_method`.

    Writes
    ------
    The bin columns into `data` (pass a copy to keep yours).
    """
