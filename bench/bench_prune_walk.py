"""Prune_Walk: what one backward-elimination round adds to the booster's
own training.

One round of backward_lgbm and of backward_xgbm (200k rows x 50 features at
BENCH_SCALE=1, a validation set and one test set, performance summaries on)
is timed end to end, and the library's `train` and the booster's `predict`
inside it are timed on their own (both are wrapped).  The overhead is
everything else: training containers, column selections, the importance
table and cut, the frame copies and the three performance summaries (gains
tables).  Single-threaded boosters.

    BENCH_SCALE=0.05 PYTHONPATH=python .venv/bin/python bench/bench_prune_walk.py
"""
import contextlib
import io
import os
import sys
import time

import numpy as np
import pandas as pd

SCALE = float(os.environ.get("BENCH_SCALE", "1"))


def credit_like(n, p, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, p)) + 0.3 * rng.normal(size=(n, 1))
    beta = np.where(np.arange(p) < p // 3, rng.normal(scale=0.5, size=p), 0.0)
    y = (rng.random(n) < 1 / (1 + np.exp(-(x @ beta - 1.3)))).astype(np.int64)
    df = pd.DataFrame(x, columns=[f"f{i}" for i in range(p)])
    df["target"] = y
    return df


def timed_round(module, round_fn, params, frames, feats):
    lib = __import__(module)
    original, original_predict = lib.train, lib.Booster.predict
    spent, scoring = [], []

    def train(*args, **kw):
        t0 = time.perf_counter()
        out = original(*args, **kw)
        spent.append(time.perf_counter() - t0)
        return out

    def predict(self, *args, **kw):
        t0 = time.perf_counter()
        out = original_predict(self, *args, **kw)
        scoring.append(time.perf_counter() - t0)
        return out

    lib.train, lib.Booster.predict = train, predict
    try:
        t0 = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):     # the summaries are displayed as they are made
            sel, model, perf = round_fn(frames["train"], feats, "target", dict(params), min_vars=10,
                                        validation_data=frames["valid"], test_data_dict={"oot": frames["test"]})
        total = time.perf_counter() - t0
    finally:
        lib.train, lib.Booster.predict = original, original_predict
    return total, sum(spent), sum(scoring), len(sel), perf


def main():
    import warnings
    warnings.filterwarnings("ignore")
    from Velmora.Model.Prune_Walk import backward_lgbm, backward_xgbm

    n, p = max(3000, int(200_000 * SCALE)), 50
    whole = credit_like(n + 2 * (n // 4), p, seed=1)
    frames = {"train": whole.iloc[:n], "valid": whole.iloc[n:n + n // 4], "test": whole.iloc[n + n // 4:]}
    feats = [f"f{i}" for i in range(p)]
    runs = [("LightGBM", "lightgbm", backward_lgbm, {"num_threads": 1, "verbose": -1}),
            ("XGBoost", "xgboost", backward_xgbm, {"nthread": 1})]
    print(f"BENCH_SCALE {SCALE:g}: train {n:,} rows, validation and test {n // 4:,} rows each, {p} features\n")
    print("| round | total | booster training | booster scoring | round overhead | overhead / training | kept | oot AUC |")
    print("|---|---|---|---|---|---|---|---|")
    lines = []
    for label, module, fn, params in runs:
        try:
            total, train, score, kept, perf = timed_round(module, fn, params, frames, feats)
        except ImportError as e:
            print(f"| {label} | not available ({e}) | | | | | | |")
            continue
        over = total - train - score
        print(f"| {label} | {total:.2f} s | {train:.2f} s | {score:.2f} s | {over:.2f} s | {over / train:.2f} | "
              f"{kept} of {p} | {perf['oot']['AUC'].iloc[0]:.4f} |")
        lines.append(f"{label} elimination round: overhead {over:.2f} s beside {train:.2f} s of training and "
                     f"{score:.2f} s of booster scoring ({100 * over / total:.0f}% of the round)")
    print()
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
