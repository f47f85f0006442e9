"""Refining monotone WOE bins and applying them to held-out rows: a
decision-tree re-cut, a chi-square re-merge and category clustering on the
training rows, then WOE columns for the held-out rows from a binner rebuilt
out of the saved final tables."""
import logging

import numpy as np
from sklearn.metrics import roc_auc_score

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

CATEGORICAL = ["Home", "Marital", "Records", "Job"]


def run(ctx):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    rng = np.random.default_rng(7)
    held = rng.random(len(ctx.data)) < 0.3
    train, test = ctx.data[~held], ctx.data[held]

    binner = MonotoneWOEBinner(ctx.numeric, ctx.target, special_values=[float("nan")], cate_feats=CATEGORICAL)
    binner.fit(train)
    before = {f: e["n_bins"] for f, e in binner._results.items()}
    binner.refine_dtree(train, max_bins=6, min_samples_leaf=0.05)
    binner.refine_chi2(train, chi2_p=0.95)
    binner.refine_cate(max_bins=3)
    print("bins per feature  fit -> refined")
    for f, e in binner._results.items():
        print(f"  {f:<10} {before[f]:3d} -> {e['n_bins']:3d}   IV {e['iv']:.4f}")

    saved = binner.get_final_bins()
    scorer = MonotoneWOEBinner([], ctx.target).load_woe_bins(saved)
    woe = scorer.apply_woe(test)
    cols = [f + "_woe" for f in binner._results]
    assert np.allclose(woe[cols], binner.apply_woe(test)[cols])
    print(f"\nheld-out rows: {len(test)}; WOE columns of the first three:")
    print(woe[cols[:5]].head(3).to_string(float_format=lambda v: f"{v:.4f}"))
    auc = roc_auc_score(test[ctx.target], woe[cols].sum(axis=1))
    print(f"AUC of the summed WOE on held-out rows: {auc:.3f}")
