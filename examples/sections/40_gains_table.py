"""Gains table of a simple logistic score on the credit data, per group too,
and a model round trip through the package's model files."""
import pathlib
import tempfile

import pandas as pd
from sklearn.linear_model import LogisticRegression

from Velmora.Core.utils import get_feature_names, load_model, save_model
from Velmora.Eval.Perf_Ledger import get_gains_table, tie_score_rate


def run(ctx):
    features = ["Seniority", "Income", "Amount", "Price", "Age"]
    data = ctx.data[features + [ctx.target, "Home"]].dropna().copy()
    model = LogisticRegression(max_iter=1000).fit(data[features], data[ctx.target])

    # Scoring with the model writes the probability of "bad" into _mdl_scr.
    table = get_gains_table(data, ctx.target, model=model, varlist=features, nbins=10, withSummary=True)
    cols = ["MIN", "MAX", "N", "AVG_BAD", "LIFT", "CUM_BAD_PCT", "KS_PER_BIN", "RANK_ORDER_BUMP", "WOE", "IV"]
    with pd.option_context("display.width", 160, "display.max_columns", 20):
        print(table[cols].to_string(float_format=lambda v: f"{v:.4f}"))

    summary = get_gains_table(data, ctx.target, score="_mdl_scr", nbins=10, retSummary=True)
    print("\nsummary:\n" + summary.to_string(index=False, float_format=lambda v: f"{v:.4f}"))
    print(f"tie rate of the score: {tie_score_rate(data, '_mdl_scr'):.4f}")

    by_home = get_gains_table(data, ctx.target, score="_mdl_scr", nbins=5, grp_name="Home",
                              min_data_size=300, retSummary=True)
    print("\nper home type (shared edges, groups with at least 300 rows):")
    print(by_home[["Home", "KS_IN_GAINS", "LIFT_IN_GAINS", "N_BUMP", "IV"]].to_string(index=False))

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "logit.skops"
        save_model(model, str(path))
        back = load_model(str(path))
    same = (back.predict_proba(data[features]) == model.predict_proba(data[features])).all()
    print(f"\nmodel file round trip: features {get_feature_names(back)}, same scores: {bool(same)}")
