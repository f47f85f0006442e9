"""Equal-frequency binning of every numeric column with run_binning."""
import pandas as pd

from Velmora.Core.Cut_Engine import run_binning


def run(ctx):
    for col in ctx.numeric:
        binned, edges = run_binning(ctx.data[[col, ctx.target]].copy(), col, nbins=5, precision=2)
        table = (binned.groupby(["bin_num", "bin_range"])[ctx.target]
                 .agg(N="size", bad_rate="mean").reset_index())
        print(f"\n{col}: {len(edges) - 1} bins")
        print(table.to_string(index=False, float_format=lambda v: f"{v:.3f}"))
