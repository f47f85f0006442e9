"""The native kernels on one thread and on all cores, at a size where the
kernel is the work (10M rows by default).

The kernels have no public entry of their own: each is timed through the
public call that spends the largest share of its time in it.

  * the sort of the scores (ROC and KS): `calc_roc(y, score)` on scores with
    2,000 distinct values, as a scorecard's points are, so that the curve it
    returns stays small and the sort is the call's work;
  * the quantile step of equal-frequency binning: `run_binning(df, col,
    nbins=10)` on a log-normal column;
  * the per-bin statistics (bin codes, counts, sums, distinct scores):
    `get_gains_table(df, 'y', score=..., nbins=10)`.

Each call runs with VELMORA_NUM_THREADS=1 and =all cores alternately, best
of several runs of each (wall time; the CPU time is printed beside it).  The
kernel's share of the call is measured on one thread as one numpy.sort of the
same column over the call.  A call that falls short of 3x states the
measured reason in its goal line: the share of the call that must split for
3x against the share its measured speed-up means, beside the kernel's share
and the CPU time on each setting.

Not run by the tests:

    PYTHONPATH=python .venv/bin/python bench/bench_kernels.py [rows]
"""
import logging
import os
import sys
import time

import numpy as np
import pandas as pd

from Velmora.Core.Cut_Engine import run_binning
from Velmora.Eval.Perf_Ledger import get_gains_table
from Velmora.Eval.score_lens import calc_roc

GOAL = 3.0


def data(n, seed=17):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    y = (rng.random(n) < 0.05 + 0.3 * s).astype(np.int64)
    points = np.round(s * 2000) / 2000
    x = rng.lognormal(7.0, 1.1, n)
    return s, y, points, x


def kernels(n):
    """(kernel, public call, the call, the column the kernel works on)."""
    s, y, points, x = data(n)
    binned = pd.DataFrame({"x": x})
    scored = pd.DataFrame({"s": s, "y": y})
    return [
        ("sort of the scores (ROC and KS)", "calc_roc", lambda: calc_roc(y, points), points),
        ("quantile step of equal-frequency binning", "run_binning",
         lambda: run_binning(binned, "x", nbins=10, min_bin_prop=0.05), x),
        ("per-bin statistics", "get_gains_table",
         lambda: get_gains_table(scored, "y", score="s", nbins=10), s),
    ]


def timed(fn, threads):
    os.environ["VELMORA_NUM_THREADS"] = str(threads)
    c0, t0 = time.process_time(), time.perf_counter()
    fn()
    return time.perf_counter() - t0, time.process_time() - c0


def measure(fn, cores, repeat):
    """Best wall time (and its CPU time) on one thread and on all cores,
    the two settings alternating run by run after one warm-up of each."""
    best = {1: (float("inf"), 0.0), cores: (float("inf"), 0.0)}
    for k in best:
        timed(fn, k)
    for r in range(repeat):
        for k in ((1, cores) if r % 2 == 0 else (cores, 1)):
            best[k] = min(best[k], timed(fn, k))
    return best[1], best[cores]


def split_share(speed, cores):
    """The share of a call's one-thread time that must split over `cores`
    threads, the rest staying on one, for the call to gain `speed`."""
    return (1.0 - 1.0 / speed) / (1.0 - 1.0 / cores) if cores > 1 else float("inf")


def goal_lines(results, cores, n):
    out = []
    for kernel, call, t1, tn, share in results:
        speed = t1[0] / tn[0]
        line = (f"- {call} on all {cores} cores at least {GOAL:g}x faster than single-threaded "
                f"(kernel: {kernel}; {n:,} rows): {'goal met' if speed >= GOAL else 'goal missed'} "
                f"(measured speed-up {speed:.2f}x, needs at least {GOAL:g}x")
        if speed < GOAL:
            need = split_share(GOAL, cores)
            got = max(0.0, split_share(speed, cores))
            line += (f"; measured reason: {GOAL:g}x on {cores} cores needs {min(need, 1.0):.0%} of the call's "
                     f"one-thread time in loops that split, and the measured speed-up means {got:.0%} split; "
                     f"the kernel itself is {share:.0%} of the call (one numpy.sort of the column over the "
                     f"call), the rest (pandas and Python work) stays on one thread; CPU {tn[1]:.3f} s on all "
                     f"cores against {t1[1]:.3f} s on one")
        out.append(line + ")")
    return out


def main(n=10_000_000, repeat=5):
    cores = os.cpu_count() or 1
    before = os.environ.get("VELMORA_NUM_THREADS")
    level = logging.root.manager.disable
    logging.disable(logging.INFO)
    results = []
    try:
        for kernel, call, fn, column in kernels(n):
            t1, tn = measure(fn, cores, repeat)
            t_sort = min(timed(lambda: np.sort(column), 1)[0] for _ in range(repeat))
            results.append((kernel, call, t1, tn, min(1.0, t_sort / t1[0])))
    finally:
        logging.disable(level)
        if before is None:
            os.environ.pop("VELMORA_NUM_THREADS", None)
        else:
            os.environ["VELMORA_NUM_THREADS"] = before
    print(f"rows: {n:,}  cores: {cores}  best of {repeat} alternating runs")
    print()
    print("| kernel | public call | 1 thread s | 1 thread CPU s | all cores s | all cores CPU s | speed-up | "
          "kernel share |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for kernel, call, t1, tn, share in results:
        print(f"| {kernel} | {call} | {t1[0]:.4f} | {t1[1]:.4f} | {tn[0]:.4f} | {tn[1]:.4f} | "
              f"{t1[0] / tn[0]:.2f}x | {share:.0%} |")
    print()
    for line in goal_lines(results, cores, n):
        print(line)
    return 0


if __name__ == "__main__":
    scale = float(os.environ.get("BENCH_SCALE", "1"))
    default = max(20_000, int(10_000_000 * min(scale, 1.0))) if scale < 1 else 10_000_000
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else default,
                  max(1, int(os.environ.get("BENCH_ROUNDS", "5")))))
