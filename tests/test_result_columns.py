"""The columns a call puts into a result frame: the arrays the call made go in
as they are (pandas 3 copies a bare array set as a column and reads an object
array of text as its str dtype), bin labels stay object columns on every
pandas line, and no result column shares memory with the caller's input or
refuses a later write."""
import logging
import tracemalloc
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.WOE.Grade_Mapper as gm
from Velmora.Eval import Perf_Ledger as pl
from Velmora.Eval import score_lens as sl
from Velmora.Model.Scorecard import Scorecard
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

PANDAS3 = int(pd.__version__.split(".")[0]) >= 3
FEATS = ["a", "b", "c"]


def frame(n=3000, seed=3):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, len(FEATS)))
    X[rng.random(X.shape) < 0.05] = np.nan
    df = pd.DataFrame(X, columns=FEATS, index=pd.RangeIndex(n) * 2)
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(1.5 - np.nan_to_num(X[:, 0])))).astype(np.int64)
    return df


@pytest.fixture(scope="module")
def fitted():
    logging.disable(logging.INFO)
    warnings.filterwarnings("ignore")
    df = frame()
    binner = MonotoneWOEBinner(FEATS, "y", special_values=[float("nan")]).fit(df)
    w = binner.apply_woe(df)
    lr = LogisticRegression(max_iter=500).fit(w[[f + "_woe" for f in FEATS]], df["y"])
    table = gm.woe_transformation(df, FEATS, "y", nbins=5)[1]
    yield binner, Scorecard(binner, lr), lr, table
    logging.disable(logging.NOTSET)


# Each route: (call(df, fitted) -> result frame, {new column: dtype kind}).
# The input frame is a fresh one per case; "in place" routes write into it.
ROUTES = {
    "apply_woe": (lambda df, f: f[0].apply_woe(df), {c + "_woe": "f" for c in FEATS}),
    "apply_woe in place": (lambda df, f: f[0].apply_woe(df, inplace=True), {c + "_woe": "f" for c in FEATS}),
    "Scorecard.score": (lambda df, f: f[1].score(df).to_frame(), {"score": "f"}),
    "Scorecard.score detail": (lambda df, f: f[1].score(df, detail=True), {**{c: "f" for c in FEATS}, "score": "f"}),
    "mapping_woe with bins": (lambda df, f: gm.mapping_woe(df, FEATS, f[3], drop_bin_info=False),
                              {"a_woe": "f", "c_woe": "f", "_BIN_NUM_": "O", "_BIN_RANGE_": "O"}),
    "woe_transform with bins": (lambda df, f: gm.woe_transform(df, "a", "y", 5, drop_bin_info=False)[0],
                                {"a_woe": "f", "_bin_num_a": "O", "_bin_range_a": "O"}),
    "woe_transformation": (lambda df, f: gm.woe_transformation(df, FEATS, "y", nbins=5, drop_bin_info=False)[0]["TRAIN"],
                           {"a_woe": "f", "c_woe": "f"}),
    "calc_pr": (lambda df, f: sl.calc_pr(df["y"], df["a"].fillna(0.0)),
                {"precision": "f", "recall": "f", "thresholds": "f", "thresholds_percentile": "f"}),
    "gains table model scores": (lambda df, f: _scored(df, f[2]), {"_mdl_scr": "f"}),
}


def _scored(df, model):
    # The gains table writes the model's scores into the caller's frame.
    pl.get_gains_table(df, "y", model=model, varlist=[c + "_woe" for c in FEATS], nbins=5)
    return df


def _woe_inputs(name, df, f):
    # The gains table scores a model fitted on the WOE columns.
    return f[0].apply_woe(df) if name == "gains table model scores" else df


@pytest.mark.parametrize("name", list(ROUTES))
def test_result_columns(name, fitted):
    call, expected = ROUTES[name]
    df = _woe_inputs(name, frame(), fitted)
    before = {c: df[c].to_numpy().copy() for c in df.columns}
    inputs = {c: df[c].to_numpy() for c in df.columns}
    out = call(df, fitted)
    if isinstance(out, tuple):
        out = next(o for o in out if isinstance(o, pd.DataFrame))
    assert {c: out[c].dtype.kind for c in expected} == expected
    in_place = out is df
    for c in expected:
        values = out[c].to_numpy()
        if not in_place:
            for src, arr in inputs.items():
                assert not np.shares_memory(values, arr), (c, src)
        # A column the call set takes a later write (a column over a
        # read-only view would refuse it on pandas 3).
        first = out.index[0]
        out.loc[first, c] = out.loc[out.index[1], c]
    if not in_place:
        for c, v in before.items():
            np.testing.assert_array_equal(df[c].to_numpy(), v)


def _peak(fn):
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        start = tracemalloc.get_traced_memory()[0]
        out = fn()
        return out, tracemalloc.get_traced_memory()[1] - start
    finally:
        tracemalloc.stop()


@pytest.mark.skipif(not PANDAS3, reason="pandas 2 copies every column set on a frame")
@pytest.mark.parametrize("name, made", [
    # apply_woe copies the frame (4 columns) and makes one WOE array per feature.
    ("apply_woe", 4 + 3),
    ("apply_woe in place", 3),
    # the points of each variable and the total.
    ("Scorecard.score detail", 3 + 1),
    ("Scorecard.score", 1),
])
def test_result_columns_not_copied(name, made, fitted):
    """The arrays the call made become the result's columns: on pandas 3 a
    column set from a bare array, or a frame built from a dict of arrays,
    held a second copy of each."""
    n = 100_000
    df = frame(n)
    call, _ = ROUTES[name]
    call(df.iloc[:100].copy(), fitted)  # warm up lazily built state
    if name == "apply_woe in place":
        df = df.copy()
    _, extra = _peak(lambda: call(df, fitted))
    assert extra < (made + 0.5) * n * 8, extra / (n * 8)


@pytest.mark.parametrize("name", ["apply_woe", "mapping_woe with bins"])
def test_dask_result_columns_take_a_write(name, fitted):
    """A partition's new frame shares the partition's columns; on pandas 3 it
    was built on their read-only buffers, so a one-partition result refused
    a write to any column it kept."""
    import dask
    import dask.dataframe as dd

    df = frame(400)
    call, expected = ROUTES[name]
    with dask.config.set(scheduler="sync"):
        out = call(dd.from_pandas(df, npartitions=1), fitted).compute()
    before = df.copy()
    for c in list(df.columns) + list(expected):
        out.loc[out.index[0], c] = out.loc[out.index[1], c]
    pd.testing.assert_frame_equal(df, before)
