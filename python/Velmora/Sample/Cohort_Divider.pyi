"""Type stubs of Velmora.Sample.Cohort_Divider (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def select_sample_seed(master_df: pd.DataFrame, oot_split_col: str, model: Any, tgt_name: str, seed_range: Any = ..., ins_prop: float = 0.7) -> pd.DataFrame:
    """Evaluate one model (or score column) on the train/validation split of every candidate seed, to pick a seed.

    Parameters
    ----------
    master_df
        DataFrame. Development and out-of-time rows; not changed.
    oot_split_col
        column name. Marker: 1 development, 2 out of time.
    model
        fitted model or column name. What is evaluated.
    tgt_name
        column name. The target.
    seed_range
        tuple (first, stop), default (3000, 3050). The seeds of range(first, stop).
    ins_prop
        float, default 0.7. Share of development rows in training.

    Returns
    -------
    DataFrame: the performance summaries (train, validation, oot) of every seed stacked, with a `seed` column.
    """

class CohortDivider:
    """Splits modelling data into a training and a test sample, stratified by the target.

    Parameters
    ----------
    test_size
        float, default 0.3. Share of rows in the test sample (ceil(test_size·n) rows).
    random_state
        int, default None. Seed of every split; None draws anew each time.
    stratify
        bool, default True. Stratify by the target.
    """
    def __init__(self, test_size: float = 0.3, random_state: int | None = None, stratify: bool = True) -> None: ...
    def split(self, X: Any, y: Any, test_size: float | None = None, stratify: bool | None = None) -> Any:
        """Split features and target.

        Parameters
        ----------
        X
            DataFrame or array. Features.
        y
            Series or array. Target.
        test_size
            float, default None (the object's). For this call only.
        stratify
            bool, default None (the object's). For this call only; a one-value target is split unstratified.

        Returns
        -------
        tuple (X_train, X_test, y_train, y_test).

        Raises
        ------
        ValueError for a missing target value when the split stratifies.
        """
    def split_df(self, df: pd.DataFrame, target: str, exclude_cols: Sequence[str] | None = None, test_size: float | None = None) -> Any:
        """Split a frame; each part keeps the row labels and has the target last.

        Parameters
        ----------
        df
            DataFrame. All rows.
        target
            column name. The target.
        exclude_cols
            list of column names, default None. Columns left out of the features (and of the result).
        test_size
            float, default None (the object's).

        Returns
        -------
        tuple (train DataFrame, test DataFrame).

        Raises
        ------
        ValueError for a duplicated target or feature name, a target that does not hold 1 (bad) and 0 (good) (dates, text, other values), or a missing target value when the split stratifies.
        """


class StratifiedSampler:
    """Samples and re-balances frames to a target bad rate.

    Parameters
    ----------
    target_rate
        float, default None. Share of bad rows after balancing; None: as many goods as bads (or bads as goods).
    random_state
        int, default None. Seed of every draw.
    """
    def __init__(self, target_rate: float | None = None, random_state: int | None = None) -> None: ...
    def sample(self, df: pd.DataFrame, target: str, n_samples: int | None = None, sample_frac: float | None = None) -> Any:
        """A stratified draw of rows.

        Parameters
        ----------
        df
            DataFrame.
        target
            column name. The stratum.
        n_samples
            count, default None. Rows to draw.
        sample_frac
            float, default None. Share of rows to draw (takes precedence).

        Returns
        -------
        A new DataFrame (a copy when neither size is given).
        """
    def balance(self, df: pd.DataFrame, target: str, method: str = 'undersample') -> Any:
        """Re-balance a frame to `target_rate`.

        Parameters
        ----------
        df
            DataFrame.
        target
            column name. The 0/1 target.
        method
            str, default 'undersample'. 'undersample', 'oversample' or 'smote' (imbalanced-learn; case-sensitive).

        Returns
        -------
        A new DataFrame at the bad rate nearest `target_rate` that whole rows reach (a tie to the lower rate).

        Raises
        ------
        ImportError for 'smote' without imbalanced-learn; ValueError for a `target_rate` the method cannot reach (a 'smote' rate beyond 0.5 or the frame's own bad rate), and for an 'undersample' rate below 1 that would leave no good row.
        """


class SampleBalancer:
    """Balances the classes of a feature set and its labels.

    Parameters
    ----------
    method
        str, default 'random'. 'random' (under-sampling of goods, re-seeding numpy's global generator), 'nearmiss', 'tomek', 'enn' (imbalanced-learn).
    target_ratio
        float, default None. Share of bads after random under-sampling; None or 0: as many goods as bads.
    random_state
        int, default None. Seed of the random under-sampling.
    """
    def __init__(self, method: str = 'random', target_ratio: float | None = None, random_state: int | None = None) -> None: ...
    def fit_resample(self, X: Any, y: Any) -> Any:
        """Resample features and labels.

        Parameters
        ----------
        X
            DataFrame or array. Features.
        y
            Series or array. Labels, one per row (1-d).

        Returns
        -------
        tuple (X_resampled, y_resampled); rows picked by position, so each keeps its own label. 'random' keeps the number of goods whose bad rate lies nearest `target_ratio` (a tie to the lower rate).

        Raises
        ------
        ValueError for labels that are not 1-d with one per row or not 0/1 (a missing label too, by every method), and for a 'random' `target_ratio` out of reach or below 1 leaving no good row; ImportError for the imbalanced-learn methods without it.
        """
