"""Seeded synthetic data for `make bench`, written once under bench/data/.

Layout (all numpy .npy files, so every tool's process maps the same bytes):

  X.npy      float64, shape (n_cols, n_rows): one contiguous row per column
  y.npy      int64 target, 1 = bad, 0 = good
  score.npy  float64 model score (probability of bad) for the evaluation workloads
  meta.json  seed, sizes and column kinds; data are rebuilt when it differs

Columns cycle through three shapes: normal, log-normal and integer counts with
heavy ties (negative binomial, a handful of distinct values).  Every tenth
column, starting at column 4, has 20% missing values; every tenth, starting at
column 7, has the special codes -999 and -998 at 5% of rows.  The target is a
logistic function of the first ten columns with an intercept set for a bad rate
of about 7%; the score is the same model seen through noise, as a fitted model
would be.
"""
import json
import pathlib

import numpy as np

SEED = 20240611
KINDS = ("normal", "lognormal", "counts")


def column_kind(j):
    return KINDS[j % 3]


def missing_cols(n_cols):
    return [j for j in range(n_cols) if j % 10 == 4]


def special_cols(n_cols):
    return [j for j in range(n_cols) if j % 10 == 7]


def _standardise(v):
    sd = v.std()
    return (v - v.mean()) / (sd if sd > 0 else 1.0)


def generate(n_rows, n_cols, seed=SEED):
    rng = np.random.default_rng(seed)
    X = np.empty((n_cols, n_rows), dtype=np.float64)
    for j in range(n_cols):
        kind = column_kind(j)
        if kind == "normal":
            X[j] = rng.normal(50.0, 12.0, n_rows)
        elif kind == "lognormal":
            X[j] = rng.lognormal(7.0, 1.1, n_rows)
        else:
            X[j] = rng.negative_binomial(2, 0.45, n_rows)
    # The target follows the clean values of the first ten columns.
    n_inf = min(10, n_cols)
    lin = np.zeros(n_rows)
    for j in range(n_inf):
        v = np.log1p(X[j]) if column_kind(j) == "lognormal" else X[j]
        lin += (0.9 if j % 2 == 0 else -0.6) * _standardise(v) / np.sqrt(n_inf)
    intercept = -2.9
    p = 1.0 / (1.0 + np.exp(-(intercept + lin)))
    y = (rng.random(n_rows) < p).astype(np.int64)
    noisy = intercept + lin + rng.normal(0.0, 0.6, n_rows)
    score = 1.0 / (1.0 + np.exp(-noisy))
    for j in missing_cols(n_cols):
        X[j, rng.random(n_rows) < 0.20] = np.nan
    for j in special_cols(n_cols):
        u = rng.random(n_rows)
        X[j, u < 0.025] = -999.0
        X[j, (u >= 0.025) & (u < 0.05)] = -998.0
    return X, y, score


def ensure(data_dir, n_rows, n_cols, seed=SEED):
    """Write the data set unless the same one is already there; return its meta."""
    data_dir = pathlib.Path(data_dir)
    data_dir.mkdir(parents=True, exist_ok=True)
    meta = {"seed": seed, "n_rows": n_rows, "n_cols": n_cols, "version": 1,
            "kinds": [column_kind(j) for j in range(n_cols)],
            "missing_cols": missing_cols(n_cols), "special_cols": special_cols(n_cols)}
    meta_path = data_dir / "meta.json"
    files = [data_dir / f for f in ("X.npy", "y.npy", "score.npy")]
    if meta_path.exists() and all(f.exists() for f in files):
        try:
            old = json.loads(meta_path.read_text())
        except ValueError:
            old = None
        if old and {k: old.get(k) for k in meta} == meta:
            return old
    meta_path.unlink(missing_ok=True)
    X, y, score = generate(n_rows, n_cols, seed)
    np.save(files[0], X)
    np.save(files[1], y)
    np.save(files[2], score)
    meta["bad_rate"] = float(y.mean())
    meta_path.write_text(json.dumps(meta, indent=1))
    return meta
