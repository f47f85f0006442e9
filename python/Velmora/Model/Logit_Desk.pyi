"""Type stubs of Velmora.Model.Logit_Desk (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import logging

logger: logging.Logger
def lr_model(mdlx: pd.DataFrame | ArrayLike, mdly: pd.Series | ArrayLike, valx: Any, valy: Any, params_dict: dict[Any, Any]) -> Any:
    """Train a scikit-learn LogisticRegression.

    Parameters
    ----------
    mdlx
        DataFrame or 2-d array. Training features.
    mdly
        Series or 1-d array of 0/1. Training target.
    valx
        validation features, or None (accepted for reference; no part in training).
    valy
        validation target, or None (likewise).
    params_dict
        dict or None. LogisticRegression keyword arguments (None: the library's defaults); `multi_class` is dropped on releases without it.

    Returns
    -------
    LogisticRegression, fitted.

    Raises
    ------
    ValueError for a column name that selects two columns.
    """
def lr_varimp(model: Any) -> Any:
    """The coefficients of a fitted logistic regression ranked by absolute value.

    Parameters
    ----------
    model
        fitted logistic regression (scikit-learn).

    Returns
    -------
    DataFrame with varlist (feature name, "x0", "x1" ... without names), coef (signed) and importance (|coef|), largest first, index from 0; no intercept.
    """
def get_lr_statsmodel_summary(model: Any, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, feature_names: Any = None) -> pd.DataFrame:
    """Coefficient statistics of a fitted logistic regression in the style of a statsmodels summary (covariance: the inverse of X'WX at the fitted coefficients; pseudo-inverse when singular).

    Parameters
    ----------
    model
        fitted logistic regression (scikit-learn).
    x
        DataFrame or 2-d array. The model's features, in its column order; a column of text, dates or complex numbers is refused by name (TypeError).
    y
        Series or 1-d array of 0/1. The target, checked by the shared 0/1 rule (no part in the computation).
    feature_names
        list of str, default None. Row names (default: the model's or x's), one per column of x (ValueError otherwise).

    Returns
    -------
    DataFrame, one row per coefficient (Intercept first): coef, std_err, z, p_value, ci_lower, ci_upper.
    """
def compute_aic(model: Any, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
    """Akaike information criterion 2k − 2·log-likelihood (k: coefficients plus the intercept); lower is better.

    Parameters
    ----------
    model
        fitted logistic regression (scikit-learn).
    x
        DataFrame or 2-d array. The model's features, in its column order.
    y
        Series or 1-d array of 0/1. The target, checked by the shared 0/1 rule (no missing label).

    Returns
    -------
    float.
    """
def compute_bic(model: Any, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
    """Bayesian information criterion k·ln(n) − 2·log-likelihood; lower is better.

    Parameters
    ----------
    model
        fitted logistic regression (scikit-learn).
    x
        DataFrame or 2-d array. The model's features, in its column order.
    y
        Series or 1-d array of 0/1. The target, checked by the shared 0/1 rule (no missing label).

    Returns
    -------
    float.
    """

class FeatureSelectionAnalyzer:
    """Screens features: chi-square test, correlation filter, VIF.

    Parameters
    ----------
    significance_level
        float, default 0.05. Features whose chi-square p-value is strictly below it are selected.
    """
    selected_features_: list[str]
    def __init__(self, significance_level: float = 0.05) -> None: ...
    def chi2_selection(self, data: pd.DataFrame, feature_cols: Sequence[str], target_col: str) -> pd.DataFrame:
        """Chi-square test of each feature against the target (missing values as 0; features min-max scaled onto [0, 1] first).

        Parameters
        ----------
        data
            DataFrame. Rows with the features (and the target where one is named).
        feature_cols
            list of column names. The features.
        target_col
            column name. The 0/1 target.

        Returns
        -------
        DataFrame with feature, chi2, p_value, selected, by chi2 descending.

        Writes
        ------
        `chi2_results_` and `selected_features_` of the analyzer.
        """
    def compute_vif(self, data: Any) -> pd.DataFrame:
        """The variance inflation factor of every column (missing values as 0; no intercept column added; R² centred when the other columns hold a constant).

        Parameters
        ----------
        data
            DataFrame of numeric features only.

        Returns
        -------
        DataFrame with feature and VIF, VIF descending.

        Raises
        ------
        ValueError naming a column that holds an infinity, or for a frame with no rows; TypeError naming a column that does not hold numbers (dates, durations, complex numbers, text of any dtype).
        """
    def correlation_filter(self, data: Any, threshold: float = 0.8) -> Any:
        """Drop every column whose absolute Pearson correlation with an earlier column is above `threshold` (pairwise complete rows).

        Parameters
        ----------
        data
            DataFrame of numeric features only (numbers, bools, numbers held as objects or in a category); a column of text, dates or complex numbers is refused by name (TypeError).
        threshold
            float, default 0.8.

        Returns
        -------
        list of the columns kept, in their order.
        """


class LRMaster:
    """A logistic-regression workbench: fit, predict (raw or calibrated), importance, statistics table, stepwise selection, AIC/BIC, calibration, optional standardisation.

    Parameters
    ----------
    params
        dict, default None. LogisticRegression keyword arguments.
    model
        fitted estimator, default None. A model fitted elsewhere, used as it is (with `varlist` and `tgt_name`).
    varlist
        list of column names, default None.
    tgt_name
        column name, default None.
    standardize
        bool, default False. Standardise the features (fitted on the training rows).
    scaler
        scikit-learn scaler, default None (StandardScaler). Its prototype, cloned per fit.
    """
    def __init__(self, params: dict[Any, Any] | None = None, model: Any = None, varlist: Sequence[str] | None = None, tgt_name: str | None = None, standardize: bool = False, scaler: Any = None) -> None: ...
    def set_data(self, data: pd.DataFrame) -> LRMaster:
        """Store a frame as the reference of the statistics and calibration.

        Parameters
        ----------
        data
            DataFrame.

        Returns
        -------
        The LRMaster itself.

        Writes
        ------
        The stored frame.
        """
    def fit(self, data: pd.DataFrame, varlist: Sequence[str], tgt_name: str, val_data: pd.DataFrame | None = None, val_varlist: list[Any] | None = None, val_tgt_name: str | None = None) -> LRMaster:
        """Train on `data[varlist]` against `data[tgt_name]`.

        Parameters
        ----------
        data
            DataFrame. Rows with the features (and the target where one is named).
        varlist
            list of column names. The features, in model order.
        tgt_name
            column name. The 0/1 target (1 = bad).
        val_data
            DataFrame, default None. Accepted for reference; no part in the fit.
        val_varlist
            list, default None. Likewise.
        val_tgt_name
            str, default None. Likewise.

        Returns
        -------
        The LRMaster itself.

        Writes
        ------
        The model and stored data; a calibrated model of an earlier fit is dropped.
        """
    def predict(self, data: pd.DataFrame, varlist: Sequence[str] | None = None, calibrated_model: bool = False) -> np.ndarray[Any, Any]:
        """Class predictions of the raw (or calibrated) model, standardised as in training.

        Parameters
        ----------
        data
            DataFrame.
        varlist
            list of column names, default None (the stored features).
        calibrated_model
            bool, default False. Use the calibrated model.

        Returns
        -------
        1-d numpy array of 0/1.

        Raises
        ------
        AttributeError with `calibrated_model` before `calibrate_model`.
        """
    def predict_proba(self, data: pd.DataFrame, varlist: Sequence[str] | None = None, calibrated_model: bool = False) -> Any:
        """Class probabilities (column 1: bad) of the raw (or calibrated) model.

        Parameters
        ----------
        data
            DataFrame.
        varlist
            list of column names, default None (the stored features).
        calibrated_model
            bool, default False. Use the calibrated model.

        Returns
        -------
        numpy array of shape (rows, 2), of the model's own dtype (float32 for float32 features on a float32 LogisticRegression).

        Raises
        ------
        AttributeError with `calibrated_model` before `calibrate_model`.
        """
    def get_variable_importance(self) -> pd.DataFrame:
        """The coefficients ranked by absolute value.

        Returns
        -------
        DataFrame as `lr_varimp`.

        Raises
        ------
        RuntimeError before `fit` (no fitted model), naming the call.
        """
    def get_statsmodel_summary(self, data: pd.DataFrame | None = None, varlist: Sequence[str] | None = None, tgt_name: str | None = None) -> pd.DataFrame:
        """The coefficient statistics table (in the standardised space when standardising).

        Parameters
        ----------
        data
            DataFrame, default None (the stored training frame).
        varlist
            list of column names, default None (the stored features).
        tgt_name
            column name, default None (the stored target).

        Returns
        -------
        DataFrame as `get_lr_statsmodel_summary`.

        Raises
        ------
        ValueError for a target that is not 0/1 or is missing in a row (checked first, as `fit` checks it).
        """
    def get_aic(self, data: pd.DataFrame | None = None, varlist: Sequence[str] | None = None, tgt_name: str | None = None) -> float:
        """AIC of the raw model.

        Parameters
        ----------
        data
            DataFrame, default None (the stored training frame).
        varlist
            list of column names, default None (the stored features).
        tgt_name
            column name, default None (the stored target).

        Returns
        -------
        float.
        """
    def get_bic(self, data: pd.DataFrame | None = None, varlist: Sequence[str] | None = None, tgt_name: str | None = None) -> float:
        """BIC of the raw model.

        Parameters
        ----------
        data
            DataFrame, default None (the stored training frame).
        varlist
            list of column names, default None (the stored features).
        tgt_name
            column name, default None (the stored target).

        Returns
        -------
        float.
        """
    def clone(self) -> LRMaster:
        """A new, unfitted LRMaster with the same parameters, standardisation flag and scaler prototype.

        Returns
        -------
        LRMaster.
        """
    def calibrate_model(self, model: Any = None, train_df: pd.DataFrame | None = None, method: str = 'sigmoid', cv: int = 5) -> LRMaster:
        """Calibrate the probabilities with scikit-learn's CalibratedClassifierCV.

        Parameters
        ----------
        model
            estimator, default None (the stored model).
        train_df
            DataFrame, default None (the stored training frame). Calibration rows; target: the stored `tgt_name`.
        method
            'sigmoid' (default) or 'isotonic'.
        cv
            int, CV splitter or 'prefit', default 5. 'prefit' calibrates the fitted model without refitting.

        Returns
        -------
        The LRMaster itself.

        Writes
        ------
        `calibrated_model`.
        """
    def eval_calibrated_outcome(self, evalset: pd.DataFrame, plot: bool = False) -> None:
        """Log the Brier scores of the raw and the calibrated model; with `plot`, draw their reliability curves and show them.

        Parameters
        ----------
        evalset
            DataFrame. Rows with the features and the stored target.
        plot
            bool, default False.

        Returns
        -------
        None.
        """
    def stepwise_selection(self, data: pd.DataFrame, varlist: Sequence[str], tgt_name: str, criterion: str = 'aic', direction: str = 'both', max_iter: int = 100, verbose: bool = True) -> list[str]:
        """Stepwise selection by AIC or BIC: add or drop one feature at a time while the criterion improves; the model of the selected features stays fitted.

        Parameters
        ----------
        data
            DataFrame. Rows with the features (and the target where one is named).
        varlist
            list of column names. Candidates (the list is not changed).
        tgt_name
            column name. The 0/1 target (1 = bad).
        criterion
            'aic' (default) or 'bic' (case-insensitive; anything else selects BIC).
        direction
            'forward' (start from none), 'backward' or 'both' (start from all; 'both' can add back), default 'both'.
        max_iter
            count, default 100. Most steps.
        verbose
            bool, default True. Log each step (INFO).

        Returns
        -------
        list of the selected features.

        Writes
        ------
        The model and stored data, as `fit`.
        """
