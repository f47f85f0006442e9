"""Boosting: warm start in log-odds for both libraries."""
import pathlib

import numpy as np
import pandas as pd
import pytest

import Velmora.Model.Boost_Desk as bd

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
FEATURES = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price",
            "Records_yes", "Job_fixed", "Home_owner"]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    df["Records_yes"] = (df["Records"] == "yes").astype(int)
    df["Job_fixed"] = (df["Job"] == "fixed").astype(int)
    df["Home_owner"] = (df["Home"] == "owner").astype(int)
    part = np.random.default_rng(11).choice(["train", "valid", "test"], size=len(df), p=[0.6, 0.2, 0.2])
    return {p: df[part == p] for p in ("train", "valid", "test")}


PARAMS = {
    "lgb": {"n_estimators": 300, "learning_rate": 0.05, "max_depth": 4, "early_stopping_rounds": 30,
            "eval_metric": "auc", "num_threads": 1, "seed": 42, "verbose": -1},
    "xgb": {"n_estimators": 300, "learning_rate": 0.05, "max_depth": 4, "early_stopping_rounds": 30,
            "eval_metric": "auc", "n_jobs": 1, "random_state": 42},
}


def _warm_pair(credit, kind, params, val_offset=False):
    tr, va = credit["train"], credit["valid"]
    first = bd.GradientBoostingModel(kind, params).fit(tr[FEATURES], tr["target"], va[FEATURES], va["target"])
    extra = {"val_init_score": first.get_base_margin(va[FEATURES])} if val_offset else {}
    second = bd.GradientBoostingModel(kind, params).fit(
        tr[FEATURES], tr["target"], va[FEATURES], va["target"], init_score=first.get_base_margin(tr[FEATURES]),
        **extra)
    return first, second


# ---- warm start ---------------------------------------------------------------------------------


def test_xgboost_warm_start_is_the_librarys_own_prediction(credit):
    first, second = _warm_pair(credit, "xgb", PARAMS["xgb"])
    x = credit["test"][FEATURES]
    base = first.get_base_margin(x)
    est = second._model.model
    np.testing.assert_allclose(second.predict_with_base_margin(x, base), est.predict_proba(x, base_margin=base)[:, 1],
                               rtol=1e-6)
    np.testing.assert_allclose(second.predict_with_base_margin(x, base, return_prob=False),
                               est.predict(x, output_margin=True, base_margin=base), rtol=1e-6)
    # One value stands for every row.
    np.testing.assert_allclose(second.predict_with_base_margin(x, [0.3], return_prob=False),
                               est.predict(x, output_margin=True, base_margin=np.full(len(x), 0.3)), rtol=1e-6)


@pytest.mark.parametrize("val_offset", [False, True])
def test_warm_started_pairs_agree_across_libraries(credit, val_offset):
    x = credit["test"][FEATURES]
    mean = {}
    for kind in ("lgb", "xgb"):
        first, second = _warm_pair(credit, kind, PARAMS[kind], val_offset)
        mean[kind] = second.predict_with_base_margin(x, first.get_base_margin(x)).mean()
    bad_rate = credit["test"]["target"].mean()
    assert abs(mean["xgb"] - mean["lgb"]) < 0.02
    assert abs(mean["xgb"] - bad_rate) < 0.03 and abs(mean["lgb"] - bad_rate) < 0.03


@pytest.mark.parametrize("kind, metric", [("lgb", "binary_logloss"), ("xgb", "logloss")])
def test_early_stopping_scores_the_validation_rows_from_their_offset(credit, kind, metric):
    from sklearn.metrics import log_loss

    params = {**PARAMS[kind], "eval_metric": metric, "n_estimators": 80, "learning_rate": 0.1}
    first, second = _warm_pair(credit, kind, params, val_offset=True)
    va = credit["valid"]
    est = second._model.model
    history = next(iter(est.evals_result_.values()))[metric]
    best = est.best_iteration_ - 1 if kind == "lgb" else est.best_iteration
    combined = second.predict_with_base_margin(va[FEATURES], first.get_base_margin(va[FEATURES]))
    assert history[best] == pytest.approx(log_loss(va["target"], combined), rel=1e-5)
    with pytest.raises(TypeError, match="multiple values for keyword argument"):
        second.fit(va[FEATURES], va["target"], va[FEATURES], va["target"], val_init_score=np.zeros(len(va)),
                   **{"eval_init_score" if kind == "lgb" else "base_margin_eval_set": [np.zeros(len(va))]})
