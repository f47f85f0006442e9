"""The outer bins of every binning path end at -inf and +inf: a value that
holds the top (bottom) share of the rows makes no cut point of its own, so a
value beyond the training range later falls in the outer bin and gets its WOE."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
from Velmora.Eval import Perf_Ledger as pl
from Velmora.WOE import Grade_Mapper as gm
from Velmora.WOE.Grade_Conductor import Grade_Conductor
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

INF = np.inf


def heavy_top(top=60.0, low=(6, 12, 24, 36, 48)):
    # Half the rows sit at the maximum, so the upper percentiles all land on it.
    rng = np.random.default_rng(0)
    x = np.r_[np.full(1500, top), rng.choice(low, 1500)].astype(float)
    return pd.DataFrame({"x": x, "y": rng.integers(0, 2, 3000)})


def as_dask(df, dask):
    if not dask:
        return df
    dd = pytest.importorskip("dask.dataframe")
    return dd.from_pandas(df, npartitions=3)


def test_grade_conductor_maps_a_larger_value_to_the_top_bin():
    gc = Grade_Conductor(heavy_top(), ["x"], dep="y")
    gc.fit(nbins=5, include_missing=True)
    table = gc.woe_dict["x"]
    assert table["BIN_RANGE"].iloc[-1] == "(48.0, inf]"
    woe = gc.transform(pd.DataFrame({"x": [72.0, 60.0, -5.0, 6.0]}))["x_woe"]
    assert woe.notna().all() and woe[0] == woe[1] and woe[2] == woe[3]


@pytest.mark.parametrize("dask", [False, True])
@pytest.mark.parametrize("right, df, edges", [
    (True, heavy_top(), [-INF, 24.0, 48.0, INF]),                 # no cut at the maximum 60
    (False, heavy_top(top=6.0, low=(12, 24, 36, 48, 60)), [-INF, 24.0, 48.0, INF]),  # none at the minimum 6
    (True, pd.DataFrame({"x": [4.0] * 30, "y": [0, 1] * 15}), [-INF, INF]),          # a constant column
])
def test_equal_frequency_cuts_leave_no_outer_bin_empty(dask, right, df, edges):
    binned, got = ce.run_binning(as_dask(df.copy(), dask), "x", nbins=5, right=right, ascending=True)
    assert list(got) == edges
    counts = (binned.compute() if dask else binned)["bin_num"].value_counts()
    assert len(counts) == len(edges) - 1 and counts.min() > 0
    binned, got = ce.super_binning(as_dask(df.copy(), dask), "x", "y", nbins=5, return_edges=True)
    if right:
        assert list(got) == edges


def test_quick_binning_on_its_own_keeps_the_percentile_at_the_maximum():
    # The PSI bins the expected sample so: its empty bin above the maximum
    # shows an actual sample that moves beyond the expected range.
    _, got = ce.quick_binning(heavy_top(), "x", nbins=5)
    assert list(got) == [-INF, 24.0, 48.0, 60.0, INF]


@pytest.mark.parametrize("dask", [False, True])
@pytest.mark.parametrize("chi2", [False, True])
def test_monotone_binner_top_bin_reaches_inf(dask, chi2):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    df = heavy_top()
    b = MonotoneWOEBinner(["x"], "y", min_bin_size=0).fit(as_dask(df, dask), chi2_binning=chi2)
    e = b._results["x"]
    assert e["edges"] and max(e["edges"]) < 60.0
    assert b.get_final_bins()["x"]["bin_label"].iloc[-1].endswith("+∞)")
    woe = b.apply_woe(pd.DataFrame({"x": [72.0, 60.0]}))["x_woe"]
    assert woe[0] == woe[1] == e["woe_table"]["woe"].iloc[-1]


# ---------------------------------------------------------------- the top value's bin on every road

def _column(kind):
    # Bad rates that differ value by value, so no chi-square merge joins them.
    rng = np.random.default_rng(5)
    if kind == "0/1":
        x = np.repeat([0.0, 1.0], [1500, 1500])
    elif kind == "0/1/2":
        x = np.repeat([0.0, 1.0, 2.0], [1500, 1000, 500])
    else:  # continuous below a top value holding a quarter of the rows
        x = np.r_[np.round(rng.uniform(0, 50, 2250), 2), np.full(750, 60.0)]
    rate = np.select([x == x.max(), x >= 1], [0.5, 0.2], 0.08)
    y = (rng.random(len(x)) < rate).astype(np.int64)
    p = rng.permutation(len(x))
    return pd.DataFrame({"x": x[p], "y": y[p]})


def _binned(frame, col):
    # (min, max, rows) of each occupied bin, lowest first.
    if hasattr(frame, "compute"):
        frame = frame.compute()
    g = frame.groupby(col, observed=True)["x"].agg(["min", "max", "count"])
    return sorted(map(tuple, g.to_numpy().tolist()))


def _table(t):
    return sorted(map(tuple, t[["MIN", "MAX", "N"]].astype(float).to_numpy().tolist()))


def _grade_conductor(d):
    gc = Grade_Conductor(d, ["x"], dep="y")
    gc.fit(nbins=10, chi2_config=(50, 0.95))
    return _table(gc.woe_dict["x"])


ROADS = {
    # road: (call, whether its bins are left-closed)
    "super_binning chi2": (lambda d: _binned(ce.super_binning(d, "x", "y", chi2_method=True), "_bin_range"), True),
    "run_binning right=False": (lambda d: _binned(ce.run_binning(d, "x", right=False)[0], "bin_range"), True),
    "get_woe_table chi2": (lambda d: _table(gm.get_woe_table(d, "x", "y", nbins=10, chi2_config=(50, 0.95))[0]),
                           True),
    "woe_transformation chi2": (lambda d: _table(gm.woe_transformation(d, ["x"], "y", nbins=10,
                                                                       chi2_config=(50, 0.95))[1]), True),
    "Grade_Conductor chi2": (_grade_conductor, True),
    "get_gains_table chi2": (lambda d: _table(pl.get_gains_table(d, "y", score="x", chi2_method=True)), True),
    "run_binning": (lambda d: _binned(ce.run_binning(d, "x")[0], "bin_range"), False),
    "get_woe_table": (lambda d: _table(gm.get_woe_table(d, "x", "y", nbins=10)[0]), False),
}


@pytest.mark.parametrize("kind", ["0/1", "0/1/2", "continuous"])
@pytest.mark.parametrize("road", list(ROADS))
def test_the_top_value_keeps_its_rows_apart(road, kind, tmp_path):
    # A cut goes only where the bin it opens is empty under the road's own
    # closure.  The chi-square merging's bins are left-closed, so the cut at
    # the maximum opens [max, inf), the maximum's rows: it was dropped there
    # as for right-closed bins, and a 0/1 column became one bin with IV 0.
    logging.getLogger().setLevel(logging.WARNING)
    call, left_closed = ROADS[road]
    df = _column(kind)
    got = call(df.copy())
    top, n_top = df["x"].max(), float((df["x"] == df["x"].max()).sum())
    assert sum(b[2] for b in got) == len(df)
    if kind != "continuous":
        # One bin per value (the right-closed roads too: their cut below the top).
        counts = df["x"].value_counts().sort_index()
        assert got == [(v, v, float(c)) for v, c in counts.items()]
    elif left_closed:
        assert got[-1] == (top, top, n_top)
    else:
        # (a, inf] from the cut below the maximum, no empty (max, inf].
        assert got[-1][1] == top and got[-1][2] > n_top
    dd = pytest.importorskip("dask.dataframe")
    dd.from_pandas(df, npartitions=3).to_parquet(tmp_path / "d")
    assert call(dd.read_parquet(tmp_path / "d")) == got


def test_cross_risk_chi_square_rows_keep_the_top_value(tmp_path):
    df = _column("0/1/2")
    df["z"] = np.arange(len(df)) % 2
    want = ["[-inf, 1.0)", "[1.0, 2.0)", "[2.0, inf)"]

    def rows(d):
        t = pl.cross_risk(d, ["x", "z"], "y", [10, 2], chi2_method=True, binning_numeric=[True, False])
        return [label for _, label in t.index[:-1]]

    assert rows(df.copy()) == want
    dd = pytest.importorskip("dask.dataframe")
    dd.from_pandas(df, npartitions=3).to_parquet(tmp_path / "d")
    assert rows(dd.read_parquet(tmp_path / "d")) == want
