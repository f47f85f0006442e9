"""MonotoneWOEBinner on features holding +inf and -inf (ratios with a zero
denominator): the inner cut points stay finite, -inf rows fall in the first
bin and +inf rows in the last, the WOE tables count every row, and apply_woe
puts each row in the bin the table counted it in."""
import logging

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner as B

LOGGER = "Velmora.WOE.Stair_Fitter"


def frame(n_neg, n_pos, n=2000, seed=3):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    x = z + rng.normal(scale=0.5, size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(z - 1)))).astype(int)
    # Infinite values on rows of either class, and some missing ones.
    order = rng.permutation(n)
    x[order[:n_neg]] = -np.inf
    x[order[n_neg:n_neg + n_pos]] = np.inf
    x[order[n_neg + n_pos:n_neg + n_pos + 40]] = np.nan
    c = rng.choice([1.0, 2.0, 3.0, np.inf, -np.inf], n)
    return pd.DataFrame({"x": x, "c": c, "y": y})


def failures(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.getMessage().startswith("  ✗")]


def check_numeric(b, df, feat="x"):
    """Every non-missing row counted once, in the bin its value lies in; apply_woe agrees."""
    e = b._results[feat]
    edges = np.asarray(e["edges"], dtype=float)
    assert np.isfinite(edges).all() and (np.diff(edges) > 0).all()
    x, y = df[feat].to_numpy(), df["y"].to_numpy()
    present = ~np.isnan(x)
    # Right-closed bins: the number of cut points below the value (-inf: 0, +inf: all of them).
    code = np.searchsorted(edges, x[present], side="left")
    wt = e["woe_table"]
    n = np.bincount(code, minlength=len(edges) + 1)
    bad = np.bincount(code, weights=y[present], minlength=len(edges) + 1)
    assert wt["bin"].tolist() == np.flatnonzero(n).tolist()
    assert wt["n"].tolist() == n[n > 0].tolist() and wt["bad"].tolist() == bad[n > 0].astype(int).tolist()
    missing = e["sv_table"]
    assert missing["bin_label"].tolist() == ["[Missing]"] and missing["n"].tolist() == [int((~present).sum())]
    woe_of_bin = dict(zip(wt["bin"], wt["woe"]))
    expect = [woe_of_bin[k] for k in code]
    for data in (df, df.astype({feat: object})):   # native column path and value-by-value path
        got = b.apply_woe(data)[feat + "_woe"].to_numpy()
        assert got[present].tolist() == expect
        assert (got[~present] == missing["woe"].iloc[0]).all()


def check_categorical(b, df, feat="c"):
    wt = b._results[feat]["woe_table"]
    woe = b.apply_woe(df)[feat + "_woe"]
    assert wt["n"].sum() == len(df)
    for members, n, w in zip(wt["cat_members"] if "cat_members" in wt else wt["cat_value"].map(lambda v: [v]),
                             wt["n"], wt["woe"]):
        rows = df[feat].isin(members)
        assert rows.sum() == n and (woe[rows] == w).all()


@pytest.mark.parametrize("n_neg, n_pos, chi2", [
    (1, 0, False),       # a single -inf: it used to fit, but its row was in no bin of the table
    (0, 1, False),
    (100, 0, False),     # 5% and more: "bins must increase monotonically." / "Bin edges must be unique"
    (0, 100, False),
    (200, 200, True),
    (0, 600, False),
])
def test_infinite_values_fall_in_the_outer_bins(caplog, n_neg, n_pos, chi2):
    caplog.set_level(logging.INFO, logger=LOGGER)
    df = frame(n_neg, n_pos)
    b = B(["x"], "y", special_values=[np.nan]).fit(df, chi2_binning=chi2, chi2_p=0.9)
    assert failures(caplog) == [] and list(b._results) == ["x"]
    check_numeric(b, df)
    wt = b._results["x"]["woe_table"]
    if n_neg:
        assert wt["bin"].iloc[0] == 0
    if n_pos:
        assert wt["bin"].iloc[-1] == len(b._results["x"]["edges"])


@pytest.mark.forks
@pytest.mark.parametrize("refine", [
    lambda b, df: b.refine_dtree(df, max_bins=5),    # "Input X contains infinity": the old bins were kept
    lambda b, df: b.refine_dtree(df, max_bins=5, monotone=False, n_jobs=2),
    lambda b, df: b.refine_chi2(df, chi2_p=0.8),
    lambda b, df: b.refine_cate(max_bins=2),
], ids=["dtree", "dtree-pool", "chi2", "cate"])
@pytest.mark.parametrize("n_neg, n_pos", [(0, 1), (150, 150)])
def test_refinements_count_the_infinite_rows(caplog, refine, n_neg, n_pos):
    caplog.set_level(logging.INFO, logger=LOGGER)
    df = frame(n_neg, n_pos)
    b = B(["x"], "y", special_values=[np.nan], cate_feats=["c"]).fit(df)
    fitted = {f: e["woe_table"] for f, e in b._results.items()}
    refine(b, df)
    assert failures(caplog) == []
    refined = [f for f in b._results if b._results[f]["woe_table"] is not fitted[f]]
    assert len(refined) == 1
    check_numeric(b, df)
    check_categorical(b, df)
