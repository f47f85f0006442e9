"""Result indexes come out as the same class on pandas 2.3 and pandas 3."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Cut_Engine import quick_binning
from Velmora.Eval.score_lens import calc_lift_apt


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(0)
    return pd.DataFrame({"x": rng.normal(size=120).round(3), "y": rng.integers(0, 2, 120)})


@pytest.mark.parametrize("kw", [
    dict(tree_binning=True, target="y"),
    dict(spec_values=[-999.0]),
    dict(nbins=[-1.0, 0.0, 1.0], labels=False),
], ids=["tree", "special_value", "edges_and_labels"])
def test_quick_binning_keeps_the_input_index_whatever_the_path(frame, kw):
    binned, _ = quick_binning(frame, "x", **kw)
    pd.testing.assert_index_equal(binned.index, frame.index, exact=True)
    # Missing rows dropped: the kept labels in a plain Index, even when they form a range.
    holed = frame.assign(x=frame["x"].where(frame.index < 100))
    binned, _ = quick_binning(holed, "x", **kw)
    pd.testing.assert_index_equal(binned.index, pd.Index(np.arange(100)), exact=True)


@pytest.mark.parametrize("start, stop, step", [(1.0, 3.0, 0.1), (5.0, 6.0, 0.5), (0.2, 0.9, 0.1), (1.0, 1.0, 0.5)])
def test_lift_table_index_class(start, stop, step):
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=200), rng.integers(0, 2, 200)
    table = calc_lift_apt(y, x, start, stop, step)
    n = len(table)
    # Target lifts above 1 are listed from the highest: the row labels run backwards in a plain Index.
    expected = pd.RangeIndex(n) if n == 1 or start < 1 else pd.Index(np.arange(n)[::-1])
    pd.testing.assert_index_equal(table.index, expected, exact=True)


def test_loaded_mapping_tables_index_their_rows_with_a_plain_index(frame, tmp_path):
    from Velmora.WOE import Grade_Conductor as gc

    data = frame.assign(x2=frame["x"] * 2 + 1)
    conductor = gc.Grade_Conductor(data, ["x", "x2"], "y")
    conductor.fit(nbins=3)
    path = tmp_path / "map.csv"
    conductor.save_mapping_table(str(path))
    stacked = pd.read_csv(path)
    for source in (str(path), stacked):
        _, tables = gc.load_mapping_table(source)
        for name, table in tables.items():
            rows = np.flatnonzero(stacked["VAR"].to_numpy() == name)
            pd.testing.assert_index_equal(table.index, pd.Index(rows), exact=True)
