"""Type stubs of Velmora.WOE.chart_sketch (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import matplotlib.font_manager

zhfont: matplotlib.font_manager.FontProperties
palette: dict[str, Any]
def extract_group_value(woe_grp_df: pd.DataFrame, value_name: str = 'lift') -> Any:
    """One measure of a group WOE table as a bin × group matrix.

    Parameters
    ----------
    woe_grp_df
        DataFrame, one row per bin and group, with Var_Name, Group_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv.
    value_name
        column name, default 'lift'. The measure.

    Returns
    -------
    DataFrame: index (Var_Name, Bin_No, Bin_Value) ascending, one column per group value ascending; duplicates averaged, missing bins NaN.
    """
def cre_psi_table(woe_grp_df: pd.DataFrame, exp_values: list[Any], value_name: str = 'p') -> pd.DataFrame:
    """Per-bin PSI terms (a − e)·ln(a / e) of every group against expected values.

    Parameters
    ----------
    woe_grp_df
        DataFrame, one row per bin and group, with Var_Name, Group_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv.
    exp_values
        list, array or Series. The expected value of each matrix row (in Var_Name, Bin_No, Bin_Value order).
    value_name
        column name, default 'p'. The measure compared (bin share).

    Returns
    -------
    DataFrame: one row per bin (label Bin_Value) and a last row "psi" (sums), one column per group and "avg_psi".

    Raises
    ------
    ValueError when `exp_values` has fewer values than the matrix rows.
    """
def plot_woe(woe_df: pd.DataFrame, var_rename: str | None = None, to_show: bool = True, save_dir: str | os.PathLike[str] | bytes | None = None) -> None:
    """WOE chart of one variable: bin shares with the target share inside, WOE line on the right axis, and a statistics table.

    Parameters
    ----------
    woe_df
        DataFrame, one row per bin, with Var_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv.
    var_rename
        str, default None. A name for the title (not the file name).
    to_show
        bool, default True. Show the chart.
    save_dir
        path, default None. An existing folder for the PNG (file names kept inside it).

    Returns
    -------
    None.

    Writes
    ------
    `<Var_Name>.png` in `save_dir`; the figure is closed.
    """
def plot_woe_group(woe_grp_df: pd.DataFrame, var_rename: str | None = None, to_show: bool = True, save_dir: str | os.PathLike[str] | bytes | None = None) -> None:
    """WOE chart of one variable by group: side-by-side bin shares per group, one WOE line per group, and the WOE table.

    Parameters
    ----------
    woe_grp_df
        DataFrame, one row per bin and group, with Var_Name, Group_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv. Every group needs the same bins and row labels.
    var_rename
        str, default None. A name for the title (not the file name).
    to_show
        bool, default True. Show the chart.
    save_dir
        path, default None. An existing folder for the PNG (file names kept inside it).

    Returns
    -------
    None.

    Writes
    ------
    `<Var_Name>_group.png` in `save_dir`; the figure is closed.
    """
