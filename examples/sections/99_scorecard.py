"""The scorecard: monotone WOE bins and a stepwise logistic model on the
training rows turned into points per bin (pdo 20, 50:1 good:bad odds at 600
points, integer points that keep each variable's order), the points table
printed and saved to Excel and as plain JSON, and the gains table of the
scored test rows."""
import logging
import warnings

import numpy as np
import pandas as pd

from Velmora.Eval.Perf_Ledger import get_gains_table
from Velmora.Model.Logit_Desk import LRMaster
from Velmora.Model.Scorecard import Scorecard
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

CATEGORICAL = ["Home", "Marital", "Records", "Job"]


def run(ctx):
    warnings.filterwarnings("ignore", category=FutureWarning)
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    logging.getLogger("Velmora.Model.Logit_Desk").setLevel(logging.WARNING)
    target = ctx.target
    rng = np.random.default_rng(11)
    is_train = rng.random(len(ctx.data)) < 0.7
    train, test = ctx.data[is_train], ctx.data[~is_train]
    features = ctx.numeric + CATEGORICAL
    binner = MonotoneWOEBinner(features, target, special_values=[float("nan")], cate_feats=CATEGORICAL)
    binner.fit(train)
    woe = binner.apply_woe(train)

    lr = LRMaster(params={"max_iter": 1000})
    selected = lr.stepwise_selection(woe, [f + "_woe" for f in features], target, criterion="aic",
                                     direction="both", verbose=False)
    variables = [f[: -len("_woe")] for f in selected]
    card = Scorecard(binner, lr, pdo=20, odds=50, base_points=600, rounding="rank", variables=variables)
    exact = Scorecard(binner, lr, pdo=20, odds=50, base_points=600, variables=variables)
    nearest = Scorecard(binner, lr, pdo=20, odds=50, base_points=600, rounding="nearest", variables=variables)
    print(f"scorecard of {len(variables)} variables: {card!r}")
    with pd.option_context("display.width", 160, "display.max_rows", 200):
        print(card.table[["variable", "bin_label", "n", "bad_rate", "woe", "points"]].to_string(
            index=False, float_format=lambda v: f"{v:.4f}"))
    print(f"scores from {card.min_score:.0f} to {card.max_score:.0f}; "
          f"probability of bad at 600 points: {card.probability(600):.4f}")

    scores = pd.DataFrame({"exact": exact.score(ctx.data), "rank": card.score(ctx.data),
                           "nearest": nearest.score(ctx.data)})
    for mode in ("nearest", "rank"):
        worst = (scores[mode] - scores["exact"]).abs().max()
        bound = card.rounding_error if mode == "rank" else nearest.rounding_error
        print(f"rounding {mode!r}: largest difference from the exact total on the credit data "
              f"{worst:.4f} points (bound over every bin combination {bound:.4f})")

    excel = ctx.out_dir / "scorecard.xlsx"
    card.to_excel(excel)
    saved = ctx.out_dir / "scorecard.json"
    card.save(saved)
    back = Scorecard.load(saved)
    same = back.score(test).equals(card.score(test))
    print(f"points table -> {excel.name}; plain file {saved.name} scores identically: {same}")

    scored = test[[target]].assign(score=card.score(test))
    gains = get_gains_table(scored, target, score="score", nbins=10)
    cols = ["MIN", "MAX", "N", "AVG_BAD", "CUM_BAD_PCT", "KS_PER_BIN"]
    print("\ngains table of the scored test rows (highest scores first):")
    with pd.option_context("display.width", 160, "display.max_columns", 20):
        print(gains[cols].to_string(float_format=lambda v: f"{v:.4f}"))
