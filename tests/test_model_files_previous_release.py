"""Model files as the previous release wrote them (tests/data/previous_release,
written by that release with write_files.py there): one of each kind
save_model supports, each loading with the predictions it had when saved.
Users' saved models are their data; a check that refuses a file the previous
release wrote and loaded fails here."""
import pathlib

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils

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
    # The rows as the saved predictions read them, C order: pandas 3 copies an
    # array into a frame column by column (its values then Fortran order), and
    # scikit-learn's matrix product over those rounds the last bit otherwise.
    x = pd.DataFrame(expected["x"], columns=COLUMNS, copy=False)
    model = utils.load_model(_file(name))
    np.testing.assert_array_equal(model.predict_proba(x.fillna(0.0) if KINDS[name] else x), expected[name])
