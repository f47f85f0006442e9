"""Population stability: PSI of every numeric column between two halves of
the credit data split by a column, one column in detail, every Home group
against a benchmark, and the halves segment by segment."""
from Velmora.Feature.Drift_Gauge import (
    PSICalculator,
    calculate_multivar_psi_two_sets,
    calculate_psi,
    calculate_within_psi,
)


def run(ctx):
    data = ctx.data
    # Two halves: older and younger applicants (split at the median age).
    older = data["Age"] >= data["Age"].median()
    expected, actual = data[~older], data[older]
    cols = [c for c in ctx.numeric if c != "Age"]
    psi = calculate_multivar_psi_two_sets(expected, actual, cols)
    print("PSI between the younger (expected) and older (actual) half:")
    print(psi.sort_values("psi", ascending=False).to_string(index=False, float_format=lambda v: f"{v:.4f}"))

    value, table = calculate_psi(expected, actual, "Seniority", buckets=5, return_details=True)
    print(f"\nSeniority in detail (PSI {value:.4f}):")
    print(table.to_string(float_format=lambda v: f"{v:.4f}"))

    by_home = calculate_within_psi(data, "Home", "Income", benchmark="owner", benchmark_display_name="owner")
    print("\nIncome of every Home group against the owners:")
    print(by_home.to_string(index=False, float_format=lambda v: f"{v:.4f}"))

    halves = data.assign(half=older.map({True: "older", False: "younger"}))
    seg = PSICalculator(buckets=5).calculate(expected, halves, ["Income", "Amount"], group_name="half")
    print("\nEach half against the younger half, by segment:")
    print(seg.to_string(index=False, float_format=lambda v: f"{v:.4f}"))
