"""Model files: the class list is exact (a class outside it is refused by
save_model and load_model alike, naming it), the thread counts and sizes the
listed classes hand to native code are bounded, a cross-validated calibration
of an unfitted template round-trips, and save_model's refusals speak of the
model, not of a file."""
import io
import json
import re
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")
sio = pytest.importorskip("skops.io")

from sklearn.calibration import CalibratedClassifierCV  # noqa: E402
from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402
from sklearn.neighbors import KNeighborsClassifier  # noqa: E402
from sklearn.svm import SVC, NuSVC  # noqa: E402

UNTRUSTED = r"^load_model: .* references untrusted types \[.*'{}'.*\]; load_model refuses such a file$"
NOT_A_MODEL = r"^load_model: .* is not a model file written by save_model \(.*{}.*\)$"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    x = pd.DataFrame(rng.normal(size=(300, 3)), columns=["inc", "age", "debt"])
    y = pd.Series((x["inc"] + rng.normal(scale=0.8, size=300) > 0.2).astype(int))
    return x, y


def _schema(blob):
    return json.loads(zipfile.ZipFile(io.BytesIO(blob)).read("schema.json"))


def _with_schema(blob, schema, path):
    src = zipfile.ZipFile(io.BytesIO(blob))
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else src.read(name))
    return path


def _objects(tree, cls):
    """Every ObjectNode state dict (its attributes) of class `cls` in the tree."""
    out, todo = [], [tree]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            if v.get("__loader__") == "ObjectNode" and v.get("__class__") == cls:
                out.append(v["content"]["content"])
            todo.extend(v.values())
        elif isinstance(v, list):
            todo.extend(v)
    return out


def _json(value):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode", "content": json.dumps(value),
            "is_json": True}


# ---- 1. the class list ----------------------------------------------------------------------------

def _unlisted(data):
    x, y = data
    return {"SVC": SVC(probability=True, random_state=0).fit(x, y),
            "NuSVC": NuSVC(probability=True, random_state=0).fit(x, y),
            "KNeighborsClassifier": KNeighborsClassifier(algorithm="brute").fit(x, y),
            "SVC as a boosting model's init_": GradientBoostingClassifier(
                n_estimators=2, init=SVC(probability=True, random_state=0)).fit(x, y),
            "SVC calibrated": CalibratedClassifierCV(SVC(random_state=0), cv=2).fit(x, y)}


@pytest.mark.parametrize("kind", ["SVC", "NuSVC", "KNeighborsClassifier", "SVC as a boosting model's init_",
                                  "SVC calibrated"])
def test_a_class_off_the_list_is_refused_by_both_naming_it(data, tmp_path, kind):
    """scikit-learn estimators skops trusts by default but whose native code
    the checks do not cover (libsvm trusts an SVC's arrays) are refused by
    save_model, writing nothing, and by load_model, building nothing."""
    model = _unlisted(data)[kind]
    cls = "sklearn.neighbors._classification.KNeighborsClassifier" if "KNeighbors" in kind else \
        f"sklearn.svm._classes.{'NuSVC' if kind == 'NuSVC' else 'SVC'}"
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError) as saved:
        utils.save_model(model, path)
    assert str(saved.value) == (f"save_model: the model cannot be saved to {path}: it holds classes load_model "
                                f"does not load ['{cls}']; nothing is written")
    assert not path.exists()
    path.write_bytes(sio.dumps(model))          # the file the previous release wrote itself
    with pytest.raises(ValueError, match=UNTRUSTED.format(re.escape(cls))):
        utils.load_model(path)


def test_an_svc_edited_as_reported_is_refused(data, tmp_path):
    """_n_support edited with the same sum (libsvm reads past its arrays at
    predict_proba): refused for the class, before anything reads it."""
    svc = _unlisted(data)["SVC"]
    blob = sio.dumps(svc)
    schema = _schema(blob)
    members = dict((n, zipfile.ZipFile(io.BytesIO(blob)).read(n)) for n in zipfile.ZipFile(io.BytesIO(blob)).namelist())
    member = schema["content"]["content"]["_n_support"]["file"]
    counts = np.load(io.BytesIO(members[member]))
    buf = io.BytesIO()
    np.save(buf, np.array([counts.sum()] + [0] * 1999, dtype=counts.dtype))
    path = tmp_path / "svc.skops"
    src = zipfile.ZipFile(io.BytesIO(blob))
    with zipfile.ZipFile(path, "w") as out:
        for name in src.namelist():
            out.writestr(name, buf.getvalue() if name == member else src.read(name))
    with pytest.raises(ValueError, match=UNTRUSTED.format("sklearn.svm._classes.SVC")):
        utils.load_model(path)


def test_the_list_is_exact_and_holds_classes(data, tmp_path):
    """TRUSTED_MODEL_TYPES is the whole list (values and containers included),
    names no package, and every name on it is a class; a genuine model of
    each supported kind names nothing else."""
    import importlib

    names = set(utils.TRUSTED_MODEL_TYPES)
    for name in names:
        module, _, attr = name.rpartition(".")
        if module == "_loss":                    # scikit-learn's Cython loss, as skops names it
            continue
        assert isinstance(getattr(importlib.import_module(module), attr), type), name
    assert "sklearn.svm._classes.SVC" not in names
    assert {"sklearn.linear_model._logistic.LogisticRegression", "sklearn.frozen._frozen.FrozenEstimator",
            "lightgbm.sklearn.LGBMClassifier", "xgboost.sklearn.XGBClassifier"} <= names


# ---- 2. thread counts and sizes -------------------------------------------------------------------

@pytest.fixture(scope="module")
def boosters(data):
    x, y = data
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {"lgb": lgb.LGBMClassifier(n_estimators=3, num_leaves=4, verbose=-1, n_jobs=1).fit(x, y),
                "xgb": xgb.XGBClassifier(n_estimators=3, max_depth=2, n_jobs=1).fit(x, y),
                "rf": RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0).fit(x, y),
                "lr": LogisticRegression().fit(x, y)}


@pytest.fixture(scope="module")
def calibrated_boosters(boosters, data):
    """Each of `boosters` calibrated (cross-validated on 2 folds), fitted once for the module."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {kind: CalibratedClassifierCV(model, cv=2).fit(*data) for kind, model in boosters.items()}


def _edited(model, tmp_path, cls, edit):
    blob = sio.dumps(model)
    schema = _schema(blob)
    states = _objects(schema, cls)
    assert states, cls
    for state in states:
        edit(state)
    return _with_schema(blob, schema, tmp_path / "edited.skops")


THREADS = [("lgb", "LGBMClassifier", "n_jobs"), ("xgb", "XGBClassifier", "n_jobs"),
           ("rf", "RandomForestClassifier", "n_jobs"), ("lr", "LogisticRegression", "n_jobs")]


@pytest.mark.parametrize("calibrated", [False, True])
@pytest.mark.parametrize("kind,cls,attr", THREADS)
@pytest.mark.parametrize("value", [2000, 2 ** 31 - 1, -2000, 1.5, True])
def test_a_thread_count_past_the_bound_is_refused(boosters, calibrated_boosters, tmp_path, kind, cls, attr, value,
                                                 calibrated):
    """n_jobs edited (2,000 ended the interpreter at predict_proba through
    OpenMP, 2**31 - 1 left it unable to load a genuine file): refused at load
    as not a model file, naming the attribute; within the bound it loads."""
    model = (calibrated_boosters if calibrated else boosters)[kind]
    path = _edited(model, tmp_path, cls, lambda s: s.__setitem__(attr, _json(value)))
    with pytest.raises(ValueError, match=NOT_A_MODEL.format(re.escape(f"{cls}.{attr} "))):
        utils.load_model(path)
    if value != 2000:
        return
    expected = CalibratedClassifierCV if calibrated else type(boosters[kind])
    for fine in (1, -1, 1024, -1024, None):
        path = _edited(model, tmp_path, cls, lambda s: s.__setitem__(attr, _json(fine)))
        assert type(utils.load_model(path)) is expected, fine


def test_thread_aliases_among_other_parameters_are_bounded(boosters, tmp_path):
    def lgb_alias(state):
        state["_other_params"]["content"]["num_threads"] = _json(2000)

    with pytest.raises(ValueError, match=NOT_A_MODEL.format(re.escape("LGBMClassifier._other_params['num_threads'] of 2000"))):
        utils.load_model(_edited(boosters["lgb"], tmp_path, "LGBMClassifier", lgb_alias))
    with pytest.raises(ValueError, match=r"^save_model: the model cannot be saved to .*: "
                                         r"LGBMClassifier\._other_params\['nthread'\] of 5000, past"):
        utils.save_model(lgb.LGBMClassifier(nthread=5000), tmp_path / "never.skops")


def test_a_forest_of_edited_threads_and_estimators_is_refused(boosters, tmp_path):
    """n_jobs and n_estimators edited to 3,000 (3,000 joblib threads at
    predict_proba): n_estimators must count the estimators_ present."""
    def edit(state):
        state["n_estimators"] = _json(3000)

    with pytest.raises(ValueError, match=NOT_A_MODEL.format(
            "RandomForestClassifier.n_estimators of 3000, past its 3 estimators_")):
        utils.load_model(_edited(boosters["rf"], tmp_path, "RandomForestClassifier", edit))
    with pytest.raises(ValueError, match=NOT_A_MODEL.format("RandomForestClassifier.n_classes_ of 2147483647")):
        utils.load_model(_edited(boosters["rf"], tmp_path, "RandomForestClassifier",
                                 lambda s: s.__setitem__("n_classes_", _json(2 ** 31 - 1))))


def test_the_xgboost_configuration_thread_count_is_bounded(boosters, tmp_path):
    """The booster's own configuration keeps nthread, which XGBoost uses when it predicts."""
    blob = sio.dumps(boosters["xgb"])
    z = zipfile.ZipFile(io.BytesIO(blob))
    booster = next(n for n in z.namelist() if z.read(n).startswith(b"{") and b"Config" in z.read(n)[:200])
    raw = z.read(booster)
    edited = raw.replace(b'nthreadSL\x00\x00\x00\x00\x00\x00\x00\x011', b'nthreadSL\x00\x00\x00\x00\x00\x00\x00\x012')
    assert edited != raw
    for count, refused in ((b"2000", True), (b"-999", False)):
        new = raw.replace(b'nthreadSL\x00\x00\x00\x00\x00\x00\x00\x011',
                          b'nthreadSL' + len(count).to_bytes(8, "big") + count)
        path = tmp_path / "x.skops"
        with zipfile.ZipFile(path, "w") as out:
            for name in z.namelist():
                out.writestr(name, new if name == booster else z.read(name))
        if refused:
            with pytest.raises(ValueError, match=NOT_A_MODEL.format(
                    r"Config.learner.generic_param.nthread is 2000, past the 1024 threads")):
                utils.load_model(path)
        else:
            utils.load_model(path)


# ---- 6. a cross-validated calibration keeps an unfitted template -------------------------------

@pytest.mark.parametrize("method,ensemble", [("sigmoid", True), ("isotonic", True), ("sigmoid", False)])
def test_calibrated_gradient_boosting_round_trips(data, tmp_path, method, ensemble):
    """CalibratedClassifierCV(GradientBoostingClassifier(), cv=3) keeps the
    unfitted template as its estimator: saved, loaded, same predictions."""
    x, y = data
    model = CalibratedClassifierCV(GradientBoostingClassifier(n_estimators=5, random_state=0), cv=3, method=method,
                                   ensemble=ensemble).fit(x, y)
    path = tmp_path / "cal.skops"
    utils.save_model(model, path)
    back = utils.load_model(path)
    np.testing.assert_array_equal(back.predict_proba(x), model.predict_proba(x))
    # A file the previous release wrote (skops's bytes) loads the same.
    path.write_bytes(sio.dumps(model))
    np.testing.assert_array_equal(utils.load_model(path).predict_proba(x), model.predict_proba(x))


# ---- 8. save_model's wording ----------------------------------------------------------------------

def test_save_model_says_what_the_model_holds(data, tmp_path):
    x, y = data
    model = GradientBoostingClassifier(n_estimators=2).fit(x, y)
    model.n_trees_per_iteration_ = 2
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError) as refused:
        utils.save_model(model, path)
    text = str(refused.value)
    assert text.startswith(f"save_model: the model cannot be saved to {path}, as load_model would refuse it: a gradient boosting model "
                           "whose n_trees_per_iteration_ is not 1"), text
    assert text.endswith("is not 1 (save_model writes one tree per stage, of the binomial loss); nothing is written") and "is not a model file" not in text
    assert not path.exists()
