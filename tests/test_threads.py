"""The native loops on several threads give the same results as on one.

Most columns here are small enough for every loop to stay on one thread
whatever the setting (the answer must not depend on it); light passes
(counts, scans, code look-ups, the equal-frequency selection) split from
2**22 rows, which the large-column tests reach.  Sorts split only from 2**25
values, beyond what a cheap test holds.  VELMORA_NUM_THREADS sets the thread
count of the next call.
"""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
from Velmora.Eval import Perf_Ledger as pl

N = 300_000
INF = float("inf")


def column(kind, rng):
    if kind == "lognormal":
        x = rng.lognormal(3, 2, N)
    elif kind == "ties":
        x = rng.negative_binomial(2, 0.45, N).astype(float)
    elif kind == "missing":
        x = rng.normal(50, 12, N)
        x[rng.random(N) < 0.2] = np.nan
    else:  # values that round to -0.0 and 0.0 around the middle percentiles
        x = rng.normal(0, 1e-6, N)
    return x


@pytest.fixture
def quiet_info_logs():
    """The binning's INFO lines off for the test, and back on after it."""
    level = logging.root.manager.disable
    logging.disable(logging.INFO)
    yield
    logging.disable(level)


def with_threads(monkeypatch, k, fn):
    monkeypatch.setenv("VELMORA_NUM_THREADS", str(k))
    return fn()


@pytest.mark.parametrize("kind", ["lognormal", "ties", "missing", "signed_zeros"])
def test_run_binning_same_on_every_thread_count(monkeypatch, quiet_info_logs, kind):
    x = column(kind, np.random.default_rng(7))
    results = []
    for k in (1, 3, 8):
        df = pd.DataFrame({"x": x})
        out, edges = with_threads(monkeypatch, k, lambda: ce.run_binning(df, "x", nbins=10, min_bin_prop=0.05))
        results.append((out, np.asarray(edges)))
    for out, edges in results[1:]:
        np.testing.assert_array_equal(edges, results[0][1])
        pd.testing.assert_frame_equal(out, results[0][0], check_exact=True)
    # The cut points are numpy's percentiles of the rounded, filled column.
    filled = pd.Series(x).round(5).fillna(-999999)
    k = int(ce.get_max_nbins(pd.DataFrame({"x": x}), 10, 0.05))
    cuts = list(np.percentile(filled, [(100 / k) * i for i in range(1, k)]))
    # None at the maximum: the top bin reaches +inf.
    cuts = [c for c in cuts if round(c, 5) < filled.max()]
    if np.isnan(x).any():
        cuts.append(-999999)
    expected = np.sort(np.unique([-INF] + [round(c, 5) for c in cuts] + [INF]))
    np.testing.assert_array_equal(results[0][1], expected)
    # Bin numbers are what pandas.cut gives for those edges.
    codes = pd.cut(filled, expected, labels=False)
    np.testing.assert_array_equal(results[0][0]["bin_num"].to_numpy(dtype=float),
                                  (len(expected) - 2 - codes).to_numpy(dtype=float))


@pytest.mark.parametrize("target", ["int", "float_halves", "missing_scores", "tied_scores"])
def test_gains_table_same_on_every_thread_count(monkeypatch, target):
    rng = np.random.default_rng(11)
    s = rng.random(N)
    y = (rng.random(N) < 0.05 + 0.3 * s).astype(np.int64)
    frame = {"s": s, "y": y}
    if target == "float_halves":
        frame["y"] = y * 0.5 + rng.random(N) * 1e-3
    if target == "missing_scores":
        s = s.copy()
        s[rng.random(N) < 0.1] = np.nan
        frame["s"] = s
    if target == "tied_scores":   # repeated scores, -0.0 and 0.0 among them: UNIQUE_SCORE counts them once
        frame["s"] = np.round(s * 300) / 300 - 0.5
        frame["s"][rng.random(N) < 0.01] = -0.0
        frame["s"][rng.random(N) < 0.01] = 0.0
    tables = []
    for k in (1, 4):
        df = pd.DataFrame(frame)
        tables.append(with_threads(monkeypatch, k, lambda: pl.get_gains_table(df, "y", score="s", nbins=10,
                                                                             withSummary=True)))
    pd.testing.assert_frame_equal(tables[1], tables[0], check_exact=True)
    if target == "tied_scores":
        # Distinct scores per bin as pandas counts them (-0.0 and 0.0 are one value).
        t, score = tables[0], pd.Series(frame["s"])
        expected = [score[(score >= lo) & (score <= hi)].nunique() for lo, hi in zip(t["MIN"], t["MAX"])]
        np.testing.assert_array_equal(t["UNIQUE_SCORE"].to_numpy(dtype=float), expected)


# A column above 2**22 scores: its light passes split across the threads.
@pytest.mark.parametrize("ties, n", [(False, N), (True, N), (True, (1 << 22) + 1001)])
def test_calc_roc_same_on_every_thread_count(monkeypatch, ties, n):
    from sklearn.metrics import roc_curve
    from Velmora.Eval.score_lens import calc_roc

    rng = np.random.default_rng(5)
    s = rng.random(n)
    if ties:
        s = np.round(s * 500) / 500 - 0.3   # repeated, negative and positive scores
    y = (rng.random(n) < 0.1 + 0.5 * np.clip(s, 0, 1)).astype(np.int64)
    curves = [with_threads(monkeypatch, k, lambda: calc_roc(y, s)) for k in (1, 4)]
    pd.testing.assert_frame_equal(curves[1], curves[0], check_exact=True)
    fpr, tpr, thr = roc_curve(y, s)
    np.testing.assert_array_equal(curves[0]["fpr"], fpr)
    np.testing.assert_array_equal(curves[0]["tpr"], tpr)
    np.testing.assert_array_equal(curves[0]["thresholds"], thr)


def test_light_passes_same_on_every_thread_count(monkeypatch, quiet_info_logs):
    """A column long enough for the light passes to split too: missing values
    counted, extremes, the quantiles' selection, bin codes, labels taken and
    per-bin counts."""
    n = (1 << 22) + 1001
    rng = np.random.default_rng(3)
    x = rng.lognormal(3, 2, n)
    x[rng.random(n) < 0.1] = np.nan
    y = (rng.random(n) < 0.1).astype(np.int64)
    results = []
    for k in (1, 8):
        df = pd.DataFrame({"x": x, "y": y})
        out, edges = with_threads(monkeypatch, k, lambda: ce.run_binning(df, "x", nbins=10, min_bin_prop=0.05))
        gains = with_threads(monkeypatch, k, lambda: pl.get_gains_table(df, "y", score="x", nbins=10))
        results.append((out, np.asarray(edges), gains))
    pd.testing.assert_frame_equal(results[1][0], results[0][0], check_exact=True)
    np.testing.assert_array_equal(results[1][1], results[0][1])
    pd.testing.assert_frame_equal(results[1][2], results[0][2], check_exact=True)
