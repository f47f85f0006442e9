"""Logistic scorecard model: WOE features from the WOE workflow fitted on the training rows,
chi-square / correlation screening, stepwise selection by AIC, the
coefficient statistics table, and Platt calibration checked on the test rows."""
import logging
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score

from Velmora.Model.Logit_Desk import FeatureSelectionAnalyzer, LRMaster
from Velmora.WOE.Grade_Conductor import Grade_Conductor


def woe_features(train, test, columns, target, bins=5):
    """WOE bins fitted on `train` with the WOE workflow (equal-frequency bins,
    missing values in a bin of their own), applied to both frames."""
    gc = Grade_Conductor(train, list(columns), dep=target)
    gc.fit(nbins=bins, include_missing=True)
    w_tr = gc.transform(train)[[c + "_woe" for c in columns]]
    # A test value the training bins never saw (say, missing where training
    # had none) has no WOE: count it as neutral.
    w_te = gc.transform(test)[[c + "_woe" for c in columns]].fillna(0.0)
    return w_tr, w_te


def run(ctx):
    warnings.filterwarnings("ignore", category=FutureWarning)   # scikit-learn's multi_class notice
    logging.basicConfig(level=logging.INFO, format="%(message)s")   # Logit_Desk logs at INFO
    target = ctx.target
    rng = np.random.default_rng(7)
    is_train = rng.random(len(ctx.data)) < 0.7
    train, test = ctx.data[is_train], ctx.data[~is_train]
    w_tr, w_te = woe_features(train, test, ctx.numeric, target)
    w_tr[target], w_te[target] = train[target], test[target]
    feats = [c + "_woe" for c in ctx.numeric]

    screen = FeatureSelectionAnalyzer(significance_level=0.05)
    chi = screen.chi2_selection(w_tr, feats, target)   # min-max scaled inside, so WOE signs are fine
    print("chi-square screen:", screen.selected_features_)
    kept = screen.correlation_filter(w_tr[feats], threshold=0.6)
    print("after the correlation filter:", len(kept), "of", len(feats))
    print(screen.compute_vif(w_tr[kept]).head(3).to_string(index=False))

    lr = LRMaster(params={"max_iter": 1000})
    selected = lr.stepwise_selection(w_tr, kept, target, criterion="aic", direction="both", verbose=False)
    print(f"stepwise (both, AIC) kept {len(selected)} features; AIC {lr.get_aic():.2f}, BIC {lr.get_bic():.2f}")
    table = lr.get_statsmodel_summary()
    print(table.round(4).to_string())
    print(lr.get_variable_importance().head(3).to_string(index=False))

    auc_tr = roc_auc_score(w_tr[target], lr.predict_proba(w_tr)[:, 1])
    auc_te = roc_auc_score(w_te[target], lr.predict_proba(w_te)[:, 1])
    print(f"AUC train {auc_tr:.4f}  test {auc_te:.4f}  (chi2 top feature: {chi['feature'].iloc[0]})")
    lr.calibrate_model(method="sigmoid", cv=5)
    lr.eval_calibrated_outcome(w_te)   # Brier scores through the module logger
    print("calibrated mean probability on test:", round(float(lr.predict_proba(w_te, calibrated_model=True)[:, 1].mean()), 4),
          "observed bad rate:", round(float(w_te[target].mean()), 4))
