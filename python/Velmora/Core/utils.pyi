"""Type stubs of Velmora.Core.utils (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

TRUSTED_MODEL_TYPES: tuple[Any, ...]
MODEL_FILE_FIELDS: dict[str, Any]
MODEL_FILE_KINDS: dict[str, Any]
MODEL_FILE_BOUNDS: dict[str, Any]
MODEL_FILE_OPTIONAL_FIELDS: dict[str, Any]
MAX_MODEL_BYTES: int
MAX_MODEL_SCHEMA_BYTES: int
MAX_MODEL_SCHEMA_VALUES: int
MAX_MODEL_SCHEMA_EXPANDED_VALUES: int
def save_model(model: Any, path: str | bytes | os.PathLike[str]) -> None:
    """Write a fitted model to a skops file (never pickle).

    Parameters
    ----------
    model
        The fitted model; its classes must be those `load_model` trusts (`TRUSTED_MODEL_TYPES` and what skops trusts).
    path
        path (`str` or `os.PathLike`). The file to write; its folder must exist.

    Returns
    -------
    None.

    Raises
    ------
    ValueError when the model holds an untrusted type or is over the size bounds (nothing is written); TypeError for a path given as an int or bytes.

    Writes
    ------
    The file at `path` (replaced when it exists).
    """
def load_model(path: str | bytes | os.PathLike[str]) -> Any:
    """Read a model written by `save_model`, checking it before anything is built.

    Parameters
    ----------
    path
        path (`str` or `os.PathLike`). A file written by `save_model`.

    Returns
    -------
    The model, of the class that was saved.

    Raises
    ------
    FileNotFoundError for a missing file; ValueError "load_model: <path> is not a model file written by save_model (<reason>)" for anything that is not such a file, and a ValueError naming the untrusted types or the bound passed; TypeError for a path given as an int or bytes.
    """
def calc_woe(data: pd.DataFrame, bad_pct: str, good_pct: str) -> Any:
    """The WOE of each row of a bin table, ln(bad share / good share).

    Parameters
    ----------
    data
        DataFrame. One row per bin, holding the two share columns.
    bad_pct
        column name. The bin's share of all bads.
    good_pct
        column name. The bin's share of all goods.

    Returns
    -------
    Series of floats, one per row of `data` (same index); ±inf where a share is 0.

    Raises
    ------
    KeyError when a column is missing.
    """
def calc_iv(data: pd.DataFrame, bad_pct: str, good_pct: str) -> Any:
    """Each bin's part of the information value, (bad share − good share) × WOE.

    Parameters
    ----------
    data
        DataFrame. One row per bin, holding the two share columns.
    bad_pct
        column name. The bin's share of all bads.
    good_pct
        column name. The bin's share of all goods.

    Returns
    -------
    Series of floats, one per row of `data` (same index); sum it for the variable's IV.

    Raises
    ------
    KeyError when a column is missing.
    """
def mkdir_if_not_exist(path: str | os.PathLike[str] | bytes) -> None:
    """Create a directory (and its parents) unless it exists.

    Parameters
    ----------
    path
        path (`str` or `os.PathLike`). The directory.

    Returns
    -------
    None.

    Writes
    ------
    The directory and any missing parents.
    """
def get_feature_names(model: Any) -> list[str]:
    """The names of the features a fitted model was trained on.

    Parameters
    ----------
    model
        A fitted scikit-learn, LightGBM or XGBoost model, a calibration wrapper around one, or a wrapper of this package.

    Returns
    -------
    list of str, in the model's column order; None when the model carries no names (trained on an array).
    """
