"""Type stubs of Velmora.Eval.score_lens (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""
import os
from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike

__all__ = ['calc_pr', 'summarize_pr', 'plot_pr_curve', 'calc_roc', 'plot_ks_curve', 'plot_roc_curve', 'calc_equid_dist', 'plot_kde_curve', 'plot_dist_curve', 'calc_equid_pct', 'summarize_pct', 'plot_pct_curve', 'evaluate_performance', 'evaluate_distribution', 'comparison_performance', 'calc_lift_apt']

def calc_pr(y_true: ArrayLike, y_score: ArrayLike) -> pd.DataFrame:
    """The precision-recall table of a score.

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).

    Returns
    -------
    DataFrame with the columns precision, recall, thresholds, thresholds_percentile.

    Raises
    ------
    ValueError for a missing label (on pandas and dask Series alike).
    """
def summarize_pr(pr_df: Any) -> dict[str, Any]:
    """The break-even point of a precision-recall table (the row where precision and recall are closest).

    Parameters
    ----------
    pr_df
        DataFrame from `calc_pr`.

    Returns
    -------
    dict with bep_index (position of the break-even row, whatever the table's index), bep_threshold, bep_precision, bep_recall, as Python int / float.
    """
def plot_pr_curve(pr_dfs: dict[Any, Any], square_figsize: float = 8, to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw precision-recall curves.

    Parameters
    ----------
    pr_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_pr`.
    square_figsize
        number, default 8.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def calc_roc(y_true: ArrayLike, y_score: ArrayLike) -> pd.DataFrame:
    """The ROC table of a score (rows whose label and score are both finite).

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).

    Returns
    -------
    DataFrame with the columns fpr, tpr, thresholds, thresholds_percentile, one row per threshold.

    Raises
    ------
    ValueError for arrays of other than one dimension or of different lengths.
    """
def plot_ks_curve(roc_df: Any, square_figsize: float = 8, to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw the KS curve of one ROC table.

    Parameters
    ----------
    roc_df
        DataFrame from `calc_roc`.
    square_figsize
        number, default 8.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def plot_roc_curve(roc_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw ROC curves.

    Parameters
    ----------
    roc_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_roc`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def calc_equid_dist(y_true: ArrayLike, y_score: ArrayLike, y_group: ArrayLike | None = None, bins: int = 10) -> pd.DataFrame:
    """The equal-width score table: counts and target rate of equal-width score intervals.

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).
    y_group
        array-like, default None. A group per row; None: no groups.
    bins
        count, default 10. Equal-width intervals.

    Returns
    -------
    DataFrame, one row per interval (and group), `thresholds` the upper bound of each interval.
    """
def plot_kde_curve(y_true: ArrayLike, y_score_dict: dict[Any, Any], bins: int = 20, square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw score densities (KDE) of goods and bads for several scores, on the scores' own range (0 to 1 for a probability, the finite scores' range for points or any other score).

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score_dict
        dict {score name: array-like}.
    bins
        count, default 20. Histogram bins; the kernel is 1/(2·bins) of the x-range wide.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def plot_dist_curve(dist_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw score distributions from equal-width score tables.

    Parameters
    ----------
    dist_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_equid_dist`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def calc_equid_pct(y_true: ArrayLike, y_score: ArrayLike, y_group: ArrayLike | None = None, bins: int = 10, ascending: bool = True) -> pd.DataFrame:
    """The percentile score table: equal-frequency bins with mean score, target rate, lift and gain.

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).
    y_group
        array-like, default None. A group per row; None: no groups.
    bins
        count, default 10. Equal-frequency bins.
    ascending
        bool, default True. The first bin holds the lowest scores.

    Returns
    -------
    DataFrame, one row per bin (and group): thresholds (cumulative share of rows, 100·(k+1)/bins), min_score, max_score, n, proportion, sums, avg_true, avg_score, capture_rate, the cumulative columns (`cumsum_*`, `cumavg_*`), lift, gain. Rows without a finite score (or, with `y_group`, without a group value) are left out, so the shares end at 1.
    """
def summarize_pct(pct_df: Any, ascending: bool = True) -> dict[str, Any]:
    """Summary of a percentile table: bin count, bin width and the target rate (or capture rate) of the first and last bins.

    Parameters
    ----------
    pct_df
        DataFrame from `calc_equid_pct` or `calc_fixed_pct`.
    ascending
        bool, default True. As the table was made.

    Returns
    -------
    dict with pct_bins, pct_interval (the bin width in percent), pct_btm_avgTrue and pct_top_avgTrue (capture rates for a table without avg_true).
    """
def plot_pct_curve(pct_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw the mean score and target rate of each percentile bin.

    Parameters
    ----------
    pct_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_equid_pct`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def evaluate_performance(datasets: dict[Any, Any], dist_bins: int = 20, pct_bins: int = 10, square_figsize: float = 5, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None, gains_table: bool = True, equal_freq: bool = True, pct_bin_edges: Any = None) -> pd.DataFrame:
    """Evaluate one score on several data sets: a row of four panels per data set (ROC, score density, percentiles, gains) and a summary.

    Parameters
    ----------
    datasets
        dict {name: {'y_true': array-like of 0/1, 'y_score': array-like}}; the order is the order of the chart rows and the summary rows.
    dist_bins
        count, default 20. Histogram bins of the density panel.
    pct_bins
        count, default 10. Percentile bins (also the gains table's bins).
    square_figsize
        number, default 5. Each panel is `square_figsize + 1` inches square.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.
    gains_table
        bool, default True. Use the gains table for the percentile panel; the first/last bin target rates are always the percentile table's (`calc_equid_pct` / `calc_fixed_pct`).
    equal_freq
        bool, default True. Equal-frequency bins of the gains table.
    pct_bin_edges
        list of score edges, default None. Use these instead of `pct_bins`; edges that leave a finite score out of every bin are refused as `calc_fixed_pct` refuses them.

    Returns
    -------
    DataFrame, one row per data set: dataset (the name), N, avgTrue, avgScore, KS, AUC and the target rates of the bottom and top bins; empty when `datasets` is empty or a data set has fewer than two rows.

    Raises
    ------
    KeyError for a data set without 'y_true' or 'y_score'.

    Writes
    ------
    The chart file at `save_path`; every pyplot figure is closed on success.
    """
def evaluate_distribution(datasets: dict[Any, Any], dist_bins: int = 10, square_figsize: float = 5, fontdicts: Any = ..., toplot: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Compare score distributions of groups within several data sets.

    Parameters
    ----------
    datasets
        dict {name: {'y_true': array-like of 0/1, 'y_score': array-like, 'y_group': array-like of group values}}; at most two group values per data set.
    dist_bins
        count, default 10. Histogram bins.
    square_figsize
        number, default 5.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    toplot
        bool, default True. Show the figure.
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None (the chart).

    Raises
    ------
    KeyError for a data set without 'y_true', 'y_score' or 'y_group'; IndexError for a third group value.

    Writes
    ------
    The chart file at `save_path`; every pyplot figure is closed on success.
    """
def comparison_performance(datasets: dict[Any, Any], pct_bins: int = 10, square_figsize: float = 5, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> pd.DataFrame:
    """Compare several scores on the same rows: ROC and percentile panels per data set, and a summary.

    Parameters
    ----------
    datasets
        dict {name: {'y_true': array-like of 0/1, 'y_score_dict': {score name: array-like}}}; at most three scores per data set.
    pct_bins
        count, default 10. Percentile bins.
    square_figsize
        number, default 5.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    DataFrame, one row per score and data set: dataset (the name), model, KS, AUC, bottom/top 10% target rates, N (int64) and avgTrue (float64) of the data set.

    Raises
    ------
    KeyError for a data set without 'y_true' or 'y_score_dict'; IndexError for a fourth score in a data set.

    Writes
    ------
    The chart file at `save_path`; every pyplot figure is closed on success.
    """
def calc_lift_apt(y_true: ArrayLike, y_score: ArrayLike, start: float, stop: float, step: float, score_ascending: bool = True) -> Any:
    """Score cut-offs that reach each target lift: how many rows from one end reach a lift.

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).
    start
        number. First target lift, 0 or more (below 1: counted from the low-risk end, else from the high-risk end).
    stop
        number. Last target lift (exclusive), 0 or more.
    step
        number. Step between target lifts, above 0.
    score_ascending
        bool, default True. A higher score means higher risk.

    Returns
    -------
    DataFrame, one row per reachable lift: lift, lift_actual, upper_limit or lower_limit, cumsum_n, cumsum_proportion, cumsum_true, cumavg_true.

    Raises
    ------
    ValueError for a start, stop or step outside its range (NaN and infinities included), and for a step that makes more than 1,000,000 target lifts or score bins, before anything is built.
    """
palette: dict[str, Any]
fontdicts: dict[str, Any]
def timeit_decorator(func: Callable[..., Any]) -> Any:
    """A timing decorator: records the duration of each call (prints and saves nothing); arguments, result and exceptions pass through.

    Parameters
    ----------
    func
        callable. The function to wrap.

    Returns
    -------
    The wrapper, keeping the name, docstring and attributes of `func` (`__wrapped__` is `func`).
    """
def summarize_roc(roc_df: Any) -> dict[str, Any]:
    """The AUC and KS of a ROC table.

    Parameters
    ----------
    roc_df
        DataFrame from `calc_roc`.

    Returns
    -------
    dict with auc, ks_index (row of the KS), ks_threshold, ks, as Python int / float; NaN for an empty table.
    """
def calc_fixed_pct(y_true: ArrayLike, y_score: ArrayLike, y_group: ArrayLike | None = None, bin_edges: Any = None, ascending: bool = True) -> pd.DataFrame:
    """The percentile score table on score edges you give.

    Parameters
    ----------
    y_true
        array-like of 0/1 (1 = bad). The outcome of each row.
    y_score
        array-like of numbers, as long as `y_true`. The score (higher = riskier unless said otherwise).
    y_group
        array-like, default None. A group per row; None: no groups.
    bin_edges
        list of numbers ("inf"/"-inf" text allowed). The score edges, in any order; required.
    ascending
        bool, default True. The percentage labels rise with the score.

    Returns
    -------
    DataFrame as `calc_equid_pct`, with lift and gain, without the rows whose score is not finite.

    Raises
    ------
    ValueError for `bin_edges` None, and for edges that leave a finite score out of every bin ("calc_fixed_pct: N row(s) of column 'y_score' fall outside the bin edges").
    """
def plot_cumdist_curve(dist_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw cumulative score distributions from equal-width score tables.

    Parameters
    ----------
    dist_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_equid_dist`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def plot_cumpct_curve(pct_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw cumulative percentile curves.

    Parameters
    ----------
    pct_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_equid_pct`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def plot_gain_curve(pct_dfs: dict[Any, Any], square_figsize: float = 8, fontdicts: Any = ..., to_show: bool = True, save_path: str | os.PathLike[str] | bytes | None = None) -> None:
    """Draw gain (cumulative capture) curves.

    Parameters
    ----------
    pct_dfs
        dict {name: table}; one curve per entry, named in the legend from `calc_equid_pct`.
    square_figsize
        number, default 8.
    fontdicts
        dict, default as shown. Font settings of suptitle, subtitle, axislabel and legend.
    to_show
        bool, default True. Show the figure (plt.show).
    save_path
        path, default None. Save the figure there (PNG); None saves nothing.

    Returns
    -------
    None.

    Writes
    ------
    The chart file at `save_path`.
    """
def resturct_gains(gains_table: Any) -> pd.DataFrame:
    """Rename a gains table's columns to those of a score table.

    Parameters
    ----------
    gains_table
        DataFrame from `get_gains_table`.

    Returns
    -------
    DataFrame with score-table column names.
    """
