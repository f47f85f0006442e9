"""No fitted binning keeps an empty bin inside the range of its training
values.  An interpolated percentile between two neighbouring values of an
integer-valued feature (10 and 11 give the cut 10.8) makes the bin (10, 10.8],
which holds no training row: the binner gave a value in it the WOE 0, the WOE
tables none, and a scorecard scored 10 / 10.5 / 11 out of order.  Every
fitting road joins such a bin to a neighbour, so every value inside the range
takes the WOE of a bin that held rows; bins loaded from tables keep their
edges."""
import logging
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
from Velmora.WOE import Grade_Mapper as GM
from Velmora.WOE.Grade_Conductor import Grade_Conductor
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

PROBE = pd.DataFrame({"x": [10, 10.5, 11]})


def gap_frame():
    """An integer-valued feature whose percentiles land on 10 and on 10.8:
    0..9 and 11..19 ten rows each, 10 in 34 rows; the bad rate rises with x
    (so no monotone merge joins the bins around the gap), rows shuffled."""
    x = np.r_[np.repeat(np.arange(10), 10), np.full(34, 10), np.repeat(np.arange(11, 20), 10)]
    y = np.zeros(len(x), dtype="int64")
    for v in np.unique(x):
        idx = np.flatnonzero(x == v)
        y[idx[: int(round(len(idx) * (v + 1) / 22))]] = 1
    order = np.random.default_rng(5).permutation(len(x))
    # g: the same with a gap (0..9, then 20..29), for equal widths.
    g = np.where(x < 10, x, x + 10)
    return pd.DataFrame({"x": x[order].astype("int64"), "y": y[order], "g": g[order].astype("int64")})


@pytest.fixture(scope="module")
def frames(tmp_path_factory):
    """The frame, and the same read back from Parquet as a dask frame."""
    dd = pytest.importorskip("dask.dataframe")
    df = gap_frame()
    path = tmp_path_factory.mktemp("gap") / "gap.parquet"
    df.to_parquet(path, row_group_size=70)
    return df, dd.read_parquet(path, split_row_groups=True)


def _quiet():
    warnings.filterwarnings("ignore", category=FutureWarning)
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)


def _bounds(label):
    lo, hi = re.sub(r"[\[\]()]", "", label).split(", ")
    return lo, hi


def _contiguous(labels):
    pairs = [_bounds(lb) for lb in labels]
    return all(a[1] == b[0] for a, b in zip(pairs, pairs[1:]))


def _no_inner_empty(x, cuts):
    counts = pd.Series(pd.cut(x, np.r_[-np.inf, sorted(cuts), np.inf])).value_counts(sort=False).to_numpy()
    occupied = np.flatnonzero(counts)
    return (counts[occupied[0]: occupied[-1] + 1] > 0).all()


# Each road: (what it fitted, compared between pandas and dask; its inner
# cut points; its bin labels; the WOE it gives 10, 10.5 and 11).
def _binner(data, **fit):
    return MonotoneWOEBinner(["x"], "y").fit(data, **fit)


def _binner_road(b):
    e = b._results["x"]
    labels = b.get_final_bins()["x"].query("not is_special")["bin_label"].str.replace("∞", "inf")
    woe = b.apply_woe(PROBE)["x_woe"].tolist()
    return (list(e["edges"]), e["woe_table"]), list(e["edges"]), list(labels), woe


def _conductor_road(gc):
    t = gc.woe_dict["x"]
    woe = gc.transform(PROBE)["x_woe"].tolist()
    return t[["BIN_RANGE", "N", "WOE"]], _inner(ce.get_bin_range_list(t.copy(), "BIN_RANGE")), list(t["BIN_RANGE"]), woe


def _inner(edges):
    return [float(e) for e in edges if np.isfinite(float(e))]


def _woe_transformation_road(data):
    _, table = GM.woe_transformation(data, ["x"], "y", nbins=10)
    table = table.reset_index(drop=True)
    mapped = GM.mapping_woe(PROBE, ["x"], table)["x_woe"].tolist()
    return table[["BIN_RANGE", "N", "WOE"]], _inner(ce.get_bin_range_list(table.copy(), "BIN_RANGE")), \
        list(table["BIN_RANGE"]), mapped


def _run_binning_road(data, column="x", **kw):
    binned, edges = ce.run_binning(data, column, nbins=10, ascending=True, include_missing=False, **kw)
    labels = ce.get_bin_range(edges, ascending=True)
    return list(edges), _inner(edges), labels, None


ROADS = {
    "greedy": lambda d: _binner_road(_binner(d)),
    "greedy+chi2": lambda d: _binner_road(_binner(d, chi2_binning=True)),
    "refine_chi2": lambda d: _binner_road(_binner(d).refine_chi2(d, chi2_p=0.5)),
    "refine_dtree": lambda d: _binner_road(_binner(d).refine_dtree(d, max_bins=12, min_samples_leaf=0.02)),
    "Grade_Conductor.fit": lambda d: _conductor_road(_fitted_conductor(d)),
    "woe_transformation": _woe_transformation_road,
    "run_binning": _run_binning_road,
    "run_binning, equal width": lambda d: _run_binning_road(d, "g", equal_freq=False),
}
COLUMN = {"run_binning, equal width": "g"}
NO_DASK = {"refine_dtree"}   # decision trees need the rows in memory


def _fitted_conductor(data):
    gc = Grade_Conductor(data, ["x"], dep="y")
    gc.fit(nbins=10)
    return gc


@pytest.mark.parametrize("road", ROADS, ids=ROADS)
def test_no_empty_bin_inside_the_fitted_range(road, frames, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    _quiet()
    df, ddf = frames
    fitted, cuts, labels, woe = ROADS[road](df)
    assert _no_inner_empty(df[COLUMN.get(road, "x")], cuts), cuts
    assert _contiguous(labels), labels
    if woe is not None:
        # 10.5 lies between two training values: it takes the WOE of a bin
        # that held rows, never a neutral 0 or none.
        assert np.isfinite(woe).all() and woe[1] in (woe[0], woe[2]), woe
    if road in NO_DASK:
        return
    import dask

    with dask.config.set(scheduler="sync"):
        got = ROADS[road](ddf)
    assert got[1] == cuts and got[2] == labels and got[3] == woe
    if isinstance(fitted, pd.DataFrame):
        pd.testing.assert_frame_equal(got[0].reset_index(drop=True), fitted.reset_index(drop=True))
    elif isinstance(fitted, tuple):   # the binner's edges and WOE table
        assert got[0][0] == fitted[0]
        pd.testing.assert_frame_equal(got[0][1], fitted[1])
    else:
        assert got[0] == fitted


@pytest.mark.forks
def test_the_process_pool_fits_the_same_bins(frames):
    _quiet()
    df, _ = frames
    serial = _binner(df)._results["x"]
    assert _no_inner_empty(df["x"], serial["edges"]), serial["edges"]
    pooled = MonotoneWOEBinner(["x", "z"], "y").fit(df.assign(z=df["x"]), n_jobs=2)._results
    for feat in ("x", "z"):
        assert pooled[feat]["edges"] == serial["edges"]
        pd.testing.assert_frame_equal(pooled[feat]["woe_table"], serial["woe_table"])


def test_loaded_bins_keep_their_edges_and_a_refinement_fits_anew(frames):
    # Tables the caller hands in are applied as they stand, their empty bin
    # included; refining them on rows is a fit, which joins it.
    _quiet()
    df, _ = frames
    b = MonotoneWOEBinner([], "y").load_woe_bins({"x": pd.DataFrame({
        "bin_label": ["(-∞, 10]", "(10, 10.8]", "(10.8, +∞)"], "n": [134, 0, 90], "bad": [30, 0, 50],
        "woe": [-0.5, 0.0, 0.7], "iv": [0.1, 0.0, 0.2]})})
    assert b.get_bin_edges() == {"x": [-np.inf, 10.0, 10.8, np.inf]}
    assert b.apply_woe(PROBE)["x_woe"].tolist() == [-0.5, 0.0, 0.7]
    table = pd.DataFrame({"VAR": "x", "BIN_NUM": [0, 1, 2], "BIN_RANGE": ["(-inf, 10.0]", "(10.0, 10.8]", "(10.8, inf]"],
                          "N": [5, 0, 5], "WOE": [-1.0, 0.5, 1.0]})
    assert GM.mapping_woe(PROBE, ["x"], table)["x_woe"].tolist() == [-1.0, 0.5, 1.0]
    b.refine_chi2(df, features=["x"], chi2_p=0.01)
    assert _no_inner_empty(df["x"], b._results["x"]["edges"]), b._results["x"]["edges"]


def test_the_guide_split_bins_seniority_without_a_gap():
    """The guide's own split (docs/guide/raw-to-scorecard.md): Seniority had
    the empty bin (10, 10.9] and 10.5 the WOE 0."""
    _quiet()
    df = pd.read_csv(pytest.importorskip("pathlib").Path(__file__).parents[1] / "examples/data/credit_data.csv")
    df["target"] = (df["Status"] == "bad").astype(int)
    train = df[np.random.default_rng(11).random(len(df)) < 0.7]
    b = MonotoneWOEBinner(["Seniority"], "target", special_values=[float("nan")]).fit(train)
    edges = b._results["Seniority"]["edges"]
    assert _no_inner_empty(train["Seniority"].dropna(), edges), edges
    labels = b.get_final_bins()["Seniority"].query("not is_special")["bin_label"].str.replace("∞", "inf")
    assert _contiguous(list(labels)), list(labels)
    woe = b.apply_woe(pd.DataFrame({"Seniority": [10, 10.5, 11]}))["Seniority_woe"]
    assert woe[1] in (woe[0], woe[2]) and woe[1] != 0


# ---------------------------------------------------------------- special values
#
# A special value is the caller's edge, not the fit's: its bin stays, with
# rows or without.  The gap frame with a special value no row holds: 15.5
# closes the empty bin (15, 15.5] (right-closed), 16.5 opens the empty bin
# [16.5, 17) (left-closed); both stay while the fitted empty bin (10, 10.8]
# still goes.  The credit data's Income with the special value 0: no row
# holds it, the missing values' bin lies below it and the incomes above, so
# its bin (-999999, 0] is empty inside the range of the rows.


def _table_edges(table, col="BIN_RANGE"):
    return sorted(set(ce.get_bin_range_list(table.reset_index().copy(), col)))


def _run_binning_edges(data, column, nbins, special, **kw):
    return list(ce.run_binning(data, column, nbins=nbins, spec_values=[special], **kw)[1])


def _super_binning_edges(data, column, nbins, special):
    return list(ce.super_binning(data, column, "y", nbins=nbins, spec_values=[special], return_edges=True)[1])


def _woe_table_edges(data, column, nbins, special):
    return _table_edges(GM.get_woe_table(data, column, "y", nbins=nbins, spec_values=[special])[0])


def _woe_transformation_edges(data, column, nbins, special):
    _, table = GM.woe_transformation(data, [column], "y", nbins=nbins, spec_values=[special], include_missing=True)
    return _table_edges(table)


def _conductor_edges(data, column, nbins, special):
    gc = Grade_Conductor(data, [column], dep="y")
    gc.fit(nbins=nbins, spec_values=[special])
    return _table_edges(gc.woe_dict[column])


def _gains_edges(data, column, nbins, special):
    from Velmora.Eval.Perf_Ledger import get_gains_table
    return _table_edges(get_gains_table(data, "y", score=column, nbins=nbins, spec_values=[special]), "_bin_range")


# road: (its edges, the special value of the gap frame, right-closed)
SPECIAL_ROADS = {
    "run_binning": (_run_binning_edges, 15.5, True),
    "run_binning, left-closed": (lambda *a: _run_binning_edges(*a, ascending=True, right=False), 16.5, False),
    "super_binning": (_super_binning_edges, 15.5, True),
    "get_woe_table": (_woe_table_edges, 15.5, True),
    "woe_transformation": (_woe_transformation_edges, 15.5, True),
    "Grade_Conductor.fit": (_conductor_edges, 15.5, True),
    "get_gains_table": (_gains_edges, 15.5, True),
}


@pytest.fixture(scope="module")
def credit(tmp_path_factory):
    dd = pytest.importorskip("dask.dataframe")
    df = pd.read_csv(pytest.importorskip("pathlib").Path(__file__).parents[1] / "examples/data/credit_data.csv")
    df = df.assign(y=(df["Status"] == "bad").astype("int64"))[["Income", "y"]]
    path = tmp_path_factory.mktemp("credit") / "credit.parquet"
    df.to_parquet(path, row_group_size=1000)
    return df, dd.read_parquet(path, split_row_groups=True)


@pytest.mark.parametrize("road", SPECIAL_ROADS, ids=SPECIAL_ROADS)
def test_a_special_value_keeps_its_edge_and_the_fit_still_joins_its_empty_bins(road, frames, credit, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    _quiet()
    import dask

    edges_of, gap_special, right = SPECIAL_ROADS[road]
    for (df, ddf), column, nbins, special in ((frames, "x", 10, gap_special), (credit, "Income", 5, 0)):
        edges = [float(e) for e in edges_of(df, column, nbins, special)]
        assert float(special) in edges, edges
        if column == "x" and right:
            assert 10.0 in edges and 10.8 not in edges, edges   # the fit's own empty bin still goes
        with dask.config.set(scheduler="sync"):
            assert [float(e) for e in edges_of(ddf, column, nbins, special)] == edges




@pytest.mark.parametrize("nbins", [10, 20])
def test_run_binning_joins_exactly_the_empty_inner_bins_of_a_long_column(nbins):
    # The gap frame's shape at 22,500 rows (its 60th percentile between the
    # last 10 and the first 11: the cut 10.4 over the cut at 10), whose bins'
    # rows are counted a block at a time.
    x = pd.DataFrame({"x": np.r_[np.repeat(np.arange(10), 1000), np.full(3500, 10), np.repeat(np.arange(11, 20), 1000)]})
    first = _inner(ce.quick_binning(x, "x", nbins=nbins)[1])
    _, edges = ce.run_binning(x.copy(), "x", nbins=nbins, ascending=True, include_missing=False)
    rows = pd.Series(pd.cut(x["x"], np.r_[-np.inf, first, np.inf])).value_counts(sort=False).to_numpy()
    # Right-closed bins: the cut i closes bin i, and an empty one above the
    # lowest bin of rows goes; the cut at the maximum opens [19, inf).
    joined = [c for i, c in enumerate(first) if rows[i] == 0 and rows[:i].any()]
    assert 10.4 in joined
    assert _inner(edges) == [c for c in first if c not in joined and c < 19]
