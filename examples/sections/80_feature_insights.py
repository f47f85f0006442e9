"""Feature insights: the summary-statistics report by group, the shift of
the upper tail between groups, a distribution plot, and the variable report,
correlation filter and VIF report of Trait_Scout."""
import matplotlib.pyplot as plt

from Velmora.Feature.Spread_View import get_distribution_shift, plot_distribution, proc_means_by_grp
from Velmora.Feature.Trait_Scout import CorrelationFilter, VarExtractionInsights


def run(ctx):
    data = ctx.data
    report = proc_means_by_grp(data, ["Income", "Assets", "Debt"], ["Home"], spec_missing_value=0)
    print(report[["Home", "attribute", "N_ALL", "N", "MEAN", "Q50", "Q95", "MISSING_RATE"]]
          .head(6).to_string(float_format=lambda v: f"{v:.2f}"))

    # Share of each marital group above the married group's 95th percentile.
    shift = get_distribution_shift(data, ["Income", "Amount", "Price"], "Marital", "married", outlier_value=0.95)
    print("\nshare above the married group's 95th percentile:\n", shift.to_string())

    plot_distribution(data, "Amount", method="kdeplot", title="Amount", figsize=(6, 4))
    path = ctx.out_dir / "amount_distribution.png"
    plt.savefig(path, bbox_inches="tight")
    plt.close("all")
    print(f"\ndistribution plot: {path.name}")

    # Variable report: gains summary (KS, lift, IV, bins) and summary statistics, IV >= 0.02.
    insights = VarExtractionInsights(data, ctx.target, str(ctx.out_dir))
    report = insights.get_var_analysis_report(data, ctx.numeric, iv_cut=0.02)
    print("\nvariable report:\n", report.to_string(float_format=lambda v: f"{v:.4f}"))

    # Of each correlated group only the variable with the highest IV stays.
    corr_filter = CorrelationFilter(data, ctx.target, corr_cutpoint=0.5)
    kept = corr_filter.remove_highly_correlated(ctx.numeric)
    print(f"\ncorrelation filter kept {kept}, removed {corr_filter.filtered_varlist}")
    vif = CorrelationFilter.calculate_vif(data[kept].dropna())
    print(vif.to_string(float_format=lambda v: f"{v:.2f}"))

    try:
        import Velmora.WOE.Grade_Conductor  # noqa: F401
    except ImportError:
        print("\nWOE charts of the variable report need Velmora.WOE.Grade_Conductor (not built in this tree)")
        return
    (ctx.out_dir / "var_analysis_plot").mkdir(exist_ok=True)
    insights.plot_woe(data, ["Seniority", "Income"], plot_group="Home")
    print("\nWOE charts written to", ctx.out_dir / "var_analysis_plot")
