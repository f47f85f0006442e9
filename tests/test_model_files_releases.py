"""Model files across scikit-learn releases.

tests/data/releases/<release>/ holds one small file of each listed class (and
a calibration around each) written by save_model under that scikit-learn
release, with its predictions when saved (write_files.py there).  Each loads
under the running release with those predictions, or is refused naming both
releases where the state does not carry over; a library release newer than
the newest tested one is named in every refusal."""
import pathlib
import re

import numpy as np
import pandas as pd
import pytest
import sklearn
import skops.io as sio

from Velmora.Core import utils
from model_file_cases import assert_as_written

pytest.importorskip("lightgbm")
pytest.importorskip("xgboost")
# scikit-learn warns of every estimator another release wrote.
pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.InconsistentVersionWarning")

FOLDER = pathlib.Path(__file__).parent / "data" / "releases"
RELEASES = sorted((p.name for p in FOLDER.iterdir() if p.is_dir()), key=lambda v: tuple(map(int, v.split("."))))
PLAIN = ["logistic", "tree", "forest", "boosting", "lightgbm", "xgboost"]
KINDS = PLAIN + ["calibrated " + k for k in PLAIN]
NEWEST_TESTED = "1.10.0"


def _release(text):
    return tuple(int(p) for p in re.match(r"(\d+)\.(\d+)", text).groups())


RUNNING = _release(sklearn.__version__)


def _frame():
    # As write_files.py builds it: C-ordered values under pandas 2 and 3.
    rng = np.random.default_rng(20261214)
    return pd.DataFrame(rng.normal(size=(80, 3)), columns=["inc", "debt", "util"], copy=False)


# scikit-learn 1.10 computes a logistic regression's probabilities otherwise
# (from the same coefficients), and feeds a sigmoid calibrator the log-odds of
# the classifier's probabilities where earlier releases fed it the decision
# function: for a logistic regression, binomial gradient boosting and
# LightGBM's binary objective the same values but for the last bits.  Across
# 1.10 these predictions agree within 2 ULP of 1.0; the other sigmoid
# calibrations do not carry over and are refused.
LOG_ODDS = ("logistic", "calibrated logistic", "calibrated boosting", "calibrated lightgbm")
ACROSS_1_10 = 2 * np.finfo(np.float64).eps


def _calibration_across(wrote):
    return (r"load_model: .* is not a model file written by save_model \(a sigmoid calibration of \w+, whose "
            r"calibrators scikit-learn 1.10 applies to the log-odds of its probabilities and earlier releases to its "
            rf"probabilities: they do not carry over \(written with scikit-learn {re.escape(wrote)}, read with "
            rf"{re.escape(sklearn.__version__)}\)\)")


def _across(wrote, boundary):
    return (_release(wrote) < boundary) != (RUNNING < boundary)


def test_every_supported_release_wrote_every_kind():
    assert RELEASES == ["1.6.1", "1.7.2", "1.8.0", "1.9.1", "1.10.0"]
    for release in RELEASES:
        names = sorted(p.name for p in (FOLDER / release).glob("*.skops"))
        assert names == sorted(k.replace(" ", "_") + ".skops" for k in KINDS), release


@pytest.mark.parametrize("wrote", RELEASES)
def test_a_file_of_each_release_loads_with_its_predictions_or_is_refused_naming_both(wrote):
    x = _frame()
    with np.load(FOLDER / wrote / "expected.npz") as z:
        expected = {k: z[k] for k in z.files}
    faults = []
    for kind in KINDS:
        path = FOLDER / wrote / (kind.replace(" ", "_") + ".skops")
        if kind.startswith("calibrated") and kind not in LOG_ODDS and _across(wrote, (1, 10)):
            with pytest.raises(ValueError, match=_calibration_across(wrote)):
                utils.load_model(path)
            continue
        got = utils.load_model(path).predict_proba(x)
        try:
            assert_as_written(got, expected[kind], ACROSS_1_10 if kind in LOG_ODDS and _across(wrote, (1, 10)) else 0.0)
        except AssertionError as e:
            faults.append(f"{kind}: {e}")
    assert not faults, "\n".join(faults)


def test_a_field_no_release_writes_is_refused_naming_the_release(tmp_path):
    model = sklearn.linear_model.LogisticRegression().fit(_frame(), np.arange(80) % 2)
    model.zz_note = 1
    why = f"load_model does not read its field 'zz_note' (LogisticRegression, scikit-learn {sklearn.__version__})"
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=re.escape(f"save_model: the model cannot be saved to {path}, as load_model "
                                                   f"would refuse it: {why}; nothing is written")):
        utils.save_model(model, path)
    sio.dump(model, path)
    with pytest.raises(ValueError, match=re.escape(f"load_model: {path} is not a model file written by save_model "
                                                   f"({why})")):
        utils.load_model(path)


@pytest.mark.parametrize("module, name, newest", [("sklearn", "scikit-learn", NEWEST_TESTED),
                                                  ("skops", "skops", "0.16.0"),
                                                  ("lightgbm", "LightGBM", "4.7.0"),
                                                  ("xgboost", "XGBoost", "3.4.1")])
def test_an_untested_newer_release_is_named_in_a_refusal(monkeypatch, tmp_path, module, name, newest):
    import importlib

    model = sklearn.linear_model.LogisticRegression().fit(_frame(), np.arange(80) % 2)
    model.zz_note = 1
    path = tmp_path / "m.skops"
    sio.dump(model, path)
    monkeypatch.setattr(importlib.import_module(module), "__version__", "9.1.0")
    note = f"{name} 9.1.0 is newer than the newest release this version of Velmora is tested with ({newest})"
    for call in (lambda: utils.save_model(model, tmp_path / "n.skops"), lambda: utils.load_model(path)):
        with pytest.raises(ValueError, match=re.escape(note)):
            call()
    assert not (tmp_path / "n.skops").exists()


@pytest.mark.skipif(RUNNING < (1, 10), reason="categorical splits came with scikit-learn 1.10")
def test_a_tree_of_categorical_splits_is_refused(tmp_path):
    from sklearn.tree import DecisionTreeClassifier

    x = pd.DataFrame({"a": np.arange(60) % 4, "b": np.linspace(0, 1, 60)})
    model = DecisionTreeClassifier(max_depth=2, categorical_features=[0], random_state=0).fit(x, np.arange(60) % 2)
    # Its encoder of the categories is a class load_model does not build.
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=re.escape(f"save_model: the model cannot be saved to {path}: it holds classes "
                                                   "load_model does not load [") + ".*ColumnTransformer"):
        utils.save_model(model, path)
    assert not path.exists()
    sio.dump(model, path)
    with pytest.raises(ValueError, match=re.escape(f"load_model: {path} references untrusted types [")
                       + ".*ColumnTransformer"):
        utils.load_model(path)


def _stamped(path, release):
    """The file at `path` with every scikit-learn stamp set to `release`, as that release would have stamped it."""
    import json
    import zipfile

    def walk(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "_sklearn_version" and isinstance(value, dict):
                    value["content"] = json.dumps(release)
                else:
                    walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    src = zipfile.ZipFile(path)
    schema = json.loads(src.read("schema.json"))
    walk(schema)
    out = path.with_name(f"{path.stem}-{release}.skops")
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name in src.namelist():
            z.writestr(name, json.dumps(schema) if name == "schema.json" else src.read(name))
    return out


# Before scikit-learn 1.8 a boosting model's init probabilities were clipped to float32's eps, from it to float64's:
# a model whose init saturates (a logistic regression sure of a row) predicts otherwise across 1.8.
ACROSS_1_8 = "1.6.1" if RUNNING >= (1, 8) else "1.9.1"
SAME_SIDE = {(1, 6): "1.7.2", (1, 7): "1.6.1", (1, 8): "1.9.1", (1, 9): "1.8.0"}.get(RUNNING, "1.9.1")


@pytest.mark.parametrize("kind", ["boosting", "calibrated boosting"])
@pytest.mark.parametrize("init", ["logistic", "prior"])
def test_a_boosting_model_s_init_across_scikit_learn_1_8(tmp_path, kind, init):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression

    x = _frame()
    y = (x["inc"] + 0.3 * x["debt"] > 0).astype(int)
    model = GradientBoostingClassifier(n_estimators=5, max_depth=2, random_state=0,
                                       init=LogisticRegression(C=100.0) if init == "logistic" else None)
    if kind != "boosting":
        model = CalibratedClassifierCV(model, cv=2)
    model.fit(x, y)
    path = tmp_path / "m.skops"
    utils.save_model(model, path)
    # The same side of 1.8 loads with the writer's predictions; under 1.10 that side is 1.9, across 1.10, where a
    # sigmoid calibration of a model whose init may be sure of a row (decision values up to its clipping bound) is
    # refused.
    if kind != "boosting" and init == "logistic" and _across(SAME_SIDE, (1, 10)):
        with pytest.raises(ValueError, match=r"GradientBoostingClassifier whose decision values reach 3\d\.\d"):
            utils.load_model(_stamped(path, SAME_SIDE))
    else:
        np.testing.assert_array_equal(utils.load_model(_stamped(path, SAME_SIDE)).predict_proba(x),
                                      model.predict_proba(x))
    other = _stamped(path, ACROSS_1_8)
    if init == "prior":
        # A prior within float32's eps of neither end is clipped alike on both sides.
        back = utils.load_model(other).predict_proba(x)
        if kind == "boosting" or (RUNNING >= (1, 10)) == (_release(ACROSS_1_8) >= (1, 10)):
            np.testing.assert_array_equal(back, model.predict_proba(x))
        return
    why = (f"a GradientBoostingClassifier whose init_ is LogisticRegression, whose probabilities scikit-learn 1.8 "
           f"clips to [2.2e-16, 1 - 2.2e-16] and earlier releases to [1.2e-07, 1 - 1.2e-07] before their log-odds "
           f"start the boosting: it does not carry over (written with scikit-learn {ACROSS_1_8}, read with "
           f"{sklearn.__version__})")
    with pytest.raises(ValueError, match=re.escape(why)):
        utils.load_model(other)
