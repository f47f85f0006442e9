"""Counts a caller sets (bins, buckets, rounds, ...) are checked where the call is made: zero, a negative
number or a value that is no integer is a ValueError naming the argument, before any work is done."""
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
from Velmora.Eval import Perf_Ledger as pl
from Velmora.Eval import Verdict_Desk as vd
from Velmora.Eval import score_lens as sl
from Velmora.Feature import Drift_Gauge as dg
from Velmora.Feature import Spread_View as sv
from Velmora.Feature import Trait_Scout as ts
from Velmora.Model import Boost_Desk as bd
from Velmora.Model import Prune_Walk as pw
from Velmora.Sample import Cohort_Divider as cd
from Velmora.Sample import Shift_Tuner as st
from Velmora.WOE import Grade_Conductor as gc
from Velmora.WOE import Grade_Mapper as gm

rng = np.random.default_rng(7)
N = 200
DF = pd.DataFrame({"x": rng.normal(size=N), "s": rng.uniform(size=N), "y": rng.integers(0, 2, N),
                   "g": rng.choice(["a", "b"], N)})
Y, S = DF["y"].to_numpy(), DF["s"].to_numpy()


def desk():
    return vd.Model_Verdict_Desk(DF, "y", ["s"])


# (call taking the count, the argument's name)
CALLS = {
    "run_binning": (lambda v: ce.run_binning(DF, "x", nbins=v), "nbins"),
    "quick_binning": (lambda v: ce.quick_binning(DF, "x", nbins=v), "nbins"),
    "super_binning nbins": (lambda v: ce.super_binning(DF, "x", "y", nbins=v), "nbins"),
    "super_binning init_equi_bins": (lambda v: ce.super_binning(DF, "x", "y", init_equi_bins=v), "init_equi_bins"),
    "chi2_binning": (lambda v: ce.chi2_binning(DF, "x", nbins=v, tgt_name="y"), "nbins"),
    "Binning": (lambda v: ce.Binning(DF, "x", "y", init_equi_bins=v), "init_equi_bins"),
    "get_max_nbins": (lambda v: ce.get_max_nbins(DF, v), "nbins"),
    "NumVarBinning.equi_binning": (lambda v: ce.NumVarBinning("x").equi_binning(DF, bins=v), "bins"),
    "NumVarBinning.calc_equi_cutpoints": (lambda v: ce.NumVarBinning("x").calc_equi_cutpoints(DF, bins=v), "bins"),
    "NumVarBinning.auto_binning": (lambda v: ce.NumVarBinning("x").auto_binning(DF, "y", max_bins=v), "max_bins"),
    "calc_equid_pct": (lambda v: sl.calc_equid_pct(Y, S, bins=v), "bins"),
    "calc_equid_dist": (lambda v: sl.calc_equid_dist(Y, S, bins=v), "bins"),
    "plot_kde_curve": (lambda v: sl.plot_kde_curve(Y, {"m": S}, bins=v, to_show=False), "bins"),
    "evaluate_performance": (lambda v: sl.evaluate_performance({"d": (Y, S)}, pct_bins=v), "pct_bins"),
    "evaluate_distribution": (lambda v: sl.evaluate_distribution({"d": (Y, S)}, dist_bins=v), "dist_bins"),
    "comparison_performance": (lambda v: sl.comparison_performance({"d": (Y, {"m": S})}, pct_bins=v), "pct_bins"),
    "get_gains_table": (lambda v: pl.get_gains_table(DF, "y", nbins=v, score="s"), "nbins"),
    "get_gains_table_by_cust_metrics": (lambda v: pl.get_gains_table_by_cust_metrics(DF, "y", init_equi_bins=v),
                                        "init_equi_bins"),
    "cross_risk": (lambda v: pl.cross_risk(DF, ["s", "x"], "y", v), "nbins"),
    "GainsTableCalculator": (lambda v: pl.GainsTableCalculator(DF, "y", nbins=v), "nbins"),
    "PerformanceEvaluator": (lambda v: pl.PerformanceEvaluator("y", dist_bins=v), "dist_bins"),
    "get_perf_summary": (lambda v: pl.get_perf_summary(None, None, DF, "y", scr_name="s", pct_bins=v), "pct_bins"),
    "Model_Verdict_Desk": (lambda v: vd.Model_Verdict_Desk(DF, "y", ["s"], nbins=v), "nbins"),
    "model_perf_compare": (lambda v: desk().model_perf_compare(pct_bins=v), "pct_bins"),
    "get_gains_summary": (lambda v: desk().get_gains_summary(grp_nbins=v), "grp_nbins"),
    "get_cross_risk_summary": (lambda v: desk().get_cross_risk_summary(nbins=v), "nbins"),
    "run_variable_analysis_summary": (lambda v: desk().run_variable_analysis_summary(["x"], nbins=v), "nbins"),
    "calculate_psi": (lambda v: dg.calculate_psi(DF, DF, "x", buckets=v), "buckets"),
    "_calculate_single_psi": (lambda v: dg._calculate_single_psi(DF["x"], DF["x"], buckets=v), "buckets"),
    "calculate_within_psi": (lambda v: dg.calculate_within_psi(DF, "g", "x", buckets=v), "buckets"),
    "calculate_psi_within_dataset": (lambda v: dg.calculate_psi_within_dataset(DF, "g", ["x"], buckets=v),
                                     "buckets"),
    "calculate_multivar_psi_two_sets": (lambda v: dg.calculate_multivar_psi_two_sets(DF, DF, ["x"], buckets=v),
                                        "buckets"),
    "PSICalculator": (lambda v: dg.PSICalculator(buckets=v), "buckets"),
    "plot_distribution": (lambda v: sv.plot_distribution(DF, "x", nbins=v), "nbins"),
    "VarExtractionInsights": (lambda v: ts.VarExtractionInsights(DF, "y", "unused", nbins=v), "nbins"),
    "CorrelationFilter": (lambda v: ts.CorrelationFilter(DF, "y", init_equi_bins=v), "init_equi_bins"),
    "XGBoostModel.calibration_curve": (lambda v: bd.XGBoostModel({}).calibration_curve(DF[["x"]], Y, n_bins=v),
                                       "n_bins"),
    "backward_lgbm": (lambda v: pw.backward_lgbm(DF, ["x", "s"], "y", num_boost_round=v), "num_boost_round"),
    "backward_xgbm": (lambda v: pw.backward_xgbm(DF, ["x", "s"], "y", early_stopping_rounds=v),
                      "early_stopping_rounds"),
    "StratifiedSampler.sample": (lambda v: cd.StratifiedSampler().sample(DF, "y", n_samples=v), "n_samples"),
    "ShiftTuner.visualize_distribution_comparison": (
        lambda v: st.ShiftTuner().visualize_distribution_comparison(DF[["x"]], DF[["x"]], n_features=v),
        "n_features"),
    "Grade_Conductor.fit": (lambda v: gc.Grade_Conductor(DF, ["x"], dep="y").fit(nbins=v), "nbins"),
    "Grade_Conductor.update_woe": (lambda v: gc.Grade_Conductor(DF, ["x"], dep="y").update_woe(["x"], nbins=v),
                                   "nbins"),
    "WOETransformer": (lambda v: gm.WOETransformer(nbins=v), "nbins"),
    "get_woe_table": (lambda v: gm.get_woe_table(DF, "x", "y", nbins=v), "nbins"),
    "woe_transform": (lambda v: gm.woe_transform(DF, "x", "y", v), "nbins"),
    "woe_transformation": (lambda v: gm.woe_transformation(DF, ["x"], "y", nbins=v), "nbins"),
}


@pytest.mark.parametrize("bad", [0, -3, 0.5], ids=["zero", "negative", "fraction"])
@pytest.mark.parametrize("call", CALLS.keys())
def test_a_count_below_one_or_not_whole_is_refused_by_name(call, bad):
    fn, name = CALLS[call]
    before = DF.copy()
    with pytest.raises(ValueError, match=rf"^{name} must be a positive integer"):
        fn(bad)
    pd.testing.assert_frame_equal(DF, before)


@pytest.mark.parametrize("call, good", [
    ("run_binning", 3), ("run_binning", [-np.inf, 0.0, np.inf]), ("quick_binning", (-np.inf, 0.0, np.inf)),
    ("calc_equid_pct", np.int64(3)), ("calculate_psi", np.int64(3)), ("cross_risk", [2, 3]), ("get_woe_table", 1),
])
def test_counts_and_edge_lists_that_were_taken_still_pass(call, good):
    CALLS[call][0](good)


def test_the_mended_calc_equid_pct_message_names_the_value():
    with pytest.raises(ValueError, match=r"^bins must be a positive integer, got 0$"):
        sl.calc_equid_pct(Y, S, bins=0)
    with pytest.raises(ValueError, match=r"^bins must be a positive integer, got 2\.5$"):
        sl.calc_equid_pct(Y, S, bins=2.5)


# ---- one rule for every count: operator.index, never a bool or a float --------------------------------------

@pytest.mark.parametrize("bad", [True, np.float64(5.0), 5.0], ids=["True", "np.float64", "float"])
@pytest.mark.parametrize("call", [c for c in CALLS if not c.startswith("_")])
def test_a_bool_or_a_float_count_is_refused_by_name(call, bad):
    fn, name = CALLS[call]
    before = DF.copy()
    with pytest.raises(ValueError, match=rf"^{name} must be a positive integer.*, got {re.escape(repr(bad))}$"):
        fn(bad)
    pd.testing.assert_frame_equal(DF, before)


def _same(a, b):
    if isinstance(a, tuple):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            _same(x, y)
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    else:
        np.testing.assert_equal(a, b)


@pytest.mark.parametrize("call", ["run_binning", "quick_binning", "super_binning nbins", "get_gains_table",
                                  "cross_risk", "get_woe_table", "woe_transform", "calculate_psi", "calc_equid_pct"])
def test_a_numpy_integer_count_works_as_the_plain_int(call):
    fn = CALLS[call][0]
    _same(fn(np.int64(4)), fn(4))


def test_counts_handed_on_to_numpy_and_the_boosters_follow_the_same_rule():
    from Velmora.Sample import Decline_Guess as dgu
    with pytest.raises(ValueError, match=r"^n_parcels must be a positive integer, got 0$"):
        dgu.ParcelingInferrer(n_parcels=0)
    with pytest.raises(ValueError, match=r"^num_boost_round must be a positive integer, got True$"):
        pw.backward_lgbm(DF, ["x", "s"], "y", num_boost_round=True)
    with pytest.raises(ValueError, match=r"^buckets must be a positive integer, got 3\.9$"):
        dg.calculate_psi(DF, DF, "x", buckets=3.9)
    import matplotlib.pyplot as plt
    arr = DF[["x", "s"]].to_numpy()
    for n in (np.int64(2), 2):
        plt.close("all")
        st.ShiftTuner().visualize_distribution_comparison(arr, arr, n_features=n)
        assert len(plt.gcf().axes) == 2
    plt.close("all")
    with pytest.raises(ValueError, match=r"^n_features must be at most 1000, got 1099511627776$"):
        st.ShiftTuner().visualize_distribution_comparison(arr, arr, n_features=2**40)
    # the count is named as the caller wrote it, and a numpy integer is a count
    data = {"d": {"y_true": Y, "y_score": S}}
    got = sl.evaluate_performance(data, pct_bins=np.int64(5), dist_bins=np.int64(5), to_show=False)
    want = sl.evaluate_performance(data, pct_bins=5, dist_bins=5, to_show=False)
    plt.close("all")
    assert type(got) is type(want)
    with pytest.raises(ValueError, match=r"^pct_bins must be a positive integer, got np\.float64\(5\.0\)$"):
        sl.evaluate_performance({"d": (Y, S)}, pct_bins=np.float64(5.0), to_show=False)
