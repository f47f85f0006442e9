"""Model files as the previous release wrote them (tests/data/previous_release,
written by that release with write_files.py there): one of each kind
save_model supports, each loading with the predictions it had when saved.
Users' saved models are their data; a check that refuses a file the previous
release wrote and loaded fails here.  The files were written under
scikit-learn 1.6.1: under 1.10 and later, whose calibrations read another
quantity (tests/test_model_files_releases.py), the calibrations that do not
carry over are refused naming both releases, and the logistic regressions and
the binary sigmoid calibrations of boosting and LightGBM agree within 2 ULP of
1.0."""
import pathlib
import re

import numpy as np
import pandas as pd
import pytest

import sklearn

from Velmora.Core import utils
from model_file_cases import assert_as_written

pytest.importorskip("lightgbm")
pytest.importorskip("xgboost")

FOLDER = pathlib.Path(__file__).parent / "data" / "previous_release"
COLUMNS = ["inc", "age", "debt", "util"]

# name: (file, predicted on the frame with its gaps filled)
KINDS = {
    "logistic": True,
    "tree": True,
    "forest": True,
    "boosting": True,
    "calibrated logistic": True,
    "calibrated tree, isotonic": True,
    "calibrated forest": True,
    "calibrated boosting, cv=3": True,
    "calibrated boosting, isotonic, one fit": True,
    "lightgbm": False,
    "lightgbm, three classes": False,
    "calibrated lightgbm": False,
    "xgboost": False,
    "xgboost, three classes": False,
    "xgboost linear": False,
    "calibrated xgboost": False,
}


SINCE_1_10 = tuple(int(p) for p in sklearn.__version__.split(".")[:2]) >= (1, 10)
# Under 1.10 and later: refused, naming the calibration and both releases.
REFUSED_SINCE_1_10 = {
    "calibrated forest": "a sigmoid calibration of RandomForestClassifier",
    "calibrated boosting, isotonic, one fit": "an isotonic calibration of GradientBoostingClassifier",
    "calibrated xgboost": "a sigmoid calibration of XGBClassifier",
}
WITHIN_2_ULP_SINCE_1_10 = ("logistic", "calibrated logistic", "calibrated boosting, cv=3", "calibrated lightgbm")


def _file(name):
    return FOLDER / (name.replace(", ", "_").replace(" ", "_").replace("=", "") + ".skops")


@pytest.fixture(scope="module")
def expected():
    with np.load(FOLDER / "expected.npz") as z:
        return {k: z[k] for k in z.files}


def test_every_kind_has_its_file():
    assert sorted(p.name for p in FOLDER.glob("*.skops")) == sorted(_file(k).name for k in KINDS)


@pytest.mark.parametrize("name", KINDS)
def test_a_file_of_the_previous_release_loads_with_its_predictions(expected, name):
    # The writer's frame held C-ordered values, as this one does under pandas
    # 2 and 3 alike (a copy is F-ordered under pandas 3, and a logistic
    # regression's dot products then sum in another order).
    x = pd.DataFrame(expected["x"], columns=COLUMNS, copy=False)
    if SINCE_1_10 and name in REFUSED_SINCE_1_10:
        why = (f"{REFUSED_SINCE_1_10[name]}, whose calibrators scikit-learn 1.10 applies to .*: they do not carry "
               f"over (written with scikit-learn 1.6.1, read with {sklearn.__version__})")
        with pytest.raises(ValueError, match=re.escape(why).replace(re.escape(".*"), ".*")):
            utils.load_model(_file(name))
        return
    model = utils.load_model(_file(name))
    got = model.predict_proba(x.fillna(0.0) if KINDS[name] else x)
    assert_as_written(got, expected[name], 2 * np.finfo(np.float64).eps if SINCE_1_10 and name in WITHIN_2_ULP_SINCE_1_10 else 0.0)
