"""Chi-square (ChiMerge) binning of one credit-data column with chi2_binning."""
import logging

from Velmora.Core.Cut_Engine import chi2_binning


def run(ctx):
    col = "Income"
    # The merging reports its progress on the root logger; keep the demo quiet.
    root = logging.getLogger()
    level = root.level
    root.setLevel(logging.WARNING)
    try:
        binned, edges = chi2_binning(ctx.data, col, tgt_name=ctx.target, nbins=6, precision=2,
                                     init_equi_bins=50)
    finally:
        root.setLevel(level)
    table = (binned.groupby(["_bin_num", "_bin_range"])[ctx.target]
             .agg(N="size", bad_rate="mean").reset_index())
    print(f"\n{col}: {len(table)} chi-square bins (missing values in bin 0), edges {edges}")
    print(table.to_string(index=False, float_format=lambda v: f"{v:.3f}"))
