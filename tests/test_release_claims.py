"""Figures that must hold exactly: the gain of a percentile table ends at 1."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Eval.score_lens import calc_equid_pct


@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("grouped", [False, True])
def test_gain_ends_at_exactly_one_when_tied_scores_straddle_bins(ascending, grouped):
    # One score for every row: each of the 7 bins takes a share of the one run.
    y = pd.Series(np.arange(325) % 325 < 121, dtype="int64")
    group = pd.Series(np.arange(325) % 2) if grouped else None
    table = calc_equid_pct(y, pd.Series(np.zeros(325)), group, bins=7, ascending=ascending)
    assert table["gain"].iloc[-1] == 1.0
    assert grouped or table["cumsum_proportion"].iloc[-1] == 1.0
    # The gain is the table's own cumulative count over all the targets.
    whole = table["cumsum_true"] if not grouped else table["sum_true"].cumsum()
    np.testing.assert_allclose(table["gain"], whole / 121, rtol=1e-15)
