"""Type stubs of Velmora.WOE.Grade_Mapper (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def is_monotonic(data: pd.DataFrame, column: Any, direction: str = 'auto', strict: bool = False, handle_nan: str = 'drop') -> Any:
    """Whether a column is monotone in row order.

    Parameters
    ----------
    data
        DataFrame. The rows.
    column
        column name (or a two-level label).
    direction
        'auto' (default), 'increasing' or 'decreasing'.
    strict
        bool, default False.
    handle_nan
        'drop' (default), 'forward', 'backward' or 'error'.

    Returns
    -------
    (bool, direction 1/-1/0); fewer than two values: (True, 0); a constant series in non-strict auto mode: (True, 1).
    """
def check_monotonicity(data: Any, var: str) -> Any:
    """Test the WOE column of transformed data for monotonicity across bins.

    Parameters
    ----------
    data
        DataFrame with `var`, `_bin_num_<var>` and `<var>_woe` (the output of `WOETransformer` with `drop_bin_info=False`).
    var
        column name. The variable.

    Returns
    -------
    (monotonic: bool, direction: 1, -1 or 0).

    Raises
    ------
    AssertionError when a bin holds two WOE values.
    """

class WOETransformer:
    """Bins the variables of a training frame, computes their WOE tables and WOE columns, and applies them to out-of-time rows.

    Parameters
    ----------
    nbins
        count, default 10.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default False. False: rows missing a variable are left out of its binning and get a missing WOE.
    equal_freq
        bool, default True.
    fillna
        number, default -999999.
    chi2_config
        tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
    tree_binning_seed
        int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
    spec_values
        list, default None (none).
    drop_bin_info
        bool, default True. Drop the helper bin columns from the result.
    ret_woe_table
        bool, default True. Return the WOE table too.

    Raises
    ------
    ValueError for a target holding values other than 0 and 1 (missing targets count only in N).
    """
    def __init__(self, nbins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, fillna: float = -999999, chi2_config: Any = None, tree_binning_seed: int | None = None, spec_values: list[Any] | None = None, drop_bin_info: bool = True, ret_woe_table: bool = True) -> None: ...
    def transform_single(self, train_df: pd.DataFrame, var: str, dep: str, oot_df: pd.DataFrame | None = None, check_monotonicity_flag: bool = False) -> Any:
        """Bin one variable and add its WOE column.

        Parameters
        ----------
        train_df
            DataFrame. The training rows; not changed.
        var
            column name. The variable.
        dep
            column name. The 0/1 target (1 = bad).
        oot_df
            DataFrame, default None. Out-of-time rows transformed on the training bins; not changed.
        check_monotonicity_flag
            bool, default False. Test the training WOE for monotonicity (a warning when it is not).

        Returns
        -------
        With `ret_woe_table`: (training result, WOE table) or (training result, OOT result, WOE table); else the result(s). The training result gains `var + '_woe'`.
        """
    def transform(self, train_df: pd.DataFrame, varlist: Sequence[str], dep: str, oot_df: pd.DataFrame | None = None, check_monotonicity_flag: bool = False) -> Any:
        """WOE-transform every variable (each binned on all training rows, WOE columns joined by position).

        Parameters
        ----------
        train_df
            DataFrame. The training rows; not changed.
        varlist
            list of column names. The variables.
        dep
            column name. The 0/1 target (1 = bad).
        oot_df
            DataFrame, default None. Out-of-time rows transformed on the training bins; not changed.
        check_monotonicity_flag
            bool, default False. Test the training WOE for monotonicity (a warning when it is not).

        Returns
        -------
        With `ret_woe_table`: ({'TRAIN': DataFrame, 'OOT': DataFrame}, the stacked WOE table, a DataFrame with the columns BIN_NUM, BIN_RANGE, MIN, MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, WOE, IV, VAR); else the dict alone. An empty `varlist` gives an empty table with these columns.

        Writes
        ------
        Nothing in the frames passed.
        """

def convert_single_var_woe(data: pd.DataFrame, var: str, woe_mapping_table: pd.DataFrame, missing_ref: float | None = None, ret_bin_no: bool = False) -> Any:
    """Map one variable to its bin number or WOE with a lower-case mapping table.

    Parameters
    ----------
    data
        DataFrame. The rows.
    var
        column name. The variable.
    woe_mapping_table
        DataFrame. The lower-case table (see Input formats).
    missing_ref
        number, default None. Fill missing values with it before mapping (None: no fill; 0 fills too).
    ret_bin_no
        bool, default False. Return the bin number instead of the WOE.

    Returns
    -------
    Series aligned with `data` (categorical bins, or their WOE); values outside every interval are missing.
    """

class WOEMappingTransformer:
    """The transformer behind `woe_transform_trelvo`.

    Parameters
    ----------
    woe_mapping_table
        DataFrame. The lower-case table (var_name, bin_no, bin_value, woe, n).
    missing_ref
        number, default None. Fill missing values with it before mapping (None: no fill; 0 fills too).
    ret_bin_no
        bool, default False. Return the bin number instead of the WOE.
    ret_category
        bool, default False. Keep the categorical dtype (else float).
    rename_orig_var
        bool, default False. The original values move to `var + suffix` and the result takes the variable's name.
    suffix
        str, default ''. Empty: the result replaces the variable's column.
    """
    def __init__(self, woe_mapping_table: pd.DataFrame, missing_ref: float | None = None, ret_bin_no: bool = False, ret_category: bool = False, rename_orig_var: bool = False, suffix: str = '') -> None: ...
    def transform_single(self, data: pd.DataFrame, var: str) -> Any:
        """Transform one variable, writing into the frame passed.

        Parameters
        ----------
        data
            DataFrame. The rows.
        var
            column name. The variable.

        Returns
        -------
        With `rename_orig_var` a new frame (original values in `var + suffix`, result in `var`); else `data` itself with the result in `var + suffix`.

        Writes
        ------
        The result column into `data` (unless `rename_orig_var`).
        """
    def transform(self, data: pd.DataFrame, varlist: Sequence[str]) -> pd.DataFrame:
        """Transform the variables on a copy of `data`.

        Parameters
        ----------
        data
            DataFrame. The rows.
        varlist
            list of column names. The variables.

        Returns
        -------
        A new DataFrame.

        Raises
        ------
        ValueError naming a variable that has no rows in the mapping table (no var_name `var + "_woe"`).
        """

def woe_transform_trelvo(data: pd.DataFrame, varlist: Sequence[str], woe_mapping_path: str | os.PathLike[str] | bytes, missing_ref: float | None = None, ret_bin_no: bool = False, ret_category: bool = False, rename_orig_var: bool = False, suffix: str = '') -> pd.DataFrame:
    """Apply a lower-case WOE mapping table (CSV path or frame) to several variables.

    Parameters
    ----------
    data
        DataFrame. The rows.
    varlist
        list of column names. The variables.
    woe_mapping_path
        path (`str` or `os.PathLike`) of a CSV, or a DataFrame. The mapping table.
    missing_ref
        number, default None. Fill missing values with it before mapping (None: no fill; 0 fills too).
    ret_bin_no
        bool, default False. Return the bin number instead of the WOE.
    ret_category
        bool, default False. Keep the categorical dtype (else float).
    rename_orig_var
        bool, default False. The original values move to `var + suffix` and the result takes the variable's name.
    suffix
        str, default ''. Empty: the result replaces the variable's column.

    Returns
    -------
    A new DataFrame.
    """
def get_woe_table(data: pd.DataFrame, var: str, dep: str, grp_name: str | None = None, nbins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, fillna: float = -999999, chi2_config: Any = None, tree_binning_seed: int | None = None, spec_values: list[Any] | None = None) -> Any:
    """The WOE table of one variable through the gains table, with its bad-rate trend.

    Parameters
    ----------
    data
        DataFrame. The rows.
    var
        column name. The variable.
    dep
        column name. The 0/1 target (1 = bad).
    grp_name
        column name, default None. Per-group tables too.
    nbins
        count, default 10.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    equal_freq
        bool, default True.
    fillna
        number, default -999999.
    chi2_config
        tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
    tree_binning_seed
        int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
    spec_values
        list, default None.

    Returns
    -------
    Without `grp_name`: (DataFrame with BIN_NUM, BIN_RANGE, MIN, MAX, N, RANK_ORDER_BUMP, WOE, IV, AVG_BAD; bad rate monotonic (bool); direction 1/-1/0; slope). The missing bin is left out of the test only when it is the first bin. With `grp_name`: (table with the group column, group summary N/IV/KS/BTM_LIFT/TOP_LIFT/SLOPE/direction, pivot of WOE and AVG_BAD by bin × group); groups under 100 rows are left out.

    Raises
    ------
    ValueError with `grp_name` when no group has 100 rows.

    Writes
    ------
    The gains table's bin columns into `data` (taken back on failure).
    """
def plot_monotonicity_check(data: pd.DataFrame, column: str, title: str | None = None, include_missing: bool = True) -> None:
    """Line chart of one column of a WOE table, titled with the strict monotonicity of AVG_BAD; shown, not saved or closed.

    Parameters
    ----------
    data
        DataFrame. A WOE table with `column` and AVG_BAD.
    column
        column name. The column drawn.
    title
        str, default None. None: "Monotonicity Check: ..." from the test.
    include_missing
        bool, default True. The first row is the missing bin and is left out of the test.

    Returns
    -------
    None.
    """
def woe_transform(train_df: pd.DataFrame, var: str, dep: str, nbins: int, oot_df: pd.DataFrame | None = None, chi2_config: Any = None, tree_binning_seed: int | None = None, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, ascending: bool = True, fillna: float = -999999, spec_values: list[Any] | None = None, drop_bin_info: bool = True, ret_woe_table: bool = True, check_monotonicity: bool = False) -> Any:
    """`WOETransformer(...).transform_single` in one call.

    Parameters
    ----------
    train_df
        DataFrame. The training rows; not changed.
    var
        column name. The variable.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count. Bins.
    oot_df
        DataFrame, default None. Out-of-time rows transformed on the training bins; not changed.
    chi2_config
        tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
    tree_binning_seed
        int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default False.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    ascending
        bool, default True. Kept for compatibility; bins are always ascending.
    fillna
        number, default -999999.
    spec_values
        list, default None.
    drop_bin_info
        bool, default True. Drop the helper bin columns from the result.
    ret_woe_table
        bool, default True. Return the WOE table too.
    check_monotonicity
        bool, default False. Test the training WOE for monotonicity.

    Returns
    -------
    As `WOETransformer.transform_single`.
    """
def woe_transformation(train_df: pd.DataFrame, varlist: Sequence[str], dep: str, oot_df: pd.DataFrame | None = None, nbins: int = 10, chi2_config: Any = None, tree_binning_seed: int | None = None, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, fillna: float = -999999, spec_values: list[Any] | None = None, drop_bin_info: bool = True, ret_woe_table: bool = True) -> Any:
    """`WOETransformer(...).transform` in one call: WOE-transform several variables and get their mapping table.

    Parameters
    ----------
    train_df
        DataFrame. The training rows; not changed.
    varlist
        list of column names. The variables.
    dep
        column name. The 0/1 target (1 = bad).
    oot_df
        DataFrame, default None. Out-of-time rows transformed on the training bins; not changed.
    nbins
        count, default 10.
    chi2_config
        tuple (initial equal-frequency bins, p), default None. Chi-square merging of the bins when given, e.g. (50, 0.95).
    tree_binning_seed
        int, default None. Cut points from a decision tree with this seed; None or 0: no tree.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default False.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    fillna
        number, default -999999.
    spec_values
        list, default None.
    drop_bin_info
        bool, default True. Drop the helper bin columns from the result.
    ret_woe_table
        bool, default True. Return the WOE table too.

    Returns
    -------
    As `WOETransformer.transform`: ({'TRAIN': ..., 'OOT': ...}, mapping table).
    """
def mapping_woe(data: pd.DataFrame, varlist: Sequence[str], woe_mapping_table: pd.DataFrame, suffix: str = '_woe', drop_bin_info: bool = True) -> pd.DataFrame:
    """Apply an upper-case WOE mapping table to several variables.

    Parameters
    ----------
    data
        DataFrame. The rows.
    varlist
        list of column names. The variables.
    woe_mapping_table
        DataFrame. The mapping table (see Input formats).
    suffix
        str, default '_woe'.
    drop_bin_info
        bool, default True. Drop `_BIN_NUM_` and `_BIN_RANGE_` (kept, they describe the last variable).

    Returns
    -------
    A new DataFrame: `data` with a `<variable><suffix>` column per variable.

    Raises
    ------
    ValueError for a column name that selects two columns.
    """
