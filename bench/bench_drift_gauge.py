"""PSI of 100 variables x 24 monthly segments on 1M rows, in one call.

The edges of every variable are fixed on the base month (2024-01) and every
other month is compared with it.  Measured, best of a few runs on the same
data (BENCH_SCALE scales the rows, default 1):

  * the yardstick: one pass of 100 numpy.searchsorted calls over the data,
    one per variable on its base-month decile edges (goal: the Velmora call
    within 5x of it);
  * calculate_psi_within_dataset(df, "month", varlist, benchmark="2024-01"),
    the one call;
  * PSICalculator().calculate(base, df, varlist, group_name="month"), the
    same comparisons through the segment form (base month against every
    month, itself included);
  * toad's metrics.PSI looped over the 23 months with a quantile Combiner fitted
    once on the base month, in the peers' environment .venv-bench (goal:
    Velmora faster);
  * feature-engine's DropHighPSIFeatures, when .venv-bench has it.

Not run by the tests:

    PYTHONPATH=python .venv/bin/python bench/bench_drift_gauge.py
"""
import os
import pathlib
import subprocess
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEER_PY = ROOT / ".venv-bench" / "bin" / "python"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

# Executed in both interpreters, so both see the same data (same numpy).
DATA_CODE = """
import numpy as np, pandas as pd
def make_data(n, n_vars=100, n_months=24, seed=18):
    rng = np.random.default_rng(seed)
    month = rng.integers(0, n_months, n)
    labels = np.array([f"{2024 + m // 12}-{m % 12 + 1:02d}" for m in range(n_months)], dtype=object)
    x = rng.standard_normal((n_vars, n))
    x += (month / n_months * 0.3)[None, :]          # a slow drift over the months
    x[::3] = np.round(np.exp(x[::3]), 3)            # some skewed, rounded variables
    names = [f"v{j:03d}" for j in range(n_vars)]
    df = pd.DataFrame(x.T, columns=names)           # one contiguous array per column
    df.insert(0, "month", labels[month])
    return df, names
"""

PEER_CODE = DATA_CODE + """
import sys, time
n, repeat = int(sys.argv[1]), int(sys.argv[2])
df, names = make_data(n)
base = df[df["month"] == "2024-01"][names]
months = [m for m in df["month"].unique() if m != "2024-01"]
segs = [df[df["month"] == m][names] for m in months]
if sys.argv[3] == "toad":
    from toad.transform import Combiner
    from toad.metrics import PSI
    def run():
        c = Combiner().fit(base, method="quantile", n_bins=10)
        return [PSI(s, base, combiner=c) for s in segs]
else:
    from feature_engine.selection import DropHighPSIFeatures
    def run():
        out = []
        for s in segs:
            both = pd.concat([base.assign(_m=0), s.assign(_m=1)], ignore_index=True)
            sel = DropHighPSIFeatures(split_col="_m", cut_off=0.5, bins=10, strategy="equal_frequency",
                                      variables=names)
            sel.fit(both)
            out.append(sel.psi_values_)
        return out
best = float("inf")
for _ in range(repeat):
    t0 = time.perf_counter()
    run()
    best = min(best, time.perf_counter() - t0)
print(best)
"""


def peer_time(tool, n, repeat):
    """Best time of the peer loop, or the reason it was not run."""
    if not PEER_PY.exists():
        return None, "peer not available (.venv-bench missing)"
    module = "toad" if tool == "toad" else "feature_engine"
    probe = subprocess.run([str(PEER_PY), "-c", f"import {module}"], capture_output=True, text=True)
    if probe.returncode != 0:
        return None, f"peer not available ({module} is not installed in .venv-bench)"
    r = subprocess.run([str(PEER_PY), "-c", PEER_CODE, str(n), str(repeat), tool], capture_output=True, text=True)
    if r.returncode != 0:
        return None, "peer run failed: " + ((r.stderr.strip().splitlines() or [""])[-1])
    return float(r.stdout.strip().splitlines()[-1]), None


def main():
    scale = float(os.environ.get("BENCH_SCALE", "1"))
    n = max(int(1_000_000 * scale), 10_000)
    repeat = 3
    os.environ.setdefault("TQDM_DISABLE", "1")
    from timing import best_of

    from Velmora.Feature.Drift_Gauge import PSICalculator, calculate_psi_within_dataset

    ns = {}
    exec(DATA_CODE, ns)
    df, names = ns["make_data"](n)
    base_mask = (df["month"] == "2024-01").to_numpy()
    cols = [df[c].to_numpy() for c in names]
    edges = [np.unique(np.r_[-np.inf, np.percentile(c[base_mask], np.arange(10, 100, 10)), np.inf]) for c in cols]

    def searchsorted_pass():
        for c, e in zip(cols, edges):
            np.searchsorted(e, c)

    t_ref = best_of(searchsorted_pass, repeat)
    t_ours = best_of(lambda: calculate_psi_within_dataset(df, "month", names, benchmark="2024-01"), repeat)
    base = df[base_mask]
    t_seg = best_of(lambda: PSICalculator().calculate(base, df, names, group_name="month"), repeat)
    # The peers take minutes at full size: one run each.
    t_toad, toad_why = peer_time("toad", n, 1)
    t_fe, fe_why = peer_time("feature_engine", n, 1)

    months = df["month"].nunique()
    print(f"rows: {n:,}  variables: {len(names)}  months: {months} (edges fixed on 2024-01)")
    print()
    print("| step | time | ratio to the searchsorted pass |")
    print("|---|---:|---:|")
    print(f"| 100 numpy.searchsorted calls (one pass) | {t_ref * 1000:.0f} ms | 1.0 |")
    print(f"| calculate_psi_within_dataset (one call) | {t_ours * 1000:.0f} ms | {t_ours / t_ref:.1f} |")
    print(f"| PSICalculator.calculate, group_name='month' | {t_seg * 1000:.0f} ms | {t_seg / t_ref:.1f} |")
    for label, t, why in (("toad metrics.PSI over the months", t_toad, toad_why),
                          ("feature-engine DropHighPSIFeatures over the months", t_fe, fe_why)):
        print(f"| {label} | {why if t is None else f'{t * 1000:.0f} ms'} | "
              f"{'' if t is None else f'{t / t_ref:.1f}'} |")
    print()
    ratio = t_ours / t_ref
    print(f"{'goal met' if ratio <= 5 else 'goal missed'}: one call in {ratio:.1f}x the searchsorted pass "
          f"({t_ours:.2f} s against {t_ref:.2f} s; goal within 5x)")
    if t_toad is None:
        print(f"goal not checked against toad: {toad_why}")
    else:
        print(f"{'goal met' if t_ours < t_toad else 'goal missed'}: one call {t_ours:.2f} s against toad's "
              f"metrics.PSI loop {t_toad:.2f} s ({t_toad / t_ours:.1f}x faster; goal faster)")
    if t_fe is None:
        print(f"goal not checked against feature-engine: {fe_why}")
    else:
        print(f"{'goal met' if t_ours < t_fe else 'goal missed'}: one call {t_ours:.2f} s against "
              f"feature-engine's DropHighPSIFeatures loop {t_fe:.2f} s (goal faster)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
