"""Tied scores split pro rata across bin boundaries, exact sums that stay
exact and linear near the top of the float range, the score's own dtype in
the mean-score columns, one zero rule, and the previous release's figures on
data without tied scores at a boundary."""
import json
import math
import pathlib
import warnings
from fractions import Fraction

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from Velmora.Core.Cut_Engine import run_binning  # noqa: E402
from Velmora.Eval import Perf_Ledger as pl  # noqa: E402
from Velmora.Eval import score_lens as sl  # noqa: E402
from Velmora.Feature.Drift_Gauge import calculate_psi  # noqa: E402
from Velmora.WOE.Grade_Mapper import get_woe_table  # noqa: E402

DATA = pathlib.Path(__file__).parent / "data" / "previous_release" / "score_tables.json"

# Six tied scores of 0.5 (three bads) straddle the boundaries of bins 2-4.
Y10 = [0, 1, 1, 0, 1, 0, 0, 1, 0, 1]
S10 = [.1, .2, .5, .5, .5, .5, .5, .5, .9, .95]


def _evaluate(y, s):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, gains_table=False, to_show=False,
                                    pct_bins=5)
    plt.close("all")
    return r


# ---------------------------------------------------------------- pro-rata ties

@pytest.mark.parametrize("ascending", [True, False])
def test_ten_rows_every_tied_bin_holds_the_runs_mix(ascending):
    t = sl.calc_equid_pct(Y10, S10, bins=5, ascending=ascending)
    assert t["avg_true"].tolist() == [0.5] * 5
    assert t["n"].tolist() == [2] * 5
    assert t["sum_true"].tolist() == [1.0] * 5
    assert t["cumsum_true"].tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert t["lift"].tolist() == [1.0] * 5


def test_fractional_bad_counts_and_row_order():
    # Seven tied scores with two bads over bins of three rows: shares 2/7 per row.
    y = np.array([1, 0, 0, 1, 0, 0, 0, 0, 1])
    s = np.array([.5, .5, .5, .5, .5, .5, .5, .9, .1])
    t = sl.calc_equid_pct(y, s, bins=3)
    assert t["n"].tolist() == [3, 3, 3]
    assert t["sum_true"].tolist() == [1 + 2 * 2 / 7, 3 * 2 / 7, 2 * 2 / 7]
    assert t["sum_true"].dtype == np.float64
    rng = np.random.default_rng(3)
    for _ in range(5):
        p = rng.permutation(len(y))
        pd.testing.assert_frame_equal(sl.calc_equid_pct(y[p], s[p], bins=3), t, check_exact=True)



def test_grouped_tied_bins_hold_each_groups_mix():
    # The run of six 0.5 scores holds three rows of each group: a with two
    # bads, b with one.  Each of the three bins it reaches takes one row of
    # each group, with its group's mix, whatever order the sort gave them.
    g = ["a", "b"] * 5
    t = sl.calc_equid_pct(Y10, S10, y_group=g, bins=5)
    assert t["y_group"].tolist() == ["a"] * 5 + ["b"] * 5
    assert t["n"].tolist() == [1] * 10
    assert t["avg_true"].tolist() == pytest.approx([0, 2 / 3, 2 / 3, 2 / 3, 0, 1, 1 / 3, 1 / 3, 1 / 3, 1])
    assert t["cumsum_true"].tolist()[:5] == pytest.approx([0, 2 / 3, 4 / 3, 2, 2])
    assert t["avg_score"].tolist() == pytest.approx([.1, .5, .5, .5, .9, .2, .5, .5, .5, .95])
    # Summed over the groups, each bin is the ungrouped table's bin.
    u = sl.calc_equid_pct(Y10, S10, bins=5)
    per_bin = t.groupby("thresholds")[["n", "sum_true", "sum_score"]].sum()
    np.testing.assert_allclose(per_bin.to_numpy(), u[["n", "sum_true", "sum_score"]].to_numpy())


@pytest.mark.parametrize("kind", ["object", "category", "int"])
def test_grouped_split_is_independent_of_row_order(kind):
    # Group a holds two of the run's six rows, b four: every bin of the run
    # gets 2/3 of a row of a and 4/3 of b (fractional n), including the bins
    # the sort left one group out of.
    y = np.array(Y10)
    s = np.array(S10)
    g = np.array(["a"] * 4 + ["b"] * 6)
    as_kind = {"object": lambda v: v, "category": pd.Categorical, "int": lambda v: (v == "b").astype(int)}[kind]
    t = sl.calc_equid_pct(y, s, y_group=as_kind(g), bins=5)
    t = t[t["n"] > 0]   # a category group has a row for every bin
    assert t["n"].tolist() == pytest.approx([2, 2 / 3, 2 / 3, 2 / 3, 4 / 3, 4 / 3, 4 / 3, 2])
    assert t["avg_true"].tolist() == [0.5] * 8
    assert t["cumsum_n"].tolist() == pytest.approx([2, 8 / 3, 10 / 3, 4, 4 / 3, 8 / 3, 4, 6])
    rng = np.random.default_rng(11)
    for _ in range(6):
        p = rng.permutation(len(y))
        for asc in (True, False):
            pd.testing.assert_frame_equal(sl.calc_equid_pct(y[p], s[p], y_group=as_kind(g[p]), bins=5, ascending=asc),
                                          sl.calc_equid_pct(y, s, y_group=as_kind(g), bins=5, ascending=asc),
                                          check_exact=True)

def test_evaluate_performance_splits_ties_on_both_paths():
    r = _evaluate(np.array(Y10), np.array(S10))
    assert r.loc[0, "Btm20%_TargetRate"] == 0.5 and r.loc[0, "Top20%_TargetRate"] == 0.5
    # A run cut at the bottom bin: the counts finalize and the row path agree.
    rng = np.random.default_rng(7)
    y = rng.integers(0, 2, 200)
    s = np.round(rng.random(200), 1)
    t = sl.calc_equid_pct(y, s, bins=5)
    r = _evaluate(y, s)
    assert r.loc[0, "Btm20%_TargetRate"] == t["avg_true"].iloc[0]
    assert r.loc[0, "Top20%_TargetRate"] == t["avg_true"].iloc[-1]


def test_dask_equals_pandas_on_the_ten_rows():
    dd = pytest.importorskip("dask.dataframe")
    import dask
    df = pd.DataFrame({"y": Y10, "s": S10}).iloc[[9, 4, 0, 6, 2, 8, 1, 5, 3, 7]]
    with dask.config.set(scheduler="sync"):
        ddf = dd.from_pandas(df, npartitions=3)
        r_dask = _evaluate(ddf.y, ddf.s)
    r_pd = _evaluate(df.y, df.s)
    pd.testing.assert_frame_equal(r_dask, r_pd, check_exact=True)
    assert r_dask.loc[0, "Btm20%_TargetRate"] == 0.5 and r_dask.loc[0, "Top20%_TargetRate"] == 0.5


def test_one_run_of_ties_gives_every_bin_its_mix():
    y = np.array([0, 1] * 50)
    s = np.full(100, 0.3)
    t = sl.calc_equid_pct(y, s, bins=10)
    assert t["avg_true"].tolist() == [0.5] * 10


# ---------------------------------------------------------------- exact sums

@pytest.mark.parametrize("values", [
    [1.7976931348623157e308, 1.7976931348623157e308, -1.7976931348623157e308],
    [1e308, 1e308, -1e308, -1e308, 5e-324],
    [1e307] * 30 + [-1e307] * 29,
    [5e-324, 5e-324, -1e-310, 1e-310, 0.1, 0.2, 0.3],
], ids=["max", "cancel", "many", "tiny"])
def test_cross_risk_sums_are_exact_near_the_top_of_the_range(values):
    n = len(values)
    df = pd.DataFrame({"s": np.zeros(n, int), "t": np.zeros(n, int), "y": np.zeros(n, int), "a": values})
    got = pl.cross_risk(df, ["s", "t"], "y", 2, agg_col="a", agg_func="sum").iloc[0, 0]
    assert got == float(sum(Fraction(v) for v in values))


def test_exact_sum_beyond_the_double_range_is_infinite():
    df = pd.DataFrame({"s": [0, 0], "t": [0, 0], "y": [0, 1], "a": [1.7976931348623157e308] * 2})
    assert pl.cross_risk(df, ["s", "t"], "y", 2, agg_col="a", agg_func="sum").iloc[0, 0] == math.inf


# ---------------------------------------------------------------- float32 and the zero rule

@pytest.fixture(scope="module")
def f32():
    rng = np.random.default_rng(11)
    s = rng.random(500).astype(np.float32)
    y = (rng.random(500) < s).astype(np.int64)
    return pd.DataFrame({"y": y, "s": s})


def _round_f32(q):
    # Correctly rounded float32 of a rational: nearest of the two neighbours.
    lo = np.float32(float(q))
    cands = [np.nextafter(lo, np.float32(-np.inf)), lo, np.nextafter(lo, np.float32(np.inf))]
    return min(cands, key=lambda c: (abs(Fraction(float(c)) - q), int(c.view(np.int32)) & 1))


def test_float32_scores_keep_their_dtype(f32):
    r = _evaluate(f32.y.to_numpy(), f32.s.to_numpy())
    assert isinstance(r.loc[0, "avgScore"], np.float32) or r["avgScore"].dtype == np.float32
    assert np.float32(r.loc[0, "avgScore"]) == _round_f32(sum(Fraction(float(v)) for v in f32.s) / len(f32))
    g = pl.get_gains_table(f32, "y", score="s", nbins=5)
    assert g["AVG_SCORE"].dtype == np.float32
    w = get_woe_table(f32, "s", "y", nbins=5)[0]
    if "AVG_SCORE" in w:
        assert w["AVG_SCORE"].dtype == np.float32


def test_a_bin_of_negative_zeros_reports_zero():
    df = pd.DataFrame({"y": [0, 1, 0, 1, 0, 1], "s": [-0.0, -0.0, -0.0, 1.0, 2.0, 3.0],
                       "g": [0, 0, 0, 1, 1, 1]})
    g = pl.get_gains_table(df, "y", score="s", nbins=2, min_bin_prop=0.01)
    first = g.loc[g["MAX"] == 0, "AVG_SCORE"].iloc[0]
    assert first == 0.0 and math.copysign(1.0, first) == 1.0
    for f in ("sum", "mean"):
        c = pl.cross_risk(df, ["g", "g"], "y", 2, agg_col="s", agg_func=f,
                          binning_numeric=[False, False]).iloc[0, 0]
        assert c == 0.0 and math.copysign(1.0, c) == 1.0


# ---------------------------------------------------------------- the previous release's figures

@pytest.fixture(scope="module")
def prev():
    rng = np.random.default_rng(59)
    n = 400
    s = np.round(rng.random(n), 6)
    y = (rng.random(n) < 0.1 + 0.5 * s).astype(np.int64)
    x = np.round(rng.lognormal(size=n), 4)
    return pd.DataFrame({"y": y, "s": s, "x": x}), json.loads(DATA.read_text())


def _same(got, want, ulp=0):
    got = np.asarray(got, dtype=float)
    want = np.asarray(want, dtype=float)
    assert got.shape == want.shape
    if ulp == 0:
        np.testing.assert_array_equal(got, want)
    else:
        np.testing.assert_array_max_ulp(got, want, maxulp=ulp)


def test_previous_release_figures(prev):
    df, fx = prev
    y, s = df.y.to_numpy(), df.s.to_numpy()
    t = sl.calc_equid_pct(y, s, bins=10)
    for c, v in fx["calc_equid_pct"].items():
        # The score sums and means are exact now (pandas' float sums: up to 2 ULP off); the
        # cumulative share and the gain are rounded once (the running sums drifted by 1 ULP).
        _same(t[c], v, ulp=2 if c in ("sum_score", "avg_score", "cumsum_score", "cumavg_score") else
              1 if c in ("cumsum_proportion", "gain") else 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ev = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, gains_table=False, to_show=False)
    plt.close("all")
    for k, v in fx["evaluate_performance"].items():
        _same([ev.loc[0, k]], [v], ulp=2 if k == "avgScore" else 0)
    g = pl.get_gains_table(df, "y", score="s", nbins=10)
    for c, v in fx["get_gains_table"].items():
        _same(g[c], v, ulp=2 if c == "AVG_SCORE" else 0)
    w = get_woe_table(df, "x", "y", nbins=10)[0]
    for c, v in fx["get_woe_table"].items():
        _same(w[c], v)
    _same(run_binning(df, "x", nbins=10)[1], fx["run_binning"])
    r = sl.calc_roc(y, s)
    for c, v in fx["calc_roc"].items():
        _same(r[c], v)
    _same([calculate_psi(df.iloc[:200], df.iloc[200:], "x")], [fx["calculate_psi"]])


# ---------------------------------------------------------------- cumulative columns at whole boundaries

def _ties(seed, missing):
    rng = np.random.default_rng(seed)
    n = 1000
    s = np.round(rng.random(n), 1)   # ten tied values: most boundaries cut a run
    if missing:
        s[rng.random(n) < 0.3] = np.nan
    return (rng.random(n) < 0.3).astype(np.int64), s, rng.choice(["a", "b", "c"], n)


@pytest.mark.parametrize("bins", [7, 200])
@pytest.mark.parametrize("missing", [False, True])
def test_cumulative_columns_are_the_counts_wherever_no_run_is_cut(bins, missing):
    # The runs' shares added up in floating point left the last row at
    # 299.9999999999993 bads of 300, or lift 1.0000000000000009, and the
    # lift table lost its all-rows row.
    for seed in range(4):
        y_all, s_all, g_all = _ties(seed, missing)
        t = sl.calc_equid_pct(y_all, s_all, bins=bins)
        # Rows without a score are in no bin: the table is that of the scored rows.
        scored = ~np.isnan(s_all)
        y, s, g = y_all[scored], s_all[scored], g_all[scored]
        order = np.argsort(s, kind="stable")
        sv, yv = s[order], y[order]
        size = len(y) // bins
        for b, got in enumerate(t["cumsum_true"]):
            p = len(y) if b == bins - 1 else (b + 1) * size
            if p == len(y) or not (sv[p - 1] == sv[p] or (np.isnan(sv[p - 1]) and np.isnan(sv[p]))):
                assert got == yv[:p].sum()
        assert t["lift"].iloc[-1] == 1.0 and t["cumsum_n"].iloc[-1] == len(y)
        last = sl.calc_equid_pct(y_all, s_all, y_group=g_all, bins=bins).groupby("y_group").tail(1).set_index("y_group")
        for k in "abc":
            assert (last.loc[k, "cumsum_n"], last.loc[k, "cumsum_true"]) == ((g == k).sum(), y[g == k].sum())
        lift_one = sl.calc_lift_apt(y_all, s_all, 1.0, 2.0, 0.5).iloc[0]
        assert (lift_one["lift"], lift_one["cumsum_n"]) == (1.0, len(y))


def test_grouped_score_sums_do_not_follow_the_row_order():
    # pandas' float sums, and the split's own arithmetic, followed the row
    # order in the last bit (1.4620000000000002 against 1.462).
    rng = np.random.default_rng(0)
    n = 3000
    s = np.round(rng.random(n) * 3, 3)
    y = (rng.random(n) < 0.3).astype(np.int64)
    g = rng.choice(["a", "b", "c"], n)
    want = sl.calc_equid_pct(y, s, y_group=g, bins=10)
    for _ in range(5):
        p = rng.permutation(n)
        pd.testing.assert_frame_equal(sl.calc_equid_pct(y[p], s[p], y_group=g[p], bins=10), want, check_exact=True)


def test_evaluate_performance_panels_take_the_same_cumulative_counts(monkeypatch):
    # The percentile and gain panels' tables come from the counts (pandas and
    # dask alike): their cumulative columns are the calc_equid_pct ones.
    y, s, _ = _ties(1, True)
    ok = ~np.isnan(s)
    y, s = y[ok], s[ok]
    seen = {}
    for name in ("__plot_single_pct_axes", "__plot_single_gain_axes"):
        monkeypatch.setattr(sl, name, lambda t, ax, fonts, name=name: seen.__setitem__(name, t))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, gains_table=False, to_show=False, pct_bins=200)
    plt.close("all")
    for name, asc in (("__plot_single_pct_axes", True), ("__plot_single_gain_axes", False)):
        want = sl.calc_equid_pct(y, s, bins=200, ascending=asc)
        got = seen[name]
        np.testing.assert_array_equal(got["cumsum_true"], want["cumsum_true"])
        assert got["cumsum_true"].iloc[-1] == y.sum() and got["lift"].iloc[-1] == 1.0
