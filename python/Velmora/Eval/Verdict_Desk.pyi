"""Type stubs of Velmora.Eval.Verdict_Desk (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike
import logging

logger: logging.Logger

class EvaluationPipeline:
    """A chain of grouping and subset steps run by `apply`.

    Parameters
    ----------
    m_eval
        Model_Verdict_Desk. The desk evaluated.
    data
        DataFrame, default None (the desk's data).
    """
    def __init__(self, m_eval: Any, data: pd.DataFrame | None = None) -> None: ...
    def group_by(self, group_name: str, min_size: int = 100, group_var_name: str | None = None) -> EvaluationPipeline:
        """Add a grouping step: one slice per value (first-appearance order), evaluated when it has `min_size` rows.

        Parameters
        ----------
        group_name
            column name.
        min_size
            count, default 100.
        group_var_name
            str, default None (`group_name`). The label column.

        Returns
        -------
        The pipeline itself.
        """
    def subset_by(self, condition_dict: dict[Any, Any], name: str = 'eval_subset', min_size: int = 100) -> EvaluationPipeline:
        """Add a subset step: one slice per (label, query), an empty query meaning all rows.

        Parameters
        ----------
        condition_dict
            dict {label: query text}.
        name
            str, default 'eval_subset'. The label column.
        min_size
            count, default 100.

        Returns
        -------
        The pipeline itself.
        """
    def apply(self, func: Any, **kwargs: Any) -> Any:
        """Call `func` on every final slice (keyword arguments only; the desk's data points at the slice, and `current_data` is passed when `func` declares it), label the results and stack them.

        Parameters
        ----------
        func
            callable returning a DataFrame or a dict of DataFrames.
        kwargs
            Passed to `func`.

        Returns
        -------
        DataFrame (or dict of DataFrames); a failing slice is logged ("Error in group ...") and left out.

        Raises
        ------
        TypeError when a step's slices return a mix of dicts and frames.
        """


class Utility_Functions:
    """Small helpers of the desk."""
    @staticmethod
    def valid_average(x: ArrayLike) -> float:
        """The mean of the strictly positive entries, rounded to 2 decimals; 0 when there are none.

        Parameters
        ----------
        x
            array-like of numbers.

        Returns
        -------
        float.
        """


class Model_Verdict_Desk:
    """The model evaluation desk of one scored data set.

    Parameters
    ----------
    data
        DataFrame. The scored rows (not copied).
    dep
        column name. The 0/1 target.
    comp_scrlist
        list of column names. The scores compared with the base score (not copied).
    model
        fitted model, default None. Computes the base score (`get_base_score`).
    base_score
        column name, default None. The base score.
    min_data_size
        count, default 500.
    equal_freq
        bool, default True.
    precision
        count, default 5. Decimals of the bin labels.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.999.
    init_equi_bins
        count, default 500.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_seed
        int, default 3407.
    nbins
        count, default 10.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    missing_rate_ref
        number, default -99999999.
    excel_path
        path, default None. Workbook of the reports.
    fillna
        number, default -999999.
    spec_values
        list, default []. Special values.
    """
    def __init__(self, data: pd.DataFrame, dep: str, comp_scrlist: List[str], model: Any = None, base_score: Optional[str] = None, min_data_size: int = 500, equal_freq: bool = True, precision: int = 5, chi2_method: bool = False, chi2_p: float = 0.999, init_equi_bins: int = 500, tree_binning: bool = False, random_seed: int = 3407, nbins: int = 10, min_bin_prop: float = 0.05, include_missing: bool = True, missing_rate_ref: Union[int, float] = -99999999, excel_path: str | os.PathLike[str] | bytes | None = None, fillna: float = -999999, spec_values: Any = ...) -> None: ...
    def get_base_score(self, scorename: str = '_base_model_score_', disp: bool = False) -> Model_Verdict_Desk:
        """Score the rows with the object's model (probability of the event) as the base score.

        Parameters
        ----------
        scorename
            str, default '_base_model_score_'. The column written.
        disp
            bool, default False. Show summary statistics and the correlation matrix of the scores.

        Returns
        -------
        The desk itself.

        Raises
        ------
        AttributeError when the desk has no model.

        Writes
        ------
        A copy of `data` with the score becomes the desk's data; yours is unchanged.
        """
    def get_score_correlation(self, score_list: Optional[List[str]] = None, method: str = 'pearson') -> pd.DataFrame:
        """Correlations between scores, one row per ordered pair. Only rows where every score involved is above 0 count.

        Parameters
        ----------
        score_list
            list of column names, default None (base and compared scores).
        method
            'pearson' (default), 'spearman' or 'kendall'.

        Returns
        -------
        DataFrame with base, compare, corr.

        Raises
        ------
        ValueError before a base score is set.
        """
    def model_perf_compare(self, data: Optional[pd.DataFrame] = None, grp_name: Optional[str] = None, dist_bins: int = 100, pct_bins: int = 10, min_data_size: int = 50, sync_data_size: bool = True) -> pd.DataFrame:
        """The performance summary (`get_perf_summary`) of the base score and every compared score.

        Parameters
        ----------
        data
            DataFrame, default None (the object's data).
        grp_name
            column name, default None. Evaluate per group.
        dist_bins
            count, default 100.
        pct_bins
            count, default 10.
        min_data_size
            count, default 50. Per group.
        sync_data_size
            bool, default True. Evaluate every score on the rows where all compared scores are above 0.

        Returns
        -------
        DataFrame, one row per score (and group), score_name last, the base first; empty when no row has both target and base score.
        """
    def get_gains_summary(self, data: Optional[pd.DataFrame] = None, grp_name: Optional[str] = None, disp: bool = True, grp_disp_metric: Optional[List[str]] = None, grp_nbins: int = 5, withSummary: bool = True, add_func: Optional[Callable] = None, sync_range: bool = True, spec_values: Any = ..., include_missing: Any = False, fillna: Any = None) -> pd.DataFrame:
        """The gains tables of every score stacked (from low to high scores), per group on request.

        Parameters
        ----------
        data
            DataFrame, default None (the object's data).
        grp_name
            column name, default None. Evaluate per group.
        disp
            bool, default True. Show the bin × group pivots.
        grp_disp_metric
            list, default None (['N', 'PROP', 'AVG_BAD', 'LIFT']). Pivoted measures.
        grp_nbins
            count, default 5. Bins per group.
        withSummary
            bool, default True.
        add_func
            callable, default None.
        sync_range
            bool, default True. Groups share the first group's edges.
        spec_values
            list, default []. Special values.
        include_missing
            bool, default False.
        fillna
            number, default None.

        Returns
        -------
        DataFrame with _bin_num, _bin_range, the measures and score_name.
        """
    def get_cust_metric_summary(self, eval_metrics: Optional[List[str]] = None, metric_agg_func: Union[str, Callable] = 'mean', withSummary: bool = True, spec_values: Any = ...) -> pd.DataFrame:
        """The custom-metric gains tables of every score stacked.

        Parameters
        ----------
        eval_metrics
            list of column names, default None (the object's).
        metric_agg_func
            str or callable, default 'mean'.
        withSummary
            bool, default True.
        spec_values
            list, default []. Special values.

        Returns
        -------
        DataFrame with score_name.
        """
    def get_cross_risk_summary(self, cross_agg_dict: Optional[dict] = None, nbins: int = 5, equal_freq: Optional[bool] = None, disp: bool = True, spec_values: Any = ...) -> pd.DataFrame:
        """Cross-risk tables of the base score against every compared score, as one long table. Only rows where every score involved is above 0 count.

        Parameters
        ----------
        cross_agg_dict
            dict {column: list of aggregations}, default None (the object's).
        nbins
            count, default 5. Bins per score.
        equal_freq
            bool, default None (the object's).
        disp
            bool, default True. Show each table.
        spec_values
            list, default []. Special values.

        Returns
        -------
        DataFrame with base_scr_range, eval_metric, score_name, comp_scr_range, value.
        """
    def multi_subset_wrapper(self, condition_dict: dict[Any, Any] | None = None, subset_var_name: str = 'eval_subset', func: Callable[..., Any] | None = None, min_subset_size: int = 10, **kwargs: Any) -> pd.DataFrame:
        """Repeat an evaluation on named subsets, stacking the results with a label column.

        Parameters
        ----------
        condition_dict
            dict {label: query text}, default None (the object's `subset_condition_dict`); an empty text selects all rows. The caller's own conditions run as `DataFrame.query`.
        subset_var_name
            str, default 'eval_subset'. The label column.
        func
            callable, default None (`model_perf_compare`).
        min_subset_size
            count, default 10. Subsets of more rows are evaluated.
        kwargs
            Passed on to the evaluation function.

        Returns
        -------
        DataFrame.

        Writes
        ------
        The desk's data points at each subset during its call.
        """
    def multi_ylabel_wrapper(self, ylabels: Sequence[str] | None = None, ylabel_var_name: str = 'eval_ylabel', eval_func: Callable[..., Any] | None = None, **kwargs: Any) -> pd.DataFrame:
        """Repeat an evaluation for several targets (rows where the target is present).

        Parameters
        ----------
        ylabels
            list of column names, default None (the object's `eval_ylabels`).
        ylabel_var_name
            str, default 'eval_ylabel'.
        eval_func
            callable, default None (`model_perf_compare`).
        kwargs
            Passed on to the evaluation function.

        Returns
        -------
        DataFrame.

        Writes
        ------
        data and dep point at each target during its call and are restored.
        """
    def multi_group_wrapper(self, group_name: str | None = None, group_var_name: str = 'group_name', group_eval_func: Callable[..., Any] | None = None, min_subset_size: int = 10, **kwargs: Any) -> pd.DataFrame:
        """Repeat an evaluation for every value of a grouping column (first-appearance order; missing values form no group).

        Parameters
        ----------
        group_name
            column name, default None.
        group_var_name
            str, default 'group_name'. The group-value column.
        group_eval_func
            callable, default None (`model_perf_compare`).
        min_subset_size
            count, default 10. Subsets of more rows are evaluated.
        kwargs
            Passed on to the evaluation function.

        Returns
        -------
        DataFrame.
        """
    def multi_dim_eval(self, condition_dict: dict[Any, Any] | None = None, eval_ylabels: list[Any] | None = None, grp_namelist: Sequence[str] | None = None, eval_func: Callable[..., Any] | None = None, subset_var_name: str = 'eval_subset', ylabel_var_name: str = 'eval_ylabel', var_name: str = 'group_name', value_name: str = 'group_value', **kwargs: Any) -> pd.DataFrame:
        """Evaluation over grouping columns × subsets × targets.

        Parameters
        ----------
        condition_dict
            dict {label: query text}, default None (the object's `subset_condition_dict`); an empty text selects all rows. The caller's own conditions run as `DataFrame.query`.
        eval_ylabels
            list, default None (the object's).
        grp_namelist
            list of column names, default None (the object's).
        eval_func
            callable, default None (`model_perf_compare`).
        subset_var_name
            str, default 'eval_subset'.
        ylabel_var_name
            str, default 'eval_ylabel'.
        var_name
            str, default 'group_name'. Names the grouping column.
        value_name
            str, default 'group_value'. Holds the group value.
        kwargs
            Passed on to the evaluation function.

        Returns
        -------
        DataFrame.
        """
    def cross_perf_eval(self, bad_list: List[str], scr_list: List[str], data: Optional[pd.DataFrame] = None, eval_metric: Optional[List[str]] = None, melt: bool = True) -> pd.DataFrame:
        """Performance of every score on every target (rows where all targets are present and all scores above 0).

        Parameters
        ----------
        bad_list
            list of column names. The targets.
        scr_list
            list of column names. The scores.
        data
            DataFrame, default None (the object's data).
        eval_metric
            list, default None (['AUC', 'KS', 'N']).
        melt
            bool, default True. Long table (score_name, variable, value).

        Returns
        -------
        DataFrame, rows score_name, columns '<metric>_<target>' (or long); an empty table with eval_ylabel and score_name when too few rows.
        """
    def run_variable_analysis_summary(self, varlist: List[str], data: Optional[pd.DataFrame] = None, dep: Optional[str] = None, nbins: Optional[int] = None, equal_freq: Optional[bool] = None, min_bin_prop: Optional[float] = None, precision: Optional[int] = None, chi2_method: Optional[bool] = None, chi2_p: Optional[float] = None, init_equi_bins: Optional[int] = None, tree_binning: Optional[bool] = None, include_missing: Optional[bool] = None, missing_rate_ref: Union[int, float, None] = None, seed: Optional[int] = None, spec_values: Optional[list] = ...) -> pd.DataFrame:
        """The variable-analysis report (`VarExtractionInsights`) with the desk's data, target and binning settings (IV cut 0).

        Parameters
        ----------
        varlist
            list of column names.
        data
            DataFrame, default None (a copy of the object's).
        dep
            column name, default None (the object's).
        nbins
            count, default None (the object's).
        equal_freq
            bool, default None.
        min_bin_prop
            float, default None.
        precision
            count, default None.
        chi2_method
            bool, default None.
        chi2_p
            float, default None.
        init_equi_bins
            count, default None.
        tree_binning
            bool, default None.
        include_missing
            bool, default None.
        missing_rate_ref
            number, default None.
        seed
            int, default None (the object's).
        spec_values
            list, default [].

        Returns
        -------
        DataFrame: var, n_all, n, ks_in_gains, lift_in_gains, iv, n_bump, missing_rate, min, mean, max, n_bins, IV descending.
        """
    def pipe(self, data: Optional[pd.DataFrame] = None) -> EvaluationPipeline:
        """An `EvaluationPipeline` for chained grouping and subsets.

        Parameters
        ----------
        data
            DataFrame, default None (the object's data).

        Returns
        -------
        EvaluationPipeline.
        """
