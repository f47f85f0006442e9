"""Type stubs of Velmora.Sample.Shift_Tuner (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

class ShiftTuner:
    """Estimates covariate-shift weights of the training rows.

    Parameters
    ----------
    method
        str, default 'density_ratio'. 'density_ratio' (Gaussian kernel densities, bandwidth 0.5), 'covariate_shift' (logistic domain classifier's odds), anything else: the mean of both.
    """
    def __init__(self, method: str = 'density_ratio') -> None: ...
    def estimate_density_ratio(self, X_train: np.ndarray[Any, Any], X_oot: np.ndarray[Any, Any]) -> np.ndarray[Any, Any]:
        """Kernel-density ratio p_oot(x) / p_train(x) at each training row.

        Parameters
        ----------
        X_train
            2-d numpy array. Training features (numeric).
        X_oot
            2-d numpy array. Out-of-time features, same columns.

        Returns
        -------
        1-d numpy array of weights (clipped, mean 1).
        """
    def covariate_shift_weighting(self, X_train: np.ndarray[Any, Any], X_oot: np.ndarray[Any, Any]) -> np.ndarray[Any, Any]:
        """Odds of a logistic classifier telling out-of-time rows from training rows, at each training row.

        Parameters
        ----------
        X_train
            2-d numpy array. Training features (numeric).
        X_oot
            2-d numpy array. Out-of-time features, same columns.

        Returns
        -------
        1-d numpy array of weights (clipped, mean 1).
        """
    def fit(self, X_train: np.ndarray[Any, Any], X_oot: np.ndarray[Any, Any], y_train: ArrayLike | None = None) -> ShiftTuner:
        """Estimate the weights with the object's method.

        Parameters
        ----------
        X_train
            2-d numpy array. Training features (numeric).
        X_oot
            2-d numpy array. Out-of-time features, same columns.
        y_train
            array-like, default None. Accepted; not used.

        Returns
        -------
        The tuner itself.

        Writes
        ------
        `sample_weights`.
        """
    def get_weights(self) -> Any:
        """The weights of the last `fit`.

        Returns
        -------
        1-d numpy array (one weight per training row), or None before `fit`.
        """
    def visualize_distribution_comparison(self, X_train: np.ndarray[Any, Any], X_oot: np.ndarray[Any, Any], features: Any = None, n_features: int = 5) -> None:
        """Density charts of training against out-of-time values, one panel per feature; shown.

        Parameters
        ----------
        X_train
            2-d numpy array. Training features (numeric).
        X_oot
            2-d numpy array. Out-of-time features, same columns.
        features
            list of column positions, default None (the `n_features` most variable).
        n_features
            count, default 5. Panels.

        Returns
        -------
        None.
        """
