"""calc_roc's native ROC pass gives the table scikit-learn's roc_curve path gives, bit for bit."""
import re
import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import roc_curve

import Velmora.Eval.score_lens as sl

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning")


def _general_path(monkeypatch, y, s):
    # A rebound roc_curve sends calc_roc through its general path.
    monkeypatch.setattr(sl, "roc_curve", lambda t, v: roc_curve(t, v))
    try:
        return sl.calc_roc(y, s)
    finally:
        monkeypatch.undo()


def _cases():
    rng = np.random.default_rng(7)
    n = 5000
    y = rng.integers(0, 2, n)
    cont = 1 / (1 + np.exp(-(rng.normal(size=n) + y)))
    yield "continuous", y, cont
    yield "heavy ties", y, np.round(cont, 2)
    yield "float labels", y.astype(float), cont
    yield "bool labels", y.astype(bool), cont
    yield "int scores", y, rng.integers(-50, 50, n)
    yield "uint scores", y, rng.integers(0, 7, n).astype(np.uint8)
    yield "float32 scores", y, cont.astype(np.float32)
    holes = cont.copy()
    holes[::7] = np.nan
    holes[3::11] = np.inf
    yield "missing and infinite scores", y, holes
    labels = y.astype(float)
    labels[5::13] = np.nan
    yield "missing labels", labels, cont
    yield "huge and tiny", y, np.where(y == 1, 1e300, 5e-324) * rng.random(n)
    yield "one tie group", y, np.zeros(n)
    yield "two rows", np.array([0, 1]), np.array([0.3, 0.3])
    yield "series", pd.Series(y, index=rng.permutation(n)), pd.Series(cont)
    yield "signed zeros", y, np.where(rng.random(n) < 0.5, 0.0, -0.0)
    yield "one class", np.zeros(10, dtype=int), np.arange(10.0)
    yield "labels 0 and 2", np.array([0, 2, 0, 2]), np.arange(4.0)


@pytest.mark.parametrize("name,y,s", list(_cases()), ids=[c[0] for c in _cases()])
def test_native_table_equals_the_roc_curve_path(monkeypatch, name, y, s):
    try:
        expect = _general_path(monkeypatch, y, s)
    except ValueError as err:
        with pytest.raises(ValueError, match=re.escape(str(err)[:30])):
            sl.calc_roc(y, s)
        return
    got = sl.calc_roc(y, s)
    pd.testing.assert_frame_equal(got, expect, check_exact=True)
    for col in got:
        assert np.array_equal(got[col].to_numpy().view(np.uint64), expect[col].to_numpy().view(np.uint64)), col
