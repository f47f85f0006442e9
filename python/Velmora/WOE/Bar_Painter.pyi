"""Type stubs of Velmora.WOE.Bar_Painter (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import matplotlib.font_manager

zhfont: matplotlib.font_manager.FontProperties
palette: dict[str, Any]
def plot_woe(woe_df: pd.DataFrame, var_rename: str | None = None, to_show: bool = True, save_dir: str | os.PathLike[str] | bytes | None = None, fig_name: str = 'var.png') -> None:
    """WOE chart of one variable with its statistics table (N, Prop, BadRate, Lift, WOE and a total row); 12 × 5 in, 200 dpi.

    Parameters
    ----------
    woe_df
        DataFrame. One variable's WOE table (its rows of a mapping table).
    var_rename
        str, default None. A display name for the title.
    to_show
        bool, default True. Show the chart.
    save_dir
        path, default None. The folder of the PNG (file names kept inside it); None saves nothing.
    fig_name
        str, default 'var.png'.

    Returns
    -------
    None.

    Writes
    ------
    The PNG in `save_dir`; the figure is closed.
    """
def get_woe_table(binning_res: pd.DataFrame, var: str, dep: str) -> Any:
    """The WOE table of one binned variable and its bin-label → WOE map.

    Parameters
    ----------
    binning_res
        DataFrame. Binned data with `_bin_num_<var>`, `_bin_range_<var>` and the target.
    var
        column name. The variable.
    dep
        column name. The 0/1 target.

    Returns
    -------
    tuple (DataFrame with the two bin columns, MIN, MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, WOE, IV, index 0..; dict {bin label: WOE}).
    """
def get_mapped_woe_summary_single(data: pd.DataFrame, var: str, ref_woe_table: pd.DataFrame, tgt_name: str) -> Any:
    """Bin new data on the reference bins of one variable and compute its WOE table from the new rows.

    Parameters
    ----------
    data
        DataFrame. New rows with the variables' raw columns and the target.
    var
        column name. The variable.
    ref_woe_table
        DataFrame. The reference mapping table (VAR, BIN_NUM, BIN_RANGE, WOE, N ...).
    tgt_name
        column name. The 0/1 target.

    Returns
    -------
    DataFrame with the reference table's columns in its order (statistics from the new data); bins the new data never reaches are absent.
    """
def get_mapped_woe_summary_grp(data: pd.DataFrame, var: str, ref_woe_table: pd.DataFrame, tgt_name: str, grp_name: Sequence[str] | None = None) -> pd.DataFrame:
    """`get_mapped_woe_summary_single` per group (rows missing the variable dropped, with an INFO log).

    Parameters
    ----------
    data
        DataFrame. New rows with the variables' raw columns and the target.
    var
        column name. The variable.
    ref_woe_table
        DataFrame. The reference mapping table (VAR, BIN_NUM, BIN_RANGE, WOE, N ...).
    tgt_name
        column name. The 0/1 target.
    grp_name
        list of column names, default None (no groups).

    Returns
    -------
    DataFrame of the groups' summaries stacked, the group columns last (categorical group columns keep their dtype).
    """
def get_mapped_woe_summary(data: pd.DataFrame, ref_woe_table: pd.DataFrame, tgt_name: str, varlist: Sequence[str] | None = None, grp_name: Sequence[str] | None = None) -> pd.DataFrame:
    """`get_mapped_woe_summary_grp` for several variables, stacked in variable order.

    Parameters
    ----------
    data
        DataFrame. New rows with the variables' raw columns and the target.
    ref_woe_table
        DataFrame. The reference mapping table (VAR, BIN_NUM, BIN_RANGE, WOE, N ...).
    tgt_name
        column name. The 0/1 target.
    varlist
        list of column names, default None (every VAR of the reference table).
    grp_name
        list of column names, default None (no groups).

    Returns
    -------
    DataFrame.
    """
def plot_woe_group(woe_grp_df: pd.DataFrame, grp_name: str | None = None, var_rename: str | None = None, to_show: bool = True, save_dir: str | os.PathLike[str] | bytes | None = None, fig_name: str = 'var_group.png') -> None:
    """WOE chart of one variable by group, with the groups' WOE table.

    Parameters
    ----------
    woe_grp_df
        DataFrame. A grouped WOE table with the same bins and row labels per group (as `align_bin_num` gives).
    grp_name
        column name, default None. The grouping column (as given or lower case).
    var_rename
        str, default None. A display name for the title.
    to_show
        bool, default True. Show the chart.
    save_dir
        path, default None. The folder of the PNG (file names kept inside it); None saves nothing.
    fig_name
        str, default 'var_group.png'.

    Returns
    -------
    None.

    Writes
    ------
    The PNG in `save_dir`; the figure is closed.
    """
def align_bin_num(woe_table: pd.DataFrame, grp_woe_df: pd.DataFrame, grp_name: Sequence[str]) -> Any:
    """Align each group's WOE summary on the reference bins (one row per reference bin, missing statistics where a group lacks a bin).

    Parameters
    ----------
    woe_table
        DataFrame. The reference mapping table (BIN_RANGE and VAR read).
    grp_woe_df
        DataFrame. A grouped WOE summary (from `get_mapped_woe_summary`).
    grp_name
        list of column names. The grouping columns.

    Returns
    -------
    DataFrame: BIN_RANGE, VAR, BIN_NUM (1, 2, ... within each block), then the other columns; blocks by [VAR] + group columns, index 0.. per block.
    """
def get_bivar_graph(data: pd.DataFrame, varlist: Sequence[str], sep: str, ref_woe_table: pd.DataFrame, save_dir: str | os.PathLike[str] | bytes, group: str | None = None, woe_suffix: str = '_woe') -> None:
    """Bivariate chart files of several variables: the reference WOE chart, and with `group` the chart of new data by group on the reference bins.

    Parameters
    ----------
    data
        DataFrame. New rows with the variables' raw columns and the target.
    varlist
        list of column names, default None (every VAR of the reference table).
    sep
        column name. The target.
    ref_woe_table
        DataFrame. The reference mapping table.
    save_dir
        path. The folder (empty: draw only).
    group
        column name, default None. Also draw each variable by this group.
    woe_suffix
        str, default '_woe'. Taken off the variable names for the chart names.

    Returns
    -------
    None.

    Raises
    ------
    ValueError for a variable without rows in the reference table (earlier charts are written).

    Writes
    ------
    `<name>.png` and `<name>_<group>.png` per variable in `save_dir` (overwritten).
    """

class WOEPlotter:
    """Holds chart options and draws with `plot_woe` / `plot_woe_group`.

    Parameters
    ----------
    var_rename
        str, default None. A display name for the title.
    to_show
        bool, default True.
    save_dir
        path, default None. The folder of the PNG (file names kept inside it); None saves nothing.
    fig_name
        str, default 'var.png'. The file name of both charts.
    grp_name
        column name, default None. The group of `plot_group`.
    """
    def __init__(self, var_rename: str | None = None, to_show: bool = True, save_dir: str | os.PathLike[str] | bytes | None = None, fig_name: str = 'var.png', grp_name: str | None = None) -> None: ...
    def plot(self, woe_df: pd.DataFrame, var_rename: str | None = None, to_show: bool | None = None, save_dir: str | os.PathLike[str] | bytes | None = None, fig_name: str | None = None) -> None:
        """`plot_woe` with the object's options.

        Parameters
        ----------
        woe_df
            DataFrame. One variable's WOE table (its rows of a mapping table).
        var_rename
            str, default None. None uses the object's attribute (read at the call).
        to_show
            bool, default None. None uses the object's attribute (read at the call).
        save_dir
            path, default None. None uses the object's attribute (read at the call).
        fig_name
            str, default None. None uses the object's attribute (read at the call).

        Returns
        -------
        None.
        """
    def plot_group(self, woe_grp_df: pd.DataFrame, grp_name: str | None = None, var_rename: str | None = None, to_show: bool | None = None, save_dir: str | os.PathLike[str] | bytes | None = None, fig_name: str | None = None) -> None:
        """`plot_woe_group` with the object's options.

        Parameters
        ----------
        woe_grp_df
            DataFrame. A grouped WOE table with the same bins and row labels per group (as `align_bin_num` gives).
        grp_name
            column name, default None. None uses the object's attribute (read at the call).
        var_rename
            str, default None. None uses the object's attribute (read at the call).
        to_show
            bool, default None. None uses the object's attribute (read at the call).
        save_dir
            path, default None. None uses the object's attribute (read at the call).
        fig_name
            str, default None. None uses the object's attribute (read at the call).

        Returns
        -------
        None.
        """


class WOEAnalyzer:
    """Holds a reference mapping table and target name, and calls the module's analysis functions.

    Parameters
    ----------
    ref_woe_table
        DataFrame, default None.
    tgt_name
        column name, default None.
    """
    def __init__(self, ref_woe_table: pd.DataFrame | None = None, tgt_name: str | None = None) -> None: ...
    def get_woe_table(self, binning_res: pd.DataFrame, var: str, dep: str | None = None) -> Any:
        """`get_woe_table`.

        Parameters
        ----------
        binning_res
            DataFrame. Binned data with `_bin_num_<var>`, `_bin_range_<var>` and the target.
        var
            column name. The variable.
        dep
            column name, default None. None uses the object's attribute (read at the call).

        Returns
        -------
        As `get_woe_table`.
        """
    def get_mapped_woe_summary_single(self, data: pd.DataFrame, var: str, ref_woe_table: pd.DataFrame | None = None, tgt_name: str | None = None) -> pd.DataFrame:
        """`get_mapped_woe_summary_single`.

        Parameters
        ----------
        data
            DataFrame. New rows with the variables' raw columns and the target.
        var
            column name. The variable.
        ref_woe_table
            DataFrame, default None. None uses the object's attribute (read at the call).
        tgt_name
            column name, default None. None uses the object's attribute (read at the call).

        Returns
        -------
        DataFrame.
        """
    def get_mapped_woe_summary_grp(self, data: pd.DataFrame, var: str, ref_woe_table: pd.DataFrame | None = None, tgt_name: str | None = None, grp_name: Sequence[str] | None = None) -> pd.DataFrame:
        """`get_mapped_woe_summary_grp`.

        Parameters
        ----------
        data
            DataFrame. New rows with the variables' raw columns and the target.
        var
            column name. The variable.
        ref_woe_table
            DataFrame, default None. None uses the object's attribute (read at the call).
        tgt_name
            column name, default None. None uses the object's attribute (read at the call).
        grp_name
            list of column names, default None (no groups).

        Returns
        -------
        DataFrame.
        """
    def get_mapped_woe_summary(self, data: pd.DataFrame, ref_woe_table: pd.DataFrame | None = None, tgt_name: str | None = None, varlist: Sequence[str] | None = None, grp_name: Sequence[str] | None = None) -> pd.DataFrame:
        """`get_mapped_woe_summary`.

        Parameters
        ----------
        data
            DataFrame. New rows with the variables' raw columns and the target.
        ref_woe_table
            DataFrame, default None. None uses the object's attribute (read at the call).
        tgt_name
            column name, default None. None uses the object's attribute (read at the call).
        varlist
            list of column names, default None (every VAR of the reference table).
        grp_name
            list of column names, default None (no groups).

        Returns
        -------
        DataFrame.
        """
    def align_bin_num(self, woe_table: pd.DataFrame, grp_woe_df: pd.DataFrame, grp_name: Sequence[str]) -> pd.DataFrame:
        """`align_bin_num` (attributes not used).

        Parameters
        ----------
        woe_table
            DataFrame. The reference mapping table (BIN_RANGE and VAR read).
        grp_woe_df
            DataFrame. A grouped WOE summary (from `get_mapped_woe_summary`).
        grp_name
            list of column names.

        Returns
        -------
        DataFrame.
        """
    def get_bivar_graph(self, data: pd.DataFrame, varlist: Sequence[str], sep: str | None = None, ref_woe_table: pd.DataFrame | None = None, save_dir: str | os.PathLike[str] | bytes | None = None, group: str | None = None, woe_suffix: str = '_woe') -> None:
        """`get_bivar_graph`.

        Parameters
        ----------
        data
            DataFrame. New rows with the variables' raw columns and the target.
        varlist
            list of column names, default None (every VAR of the reference table).
        sep
            column name, default None. The target; None uses the object's attribute (read at the call).
        ref_woe_table
            DataFrame, default None. None uses the object's attribute (read at the call).
        save_dir
            path, default None. The folder of the PNG (file names kept inside it); None saves nothing.
        group
            column name, default None. Also draw each variable by this group.
        woe_suffix
            str, default '_woe'. Taken off the variable names for the chart names.

        Returns
        -------
        None.

        Writes
        ------
        The chart files.
        """
