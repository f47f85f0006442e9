"""Type stubs of Velmora.WOE.Grade_Conductor (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def get_overall_woe_table(grade_conductor: Any, data: pd.DataFrame, varlist: Sequence[str] | None = None) -> pd.DataFrame:
    """WOE tables of new data on the bins a `Grade_Conductor` holds (all variables stacked).

    Parameters
    ----------
    grade_conductor
        Grade_Conductor, fitted or with a loaded table.
    data
        DataFrame. New rows with the variables and the target.
    varlist
        list of column names, default None (the object's).

    Returns
    -------
    DataFrame (index renumbered) with VAR, BIN_NUM, BIN_RANGE, MIN, MAX, N, AVG_BAD, WOE, IV, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT.

    Writes
    ------
    Nothing: only the variable and target columns are copied.
    """
def get_group_woe_table(grade_conductor: Any, data: pd.DataFrame, group: str, varlist: Sequence[str] | None = None) -> dict[str, Any]:
    """Compare groups of new data on the stored bins; shares, WOE, IV and lift relative to all rows.

    Parameters
    ----------
    grade_conductor
        Grade_Conductor, fitted or with a loaded table.
    data
        DataFrame. Rows with the variables, target and group column.
    group
        column name. The grouping column.
    varlist
        list of column names, default None.

    Returns
    -------
    dict: 'summary' (one row per variable and group: N, IV, KS_PER_BIN, TOP_LIFT, BTM_LIFT, SLOPE, direction, VAR), 'pivot' (WOE by (VAR, BIN_NUM, BIN_RANGE) × group), 'detail' (one row per variable, group and bin).
    """

class Grade_Conductor:
    """The WOE workflow: fit WOE bins on training data, keep the mapping table, transform new data, update bins, draw bivariate charts.

    Parameters
    ----------
    train_data
        DataFrame. The training rows.
    varlist
        list of column names. The variables ([] for a workflow that will load a table).
    dep
        column name, default None. The 0/1 target.
    graph_save_dir
        path, default ''. Root folder of the charts.
    woe_suffix
        str, default '_woe'. Suffix of the WOE columns.
    missing_ref_value
        number, default -999999. The value standing for missing.
    remove_exist_dir
        bool, default False. Remove `graph_save_dir` first, through the folder guard (never the root, home or working directory or their parents, never a symbolic link; failures logged).

    Writes
    ------
    With `remove_exist_dir`, removes `graph_save_dir`.
    """
    def __init__(self, train_data: pd.DataFrame, varlist: Sequence[str], dep: str | None = None, graph_save_dir: str = '', woe_suffix: str = '_woe', missing_ref_value: float = -999999, remove_exist_dir: bool = False) -> None: ...
    @staticmethod
    def remove_folder(file_path: str | os.PathLike[str] | bytes) -> None:
        """Remove a folder and its contents through the folder guard; a missing folder is left alone.

        Parameters
        ----------
        file_path
            path. The folder.

        Returns
        -------
        None.

        Writes
        ------
        Removes the folder, except the empty path, symbolic links, the root, the home or working directory or their parents (logged warnings).
        """
    def load_mapping_table(self, mapping_table_csv: str | os.PathLike[str] | bytes) -> None:
        """Load a mapping table: its variables become the object's.

        Parameters
        ----------
        mapping_table_csv
            path (`str` or `os.PathLike`) of a CSV, or a DataFrame.

        Returns
        -------
        None.

        Writes
        ------
        The object's `varlist` and `woe_dict`.
        """
    def fit(self, nbins: int = 10, equal_freq: bool = True, tree_binning_seed: int | None = None, chi2_config: Any = None, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, fillna: float | None = None, spec_values: Any = ...) -> None:
        """Fit the WOE bins of every variable.

        Parameters
        ----------
        nbins
            count, default 10.
        equal_freq
            bool, default True. Equal-frequency bins; False: equal width.
        tree_binning_seed
            int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
        chi2_config
            tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
        precision
            count, default 5. Decimals of the bin labels.
        min_bin_prop
            float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
        include_missing
            bool, default True.
        fillna
            number. The value missing values are binned at (-999999 by default).
        spec_values
            list, default [].

        Returns
        -------
        None.

        Writes
        ------
        The object's `woe_dict` (variable → WOE table).
        """
    def get_mapping_table(self) -> pd.DataFrame:
        """The mapping table of every fitted variable.

        Returns
        -------
        DataFrame with the columns BIN_NUM, BIN_RANGE, MIN, MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, WOE, IV, VAR, one row per bin.
        """
    def save_mapping_table(self, save_dir: str | os.PathLike[str] | bytes) -> None:
        """Write the mapping table to CSV.

        Parameters
        ----------
        save_dir
            path. The CSV file (not a folder, despite the name).

        Returns
        -------
        None.

        Writes
        ------
        The CSV file.
        """
    def transform(self, data: pd.DataFrame | None = None, varlist: Sequence[str] | None = None) -> pd.DataFrame:
        """Add the WOE columns to new data.

        Parameters
        ----------
        data
            DataFrame, default None (the training rows).
        varlist
            list of column names, default None (every variable).

        Returns
        -------
        A new DataFrame with `<variable><woe_suffix>` columns.
        """
    def update_woe(self, varlist: Sequence[str], nbins: int = 10, equal_freq: bool = True, tree_binning_seed: int | None = None, chi2_config: Any = None, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, fillna: float | None = None, spec_values: Any = ...) -> None:
        """Refit the bins of some variables with other settings.

        Parameters
        ----------
        varlist
            list of column names. The variables to refit.
        nbins
            count, default 10.
        equal_freq
            bool, default True. Equal-frequency bins; False: equal width.
        tree_binning_seed
            int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
        chi2_config
            tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
        precision
            count, default 5. Decimals of the bin labels.
        min_bin_prop
            float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
        include_missing
            bool, default True.
        fillna
            number, default None.
        spec_values
            list, default [].

        Returns
        -------
        None.

        Writes
        ------
        Their entries of `woe_dict`.
        """
    def plot_bivar_graph(self, data: pd.DataFrame, group: str, dirname: str, varlist: Sequence[str] | None = None) -> None:
        """Draw one bivariate chart per variable: bad rate and share per bin, by group.

        Parameters
        ----------
        data
            DataFrame. Rows with the variables, target and group column.
        group
            column name. The grouping column.
        dirname
            str. Sub-folder of `graph_save_dir` for the charts (must exist).
        varlist
            list of column names, default None (every variable).

        Returns
        -------
        None.

        Writes
        ------
        `<variable>.png` files under `graph_save_dir/dirname`.
        """

def load_mapping_table(mapping_table_csv: str | os.PathLike[str] | bytes) -> Any:
    """Read a mapping table.

    Parameters
    ----------
    mapping_table_csv
        path (`str` or `os.PathLike`) of a CSV, or a DataFrame.

    Returns
    -------
    tuple (list of variables, dict {variable: WOE table}).
    """
def get_mapping_table(woe_dict: dict[Any, Any]) -> pd.DataFrame:
    """Stack per-variable WOE tables into one mapping table (in insertion order, index kept).

    Parameters
    ----------
    woe_dict
        dict {variable: WOE table}.

    Returns
    -------
    DataFrame, the mapping table.
    """
def save_mapping_table(woe_dict: dict[Any, Any], save_dir: str | os.PathLike[str] | bytes) -> None:
    """Write the mapping table of a WOE dict to CSV (no index column).

    Parameters
    ----------
    woe_dict
        dict {variable: WOE table}.
    save_dir
        path. The CSV file.

    Returns
    -------
    None.

    Writes
    ------
    The CSV file.
    """
def transform(data: pd.DataFrame, varlist: Sequence[str], woe_mapping_table: pd.DataFrame, woe_suffix: str = '_woe') -> pd.DataFrame:
    """Apply a mapping table (as `mapping_woe`); `data` is not changed.

    Parameters
    ----------
    data
        DataFrame. The rows.
    varlist
        list of column names. The variables.
    woe_mapping_table
        DataFrame. The mapping table.
    woe_suffix
        str, default '_woe'. Suffix of the WOE columns.

    Returns
    -------
    A new DataFrame.
    """
def plot_bivar_graph_func(data: pd.DataFrame, varlist: Sequence[str], dep: str, ref_woe_table: pd.DataFrame, group: str, save_dir: str | os.PathLike[str] | bytes) -> None:
    """Draw the bivariate charts of several variables into a folder.

    Parameters
    ----------
    data
        DataFrame. The rows.
    varlist
        list of column names.
    dep
        column name. The 0/1 target (1 = bad).
    ref_woe_table
        DataFrame. The reference mapping table.
    group
        column name, or None for the reference charts only.
    save_dir
        path. The folder (must exist).

    Returns
    -------
    None.

    Writes
    ------
    One PNG per variable in `save_dir`.
    """
