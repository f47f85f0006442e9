"""Type stubs of Velmora.Model.Scorecard (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
from typing import overload

class Scorecard:
    """Turns a fitted logistic regression on WOE features into points per bin. `odds` is the good:bad odds at `base_points`, every `pdo` points double the good:bad odds, and a higher score is a lower risk: with factor = pdo / ln 2 and offset = base_points − factor · ln(odds), a row's total is offset − factor · (intercept + Σ coefficient · WOE), exactly when `rounding` is None.

    Parameters
    ----------
    bins
        fitted `MonotoneWOEBinner`, fitted `Grade_Conductor`, or a WOE mapping table: the upper-case frame `Grade_Conductor` saves (VAR, BIN_NUM, BIN_RANGE, WOE, N) or the lower-case one of `woe_transform_trelvo` (var_name, bin_no, bin_value, woe, n).
    model
        fitted scikit-learn `LogisticRegression` (fitted on a frame, so it knows its feature names) or `LRMaster`, whose features are `<variable><suffix>` and whose class 1 is bad. A standardised `LRMaster` has its scaler folded into the coefficients.
    pdo
        positive number, default 20.0. Points that double the good:bad odds.
    odds
        positive number, default 50.0. Good:bad odds at `base_points`.
    base_points
        finite number, default 600.0. The score at which the good:bad odds are `odds`.
    rounding
        None, "nearest" or "rank", default None. None keeps exact points; "nearest" rounds every bin's points (and the base) to an integer; "rank" rounds too but never merges or swaps two bins of one variable, so rows that differ in one variable keep their order.
    base_points_per_variable
        flag, default False. Spread the base points evenly over the variables instead of a "(base)" row.
    suffix
        str, default "_woe". The suffix of the model's feature names after the variable name.
    variables
        list of column names, keyword only, default None. The variables of `bins` the card uses; by default every variable of `bins` must have a coefficient.

    Returns
    -------
    A `Scorecard` with `table` (one row per variable and bin in the binners' order, special, missing and "[Unseen]" rows included: `variable`, `bin_label`, `woe`, `coefficient`, `points`, and `n` and `bad_rate` where the bins carry them; then the "(base)" row unless the base points are spread), `factor`, `offset`, `rounding_error` (the largest difference between a rounded and the exact total over every combination of bins), `min_score` and `max_score`.

    Raises
    ------
    TypeError: `model` is not a logistic regression, `bins` is none of the kinds above, `suffix` is not a str. ValueError: non-positive or non-finite `pdo` or `odds`, non-finite `base_points`, another `rounding`, an unfitted model, a model feature without `suffix`, a model feature without bins, bins without a coefficient.
    """
    table: pd.DataFrame
    variables: list[str]
    intercept: float
    base_score: float
    rounding_error: float
    min_score: float
    max_score: float
    def __init__(self, bins: Any, model: Any, pdo: float = 20.0, odds: float = 50.0, base_points: float = 600.0, rounding: Literal['nearest', 'rank'] | None = None, base_points_per_variable: bool = False, suffix: str = '_woe', *, variables: Sequence[str] | None = None) -> None: ...
    @overload
    def score(self, data: pd.DataFrame, detail: Literal[False] = False) -> pd.Series:
        """Scores raw data: the card bins each variable itself with the lookup of the binner it was built from. A value the bins never saw gets the points of the bin that binner gives it (a monotone binner's "[Missing]" bin, else its "[Unseen]" row; an upper-case table bins a missing value as -999999; a lower-case table leaves such a row's score NaN, as `woe_transform_trelvo` leaves its WOE missing).

        Parameters
        ----------
        data
            DataFrame holding every variable of the card (raw values).
        detail
            flag, default False. Also return each variable's points.

        Returns
        -------
        Series named `score` on the index of `data` (a lazy dask Series for a dask frame, scored partition by partition to the same numbers); with `detail`, a DataFrame on that index with one column of points per variable (named after it) and the total `score`.

        Raises
        ------
        TypeError: `data` is not a DataFrame, or a column binned by intervals is not numeric. KeyError: a variable is missing from `data`. ValueError: a card from an upper-case mapping table meets a value outside every bin (-inf below an open lowest bin), as `Grade_Conductor.transform` refuses it.

        Writes
        ------
        Nothing: the caller's frame is not changed.
        """
    @overload
    def score(self, data: pd.DataFrame, detail: Literal[True]) -> pd.DataFrame: ...
    @overload
    def score(self, data: pd.DataFrame, detail: bool = False) -> pd.Series | pd.DataFrame: ...
    @overload
    def probability(self, scores: pd.Series) -> pd.Series:
        """The bad probability a score stands for: the inverse of the scaling.

        Parameters
        ----------
        scores
            float, array-like or Series of scores on this card's scale.

        Returns
        -------
        1 / (1 + exp((score − offset) / factor)) in the form of `scores` (a Series keeps its index and is named `probability`).
        """
    @overload
    def probability(self, scores: float) -> float: ...
    @overload
    def probability(self, scores: float | ArrayLike | pd.Series) -> float | np.ndarray[Any, Any] | pd.Series: ...
    def save(self, path: str | os.PathLike[str] | bytes) -> None:
        """Writes the card as standard JSON (scaling, coefficients, points table, each variable's bin lookup; NaN and infinite numbers as the strings "NaN", "Infinity", "-Infinity"); never a pickle. The file is written beside `path` and renamed into place, so a failed save leaves an existing file as it was. A new file follows the umask, an existing one keeps its mode; a symbolic link is written through (the file it names is replaced, the link stays).

        Parameters
        ----------
        path
            path out: str, bytes or os.PathLike of the file to write; its folder must exist.

        Returns
        -------
        None.

        Raises
        ------
        TypeError: `path` is not a path. ValueError: its folder does not exist, or it is a folder, a FIFO, a device or a socket.

        Writes
        ------
        The file at `path`.
        """
    @classmethod
    def load(cls, path: str | os.PathLike[str] | bytes) -> Scorecard:
        """Reads a card written by `Scorecard.save` (file version 1 or 2), every part checked; it scores exactly as the file says. `rounding_error`, `min_score` and `max_score` are recomputed from its table.

        Parameters
        ----------
        path
            path in: str, bytes or os.PathLike of a file written by `save`.

        Returns
        -------
        Scorecard.

        Raises
        ------
        TypeError: `path` is not a path. ValueError: the file is not a saved scorecard (not JSON, cut short, nested too deeply, a key missing or unknown, a value of the wrong type, parts that do not fit together; the message names the part).
        """
    def to_excel(self, path: str | os.PathLike[str] | bytes) -> None:
        """Writes the points table to one Excel sheet through Sheetwright, its header frozen, the scaling parameters beside it.

        Parameters
        ----------
        path
            path out: str, bytes or os.PathLike of the .xlsx file to write.

        Returns
        -------
        None.

        Raises
        ------
        TypeError: `path` is not a path. ValueError: its folder does not exist or it is a folder.

        Writes
        ------
        The workbook at `path`: points as whole numbers when rounded (else two places), WOE and coefficients to four places, counts with thousands separators, bad rates as percentages, `base_points_per_variable` as a boolean.
        """
    def __repr__(self) -> str: ...
