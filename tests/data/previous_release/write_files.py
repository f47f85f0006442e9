"""Writes the model files of tests/test_model_files_previous_release.py with the
release it is run under: one small file of each kind save_model supports, the
input frame and each model's predict_proba on it (expected.npz).

The files in this folder were written by the release before the model-file
checks of the library's own data (commit 4fec56d), built in a worktree of its
own:

    git worktree add --detach ../old 4fec56d && cd ../old && make dev TARGET=utils
    PYTHONPATH=. .venv/bin/python <this file> <this folder>
"""
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd


def frame():
    rng = np.random.default_rng(20261213)
    x = pd.DataFrame(rng.normal(size=(240, 4)), columns=["inc", "age", "debt", "util"])
    x.loc[::11, "debt"] = np.nan
    y = (x["inc"] - 0.5 * x["util"] + rng.normal(scale=0.7, size=len(x)) > 0).astype(int)
    y3 = np.where(x["age"] > 0.6, 2, y)
    return x, y, y3


def models():
    import lightgbm as lgb
    import xgboost as xgb
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    filled = dict(fill=True)
    lgbm = dict(n_estimators=4, num_leaves=5, min_child_samples=10, verbose=-1, num_threads=1)
    xgbm = dict(n_estimators=4, max_depth=2, n_jobs=1)
    return {
        # name: (model, fits on the frame with NaN filled, three classes)
        "logistic": (LogisticRegression(max_iter=500), filled, False),
        "tree": (DecisionTreeClassifier(max_depth=3, random_state=0), filled, False),
        "forest": (RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0), filled, False),
        "boosting": (GradientBoostingClassifier(n_estimators=3, max_depth=2, random_state=0), filled, False),
        "calibrated logistic": (CalibratedClassifierCV(LogisticRegression(max_iter=500), cv=3), filled, False),
        "calibrated tree, isotonic": (CalibratedClassifierCV(DecisionTreeClassifier(max_depth=3, random_state=0),
                                                             cv=3, method="isotonic"), filled, False),
        "calibrated forest": (CalibratedClassifierCV(RandomForestClassifier(n_estimators=2, max_depth=3,
                                                                            random_state=0), cv=2), filled, False),
        "calibrated boosting, cv=3": (CalibratedClassifierCV(GradientBoostingClassifier(n_estimators=2, max_depth=2,
                                                                                        random_state=0), cv=3),
                                      filled, False),
        "calibrated boosting, isotonic, one fit": (
            CalibratedClassifierCV(GradientBoostingClassifier(n_estimators=2, max_depth=2, random_state=0), cv=3,
                                   method="isotonic", ensemble=False), filled, False),
        "lightgbm": (lgb.LGBMClassifier(**lgbm), {}, False),
        "lightgbm, three classes": (lgb.LGBMClassifier(**lgbm), {}, True),
        "calibrated lightgbm": (CalibratedClassifierCV(lgb.LGBMClassifier(**lgbm), cv=2), {}, False),
        "xgboost": (xgb.XGBClassifier(**xgbm), {}, False),
        "xgboost, three classes": (xgb.XGBClassifier(**xgbm), {}, True),
        "xgboost linear": (xgb.XGBClassifier(booster="gblinear", n_estimators=4, n_jobs=1), {}, False),
        "calibrated xgboost": (CalibratedClassifierCV(xgb.XGBClassifier(**xgbm), cv=2), {}, False),
    }


def file_name(name):
    return name.replace(", ", "_").replace(" ", "_").replace("=", "") + ".skops"


def main(folder):
    from Velmora.Core import utils

    folder = pathlib.Path(folder)
    x, y, y3 = frame()
    expected = {"x": x.to_numpy()}
    for name, (model, how, three) in models().items():
        inputs = x.fillna(0.0) if how else x
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(inputs, y3 if three else y)
        utils.save_model(model, folder / file_name(name))
        expected[name] = model.predict_proba(inputs)
    np.savez_compressed(folder / "expected.npz", **expected)


if __name__ == "__main__":
    main(sys.argv[1])
