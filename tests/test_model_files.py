"""Model files: which types a file may name, and what counts as a path."""
import importlib
import io
import json
import os
import pathlib
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils
import Velmora.Model.Boost_Desk as bd

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")
sio = pytest.importorskip("skops.io")

REFUSED = r"references untrusted types .*{}.*; load_model refuses such a file"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(400, 3)), columns=["inc", "age", "debt"])
    y = pd.Series((x["inc"] + rng.normal(scale=0.8, size=400) > 0.2).astype(int))
    return x, y


def _json(value, node_id):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode",
            "content": json.dumps(value), "is_json": True, "__id__": node_id}


def _plant_reduce_call(model, path, module, function, argument):
    """A real model file with one more attribute whose node calls
    module.function(argument) when the file is loaded."""
    src = zipfile.ZipFile(io.BytesIO(sio.dumps(model)))
    schema = json.loads(src.read("schema.json"))
    attrs = schema["content"]
    attrs["content"]["note_"] = {
        "__class__": function, "__module__": module, "__loader__": "ConstructorFromReduceNode",
        "content": {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
                    "content": [_json(argument, 9001)], "__id__": 9002},
        "__id__": 9003}
    key_types = attrs["key_types"]["content"]
    key_types.append(dict(key_types[0]))          # the new key is a str like the others
    with zipfile.ZipFile(path, "w") as out:
        for name in src.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else src.read(name))


LOADERS = {
    "load_model": utils.load_model,
    "LightGBMModel.load": lambda p: bd.LightGBMModel({}).load(p),
    "XGBoostModel.load": lambda p: bd.XGBoostModel({}).load(p),
    "GradientBoostingModel.load": lambda p: bd.GradientBoostingModel("lgb", {}).load(p),
}


@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_crafted_file_calling_a_library_function_is_refused(data, tmp_path, loader):
    from sklearn.linear_model import LogisticRegression

    marker = tmp_path / "payload_ran.txt"
    path = tmp_path / "crafted.skops"
    # numpy.testing.measure compiles and runs the text it is given.
    _plant_reduce_call(LogisticRegression().fit(*data), path, "numpy.testing", "measure",
                       f"open({str(marker)!r}, 'w').write('ran')")
    assert sio.get_untrusted_types(file=str(path)) == ["numpy.testing.measure"]
    with pytest.raises(ValueError, match=REFUSED.format("numpy.testing.measure")):
        loader(str(path))
    assert not marker.exists()


def test_save_model_refuses_a_function_of_a_trusted_library(data, tmp_path):
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(*data)
    model.scorer_ = np.testing.assert_allclose       # a function, stored by name
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=REFUSED.format("numpy.testing.*assert_allclose")):
        utils.save_model(model, str(path))
    assert not path.exists()


def _stored_kinds(x, y):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    lgb_params = {"n_estimators": 20, "early_stopping_rounds": 5, "verbose": -1, "num_threads": 1}
    xgb_params = {"n_estimators": 20, "early_stopping_rounds": 5, "n_jobs": 1}
    lr = LogisticRegression().fit(x, y)
    lgbm = bd.lgb_model(x, y, x, y, lgb_params)
    xgbm = bd.xgb_model(x, y, x, y, xgb_params)
    cal = {f"calibrated {kind} ({method})": bd.GradientBoostingModel(kind, p).fit(x, y, x, y)
           .calibrate(x, y, method=method)._model.model
           for kind, p in (("lgb", lgb_params), ("xgb", xgb_params)) for method in ("sigmoid", "isotonic")}
    return {
        "LogisticRegression": lr,
        "calibrated LR (prefit)": CalibratedClassifierCV(_frozen(lr)).fit(x, y),
        "calibrated LR (3 folds, isotonic)": CalibratedClassifierCV(LogisticRegression(), cv=3,
                                                                    method="isotonic").fit(x, y),
        "LGBMClassifier": lgbm,
        "XGBClassifier": xgbm,
        "lightgbm.Booster": lgbm.booster_,
        "xgboost.Booster": xgbm.get_booster(),
        **cal,
    }


def _frozen(model):
    try:
        from sklearn.frozen import FrozenEstimator
    except ImportError:
        return model
    return FrozenEstimator(model)


def _scores(model, x):
    if isinstance(model, lgb.Booster):
        return model.predict(x)
    if isinstance(model, xgb.Booster):
        return model.predict(xgb.DMatrix(x))
    return model.predict_proba(x)[:, 1]


def test_stored_estimators_still_load(data, tmp_path):
    x, y = data
    for k, (name, model) in enumerate(_stored_kinds(x, y).items()):
        path = tmp_path / f"m{k}.skops"
        utils.save_model(model, path)              # a path object works as well as a str
        back = utils.load_model(path)
        assert type(back) is type(model), name
        np.testing.assert_allclose(_scores(back, x), _scores(model, x), rtol=0, atol=1e-12, err_msg=name)
    for name in utils.TRUSTED_MODEL_TYPES:
        module, _, attr = name.rpartition(".")
        assert isinstance(getattr(importlib.import_module(module), attr), type), name


def test_listed_name_that_is_no_class_is_refused(data, tmp_path, monkeypatch):
    import sklearn.calibration as cal
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "cal.skops"
    utils.save_model(CalibratedClassifierCV(LogisticRegression(), cv=3).fit(*data), str(path))
    monkeypatch.setattr(cal, "_SigmoidCalibration", lambda *a: None)
    with pytest.raises(ValueError, match=REFUSED.format("_SigmoidCalibration")):
        utils.load_model(str(path))


# ---- paths ------------------------------------------------------------------------------------


@pytest.mark.parametrize("bad", ["fd", b"model.skops", None, 1.5, ["m.skops"]],
                         ids=["fd", "bytes", "None", "float", "list"])
@pytest.mark.parametrize("call", ["save_model", "load_model", "LightGBMModel.save", "LightGBMModel.load"])
def test_a_path_is_a_str_or_path_like(data, tmp_path, monkeypatch, bad, call):
    from sklearn.linear_model import LogisticRegression

    monkeypatch.chdir(tmp_path)
    log = tmp_path / "log.txt"
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        os.write(fd, b"before\n")
        path = fd if bad == "fd" else bad
        model = LogisticRegression().fit(*data)
        twin = bd.LightGBMModel({}, model)
        run = {"save_model": lambda: utils.save_model(model, path), "load_model": lambda: utils.load_model(path),
               "LightGBMModel.save": lambda: twin.save(path), "LightGBMModel.load": lambda: twin.load(path)}[call]
        with pytest.raises(TypeError, match=r"path must be a str or an os\.PathLike object, got "):
            run()
        os.write(fd, b"after\n")                  # the caller's descriptor is still open and untouched
    finally:
        os.close(fd)
    assert log.read_bytes() == b"before\nafter\n"
    assert twin.model is model
    assert sorted(p.name for p in tmp_path.iterdir()) == ["log.txt"]
