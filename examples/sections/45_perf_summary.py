"""Performance summary of a logistic score: in-sample, out-of-sample and an
out-of-time-like slice, per OOT group, through the evaluator, plus a
cross-risk table and a custom-metric gains table."""
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

from Velmora.Eval.Perf_Ledger import (PerformanceEvaluator, cross_risk, get_gains_table_by_cust_metrics,
                                      get_perf_summary)

SHOW = ["index", "N", "avgTrue", "KS", "AUC", "Top10%_Lift", "AUC_Shift", "KS_Shift", "N_BUMP", "IV"]


def run(ctx):
    warnings.filterwarnings("ignore", category=UserWarning)   # seaborn deprecation notes of the charts
    features = ["Seniority", "Income", "Amount", "Price", "Age"]
    data = ctx.data[features + [ctx.target, "Home", "Job"]].dropna().reset_index(drop=True)

    # The last fifth of the rows stands in for a later period; the rest is split at random.
    cut = int(len(data) * 0.8)
    history, oot = data.iloc[:cut].copy(), data.iloc[cut:].copy()
    rng = np.random.default_rng(42)
    in_train = rng.random(len(history)) < 0.7
    train, test = history[in_train].copy(), history[~in_train].copy()
    oot["period"] = np.where(np.arange(len(oot)) < len(oot) // 2, "P1", "P2")

    model = LogisticRegression(max_iter=1000).fit(train[features], train[ctx.target])
    for frame in (train, test, oot):
        frame["score"] = model.predict_proba(frame[features])[:, 1]

    fmt = dict(index=False, float_format=lambda v: f"{v:.4f}")
    with pd.option_context("display.width", 160, "display.max_columns", 20):
        summary = get_perf_summary(train, test, oot, ctx.target, scr_name="score", display=False,
                                   fig_save_path=str(ctx.out_dir / "perf_summary.png"),
                                   rpt_save_path=str(ctx.out_dir / "perf_summary.csv"))
        print("ins / oos / oot summary:\n" + summary[SHOW].to_string(**fmt))

        by_period = get_perf_summary(train, test, oot, ctx.target, scr_name="score", display=False,
                                     oot_grp_name="period", min_data_size=200)
        print("\nper out-of-time period (each with its own oot row):")
        print(by_period[["period"] + SHOW[:5]].to_string(**fmt))

        ev = (PerformanceEvaluator(ctx.target, model=model, feature_cols=features)
              .add_dataset("train", train).add_dataset("test", test).add_dataset("oot", oot))
        bench = ev.evaluate(display=False, benchmark_dataset="train")
        print("\nevaluator on the training set's bins:\n" + bench[SHOW].to_string(**fmt))

        cross = cross_risk(oot, ["score", "Amount"], ctx.target, [4, 3])
        print("\nbad rate by score bin (rows) and amount bin (columns) on the oot slice:")
        print(cross.to_string(float_format=lambda v: f"{v:.3f}"))

        cust = get_gains_table_by_cust_metrics(oot, ctx.target, score="score", nbins=5,
                                               eval_metrics=["Income", "Amount"], withSummary=True)
        print("\ncustom-metric gains table (mean income and amount per score bin):")
        print(cust.to_string(float_format=lambda v: f"{v:.3f}"))
