"""Curve statistics, score tables and module set-up of Velmora.Eval.score_lens."""
import inspect
import re

import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.score_lens as sl

AGG = getattr(sl, "__agg")
DIGIT_MAX = getattr(sl, "__calc_digit_max")
DIGIT_MIN = getattr(sl, "__calc_digit_min")

ALL = ["calc_pr", "summarize_pr", "plot_pr_curve", "calc_roc", "plot_ks_curve", "plot_roc_curve",
       "calc_equid_dist", "plot_kde_curve", "plot_dist_curve", "calc_equid_pct", "summarize_pct",
       "plot_pct_curve", "evaluate_performance", "evaluate_distribution", "comparison_performance",
       "calc_lift_apt"]
TIMED = ["calc_pr", "summarize_pr", "plot_pr_curve", "calc_roc", "summarize_roc", "plot_ks_curve",
         "plot_roc_curve", "plot_kde_curve", "calc_equid_dist", "calc_equid_pct", "calc_fixed_pct",
         "summarize_pct", "plot_dist_curve", "plot_cumdist_curve", "plot_pct_curve", "plot_cumpct_curve",
         "plot_gain_curve", "evaluate_performance", "evaluate_distribution", "comparison_performance",
         "calc_lift_apt"]


# ---------------------------------------------------------------- module set-up

def test_star_import_binds_exactly_all():
    ns = {}
    exec("from Velmora.Eval.score_lens import *", ns)
    assert sl.__all__ == ALL
    assert sorted(k for k in ns if k != "__builtins__") == sorted(ALL)
    assert callable(sl.summarize_roc) and callable(sl.plot_gain_curve)


@pytest.mark.parametrize("name", TIMED)
def test_public_functions_are_wrapped_with_real_signature(name):
    f = getattr(sl, name)
    bare = f.__wrapped__
    assert f is not bare
    assert f.__name__ == bare.__name__ == name
    assert f.__qualname__ == name and f.__module__ == "Velmora.Eval.score_lens"
    assert f.__doc__ == bare.__doc__
    assert inspect.signature(f) == inspect.signature(bare)
    assert "args" not in inspect.signature(f).parameters


def test_private_functions_are_plain_module_attributes():
    privates = [n for n in dir(sl) if n.startswith("__plot_")]
    assert len(privates) == 26
    for n in privates + ["__agg", "__calc_digit_max", "__calc_digit_min", "__evaluate_performance",
                         "__evaluate_distribution", "__comparison_performance", "resturct_gains"]:
        f = getattr(sl, n)
        assert f.__name__ == n and not hasattr(f, "__wrapped__")


def test_constants_and_shared_font_defaults():
    assert sl.palette == {
        "ClassicBlueRedGrey": ["#0099CC", "#FF6666", "#CCCCCC"],
        "ClassicGreyRed": ["#333333", "#CC0033"],
        "Colors": ["#0099CC", "#FF6666", "#99CC99", "#FF9966"],
        "MorandiDark": ["#965454", "#656565", "#6b5152"],
    }
    assert list(sl.fontdicts) == ["sub", "main"]
    assert sl.fontdicts["sub"] == {"suptitle": {"size": 16, "weight": "bold"}, "subtitle": {"size": 14},
                                   "axislabel": {"size": 12}, "legend": {"size": 10}}
    assert sl.fontdicts["main"]["legend"]["size"] == 14 == sl.fontdicts["main"]["axislabel"]["size"]
    main_default = inspect.signature(sl.plot_roc_curve).parameters["fontdicts"].default
    sub_default = inspect.signature(sl.evaluate_performance).parameters["fontdicts"].default
    assert main_default is sl.fontdicts["main"] and sub_default is sl.fontdicts["sub"]


def test_timeit_decorator_passes_calls_and_errors_through(capsys):
    def f(a, b=2):
        """doc"""
        if a is None:
            raise KeyError("boom")
        return a + b

    w = sl.timeit_decorator(f)
    assert w.__wrapped__ is f and w.__name__ == "f" and w.__doc__ == "doc"
    assert inspect.signature(w) == inspect.signature(f)
    assert w(1, b=5) == 6
    with pytest.raises(KeyError, match="boom"):
        w(None)
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("name, args", [
    ("evaluate_performance", ({},)),
    ("evaluate_distribution", ({},)),
    ("comparison_performance", ({},)),
    ("calc_lift_apt", ([0, 1], [0.1, 0.2], 1, 2, 0.1)),
])
def test_drivers_have_final_signatures(name, args):
    f = getattr(sl, name)
    params = list(inspect.signature(f).parameters)
    assert params[0] in ("datasets", "y_true")
    assert str(inspect.signature(sl.evaluate_performance)).startswith(
        "(datasets, dist_bins=20, pct_bins=10, square_figsize=5, fontdicts=")


# ---------------------------------------------------------------- ROC and P-R

def test_calc_roc_hand_case_and_summary():
    roc = sl.calc_roc([0, 0, 1, 1], [0.1, 0.2, 0.8, 0.9])
    assert list(roc.columns) == ["fpr", "tpr", "thresholds", "thresholds_percentile"]
    assert (roc.dtypes == "float64").all() and list(roc.index) == [0, 1, 2, 3]
    # Row 0 is the library's start point; its threshold depends on the version.
    np.testing.assert_array_equal(roc[["fpr", "tpr", "thresholds_percentile"]].to_numpy(),
                                  [[0, 0, 100], [0, 0.5, 100], [0, 1, 75], [1, 1, 25]])
    np.testing.assert_array_equal(roc["thresholds"].to_numpy()[1:], [0.9, 0.8, 0.1])
    info = sl.summarize_roc(roc)
    assert list(info) == ["auc", "ks_index", "ks_threshold", "ks"]
    assert (info["auc"], info["ks_index"], info["ks_threshold"], info["ks"]) == (1.0, 2, 0.8, 1.0)
    # Plain Python numbers, printed as a user reads them (no np.int64(2)).
    assert [type(v) for v in info.values()] == [float, int, float, float]
    assert repr(info) == "{'auc': 1.0, 'ks_index': 2, 'ks_threshold': 0.8, 'ks': 1.0}"


def test_calc_roc_drops_non_finite_rows_and_ignores_index():
    y = [0, 0, 1, 1, 1]
    s = [0.1, 0.2, 0.8, np.nan, 0.9]
    assert len(sl.calc_roc(y, s)) == 4
    base = sl.calc_roc(np.array([0, 0, 1, 1]), np.array([0.1, 0.2, 0.8, 0.9]))
    idx = [10, 3, 7, 1]
    pd.testing.assert_frame_equal(
        sl.calc_roc(pd.Series([0, 0, 1, 1], index=idx), pd.Series([0.1, 0.2, 0.8, 0.9], index=idx)), base)
    pd.testing.assert_frame_equal(
        sl.calc_roc(pd.Series([0, 0, 1, 1], index=idx), pd.Series([0.1, 0.2, 0.8, 0.9])), base)

    empty = sl.calc_roc([0, 1], [np.nan, np.nan])
    assert empty.empty and list(empty.columns) == ["fpr", "tpr", "thresholds", "thresholds_percentile"]
    assert all(np.isnan(v) for v in sl.summarize_roc(empty).values())


def test_summarize_roc_below_diagonal_and_ties():
    info = sl.summarize_roc(sl.calc_roc([1, 1, 0, 0], [0.1, 0.2, 0.8, 0.9]))
    assert info["ks"] == 1.0 and info["ks_index"] == 0
    tied = pd.DataFrame({"fpr": [0, 0, 0.5, 1], "tpr": [0, 0.5, 1, 1], "thresholds": [9, 3, 2, 1],
                         "thresholds_percentile": [100, 75, 50, 25]}, dtype=float)
    tied.loc[2, "fpr"] = 0.5
    tied.loc[1, "tpr"] = 0.5
    assert sl.summarize_roc(tied)["ks_index"] == 1  # 0.5 at rows 1 and 2: the earlier wins


@pytest.mark.parametrize("n, ties", [(5000, False), (5000, True)])
def test_roc_percentile_column_equals_mean_bit_for_bit(n, ties):
    rng = np.random.default_rng(n + ties)
    y = rng.integers(0, 2, n)
    s = rng.random(n) + 0.3 * y
    if ties:
        s = np.round(s, 2)
    roc = sl.calc_roc(y, s)
    expected = np.array([100 * np.mean(s <= t) for t in roc["thresholds"]])
    assert np.array_equal(roc["thresholds_percentile"].to_numpy(), expected)
    pr = sl.calc_pr(y, s)
    expected = np.array([100 * np.mean(s <= t) for t in pr["thresholds"]])
    assert np.array_equal(pr["thresholds_percentile"].to_numpy(), expected)


def test_calc_pr_hand_case_and_break_even():
    pr = sl.calc_pr(np.array([0, 0, 1, 1]), np.array([0.1, 0.2, 0.8, 0.9]))
    assert list(pr.columns) == ["precision", "recall", "thresholds", "thresholds_percentile"]
    np.testing.assert_allclose(pr["precision"], [0.5, 2 / 3, 1, 1, 1])
    np.testing.assert_array_equal(pr["recall"], [1, 1, 1, 0.5, 0])
    assert np.isnan(pr["thresholds"].iloc[-1])
    np.testing.assert_array_equal(pr["thresholds_percentile"], [25, 50, 75, 100, 0])
    assert sl.summarize_pr(pr) == {"bep_index": 2, "bep_threshold": 0.8, "bep_precision": 1.0, "bep_recall": 1.0}


def test_summarize_pr_reads_the_break_even_row_by_position():
    # The same table under another index (reversed, offset, repeated) has the
    # same break-even point, as plain Python numbers.
    pr = sl.calc_pr(np.array([0, 0, 1, 1]), np.array([0.1, 0.2, 0.8, 0.9]))
    base = sl.summarize_pr(pr)
    assert [type(v) for v in base.values()] == [int, float, float, float]
    for index in ([1, 0, 3, 2, 4], [10, 11, 12, 13, 14], [0, 0, 1, 1, 2], list("abcde")):
        assert sl.summarize_pr(pr.set_axis(index)) == base, index


def test_pr_leaves_out_rows_without_a_finite_score():
    # as calc_roc does: the curve and the thresholds' shares are those of the rows kept
    y = np.array([0, 1, 0, 1, 1, 0, 1])
    s = np.array([0.1, np.nan, 0.3, np.inf, 0.8, -np.inf, 0.9])
    keep = np.isfinite(s)
    want = sl.calc_pr(y[keep], s[keep])
    pd.testing.assert_frame_equal(sl.calc_pr(y, s), want)
    na = pd.Series([1, None, 3, None, 8, 2, 9], dtype="Int64")
    got = sl.calc_pr(pd.Series(y), na)
    pd.testing.assert_frame_equal(got, sl.calc_pr(y[na.notna()], na.dropna().to_numpy(dtype=float)))


def test_pr_errors():
    # A list is read as its numpy column, as every other score call reads it.
    pd.testing.assert_frame_equal(sl.calc_pr([0, 0, 1, 1], [0.1, 0.2, 0.8, 0.9]),
                                  sl.calc_pr(np.array([0, 0, 1, 1]), np.array([0.1, 0.2, 0.8, 0.9])))
    with pytest.raises(ValueError):
        sl.summarize_pr(pd.DataFrame({"precision": [], "recall": [], "thresholds": []}))


# ---------------------------------------------------------------- aggregation

@pytest.mark.parametrize("value, hi, lo", [
    (0.35, 1.0, 0), (0.05, 0.1, 0), (1, 1.0, 0), (100, 100.0, 0), (150, 1000.0, 0), (200, 1000.0, 0),
    (0, 0, 0), (-0.5, 0, -1.0), (-100, 0, -100.0), (-150, 0, -1000.0)])
def test_digit_bounds(value, hi, lo):
    assert DIGIT_MAX(value) == hi and DIGIT_MIN(value) == lo
    assert type(DIGIT_MAX(value)) is (int if hi == 0 else np.float64)


COLS = ["thresholds", "min_score", "max_score", "n", "proportion", "sum_true", "sum_score", "avg_true",
        "avg_score", "capture_rate", "cumsum_n", "cumsum_proportion", "cumsum_true", "cumsum_score",
        "cumavg_true", "cumavg_score"]


def test_agg_empty_category_missing_label_and_running_totals():
    df = pd.DataFrame({
        "y_true": [1, 0, 0, 1, 1, 0],
        "y_score": [0.1, 0.2, 0.7, 0.8, 0.9, 0.5],
        "thresholds": pd.Categorical([1, 1, 3, 3, 3, np.nan], categories=[0, 1, 2, 3], ordered=True),
    })
    t = AGG(df)
    assert list(t.columns) == COLS and list(t.index) == [0, 1, 2, 3]
    assert list(t["n"]) == [0, 2, 0, 3]
    assert np.isnan(t.loc[0, "min_score"]) and np.isnan(t.loc[0, "cumavg_true"])
    assert t.loc[2, "capture_rate"] == 0 and t.loc[2, "cumavg_true"] == t.loc[1, "cumavg_true"] == 0.5
    assert t["proportion"].sum() == pytest.approx(5 / 6)  # the unlabelled row counts in N only
    assert t["capture_rate"].sum() == pytest.approx(1.0)
    last = t.iloc[-1]
    assert (last["cumsum_n"], last["cumsum_true"], last["cumavg_true"]) == (5, 3, 0.6)


def test_agg_missing_target_and_no_event():
    df = pd.DataFrame({"y_true": [1, np.nan, 0], "y_score": [0.1, 0.2, 0.3], "thresholds": [1, 1, 2]})
    t = AGG(df)
    assert t["capture_rate"].isna().all()  # the plain sum is NaN
    assert list(t["n"]) == [1, 1] and t.loc[0, "avg_true"] == 1.0
    none = AGG(pd.DataFrame({"y_true": [0, 0], "y_score": [0.1, 0.3], "thresholds": [1, 2]}))
    assert none["capture_rate"].isna().all() and list(none["avg_true"]) == [0, 0]


def test_agg_grouped_totals_restart_per_group():
    df = pd.DataFrame({"y_true": [1, 0, 0, 1, 0], "y_score": [0.1, 0.9, 0.2, 0.8, 0.5],
                       "thresholds": [1, 2, 1, 2, 2], "y_group": ["b", "b", "a", "a", "a"]})
    t = AGG(df)
    assert list(t.columns) == ["y_group"] + COLS
    assert list(t["y_group"]) == ["a", "a", "b", "b"]
    assert list(t["cumsum_n"]) == [1.0, 3.0, 1.0, 2.0] and t["cumsum_n"].dtype == "float64"
    assert t["cumsum_proportion"].tolist() == pytest.approx([0.2, 0.6, 0.2, 0.4])
    assert t["proportion"].sum() == pytest.approx(1.0)


# ---------------------------------------------------------------- score tables

def test_equid_dist_edges_labels_and_placement():
    s = np.array([0.02, 0.1, 0.35, 0.5, 0.95, 0.97])
    y = np.array([0, 0, 1, 0, 1, 1])
    t = sl.calc_equid_dist(y, s)
    assert len(t) == 10
    np.testing.assert_allclose(t["thresholds"].astype(float), np.arange(1, 11) / 10)
    assert t["n"].tolist() == [1, 1, 0, 1, 0, 1, 0, 0, 0, 2]  # 0.1 -> label 0.2; 0.95 -> label 1.0
    neg = sl.calc_equid_dist([0, 1], [-3.2, 45])
    np.testing.assert_allclose(neg["thresholds"].astype(float), -10 + 11.0 * np.arange(1, 11))


def test_equid_dist_leaves_missing_scores_out():
    s = np.array([0.02, np.nan, 0.35, 0.97])
    t = sl.calc_equid_dist([0, 1, 1, 0], s)
    assert len(t) == 10 and t["n"].sum() == 3
    assert t["cumsum_proportion"].iloc[-1] == 1.0 and t["capture_rate"].sum() == 1.0


def test_equid_dist_grouped_shares_bins():
    y = np.array([0, 1, 0, 1, 1, 0])
    s = np.array([0.05, 0.15, 0.25, 0.55, 0.65, 0.95])
    t = sl.calc_equid_dist(y, s, pd.Series(["x", "x", "x", "y", "y", "y"], index=range(10, 16)))
    assert len(t) == 20 and t.groupby("y_group")["cumsum_n"].last().tolist() == [3, 3]


def test_equid_pct_bin_sizes():
    s = np.arange(25.0)
    t = sl.calc_equid_pct(np.zeros(25), s, bins=10)
    assert t["n"].tolist() == [2] * 9 + [7]
    few = sl.calc_equid_pct([0, 1, 1], [0.3, 0.2, 0.1], bins=10)
    assert few["thresholds"].tolist() == [100.0] and few["n"].tolist() == [3]


@pytest.mark.parametrize("bins", [3, 7, 10, 200])
def test_equid_pct_labels_keep_exact_percentages(bins):
    n = 1000
    rng = np.random.default_rng(bins)
    t = sl.calc_equid_pct(rng.integers(0, 2, n), rng.random(n), bins=bins)
    assert len(t) == bins
    assert t["thresholds"].tolist() == [100 * (k + 1) / bins for k in range(bins)]
    assert t["n"].sum() == n and t["gain"].iloc[-1] == pytest.approx(1.0)
    assert t["lift"].iloc[-1] == pytest.approx(1.0)


def _ten_ties(n):
    s = np.arange(n, dtype=float) // 7     # runs of seven tied scores, cut by most boundaries
    return (s % 3 == 0).astype("int64"), s


@pytest.mark.parametrize("case", ["distinct", "tied", "grouped", "tied, grouped"])
def test_equid_pct_cumulative_shares_end_at_exactly_one(case):
    # Ten bins of a tenth each: a running sum of the shares ends at
    # 0.9999999999999999; all the rows (and all the targets) make exactly 1.
    n = 1000
    y, s = _ten_ties(n) if "tied" in case else (np.arange(n) % 3 == 0, np.random.default_rng(4).random(n))
    g = np.where(np.arange(n) % 2 == 0, "a", "b") if "grouped" in case else None
    t = sl.calc_equid_pct(y.astype("int64"), s, g, bins=10)
    if g is None:
        assert t["cumsum_proportion"].iloc[-1] == 1.0 and t["gain"].iloc[-1] == 1.0
        np.testing.assert_allclose(t["cumsum_proportion"], t["cumsum_n"] / n, rtol=0, atol=0)
    else:
        last = t.groupby("y_group")["cumsum_proportion"].last()
        assert last.sum() == pytest.approx(1.0) and (last == t.groupby("y_group")["cumsum_n"].last() / n).all()
        assert t["gain"].iloc[-1] == 1.0


def test_lift_cutoff_all_rows_row_is_the_whole():
    y, s = _ten_ties(3000)
    r = sl.calc_lift_apt(y, s + np.random.default_rng(2).random(3000) * 1e-3, 0.5, 1.0, 0.1)
    whole = r[r["cumsum_n"] == 3000]
    assert len(whole) == 1 and whole["cumsum_proportion"].iloc[0] == 1.0


def test_equid_pct_descending_first_row_holds_top_scores():
    s = np.arange(100.0)
    y = (s >= 80).astype(int)
    t = sl.calc_equid_pct(y, s, bins=10, ascending=False)
    assert t.loc[0, "thresholds"] == 10.0 and t.loc[0, "min_score"] == 90
    assert t.loc[0, "gain"] == pytest.approx(0.5) and t.loc[0, "lift"] == pytest.approx(5.0)
    with pytest.raises(ValueError, match="^bins must be a positive integer, got 0$"):
        sl.calc_equid_pct(y, s, bins=0)


def test_fixed_pct_text_edges_order_and_bounds():
    s = np.array([0.0, 0.1, 0.4, 0.6, 0.9])
    y = np.array([0, 0, 1, 0, 1])
    ref = sl.calc_fixed_pct(y, s, None, bin_edges=[-np.inf, 0.3, 0.5, np.inf])
    alt = sl.calc_fixed_pct(y, s, None, bin_edges=["INF", 0.5, "-Inf", 0.3])
    pd.testing.assert_frame_equal(ref, alt)
    np.testing.assert_allclose(ref["thresholds"].astype(float), [100 / 3, 200 / 3, 100])
    with pytest.raises(ValueError, match=r"^calc_fixed_pct: 1 row\(s\) of column 'y_score' fall outside the bin edges$"):
        sl.calc_fixed_pct(y, s, bin_edges=[0.0, 0.5, 1.0])  # 0.0 is in no bin
    desc = sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, 0.2, 0.5, 0.8, np.inf], ascending=False)
    assert desc["thresholds"].astype(float).tolist() == [100.0, 75.0, 50.0, 25.0]
    assert desc["min_score"].tolist() == [0.0, 0.4, 0.6, 0.9]
    with pytest.raises(ValueError, match=r"^bin_edges cannot be None when using fixed pct bins\.$"):
        sl.calc_fixed_pct(y, s)


# The three score tables, with and without groups, on the edges their callers give.
TABLES = {
    "equid_pct": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=4),
    "equid_pct descending": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=4, ascending=False),
    "fixed_pct": lambda y, s, g: sl.calc_fixed_pct(y, s, g, bin_edges=["-inf", 500, 600, "inf"]),
    "fixed_pct descending": lambda y, s, g: sl.calc_fixed_pct(y, s, g, bin_edges=["-inf", 500, 600, "inf"],
                                                              ascending=False),
    "equid_dist": lambda y, s, g: sl.calc_equid_dist(y, s, g, bins=4),
}


def _points(n=300, seed=3):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 2, n), np.round(400 + 400 * rng.random(n), 1)


@pytest.mark.parametrize("grouped", [False, True], ids=["whole", "grouped"])
@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
def test_rows_without_a_score_are_left_out_of_the_score_tables(table, grouped):
    # 30 of 300 scores missing (all bads) and two infinite: the missing rows
    # went into the top-score bin of calc_equid_pct, and counted in the
    # shares of calc_fixed_pct (cumsum_proportion ended at 0.9).
    y, s = _points()
    s[:30], y[:30] = np.nan, 1
    s[30], s[31] = np.inf, -np.inf
    g = pd.Series(np.where(np.arange(300) % 3 == 0, "a", "b")) if grouped else None
    got = table(y, s, g)
    keep = np.isfinite(s)
    want = table(y[keep], s[keep], g[keep] if grouped else None)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert got["n"].sum() == 268 and got["sum_true"].sum() == y[keep].sum()
    assert got["capture_rate"].sum() == pytest.approx(1.0) and got["gain"].iloc[-1] == 1.0 \
        if "gain" in got else got["capture_rate"].sum() == pytest.approx(1.0)
    if not grouped:
        assert got["cumsum_proportion"].iloc[-1] == 1.0 and got["cumsum_n"].iloc[-1] == 268


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("table", ["equid_pct", "fixed_pct"])
def test_a_percentile_table_without_a_scored_row_is_empty(table):
    t = TABLES[table](np.array([0, 1, 1]), np.array([np.nan, np.inf, np.nan]), None)
    assert t.empty and list(t.columns)[-2:] == ["lift", "gain"]
    assert all(np.isnan(v) for v in sl.summarize_pct(t).values())


@pytest.mark.parametrize("edges", [
    [500, 600, 700],    # scores below 500 and above 700
    [700, 500],         # sorted into [500, 700]
    [600, 600],         # no width: no row
    [400.3, 800],       # the lowest score on the lowest edge
], ids=["narrow", "decreasing", "zero width", "lowest edge"])
def test_fixed_pct_refuses_edges_that_leave_scored_rows_out(edges):
    y, s = _points()
    s[np.argmin(s)] = 400.3
    s[:5] = np.nan   # left out, not refused
    outside = int((~((s > min(edges)) & (s <= max(edges))) & ~np.isnan(s)).sum())
    assert outside > 0
    msg = rf"^calc_fixed_pct: {outside} row\(s\) of column 'y_score' fall outside the bin edges$"
    for g in (None, np.where(np.arange(300) % 2 == 0, "a", "b")):
        with pytest.raises(ValueError, match=msg):
            sl.calc_fixed_pct(y, s, g, bin_edges=edges)


def _group_kinds():
    text = ["a", "b", "c"] * 20
    holed = list(text)
    holed[4] = None
    return {
        "object": (pd.Series(text, dtype=object), None),
        "str": (pd.Series(text, dtype="str"), "object"),
        "string": (pd.Series(text, dtype="string"), "object"),
        "string[pyarrow]": (pd.Series(text, dtype="string[pyarrow]"), "object"),
        "category": (pd.Series(text, dtype="category"), "object"),
        "string with NA": (pd.Series(holed, dtype="string"), "object with None"),
        "category with NA": (pd.Series(holed, dtype="category"), "object with None"),
        "object with None": (pd.Series(holed, dtype=object), None),
    }


@pytest.mark.parametrize("kind", list(_group_kinds()))
@pytest.mark.parametrize("table", ["equid_pct", "equid_pct descending", "fixed_pct", "equid_dist"])
def test_grouped_tables_read_every_text_group_kind_as_object(kind, table):
    # A pandas string group column ended in "boolean value of NA is
    # ambiguous" (pandas 3) / "cannot convert to 'bool'-dtype" (pandas 2.3).
    kinds = _group_kinds()
    g, ref = kinds[kind]
    rng = np.random.default_rng(4)
    y, s = rng.integers(0, 2, 60), np.round(450 + 100 * rng.random(60), 1)
    got = TABLES[table](y, s, g)
    want = TABLES[table](y, s, kinds[ref][0] if ref else g)
    pd.testing.assert_frame_equal(got.drop(columns="y_group"), want.drop(columns="y_group"), check_exact=True)
    assert got["y_group"].astype(object).tolist() == want["y_group"].astype(object).tolist()
    assert got["gain"].iloc[-1] == 1.0 if "gain" in got else True


def test_summarize_pct():
    t = sl.calc_equid_pct(np.arange(100) % 3 == 0, np.arange(100.0), bins=10)
    asc = sl.summarize_pct(t)
    assert asc == {"pct_bins": 10, "pct_interval": 10.0, "pct_top_avgTrue": t["avg_true"].iloc[-1],
                   "pct_btm_avgTrue": t["avg_true"].iloc[0]}
    desc = sl.summarize_pct(t, ascending=False)
    assert list(desc) == ["pct_bins", "pct_interval", "pct_top_captureRate", "pct_btm_captureRate"]
    assert desc["pct_top_captureRate"] == t["capture_rate"].iloc[-1]
    for flag in (True, False):
        empty = sl.summarize_pct(pd.DataFrame(), flag)
        assert list(empty) == ["pct_bins", "pct_interval", "pct_top_avgTrue", "pct_btm_avgTrue"]
        assert all(np.isnan(v) for v in empty.values())


# ---------------------------------------------------------------- a score held as an Index, a float target

_TIED = [.1, .2, .5, .5, .5, .5, .5, .5, .9, .95] * 3
_TIED_Y = [0, 1, 1, 0, 1, 0, 0, 1, 0, 1] * 3
_INDEX_KINDS = {
    "dates": pd.Series(pd.date_range("2020", periods=30)),
    "dates with a zone": pd.Series(pd.date_range("2020", periods=30, tz="UTC")),
    "durations": pd.Series(pd.to_timedelta(np.arange(30), "D")),
    "periods": pd.Series(pd.period_range("2020", periods=30, freq="D")),
    "object numbers": pd.Series(_TIED, dtype=object),
    "object ints with None": pd.Series([int(v * 10) for v in _TIED[:-1]] + [None], dtype=object),
    "text": pd.Series([str(v) for v in _TIED], dtype=object),
    "complex": pd.Series(np.array(_TIED) + 1j),
    "nullable floats": pd.Series(_TIED[:-1] + [None], dtype="Float64"),
}
_SCORE_CALLS = {
    "calc_roc": lambda y, s: sl.calc_roc(y, s),
    "calc_pr": lambda y, s: sl.calc_pr(y, s),
    "calc_equid_pct": lambda y, s: sl.calc_equid_pct(y, s, bins=4),
    "calc_fixed_pct": lambda y, s: sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, 0.3, 0.6, np.inf]),
    "calc_equid_dist": lambda y, s: sl.calc_equid_dist(y, s, bins=4),
    "calc_lift_apt": lambda y, s: sl.calc_lift_apt(y, s, 0.5, 2, 0.25),
    "evaluate_performance": lambda y, s: sl.evaluate_performance({"a": {"y_true": y, "y_score": s}},
                                                                 to_show=False, gains_table=False),
}


def _outcome(call, y, s):
    try:
        return call(y, s), None
    except Exception as e:          # noqa: BLE001 - the error is the outcome compared
        # The dtype named is the holder's own (pandas 3 makes an Index of
        # text a str Index where the Series is object).
        return None, (type(e), re.sub(r"got dtype \S+$", "got dtype", str(e)))


@pytest.mark.parametrize("call", _SCORE_CALLS.values(), ids=_SCORE_CALLS.keys())
@pytest.mark.parametrize("kind", _INDEX_KINDS.keys())
def test_a_score_given_as_an_index_or_a_pandas_array_meets_the_series_rule(kind, call):
    # An Index skipped the score rule: dates and durations were ranked by
    # calc_roc / calc_pr or ended in pandas' and numpy's texts, and an object
    # Index of numbers split tied bads by row order.
    y = pd.Series(_TIED_Y)
    series = _INDEX_KINDS[kind]
    want, want_error = _outcome(call, y, series)
    for held in (pd.Index(series), series.array):
        got, error = _outcome(call, y, held)
        assert error == want_error
        if want_error is None:
            pd.testing.assert_frame_equal(got, want)


def test_an_object_index_of_numbers_averages_tied_bads():
    t = sl.calc_equid_pct(pd.Series(_TIED_Y[:10]), pd.Index(_TIED[:10], dtype=object), bins=5)
    assert t["sum_true"].tolist() == [1.0, 1.0, 1.0, 1.0, 1.0]
    assert t["avg_true"].tolist() == [0.5] * 5


_FLOAT_TARGETS = ["float32", "Float32", "float[pyarrow]"]
_TARGET_CALLS = {
    "calc_lift_apt from 1": lambda y, s: sl.calc_lift_apt(y, s, 1, 3, 0.5),
    "calc_lift_apt below 1": lambda y, s: sl.calc_lift_apt(y, s, 0.5, 1, 0.1),
    "calc_equid_pct": lambda y, s: sl.calc_equid_pct(y, s, bins=10),
    "calc_fixed_pct": lambda y, s: sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, 550, 600, 650, np.inf]),
    "calc_equid_dist": lambda y, s: sl.calc_equid_dist(y, s, bins=10),
    "calc_roc": lambda y, s: sl.calc_roc(y, s),
    "calc_pr": lambda y, s: sl.calc_pr(y, s),
}


@pytest.mark.parametrize("name", _TARGET_CALLS.keys())
@pytest.mark.parametrize("dtype", _FLOAT_TARGETS)
def test_a_float32_target_counts_as_the_int64_target(dtype, name):
    # Counted in float32: calc_lift_apt's lift-1.0 row held 199 of 240 rows
    # (or none), the rates moved in the 8th digit.
    rng = np.random.default_rng(1)
    s = pd.Series(np.round(rng.normal(600, 50, 240)))
    y = pd.Series((rng.random(240) < 0.3).astype("int64"))
    call = _TARGET_CALLS[name]
    want = call(y, s)
    got = call(y.astype(dtype), s)
    pd.testing.assert_frame_equal(got, want, check_dtype=False, check_exact=True)
    if name == "calc_lift_apt from 1":
        assert got.set_index("lift").loc[1.0, "cumsum_n"] == 240


# ---------------------------------------------------------------- scores near the largest double

@pytest.mark.parametrize("table", ["equid_pct", "fixed_pct", "equid_dist", "equid_pct grouped"])
@pytest.mark.parametrize("scale", [1e306, 1e307, -1e307], ids=["1e306", "1e307", "-1e307"])
def test_the_cumulative_mean_score_stays_finite_near_the_largest_double(table, scale):
    # The cumulative sum leaves the double range: cumavg_score was inf (NaN
    # where both signs overflow) from 1e306 on.
    rng = np.random.default_rng(5)
    n = 400
    s = scale * rng.random(n)
    y = (rng.random(n) < 0.3).astype(int)
    group = np.where(rng.random(n) < 0.5, "a", "b") if "grouped" in table else None
    if table.startswith("equid_pct"):
        t = sl.calc_equid_pct(y, s, y_group=group, bins=10)
    elif table == "fixed_pct":
        t = sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, scale / 2, np.inf] if scale > 0 else [-np.inf, scale / 2, np.inf])
    else:
        t = sl.calc_equid_dist(y, s, bins=10)
    assert np.isfinite(t["cumavg_score"][t["cumsum_n"] > 0]).all()
    last = t.groupby("y_group").tail(1) if group is not None else t.tail(1)
    whole = [s[group == g] for g in last["y_group"]] if group is not None else [s]
    for got, values in zip(last["cumavg_score"], whole):
        assert got == pytest.approx(np.mean(values / 1024) * 1024, rel=1e-12)


@pytest.mark.parametrize("scores", [np.full(50, 1.7e308), 1.7e308 * (1 - np.linspace(0, 0.01, 50)),
                                    np.linspace(-1, 1, 50) * 1.7e308], ids=["constant", "near", "both signs"])
def test_evaluate_performance_refuses_scores_no_chart_draws(scores):
    # Ended in matplotlib's "arange: cannot compute length", numpy's "Too many
    # bins" or a singular matrix, with the figure half drawn.
    y = np.arange(50) % 2
    with pytest.raises(ValueError, match=r"^evaluate_performance: y_score of data set 'a' holds .*e\+308, beyond the "
                                         r"scores the charts draw \(at most 1e\+307 in magnitude\)"):
        sl.evaluate_performance({"a": {"y_true": y, "y_score": scores}}, to_show=False)
    if np.ptp(scores) > 0:
        ok = sl.evaluate_performance({"a": {"y_true": y, "y_score": scores / 20}}, to_show=False)
        assert np.isfinite(ok["avgScore"]).all()
