"""A group's IV is the exact sum of its bins' IV, the same bits on every pandas version."""
import math

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Grade_Conductor as gc
from Velmora.WOE.Grade_Mapper import get_woe_table


@pytest.fixture(scope="module")
def grouped_frame():
    rng = np.random.default_rng(7)
    n = 3000
    d = pd.DataFrame({"x": rng.normal(size=n), "x2": rng.gamma(2, size=n), "g": rng.choice(list("abcd"), n)})
    d["y"] = (d["x"] + rng.normal(size=n) > 1).astype(int)
    return d


def _check(summary, detail, keys):
    want = {k: math.fsum(v.dropna()) for k, v in detail.groupby(keys)["IV"]}
    got = {tuple(r[k] for k in keys): r["IV"] for _, r in summary.iterrows()}
    assert got.keys() == want.keys()
    assert all(got[k] == want[k] for k in want), {k: (got[k].hex(), want[k].hex()) for k in want}


def test_grade_conductor_group_table_iv_is_the_exact_bin_sum(grouped_frame):
    conductor = gc.Grade_Conductor(grouped_frame, ["x", "x2"], "y")
    conductor.fit(nbins=10)
    tables = gc.get_group_woe_table(conductor, grouped_frame, "g")
    _check(tables["summary"], tables["detail"], ["VAR", "g"])


def test_grouped_woe_table_iv_is_the_exact_bin_sum(grouped_frame):
    table, summary, _ = get_woe_table(grouped_frame, "x2", "y", grp_name="g")
    _check(summary.reset_index(), table, ["g"])
