"""Gradient boosting: LightGBM and XGBoost through GradientBoostingModel
(train, importance, calibration, a model file without pickle, a warm start
in log-odds), then a three-round backward elimination with its analysis."""
import contextlib
import io
import logging
import warnings

import numpy as np

from Velmora.Model.Boost_Desk import GradientBoostingModel
from Velmora.Model.Prune_Walk import BackwardEliminationAnalyzer, BackwardVariableEliminator

FEATURES = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price",
            "Records_yes", "Job_fixed", "Home_owner"]


def run(ctx):
    warnings.filterwarnings("ignore")
    logging.basicConfig(level=logging.INFO, format="%(message)s")
    data = ctx.data.copy()
    data["Records_yes"] = (data["Records"] == "yes").astype(int)
    data["Job_fixed"] = (data["Job"] == "fixed").astype(int)
    data["Home_owner"] = (data["Home"] == "owner").astype(int)
    rng = np.random.default_rng(11)
    part = rng.choice(["train", "valid", "test"], size=len(data), p=[0.6, 0.2, 0.2])
    train, valid, test = (data[part == p] for p in ("train", "valid", "test"))
    y = ctx.target

    params = {
        "lgb": {"n_estimators": 300, "learning_rate": 0.05, "max_depth": 4, "early_stopping_rounds": 30,
                "eval_metric": "auc", "num_threads": 2, "seed": 42, "verbose": -1},
        "xgb": {"n_estimators": 300, "learning_rate": 0.05, "max_depth": 4, "early_stopping_rounds": 30,
                "eval_metric": "auc", "n_jobs": 2, "random_state": 42},
    }
    for kind in ("lgb", "xgb"):
        gbm = GradientBoostingModel(kind, params[kind])
        gbm.fit(train[FEATURES], train[y], valid[FEATURES], valid[y])
        auc, brier = gbm.roc_auc(test[FEATURES], test[y]), gbm.brier_score(test[FEATURES], test[y])
        top = gbm.get_feature_importance().head(3)
        print(f"{kind}: test AUC {auc:.4f}, Brier {brier:.4f}; top features "
              + ", ".join(f"{f} ({v:.0f})" for f, v in zip(top["feature"], top["importance"])))
        # A second model continues from the first one's log-odds (on the validation rows too, for early stopping).
        second = GradientBoostingModel(kind, params[kind]).fit(
            train[FEATURES], train[y], valid[FEATURES], valid[y], init_score=gbm.get_base_margin(train[FEATURES]),
            val_init_score=gbm.get_base_margin(valid[FEATURES]))
        warm = second.predict_with_base_margin(test[FEATURES], gbm.get_base_margin(test[FEATURES]))
        print(f"     warm-started pair: mean test probability {warm.mean():.4f}")
        path = ctx.out_dir / f"boost_{kind}.skops"
        gbm.calibrate(valid[FEATURES], valid[y])          # Platt scaling on the validation rows
        gbm.save(str(path))
        back = GradientBoostingModel(kind, params[kind]).load(str(path))
        same = np.allclose(back.predict(test[FEATURES]), gbm.predict(test[FEATURES]))
        print(f"     calibrated Brier {back.brier_score(test[FEATURES], test[y]):.4f}; "
              f"reloaded from {path.name}: same predictions {same}")

    elim = BackwardVariableEliminator(train, FEATURES, y, model_type="lgbm", validation_data=valid,
                                      test_data_dict={"oot": test})
    varreduct = {"num_threads": 2, "deterministic": True, "learning_rate": 0.05, "max_depth": 4, "verbose": -1}
    with contextlib.redirect_stdout(io.StringIO()):    # the per-data-set summaries are displayed as they are made
        results = elim.run(n_rounds=3, varreduct_params=varreduct, min_vars=5, cum_importance_threshold=0.95)
    print(elim.get_summary().to_string(index=False))
    analyzer = BackwardEliminationAnalyzer(results)
    print("kept in every round:", analyzer.get_stable_vars())
    print(analyzer.get_perf_trend("oot", "AUC").to_string(index=False))
    chart = ctx.out_dir / "backward_elimination.png"
    analyzer.plot_var_reduction(save_path=str(chart))
    print("chart:", chart.name)
