"""The monotone WOE binner's report and charts on the credit data: the IV
summary, the two-sheet Excel WOE report and one WOE chart per feature,
overall and by a grouping column."""
import logging

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

NUMERIC = ["Seniority", "Income", "Assets", "Amount"]
CATEGORICAL = ["Home", "Job"]


def run(ctx):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    binner = MonotoneWOEBinner(NUMERIC, ctx.target, special_values=[float("nan")], cate_feats=CATEGORICAL)
    binner.fit(ctx.data).refine_cate(max_bins=3)
    print(binner)
    print(binner.iv_summary().head(6).to_string(index=False, float_format=lambda v: f"{v:.4f}"))

    out = ctx.out_dir / "stair_report"
    binner.export_woe_report(str(out / "woe_report.xlsx"))
    binner.plot_woe_graph(str(out / "charts"), dpi=80)
    data = ctx.data.assign(age_band=ctx.data["Age"].gt(40).map({True: "over 40", False: "40 or under"}))
    binner.plot_woe_graph(str(out / "charts_by_age"), group_name="age_band", _df_for_group=data, dpi=80)
    print(f"\nreport and {len(list((out / 'charts').glob('*.png')))} + "
          f"{len(list((out / 'charts_by_age').glob('*.png')))} chart files under {out}")
