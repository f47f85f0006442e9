"""Correctness cross-check on the real credit data of the example, one
environment per process (used by bench/run.py):

    python bench/workloads_check.py velmora|peers DATA_DIR

`velmora` fits a logistic-regression score on the numeric columns, saves it to
DATA_DIR/credit_score.npy for the peers, and reports Velmora's figures; `peers`
reports the same figures from the public tools.  One JSON object on stdout.
"""
import json
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

warnings.filterwarnings("ignore")

ROOT = pathlib.Path(__file__).resolve().parent.parent
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
NBINS = 10
MIN_BIN_PROP = 0.05


def initial_points(x, n_bins=100):
    """The 100 equal-frequency initial cut points both chi-square runs start from."""
    return np.unique(np.nanquantile(x, np.linspace(0, 1, n_bins + 1))[1:-1])


def prebin(x, points):
    """Initial bin index of every value, closed on the left like Velmora's [a, b) bins."""
    return np.searchsorted(points, x, side="right").astype(np.float64)


def credit():
    df = pd.read_csv(ROOT / "examples" / "data" / "credit_data.csv")
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


def velmora(data_dir):
    import logging
    logging.disable(logging.INFO)
    from sklearn.linear_model import LogisticRegression
    from Velmora.Core.Cut_Engine import chi2_binning, run_binning
    from Velmora.Eval.Perf_Ledger import get_gains_table
    from Velmora.Eval.score_lens import calc_roc

    df = credit()
    X = df[NUMERIC].fillna(df[NUMERIC].median())
    X = (X - X.mean()) / X.std()
    score = LogisticRegression(max_iter=1000).fit(X, df["target"]).predict_proba(X)[:, 1]
    np.save(pathlib.Path(data_dir) / "credit_score.npy", score)
    y = df["target"].to_numpy()

    out = {}
    roc = calc_roc(y, score)
    out["auc"] = float(np.trapezoid(roc["tpr"], roc["fpr"]))
    out["roc_points"] = len(roc)
    summary = get_gains_table(pd.DataFrame({"score": score, "y": y}), "y", score="score",
                              nbins=NBINS, retSummary=True)
    out["ks_10_bins"] = float(summary["KS_IN_GAINS"].iloc[0])
    eq, chi = {}, {}
    for col in NUMERIC:
        d = df[[col, "target"]].dropna()
        binned = run_binning(d[[col]], col, nbins=NBINS, min_bin_prop=MIN_BIN_PROP)[0]
        eq[col] = sorted(binned["bin_num"].value_counts().tolist())
        res = chi2_binning(d, col, tgt_name="target", nbins=NBINS, min_bin_prop=MIN_BIN_PROP,
                           init_points=initial_points(d[col].to_numpy(dtype=float)).tolist())
        res = res[0] if isinstance(res, tuple) else res
        chi[col] = int(res["_bin_num"].nunique())
    out["eqfreq_counts"] = eq
    out["chi2_bins"] = chi
    return out


def peers(data_dir):
    import toad
    from sklearn.metrics import roc_auc_score, roc_curve
    from toad.metrics import KS_bucket

    df = credit()
    score = np.load(pathlib.Path(data_dir) / "credit_score.npy")
    y = df["target"].to_numpy()
    out = {"auc": float(roc_auc_score(y, score)), "roc_points": len(roc_curve(y, score)[0])}
    out["ks_10_bins"] = float(KS_bucket(score, y, bucket=NBINS, method="quantile")["ks"].abs().max())
    eq, chi, chi_sc = {}, {}, {}
    for col in NUMERIC:
        d = df[[col, "target"]].dropna()
        eq[col] = sorted(pd.qcut(d[col], NBINS, duplicates="drop").value_counts().tolist())
        x = d[col].to_numpy(dtype=float)
        pre = pd.DataFrame({col: prebin(x, initial_points(x)), "target": d["target"].to_numpy()})
        comb = toad.transform.Combiner().fit(pre, y="target", method="chi", n_bins=NBINS,
                                             min_samples=MIN_BIN_PROP)
        chi[col] = int(comb.transform(pre[[col]])[col].nunique())
    out["eqfreq_counts"] = eq
    out["chi2_bins"] = chi
    return out


def main(argv):
    which, data_dir = argv
    out = velmora(data_dir) if which == "velmora" else peers(data_dir)
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
