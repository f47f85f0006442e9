"""Monotone WOE binning of the credit data with MonotoneWOEBinner: greedy
monotone bins for the numeric columns, one bin per category for the
categorical ones, missing values in a bin of their own; then the synthetic
demonstration with its reload round trip."""
import importlib.util
import logging
import pathlib

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

CATEGORICAL = ["Home", "Marital", "Records", "Job"]


def run(ctx):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    binner = MonotoneWOEBinner(ctx.numeric, ctx.target, n_init_bins=20, special_values=[float("nan")],
                               cate_feats=CATEGORICAL)
    binner.fit(ctx.data, chi2_binning=True)
    ivs = sorted(((e["iv"], f, e["n_bins"], e["is_monotonic"]) for f, e in binner._results.items()), reverse=True)
    print("feature      IV      bins  monotone")
    for iv, f, n, mono in ivs:
        print(f"{f:<10} {iv:8.4f} {n:5d}  {mono}")
    print("\nfinal bins of Income:")
    print(binner.get_final_bins()["Income"].to_string(index=False, float_format=lambda v: f"{v:.4f}"))

    # The synthetic demonstration: fit, cluster, reload and compare WOE columns.
    path = pathlib.Path(__file__).resolve().parents[1] / "stair_fitter_demo.py"
    loader_spec = importlib.util.spec_from_file_location("stair_fitter_demo", path)
    demo = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(demo)
    diffs = demo.run_demo(ctx.out_dir / "stair_fitter_demo")
    print("\nreload round trip, max |WOE difference| per column:", {k: round(v, 8) for k, v in diffs.items()})
