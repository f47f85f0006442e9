"""Chi-square binning of one 1M-row column from 100 initial bins, against the
initial equal-frequency binning alone.

    PYTHONPATH=. .venv/bin/python bench/bench_chi2_binning.py
"""
import logging

import numpy as np
import pandas as pd

from Velmora.Core import Cut_Engine as ce
from timing import best_of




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
    pvt = ce.cre_pvt(filled.assign(b=pd.qcut(filled["x"], 2000, duplicates="drop")), "b", "y")
    pvt.index = range(len(pvt))
    merge = best_of(lambda: ce.chi2_auto_binning(pvt.copy(), max_bins=10, min_cnt_in_bin=n * 0.05))
    print(f"rows={n} initial bins={init_bins}")
    print(f"  initial equal-frequency binning : {initial * 1e3:8.1f} ms")
    print(f"  chi2_binning (whole path)       : {full * 1e3:8.1f} ms  ({full / initial:.2f}x)")
    print(f"  chi2_auto_binning, {len(pvt)}-row pivot: {merge * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
