"""Type stubs of Velmora.WOE.Grade_Dossier (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def get_woe_plot_report_new(em: Any, ws: Any, woe_plot_dir: str | os.PathLike[str] | bytes, grp_name: str, varlist: Sequence[str], means_rpt: pd.DataFrame | None = None, var_dict: dict[Any, Any] | None = None) -> Any:
    """Write the bivariate WOE report of one grouping column into a sheet (variables whose group chart exists).

    Parameters
    ----------
    em
        Sheetwright. The workbook writer.
    ws
        worksheet handle from `em.add_worksheet`.
    woe_plot_dir
        path. The charts' folder.
    grp_name
        column name. The grouping column (part of the chart file names).
    varlist
        list of column names, in report order.
    means_rpt
        DataFrame, default None. Statistics by group (with an `attribute` column); None writes none.
    var_dict
        dict {variable: description}, default None.

    Returns
    -------
    0.

    Writes
    ------
    The sheet's cells and images.
    """

class GradeDossier:
    """Builds a workbook of bivariate WOE sheets, one `add_group` per grouping column.

    Parameters
    ----------
    em
        Sheetwright. The workbook writer.
    data
        DataFrame. Every variable, its WOE column (name + `woe_suffix`) and the grouping columns; the dossier reads the listed variable columns as float (from a copy of its own where a column is not float already, such as an integer, nullable, pyarrow or sparse column).
    valid_varlist
        list of column names. The variables reported.
    woe_suffix
        str, default '_woe'.
    proc_means_func
        callable, default None (`proc_means_by_grp`). Computes the statistics by group.
    missing_rate_ref
        number, default None. The value that stands for missing in the statistics (e.g. -999999); None: no marker.
    default_var_dict
        dict {variable: description}, default None.

    Writes
    ------
    Nothing in `data`, which is left as it is.
    """
    def __init__(self, em: Any, data: pd.DataFrame, valid_varlist: Sequence[str], woe_suffix: str = '_woe', proc_means_func: Callable[..., Any] | None = None, missing_rate_ref: float | None = None, default_var_dict: dict[Any, Any] | None = None) -> None: ...
    def add_group(self, group_name: str, woe_plot_dir: str | os.PathLike[str] | bytes, sheet_name: str | None = None, cell_scale: Any = ..., var_dict: dict[Any, Any] | None = None) -> None:
        """Statistics by one grouping column and a sheet with, per variable, its description, reference WOE chart, WOE-by-group chart and statistics.

        Parameters
        ----------
        group_name
            column name. The grouping column.
        woe_plot_dir
            path. The folder of the charts (from `plot_bivar_graph`).
        sheet_name
            str, default None (named after the group).
        cell_scale
            (rows, columns), default (1, 2).
        var_dict
            dict {variable: description}, default None.

        Returns
        -------
        None.

        Writes
        ------
        A sheet of the workbook.
        """
    def close(self) -> None:
        """Write and close the workbook.

        Returns
        -------
        None.

        Writes
        ------
        The workbook file.
        """
