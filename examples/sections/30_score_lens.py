"""ROC and percentile charts of a simple logistic-regression score."""
from Velmora.Eval.score_lens import (calc_equid_pct, calc_roc, plot_pct_curve, plot_roc_curve,
                                     summarize_pct)
from Velmora.Eval import score_lens


def run(ctx):
    x_te, y_te, model = ctx.split.x_test, ctx.split.y_test, ctx.split.model
    scores = {"logit": model.predict_proba(x_te)[:, 1], "Income": -x_te["Income"].to_numpy()}

    rocs = {name: calc_roc(y_te, s) for name, s in scores.items()}
    for name, roc in rocs.items():
        info = score_lens.summarize_roc(roc)
        print(f"{name:>7}: AUC {info['auc']:.3f}  KS {info['ks']:.3f}")
    plot_roc_curve(rocs, to_show=False, save_path=str(ctx.out_dir / "score_lens_roc.png"))

    pct = calc_equid_pct(y_te, scores["logit"], bins=10)
    summary = summarize_pct(pct)
    print(f"logit percentile table: {summary['pct_bins']} bins, bottom {summary['pct_btm_avgTrue']:.3f}, "
          f"top {summary['pct_top_avgTrue']:.3f} bad rate")
    print(pct[["thresholds", "n", "avg_score", "avg_true", "lift"]].to_string(
        index=False, float_format=lambda v: f"{v:.3f}"))
    plot_pct_curve({"logit": pct}, to_show=False, save_path=str(ctx.out_dir / "score_lens_pct.png"))
    print("charts:", "score_lens_roc.png", "score_lens_pct.png")
