"""Type stubs of Velmora.Eval.Perf_Ledger (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

def get_gains_table(data: pd.DataFrame, dep: str, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, score: str | None = None, model: Any = None, varlist: Sequence[str] | None = None, equal_freq: bool = True, chi2_method: bool = False, grp_name: str | None = None, min_data_size: int = 100, grp_colname: str | None = None, sync_range: bool = True, chi2_p: float = 0.95, init_equi_bins: int = 100, fillna: float = -999999, spec_values: Any = ..., retSummary: bool = False, tree_binning: bool = False, random_state: int = 42, ascending: bool = False, withSummary: bool = False, wholeGroup: bool = False, add_func: Callable[..., Any] | None = None) -> pd.DataFrame:
    """The gains table of a score (or a model's score): equal-frequency bands from the riskiest, overall or per group.

    Parameters
    ----------
    data
        DataFrame. The rows.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True. Missing scores get a bin of their own.
    score
        column name, default None. The score to bin (or give `model` and `varlist`).
    model
        fitted model with `predict_proba`, default None. Scores the rows when `score` is None; the probability of bad is written to `_mdl_scr`.
    varlist
        list of column names, default None. The model's features.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    grp_name
        column name, default None. Compute per group of this column and stack the results.
    min_data_size
        count, default 100. Smallest group that is computed.
    grp_colname
        str, default None. Name of the group column in the result (default: `grp_name`).
    sync_range
        bool, default True. Every group after the first is binned on the first group's edges.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 100.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    retSummary
        bool, default False. Return only the summary row(s) (KS, lift, bumps, IV).
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    ascending
        bool, default False. False puts the highest scores (the riskiest) first.
    withSummary
        bool, default False. Append a "Grand Summary" row (ungrouped only).
    wholeGroup
        bool, default False. With `sync_range` and `retSummary`, take the shared edges from all rows.
    add_func
        callable, default None. Called per bin to add columns of your own.

    Returns
    -------
    DataFrame: one row per bin (index: `_bin_num`, `_bin_range`) with MIN, MAX, N, AVG_SCORE, AVG_BAD, AVG_GOOD, N_BAD, N_GOOD, BAD_PCT_PER_BIN, GOOD_PCT_PER_BIN, LIFT, the cumulative shares (CUM_BAD_PCT ...), KS_PER_BIN, RANK_ORDER_BUMP, WOE and IV; with `retSummary` one summary row (N_BUMP, MIN_RISK_DEP, MAX_RISK_DEP, KS_IN_GAINS, LIFT_IN_GAINS, IV, N_BINS); with `grp_name` the groups' tables stacked with a group column last; or an int code -1, -2 or -3 when no score can be had (no `score` column, no `model`, or no `varlist`).

    Raises
    ------
    ValueError for an empty frame, a score with no values, a column name that selects two columns, or a score equal to the target.

    Writes
    ------
    the bin columns `_bin_num` and `_bin_range` (and `_mdl_scr` when a model scores) into `data`; a call that fails takes them back
    """
def get_perf_summary(train: pd.DataFrame | None, validation: pd.DataFrame | None, oot: pd.DataFrame | None, tgt_name: str, scr_name: str | None = None, model: Any = None, feature_cols: Sequence[str] | None = None, fig_save_path: str | os.PathLike[str] | bytes | None = None, rpt_save_path: str | os.PathLike[str] | bytes | None = None, to_show: bool = False, display: bool = True, dist_bins: int = 20, pct_bins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, chi2_method: bool = False, init_equi_bins: int = 1000, chi2_p: float = 0.9, oot_grp_name: str | None = None, min_data_size: int = 100, grp_colname: str | None = None, tree_binning: bool = False, random_state: int = 42, gains_table: bool = False) -> Any:
    """The performance summary of a model on its training, validation and out-of-time data, optionally per OOT group.

    Parameters
    ----------
    train
        DataFrame or None. Training rows.
    validation
        DataFrame or None. Validation rows.
    oot
        DataFrame or None. Out-of-time rows.
    tgt_name
        column name. The 0/1 target.
    scr_name
        column name, default None. The score (or give `model` and `feature_cols`).
    model
        fitted model with `predict_proba`, default None. Scores the rows when `score` is None; the probability of bad is written to `_mdl_scr`.
    feature_cols
        list of column names, default None. The model's features.
    fig_save_path
        path, default None. The chart file (per group: the group value before the extension, '/' and '\\\\' replaced).
    rpt_save_path
        path, default None. The CSV report.
    to_show
        bool, default False. Show the charts.
    display
        bool, default True. Display the summary with IPython.
    dist_bins
        count, default 20. Bins of the density panel.
    pct_bins
        count, default 10. Percentile bins.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default False.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    init_equi_bins
        count, default 1000.
    chi2_p
        float, default 0.9.
    oot_grp_name
        column name, default None. Summarise each group of `oot` (train and validation whole).
    min_data_size
        count, default 100. Smallest group that is computed.
    grp_colname
        str, default None. Name of the group column in the result (default: `grp_name`).
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    gains_table
        bool, default False. Use gains tables for the percentile panels.

    Returns
    -------
    DataFrame, one row per data set (and OOT group): N, bad rate, KS, AUC, lifts, shifts; or an int code -1, -2 or -3 when no score can be had (no `score` column, no `model`, or no `varlist`).

    Writes
    ------
    The chart and report files named; bin columns as `get_gains_table`.
    """
def cross_risk(data: pd.DataFrame, score_list: Any, dep: str, nbins: int, agg_col: str | None = None, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, binning_numeric: Any = ..., agg_func: str = 'mean', chi2_method: bool = False, chi2_p: float = 0.95, init_equi_bins: int = 100, fillna: float = -999999, spec_values: Any = ..., tree_binning: bool = False, random_state: int = 42) -> pd.DataFrame:
    """The cross-risk table of two scores: the bad rate (or another aggregate) of every pair of their bins.

    Parameters
    ----------
    data
        DataFrame. The rows.
    score_list
        list of two column names: rows, then columns.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count, or a list of two counts (one per score).
    agg_col
        column name, or (numerator, denominator) for a ratio; default None (the target).
    precision
        count or list of two, default 5.
    min_bin_prop
        float or list of two, default 0.05.
    include_missing
        bool, default False.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    binning_numeric
        list of two bools, default [True, True]. Bin a numeric score (else use its values).
    agg_func
        str, callable, list, 'ratio', ('ratio', numerator, denominator[, return_count]) or a dict {'func': ..., ...}, default 'mean'.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 100.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.

    Returns
    -------
    DataFrame: rows the first score's bins, columns the second's, with "Total_Avg_Risk" totals (ratio aggregation: numerator / denominator, with count blocks when asked).

    Raises
    ------
    ValueError for a ratio without its numerator or denominator column, or a score naming two columns.

    Writes
    ------
    The bin columns `_bin_num1` ... `_bin_range2` into `data`; taken back when the call fails.
    """
def get_gains_table_by_cust_metrics(data: pd.DataFrame, dep: str, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, score: str | None = None, model: Any = None, varlist: Sequence[str] | None = None, equal_freq: bool = True, chi2_method: bool = False, grp_name: str | None = None, min_data_size: int = 100, grp_colname: str | None = None, sync_range: bool = True, chi2_p: float = 0.95, init_equi_bins: int = 100, fillna: float = -999999, spec_values: Any = ..., tree_binning: bool = False, random_state: int = 42, ascending: bool = True, eval_metrics: Any = ..., metric_agg_func: str = 'mean', withSummary: bool = False) -> Any:
    """A gains table that aggregates business metrics per score band, overall or per group.

    Parameters
    ----------
    data
        DataFrame. The rows.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    score
        column name, default None. The score to bin (or give `model` and `varlist`).
    model
        fitted model with `predict_proba`, default None. Scores the rows when `score` is None; the probability of bad is written to `_mdl_scr`.
    varlist
        list of column names, default None. The model's features.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    grp_name
        column name, default None. Compute per group of this column and stack the results.
    min_data_size
        count, default 100. Smallest group that is computed.
    grp_colname
        str, default None. Name of the group column in the result (default: `grp_name`).
    sync_range
        bool, default True. Every group after the first is binned on the first group's edges.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 100.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    ascending
        bool, default True.
    eval_metrics
        list of column names, default ['age', 'monthly_income', 'education']. The metric columns to aggregate per bin (each must name one column).
    metric_agg_func
        str or callable, default 'mean'. The aggregation of each metric per bin.
    withSummary
        bool, default False. Append a "Grand Summary" row to each table.

    Returns
    -------
    DataFrame: one row per bin with counts, bad rate and each metric aggregated; per group stacked with a group column last; or an int code -1, -2 or -3 when no score can be had (no `score` column, no `model`, or no `varlist`).

    Raises
    ------
    The aggregation's own error (its type kept) naming the column, its dtype and the aggregation.

    Writes
    ------
    the bin columns `_bin_num` and `_bin_range` (and `_mdl_scr` when a model scores) into `data`; a call that fails takes them back
    """
def tie_score_rate(data: pd.DataFrame, score: str) -> float:
    """The tie rate of a score: 1 − distinct scores / rows (missing values count as one value).

    Parameters
    ----------
    data
        DataFrame. The rows.
    score
        column name. The score.

    Returns
    -------
    float; 0 when every row's score differs.
    """
def score_unique_rate(data: Any, score: pd.Series) -> Any:
    """The uniqueness rate of a score: distinct scores / scores.

    Parameters
    ----------
    data
        unused (kept so the call reads `score_unique_rate(data, data['score'])`).
    score
        Series, array or list. The scores themselves.

    Returns
    -------
    float; 1 when every score differs.
    """

class GainsTableCalculator:
    """Holds a data set, its target, score (or model) and binning settings, and computes its gains tables on demand.

    Parameters
    ----------
    data
        DataFrame. The rows.
    dep
        column name. The 0/1 target (1 = bad).
    nbins
        count or list of edges, default 10. Bins to cut (a list gives the edges).
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default True.
    score
        column name, default None. The score to bin (or give `model` and `varlist`).
    model
        fitted model with `predict_proba`, default None. Scores the rows when `score` is None; the probability of bad is written to `_mdl_scr`.
    varlist
        list of column names, default None. The model's features.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    chi2_p
        float, default 0.95.
    init_equi_bins
        count, default 100.
    fillna
        number, default -999999. The value missing values are binned at.
    spec_values
        list, default []. Special values that get bins of their own.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    ascending
        bool, default False.
    """
    def __init__(self, data: pd.DataFrame, dep: str, nbins: int | Sequence[float] = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = True, score: str | None = None, model: Any = None, varlist: Sequence[str] | None = None, equal_freq: bool = True, chi2_method: bool = False, chi2_p: float = 0.95, init_equi_bins: int = 100, fillna: float = -999999, spec_values: Any = ..., tree_binning: bool = False, random_state: int = 42, ascending: bool = False) -> None: ...
    def calculate(self, grp_name: str | None = None, min_data_size: int = 100, grp_colname: str | None = None, sync_range: bool = True, retSummary: bool = False, withSummary: bool = False, wholeGroup: bool = False, add_func: Callable[..., Any] | None = None) -> Any:
        """The gains table with the stored settings (see `get_gains_table`).

        Parameters
        ----------
        grp_name
            column name, default None. Compute per group of this column and stack the results.
        min_data_size
            count, default 100. Smallest group that is computed.
        grp_colname
            str, default None. Name of the group column in the result (default: `grp_name`).
        sync_range
            bool, default True. Every group after the first is binned on the first group's edges.
        retSummary
            bool, default False. Return only the summary row(s) (KS, lift, bumps, IV).
        withSummary
            bool, default False. Append a "Grand Summary" row (ungrouped only).
        wholeGroup
            bool, default False. With `sync_range` and `retSummary`, take the shared edges from all rows.
        add_func
            callable, default None. Called per bin to add columns of your own.

        Returns
        -------
        DataFrame as `get_gains_table`, or an int code -1, -2 or -3 when no score can be had (no `score` column, no `model`, or no `varlist`).

        Writes
        ------
        the bin columns `_bin_num` and `_bin_range` (and `_mdl_scr` when a model scores) into `data`; a call that fails takes them back
        """


class PerformanceEvaluator:
    """Evaluates any number of named data sets at once: metrics, lift, AUC/KS shifts and gains summaries, per group, per target.

    Parameters
    ----------
    tgt_name
        column name, or a list/tuple of them (each evaluated in turn; chart names get the target before the extension).
    scr_name
        column name, default None. The score (or give `model` and `feature_cols`).
    model
        fitted model with `predict_proba`, default None. Scores the rows when `score` is None; the probability of bad is written to `_mdl_scr`.
    feature_cols
        list of column names, default None.
    dist_bins
        count, default 20.
    pct_bins
        count, default 10.
    precision
        count, default 5. Decimals of the bin labels.
    min_bin_prop
        float, default 0.05. Smallest share of rows per bin (fewer bins are cut when needed).
    include_missing
        bool, default False.
    equal_freq
        bool, default True. Equal-frequency bins; False: equal width.
    chi2_method
        bool, default False. Chi-square merging (ChiMerge) of fine initial bins.
    init_equi_bins
        count, default 1000.
    chi2_p
        float, default 0.9.
    tree_binning
        bool, default False. Cut points from a decision tree fitted on the target.
    random_state
        int, default 42. Seed of the decision tree.
    """
    def __init__(self, tgt_name: str, scr_name: str | None = None, model: Any = None, feature_cols: Sequence[str] | None = None, dist_bins: int = 20, pct_bins: int = 10, precision: int = 5, min_bin_prop: float = 0.05, include_missing: bool = False, equal_freq: bool = True, chi2_method: bool = False, init_equi_bins: int = 1000, chi2_p: float = 0.9, tree_binning: bool = False, random_state: int = 42) -> None: ...
    def add_dataset(self, name: str, data: pd.DataFrame) -> PerformanceEvaluator:
        """Add (or replace) a named data set.

        Parameters
        ----------
        name
            str. The data set's name in the results.
        data
            DataFrame. Its rows.

        Returns
        -------
        The evaluator itself (for chaining).
        """
    def evaluate(self, oot_grp_name: str | None = None, min_data_size: int = 100, grp_colname: str | None = None, fig_save_path: str | os.PathLike[str] | bytes | None = None, rpt_save_path: str | os.PathLike[str] | bytes | None = None, to_show: bool = False, display: bool = True, gains_table: bool = False, benchmark_dataset: Any = None) -> Any:
        """Evaluate every added data set.

        Parameters
        ----------
        oot_grp_name
            column name, default None. Evaluate each group separately.
        min_data_size
            count, default 100. Smallest group that is computed.
        grp_colname
            str, default None. Name of the group column in the result (default: `grp_name`).
        fig_save_path
            path, default None. Chart file.
        rpt_save_path
            path, default None. CSV report.
        to_show
            bool, default False.
        display
            bool, default True. Display the result with IPython.
        gains_table
            bool, default False. Passed to `evaluate_performance`.
        benchmark_dataset
            name of an added data set, or a DataFrame, default None. Its score bins are used for every data set.

        Returns
        -------
        DataFrame, one row per data set (and group); empty when none was added; or an int code -1, -2 or -3 when no score can be had (no `score` column, no `model`, or no `varlist`).

        Raises
        ------
        ValueError for a benchmark that is not an added data set, benchmark bins with fewer than two edges, or a data set of fewer than two rows.

        Writes
        ------
        The chart and report files; bin columns as `get_gains_table` (taken back on failure).
        """
