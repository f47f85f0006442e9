"""Type stubs of Velmora.Core.Trend_Probe (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def calculate_slope_sklearn(data: pd.DataFrame, column: str) -> Any:
    """Slope by scikit-learn's LinearRegression (with intercept).

    Parameters
    ----------
    data
        DataFrame. The rows, in order.
    column
        column name. The values; x is the row position 0, 1, ..., n-1.

    Returns
    -------
    float: the slope of the column against row position (NaN with missing values or fewer than two rows).
    """
def calculate_slope_scipy(data: pd.DataFrame, column: str) -> Any:
    """Slope and its statistics by scipy.stats.linregress.

    Parameters
    ----------
    data
        DataFrame. The rows, in order.
    column
        column name. The values; x is the row position 0, 1, ..., n-1.

    Returns
    -------
    tuple (slope, r_value, p_value, std_err).
    """
def calculate_slope_numpy(data: pd.DataFrame, column: str) -> Any:
    """Slope by numpy.polyfit of degree 1.

    Parameters
    ----------
    data
        DataFrame. The rows, in order.
    column
        column name. The values; x is the row position 0, 1, ..., n-1.

    Returns
    -------
    float: the slope of the column against row position (NaN with missing values or fewer than two rows).
    """
def calculate_slope_manual(data: pd.DataFrame, column: str) -> Any:
    """Slope by least squares, Σ(x − x̄)(y − ȳ) / Σ(x − x̄)².

    Parameters
    ----------
    data
        DataFrame. The rows, in order.
    column
        column name. The values; x is the row position 0, 1, ..., n-1.

    Returns
    -------
    float: the slope of the column against row position (NaN with missing values or fewer than two rows).
    """

class SlopeCalculator:
    """Holds a column and computes its slope by any of the four methods.

    Parameters
    ----------
    data
        DataFrame. The rows, in order.
    column
        column name. The values; x is the row position 0, 1, ..., n-1.
    """
    def __init__(self, data: pd.DataFrame, column: str) -> None: ...
    def calculate_sklearn(self) -> float:
        """The slope by LinearRegression.

        Returns
        -------
        float.
        """
    def calculate_scipy(self) -> Any:
        """The slope by linregress.

        Returns
        -------
        tuple (slope, r_value, p_value, std_err).
        """
    def calculate_numpy(self) -> float:
        """The slope by polyfit.

        Returns
        -------
        float.
        """
    def calculate_manual(self) -> float:
        """The slope by least squares.

        Returns
        -------
        float.
        """
    def calculate_all(self) -> dict[str, Any]:
        """The slope by every method.

        Returns
        -------
        dict with sklearn, scipy_slope, scipy_r_value, scipy_p_value, scipy_std_err, numpy, manual.
        """
    @staticmethod
    def calculate(data: pd.DataFrame, column: str, method: str = 'sklearn') -> Any:
        """The slope by a named method, without an object.

        Parameters
        ----------
        data
            DataFrame. The rows, in order.
        column
            column name. The values; x is the row position 0, 1, ..., n-1.
        method
            str, default 'sklearn'. 'sklearn', 'scipy', 'numpy' or 'manual'.

        Returns
        -------
        float (a tuple for 'scipy').
        """
