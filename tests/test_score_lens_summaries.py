"""The two evaluation summaries, evaluate_performance's and
comparison_performance's: the data-set name in a first column `dataset`, the
counts and rates as numbers (so `round` and arithmetic work on them)."""
import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.score_lens as sl

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*distplot:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*`bw` parameter:UserWarning")]


def sets(kind):
    rng = np.random.default_rng(7)
    out = {}
    for name, n in (("train", 400), ("test", 300)):
        y = rng.integers(0, 2, n)
        s = np.clip(rng.random(n) * 0.6 + 0.3 * y, 0, 1)
        out[name] = (pd.Series(y, dtype=kind), s) if kind else (y, s)
    return out


@pytest.mark.parametrize("kind", [None, "int8", "Int64"])
def test_summaries_name_the_data_set_first_and_keep_numbers(kind):
    data = sets(kind)
    perf = sl.evaluate_performance({k: {"y_true": y, "y_score": s} for k, (y, s) in data.items()}, to_show=False)
    comp = sl.comparison_performance(
        {k: {"y_true": y, "y_score_dict": {"A": s, "B": 1 - s}} for k, (y, s) in data.items()}, to_show=False)
    for table, names in ((perf, ["train", "test"]), (comp, ["train", "train", "test", "test"])):
        assert table.columns[0] == "dataset" and list(table["dataset"]) == names
        assert table["N"].dtype == np.int64 and table["avgTrue"].dtype == np.float64
    # Every figure of the comparison is a number: rounding reaches each one.
    assert all(pd.api.types.is_numeric_dtype(comp[c]) for c in comp.columns if c not in ("dataset", "model"))
    for _, row in comp.round(3).iterrows():
        y = np.asarray(data[row["dataset"]][0], dtype=float)
        assert row["N"] == len(y) and row["avgTrue"] == round(y.mean(), 3)
    # Both tables give the same figures for the same data set.
    merged = comp.merge(perf, on="dataset", suffixes=("", "_perf"))
    assert (merged["N"] == merged["N_perf"]).all() and np.allclose(merged["avgTrue"], merged["avgTrue_perf"])
