"""Logistic scorecard model: WOE features binned on the training rows,
chi-square / correlation screening, stepwise selection by AIC, the
coefficient statistics table, and Platt calibration checked on the test rows."""
import logging
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score

from Velmora.Core.utils import calc_woe
from Velmora.Model.Logit_Desk import FeatureSelectionAnalyzer, LRMaster


def woe_features(train, test, columns, target, bins=5):
    """Equal-frequency bins fitted on `train` (missing values in a bin of their
    own), each bin replaced by its training WOE, applied to both frames."""
    out_tr, out_te = pd.DataFrame(index=train.index), pd.DataFrame(index=test.index)
    for col in columns:
        _, edges = pd.qcut(train[col], bins, retbins=True, duplicates="drop")
        edges[0], edges[-1] = -np.inf, np.inf
        b_tr = pd.cut(train[col], edges, labels=False).fillna(-1)
        b_te = pd.cut(test[col], edges, labels=False).fillna(-1)
        table = train.groupby(b_tr)[target].agg(bad="sum", n="count")
        table["good"] = table["n"] - table["bad"]
        # Half a count in empty cells keeps every WOE finite.
        table["bad_pct"] = (table["bad"] + 0.5) / (table["bad"].sum() + 0.5)
        table["good_pct"] = (table["good"] + 0.5) / (table["good"].sum() + 0.5)
        woe = calc_woe(table, "bad_pct", "good_pct")
        out_tr[col + "_woe"] = b_tr.map(woe)
        out_te[col + "_woe"] = b_te.map(woe).fillna(0.0)
    return out_tr, out_te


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
