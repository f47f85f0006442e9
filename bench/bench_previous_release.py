"""The calls the exact sums, the tie rule and the empty-bin rule touch, the
random under-sampling (whose target check changed) and the summary-statistics
report by group, against the previous release.

Each workload runs in child processes that import either the Velmora this
script imports (the installed package under `make bench`) or a built checkout of the previous release (its path in VELMORA_PREVIOUS_TREE:
the package folder of a checkout of the previous release's commit built in
place, e.g. `git worktree add /tmp/prev <rev>` and `make dev` there, then
VELMORA_PREVIOUS_TREE=/tmp/prev/python); the two alternate round by round,
each child one warm-up call and then the best of three timed calls; the
median over the rounds is reported, as wall time and as the process's CPU
time (the ratio is taken on CPU time, which a busy shared machine disturbs
less; every call runs on one thread: OMP, OpenBLAS, MKL and Velmora's own
threads set to 1).  Goal: each call within 1.05x of the previous release's
time (or faster).  `make bench` checks out the previous release's commit
(the Makefile's PREVIOUS_RELEASE) under build/previous-release, builds it in
place and runs this script against it, unless VELMORA_PREVIOUS_TREE already
names a built package folder; run without one, every call's goal line says
it was not measured, so the report always states them.

Not run by the tests:

    VELMORA_PREVIOUS_TREE=/tmp/prev/python PYTHONPATH=python .venv/bin/python bench/bench_previous_release.py [rows] [rounds]
"""
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 1.05

SETUP = """
import time, warnings
import numpy as np, pandas as pd
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
warnings.filterwarnings("ignore")
from Velmora.Eval import score_lens as sl
from Velmora.Eval.Perf_Ledger import get_gains_table, cross_risk
from Velmora.WOE.Grade_Mapper import get_woe_table
from Velmora.Core.Cut_Engine import run_binning
from Velmora.Feature.Drift_Gauge import calculate_psi
from Velmora.Sample.Cohort_Divider import SampleBalancer
from Velmora.Feature.Spread_View import proc_means_by_grp
N = {rows}
rng = np.random.default_rng(20240611)
s = rng.random(N)
y = (rng.random(N) < 0.05 + 0.3 * s).astype(np.int64)
pts = np.round(s * 60) * 10                     # a points score: heavy ties
x = rng.lognormal(size=N)
df = pd.DataFrame({{"y": y, "s": s, "x": x, "p": pts, "g1": rng.integers(0, 5, N), "g2": rng.integers(0, 4, N),
                    "a": rng.normal(size=N) * 1e307}})
X = df[["x", "s", "p", "g1", "g2"]]
"""

WORKLOADS = {
    "evaluate_performance(gains_table=False)":
        "sl.evaluate_performance({'a': {'y_true': y, 'y_score': s}}, gains_table=False, to_show=False); plt.close('all')",
    "calc_equid_pct (distinct scores)": "sl.calc_equid_pct(y, s, bins=10)",
    "calc_equid_pct (points, ties)": "sl.calc_equid_pct(y, pts, bins=10)",
    "get_gains_table": "get_gains_table(df, 'y', score='s', nbins=10)",
    "get_woe_table": "get_woe_table(df, 'x', 'y', nbins=10)",
    "run_binning": "run_binning(df, 'x', nbins=10)",
    "calc_roc": "sl.calc_roc(y, s)",
    "calculate_psi": "calculate_psi(df.iloc[: N // 2], df.iloc[N // 2:], 'x')",
    "cross_risk sum of values near 1e307": "cross_risk(df, ['g1', 'g2'], 'y', 2, agg_col='a', agg_func='sum')",
    "SampleBalancer('random').fit_resample": "SampleBalancer('random', random_state=7).fit_resample(X, df['y'])",
    "proc_means_by_grp, 4 variables by 2 grouping columns":
        "proc_means_by_grp(df, ['x', 's', 'p', 'a'], ['g1', 'g2'])",
}

CHILD = SETUP + """
fn = lambda: {call}
fn()
best, best_cpu = float('inf'), float('inf')
for _ in range(3):
    t0, c0 = time.perf_counter(), time.process_time()
    fn()
    best, best_cpu = min(best, time.perf_counter() - t0), min(best_cpu, time.process_time() - c0)
print(best, best_cpu)
"""


THREAD_VARS = ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "VELMORA_NUM_THREADS")


def goal_line(name, ratio=None, why=None):
    text = f"- {name} within {LIMIT}x of the previous release"
    if ratio is None:
        return f"{text}: goal not measured ({why})"
    return f"{text}: goal {'met' if ratio <= LIMIT else 'missed'} (measured ratio {ratio:.2f}, limit {LIMIT})"


def run(tree, rows, call):
    env = dict(os.environ, PYTHONPATH=str(tree), MPLBACKEND="Agg", **{v: "1" for v in THREAD_VARS})
    r = subprocess.run([sys.executable, "-c", CHILD.format(rows=rows, call=call)], capture_output=True, text=True,
                       env=env, cwd=str(HERE), timeout=1800)
    if r.returncode:
        return None, (r.stderr.strip().splitlines() or ["?"])[-1]
    wall, cpu = (float(v) for v in r.stdout.strip().splitlines()[-1].split())
    return (wall, cpu), None


def main(rows=1_000_000, rounds=5):
    prev = os.environ.get("VELMORA_PREVIOUS_TREE")
    only = [w for w in os.environ.get("VELMORA_BENCH_ONLY", "").split(",") if w]
    names = [n for n in WORKLOADS if not only or any(w in n for w in only)]
    if not prev or not (pathlib.Path(prev) / "Velmora").is_dir():
        why = "VELMORA_PREVIOUS_TREE names no built checkout of the previous release"
        print(f"not run: {why}")
        print()
        print("\n".join(goal_line(n, why=why) for n in names))
        return
    # This tree is the Velmora this process imports (the installed package
    # under `make bench`, what the rest of the report measures), not the
    # checkout's python/ folder, whose in-place build may be older or absent.
    sys.path.insert(0, str(HERE))
    from timing import velmora_child_env
    now = velmora_child_env()[0]["PYTHONPATH"]
    print(f"Against the previous release ({prev}), {rows:,} rows, median of {rounds} alternating rounds; "
          f"this tree: {now}")
    print()
    print("| call | previous wall s | now wall s | previous CPU s | now CPU s | ratio (CPU) |")
    print("|---|---:|---:|---:|---:|---:|")
    goals = []
    for name in names:
        call = WORKLOADS[name]
        t = {"prev": [], "now": []}
        err = None
        for _ in range(rounds):
            for tag, tree in (("prev", prev), ("now", now)):
                v, e = run(tree, rows, call)
                if v is None:
                    err = err or f"{tag}: {e}"
                else:
                    t[tag].append(v)
        if not t["prev"] or not t["now"]:
            print(f"| {name} | | | | | not run ({err}) |")
            goals.append(goal_line(name, why=f"a run failed: {err}"))
            continue
        wa, wb = (statistics.median(v[0] for v in t[k]) for k in ("prev", "now"))
        a, b = (statistics.median(v[1] for v in t[k]) for k in ("prev", "now"))
        print(f"| {name} | {wa:.4f} | {wb:.4f} | {a:.4f} | {b:.4f} | {b / a:.2f} |")
        goals.append(goal_line(name, b / a))
    print()
    print("\n".join(goals))


if __name__ == "__main__":
    main(*(int(v) for v in sys.argv[1:3]))
