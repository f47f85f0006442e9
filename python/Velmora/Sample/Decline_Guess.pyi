"""Type stubs of Velmora.Sample.Decline_Guess (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import abc

class DeclineGuesser(abc.ABC):
    """The abstract base of reject-inference methods: subclass it and implement `infer` for a method of your own.

    Parameters
    ----------
    target_col
        column name, default 'target'. The 0/1 target of the approved rows (and the inferred one).
    score_col
        column name, default 'score'. The score both frames hold.
    """
    def __init__(self, target_col: str = 'target', score_col: str = 'score') -> None: ...
    @abc.abstractmethod
    def infer(self, df_approved: pd.DataFrame, df_rejected: pd.DataFrame, score_col: str | None = None) -> Any:
        """Infer the targets of the rejected rows (abstract).

        Parameters
        ----------
        df_approved
            DataFrame. Approved applications, with target and score.
        df_rejected
            DataFrame. Rejected applications, with a score and no target.
        score_col
            column name, default None. The score for this call (None or "": the object's `score_col`).

        Returns
        -------
        DataFrame: the approved rows, then the rejected rows with their inferred target (index renumbered from 0); neither frame passed is changed.

        Raises
        ------
        ValueError for a `score_col` equal to `target_col`, or a column name that selects two columns.
        """


class SimpleAugmentInferrer(DeclineGuesser):
    """Simple augmentation: rejected rows get targets drawn at a bad rate (seed 42, re-seeding numpy's global generator).

    Parameters
    ----------
    target_col
        column name, default 'target'. The 0/1 target of the approved rows (and the inferred one).
    score_col
        column name, default 'score'. The score both frames hold.
    bad_rate
        float, default None. The bad rate to draw at; None: the approved rows' rate.
    """
    def __init__(self, target_col: str = 'target', score_col: str = 'score', bad_rate: float | None = None) -> None: ...
    def infer(self, df_approved: pd.DataFrame, df_rejected: pd.DataFrame, score_col: str | None = None) -> Any:
        """Draw the rejected rows' targets.

        Parameters
        ----------
        df_approved
            DataFrame. Approved applications, with target and score.
        df_rejected
            DataFrame. Rejected applications, with a score and no target.
        score_col
            column name, default None. The score for this call (None or "": the object's `score_col`).

        Returns
        -------
        DataFrame: the approved rows, then the rejected rows with their inferred target (index renumbered from 0); neither frame passed is changed.

        Raises
        ------
        ValueError for a `score_col` equal to `target_col`, or a column name that selects two columns.
        """


class HardCutoffInferrer(DeclineGuesser):
    """Hard cutoff: a rejected row is bad (1) when its score is below `cutoff`, good (0) otherwise, a missing score included.

    Parameters
    ----------
    target_col
        column name, default 'target'. The 0/1 target of the approved rows (and the inferred one).
    score_col
        column name, default 'score'. The score both frames hold.
    cutoff
        float, default 0.5. The score cutoff.
    """
    def __init__(self, target_col: str = 'target', score_col: str = 'score', cutoff: float = 0.5) -> None: ...
    def infer(self, df_approved: pd.DataFrame, df_rejected: pd.DataFrame, score_col: str | None = None) -> Any:
        """Mark the rejected rows bad or good by the cutoff.

        Parameters
        ----------
        df_approved
            DataFrame. Approved applications, with target and score.
        df_rejected
            DataFrame. Rejected applications, with a score and no target.
        score_col
            column name, default None. The score for this call (None or "": the object's `score_col`).

        Returns
        -------
        DataFrame: the approved rows, then the rejected rows with their inferred target (index renumbered from 0); neither frame passed is changed.

        Raises
        ------
        ValueError for a `score_col` equal to `target_col`, or a column name that selects two columns.
        """


class FuzzyAugmentInferrer(DeclineGuesser):
    """Fuzzy augmentation: a rejected row gets the target 1 − score (missing for a missing score) and weight 1.0; approved rows weigh p·y + (1 − p)·(1 − y) times `weight_factor`.

    Parameters
    ----------
    target_col
        column name, default 'target'. The 0/1 target of the approved rows (and the inferred one).
    score_col
        column name, default 'score'. The score both frames hold.
    weight_factor
        float, default 1.0. Factor on the approved rows' weights.
    """
    def __init__(self, target_col: str = 'target', score_col: str = 'score', weight_factor: float = 1.0) -> None: ...
    def infer(self, df_approved: pd.DataFrame, df_rejected: pd.DataFrame, score_col: str | None = None) -> Any:
        """Infer fuzzy targets and weights (the weights in a new column `_weight`).

        Parameters
        ----------
        df_approved
            DataFrame. Approved applications, with target and score.
        df_rejected
            DataFrame. Rejected applications, with a score and no target.
        score_col
            column name, default None. The score for this call (None or "": the object's `score_col`).

        Returns
        -------
        DataFrame: the approved rows, then the rejected rows with their inferred target (index renumbered from 0); neither frame passed is changed.

        Raises
        ------
        ValueError for a `score_col` equal to `target_col`, or a column name that selects two columns.
        """


class ParcelingInferrer(DeclineGuesser):
    """Parceling: rejected equal-width score bands are matched to approved quantile parcels by number, and each rejected row gets its parcel's approved bad rate (a fraction).

    Parameters
    ----------
    target_col
        column name, default 'target'. The 0/1 target of the approved rows (and the inferred one).
    score_col
        column name, default 'score'. The score both frames hold.
    n_parcels
        count, default 10. Score parcels.
    """
    def __init__(self, target_col: str = 'target', score_col: str = 'score', n_parcels: int = 10) -> None: ...
    def infer(self, df_approved: pd.DataFrame, df_rejected: pd.DataFrame, score_col: str | None = None) -> Any:
        """Give the rejected rows their parcels' bad rates.

        Parameters
        ----------
        df_approved
            DataFrame. Approved applications, with target and score.
        df_rejected
            DataFrame. Rejected applications, with a score and no target.
        score_col
            column name, default None. The score for this call (None or "": the object's `score_col`).

        Returns
        -------
        DataFrame: the approved rows, then the rejected rows with their inferred target (index renumbered from 0); neither frame passed is changed.

        Raises
        ------
        ValueError for a `score_col` equal to `target_col`, or a column name that selects two columns.
        """


class DeclineGuessFactory:
    """Builds a reject-inference method by name."""
    @classmethod
    def create(cls, method: str = 'parceling', **kwargs: Any) -> DeclineGuesser:
        """A reject-inference method by name.

        Parameters
        ----------
        method
            str, default 'parceling'. One of `available_methods()`: 'parceling'/'parcel', 'hard'/'hardcutoff', 'fuzzy', 'simple'/'augment'.
        kwargs
            The method's settings (`target_col`, `score_col`, `cutoff`, `n_parcels`, `weight_factor`, `bad_rate`).

        Returns
        -------
        The inferrer (a `DeclineGuesser`).

        Raises
        ------
        ValueError for a method name it does not know.
        """
    @classmethod
    def available_methods(cls) -> list[str]:
        """The method names `create` accepts.

        Returns
        -------
        list of str, always in the same order: 'simple', 'augment', 'hard', 'hardcutoff', 'fuzzy', 'parceling', 'parcel'.
        """
