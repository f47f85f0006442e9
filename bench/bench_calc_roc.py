"""calc_roc against scikit-learn's roc_curve on 1M scores.

calc_roc gives roc_curve's points plus the finite filter, the table and the
`thresholds_percentile` column; the goal is to be faster than roc_curve alone.
Not run by the tests:

    PYTHONPATH=python .venv/bin/python bench/bench_calc_roc.py [n_scores]
"""
import sys

import numpy as np
from sklearn.metrics import roc_curve

from Velmora.Eval.score_lens import calc_roc
from timing import best_of



def main(n=1_000_000, seed=11):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, n)
    # Continuous scores with a signal: nearly every score is its own threshold
    # candidate, the hard case for the percentile column.
    score = 1 / (1 + np.exp(-(rng.normal(size=n) + 1.2 * y)))

    t_sk = best_of(lambda: roc_curve(y, score))
    t_vm = best_of(lambda: calc_roc(y, score))
    table = calc_roc(y, score)

    # The percentile column equals 100 * mean(score <= t) on a sample of rows.
    idx = np.linspace(0, len(table) - 1, 200).astype(int)
    ref = np.array([100 * np.mean(score <= t) for t in table["thresholds"].to_numpy()[idx]])
    same = np.array_equal(ref, table["thresholds_percentile"].to_numpy()[idx])

    print(f"scores: {n:,}  ROC points: {len(table):,}")
    print(f"sklearn roc_curve: {t_sk * 1000:8.1f} ms")
    print(f"calc_roc:          {t_vm * 1000:8.1f} ms")
    print(f"ratio calc_roc / roc_curve: {t_vm / t_sk:.2f}  (goal: below 1)")
    print(f"percentile column matches 100 * mean(score <= t): {same}")
    print(f"- calc_roc faster than scikit-learn's roc_curve: {'goal met' if t_vm < t_sk else 'goal missed'} "
          f"(measured speed-up {t_sk / t_vm:.2f}x, needs above 1)")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000))
