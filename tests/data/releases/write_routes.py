"""Writes the models of tests/test_model_files_routes.py with the
scikit-learn release it is run under: models made by the libraries' own
routes besides a plain fit (training continued, also from XGBoost's own
file, XGBoost's own load_model, early stopping and its callbacks, text class
labels, also in a pandas column, every init a
GradientBoostingClassifier takes, warm starts), bare and calibrated, each
saved by save_model with its predictions on the frame of write_files.py
(expected.npz), in routes.zip in the folder named after the release.  Run it
under each release the calibration table holds, with the in-place build:

    PYTHONPATH=python <venv>/bin/python tests/data/releases/write_routes.py tests/data/releases
"""
import pathlib
import sys
import tempfile
import warnings

import numpy as np

from write_calibrations import write_archive
from write_files import frame


def inits():
    """name -> a maker of each init a GradientBoostingClassifier takes."""
    from sklearn.dummy import DummyClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    out = {"none": lambda: None, "zero": lambda: "zero",
           "logistic": lambda: LogisticRegression(), "tree": lambda: DecisionTreeClassifier(max_depth=2)}
    for strategy in ("prior", "most_frequent", "stratified", "uniform", "constant"):
        out[strategy] = lambda s=strategy: DummyClassifier(strategy=s, random_state=0,
                                                           **({"constant": 1} if s == "constant" else {}))
    return out


def models(tmp):
    """(name, fitted model) of every route, small."""
    import lightgbm as lgb
    import xgboost as xgb
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.frozen import FrozenEstimator
    from sklearn.linear_model import LogisticRegression

    x, y = frame()
    text = np.where(y == 1, "good", "bad")
    gb = lambda init, **kw: GradientBoostingClassifier(n_estimators=3, max_depth=2, random_state=0,  # noqa: E731
                                                       init=init, **kw)
    lgbm = lambda **kw: lgb.LGBMClassifier(**{"n_estimators": 3, "num_leaves": 3, "min_child_samples": 10,  # noqa: E731
                                              "verbose": -1, "num_threads": 1, **kw})
    xgbc = lambda **kw: xgb.XGBClassifier(**{"n_estimators": 3, "max_depth": 2, "n_jobs": 1, **kw})  # noqa: E731

    # Every init, bare and in a sigmoid calibration across folds; the most-frequent one (whose decision values are
    # far out) also with ensemble=False and around a fitted model.
    for name, make in inits().items():
        yield f"boosting_{name}", gb(make()).fit(x, y)
        yield f"sigmoid_boosting_{name}", CalibratedClassifierCV(gb(make()), cv=2).fit(x, y)
    yield "sigmoid_boosting_most_frequent_single", CalibratedClassifierCV(gb(inits()["most_frequent"]()), cv=2,
                                                                         ensemble=False).fit(x, y)
    yield "sigmoid_boosting_most_frequent_frozen", CalibratedClassifierCV(
        FrozenEstimator(gb(inits()["most_frequent"]()).fit(x, y))).fit(x, y)

    # Text class labels, bare and calibrated (XGBoost takes labels 0..k-1 only).
    yield "text_lightgbm", lgbm().fit(x, text)
    yield "text_sigmoid_lightgbm", CalibratedClassifierCV(lgbm(), cv=2).fit(x, text)
    yield "text_isotonic_lightgbm", CalibratedClassifierCV(lgbm(), cv=2, method="isotonic").fit(x, text)
    yield "text_boosting", gb(None).fit(x, text)
    yield "text_logistic", LogisticRegression().fit(x, text)
    yield "text_isotonic_forest", CalibratedClassifierCV(RandomForestClassifier(n_estimators=2, max_depth=2,
                                                                                random_state=0),
                                                         cv=2, method="isotonic").fit(x, text)

    # XGBoost: training continued (more rounds than n_estimators), its own load_model (of the classifier's file,
    # and of a booster's of two trees a round), early stopping cutting the rounds, a calibration of a continued one.
    base = xgbc(n_estimators=4).fit(x, y)
    yield "xgboost_continued", xgbc().fit(x, y, xgb_model=base.get_booster())
    yield "xgboost_continued_more_trees", xgbc(num_parallel_tree=2).fit(x, y, xgb_model=base.get_booster())
    base.save_model(tmp / "xgb.json")
    native = xgb.XGBClassifier()
    native.load_model(tmp / "xgb.json")
    yield "xgboost_load_model", native
    xgbc(num_parallel_tree=2, booster="gbtree").fit(x, y).get_booster().save_model(tmp / "booster.json")
    native = xgb.XGBClassifier()
    native.load_model(tmp / "booster.json")
    yield "xgboost_load_model_booster", native
    linear = xgbc(booster="gblinear").fit(x, y)
    linear.save_model(tmp / "linear.json")
    native = xgb.XGBClassifier()
    native.load_model(tmp / "linear.json")
    yield "xgboost_load_model_linear", native
    # Stopped early on an evaluation set of the other labels: its best round is the first.
    yield "xgboost_early_stopping", xgbc(n_estimators=20, early_stopping_rounds=2).fit(
        x, y, eval_set=[(x, 1 - y)], verbose=False)
    for save_best in (True, False):
        stop = xgb.callback.EarlyStopping(rounds=2, save_best=save_best)
        yield f"xgboost_early_stopping_callback{'_save_best' * save_best}", xgbc(n_estimators=20, callbacks=[stop]).fit(
            x, y, eval_set=[(x, 1 - y)], verbose=False)
    yield "sigmoid_xgboost_continued", CalibratedClassifierCV(
        FrozenEstimator(xgbc().fit(x, y, xgb_model=base.get_booster()))).fit(x, y)

    # LightGBM: training continued from a model and from its file.
    first = lgbm().fit(x, y)
    yield "lightgbm_init_model", lgbm().fit(x, y, init_model=first)
    first.booster_.save_model(tmp / "lgb.txt")
    yield "lightgbm_init_model_file", lgbm().fit(x, y, init_model=str(tmp / "lgb.txt"))
    # LightGBM stopped early by its callback; scikit-learn's warm starts.
    yield "lightgbm_early_stopping", lgbm(n_estimators=20).fit(x, y, eval_set=[(x, 1 - y)],
                                                               callbacks=[lgb.early_stopping(2, verbose=False)])
    warm = gb(None, warm_start=True).fit(x, y)
    yield "boosting_warm_start", warm.set_params(n_estimators=5).fit(x, y)
    forest = RandomForestClassifier(n_estimators=2, max_depth=2, random_state=0, warm_start=True).fit(x, y)
    yield "forest_warm_start", forest.set_params(n_estimators=4).fit(x, y)
    yield from continued_from_files(tmp)
    yield from text_columns()
    yield from default_boosting()


def continued_from_files(tmp):
    """(name, fitted model) of XGBoost trained on from the file XGBClassifier.save_model writes (JSON and UBJ),
    bare and calibrated: the booster keeps the note that file holds."""
    import xgboost as xgb
    from sklearn.calibration import CalibratedClassifierCV

    x, y = frame()
    xgbc = lambda **kw: xgb.XGBClassifier(**{"n_estimators": 3, "max_depth": 2, "n_jobs": 1, **kw})  # noqa: E731
    first = xgbc(n_estimators=4).fit(x, y)
    for ext in ("json", "ubj"):
        first.save_model(tmp / f"first.{ext}")
        yield f"xgboost_continued_file_{ext}", xgbc().fit(x, y, xgb_model=str(tmp / f"first.{ext}"))
    yield "sigmoid_xgboost_continued_file", CalibratedClassifierCV(xgbc(), cv=2).fit(
        x, y, xgb_model=str(tmp / "first.json"))


def text_columns():
    """(name, fitted model) of text class labels held in a pandas column: of the default dtype (pandas 3's str,
    pandas 2's object) and of object dtype, bare and calibrated."""
    import lightgbm as lgb
    import pandas as pd
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import RandomForestClassifier

    x, y = frame()
    text = np.where(y == 1, "good", "bad")
    lgbm = lambda: lgb.LGBMClassifier(n_estimators=3, num_leaves=3, min_child_samples=10, verbose=-1,  # noqa: E731
                                      num_threads=1)
    for dtype in (None, object):
        column = pd.Series(text, dtype=dtype, name="status")
        kind = "object" if dtype is object else "default"
        yield f"text_column_{kind}_lightgbm", lgbm().fit(x, column)
        yield f"text_column_{kind}_sigmoid_lightgbm", CalibratedClassifierCV(lgbm(), cv=2).fit(x, column)
        yield f"text_column_{kind}_forest", RandomForestClassifier(n_estimators=2, max_depth=2,
                                                                   random_state=0).fit(x, column)
    yield "text_column_isotonic_lightgbm", CalibratedClassifierCV(lgbm(), cv=2, method="isotonic").fit(
        x, pd.Series(text, name="status"))


def default_boosting():
    """The default GradientBoostingClassifier (100 stages of depth 3), in a sigmoid calibration, fitted on 2,000 rows
    of the frame's columns: its trees' largest leaves sum to four times the decision values they reach together."""
    import pandas as pd
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier

    rng = np.random.default_rng(20261216)
    x = pd.DataFrame(rng.normal(size=(2000, 3)), columns=["inc", "debt", "util"], copy=False)
    y = (x["inc"] - 0.5 * x["util"] + rng.normal(scale=0.7, size=len(x)) > 0).astype(int)
    yield "sigmoid_boosting_default", CalibratedClassifierCV(GradientBoostingClassifier(random_state=0), cv=2).fit(x, y)


def main(folder):
    import sklearn

    x, _ = frame()
    with tempfile.TemporaryDirectory() as tmp, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        write_archive(pathlib.Path(folder) / sklearn.__version__ / "routes.zip", models(pathlib.Path(tmp)), x)


if __name__ == "__main__":
    main(sys.argv[1])
