"""The outer bins of every binning path end at -inf and +inf: a value that
holds the top (bottom) share of the rows makes no cut point of its own, so a
value beyond the training range later falls in the outer bin and gets its WOE."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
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
