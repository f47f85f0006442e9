"""Boosting: warm start in log-odds for both libraries, and feature names that
LightGBM rewrites inside its booster."""
import pathlib

import numpy as np
import pandas as pd
import pytest

import Velmora.Model.Boost_Desk as bd
import Velmora.Model.Prune_Walk as pw
from Velmora.Core import utils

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


# ---- feature names LightGBM rewrites --------------------------------------------------------------


@pytest.fixture(scope="module")
def spaced(credit):
    rename = {"Income": "monthly income", "Price": "price of goods"}
    tr, va = (credit[p].rename(columns=rename) for p in ("train", "valid"))
    feats = [rename.get(f, f) for f in FEATURES]
    return tr, va, feats


def test_a_spaced_name_goes_through_two_elimination_rounds(spaced):
    tr, va, feats = spaced
    elim = pw.BackwardVariableEliminator(tr, feats, "target", model_type="lgbm", validation_data=va)
    results = elim.run(n_rounds=2, varreduct_params={"num_threads": 1, "verbose": -1}, min_vars=4,
                       cum_importance_threshold=0.9, ret_perf=False)
    assert len(results) == 2
    for rec in results:
        assert "monthly income" in rec["selected_vars"]
        assert set(rec["selected_vars"]) <= set(feats)
    assert results[1]["n_vars_in"] == len(results[0]["selected_vars"])


def test_importance_tables_and_names_keep_the_callers_names(spaced, tmp_path):
    tr, va, feats = spaced
    x, y, vx, vy = tr[feats], tr["target"], va[feats], va["target"]
    params = {**PARAMS["lgb"], "n_estimators": 40}
    est = bd.lgb_model(x, y, vx, vy, params)
    twin = bd.LightGBMModel(params).fit(x, y, vx, vy)
    facade = bd.GradientBoostingModel("lgb", params).fit(x, y, vx, vy)
    utils.save_model(est, tmp_path / "m.skops")
    loaded = bd.GradientBoostingModel("lgb", params).load(tmp_path / "m.skops")
    tables = {
        "lgb_varimp": bd.lgb_varimp(est),
        "lgbm_quick_train": bd.lgb_varimp(bd.lgbm_quick_train(tr, va, feats, "target", params)),
        "LightGBMModel": twin.get_feature_importance(),
        "GradientBoostingModel": facade.get_feature_importance(),
        "loaded from a model file": loaded.get_feature_importance(),
    }
    for where, table in tables.items():
        assert sorted(table["feature"]) == sorted(feats), where
    adopted = bd.GradientBoostingModel.from_fitted(est)
    names = {
        "facade feature_names_in_": list(facade.feature_names_in_),
        "adopted feature_names_in_": list(adopted.feature_names_in_),
        "loaded feature_names_in_": list(loaded.feature_names_in_),
        "_extract_estimator_feature_names": bd._extract_estimator_feature_names(est),
        "get_feature_names": utils.get_feature_names(est),
        "get_feature_names (calibrated)": utils.get_feature_names(facade.calibrate(vx, vy)._model.model),
        "calibrated facade feature_names_in_": list(facade.feature_names_in_),
    }
    for where, got in names.items():
        assert got == feats, where


def test_a_refitted_classifier_keeps_the_boosters_names(spaced):
    tr, va, feats = spaced
    est = bd.lgb_model(tr[feats], tr["target"], va[feats], va["target"], {**PARAMS["lgb"], "n_estimators": 20})
    est.set_params(early_stopping_rounds=None).fit(tr[feats[:3]].to_numpy(), tr["target"])
    assert list(bd.lgb_varimp(est)["feature"].sort_values()) == ["Column_0", "Column_1", "Column_2"]
