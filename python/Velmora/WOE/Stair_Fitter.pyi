"""Type stubs of Velmora.WOE.Stair_Fitter (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import logging

logger: logging.Logger

class MonotoneWOEBinner:
    """A binner of many features whose normal bins have monotone WOE.

    Parameters
    ----------
    feature_cols
        list of column names. The features to bin (numeric ones, and the categorical ones named in `cate_feats`).
    target_col
        column name. The 0/1 target (1 = bad); other values are refused by name.
    n_init_bins
        count, default 20. Equal-frequency bins to start from before merging.
    min_bin_size
        float, default 0.03. Smallest share of rows a normal bin may hold.
    min_n_bins
        count, default 2. Fewest normal bins to keep.
    eps
        float, default 1e-06. Added to the shares so an empty side gives a finite WOE.
    missing_woe
        float, default 0.0. The WOE given to a value `apply_woe` finds in no bin.
    special_values
        list, default None. Values with bins of their own; include None or NaN to give missing values their own bin.
    cate_feats
        list of column names, default None. Categorical features: one bin per category, grouped later by `refine_cate`.
    bin_label_decimals
        count, default None. Decimals of the interval labels (None: as the cut points need).
    """
    def __init__(self, feature_cols: List[str], target_col: str, n_init_bins: int = 20, min_bin_size: float = 0.03, min_n_bins: int = 2, eps: float = 1e-06, missing_woe: float = 0.0, special_values: Optional[List] = None, cate_feats: Optional[List[str]] = None, bin_label_decimals: Optional[int] = None) -> None: ...
    def fit(self, df: pd.DataFrame, chi2_binning: bool = False, chi2_p: float = 0.99, chi2_init_size: int = 1000, n_jobs: int = 1) -> MonotoneWOEBinner:
        """Fit the bins of every feature on a frame.

        Parameters
        ----------
        df
            DataFrame. Holds `feature_cols` and `target_col`.
        chi2_binning
            bool, default False. Start from chi-square merged bins instead of the equal-frequency ones.
        chi2_p
            float, default 0.99. Confidence of the chi-square merging, strictly between 0 and 1.
        chi2_init_size
            count, default 1000. Initial bins of the chi-square start.
        n_jobs
            int, default 1. Worker processes (-1: every core); results are the same for any count.

        Returns
        -------
        The binner itself (for chaining).

        Raises
        ------
        ValueError for a target other than 0/1 or a column name that selects two columns. A feature whose fit fails is logged and left out.

        Writes
        ------
        The binner's state, put in place only when the call completes (a failing call leaves the earlier fit).
        """
    def refine_chi2(self, df: pd.DataFrame, features: Optional[List[str]] = None, chi2_p: float = 0.99, chi2_init_size: int = 1000, n_jobs: int = 1) -> MonotoneWOEBinner:
        """Refit the named numeric features from chi-square merged bins.

        Parameters
        ----------
        df
            DataFrame. The training rows.
        features
            list of column names, default None (every numeric feature).
        chi2_p
            float, default 0.99.
        chi2_init_size
            count, default 1000.
        n_jobs
            int, default 1.

        Returns
        -------
        The binner itself.

        Writes
        ------
        The refined features' bins, when the call completes.
        """
    def refine_dtree(self, df: pd.DataFrame, features: Optional[List[str]] = None, max_bins: int = 6, min_samples_leaf: float = 0.05, monotone: bool = True, n_jobs: int = 1) -> MonotoneWOEBinner:
        """Refit the named numeric features with cut points from a decision tree.

        Parameters
        ----------
        df
            DataFrame. The training rows (rows without a target are left out of the tree fit only).
        features
            list of column names, default None (every numeric feature).
        max_bins
            count, default 6. Most leaves of the tree.
        min_samples_leaf
            float or int, default 0.05. Smallest leaf, as a share of rows (float) or a row count (int).
        monotone
            bool, default True. Merge the tree's bins until the WOE is monotone.
        n_jobs
            int, default 1.

        Returns
        -------
        The binner itself.

        Writes
        ------
        The refined features' bins, when the call completes.
        """
    def refine_cate(self, features: Optional[List[str]] = None, max_bins: int = 5, min_bin_size: float = 0.0, badrate_tol: Optional[float] = None) -> MonotoneWOEBinner:
        """Group the categories of categorical features into fewer bins by bad rate.

        Parameters
        ----------
        features
            list of column names, default None (every categorical feature).
        max_bins
            count, default 5. Most bins per feature.
        min_bin_size
            float, default 0.0. Smallest share of rows per group.
        badrate_tol
            float, default None. Merge neighbouring groups whose bad rates differ by less.

        Returns
        -------
        The binner itself.

        Writes
        ------
        The grouped features' bins; member categories are joined in labels as "a | b".
        """
    def get_final_bins(self) -> Dict[str, pd.DataFrame]:
        """The final bin table of every feature.

        Returns
        -------
        dict {feature: DataFrame}; each frame has one row per bin (normal bins first, then special and missing bins) and the columns bin_no, bin_label, n, bad, good, bad_rate, pct_n, lift, pct_bad, pct_good, woe, iv, cumiv, is_special. These tables are what `load_woe_bins` reads back.
        """
    def get_bin_edges(self) -> Dict[str, List[float]]:
        """The cut points of every numeric feature.

        Returns
        -------
        dict {feature: list of float}, each list from -inf to +inf.
        """
    def load_woe_bins(self, bins_dict: dict[Any, Any]) -> MonotoneWOEBinner:
        """Rebuild the binner from stored bin tables, without training data.

        Parameters
        ----------
        bins_dict
            dict {feature: DataFrame or dict}. Either the tables of `get_final_bins` (read back from CSV or Excel; labels as written, `is_special` as bool or "True"/"False" text) or, per feature, a map with its `edges` (strictly increasing) and `woe_map` {bin label: WOE}.

        Returns
        -------
        The binner itself.

        Raises
        ------
        ValueError for a payload it cannot read; every payload is checked before anything is replaced.

        Writes
        ------
        The binner's state.
        """
    def apply_woe(self, data: pd.DataFrame, suffix: str = '_woe', inplace: bool = False) -> pd.DataFrame:
        """Add a WOE column per feature.

        Parameters
        ----------
        data
            DataFrame. Holds the features (the target is not needed).
        suffix
            str, default '_woe'. Appended to each feature's name.
        inplace
            bool, default False. Write into `data` instead of a copy (faster on large frames).

        Returns
        -------
        DataFrame: `data` (or its copy) with `<feature><suffix>` columns; a value in no bin gets `missing_woe`.

        Writes
        ------
        With `inplace=True`, the new columns into `data`.
        """
    def export_woe_report(self, report_path: str | os.PathLike[str] | bytes) -> None:
        """Write the two-sheet Excel WOE report.

        Parameters
        ----------
        report_path
            path. The .xlsx file to write.

        Returns
        -------
        None.

        Writes
        ------
        The workbook: a sheet of every feature's bin table and a sheet of WOE charts.
        """
    def plot_woe_graph(self, graph_path: str | os.PathLike[str] | bytes, group_name: Optional[str] = None, _df_for_group: pd.DataFrame | None = None, dpi: int = 150, figsize: tuple = ..., bar_mode: str = 'clustered') -> None:
        """Write one WOE chart per feature, overall or by group.

        Parameters
        ----------
        graph_path
            path. The folder of the PNG files (created).
        group_name
            column name, default None. Draw each feature by the groups of this column.
        _df_for_group
            DataFrame, default None. The rows holding `group_name`, the features and the target (needed with `group_name`).
        dpi
            count, default 150.
        figsize
            tuple (width, height) in inches, default (9, 6).
        bar_mode
            str, default 'clustered'. With groups: 'clustered' (bars of each group side by side, shares within the group), 'pooled' (shares of all rows) or 'small_multiples' (one panel per group).

        Returns
        -------
        None.

        Writes
        ------
        `<feature>.png` (or `<feature>_by_<group_name>.png`) per feature under `graph_path`; file names keep inside the folder.
        """
    def iv_summary(self) -> pd.DataFrame:
        """The IV of every feature.

        Returns
        -------
        DataFrame, one row per feature from the highest IV, with the columns feature, iv, n_bins, n_sv_bins, is_monotonic, is_categorical.
        """
    def __repr__(self) -> str: ...
