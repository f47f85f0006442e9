"""Evaluation summary of a logistic-regression score on train and test rows,
a comparison against a single-variable score and the lift cut-off table."""
import warnings

from Velmora.Eval.score_lens import calc_lift_apt, comparison_performance, evaluate_performance


def run(ctx):
    sp = ctx.split
    x_tr, x_te, y_tr, y_te, model = sp.x_train, sp.x_test, sp.y_train, sp.y_test, sp.model
    s_tr = model.predict_proba(x_tr)[:, 1]
    s_te = model.predict_proba(x_te)[:, 1]

    datasets = {"train": {"y_true": y_tr, "y_score": s_tr}, "test": {"y_true": y_te, "y_score": s_te}}
    with warnings.catch_warnings():
        # seaborn's deprecation notices for the density panel
        warnings.simplefilter("ignore", UserWarning)
        summary = evaluate_performance(datasets, to_show=False,
                                       save_path=str(ctx.out_dir / "evaluation_summary.png"))
    print("evaluation summary (gains-table percentiles):")
    print(summary.to_string(index=False, float_format=lambda v: f"{v:.3f}"))

    compared = comparison_performance(
        {"test": {"y_true": y_te, "y_score_dict": {"logit": s_te, "Income": -x_te["Income"].to_numpy()}}},
        to_show=False, save_path=str(ctx.out_dir / "evaluation_comparison.png"))
    print("\nlogit vs Income on the test rows:")
    print(compared.to_string(index=False, float_format=lambda v: f"{v:.3f}"))

    lifts = calc_lift_apt(y_te, s_te, 1.5, 3, 0.5)
    print("\ncut-offs from the high-risk end (test rows):")
    print(lifts.to_string(index=False, float_format=lambda v: f"{v:.3f}"))
    print("charts:", "evaluation_summary.png", "evaluation_comparison.png")
