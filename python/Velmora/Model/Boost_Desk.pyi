"""Type stubs of Velmora.Model.Boost_Desk (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def set_num_leaves(max_depth: int = 5, wgt: float = 1) -> int:
    """A LightGBM `num_leaves` below the full tree of a depth: int(2^max_depth − 2^max_depth · wgt).

    Parameters
    ----------
    max_depth
        count, default 5.
    wgt
        number, default 1. Scale factor.

    Returns
    -------
    int.
    """
def lgb_model(x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, valx: pd.DataFrame | ArrayLike, valy: pd.Series | ArrayLike, params_dict: dict[Any, Any], wgt: ArrayLike | None = None, init_score: ArrayLike | None = None, eval_init_score: Any = None) -> Any:
    """Train a binary LGBMClassifier with early stopping on one validation set.

    Parameters
    ----------
    x
        DataFrame or 2-d array. Features.
    y
        Series or 1-d array of 0/1 (1 = bad). Labels.
    valx
        DataFrame or 2-d array. Validation features (early stopping).
    valy
        Series or 1-d array. Validation labels.
    params_dict
        dict. LGBMClassifier parameters; `early_stopping_rounds` required; the metric is `eval_metric`, else `metric`, else 'auc'. Not modified.
    wgt
        array-like, default None. Row weights.
    init_score
        array-like, default None. Initial log-odds of the training rows.
    eval_init_score
        list holding the validation rows' initial log-odds, default None.

    Returns
    -------
    LGBMClassifier, fitted.
    """
def lgb_varimp(model: Any) -> pd.DataFrame:
    """The importance table of a fitted LightGBM model.

    Parameters
    ----------
    model
        LGBMClassifier or Booster.

    Returns
    -------
    DataFrame with feature and importance (total gain) of every booster feature, largest first.
    """
def lgbm_quick_train(train_data: pd.DataFrame, validation_data: pd.DataFrame, x: Sequence[str], y: str, params: dict[Any, Any], wgt_col: str | None = None, cat_x_train: Sequence[str] | None = None) -> Any:
    """Train LightGBM from frames and column lists in one call.

    Parameters
    ----------
    train_data
        DataFrame. Training rows.
    validation_data
        DataFrame. Validation rows.
    x
        list of column names. Features.
    y
        column name. The 0/1 target.
    params
        dict. LightGBM parameters.
    wgt_col
        column name, default None. Row weights.
    cat_x_train
        list of column names, default None. Categorical features.

    Returns
    -------
    The fitted model.

    Raises
    ------
    ValueError for a column name that selects two columns, a frame of no rows or a negative weight; TypeError for a feature or weight of dates, durations or complex numbers (decimal and float16 columns are read as float64).
    """
def xgb_model(x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, valx: pd.DataFrame | ArrayLike, valy: pd.Series | ArrayLike, params_dict: dict[Any, Any], sample_weight: ArrayLike | None = None, sample_weight_eval_set: Any = None, base_margin: ArrayLike | None = None, base_margin_eval_set: list[Any] | None = None) -> Any:
    """Train a binary XGBClassifier scoring one validation set.

    Parameters
    ----------
    x
        DataFrame or 2-d array. Features.
    y
        Series or 1-d array of 0/1 (1 = bad). Labels.
    valx
        DataFrame or 2-d array. Validation features (early stopping).
    valy
        Series or 1-d array. Validation labels.
    params_dict
        dict. XGBClassifier parameters (`eval_metric`, `early_stopping_rounds` included). Not modified.
    sample_weight
        array-like, default None.
    sample_weight_eval_set
        list of weight arrays, default None.
    base_margin
        array-like, default None.
    base_margin_eval_set
        list, default None.

    Returns
    -------
    XGBClassifier, fitted.
    """
def xgb_varimp(model: Any) -> pd.DataFrame:
    """The importance table of a fitted XGBoost model.

    Parameters
    ----------
    model
        XGBClassifier or Booster.

    Returns
    -------
    DataFrame with feature and importance (split count) of the features used in a split, largest first.
    """
def xgbm_quick_train(train_data: pd.DataFrame, validation_data: pd.DataFrame, x: Sequence[str], y: str, wgt_col: str | None, params: dict[Any, Any], sample_weight_eval_set: Any = None) -> Any:
    """Train XGBoost from frames and column lists in one call.

    Parameters
    ----------
    train_data
        DataFrame. Training rows.
    validation_data
        DataFrame. Validation rows.
    x
        list of column names. Features.
    y
        column name. The 0/1 target.
    wgt_col
        column name or None. Row weights.
    params
        dict. XGBoost parameters.
    sample_weight_eval_set
        list of weight arrays, default None.

    Returns
    -------
    The fitted model.

    Raises
    ------
    ValueError for a column name that selects two columns, a frame of no rows, a negative weight or an infinite feature or weight value; TypeError for a feature or weight of dates, durations or complex numbers (decimal and float16 columns are read as float64).
    """

class LightGBMModel:
    """A LightGBM binary classifier with early stopping, calibration and model files.

    Parameters
    ----------
    params
        dict. Library parameters (kept as given, not copied); `fit` needs `early_stopping_rounds`.
    model
        estimator, default None. A fitted model to start from: the library's classifier, a calibrated one, or an estimator of neither library (the other library's model, also inside another estimator, or a bare booster raises TypeError).

    Raises
    ------
    TypeError for an XGBoost model or a bare booster.
    """
    def __init__(self, params: dict[Any, Any], model: Any = None) -> None: ...
    def fit(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, valx: pd.DataFrame | ArrayLike, valy: pd.Series | ArrayLike, wgt: ArrayLike | None = None, init_score: ArrayLike | None = None, eval_init_score: Any = None) -> LightGBMModel:
        """Train with early stopping on the validation rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        valx
            DataFrame or 2-d array. Validation features (early stopping).
        valy
            Series or 1-d array. Validation labels.
        wgt
            array-like, default None. Row weights.
        init_score
            array-like, default None. Initial log-odds of the training rows (warm start).
        eval_init_score
            list holding the initial log-odds of the validation rows, default None.

        Returns
        -------
        The wrapper itself.

        Writes
        ------
        The wrapper's model and `feature_names_`.
        """
    def predict(self, x: pd.DataFrame) -> Any:
        """The probability of bad of each row (the calibrated model's after `calibrate`).

        Parameters
        ----------
        x
            DataFrame, 2-d array or dask DataFrame. Features.

        Returns
        -------
        1-d numpy array; for a dask frame a lazy dask Series on its index, scored partition by partition on the workers.
        """
    def get_feature_importance(self, importance_type: str = 'gain') -> pd.DataFrame:
        """The features ranked by importance.

        Parameters
        ----------
        importance_type
            str, default 'gain'. Accepted for compatibility.

        Returns
        -------
        DataFrame with the columns feature and importance, largest first.
        """
    def save(self, path: str | os.PathLike[str] | bytes) -> None:
        """Save the model (LightGBM; calibrated or not) to a model file.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        None.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model, TypeError for a model of the other library (nothing is written in either case); ValueError from `save_model`.

        Writes
        ------
        The file at `path`.
        """
    def load(self, path: str | os.PathLike[str] | bytes) -> LightGBMModel:
        """Load a model file into the wrapper.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        The wrapper itself.

        Raises
        ------
        TypeError for a model of the other library (the current model is kept); ValueError from `load_model`.

        Writes
        ------
        The wrapper's model.
        """
    def calibrate(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, method: str = 'sigmoid', cv: str = 'prefit') -> LightGBMModel:
        """Calibrate the probabilities on rows the model did not train on (scikit-learn's CalibratedClassifierCV).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        method
            'sigmoid' (Platt scaling, default) or 'isotonic'.
        cv
            'prefit' (default: calibrate the fitted model without refitting), an int or a CV splitter.

        Returns
        -------
        The wrapper itself.

        Writes
        ------
        The wrapper's model becomes the calibrated classifier.
        """
    def calibration_curve(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, n_bins: int = 10) -> Any:
        """The reliability curve of the model on the given rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        n_bins
            count, default 10. Bins of the reliability curve.

        Returns
        -------
        tuple (observed bad rate per bin, mean predicted probability per bin).
        """
    def brier_score(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The Brier score on the given rows (lower is better).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.
        """
    def roc_auc(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The AUC on the given rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model (naming the call).
        """


class XGBoostModel:
    """An XGBoost binary classifier with early stopping, calibration and model files.

    Parameters
    ----------
    params
        dict. Library parameters (kept as given, not copied); `fit` needs `early_stopping_rounds`.
    model
        estimator, default None. A fitted model to start from: the library's classifier, a calibrated one, or an estimator of neither library (the other library's model, also inside another estimator, or a bare booster raises TypeError).

    Raises
    ------
    TypeError for a LightGBM model or a bare booster.
    """
    def __init__(self, params: dict[Any, Any], model: Any = None) -> None: ...
    def fit(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, valx: pd.DataFrame | ArrayLike, valy: pd.Series | ArrayLike, sample_weight: ArrayLike | None = None, sample_weight_eval_set: Any = None, base_margin: ArrayLike | None = None, base_margin_eval_set: Any = None) -> XGBoostModel:
        """Train on the training rows, scoring the validation rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        valx
            DataFrame or 2-d array. Validation features (early stopping).
        valy
            Series or 1-d array. Validation labels.
        sample_weight
            array-like, default None. Row weights.
        sample_weight_eval_set
            list of weight arrays of the validation set, default None.
        base_margin
            array-like, default None. Base margins (log-odds) of the training rows.
        base_margin_eval_set
            list holding the validation rows' base margins, default None.

        Returns
        -------
        The wrapper itself.

        Writes
        ------
        The wrapper's model.
        """
    def predict(self, x: pd.DataFrame) -> Any:
        """The probability of bad of each row (the calibrated model's after `calibrate`).

        Parameters
        ----------
        x
            DataFrame, 2-d array or dask DataFrame. Features.

        Returns
        -------
        1-d numpy array; for a dask frame a lazy dask Series on its index, scored partition by partition on the workers.
        """
    def get_feature_importance(self, importance_type: str = 'gain') -> pd.DataFrame:
        """The features ranked by importance.

        Parameters
        ----------
        importance_type
            str, default 'gain'. Accepted for compatibility.

        Returns
        -------
        DataFrame with the columns feature and importance, largest first.
        """
    def save(self, path: str | os.PathLike[str] | bytes) -> None:
        """Save the model (XGBoost; calibrated or not) to a model file.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        None.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model, TypeError for a model of the other library (nothing is written in either case); ValueError from `save_model`.

        Writes
        ------
        The file at `path`.
        """
    def load(self, path: str | os.PathLike[str] | bytes) -> XGBoostModel:
        """Load a model file into the wrapper.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        The wrapper itself.

        Raises
        ------
        TypeError for a model of the other library (the current model is kept); ValueError from `load_model`.

        Writes
        ------
        The wrapper's model.
        """
    def calibrate(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, method: str = 'sigmoid', cv: str = 'prefit') -> XGBoostModel:
        """Calibrate the probabilities on rows the model did not train on (scikit-learn's CalibratedClassifierCV).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        method
            'sigmoid' (Platt scaling, default) or 'isotonic'.
        cv
            'prefit' (default: calibrate the fitted model without refitting), an int or a CV splitter.

        Returns
        -------
        The wrapper itself.

        Writes
        ------
        The wrapper's model becomes the calibrated classifier.
        """
    def calibration_curve(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, n_bins: int = 10) -> Any:
        """The reliability curve of the model on the given rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        n_bins
            count, default 10. Bins of the reliability curve.

        Returns
        -------
        tuple (observed bad rate per bin, mean predicted probability per bin).
        """
    def brier_score(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The Brier score on the given rows (lower is better).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.
        """
    def roc_auc(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The AUC on the given rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model (naming the call).
        """


class GradientBoostingModel:
    """One facade over `LightGBMModel` ('lgb') and `XGBoostModel` ('xgb'); attributes it lacks are read from the fitted estimator.

    Parameters
    ----------
    model_type
        'lgb' or 'xgb'.
    params
        dict. Library parameters (kept as given).

    Raises
    ------
    ValueError for another `model_type`.
    """
    def __init__(self, model_type: Any, params: dict[Any, Any]) -> None: ...
    @classmethod
    def from_fitted(cls, model: Any, model_type: Any = None, params: dict[Any, Any] | None = None) -> GradientBoostingModel:
        """A facade around a model fitted elsewhere.

        Parameters
        ----------
        model
            The fitted estimator.
        model_type
            'lgb' or 'xgb', default None (told from the model).
        params
            dict, default None.

        Returns
        -------
        GradientBoostingModel.

        Raises
        ------
        TypeError for a model of neither kind it can hold, or a bare booster.
        """
    def __getattr__(self, name: Any) -> Any: ...
    def fit(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, valx: pd.DataFrame | ArrayLike, valy: pd.Series | ArrayLike, init_score: ArrayLike | None = None, val_init_score: ArrayLike | None = None, **kwargs: Any) -> GradientBoostingModel:
        """Train, optionally continuing from another model's log-odds.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        valx
            DataFrame or 2-d array. Validation features (early stopping).
        valy
            Series or 1-d array. Validation labels.
        init_score
            array-like, default None. Log-odds of the training rows to start from (`other.get_base_margin(x)`).
        val_init_score
            array-like, default None. The validation rows' starting log-odds.
        kwargs
            Passed to the wrapper's `fit` (weights).

        Returns
        -------
        The facade itself.
        """
    def get_base_margin(self, x: pd.DataFrame | ArrayLike) -> np.ndarray[Any, Any]:
        """The model's raw log-odds of each row (to warm-start another model).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.

        Returns
        -------
        1-d numpy array.
        """
    def predict_with_base_margin(self, x: pd.DataFrame | ArrayLike, base_margin: ArrayLike, return_prob: bool = True) -> np.ndarray[Any, Any]:
        """Score with this model on top of a base margin, as the library predicts with one.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        base_margin
            array-like. Log-odds to add (`other.get_base_margin(x)`).
        return_prob
            bool, default True. Probabilities; False: log-odds.

        Returns
        -------
        1-d numpy array.
        """
    def predict(self, x: pd.DataFrame) -> np.ndarray[Any, Any]:
        """The probability of bad of each row (the calibrated model's after `calibrate`).

        Parameters
        ----------
        x
            DataFrame, 2-d array or dask DataFrame. Features.

        Returns
        -------
        1-d numpy array; for a dask frame a lazy dask Series on its index, scored partition by partition on the workers.
        """
    def get_feature_importance(self, importance_type: str = 'gain') -> pd.DataFrame:
        """The features ranked by importance.

        Parameters
        ----------
        importance_type
            str, default 'gain'. Accepted for compatibility.

        Returns
        -------
        DataFrame with the columns feature and importance, largest first.
        """
    def save(self, path: str | os.PathLike[str] | bytes) -> None:
        """Save the model (the chosen library; calibrated or not) to a model file.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        None.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model, TypeError for a model of the other library (nothing is written in either case); ValueError from `save_model`.

        Writes
        ------
        The file at `path`.
        """
    def load(self, path: str | os.PathLike[str] | bytes) -> GradientBoostingModel:
        """Load a model file into the wrapper.

        Parameters
        ----------
        path
            path (`str` or `os.PathLike`). The model file (skops, through `save_model` / `load_model`).

        Returns
        -------
        The wrapper itself.

        Raises
        ------
        TypeError for a model of the other library (the current model is kept); ValueError from `load_model`.

        Writes
        ------
        The wrapper's model.
        """
    def calibrate(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike, method: str = 'sigmoid', cv: str = 'prefit') -> GradientBoostingModel:
        """Calibrate the probabilities on rows the model did not train on (scikit-learn's CalibratedClassifierCV).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.
        method
            'sigmoid' (Platt scaling, default) or 'isotonic'.
        cv
            'prefit' (default: calibrate the fitted model without refitting), an int or a CV splitter.

        Returns
        -------
        The wrapper itself.

        Writes
        ------
        The wrapper's model becomes the calibrated classifier.
        """
    def brier_score(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The Brier score on the given rows (lower is better).

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.
        """
    def roc_auc(self, x: pd.DataFrame | ArrayLike, y: pd.Series | ArrayLike) -> float:
        """The AUC on the given rows.

        Parameters
        ----------
        x
            DataFrame or 2-d array. Features.
        y
            Series or 1-d array of 0/1 (1 = bad). Labels.

        Returns
        -------
        float.

        Raises
        ------
        RuntimeError before `fit` or `load` gave the wrapper a model (naming the call).
        """
