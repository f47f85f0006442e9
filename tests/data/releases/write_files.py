"""Writes the model files of tests/test_model_files_releases.py with the
scikit-learn release it is run under: one small file of each listed class
(and a calibration around each) in a folder named after that release, with
each model's predict_proba on the frame (expected.npz).  Run it once under
each supported scikit-learn release, with the in-place build:

    PYTHONPATH=python <venv>/bin/python tests/data/releases/write_files.py tests/data/releases
"""
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd


def frame():
    rng = np.random.default_rng(20261214)
    # copy=False: the frame's values are the array itself, C-ordered under
    # pandas 2 and 3 alike (a copy is F-ordered under pandas 3, and a
    # logistic regression's dot products then sum in another order).
    x = pd.DataFrame(rng.normal(size=(80, 3)), columns=["inc", "debt", "util"], copy=False)
    y = (x["inc"] - 0.5 * x["util"] + rng.normal(scale=0.7, size=len(x)) > 0).astype(int)
    return x, y


def classifiers():
    """name -> a maker of each listed classifier, small."""
    import lightgbm as lgb
    import xgboost as xgb
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    return {
        "logistic": lambda: LogisticRegression(max_iter=200),
        "tree": lambda: DecisionTreeClassifier(max_depth=2, random_state=0),
        "forest": lambda: RandomForestClassifier(n_estimators=2, max_depth=2, random_state=0),
        "boosting": lambda: GradientBoostingClassifier(n_estimators=2, max_depth=1, random_state=0),
        "lightgbm": lambda: lgb.LGBMClassifier(n_estimators=2, num_leaves=3, min_child_samples=10, verbose=-1,
                                               num_threads=1),
        "xgboost": lambda: xgb.XGBClassifier(n_estimators=2, max_depth=1, n_jobs=1),
    }


def models():
    from sklearn.calibration import CalibratedClassifierCV

    plain = classifiers()
    out = {name: make() for name, make in plain.items()}
    out.update({"calibrated " + name: CalibratedClassifierCV(make(), cv=2) for name, make in plain.items()})
    return out


def main(folder):
    import sklearn

    from Velmora.Core import utils

    folder = pathlib.Path(folder) / sklearn.__version__
    folder.mkdir(parents=True, exist_ok=True)
    x, y = frame()
    expected = {}
    for name, model in models().items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(x, y)
        utils.save_model(model, folder / (name.replace(" ", "_") + ".skops"))
        expected[name] = model.predict_proba(x)
    np.savez_compressed(folder / "expected.npz", **expected)


if __name__ == "__main__":
    main(sys.argv[1])
