"""Chi-square binning and cross-risk tables on dask collections: the same
edges and tables as on pandas, bit for bit, whatever the partitioning and the
scheduler, with only merged counts and cell statistics brought to the driver."""
import re
import warnings
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine, Dask_Bridge  # noqa: E402
from Velmora.Eval import Perf_Ledger  # noqa: E402
from dask_cases import CUTS, _split, scheduler, _small_gather, local_cluster  # noqa: E402,F401


def _frame():
    """1,000 rows whose first rows make degenerate partitions under the cuts
    below: 12 missing scores, one row, then 40 rows of one class; ties
    (scores on a 0.01 grid), -0.0, missing targets and amounts elsewhere."""
    rng = np.random.default_rng(11)
    n = 1000
    s = np.round(rng.normal(size=n), 2)
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * s))).astype(float)
    s[:12] = np.nan
    y[13:53] = 1.0
    s[62] = -0.0
    y[70:75] = np.nan
    amt = np.round(rng.gamma(2.0, 1000.0, n), 2) + 0.1
    amt[100:130] = np.nan
    amt[500:510] = 1e16                       # float sums that lose bits when added in another order
    return pd.DataFrame({
        "y": y, "s": s, "s2": np.round(rng.random(n) * 100, 1), "g": np.arange(n) % 4,
        "amt": amt, "cnt": rng.integers(1, 5, n), "flag": rng.random(n) < 0.3,
    })


# ---- chi-square binning --------------------------------------------------------------

CHI2 = {
    "missing kept": dict(nbins=6),
    "missing dropped": dict(nbins=5, include_missing=False, min_bin_prop=0.02),
    "special, descending": dict(nbins=8, spec_values=[0.0], ascending=False, chi2_p=0.9),
    "equal width": dict(nbins=10, equal_freq=False, precision=2),
}


@pytest.mark.parametrize("kw", CHI2.values(), ids=CHI2.keys())
@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
def test_super_binning_chi2_equals_pandas(cuts, kw, scheduler):
    df = _frame()
    ref, ref_edges = Cut_Engine.super_binning(df.copy(), "s", "y", chi2_method=True, return_edges=True, **kw)
    ddf = _split(df, cuts)
    Dask_Bridge.reset_gathered()
    got, edges = Cut_Engine.super_binning(ddf, "s", "y", chi2_method=True, return_edges=True, **kw)
    _small_gather()
    assert Dask_Bridge.is_dask(got)             # the bin columns come lazily
    assert edges == ref_edges
    pd.testing.assert_frame_equal(got.compute(), ref)


@pytest.mark.parametrize("cuts", [CUTS["one"], CUTS["degenerate"]], ids=["one", "degenerate"])
def test_chi2_binning_from_given_points_equals_pandas(cuts, scheduler):
    df = _frame()
    kw = dict(tgt_name="y", nbins=5, init_points=list(np.round(np.linspace(-2.5, 2.5, 40), 3)),
              spec_values=[-999.0])
    ref, ref_edges = Cut_Engine.chi2_binning(df, "s", **kw)
    got, edges = Cut_Engine.chi2_binning(_split(df, cuts), "s", **kw)
    _small_gather()
    assert edges == ref_edges
    pd.testing.assert_frame_equal(got.compute(), ref)


OWN_CUTS = {
    "equal frequency": dict(nbins=6),
    "equal width, dropped": dict(nbins=5, equal_freq=False, include_missing=False, init_equi_bins=50),
    "few values": dict(column="g", nbins=3, init_equi_bins=10),
    "ints, special": dict(column="cnt", nbins=3, init_equi_bins=2, spec_values=[4]),
}


@pytest.mark.parametrize("kw", OWN_CUTS.values(), ids=OWN_CUTS.keys())
@pytest.mark.parametrize("cuts", [CUTS["one"], CUTS["degenerate"], CUTS["tiny"]], ids=["one", "degenerate", "tiny"])
def test_chi2_binning_own_initial_cuts_equal_pandas(cuts, kw, scheduler):
    df = _frame()
    kw = dict(kw)
    column = kw.pop("column", "s")
    ref, ref_edges = Cut_Engine.chi2_binning(df, column, tgt_name="y", **kw)
    Dask_Bridge.reset_gathered()
    got, edges = Cut_Engine.chi2_binning(_split(df, cuts), column, tgt_name="y", **kw)
    _small_gather()
    assert edges == ref_edges
    pd.testing.assert_frame_equal(got.compute(), ref)


def test_chi2_binning_refusals_on_dask():
    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    Dask_Bridge.reset_gathered()
    with pytest.raises(KeyError):
        Cut_Engine.super_binning(ddf, "s", "nope", chi2_method=True)
    with pytest.raises(ValueError, match="chi2_p"):
        Cut_Engine.super_binning(ddf, "s", "y", chi2_method=True, chi2_p=1.5)
    assert Dask_Bridge.last_gathered()[2] == 0          # no pass ran
    # One class only: nothing for the merge to compare, named on both paths.
    one = _split(df.assign(y=1.0), CUTS["even7"])
    with pytest.raises(ValueError, match=r"holds only 1 \(bad\) in the rows to bin"):
        Cut_Engine.super_binning(one, "s", "y", chi2_method=True)
    with pytest.raises(ValueError, match=r"holds only 1 \(bad\) in the rows to bin"):
        Cut_Engine.super_binning(df.assign(y=1.0), "s", "y", chi2_method=True)


# ---- cross_risk -------------------------------------------------------------------

CROSS = {
    "bad rate": dict(nbins=5),
    "every merge": dict(nbins=[4, 3], agg_col="amt", agg_func=["count", "sum", "mean", "min", "max"]),
    "int": dict(nbins=3, agg_col="cnt", agg_func=["sum", "mean", "min", "max"]),
    "bool": dict(nbins=3, agg_col="flag", agg_func=["sum", "mean", "count"]),
    "ratio with counts": dict(nbins=4, agg_func={"func": "ratio", "numerator": "amt", "denominator": "cnt",
                                                 "return_count": True, "return_count_pct": True}),
    "ratio all rows": dict(nbins=4, agg_func={"func": "ratio", "numerator": "y", "denominator": "amt",
                                              "valid_only": False, "numerator_agg": "mean"}),
    "count share": dict(nbins=4, agg_col="amt", agg_func={"func": "mean", "return_count_pct": True}),
    "raw group": dict(nbins=4, binning_numeric=[True, False], include_missing=True),
    "chi2 bins": dict(nbins=5, chi2_method=True, include_missing=True),
}


@pytest.mark.parametrize("kw", CROSS.values(), ids=CROSS.keys())
@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
def test_cross_risk_equals_pandas(cuts, kw, scheduler):
    df = _frame()
    scores = ["s", "g"] if "binning_numeric" in kw else ["s", "s2"]
    ref = Perf_Ledger.cross_risk(df.copy(), scores, "y", **kw)
    ddf = _split(df, cuts)
    Dask_Bridge.reset_gathered()
    got = Perf_Ledger.cross_risk(ddf, scores, "y", **kw)
    _small_gather()
    pd.testing.assert_frame_equal(got, ref)
    assert list(ddf.columns) == list(df.columns)        # the caller's dask frame is left as it was


def test_cross_risk_pandas_path_is_crosstab_with_exact_sums():
    """The table built from the cells' statistics is pandas' crosstab of the
    rows: same shape, labels, margins and dtypes, numbers equal up to the
    rounding of pandas' own float sums (ours are exact)."""
    df = _frame()
    binned = Perf_Ledger.super_binning(df.copy(), "s", "y", nbins=4, return_edges=False,
                                       bin_colnames=("_bin_num1", "_bin_range1"), include_missing=False)
    binned = Perf_Ledger.super_binning(binned, "s2", "y", nbins=3, bin_colnames=("_bin_num2", "_bin_range2"),
                                       include_missing=False)
    for func in ["mean", "sum", "count", ["min", "max", "mean"]]:
        for col in ["amt", "cnt", "flag"]:
            got = Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", [4, 3], agg_col=col, agg_func=func)
            ref = pd.crosstab([binned._bin_num1, binned._bin_range1], [binned._bin_num2, binned._bin_range2],
                              values=binned[col], aggfunc=func, margins=True, margins_name="Total_Avg_Risk",
                              rownames=["s", "s"], colnames=["s2", "s2"])
            pd.testing.assert_frame_equal(got, ref, check_exact=False, rtol=1e-14)
    # The exact sum: 1e16 + 0.1 + ... added in any order gives one answer.
    got = Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", 2, agg_col="amt", agg_func="sum")
    kept = df.amt[df.s.notna()].dropna()
    assert got.iloc[-1, -1] == float(sum(map(Fraction, kept)))


@pytest.mark.parametrize("agg", ["median", "std", np.mean, ["sum", "nunique"],
                                 {"func": "ratio", "numerator": "amt", "denominator": "cnt",
                                  "numerator_agg": "median"}])
def test_cross_risk_refuses_unmergeable_aggregations_on_dask(agg):
    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    Dask_Bridge.reset_gathered()
    with pytest.raises(NotImplementedError, match=r"cross_risk: the aggregation .*sample to pandas"):
        Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", 4, agg_col="amt", agg_func=agg)
    assert Dask_Bridge.last_gathered()[2] == 0          # refused before any pass
    # The pandas path runs them as pandas does (np.mean with pandas' FutureWarning).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", 4, agg_col="amt", agg_func=agg)


OBJECTS = {
    "floats": lambda c: pd.Series([None if np.isnan(x) else float(x) for x in c], dtype=object),
    "ints": lambda c: pd.Series([None if np.isnan(x) else int(x * 10) for x in c], dtype=object),
    "bools": lambda c: pd.Series([None if np.isnan(x) else bool(x > 0) for x in c], dtype=object),
    "text": lambda c: pd.Series([None if np.isnan(x) else f"{x:.1f}" for x in c], dtype=object),
}


@pytest.mark.parametrize("held", OBJECTS.values(), ids=OBJECTS.keys())
def test_cross_risk_reads_scores_and_values_held_as_objects_as_pandas(held):
    """Numbers held as objects are binned and aggregated as their numbers, a
    score of text is crossed by its values, on both roads; a value of text is
    refused by name on dask before any pass."""
    df = _frame()
    df = df.assign(s=held(df.s), amt=held(df.amt / 1000))
    with dask.config.set({"dataframe.convert-string": False, "scheduler": "sync"}):
        ddf = dd.from_pandas(df, npartitions=4)
        for func in ["mean", "max"]:
            kw = dict(nbins=3, agg_col="amt", agg_func=func)
            if held is OBJECTS["text"]:
                # a mean of text is refused in the same words on both roads; a maximum by name on dask
                if func == "mean":
                    with pytest.raises(TypeError) as in_memory:
                        Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", **kw)
                    with pytest.raises(TypeError, match=re.escape(str(in_memory.value))):
                        Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", **kw)
                else:
                    with pytest.raises(NotImplementedError, match="'amt' of dtype object"):
                        Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", **kw)
                    # in memory the largest text of each cell, its missing values left out, on
                    # every pandas line (pandas 2 alone fails on a missing value beside text)
                    t = Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", **kw)
                    assert set(t.dtypes) == {np.dtype(object)} and t.iloc[-1, -1] == df.amt.dropna().max()
                    mixed = df.assign(amt=df.amt.where(df.index % 5 > 0, 1.5))
                    with pytest.raises(TypeError, match=r"cross_risk: column 'amt' \(dtype object\) cannot be "
                                                        r"aggregated with 'max': "):
                        Perf_Ledger.cross_risk(mixed, ["s", "s2"], "y", **kw)
                continue
            pd.testing.assert_frame_equal(Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", **kw),
                                          Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", **kw))
        # a score crossed alone (the count table)
        pd.testing.assert_frame_equal(Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", 3),
                                      Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", 3))


def test_cross_risk_dask_errors_before_any_pass():
    df = _frame().assign(txt="a")
    ddf = dd.from_pandas(df, npartitions=3)
    Dask_Bridge.reset_gathered()
    with pytest.raises(KeyError):
        Perf_Ledger.cross_risk(ddf, ["s", "nope"], "y", 4)
    with pytest.raises(KeyError):
        Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", 4, agg_col="nope")
    with pytest.raises(ValueError, match="Columns not found"):
        Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", 4, agg_func=("ratio", "amt", "nope"))
    for col, func in [("txt", "max"), ("flag", ["sum", "min"])]:
        with pytest.raises(NotImplementedError, match=f"'{col}' of dtype"):
            Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", 4, agg_col=col, agg_func=func)
    assert Dask_Bridge.last_gathered()[2] == 0


# ---------------------------------------------------------------- a cluster of processes


def test_partition_kernels_pickle_by_reference():
    import pickle

    for f in (Perf_Ledger._cross_part, Perf_Ledger._cross_merge, Cut_Engine._dask_chi2_part,
              Cut_Engine._dask_distinct_upto, Cut_Engine._dask_distinct_merge, Dask_Bridge.order_stats):
        assert pickle.loads(pickle.dumps(f)) is f


def test_chi2_and_cross_risk_on_a_local_cluster_of_two_processes(monkeypatch, local_cluster):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    ddf = _split(df, CUTS["degenerate"])
    kw = dict(nbins=4, agg_col="amt", agg_func=["sum", "mean"], chi2_method=True)
    ref = Perf_Ledger.cross_risk(df.copy(), ["s", "s2"], "y", **kw)
    ref_bins = Cut_Engine.chi2_binning(df, "s", tgt_name="y", nbins=5)
    with distributed.Client(local_cluster):
            pd.testing.assert_frame_equal(Perf_Ledger.cross_risk(ddf, ["s", "s2"], "y", **kw), ref)
            got, edges = Cut_Engine.chi2_binning(ddf, "s", tgt_name="y", nbins=5)
            assert edges == ref_bins[1]
            pd.testing.assert_frame_equal(got.compute(), ref_bins[0])
