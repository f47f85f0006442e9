"""PerformanceEvaluator: chaining, codes, benchmark bins, groups, several targets, scoring once."""
import inspect
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Eval.Perf_Ledger as pl

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning")


def _frame(n, seed, shift=0.0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, 2))
    p = 1 / (1 + np.exp(-(x[:, 0] + 0.5 * x[:, 1] + shift)))
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "y": (rng.random(n) < p).astype(int),
                         "y2": (rng.random(n) < p ** 2).astype(int), "s": p,
                         "m": np.where(np.arange(n) % 3 == 0, "A", "B")})


@pytest.fixture
def sets():
    return {"train": _frame(600, 1), "validation": _frame(300, 2), "oot": _frame(450, 3, 0.3)}


@pytest.fixture
def model(sets):
    return LogisticRegression().fit(sets["train"][["x1", "x2"]], sets["train"]["y"])


def _counting(monkeypatch):
    """The rows of every scoring pass of a LogisticRegression: its own checks of the rows (scikit-learn's
    validate_data), run once per pass before the rows are scored."""
    import sklearn.utils.validation as skv
    calls = []
    real = skv.validate_data
    monkeypatch.setattr(skv, "validate_data", lambda est, X, **kw: calls.append(len(X)) or real(est, X, **kw))
    return calls


def _filled(ev, sets):
    for name, data in sets.items():
        ev.add_dataset(name, data)
    return ev


def test_construction_and_chaining(sets):
    ev = pl.PerformanceEvaluator("y", scr_name="s", pct_bins=5)
    assert ev.pct_bins == 5 and ev.init_equi_bins == 1000 and ev.datasets == {}
    params = list(inspect.signature(pl.PerformanceEvaluator).parameters)
    assert params[:4] == ["tgt_name", "scr_name", "model", "feature_cols"] and params[11:13] == ["init_equi_bins", "chi2_p"]
    assert ev.add_dataset("train", sets["oot"]).add_dataset("oot", sets["oot"]) is ev
    ev.add_dataset("train", sets["train"])
    assert list(ev.datasets) == ["train", "oot"] and ev.datasets["train"] is sets["train"]
    assert pl.PerformanceEvaluator.__bases__ == (object,)


@pytest.mark.parametrize("kw, code", [({}, -1), ({"feature_cols": ["x1"]}, -2), ({"model": object()}, -3)])
def test_codes_and_empty(sets, kw, code):
    ev = pl.PerformanceEvaluator("y", **kw)
    assert ev.evaluate(display=False).empty               # nothing added: empty frame before any code
    assert ev.add_dataset("train", sets["train"]).evaluate(display=False) == code


def test_three_sets_in_order(sets, tmp_path, monkeypatch):
    shown = []
    monkeypatch.setattr("IPython.display.display", shown.append)
    ev = _filled(pl.PerformanceEvaluator("y", scr_name="s"), sets)
    ev.add_dataset("skipped", None)
    rpt = tmp_path / "ev.csv"
    r = ev.evaluate(rpt_save_path=str(rpt), fig_save_path=str(tmp_path / "ev.png"))
    assert r["index"].tolist() == ["train", "validation", "oot"] and r.index.tolist() == [0, 1, 2]
    assert r.columns[-7:].tolist() == ["N_BUMP", "MIN_RISK_DEP", "MAX_RISK_DEP", "KS_IN_GAINS",
                                       "LIFT_IN_GAINS", "IV", "N_BINS"]
    assert np.isnan(r.loc[0, "AUC_Shift"])
    assert r.loc[1, "AUC_Shift"] == pytest.approx(r.loc[0, "AUC"] / r.loc[1, "AUC"] - 1)
    assert len(shown) == 1 and (tmp_path / "ev.png").exists()
    pd.testing.assert_frame_equal(pd.read_csv(rpt), r, check_dtype=False)
    same = pl.get_perf_summary(sets["train"], sets["validation"], sets["oot"], "y", scr_name="s", display=False)
    pd.testing.assert_frame_equal(r.drop(columns="index"), same.drop(columns="index"))


def test_model_path_scores_each_set_once(sets, model, monkeypatch):
    calls = _counting(monkeypatch)
    frames = {k: v.copy() for k, v in sets.items()}
    ev = _filled(pl.PerformanceEvaluator("y", model=model, feature_cols=["x1", "x2"]), frames)
    r = ev.evaluate(display=False, benchmark_dataset="train")
    assert sorted(calls) == [300, 450, 600]               # the benchmark reuses train's scores
    assert all("_mdl_scr" in f for f in frames.values())
    assert len(r) == 3
    calls.clear()
    ev.tgt_name = ("y", "y2")
    ev.evaluate(display=False)
    assert sorted(calls) == [300, 450, 600]               # one scoring for both targets


def test_benchmark_bins(sets):
    ev = _filled(pl.PerformanceEvaluator("y", scr_name="s", pct_bins=4), sets)
    r = ev.evaluate(display=False, benchmark_dataset="train")
    assert r["N_BINS"].tolist() == [4, 4, 4]
    with pytest.raises(ValueError, match=r"benchmark_dataset must be one of added datasets: \['train', "):
        ev.evaluate(display=False, benchmark_dataset="nope")
    empty = sets["train"].assign(s=np.nan)
    with pytest.raises(ValueError, match="Cannot generate benchmark bin edges from benchmark_dataset."):
        ev.evaluate(display=False, benchmark_dataset=empty)


def test_grouped_run(sets, caplog):
    ev = _filled(pl.PerformanceEvaluator("y", scr_name="s"), sets)
    ev.add_dataset("no_group", sets["oot"].drop(columns="m"))
    r = ev.evaluate(display=False, oot_grp_name="m", min_data_size=150)
    # A has 200 / 100 / 150 rows, B 400 / 200 / 300; the 100-row group is left out.
    assert list(zip(r["index"], r["m"])) == [("train", "A"), ("train", "B"), ("validation", "B"),
                                             ("oot", "A"), ("oot", "B")]
    assert r.index.tolist() == list(range(5)) and r[["AUC_Shift", "KS_Shift"]].isna().all().all()
    named = ev.evaluate(display=False, oot_grp_name="m", min_data_size=151, grp_colname="grp")
    assert named["grp"].tolist() == ["A", "B", "B", "B"]
    with caplog.at_level(logging.WARNING, logger="Velmora.Eval.Perf_Ledger"):
        none = ev.evaluate(display=False, oot_grp_name="nothere")
    assert none.empty and any("'nothere'" in rec.getMessage() for rec in caplog.records)


def test_several_targets(sets, tmp_path, monkeypatch):
    shown = []
    monkeypatch.setattr("IPython.display.display", shown.append)
    ev = _filled(pl.PerformanceEvaluator(["y", "y2"], scr_name="s"), sets)
    rpt = tmp_path / "perf.csv"
    r = ev.evaluate(fig_save_path=str(tmp_path / "perf.png"), rpt_save_path=str(rpt))
    assert r.columns[0] == "tgt_name" and r["tgt_name"].tolist() == ["y"] * 3 + ["y2"] * 3
    assert r.index.tolist() == list(range(6))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["perf.csv", "perf_y.png", "perf_y2.png"]
    assert len(shown) == 1 and len(pd.read_csv(rpt)) == 6
    assert ev.tgt_name == ["y", "y2"]


def test_target_restored_after_failure(sets):
    ev = _filled(pl.PerformanceEvaluator(["y", "missing"], scr_name="s"), sets)
    with pytest.raises(KeyError):
        ev.evaluate(display=False)
    assert ev.tgt_name == ["y", "missing"]


@pytest.mark.parametrize("rows", [0, 1])
@pytest.mark.parametrize("by_model", [False, True])
def test_too_small_set_is_named(sets, model, rows, by_model):
    kw = dict(model=model, feature_cols=["x1", "x2"]) if by_model else dict(scr_name="s")
    ev = _filled(pl.PerformanceEvaluator("y", **kw), sets)
    ev.add_dataset("tiny", sets["oot"].iloc[:rows])
    with pytest.raises(ValueError, match="data set 'tiny' has"):
        ev.evaluate(display=False)
