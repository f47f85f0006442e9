"""10-bin gains table of 1M scores, against one numpy.sort of the scores.

Measures, best of several runs on the same data:

  * numpy.sort of the scores (the yardstick; the goal is a gains table in
    less than 3x its time);
  * get_gains_table end to end (binning by super_binning + the table);
  * the table alone on an already binned frame (the per-bin native pass,
    cumulative columns, WOE/IV), which is what Perf_Ledger itself adds;
  * the same per-bin aggregation written as a pandas groupby;
  * get_gains_table again on all cores (VELMORA_NUM_THREADS set to the
    machine's CPU count; the script itself runs single-threaded);
  * toad's KS_bucket (the nearest public equivalent), run in the peers'
    environment .venv-bench when it exists.

Not run by the tests:

    PYTHONPATH=python .venv/bin/python bench/bench_gains_table.py [n_scores]
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import Velmora.Eval.Perf_Ledger as pl
from timing import best_of

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEER_PY = ROOT / ".venv-bench" / "bin" / "python"

TOAD_SCRIPT = """
import sys, time
import numpy as np
from toad.metrics import KS_bucket
d = np.load(sys.argv[1])
s, y = d["s"], d["y"]
best = float("inf")
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    KS_bucket(s, y, bucket=10, method="quantile")
    best = min(best, time.perf_counter() - t0)
print(best)
"""



def pandas_groupby(res):
    g = res.groupby(["_bin_num", "_bin_range"], dropna=False)
    return g.agg(MIN=("s", "min"), MAX=("s", "max"), N=("s", "size"), AVG_SCORE=("s", "mean"),
                 UNIQUE_SCORE=("s", "nunique"), PERF_CNT=("y", "count"), N_BAD=("y", "sum"))


def toad_time(s, y, repeat):
    if not PEER_PY.exists():
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "scores.npz"
        np.savez(path, s=s, y=y)
        out = subprocess.run([str(PEER_PY), "-c", TOAD_SCRIPT, str(path), str(repeat)],
                             capture_output=True, text=True)
    if out.returncode != 0:
        print("toad run failed:", out.stderr.strip().splitlines()[-1:] or "")
        return None
    return float(out.stdout.strip())


def main(n=1_000_000, seed=5, repeat=5):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.05 + 0.3 * s).astype(np.int64)
    df = pd.DataFrame({"s": s, "y": y})

    t_sort = best_of(lambda: np.sort(s), repeat)
    t_full = best_of(lambda: pl.get_gains_table(df, "y", score="s", nbins=10), repeat)
    table = pl.get_gains_table(df, "y", score="s", nbins=10)

    # The table alone: hand the already binned frame to the module.
    res = df.copy()
    binning = pl.super_binning
    pl.super_binning = lambda **kw: (res, [])
    try:
        res["_bin_num"], res["_bin_range"] = df["_bin_num"], df["_bin_range"]
        t_table = best_of(lambda: pl.get_gains_table(df, "y", score="s"), repeat)
    finally:
        pl.super_binning = binning
    t_pandas = best_of(lambda: pandas_groupby(res), repeat)
    t_toad = toad_time(s, y, repeat)
    before = os.environ.get("VELMORA_NUM_THREADS")
    cores = os.cpu_count() or 1
    os.environ["VELMORA_NUM_THREADS"] = str(cores)
    try:
        t_cores = best_of(lambda: pl.get_gains_table(df, "y", score="s", nbins=10), repeat)
    finally:
        if before is None:
            os.environ.pop("VELMORA_NUM_THREADS")
        else:
            os.environ["VELMORA_NUM_THREADS"] = before

    print(f"scores: {n:,}  bins: {len(table)}")
    print(f"numpy.sort:                      {t_sort * 1000:8.1f} ms")
    print(f"get_gains_table (end to end):    {t_full * 1000:8.1f} ms   ratio to sort {t_full / t_sort:5.1f}")
    print(f"  on all {cores} cores:               {t_cores * 1000:8.1f} ms   speed-up {t_full / t_cores:5.2f}x")
    print(f"  binning (super_binning) part:  {(t_full - t_table) * 1000:8.1f} ms")
    print(f"  table on a binned frame:       {t_table * 1000:8.1f} ms   ratio to sort {t_table / t_sort:5.1f}")
    print(f"pandas groupby aggregation only: {t_pandas * 1000:8.1f} ms")
    if t_toad is None:
        print("toad KS_bucket:                  not available (.venv-bench missing)")
    else:
        print(f"toad KS_bucket:                  {t_toad * 1000:8.1f} ms   ratio ours/toad {t_full / t_toad:5.2f}")
    print()
    for line in goal_lines(t_sort, t_full, t_cores, cores, t_table):
        print(line)
    return 0


def goal_lines(t_sort, t_full, t_cores, cores, t_table=None):
    """The script's counted goals: the table within 3x of one sort, and on
    all cores never slower than on one (the per-bin kernel's 3x goal on all
    cores is bench_kernels.py's).  A missed 3x-of-the-sort line states where
    the time went, measured in this run: the binning and the table on the
    binned frame (`t_table`), each against the sort."""
    verdict = lambda ok: "goal met" if ok else "goal missed"
    ratio, speed = t_full / t_sort, t_full / t_cores
    why = ""
    if ratio > 3 and t_table is not None:
        t_bin = max(t_full - t_table, 0.0)
        why = (f"; measured reason: of its {t_full * 1000:.1f} ms the binning (super_binning: the cut and the two "
               f"bin columns written into the frame) takes {t_bin * 1000:.1f} ms, {t_bin / t_sort:.1f}x the sort, "
               f"and the table on the binned frame {t_table * 1000:.1f} ms, {t_table / t_sort:.1f}x the sort")
    return [f"- get_gains_table within 3x of one numpy.sort of the scores (this script's data): "
            f"{verdict(ratio <= 3)} (measured ratio {ratio:.2f}, limit 3{why})",
            f"- get_gains_table on all {cores} cores never slower than single-threaded (this script's data): "
            f"{verdict(speed >= 1)} (measured speed-up {speed:.2f}x, needs at least 1.00x)"]


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000))
