"""The chi-square path's target pivot counted natively gives the bins the pandas pivot (cre_pvt) gives."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce

pytestmark = pytest.mark.filterwarnings("ignore::FutureWarning", "ignore::RuntimeWarning")


@pytest.fixture(autouse=True)
def _quiet():
    logging.disable(logging.INFO)
    yield
    logging.disable(logging.NOTSET)


def _frames():
    rng = np.random.default_rng(3)
    n = 3000
    x = rng.normal(size=n).round(3)
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * x))).astype(int)
    yield "plain", pd.DataFrame({"x": x, "y": y}), {}
    holes = x.copy()
    holes[rng.random(n) < 0.1] = np.nan
    yield "missing values", pd.DataFrame({"x": holes, "y": y}), {}
    yield "dropped missing", pd.DataFrame({"x": holes, "y": y}), {"include_missing": False}
    yield "float target with gaps", pd.DataFrame({"x": x, "y": np.where(rng.random(n) < 0.05, np.nan, y)}), {}
    specials = np.where(rng.random(n) < 0.1, -1.0, x)
    yield "special values", pd.DataFrame({"x": specials, "y": y}), {"spec_values": [-1.0]}
    yield "few values", pd.DataFrame({"x": rng.integers(0, 6, n), "y": y}), {}
    yield "int8 target", pd.DataFrame({"x": x, "y": y.astype(np.int8)}), {"init_points": [-1.0, 0.0, 1.0]}


@pytest.mark.parametrize("name,df,kw", list(_frames()), ids=[f[0] for f in _frames()])
def test_native_pivot_gives_the_pandas_bins(monkeypatch, name, df, kw):
    got, got_edges = ce.chi2_binning(df, "x", tgt_name="y", init_equi_bins=50, **kw)
    original = ce.cre_pvt
    monkeypatch.setattr(ce, "cre_pvt", lambda df, var_name, tgt_name: original(df, var_name, tgt_name))
    expect, expect_edges = ce.chi2_binning(df, "x", tgt_name="y", init_equi_bins=50, **kw)
    assert got_edges == expect_edges
    pd.testing.assert_frame_equal(got, expect)


def test_single_class_target_is_refused_by_name():
    df = pd.DataFrame({"x": np.arange(100.0), "y": 0})
    with pytest.raises(ValueError, match=r"holds only 0 \(good\)"):
        ce.chi2_binning(df, "x", tgt_name="y")
