"""MonotoneWOEBinner fitting: construction, statistics, greedy and categorical
fit, chi-square merge, the fit driver and its process pool."""
import copy
import importlib.util
import inspect
import logging
import math
import os
import pathlib
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stair_Fitter as sf
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner, _chunk_fit_worker, _sv_label

LOGGER = "Velmora.WOE.Stair_Fitter"
EPS = 1e-6


def frame(n=2000, seed=0, ties=False):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    if ties:
        x = np.round(x * 2) / 2
    p = 1 / (1 + np.exp(-(x * 0.8 + rng.normal(scale=1.5, size=n))))
    y = (rng.random(n) < p * 0.4).astype(int)
    return pd.DataFrame({"x": x, "y": y, "z": rng.exponential(size=n)})


# ---- a plain pandas reference of the statistics and the greedy loop ----------------

def ref_table(x, y, edges, eps=EPS):
    m = ~np.isnan(x)
    x, y = x[m], y[m]
    if len(edges) == 0 or len(x) == 0:
        b = np.zeros(len(x))
    else:
        b = pd.cut(pd.Series(x), [-np.inf] + list(edges) + [np.inf], labels=False, right=True).to_numpy()
    tb, tg = float(np.nansum(y)), float((y == 0).sum())
    rows = []
    for k in sorted(set(b[~np.isnan(b)].astype(int))):
        s = y[b == k]
        bad, good = float(np.nansum(s)), float((s == 0).sum())
        pb, pg = bad / (tb + eps), good / (tg + eps)
        woe = math.log((pb + eps) / (pg + eps))
        rows.append((k, len(s), int(bad), int(good), pb, pg, woe, (pb - pg) * woe))
    return rows


def ref_greedy(x, y, n_init_bins=20, min_n_bins=2):
    pct = np.linspace(0, 100, n_init_bins + 1)[1:-1]
    edges = [e for e in np.unique(np.nanpercentile(x, pct)) if e < np.nanmax(x)]
    for _ in range(100):
        rows = ref_table(x, y, edges)
        w = [r[6] for r in rows]
        if all(a <= b for a, b in zip(w, w[1:])) or all(a >= b for a, b in zip(w, w[1:])):
            break
        if len(edges) < min_n_bins - 1:
            break
        rise = [(i, abs(w[i + 1] - w[i])) for i in range(len(w) - 1) if w[i] >= w[i + 1]]
        fall = [(i, abs(w[i + 1] - w[i])) for i in range(len(w) - 1) if w[i] <= w[i + 1]]
        ch = rise if len(rise) <= len(fall) else fall
        if not ch:
            break
        i = min(ch, key=lambda t: t[1])[0]
        b0, b1 = rows[i][0], rows[i + 1][0]
        del edges[b0:b1]
    # Last, an empty bin inside the rows' range joins the bin above it (its
    # upper cut goes).
    v = np.asarray(x, dtype=float)
    n = pd.Series(pd.cut(v[~np.isnan(v)], [-np.inf, *edges, np.inf])).value_counts(sort=False).to_numpy()
    occ = np.flatnonzero(n)
    return [e for i, e in enumerate(edges) if not (len(occ) and occ[0] < i < occ[-1] and n[i] == 0)]


@pytest.fixture
def caplog_info(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    return caplog


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


# ---- module and constructor ----------------------------------------------------------

def test_import_settings_and_constants():
    import matplotlib

    assert matplotlib.get_backend().lower() == "agg"
    assert matplotlib.rcParams["font.family"] == ["DejaVu Sans"]
    assert any(f[0] == "ignore" for f in warnings.filters)
    assert sf._CATE_GROUP_SEP == " | " and sf._SPECIAL_BIN_PREFIX == "__special__"
    assert sf.logger.name == LOGGER
    names = list(vars(MonotoneWOEBinner))
    assert names.index("__init__") < names.index("_split_special") < names.index("fit") < names.index("apply_woe")
    assert MonotoneWOEBinner._is_monotone([1, 1]) == MonotoneWOEBinner(["a"], "y")._is_monotone([1, 1])


def test_constructor_attributes_copies_and_conversions():
    feats, sv = ["a", "b"], [-1, None, float("nan")]
    b = MonotoneWOEBinner(feats, "y", n_init_bins=np.int64(20), special_values=sv, cate_feats=["c"])
    assert list(vars(b)) == ["feature_cols", "target_col", "n_init_bins", "min_bin_size", "min_n_bins", "eps",
                             "missing_woe", "special_values", "cate_feats", "_cate_feats_set", "bin_label_decimals",
                             "_sv_has_nan", "_sv_numeric", "_results", "_is_fitted"]
    feats.append("z")
    sv.append(5)
    assert b.feature_cols == ["a", "b"] and len(b.special_values) == 3
    assert type(b.n_init_bins) is int and b.n_init_bins == 20 and b._sv_has_nan is True and b._sv_numeric == [-1]
    assert MonotoneWOEBinner(["a"], "y", special_values=["N/A"])._sv_numeric == ["N/A"]
    assert MonotoneWOEBinner(["a"], "y", special_values=[]).special_values == []
    c = copy.copy(b)
    assert c.feature_cols is b.feature_cols
    assert pickle.loads(pickle.dumps(b)).cate_feats == ["c"]


@pytest.mark.parametrize("kwargs, name", [
    (dict(feature_cols=("a",), target_col="y"), "feature_cols"),
    (dict(feature_cols=["a"], target_col=None), "target_col"),
    (dict(feature_cols=["a"], target_col="y", n_init_bins="20"), "n_init_bins"),
    (dict(feature_cols=["a"], target_col="y", special_values=(1,)), "special_values"),
])
def test_constructor_refuses_wrong_types(kwargs, name):
    with pytest.raises(TypeError, match=name):
        MonotoneWOEBinner(**kwargs)


@pytest.mark.parametrize("sv, label", [
    (None, "[Missing]"), (float("nan"), "[Missing]"), (np.float64("nan"), "[Missing]"),
    (-1, "[sv=-1]"), (-1.0, "[sv=-1.0]"), (1e20, "[sv=1e+20]"), ("N/A", "[sv=N/A]"),
])
def test_sv_label(sv, label):
    assert _sv_label(sv) == label


# ---- statistics ------------------------------------------------------------------------

def test_split_special_matches_by_value_and_handles_missing():
    df = pd.DataFrame({"x": [-1.0, 1.0, np.nan, 2.0, -1.0], "y": [1, 0, 0, 1, 0]})
    normal, groups = MonotoneWOEBinner(["x"], "y", special_values=[-1])._split_special(df, "x")
    assert normal.index.tolist() == [1, 3] and list(groups) == [-1] and groups[-1].index.tolist() == [0, 4]
    normal, groups = MonotoneWOEBinner(["x"], "y", special_values=[np.nan, -999])._split_special(df, "x")
    keys = list(groups)
    assert math.isnan(keys[0]) and groups[keys[0]].index.tolist() == [2] and len(groups[-999]) == 0
    assert normal.index.tolist() == [0, 1, 3, 4]


def test_woe_table_edge_cases():
    b = MonotoneWOEBinner(["x"], "y")
    df = pd.DataFrame({"x": [0.5, 2.5, 2.5, 3.5, 5.0, -np.inf, np.inf, np.nan], "y": [1, 0, 1, 0, 0, 1, 0, 1]})
    wt, iv = b._compute_woe_table(df, "x", [1, 2, 3])
    assert wt["bin"].tolist() == [0, 2, 3] and wt["n"].tolist() == [2, 2, 3]
    # -inf falls in the first bin and +inf in the last: every one of the 7 non-missing rows is counted
    assert wt["pct_bad"].iloc[0] == 2 / (3 + EPS) and wt["n"].sum() == 7
    one, _ = b._compute_woe_table(df, "x", [])
    assert one["bin"].tolist() == [0] and one["n"].tolist() == [7]
    empty, iv0 = b._compute_woe_table(df.assign(x=np.nan), "x", [1.0])
    assert list(empty.columns) == ["bin", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"]
    assert len(empty) == 0 and iv0 == 0.0
    with pytest.raises(ValueError):
        b._compute_woe_table(df, "x", [2, 1])
    rec = b._compute_woe_single_bin(pd.DataFrame({"y": [1.0, 1.5, 0.0]}), 10, 10)
    assert rec["bad"] == 2 and rec["pct_bad"] == 2.5 / (10 + EPS)
    assert b._compute_woe_single_bin(pd.DataFrame({"y": []}), 1, 1) == dict(
        n=0, bad=0, good=0, bad_rate=0.0, pct_bad=0.0, pct_good=0.0, woe=0.0, iv=0.0)


@pytest.mark.parametrize("seed, ties", [(0, False), (1, True), (2, True)])
def test_native_table_and_greedy_equal_the_reference(seed, ties):
    df = frame(seed=seed, ties=ties)
    b = MonotoneWOEBinner(["x"], "y")
    x, y = df["x"].to_numpy(), df["y"].to_numpy().astype(float)
    edges = list(np.unique(np.nanpercentile(x, [10, 35, 60, 85])))
    wt, iv = b._compute_woe_table(df, "x", edges)
    ref = ref_table(x, y, edges)
    assert [tuple(r) for r in wt[["bin", "n", "bad", "good", "pct_bad", "pct_good", "woe", "iv"]].itertuples(
        index=False)] == ref
    assert iv == float(wt["iv"].sum())
    entry = b._greedy_fit_one(df, "x")
    assert entry["edges"] == ref_greedy(x, y)
    assert entry["n_bins"] == len(entry["woe_table"]) and entry["is_monotonic"]


def test_initial_cut_points_are_numpys_percentiles():
    df = frame(n=5001, seed=3)
    b = MonotoneWOEBinner(["x"], "y", n_init_bins=37, min_bin_size=0, min_n_bins=1000)
    pct = np.linspace(0, 100, 38)[1:-1]
    assert b._greedy_fit_one(df, "x")["edges"] == list(np.unique(np.nanpercentile(df["x"], pct)))


def test_greedy_merge_joins_the_chosen_bins_across_an_empty_interval():
    # Values 0,1,2,3 and 10: bins between the 3 and the 10 are empty, so WOE
    # positions and cut positions differ; the chosen pair must still merge.
    x = np.repeat([0.0, 1.0, 2.0, 3.0, 10.0], [50, 50, 50, 50, 50])
    y = np.r_[np.repeat([1, 0], [10, 40]), np.repeat([1, 0], [30, 20]), np.repeat([1, 0], [5, 45]),
              np.repeat([1, 0], [25, 25]), np.repeat([1, 0], [2, 48])]
    df = pd.DataFrame({"x": x, "y": y})
    entry = MonotoneWOEBinner(["x"], "y", n_init_bins=10)._greedy_fit_one(df, "x")
    assert entry["edges"] == ref_greedy(x, y.astype(float), n_init_bins=10)
    assert entry["is_monotonic"]


@pytest.mark.parametrize("values, edges, n_bins", [
    ([1.0] * 9, [], 1),
    ([7.0] * 30, [], 1),                           # no cut at the maximum: one bin to +inf
    ([0.0] * 50 + [10.0] * 50, [0.0], 2),          # (0, 5] held no row: joined to (5, +inf)
])
def test_greedy_small_and_degenerate_features(values, edges, n_bins):
    df = pd.DataFrame({"x": values, "y": ([0, 1] * 60)[: len(values)]})
    e = MonotoneWOEBinner(["x"], "y")._greedy_fit_one(df, "x")
    assert e["edges"] == edges and e["n_bins"] == n_bins and e["is_monotonic"] is True
    assert list(e) == ["edges", "woe_table", "sv_table", "iv", "is_monotonic", "n_bins"]


def test_single_bin_without_normal_rows_and_n_init_bins_one():
    b = MonotoneWOEBinner(["x"], "y", special_values=[-1])
    e = b._greedy_fit_one(pd.DataFrame({"x": [-1.0] * 5, "y": [1, 0, 0, 1, 0]}), "x")
    assert e["n_bins"] == 1 and len(e["woe_table"]) == 0 and e["sv_table"]["bin_label"].tolist() == ["[sv=-1]"]
    e = MonotoneWOEBinner(["x"], "y", n_init_bins=1)._greedy_fit_one(frame(), "x")
    assert e["edges"] == [] and e["n_bins"] == 1


# ---- categorical ------------------------------------------------------------------------

def test_categorical_fit_table_and_missing_bin():
    df = pd.DataFrame({"c": ["B", "A", "C", None, "A", "B"], "y": [1, 0, 1, 1, 0, 0]})
    e = MonotoneWOEBinner([], "y", cate_feats=["c"])._categorical_fit_one(df, "c")
    wt = e["woe_table"]
    assert wt["cat_value"].tolist() == ["A", "B", "C"] and wt["bin"].tolist() == [0, 1, 2]
    assert list(wt.columns) == ["bin", "cat_value", "bin_label", "n", "bad", "good", "bad_rate", "pct_bad",
                                "pct_good", "woe", "iv"]
    assert wt["pct_bad"].tolist() == [0.0, 1 / (2 + EPS), 1 / (2 + EPS)]
    sv = e["sv_table"]
    assert sv["bin_label"].tolist() == ["[Missing]"] and sv["pct_bad"].iloc[0] == 1 / (3 + EPS)
    assert e["categories"] == ["A", "B", "C"] and e["is_categorical"] is True and e["edges"] == []
    assert e["iv"] == round(float(wt["iv"].sum()) + float(sv["iv"].sum()), 6)


def test_categorical_mixed_types_sort_by_text_and_all_missing():
    b = MonotoneWOEBinner([], "y", cate_feats=["c"])
    e = b._categorical_fit_one(pd.DataFrame({"c": pd.Series([10, 9, "x"], dtype=object), "y": [1, 0, 1]}), "c")
    assert e["categories"] == [10, 9, "x"]
    e = b._categorical_fit_one(pd.DataFrame({"c": [None, None], "y": [1, 0]}), "c")
    assert e["n_bins"] == 0 and e["categories"] == [] and e["is_monotonic"] is True and len(e["sv_table"]) == 1


# ---- chi-square merge -----------------------------------------------------------------------

def test_chi2_merge_joins_similar_bins_and_keeps_different_ones():
    x = np.repeat([1.0, 2.0, 3.0], 200)
    y = np.r_[np.tile([1] + [0] * 9, 20), np.tile([1] + [0] * 9, 20), np.tile([1, 1, 0, 0, 0], 40)]
    df = pd.DataFrame({"x": x, "y": y})
    b = MonotoneWOEBinner(["x"], "y")
    assert b._chi2_merge_one(df, "x", [1.0, 2.0], 0.99, 1000) == [2.0]
    assert b._chi2_merge_one(df, "x", [], 0.99, 1000) == []
    with pytest.raises(TypeError, match="edges"):
        b._chi2_merge_one(df, "x", (1.0,), 0.99, 1000)


def test_chi2_sample_is_drawn_by_position():
    df = frame(n=3000, seed=5)
    b = MonotoneWOEBinner(["x"], "y", min_n_bins=2)
    edges = list(np.unique(np.nanpercentile(df["x"], np.arange(10, 100, 10))))
    unique = b._chi2_merge_one(df, "x", edges, 0.9, 500)
    dup = b._chi2_merge_one(df.set_axis(np.arange(3000) // 3), "x", edges, 0.9, 500)
    assert unique == dup and set(unique) <= set(edges)


# ---- fit driver --------------------------------------------------------------------------------

def test_fit_refuses_bad_calls_before_changing_anything(caplog_info):
    b = MonotoneWOEBinner(["x", "q"], "t")
    with pytest.raises(ValueError, match=r"以下特征列不在 DataFrame 中: \['q'\]"):
        b.fit(frame())
    b = MonotoneWOEBinner(["x"], "t")
    with pytest.raises(ValueError, match="目标列 't' 不在 DataFrame 中"):
        b.fit(frame())
    b = MonotoneWOEBinner(["x"], "y")
    with pytest.raises(ValueError, match="n_jobs 不能为 0"):
        b.fit(frame(), n_jobs=0)
    assert not hasattr(b, "_train_n") and not hasattr(b, "_chi2_p") and lines(caplog_info) == []


def dup_frame(col):
    df = frame(200)
    return pd.concat([df, df[[col]]], axis=1)


@pytest.mark.parametrize("features, target, data, message", [
    # A duplicated feature used to drop the feature with an internal
    # AttributeError; a duplicated target failed with "cannot convert the series".
    (["x"], "y", lambda: dup_frame("x"), r"fit: column 'x' selects 2 columns \(the data frame has a duplicated"),
    (["x"], "y", lambda: dup_frame("y"), r"fit: column 'y' selects 2 columns"),
    # The target binned as its own feature.
    (["x", "y"], "y", lambda: frame(200), r"fit: feature and target_col must be different columns, both are 'y'"),
])
@pytest.mark.parametrize("chi2", [False, True])
def test_fit_boundary_checks_before_changing_anything(features, target, data, message, chi2, caplog_info):
    b = MonotoneWOEBinner(features, target)
    df = data()
    before = df.copy()
    with pytest.raises(ValueError, match=message):
        b.fit(df, chi2_binning=chi2)
    assert not hasattr(b, "_train_n") and lines(caplog_info) == []
    pd.testing.assert_frame_equal(df, before)


def test_fit_log_lines_failures_and_refit(caplog_info, capsys):
    df = frame().assign(**{"c": list("ab") * 1000})
    df["t"] = list("pq") * (len(df) // 2)   # text in a numeric feature: its fit fails
    b = MonotoneWOEBinner(["x", "t", "x"], "y", special_values=[-1], cate_feats=["c"])
    assert b.fit(df, chi2_binning=True) is b
    out = lines(caplog_info)
    assert out[0] == ("[MonotoneWOEBinner] 开始拟合 3 个特征， special_values=[-1]， cate_feats=1个， "
                      "chi2_binning=True (p=0.99, sample=1000) ...")
    assert out[1].startswith("  ✓ " + "x".ljust(40) + " | n_bins=")
    assert out[2].startswith("  ✗ t: 拟合失败 — could not convert string to float: 'p'")
    assert "| CATE | IV=" in out[3]
    # The summary names the feature it left out, not just "2/2".
    assert out[4] == "[MonotoneWOEBinner] 拟合完成 (greedy+chi2): 2/2 个特征单调；1 个特征未拟合: t"
    assert "ValueError: could not convert string to float: 'p'" in capsys.readouterr().out
    assert list(b._results) == ["x", "c"] and b._is_fitted and b._bad_rate == float(df["y"].mean())
    first_c = b._results["c"]
    b.feature_cols = ["z"]
    b.cate_feats = []
    b.fit(df)
    assert list(b._results) == ["x", "c", "z"] and b._results["c"] is first_c


def test_fit_where_every_feature_fails_still_ends_fitted():
    b = MonotoneWOEBinner(["s"], "y")
    b.fit(pd.DataFrame({"s": ["a", "b"] * 10, "y": [0, 1] * 10}))
    assert b._is_fitted and b._results == {}


def entries_equal(a, b):
    assert list(a) == list(b)
    for k in a:
        ea, eb = a[k], b[k]
        assert list(ea) == list(eb)
        assert ea["edges"] == eb["edges"] and ea["iv"] == eb["iv"] and ea["n_bins"] == eb["n_bins"]
        pd.testing.assert_frame_equal(ea["woe_table"], eb["woe_table"])
        pd.testing.assert_frame_equal(ea["sv_table"], eb["sv_table"])


@pytest.mark.forks
def test_parallel_fit_equals_serial_in_input_order(caplog_info):
    df = frame(seed=9)
    df["w"] = df["x"] ** 2
    df["c"] = np.where(df["x"] > 0, "p", "n")
    df.loc[::17, "z"] = -1
    kw = dict(special_values=[-1, np.nan], cate_feats=["c"])
    s = MonotoneWOEBinner(["z", "x", "w", "bad"], "y", **kw)
    df["bad"] = "text"
    s.fit(df, chi2_binning=True)
    serial_lines = lines(caplog_info)
    caplog_info.clear()
    p = MonotoneWOEBinner(["z", "x", "w", "bad"], "y", **kw)
    p.fit(df, chi2_binning=True, n_jobs=2)
    entries_equal(s._results, p._results)
    assert lines(caplog_info) == serial_lines
    clone = pickle.loads(pickle.dumps(p))
    entries_equal(clone._results, p._results)


class Unpicklable(Exception):
    def __init__(self, text, fn):
        super().__init__(text)
        self.fn = fn


class FailingBinner(MonotoneWOEBinner):
    def _greedy_fit_one(self, df, feat, *args):
        if feat == "z":
            raise Unpicklable("cannot travel", lambda: None)
        return super()._greedy_fit_one(df, feat, *args)


def test_worker_reports_unpicklable_errors_by_their_text():
    b = FailingBinner(["x", "z"], "y")
    ok, err = _chunk_fit_worker((b, frame(), ["z", "x"], False, 0.99, 1000))
    assert list(ok) == ["x"] and str(err["z"][0]) == "cannot travel"
    pickle.dumps((ok, err))
    assert pickle.loads(pickle.dumps(_chunk_fit_worker)) is _chunk_fit_worker
    with pytest.raises(ValueError, match="not enough values to unpack"):
        _chunk_fit_worker((b, frame()))


class ThreadsSeenBinner(MonotoneWOEBinner):
    """Writes the thread count each fit of a feature ran with, to a file per feature."""
    seen_dir = None

    def _greedy_fit_one(self, df, feat, *args):
        (pathlib.Path(self.seen_dir) / feat).write_text(os.environ.get("VELMORA_NUM_THREADS", ""))
        return super()._greedy_fit_one(df, feat, *args)


@pytest.mark.forks
@pytest.mark.parametrize("asked, n_jobs, share", [("8", 2, "4"), ("8", 3, "2"), ("2", 4, "1")])
def test_pool_workers_share_the_threads_asked_for(monkeypatch, tmp_path, asked, n_jobs, share):
    # n_jobs processes each on the whole VELMORA_NUM_THREADS would run
    # n_jobs times the cores asked for.
    monkeypatch.setenv("VELMORA_NUM_THREADS", asked)
    monkeypatch.setattr(ThreadsSeenBinner, "seen_dir", str(tmp_path), raising=False)
    df = frame(seed=4)
    df["w"] = df["x"] ** 2
    feats = ["x", "w", "z"]
    ThreadsSeenBinner(feats, "y").fit(df, n_jobs=n_jobs)
    assert {f: (tmp_path / f).read_text() for f in feats} == {f: share for f in feats}
    assert os.environ["VELMORA_NUM_THREADS"] == asked


def test_row_to_bin_helpers():
    b = MonotoneWOEBinner(["x"], "y", special_values=[-1])
    vr = {"is_categorical": True, "woe_table": pd.DataFrame(
        {"bin": [0, 1], "cat_value": ["A", np.nan], "cat_members": [["A"], ["B", "C"]]})}
    sub = pd.DataFrame({"c": ["A", "C", "Z"]})
    assert b._assign_normal_bins(sub, "c", vr, []).tolist()[:2] == [0, 1]
    assert math.isnan(b._assign_normal_bins(sub, "c", vr, []).iloc[2])
    num = pd.DataFrame({"x": [1.0, 1.5, 9.0, -np.inf, np.inf]})
    out = b._assign_normal_bins(num, "x", {"edges": [1.5]}, [1.5])
    assert out.tolist() == [0, 0, 1, 0, 1]   # -inf in the first bin, +inf in the last, as the fit counts them
    assert b._assign_normal_bins(num, "x", {}, []).tolist() == [0] * 5
    normal, groups = b._split_special_for_plot(pd.DataFrame({"x": [1.0, 2.0]}), "x", {})
    assert len(groups[-1]) == 0
    normal, groups = b._split_special_for_plot(pd.DataFrame({"c": ["A", -1]}), "c", {"is_categorical": True})
    assert groups == {} and len(normal) == 2
    with pytest.raises(TypeError, match="vr"):
        b._split_special_for_plot(num, "x", None)


def test_demonstration_round_trip(tmp_path):
    path = pathlib.Path(__file__).resolve().parents[1] / "examples" / "stair_fitter_demo.py"
    loader_spec = importlib.util.spec_from_file_location("stair_fitter_demo", path)
    demo = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(demo)
    diffs = demo.run_demo(tmp_path)
    assert set(diffs) == {"score_woe", "income_woe", "tenure_woe", "age_woe", "city_grade_woe"}
    assert max(diffs.values()) < 1e-4


def test_chi2_fit_without_scipy(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "scipy.stats", None)
    b = MonotoneWOEBinner(["x"], "y")
    with pytest.raises(ImportError, match="chi2_binning=True 需要 scipy，请先安装: pip install scipy") as info:
        b.fit(frame(), chi2_binning=True)
    assert isinstance(info.value.__context__, ImportError) and not hasattr(b, "_train_n")


@pytest.mark.parametrize("name, text", [
    # The frame's class as its module names it: pandas.core.frame on pandas 2, pandas on pandas 3.
    ("fit", f"(self, df: {pd.DataFrame.__module__}.DataFrame, chi2_binning: bool = False, chi2_p: float = 0.99, "
            "chi2_init_size: int = 1000, n_jobs: int = 1) -> 'MonotoneWOEBinner'"),
    ("refine_chi2", "(self, df, features: Optional[List[str]] = None, chi2_p: float = 0.99, "
                    "chi2_init_size: int = 1000, n_jobs: int = 1)"),
    ("refine_dtree", "(self, df, features: Optional[List[str]] = None, max_bins: int = 6, "
                     "min_samples_leaf: float = 0.05, monotone: bool = True, n_jobs: int = 1)"),
    ("refine_cate", "(self, features: Optional[List[str]] = None, max_bins: int = 5, min_bin_size: float = 0.0, "
                    "badrate_tol: Optional[float] = None) -> 'MonotoneWOEBinner'"),
    ("apply_woe", "(self, data, suffix: str = '_woe', inplace: bool = False)"),
    ("export_woe_report", "(self, report_path: str) -> None"),
    ("plot_woe_graph", "(self, graph_path: str, group_name: Optional[str] = None, _df_for_group=None, "
                       "dpi: int = 150, figsize: tuple = (9, 6), bar_mode: str = 'clustered')"),
])
def test_public_signatures_show_the_checked_types(name, text):
    assert str(inspect.signature(getattr(MonotoneWOEBinner, name))) == text
