"""The entry points on the column kinds of dask_cases.kinds_frame (float32,
nullable Int64, pyarrow strings, a bool target, an index that is not a
RangeIndex, a mostly-distinct column): the dask path gives the pandas path's
results, and both paths follow one rule for float32 (widened to float64
first), bool targets (True is 1) and values near the largest doubles."""
import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine as CE  # noqa: E402
from Velmora.Core import Dask_Bridge as B  # noqa: E402
from Velmora.Eval import Perf_Ledger, score_lens  # noqa: E402
from Velmora.Feature import Drift_Gauge  # noqa: E402
from Velmora.WOE import Grade_Conductor as GC  # noqa: E402
from Velmora.WOE import Grade_Mapper as GM  # noqa: E402
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner  # noqa: E402
from dask_cases import CUTS, _same, _split, kinds_frame, local_cluster, scheduler, _small_gather  # noqa: E402,F401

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
