"""The evaluation entry points on dask collections: the same tables as on
pandas, bit for bit, whatever the partitioning and the scheduler, with only
the merged counts (never the rows) brought to the driver."""
import contextlib
import os
import warnings

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Dask_Bridge  # noqa: E402
from Velmora.Eval import score_lens  # noqa: E402
from dask_cases import CUTS, READS, _split, scheduler, local_cluster, parquet_read  # noqa: E402,F401


def _frame():
    """1,000 rows whose first rows make degenerate partitions under the cuts
    below: 12 all-NaN scores, one row, then 40 rows of one class; ties
    (scores on a 0.01 grid), +-inf, -0.0 and missing labels elsewhere."""
    rng = np.random.default_rng(7)
    n = 1000
    y = rng.integers(0, 2, n).astype(float)
    s = np.round(rng.normal(size=n), 2)
    s[:12] = np.nan
    y[13:53] = 1.0
    s[60], s[61], s[62] = np.inf, -np.inf, -0.0
    s[63] = 0.0
    y[70:75] = np.nan
    y[200:400:3] = 0.0
    return pd.DataFrame({"y": y, "s": s, "g": np.arange(n) % 3})


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
def test_calc_roc_equals_pandas_on_every_partitioning(cuts, scheduler, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    # -0.0 is counted as 0.0 on dask; the in-memory path then agrees.
    ref_df = df.assign(s=df.s + 0.0)
    ref = score_lens.calc_roc(ref_df.y, ref_df.s)
    ddf = _split(df, cuts)
    got = score_lens.calc_roc(ddf.y, ddf.s)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    assert score_lens.summarize_roc(got) == score_lens.summarize_roc(ref)
    # What reached the driver: the merged counts per distinct finite score
    # (8 bytes each for the score and its two counts) and the row count,
    # never the rows.
    tasks, nbytes = Dask_Bridge.last_gathered()[:2]
    finite = df.s[np.isfinite(df.s) & np.isfinite(df.y)] + 0.0
    assert tasks == ddf.npartitions
    assert nbytes == 24 * finite.nunique() + 8


@pytest.mark.parametrize(
    "y, s, kind",
    [
        ([1, 1, 1, 0], [np.nan] * 4, "empty"),      # no finite score
        ([1, 1, 1, 1], [0.1, 0.2, 0.2, 0.5], "one class"),
        ([0, 0, 1, 1], [0.5, 0.5, 0.5, 0.5], "one score"),
    ],
)
def test_calc_roc_degenerate_inputs(y, s, kind, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = pd.DataFrame({"y": np.array(y, float), "s": np.array(s, float)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = score_lens.calc_roc(df.y, df.s)
    ddf = dd.from_pandas(df, npartitions=2)
    with dask.config.set(scheduler="sync"), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = score_lens.calc_roc(ddf.y, ddf.s)
    if kind == "empty":
        assert got.empty and list(got.columns) == list(ref.columns)
    else:
        pd.testing.assert_frame_equal(got, ref, check_exact=True)
    # A single class warns of the undefined rate as scikit-learn does.
    assert any("should be meaningless" in str(w.message) for w in caught) == (kind == "one class")


def test_calc_roc_dask_errors(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = pd.DataFrame({"y": [0.0, 1.0, 2.0], "s": [0.1, 0.2, 0.3]})
    ddf = dd.from_pandas(df, npartitions=2)
    with dask.config.set(scheduler="sync"):
        # The in-memory target's refusal, word for word (±inf is no label either).
        for y, got in ((ddf.y, "2.0"), (ddf.y.replace(2.0, np.inf), "inf")):
            with pytest.raises(ValueError, match=rf"^calc_roc: y_true must hold 1 \(bad\) and 0 \(good\), got {got}$"):
                score_lens.calc_roc(y, ddf.s)
        with pytest.raises(ValueError, match=r"^calc_roc: y_true must hold 1 \(bad\) and 0 \(good\), got 2.0$"):
            score_lens.calc_roc(df.y, df.s)
        with pytest.raises(TypeError, match="y_true must be a dask Series too"):
            score_lens.calc_roc(df.y, ddf.s)


# ---------------------------------------------------------------- PSI

from Velmora.Feature import Drift_Gauge  # noqa: E402


def _psi_frames():
    rng = np.random.default_rng(11)
    n_e, n_a = 900, 700
    e = pd.DataFrame({"x": np.round(rng.normal(size=n_e), 2), "k": rng.integers(0, 30, n_e),
                      "g": rng.integers(0, 3, n_e), "h": rng.choice(["a", "b", None], n_e)})
    a = pd.DataFrame({"x": np.round(rng.normal(0.3, 1.2, size=n_a), 2), "k": rng.integers(0, 40, n_a),
                      "g": rng.integers(1, 4, n_a), "h": rng.choice(["b", "a", None], n_a)})
    e.loc[:11, "x"] = np.nan          # the first partition of "degenerate" is all-NaN
    a.loc[::37, "x"] = np.nan
    return e, a


def _same(ref, got):
    if isinstance(ref, tuple):
        assert len(ref) == len(got)
        for r, g in zip(ref, got):
            _same(r, g)
    elif isinstance(ref, dict):
        assert list(ref) == list(got)
        for k in ref:
            _same(ref[k], got[k])
    elif isinstance(ref, pd.DataFrame):
        pd.testing.assert_frame_equal(got, ref, check_exact=True)
    else:
        assert (ref == got) or (np.isnan(ref) and np.isnan(got)), (ref, got)


PSI_CALLS = {
    "single": lambda e, a: Drift_Gauge._calculate_single_psi(e["x"], a["x"], return_details=True),
    "two sets": lambda e, a: Drift_Gauge.calculate_psi(e, a, "k", return_details=True),
    "by group": lambda e, a: Drift_Gauge.calculate_psi(e, a, "x", group_by=["g", "h"], return_details=True),
    "many variables": lambda e, a: Drift_Gauge.calculate_multivar_psi_two_sets(e, a, ["x", "k"]),
    "segments": lambda e, a: Drift_Gauge.calculate_multigroup_psi_two_sets(e, a, ["x", "k"], group_name="h",
                                                                           return_details=True),
    "calculator": lambda e, a: Drift_Gauge.PSICalculator(buckets=5).calculate(e, a, ["x"], group_name="g"),
    "within": lambda e, a: Drift_Gauge.calculate_within_psi(e, "g", "x", benchmark=1, return_details=True),
    "within data set": lambda e, a: Drift_Gauge.calculate_psi_within_dataset(a, "h", ["x", "k"], benchmark="a"),
}


@pytest.mark.parametrize("cuts", [CUTS["even7"], CUTS["degenerate"]], ids=["even7", "degenerate"])
@pytest.mark.parametrize("form", PSI_CALLS.keys())
def test_every_psi_form_equals_pandas(form, cuts, scheduler, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    e, a = _psi_frames()
    call = PSI_CALLS[form]
    ref = call(e, a)
    Dask_Bridge.reset_gathered()
    got = call(_split(e, cuts), _split(a, cuts[::2]))
    _same(ref, got)
    # Every pass sent the driver counts, edges or group values: the largest
    # result stays far below one float column of the smaller side (by group,
    # a few numbers per group and bin: the percentile search of every group
    # comes back at once).
    passes, most = Dask_Bridge.last_gathered()[2:]
    assert passes > 0 and most < 8 * len(a) / (2 if form == "by group" else 4)


def _grouped_psi_frames(groups):
    """Two data sets of `groups` groups of uneven sizes, keyed by an int `g`, a
    text `s` with missing values and a category `c` (its categories in another
    order on each side); group 0 has no expected value of x (float) or i
    (nullable Int64), and one group has rows on the actual side only."""
    rng = np.random.default_rng(groups)

    def side(n, shift, extra):
        g = np.minimum(rng.geometric(0.25, n) - 1, groups - 1 + extra)
        x = np.round(rng.normal(shift, 1 + 0.1 * g, n), 2)
        return pd.DataFrame({"x": x, "i": pd.array(rng.integers(-20, 20 + g), dtype="Int64"), "g": g,
                             "s": pd.Series(rng.choice(["u", "v", None], n), dtype="object"),
                             "c": pd.Categorical(np.array(["p", "q", "r"])[g % 3],
                                                 categories=["p", "q", "r"] if shift else ["r", "q", "p"])},
                            index=pd.RangeIndex(3 * n, 0, -3))

    e, a = side(3000, 0.0, 0), side(2500, 0.3, 1)
    e.loc[e.g == 0, ["x", "i"]] = np.nan, pd.NA
    return e, a


GROUPED_PSI = {
    "equal frequency": dict(target_col="x", group_by="g"),
    "two keys, details": dict(target_col="x", group_by=["g", "s"], return_details=True),
    "category, equal width": dict(target_col="i", group_by=["c", "g"], equal_freq=False, buckets=5),
    "bins capped by size": dict(target_col="x", group_by="g", min_bin_prop=0.0, buckets=40),
}


@pytest.mark.parametrize("kw", GROUPED_PSI.values(), ids=GROUPED_PSI.keys())
def test_psi_by_group_passes_do_not_grow_with_the_groups(kw, caplog, monkeypatch):
    """Every group's expected bins come from passes all groups share (values
    and extremes per group, one percentile search) and each dask side is
    counted on every group's own bins in one pass: 2 and 8 groups take the
    same passes, and every group gets the pandas figures and warnings."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    passes = {}
    for groups in (2, 8):
        e, a = _grouped_psi_frames(groups)
        caplog.clear()
        want = Drift_Gauge.calculate_psi(e, a, **kw)
        warned = [r.getMessage() for r in caplog.records]
        assert any("the expected sample has no values" in w for w in warned)
        for de, da in ((dd.from_pandas(e, npartitions=3), dd.from_pandas(a, npartitions=2)),
                       (e, dd.from_pandas(a, npartitions=2))):
            caplog.clear()
            with dask.config.set(scheduler="sync"):
                Dask_Bridge.reset_gathered()
                got = Drift_Gauge.calculate_psi(de, da, **kw)
                if Dask_Bridge.is_dask(de):
                    passes[groups] = Dask_Bridge.last_gathered()[2]
            _same(want, got)
            assert [r.getMessage() for r in caplog.records] == warned
    assert passes[2] == passes[8] <= 7, passes


def test_psi_by_group_refuses_an_infinite_group_as_pandas(monkeypatch):
    """A group whose cut points fall on an infinity: the pandas path's error,
    its counts those of the group's rows."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    e, a = _grouped_psi_frames(4)
    rows = e.index[e.g == 2]
    e.loc[rows[: len(rows) // 2], "x"] = np.inf
    e.loc[rows[len(rows) // 2:], "x"] = -np.inf
    de, da = dd.from_pandas(e, npartitions=3), dd.from_pandas(a, npartitions=2)
    for kw in ({}, {"equal_freq": False}):
        with pytest.raises(ValueError) as want:
            Drift_Gauge.calculate_psi(e, a, "x", group_by="g", **kw)
        with dask.config.set(scheduler="sync"), pytest.raises(ValueError) as got:
            Drift_Gauge.calculate_psi(de, da, "x", group_by="g", **kw)
        assert str(got.value) == str(want.value)


def test_psi_dask_errors_before_any_pass(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    e, a = _psi_frames()
    de, da = dd.from_pandas(e, npartitions=2), dd.from_pandas(a, npartitions=2)
    with dask.config.set(scheduler="sync"):
        with pytest.raises(KeyError):
            Drift_Gauge.calculate_psi(de, da, "nope")
        with pytest.raises(TypeError):
            Drift_Gauge.calculate_psi(de, da, "h")


# ---------------------------------------------------------------- gains table

from Velmora.Eval import Perf_Ledger  # noqa: E402


def _scores():
    rng = np.random.default_rng(5)
    n = 1000
    s = np.round(rng.normal(600, 40, n), 0)           # heavy ties
    s[:12] = np.nan                                     # an all-NaN first partition under "degenerate"
    s[700] = -0.0
    s[701] = 0.0
    y = rng.integers(0, 2, n)
    y[13:53] = 1                                        # a one-class partition
    return pd.DataFrame({"s": s, "y": y})


GAINS_KW = {
    "default": {},
    "ascending 5": {"ascending": True, "nbins": 5},
    "no missing": {"include_missing": False},
    "summary row": {"retSummary": True},
    "equal width": {"equal_freq": False, "nbins": 4},
    "given edges": {"nbins": [-np.inf, 560, 600, 640, np.inf]},
}


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("kw", GAINS_KW.values(), ids=GAINS_KW.keys())
def test_gains_table_equals_pandas(kw, cuts, scheduler, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _scores()
    ref = Perf_Ledger.get_gains_table(df, dep="y", score="s", **kw)
    got = Perf_Ledger.get_gains_table(_split(df, cuts), dep="y", score="s", **kw)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    # The last pass brought back per-bin statistics: a handful of bins, each
    # with its distinct scores (at most 200 here), never the 1,000 rows.
    tasks, nbytes = Dask_Bridge.last_gathered()[:2]
    assert nbytes < 8 * 2 * len(df)


@pytest.mark.parametrize("kw", [{"sync_range": False}, {}, {"retSummary": True, "wholeGroup": True,
                                                              "min_data_size": 10}], ids=["own edges", "shared", "summary"])
def test_grouped_gains_table_equals_pandas(kw, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _scores()
    df["m"] = np.where(np.arange(len(df)) % 7 == 0, np.nan, 202401.0 + (np.arange(len(df)) % 3))
    ref = Perf_Ledger.get_gains_table(df, dep="y", score="s", grp_name="m", **kw)
    with dask.config.set(scheduler="threads"):
        got = Perf_Ledger.get_gains_table(_split(df, CUTS["degenerate"]), dep="y", score="s", grp_name="m", **kw)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)


def test_gains_table_of_a_model_scores_the_dask_frame_lazily(monkeypatch):
    from sklearn.linear_model import LogisticRegression
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _lr_data()
    model = LogisticRegression().fit(df[["a", "b"]], df.y)
    ref_frame = df.copy()
    ref = Perf_Ledger.get_gains_table(ref_frame, dep="y", model=model, varlist=["a", "b"])
    ddf = dd.from_pandas(df, npartitions=5)
    with dask.config.set(scheduler="threads"):
        got = Perf_Ledger.get_gains_table(ddf, dep="y", model=model, varlist=["a", "b"])
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    # The score column joins the caller's frame as on pandas, lazily (the
    # bin columns stay in the lazy binned frame the table was counted from).
    assert list(ddf.columns) == ["a", "b", "y", "_mdl_scr"]
    assert "_mdl_scr" in ref_frame.columns


def test_gains_table_dask_refusals(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    ddf = dd.from_pandas(_scores(), npartitions=2)
    with dask.config.set(scheduler="sync"):
        with pytest.raises(TypeError, match="sample to pandas"):
            Perf_Ledger.get_gains_table(ddf, dep="y", score="s", withSummary=True)
        with pytest.raises(KeyError):
            Perf_Ledger.get_gains_table(ddf, dep="nope", score="s")
        empty = dd.from_pandas(_scores().assign(s=np.nan), npartitions=2)
        with pytest.raises(ValueError, match="no non-missing values"):
            Perf_Ledger.get_gains_table(empty, dep="y", score="s")


# ---------------------------------------------------------------- scoring


def _lr_data():
    rng = np.random.default_rng(2)
    n = 2000
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(df.a - 0.5 * df.b)))).astype(int)
    return df


def test_lr_predict_proba_is_lazy_and_equal(scheduler):
    from Velmora.Model import Logit_Desk
    df = _lr_data()
    lr = Logit_Desk.LRMaster(standardize=True).fit(df, ["a", "b"], "y")
    ddf = _split(df, [0, 1, 700, 700, 1999])
    proba = lr.predict_proba(ddf)
    assert Dask_Bridge.is_dask(proba) and proba.npartitions == ddf.npartitions
    # Each row scored alone, whatever block it is in: the same bits on both roads.
    np.testing.assert_array_equal(proba.compute().to_numpy(), lr.predict_proba(df))
    np.testing.assert_array_equal(lr.predict(ddf).compute().to_numpy(), lr.predict(df))


# ---------------------------------------------------------------- a cluster of processes


def test_entry_points_on_a_local_cluster_of_two_processes(monkeypatch, local_cluster):
    """The partition kernels and the model travel to worker processes by
    pickle; the results are those of the in-memory path."""
    distributed = pytest.importorskip("distributed")
    from Velmora.Model import Logit_Desk
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df, scores = _frame(), _scores()
    e, a = _psi_frames()
    lr_df = _lr_data()
    lr = Logit_Desk.LRMaster().fit(lr_df, ["a", "b"], "y")
    with distributed.Client(local_cluster):
        roc = score_lens.calc_roc(*(lambda d: (d.y, d.s))(_split(df, CUTS["degenerate"])))
        gains = Perf_Ledger.get_gains_table(_split(scores, CUTS["degenerate"]), dep="y", score="s")
        psi = PSI_CALLS["segments"](_split(e, CUTS["even7"]), _split(a, CUTS["degenerate"]))
        proba = lr.predict_proba(_split(lr_df, CUTS["tiny"])).compute().to_numpy()
    pd.testing.assert_frame_equal(roc, score_lens.calc_roc(df.y, df.s + 0.0), check_exact=True)
    pd.testing.assert_frame_equal(gains, Perf_Ledger.get_gains_table(scores, dep="y", score="s"), check_exact=True)
    _same(PSI_CALLS["segments"](e, a), psi)
    np.testing.assert_array_equal(proba, lr.predict_proba(lr_df))


@contextlib.contextmanager
def _boosting_client(local_cluster):
    """A Client for the boosting fits: on the session's two worker processes,
    where the libraries train across the workers; in the sanitized run on one
    worker thread of this process instead.  There the fits run our wrappers
    and the per-partition joins under the sanitizer as before, while the
    libraries' own collective training (their sockets and thread pools, built
    without the sanitizer) is not run in worker processes carrying its
    preloaded runtime: a worker lost there leaves the other worker's training
    waiting on it for as long as the library's network timeout (two hours)."""
    distributed = pytest.importorskip("distributed")
    if not os.environ.get("VELMORA_SANITIZED"):
        with distributed.Client(local_cluster) as client:
            yield client
        return
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        yield client


def test_boosting_wrappers_train_on_a_dask_frame_through_the_libraries_dask_interfaces(monkeypatch, local_cluster):
    """Not the single-machine trees (the libraries' dask training merges the
    workers' histograms): the wrapper ends up holding the plain local
    estimator, which scores pandas data as after a pandas fit."""
    pytest.importorskip("distributed")
    from sklearn.metrics import roc_auc_score
    from Velmora.Model import Boost_Desk
    monkeypatch.setenv("TQDM_DISABLE", "1")
    rng = np.random.default_rng(4)
    n = 4000
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(2 * df.a - df.b)))).astype(int)
    train, valid = df.iloc[:3000], df.iloc[3000:]
    dtrain, dvalid = dd.from_pandas(train, npartitions=4), dd.from_pandas(valid, npartitions=2)
    base = {"n_estimators": 30, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 5}
    wrappers = {
        "lgb": (Boost_Desk.LightGBMModel, {**base, "num_threads": 1, "verbose": -1}, "LGBMClassifier"),
        "xgb": (Boost_Desk.XGBoostModel, {**base, "n_jobs": 1}, "XGBClassifier"),
    }
    with pytest.raises(ValueError, match="needs a distributed Client"):
        Boost_Desk.LightGBMModel(wrappers["lgb"][1]).fit(dtrain[["a", "b"]], dtrain.y, dvalid[["a", "b"]], dvalid.y)
    with _boosting_client(local_cluster):
        for kind, (cls, params, estimator) in wrappers.items():
            m = cls(params).fit(dtrain[["a", "b"]], dtrain.y, dvalid[["a", "b"]], dvalid.y)
            assert type(m.model).__name__ == estimator, kind
            assert m.feature_names_ == ["a", "b"]
            p = m.predict(valid[["a", "b"]])
            assert roc_auc_score(valid.y, p) > 0.75, kind
        with pytest.raises(TypeError, match="must be a dask collection too"):
            Boost_Desk.XGBoostModel(wrappers["xgb"][1]).fit(dtrain[["a", "b"]], dtrain.y, valid[["a", "b"]], valid.y)


def _boost_frame():
    rng = np.random.default_rng(4)
    n = 1000
    df = pd.DataFrame({c: rng.normal(size=n) for c in "abcd"}, index=pd.Index(7 * np.arange(n)[::-1], name="row"))
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(2 * df.a - df.b)))).astype(int)
    return df


@pytest.mark.parametrize("how", READS)
def test_boosting_fits_on_a_parquet_read(how, monkeypatch, local_cluster, parquet_read):
    """tr[X] and tr["y"] of a frame read from small Parquet files are read in
    different partitions; the fits hand the libraries both from one selection."""
    pytest.importorskip("distributed")
    from Velmora.Model import Boost_Desk
    monkeypatch.setenv("TQDM_DISABLE", "1")
    tr, _ = parquet_read(_boost_frame(), "boost", how)
    assert len(tr["y"].to_delayed()) < len(tr[["a", "b"]].to_delayed())
    base = {"n_estimators": 10, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 5}
    with _boosting_client(local_cluster):
        for cls, params in ((Boost_Desk.LightGBMModel, {**base, "num_threads": 1, "verbose": -1}),
                            (Boost_Desk.XGBoostModel, {**base, "n_jobs": 1})):
            m = cls(params).fit(tr[["a", "b"]], tr["y"], tr[["a", "b"]], tr["y"])
            assert m.feature_names_ == ["a", "b"]
            assert m.predict(_boost_frame()[["a", "b"]]).shape == (1000,)


def test_one_selection_gives_the_collections_back_or_refuses_other_rows_by_name():
    df = pd.DataFrame({"a": np.arange(10.0), "y": np.arange(10) % 2}, index=pd.Index(np.arange(10)[::-1] * 3))
    d = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        x, y = Dask_Bridge._one_selection([d[["a"]], d["y"]], "lgb_model")
        pd.testing.assert_frame_equal(x.compute(), d[["a"]].compute())
        pd.testing.assert_series_equal(y.compute(), d["y"].compute())
        other = dd.from_pandas(pd.Series(np.arange(12), name="y"), npartitions=3)
        with pytest.raises(ValueError, match="lgb_model: the collections given together do not hold the same rows"):
            Dask_Bridge._one_selection([d[["a"]], other], "lgb_model")[1].compute()


# ---------------------------------------------------------------- Model_Verdict_Desk


def test_the_evaluation_desk_refuses_a_dask_frame_before_any_pass():
    """Model_Verdict_Desk cuts, masks and pivots its frame in memory: a dask frame, wherever it reaches the
    desk, is refused by name before any pass (it used to fail inside pandas-only calls)."""
    from Velmora.Eval.Verdict_Desk import EvaluationPipeline, Model_Verdict_Desk

    rng = np.random.default_rng(9)
    n = 200
    df = pd.DataFrame({"y": rng.integers(0, 2, n), "s1": rng.random(n) + 0.01, "s2": rng.random(n) + 0.01,
                       "g": rng.choice(["a", "b"], n), "x": rng.normal(size=n)})
    ddf = dd.from_pandas(df, npartitions=2)
    refused = "the evaluation desk takes pandas frames only and is not run on a dask frame"
    desk = Model_Verdict_Desk(df, "y", ["s2"], base_score="s1", min_data_size=10)
    on_dask = Model_Verdict_Desk(df, "y", ["s2"], base_score="s1", min_data_size=10)
    on_dask.data = ddf
    calls = {
        "Model_Verdict_Desk: ": lambda: Model_Verdict_Desk(ddf, "y", ["s2"], base_score="s1"),
        "Model_Verdict_Desk.model_perf_compare: ": lambda: desk.model_perf_compare(data=ddf),
        "Model_Verdict_Desk.cross_perf_eval: ": lambda: desk.cross_perf_eval(["y"], ["s1"], data=ddf),
        "Model_Verdict_Desk.multi_group_wrapper: ": lambda: on_dask.multi_group_wrapper("g"),
        "Model_Verdict_Desk.run_variable_analysis_summary: ": lambda: on_dask.run_variable_analysis_summary(["x"]),
        "Model_Verdict_Desk.multi_dim_eval: ": lambda: on_dask.multi_dim_eval(grp_namelist=["g"]),
        "EvaluationPipeline: ": lambda: EvaluationPipeline(desk, data=ddf),
    }
    Dask_Bridge.reset_gathered()
    for who, call in calls.items():
        with pytest.raises(NotImplementedError, match="^" + who + refused):
            call()
    assert Dask_Bridge.round_trips() == 0
    assert not desk.model_perf_compare().empty          # the pandas desk is as it was


def test_a_logistic_regressions_scores_do_not_depend_on_the_partitioning(tmp_path, monkeypatch):
    """Repeated feature rows, read from a file of one row and one of 300: the library's matrix product gave the
    one-row partition's row another last bit than its copies in the large block (a tie split, another AUC).
    A LogisticRegression is scored row by row on both roads, so every figure is the pandas one."""
    from sklearn.linear_model import LogisticRegression
    monkeypatch.setenv("TQDM_DISABLE", "1")
    rng = np.random.default_rng(5)
    feats = [f"x{j}" for j in range(5)]
    rows = (rng.normal(size=(30, 5)) * rng.uniform(0.1, 1000, 5))[rng.integers(0, 30, 301)]
    df = pd.DataFrame(rows, columns=feats).assign(y=rng.integers(0, 2, 301))
    lr = LogisticRegression(max_iter=3000).fit(df[feats].to_numpy(), df.y)
    df.iloc[:1].to_parquet(tmp_path / "a.parquet")
    df.iloc[1:].to_parquet(tmp_path / "b.parquet")
    ddf = dd.read_parquet(str(tmp_path))
    with dask.config.set(scheduler="sync"):
        got = Perf_Ledger.get_perf_summary(None, None, ddf, tgt_name="y", model=lr, feature_cols=feats,
                                           display=False, to_show=False)
        want = Perf_Ledger.get_perf_summary(None, None, ddf.compute(), tgt_name="y", model=lr, feature_cols=feats,
                                            display=False, to_show=False)
    pd.testing.assert_frame_equal(got, want, check_exact=True)


def test_a_logistic_regressions_lazy_scores_keep_the_models_dtype():
    """float32 rows on a model fitted on float32 rows: the lazy frame's meta and its partitions hold the
    model's own dtype, and the gains table is the pandas one."""
    from sklearn.linear_model import LogisticRegression
    from Velmora.Eval.Perf_Ledger import get_gains_table
    from Velmora.Model.Logit_Desk import LRMaster
    rng = np.random.default_rng(1)
    feats = ["a", "b", "c"]
    x = pd.DataFrame(rng.normal(size=(600, 3)), columns=feats).astype("float32")
    frame = x.assign(target=(x["a"] + rng.normal(size=600) > 0).astype(int))
    model = LogisticRegression().fit(x, frame["target"])
    want = model.predict_proba(x).dtype
    ddf = dd.from_pandas(frame, npartitions=3)
    master = LRMaster(model=model, varlist=feats)
    with dask.config.set(scheduler="sync"):
        lazy = master.predict_proba(ddf)
        assert lazy.dtypes.tolist() == [want, want]
        np.testing.assert_array_equal(lazy.compute().to_numpy(), master.predict_proba(frame))
        pd.testing.assert_frame_equal(get_gains_table(ddf, "target", model=model, varlist=feats),
                                      get_gains_table(frame, "target", model=model, varlist=feats))


def test_two_reads_of_one_frame_cut_otherwise_pair_a_category_score_by_the_index(parquet_read, monkeypatch):
    """y_true and y_score from two reads of the same rows, written in other files: dask aligns them on the
    index, joining partitions whose categories differ, so a category score (of categories only the partitions
    know) was read as its values in some partitions and refused ("Can only use .cat accessor")."""
    import matplotlib.pyplot as plt
    monkeypatch.setenv("TQDM_DISABLE", "1")
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"y": (rng.random(997) < 0.3).astype("int64"),
                       "s": pd.Series(rng.normal(size=997).round(2)).astype("category"),
                       "g": pd.Series(rng.choice(["x", "y", "z"], 997)).astype("category")})
    a, rows = parquet_read(df, "two-reads-a", cuts=[3, 4, 50, 51, 200, 201, 202, 500, 700, 996])
    b, _ = parquet_read(df, "two-reads-b", cuts=[400, 401, 900])
    with dask.config.set(scheduler="sync"):
        pd.testing.assert_frame_equal(score_lens.calc_equid_pct(a["y"], a["s"], y_group=b["g"], bins=5),
                                      score_lens.calc_equid_pct(rows["y"], rows["s"], y_group=rows["g"], bins=5))
        for call in (lambda y, s: score_lens.calc_roc(y, s),
                     lambda y, s: score_lens.calc_equid_pct(y, s, bins=5),
                     lambda y, s: score_lens.evaluate_performance({"d": {"y_true": y, "y_score": s}}, to_show=False)):
            pd.testing.assert_frame_equal(call(a["y"], b["s"]), call(rows["y"], rows["s"]))
    plt.close("all")


def test_the_timed_score_calls_read_a_string_view_group_on_dask(monkeypatch):
    """The score tables (each wrapped by the module's timer) read a pyarrow string_view y_group on dask as they
    read it in memory; dask itself can build nothing on such a column (its sample of the column fails in
    pyarrow's take), so it was refused in pyarrow's words."""
    import pyarrow as pa
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().assign(g=lambda f: pd.Series(np.where(f.g == 0, "a", "b")).astype(pd.ArrowDtype(pa.string_view())))
    with dask.config.set({"dataframe.convert-string": False}):
        ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        for call in (score_lens.calc_equid_dist, score_lens.calc_equid_pct):
            pd.testing.assert_frame_equal(call(ddf.y, ddf.s, ddf.g),
                                          call(df.y, df.s, df.g))


def test_comparison_on_dask_reads_no_column_whole_into_the_driver(monkeypatch):
    """comparison_performance and evaluate_distribution on dask data sets: the pandas call's summary and
    figure, from the tables' passes; no dask column is turned into an array on the driver (the comparison
    did so with every target and score)."""
    import matplotlib.pyplot as plt
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().assign(t=lambda f: f.s * 2 + 1)
    ddf = dd.from_pandas(df, npartitions=4)

    def sets(d):
        return {"dev": {"y_true": d.y, "y_score_dict": {"s": d.s, "t": d.t}}}

    want = score_lens.comparison_performance(sets(df), to_show=False)
    monkeypatch.setattr(type(ddf.y), "__array__", lambda *a, **k: pytest.fail("a dask column read whole"))
    with dask.config.set(scheduler="sync"):
        pd.testing.assert_frame_equal(score_lens.comparison_performance(sets(ddf), to_show=False), want)
        score_lens.evaluate_distribution({"dev": {"y_true": ddf.y, "y_score": ddf.s, "y_group": ddf.g % 2}},
                                         toplot=False)
    plt.close("all")
