"""Type stubs of Velmora.Model.Prune_Walk (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def backward_lgbm(train_data: pd.DataFrame, varlist: List[str], dep: str, varreduct_params: Optional[Dict] = None, stopping_metric: str = 'auc', seed: int = 42, num_boost_round: int = 200, early_stopping_rounds: int = 20, importance_type: str = 'gain', cum_importance_threshold: float = 0.99, min_vars: int = 10, validation_data: Optional[pd.DataFrame] = None, test_data_dict: Optional[Dict[str, pd.DataFrame]] = None, ret_perf: bool = True, nbins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, ascending: bool = True, fillna: Optional[float] = None, spec_values: Optional[List] = None) -> Tuple:
    """One round with LightGBM: train with early stopping, rank by importance, keep the variables within the cumulative-importance threshold (at least `min_vars`).

    Parameters
    ----------
    train_data
        DataFrame. Training rows.
    varlist
        list of column names. The candidate variables.
    dep
        column name. The 0/1 target.
    varreduct_params
        dict, default None. Library parameters of each round's model.
    stopping_metric
        str, default 'auc'. Early-stopping metric.
    seed
        int, default 42.
    num_boost_round
        count, default 200. Most boosting rounds per model.
    early_stopping_rounds
        count, default 20.
    importance_type
        str, default 'gain'. The importance the variables are ranked by ('gain' or 'split').
    cum_importance_threshold
        float, default 0.99. Keep the variables that make up this share of the cumulative importance.
    min_vars
        count, default 10. Fewest variables to keep.
    validation_data
        DataFrame, default None. Validation rows (early stopping).
    test_data_dict
        dict {name: DataFrame}, default None. Data sets evaluated after each round.
    ret_perf
        bool, default True. Also return each data set's performance summary.
    nbins
        count, default 10. Bins of the performance summaries.
    precision
        count, default 5.
    min_bin_prop
        float, default 0.05.
    include_missing
        bool. Binning of the performance summaries.
    equal_freq
        bool, default True.
    ascending
        bool. Binning order of the summaries.
    fillna
        number, default -999999.
    spec_values
        list. Special values of the summaries' binning.

    Returns
    -------
    With `ret_perf`: (selected variables, model, {data set: performance summary}); else (selected variables, model).

    Raises
    ------
    TypeError for arguments of the wrong type or data sets that are not DataFrames; ValueError for a column name that selects two columns; ImportError without the library.

    Writes
    ------
    Fills the library's preset parameters (metric, seed, objective, ...) missing from `varreduct_params` into that dict.
    """
def backward_xgbm(train_data: pd.DataFrame, varlist: List[str], dep: str, varreduct_params: Optional[Dict] = None, stopping_metric: str = 'auc', seed: int = 42, num_boost_round: int = 200, early_stopping_rounds: int = 20, importance_type: str = 'gain', cum_importance_threshold: float = 0.99, min_vars: int = 10, validation_data: Optional[pd.DataFrame] = None, test_data_dict: Optional[Dict[str, pd.DataFrame]] = None, ret_perf: bool = True, nbins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, equal_freq: bool = True, ascending: bool = True, fillna: Optional[float] = None, spec_values: Optional[List] = None, monotone_constraints: Optional[Dict[str, int]] = None) -> Tuple:
    """One round with XGBoost: train with early stopping, rank by importance, keep the variables within the cumulative-importance threshold (at least `min_vars`).

    Parameters
    ----------
    train_data
        DataFrame. Training rows.
    varlist
        list of column names. The candidate variables.
    dep
        column name. The 0/1 target.
    varreduct_params
        dict, default None. Library parameters of each round's model.
    stopping_metric
        str, default 'auc'. Early-stopping metric.
    seed
        int, default 42.
    num_boost_round
        count, default 200. Most boosting rounds per model.
    early_stopping_rounds
        count, default 20.
    importance_type
        str, default 'gain'. The importance the variables are ranked by ('gain' or 'split').
    cum_importance_threshold
        float, default 0.99. Keep the variables that make up this share of the cumulative importance.
    min_vars
        count, default 10. Fewest variables to keep.
    validation_data
        DataFrame, default None. Validation rows (early stopping).
    test_data_dict
        dict {name: DataFrame}, default None. Data sets evaluated after each round.
    ret_perf
        bool, default True. Also return each data set's performance summary.
    nbins
        count, default 10. Bins of the performance summaries.
    precision
        count, default 5.
    min_bin_prop
        float, default 0.05.
    include_missing
        bool. Binning of the performance summaries.
    equal_freq
        bool, default True.
    ascending
        bool. Binning order of the summaries.
    fillna
        number, default -999999.
    spec_values
        list. Special values of the summaries' binning.
    monotone_constraints
        dict {variable: 1 or -1}, default None. XGBoost monotone constraints of the variables named.

    Returns
    -------
    With `ret_perf`: (selected variables, model, {data set: performance summary}); else (selected variables, model).

    Raises
    ------
    TypeError for arguments of the wrong type or data sets that are not DataFrames; ValueError for a column name that selects two columns; ImportError without the library.

    Writes
    ------
    Fills the library's preset parameters (metric, seed, objective, ...) missing from `varreduct_params` into that dict.
    """

class BackwardVariableEliminator:
    """Backward elimination over several rounds, each on the variables the previous one kept.

    Parameters
    ----------
    train_data
        DataFrame. Training rows.
    varlist
        list of column names. The candidate variables.
    dep
        column name. The 0/1 target.
    model_type
        str, default 'lgbm'. 'lgbm'/'lgb'/'lightgbm' or 'xgbm'/'xgb'/'xgboost' (any case).
    validation_data
        DataFrame, default None. Validation rows (early stopping).
    test_data_dict
        dict {name: DataFrame}, default None. Data sets evaluated after each round.

    Raises
    ------
    ValueError for another `model_type` or a column name that selects two columns.
    """
    def __init__(self, train_data: pd.DataFrame, varlist: List[str], dep: str, model_type: str = 'lgbm', validation_data: Optional[pd.DataFrame] = None, test_data_dict: Optional[Dict[str, pd.DataFrame]] = None) -> None: ...
    def run(self, n_rounds: int = 5, varreduct_params: Optional[Dict] = None, stopping_metric: str = 'auc', seed: int = 42, num_boost_round: int = 200, early_stopping_rounds: int = 20, importance_type: str = 'gain', cum_importance_threshold: float = 0.99, min_vars: int = 10, ret_perf: bool = True, nbins: int = 10, **kwargs: Any) -> List[Dict]:
        """Run the rounds (each with a deep copy of the parameter dict); stops early at `min_vars` variables.

        Parameters
        ----------
        n_rounds
            count, default 5. Most rounds.
        varreduct_params
            dict, default None. Library parameters of each round's model.
        stopping_metric
            str, default 'auc'. Early-stopping metric.
        seed
            int, default 42.
        num_boost_round
            count, default 200. Most boosting rounds per model.
        early_stopping_rounds
            count, default 20.
        importance_type
            str, default 'gain'. The importance the variables are ranked by ('gain' or 'split').
        cum_importance_threshold
            float, default 0.99. Keep the variables that make up this share of the cumulative importance.
        min_vars
            count, default 10. Fewest variables to keep.
        ret_perf
            bool, default True. Also return each data set's performance summary.
        nbins
            count, default 10. Bins of the performance summaries.
        kwargs
            Further settings of each round (as `backward_lgbm`).

        Returns
        -------
        list of dicts, one per round: round, n_vars_in, n_vars_out, selected_vars, model, perf.
        """
    def get_final_vars(self) -> List[str]:
        """The variables the last round kept.

        Returns
        -------
        list of str.
        """
    def get_summary(self) -> pd.DataFrame:
        """One row per round.

        Returns
        -------
        DataFrame with round, n_vars_in, n_vars_out, vars_removed.
        """


class BackwardEliminationAnalyzer:
    """Reads the rounds of a run.

    Parameters
    ----------
    results
        list of dicts, as `BackwardVariableEliminator.run` returns.
    """
    def __init__(self, results: List[Dict]) -> None: ...
    def get_stable_vars(self, top_n: Optional[int] = None) -> List[str]:
        """The variables kept in every round.

        Parameters
        ----------
        top_n
            count, default None. Only the first `top_n`.

        Returns
        -------
        list of str.
        """
    def plot_var_reduction(self, figsize: Tuple[int, int] = ..., save_path: str | os.PathLike[str] | bytes | None = None) -> None:
        """Chart of the variable count per round.

        Parameters
        ----------
        figsize
            tuple (width, height), default (8, 4).
        save_path
            path, default None. Save the chart there.

        Returns
        -------
        None.

        Writes
        ------
        The chart file at `save_path`.
        """
    def get_perf_trend(self, dataset: str = 'mdl', metric: str = 'IV') -> pd.DataFrame:
        """One metric of one data set across the rounds.

        Parameters
        ----------
        dataset
            str, default 'mdl'. A data set name of the performance summaries ('mdl', 'oos', a name of `test_data_dict`).
        metric
            str, default 'IV'. A column of the summaries (AUC, KS, IV ...).

        Returns
        -------
        DataFrame with round and the metric.
        """
