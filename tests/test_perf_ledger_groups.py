"""Per-group gains tables, the calculator class, tie rates and the module's top level."""
import inspect

import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.Perf_Ledger as pl

SUMMARY = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]


@pytest.fixture
def grouped():
    # Group A has 30 rows (one short of min_data_size=31), B and C 31 or more;
    # C's scores sit on a shifted scale so shared edges are visible.
    rng = np.random.default_rng(3)
    parts = []
    for g, n, shift in [("C", 60, 0.5), ("A", 30, 0.0), ("B", 31, 0.0)]:
        s = rng.random(n) + shift
        parts.append(pd.DataFrame({"g": g, "s": s, "y": (rng.random(n) < s / 2).astype(int)}))
    return pd.concat(parts, ignore_index=True)


def _labels(t):
    return t.index.get_level_values("_bin_range").tolist()


def test_group_filter_order_and_column(grouped):
    t = pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=31)
    assert t["g"].unique().tolist() == ["B", "C"]           # ascending, A left out, each once
    assert list(t.columns)[-1] == "g"
    assert t.index.names == ["_bin_num", "_bin_range"]
    assert t.groupby("g")["N"].sum().to_dict() == {"B": 31, "C": 60}
    # Later groups use the first group's edges.
    b, c = t[t["g"] == "B"], t[t["g"] == "C"]
    assert set(_labels(c)) <= set(_labels(b))
    named = pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=30,
                               grp_colname="segment", withSummary=True)
    assert named["segment"].unique().tolist() == ["A", "B", "C"]
    assert "Grand Summary" not in named.index.get_level_values(0)


def test_unsynced_groups_bin_by_themselves(grouped):
    t = pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=31, sync_range=False)
    own = pl.get_gains_table(grouped[grouped["g"] == "C"].copy(), "y", score="s", nbins=3)
    pd.testing.assert_frame_equal(t[t["g"] == "C"].drop(columns="g"), own)


def test_grouped_summary_rows_and_whole_group_edges(grouped):
    kw = dict(score="s", nbins=3, grp_name="g", min_data_size=31, retSummary=True)
    t = pl.get_gains_table(grouped, "y", **kw)
    assert list(t.columns) == SUMMARY + ["g"] and t.index.tolist() == [0, 0]
    first_own = pl.get_gains_table(grouped[grouped["g"] == "B"].copy(), "y", score="s", nbins=3, retSummary=True)
    pd.testing.assert_frame_equal(t.iloc[[0]].drop(columns="g"), first_own)
    # wholeGroup: C is cut at the whole data's edges instead of B's.
    whole = pl.get_gains_table(grouped.copy(), "y", score="s", nbins=3)
    edges = pl.get_bin_range_list(whole.reset_index())
    c_whole = pl.get_gains_table(grouped[grouped["g"] == "C"].copy(), "y", score="s", nbins=edges,
                                 equal_freq=False, retSummary=True)
    tw = pl.get_gains_table(grouped, "y", wholeGroup=True, **kw)
    pd.testing.assert_frame_equal(tw.iloc[[1]].drop(columns="g"), c_whole)
    assert not tw.iloc[1].equals(t.iloc[1])
    # Without retSummary, wholeGroup changes nothing.
    a = pl.get_gains_table(grouped.copy(), "y", score="s", nbins=3, grp_name="g", min_data_size=31)
    b = pl.get_gains_table(grouped.copy(), "y", score="s", nbins=3, grp_name="g", min_data_size=31, wholeGroup=True)
    pd.testing.assert_frame_equal(a, b)


@pytest.mark.parametrize("ret_summary", [False, True])
def test_no_group_qualifies(grouped, ret_summary):
    t = pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=1000,
                           retSummary=ret_summary)
    assert len(t) == 0
    assert list(t.columns)[-1] == "g"
    assert list(t.columns)[:-1] == (SUMMARY if ret_summary else list(pl.get_gains_table(
        grouped.copy(), "y", score="s", nbins=3).columns))
    assert isinstance(t.index, pd.MultiIndex) and t.index.names == ["_bin_num", "_bin_range"]


def test_missing_group_value_is_last_group(grouped):
    grouped["g"] = grouped["g"].astype(object)
    grouped.loc[grouped["g"] == "A", "g"] = np.nan
    t = pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=30, retSummary=True)
    assert t["g"].iloc[:2].tolist() == ["B", "C"] and pd.isna(t["g"].iloc[2]) and len(t) == 3


def test_grouped_model_scoring_leaves_caller_frame(grouped):
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(grouped[["s"]], grouped["y"])
    t = pl.get_gains_table(grouped, "y", model=model, varlist=["s"], nbins=3, grp_name="g", min_data_size=31)
    assert t["g"].unique().tolist() == ["B", "C"]
    assert "_mdl_scr" not in grouped.columns
    pl.get_gains_table(grouped, "y", model=model, varlist=["s"], nbins=3)
    assert "_mdl_scr" in grouped.columns


def test_missing_group_column(grouped):
    with pytest.raises(KeyError):
        pl.get_gains_table(grouped, "y", score="s", grp_name="nope")


def test_calculator(grouped):
    calc = pl.GainsTableCalculator(grouped, "y", score="s", nbins=3)
    assert calc.data is grouped and calc.init_equi_bins == 100 and calc.ascending is False
    default_spec = inspect.signature(pl.GainsTableCalculator.__init__).parameters["spec_values"].default
    assert calc.spec_values is default_spec
    assert len(calc.calculate()) == 3
    calc.nbins = 2
    assert len(calc.calculate()) == 2
    t = calc.calculate(grp_name="g", min_data_size=31, grp_colname="G", retSummary=True)
    assert t["G"].tolist() == ["B", "C"]
    del calc.ascending
    with pytest.raises(AttributeError):
        calc.calculate()


@pytest.mark.parametrize("scores, tie, unique", [
    ([1, 1, 2, 3, 4, 5, 6, 7], 1 / 8, 7 / 8),
    ([5, 5, 5, 5], 0.75, 0.25),
    ([3.5], 0.0, 1.0),
])
def test_tie_and_unique_rates(scores, tie, unique):
    df = pd.DataFrame({"score": scores})
    assert pl.tie_score_rate(df, "score") == pytest.approx(tie)
    assert pl.score_unique_rate(df, df["score"]) == pytest.approx(unique)
    assert pl.score_unique_rate(None, scores) == pytest.approx(unique)
    assert pl.tie_score_rate(df, "score") + pl.score_unique_rate(df, df["score"]) == pytest.approx(1.0)


def test_tie_rate_errors():
    # No rows: no rate (NaN), not a division by zero.
    assert np.isnan(pl.tie_score_rate(pd.DataFrame({"score": []}), "score"))
    assert np.isnan(pl.score_unique_rate(None, []))
    with pytest.raises(KeyError):
        pl.tie_score_rate(pd.DataFrame({"a": [1]}), "score")
    with pytest.raises(TypeError):
        pl.tie_score_rate(pd.DataFrame({"a": [1]}))


def test_module_top_level():
    names = [n for n in vars(pl) if not n.startswith("__")]
    assert names == [
        "logging", "os", "np", "pd", "get_bin_range_list", "super_binning", "load_model", "calc_iv", "calc_woe",
        "evaluate_performance", "_get_gains_table_scr", "_get_gains_table_single", "_get_perf_summary_single",
        "_get_gains_by_custom_metrics_scr", "_get_cust_gains_table_single", "get_gains_table",
        "get_perf_summary", "cross_risk", "_cross_part", "_cross_merge", "_skip_missing_extreme", "_cross_aggregate",
        "get_gains_table_by_cust_metrics", "tie_score_rate",
        "score_unique_rate", "GainsTableCalculator", "PerformanceEvaluator", "_evaluator_wave_rows"]
    sig = inspect.signature(pl.get_gains_table)
    assert list(sig.parameters) == [
        "data", "dep", "nbins", "precision", "min_bin_prop", "include_missing", "score", "model", "varlist",
        "equal_freq", "chi2_method", "grp_name", "min_data_size", "grp_colname", "sync_range", "chi2_p",
        "init_equi_bins", "fillna", "spec_values", "retSummary", "tree_binning", "random_state", "ascending",
        "withSummary", "wholeGroup", "add_func"]
    assert sig.parameters["init_equi_bins"].default == 100
    assert inspect.signature(pl._get_gains_table_scr).parameters["init_equi_bins"].default == 2000
    # Each function holds its own default list.
    d1 = inspect.signature(pl.get_gains_table).parameters["spec_values"].default
    d2 = inspect.signature(pl._get_gains_table_single).parameters["spec_values"].default
    assert d1 == [] and d1 is not d2
    assert pl.GainsTableCalculator.__module__ == "Velmora.Eval.Perf_Ledger"
    assert pl.get_gains_table.__doc__ and pl.GainsTableCalculator.__doc__



@pytest.mark.parametrize("fn, kw", [
    (pl.get_gains_table, dict(retSummary=True, wholeGroup=True)),
    (pl.get_gains_table_by_cust_metrics, dict(eval_metrics=["s"])),
])
@pytest.mark.parametrize("grp", ["s", "y"])
def test_group_by_score_or_target_refused(grouped, fn, kw, grp):
    grouped.loc[:9, "s"] = np.nan      # grouping by the score: the missing-score group fails
    before = grouped.copy()
    with pytest.raises(ValueError, match=f"grp_name and .* must be different columns, both are '{grp}'"):
        fn(grouped, "y", score="s", grp_name=grp, min_data_size=1, **kw)
    pd.testing.assert_frame_equal(grouped, before)


def test_grouped_whole_data_passes_leave_caller_frame(grouped):
    from sklearn.linear_model import LogisticRegression

    grouped["x"] = np.arange(len(grouped)) % 7
    grouped.loc[grouped["g"] == "C", "s"] = np.nan   # the last group fails after the whole-data edges
    before = grouped.copy()
    with pytest.raises(ValueError, match="no non-missing values"):
        pl.get_gains_table(grouped, "y", score="s", nbins=3, grp_name="g", min_data_size=31, retSummary=True,
                           wholeGroup=True)
    pd.testing.assert_frame_equal(grouped, before)
    # No group qualifies: the whole data only lends its columns.
    model = LogisticRegression().fit(grouped[["x"]], grouped["y"])
    for fn in (pl.get_gains_table, pl.get_gains_table_by_cust_metrics):
        kw = {"eval_metrics": ["x"]} if fn is pl.get_gains_table_by_cust_metrics else {}
        t = fn(grouped, "y", model=model, varlist=["x"], nbins=3, grp_name="g", min_data_size=1000, **kw)
        assert t.empty and list(t.columns)[-1] == "g"
    pd.testing.assert_frame_equal(grouped, before)
