"""Evaluation desk: the shared logistic score against a one-variable score on the
whole credit data, their correlation and gains tables, a cross evaluation on two
target definitions, and an evaluation pipeline report by sample and subset."""
import warnings

import numpy as np
import pandas as pd

from Velmora.Eval.Verdict_Desk import Model_Verdict_Desk

SHOW = ["N", "avgTrue", "KS", "AUC", "Top10%_Lift", "IV", "score_name"]


def run(ctx):
    warnings.filterwarnings("ignore", category=UserWarning)   # seaborn deprecation notes of the charts
    data = ctx.data.copy()
    x = data[ctx.numeric].fillna(data[ctx.numeric].median())
    x = (x - x.mean()) / x.std()
    data["lr_score"] = ctx.split.model.predict_proba(x[ctx.split.x_train.columns])[:, 1]
    # A second, simpler score: shorter employment reads as riskier.
    data["seniority_score"] = 1.0 / (1.0 + data["Seniority"].fillna(0))
    data["sample_ind_fnl"] = np.where(data.index.isin(ctx.split.x_train.index), "ins", "oos")
    # A second bad definition: bad, or a high debt load.
    data["bad_or_debt"] = ((data[ctx.target] == 1) | (data["Debt"].fillna(0) > 2000)).astype(int)

    desk = Model_Verdict_Desk(data, ctx.target, ["seniority_score"], base_score="lr_score", nbins=5)
    fmt = dict(float_format=lambda v: f"{v:.4f}")
    with pd.option_context("display.width", 160, "display.max_columns", 20):
        print("score comparison on all rows:")
        print(desk.model_perf_compare(pct_bins=10, dist_bins=20)[SHOW].to_string(index=False, **fmt))

        print("\nscore correlation (rows where both scores are positive):")
        print(desk.get_score_correlation(method="spearman").to_string(index=False, **fmt))

        gains = desk.get_gains_summary()
        print("\ngains tables (5 bins each, lowest score first):")
        print(gains[["_bin_num", "_bin_range", "N", "AVG_BAD", "CUM_BAD_PCT", "LIFT", "score_name"]]
              .to_string(index=False, **fmt))

        cross = desk.cross_perf_eval([ctx.target, "bad_or_debt"], ["lr_score", "seniority_score"], melt=False)
        print("\nAUC / KS of both scores against both bad definitions:")
        print(cross.to_string(**fmt))

        report = (desk.pipe()
                  .group_by("sample_ind_fnl")
                  .subset_by({"Overall": "", "Age >= 40": "Age >= 40"})
                  .apply(desk.model_perf_compare, pct_bins=10, dist_bins=20))
        report.to_csv(ctx.out_dir / "verdict_desk_pipeline.csv", index=False)
        print("\nevaluation pipeline report by sample and subset:")
        print(report[["sample_ind_fnl", "eval_subset"] + SHOW].to_string(index=False, **fmt))
