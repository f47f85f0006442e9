"""Chi-square binning of one 1M-row column from 100 initial bins, against the
initial equal-frequency binning alone and against the floor of what the call
must do whatever the merging costs: copy the frame it returns (re-indexed),
sort the column once for the initial quantiles, and write the two object bin
columns.

    PYTHONPATH=python .venv/bin/python bench/bench_chi2_binning.py [n_rows]
"""
import logging
import sys

import numpy as np
import pandas as pd

from Velmora.Core import Cut_Engine as ce
from timing import best_of


def floor_call(df, nums, labels):
    out = df.reset_index(drop=True)
    np.sort(out["x"].to_numpy())
    out["_bin_num"] = nums
    out["_bin_range"] = labels
    return out


def main(n=1_000_000, init_bins=100):
    logging.disable(logging.INFO)
    rng = np.random.default_rng(0)
    x = rng.normal(size=n).round(5)
    y = (rng.random(n) < 1 / (1 + np.exp(-x))).astype(int)
    x[rng.random(n) < 0.02] = np.nan
    df = pd.DataFrame({"x": x, "y": y})
    filled = df.fillna({"x": -999999})

    initial = best_of(lambda: ce.NumVarBinning("x", spec_values=[-999999], spec_digit=5)
                      .equi_binning(filled, bins=init_bins))
    full = best_of(lambda: ce.chi2_binning(df, "x", tgt_name="y", init_equi_bins=init_bins))
    res, _ = ce.chi2_binning(df, "x", tgt_name="y", init_equi_bins=init_bins)
    nums, labels = res["_bin_num"].to_numpy(), res["_bin_range"].to_numpy()
    floor = best_of(lambda: floor_call(df, nums, labels))
    pvt = ce.cre_pvt(filled.assign(b=pd.qcut(filled["x"], 2000, duplicates="drop")), "b", "y")
    pvt.index = range(len(pvt))
    merge = best_of(lambda: ce.chi2_auto_binning(pvt.copy(), max_bins=10, min_cnt_in_bin=n * 0.05))
    print(f"rows={n} initial bins={init_bins}")
    print(f"  floor (frame copy, one sort, two bin columns): {floor * 1e3:8.1f} ms")
    print(f"  initial equal-frequency binning : {initial * 1e3:8.1f} ms")
    print(f"  chi2_binning (whole path)       : {full * 1e3:8.1f} ms  ({full / initial:.2f}x the initial "
          f"binning, {full / floor:.2f}x the floor)")
    print(f"  chi2_auto_binning, {len(pvt)}-row pivot: {merge * 1e3:8.1f} ms")
    ok = full <= 1.5 * floor
    print(f"- chi2_binning within 1.5x of its floor: {'goal met' if ok else 'goal missed'} "
          f"(measured ratio {full / floor:.2f}, limit 1.5)")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)
