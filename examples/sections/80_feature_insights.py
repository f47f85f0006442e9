"""Feature insights: the summary-statistics report by group, the shift of
the upper tail between groups, a distribution plot, and the variable report,
correlation filter and VIF report of Trait_Scout."""
import matplotlib.pyplot as plt

from Velmora.Feature.Spread_View import get_distribution_shift, plot_distribution, proc_means_by_grp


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
