"""chi2_binning's native path (one sort, one pass, final bins looked up from the
initial ones) gives the frame, edges, log lines and errors of the general path
through NumVarBinning.auto_binning, which a subclass of the binner selects."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce

pytestmark = pytest.mark.filterwarnings("ignore::FutureWarning", "ignore::RuntimeWarning")


class GeneralBinner(ce.NumVarBinning):
    """Same binner; being another class it takes the general path."""


def _cases():
    rng = np.random.default_rng(11)
    n = 4000
    x = rng.normal(size=n).round(4)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype(int)
    holes = x.copy()
    holes[rng.random(n) < 0.08] = np.nan
    yield "missing kept", pd.DataFrame({"x": holes, "y": y}), {}
    yield "missing dropped", pd.DataFrame({"x": holes, "y": y}), {"include_missing": False}
    yield "descending", pd.DataFrame({"x": holes, "y": y}), {"ascending": False, "nbins": 6}
    yield "descending, dropped", pd.DataFrame({"x": holes, "y": y}), {"ascending": False, "include_missing": False}
    ties = rng.integers(0, 40, n) / 4.0
    yield "ties", pd.DataFrame({"x": ties, "y": y}), {"init_equi_bins": 30}
    yield "fewer values than bins", pd.DataFrame({"x": rng.integers(0, 7, n).astype(float), "y": y}), {}
    few = np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 7, n).astype(float))
    yield "fewer values than bins, missing", pd.DataFrame({"x": few, "y": y}), {"fillna": 3}
    yield "integer column", pd.DataFrame({"x": rng.integers(18, 80, n), "y": y}), {"precision": 2}
    yield "integer column, dropped", pd.DataFrame({"x": rng.integers(-5, 500, n), "y": y}), {"include_missing": False}
    specials = np.where(rng.random(n) < 0.07, -1.0, np.where(rng.random(n) < 0.05, 99.0, x))
    yield "special values", pd.DataFrame({"x": specials, "y": y}), {"spec_values": [99.0, -1.0]}
    yield "special values, dropped", pd.DataFrame({"x": np.where(rng.random(n) < 0.05, np.nan, specials), "y": y}), \
        {"spec_values": [-1.0], "include_missing": False}
    minus_inf = np.where(rng.random(n) < 0.03, -np.inf, holes)
    yield "-inf values", pd.DataFrame({"x": minus_inf, "y": y}), {}
    signed_zero = np.where(rng.random(n) < 0.3, np.where(rng.random(n) < 0.5, -0.0, 0.0), x)
    yield "signed zeros", pd.DataFrame({"x": signed_zero, "y": y}), {}
    yield "signed zeros, missing", pd.DataFrame({"x": np.where(rng.random(n) < 0.1, np.nan, signed_zero), "y": y}), {}
    skewed = np.exp(rng.normal(size=n) * 3).round(6)
    yield "skewed", pd.DataFrame({"x": skewed, "y": y}), {"init_equi_bins": 200, "precision": 6}
    yield "equal width", pd.DataFrame({"x": holes, "y": y}), {"equal_freq": False}
    yield "initial points", pd.DataFrame({"x": holes, "y": y}), {"init_points": [-2, -1.0, -0.5, 0, 0.5, 1.0, 2.5]}
    yield "float target with gaps", pd.DataFrame({"x": x, "y": np.where(rng.random(n) < 0.05, np.nan, y)}), {}
    yield "fill value inside the data", pd.DataFrame({"x": holes, "y": y}), {"fillna": 0}
    yield "float fill value", pd.DataFrame({"x": holes, "y": y}), {"fillna": -1.5}
    tiny = rng.normal(size=n) * 1e-250
    yield "edges pandas must label", pd.DataFrame({"x": tiny, "y": y}), {"precision": 300}
    yield "all rows special", pd.DataFrame({"x": np.full(n, -1.0), "y": y}), {"spec_values": [-1.0]}
    yield "other index", pd.DataFrame({"x": holes, "y": y}, index=np.arange(n)[::-1] * 3), \
        {"include_missing": False}


def _run(df, kw, caplog):
    caplog.clear()
    with caplog.at_level(logging.INFO):
        try:
            out = ce.chi2_binning(df, "x", tgt_name="y", **kw)
        except Exception as exc:  # the error itself is compared
            out = exc
    return out, [r.getMessage() for r in caplog.records]


def _same(got, expect):
    if isinstance(expect, Exception):
        assert type(got) is type(expect) and str(got) == str(expect)
        return
    (frame, edges), (frame0, edges0) = got, expect
    assert [repr(e) for e in edges] == [repr(e) for e in edges0]
    pd.testing.assert_frame_equal(frame, frame0, check_exact=True)
    for col in ("_bin_num", "_bin_range"):
        assert [type(v) for v in frame[col]] == [type(v) for v in frame0[col]]


@pytest.mark.parametrize("name,df,kw", list(_cases()), ids=[c[0] for c in _cases()])
def test_native_path_matches_the_general_path(monkeypatch, caplog, name, df, kw):
    before = df.copy()
    got = _run(df, dict(kw), caplog)
    monkeypatch.setattr(ce, "NumVarBinning", GeneralBinner)
    expect = _run(df, dict(kw), caplog)
    _same(got[0], expect[0])
    assert got[1] == expect[1]
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("name,df,kw", [
    ("+inf refused", pd.DataFrame({"x": [0.0, 1.0, np.inf, 2.0] * 50, "y": [0, 1] * 100}), {}),
    ("single class", pd.DataFrame({"x": np.arange(200.0), "y": 0}), {}),
    ("third target value", pd.DataFrame({"x": np.arange(200.0), "y": [0, 1, 2, 1] * 50}), {}),
    ("missing fill", pd.DataFrame({"x": [np.nan, 1.0, 2.0, 3.0] * 50, "y": [0, 1] * 100}), {"fillna": np.nan}),
    ("bad method level", pd.DataFrame({"x": np.arange(200.0), "y": [0, 1] * 100}), {"nbins": None}),
])
def test_refusals_and_general_inputs_match(monkeypatch, caplog, name, df, kw):
    got = _run(df, kw, caplog)
    monkeypatch.setattr(ce, "NumVarBinning", GeneralBinner)
    expect = _run(df, kw, caplog)
    _same(got[0], expect[0])
    assert got[1] == expect[1]


def test_binning_class_chi2_run_matches(monkeypatch):
    rng = np.random.default_rng(5)
    x = rng.normal(size=3000).round(3)
    x[::17] = np.nan
    df = pd.DataFrame({"x": x, "y": (rng.random(3000) < 0.3).astype(int)})
    got = ce.Binning(df, "x", tgt_name="y", chi2_method=True, nbins=20).run().get_result()
    monkeypatch.setattr(ce, "NumVarBinning", GeneralBinner)
    expect = ce.Binning(df, "x", tgt_name="y", chi2_method=True, nbins=20).run().get_result()
    _same(got, expect)
