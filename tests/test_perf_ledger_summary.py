"""Performance summary of a model build: ins / oos / oot, out-of-time groups, scoring once."""
import inspect
import logging
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Eval.Perf_Ledger as pl

GAINS = ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS", "LIFT_IN_GAINS", "IV", "N_BINS"]
COLUMNS = (["index", "N", "avgTrue", "avgScore", "KS", "AUC", "Btm10%_TargetRate", "Top10%_TargetRate",
            "Btm10%_Lift", "Top10%_Lift", "AUC_Shift", "KS_Shift"] + GAINS)

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")


def _frame(n, seed, shift=0.0, groups=None):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 2))
    p = 1 / (1 + np.exp(-(x[:, 0] + 0.5 * x[:, 1] + shift)))
    df = pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "y": (rng.random(n) < p).astype(int), "s": p})
    if groups is not None:
        df["m"] = groups
    return df


@pytest.fixture
def build():
    oot_groups = np.repeat(["A", "B", "C"], [50, 300, 200])
    return _frame(600, 1), _frame(300, 2), _frame(550, 3, 0.3, oot_groups)


def summary(*args, **kw):
    kw.setdefault("display", False)
    return pl.get_perf_summary(*args, **kw)


def test_columns_lifts_and_shifts(build):
    train, val, oot = build
    r = summary(train, val, oot, "y", scr_name="s")
    assert r.columns.tolist() == COLUMNS and r.index.tolist() == [0, 1, 2]
    assert r["index"].tolist() == ["ins", "oos", "oot"] and r["N"].tolist() == [600, 300, 550]
    assert r["Top10%_Lift"].tolist() == pytest.approx((r["Top10%_TargetRate"] / r["avgTrue"]).tolist())
    assert np.isnan(r.loc[0, "AUC_Shift"]) and np.isnan(r.loc[0, "KS_Shift"])
    assert r.loc[1, "AUC_Shift"] == pytest.approx(r.loc[0, "AUC"] / r.loc[1, "AUC"] - 1)
    assert r.loc[2, "KS_Shift"] == pytest.approx(r.loc[1, "KS"] / r.loc[2, "KS"] - 1)
    gains = pl.get_gains_table(oot, "y", score="s", nbins=10, include_missing=False, init_equi_bins=1000,
                               chi2_p=0.9, retSummary=True)
    pd.testing.assert_frame_equal(r.loc[[2], GAINS].reset_index(drop=True), gains, check_dtype=False)


def test_missing_sets_and_lift_name_from_bins(build):
    train, _, oot = build
    r = summary(train, None, oot, "y", scr_name="s", pct_bins=8)
    assert r["index"].tolist() == ["ins", "oot"]
    assert r["N_BINS"].dtype.kind == "i"             # the absent set's placeholder leaves dtypes alone
    assert "Btm12%_Lift" in r and "Top12%_Lift" in r  # 100 / 8 rounds to 12
    assert r.loc[1, "AUC_Shift"] == pytest.approx(r.loc[0, "AUC"] / r.loc[1, "AUC"] - 1)
    one = summary(None, None, oot, "y", scr_name="s")
    assert one["index"].tolist() == ["oot"] and one[["AUC_Shift", "KS_Shift"]].isna().all().all()
    assert summary(None, None, None, "y", scr_name="s").empty


@pytest.mark.parametrize("kw, code", [({}, -1), ({"feature_cols": ["x1"]}, -2), ({"model": object()}, -3)])
def test_codes_without_and_with_groups(build, tmp_path, kw, code):
    train, val, oot = build
    rpt = tmp_path / "r.csv"
    assert summary(train, val, oot, "y", rpt_save_path=str(rpt), **kw) == code
    assert summary(train, val, oot, "y", oot_grp_name="m", **kw) == code
    assert not rpt.exists()


def test_model_path_scores_each_set_once(build, monkeypatch):
    import sklearn.utils.validation as skv
    train, val, oot = build
    model = LogisticRegression().fit(train[["x1", "x2"]], train["y"])
    real = model.predict_proba
    # A scoring pass runs the model's own checks of its rows (scikit-learn's validate_data) once.
    calls = []
    check = skv.validate_data
    monkeypatch.setattr(skv, "validate_data", lambda est, X, **kw: calls.append(len(X)) or check(est, X, **kw))
    frames = [train.copy(), val.copy(), oot.copy()]
    r = summary(*frames, "y", model=model, feature_cols=["x1", "x2"])
    assert sorted(calls) == [300, 550, 600]
    for f in frames:
        assert np.allclose(f["_mdl_scr"], real(f[["x1", "x2"]])[:, 1])
    by_score = summary(train.copy(), val.copy(), oot.copy(), "y", scr_name="s")
    assert r.columns.tolist() == by_score.columns.tolist()
    # Grouped: the out-of-time set is scored once for all its groups, the others once each.
    calls.clear()
    g = summary(train.copy(), val.copy(), oot.copy(), "y", model=model, feature_cols=["x1", "x2"],
                oot_grp_name="m")
    assert sorted(calls) == [300, 550, 600] and len(g) == 6
    # A score column wins over the model and leaves the frames alone.
    calls.clear()
    frames = [train.copy(), val.copy(), oot.copy()]
    summary(*frames, "y", scr_name="s", model=model, feature_cols=["x1", "x2"])
    assert calls == [] and all("_mdl_scr" not in f for f in frames)


def test_too_small_set_returns_empty_and_warns(build, tmp_path, caplog):
    train, val, oot = build
    rpt = tmp_path / "r.csv"
    with caplog.at_level(logging.WARNING, logger="Velmora.Eval.Perf_Ledger"):
        r = summary(train, val, oot.iloc[:1], "y", scr_name="s", rpt_save_path=str(rpt))
    assert isinstance(r, pd.DataFrame) and r.empty
    assert not rpt.exists()
    assert any("'oot'" in rec.getMessage() for rec in caplog.records)


def test_report_file_and_display(build, tmp_path, monkeypatch):
    train, val, oot = build
    shown = []
    monkeypatch.setattr("IPython.display.display", shown.append)
    rpt = tmp_path / "perf.csv"
    r = pl.get_perf_summary(train, val, oot, "y", scr_name="s", rpt_save_path=str(rpt))
    assert len(shown) == 1 and shown[0] is r
    back = pd.read_csv(rpt)
    assert back.columns.tolist() == COLUMNS and back["index"].tolist() == ["ins", "oos", "oot"]
    summary(train, val, oot, "y", scr_name="s", rpt_save_path="")
    assert [p.name for p in tmp_path.iterdir()] == ["perf.csv"]


def test_oot_groups(build, tmp_path):
    train, val, oot = build
    fig, rpt = tmp_path / "perf.png", tmp_path / "perf.csv"
    r = summary(train, val, oot, "y", scr_name="s", oot_grp_name="m", fig_save_path=str(fig),
                rpt_save_path=str(rpt))
    assert r["m"].tolist() == ["B"] * 3 + ["C"] * 3      # A (50 rows) is left out
    assert r.index.tolist() == [0, 1, 2, 0, 1, 2] and r.columns[-1] == "m"
    assert r.loc[r["index"] == "oot", "N"].tolist() == [300, 200]
    pd.testing.assert_frame_equal(r.iloc[:2].drop(columns="m"), r.iloc[3:5].drop(columns="m"))
    # Each group keeps its own figure and report.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["perf_B.csv", "perf_B.png", "perf_C.csv", "perf_C.png"]
    c_report = pd.read_csv(tmp_path / "perf_C.csv")
    assert c_report.columns.tolist() == COLUMNS and c_report["N"].tolist() == [600, 300, 200]
    named = summary(train, None, oot, "y", scr_name="s", oot_grp_name="m", min_data_size=200, grp_colname="mon")
    assert named["mon"].tolist() == ["B", "B", "C", "C"]   # 200 rows is enough
    assert summary(train, val, oot, "y", scr_name="s", oot_grp_name="m", min_data_size=301).shape == (0, 0)


def test_signature_and_unknown_keyword(build):
    names = list(inspect.signature(pl.get_perf_summary).parameters)
    assert names[:4] == ["train", "validation", "oot", "tgt_name"] and len(names) == 26
    assert names[20:23] == ["oot_grp_name", "min_data_size", "grp_colname"]
    assert len(inspect.signature(pl._get_perf_summary_single).parameters) == 23
    train, val, oot = build
    with pytest.raises(TypeError):
        pl.get_perf_summary(train, val, oot, "y", scr_name="s", bins=3)


def test_driver_and_gains_are_looked_up_at_call_time(build, monkeypatch):
    train, val, oot = build
    seen = []
    real = pl.get_gains_table
    monkeypatch.setattr(pl, "get_gains_table", lambda **kw: seen.append(kw["score"]) or real(**kw))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        summary(train, val, None, "y", scr_name="s")
    assert seen == ["s", "s"]


def test_empty_set_returns_empty_and_warns(build, caplog):
    train, val, oot = build
    # An empty frame whose score column was set from a (0, 0) prediction
    # (xgboost's answer for no rows) cannot be read by pandas at all.
    broken = train.iloc[:0].copy()
    broken["s"] = np.empty((0, 0))
    model = LogisticRegression().fit(train[["x1", "x2"]], train["y"])   # refuses zero rows
    for kw in (dict(scr_name="s"), dict(model=model, feature_cols=["x1", "x2"])):
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger="Velmora.Eval.Perf_Ledger"):
            r = summary(broken if "scr_name" in kw else train.iloc[:0].copy(), val.copy(), None, "y", **kw)
        assert isinstance(r, pd.DataFrame) and r.empty
        assert any("'ins'" in rec.getMessage() for rec in caplog.records)
    with pytest.raises(KeyError):
        summary(train.iloc[:0].drop(columns="y"), val, None, "y", scr_name="s")


def test_grouped_checks_before_scoring(build):
    train, val, oot = build
    model = LogisticRegression().fit(train[["x1", "x2"]], train["y"])
    with pytest.raises(ValueError, match="oot_grp_name and tgt_name must be different columns"):
        summary(train, val, oot, "y", scr_name="s", oot_grp_name="y")
    with pytest.raises(ValueError, match="oot_grp_name and scr_name must be different columns"):
        summary(train, val, oot, "y", scr_name="s", oot_grp_name="s")
    # A set that cannot be checked or scored fails before any frame gets _mdl_scr.
    for bad in (val.drop(columns="y"), val.drop(columns="x2")):
        for grp in (None, "m"):
            frames = [train.copy(), bad, oot.copy()]
            with pytest.raises((KeyError, ValueError)):
                summary(*frames, "y", model=model, feature_cols=["x1", "x2"], oot_grp_name=grp)
            assert "_mdl_scr" not in frames[0]


@pytest.mark.parametrize("call", ["summary", "summary by group", "evaluator"])
def test_an_all_missing_score_is_refused_before_anything_is_written(build, tmp_path, call):
    """The gains rows refuse a data set without any score; that refusal comes before the evaluation's figure
    (and the report) is written, and the caller's frames are left as they were."""
    train, val, oot = build
    oot.loc[oot["m"] == "A", "s"] = np.nan            # the first group; the whole set when not grouped
    if call != "summary by group":
        oot["s"] = np.nan
    before = [f.copy() for f in (train, val, oot)]
    fig, rpt = str(tmp_path / "f.png"), str(tmp_path / "r.csv")
    who = "PerformanceEvaluator" if call == "evaluator" else "performance summary"
    with pytest.raises(ValueError, match=f"^{who}: score column 's' has no non-missing values in data set 'oot'"):
        if call == "evaluator":
            ev = pl.PerformanceEvaluator("y", scr_name="s")
            for name, frame in zip(("train", "validation", "oot"), (train, val, oot)):
                ev.add_dataset(name, frame)
            ev.evaluate(display=False, fig_save_path=fig, rpt_save_path=rpt)
        else:
            grouped = dict(oot_grp_name="m", min_data_size=10) if call == "summary by group" else {}
            summary(train, val, oot, "y", scr_name="s", fig_save_path=fig, rpt_save_path=rpt, **grouped)
    assert list(tmp_path.iterdir()) == []
    for frame, kept in zip((train, val, oot), before):
        pd.testing.assert_frame_equal(frame, kept)
