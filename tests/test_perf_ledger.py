"""Gains table of one score and of one data set."""
import math

import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.Perf_Ledger as pl
from Velmora.Core.Cut_Engine import super_binning

INF = np.inf
CUTS = [-INF, 2.5, 4.5, 6.5, INF]
COLUMNS = ["MIN", "MAX", "N", "PROP", "PERF_CNT", "AVG_SCORE", "UNIQUE_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD",
           "N_GOOD", "LIFT", "BAD_PCT_IN_EACH_BIN", "GOOD_PCT_IN_EACH_BIN", "N_CUM_BAD", "N_CUM_GOOD",
           "CUM_BAD_PCT", "CUM_GOOD_PCT", "KS_PER_BIN", "TRUE_BAD_SHIFT", "RANK_ORDER_BUMP", "WOE", "IV"]
SUMMARY = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]


@pytest.fixture
def small():
    # Bins by score pair: (7,8) bad rate 1, (5,6) 0.5, (3,4) 1, (1,2) 0: one bump.
    return pd.DataFrame({"s": [1.0, 2, 3, 4, 5, 6, 7, 8], "y": [0, 0, 1, 1, 0, 1, 1, 1]})


def test_hand_checked_table_descending(small):
    t = pl.get_gains_table(small, "y", score="s", nbins=CUTS)
    assert list(t.columns) == COLUMNS
    assert t.index.names == ["_bin_num", "_bin_range"]
    assert t.index.tolist() == [(0, "(inf, 6.5]"), (1, "(6.5, 4.5]"), (2, "(4.5, 2.5]"), (3, "(2.5, -inf]")]
    assert t["RANK_ORDER_BUMP"].dtype == np.int64 and t["N"].dtype == np.float64
    expect = {
        "MIN": [7, 5, 3, 1], "MAX": [8, 6, 4, 2], "N": [2, 2, 2, 2], "PROP": [0.25] * 4,
        "PERF_CNT": [2, 2, 2, 2], "AVG_SCORE": [7.5, 5.5, 3.5, 1.5], "UNIQUE_SCORE": [2, 2, 2, 2],
        "AVG_BAD": [1, 0.5, 1, 0], "AVG_GOOD": [0, 0.5, 0, 1], "N_BAD": [2, 1, 2, 0], "N_GOOD": [0, 1, 0, 2],
        "LIFT": [1.6, 0.8, 1.6, 0], "BAD_PCT_IN_EACH_BIN": [0.4, 0.2, 0.4, 0],
        "GOOD_PCT_IN_EACH_BIN": [0, 1 / 3, 0, 2 / 3], "N_CUM_BAD": [2, 3, 5, 5], "N_CUM_GOOD": [0, 1, 1, 3],
        "CUM_BAD_PCT": [0.4, 0.6, 1, 1], "CUM_GOOD_PCT": [0, 1 / 3, 1 / 3, 1],
        "KS_PER_BIN": [0.4, 0.6 - 1 / 3, 2 / 3, 0], "TRUE_BAD_SHIFT": [np.nan, 1, -0.5, INF],
        "RANK_ORDER_BUMP": [0, 0, 1, 0],
        "WOE": [INF, math.log(0.6), INF, -INF], "IV": [INF, (0.2 - 1 / 3) * math.log(0.6), INF, INF],
    }
    for col, vals in expect.items():
        np.testing.assert_allclose(t[col].to_numpy(dtype=float), vals, rtol=1e-12, err_msg=col)

    s = pl.get_gains_table(small, "y", score="s", nbins=CUTS, retSummary=True)
    assert list(s.columns) == SUMMARY and s.index.tolist() == [0]
    row = s.iloc[0]
    assert row["N_BUMP"] == 1 and row["N_BINS"] == 4
    assert row["MIN_RISK_DEP"] == -0.5 and row["MAX_RISK_DEP"] == INF
    assert row["KS_IN_GAINS"] == round(2 / 3, 4) and row["LIFT_IN_GAINS"] == 1.6
    # Infinite IV terms count as 0 in the summary.
    assert row["IV"] == pytest.approx((0.2 - 1 / 3) * math.log(0.6))


def test_hand_checked_table_ascending(small):
    t = pl.get_gains_table(small, "y", score="s", nbins=CUTS, ascending=True)
    assert t.index.tolist() == [(0, "(-inf, 2.5]"), (1, "(2.5, 4.5]"), (2, "(4.5, 6.5]"), (3, "(6.5, inf]")]
    # Each shift stands on the higher-score bin of its pair: rate(higher) / rate(lower) - 1.
    np.testing.assert_allclose(t["TRUE_BAD_SHIFT"], [np.nan, INF, -0.5, 1.0])
    assert t["RANK_ORDER_BUMP"].tolist() == [0, 0, 1, 0]
    np.testing.assert_allclose(t["CUM_BAD_PCT"], [0, 0.4, 0.6, 1.0])
    np.testing.assert_allclose(t["CUM_GOOD_PCT"], [2 / 3, 2 / 3, 1, 1])


def test_missing_and_odd_targets(small):
    df = small.astype({"y": float})
    df.loc[0, "y"] = np.nan   # counts in N only
    df.loc[1, "y"] = 2.0      # counts in PERF_CNT and the target mean, neither bad nor good
    t = pl.get_gains_table(df, "y", score="s", nbins=CUTS)
    low = t.iloc[3]
    assert (low["N"], low["PERF_CNT"], low["N_BAD"], low["N_GOOD"]) == (2, 1, 0, 0)
    assert low["AVG_BAD"] == 0 and low["AVG_GOOD"] == 0
    mean = (5 + 2.0) / 7
    assert t.iloc[0]["LIFT"] == pytest.approx(1 / mean)
    # A bin whose targets are all missing: PERF_CNT 0, rates 0.
    df.loc[1, "y"] = np.nan
    low = pl.get_gains_table(df, "y", score="s", nbins=CUTS).iloc[3]
    assert low["PERF_CNT"] == 0 and low["AVG_BAD"] == 0 and low["LIFT"] == 0


def test_no_bads_gives_missing_rates(small):
    df = small.assign(y=0)
    t = pl.get_gains_table(df, "y", score="s", nbins=CUTS)
    for col in ["BAD_PCT_IN_EACH_BIN", "CUM_BAD_PCT", "KS_PER_BIN", "LIFT", "TRUE_BAD_SHIFT"]:
        assert t[col].isna().all(), col
    assert (t["RANK_ORDER_BUMP"] == 0).all()
    s = pl.get_gains_table(df, "y", score="s", nbins=CUTS, retSummary=True).iloc[0]
    assert np.isnan(s["KS_IN_GAINS"]) and np.isnan(s["LIFT_IN_GAINS"])


def _pandas_reference(res, score, dep):
    def per_bin(g):
        x, y = g[score], g[dep]
        perf = y.notna().sum()
        nb, ng = (y == 1).sum(), (y == 0).sum()
        return pd.Series([x.min(), x.max(), len(g), len(g) / len(res), perf, x.mean(), x.nunique(),
                          nb / perf if perf else 0, ng / perf if perf else 0, nb, ng],
                         index=COLUMNS[:11])
    return res.groupby(["_bin_num", "_bin_range"], dropna=False).apply(per_bin, include_groups=False)


@pytest.mark.parametrize("include_missing", [True, False])
def test_native_aggregation_matches_pandas(include_missing):
    rng = np.random.default_rng(7)
    n = 20_000
    s = rng.lognormal(3.0, 1.5, n)
    s[rng.random(n) < 0.03] = np.nan
    s[:50] = np.round(s[:50])                       # some ties
    y = (rng.random(n) < 0.2).astype(float)
    y[rng.random(n) < 0.02] = np.nan
    df = pd.DataFrame({"s": s, "y": y}, index=rng.permutation(n) + 1000)
    t = pl.get_gains_table(df.copy(), "y", score="s", nbins=12, include_missing=include_missing)
    res = super_binning(df.copy(), "s", "y", nbins=12, include_missing=include_missing, ascending=False,
                        init_equi_bins=100)
    ref = _pandas_reference(res, "s", "y")
    assert t.index.tolist() == ref.index.tolist()
    for col in COLUMNS[:11]:
        np.testing.assert_allclose(t[col].to_numpy(float), ref[col].to_numpy(float), rtol=1e-12, err_msg=col)
    mean = res["y"].mean()
    np.testing.assert_allclose(t["LIFT"], ref["AVG_BAD"] / mean, rtol=1e-12)


def test_grand_summary_row(small):
    t = pl.get_gains_table(small, "y", score="s", nbins=CUTS, withSummary=True)
    assert t.index.names == ["_bin_num", "_bin_range"]
    assert t.index[-1] == ("Grand Summary", "")
    g = t.loc[("Grand Summary", "")]
    assert (g["MIN"], g["MAX"], g["N"], g["PROP"], g["PERF_CNT"]) == (1, 8, 8, 1.0, 8)
    assert (g["AVG_BAD"], g["AVG_GOOD"], g["N_BAD"], g["N_GOOD"]) == (0.625, 0.375, 5, 3)
    assert (g["LIFT"], g["CUM_BAD_PCT"], g["TRUE_BAD_SHIFT"], g["RANK_ORDER_BUMP"]) == (1, 1, 1, 1)
    assert g["KS_PER_BIN"] == pytest.approx(2 / 3) and g["IV"] == INF
    # retSummary wins over withSummary.
    s = pl.get_gains_table(small, "y", score="s", nbins=CUTS, withSummary=True, retSummary=True)
    assert list(s.columns) == SUMMARY and len(s) == 1


def test_add_func_columns(small):
    def extra(g):
        return pd.Series({"MAX_Y": g["y"].max(), "ROWS": len(g)})

    t = pl.get_gains_table(small, "y", score="s", nbins=CUTS, add_func=extra, withSummary=True)
    assert list(t.columns) == COLUMNS + ["MAX_Y", "ROWS"]
    assert t["ROWS"].iloc[:4].tolist() == [2, 2, 2, 2] and t["MAX_Y"].iloc[3] == 0
    assert t[["MAX_Y", "ROWS"]].iloc[-1].isna().all()
    s = pl.get_gains_table(small, "y", score="s", nbins=CUTS, add_func=extra, retSummary=True)
    assert s.iloc[0]["N_BINS"] == 4
    with pytest.raises(ValueError):
        pl.get_gains_table(small, "y", score="s", nbins=CUTS, add_func=lambda g: 1.0)


@pytest.mark.parametrize("include_missing, adds_columns", [(True, True), (False, False)])
def test_caller_frame(small, include_missing, adds_columns):
    small.loc[0, "s"] = np.nan
    before = small.copy()
    pl.get_gains_table(small, "y", score="s", nbins=CUTS, include_missing=include_missing)
    assert ({"_bin_num", "_bin_range"} <= set(small.columns)) is adds_columns
    pd.testing.assert_frame_equal(small[before.columns], before)


@pytest.fixture
def fitted(small):
    from sklearn.linear_model import LogisticRegression

    df = small.assign(x1=small["s"] * 0.5, x2=[3, 1, 4, 1, 5, 9, 2, 6])
    return df, LogisticRegression().fit(df[["x1", "x2"]], df["y"])


def test_model_scoring(fitted):
    df, model = fitted
    df["_mdl_scr"] = -1.0
    t = pl.get_gains_table(df, "y", model=model, varlist=["x1", "x2"], nbins=2)
    np.testing.assert_allclose(df["_mdl_scr"], model.predict_proba(df[["x1", "x2"]])[:, 1])
    pd.testing.assert_frame_equal(t, pl.get_gains_table(df.copy(), "y", score="_mdl_scr", nbins=2))
    # A named score column wins: no prediction, no _mdl_scr column.
    plain = df.drop(columns=["_mdl_scr"])
    pl.get_gains_table(plain, "y", score="s", model=model, varlist=["nope"], nbins=CUTS)
    assert "_mdl_scr" not in plain.columns


@pytest.mark.parametrize("kw, code", [
    ({}, -1),
    ({"varlist": ["x1"]}, -2),
    ({"varlist": []}, -2),
    ({"model": "m"}, -3),
])
def test_incomplete_score_inputs_return_codes(small, kw, code):
    before = small.copy()
    assert pl.get_gains_table(small, "y", **kw) == code
    assert pl._get_gains_table_single(small, "y", **kw) == code
    # The grouped call answers the same, before any grouping.
    assert pl.get_gains_table(small.assign(g="A"), "y", grp_name="g", min_data_size=1, **kw) == code
    assert pl.GainsTableCalculator(small, "y", **kw).calculate(grp_name="nope") == code
    pd.testing.assert_frame_equal(small, before)


@pytest.mark.parametrize("make, msg", [
    (lambda df: df.iloc[:0], "no rows"),
    (lambda df: df.assign(s=np.nan), "no non-missing values"),
])
@pytest.mark.parametrize("include_missing", [True, False])
def test_unusable_scores_refused(small, make, msg, include_missing):
    df = make(small)
    with pytest.raises(ValueError, match=msg):
        pl.get_gains_table(df, "y", score="s", include_missing=include_missing)
    assert "_bin_num" not in df.columns


def test_empty_frame_with_model_refused(fitted):
    df, model = fitted
    with pytest.raises(ValueError, match="no rows"):
        pl.get_gains_table(df.iloc[:0], "y", model=model, varlist=["x1", "x2"])


def test_bad_inputs_propagate(small):
    with pytest.raises(KeyError):
        pl.get_gains_table(small, "y", score="nope")
    with pytest.raises(TypeError, match="DataFrame"):
        pl.get_gains_table(small.to_dict(), "y", score="s")


def test_module_names_are_looked_up_at_call_time(small, monkeypatch):
    calls = []

    def woe(data, bad_pct, good_pct):
        calls.append((bad_pct, good_pct, list(data.columns)[-1]))
        return pd.Series(0.0, index=data.index)

    monkeypatch.setattr(pl, "calc_woe", woe)
    t = pl.get_gains_table(small, "y", score="s", nbins=CUTS)
    assert calls == [("BAD_PCT_IN_EACH_BIN", "GOOD_PCT_IN_EACH_BIN", "RANK_ORDER_BUMP")]
    assert (t["WOE"] == 0).all()

    monkeypatch.setattr(pl, "super_binning", lambda **kw: (kw["data"], [], None))
    with pytest.raises(ValueError, match="too many values to unpack"):
        pl.get_gains_table(small, "y", score="s")


def test_bins_not_ordered_by_score_match_pandas(monkeypatch):
    # Bins that overlap in score (not a binning by value) take the per-bin
    # distinct-count path; keys include a missing bin number, sorted last.
    rng = np.random.default_rng(11)
    n = 3000
    s = np.round(rng.normal(size=n), 2)
    s[:5] = [0.0, -0.0, 0.0, np.nan, -0.0]
    df = pd.DataFrame({"s": s, "y": rng.integers(0, 2, n).astype(float)})
    nums = rng.integers(0, 4, n).astype(object)
    nums[rng.random(n) < 0.05] = None
    binned = df.assign(_bin_num=nums, _bin_range=[f"r{v}" if v is not None else "m" for v in nums])
    monkeypatch.setattr(pl, "super_binning", lambda **kw: (binned, []))
    t = pl.get_gains_table(df, "y", score="s")
    ref = _pandas_reference(binned, "s", "y")
    assert len(t) == 5 and pd.isna(t.index[-1][0])
    for col in COLUMNS[:11]:
        np.testing.assert_allclose(t[col].to_numpy(float), ref[col].to_numpy(float), rtol=1e-12, err_msg=col)
