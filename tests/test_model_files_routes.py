"""Models the libraries' own routes make, across scikit-learn releases.

tests/data/releases/<release>/routes.zip holds models made otherwise than by
a plain fit (training continued with xgb_model= and init_model=, also from
the file XGBClassifier.save_model writes, XGBoost's own load_model, early
stopping and its callbacks, text class labels, also in a pandas column, every
init a GradientBoostingClassifier takes, warm starts), bare and calibrated,
each written by save_model under that release with its predictions
(write_routes.py there).  Each loads under the running
release with those predictions, within 4 ULP of 1.0 for a sigmoid
calibration read across scikit-learn 1.10 (the bound the check holds it to), or is refused naming both
releases; under the release that wrote it, each loads with them but for
the rounding of this machine's CPU."""
import re

import numpy as np
import pytest
import sklearn

from Velmora.Core import utils
from model_file_cases import assert_as_written
from test_model_files_calibrations import WRITERS, _release, extracted
from test_model_files_releases import _frame

pytest.importorskip("lightgbm")
pytest.importorskip("xgboost")
pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.InconsistentVersionWarning")

RUNNING = sklearn.__version__
ACROSS_1_10 = 4 * np.finfo(np.float64).eps
# A most-frequent init is sure of every row: its decision values reach 1e13-1e14, which scikit-learn 1.10 feeds
# the calibrators as the log-odds of probabilities clipped to [eps, 1 - eps] (its probabilities moved by 0.41-0.65).
FAR_OUT = ("sigmoid_boosting_most_frequent", "sigmoid_boosting_most_frequent_single",
           "sigmoid_boosting_most_frequent_frozen")
# Its trees reach 7.6 together, where their largest leaves sum to 33: it carries over.
CARRIES_ACROSS_1_10 = ("sigmoid_boosting_default",)
# A logistic regression init sees the rows as float32.
FLOAT32_INIT = ("boosting_logistic", "sigmoid_boosting_logistic")


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    """release -> (folder of its files, its predictions)."""
    return extracted(tmp_path_factory, "routes.zip", "routes")


def _across(wrote, boundary):
    return (_release(wrote) < boundary) != (_release(RUNNING) < boundary)


@pytest.mark.parametrize("wrote", WRITERS)
def test_a_model_of_each_route_loads_with_its_predictions_or_is_refused_naming_both(stored, wrote):
    folder, expected = stored[wrote]
    assert len(expected) == 51
    x = _frame()
    refused, faults = set(), []
    for key in sorted(expected):
        path = folder / (key + ".skops")
        try:
            got = utils.load_model(path).predict_proba(x)
        except ValueError as e:
            refused.add(key)
            both = f"(written with scikit-learn {wrote}, read with {RUNNING})"
            if wrote == RUNNING or both not in str(e):
                faults.append(f"{key}: {e}")
            continue
        try:
            bound = ACROSS_1_10 if "sigmoid_" in key and _across(wrote, (1, 10)) else 0.0
            assert_as_written(got, expected[key], bound, float32=key in FLOAT32_INIT)
        except AssertionError as e:
            faults.append(f"{key}: {e}")
    assert not faults, "\n".join(faults)
    if _across(wrote, (1, 10)):
        assert refused >= set(FAR_OUT)
        assert not refused & set(CARRIES_ACROSS_1_10)
    if not _across(wrote, (1, 8)) and not _across(wrote, (1, 10)):
        assert not refused


def test_a_far_out_sigmoid_calibration_is_refused_naming_its_decision_values(stored):
    # Read across 1.10 from whichever stored release is on the other side.
    wrote = "1.9.1" if _release(RUNNING) >= (1, 10) else "1.10.0"
    if _across(wrote, (1, 8)):
        pytest.skip("across 1.8 the init alone is refused")
    folder, _ = stored[wrote]
    why = (r"a sigmoid calibration of GradientBoostingClassifier whose decision values reach [0-9.e+]+ \(its init "
           r"and its trees allow that much\), .*: they do not carry over \(written with scikit-learn "
           rf"{re.escape(wrote)}, read with {re.escape(RUNNING)}\)")
    for key in FAR_OUT:
        with pytest.raises(ValueError, match=why):
            utils.load_model(folder / (key + ".skops"))
