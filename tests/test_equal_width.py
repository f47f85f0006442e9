"""Equal-width bins over any finite range: a range wider than the largest
double (values near both ends of the double range) is cut where the bins of
equal width fall, not into one bin, on pandas and on dask alike, and every
ordinary range keeps numpy's own points bit for bit."""
import warnings

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine as ce  # noqa: E402
from Velmora.Eval import score_lens as sl  # noqa: E402
from Velmora.Feature import Drift_Gauge as dg  # noqa: E402

MAX = np.finfo(np.float64).max


def _column(ends, n=40):
    """n values: the two ends and the values between them at the odd eighths."""
    lo, hi = ends
    inner = [lo / 8 * (8 - k) + hi / 8 * k for k in (1, 3, 5, 7)]
    return np.resize(np.array([lo, hi, *inner], dtype="float64"), n)


# ends, nbins, run_binning's inner edges (precision 5)
CASES = {
    "both extremes": ((-1.7e308, 1.7e308), 4, [-8.5e307, 0.0, 8.5e307]),
    "both extremes, odd": ((-1.7e308, 1.7e308), 3, [-5.666666666666666e307, 5.666666666666668e307]),
    "largest doubles": ((-MAX, MAX), 2, [0.0]),
    "one extreme and 0": ((0.0, 1.797e308), 2, [8.985e307]),
    "negative extreme and 0": ((-1.7e308, 0.0), 4, [-1.275e308, -8.5e307, -4.25e307]),
    # pandas' rounded interval labels of these edges are one text: the bins keep the exact edges' intervals.
    "near the largest double": ((1.79e308, MAX), 4, [1.79e308 + k * (MAX - 1.79e308) / 4 for k in (1, 2, 3)]),
    "constant": ((3.0, 3.0), 4, [3.0]),
    "subnormals (round to 0)": ((5e-324, 2e-320), 4, [0.0]),
}


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    with warnings.catch_warnings(), dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
        warnings.simplefilter("ignore", RuntimeWarning)   # pandas' own rounding of values near the largest double
        yield


@pytest.mark.parametrize("ends, nbins, inner", CASES.values(), ids=CASES.keys())
def test_run_binning_equal_width_edges_on_pandas_and_dask(ends, nbins, inner):
    df = pd.DataFrame({"x": _column(ends)})
    kw = dict(nbins=nbins, equal_freq=False, include_missing=False, min_bin_prop=0.0)
    binned, edges = ce.run_binning(df.copy(), "x", **kw)
    # The equal-width points (numpy's rounding of k * width / nbins, to an ulp).
    assert edges[0] == -np.inf and edges[-1] == np.inf
    np.testing.assert_allclose(edges[1:-1], inner, rtol=4e-16, atol=0)
    # One bin per pair of neighbouring edges, each value in its own.
    assert binned["bin_range"].nunique() == len(inner) + 1 - (ends[0] == ends[1] or ends == (5e-324, 2e-320))
    got, got_edges = ce.run_binning(dd.from_pandas(df, npartitions=3), "x", **kw)
    np.testing.assert_array_equal(got_edges, edges)
    pd.testing.assert_frame_equal(got.compute(), binned)
    # quick_binning's cut and the PSI on the same column, both paths.
    psi = dg.calculate_psi(df, df.iloc[::2], "x", buckets=nbins, equal_freq=False, min_bin_prop=0.0,
                           return_details=True)
    psi_dask = dg.calculate_psi(dd.from_pandas(df, npartitions=3), dd.from_pandas(df.iloc[::2], npartitions=2), "x",
                                buckets=nbins, equal_freq=False, min_bin_prop=0.0, return_details=True)
    assert psi_dask[0] == psi[0]
    pd.testing.assert_frame_equal(psi_dask[1], psi[1], check_exact=True)
    assert len(psi[1]) == len(inner) + 1 or ends[0] == ends[1] or ends == (5e-324, 2e-320)


def test_the_widest_range_cuts_its_values_apart():
    """±1.7e308 in four equal-width bins: one value per quarter, not all in one bin."""
    df = pd.DataFrame({"x": [-1.7e308, -5e307, 5e307, 1.7e308] * 10})
    binned, _ = ce.run_binning(df.copy(), "x", nbins=4, equal_freq=False, include_missing=False, min_bin_prop=0.0)
    assert binned.groupby("bin_num", observed=True).size().tolist() == [10, 10, 10, 10]


# Ranges whose width is a double: the points are numpy's, as before.
ORDINARY = [(0.0, 1.0), (-3.5, 17.25), (1e-300, 3e-300), (5e-324, 1.5e-322), (-1e307, 8e307),
            (123456.789, 123456.79), (-2.0**60, 2.0**60), (7.0, 7.0)]


@pytest.mark.parametrize("lo, hi", ORDINARY)
@pytest.mark.parametrize("bins", [1, 3, 7, 10])
def test_ordinary_ranges_keep_numpys_points(lo, hi, bins):
    rng = np.random.default_rng(bins)
    x = np.concatenate([[lo, hi], lo + (hi - lo) * rng.random(38)])
    df = pd.DataFrame({"x": x})
    # run_binning: numpy.linspace of the range, rounded as before.
    _, edges = ce.run_binning(df.copy(), "x", nbins=bins, equal_freq=False, include_missing=False,
                              min_bin_prop=0.0, precision=15)
    # (the column rounded to 15 places first; a value whose rounding
    # overflows keeps its value)
    def rnd(v):
        return r if np.isfinite(r := round(v, 15)) else v
    xr = [rnd(v) for v in x]
    rounded = [rnd(p) for p in np.linspace(min(xr), max(xr), bins + 1)[1:-1]]
    want = np.unique(np.concatenate([[-np.inf], rounded, [np.inf]]))
    np.testing.assert_array_equal(edges, want)
    # The chi-square binner's equal-width cut points: numpy.arange of the range.
    if len(np.unique(x)) > bins:
        cuts = ce.NumVarBinning("x").calc_equi_cutpoints(df, bins=bins, equi_method="equid")
        np.testing.assert_array_equal(cuts, np.arange(start=x.min(), stop=x.max(), step=(x.max() - x.min()) / bins)[1:])


def test_chi2_equal_width_initial_cuts_and_score_tables():
    """The chi-square binner's equal-width initial cuts (pandas and dask), an
    int64 range wider than int64, and the score table's equal-width bins."""
    cuts = ce.NumVarBinning("x").calc_equi_cutpoints(pd.DataFrame({"x": _column((-1.7e308, 1.7e308))}), bins=4,
                                                     equi_method="equid")
    np.testing.assert_allclose(cuts, [-8.5e307, 0.0, 8.5e307], rtol=4e-16, atol=0)
    wide_int = pd.DataFrame({"x": np.array([-9 * 10**18, 9 * 10**18, 0, 1, 2, 3], dtype="int64")})
    cuts = ce.NumVarBinning("x").calc_equi_cutpoints(wide_int, bins=4, equi_method="equid")
    assert cuts.tolist() == [-4.5e18, 0.0, 4.5e18]
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"x": np.concatenate([[-1.7e308, 1.7e308], rng.normal(size=198) * 1e307]),
                       "y": (rng.random(200) < 0.4).astype("int64")})
    kw = dict(tgt_name="y", equal_freq=False, init_equi_bins=8, min_bin_prop=0.01, chi2_p=1e-9)
    ref = ce.chi2_binning(df.copy(), "x", **kw)
    got = ce.chi2_binning(dd.from_pandas(df, npartitions=3), "x", **kw)
    assert list(ref[1]) == list(got[1]) and len(ref[1]) >= 3
    # calc_equid_dist over scores -9e307 .. 9e307: bins from -1e308 to 1e308 (the range widened to powers of ten).
    s = rng.normal(size=200)
    s[:2] = -9e307, 9e307
    table = sl.calc_equid_dist(df["y"].to_numpy(), s, bins=4)
    assert table["thresholds"].tolist() == [-5e307, 0.0, 5e307, 1e308]
