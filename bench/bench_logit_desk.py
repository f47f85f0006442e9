"""Logit_Desk: the coefficient-statistics table against the scikit-learn fit
it describes, and stepwise selection against toad's selection.stepwise.

1. A 1M x 30 logistic fit (scikit-learn's LogisticRegression, lbfgs): the
   goal is get_lr_statsmodel_summary in under 3x the fit's time, with peak
   extra memory within 3x of the design matrix (the information matrix is
   formed natively from row weights; the dense n x n weight matrix of the
   textbook formula would need n^2 * 8 bytes).
2. Stepwise selection (AIC) on 200k x 50 WOE features: LRMaster's
   stepwise_selection and toad's selection.stepwise(estimator='lr'), the
   latter in the peers' environment .venv-bench when it exists.  Our 'both'
   starts from every candidate (each step refits models of ~50 features),
   toad's 'both' starts from none, so our 'forward' run is listed as well.
   Each run is capped (BENCH_STEPWISE_CAP seconds, default 500).
3. Scoring a fitted LogisticRegression on 1M x 8 rows: LRMaster.predict_proba
   and get_gains_table with the model, against the model's own
   predict_proba (what 0.2.0 called; the rows are scored once, natively,
   after the model's own checks).  The goals: LRMaster.predict_proba within
   1.1x of the model's predict_proba of the frame's feature columns, and the
   gains table with the model within 1.1x of the model's predict_proba
   written to the frame plus that score column's gains table (0.2.0's road).

BENCH_SCALE (env, default 1) scales the row counts.  Not run by the tests:

    BENCH_SCALE=0.05 PYTHONPATH=python .venv/bin/python bench/bench_logit_desk.py
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import tracemalloc
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

from Velmora.Eval.Perf_Ledger import get_gains_table
from Velmora.Model.Logit_Desk import LRMaster, get_lr_statsmodel_summary
from timing import best_of, velmora_child_env

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEER_PY = ROOT / ".venv-bench" / "bin" / "python"
SCALE = float(os.environ.get("BENCH_SCALE", "1"))

# Seconds one stepwise run may take before it is reported as over the cap.
STEP_CAP = float(os.environ.get("BENCH_STEPWISE_CAP", "500"))
# Rows of the stepwise runs (default 200,000 x BENCH_SCALE): at full size every
# stepwise run, ours and toad's, takes minutes, so `make bench` runs them on
# fewer rows.
STEP_ROWS = int(os.environ.get("BENCH_STEPWISE_ROWS", "0"))

TOAD_SCRIPT = """
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import numpy as np, pandas as pd
from toad.selection import stepwise
z = np.load(sys.argv[1])
df = pd.DataFrame(z["x"], columns=z["names"].tolist())
df["target"] = z["y"]
t0 = time.perf_counter()
out = stepwise(df, target="target", estimator="lr", direction="both", criterion="aic")
secs = time.perf_counter() - t0
print(json.dumps({"seconds": secs, "selected": out.shape[1] - 1}))
"""

OURS_SCRIPT = """
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import numpy as np, pandas as pd
from Velmora.Model.Logit_Desk import LRMaster
z = np.load(sys.argv[1])
df = pd.DataFrame(z["x"], columns=z["names"].tolist())
df["target"] = z["y"]
feats = [c for c in df.columns if c != "target"]
t0 = time.perf_counter()
sel = LRMaster().stepwise_selection(df, feats, "target", criterion="aic", direction=sys.argv[2], verbose=False)
secs = time.perf_counter() - t0
print(json.dumps({"seconds": secs, "selected": len(sel)}))
"""


def logistic_data(n, p, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, p))
    beta = rng.normal(scale=0.4, size=p)
    y = (rng.random(n) < 1 / (1 + np.exp(-(x @ beta - 1.0)))).astype(np.int64)
    return pd.DataFrame(x, columns=[f"f{i}" for i in range(p)]), y


def woe_data(n, p, seed):
    """p WOE-coded features (6 quantile bins each) of correlated latent factors;
    a third of them carry signal."""
    rng = np.random.default_rng(seed)
    common = rng.normal(size=(n, 1))
    latent = 0.5 * common + rng.normal(size=(n, p))
    beta = np.where(np.arange(p) % 3 == 0, rng.normal(scale=0.5, size=p), 0.0)
    y = (rng.random(n) < 1 / (1 + np.exp(-(latent @ beta - 1.2)))).astype(np.int64)
    cols = {}
    for j in range(p):
        b = np.searchsorted(np.quantile(latent[:, j], [1 / 6, 2 / 6, 3 / 6, 4 / 6, 5 / 6]), latent[:, j])
        bad = np.bincount(b, weights=y, minlength=6) + 0.5
        good = np.bincount(b, weights=1 - y, minlength=6) + 0.5
        cols[f"w{j}_woe"] = np.log((bad / bad.sum()) / (good / good.sum()))[b]
    df = pd.DataFrame(cols)
    df["target"] = y
    return df


def peak_extra_bytes(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    base = tracemalloc.get_traced_memory()[0]
    fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak - base


def stepwise_run(python, script, path, *extra):
    """{"seconds", "selected"} of one run in its own process, {"failed": why} otherwise."""
    try:
        # Our own runs import this Velmora; the peers' interpreter keeps its own paths.
        env, cwd = velmora_child_env() if str(python) == sys.executable else (None, None)
        out = subprocess.run([str(python), "-c", script, str(path), *extra], capture_output=True, text=True,
                             timeout=STEP_CAP, env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        return {"failed": f"over the {STEP_CAP:.0f}-second cap"}
    if out.returncode != 0:
        return {"failed": "run failed: " + (out.stderr.strip().splitlines() or ["no output"])[-1][:120]}
    return json.loads(out.stdout.strip().splitlines()[-1])


def run_text(res):
    return res["failed"] if "failed" in res else f"{res['seconds']:.2f} s"


def main():
    warnings.filterwarnings("ignore")
    n1, p1 = max(2000, int(1_000_000 * SCALE)), 30
    x, y = logistic_data(n1, p1, seed=21)
    fit = lambda: LogisticRegression().fit(x, y)
    t_fit = best_of(fit, 3)
    model = fit()
    t_table = best_of(lambda: get_lr_statsmodel_summary(model, x, y), 3)
    design = x.values.nbytes
    extra = peak_extra_bytes(lambda: get_lr_statsmodel_summary(model, x, y))
    dense_w = float(n1) * n1 * 8

    n3, p3 = max(2000, int(1_000_000 * SCALE)), 8
    xs, ys = logistic_data(n3, p3, seed=8)
    feats = list(xs.columns)
    scorer = LogisticRegression().fit(xs, ys)
    master = LRMaster(model=scorer, varlist=feats)
    frame = xs.assign(target=ys)
    # What 0.2.0 ran: the model's own predict_proba of the frame's feature columns.
    t_own = best_of(lambda: scorer.predict_proba(frame[feats]), 5)
    t_master = best_of(lambda: master.predict_proba(frame), 5)
    t_gains_col = best_of(lambda: get_gains_table(
        frame.assign(_mdl_scr=scorer.predict_proba(frame[feats])[:, 1]), "target", score="_mdl_scr"), 5)
    t_gains_mdl = best_of(lambda: get_gains_table(frame, "target", model=scorer, varlist=feats), 5)

    n2, p2 = STEP_ROWS or max(2000, int(200_000 * SCALE)), 50
    woe = woe_data(n2, p2, seed=5)
    with tempfile.TemporaryDirectory() as tmp:
        # Plain arrays, not a pickled frame: the peers run another pandas (a
        # pandas 3 pickle of text column names needs pyarrow to load).
        path = pathlib.Path(tmp) / "woe.npz"
        feats = [c for c in woe.columns if c != "target"]
        np.savez(path, x=woe[feats].to_numpy(), names=np.array(feats), y=woe["target"].to_numpy())
        # Both scripts find their packages as this process does (same environment).
        ours = stepwise_run(sys.executable, OURS_SCRIPT, path, "both")
        ours_fwd = stepwise_run(sys.executable, OURS_SCRIPT, path, "forward")
        toad = stepwise_run(PEER_PY, TOAD_SCRIPT, path) if PEER_PY.exists() else None

    print(f"BENCH_SCALE {SCALE:g}\n")
    print("| step | rows x cols | time | note |")
    print("|---|---|---|---|")
    print(f"| scikit-learn LogisticRegression fit | {n1:,} x {p1} | {t_fit:.3f} s | lbfgs, defaults |")
    print(f"| get_lr_statsmodel_summary | {n1:,} x {p1} | {t_table:.3f} s | peak extra memory "
          f"{extra / 2**20:.1f} MiB; design matrix {design / 2**20:.1f} MiB; a dense W would need "
          f"{dense_w / 2**30:,.1f} GiB |")
    print(f"| LogisticRegression.predict_proba (the model's own) | {n3:,} x {p3} | {t_own:.3f} s | |")
    print(f"| LRMaster.predict_proba | {n3:,} x {p3} | {t_master:.3f} s | one pass after the model's checks |")
    print(f"| get_gains_table, the model's own scores written as a column | {n3:,} x {p3} | {t_gains_col:.3f} s "
          f"| predict_proba, assign, table |")
    print(f"| get_gains_table, model | {n3:,} x {p3} | {t_gains_mdl:.3f} s | scores the rows itself |")
    for label, res in (("LRMaster.stepwise_selection (both, AIC; starts from all 50)", ours),
                       ("LRMaster.stepwise_selection (forward, AIC; starts from none)", ours_fwd),
                       ("toad selection.stepwise (lr, both, AIC; starts from none)", toad)):
        if res is None:
            print(f"| {label} | {n2:,} x {p2} | peer not available | |")
        elif "failed" in res:
            print(f"| {label} | {n2:,} x {p2} | {res['failed']} | |")
        else:
            print(f"| {label} | {n2:,} x {p2} | {res['seconds']:.2f} s | kept {res['selected']} of {p2} |")
    print()
    ratio = t_table / t_fit
    print(f"statistics table under 3x the fit's time: {'goal met' if ratio < 3 else 'goal missed'} "
          f"({t_table:.3f} s vs fit {t_fit:.3f} s, ratio {ratio:.2f})")
    mem = extra / design
    print(f"statistics table memory within 3x the design matrix: {'goal met' if mem <= 3 else 'goal missed'} "
          f"(peak extra {extra / 2**20:.1f} MiB vs {design / 2**20:.1f} MiB, ratio {mem:.2f})")
    ratio = t_master / t_own
    print(f"LRMaster.predict_proba within 1.1x of the model's own predict_proba: "
          f"{'goal met' if ratio <= 1.1 else 'goal missed'} ({t_master:.3f} s vs {t_own:.3f} s, ratio {ratio:.2f})")
    ratio = t_gains_mdl / t_gains_col
    print(f"get_gains_table with a model within 1.1x of the table of the model's own scores written as a column: "
          f"{'goal met' if ratio <= 1.1 else 'goal missed'} ({t_gains_mdl:.3f} s vs {t_gains_col:.3f} s, "
          f"ratio {ratio:.2f})")
    if toad is None:
        print("stepwise against toad: peer not available")
    elif "failed" in toad or "failed" in ours:
        print(f"stepwise against toad: ours {run_text(ours)}, toad {run_text(toad)}")
    else:
        print(f"stepwise against toad: ours {ours['seconds']:.2f} s, toad {toad['seconds']:.2f} s, "
              f"ratio ours/toad {ours['seconds'] / toad['seconds']:.2f}")
    if toad is not None and "failed" not in toad and "failed" not in ours_fwd:
        print(f"forward stepwise against toad: ours {ours_fwd['seconds']:.2f} s, toad {toad['seconds']:.2f} s, "
              f"ratio ours/toad {ours_fwd['seconds'] / toad['seconds']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
