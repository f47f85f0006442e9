"""Type stubs of Velmora.Feature.Trait_Scout (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import logging

logger: logging.Logger

class VarExtractionInsights:
    """Variable analysis: the gains summary of each candidate (KS, lift, IV, bins, bumps) filtered by IV, with descriptive statistics, and bivariate WOE charts through the WOE workflow.

    Parameters
    ----------
    data
        DataFrame. Kept only; both methods take their own data.
    dep
        column name. The 0/1 target (1 = bad).
    plot_path
        path or None. Root folder of `plot_woe`'s charts.
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    precision
        count, default 5. Decimals of the bin labels.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.9.
    init_equi_bins
        count, default 5000.
    tree_binning
        bool, default True.
    include_missing
        bool, default True.
    seed
        int, default 3407.
    missing_rate_ref
        number, default -999999.
    spec_values
        list, default None.
    """
    def __init__(self, data: pd.DataFrame, dep: str, plot_path: str | os.PathLike[str] | bytes, nbins: int | Sequence[float] = 10, equal_freq: bool = True, min_bin_prop: float = 0.05, precision: int = 5, chi2_method: bool = False, chi2_p: float = 0.9, init_equi_bins: int = 5000, tree_binning: bool = True, include_missing: bool = True, seed: int = 3407, missing_rate_ref: float = -999999, spec_values: list[Any] | None = None) -> None: ...
    @staticmethod
    def remove_folder(file_path: str | os.PathLike[str] | bytes) -> None:
        """Remove a folder and its contents through the folder guard; a missing path is left alone.

        Parameters
        ----------
        file_path
            path. The folder.

        Returns
        -------
        None.

        Writes
        ------
        Removes the folder, except the empty path, symbolic links, the root, the home or working directory or their parents (logged warnings; other failures logged too).
        """
    def get_var_analysis_report(self, data: Any, varlist: Sequence[str], dep: str | None = None, iv_cut: float = 0.01) -> Any:
        """The variable-analysis report.

        Parameters
        ----------
        data
            DataFrame with the variables and the target; not changed.
        varlist
            list of column names. The variables.
        dep
            column name, default None (the object's).
        iv_cut
            float, default 0.01. Smallest IV (unrounded) in the report.

        Returns
        -------
        DataFrame, one row per variable kept, IV descending: var, n_all, n, ks_in_gains, lift_in_gains, iv, n_bump, missing_rate, min, mean, max, n_bins. Variables with at most one value, or whose gains table raises TypeError (text), are left out.
        """
    def plot_woe(self, data: Any, varlist: Sequence[str], plot_group: str | None = None, plot_dirname: str = 'var_analysis_plot', plot_path: str | os.PathLike[str] | bytes | None = None) -> None:
        """Bivariate WOE charts (PNG) of every variable through the WOE workflow.

        Parameters
        ----------
        data
            DataFrame with the variables, target (and group column); not changed.
        varlist
            list of column names. The variables.
        plot_group
            column name, default None. Also draw each variable by this group.
        plot_dirname
            str, default 'var_analysis_plot'. Folder under `plot_path` (must exist).
        plot_path
            path, default None (the object's).

        Returns
        -------
        None.

        Writes
        ------
        The chart files.
        """

def var_corr_filter(data: pd.DataFrame, varlist: Sequence[str], corr_cutpoint: float = 0.8, method: str = 'pearson') -> Any:
    """The variable pairs whose absolute correlation is above the cut point.

    Parameters
    ----------
    data
        DataFrame.
    varlist
        list of column names. The variables.
    corr_cutpoint
        float, default 0.8. Pairs with |correlation| strictly above it count.
    method
        str, default 'pearson'. 'pearson', 'spearman' or 'kendall'.

    Returns
    -------
    DataFrame with VAR1 (the earlier in the list), VAR2, CORR (signed), in list order; an empty frame without columns when no pair qualifies.
    """

class CorrelationFilter:
    """In every group of highly correlated variables keep the strongest by IV (or KS), repeating until a round removes nothing.

    Parameters
    ----------
    data
        DataFrame. The modelling rows (kept by reference).
    dep
        column name. The 0/1 target (1 = bad).
    corr_cutpoint
        float, default 0.8. Pairs with |correlation| strictly above it count.
    method
        str, default 'pearson'. 'pearson', 'spearman' or 'kendall'.
    tree_binning
        bool, default False.
    chi2_method
        bool, default False.
    seed
        int, default 42.
    chi2_p
        float, default 0.999.
    init_equi_bins
        count, default 1000.
    missing_rate_ref
        number, default -9999999.
    spec_values
        list, default [].
    base_metric
        'iv' (default) or 'ks'. The strength measure.
    """
    def __init__(self, data: pd.DataFrame, dep: str, corr_cutpoint: float = 0.8, method: str = 'pearson', tree_binning: bool = False, chi2_method: bool = False, seed: int = 42, chi2_p: float = 0.999, init_equi_bins: int = 1000, missing_rate_ref: float = -9999999, spec_values: Any = ..., base_metric: str = 'iv') -> None: ...
    def filter_single_iteration(self, varlist: Sequence[str]) -> Any:
        """One round of the filter.

        Parameters
        ----------
        varlist
            list of column names. The variables.

        Returns
        -------
        list: each group's keeper (in selection order), then the variables in no correlated pair (list order); the list passed itself when there is no pair.
        """
    def remove_highly_correlated(self, varlist: Sequence[str], max_iterations: int = 10) -> Any:
        """Rounds of the filter until one removes nothing or `max_iterations` is reached.

        Parameters
        ----------
        varlist
            list of column names. The variables.
        max_iterations
            count, default 10.

        Returns
        -------
        list of the variables kept.

        Writes
        ------
        `filtered_varlist`: the removed variables, in list order; a failing call leaves it as it was.
        """
    @staticmethod
    def calculate_vif(df: pd.DataFrame) -> pd.DataFrame:
        """The variance inflation factor of every column (its regression on all the other columns, no constant added; R² centred when they hold a constant).

        Parameters
        ----------
        df
            DataFrame of numeric variables.

        Returns
        -------
        DataFrame with index (the variable names, in column order) and VIF.

        Raises
        ------
        ValueError naming a column that holds NaN or an infinity, or for a frame with no rows; TypeError naming a column that does not hold numbers (dates, durations, complex numbers, text of any dtype).
        """
