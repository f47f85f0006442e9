"""Evaluation code reads a table handed back by a rebindable module function as it is, whatever its memory
layout: a table whose columns are views gives what its copy gives."""
import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.score_lens as sl


def every_other_row(t):
    return t.iloc[np.repeat(np.arange(len(t)), 2)].iloc[::2]


def reversed_view(t):
    # The same rows in the same order, read backwards from the end of a reversed copy.
    return t.iloc[::-1].copy().iloc[::-1]


@pytest.mark.parametrize("view", [every_other_row, reversed_view])
def test_lift_limits_read_a_strided_score_table(monkeypatch, view):
    rng = np.random.default_rng(1)
    y = rng.integers(0, 2, 400)
    s = rng.normal(size=400) + y
    real = sl.calc_equid_pct
    table = real(y_true=y, y_score=s, y_group=None, bins=200, ascending=True)
    assert not view(table)["min_score"].to_numpy().flags.c_contiguous

    monkeypatch.setattr(sl, "calc_equid_pct", lambda **kw: real(**kw).copy())
    want = sl.calc_lift_apt(y, s, 0.5, 2.0, 0.5)
    monkeypatch.setattr(sl, "calc_equid_pct", lambda **kw: view(real(**kw)))
    got = sl.calc_lift_apt(y, s, 0.5, 2.0, 0.5)
    # Before: the limits were read as if the column were contiguous (another row's score, or past its end).
    pd.testing.assert_frame_equal(got, want)
    assert np.isfinite(got["upper_limit"].iloc[0])
