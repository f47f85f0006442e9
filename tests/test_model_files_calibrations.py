"""Calibrations across scikit-learn releases.

tests/data/releases/<release>/calibrations.zip holds CalibratedClassifierCV
around each listed classifier, sigmoid and isotonic, on two and three classes,
fitted across folds and around a fitted model, each written by save_model under
that release with its predictions (write_calibrations.py there).  Each loads
under the running release with those predictions, or is refused naming both
releases where its calibrators read another quantity under the reading release
than under the writing one."""
import io
import json
import pathlib
import re
import zipfile

import numpy as np
import pandas as pd
import pytest
import sklearn
import skops.io as sio

from Velmora.Core import utils
from model_file_cases import assert_as_written

pytest.importorskip("lightgbm")
pytest.importorskip("xgboost")
pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.InconsistentVersionWarning")

FOLDER = pathlib.Path(__file__).parent / "data" / "releases"
WRITERS = ["1.6.1", "1.9.1", "1.10.0"]
NAMES = {"logistic": "LogisticRegression", "tree": "DecisionTreeClassifier", "forest": "RandomForestClassifier",
         "boosting": "GradientBoostingClassifier", "lightgbm": "LGBMClassifier", "xgboost": "XGBClassifier"}

# Across 1.10, what carries over: before 1.10 the calibrators read the decision
# function where the classifier has one (all but trees, forests and XGBoost),
# from 1.10 its probabilities (their log-odds for sigmoid calibrators).  So
# isotonic calibrators of a classifier without a decision function read the
# same values, and sigmoid ones of a binary classifier whose P(class 1) is the
# logistic function of its decision function read them but for the rounding of
# P: within 4 ULP of 1.0 here.  Every other case is refused.
CARRIES_EXACTLY = {(k, "isotonic", n) for k in ("tree", "forest", "xgboost") for n in (2, 3)}
CARRIES_WITHIN_ULP = {(k, "sigmoid", 2) for k in ("logistic", "boosting", "lightgbm")}
ULP_BOUND = 4 * np.finfo(np.float64).eps
# XGBoost's probabilities are float32, which isotonic calibrators interpolate
# with scipy: the floor set's scipy (1.15, with scikit-learn 1.6.1) rounds that
# float32 interpolation otherwise than the newer sets' (1.18), by at most half a
# float32 ULP of 1.0 (2^-24, 6e-8), whatever the scikit-learn release.
FLOOR_SET = "1.6.1"
ISOTONIC_FLOAT32_BOUND = 2.0 ** -24


def _release(text):
    return tuple(int(p) for p in re.match(r"(\d+)\.(\d+)", text).groups())


RUNNING = sklearn.__version__


def _frame():
    # As write_calibrations.py builds it.
    rng = np.random.default_rng(20261215)
    return pd.DataFrame(rng.normal(size=(60, 3)), columns=["inc", "debt", "util"], copy=False)


def extracted(tmp_path_factory, archive, prefix=""):
    """release -> (folder of the files of its `archive`, their predictions)."""
    out = {}
    for release in WRITERS:
        folder = tmp_path_factory.mktemp(prefix + release)
        with zipfile.ZipFile(FOLDER / release / archive) as z:
            z.extractall(folder)
        with np.load(folder / "expected.npz") as e:
            out[release] = folder, {k: e[k] for k in e.files}
    return out


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    """release -> (folder of its files, its predictions)."""
    return extracted(tmp_path_factory, "calibrations.zip")


def _case(key):
    kind, method, classes, fit = key.split("_")
    return kind, method, int(classes), fit


@pytest.mark.parametrize("wrote", WRITERS)
def test_a_calibration_loads_with_the_writers_predictions_or_is_refused_naming_both(stored, wrote):
    folder, expected = stored[wrote]
    assert len(expected) == 44  # 6 classifiers x 2 methods x 2 class counts x 2 fits, boosting on 2 classes only
    x = _frame()
    across = (_release(wrote) < (1, 10)) != (_release(RUNNING) < (1, 10))
    faults = []
    for key in sorted(expected):
        kind, method, classes, fit = _case(key)
        path = folder / (key + ".skops")
        cell = (kind, method, classes)
        if across and cell not in CARRIES_EXACTLY | CARRIES_WITHIN_ULP:
            why = (rf"load_model: .* is not a model file written by save_model \(an? {method} calibration of "
                   rf"{NAMES[kind]}[ ,].*: they do not carry over \(written with scikit-learn {re.escape(wrote)}, "
                   rf"read with {re.escape(RUNNING)}\)\)")
            try:
                utils.load_model(path)
                faults.append(f"{key}: loaded")
            except ValueError as e:
                if not re.fullmatch(why, str(e)):
                    faults.append(f"{key}: {e}")
            # What skops itself builds from the file predicts otherwise: the refusal keeps a wrong model out.
            try:
                raw = sio.load(path, trusted=sio.get_untrusted_types(file=path)).predict_proba(x)
            except Exception:
                continue
            if np.abs(raw - expected[key]).max() <= ULP_BOUND:
                faults.append(f"{key}: refused, yet its calibrators give the writer's predictions")
            continue
        got = utils.load_model(path).predict_proba(x)
        try:
            if across and cell in CARRIES_WITHIN_ULP:
                assert_as_written(got, expected[key], ULP_BOUND)
            elif kind == "xgboost" and method == "isotonic" and (wrote == FLOOR_SET) != (RUNNING == FLOOR_SET):
                assert_as_written(got, expected[key], ISOTONIC_FLOAT32_BOUND)
            else:
                assert_as_written(got, expected[key])
        except AssertionError as e:
            faults.append(f"{key}: {e}")
    assert not faults, "\n".join(faults)


@pytest.fixture(scope="module")
def one_vs_rest(tmp_path_factory):
    """release -> (folder, predictions) of one_vs_rest.zip (write_one_vs_rest.py)."""
    return extracted(tmp_path_factory, "one_vs_rest.zip", "ova")


@pytest.mark.parametrize("wrote", WRITERS)
def test_a_sigmoid_calibration_of_one_vs_rest_lightgbm_carries_over_as_a_binary_one(one_vs_rest, wrote):
    """With LightGBM's one-vs-rest objective of sigmoid 1, P(class k) is the logistic function of raw score k, which
    earlier releases fed class k's calibrator: across 1.10 it loads within the binary case's bound (it was refused as
    any three-class sigmoid calibration).  Another sigmoid, or an isotonic calibration, is still refused."""
    folder, expected = one_vs_rest[wrote]
    assert len(expected) == 6
    x = _frame()
    across = (_release(wrote) < (1, 10)) != (_release(RUNNING) < (1, 10))
    for key in sorted(expected):
        path = folder / (key + ".skops")
        if across and not key.startswith("ova1_sigmoid"):
            with pytest.raises(ValueError, match=r"calibration of LGBMClassifier.*: they do not carry over \(written "
                                                 rf"with scikit-learn {re.escape(wrote)}, read with "):
                utils.load_model(path)
            continue
        got = utils.load_model(path).predict_proba(x)
        assert_as_written(got, expected[key], ULP_BOUND if across else 0.0, err_msg=key)


def _edited(src, dst, edit):
    with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, "w") as out:
        for name in z.namelist():
            if name == "schema.json":
                schema = json.loads(z.read(name))
                edit(schema)
                out.writestr(name, json.dumps(schema))
            else:
                out.writestr(name, z.read(name))
    return dst


def _nodes(node, cls=None):
    """Every state (dict of fields) of the schema, with its class."""
    if isinstance(node, list):
        for v in node:
            yield from _nodes(v, cls)
    elif isinstance(node, dict):
        if node.get("__loader__") == "ObjectNode":
            cls = node["__class__"]
        if node.get("__loader__") == "DictNode" and isinstance(node.get("content"), dict):
            yield cls, node["content"]
        for v in node.values():
            yield from _nodes(v, cls)


def _set_stamps(value, only_top=False):
    def edit(schema):
        for i, (_, fields) in enumerate(_nodes(schema)):
            if "_sklearn_version" in fields and (i == 0 or not only_top):
                fields["_sklearn_version"] = dict(fields["_sklearn_version"], content=json.dumps(value))
    return edit


# A part past six digits was read as its first six: "1.10.99999999999999999999" was named 1.10.999999.
@pytest.mark.parametrize("stamp", ["x", "", "1.10", "1.x.0", "1.10.99999999999999999999", "1.99999999999999999999.0"])
def test_a_stamp_that_is_no_release_is_refused_naming_the_field(stored, tmp_path, stamp):
    folder, _ = stored["1.6.1"]
    path = _edited(folder / "xgboost_sigmoid_2_cv.skops", tmp_path / "m.skops", _set_stamps(stamp, only_top=True))
    why = f"CalibratedClassifierCV field '_sklearn_version' of {stamp!r}, which is not a release of scikit-learn"
    with pytest.raises(ValueError, match=re.escape(why)):
        utils.load_model(path)


def test_stamps_that_disagree_are_refused_naming_them(stored, tmp_path):
    # Only the top stamp says 1.10.0: read as that release, the sigmoid
    # calibration of XGBoost would be taken as carrying over.
    folder, _ = stored["1.6.1"]
    path = _edited(folder / "xgboost_sigmoid_2_cv.skops", tmp_path / "m.skops", _set_stamps("1.10.0", only_top=True))
    with pytest.raises(ValueError, match=re.escape("its fields '_sklearn_version' disagree: CalibratedClassifierCV "
                                                   "of '1.10.0', ") + r"\w+ of '1\.6\.1' \(one release writes every "):
        utils.load_model(path)
    # Every stamp alike, edited or not, is the file's release.
    path = _edited(folder / "tree_isotonic_2_cv.skops", tmp_path / "n.skops", _set_stamps("1.6.1"))
    assert utils.load_model(path).predict_proba(_frame()).shape == (60, 2)


@pytest.mark.parametrize("key, said, held", [("tree_isotonic_3_prefit", "sigmoid", "IsotonicRegression"),
                                             ("forest_sigmoid_2_cv", "isotonic", "_SigmoidCalibration")])
def test_a_folds_method_must_name_its_calibrators(stored, tmp_path, key, said, held):
    folder, _ = stored[RUNNING]

    def edit(schema):
        for cls, fields in _nodes(schema):
            if cls == "_CalibratedClassifier":
                # A node of its own (the genuine one shares the calibration's method node).
                fields["method"] = dict(fields["method"], content=json.dumps(said), __id__=1)

    path = _edited(folder / (key + ".skops"), tmp_path / "m.skops", edit)
    why = f"_CalibratedClassifier field 'method' of {said!r}, whose calibrators are {held}: the method does not name them"
    with pytest.raises(ValueError, match=re.escape(why)):
        utils.load_model(path)


# ---- the bound on a gradient boosting model's decision values ------------------------------


def _one_row_per_box(model):
    """A row in every box the trees' thresholds cut the feature space into: in each cell (lo, hi] of every
    feature's thresholds, the least float32 past lo (the trees compare float32 values); and whether every cell
    holds one."""
    import itertools

    trees = [t.tree_ for t in model.estimators_.ravel()]
    cells, every = [], True
    for f in range(model.n_features_in_):
        thresholds = np.unique(np.concatenate([t.threshold[t.feature == f] for t in trees]))
        lows, highs = np.concatenate([[-1e30], thresholds]), np.concatenate([thresholds, [np.inf]])
        first = lows.astype(np.float32)
        first = np.where(first > lows, first, np.nextafter(first, np.float32(np.inf)))
        every = every and bool((first <= highs).all())
        cells.append(first[first <= highs])
    return np.array(list(itertools.product(*cells)), dtype=np.float32), every


@pytest.mark.parametrize("init, stages, depth, rate", [
    (None, 4, 2, 0.1), (None, 6, 3, 0.5), ("zero", 5, 2, 1.0), ("uniform", 3, 3, 0.3), ("prior", 8, 1, 0.1),
    ("logistic", 3, 2, 0.1)])
def test_the_decision_value_bound_is_the_largest_the_trees_reach_together(init, stages, depth, rate):
    """The bound a sigmoid calibration of a GradientBoostingClassifier is held to across 1.10 is the largest
    |decision value| of any row: no row passes it, and where the init is a constant it is reached (every box of
    the trees' thresholds holds a row of the enumeration)."""
    from sklearn.datasets import make_classification
    from sklearn.dummy import DummyClassifier
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression

    x, y = make_classification(200, 3, n_informative=3, n_redundant=0, random_state=1)
    make = {"uniform": lambda: DummyClassifier(strategy="uniform"), "prior": lambda: DummyClassifier(),
            "logistic": lambda: LogisticRegression()}.get(init, lambda: init)
    model = GradientBoostingClassifier(n_estimators=stages, max_depth=depth, learning_rate=rate, init=make(),
                                       random_state=0).fit(x, y)
    rows, every = _one_row_per_box(model)
    reached = np.abs(model.decision_function(rows)).max()
    bound = utils._boosting_decision_bound(model)
    assert bound >= np.abs(model.decision_function(np.vstack([rows, rows * 1e6, x]).astype(np.float32))).max()
    if init != "logistic" and every:  # an init of the rows' own: its log-odds reach 36.04 on rows it is sure of
        np.testing.assert_allclose(bound, reached, rtol=1e-11)
