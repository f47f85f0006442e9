"""MonotoneWOEBinner's min_bin_size: no fitted numeric bin holds fewer than
max(5, int(n * min_bin_size)) of the n non-missing normal rows, in every fit
path; a bin under the count joins the neighbour of the closer bad rate; 0
switches the rule off."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

from test_stair_fitter import ref_greedy


def stepped(blocks, extra=None):
    """Rows of (value, rows, bad rows) blocks, shuffled; `extra` rows are special values."""
    x, y = [], []
    for v, n, bad in blocks:
        x += [v] * n
        y += [1] * bad + [0] * (n - bad)
    rng = np.random.default_rng(4)
    order = rng.permutation(len(x))
    df = pd.DataFrame({"x": np.asarray(x, float)[order], "y": np.asarray(y)[order]})
    if extra is not None:
        df = pd.concat([df, extra], ignore_index=True)
    df["x2"] = df["x"]
    return df


# A heavy tie at 60 puts the 95th percentile there, so the 20 rows above it
# form a tail bin of their own (under 1 % of the rows) with a steep WOE.
TAIL = stepped([(12, 400, 40), (24, 400, 60), (36, 300, 60), (48, 300, 75), (60, 900, 270), (72, 20, 18)],
               extra=pd.DataFrame({"x": [-1.0] * 30 + [np.nan] * 30, "y": [1, 0] * 30}))


def fit(df, path, chi2, **kw):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    b = MonotoneWOEBinner(["x", "x2"], "y", special_values=[-1, np.nan], **kw)
    if path == "dask":
        dd = pytest.importorskip("dask.dataframe")
        df = dd.from_pandas(df, npartitions=3)
    return b.fit(df, chi2_binning=chi2, n_jobs=2 if path == "pool" else 1)


@pytest.mark.parametrize("chi2", [False, True])
@pytest.mark.parametrize("path", ["serial", pytest.param("pool", marks=pytest.mark.forks), "dask"])
def test_every_fit_path_holds_the_minimum(path, chi2):
    n = 2320                                     # normal rows: the special value and NaN do not count
    b = fit(TAIL, path, chi2)
    serial = fit(TAIL, "serial", chi2)
    for feat in ("x", "x2"):
        e = b._results[feat]
        assert e["woe_table"]["n"].min() >= max(5, int(n * 0.03)), (feat, e["woe_table"]["n"].tolist())
        assert e["edges"][-1] == 48.0 and e["is_monotonic"]
        assert e["woe_table"]["n"].sum() == n and len(e["sv_table"]) == 2
        pd.testing.assert_frame_equal(e["woe_table"], serial._results[feat]["woe_table"])
        assert e["edges"] == serial._results[feat]["edges"] and e["iv"] == serial._results[feat]["iv"]
    # min_bin_size=0 keeps the greedy fit as it was: the 20-row tail bin stays.
    off = fit(TAIL, path, chi2, min_bin_size=0)
    e = off._results["x"]
    assert e["woe_table"]["n"].iloc[-1] == 20 and e["edges"][-1] == 60.0
    if not chi2:
        normal = TAIL[TAIL["x"].notna() & (TAIL["x"] != -1)]
        assert e["edges"] == ref_greedy(normal["x"].to_numpy(), normal["y"].to_numpy(float))


@pytest.mark.parametrize("middle_bad, edges", [
    (1, [2.0]),    # bad rate 0.25: nearer 0.1 on the left, joins it
    (2, [1.0]),    # bad rate 0.5: nearer 0.6 on the right, joins it
])
def test_a_small_bin_joins_the_neighbour_of_the_closer_bad_rate(middle_bad, edges):
    df = stepped([(1, 200, 20), (2, 4, middle_bad), (3, 200, 120)])
    loose = MonotoneWOEBinner(["x"], "y", n_init_bins=4, min_bin_size=0)._greedy_fit_one(df, "x")
    assert loose["edges"] == [1.0, 2.0] and loose["woe_table"]["n"].tolist() == [200, 4, 200]
    e = MonotoneWOEBinner(["x"], "y", n_init_bins=4)._greedy_fit_one(df, "x")
    assert e["edges"] == edges and e["is_monotonic"]
    assert sorted(e["woe_table"]["n"].tolist()) == [200, 204]


@pytest.mark.parametrize("share, n_bins", [(0.0, 3), (0.011, 2), (0.3, 2), (1.0, 1)])
def test_the_count_is_the_share_of_the_normal_rows_and_at_least_five(share, n_bins):
    # 404 normal rows: 0.011 gives int(4.44) = 4, raised to 5, so the 4-row bin goes;
    # 0.3 gives 121 (the 200-row bins stay); a share of 1 leaves one bin.
    df = stepped([(1, 200, 20), (2, 4, 1), (3, 200, 120)])
    e = MonotoneWOEBinner(["x"], "y", n_init_bins=4, min_bin_size=share)._greedy_fit_one(df, "x")
    assert e["n_bins"] == n_bins
