"""What loading and saving a model file costs grows with the model's size,
not with its square: counted as the JSON values parsed (json.loads calls)
per save_model and load_model of one kind of model at two sizes (twice the
trees, or twice the calibration folds), never timed.  A value every tree
shares (its _sklearn_version, a small int) was once checked at each of its
places over all of its occurrences."""
import json
import warnings

import numpy as np
import pytest

from Velmora.Core import utils

pytest.importorskip("skops.io")

X = np.random.default_rng(11).normal(size=(160, 4))
Y = (X[:, 0] + np.random.default_rng(12).normal(scale=0.8, size=160) > 0).astype(int)


def _model(kind, n):
    import lightgbm
    import xgboost
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    trees = {
        "GradientBoostingClassifier": lambda t: GradientBoostingClassifier(n_estimators=t, max_depth=2, random_state=0),
        "RandomForestClassifier": lambda t: RandomForestClassifier(n_estimators=t, max_depth=2, random_state=0),
        "LGBMClassifier": lambda t: lightgbm.LGBMClassifier(n_estimators=t, num_leaves=4, min_child_samples=5,
                                                            verbose=-1),
        "XGBClassifier": lambda t: xgboost.XGBClassifier(n_estimators=t, max_depth=2),
    }
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind in trees:
            return trees[kind](n).fit(X, Y)
        # A calibration of n folds, around a model of a few trees.
        inner = kind.removeprefix("calibrated ")
        plain = {"LogisticRegression": LogisticRegression(),
                 "DecisionTreeClassifier": DecisionTreeClassifier(max_depth=2)}
        inside = plain[inner] if inner in plain else trees[inner](4)
        return CalibratedClassifierCV(inside, cv=n).fit(X, Y)


def _parses(monkeypatch, call):
    count = [0]
    real = json.loads

    def counting(*args, **kwargs):
        count[0] += 1
        return real(*args, **kwargs)

    with monkeypatch.context() as m:
        m.setattr(json, "loads", counting)
        call()
    return count[0]


@pytest.mark.parametrize("kind, n", [
    ("GradientBoostingClassifier", 8),
    ("RandomForestClassifier", 8),
    ("LGBMClassifier", 8),
    ("XGBClassifier", 8),
    ("calibrated GradientBoostingClassifier", 2),
    ("calibrated RandomForestClassifier", 2),
    ("calibrated LGBMClassifier", 2),
    ("calibrated XGBClassifier", 2),
    ("calibrated LogisticRegression", 2),
    ("calibrated DecisionTreeClassifier", 2),
])
def test_parses_grow_linearly_with_the_model(kind, n, tmp_path, monkeypatch):
    counts = {}
    for size in (n, 2 * n):
        model = _model(kind, size)
        path = tmp_path / f"m{size}.skops"
        saved = _parses(monkeypatch, lambda: utils.save_model(model, path))
        loaded = _parses(monkeypatch, lambda: utils.load_model(path))
        counts[size] = (saved, loaded)
    for which, (small, large) in zip(("save_model", "load_model"), zip(counts[n], counts[2 * n])):
        # Linear with a fixed part: twice the model parses at most twice as much.
        assert large <= 2 * small, f"{which}: {small} parses at size {n}, {large} at {2 * n}"
