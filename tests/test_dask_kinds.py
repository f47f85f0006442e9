"""The entry points on the column kinds of dask_cases.kinds_frame (float32,
nullable Int64, pyarrow strings, a bool target, an index that is not a
RangeIndex, a mostly-distinct column): the dask path gives the pandas path's
results, and both paths follow one rule for float32 (widened to float64
first), bool targets (True is 1) and values near the largest doubles."""
import importlib.util
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine as CE  # noqa: E402
from Velmora.Core import Dask_Bridge as B  # noqa: E402
from Velmora.Eval import Perf_Ledger, score_lens  # noqa: E402
from Velmora.Feature import Drift_Gauge, Spread_View  # noqa: E402
from Velmora.WOE import Grade_Conductor as GC  # noqa: E402
from Velmora.WOE import Grade_Mapper as GM  # noqa: E402
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner  # noqa: E402
from dask_cases import (CUTS, READS, _same, _split, kinds_frame, local_cluster, parquet_read,  # noqa: E402,F401
                        scheduler, _small_gather)

DF = kinds_frame()
SPLITS = {"one": CUTS["one"], "degenerate": CUTS["degenerate"]}


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")


def _woe_table(frame):
    return GM.get_woe_table(frame, "f32", "y", nbins=5)[0]


def _psi(e, a):
    return Drift_Gauge.calculate_multivar_psi_two_sets(e, a, ["f32", "i64", "u"])


def _conductor(frame):
    gc = GC.Grade_Conductor(frame, ["f32", "u"], dep="y", missing_ref_value=-1)
    gc.fit(nbins=4)
    return gc.get_mapping_table(), gc.transform()


def _monotone(frame):
    """The binner's fitted tables (those it keeps for each feature) and its WOE columns."""
    b = MonotoneWOEBinner(["f32", "i64", "u", "cat"], "y", cate_feats=["cat"]).fit(frame)
    tables = {f: {k: v for k, v in r.items() if isinstance(v, pd.DataFrame)} for f, r in b._results.items()}
    return tables, b.apply_woe(frame)


def _pivot_of_cut(frame):
    """The target pivot of a binned column (a categorical of every bin, empty ones too)."""
    edges = [-np.inf, 50, 100, 200, 1000]
    cut = frame.u.map_partitions(pd.cut, edges) if B.is_dask(frame) else pd.cut(frame.u, edges)
    return CE.cre_pvt(frame.assign(b=cut), "b", "y")


CALLS = {
    "run_binning/f32": lambda d, o: CE.run_binning(d, "f32", nbins=6),
    "run_binning/f32/equal-width": lambda d, o: CE.run_binning(d, "f32", nbins=4, equal_freq=False),
    "run_binning/i64": lambda d, o: CE.run_binning(d, "i64", nbins=5),
    "run_binning/u": lambda d, o: CE.run_binning(d, "u", nbins=8),
    "super_binning/chi2/bool target": lambda d, o: CE.super_binning(d, "f32", "yb", nbins=6, chi2_method=True,
                                                                    return_edges=True),
    "chi2_binning/bool target": lambda d, o: CE.chi2_binning(d, "u", tgt_name="yb", nbins=5),
    "chi2_binning/f32/no missing": lambda d, o: CE.chi2_binning(d, "f32", tgt_name="y", nbins=5,
                                                                include_missing=False),
    "get_woe_table/f32": lambda d, o: _woe_table(d),
    "get_woe_table/u": lambda d, o: GM.get_woe_table(d, "u", "y", nbins=6)[0],
    "woe_transformation/f32+oot": lambda d, o: GM.woe_transformation(d, ["f32", "u"], "y", oot_df=o, nbins=4),
    "mapping_woe/f32": lambda d, o: GM.mapping_woe(
        d, ["f32"], GM.woe_transformation(DF, ["f32"], "y", nbins=4, ret_woe_table=True)[1]),
    "Grade_Conductor/f32": lambda d, o: _conductor(d),
    "gains/u": lambda d, o: Perf_Ledger.get_gains_table(d, dep="y", score="u"),
    "gains/f32": lambda d, o: Perf_Ledger.get_gains_table(d, dep="y", score="f32"),
    "psi": lambda d, o: _psi(d, o),
    "evaluate_performance/u,f32": lambda d, o: score_lens.evaluate_performance(
        {"u": {"y_true": d.y, "y_score": d.u}, "f32": {"y_true": d.y, "y_score": d.f32}}, to_show=False),
    "MonotoneWOEBinner": lambda d, o: _monotone(d),
    "cre_pvt/cat,bool target": lambda d, o: CE.cre_pvt(d, "cat", "yb"),
    "cre_pvt/i64": lambda d, o: CE.cre_pvt(d, "i64", "y"),
    "cre_pvt/binned": lambda d, o: _pivot_of_cut(d),
    "cre_pvt/category of unknown categories": lambda d, o: CE.cre_pvt(d.assign(g=d.g.astype("category")), "g", "y"),
    "cross_risk/f32,i64": lambda d, o: Perf_Ledger.cross_risk(d, ["f32", "i64"], "y", 4, agg_col="u",
                                                              agg_func=["sum", "max"]),
}


@pytest.mark.parametrize("cuts", SPLITS.values(), ids=SPLITS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_column_kinds_equal_pandas(call, cuts, scheduler):
    oot = DF.iloc[::-1]
    ref = call(DF.copy(), oot.copy())
    B.reset_gathered()
    got = call(_split(DF.copy(), cuts), _split(oot.copy(), [500]))
    _same(got, ref)


def _reads(parquet_read, how):
    """The training and out-of-time frames read back from Parquet, and the same rows in pandas."""
    (d, p), (do, po) = parquet_read(DF, "kinds", how), parquet_read(DF.iloc[::-1], "kinds-oot", how)
    return (d, do), (p, po)


@pytest.mark.parametrize("how", READS)
def test_parquet_reads_fuse_small_files(how, parquet_read):
    """The reads the cases below run on show the fault they guard against:
    a one-column selection is read in fewer partitions than the frame."""
    (ddf, _), (pdf, _) = _reads(parquet_read, how)
    assert len(ddf["u"].to_delayed()) < len(ddf.to_delayed()) == ddf.npartitions
    if how == "parquet":
        pd.testing.assert_frame_equal(pdf, DF)
    else:
        assert len(pdf) == len(DF) and not isinstance(pdf.index, pd.RangeIndex)


@pytest.mark.parametrize("how", READS)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_column_kinds_of_a_parquet_read_equal_pandas(call, how, parquet_read):
    (d, do), (p, po) = _reads(parquet_read, how)
    ref = call(p.copy(), po.copy())
    with dask.config.set(scheduler="sync"):
        _same(call(d, do), ref)


@pytest.mark.parametrize("cuts", SPLITS.values(), ids=SPLITS.keys())
def test_roc_of_a_mostly_distinct_score(cuts, scheduler):
    ddf = _split(DF, cuts)
    _same(score_lens.calc_roc(ddf.y, ddf.u), score_lens.calc_roc(DF.y, DF.u))


@pytest.mark.parametrize("rows", [1000, 8000])
def test_binned_tables_of_a_mostly_distinct_column_bring_back_a_bounded_pass(rows, scheduler):
    """What a pass brings to the driver does not grow with the number of
    distinct values when the result is binned: the gains table's distinct
    scores are counted where the merges run (990 distinct values were 8 KB
    of a pass result; 8,000 were 64 KB)."""
    df = pd.concat([DF] * (rows // len(DF)), ignore_index=True)
    df["u"] = np.random.default_rng(rows).permutation(rows) * 0.37
    ddf = _split(df, [rows // 3, rows // 2])
    for call in (lambda d: Perf_Ledger.get_gains_table(d, dep="y", score="u"),
                 lambda d: GM.get_woe_table(d, "u", "y", nbins=6)[0]):
        want = call(df)
        B.reset_gathered()
        _same(call(ddf), want)
        _small_gather(max_bytes=3 * 1024)


@pytest.mark.parametrize("cuts", [[], [700, 1500]], ids=["one", "three"])
def test_score_counts_of_a_mostly_distinct_score_come_back_in_bounded_ranges(cuts, scheduler, monkeypatch):
    """calc_roc and evaluate_performance cut a score with more distinct values
    than one pass may bring back into ranges by exact order statistics, one
    pass per range: 2,000 distinct scores at 60 per pass keep every pass
    result near 2 KB (one pass was 48 KB), and the results stay the pandas
    path's, ties at the range ends included."""
    rng = np.random.default_rng(7)
    df = pd.DataFrame({"y": rng.integers(0, 2, 2000), "u": rng.permutation(2000) * 0.37})
    df.loc[::9, "u"] = 4.07  # a run of ties across a cut
    df.loc[::50, "y"] = np.nan
    df.loc[3::50, "u"] = np.inf
    ddf = _split(df, cuts)
    monkeypatch.setattr(B, "_score_counts_per_pass", 60)
    calls = (lambda d: score_lens.calc_roc(d.y, d.u),
             lambda d: score_lens.evaluate_performance({"u": {"y_true": d.y, "y_score": d.u}}, to_show=False))
    for call in calls:
        want = call(df)
        B.reset_gathered()
        _same(call(ddf), want)
        _small_gather(max_bytes=3 * 1024)


def test_float32_is_binned_as_its_float64_values():
    """The one float32 rule: the column's values widened exactly to float64
    and rounded, interpolated and cut there, on both paths."""
    x = np.array([-0.87737, -2.34573, -0.77158, 0.02443], "float32")
    f32, f64 = pd.DataFrame({"x": x}), pd.DataFrame({"x": x.astype("float64")})
    want = CE.run_binning(f64, "x", nbins=2)[1]
    assert want[1] == -0.82448
    for frame in (f32, dd.from_pandas(f32, npartitions=1)):
        np.testing.assert_array_equal(CE.run_binning(frame, "x", nbins=2)[1], want)
    t32, t64 = (GM.get_woe_table(pd.DataFrame({"x": v, "y": [0, 1, 0, 1]}), "x", "y", nbins=2)[0] for v in (x, x.astype("float64")))
    pd.testing.assert_frame_equal(t32, t64, check_exact=True)
    assert t32["MIN"].dtype == np.float64


@pytest.mark.parametrize("equal_freq", [False, True])
def test_the_largest_doubles_are_finite(equal_freq):
    df = pd.DataFrame({"x": [1.797e308, 0.0, 1.0, 2.0, -1.797e308 if equal_freq else 3.0]})
    binned, edges = CE.run_binning(df.copy(), "x", equal_freq=equal_freq, nbins=2)
    assert np.isfinite(np.asarray(edges)[1:-1]).all()
    got = CE.run_binning(dd.from_pandas(df, npartitions=2), "x", equal_freq=equal_freq, nbins=2)
    np.testing.assert_array_equal(got[1], edges)
    pd.testing.assert_frame_equal(got[0].compute(), binned)
    assert binned["bin_num"].notna().all()


_BIG = [-1.797e308, -1.7969e308, 1.7969e308, 1.797e308]
NEAR_MAX = pd.DataFrame({"x": [v for v in _BIG for _ in range(4)] + list(np.arange(16.0)),
                         "g": np.arange(32) % 2}, index=pd.Index(np.arange(32) * 7 + 5, name="row"))
NEAR_MAX_EDGES = {"equal-frequency": 8,
                  "given": [-np.inf, -1.79695e308, -1.79685e308, 0.5, 1.79685e308, 1.79695e308, np.inf]}


@pytest.mark.parametrize("nbins", NEAR_MAX_EDGES.values(), ids=NEAR_MAX_EDGES.keys())
def test_edges_near_the_largest_doubles_keep_a_bin_each(nbins):
    """pandas rounds its interval labels, and edges a rounding step apart near
    +-1.8e308 round to one infinite label; the binning keeps one bin per pair
    of neighbouring edges, on the exact edges, on both paths, and PSI counts
    on those bins."""
    binned, edges = CE.quick_binning(NEAR_MAX.copy(), "x", nbins=nbins)
    cats = binned.cat.categories
    assert len(cats) == len(edges) - 1 == (8 if nbins == 8 else 6)
    np.testing.assert_array_equal(np.r_[cats.left, cats.right[-1]], edges)
    assert np.isfinite(np.asarray(edges)[1:-1]).all()
    got, got_edges = CE.quick_binning(_split(NEAR_MAX, [0, 9, 20]), "x", nbins=nbins)
    np.testing.assert_array_equal(got_edges, edges)
    pd.testing.assert_series_equal(got.compute(), binned)
    # The biggest doubles of either sign each get their own bin.
    assert binned.cat.codes.nunique() == len(cats)
    actual = NEAR_MAX.iloc[::-1]
    want = Drift_Gauge.calculate_psi(NEAR_MAX, actual, "x", buckets=8, return_details=True)
    _same(Drift_Gauge.calculate_psi(_split(NEAR_MAX, [0, 9]), _split(actual, [17]), "x", buckets=8,
                                    return_details=True), want)
    assert len(want[1]) == 8 and want[0] == 0.0  # the same values, one bin each


def test_bool_target_is_a_zero_one_target_in_the_chi_square_merge():
    ref = CE.chi2_binning(DF.copy(), "u", tgt_name="y", nbins=5)
    got = CE.chi2_binning(DF.copy(), "u", tgt_name="yb", nbins=5)
    assert got[1] == ref[1]
    pd.testing.assert_frame_equal(got[0].drop(columns=["y", "yb"]), ref[0].drop(columns=["y", "yb"]))
    edges = CE.super_binning(DF.copy(), "f32", "yb", chi2_method=True, return_edges=True)[1]
    assert edges == CE.super_binning(DF.copy(), "f32", "y", chi2_method=True, return_edges=True)[1]


TREE_CALLS = {
    "get_woe_table": lambda d: GM.get_woe_table(d, "f32", "y", tree_binning_seed=7),
    "woe_transform": lambda d: GM.woe_transform(d, "f32", "y", 5, tree_binning_seed=7),
    "WOETransformer": lambda d: GM.WOETransformer(tree_binning_seed=7).transform(d, ["f32"], "y"),
}


@pytest.mark.parametrize("call", TREE_CALLS.values(), ids=TREE_CALLS.keys())
def test_decision_tree_binning_is_refused_before_any_pass(call):
    B.reset_gathered()
    with pytest.raises(NotImplementedError, match="decision-tree binning needs the rows in memory"):
        call(_split(DF, CUTS["even7"]))
    assert B.last_gathered()[2] == 0


def test_column_kinds_on_the_session_cluster(local_cluster):
    distributed = pytest.importorskip("distributed")
    oot = DF.iloc[::-1]
    picked = ["chi2_binning/bool target", "woe_transformation/f32+oot", "mapping_woe/f32", "gains/u"]
    refs = {k: CALLS[k](DF.copy(), oot.copy()) for k in picked}
    with distributed.Client(local_cluster):
        for k in picked:
            _same(CALLS[k](_split(DF.copy(), CUTS["degenerate"]), _split(oot.copy(), [500])), refs[k])


def _distinct_scores(n, seed=5):
    rng = np.random.default_rng(seed)
    u = rng.permutation(n) * 0.37 + rng.random(n) * 0.1
    return pd.DataFrame({"y": (rng.random(n) < 0.3).astype("int64"), "u": u},
                        index=pd.Index(np.arange(n) * 3, name="row"))


@pytest.mark.serial
def test_driver_memory_of_a_mostly_distinct_score(local_cluster, monkeypatch):
    """What the driver allocates for calc_roc and evaluate_performance on a
    score of 40,000 distinct values (worker processes count them): the ROC
    table, the pass results and the figure's curves, about 40 and 100 bytes
    per distinct score.  tracemalloc also counts what the client's own threads
    allocate meanwhile (one measure saw 143 and 69): that only adds, so the
    least of three measures is kept, and the bounds leave room above it.
    seaborn's density estimate over every distinct score took the latter to
    215."""
    import tracemalloc
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    n = 40_000
    df = _distinct_scores(n)
    calls = {"calc_roc": (lambda d: score_lens.calc_roc(d.y, d.u), 60),
             "evaluate_performance": (lambda d: score_lens.evaluate_performance(
                 {"u": {"y_true": d.y, "y_score": d.u}}, to_show=False), 170)}
    with distributed.Client(local_cluster):
        ddf = dd.from_pandas(df, npartitions=4).persist()
        distributed.wait(ddf)
        for name, (call, bound) in calls.items():
            want = call(df)
            call(ddf)  # imports and caches out of the measure
            peaks = []
            for _ in range(3):
                tracemalloc.start()
                try:
                    got = call(ddf)
                    peaks.append(tracemalloc.get_traced_memory()[1])
                finally:
                    tracemalloc.stop()
                _same(got, want)
                del got
            peak = min(peaks)
            assert peak < bound * n, f"{name}: the driver allocated {peak / n:.0f} bytes per distinct score"


# ---------------------------------------------------------------- every entry point on every kind
#
# Each public entry point that takes a dask frame, run on each numeric column
# kind of kinds_frame (the variable or score, with a 0/1 or a bool target) and,
# where it takes a group or a categorical variable, the pyarrow-string column
# `cat`, on partitions that include empty ones and an index that is not a
# RangeIndex; the outcome (result, or the error's type and text) is the pandas
# path's.

KINDS = {"float32": ("f32", "yb"), "Int64": ("i64", "y"), "mostly-distinct": ("u", "yb")}
KIND_CUTS = [0, 0, 13, 400, 400]


def _models(x, t):
    """A monotone binner and a logistic model on its WOE columns (scorecard), and
    an LRMaster on the variable, fitted on pandas."""
    from sklearn.linear_model import LogisticRegression

    from Velmora.Model import Logit_Desk
    from Velmora.Model.Scorecard import Scorecard
    feats = [x, "cat"]
    binner = MonotoneWOEBinner(feats, t, cate_feats=["cat"]).fit(DF.copy())
    woe = binner.apply_woe(DF.copy())[[f + "_woe" for f in feats]]
    card = Scorecard(binner, LogisticRegression().fit(woe.fillna(0), DF[t]), rounding="nearest")
    train = DF.assign(**{x: DF[x].astype("float64")}).dropna(subset=[x])
    lr = Logit_Desk.LRMaster().fit(train, [x], t)
    boost = {}
    if importlib.util.find_spec("lightgbm") and importlib.util.find_spec("xgboost"):
        from Velmora.Model import Boost_Desk
        base = {"n_estimators": 10, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 5}
        feats = DF[[x, "g"]].astype("float64")
        for kind, cls, params in (("lgb", Boost_Desk.LightGBMModel, {**base, "num_threads": 1, "verbose": -1}),
                                  ("xgb", Boost_Desk.XGBoostModel, {**base, "n_jobs": 1})):
            y = DF[t].astype(int)
            twin = cls(params).fit(feats.iloc[:800], y.iloc[:800], feats.iloc[800:], y.iloc[800:])
            boost[kind] = (twin, Boost_Desk.GradientBoostingModel.from_fitted(twin.model))
    return card, lr, boost


def _boost(kind, method):
    def call(d, o, x, t):
        models = _MODELS[(x, t)][2]
        if not models:
            pytest.skip("lightgbm and xgboost are not installed")
        twin, facade = models[kind]
        return getattr(twin if method == "predict" else facade, method)(d[[x, "g"]])
    return call


def _perf_evaluator(d, o, x, t):
    ev = Perf_Ledger.PerformanceEvaluator(tgt_name=t, scr_name=x)
    ev.add_dataset("ins", d)
    ev.add_dataset("oot", o)
    return ev.evaluate(display=False, oot_grp_name="cat", min_data_size=10)


def _conductor_all(d, x, t, **fit_kw):
    gc = GC.Grade_Conductor(d, [x, "u"], dep=t, missing_ref_value=-1)
    gc.fit(nbins=4, **fit_kw)
    gc.update_woe([x], nbins=3, equal_freq=False)
    return gc.get_mapping_table(), gc.transform()


def _binner_all(d, x, t):
    b = MonotoneWOEBinner([x, "cat"], t, cate_feats=["cat"]).fit(d)
    return {f: b.get_final_bins()[f] for f in (x, "cat")}, b.apply_woe(d)


ENTRY_POINTS = {
    "run_binning": lambda d, o, x, t: CE.run_binning(d, x, nbins=5),
    "quick_binning": lambda d, o, x, t: CE.quick_binning(d, x, nbins=5),
    "super_binning": lambda d, o, x, t: CE.super_binning(d, x, t, nbins=5, return_edges=True),
    "super_binning/chi2": lambda d, o, x, t: CE.super_binning(d, x, t, nbins=6, chi2_method=True,
                                                             return_edges=True),
    "chi2_binning": lambda d, o, x, t: CE.chi2_binning(d, x, tgt_name=t, nbins=5),
    "calc_roc": lambda d, o, x, t: score_lens.calc_roc(d[t], d[x]),
    "evaluate_performance": lambda d, o, x, t: score_lens.evaluate_performance(
        {"s": {"y_true": d[t], "y_score": d[x]}}, to_show=False),
    "get_gains_table": lambda d, o, x, t: Perf_Ledger.get_gains_table(d, dep=t, score=x),
    "get_gains_table/group": lambda d, o, x, t: Perf_Ledger.get_gains_table(d, dep=t, score=x, grp_name="cat"),
    "get_perf_summary": lambda d, o, x, t: Perf_Ledger.get_perf_summary(d, o, o, t, scr_name=x, display=False),
    "PerformanceEvaluator": _perf_evaluator,
    "cross_risk": lambda d, o, x, t: Perf_Ledger.cross_risk(d, [x, "u"], t, 3, agg_col="u",
                                                            agg_func=["sum", "max", "mean"]),
    "_calculate_single_psi": lambda d, o, x, t: Drift_Gauge._calculate_single_psi(d[x], o[x], return_details=True),
    "calculate_psi/group": lambda d, o, x, t: Drift_Gauge.calculate_psi(d, o, x, group_by="cat",
                                                                        return_details=True),
    "calculate_multivar_psi_two_sets": lambda d, o, x, t: Drift_Gauge.calculate_multivar_psi_two_sets(d, o, [x]),
    "calculate_multigroup_psi_two_sets": lambda d, o, x, t: Drift_Gauge.calculate_multigroup_psi_two_sets(
        d, o, [x], group_name="cat", return_details=True),
    "PSICalculator": lambda d, o, x, t: Drift_Gauge.PSICalculator(buckets=5).calculate(d, o, [x], group_name="cat"),
    "calculate_within_psi": lambda d, o, x, t: Drift_Gauge.calculate_within_psi(d, "cat", x, benchmark="a",
                                                                                return_details=True),
    "calculate_psi_within_dataset": lambda d, o, x, t: Drift_Gauge.calculate_psi_within_dataset(
        d, "cat", [x], benchmark="a"),
    "proc_means_by_grp": lambda d, o, x, t: Spread_View.proc_means_by_grp(d, [x], ["cat"]),
    "get_gains_table/chi2": lambda d, o, x, t: Perf_Ledger.get_gains_table(d, dep=t, score=x, nbins=5,
                                                                          chi2_method=True),
    "cross_risk/chi2": lambda d, o, x, t: Perf_Ledger.cross_risk(d, [x, "u"], t, 4, chi2_method=True),
    "get_woe_table": lambda d, o, x, t: GM.get_woe_table(d, x, t, nbins=5),
    "get_woe_table/chi2": lambda d, o, x, t: GM.get_woe_table(d, x, t, nbins=5, chi2_config=(20, 0.9)),
    "woe_transformation/chi2": lambda d, o, x, t: GM.woe_transformation(d, [x, "u"], t, oot_df=o, nbins=4,
                                                                        chi2_config=(20, 0.9)),
    "Grade_Conductor/chi2": lambda d, o, x, t: _conductor_all(d, x, t, chi2_config=(20, 0.9)),
    "get_woe_table/group": lambda d, o, x, t: GM.get_woe_table(d, x, t, grp_name="cat", nbins=4),
    "woe_transform": lambda d, o, x, t: GM.woe_transform(d, x, t, 5, oot_df=o),
    "woe_transformation": lambda d, o, x, t: GM.woe_transformation(d, [x], t, oot_df=o, nbins=4,
                                                                   drop_bin_info=False),
    "mapping_woe": lambda d, o, x, t: GM.mapping_woe(
        d, [x], GM.woe_transformation(DF.copy(), [x], t, nbins=4, ret_woe_table=True)[1]),
    "WOETransformer": lambda d, o, x, t: GM.WOETransformer().transform(d, [x], t, oot_df=o),
    "Grade_Conductor": lambda d, o, x, t: _conductor_all(d, x, t),
    "MonotoneWOEBinner": lambda d, o, x, t: _binner_all(d, x, t),
    "Scorecard.score": lambda d, o, x, t: _MODELS[(x, t)][0].score(d, detail=True),
    # The logistic model takes no missing value: those rows are filled first (the column keeps its dtype).
    "LRMaster.predict_proba": lambda d, o, x, t: _MODELS[(x, t)][1].predict_proba(d[[x]].fillna(0)),
    "get_gains_table/model": lambda d, o, x, t: Perf_Ledger.get_gains_table(
        d.fillna({x: 0}), dep=t, model=_MODELS[(x, t)][1], varlist=[x]),
    "LightGBMModel.predict": _boost("lgb", "predict"),
    "XGBoostModel.predict": _boost("xgb", "predict"),
    "GradientBoostingModel.predict_proba": _boost("xgb", "predict_proba"),
}
_NEEDS_MODELS = {"Scorecard.score", "LRMaster.predict_proba", "get_gains_table/model", "LightGBMModel.predict",
                 "XGBoostModel.predict", "GradientBoostingModel.predict_proba"}
_MODELS = {}
# Refused on dask by name, before any pass, where pandas runs (docs/cluster.md).
REFUSED = {}


def _outcome(call):
    """What a call gives: its result with every lazy part computed, or the error."""
    def computed(r):
        if B.is_dask(r):
            return r.compute()
        if isinstance(r, dict):
            return {k: computed(v) for k, v in r.items()}
        if isinstance(r, (tuple, list)):
            return type(r)(computed(v) for v in r)
        return r
    try:
        return computed(call()), None
    except Exception as e:  # noqa: BLE001 - the error is the outcome compared
        return None, e


def _entry_equals_pandas(entry_name, kind_name, dask_frames, frames):
    """The entry point on the dask frames gives what it gives on the same rows
    in pandas: the result, or an error of the same type and text."""
    import matplotlib.pyplot as plt
    entry, (x, t) = ENTRY_POINTS[entry_name], KINDS[kind_name]
    if (x, t) not in _MODELS and entry_name in _NEEDS_MODELS:
        _MODELS[(x, t)] = _models(x, t)
    B.reset_gathered()
    if (entry_name, kind_name) in REFUSED:
        with pytest.raises(NotImplementedError, match="sample to pandas"):
            entry(*dask_frames, x, t)
        assert B.last_gathered()[2] == 0
        assert REFUSED[(entry_name, kind_name)] in (Path(__file__).parents[1] / "docs" / "cluster.md").read_text()
        return
    want, want_err = _outcome(lambda: entry(*(f.copy() for f in frames), x, t))
    with dask.config.set(scheduler="sync"):
        got, got_err = _outcome(lambda: entry(*dask_frames, x, t))
    plt.close("all")
    if want_err is not None or got_err is not None:
        assert type(got_err) is type(want_err) and str(got_err) == str(want_err), (got_err, want_err)
        return
    _same(got, want)


@pytest.mark.parametrize("kind_name", KINDS.keys())
@pytest.mark.parametrize("entry_name", ENTRY_POINTS.keys())
def test_every_entry_point_on_every_column_kind(entry_name, kind_name, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    oot = DF.iloc[::-1]
    _entry_equals_pandas(entry_name, kind_name, (_split(DF.copy(), KIND_CUTS), _split(oot.copy(), [0, 500])),
                         (DF, oot))


# Every entry point on the Parquet reads: each column kind read with fsspec,
# the float32 kind also through pyarrow's file system.
PARQUET_CASES = [(k, "parquet") for k in KINDS] + [("float32", "parquet/arrow")]


# pyarrow's file system reads a pyarrow-string column as object values while
# the frame's dtypes say string: proc_means_by_grp labels its groups with the
# dtype the frame declares, pandas with the values' own.
KNOWN = {("proc_means_by_grp", "float32", "parquet/arrow"): "group labels take the declared string dtype"}


def _parquet_params():
    for entry in ENTRY_POINTS:
        for kind, how in PARQUET_CASES:
            marks = [pytest.mark.xfail(reason=KNOWN[(entry, kind, how)], strict=True)] if (entry, kind, how) in KNOWN else []
            yield pytest.param(entry, kind, how, marks=marks, id=f"{entry}-{kind}-{how}")


@pytest.mark.parametrize("entry_name,kind_name,how", _parquet_params())
def test_every_entry_point_on_a_parquet_read(entry_name, kind_name, how, monkeypatch, parquet_read):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    dask_frames, frames = _reads(parquet_read, how)
    _entry_equals_pandas(entry_name, kind_name, dask_frames, frames)


# ---------------------------------------------------------------- a frame a filter emptied

EMPTIED = {
    "woe_transformation": lambda d: GM.woe_transformation(d, ["f32", "u"], "y", nbins=4),
    "apply_woe": lambda d: _EMPTY_BINNER[0].apply_woe(d),
    "super_binning/chi2": lambda d: CE.super_binning(d, "f32", "y", chi2_method=True),
    "chi2_binning": lambda d: CE.chi2_binning(d, "u", tgt_name="y", include_missing=False),
    "run_binning": lambda d: CE.run_binning(d, "f32", nbins=4),
}
_EMPTY_BINNER = []


@pytest.mark.parametrize("call", EMPTIED.values(), ids=EMPTIED.keys())
def test_a_frame_a_filter_emptied_equals_pandas(call, parquet_read, monkeypatch):
    """The same result (tables' dtypes, the frame's index kind) or the same
    named error on both paths."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    if not _EMPTY_BINNER:
        _EMPTY_BINNER.append(MonotoneWOEBinner(["f32", "u"], "y").fit(DF.copy()))
    (d, _), (p, _) = _reads(parquet_read, "parquet")
    want, want_err = _outcome(lambda: call(p[p.u > 1e9].copy()))
    with dask.config.set(scheduler="sync"):
        got, got_err = _outcome(lambda: call(d[d.u > 1e9]))
    if want_err is not None or got_err is not None:
        assert isinstance(want_err, ValueError), want_err
        assert type(got_err) is type(want_err) and str(got_err) == str(want_err), (got_err, want_err)
        return
    _same(got, want)


@pytest.mark.parametrize("how", ["from_pandas", *READS])
def test_a_text_target_is_refused_naming_the_values_pandas_names(how, parquet_read, monkeypatch):
    """The refusal names the first values other than 0 and 1 in row order, and "..." when there are more, as
    the pandas road names them; before, a multi-partition frame named them in the order of dask's distinct."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    rng = np.random.default_rng(4)
    n = 300
    df = pd.DataFrame({"x": rng.integers(0, 4, n), "y": rng.choice(["zeta", "bad", "good", "alpha", "mid"], n)})
    with dask.config.set(scheduler="sync"):
        if how == "from_pandas":
            ddf, rows = dd.from_pandas(df, npartitions=3), df
        else:
            ddf, rows = parquet_read(df, "text-target", how, cuts=[5, 100])
        want = str(pytest.raises(ValueError, CE.cre_pvt, rows, "x", "y").value)
        assert want.endswith(", ...")
        with pytest.raises(ValueError) as got:
            CE.cre_pvt(ddf, "x", "y")
    assert str(got.value) == want
