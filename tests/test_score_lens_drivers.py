"""Evaluation drivers, gains restructuring and lift cut-off table of
Velmora.Eval.score_lens.  Figures are inspected through their matplotlib
artists at the moment the driver shows them (Agg back end)."""
import os
from fractions import Fraction

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import roc_auc_score, roc_curve

import Velmora.Eval.score_lens as sl
from Velmora.Eval.Perf_Ledger import get_gains_table
from test_score_table_oracle import lift_bins

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*distplot:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*`bw` parameter:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")]

SUMMARY_COLS = ["dataset", "N", "avgTrue", "avgScore", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate"]


def make(n, seed):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, n)
    s = np.clip(rng.random(n) * 0.6 + 0.3 * y, 0, 1)
    return y, s


def sk_ks(y, s):
    fpr, tpr, _ = roc_curve(y, s)
    return np.max(np.abs(tpr - fpr))


@pytest.fixture
def shown(monkeypatch):
    """Figures as they stand when a driver shows them."""
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


@pytest.fixture
def two_sets():
    (y1, s1), (y2, s2) = make(1000, 1), make(600, 2)
    return {"train": {"y_true": y1, "y_score": s1}, "test": {"y_true": y2, "y_score": s2}}


def panel_axes(fig):
    """Grid axes of a figure, without the twin axes the panels add."""
    return [ax for ax in fig.axes if ax.get_subplotspec() is not None and ax.get_label() != "twin"]


# ---------------------------------------------------------------- evaluate_performance

@pytest.mark.parametrize("gains_table", [False, True])
def test_summary_against_sklearn(two_sets, gains_table):
    res = sl.evaluate_performance(two_sets, to_show=False, gains_table=gains_table)
    assert list(res.columns) == SUMMARY_COLS
    assert list(res.index) == [0, 1] and list(res["dataset"]) == ["train", "test"]
    for k, (name, ds) in enumerate(two_sets.items()):
        y, s = ds["y_true"], ds["y_score"]
        row = res.iloc[k]
        assert row["N"] == len(y)
        assert row["avgTrue"] == pytest.approx(y.mean()) and row["avgScore"] == pytest.approx(s.mean())
        assert row["AUC"] == pytest.approx(roc_auc_score(y, s))
        assert row["KS"] == pytest.approx(sk_ks(y, s))
        # The percentile table's own rates, with or without the gains table.
        p = sl.calc_equid_pct(y, s, bins=10)
        btm, top = p["avg_true"].iloc[0], p["avg_true"].iloc[-1]
        assert row["Btm10%_TargetRate"] == pytest.approx(btm)
        assert row["Top10%_TargetRate"] == pytest.approx(top)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("names, title, size", [
    (["only"], "Model Evaluation", (24, 6)),
    (["ins", "oos", "oot"], "Model Evaluation (Row Dataset: ins, oos, oot)", (24, 18)),
])
def test_performance_figure_layout(shown, names, title, size):
    ds = {n: dict(zip(("y_true", "y_score"), make(300, i))) for i, n in enumerate(names)}
    sl.evaluate_performance(ds, gains_table=False)
    (fig,) = shown
    assert fig._suptitle.get_text() == title
    assert fig._suptitle.get_fontsize() == 16 and fig._suptitle.get_fontweight() == "bold"
    assert tuple(fig.get_size_inches()) == size
    assert fig.subplotpars.top == pytest.approx(1 - 1 / size[1])
    cells = sorted(ax.get_subplotspec().num1 for ax in panel_axes(fig))
    assert cells == list(range(4 * len(names)))
    assert plt.get_fignums() == []


def test_degenerate_and_filtered_data_sets(shown):
    y, s = make(400, 3)
    s_bad = s.copy()
    s_bad[:25] = np.nan
    s_bad[25:30] = np.inf
    ds = {"good": {"y_true": y, "y_score": s_bad},
          "one_class": {"y_true": np.zeros(50), "y_score": s[:50]}}
    res = sl.evaluate_performance(ds, gains_table=False)
    assert res.loc[0, "N"] == 370
    assert res.loc[0, "AUC"] == pytest.approx(roc_auc_score(y[30:], s[30:]))
    assert res.loc[1, SUMMARY_COLS[1:]].isna().all()
    # the one-class row stays empty: only the first row's four cells are drawn
    cells = sorted(ax.get_subplotspec().num1 for ax in panel_axes(shown[0]))
    assert cells == [0, 1, 2, 3]


@pytest.mark.parametrize("gains_table", [False, True])
def test_data_set_without_finite_pair_gives_nan_record(two_sets, gains_table):
    ds = dict(two_sets)
    ds["broken"] = {"y_true": np.array([0, 1, 1]), "y_score": np.array([np.nan, np.inf, -np.inf])}
    res = sl.evaluate_performance(ds, to_show=False, gains_table=gains_table)
    assert list(res["dataset"]) == ["train", "test", "broken"]
    broken = res.iloc[2]
    assert broken[["N", "avgTrue", "avgScore", "KS", "AUC"]].isna().all()
    assert res.iloc[:2]["AUC"].notna().all()
    assert plt.get_fignums() == []


@pytest.mark.parametrize("datasets", [
    {},
    {"big": dict(zip(("y_true", "y_score"), make(500, 4))), "tiny": {"y_true": [1], "y_score": [0.3]}},
])
def test_empty_or_tiny_input_returns_empty_frame_without_figure(datasets):
    keep = plt.figure()
    res = sl.evaluate_performance(datasets, to_show=False, save_path="never.png")
    assert res.empty and list(res.columns) == []
    assert plt.get_fignums() == [keep.number]
    assert not os.path.exists("never.png")


def test_gains_bins_name_columns_and_place_percentile_points(shown):
    y, s = make(800, 5)
    edges = [-np.inf, 0.2, 0.3, 0.7, np.inf]
    res = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, pct_bin_edges=iter(edges))
    g = get_gains_table(pd.DataFrame({"y_true": y, "y_score": s}), "y_true", nbins=edges,
                        include_missing=False, score="y_score", ascending=True)
    assert len(g) == 4
    assert list(res.columns[-2:]) == ["Btm25%_TargetRate", "Top25%_TargetRate"]
    p = sl.calc_fixed_pct(y, s, bin_edges=edges)
    assert res.iloc[0, -2] == pytest.approx(p["avg_true"].iloc[0])
    assert res.iloc[0, -1] == pytest.approx(p["avg_true"].iloc[-1])
    # Percentile panel: each gains row at the middle of the population share it covers.
    ax = panel_axes(shown[0])[2]
    true_line = next(l for l in ax.get_lines() if l.get_label() == "True")
    cum = 100 * np.cumsum(g["PROP"].to_numpy())
    np.testing.assert_allclose(true_line.get_xdata(), (np.concatenate([[0], cum[:-1]]) + cum) / 2)
    np.testing.assert_allclose(true_line.get_ydata(), g["AVG_BAD"].to_numpy())


def test_eight_gains_bins_round_half_to_even():
    y, s = make(2000, 6)
    res = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, pct_bins=8, to_show=False)
    assert list(res.columns[-2:]) == ["Btm12%_TargetRate", "Top12%_TargetRate"]


def test_save_path_written_and_all_figures_closed(two_sets, tmp_path):
    plt.figure()
    path = tmp_path / "eval.png"
    sl.evaluate_performance(two_sets, to_show=False, save_path=str(path))
    assert path.stat().st_size > 0
    assert plt.get_fignums() == []
    sl.evaluate_performance(two_sets, to_show=False, save_path="")
    assert list(tmp_path.iterdir()) == [path]


# ---------------------------------------------------------------- figures closed on failure

def _boom(*args, **kwargs):
    raise RuntimeError("panel failed")


@pytest.mark.parametrize("driver, panel, datasets", [
    ("evaluate_performance", "__plot_single_gain_axes",
     {"a": dict(zip(("y_true", "y_score"), make(200, 7)))}),
    ("evaluate_performance", "get_gains_table", {"a": dict(zip(("y_true", "y_score"), make(200, 7)))}),
    ("evaluate_distribution", "__plot_single_cumdist_axes",
     {"a": {**dict(zip(("y_true", "y_score"), make(200, 7))), "y_group": None}}),
    ("comparison_performance", "__plot_multi_cumpct_axes",
     {"a": {"y_true": make(200, 7)[0], "y_score_dict": {"m": make(200, 7)[1]}}}),
])
def test_failure_closes_the_figure_it_made(monkeypatch, driver, panel, datasets):
    if panel == "get_gains_table":
        import Velmora.Eval.Perf_Ledger as pl
        monkeypatch.setattr(pl, panel, _boom)
    else:
        monkeypatch.setattr(sl, panel, _boom)
    keep = plt.figure()
    kw = {"toplot": False} if driver == "evaluate_distribution" else {"to_show": False}
    with pytest.raises(RuntimeError, match="panel failed"):
        getattr(sl, driver)(datasets, **kw)
    assert plt.get_fignums() == [keep.number]


@pytest.mark.parametrize("driver, datasets", [
    ("evaluate_performance", {"a": dict(zip(("y_true", "y_score"), make(200, 8)))}),
    ("evaluate_distribution", {"a": {**dict(zip(("y_true", "y_score"), make(200, 8))), "y_group": None}}),
    ("comparison_performance", {"a": {"y_true": make(200, 8)[0], "y_score_dict": {"m": make(200, 8)[1]}}}),
])
def test_savefig_failure_closes_the_figure(tmp_path, driver, datasets):
    kw = {"toplot": False} if driver == "evaluate_distribution" else {"to_show": False}
    # a missing folder is refused before the figure is drawn; a failing save still closes it
    with pytest.raises(ValueError, match=r"^save_path: folder '.*missing' does not exist$"):
        getattr(sl, driver)(datasets, save_path=str(tmp_path / "missing" / "x.png"), **kw)
    assert plt.get_fignums() == []
    assert plt.get_fignums() == []


@pytest.mark.parametrize("driver, error", [("evaluate_distribution", ZeroDivisionError),
                                           ("comparison_performance", IndexError)])
def test_empty_dict_opens_no_figure(driver, error):
    with pytest.raises(error):
        getattr(sl, driver)({})
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- resturct_gains

def test_resturct_gains_hand_case():
    idx = pd.MultiIndex.from_tuples([(i, f"r{i}") for i in range(4)], names=["_bin_num", "_bin_range"])
    g = pd.DataFrame({"MIN": [0, 1, 2, 3], "MAX": [1, 2, 3, 4], "N": [10] * 4, "PROP": [0.25] * 4,
                      "PERF_CNT": [10] * 4, "AVG_SCORE": [0.5, 1.5, 2.5, 3.5], "N_BAD": [1, 2, 3, 4],
                      "AVG_BAD": [0.1, 0.2, 0.3, 0.4], "BAD_PCT_IN_EACH_BIN": [0.1, 0.2, 0.3, 0.4],
                      "N_CUM_BAD": [1, 3, 6, 10], "LIFT": [0.4, 0.6, 0.8, 1.0],
                      "CUM_BAD_PCT": [0.1, 0.3, 0.6, 1.0], "WOE": [0.0] * 4}, index=idx)
    before = g.copy()
    r = sl.resturct_gains(g)
    assert list(r.columns) == ["thresholds", "min_score", "max_score", "n", "proportion", "sum_true", "avg_true",
                               "avg_score", "capture_rate", "cumsum_true", "lift", "gain", "cumavg_true"]
    assert list(r.index) == [0, 1, 2, 3] and list(r["thresholds"]) == [0, 1, 2, 3]
    np.testing.assert_allclose(r["cumavg_true"], [0.1, 0.15, 0.2, 0.25])
    pd.testing.assert_frame_equal(g, before)
    with pytest.raises(KeyError):
        sl.resturct_gains(g.drop(columns="LIFT"))


# ---------------------------------------------------------------- calc_lift_apt

def lift_reference(y, s, lifts, ascending, lift_ascending):
    """The deepest score-table row meeting each target lift, as a whole row."""
    t = sl.calc_equid_pct(y, s, bins=lift_bins(int(np.isfinite(s).sum()), 200), ascending=ascending)
    ms = t["min_score"].to_numpy()
    if ascending:
        t["limit"] = np.append(ms[1:], np.inf)
    else:
        t["limit"] = np.append(ms[:-1], -np.inf)
    rows = []
    for lift in lifts:
        ok = t[t["lift"] <= lift] if lift_ascending else t[t["lift"] >= lift]
        if len(ok):
            best = ok.loc[ok["thresholds"].idxmax()]
            rows.append([lift, best["lift"], best["limit"], best["cumsum_n"], best["cumsum_proportion"],
                         best["cumsum_true"], best["cumavg_true"]])
    return np.array(rows, dtype=float)


@pytest.mark.parametrize("start, stop, step, score_ascending, limit, lifts", [
    (0.5, 0.75, 0.25, True, "upper_limit", [0.5, 0.75, 1.0]),
    (0.5, 0.75, 0.25, False, "lower_limit", [0.5, 0.75, 1.0]),
    (1.5, 3, 0.5, True, "lower_limit", [3.0, 2.5, 2.0, 1.5, 1.0]),
    (1.5, 3, 0.5, False, "upper_limit", [3.0, 2.5, 2.0, 1.5, 1.0]),
])
def test_lift_cutoff_both_orientations(start, stop, step, score_ascending, limit, lifts):
    y, s = make(3000, 9)
    if not score_ascending:
        s = -s
    r = sl.calc_lift_apt(y, s, start, stop, step, score_ascending=score_ascending)
    assert list(r.columns) == ["lift", "lift_actual", limit, "cumsum_n", "cumsum_proportion", "cumsum_true",
                               "cumavg_true"]
    lift_ascending = start < 1
    accumulate_ascending = score_ascending == lift_ascending
    ref = lift_reference(y, s, sorted(lifts), accumulate_ascending, lift_ascending)
    if not lift_ascending:
        ref = ref[::-1]
    present = ref[:, 0]
    assert list(r["lift"]) == pytest.approx(list(present))
    # target lifts beyond the data are absent; labels follow the ascending lift order
    assert list(r.index) == (list(range(len(r))) if lift_ascending else list(range(len(r)))[::-1])
    np.testing.assert_allclose(r.to_numpy(dtype=float), ref)
    whole = r[r["lift"] == 1.0].iloc[0]
    if not lift_ascending:
        assert whole["cumsum_proportion"] == pytest.approx(1.0)


def test_lift_cutoff_takes_the_chosen_row_whole():
    # The counts and the limit of each target lift all belong to one cut-off.
    # Rows without a score (all bads here) are in no bin: no limit is
    # missing and no count holds them.
    rng = np.random.default_rng(1)
    y = rng.integers(0, 2, 2000)
    s = rng.random(2000) + 0.5 * y
    s[:40] = np.nan
    y[:40] = 1
    r = sl.calc_lift_apt(y, s, 0.5, 0.99, 0.01)
    ref = lift_reference(y[40:], s[40:], r["lift"].to_numpy(), True, True)
    np.testing.assert_allclose(r.to_numpy(dtype=float), ref)
    assert r["upper_limit"].notna().all() and r["cumsum_n"].max() == 1960


def test_lift_cutoff_edges():
    y, s = make(150, 10)
    empty = sl.calc_lift_apt(y, s, 2, 0.5, 0.1)
    assert empty.empty and len(empty.columns) == 7


@pytest.mark.parametrize("n, start, stop, step", [
    (150, 1.5, 3, 0.5), (150, 0.5, 0.75, 0.05), (199, 1.0, 2.0, 0.1), (500, 1.0, 2.0, 0.001),
    (20000, 1.0, 2.0, 1e-5),
], ids=["150 rows", "150 rows below 1", "199 rows", "500 rows step 1e-3", "20000 rows step 1e-5"])
def test_lift_cutoff_with_more_bins_than_rows_reaches_every_lift(n, start, stop, step):
    # With more score bins than rows the table was the one row of the whole
    # population: only lift 1.0 (or nothing) came back.  The cut-offs are
    # then taken row by row, so every lift the data reaches has its row.
    y, s = make(n, 10)
    got = sl.calc_lift_apt(y, s, start, stop, step)
    if n <= 500:
        pd.testing.assert_frame_equal(got, joined_lift_table(y, s, start, stop, step), check_exact=True)
    rising = start < 1
    table = sl.calc_equid_pct(y, s, bins=n, ascending=rising)["lift"]
    lifts = np.array([float(v) for v in (decimal_lifts(start, 1, step) if rising else decimal_lifts(1, stop, step))])
    reached = lifts[lifts >= table.min()] if rising else lifts[lifts <= table.max()][::-1]
    assert len(reached) > 1
    np.testing.assert_array_equal(got["lift"].to_numpy(), reached)


def test_lift_cutoff_holds_no_lift_past_stop():
    # arange's rounded count added a lift one step past the range's end:
    # 2.0001 for (1, 2, 1e-4), about 1.1 for a range anchored at 1.
    rng = np.random.default_rng(4)
    y = (rng.random(3000) < 0.2).astype(int)
    s = rng.random(3000) + y
    assert sl.calc_lift_apt(y, s, 1, 2, 1e-4)["lift"].max() == 2.0
    assert sl.calc_lift_apt(y, s, 0.5, 0.8, 0.1)["lift"].max() == 1.0


@pytest.mark.parametrize("args, error", [
    ((0.5, 0.9, 1e-9), r"^calc_lift_apt: step 1e-09 makes 500,000,002 target lifts from 0\.5 to 1\.0, more than the "
                       r"1,000,000 a lift table takes: take a larger step$"),
    ((1.0, 2.0, 1e-300), r"^calc_lift_apt: step 1e-300 makes 1e\+300 target lifts from 1\.0 to 2\.0"),
    ((0.5, 1e6, 0.5), r"^calc_lift_apt: step 0\.5 makes 2,000,000 score bins from start 0\.5 to stop 1000000\.0"),
    ((1.0, 2.0, 0), r"^step must be a positive number, got 0$"),
    ((0.5, 0.9, -0.1), r"^step must be a positive number, got -0\.1$"),
    ((float("nan"), 2.0, 0.1), r"^start must be a non-negative number, got nan$"),
    ((1.0, float("inf"), 0.1), r"^stop must be a non-negative number, got inf$"),
    ((1.0, 2.0, float("nan")), r"^step must be a positive number, got nan$"),
], ids=["fine step", "tiny step", "wide range", "step 0", "negative step", "NaN start", "inf stop", "NaN step"])
def test_lift_cutoff_refuses_a_range_it_cannot_tabulate(monkeypatch, args, error):
    # Step 1e-9 asked for 6.71 GiB; step 0 ended in ZeroDivisionError, a NaN
    # start in "cannot convert float NaN to integer", step 1e-300 in numpy's
    # size error.  Refused by name before any table is built.
    y, s = make(150, 10)
    monkeypatch.setattr(sl, "calc_equid_pct", lambda *a, **k: pytest.fail("a table was built"))
    with pytest.raises(ValueError, match=error):
        sl.calc_lift_apt(y, s, *args)


def decimal_lifts(start, stop, step):
    """The target lifts start + j x step up to stop, each the exact decimal
    (a Fraction) of the numbers as written; the last one `stop` where it
    stands for it within a millionth of a step."""
    lo, hi, d = (Fraction(repr(float(v))) for v in (start, stop, step))
    exact = [lo + j * d for j in range(int((hi - lo) / d) + 1)] if hi >= lo else []
    if exact and hi - exact[-1] <= d / 1000000:
        exact[-1] = hi
    return exact


def joined_lift_table(y, s, start, stop, step, score_ascending=True):
    """The lift table as a cross join of every target lift (the decimals
    start + j x step) with every row of the percentile table, filtered in
    exact rationals and reduced to each lift's deepest row."""
    init_bins = max(200, int((stop - start + step) / step))
    if start < 1:
        stop = 1
    else:
        start = 1
    lift_ascending = start < 1
    exact = decimal_lifts(start, stop, step)
    lifts = np.array([float(v) for v in exact])
    ascending = score_ascending == lift_ascending
    rows = int(np.isfinite(np.asarray(s, dtype=float)).sum())
    pct = sl.calc_equid_pct(y_true=y, y_score=s, y_group=None, bins=lift_bins(rows, init_bins), ascending=ascending)
    m = pct["min_score"].to_numpy(float)
    if ascending:
        pct["lower_limit"], pct["upper_limit"] = np.r_[-np.inf, m[1:]], np.r_[m[1:], np.inf]
    else:
        pct["lower_limit"], pct["upper_limit"] = np.r_[m[:-1], -np.inf], np.r_[np.inf, m[:-1]]
    merged = pd.DataFrame({"lift": lifts, "key": 1}).merge(pct.assign(key=1), how="left", on="key",
                                                           suffixes=("", "_actual")).drop(columns="key")
    # The doubles decide all but near ties; those the counts decide exactly.
    actual, target = merged["lift_actual"].to_numpy(float), merged["lift"].to_numpy(float)
    keep = target >= actual if lift_ascending else target <= actual
    last = pct.iloc[-1]
    L, B = Fraction(float(last["cumsum_n"])), Fraction(float(last["cumsum_true"]))
    of = dict(zip(lifts, exact))
    for i in np.flatnonzero(np.abs(actual - target) <= 1e-9 * np.maximum(np.abs(actual), np.abs(target))):
        r = merged.iloc[i]
        lift = Fraction(float(r["cumsum_true"])) * L / (Fraction(float(r["cumsum_n"])) * B)
        keep[i] = of[target[i]] >= lift if lift_ascending else of[target[i]] <= lift
    chosen = (merged[keep].reset_index(drop=True).sort_values(["lift", "thresholds"], ascending=[lift_ascending, False])
              .drop_duplicates(subset="lift", keep="first").sort_values("lift", kind="stable").reset_index(drop=True))
    chosen = chosen.sort_values("lift", ascending=lift_ascending)
    idx = chosen.index
    if isinstance(idx, pd.RangeIndex) and not (idx.start == 0 and idx.step == 1):
        chosen.index = pd.Index(idx.to_numpy())
    return chosen[["lift", "lift_actual", "upper_limit" if ascending else "lower_limit", "cumsum_n",
                   "cumsum_proportion", "cumsum_true", "cumavg_true"]]


@pytest.mark.parametrize("start, stop, step, score_ascending", [
    (0.0, 1.0, 0.001, True),          # 1,001 target lifts: refused as more than a table took
    (1.0, 2.0, 0.0005, False),
    (0.3, 0.9, 0.01, False),
    (1.0, 3.0, 0.25, True),
    (2.0, 0.5, 0.1, True),            # no lift met
])
def test_lift_cutoff_is_the_joined_table(start, stop, step, score_ascending):
    # Each target lift's row is found by a search over the percentile table:
    # the row the join and its filter chose, so a step of 0.001 is taken.
    y, s = make(20000, 11)
    s = np.round(s, 3)      # ties cut by the bin boundaries
    got = sl.calc_lift_apt(y, s, start, stop, step, score_ascending=score_ascending)
    want = joined_lift_table(y, s, start, stop, step, score_ascending)
    if want.empty:
        assert got.empty and list(got.columns) == list(want.columns)
    else:
        pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_lift_cutoff_takes_a_fine_step():
    y, s = make(3000, 9)
    r = sl.calc_lift_apt(y, s, 1.0, 2.0, 1e-5)      # 100,001 target lifts and score bins
    assert r["lift"].iloc[-1] == 1.0 and r["cumsum_n"].iloc[-1] == 3000
    r = sl.calc_lift_apt(y, s, 1.0, 1.999, 0.001)
    assert r["lift"].iloc[-1] == 1.0 and r["cumsum_n"].iloc[-1] == 3000


# ---------------------------------------------------------------- missing scores and given edges, every road

def _holed(n, seed):
    y, s = make(n, seed)
    s = 300 + 600 * s       # a points scale
    s[:n // 10], y[:n // 10] = np.nan, 1
    s[n // 10] = np.inf
    return y, s


@pytest.mark.parametrize("edges", [None, [-np.inf, 500, 600, 700, np.inf]], ids=["equal frequency", "edges"])
def test_bottom_and_top_rates_are_the_percentile_tables_on_every_road(edges):
    # The missing-score rows (all bads) went into calc_equid_pct's top bin, so
    # comparison_performance's Top10% rate held them while evaluate_performance's
    # (and its KS / AUC) did not.
    y, s = _holed(1000, 20)
    keep = np.isfinite(s)
    table = (sl.calc_equid_pct(y, s, bins=10) if edges is None
             else sl.calc_fixed_pct(y, s, bin_edges=edges))
    pd.testing.assert_frame_equal(table, sl.calc_equid_pct(y[keep], s[keep], bins=10) if edges is None
                                  else sl.calc_fixed_pct(y[keep], s[keep], bin_edges=edges))
    info = sl.summarize_pct(table)
    btm, top = (f"Btm{info['pct_interval']:.0f}%_TargetRate", f"Top{info['pct_interval']:.0f}%_TargetRate")
    rows = [sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, to_show=False, gains_table=gains,
                                    pct_bin_edges=edges).iloc[0] for gains in (True, False)]
    if edges is None:
        rows.append(sl.comparison_performance({"a": {"y_true": y, "y_score_dict": {"m": s}}}, to_show=False).iloc[0])
    for row in rows:
        assert (row[btm], row[top]) == (info["pct_btm_avgTrue"], info["pct_top_avgTrue"])
    assert table["cumsum_proportion"].iloc[-1] == 1.0 and table["gain"].iloc[-1] == 1.0
    whole = sl.calc_lift_apt(y, s, 1.0, 2.0, 0.5).set_index("lift").loc[1.0]
    assert whole["cumsum_n"] == keep.sum() and whole["cumavg_true"] == y[keep].mean()


@pytest.mark.parametrize("edges", [[500, 600, 700], [700, 500], [600, 600]], ids=["narrow", "decreasing", "zero width"])
@pytest.mark.parametrize("gains_table", [True, False])
def test_evaluate_performance_refuses_edges_as_calc_fixed_pct(edges, gains_table):
    # evaluate_performance refused these edges only with the gains table (in
    # run_binning's name); without it, and in calc_fixed_pct, the rows outside
    # left the shares short of 1 without a word.
    y, s = _holed(300, 21)
    outside = int((~((s > min(edges)) & (s <= max(edges))) & np.isfinite(s)).sum())
    for call, run in (("calc_fixed_pct", lambda: sl.calc_fixed_pct(y, s, bin_edges=edges)),
                      ("evaluate_performance", lambda: sl.evaluate_performance(
                          {"a": {"y_true": y, "y_score": s}}, to_show=False, gains_table=gains_table,
                          pct_bin_edges=edges))):
        with pytest.raises(ValueError, match=rf"^{call}: {outside} row\(s\) of column 'y_score' fall outside "
                                             rf"the bin edges$"):
            run()
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- evaluate_distribution

def test_distribution_layout_titles_and_groups(shown):
    (y1, s1), (y2, s2) = make(500, 11), make(400, 12)
    sl.evaluate_distribution({"train": {"y_true": y1, "y_score": s1, "y_group": None},
                              "test": {"y_true": y2, "y_score": s2, "y_group": np.where(y2 > 0, "g1", "g2")}})
    (fig,) = shown
    assert fig._suptitle.get_text() == "Distribution (Row Dataset: train, test)"
    assert tuple(fig.get_size_inches()) == (12, 12)
    grid = {ax.get_subplotspec().num1: ax for ax in panel_axes(fig) if ax.get_xlabel() == "Score"}
    assert sorted(grid) == [0, 1, 2, 3]
    assert grid[0].get_title().startswith("N=500")
    assert grid[2].get_title() == ""  # stacked panels carry no title
    assert plt.get_fignums() == []


def test_distribution_single_set_saved_without_showing(tmp_path, shown):
    y, s = make(300, 13)
    path = tmp_path / "dist.png"
    assert sl.evaluate_distribution({"a": {"y_true": y, "y_score": s, "y_group": None}}, square_figsize=3,
                                    toplot=False, save_path=str(path)) is None
    assert path.stat().st_size > 0 and shown == []
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- comparison_performance

def test_comparison_two_sets_against_sklearn(shown):
    (y1, s1), (y2, s2) = make(800, 14), make(500, 15)
    ds = {"train": {"y_true": y1, "y_score_dict": {"A": s1, "B": s1 ** 2 + 0.1 * (1 - y1)}},
          "test": {"y_true": y2, "y_score_dict": {"A": s2, "B": 1 - s2}}}
    res = sl.comparison_performance(ds)
    (fig,) = shown
    assert fig._suptitle.get_text() == "A vs B Comparison (Row Dataset: train, test)"
    assert tuple(fig.get_size_inches()) == (18, 12)
    assert list(res.columns) == ["dataset", "model", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate", "N",
                                 "avgTrue"]
    assert list(res.index) == [0, 1, 0, 1]
    assert list(res["dataset"]) == ["train", "train", "test", "test"]
    for (_, row) in res.iterrows():
        y = ds[row["dataset"]]["y_true"]
        s = ds[row["dataset"]]["y_score_dict"][row["model"]]
        assert row["AUC"] == pytest.approx(roc_auc_score(y, s)) and row["KS"] == pytest.approx(sk_ks(y, s))
        p = sl.calc_equid_pct(y, s, bins=10)
        assert row["Btm10%_TargetRate"] == pytest.approx(p["avg_true"].iloc[0])
        assert row["N"] == len(y) and row["avgTrue"] == pytest.approx(y.mean())
    legend = [t.get_text() for t in panel_axes(fig)[0].get_legend().get_texts()]
    assert legend[0].startswith("A (KS=") and legend[1].startswith("B (KS=")
    assert plt.get_fignums() == []


@pytest.mark.parametrize("pct_bins, col", [(8, "Btm12%_TargetRate"), (3, "Btm33%_TargetRate")])
def test_comparison_single_set_title_and_percent_names(shown, pct_bins, col):
    y, s = make(600, 16)
    res = sl.comparison_performance({"only": {"y_true": y, "y_score_dict": {"A": s, "B": -s}}}, pct_bins=pct_bins,
                                    save_path="")
    assert shown[0]._suptitle.get_text() == "A vs B Comparison"
    assert col in res.columns and list(res.index) == [0, 1]
