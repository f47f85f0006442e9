"""MonotoneWOEBinner: fit of 100 numeric features and apply_woe of the fitted
bins, against numpy floors and optbinning's BinningProcess.

Goals:
  * fit, serial: within 3x of 100 numpy.sort calls of the columns, at least
    20x faster than optbinning's BinningProcess (monotonic trend, 20 initial
    bins, like the binner's default), peak memory within 3x of the frame;
  * fit, n_jobs=-1 (a process pool over all cores): at least 2x faster than
    the serial fit (set for 8 cores), and never slower than it; short of 2x,
    the script prints why from what it measured (the pool's fixed cost on a
    small frame, the serial work shared over the cores);
  * apply_woe: within 2x of 100 numpy.searchsorted calls, faster than
    optbinning's transform of the same columns.

optbinning runs in the peers' environment .venv-bench (on a subset of the
columns, compared per column); without it the peer line says so.

    PYTHONPATH=python .venv/bin/python bench/bench_stair_fitter.py

BENCH_SCALE (default 1) scales the 1M rows; BENCH_COLS the 100 columns.
"""
import json
import logging
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

from timing import best_of, best_of_split, velmora_child_env

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEER_PY = ROOT / ".venv-bench" / "bin" / "python"
SCALE = float(os.environ.get("BENCH_SCALE", "1"))
ROWS = max(2000, int(1_000_000 * SCALE))
COLS = int(os.environ.get("BENCH_COLS", "100"))
PEER_COLS = min(COLS, int(os.environ.get("BENCH_PEER_COLS", "5")))


def make_frame(rows, cols, seed=11):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=rows)
    data = {}
    for j in range(cols):
        x = z * rng.uniform(0.2, 1.0) + rng.normal(size=rows)
        if j % 3 == 1:
            x = np.exp(x)                      # skewed
        elif j % 3 == 2:
            x = np.round(x * 4) / 4            # many ties
        x[rng.random(rows) < 0.02] = np.nan    # some missing values
        data[f"f{j}"] = x
    p = 1 / (1 + np.exp(-(z - 1.5)))
    data["y"] = (rng.random(rows) < p).astype(np.int64)
    return pd.DataFrame(data)


# The memory figure is measured in a child process of its own: the peak
# resident size while fitting (the kernel's high-water mark, reset after the
# frame is built) over the resident size before the frame existed.
MEM_SCRIPT = """
import sys, logging, json, gc
sys.path.insert(0, sys.argv[3])
import numpy as np, pandas as pd
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner
from bench_stair_fitter import make_frame
logging.disable(logging.INFO)

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024

rows, cols = int(sys.argv[1]), int(sys.argv[2])
base = status("VmRSS:")
df = make_frame(rows, cols)
gc.collect()
frame_bytes = int(df.memory_usage(index=True).sum())
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
MonotoneWOEBinner([f"f{j}" for j in range(cols)], "y", special_values=[float("nan")]).fit(df)
print(json.dumps({"frame": frame_bytes, "peak": status("VmHWM:") - base}))
"""

PEER_SCRIPT = """
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import numpy as np, pandas as pd
from optbinning import BinningProcess
d = np.load(sys.argv[1])
names = [k for k in d.files if k != "y"]
X = pd.DataFrame({k: d[k] for k in names}); y = d["y"]
bp = BinningProcess(names, binning_fit_params={k: {"monotonic_trend": "auto_asc_desc", "max_n_prebins": 20}
                                              for k in names})
t0 = time.perf_counter(); bp.fit(X, y); fit = time.perf_counter() - t0
t0 = time.perf_counter(); bp.transform(X, metric="woe"); tr = time.perf_counter() - t0
print(json.dumps({"fit": fit, "transform": tr}))
"""


def peer_times(df, names):
    if not PEER_PY.exists():
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "peer.npz"
        np.savez(path, y=df["y"].to_numpy(), **{k: df[k].to_numpy() for k in names})
        out = subprocess.run([str(PEER_PY), "-c", PEER_SCRIPT, str(path)], capture_output=True, text=True)
    if out.returncode != 0:
        print("optbinning run failed:", (out.stderr.strip().splitlines() or [""])[-1])
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def memory_figure(rows, cols):
    env, here = velmora_child_env()
    out = subprocess.run([sys.executable, "-c", MEM_SCRIPT, str(rows), str(cols), here], capture_output=True,
                         text=True, env=env, cwd=here)
    if out.returncode != 0:
        print("memory run failed:", (out.stderr.strip().splitlines() or [""])[-1])
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def parallel_reason(t_fit, t_fit_par, t_fixed, cores):
    """Why the n_jobs=-1 fit falls short of 2x the serial fit, from what was
    measured: the pool's fixed cost (the same fit of the same columns on a
    small frame, which is nearly all start-up and hand-over) against the
    serial work shared over the cores."""
    shared = t_fit / max(cores, 1)
    parts = [f"{t_fixed:.2f} s of its {t_fit_par:.2f} s is the pool's fixed cost (the same fit on "
             f"{SMALL_ROWS:,} rows)",
             f"the serial fit's {t_fit:.2f} s shared over {cores} cores would be {shared:.2f} s",
             f"leaving {max(t_fit_par - t_fixed - shared, 0.0):.2f} s of handing the columns and results "
             f"between the processes"]
    return "; ".join(parts)


SMALL_ROWS = 2000


def goal(ok, text):
    print(f"- {'goal met' if ok else 'goal missed'}: {text}")


def main():
    from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

    logging.disable(logging.INFO)
    df = make_frame(ROWS, COLS)
    feats = [f"f{j}" for j in range(COLS)]
    repeat = 1 if ROWS * COLS >= 50_000_000 else 3

    cols = [df[f].to_numpy() for f in feats]
    t_sort = best_of(lambda: [np.sort(c) for c in cols], repeat)

    def fit(n_jobs=1):
        return MonotoneWOEBinner(feats, "y", special_values=[float("nan")]).fit(df, n_jobs=n_jobs)

    t_fit = best_of(fit, repeat)
    t_fit_par = best_of(lambda: fit(-1), repeat)
    small = df.iloc[:SMALL_ROWS].copy()
    t_fixed = best_of(lambda: MonotoneWOEBinner(feats, "y", special_values=[float("nan")]).fit(small, n_jobs=-1),
                      repeat)
    binner = fit()

    edges = {f: np.asarray(binner._results[f]["edges"]) for f in feats}
    t_search = best_of(lambda: [np.searchsorted(edges[f], c, side="left") for f, c in zip(feats, cols)], repeat)
    t_apply, cpu_apply, kernel_apply = best_of_split(lambda: binner.apply_woe(df, inplace=False), repeat)
    t_apply_inplace = best_of(lambda: binner.apply_woe(df.copy(), inplace=True), repeat)

    mem = memory_figure(ROWS, COLS)
    peer = peer_times(df, feats[:PEER_COLS])

    print(f"rows={ROWS} features={COLS}\n")
    print("| step | time (s) | ratio |")
    print("|---|---:|---:|")
    print(f"| {COLS} x numpy.sort (floor) | {t_sort:.3f} | 1.00 |")
    print(f"| fit, serial | {t_fit:.3f} | {t_fit / t_sort:.2f} x sort |")
    print(f"| fit, n_jobs=-1 | {t_fit_par:.3f} | {t_fit_par / t_sort:.2f} x sort |")
    print(f"| {COLS} x numpy.searchsorted (floor) | {t_search:.3f} | 1.00 |")
    print(f"| apply_woe (copy of the frame) | {t_apply:.3f} | {t_apply / t_search:.2f} x searchsorted |")
    print(f"| apply_woe, inplace (frame copy included) | {t_apply_inplace:.3f} | "
          f"{t_apply_inplace / t_search:.2f} x searchsorted |")
    if peer:
        per = COLS / PEER_COLS
        print(f"| optbinning BinningProcess.fit, {PEER_COLS} columns (x{per:.0f} = {peer['fit'] * per:.1f} s) | "
              f"{peer['fit']:.3f} | |")
        print(f"| optbinning transform, {PEER_COLS} columns (x{per:.0f} = {peer['transform'] * per:.1f} s) | "
              f"{peer['transform']:.3f} | |")
    print()
    goal(t_fit <= 3 * t_sort, f"fit {t_fit:.2f} s within 3x of {COLS} numpy.sort calls ({t_sort:.2f} s): "
                              f"{t_fit / t_sort:.2f}x (n_jobs=-1: {t_fit_par:.2f} s)")
    cores = os.cpu_count() or 1
    goal(2 * t_fit_par <= t_fit, f"fit n_jobs=-1 {t_fit_par:.2f} s at least 2x faster than the serial fit "
                                 f"({t_fit:.2f} s) on {cores} cores: {t_fit / t_fit_par:.2f}x")
    goal(t_fit_par <= t_fit, f"fit n_jobs=-1 never slower than the serial fit on {cores} cores "
                             f"(measured speed-up {t_fit / t_fit_par:.2f}x, needs at least 1.00x)")
    if 2 * t_fit_par > t_fit:
        print(f"- fit n_jobs=-1 below 2x the serial fit: {parallel_reason(t_fit, t_fit_par, t_fixed, cores)}")
    if mem:
        ratio = mem["peak"] / mem["frame"]
        goal(ratio <= 3, f"fit peak memory {mem['peak'] / 2**20:.0f} MiB within 3x of the frame "
                         f"({mem['frame'] / 2**20:.0f} MiB): {ratio:.2f}x")
    # Short of a goal, the reason splits the call's CPU time into the
    # kernel's part (faulting in the fresh memory of the frame's copy and its
    # WOE columns; the floor's calls reuse one result's memory) and its own.
    own = cpu_apply - kernel_apply
    why = (f"; measured reason: its {cpu_apply:.2f} s of CPU time hold {kernel_apply:.2f} s in the kernel "
           f"faulting in the fresh memory of the frame's copy and its {COLS} WOE columns, and {own:.2f} s of "
           f"its own work ({own / t_search:.2f}x the searchsorted calls); in place, on a copy of the frame made "
           f"in memory the call before had just freed, {t_apply_inplace:.2f} s")
    goal(t_apply <= 2 * t_search, f"apply_woe {t_apply:.2f} s within 2x of {COLS} numpy.searchsorted calls "
                                  f"({t_search:.2f} s): {t_apply / t_search:.2f}x"
                                  + ("" if t_apply <= 2 * t_search else why))
    if peer:
        per_ours, per_peer = t_fit / COLS, peer["fit"] / PEER_COLS
        goal(per_peer >= 20 * per_ours, f"fit {per_peer / per_ours:.0f}x faster than optbinning BinningProcess "
                                        f"per column ({per_ours * 1e3:.1f} ms vs {per_peer * 1e3:.0f} ms)")
        tr_ours, tr_peer = t_apply / COLS, peer["transform"] / PEER_COLS
        goal(tr_peer > tr_ours, f"apply_woe {tr_peer / tr_ours:.1f}x faster than optbinning transform per column "
                                f"({tr_ours * 1e3:.1f} ms vs {tr_peer * 1e3:.1f} ms)"
                                + ("" if tr_peer > tr_ours else
                                   f"; measured reason: outside the kernel's part (faulting in fresh memory) "
                                   f"apply_woe takes {own / COLS * 1e3:.1f} ms of CPU time per column"))
    else:
        print("- optbinning: peer not available (.venv-bench missing)")


if __name__ == "__main__":
    main()
