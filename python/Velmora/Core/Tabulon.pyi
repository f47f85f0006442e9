"""Type stubs of Velmora.Core.Tabulon (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

class kSeries(pd.Series):
    """A pandas Series with credit-data helpers.

    Parameters
    ----------
    data
        anything `pandas.Series` takes, default None (empty).
    args
        Further positional arguments of `pandas.Series`.
    kwargs
        Further keyword arguments of `pandas.Series`.
    """
    def __init__(self, data: Any = None, *args: Any, **kwargs: Any) -> None: ...
    def to_pdSeries(self, inplace: bool = False) -> Any:
        """A plain pandas Series with the same values, index and name.

        Parameters
        ----------
        inplace
            bool, default False. Build it on this series without copying first.

        Returns
        -------
        pandas.Series.
        """
    def odds_score(self) -> Any:
        """Score points from a probability of bad: 500 − 20/ln 2 · (ln 15 + ln(p / (1 − p))); odds 1:15 score 500, each doubling costs 20 points.

        Returns
        -------
        kSeries; 0 gives +inf, 1 gives −inf, values outside [0, 1] NaN.
        """
    def scale_score(self) -> kSeries:
        """Capped rescaling: each value × 1.112, capped at 0.9999999.

        Returns
        -------
        kSeries.
        """
    def proc_freq(self) -> pd.DataFrame:
        """The one-way frequency table, most frequent value first, ties in the order they first appear (missing values counted together).

        Returns
        -------
        DataFrame with frequency, percent (a fraction), cumFrequency, cumPercent, one row per distinct value.
        """


class Tabulon(pd.DataFrame):
    """A pandas DataFrame with credit-data helpers.

    Parameters
    ----------
    data
        anything `pandas.DataFrame` takes, default None.
    args
        Further positional arguments of `pandas.DataFrame`.
    kwargs
        Further keyword arguments of `pandas.DataFrame`.
    """
    added_property: ClassVar[int]
    def __init__(self, data: Any = None, *args: Any, **kwargs: Any) -> None: ...
    def move_column(self, colname: str, idx: int, inplace: bool = False) -> Any:
        """Move a column to a position (list.insert rules).

        Parameters
        ----------
        colname
            column name.
        idx
            int. The new position.
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        Tabulon with the column moved.
        """
    def convert_to_vintage(self, vintage_colname: str = 'VINTAGE', by: str = 'TRAN_TMS', inplace: bool = False) -> Any:
        """A year-month vintage column (e.g. 202305) from the first 'YYYY-MM' in each text of a column.

        Parameters
        ----------
        vintage_colname
            str, default 'VINTAGE'. The new column.
        by
            column name, default 'TRAN_TMS'. The text column read.
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        Tabulon with the vintage column.

        Writes
        ------
        With `inplace`, the column into the caller's frame.
        """
    def col_filter_regex(self, regex: str = '.*?of_co_at_12m', case_sensitive: bool = True, inplace: bool = False) -> Any:
        """The columns whose labels match a regular expression anywhere.

        Parameters
        ----------
        regex
            str, default `'.*?of_co_at_12m'`. The pattern.
        case_sensitive
            bool, default True.
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        Tabulon of the matching columns.
        """
    def row_filter_regex(self, col: str | None = None, regex: str | None = None, case_sensitive: bool = True, as_index: bool = False, inplace: bool = False) -> Any:
        """The rows whose value in `col`, as text, matches a regular expression anywhere.

        Parameters
        ----------
        col
            column name. The column tested.
        regex
            str. The pattern.
        case_sensitive
            bool, default True.
        as_index
            bool, default False. Make `col` the index of the result.
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        Tabulon of the matching rows.
        """
    def scale_score(self, pb_score: str) -> kSeries:
        """Capped rescaling of a column (as `kSeries.scale_score`); the frame is unchanged.

        Parameters
        ----------
        pb_score
            column name.

        Returns
        -------
        kSeries.
        """
    def proc_freq(self, var: str) -> pd.DataFrame:
        """The one-way frequency table of a column (as `kSeries.proc_freq`).

        Parameters
        ----------
        var
            column name.

        Returns
        -------
        DataFrame.
        """
    def unify_table_col_names(self, how: str = 'lowercase', inplace: bool = False) -> Any:
        """Make the case of all column labels uniform.

        Parameters
        ----------
        how
            str, default 'lowercase'. 'lower'/'lowercase', 'upper'/'uppercase' or 'cap'/'capitalize' (any case).
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        Tabulon with the renamed columns.

        Raises
        ------
        UnknownCaseError (an UnboundLocalError and a ValueError) for another word.

        Writes
        ------
        With `inplace`, renames the caller's columns.
        """
    def convert_strlist_to_list(self, col: str) -> Any:
        """Split each value of a column, as text, into its words (runs of letters, digits and '_').

        Parameters
        ----------
        col
            column name.

        Returns
        -------
        kSeries of lists, with the frame's index.
        """
    def to_pdDataFrame(self, inplace: bool = False) -> Any:
        """A plain pandas DataFrame with the same values, index and columns.

        Parameters
        ----------
        inplace
            bool, default False. Change the caller's object (and return it) instead of a copy.

        Returns
        -------
        pandas.DataFrame.
        """


class UnknownCaseError(UnboundLocalError, ValueError):
    """An unknown word for `how` in `Tabulon.unify_table_col_names`; derives from UnboundLocalError and ValueError."""
