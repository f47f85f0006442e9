import inspect
import math
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils


@pytest.fixture
def shares():
    # Index deliberately not 0..n-1: results must align with the frame's rows.
    return pd.DataFrame(
        {"b": [0.5, 0.3, 0.2, 0.0, 0.0, np.nan], "g": [0.25, 0.3, 0.0, 0.45, 0.0, 0.1]},
        index=[10, 7, 3, 99, 5, 1],
    )


def test_woe_iv_values_and_alignment(shares):
    woe = utils.calc_woe(data=shares, bad_pct="b", good_pct="g")
    iv = utils.calc_iv(data=shares, bad_pct="b", good_pct="g")
    assert isinstance(woe, pd.Series) and list(woe.index) == list(shares.index)
    assert list(iv.index) == list(shares.index)
    assert woe[10] == pytest.approx(math.log(2.0))
    assert iv[10] == pytest.approx(0.25 * math.log(2.0))
    assert woe[7] == 0.0 and iv[7] == 0.0
    # Zero shares give infinities and 0/0 gives NaN; all are passed on.
    assert woe[3] == np.inf and iv[3] == np.inf
    assert woe[99] == -np.inf and iv[99] == np.inf
    assert np.isnan(woe[5]) and np.isnan(iv[5])
    assert np.isnan(woe[1]) and np.isnan(iv[1])
    # The frame is not changed.
    assert list(shares.columns) == ["b", "g"]


def test_woe_iv_positional_call_and_signature():
    one = pd.DataFrame({"actual": [0.2], "expected": [0.1]})
    assert utils.calc_iv(one, "actual", "expected").iloc[0] == pytest.approx(0.1 * math.log(2.0))
    for f in (utils.calc_woe, utils.calc_iv):
        assert list(inspect.signature(f).parameters) == ["data", "bad_pct", "good_pct"]


def test_woe_iv_bad_input():
    with pytest.raises(TypeError, match="DataFrame"):
        utils.calc_woe({"b": [1.0], "g": [1.0]}, "b", "g")
    with pytest.raises(KeyError):
        utils.calc_iv(pd.DataFrame({"b": [1.0]}), "b", "g")


def test_mkdir_if_not_exist(tmp_path):
    target = tmp_path / "a" / "b"
    assert utils.mkdir_if_not_exist(str(target)) is None
    assert target.is_dir()
    (target / "keep.txt").write_text("x")
    utils.mkdir_if_not_exist(str(target))  # existing directory: left as it is
    assert (target / "keep.txt").read_text() == "x"


@pytest.fixture
def frame():
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.normal(size=(200, 3)), columns=["inc", "age", "debt"])
    y = (X["inc"] + rng.normal(scale=0.5, size=200) > 0).astype(int)
    return X, y


def _models(X, y):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression
    return [
        LogisticRegression().fit(X, y),
        GradientBoostingClassifier(n_estimators=5, random_state=0).fit(X, y),
        CalibratedClassifierCV(LogisticRegression(), cv=3).fit(X, y),
    ]


def test_model_round_trip_without_pickle(frame, tmp_path, monkeypatch):
    X, y = frame

    def no_unpickling(*a, **k):
        raise AssertionError("model files must not be unpickled")

    monkeypatch.setattr(pickle, "load", no_unpickling)
    monkeypatch.setattr(pickle, "loads", no_unpickling)
    for k, model in enumerate(_models(X, y)):
        path = tmp_path / f"m{k}.skops"
        utils.save_model(model, str(path))
        back = utils.load_model(str(path))
        assert type(back) is type(model)
        np.testing.assert_array_equal(back.predict_proba(X), model.predict_proba(X))
        assert utils.get_feature_names(back) == ["inc", "age", "debt"]
    # A pipeline is no model kind of the package: refused by name, nothing written.
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    path = tmp_path / "pipe.skops"
    with pytest.raises(ValueError, match=r"load_model does not load \['sklearn.pipeline.Pipeline', "
                                         r"'sklearn.preprocessing._data.StandardScaler'\]; nothing is written$"):
        utils.save_model(make_pipeline(StandardScaler(), LogisticRegression()).fit(X, y), str(path))
    assert not path.exists()


def test_load_model_refuses_untrusted_and_foreign_files(tmp_path):
    import skops.io as sio

    class Foreign:
        pass

    path = tmp_path / "foreign.skops"
    sio.dump({"model": Foreign()}, str(path))
    with pytest.raises(ValueError, match="untrusted types"):
        utils.load_model(str(path))

    pkl = tmp_path / "model.pkl"
    pkl.write_bytes(pickle.dumps({"a": 1}))
    with pytest.raises(ValueError, match="not a model file"):
        utils.load_model(str(pkl))
    with pytest.raises(FileNotFoundError):
        utils.load_model(str(tmp_path / "missing.skops"))


def test_save_model_none_round_trips(tmp_path):
    path = tmp_path / "none.skops"
    utils.save_model(None, str(path))
    assert utils.load_model(str(path)) is None


def test_get_feature_names_without_names(frame):
    from sklearn.linear_model import LogisticRegression

    X, y = frame
    assert utils.get_feature_names(LogisticRegression().fit(X.to_numpy(), y)) is None
    assert utils.get_feature_names(LogisticRegression()) is None  # not fitted
    assert utils.get_feature_names(None) is None
    assert utils.get_feature_names("score") is None
